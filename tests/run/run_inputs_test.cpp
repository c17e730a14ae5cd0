// starprofile-run on awkward inputs and outputs: standard input, outputs that
// cannot be written, memory that cannot be had; the table read back by
// astropy and pandas; and the classic program untouched by arguments and
// environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run/run_support.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Starts the built programs in a temporary folder, with input, arguments, shell prefix and search
// path chosen by the test, and judges a run by its exit status, its standard error and the files
// it leaves. Outcomes are checked per catalogue: results.ecsv keeps the order of the command line,
// so row i belongs to the i-th name given. Failures are staged before the program starts, by names
// already taken in the output folder, a full device or an address-space limit. With -n 4 a classic
// profile is 4 times 28, or 112, bytes long.
TEST(RunStandardInput, ARedirectedFileAndAPipeAreReadIntoTheStdinFolder) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    ProgramOptions redirected;
    // The shell replaces its own standard input before it starts the program, so the program
    // inherits an open file here, where the second run gets its bytes through a pipe.
    redirected.shell_prefix = "exec < hand.dat";
    const ProgramResult file =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-q", "-n", "4", "-"}, redirected);
    EXPECT_EQ(file.exit_status, 0) << file.err;
    EXPECT_EQ(read_text_file(dir.path / "stdin/ab_profile.dat").size(), 4u * 28u);
    EXPECT_EQ(read_table(dir.path / "results.ecsv").rows.at(0).at("catalogue").text, "-");

    ProgramOptions options;
    // The second run writes below piped, so the profiles of the first stay in place and can be
    // compared with it byte for byte.
    options.arguments = {"--classic", "--no-fit", "-q", "-n", "4", "-o", "piped", "-"};
    const ProgramResult pipe =
        run_program(STARPROFILE_RUN_BINARY, dir.path, hand_catalogue(), options);
    EXPECT_EQ(pipe.exit_status, 0) << pipe.err;
    EXPECT_EQ(pipe.err, "");
    EXPECT_EQ(read_table(dir.path / "piped/results.ecsv").rows.at(0).at("status").text, "ok");
    for (const char* name : {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"}) {
        EXPECT_EQ(read_text_file(dir.path / "piped/stdin" / name),
                  read_text_file(dir.path / "stdin" / name))
            << name;
    }
}

// Each output that cannot be written costs only its catalogue.
TEST(RunOutputs, AFolderOrFileThatCannotBeWrittenFailsOnlyItsCatalogue) {
    TempDir dir;
    for (const char* name : {"blocked.dat", "taken.dat", "fine.dat", "script.dat"}) {
        write_text_file(dir.path / name, hand_catalogue());
    }
    fs::create_directories(dir.path / "out");
    write_text_file(dir.path / "out/blocked", "a file where the folder should be\n");
    // Names this run writes, taken by folders that are not empty (and so
    // not removed as an earlier run's files).
    fs::create_directories(dir.path / "out/taken/ac_profile.dat/keep");
    // The profiles have free names here and only the fit script's name is taken, so the error has
    // to come from writing the script.
    fs::create_directories(dir.path / "out/script/fit_all_profiles.py/keep");
    // The interpreter starts but leaves no summary files, so fine.dat, whose outputs can all be
    // written, ends as fit-missing and not as failed.
    const fs::path python = silent_python(dir.path / "bin");

    const ProgramResult result = run_starprofile_run(
        dir.path, {"--classic", "-q", "-n", "4", "--python", python.string(), "-o", "out",
                   "blocked.dat", "taken.dat", "script.dat", "fine.dat"});

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err,
              "starprofile-run: blocked.dat: out/blocked: cannot make the folder: a file of "
              "that name is in the way\n"
              "starprofile-run: taken.dat: out/taken/ac_profile.dat: analyze_plane: cannot "
              "be created: Is a directory\n"
              "starprofile-run: script.dat: out/script/fit_all_profiles.py: write_fit_script: "
              "cannot be created: Is a directory\n"
              "starprofile-run: fine.dat: ab: no fit (the fit script wrote no "
              "ab_profile_summary.txt)\n"
              "starprofile-run: fine.dat: ac: no fit (the fit script wrote no "
              "ac_profile_summary.txt)\n"
              "starprofile-run: fine.dat: bc: no fit (the fit script wrote no "
              "bc_profile_summary.txt)\n");
    const ReadTable table = read_table(dir.path / "out/results.ecsv");
    ASSERT_EQ(table.rows.size(), 4u);
    // In the order of the command line, where script.dat stands before fine.dat, not in the order
    // in which the files were made above.
    const char* statuses[] = {"failed", "failed", "failed", "fit-missing"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(table.rows[i].at("status").text, statuses[i]) << i;
    // The analysis was made before the output failed; its values stay.
    EXPECT_EQ(table.rows[1].at("r50").text, "8");
    EXPECT_TRUE(table.rows[0].at("message").text.find("in the way") != std::string::npos);
    // The ab profile comes before ac, whose name is taken, so it is complete although the
    // catalogue failed.
    EXPECT_EQ(read_text_file(dir.path / "out/taken/ab_profile.dat").size(), 4u * 28u);
    EXPECT_EQ(read_text_file(dir.path / "out/fine/bc_profile.dat").size(), 4u * 28u);
}

// A console that cannot be written loses only the blocks: the files and the
// table are complete, and the status says that something was lost.
TEST(RunOutputs, AStandardOutputThatCannotBeWrittenIsReportedAtTheEnd) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    ProgramOptions options;
    // A write to /dev/full fails with no space left. Only standard output is redirected, so the
    // report on standard error can still be captured. -q is left out below because a quiet run
    // would have no blocks to lose.
    options.shell_prefix = "exec > /dev/full";
    const ProgramResult result =
        run_starprofile_run(dir.path, {"--classic", "--no-fit", "-n", "4", "hand.dat"}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "starprofile-run: standard output: No space left on device\n");
    // The catalogue's own status stays ok: the loss belongs to the run and shows in the exit
    // status and on standard error.
    EXPECT_EQ(read_table(dir.path / "results.ecsv").rows.at(0).at("status").text, "ok");
    EXPECT_EQ(read_text_file(dir.path / "hand/bc_profile.dat").size(), 4u * 28u);
}

// Three million records of 18 bytes: the growing arrays outgrow an address
// space of 80 MB. The next catalogue is analysed.
TEST(RunOutOfMemory, ACatalogueTooBigForMemoryFailsAndTheNextOneIsAnalysed) {
    // AddressSanitizer reserves a range of addresses far above the limit set below, so the program
    // could not even start.
    if (built_with_address_sanitizer()) {
        GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
    }
    TempDir dir;
    {
        // The inner block closes the stream, so the bytes are in the file before the program opens
        // it. The string of 100000 lines is 1.8 MB; written 30 times it gives 3000000 lines, or 54
        // MB.
        std::ofstream out(dir.path / "many.dat", std::ios::binary);
        std::string lines;
        for (int i = 0; i < 100000; ++i) lines += "1 1 1 1 1 1 1 1 1\n";
        for (int i = 0; i < 30; ++i) out << lines;
        ASSERT_TRUE(out.good());
    }
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    ProgramOptions options;
    // ulimit -v counts in units of 1024 bytes and holds for the shell and the program it then
    // starts, not for the test itself.
    options.shell_prefix = "ulimit -v 80000";
    const ProgramResult result = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "-n", "4", "many.dat", "hand.dat"}, options);
    EXPECT_EQ(result.exit_status, 1);
    // Which block of which column fails depends on the libraries' share.
    EXPECT_EQ(result.err.rfind("starprofile-run: many.dat: text catalogue", 0), 0u) << result.err;
    // The number of bytes asked for is not checked, only that the system's reason follows it. The
    // prefix test before this one, rfind from position 0, ties the error to many.dat.
    EXPECT_NE(result.err.find(" bytes: Cannot allocate memory\n"), std::string::npos) << result.err;
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0].at("status").text, "failed");
    EXPECT_EQ(table.rows[1].at("status").text, "ok");
    // A catalogue that could not be read leaves no output folder, not even an empty one.
    EXPECT_FALSE(fs::exists(dir.path / "many"));
}

// astropy reads the table with its types and masks, pandas as plain columns.
TEST(RunTable, ReadByAstropyAndPandas) {
    // The probe uses the same interpreter path as the run of read.py below. A failed import gives
    // a status other than 0 and skips the test instead of failing it.
    if (std::system("/usr/bin/python3 -c 'import astropy.table, pandas' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "/usr/bin/python3 lacks astropy or pandas (python3-astropy, "
                        "python3-pandas)";
    }
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    // This name holds the table's separator (a blank), its comment sign and its quote, so it
    // survives only if the table quotes it in a way both readers understand.
    fs::create_directories(dir.path / "odd #dir");
    write_text_file(dir.path / "odd #dir/say \"hi\".dat", hand_catalogue());
    // Names that are not UTF-8 and that hold a line end.
    write_text_file(dir.path / "bad\xff\xfe.dat", hand_catalogue());
    write_text_file(dir.path / "two\nlines.dat", hand_catalogue());
    const ProgramResult run = run_starprofile_run(
        dir.path, {"--classic", "--no-fit", "-q", "-n", "4", "hand.dat", "missing.dat",
                   "odd #dir/say \"hi\".dat", "bad\xff\xfe.dat", "two\nlines.dat"});
    // missing.dat does not exist. It gives the one failed row, against which the masks are tested,
    // and with it exit status 1.
    ASSERT_EQ(run.exit_status, 1) << run.err;
    // Rows are addressed in command-line order: 0 hand.dat, 1 missing.dat, 2 the odd folder, 3 the
    // name that is not UTF-8, 4 the name with a line end. The sum of two counts prints as 22
    // without a decimal point, which shows that they are read as integers.
    write_text_file(
        dir.path / "read.py",
        "from astropy.table import Table\n"
        "import pandas as pd\n"
        "t = Table.read('results.ecsv', format='ascii.ecsv')\n"
        "print(len(t.colnames), t.colnames[:4], t.colnames[-1])\n"
        "print(t['particles'].dtype, t['r50'].dtype, t['catalogue'].dtype.kind)\n"
        "print(list(t['catalogue']), list(t['status']))\n"
        "print(list(t['message'].mask), list(t['r50'].mask), list(t['ab_sersic_n'].mask))\n"
        "print(t['r50'][0] == 8.0, t['scale_b'][0] == 2.0, t['ratio_ca'][0] == 0.25)\n"
        "print(t['particles'][0] + t['inside_r50'][2], t['message'][1])\n"
        "print(t.meta['program'], t['r50'].info.description)\n"
        "d = pd.read_csv('results.ecsv', comment='#', sep=' ')\n"
        "print(d.shape, list(d['catalogue']), list(d['r50'].isna()))\n"
        "print(t['shape_converged'].dtype, list(t['shape_converged'].mask), "
        "t['shape_converged'][0] == True, t['shape'][2], t['shape_iterations'].dtype)\n"
        "print(repr(t['catalogue'][3]), bytes.fromhex(t['catalogue_hex'][3]), "
        "list(t['catalogue_hex'].mask))\n"
        "print(repr(t['catalogue'][4]), repr(d['catalogue'][4]), repr(d['catalogue'][3]))\n");
    // Standard error goes to read.txt too, so a Python traceback appears in the test's message if
    // the script fails.
    const std::string command =
        "cd '" + dir.path.string() + "' && /usr/bin/python3 read.py > read.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text_file(dir.path / "read.txt");
    // The message is masked where a row is ok, r50 where the catalogue failed, and ab_sersic_n in
    // every row because of --no-fit. catalogue_hex is filled in row 3 alone, where it gives back
    // the bytes ff and fe that catalogue shows as escapes. Four backslashes here are two in the
    // output, where repr has already doubled the single one of the name.
    EXPECT_EQ(read_text_file(dir.path / "read.txt"),
              "282 ['catalogue', 'catalogue_hex', 'status', 'message'] bc_eff_gamma_boot_err\n"
              "int64 float64 U\n"
              "['hand.dat', 'missing.dat', 'odd #dir/say \"hi\".dat', 'bad\\\\xff\\\\xfe.dat', "
              "'two\\nlines.dat'] ['ok', 'failed', 'ok', 'ok', 'ok']\n"
              "[True, False, True, True, True] [False, True, False, False, False] "
              "[True, True, True, True, True]\n"
              "True True True\n"
              "22 missing.dat: cannot be opened: No such file or directory\n"
              "starprofile-run 1.0 half-light radius R50\n"
              "(5, 282) ['hand.dat', 'missing.dat', 'odd #dir/say \"hi\".dat', "
              "'bad\\\\xff\\\\xfe.dat', 'two\\nlines.dat'] [False, True, False, False, False]\n"
              "bool [False, True, False, False, False] True single int64\n"
              "'bad\\\\xff\\\\xfe.dat' b'bad\\xff\\xfe.dat' [True, True, True, False, True]\n"
              "'two\\nlines.dat' 'two\\nlines.dat' 'bad\\\\xff\\\\xfe.dat'\n");
}

// The classic program takes no arguments and reads no environment: stray
// arguments and odd variables give the bytes of a plain run.
TEST(ClassicUntouched, StrayArgumentsAndEnvironmentChangeNothing) {
    struct Outcome {
        ProgramResult result;
        std::map<std::string, std::string> files;
    };
    // Each call works in a folder of its own and reads the files into memory before dir goes out
    // of scope, so the two runs share nothing and can be compared as values. The subfolder bin is
    // not a regular file and is left out.
    auto run = [](const ProgramOptions& extra) {
        TempDir dir;
        write_text_file(dir.path / "hand.dat", hand_catalogue());
        ProgramOptions options = extra;
        // Set after the copy, so both runs find the stub interpreter whatever extra brings along.
        options.path_variable = stub_python_path(dir.path / "bin");
        // The classic program gets its answers as lines on standard input, the catalogue's name
        // first.
        Outcome outcome{run_starprofile(dir.path, "hand.dat\n1\n1\n4\n0\n", options), {}};
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            if (entry.is_regular_file()) {
                outcome.files[entry.path().filename().string()] = read_text_file(entry.path());
            }
        }
        return outcome;
    };
    const Outcome plain = run({});
    ProgramOptions odd;
    // Several of these words are options of starprofile-run; if one had an effect here, the output
    // or the set of files would differ.
    odd.arguments = {"--help", "-q", "--no-fit", "-o", "elsewhere", "other.dat", "-"};
    // Danish and German locales write a decimal comma, so a program that took up the locale would
    // change its numbers.
    odd.environment = {"LC_ALL=da_DK.UTF-8",          "LANG=de_DE.UTF-8", "POSIXLY_CORRECT=1",
                       "STARPROFILE_OPTIONS=--quiet", "COLUMNS=20",       "TERM=dumb"};
    const Outcome stray = run(odd);
    EXPECT_EQ(plain.result.exit_status, 0);
    EXPECT_EQ(stray.result.exit_status, plain.result.exit_status);
    EXPECT_EQ(stray.result.out, plain.result.out);
    EXPECT_EQ(stray.result.err, plain.result.err);
    // The maps compare names and contents together. The count after it keeps two empty maps from
    // passing as equal.
    EXPECT_EQ(stray.files, plain.files);
    EXPECT_EQ(plain.files.size(), 6u);  // catalogue, three profiles, script, python log
}

}  // namespace
