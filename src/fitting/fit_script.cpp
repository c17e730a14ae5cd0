#include "fitting/fit_script.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "fitting/fit_script_text.h"
#include "io/output_file.h"
#include "io/output_forms.h"

namespace {

constexpr size_t kRadiusTextCapacity = 64;

// A POSIX shell's statuses for "found but not executable" and "not found"; the
// child of system() also exits with 127 when /bin/sh itself cannot be run.
constexpr int kShellCannotExecute = 126;
constexpr int kShellNotFound = 127;
// A shell's statuses for a command ended by SIGINT and by SIGQUIT.
constexpr int kShellInterrupted = 128 + SIGINT;
constexpr int kShellQuit = 128 + SIGQUIT;

// The cut comes before the trim, so that blanks which the cut leaves at the end are dropped as
// well.
std::string radius_text(double max_fit_radius) {
    std::string text = ShortestGeneral(max_fit_radius);
    if (text.size() > kRadiusTextCapacity) text.resize(kRadiusTextCapacity);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

const std::string_view kFitScriptName = "fit_all_profiles.py";
// A fixed text of its own, not assembled from the file name: nothing the user
// types can reach the shell.
const char* const kFitCommand = "python fit_all_profiles.py";

std::string fit_script_radius_line(double max_fit_radius) {
    std::string line(kFitScriptLines[kRadiusLineNumber - 1]);
    line += radius_text(max_fit_radius);
    line += kRadiusLineTail;
    return line;
}

std::string fit_script_text(double max_fit_radius) {
    std::string text;
    for (size_t i = 0; i < kFitScriptLines.size(); ++i) {
        if (i + 1 == kRadiusLineNumber) {
            text += fit_script_radius_line(max_fit_radius);
        } else {
            text += kFitScriptLines[i];
        }
        text += '\n';
    }
    return text;
}

void write_fit_script(double max_fit_radius, std::string_view directory) {
    OutputFile file;
    open_output_file(file, directory, kFitScriptName, "write_fit_script");
    const std::string radius_line = fit_script_radius_line(max_fit_radius);
    for (size_t i = 0; i < kFitScriptLines.size(); ++i) {
        const std::string_view line =
            i + 1 == kRadiusLineNumber ? std::string_view(radius_line) : kFitScriptLines[i];
        write_output(file, ComposedLine({line}));
    }
    close_output_file(file);
}

ChildOutcome run_fit_script() {
    // The classic program keeps system()'s way with interrupts: only the
    // child's end tells whether one ends the run.
    ChildOutcome outcome =
        run_child(ChildCommand{{"/bin/sh", "-c", kFitCommand}, {}, false, false});
    if (!outcome.started) {
        throw_output_failure(
            "run_fit_script", kFitCommand,
            std::string("the shell could not be started: ") + std::strerror(outcome.error_number));
    }
    if (outcome.exited) {
        const int code = outcome.exit_code;
        if (code == kShellNotFound) {
            throw_output_failure("run_fit_script", kFitCommand,
                                 "command not found or not runnable (shell exit status 127)");
        }
        if (code == kShellCannotExecute) {
            throw_output_failure("run_fit_script", kFitCommand,
                                 "command found but not executable (shell exit status 126)");
        }
        if (code == kShellInterrupted || code == kShellQuit) {
            outcome.exited = false;
            outcome.signal = code == kShellInterrupted ? SIGINT : SIGQUIT;
        }
    }
    return outcome;
}
