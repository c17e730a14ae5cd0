#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

/// Running one child command and waiting for it, so that an interrupt ends
/// the caller's run the way it ends a shell's.
///
/// While the child runs, SIGINT and SIGQUIT are not acted on by the caller
/// (the terminal sends them to the child too, which decides), and SIGTERM or
/// SIGHUP sent to the caller is passed on to the child and the processes it
/// started (a shell passes nothing on), so that the command is never left
/// running on its own. The caller learns all of this from the
/// outcome and decides how its run ends; nothing here ends the process.

struct ChildCommand {
    /// argv[0] is looked up on PATH when it holds no '/'.
    std::vector<std::string> argv;
    /// Working directory of the child; empty: the caller's.
    std::string directory;
    /// Standard output of the child goes to the caller's standard error
    /// (for helpers whose output would mix with a program's own results).
    bool output_to_stderr = false;
};

struct ChildOutcome {
    bool started = false;     // false: error_number says why it could not start
    int error_number = 0;
    bool exited = false;      // ended by exit: exit_code holds its status
    int exit_code = 0;
    int signal = 0;           // ended by this signal (0: not by a signal)
    int forwarded_signal = 0; // SIGTERM or SIGHUP that the caller received and
                              // passed on while waiting (0: none)
};

/// Starts the command with the caller's standard streams and waits for it.
ChildOutcome run_child(const ChildCommand& command);

/// The signal of an interrupt that should end the caller's run too: the
/// child's SIGINT or SIGQUIT, or a forwarded SIGTERM or SIGHUP; 0 if none.
int interrupting_signal(const ChildOutcome& outcome);

/// Work done in a forked copy of the caller, so that a library that crashes
/// on its input costs only that work: the child runs `body` with the write
/// end of a pipe, through which it sends whatever it has to the caller, and
/// ends with body's return value as its exit status (an exception from body
/// is caught: status 1), never returning into the caller's code. The child
/// ignores SIGPIPE, so a caller that stops reading makes its writes fail.
struct ForkedWork {
    pid_t pid = -1;
    int from_child = -1;  // the read end of the pipe, -1 once closed
};

/// Starts the child. False (errno set) when no pipe or process could be had.
bool start_forked_work(const std::function<int(int to_caller)>& body, ForkedWork& work);

/// Reads exactly `bytes` bytes from the child into `out`. False when the pipe
/// ends first (the child has ended) or cannot be read; errno is then 0 at
/// the pipe's end, else the error.
bool read_from_child(ForkedWork& work, void* out, size_t bytes);

/// Writes all `bytes` bytes into the pipe `fd` (in the child). False when
/// the caller has stopped reading or the write fails.
bool write_to_caller(int fd, const void* data, size_t bytes);

/// Closes the pipe, ends the child first with SIGKILL when `kill_child`,
/// and waits for it. The outcome says how it ended (started is true;
/// exited false and signal 0 when its end could not be learnt, as when the
/// caller's children are reaped for it).
ChildOutcome end_forked_work(ForkedWork& work, bool kill_child);
