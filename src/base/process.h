#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

/// Running one child command and waiting for it, so that an interrupt ends
/// the caller's run the way it ends a shell's.
///
/// While the child runs, SIGINT and SIGQUIT from the terminal are not acted
/// on by the caller (the terminal sends them to the child too, which
/// decides), and SIGTERM or SIGHUP sent to the caller is passed on to the
/// child and the processes it started (a shell passes nothing on), so that
/// the command is never left running on its own. A SIGINT or SIGQUIT that a
/// process sent to the caller (kill, not the terminal) is passed on the same
/// way, unless the command asks otherwise. The caller learns all of this
/// from the outcome and decides how its run ends; nothing here ends the
/// process.

struct ChildCommand {
    /// argv[0] is looked up on PATH when it holds no '/'.
    std::vector<std::string> argv;
    /// Working directory of the child; empty: the caller's.
    std::string directory;
    /// Standard output of the child goes to the caller's standard error
    /// (for helpers whose output would mix with a program's own results).
    bool output_to_stderr = false;
    /// Pass on a SIGINT or SIGQUIT that a process sent to the caller alone
    /// (false: drop it, as system() does).
    bool pass_on_sent_interrupts = true;
};

struct ChildOutcome {
    bool started = false;  // false: error_number says why it could not start
    int error_number = 0;
    bool exited = false;  // ended by exit: exit_code holds its status
    int exit_code = 0;
    int signal = 0;            // ended by this signal (0: not by a signal)
    int forwarded_signal = 0;  // SIGTERM, SIGHUP or a sent SIGINT or SIGQUIT
                               // that the caller received and passed on while
                               // waiting (0: none)
};

/// Starts the command with the caller's standard streams and waits for it.
ChildOutcome run_child(const ChildCommand& command);

/// The signal of an interrupt that should end the caller's run too: the
/// child's SIGINT or SIGQUIT, or a forwarded SIGTERM or SIGHUP; 0 if none.
int interrupting_signal(const ChildOutcome& outcome);

/// Raises `signal` with its default action, unblocked, as a shell's command
/// that was interrupted ends: a signal whose default action ends the process
/// ends it here. Returns only for one whose default is to go on; the front
/// end that called it then ends its run itself (status 128 + signal).
void raise_with_default_action(int signal);

/// Work done in a forked copy of the caller, so that a library that crashes
/// on its input costs only that work. The child runs `body` with its end of
/// a stream socket pair, through which it and the caller talk, and a region
/// of `shared_bytes` bytes mapped into both (nullptr when 0), where it can
/// leave bulk data for the caller without a copy through the kernel. It ends
/// with body's return value as its exit status (an exception from body is
/// caught: status 1), never returning into the caller's code. Neither side
/// gets SIGPIPE from the socket: a write to a side that has gone fails.
struct ForkedWork {
    pid_t pid = -1;
    int channel = -1;  // the caller's end of the socket pair, -1 once closed
    void* shared = nullptr;
    size_t shared_bytes = 0;
};

/// Starts the child. False (errno set) when no socket, region or process
/// could be had.
bool start_forked_work(size_t shared_bytes,
                       const std::function<int(int channel, void* shared)>& body, ForkedWork& work);

/// Reads exactly `bytes` bytes from `fd` into `out`. False when the other
/// side has ended first (errno 0) or the read fails (errno set).
bool read_exactly(int fd, void* out, size_t bytes);

/// Writes all `bytes` bytes into the socket `fd`. False when the other side
/// has gone or the write fails.
bool write_all(int fd, const void* data, size_t bytes);

/// Closes the caller's end, ends the child first with SIGKILL when
/// `kill_child`, waits for it and unmaps the shared region. The outcome says
/// how the child ended (started is true; exited false and signal 0 when its
/// end could not be learnt, as when the caller's children are reaped for it).
ChildOutcome end_forked_work(ForkedWork& work, bool kill_child);
