// starprofile-run's fits seen from outside: without any interpreter
// (--no-fit), fits that fail or are not made, an interrupt during a fit, a
// relative --python, and one run with the real interpreter against the
// classic's files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run/run_support.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Prefixes shared by the profile file names and the table's columns: "ab" gives ab_profile.dat,
// ab_sersic_n and ab_king_rt.
const char* const kPlanes[] = {"ab", "ac", "bc"};

TEST(RunNoFit, NeedsNoInterpreterAndWritesOnlyTheProfiles) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    ProgramOptions options;
    // The folder no-bin is never created, so a search along this PATH finds no program at all. A
    // run that looked for python3 in spite of --no-fit would show it in its exit status or on
    // standard error.
    options.path_variable = (dir.path / "no-bin").string();  // no python3 anywhere

    // With -p 0 the light does not depend on the mass, since mass to the power 0 is 1.
    const ProgramResult result = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-n", "4", "-p", "0", "hand.dat"}, options);

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The whole text is compared, down to the blank line that closes the catalogue's block. The
    // ratios follow from the scales: 2/4 = 0.5000 and 1/4 = 0.2500.
    EXPECT_EQ(result.out,
              "hand.dat: 14 particles read\n"
              "  centre (x, y, z):      0  0  0\n"
              "  half-light radius R50: 8 (8 particles within)\n"
              "  axis scales a, b, c:   4.000000  2.000000  1.000000\n"
              "  axis ratios b/a, c/a:  0.5000  0.2500\n"
              "  R_e circular/ellipt.:  ab 0/0  ac 8/8  bc 4/4  shape single\n"
              "  plane ab: profile written, not fitted\n"
              "  plane ac: profile written, not fitted\n"
              "  plane bc: profile written, not fitted\n"
              "  files in ./hand/\n\n");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path / "hand")) {
        files.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no fixed order, so the names are sorted before the
    // comparison. As the lists must be equal, a stray fit script, summary or picture in the folder
    // fails the test as surely as a profile that is not there.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"}));
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].at("status").text, "ok");
    // A fit left out on request is not a failure: the status stays ok, the message is empty, and
    // the fit columns are present but hold missing values.
    EXPECT_TRUE(table.rows[0].at("message").missing);
    for (const char* plane : kPlanes) {
        EXPECT_TRUE(table.rows[0].at(std::string(plane) + "_sersic_n").missing);
        EXPECT_TRUE(table.rows[0].at(std::string(plane) + "_king_rt").missing);
    }
    // The rows cannot tell why the fit cells are empty, so the table's header has to say it.
    EXPECT_NE(
        std::find(table.header.begin(), table.header.end(), "- {fits: 'not made (--no-fit)'}"),
        table.header.end());
}

// The script fits ab, fails for ac and makes no fit for bc; a summary left
// by an earlier run must not pass for this run's fit.
TEST(RunFitMissing, EachMissingFitIsReportedAndTheScriptsLinesStayOffStandardOutput) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    fs::create_directories(dir.path / "hand");
    // The leftover summary is well formed and full of nines. If the run read it, bc would pass as
    // fitted with values that the stub never writes.
    write_text_file(dir.path / "hand/bc_profile_summary.txt",
                    "Sersic: Ie=9.0000e+00, Re=9.0000, n=9.0000\nKing:   k=9.0000e+00, rc=9.0000, "
                    "rt=9.0000");
    // The stub is shell text that uses bare file names, so it depends on being started in the
    // catalogue's folder. It writes ab's summary and picture, prints a failure line for ac on its
    // standard output, and says nothing at all about bc.
    const fs::path python = write_stub_python(
        dir.path / "bin", "fitpy",
        "printf 'Sersic: Ie=1.5000e+02, Re=0.2500, n=1.0000\\nKing:   k=nan, rc=0.0100, "
        "rt=inf' > ab_profile_summary.txt\n"
        "echo png > ab_profile_fit.png\n"
        "echo 'Fit fejlede for ac_profile.dat: Optimal parameters not found'\n");

    const ProgramResult result = run_starprofile_run(
        dir.path, {"--classic", "-n", "4", "--python", python.string(), "hand.dat"});

    EXPECT_EQ(result.exit_status, 1);
    // The script's own line comes first, then one line for each plane without a summary, in the
    // order ac, bc. The program judges a fit by the summary file: ac, which the script complained
    // of, and bc, which it passed over in silence, get the same wording.
    EXPECT_EQ(result.err,
              "Fit fejlede for ac_profile.dat: Optimal parameters not found\n"
              "starprofile-run: hand.dat: ac: no fit (the fit script wrote no "
              "ac_profile_summary.txt)\n"
              "starprofile-run: hand.dat: bc: no fit (the fit script wrote no "
              "bc_profile_summary.txt)\n");
    // A summary with nan or inf in it still counts as a fit, and the values are shown as the
    // script wrote them.
    EXPECT_NE(result.out.find("  plane ab: Sersic Ie=1.5000e+02 Re=0.2500 n=1.0000; King k=nan "
                              "rc=0.0100 rt=inf\n"
                              "  plane ac: fit missing\n"
                              "  plane bc: fit missing\n"),
              std::string::npos)
        << result.out;
    // The stub printed its complaint on standard output; it must come out on standard error, so
    // that the report stays free of the script's text.
    EXPECT_EQ(result.out.find("fejlede"), std::string::npos);
    // The old summary has to be gone after the run, not just ignored, or a later reader of the
    // folder would take it for a result.
    EXPECT_FALSE(fs::exists(dir.path / "hand/bc_profile_summary.txt"));

    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    const auto& row = table.rows[0];
    EXPECT_EQ(row.at("status").text, "fit-missing");
    // The row joins the messages of the planes with "; " and leaves out the program and catalogue
    // names that the lines on standard error carry.
    EXPECT_EQ(row.at("message").text,
              "ac: no fit (the fit script wrote no ac_profile_summary.txt); bc: no fit (the fit "
              "script wrote no bc_profile_summary.txt)");
    // The table holds the number and not the summary's spelling: 1.5000e+02 becomes 150. A nan or
    // inf that the fit gave is kept as text and is not the same as a missing cell, which means
    // that there was no fit.
    EXPECT_EQ(row.at("ab_sersic_ie").text, "150");
    EXPECT_EQ(row.at("ab_king_k").text, "nan");
    EXPECT_EQ(row.at("ab_king_rt").text, "inf");
    EXPECT_TRUE(row.at("ac_sersic_ie").missing);
    EXPECT_TRUE(row.at("bc_king_rt").missing);
    // The measured columns do not depend on the fits, so the radius is there although two fits are
    // missing.
    EXPECT_EQ(row.at("r50").text, "8");
}

TEST(RunFitMissing, AnInterpreterThatFailsOnTheScriptMissesEveryFit) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    // In the stub $$ is the shell's own process id, so the interpreter ends by a signal and not
    // with an exit status. This tests the other way in which a child can end.
    const fs::path python = write_stub_python(dir.path / "bin", "fitpy", "kill -SEGV $$");
    const ProgramResult result = run_starprofile_run(
        dir.path, {"--classic", "-q", "-n", "4", "--python", python.string(), "hand.dat"});
    EXPECT_EQ(result.exit_status, 1);
    // -q silences the report but not the failures, which still go to standard error.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("starprofile-run: hand.dat: the fit script was ended by signal 11 "
                              "(Segmentation fault)\n"),
              std::string::npos)
        << result.err;
    const ReadTable table = read_table(dir.path / "results.ecsv");
    // rfind with position 0 can match at the start only, so a result of 0 means "begins with". The
    // cause comes first in the message and the planes' missing fits follow it.
    EXPECT_EQ(table.rows.at(0).at("message").text.rfind(
                  "the fit script was ended by signal 11 (Segmentation fault); ab: no fit", 0),
              0u);
}

// Ctrl-C while the second catalogue's fits run: the terminal sends SIGINT to
// the whole foreground job; the row of that catalogue is written and the
// program then dies by SIGINT, as a shell would.
TEST(RunInterrupt, CtrlCDuringAFitEndsTheRunBySigintAfterItsRow) {
    TempDir dir;
    // Three catalogues show the three states around an interrupt: one is finished, two is being
    // fitted, three is not begun.
    for (const char* name : {"one.dat", "two.dat", "three.dat"}) {
        write_text_file(dir.path / name, hand_catalogue());
    }
    // The stub changes into no folder of its own, so the marker is given to it as a full path,
    // outside the catalogues' output folders.
    const fs::path marker = dir.path / "fitting-two";
    // The stub tells the catalogues apart by the name of the folder it runs in. For two it leaves
    // the marker and then sleeps; exec puts sleep in the shell's place, so the signal meets a
    // single process and no child is left behind. For the others it writes three good fits at
    // once.
    const fs::path python = write_stub_python(dir.path / "bin", "fitpy",
                                              "case \"$(basename \"$(pwd)\")\" in\n"
                                              "two) touch '" +
                                                  marker.string() +
                                                  "'; exec sleep 30 ;;\n"
                                                  "*) for f in ab ac bc; do\n"
                                                  "     printf 'Sersic: Ie=1, Re=2, n=3\\nKing:   "
                                                  "k=4, rc=5, rt=6' > ${f}_profile_summary.txt\n"
                                                  "     echo png > ${f}_profile_fit.png\n"
                                                  "   done ;;\n"
                                                  "esac\n");
    ProgramOptions options;
    // The signal is tied to the marker file and not to a delay, so it comes while two's stub is
    // running, however slow the machine is.
    options.signal_when_file = marker;
    options.signal_to_send = SIGINT;

    const ProgramResult result = run_starprofile_run(
        dir.path,
        {"--classic", "-n", "4", "--python", python.string(), "one.dat", "two.dat", "three.dat"},
        options);

    // A death by signal is reported the way a shell does it, as 128 plus the signal's number: 130
    // for SIGINT, which is 2.
    EXPECT_EQ(result.exit_status, 128 + SIGINT) << result.err;
    // The report of the interrupted catalogue is not printed, though its row is written; the
    // output begins with the finished one.
    EXPECT_EQ(result.out.find("two.dat"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.rfind("one.dat: 14 particles read\n", 0), 0u) << result.out;
    const ReadTable table = read_table(dir.path / "results.ecsv");
    // There are two rows for three catalogues: the interrupted one is recorded, the one not begun
    // leaves no trace in the table.
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0].at("status").text, "ok");
    EXPECT_EQ(table.rows[1].at("catalogue").text, "two.dat");
    EXPECT_EQ(table.rows[1].at("status").text, "fit-missing");
    // The interrupt is given as the one cause, without a "no fit" entry for each plane.
    EXPECT_EQ(table.rows[1].at("message").text,
              "the fits were interrupted by signal 2 (Interrupt)");
    // The profile was measured before the fits began, so its numbers survive the interrupt.
    EXPECT_EQ(table.rows[1].at("r50").text, "8");
    // No output folder for three shows that the run stopped before starting on it.
    EXPECT_FALSE(fs::exists(dir.path / "three"));
}

// The fits run in the catalogue's folder; a relative --python still names
// the interpreter relative to where the program was started.
TEST(RunPython, ARelativeInterpreterPathAndQuietRun) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    write_stub_python(dir.path / "tools", "fitpy",
                      "for f in ab ac bc; do\n"
                      "  printf 'Sersic: Ie=1, Re=2, n=3\\nKing:   k=4, rc=5, rt=6' > "
                      "${f}_profile_summary.txt\n"
                      "  echo png > ${f}_profile_fit.png\n"
                      "done\n");
    // The script runs in out/hand, where tools/fitpy would mean out/hand/tools/fitpy, which does
    // not exist. The run can succeed only if the path is resolved against the starting folder.
    const ProgramResult result = run_starprofile_run(
        dir.path,
        {"--classic", "--quiet", "-n", "4", "--python", "tools/fitpy", "-o", "out", "hand.dat"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const ReadTable table = read_table(dir.path / "out/results.ecsv");
    // The 6 is the stub's rt, which shows that the stub really ran and that its summary was read.
    EXPECT_EQ(table.rows.at(0).at("bc_king_rt").text, "6");
}

// One run with the real interpreter: the same ten files as the classic's
// three script runs leave, and the table holds the summaries' numbers.
TEST(RunRealFits, SameFilesAsTheClassicAndTheSummariesInTheTable) {
    // An empty result means that no suitable interpreter was found; the test is then skipped, not
    // failed, as the fits need the three packages.
    const std::string real_path = real_python_path();
    if (real_path.empty()) GTEST_SKIP() << "no python with numpy, scipy and matplotlib";
    TempDir dir;
    const fs::path example = fs::path(STARPROFILE_SOURCE_DIR) / "examples/plummer3000.dat";
    fs::create_directories(dir.path / "classic");
    // The classic gets its own folder with a copy of the catalogue, because its files appear next
    // to its input and must not mix with those of the other run.
    fs::copy_file(example, dir.path / "classic/plummer3000.dat");
    ProgramOptions classic_options;
    classic_options.path_variable = real_path;
    // The classic takes its input from standard input: first the file's name, then four answers of
    // 0.
    const ProgramResult classic =
        run_starprofile(dir.path / "classic", "plummer3000.dat\n0\n0\n0\n0\n", classic_options);
    ASSERT_EQ(classic.exit_status, 0) << classic.err;

    const ProgramResult run = run_starprofile_run(
        dir.path, {"--classic", "--python", "/usr/bin/python3", "-o", "out", example.string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;

    for (const char* plane : kPlanes) {
        // Three planes with three kinds of file make nine; the fit script, compared below, is the
        // tenth. The pictures are compared byte for byte too, so both runs must draw with the same
        // plotting library.
        for (const std::string suffix :
             {"_profile.dat", "_profile_summary.txt", "_profile_fit.png"}) {
            const std::string name = plane + suffix;
            EXPECT_EQ(read_text_file(dir.path / "out/plummer3000" / name),
                      read_text_file(dir.path / "classic" / name))
                << name;
        }
    }
    EXPECT_EQ(read_text_file(dir.path / "out/plummer3000/fit_all_profiles.py"),
              read_text_file(dir.path / "classic/fit_all_profiles.py"));
    // Comparing the two programs with each other would not notice a change that both share, so the
    // classic's numbers are fixed here as well.
    EXPECT_EQ(read_text_file(dir.path / "classic/ab_profile_summary.txt"),
              "Sersic: Ie=3.7119e+03, Re=0.2449, n=1.2954\nKing:   k=2.6198e+04, rc=0.1256, "
              "rt=1.4994");
    EXPECT_NE(run.out.find("  plane ab: Sersic Ie=3.7119e+03 Re=0.2449 n=1.2954; King "
                           "k=2.6198e+04 rc=0.1256 rt=1.4994\n"),
              std::string::npos)
        << run.out;
    const ReadTable table = read_table(dir.path / "out/results.ecsv");
    const auto& row = table.rows.at(0);
    EXPECT_EQ(row.at("status").text, "ok");
    // The table's numbers come from the summary's rounded text: 3.7119e+03 is written as 3711.9
    // and 2.6198e+04 as 26198, with no further digits of the fit.
    EXPECT_EQ(row.at("ab_sersic_ie").text, "3711.9");
    EXPECT_EQ(row.at("ab_sersic_re").text, "0.2449");
    EXPECT_EQ(row.at("ab_king_k").text, "26198");
    EXPECT_EQ(row.at("ab_king_rt").text, "1.4994");
}

}  // namespace
