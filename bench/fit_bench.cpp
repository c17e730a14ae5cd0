// Times the fitting engine on the ab profile of a seeded Plummer sphere
// (a = 1, stretched 1, 0.8, 0.6, equal masses) held in memory: the analysis
// (log annuli, iterative shape) once, then each model's fit, the median of
// RUNS, after the time to build one King (1966) structure. The fit's cost
// follows the annuli, not the particles; the figures show both. No
// assertions.
//
// usage: fit_bench [N... [RUNS [ANNULI]]]   (defaults 100000 10000000, 3, 200)
// Arguments of at least 1000 are particle counts; then RUNS, then ANNULI.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/analysis.h"
#include "fitting/king66_structure.h"
#include "fitting/profile_fit.h"
#include "io/particle_set.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Draws each radius by inverting the enclosed mass fraction of a Plummer sphere with a = 1, f =
// r^3 / (1 + r^2)^(3/2), then squeezes y and z. Generator and distribution start afresh in each
// call, so with one seed a smaller set is the first part of a larger one.
ParticleSet plummer(int64_t n, uint64_t seed) {
    ParticleSet set;
    set.count = n;
    set.mass.assign(static_cast<size_t>(n), 1.0);
    set.x.resize(static_cast<size_t>(n));
    set.y.resize(static_cast<size_t>(n));
    set.z.resize(static_cast<size_t>(n));
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        // The factor 0.999 keeps f below 1, where the radius would be infinite; the largest r is
        // about 38.7. A draw of exactly 0 makes the power infinite and r zero.
        const double f = 0.999 * u(g);
        const double r = 1.0 / std::sqrt(std::pow(f, -2.0 / 3.0) - 1.0);
        // A uniform cosine, not a uniform angle, spreads the directions evenly over the sphere.
        const double cos_t = 2.0 * u(g) - 1.0, phi = 6.283185307179586 * u(g);
        const double sin_t = std::sqrt(1.0 - cos_t * cos_t);
        set.x[i] = r * sin_t * std::cos(phi);
        set.y[i] = 0.8 * r * sin_t * std::sin(phi);
        set.z[i] = 0.6 * r * cos_t;
    }
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int64_t> sizes;
    std::vector<long> rest;
    for (int i = 1; i < argc; ++i) {
        const long v = std::atol(argv[i]);
        // Once one argument has gone to `rest`, later ones go there too, however large: `100000 5
        // 2000` means one size, 5 runs and 2000 annuli. Text that is no number reads as 0, which
        // the tests below turn into the default.
        if (v >= 1000 && rest.empty()) {
            sizes.push_back(v);
        } else {
            rest.push_back(v);
        }
    }
    if (sizes.empty()) sizes = {100000, 10000000};
    const int runs = rest.size() > 0 && rest[0] > 0 ? static_cast<int>(rest[0]) : 3;
    const int annuli = rest.size() > 1 && rest[1] > 0 ? static_cast<int>(rest[1]) : 200;

    for (const double w0 : {3.0, 7.0, 12.0}) {
        const Clock::time_point t = Clock::now();
        double xt = 0.0;
        // The tiny step in W0 gives each of the twenty builds its own argument, and printing the
        // mean radius makes use of every result.
        for (int r = 0; r < 20; ++r) xt += King66Structure(w0 + 1e-9 * r).tidal_radius();
        std::printf("King (1966) structure of W0 = %g (rt/r0 = %.1f): %.2f ms\n", w0, xt / 20,
                    1e3 * seconds_since(t) / 20);
    }
    std::printf(
        "fit_bench: Plummer sphere a = 1 (1, 0.8, 0.6), plane ab, %d log annuli, "
        "median of %d fits\n",
        annuli, runs);
    std::printf("%10s  %-8s %-10s %9s %6s %12s\n", "particles", "model", "status", "chi2r", "dof",
                "fit ms");
    for (const int64_t n : sizes) {
        ParticleSet set = plummer(n, 20270102);
        AnalysisSettings settings;
        settings.bins = BinKind::Log;
        settings.annulus_count = annuli;
        settings.shape = ShapeMethod::Iterative;
        const Clock::time_point start = Clock::now();
        // Only this call is inside the analysis time; making the particles and converting the
        // table for the fits stay outside it.
        const Analysis analysis = analyse_particles(set, settings);
        const double analysis_seconds = seconds_since(start);
        const FitInput input = fit_input_from_table(analysis.planes[0].table);
        double all_models = 0.0;
        for (const ProfileModel model : kProfileModels) {
            std::vector<double> times;
            FitResult fit;
            for (int r = 0; r < runs; ++r) {
                const Clock::time_point t = Clock::now();
                fit = fit_profile(input, model);
                times.push_back(seconds_since(t));
            }
            std::sort(times.begin(), times.end());
            // For an even number of runs this is the upper of the two middle times, e.g. the third
            // smallest of 4. `runs` is at least 1 here, so the list is not empty.
            const double median = times[times.size() / 2];
            all_models += median;
            std::printf("%10lld  %-8s %-10s %9.3f %6lld %12.2f\n", static_cast<long long>(n),
                        std::string(profile_model_name(model)).c_str(),
                        std::string(fit_status_name(fit.status)).c_str(), fit.chi2r,
                        static_cast<long long>(fit.dof), 1e3 * median);
        }
        // The total is the sum of the models' medians, so it stands for one fit of each model and
        // does not grow with RUNS.
        std::printf("%10lld  analysis %.3f s; all five fits %.1f ms (%.1f %% of the analysis)\n",
                    static_cast<long long>(n), analysis_seconds, 1e3 * all_models,
                    100.0 * all_models / analysis_seconds);
    }
    return 0;
}
