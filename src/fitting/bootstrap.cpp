/*
 * Estimates the sampling errors of an analysis by bootstrap: it redraws the particles with
 * replacement, repeats the analysis on each redraw and takes the scatter of the results.
 * bootstrap_errors splits the threads between and within resamples and lets one_resample fill one
 * Draw per resample; once all are filled, it reduces them field by field. NaN marks a missing
 * value throughout, and the statistics helpers drop it, so a failed resample shrinks a sample
 * instead of spoiling it. Each resample also gets a direction-scrambled twin, which shows what
 * axis ratios a round body would yield.
 */
#include "fitting/bootstrap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "base/parallel.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
constexpr double kDegreesPerRadian = 180.0 / kPi;
// Bytes a particle takes in one resample's analysis: its copy (mass,
// positions, luminosity), the principal frame, a radius and the profiles'
// working arrays.
constexpr double kBytesPerParticle = 120.0;

// One resample's values.
struct Draw {
    // Scalars start as NaN so that an unset one is left out of the statistics. The arrays start as
    // zeros, which would count as real values, so one_resample must assign every element of them.
    double r50 = kNaN;
    std::array<double, 3> re_circular{}, re_elliptical{}, line_of_sight_re{};
    double ratio_ba = kNaN, ratio_ca = kNaN;
    std::array<double, 3> angle{};
    double sphere_ba = kNaN, sphere_ca = kNaN;
    // Per plane, one result per model in the order of kProfileModels; empty when the plane was not
    // present or no fits were asked for.
    std::array<std::vector<FitResult>, 3> fits;
};

// SplitMix64: seeds of the resamples that differ in every bit.
uint64_t mixed(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Compares column `axis` of two direction matrices. The dot product is a cosine only if both
// columns have unit length; rounding can lift it just above 1, where acos would give NaN, hence
// the cap.
double angle_between(const AxisDirections& a, const AxisDirections& b, int axis) {
    double dot = 0.0;
    for (int row = 0; row < 3; ++row) dot += a.e[row][axis] * b.e[row][axis];
    // An axis has no sign: the angle between lines, 0 to 90 degrees.
    return std::acos(std::min(1.0, std::fabs(dot))) * kDegreesPerRadian;
}

// The finite values, in their order (a resample without a value gives NaN).
std::vector<double> finite_values(const std::vector<double>& values) {
    std::vector<double> finite;
    for (const double v : values) {
        if (std::isfinite(v)) finite.push_back(v);
    }
    return finite;
}

// NaN when no finite value is left, which root_mean_square passes on.
double mean_of(const std::vector<double>& values) {
    const std::vector<double> v = finite_values(values);
    if (v.empty()) return kNaN;
    double sum = 0.0;
    for (const double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// The standard deviation of the finite values; NaN with fewer than two.
double spread(const std::vector<double>& values) {
    const std::vector<double> v = finite_values(values);
    if (v.size() < 2) return kNaN;
    const double mean = mean_of(v);
    double square = 0.0;
    for (const double x : v) square += (x - mean) * (x - mean);
    // Divides by n - 1, as the mean comes from the same values: 1, 3 and NaN give mean 2, square
    // sum 2, and so sqrt(2 / 1) = 1.41.
    return std::sqrt(square / static_cast<double>(v.size() - 1));
}

// Measures about zero rather than about the mean, because the angles are already deviations from
// the full analysis: 3 and 4 degrees give sqrt(12.5) = 3.54.
double root_mean_square(const std::vector<double>& values) {
    std::vector<double> squares = finite_values(values);
    for (double& x : squares) x *= x;
    return std::sqrt(mean_of(squares));
}

Draw one_resample(const ParticleSet& set, const AnalysisSettings& settings, const Analysis& full,
                  const BootstrapSettings& bootstrap, size_t b, int threads) {
    const size_t n = static_cast<size_t>(set.count);
    // The stream depends on the seed and b alone, so the draws are the same whichever thread runs
    // the resample. Mixing b first keeps nearby seeds apart: with a plain xor, seed 4 at b = 1 and
    // seed 5 at b = 0 would both give 5.
    std::mt19937_64 generator(mixed(bootstrap.seed ^ mixed(static_cast<uint64_t>(b))));
    // Needs n of at least 1, or n - 1 wraps around; bootstrap_errors returns before this for an
    // empty set.
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    ParticleSet resample;
    resample.count = set.count;
    resample.mass.resize(n);
    resample.x.resize(n);
    resample.y.resize(n);
    resample.z.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t j = pick(generator);
        resample.mass[i] = set.mass[j];
        resample.x[i] = set.x[j];
        resample.y[i] = set.y[j];
        resample.z[i] = set.z[j];
    }
    // The isotropised copy: each drawn particle at its distance from the
    // catalogue's centre, in a direction uniform on the sphere.
    ParticleSet sphere = resample;
    for (size_t i = 0; i < n; ++i) {
        const double dx = sphere.x[i] - full.centre.x;
        const double dy = sphere.y[i] - full.centre.y;
        const double dz = sphere.z[i] - full.centre.z;
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The cosine, not the angle, is drawn uniformly, since equal steps of height cut equal
        // areas from a sphere; a uniform angle would crowd the poles. A draw of 0.25 gives cosine
        // -0.5 and sine 0.866.
        const double cos_theta = 2.0 * unit(generator) - 1.0;
        const double phi = 2.0 * kPi * unit(generator);
        const double sin_theta = std::sqrt(std::max(0.0, 1.0 - cos_theta * cos_theta));
        sphere.x[i] = full.centre.x + r * sin_theta * std::cos(phi);
        sphere.y[i] = full.centre.y + r * sin_theta * std::sin(phi);
        sphere.z[i] = full.centre.z + r * cos_theta;
    }

    // Keeps the caller's settings so that the results compare with `full`; nothing below reads the
    // frame.
    AnalysisSettings run = settings;
    run.threads = threads;
    run.keep_frame = false;
    Draw draw;
    const Analysis a = analyse_particles(resample, run);
    draw.r50 = a.r50;
    for (size_t p = 0; p < 3; ++p) {
        draw.re_circular[p] = a.planes[p].re_circular;
        draw.re_elliptical[p] = a.planes[p].re_elliptical;
        draw.line_of_sight_re[p] = a.line_of_sight_re[p];
    }
    draw.ratio_ba = a.axes.scales.b / a.axes.scales.a;
    draw.ratio_ca = a.axes.scales.c / a.axes.scales.a;
    for (int axis = 0; axis < 3; ++axis) {
        draw.angle[static_cast<size_t>(axis)] =
            angle_between(a.axes.directions, full.axes.directions, axis);
    }
    if (bootstrap.fits) {
        for (size_t p = 0; p < 3; ++p) {
            if (!a.planes[p].present) continue;
            const FitInput input = fit_input_from_table(a.planes[p].table, bootstrap.fit_rmax);
            // bootstrap_errors finds a result by its model's index, so every model gets an entry
            // here, fitted or not.
            for (const ProfileModel model : kProfileModels) {
                draw.fits[p].push_back(fit_profile(input, model));
            }
        }
    }
    // Only the shape of the isotropised copy is wanted; its profiles are
    // built and dropped with the rest.
    const Analysis s = analyse_particles(sphere, run);
    draw.sphere_ba = s.axes.scales.b / s.axes.scales.a;
    draw.sphere_ca = s.axes.scales.c / s.axes.scales.a;
    return draw;
}

}  // namespace

BootstrapErrors bootstrap_errors(const ParticleSet& set, const AnalysisSettings& settings,
                                 const Analysis& full, const BootstrapSettings& bootstrap) {
    BootstrapErrors errors;
    errors.resamples = bootstrap.resamples;
    errors.seed = bootstrap.seed;
    // A negative number of resamples becomes 0 here; cast directly it would turn into a huge size.
    const size_t count = static_cast<size_t>(std::max(bootstrap.resamples, 0));
    // Only the resample count and seed are filled in on this path.
    if (count == 0 || set.count < 1) return errors;
    std::vector<Draw> draws(count);
    const int threads = std::max(bootstrap.threads, 1);
    const double one = kBytesPerParticle * static_cast<double>(set.count);
    // As many resamples at once as the memory holds, at least one even if that exceeds it, and no
    // more than the threads. With 8 threads and room for 3.4 resamples, 3 run side by side with 8
    // / 3 = 2 threads each.
    const int side_by_side =
        static_cast<int>(std::clamp(kBootstrapMemory / one, 1.0, static_cast<double>(threads)));
    // The threads that memory leaves over go into each resample's analysis.
    const int inner = std::max(1, threads / side_by_side);
    // Each task writes only its own element of the presized vector, so the tasks need no lock.
    parallel_tasks(count, side_by_side, [&](size_t b) {
        draws[b] = one_resample(set, settings, full, bootstrap, b, inner);
    });

    const auto collect = [&](auto value) {
        std::vector<double> values(count);
        for (size_t b = 0; b < count; ++b) values[b] = value(draws[b]);
        return values;
    };
    errors.r50 = spread(collect([](const Draw& d) { return d.r50; }));
    for (size_t p = 0; p < 3; ++p) {
        errors.re_circular[p] = spread(collect([p](const Draw& d) { return d.re_circular[p]; }));
        errors.re_elliptical[p] =
            spread(collect([p](const Draw& d) { return d.re_elliptical[p]; }));
        errors.line_of_sight_re[p] =
            spread(collect([p](const Draw& d) { return d.line_of_sight_re[p]; }));
        errors.axis_angle_deg[p] =
            root_mean_square(collect([p](const Draw& d) { return d.angle[p]; }));
    }
    errors.ratio_ba = spread(collect([](const Draw& d) { return d.ratio_ba; }));
    errors.ratio_ca = spread(collect([](const Draw& d) { return d.ratio_ca; }));
    const std::vector<double> sphere_ba = collect([](const Draw& d) { return d.sphere_ba; });
    const std::vector<double> sphere_ca = collect([](const Draw& d) { return d.sphere_ca; });
    // The mean is the ratio that sampling noise alone gives a round body with these radii, a
    // baseline for the measured ratios.
    errors.sphere_ba = mean_of(sphere_ba);
    errors.sphere_ca = mean_of(sphere_ca);
    errors.sphere_ba_spread = spread(sphere_ba);
    errors.sphere_ca_spread = spread(sphere_ca);
    if (!bootstrap.fits) return errors;
    for (size_t p = 0; p < 3; ++p) {
        for (size_t m = 0; m < kProfileModels.size(); ++m) {
            const size_t parameters = profile_model_parameters(kProfileModels[m]).size();
            std::vector<double> spreads(parameters, kNaN);
            int32_t used = 0;
            // Counts fits by status alone; a parameter's spread can rest on fewer, since
            // non-finite values drop out.
            for (const Draw& d : draws) {
                if (m < d.fits[p].size() && d.fits[p][m].status != FitStatus::NotFitted) ++used;
            }
            for (size_t k = 0; k < parameters; ++k) {
                spreads[k] = spread(collect([p, m, k](const Draw& d) {
                    // The size test comes first because a resample without this plane has no entry
                    // to index.
                    if (m >= d.fits[p].size() || d.fits[p][m].status == FitStatus::NotFitted ||
                        k >= d.fits[p][m].values.size()) {
                        return kNaN;
                    }
                    return d.fits[p][m].values[k];
                }));
            }
            errors.fit_errors[p].push_back(std::move(spreads));
            errors.fits_used[p].push_back(used);
        }
    }
    return errors;
}
