#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/profile_table.h"

/// The fitting engine: maximum-likelihood fits of surface-density models to
/// the annuli of a profile table, with the covariance of the parameters and a
/// verdict for every fit.
///
/// Estimator. Every annulus j in the fitted range takes part, empty ones
/// included. Its expected light mu_j is the model integrated over the
/// elliptical annulus: area_factor * (E(r_outer) - E(r_inner)), where
/// E(R) = 2 pi int_0^R Sigma(R') R' dR' is the model's circular enclosed
/// light (closed forms for every model; for King (1966) a tabulated
/// quadrature of its projection, fitting/king66_structure.h). The
/// likelihood is the Poisson likelihood of the effective counts
/// n_j = light_j / kappa with expectation mu_j / kappa,
/// kappa = sum L^2 / sum L over the particles of the whole profile (its
/// light moments): for number weighting kappa = 1 and this is the exact
/// Poisson likelihood of the counts; for light or mass weighting it is the
/// quasi-likelihood of a compound Poisson process, whose variance
/// kappa mu_j follows the model and the catalogue's spread of weights, not
/// the few stars that happen to lie in an annulus. The fit minimises the
/// deviance D = 2 sum_j [n_j ln(n_j / m_j) - (n_j - m_j)] (m_j = mu_j /
/// kappa; the term n ln(n/m) is 0 for n = 0) with Ceres Solver
/// (Levenberg-Marquardt on the signed square roots of the deviance terms,
/// within bounds). Starting values and bounds come from the profile itself,
/// in units of the power of two just above the radius that holds half its
/// light, so that a catalogue scaled by a power of two gives exactly scaled
/// lengths. doc/fitting.md has the formulas, the bounds and the calibration.
///
/// Uncertainties. The covariance of the fitted parameters is the inverse of
/// the Fisher information sum_j (d m_j/d theta)(d m_j/d theta)^T / m_j at the
/// optimum; derived parameters (King (1966) rt and c, Plummer total) get
/// theirs by the delta method. Errors are sqrt of the diagonal.
///
/// Verdicts (in this order; the first that applies):
///   not-fitted  fewer than kMinAnnuliBeyondParameters + parameters annuli
///               with light in the range; a profile that a uniform surface
///               density fits (its deviance has p-value above
///               kFlatProfilePValue: no shape can be measured); the solver
///               failed or found no finite covariance. Values are NaN.
///   at-bound    a parameter ended within kAtBoundTolerance (relative, on
///               its internal scale) of one of its bounds, or the King (1966)
///               rt at the inner edge of the outermost annulus with light
///               (which it must exceed): the reason names it and the bound.
///   poor-fit    the p-value of the deviance (the likelihood-ratio statistic
///               against the saturated model) for dof = annuli used -
///               parameters, from the chi-square distribution, is below
///               kPoorFitPValue.
///   ok          none of these.

enum class ProfileModel : uint8_t { Sersic, King66, King62, Plummer, Eff };

constexpr std::array<ProfileModel, 5> kProfileModels = {ProfileModel::Sersic, ProfileModel::King66,
                                                        ProfileModel::King62, ProfileModel::Plummer,
                                                        ProfileModel::Eff};

/// "sersic", "king66", "king62", "plummer", "eff": the prefix of the
/// model's columns (e.g. king66_rt).
std::string_view profile_model_name(ProfileModel model);

/// The model of a name above; none for anything else.
std::optional<ProfileModel> profile_model_from_name(std::string_view name);

/// The model's surface density as one line of plain text, for table meta
/// and man pages, e.g. for Sersic
/// "Sigma(R) = ie exp(-b_n ((R/re)^(1/n) - 1)), P(2n, b_n) = 1/2".
std::string_view profile_model_formula(ProfileModel model);

/// The names of the model's reported parameters, fitted ones first:
///   sersic:  ie re n                      (ie: surface density at re)
///   king66:  w0 r0 sigma0 rt c            (fitted: w0 r0 sigma0; rt = r0 *
///            the model's tidal radius, c = log10(rt/r0))
///   king62:  k rc rt
///   plummer: sigma0 a total               (total = pi a^2 sigma0)
///   eff:     sigma0 a gamma
/// Lengths are in the profile's length unit, surface densities in its light
/// per unit area (elliptical radius along the plane's first axis).
std::span<const std::string_view> profile_model_parameters(ProfileModel model);

/// The unit of a reported parameter as powers of the profile's length unit
/// and of its weight unit (light, mass or number): a surface density is
/// {-2, 1}, a length {1, 0}, a pure number (n, w0, c, gamma) {0, 0}, a total
/// {0, 1}.
struct ParameterUnit {
    int length = 0;
    int weight = 0;
};

/// The units of profile_model_parameters(model), in that order.
std::span<const ParameterUnit> profile_model_units(ProfileModel model);

/// How many of profile_model_parameters are fitted (the rest are derived).
size_t profile_model_free_parameters(ProfileModel model);

enum class FitStatus : uint8_t { Ok, PoorFit, AtBound, NotFitted };

/// "ok", "poor-fit", "at-bound", "not-fitted".
std::string_view fit_status_name(FitStatus status);

constexpr double kPoorFitPValue = 1e-3;
constexpr double kFlatProfilePValue = 1e-3;
constexpr size_t kMinAnnuliBeyondParameters = 2;
constexpr double kAtBoundTolerance = 1e-5;

/// What a fit sees of one profile: its annuli (innermost first; radii are
/// the elliptical radius along the plane's first axis) and the light
/// moments of its particles.
struct FitInput {
    std::vector<double> r_inner, r_outer;
    std::vector<int64_t> count;
    std::vector<double> light;  // sum of the weights of the annulus's particles
    /// The annulus area over pi (r_outer^2 - r_inner^2): the axis ratio
    /// s_v / s_u of the plane's ellipse.
    double area_factor = 1.0;
    /// Sums over every particle of the profile of L and of L^2 (L the weight:
    /// light, mass or 1). Both 0: taken as the counts' (kappa = 1).
    double light_sum = 0.0;
    double light_square_sum = 0.0;
    /// The fitted range: the annuli lying wholly within [fit_rmin, fit_rmax]
    /// (unset: no limit on that side).
    std::optional<double> fit_rmin, fit_rmax;
};

/// The fit input of a profile table: its edges, counts and light; the area
/// factor from its first annulus of positive area; the light moments from
/// its light and density_err columns (sum L^2 of annulus j is
/// (density_err_j area_j)^2), over every annulus of the table.
FitInput fit_input_from_table(const ProfileTable& table,
                              std::optional<double> fit_rmax = std::nullopt);

struct FitResult {
    ProfileModel model = ProfileModel::Sersic;
    FitStatus status = FitStatus::NotFitted;
    std::string reason;  // "none" when ok
    /// profile_model_parameters(model), and their values and standard errors
    /// (NaN when not fitted).
    std::vector<std::string> names;
    std::vector<double> values, errors;
    /// Row-major names.size()^2 covariance and correlation of all reported
    /// parameters (derived ones included).
    std::vector<double> covariance, correlation;
    double deviance = 0.0;
    int64_t dof = 0;
    double chi2r = 0.0;  // deviance / dof
    double p_value = 0.0;
    int64_t annuli_used = 0;  // annuli in the fitted range, empty ones included
    /// The value of a parameter by name; NaN when there is none.
    double value(std::string_view name) const;
    double error(std::string_view name) const;
};

/// Fits `model` to `input` as described at the top. Never throws for any
/// input (NaN edges, negative light, no annuli: not-fitted with the reason);
/// only the allocation failure can escape. Keeps no state between calls:
/// several threads may fit at once.
FitResult fit_profile(const FitInput& input, ProfileModel model);

/// The surface density of a fitted model at each radius (the profile's
/// units; 0 beyond a tidal radius). NaN everywhere for a fit without values.
std::vector<double> model_surface_density(const FitResult& fit, std::span<const double> radius);

/// The model's expected light in each annulus of `input` (all of them, not
/// only the fitted range), the quantity the likelihood compares with light_j.
std::vector<double> model_annulus_light(const FitResult& fit, const FitInput& input);
