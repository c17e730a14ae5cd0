// analyse_particles on 1, 2, 3, 8 and 15 threads: every number of the result
// the same bit for bit, classic and optioned, on a catalogue with ties, and
// with negative lights that make the centre search sort. The files print
// fewer digits than these numbers hold; here every bit counts.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/analysis_checks.h"
#include "structure/robust_center.h"
#include "support/generated_catalogue.h"

namespace {

// Equality here is of bytes, not of values: 0.0 and -0.0 count as different, while two NaNs with
// the same bits count as equal, the reverse of what == on doubles gives. The sizes are compared
// first because the byte count comes from a alone, and empty vectors never reach memcmp, since
// their data() may be null.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult same_analysis(const Analysis& a, const Analysis& b) {
    // The checks below return at the first difference, so a failure names the earliest part that
    // differs and says nothing about the parts after it.
    auto differ = [](const char* what) { return ::testing::AssertionFailure() << what; };
    if (!same_bits(a.centre.x, b.centre.x) || !same_bits(a.centre.y, b.centre.y) ||
        !same_bits(a.centre.z, b.centre.z)) {
        return differ("centre");
    }
    if (!same_bits(a.r50, b.r50) || a.inside_r50 != b.inside_r50) return differ("R50");
    // This compares the whole object as raw bytes, so a padding byte or a pointer added to the
    // type of axes would count as a difference too.
    if (std::memcmp(&a.axes, &b.axes, sizeof a.axes) != 0) return differ("axes");
    if (!same_bits(a.frame.a, b.frame.a) || !same_bits(a.frame.b, b.frame.b) ||
        !same_bits(a.frame.c, b.frame.c)) {
        return differ("principal frame");
    }
    for (size_t p = 0; p < 3; ++p) {
        const PlaneResult& x = a.planes[p];
        const PlaneResult& y = b.planes[p];
        // The contents are compared even when the plane is absent on both sides, so an absent
        // plane must also come out alike on every thread count.
        if (x.present != y.present) return differ("plane present");
        if (!same_bits(x.profile.mid_radius, y.profile.mid_radius) ||
            !same_bits(x.profile.density, y.profile.density)) {
            return differ("classic profile");
        }
        const ProfileTable& s = x.table;
        const ProfileTable& t = y.table;
        if (!same_bits(s.r_inner, t.r_inner) || !same_bits(s.r_rep, t.r_rep) ||
            s.count != t.count || !same_bits(s.light, t.light) || !same_bits(s.area, t.area) ||
            !same_bits(s.density, t.density) || !same_bits(s.density_err, t.density_err)) {
            return differ("profile table");
        }
        if (!same_bits(x.re_circular, y.re_circular) ||
            !same_bits(x.re_elliptical, y.re_elliptical)) {
            return differ("projected half-light radii");
        }
    }
    for (size_t axis = 0; axis < 3; ++axis) {
        if (!same_bits(a.line_of_sight_re[axis], b.line_of_sight_re[axis])) {
            return differ("half-light radii along the axes");
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(AnalysisThreads, EveryResultTheSameOnAnyThreadCount) {
    ParticleSet base = generated_particles("60000 12 --stretch 1,0.7,0.4 --masses salpeter");
    ASSERT_EQ(base.count, 60000);
    // Ties: a second copy of the first 20000 particles.
    for (std::vector<double>* column : {&base.mass, &base.x, &base.y, &base.z}) {
        column->insert(column->end(), column->begin(), column->begin() + 20000);
    }
    // The count is a field of its own and doesn't follow the columns: 60000 + 20000 = 80000.
    base.count = 80000;
    base.id.clear();

    AnalysisSettings classic;
    classic.keep_frame = true;
    AnalysisSettings log = classic;
    log.bins = BinKind::Log;
    log.annulus_count = 50;
    log.shape = ShapeMethod::Iterative;
    AnalysisSettings equal_number = classic;
    equal_number.bins = BinKind::EqualNumber;
    equal_number.weight = Weighting::Mass;
    equal_number.rmax_quantile = 0.95;
    // Some negative lights (masses below 0, p = 1): no selection can prove
    // its cut radius, and every pass of the centre search sorts.
    ParticleSet negative = base;
    // Indices 0, 997, ... 79760 change sign, 81 of the 80000 particles.
    for (size_t i = 0; i < negative.mass.size(); i += 997) negative.mass[i] = -negative.mass[i];
    AnalysisSettings linear_light = classic;
    linear_light.p = 1.0;
    const struct {
        // A reference, so that each case names its catalogue without a copy and the address test
        // against negative in the loop still holds, although the loop copies the case itself. The
        // settings are a true copy, which lets the loop set the thread count.
        const ParticleSet& set;
        AnalysisSettings settings;
    } cases[] = {{base, classic}, {base, log}, {base, equal_number}, {negative, linear_light}};
    for (auto [particles, settings] : cases) {
        // The analysis writes into the set it is given, its lights and positions among them, so
        // each run starts from a fresh copy.
        ParticleSet one_set = particles;
        settings.threads = 1;
        const Analysis one = analyse_particles(one_set, settings);
        if (&particles == &negative) {
            CutTally tally;
            // Proves that this case does reach the sorting path; otherwise it could pass without
            // testing it. It runs after the analysis because one_set holds its lights by then.
            robust_center(one_set, SortPath::Fast, &tally);
            EXPECT_GT(tally.sorted, 0);
        }
        for (const int threads : {2, 3, 8, 15}) {
            ParticleSet set = particles;
            settings.threads = threads;
            EXPECT_TRUE(same_analysis(one, analyse_particles(set, settings)))
                << settings_description(settings) << ", " << threads << " threads";
            // The arrays the analysis leaves in the particle set must match as well, not only the
            // returned result.
            EXPECT_TRUE(same_bits(set.luminosity, one_set.luminosity)) << threads;
            EXPECT_TRUE(same_bits(set.x, one_set.x)) << threads;
        }
    }
}

// Enough particles for every scan to split over the threads (the selection's
// windows, the centre search's near set and inside sums, the annuli's sums),
// equal masses and a spectrum.
TEST(AnalysisThreads, LargeCataloguesTheSameOnAnyThreadCount) {
    for (const char* masses : {"equal", "salpeter"}) {
        const ParticleSet base =
            generated_particles(std::string("400000 5 --stretch 1,0.8,0.5 --masses ") + masses);
        AnalysisSettings settings;
        settings.keep_frame = true;
        ParticleSet one_set = base;
        // The thread count is still the default of AnalysisSettings here; the loop below sets it
        // for the runs compared with this one.
        const Analysis one = analyse_particles(one_set, settings);
        for (const int threads : {3, 8, 15}) {
            ParticleSet set = base;
            settings.threads = threads;
            EXPECT_TRUE(same_analysis(one, analyse_particles(set, settings)))
                << masses << ", " << threads << " threads";
        }
    }
}

// The defects of a catalogue are counted alike on every thread count, also
// where they lie in the last ranges the threads look at.
TEST(AnalysisThreads, DefectsFoundOnEveryThreadCount) {
    // The messages expected below spell out 40977 = 5 * 8192 + 17, so a change of
    // kMinParallelRange from 8192 must change them too.
    constexpr size_t kCount = 5 * kMinParallelRange + 17;
    ParticleSet set;
    set.count = static_cast<int64_t>(kCount);
    set.mass.assign(kCount, 1.0);
    set.x.assign(kCount, 0.5);
    set.y.assign(kCount, -0.5);
    set.z.assign(kCount, 2.0);
    // With ranges of 8192, the three defects lie at indices 24577, 32768 and 40976, the last one
    // in the remainder of 17.
    set.mass[3 * kMinParallelRange + 1] = -1.0;
    set.mass[4 * kMinParallelRange] = std::numeric_limits<double>::infinity();
    set.z[kCount - 1] = std::numeric_limits<double>::quiet_NaN();
    for (const int threads : {1, 3, 8}) {
        const ParticleDefects weighed = find_particle_defects(set, true, threads);
        EXPECT_EQ(weighed.negative_mass, 1) << threads;
        EXPECT_EQ(weighed.nonfinite_mass, 1) << threads;
        EXPECT_EQ(weighed.nonfinite_position, 1) << threads;
        // With false the bad masses, still in the set, are not counted, but the position is.
        const ParticleDefects counted = find_particle_defects(set, false, threads);
        EXPECT_EQ(counted.negative_mass + counted.nonfinite_mass, 0) << threads;
        EXPECT_EQ(counted.nonfinite_position, 1) << threads;
    }
    // The lights, after the analysis, likewise.
    set.luminosity.assign(kCount, 1.0);
    // The lights are written by hand and not recomputed: k = 2 and a mass of 1 would give 2, not
    // 1. The settings' k and p show up only in the message.
    set.luminosity[kCount - 2] = -2.0;
    AnalysisSettings settings;
    settings.k = 2.0;
    settings.p = 1.0;
    const Analysis analysis;
    for (const int threads : {1, 3, 8}) {
        settings.threads = threads;
        EXPECT_EQ(analysis_problem(set, settings, analysis),
                  "the light k m^p (k=2, p=1) is negative for 1 of 40977 particles")
            << threads;
        // The negative light is still there, so this also fixes the precedence: a light that is
        // not finite is reported before a negative one.
        set.luminosity[2 * kMinParallelRange + 3] = std::numeric_limits<double>::infinity();
        EXPECT_EQ(analysis_problem(set, settings, analysis),
                  "the light k m^p (k=2, p=1) is not finite for 1 of 40977 particles")
            << threads;
        // Put back for the next thread count, whose first check expects the message about the
        // negative light.
        set.luminosity[2 * kMinParallelRange + 3] = 1.0;
    }
}

}  // namespace
