// How the real binary ends when a run is interrupted, when an answer or a
// value is longer than memory allows, when the catalogue cannot be read twice,
// and what a redirected console holds while the fits run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// A "python" that says it has started, then waits to be stopped: a fit that is
// still running when the signal comes. A SIGTERM that reaches it is noted.
std::string waiting_python_path(const fs::path& dir) {
    fs::create_directories(dir);
    write_text_file(dir / "python",
                    "#!/bin/sh\n"
                    "trap 'echo terminated >> fit_signals.log; exit 143' TERM\n"
                    "echo run >> python_runs.log\n"
                    ": > fit_started\n"
                    "i=0\n"
                    "while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                    "echo finished >> python_runs.log\n");
    fs::permissions(dir / "python", fs::perms::owner_all);
    return dir.string() + ":/usr/bin:/bin";
}

struct InterruptedRun {
    int status = -1;  // as run_program reports it: 128 + signal when killed
    std::string out;
};

// Runs the program in its own process group in `dir` with `answers` on
// standard input and standard output in a file; once `marker` exists, sends
// `signal` to the whole group (as a terminal's Ctrl-C does) or, with
// `to_group` false, to the program alone.
InterruptedRun run_and_signal(const fs::path& dir, const std::string& answers,
                              const std::string& path_variable, const char* marker, int signal,
                              bool to_group) {
    write_text_file(dir / "answers.txt", answers);
    const std::string path_entry = "PATH=" + path_variable;
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0) _exit(125);
        const int in = open("answers.txt", O_RDONLY);
        const int out = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The shell between the program and the fit may say how the fit
        // ended ("Terminated"); that is not the program's.
        const int err = open("errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        char program[] = STARPROFILE_BINARY;
        char* argv[] = {program, nullptr};
        char* envp[] = {const_cast<char*>(path_entry.c_str()), nullptr};
        execve(program, argv, envp);
        _exit(124);
    }
    setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool sent = false;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (!sent && fs::exists(dir / marker)) {
            kill(to_group ? -pid : pid, signal);
            sent = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A fit that got the signal ends within its sleep step; whatever of the
    // group is left after that (a fit that was not stopped) goes now.
    for (int wait = 0; wait < 100 && !fs::exists(dir / "fit_signals.log") && signal == SIGTERM;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    InterruptedRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_text_file(dir / "console.txt");
    return run;
}

}  // namespace

// Ctrl-C or Ctrl-\ at the terminal reaches the fit and the program alike: the
// fit ends by it, and so does the whole run, at once, as a shell's would;
// no further plane is analysed and nothing more is written.
TEST(InterruptedFit, TheRunEndsByTheSignalThatEndedTheFit) {
    for (const int signal : {SIGINT, SIGQUIT}) {
        TempDir dir;
        write_text_file(dir.path / "cat.dat", hand_catalogue());
        const std::string path = waiting_python_path(dir.path / "bin");

        const InterruptedRun run =
            run_and_signal(dir.path, "cat.dat\n1\n1\n4\n0\n", path, "fit_started", signal, true);

        EXPECT_EQ(run.status, 128 + signal) << run.out;
        EXPECT_EQ(run.out, hand_transcript_head());
        EXPECT_TRUE(fs::exists(dir.path / "ab_profile.dat"));
        EXPECT_FALSE(fs::exists(dir.path / "ac_profile.dat"));
        EXPECT_EQ(read_text_file(dir.path / "python_runs.log"), "run\n");
    }
}

// A SIGTERM sent to the program alone is passed on to the fit, which must not
// be left running by itself; then the program ends by it too.
TEST(InterruptedFit, ASigtermToTheProgramAloneAlsoEndsTheFit) {
    TempDir dir;
    write_text_file(dir.path / "cat.dat", hand_catalogue());
    const std::string path = waiting_python_path(dir.path / "bin");

    const InterruptedRun run =
        run_and_signal(dir.path, "cat.dat\n1\n1\n4\n0\n", path, "fit_started", SIGTERM, false);

    EXPECT_EQ(run.status, 128 + SIGTERM) << run.out;
    EXPECT_EQ(run.out, hand_transcript_head());
    EXPECT_EQ(read_text_file(dir.path / "fit_signals.log").substr(0, 11), "terminated\n");
    EXPECT_EQ(read_text_file(dir.path / "python_runs.log"), "run\n");
    EXPECT_FALSE(fs::exists(dir.path / "ac_profile.dat"));
}

// With standard output redirected to a file, every progress line is in the
// file as soon as it is complete: the fit, started after the first profile,
// already sees every line before it.
TEST(RedirectedConsole, EachLineIsInTheFileWhenTheFitStarts) {
    TempDir dir;
    write_text_file(dir.path / "cat.dat", hand_catalogue());
    fs::create_directories(dir.path / "bin");
    write_text_file(dir.path / "bin" / "python",
                    "#!/bin/sh\n[ -e seen.txt ] || cp console.txt seen.txt\n");
    fs::permissions(dir.path / "bin" / "python", fs::perms::owner_all);
    ProgramOptions options;
    options.path_variable = (dir.path / "bin").string() + ":/usr/bin:/bin";
    options.shell_prefix = "exec >console.txt";

    const ProgramResult result = run_starprofile(dir.path, "cat.dat\n1\n1\n4\n0\n", options);

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_text_file(dir.path / "seen.txt"), hand_transcript_head());
    EXPECT_EQ(read_text_file(dir.path / "console.txt"),
              hand_transcript_head() + " Analysis complete.\n");
}

// The catalogue is read twice, so it must be a regular file: a pipe (here the
// answers' own standard input) or a FIFO stops the run at once with a message
// naming it, rather than hanging at the second open or reading nothing; an
// empty device keeps its zero-particle stop.
TEST(CatalogueReadTwice, APipeOrAFifoIsRefusedAnEmptyDeviceHasNoParticles) {
    const std::string refusal =
        ": not a regular file; the catalogue is read twice, so it must be a regular file\n";
    struct Case {
        const char* name;
        int status;
        std::string out_tail;
        std::string err;
    };
    const Case cases[] = {
        {"/dev/stdin", 2, "", "read_catalogue: /dev/stdin" + refusal},
        {"fifo", 2, "", "read_catalogue: fifo" + refusal},
        {"/dev/null", 0, " No particles read or file not found.\n", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0644), 0);
        ProgramOptions options;
        options.path_variable = stub_python_path(dir.path / "bin");

        const ProgramResult result =
            run_starprofile(dir.path, std::string(c.name) + "\n0\n0\n0\n0\n", options);

        EXPECT_EQ(result.exit_status, c.status) << c.name;
        EXPECT_EQ(result.out, kPromptTranscript + c.out_tail) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_FALSE(fs::exists(dir.path / "ab_profile.dat")) << c.name;
    }
}

// An answer or a value longer than memory allows ends the run with the
// allocation message and status 1, never an abort. The file name answer is
// never held whole: a long one costs nothing (it is cut to 256 characters).
TEST(OverLongText, ValuesBeyondMemoryEndWithTheAllocationMessage) {
    if (built_with_address_sanitizer()) {
        GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
    }
    const std::string digits(200'000'000, '1');
    struct Case {
        const char* name;
        std::string answers;
        std::string catalogue;
        std::string out;
    };
    const Case cases[] = {
        {"number answer", "cat.dat\n" + digits + "\n1\n4\n0\n", hand_catalogue(),
         kPromptTranscript.substr(0, kPromptTranscript.find("p (default"))},
        {"value in a record", "cat.dat\n1\n1\n4\n0\n", "1 1.0 0.0 " + digits + " 0 0 0 0 0\n",
         kPromptTranscript},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_text_file(dir.path / "cat.dat", c.catalogue);
        write_text_file(dir.path / "answers.txt", c.answers);
        ProgramOptions options;
        options.path_variable = stub_python_path(dir.path / "bin");
        options.shell_prefix = "ulimit -v 200000; exec <answers.txt";

        const ProgramResult result = run_starprofile(dir.path, "", options);

        EXPECT_EQ(result.exit_status, 1) << c.name << ": " << result.err;
        EXPECT_EQ(
            result.err.rfind("reading a value longer than the read buffer: Error allocating ", 0),
            0u)
            << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(" bytes: Cannot allocate memory\n"), std::string::npos) << c.name;
        EXPECT_EQ(result.out.rfind(c.out.substr(0, c.out.rfind('\n') + 1), 0), 0u) << c.name;
        EXPECT_FALSE(fs::exists(dir.path / "ab_profile.dat")) << c.name;
    }
    // A name of 50 MB: the first 256 characters are the name, and nothing of
    // the rest is held.
    TempDir dir;
    write_text_file(dir.path / "answers.txt", std::string(50'000'000, 'n') + "\n0\n0\n0\n0\n");
    ProgramOptions options;
    options.shell_prefix = "ulimit -v 200000; exec <answers.txt";
    const ProgramResult result = run_starprofile(dir.path, "", options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, kPromptTranscript + " No particles read or file not found.\n");
}
