/*
 * Runs the Python fit scripts as child processes and reads back what they leave in a catalogue's
 * folder. The interpreter is settled and checked first; then a run function starts a script, and
 * script_run turns the child's ending into a signal or a problem text. Exit status 0 says nothing
 * about single planes, so the collect functions look for the files of each profiled plane and mark
 * its outcome in the result. Old outputs have to be removed before the profiles are written, or a
 * stale file would count as a fresh fit.
 */
#include "run/fits.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/analysis.h"
#include "base/process.h"
#include "fitting/fit_plot_script.h"
#include "fitting/fit_script.h"
#include "fitting/fit_tables.h"
#include "fitting/weighted_fit_script.h"
#include "io/output_file.h"
#include "profiles/profile.h"
#include "profiles/profile_table.h"

namespace {

constexpr const char* kDefaultInterpreter = "python3";
// Passed to the interpreter with -c. A failed import raises, Python then exits with a nonzero
// status, and check_fit_interpreter takes that as not ready.
constexpr const char* kImportCheck = "import numpy, scipy, matplotlib";

// The names the fit script derives from a profile file's name.
std::string summary_name(std::string_view label) {
    return std::string(label) + "_profile_summary.txt";
}
std::string plot_name(std::string_view label) { return std::string(label) + "_profile_fit.png"; }
std::string weighted_plot_name(std::string_view label) { return std::string(label) + "_fit.png"; }

// Why a child that started did not end well; empty for exit status 0.
std::string ending_problem(const ChildOutcome& outcome, const std::string& what) {
    // exit_code counts only when exited is set, so the signal is looked at afterwards. Callers
    // read an empty return as success.
    if (outcome.exited) {
        if (outcome.exit_code == 0) return {};
        return what + " ended with exit status " + std::to_string(outcome.exit_code);
    }
    if (outcome.signal != 0) {
        return what + " was ended by signal " + std::to_string(outcome.signal) + " (" +
               strsignal(outcome.signal) + ")";
    }
    return what + " ended in an unknown way";
}

bool read_small_file(const std::filesystem::path& path, std::string& text) {
    std::error_code ec;
    // The overload with an error code turns a missing file or a path that cannot be examined into
    // a plain false instead of an exception.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    // An empty file leaves text empty and still counts as read; parse_fit_summary then refuses it,
    // so the problem text speaks of a bad summary and not of a missing one.
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

}  // namespace

const char* const kInterpreterRemedy =
    "install python3-numpy python3-scipy python3-matplotlib, give --python with an "
    "interpreter that has them, or use --no-fit";

std::string fit_interpreter(const std::string& python_option) {
    if (python_option.empty()) return kDefaultInterpreter;
    // A bare name such as python3.12 stays as it is, for the PATH lookup. With a slash,
    // venv/bin/python given in /work becomes /work/venv/bin/python, without resolving links. If
    // that fails, the value is kept as given.
    if (python_option.find('/') == std::string::npos) return python_option;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(python_option, ec);
    return ec ? python_option : absolute.string();
}

InterpreterCheck check_fit_interpreter(const std::string& interpreter) {
    InterpreterCheck check;
    const ChildOutcome outcome =
        run_child(ChildCommand{{interpreter, "-c", kImportCheck}, {}, true});
    if (!outcome.started) {
        check.problem = interpreter + " cannot be started: " + std::strerror(outcome.error_number);
        return check;
    }
    // An interrupt leaves ready false and problem empty, so a caller has to look at signal before
    // it reports a problem.
    check.signal = interrupting_signal(outcome);
    if (check.signal != 0) return check;
    if (outcome.exited && outcome.exit_code == 0) {
        check.ready = true;
        return check;
    }
    check.problem = interpreter +
                    " cannot import numpy, scipy and matplotlib, which the fits need (" +
                    ending_problem(outcome, "the check") + ")";
    return check;
}

namespace {

// The order matters: error_number describes a child that did not start, and an interrupt is
// reported by signal alone, not as a failed script. When both fields stay empty, the script ended
// with status 0.
FitScriptRun script_run(const ChildOutcome& outcome, const std::string& interpreter) {
    FitScriptRun run;
    if (!outcome.started) {
        run.problem = "the fit script could not be started: " + interpreter + ": " +
                      std::strerror(outcome.error_number);
        return run;
    }
    run.signal = interrupting_signal(outcome);
    if (run.signal != 0) return run;
    run.problem = ending_problem(outcome, "the fit script");
    return run;
}

}  // namespace

FitScriptRun run_fits(const std::string& interpreter, const std::string& folder) {
    return script_run(
        run_child(ChildCommand{{interpreter, std::string(kFitScriptName)}, folder, true}),
        interpreter);
}

FitScriptRun run_fit_plots(const std::string& interpreter, const std::string& folder) {
    FitScriptRun run = script_run(run_fit_plot_script(interpreter, folder, true), interpreter);
    constexpr std::string_view kWhat = "the fit script";
    // Relies on script_run beginning both of its messages with these words, so a new wording there
    // has to be matched here. "the fit script ended with exit status 1" becomes "the plot script
    // ended with exit status 1"; an empty problem does not match and stays empty.
    if (run.problem.starts_with(kWhat))
        run.problem = "the plot script" + run.problem.substr(kWhat.size());
    return run;
}

FitScriptRun run_weighted_fits(const std::string& interpreter, const std::string& folder) {
    return script_run(run_weighted_fit_script(interpreter, folder, true), interpreter);
}

std::vector<std::string> collect_fits(CatalogueResult& result) {
    std::vector<std::string> problems;
    const std::filesystem::path folder(result.folder);
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        PlaneOutcome& outcome = result.planes[plane];
        if (!outcome.profiled) continue;
        const std::string_view label = kPlaneLabels[plane];
        std::string text;
        if (!read_small_file(folder / summary_name(label), text)) {
            problems.push_back(std::string(label) + ": no fit (the fit script wrote no " +
                               summary_name(label) + ")");
            continue;
        }
        if (!parse_fit_summary(text, outcome.fit)) {
            problems.push_back(std::string(label) + ": no fit (" + summary_name(label) +
                               " is not a fit summary)");
            continue;
        }
        // Set before the plot is looked for, so a plane without its plot is both fitted and listed
        // among the problems.
        outcome.fitted = true;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / plot_name(label), ec)) {
            problems.push_back(std::string(label) +
                               ": fit made, but no plot (the fit script wrote no " +
                               plot_name(label) + ")");
        }
    }
    return problems;
}

std::vector<std::string> collect_weighted_fits(CatalogueResult& result) {
    std::vector<std::string> problems;
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        PlaneOutcome& outcome = result.planes[plane];
        if (!outcome.profiled) continue;
        const std::string label(kPlaneLabels[plane]);
        const std::string table = fit_table_file_name(label);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(std::filesystem::path(result.folder) / table, ec)) {
            problems.push_back(label + ": no fit (the fit script wrote no " + table + ")");
            continue;
        }
        if (!read_weighted_fit(result.folder, label, outcome.weighted_fit)) {
            problems.push_back(label + ": no fit (" + table + " is not a fit table)");
            continue;
        }
        // A readable table sets weighted whatever its status, so a plane that was not fitted still
        // carries its reason in weighted_fit; fitted waits for status "ok".
        outcome.weighted = true;
        if (outcome.weighted_fit.status != "ok") {
            problems.push_back(label + ": not fitted: " + outcome.weighted_fit.reason);
            continue;
        }
        outcome.fitted = true;
        if (!std::filesystem::is_regular_file(
                std::filesystem::path(result.folder) / weighted_plot_name(label), ec)) {
            problems.push_back(label + ": fit made, but no plot (the fit script wrote no " +
                               weighted_plot_name(label) + ")");
        }
    }
    return problems;
}

// Call this before the profiles and the script are written, since it deletes those names too. ec
// is not looked at, so one failed removal does not stop the rest. Files under other names stay.
void remove_previous_outputs(const std::string& folder) {
    const std::filesystem::path base(folder);
    std::error_code ec;
    std::filesystem::remove(base / kFitScriptName, ec);
    std::filesystem::remove(base / kWeightedFitScriptName, ec);
    std::filesystem::remove(base / kFitPlotScriptName, ec);
    for (const std::string_view label : kPlaneLabels) {
        std::filesystem::remove(base / profile_file_name(label), ec);
        std::filesystem::remove(base / summary_name(label), ec);
        std::filesystem::remove(base / plot_name(label), ec);
        std::filesystem::remove(base / profile_table_file_name(label), ec);
        std::filesystem::remove(base / fit_table_file_name(label), ec);
        std::filesystem::remove(base / weighted_plot_name(label), ec);
        std::filesystem::remove(base / fits_table_file_name(label), ec);
        std::filesystem::remove(base / models_table_file_name(label), ec);
        std::filesystem::remove(base / fit_plot_file_name(label), ec);
    }
}
