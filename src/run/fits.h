#pragma once

#include <string>
#include <vector>

#include "run/catalogue_result.h"

/// The fits of starprofile-run: the classic fit script (or, outside the
/// classic settings, the weighted one), run once per catalogue after its
/// three profiles are written, by an interpreter started directly (no shell)
/// in the catalogue's folder, its standard output sent to standard error so
/// that it never mixes with the program's own lines.

/// The interpreter for a --python value: the value itself, or "python3" (to
/// be looked up on PATH) when it is empty. A name holding a '/' is made
/// absolute, since the fits run in another working directory.
std::string fit_interpreter(const std::string& python_option);

struct InterpreterCheck {
    bool ready = false;
    int signal = 0;       // an interrupt that ended the check (see base/process.h)
    std::string problem;  // why it is not ready, without the remedy
};

/// Runs `interpreter -c "import numpy, scipy, matplotlib"` and waits for it.
InterpreterCheck check_fit_interpreter(const std::string& interpreter);

/// The remedy for an interpreter that is not ready, one sentence.
extern const char* const kInterpreterRemedy;

struct FitScriptRun {
    int signal = 0;       // an interrupt that ended the run
    std::string problem;  // the run itself failed (not started, bad exit): empty when not
};

/// Runs `interpreter fit_all_profiles.py` in `folder`.
FitScriptRun run_fits(const std::string& interpreter, const std::string& folder);

/// Runs `interpreter plot_fits.py` (fitting/fit_plot_script.h) in `folder`.
FitScriptRun run_fit_plots(const std::string& interpreter, const std::string& folder);

/// Runs `interpreter fit_weighted_profiles.py` in `folder`.
FitScriptRun run_weighted_fits(const std::string& interpreter, const std::string& folder);

/// Reads the summary of each profiled plane of `result` from its folder into
/// result.planes (fitted, fit). Returns one problem text for each profiled
/// plane without a fit: no summary, a summary that does not read, or no plot.
/// A plane whose plot alone is missing keeps its fit.
std::vector<std::string> collect_fits(CatalogueResult& result);

/// Reads the weighted fit table (<plane>_fit.ecsv) of each profiled plane of
/// `result` into result.planes (weighted, weighted_fit, and fitted for status
/// "ok"). Returns one problem text for each profiled plane without an "ok"
/// fit: no table, a table that does not read, or status not-fitted with the
/// table's reason; and for a fitted one without its plot (<plane>_fit.png),
/// which keeps its fit.
std::vector<std::string> collect_weighted_fits(CatalogueResult& result);

/// Removes what an earlier run may have left in `folder` under the names
/// either kind of run writes (classic profiles, fit script, summaries and
/// plots; profile tables, weighted fit script, fit tables and plots), so that
/// everything found there afterwards is this run's. Missing files are no
/// failure.
void remove_previous_outputs(const std::string& folder);
