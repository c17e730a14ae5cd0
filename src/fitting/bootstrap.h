#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/analysis.h"
#include "fitting/profile_fit.h"
#include "io/particle_set.h"

/// Bootstrap errors of everything an analysis measures and fits: B resamples
/// of the particles with replacement, each run through the whole analysis
/// (analyse_particles: centre, R50, shape, the planes' half-light radii and
/// profiles) and, when asked, every likelihood fit of every plane. The error
/// of a quantity is the standard deviation of its values over the resamples
/// (n - 1 in the denominator); of an axis direction, the root mean square of
/// the angle between the resample's axis and the catalogue's, in degrees.
///
/// The noise floor of the axis ratios: an axis ratio is capped at 1, so noise
/// alone pulls it below 1 and the bootstrap spread does not cover that pull.
/// Each resample is also drawn isotropised, every particle at its radius
/// about the centre in a random direction, and its ratios measured: their
/// mean and spread are the ratios that a sphere of this many particles (with
/// these weights and this radial profile) gives. A measured b/a or c/a within
/// about two spreads of the floor cannot be told from a sphere.
///
/// Resample b draws its indices and directions from its own generator
/// (std::mt19937_64 seeded from the seed and b alone), and its values are
/// reduced in the order of b: the errors are the same for any thread count.

struct BootstrapSettings {
    int32_t resamples = 0;
    uint64_t seed = 0;
    bool fits = true;
    std::optional<double> fit_rmax;  // the fits' range, as the catalogue's own fits
    int threads = 1;
};

struct BootstrapErrors {
    int32_t resamples = 0;
    uint64_t seed = 0;
    double r50 = 0.0;
    std::array<double, 3> re_circular{}, re_elliptical{}, line_of_sight_re{};
    double ratio_ba = 0.0, ratio_ca = 0.0;
    std::array<double, 3> axis_angle_deg{};  // axes a, b, c
    /// The noise floor: mean and standard deviation of the isotropised
    /// resamples' b/a and c/a.
    double sphere_ba = 0.0, sphere_ca = 0.0;
    double sphere_ba_spread = 0.0, sphere_ca_spread = 0.0;
    /// [plane][model in kProfileModels order][parameter]: the standard
    /// deviation over the resamples whose fit has values (NaN with fewer than
    /// two), and how many had them.
    std::array<std::vector<std::vector<double>>, 3> fit_errors;
    std::array<std::vector<int32_t>, 3> fits_used;
};

/// The errors of `full` (analyse_particles of `set` with `settings`).
/// `set` is read only: its mass and positions as analyse_particles left
/// them. Resamples run as many at a time as the threads allow and as copies
/// of the particles fit in kBootstrapMemory, the threads left over shared
/// among their analyses. Throws what analyse_particles throws.
BootstrapErrors bootstrap_errors(const ParticleSet& set, const AnalysisSettings& settings,
                                 const Analysis& full, const BootstrapSettings& bootstrap);

/// The working memory the concurrent resamples may take together.
constexpr double kBootstrapMemory = 4e9;
