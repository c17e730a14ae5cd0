#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "fitting/bootstrap.h"
#include "fitting/profile_fit.h"
#include "fitting/weighted_fit_script.h"
#include "run/fit_summary.h"

/// What starprofile-run learnt about one catalogue: the record behind its
/// console block and its row of results.ecsv.

enum class CatalogueStatus : uint8_t {
    Ok,           // analysed, and every requested fit made (and ok) and drawn
    FitMissing,   // analysed, but a fit of a written profile is missing
    Failed,       // not analysed, or an output could not be written
    FitWarning,   // analysed and fitted, but some likelihood fit is not ok
    PlotMissing,  // analysed and fitted, but a plot was not drawn
};

/// "ok", "fit-missing", "failed", "fit-warning", "plot-missing".
std::string_view status_name(CatalogueStatus status);

struct PlaneOutcome {
    /// Its profile was written: the classic file, or outside the classic
    /// settings the profile table.
    bool profiled = false;
    /// Classic fits: its summary was written and read, into `fit`. Weighted
    /// fits: its fit table was read with status "ok".
    bool fitted = false;
    FitSummary fit;
    /// The weighted fit's table was read, into weighted_fit (whatever its
    /// status; a parameter not fitted is NaN there).
    bool weighted = false;
    WeightedFit weighted_fit;
    /// The likelihood fits (fitting/profile_fit.h), one a model in
    /// kProfileModels order; empty unless they were made.
    std::vector<FitResult> fits;
};

/// A fit parameter of the plane (FitParameter order) and its error: from the
/// weighted fit when one was read, NaN there meaning not fitted; from the
/// summary otherwise, which has no errors. False when there is none.
bool plane_fit_value(const PlaneOutcome& plane, size_t parameter, double& value);
bool plane_fit_error(const PlaneOutcome& plane, size_t parameter, double& error);

struct CatalogueResult {
    std::string catalogue;  // the path as given on the command line
    std::string folder;     // its output folder
    CatalogueStatus status = CatalogueStatus::Ok;
    std::string message;  // why it failed or which fits are missing; empty when ok

    bool read = false;      // the catalogue was read: particles holds its count
    int64_t particles = 0;  // read
    int64_t dropped = 0;    // left out by --drop-nonfinite
    bool tables = false;    // outside the classic settings: profile tables, not classic files
    /// The analysis itself, once made (its particles: those analysed, after
    /// --drop-nonfinite, --ids and --sphere); its planes' profiles and tables
    /// are the ones written.
    std::optional<Analysis> analysis;
    std::array<PlaneOutcome, 3> planes;  // in kPlaneLabels order
    std::optional<double> time;          // read: the snapshot header's Time, when it has one
    std::optional<double> redshift;      // read: its Redshift
    /// The header's Time is the scale factor (time_is_scale_factor).
    bool scale_factor = false;
    /// The unit of `time`: --time-unit, else the header's, else "".
    std::string time_unit;
    /// --bootstrap: the errors of the values above and of the likelihood
    /// fits, and the axis ratios' noise floor.
    std::optional<BootstrapErrors> bootstrap;
};
