// The real binary under faults from outside: a directory where nothing can be
// created, files that stop growing part-way, a console that cannot be
// written, standard input that cannot be read, a fitting step that fails and
// memory that cannot be reserved. Each run is checked for its exact console
// output, standard error, exit status and what it leaves on disk. (Bad
// answers and bad catalogues are the table in driver/endings_table_test.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const std::string kComplete = " Analysis complete.\n";

// A run in a fresh directory with the hand catalogue as cat.dat and a
// recording "python" first on PATH.
struct FaultRun {
    TempDir dir;
    ProgramOptions options;
    FaultRun() {
        write_text_file(dir.path / "cat.dat", hand_catalogue());
        options.path_variable = stub_python_path(dir.path / "bin");
    }
    ProgramResult run(const std::string& input) {
        return run_starprofile(dir.path, input, options);
    }
    fs::path at(const char* name) const { return dir.path / name; }
    std::string file(const char* name) const { return read_text_file(dir.path / name); }
    bool exists(const char* name) const { return fs::exists(dir.path / name); }
};

}  // namespace

// ---- Nothing can be created ------------------------------------------------

// Root is not stopped by permission bits, so the run is made as "nobody" in
// a directory owned by root. The shell prefix replaces the shell by setpriv,
// which then runs the program ("$0"); the rest of the command never runs.
TEST(UnwritableDirectory, ARunAsAnotherUserCompletesWithoutFilesOrMessages) {
    const std::string setpriv = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    if (std::system((setpriv + " test -x " STARPROFILE_BINARY " >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "cannot run the program as an unprivileged user here";
    }
    TempDir dir;
    write_text_file(dir.path / "cat.dat", hand_catalogue());
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path / "cat.dat", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
    ProgramOptions options;
    options.shell_prefix = "exec " + setpriv + " \"$0\"; :";
    const auto before = directory_snapshot(dir.path);

    const ProgramResult result = run_starprofile(dir.path, "cat.dat\n1\n1\n4\n0\n", options);

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, hand_transcript_head() + kComplete);
    EXPECT_EQ(directory_snapshot(dir.path), before);
}

// Directories where the program's files would go: no file can be opened, so
// there is no profile, no script and no script run; nothing is said.
TEST(UnwritableDirectory, EveryOutputNameTakenByADirectory) {
    FaultRun run;
    for (const char* name :
         {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat", "fit_all_profiles.py"}) {
        fs::create_directory(run.at(name));
    }
    const auto before = directory_snapshot(run.dir.path);

    const ProgramResult result = run.run("cat.dat\n1\n1\n4\n0\n");

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, hand_transcript_head() + kComplete);
    EXPECT_EQ(directory_snapshot(run.dir.path), before);
}

// ---- A file that stops growing ---------------------------------------------

struct FileSizeCase {
    const char* name;
    const char* annuli;
    int limit_blocks;  // of 512 bytes (dash's ulimit -f)
    const char* message;
    const char* failed_file;
    uintmax_t bytes_left;  // what the failed file holds: the limit
};

void PrintTo(const FileSizeCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimit : public ::testing::TestWithParam<FileSizeCase> {};

// With SIGXFSZ ignored, a write beyond the limit fails with EFBIG: the run
// ends at once with the message and status 2; the later planes and the
// script run do not happen.
TEST_P(FileSizeLimit, AWriteThatFailsPartWayEndsTheRunWithStatusTwo) {
    const FileSizeCase& c = GetParam();
    FaultRun run;
    run.options.shell_prefix = "ulimit -f " + std::to_string(c.limit_blocks) + "; trap '' XFSZ";

    const ProgramResult result = run.run(std::string("cat.dat\n1\n1\n") + c.annuli + "\n0\n");

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, hand_transcript_head());
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(fs::file_size(run.at(c.failed_file)), c.bytes_left);
    EXPECT_FALSE(run.exists("ac_profile.dat"));
    EXPECT_FALSE(run.exists("python_runs.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FileSizeLimit,
    ::testing::Values(
        // 200 lines (5600 bytes) stay in the buffer until the close writes them.
        FileSizeCase{"ProfileAtItsClose", "200", 1,
                     "analyze_plane: ab_profile.dat: File too large\n", "ab_profile.dat", 512},
        // 3000 lines (84000 bytes) fill the 64 KiB buffer: the failing write
        // is the one that empties it mid-file.
        FileSizeCase{"ProfileMidWay", "3000", 100,
                     "analyze_plane: ab_profile.dat: File too large\n", "ab_profile.dat", 51200},
        // A 4-line profile fits; the 73-line script does not.
        FileSizeCase{"FitScript", "4", 1, "write_fit_script: fit_all_profiles.py: File too large\n",
                     "fit_all_profiles.py", 512}),
    [](const ::testing::TestParamInfo<FileSizeCase>& case_info) {
        return std::string(case_info.param.name);
    });

// ---- A console that cannot be written --------------------------------------

TEST(ConsoleFailure, AFullDeviceEndsTheRunAtTheFirstPrompt) {
    FaultRun run;
    run.options.shell_prefix = "exec >/dev/full";
    const auto before = directory_snapshot(run.dir.path);

    const ProgramResult result = run.run("cat.dat\n1\n1\n4\n0\n");

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "console_flush: standard output: No space left on device\n");
    EXPECT_EQ(directory_snapshot(run.dir.path), before);
}

// A pipe whose reader has gone: a message and status 2, not a silent death by
// SIGPIPE. The signal's default action is set back before the program runs.
TEST(ConsoleFailure, AClosedPipeEndsTheRunWithAMessage) {
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    FaultRun run;
    run.options.shell_prefix =
        "exec python3 -c 'import os, signal, sys\n"
        "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
        "r, w = os.pipe()\n"
        "os.close(r)\n"
        "os.dup2(w, 1)\n"
        "os.execv(sys.argv[1], sys.argv[1:])' \"$0\"; :";
    const auto before = directory_snapshot(run.dir.path);

    const ProgramResult result = run.run("cat.dat\n1\n1\n4\n0\n");

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "console_flush: standard output: Broken pipe\n");
    EXPECT_EQ(directory_snapshot(run.dir.path), before);
}

struct LateConsoleCase {
    const char* name;
    const char* catalogue_answer;
    bool script_file_blocked;  // a directory named fit_all_profiles.py
    bool profiles_written;
};

void PrintTo(const LateConsoleCase& c, std::ostream* os) { *os << c.name; }

class LateConsoleFailure : public ::testing::TestWithParam<LateConsoleCase> {};

// Standard output goes to a file that is already filled up to 512 bytes less
// the prompts: the prompts (each flushed at once) just fit, and the next
// line's flush fails. Every line is passed on as soon as it is complete, so
// that is the first line after the prompts, whatever comes later (a script
// run, the closing line, or an orderly stop); none may pass for success, and
// nothing is analysed further.
// The script is written to /dev/null, which the size limit does not touch.
TEST_P(LateConsoleFailure, TheFlushThatFailsEndsTheRunWithStatusTwo) {
    const LateConsoleCase& c = GetParam();
    FaultRun run;
    const std::string filler(512 - kPromptTranscript.size(), '#');
    write_text_file(run.at("console.txt"), filler);
    if (c.script_file_blocked) {
        fs::create_directory(run.at("fit_all_profiles.py"));
    } else {
        fs::create_symlink("/dev/null", run.at("fit_all_profiles.py"));
    }
    run.options.shell_prefix = "ulimit -f 1; trap '' XFSZ; exec >>console.txt";

    const ProgramResult result = run.run(std::string(c.catalogue_answer) + "\n1\n1\n4\n0\n");

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "console_flush: standard output: File too large\n");
    EXPECT_EQ(run.file("console.txt"), filler + kPromptTranscript);
    EXPECT_FALSE(run.exists("python_runs.log"));
    EXPECT_EQ(run.exists("ab_profile.dat"), c.profiles_written);
    EXPECT_EQ(run.exists("bc_profile.dat"), c.profiles_written && c.script_file_blocked);
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, LateConsoleFailure,
    ::testing::Values(LateConsoleCase{"BeforeTheScriptRun", "cat.dat", false, false},
                      LateConsoleCase{"AtTheClosingLine", "cat.dat", true, false},
                      LateConsoleCase{"AtAnOrderlyStop", "missing.dat", false, false}),
    [](const ::testing::TestParamInfo<LateConsoleCase>& case_info) {
        return std::string(case_info.param.name);
    });

// ---- Standard input that cannot be read ------------------------------------

TEST(InputFailure, AStandardInputThatCannotBeReadIsNamedAsSuch) {
    FaultRun run;
    run.options.shell_prefix = "exec </";
    const auto before = directory_snapshot(run.dir.path);

    const ProgramResult result = run.run("");

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, prompt_lines(1));
    EXPECT_EQ(result.err,
              "ask_settings, reading the input filename: standard input: read error: Is a "
              "directory\n");
    EXPECT_EQ(directory_snapshot(run.dir.path), before);
}

// ---- The fitting step fails ------------------------------------------------

// A "python" that complains on its error stream and dies by a signal: its
// outcome is not the program's business, and the run goes on to its end.
TEST(FitStepFailure, AScriptThatCrashesDoesNotStopTheRun) {
    FaultRun run;
    const fs::path bin = run.dir.path / "crashing-bin";
    fs::create_directory(bin);
    write_text_file(bin / "python",
                    "#!/bin/sh\necho \"python: cannot fit $1\" >&2\necho run >> crash_runs.log\n"
                    "kill -SEGV $$\n");
    fs::permissions(bin / "python", fs::perms::owner_all);
    run.options.path_variable = bin.string() + ":/usr/bin:/bin";

    const ProgramResult result = run.run("cat.dat\n1\n1\n4\n0\n");

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, hand_transcript_head() + kComplete);
    // Each of the three runs complains; the shell may add its own word on
    // the signal ("Segmentation fault"), which is not the program's.
    const std::string complaint = "python: cannot fit fit_all_profiles.py\n";
    size_t complaints = 0;
    for (size_t at = result.err.find(complaint); at != std::string::npos;
         at = result.err.find(complaint, at + 1)) {
        ++complaints;
    }
    EXPECT_EQ(complaints, 3u) << result.err;
    EXPECT_EQ(result.err.rfind(complaint, 0), 0u) << result.err;
    EXPECT_EQ(run.file("crash_runs.log"), "run\nrun\nrun\n");
    for (const char* name : {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"}) {
        EXPECT_EQ(run.file(name).size(), 4u * 28u) << name;
    }
}

// ---- Memory that cannot be reserved ----------------------------------------

// Ten million counted lines of two bytes: the id array (40 MB) fits under an
// address space of 80 MB, the mass array (80 MB more) does not. Nothing is
// read and nothing written.
TEST(AllocationFailure, ParticleArraysThatCannotBeReservedEndTheRunWithTheirSize) {
    if (built_with_address_sanitizer()) {
        GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
    }
    FaultRun run;
    {
        std::ofstream out(run.at("many.dat"), std::ios::binary);
        const std::string block(2 * 100000, '\n');
        std::string lines = block;
        for (size_t i = 0; i < lines.size(); i += 2) lines[i] = '1';
        for (int i = 0; i < 100; ++i) out << lines;
        ASSERT_TRUE(out.good());
    }
    run.options.shell_prefix = "ulimit -v 80000";

    const ProgramResult result = run.run("many.dat\n1\n1\n4\n0\n");

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, kPromptTranscript);
    EXPECT_EQ(result.err,
              "read_catalogue (mass): Error allocating 80000000 bytes: Cannot allocate memory\n");
    EXPECT_FALSE(run.exists("ab_profile.dat"));
    EXPECT_FALSE(run.exists("python_runs.log"));
}

// Just above the smallest address space in which the loader can start the
// program, even the few bytes of a thrown exception cannot be had (nor the
// C++ runtime's emergency pool for them, which it could not set up). Every
// limit from there up to where the run gets past its first buffers must end
// with the allocation message and status 1, never an abort. The loader's own
// failures below that (status 127) are not the program's.
TEST(AllocationFailure, EveryLimitNearTheSmallestThatStartsEndsWithTheMessage) {
    if (built_with_address_sanitizer()) {
        GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
    }
    constexpr int kLoaderFailure = 127;
    FaultRun run;
    auto run_with_limit = [&run](int kilobytes) {
        run.options.shell_prefix = "ulimit -v " + std::to_string(kilobytes);
        return run.run("cat.dat\n1\n1\n4\n0\n");
    };
    // The smallest limit (in kB) at which the program itself runs.
    int low = 1000;
    int high = 64000;
    ASSERT_NE(run_with_limit(high).exit_status, kLoaderFailure);
    while (high - low > 4) {
        const int middle = (low + high) / 2;
        (run_with_limit(middle).exit_status == kLoaderFailure ? low : high) = middle;
    }
    int messages = 0;
    for (int limit = high - 16; limit <= high + 512; limit += 4) {
        const ProgramResult result = run_with_limit(limit);
        if (result.exit_status == kLoaderFailure) continue;
        ASSERT_EQ(result.exit_status, 1) << "ulimit -v " << limit << ": " << result.err;
        EXPECT_NE(result.err.find(": Error allocating "), std::string::npos) << limit;
        EXPECT_TRUE(result.err.ends_with(" bytes: Cannot allocate memory\n"))
            << "ulimit -v " << limit << ": " << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << limit;
        ++messages;
    }
    EXPECT_GT(messages, 100);
}
