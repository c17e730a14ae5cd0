#include "fitting/fit_script.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "driver/run_end.h"
#include "fitting/fit_script_text.h"
#include "io/console.h"
#include "io/output_file.h"
#include "io/output_forms.h"

namespace {

constexpr std::string_view kScriptName = "fit_all_profiles.py";
// A fixed text of its own, not assembled from the file name: nothing the user
// types can reach the shell.
constexpr const char* kFitCommand = "python fit_all_profiles.py";
constexpr size_t kRadiusTextCapacity = 64;

// A POSIX shell's statuses for "found but not executable" and "not found"; the
// child of system() also exits with 127 when /bin/sh itself cannot be run.
constexpr int kShellCannotExecute = 126;
constexpr int kShellNotFound = 127;

std::string radius_text(double max_fit_radius) {
    std::string text = ShortestGeneral(max_fit_radius);
    if (text.size() > kRadiusTextCapacity) text.resize(kRadiusTextCapacity);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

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

bool write_fit_script(double max_fit_radius) {
    OutputFile file;
    if (!open_output_file(file, kScriptName, "write_fit_script")) return false;
    const std::string radius_line = fit_script_radius_line(max_fit_radius);
    for (size_t i = 0; i < kFitScriptLines.size(); ++i) {
        const std::string_view line =
            i + 1 == kRadiusLineNumber ? std::string_view(radius_line) : kFitScriptLines[i];
        write_output(file, ComposedLine({line}));
    }
    close_output_file(file);
    return true;
}

void run_fit_script() {
    // The script writes to the same console; whatever the program printed so
    // far must stand before its first line.
    console_flush();
    std::cout.flush();

    const int status = std::system(kFitCommand);
    if (status == -1) {
        report_output_failure(
            "run_fit_script", kFitCommand,
            std::string("the shell could not be started: ") + std::strerror(errno));
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == kShellNotFound) {
            report_output_failure("run_fit_script", kFitCommand,
                                  "command not found or not runnable (shell exit status 127)");
        }
        if (code == kShellCannotExecute) {
            report_output_failure("run_fit_script", kFitCommand,
                                  "command found but not executable (shell exit status 126)");
        }
    }
}
