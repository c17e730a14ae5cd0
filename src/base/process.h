#pragma once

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
    bool started = false;     // false: error_number says why it could not start
    int error_number = 0;
    bool exited = false;      // ended by exit: exit_code holds its status
    int exit_code = 0;
    int signal = 0;           // ended by this signal (0: not by a signal)
    int forwarded_signal = 0; // SIGTERM, SIGHUP or a sent SIGINT or SIGQUIT
                              // that the caller received and passed on while
                              // waiting (0: none)
};

/// Starts the command with the caller's standard streams and waits for it.
ChildOutcome run_child(const ChildCommand& command);

/// The signal of an interrupt that should end the caller's run too: the
/// child's SIGINT or SIGQUIT, or a forwarded SIGTERM or SIGHUP; 0 if none.
int interrupting_signal(const ChildOutcome& outcome);
