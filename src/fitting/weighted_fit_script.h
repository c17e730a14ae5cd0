#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"

/// The weighted fits of the profile tables: a Python script (NumPy, SciPy,
/// Matplotlib) that, in its working directory, reads each <plane>_profile.ecsv
/// present (ab, ac, bc), fits ln(surface density) of the non-empty annuli
/// (those with r_rep up to the fit radius, when one is given) with a Sersic
/// and a King model, each annulus weighted by its Poisson error
/// (sigma of ln density = density_err / density), and writes
/// <plane>_fit.ecsv (one row: status, reason, annuli_used, the six parameters
/// each with its _err from the covariance, sersic_chi2r, king_chi2r) and
/// <plane>_fit.png (data with error bars, both models, residuals). Its
/// starting values and bounds come from the profile itself, and it fits in
/// units of a power of two near the profile's median radius, so that it works
/// for any length unit and its results scale exactly with the catalogue. A
/// plane with fewer than 5 usable annuli, or whose fits fail, has status
/// "not-fitted" and the reason; a fitted one "ok" and reason "none".

struct WeightedFitSettings {
    std::string catalogue;             // shown in the plot titles
    std::string description;           // the analysis settings, shown in the titles
    std::string length_unit;           // axis labels; "" for none
    std::optional<double> fit_radius;  // in the catalogue's unit; none: every annulus
};

/// "fit_weighted_profiles.py": of another form than the classic profile
/// files (*_profile.dat) that the classic script looks for.
extern const std::string_view kWeightedFitScriptName;

/// The whole script: the settings lines, then kWeightedFitScriptBody. The
/// texts are carried as hexadecimal UTF-8, so no character of them can
/// reach the Python syntax.
std::string weighted_fit_script_text(const WeightedFitSettings& settings);

/// Writes kWeightedFitScriptName in `directory` (empty: the working
/// directory). A failed open (nothing written), write or close throws the
/// output failure.
void write_weighted_fit_script(std::string_view directory, const WeightedFitSettings& settings);

/// Runs `interpreter kWeightedFitScriptName` (the interpreter looked up on
/// PATH when it holds no '/') in `directory` without a shell and waits for it;
/// its output goes to standard error when output_to_stderr. The outcome is the
/// caller's to judge (run_child).
ChildOutcome run_weighted_fit_script(std::string_view interpreter, std::string_view directory,
                                     bool output_to_stderr = false);

/// "<label>_fit.ecsv".
std::string fit_table_file_name(std::string_view label);

/// One plane's row of the weighted fit.
struct WeightedFit {
    std::string status;  // "ok" or "not-fitted"
    std::string reason;
    int64_t annuli_used = 0;
    double sersic_ie = 0, sersic_ie_err = 0, sersic_re = 0, sersic_re_err = 0;
    double sersic_n = 0, sersic_n_err = 0;
    double king_k = 0, king_k_err = 0, king_rc = 0, king_rc_err = 0;
    double king_rt = 0, king_rt_err = 0;
    double sersic_chi2r = 0, king_chi2r = 0;
};

/// Reads fit_table_file_name(label) in `directory` as the script writes it.
/// False when the file is missing or is not such a table.
bool read_weighted_fit(std::string_view directory, std::string_view label, WeightedFit& fit);
