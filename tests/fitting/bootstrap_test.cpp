// The bootstrap's errors against the spread of independent catalogues, the
// noise floor of the axis ratios on spheres, and results that repeat.

#include "fitting/bootstrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "support/generated_catalogue.h"
#include "support/run_program.h"

namespace {

// Known at compile time. It skips the two validation tests under the sanitizer and lowers the
// resample count in the repeatability test, which still runs there.
constexpr bool kSanitized = built_with_address_sanitizer();

// The tests share these settings, so the full analysis and its bootstrap are run the same way.
// Fields not set here keep the defaults of AnalysisSettings.
AnalysisSettings new_settings() {
    AnalysisSettings s;
    s.bins = BinKind::Log;
    s.annulus_count = 30;
    s.rmax_quantile = 0.995;
    s.shape = ShapeMethod::Iterative;
    s.fit = FitMethod::Likelihood;
    return s;
}

// The bootstrap of `set` without fits, on 8 threads.
BootstrapErrors direct_errors(const ParticleSet& set, const AnalysisSettings& settings,
                              const Analysis& full, int resamples, uint64_t seed) {
    BootstrapSettings b;
    b.resamples = resamples;
    b.seed = seed;
    // The validation tests read only radii, axis ratios and sphere floors, so the profile fits are
    // left out to save time.
    b.fits = false;
    b.threads = 8;
    return bootstrap_errors(set, settings, full, b);
}

// Sample standard deviation with divisor n - 1, so it needs at least two values; a single one
// gives 0/0, which is NaN. For {1, 3} the mean is 2, the squares sum to 2 and the result is
// sqrt(2/1) = 1.414.
double spread(const std::vector<double>& v) {
    double mean = 0.0;
    for (const double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double square = 0.0;
    for (const double x : v) square += (x - mean) * (x - mean);
    return std::sqrt(square / static_cast<double>(v.size() - 1));
}

// An empty vector gives 0/0, which is NaN, and a comparison with NaN fails the expectation that
// uses it.
double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (const double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// 20 triaxial Plummer bodies (axes 1 : 0.75 : 0.5) of 2000 particles: the
// spread of R50, R_e and the axis ratios from seed to seed (the truth of
// their sampling error, computed without the bootstrap) agrees with the mean
// bootstrap error (40 resamples) within a factor 1.5.
TEST(BootstrapValidation, ErrorsAgreeWithTheSpreadOverTwentySeeds) {
    if (kSanitized) GTEST_SKIP() << "1600 analyses: too slow under the sanitizer";
    const AnalysisSettings settings = new_settings();
    constexpr int kSeeds = 20;
    struct Quantity {
        const char* name;
        std::vector<double> values, errors;
    };
    // The order must match the `values` and `errors` arrays in the loop below, because entries are
    // paired by index alone.
    std::vector<Quantity> quantities = {{"r50", {}, {}},
                                        {"ab re_elliptical", {}, {}},
                                        {"bc re_circular", {}, {}},
                                        {"b/a", {}, {}},
                                        {"c/a", {}, {}}};
    for (int seed = 1; seed <= kSeeds; ++seed) {
        ParticleSet set = generated_particles("2000 " + std::to_string(seed) +
                                              " --stretch 1,0.75,0.5 --rotate 20,30,40");
        const Analysis full = analyse_particles(set, settings);
        // The catalogue's seed also seeds the resampling, so the twenty bootstraps do not share
        // one random sequence.
        const BootstrapErrors e =
            direct_errors(set, settings, full, 40, static_cast<uint64_t>(seed));
        const double values[] = {full.r50, full.planes[0].re_elliptical, full.planes[2].re_circular,
                                 full.axes.scales.b / full.axes.scales.a,
                                 full.axes.scales.c / full.axes.scales.a};
        const double errors[] = {e.r50, e.re_elliptical[0], e.re_circular[2], e.ratio_ba,
                                 e.ratio_ca};
        for (size_t q = 0; q < quantities.size(); ++q) {
            quantities[q].values.push_back(values[q]);
            quantities[q].errors.push_back(errors[q]);
        }
    }
    for (const Quantity& q : quantities) {
        // The limits are symmetric as factors, 0.667 to 1.5. A spread of 0.012 against a mean
        // error of 0.010 gives 1.2 and passes; 0.016 gives 1.6 and fails.
        const double ratio = spread(q.values) / mean(q.errors);
        EXPECT_GT(ratio, 1.0 / 1.5) << q.name << ": spread " << spread(q.values)
                                    << ", mean bootstrap error " << mean(q.errors);
        EXPECT_LT(ratio, 1.5) << q.name << ": spread " << spread(q.values)
                              << ", mean bootstrap error " << mean(q.errors);
    }
}

// Spheres of 2000 particles, 6 seeds: the noise floor is below 1 and covers
// each sphere's own measured ratios (within 2.5 spreads), while a body
// flattened to 0.6 lies far below its floor.
TEST(BootstrapValidation, TheNoiseFloorCoversASpheresRatios) {
    if (kSanitized) GTEST_SKIP() << "many analyses: too slow under the sanitizer";
    const AnalysisSettings settings = new_settings();
    for (int seed = 1; seed <= 6; ++seed) {
        // Seeds 101 to 106, with no stretch option, so the body is a sphere and a ratio below 1
        // comes from sampling noise.
        ParticleSet set = generated_particles("2000 " + std::to_string(seed + 100));
        const Analysis full = analyse_particles(set, settings);
        const BootstrapErrors e = direct_errors(set, settings, full, 30, 5);
        const double ba = full.axes.scales.b / full.axes.scales.a;
        const double ca = full.axes.scales.c / full.axes.scales.a;
        EXPECT_LT(e.sphere_ca, 1.0) << seed;
        EXPECT_LT(e.sphere_ca, e.sphere_ba) << seed;
        EXPECT_GT(e.sphere_ca_spread, 0.0) << seed;
        // Two-sided: with a floor of 0.95 and a spread of 0.01, measured ratios between 0.925 and
        // 0.975 pass, so one too close to 1 fails as well.
        EXPECT_LT(std::fabs(ba - e.sphere_ba), 2.5 * e.sphere_ba_spread)
            << seed << ": b/a " << ba << ", floor " << e.sphere_ba << " +/- " << e.sphere_ba_spread;
        EXPECT_LT(std::fabs(ca - e.sphere_ca), 2.5 * e.sphere_ca_spread)
            << seed << ": c/a " << ca << ", floor " << e.sphere_ca << " +/- " << e.sphere_ca_spread;
    }
    // The stretch leaves the first two axes equal, so only c/a is compared with its floor.
    ParticleSet flat = generated_particles("2000 7 --stretch 1,1,0.6");
    const Analysis full = analyse_particles(flat, settings);
    const BootstrapErrors e = direct_errors(flat, settings, full, 30, 5);
    const double ca = full.axes.scales.c / full.axes.scales.a;
    // One-sided, without fabs: c/a has to lie below the floor. With a floor of 0.95 and a spread
    // of 0.01 it must be under 0.925.
    EXPECT_GT(e.sphere_ca - ca, 2.5 * e.sphere_ca_spread)
        << "c/a " << ca << ", floor " << e.sphere_ca << " +/- " << e.sphere_ca_spread;
}

// Compares representations, not values: two NaNs with the same bits match, where == would say no,
// and 0.0 differs from -0.0. Fit errors may be non-finite, so == would not do here.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The same seed gives the same errors, bit for bit, on 1 and 5 threads, the
// fits' included; another seed other errors.
TEST(Bootstrap, TheSameSeedGivesTheSameErrorsOnAnyThreads) {
    const AnalysisSettings settings = new_settings();
    ParticleSet set = generated_particles("1500 3 --stretch 1,0.8,0.6");
    const Analysis full = analyse_particles(set, settings);
    // `fits` keeps its default here, and the checks on fit_errors below depend on the fits being
    // run. The one object serves all three runs, with only the field under test changed in
    // between.
    BootstrapSettings b;
    b.resamples = kSanitized ? 2 : 4;
    b.seed = 11;
    b.threads = 1;
    const BootstrapErrors one = bootstrap_errors(set, settings, full, b);
    b.threads = 5;
    const BootstrapErrors five = bootstrap_errors(set, settings, full, b);
    // The thread count stays at 5. Since `one` and `five` must agree, a difference in `other` can
    // only come from the seed.
    b.seed = 12;
    const BootstrapErrors other = bootstrap_errors(set, settings, full, b);
    EXPECT_TRUE(same_bits(one.r50, five.r50));
    EXPECT_TRUE(same_bits(one.ratio_ca, five.ratio_ca));
    EXPECT_TRUE(same_bits(one.sphere_ba, five.sphere_ba));
    EXPECT_TRUE(same_bits(one.axis_angle_deg[1], five.axis_angle_deg[1]));
    EXPECT_FALSE(same_bits(one.r50, other.r50));
    // Stops the test on a mismatch, because the loops below index the errors by model.
    ASSERT_EQ(one.fit_errors[0].size(), kProfileModels.size());
    // Counts finite, positive errors, so that the bitwise comparison cannot pass merely because
    // both runs hold nothing but NaNs or zeros.
    size_t finite = 0;
    for (size_t p = 0; p < 3; ++p) {
        for (size_t m = 0; m < kProfileModels.size(); ++m) {
            for (size_t k = 0; k < one.fit_errors[p][m].size(); ++k) {
                const double a = one.fit_errors[p][m][k];
                EXPECT_TRUE(same_bits(a, five.fit_errors[p][m][k])) << p << " " << m << " " << k;
                if (std::isfinite(a) && a > 0.0) ++finite;
            }
        }
    }
    EXPECT_GT(finite, 30u);
    // For the first plane, the model at index 4 must count as many used fits as there were
    // resamples: 4, or 2 under the sanitizer.
    EXPECT_EQ(one.fits_used[0][4], b.resamples);
}

}  // namespace
