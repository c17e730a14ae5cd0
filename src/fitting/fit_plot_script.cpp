/*
 * Builds a Python plotting program as text, writes it into a directory and runs it there.
 * Assignments of CATALOGUE, PLANES and the two axis labels come first, followed by a fixed body
 * that reads them as globals. The body opens its tables and saves its plots under relative names,
 * so the script has to run in the directory that holds the tables. Writing must precede running,
 * and both take the file name from the same constant.
 */
#include "fitting/fit_plot_script.h"

#include "fitting/python_script.h"
#include "io/output_file.h"

// The extern declaration in the header gives this constant external linkage; a const object at
// namespace scope would otherwise be local to its source file.
const char* const kFitPlotScriptName = "plot_fits.py";

namespace {

// A Python string literal of any text.
const char* const kScriptBody = R"PY(
import csv
import math
import re

import numpy as np
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt


def read_ecsv(path):
    """Columns by name (texts) and the meta entries of an ECSV table."""
    names, rows, meta = None, [], {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                m = re.match(r"# - \{([A-Za-z_0-9]+): (.*)\}$", line.rstrip("\n"))
                if m:
                    meta[m.group(1)] = m.group(2).strip("'")
                continue
            fields = next(csv.reader([line.rstrip("\n")], delimiter=" ", quotechar='"'))
            if names is None:
                names = fields
            else:
                rows.append(fields)
    return {n: [r[i] for r in rows] for i, n in enumerate(names)}, meta


def reals(texts):
    return np.array([float(t) if t not in ("", "True", "False") else
                     (1.0 if t == "True" else (0.0 if t == "False" else math.nan))
                     for t in texts])


RESIDUAL_LIMIT = 8.0  # residuals beyond are drawn at the edge of the panel
STYLES = {"sersic": "C0", "king66": "C1", "king62": "C2", "plummer": "C3", "eff": "C4"}


def plot_plane(plane):
    profile, _ = read_ecsv(plane + "_profile.ecsv")
    fits, meta = read_ecsv(plane + "_fits.ecsv")
    models, _ = read_ecsv(plane + "_models.ecsv")
    r = reals(profile["r_rep"])
    density = reals(profile["density"])
    error = reals(profile["density_err"])
    area = reals(profile["area"])
    upper = reals(profile["upper_limit"])
    empty = reals(profile["empty"]) > 0
    fitted = reals(models["fitted"]) > 0
    kappa = float(meta.get("kappa", "1"))

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(7, 7),
                                      gridspec_kw={"height_ratios": [3, 1]})
    seen = ~empty & (density > 0)
    top.errorbar(r[seen], density[seen], yerr=error[seen], fmt="o", ms=3, color="k",
                 label="data")
    if np.any(empty):
        top.scatter(r[empty], upper[empty], marker="v", color="0.5",
                    label="empty annulus (84 % upper limit)")
    for i, model in enumerate(fits["model"]):
        status = fits["status"][i]
        if status == "not-fitted":
            continue
        curve = reals(models[model])
        chi2r = float(fits["chi2r"][i])
        label = "%s: chi2r %.3g, %s" % (model, chi2r, status)
        top.plot(r[fitted], curve[fitted], "-", color=STYLES.get(model), label=label)
        spread = np.sqrt(kappa * curve / area)
        residual = np.clip((density - curve) / spread, -RESIDUAL_LIMIT, RESIDUAL_LIMIT)
        bottom.plot(r[fitted], residual[fitted], ".", color=STYLES.get(model))
    top.set_xscale("log")
    top.set_yscale("log")
    top.set_ylabel(DENSITY_LABEL)
    top.set_title("%s, plane %s" % (CATALOGUE, plane))
    top.legend(fontsize="small")
    bottom.axhline(0.0, color="k", lw=0.5)
    bottom.set_xlabel(RADIUS_LABEL)
    bottom.set_ylabel("(data - model) / sigma")
    bottom.set_ylim(-RESIDUAL_LIMIT * 1.1, RESIDUAL_LIMIT * 1.1)
    fig.tight_layout()
    fig.savefig(plane + "_fits.png", dpi=100)
    plt.close(fig)


failed = 0
for plane in PLANES:
    try:
        plot_plane(plane)
    except Exception as ex:  # one plane's trouble leaves the others' plots
        print("plane %s: no plot: %s" % (plane, ex))
        failed += 1
raise SystemExit(1 if failed else 0)
)PY";

}  // namespace

// Repeats the name that plot_plane passes to savefig, so the two must change together. The label
// "xy" gives "xy_fits.png".
std::string fit_plot_file_name(std::string_view label) { return std::string(label) + "_fits.png"; }

std::string fit_plot_script_text(const FitPlotSettings& settings) {
    std::string text = "# Draws the likelihood fits of starprofile-run; fits nothing.\n";
    // The settings are spliced into program source, so each string passes through python_text to
    // become a literal instead of raw code.
    text += "CATALOGUE = " + python_text(settings.catalogue) + "\n";
    text += "PLANES = [";
    // The comma goes before each label but the first, so two labels give a list of two literals.
    // No labels give "PLANES = []", for which the script draws nothing and exits with 0.
    for (size_t i = 0; i < settings.planes.size(); ++i) {
        text += (i > 0 ? ", " : "") + python_text(settings.planes[i]);
    }
    text += "]\n";
    text += "RADIUS_LABEL = " + python_text(settings.radius_label) + "\n";
    text += "DENSITY_LABEL = " + python_text(settings.density_label) + "\n";
    // The body must come last: its loop over PLANES runs as soon as Python reaches it, and
    // plot_plane needs the labels defined by then. Its raw string begins with a newline, which
    // leaves a blank line after the assignments.
    text += kScriptBody;
    return text;
}

void write_fit_plot_script(std::string_view directory, const FitPlotSettings& settings) {
    write_script_file(directory, kFitPlotScriptName, fit_plot_script_text(settings),
                      "write_fit_plot_script");
}

// A nonzero exit does not mean that no plot was made: the script catches each plane's exception,
// goes on to the next plane and exits with 1 at the end if one failed. An error outside that loop,
// such as a failed import of Matplotlib, also ends Python with status 1, but before a plot is
// drawn.
ChildOutcome run_fit_plot_script(std::string_view interpreter, std::string_view directory,
                                 bool output_to_stderr) {
    return run_python_script(interpreter, directory, kFitPlotScriptName, output_to_stderr);
}
