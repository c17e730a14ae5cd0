#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

/// The plot script of the likelihood fits: a Python 3 program (NumPy and
/// Matplotlib) that only draws. It reads each plane's <plane>_profile.ecsv,
/// <plane>_fits.ecsv and <plane>_models.ecsv (fitting/fit_tables.h) and
/// writes <plane>_fits.png: the surface densities with their errors, the
/// empty annuli as upper limits, each fitted model with its chi2r and
/// verdict, and below them the residuals (data - model) / sqrt(kappa mu / A)
/// of every model, in units of the model's own Poisson spread. It fits
/// nothing: the numbers are the tables'.

extern const char* const kFitPlotScriptName;  // "plot_fits.py"

struct FitPlotSettings {
    std::string catalogue;            // for the titles
    std::vector<std::string> planes;  // the labels of the planes to draw
    std::string radius_label;         // e.g. "elliptical radius R [pc]"
    std::string density_label;        // e.g. "light per unit area [Lsun / pc2]"
};

/// "<label>_fits.png".
std::string fit_plot_file_name(std::string_view label);

std::string fit_plot_script_text(const FitPlotSettings& settings);

/// Writes the script into `directory`. A failed open, write or close throws
/// the output failure.
void write_fit_plot_script(std::string_view directory, const FitPlotSettings& settings);

/// Runs `interpreter plot_fits.py` in `directory` and waits for it.
ChildOutcome run_fit_plot_script(std::string_view interpreter, std::string_view directory,
                                 bool output_to_stderr);
