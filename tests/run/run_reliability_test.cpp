// starprofile-run where a run must not report success for failed work or
// lose what it finished: particles whose values the analysis cannot use,
// several runs into one folder, a file size limit, and an interrupt sent to
// the program alone while a fit runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/reader_fixtures.h"
#include "run/run_support.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// ---- Particles the analysis cannot use -----------------------------------

struct DefectCase {
    const char* name;
    std::string extra_line;  // added to the hand catalogue ("" none)
    std::vector<std::string> options;
    const char* status;
    std::string message;  // the row's; "" missing
    int64_t particles;
    int64_t dropped;
};

void PrintTo(const DefectCase& c, std::ostream* os) { *os << c.name; }

class RunDefects : public ::testing::TestWithParam<DefectCase> {};

const std::string kDrop = "; give --drop-nonfinite to leave them out";

// Each fails its catalogue with the reason, on standard error and in the
// row, with status 1 and no profile; --drop-nonfinite leaves the non-finite
// particles out and says how many in the row.
TEST_P(RunDefects, TheCatalogueFailsWithTheReasonOrIsAnalysedWithoutThem) {
    const DefectCase& c = GetParam();
    TempDir dir;
    write_text_file(dir.path / "cat.dat", hand_catalogue() + c.extra_line);
    std::vector<std::string> arguments = {"--no-fit", "-q", "-n", "4"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("cat.dat");

    const ProgramResult result = run_starprofile_run(dir.path, arguments);

    const bool failed = std::string(c.status) == "failed";
    EXPECT_EQ(result.exit_status, failed ? 1 : 0) << result.err;
    EXPECT_EQ(result.err, failed ? "starprofile-run: " + c.message + "\n" : "");
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    const auto& row = table.rows[0];
    EXPECT_EQ(row.at("status").text, c.status);
    EXPECT_EQ(row.at("message").text, c.message);
    EXPECT_EQ(row.at("particles").text, std::to_string(c.particles));
    EXPECT_EQ(row.at("dropped").text, std::to_string(c.dropped));
    if (!failed) {
        EXPECT_EQ(row.at("selected").text, std::to_string(c.particles - c.dropped));
    }
    EXPECT_EQ(row.at("r50").missing, failed);
    EXPECT_EQ(fs::exists(dir.path / "cat"), !failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunDefects,
    ::testing::Values(
        DefectCase{"NanMass",
                   "15 NaN 0 1 1 1 0 0 0\n",
                   {},
                   "failed",
                   "cat.dat: 1 particle has a non-finite mass" + kDrop,
                   15,
                   0},
        DefectCase{
            "NanMassDropped", "15 NaN 0 1 1 1 0 0 0\n", {"--drop-nonfinite"}, "ok", "", 15, 1},
        DefectCase{"InfinitePositions",
                   "15 1 0 inf 1 1 0 0 0\n16 1 0 1 -inf 1 0 0 0\n",
                   {},
                   "failed",
                   "cat.dat: 2 particles have a non-finite position" + kDrop,
                   16,
                   0},
        DefectCase{"InfinitePositionsDropped",
                   "15 1 0 inf 1 1 0 0 0\n16 1 0 1 -inf 1 0 0 0\n",
                   {"--drop-nonfinite"},
                   "ok",
                   "",
                   16,
                   2},
        // Weights of 1: the masses weigh nothing, so a NaN among them harms
        // nothing.
        DefectCase{"NanMassWeighsNothing",
                   "15 NaN 0 1 1 1 0 0 0\n",
                   {"--weight", "number"},
                   "ok",
                   "",
                   15,
                   0},
        DefectCase{"NegativeMass",
                   "15 -1 0 1 1 1 0 0 0\n",
                   {"--drop-nonfinite"},
                   "failed",
                   "cat.dat: 1 particle has a negative mass",
                   15,
                   0},
        DefectCase{"KNan",
                   "",
                   {"-k", "nan"},
                   "failed",
                   "cat.dat: the light k m^p (k=nan, p=3.5) is not finite for 14 of 14 particles",
                   14,
                   0},
        DefectCase{"KInf",
                   "",
                   {"-k", "inf"},
                   "failed",
                   "cat.dat: the light k m^p (k=inf, p=3.5) is not finite for 14 of 14 particles",
                   14,
                   0},
        DefectCase{"KNegative",
                   "",
                   {"-k", "-2"},
                   "failed",
                   "cat.dat: the light k m^p (k=-2, p=3.5) is negative for 14 of 14 particles",
                   14,
                   0},
        DefectCase{"NoLight",
                   "",
                   {"-k", "0"},
                   "failed",
                   "cat.dat: the light k m^p (k=0, p=3.5) is 0 for every particle",
                   14,
                   0},
        DefectCase{"MassOverflow",
                   "15 1e100 0 1 1 1 0 0 0\n",
                   {},
                   "failed",
                   "cat.dat: the light k m^p (k=1, p=3.5) is not finite for 1 of 15 particles",
                   15,
                   0}),
    [](const ::testing::TestParamInfo<DefectCase>& case_info) {
        return std::string(case_info.param.name);
    });

// The same in HDF5 snapshots: a NaN coordinate, and a mass table of -1.
TEST(RunDefects, SnapshotsWithANanCoordinateOrANegativeMassTableFail) {
    TempDir dir;
    fixtures::Group stars;
    for (int i = 0; i < 20; ++i) {
        stars.coordinates.insert(stars.coordinates.end(), {1.0 * i, 0.5 * i, -0.25 * i * i});
        stars.masses.push_back(1.0);
        stars.ids.push_back(static_cast<uint64_t>(i + 1));
    }
    stars.coordinates[3 * 7 + 1] = std::nan("");
    fixtures::Snapshot snapshot;
    snapshot.groups = {stars};
    snapshot.total[4] = 20;
    fixtures::write_snapshot((dir.path / "nan.hdf5").string(), snapshot);
    snapshot.groups[0].coordinates[3 * 7 + 1] = 0.0;
    snapshot.groups[0].masses.clear();
    snapshot.mass_table[4] = -1.0;
    fixtures::write_snapshot((dir.path / "table.hdf5").string(), snapshot);

    const ProgramResult result =
        run_starprofile_run(dir.path, {"--no-fit", "-q", "nan.hdf5", "table.hdf5"});

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "starprofile-run: nan.hdf5: 1 particle has a non-finite position" +
                              kDrop +
                              "\n"
                              "starprofile-run: table.hdf5: 20 particles have a negative mass\n");
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0].at("status").text, "failed");
    EXPECT_EQ(table.rows[1].at("status").text, "failed");
}

// Where the core has no extent the axis ratios are 0/0: "nan" on the
// console and in the table, never "-nan".
TEST(RunNoExtent, AxisRatiosOfACoreWithoutExtentAreNan) {
    TempDir dir;
    write_text_file(dir.path / "point.dat",
                    "1 1.0 0 2 3 4 0 0 0\n2 1.0 0 2 3 4 0 0 0\n3 1.0 0 2 3 4 0 0 0\n");
    const ProgramResult result = run_starprofile_run(dir.path, {"--no-fit", "point.dat"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("  axis ratios b/a, c/a:  nan  nan\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("-nan"), std::string::npos) << result.out;
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].at("ratio_ba").text, "nan");
    EXPECT_EQ(table.rows[0].at("ratio_ca").text, "nan");
}

// ---- Several runs into one folder ----------------------------------------

std::vector<std::string> catalogue_column(const ReadTable& table) {
    std::vector<std::string> names;
    for (const auto& row : table.rows) names.push_back(row.at("catalogue").text);
    return names;
}

// A later run keeps the earlier rows, replaces the row of a catalogue it
// analyses again (in its place) and appends the others; another catalogue's
// folder stays as it was. --overwrite starts the table afresh.
TEST(RunFolder, ALaterRunAddsItsRowsAndReplacesItsOwn) {
    TempDir dir;
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
        write_text_file(dir.path / name, hand_catalogue());
    }
    const std::vector<std::string> base = {"--no-fit", "-q", "-n", "4", "-o", "out"};
    auto run = [&](std::vector<std::string> catalogues) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), catalogues.begin(), catalogues.end());
        return run_starprofile_run(dir.path, arguments);
    };
    ASSERT_EQ(run({"a.dat", "b.dat"}).exit_status, 0);
    const auto b_files = directory_snapshot(dir.path / "out/b");

    // a.dat now fails: its row is replaced in its place.
    write_text_file(dir.path / "a.dat", "1 1.0 0.0 x 0 0 0 0 0\n");
    EXPECT_EQ(run({"c.dat", "a.dat"}).exit_status, 1);
    ReadTable table = read_table(dir.path / "out/results.ecsv");
    EXPECT_EQ(catalogue_column(table), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
    EXPECT_EQ(table.rows[0].at("status").text, "failed");
    EXPECT_EQ(table.rows[1].at("status").text, "ok");
    EXPECT_EQ(directory_snapshot(dir.path / "out/b"), b_files);
    EXPECT_FALSE(fs::exists(dir.path / "out/.results.ecsv.tmp"));

    // A run killed before it finished its table leaves a catalogue's earlier
    // row beside its new one; the next run keeps the later.
    std::string text = read_text_file(dir.path / "out/results.ecsv");
    const size_t last = text.rfind('\n', text.size() - 2) + 1;
    std::string later = text.substr(last);
    later.replace(later.find(" ok "), 4, " fit-missing ");
    write_text_file(dir.path / "out/results.ecsv", text + later);
    EXPECT_EQ(run({"b.dat"}).exit_status, 0);
    table = read_table(dir.path / "out/results.ecsv");
    EXPECT_EQ(catalogue_column(table), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
    EXPECT_EQ(table.rows[2].at("status").text, "fit-missing");

    EXPECT_EQ(run({"--overwrite", "b.dat"}).exit_status, 0);
    EXPECT_EQ(catalogue_column(read_table(dir.path / "out/results.ecsv")),
              (std::vector<std::string>{"b.dat"}));
}

// A table that cannot take this run's rows (other settings, or not a table)
// is kept under a new name, never merged or lost.
TEST(RunFolder, ATableOfOtherSettingsIsKeptAside) {
    TempDir dir;
    write_text_file(dir.path / "a.dat", hand_catalogue());
    ASSERT_EQ(run_starprofile_run(dir.path, {"--no-fit", "-q", "a.dat"}).exit_status, 0);
    const std::string first = read_text_file(dir.path / "results.ecsv");

    const ProgramResult other = run_starprofile_run(dir.path, {"--no-fit", "-k", "2", "a.dat"});
    EXPECT_EQ(other.exit_status, 0);
    EXPECT_EQ(other.err,
              "starprofile-run: ./results.ecsv: it holds results made with mass_to_light 1.0 "
              "where this run has 2.0; it is kept as ./results.ecsv.1 and a new table is "
              "begun\n");
    EXPECT_EQ(read_text_file(dir.path / "results.ecsv.1"), first);
    EXPECT_EQ(read_table(dir.path / "results.ecsv").rows.size(), 1u);

    write_text_file(dir.path / "results.ecsv", first.substr(0, first.size() - 5));
    const ProgramResult cut = run_starprofile_run(dir.path, {"--no-fit", "-k", "2", "a.dat"});
    EXPECT_EQ(cut.exit_status, 0);
    EXPECT_NE(cut.err.find("./results.ecsv: it cannot be read back as a results table (line "),
              std::string::npos)
        << cut.err;
    EXPECT_NE(cut.err.find("it is kept as ./results.ecsv.2"), std::string::npos) << cut.err;
}

// While another run holds the folder, a second one is refused at once with
// status 2 and touches nothing.
TEST(RunFolder, ASecondRunWhileOneHoldsTheFolderIsRefused) {
    TempDir dir;
    write_text_file(dir.path / "a.dat", hand_catalogue());
    ASSERT_EQ(run_starprofile_run(dir.path, {"--no-fit", "-q", "-o", "out", "a.dat"}).exit_status,
              0);
    const auto before = directory_snapshot(dir.path / "out");
    const int lock = ::open((dir.path / "out/.results.ecsv.lock").c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    const ProgramResult second =
        run_starprofile_run(dir.path, {"--no-fit", "-q", "-o", "out", "a.dat"});
    ::close(lock);

    EXPECT_EQ(second.exit_status, 2);
    EXPECT_EQ(second.err,
              "starprofile-run: another starprofile-run is writing into out (it holds "
              "out/.results.ecsv.lock); wait for it to end or give another --output\n"
              "Run with --help for more information.\n");
    EXPECT_EQ(directory_snapshot(dir.path / "out"), before);
}

// Two runs into one folder at once: the second is refused while the first
// goes on, and the first keeps every one of its rows.
TEST(RunFolder, TwoRunsAtOnceLoseNoRow) {
    TempDir dir;
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"}) {
        write_text_file(dir.path / name, hand_catalogue());
    }
    // The first run's fits wait until the second run has been tried.
    const fs::path python =
        write_stub_python(dir.path / "bin", "fitpy",
                          "touch ../fitting\n"
                          "i=0; while [ ! -e ../release ] && [ $i -lt 200 ]; do sleep 0.05; "
                          "i=$((i+1)); done\n");
    const std::string first = "cd '" + dir.path.string() +
                              "' && " STARPROFILE_RUN_BINARY " -q -n 4 --python '" +
                              python.string() +
                              "' -o out a.dat b.dat > first.out 2> first.err; "
                              "echo $? > first.status";
    ASSERT_EQ(std::system(("(" + first + ") &").c_str()), 0);
    for (int i = 0; i < 400 && !fs::exists(dir.path / "out/fitting"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(fs::exists(dir.path / "out/fitting"));

    const ProgramResult second =
        run_starprofile_run(dir.path, {"--no-fit", "-q", "-o", "out", "c.dat", "d.dat"});
    write_text_file(dir.path / "out/release", "");
    for (int i = 0; i < 400 && !fs::exists(dir.path / "first.status"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    EXPECT_EQ(second.exit_status, 2);
    EXPECT_NE(second.err.find("another starprofile-run is writing into out"), std::string::npos)
        << second.err;
    // The stand-in writes no summaries: fit-missing rows, status 1.
    EXPECT_EQ(read_text_file(dir.path / "first.status"), "1\n");
    EXPECT_EQ(catalogue_column(read_table(dir.path / "out/results.ecsv")),
              (std::vector<std::string>{"a.dat", "b.dat"}));
    EXPECT_FALSE(fs::exists(dir.path / "out/c"));
}

// ---- A file size limit ------------------------------------------------------

// With a limit that falls within the table's rows, the write of the row that
// passes it fails with EFBIG: reported, status 1, the table cut back to the
// whole rows before it (no death by SIGXFSZ, no row cut part-way).
TEST(RunFileSize, ALimitCostsTheRowsBeyondItNotTheTable) {
    TempDir dir;
    const std::vector<std::string> names = {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"};
    for (const std::string& name : names) write_text_file(dir.path / name, hand_catalogue());
    auto arguments = [&](const char* folder) {
        std::vector<std::string> list = {"--no-fit", "-q", "-o", folder};
        list.insert(list.end(), names.begin(), names.end());
        return list;
    };
    ASSERT_EQ(run_starprofile_run(dir.path, arguments("free")).exit_status, 0);
    const std::string table = read_text_file(dir.path / "free/results.ecsv");
    const size_t header = table.find('\n', table.find("\ncatalogue ") + 1) + 1;
    // dash's ulimit -f counts blocks of 512 bytes: a limit about halfway
    // through the rows.
    const size_t blocks = (header + table.size()) / 2 / 512;
    const size_t limit = blocks * 512;
    ASSERT_GT(limit, header);
    ASSERT_LT(limit, table.size());
    const size_t kept = table.rfind('\n', limit - 1) + 1;
    ProgramOptions options;
    options.shell_prefix = "ulimit -f " + std::to_string(blocks);

    const ProgramResult result = run_starprofile_run(dir.path, arguments("out"), options);

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "starprofile-run: out/results.ecsv: starprofile-run: File too large\n");
    EXPECT_EQ(read_text_file(dir.path / "out/results.ecsv"), table.substr(0, kept));
}

// ---- An interrupt to the program alone --------------------------------------

// SIGINT sent to the program's process alone (kill PID, not the terminal's
// Ctrl-C to the group) while a fit runs: it is passed on, the fit ends, the
// row is written and the run dies by SIGINT, as with Ctrl-C.
TEST(RunInterrupt, ASigintToTheProgramAloneEndsTheRunAsCtrlCDoes) {
    TempDir dir;
    for (const char* name : {"one.dat", "two.dat"}) {
        write_text_file(dir.path / name, hand_catalogue());
    }
    const fs::path marker = dir.path / "fitting";
    const fs::path python =
        write_stub_python(dir.path / "bin", "fitpy",
                          "trap 'echo interrupted >> ../fit_signals.log; exit 130' INT\n"
                          "touch '" +
                              marker.string() +
                              "'\n"
                              "i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n");
    ProgramOptions options;
    options.signal_when_file = marker;
    options.signal_to_send = SIGINT;
    options.signal_to_group = false;

    const ProgramResult result = run_starprofile_run(
        dir.path, {"--classic", "-q", "-n", "4", "--python", python.string(), "one.dat", "two.dat"},
        options);

    EXPECT_EQ(result.exit_status, 128 + SIGINT) << result.err;
    EXPECT_EQ(read_text_file(dir.path / "fit_signals.log"), "interrupted\n");
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].at("status").text, "fit-missing");
    EXPECT_EQ(table.rows[0].at("message").text,
              "the fits were interrupted by signal 2 (Interrupt)");
    EXPECT_FALSE(fs::exists(dir.path / "two"));
}

}  // namespace
