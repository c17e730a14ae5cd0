#include "structure/robust_center.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "structure/fast_path_catalogues.h"
#include "structure/particles.h"

namespace {

void expect_point(Point3 actual, Point3 expected) {
    EXPECT_EQ(bits(actual.x), bits(expected.x)) << actual.x << " vs " << expected.x;
    EXPECT_EQ(bits(actual.y), bits(expected.y)) << actual.y << " vs " << expected.y;
    EXPECT_EQ(bits(actual.z), bits(expected.z)) << actual.z << " vs " << expected.z;
}

TEST(RobustCenterTest, OneParticleIsItsOwnCentre) {
    const double x = 0.1, y = -0.7, z = 3.3, l = 3.0;
    ParticleSet set = make_particle_set({{x, y, z, l}});
    const Point3 centre = robust_center(set);
    expect_point(centre, {(x * l) / l, (y * l) / l, (z * l) / l});
    shift_to_center(set, centre);
    EXPECT_EQ(set.x[0], x - (x * l) / l);
    EXPECT_EQ(set.y[0], y - (y * l) / l);
    EXPECT_EQ(set.z[0], z - (z * l) / l);
}

TEST(RobustCenterTest, NoPositiveLightGivesOriginAndKeepsPositions) {
    const std::vector<std::vector<double>> luminosity_rows = {
        {0.0, 0.0, 0.0}, {-1.0, -2.0, -0.5}, {1.0, -1.0, 0.0}, {2.0, -3.0, 0.5}};
    for (const auto& lums : luminosity_rows) {
        ParticleSet set = make_particle_set({{1, 2, 3}, {-4, 5, 6}, {7, 8, -9}});
        set.luminosity = lums;
        const Point3 centre = robust_center(set);
        expect_point(centre, {0.0, 0.0, 0.0});
        shift_to_center(set, centre);
        EXPECT_EQ(set.x, (std::vector<double>{1, -4, 7}));
        EXPECT_EQ(set.y, (std::vector<double>{2, 5, 8}));
        EXPECT_EQ(set.z, (std::vector<double>{3, 6, -9}));
    }
}

// Ten particles of light 1 whose weighted mean is exactly the origin, two of
// them at 0 and 2d on the x axis and the rest far out. The first pass keeps
// the two innermost and proposes (d, 0, 0), exactly d from the origin; the
// second pass proposes the same point and ends.
ParticleSet two_near_origin(double d) {
    return make_particle_set({{0, 0, 0},
                              {2 * d, 0, 0},
                              {-2 * d, 3, 0},
                              {0, -3, 0},
                              {0, 0, 4},
                              {0, 0, -4},
                              {0, 5, 0},
                              {0, -5, 0},
                              {0, 0, 6},
                              {0, 0, -6}});
}

TEST(RobustCenterTest, ShiftOfExactlyTheToleranceIsAdopted) {
    struct Row {
        double d;
        bool adopted;
    };
    const Row rows[] = {{kCentreTolerance, true},
                        {std::nextafter(kCentreTolerance, 0.0), false},
                        {std::nextafter(kCentreTolerance, 1.0), true}};
    for (const Row& row : rows) {
        // The shift is then computed as sqrt(d * d), which is d itself.
        ASSERT_EQ(std::sqrt(row.d * row.d), row.d);
        const Point3 centre = robust_center(two_near_origin(row.d));
        expect_point(centre, {row.adopted ? row.d : 0.0, 0.0, 0.0});
    }
}

TEST(RobustCenterTest, TenEqualParticlesKeepTheTwoInnermost) {
    // From the mean 10.9 the walk from the outside reaches 9 of 10 at the
    // second-smallest distance (exactly: the threshold is met with equality),
    // so 10 and 11 are inside and the centre becomes 10.5. There 10 and 11 are
    // tied at 0.5 and both stay inside.
    ParticleSet set = make_particle_set({{0, 0, 0},
                                         {1, 0, 0},
                                         {10, 0, 0},
                                         {11, 0, 0},
                                         {12, 0, 0},
                                         {13, 0, 0},
                                         {14, 0, 0},
                                         {15, 0, 0},
                                         {16, 0, 0},
                                         {17, 0, 0}});
    expect_point(robust_center(set), {10.5, 0.0, 0.0});
}

TEST(RobustCenterTest, AllParticlesAtTheCutRadiusAreInside) {
    // Twenty particles of light 1 with mean at the origin: one at the origin,
    // three at distance 1, sixteen far out. The threshold 18 is met at the
    // third sorted entry (distance 1), so all three at distance 1 are inside:
    // centre (0, 0.25, 0). From there (1,0,0) and (-1,0,0) are tied at the
    // cut radius of the next pass; both inside, it proposes the same point.
    ParticleSet set = make_particle_set(
        {{0, 0, 0},   {1, 0, 0},   {-1, 0, 0},  {0, 1, 0},   {0, -1, 10}, {0, 0, -10}, {11, 0, 0},
         {-11, 0, 0}, {12, 0, 0},  {-12, 0, 0}, {13, 0, 0},  {-13, 0, 0}, {0, 0, 14},  {0, 0, -14},
         {0, 0, 15},  {0, 0, -15}, {0, 16, 0},  {0, -16, 0}, {0, 17, 0},  {0, -17, 0}});
    expect_point(robust_center(set), {0.0, 0.25, 0.0});
}

TEST(RobustCenterTest, WalkThatNeverReachesTheThresholdCutsAtTheLargestDistance) {
    // Two particles of light +B and -B (B = 2^54) share a place, so they
    // cancel exactly in the catalogue-order sums: total light 6, mean at the
    // origin. The sort leaves them outermost with the light-1 particle at the
    // same distance between them, so the walk from the outside sums -B, then
    // -B + 1, which rounds back to -B, then 0, and ends at 5 < 0.9 * 6. With
    // the largest distance as cut radius everything is inside and the
    // candidate is the starting centre again.
    const double big = std::ldexp(1.0, 54);
    ParticleSet set = make_particle_set({{4, 0, 0, big},
                                         {4, 0, 0, -big},
                                         {-4, 0, 0},
                                         {0, 1, 0},
                                         {2, 0, 0},
                                         {2, 0, 0},
                                         {0, -2, 0},
                                         {0, 1, 0}});
    expect_point(robust_center(set), {0.0, 0.0, 0.0});
}

TEST(RobustCenterTest, SearchStopsAfterTwentyAdoptedCandidates) {
    // A line whose density grows outward: the inner tenth of the light slides
    // toward the dense end by about a particle per pass for hundreds of passes.
    std::vector<TestParticle> particles;
    for (int k = 1; k <= 1000; ++k) particles.push_back({std::sqrt(static_cast<double>(k)), 0, 0});
    const ParticleSet set = make_particle_set(particles);

    std::vector<Point3> adopted;
    reference_centre(set, 1000, &adopted);
    ASSERT_GT(adopted.size(), 21u);
    ASSERT_NE(adopted[19].x, adopted[20].x);
    expect_point(robust_center(set), adopted[19]);
}

TEST(RobustCenterTest, MatchesPlainSearchOnRandomCatalogues) {
    std::mt19937_64 rng(424242);
    std::uniform_real_distribution<double> position(-1.0, 1.0);
    std::uniform_real_distribution<double> light(0.0, 2.0);
    for (int catalogue = 0; catalogue < 20; ++catalogue) {
        std::vector<TestParticle> particles;
        for (int i = 0; i < 50; ++i) {
            // A dense clump off the middle pulls the centre over several passes.
            const double scale = i % 3 == 0 ? 0.1 : 1.0;
            const double offset = i % 3 == 0 ? 0.4 : 0.0;
            particles.push_back({offset + scale * position(rng), scale * position(rng),
                                 scale * position(rng), std::floor(light(rng) * 2.0) + 0.5});
        }
        const ParticleSet set = make_particle_set(particles);
        SCOPED_TRACE(catalogue);
        expect_point(robust_center(set), reference_centre(set, kMaxCentrePasses));
    }
}

// The exactness guard of the fast path: on seeded catalogues with ties of
// equal and of different light, equal masses with counts that are multiples
// of ten (the threshold then falls exactly on a particle), zero, negative and
// NaN lights, NaN and far positions, and tiny counts, the fast centre must be
// the straightforward one bit for bit, on one thread and on four. The selection, the near set and
// the grid walk on thin margins and the sort must all have been taken.
TEST(RobustCenterTest, FastPathMatchesStraightforwardBitForBit) {
    struct Family {
        Layout layout;
        Spectrum spectrum;
        std::vector<size_t> counts;
        Flaw flaw;
    };
    const std::vector<size_t> small = {1, 2, 3, 10, 20, 100, 1000};
    const Family families[] = {
        {Layout::Grid, Spectrum::Equal, small, Flaw::None},
        {Layout::Grid, Spectrum::Levels, small, Flaw::None},
        {Layout::Grid, Spectrum::WithZeros, small, Flaw::None},
        {Layout::Grid, Spectrum::TwoSpecies, {5000}, Flaw::None},
        {Layout::Plummer, Spectrum::Equal, {10, 1000, 20000}, Flaw::None},
        {Layout::Plummer, Spectrum::TwoSpecies, {20, 1000, 20000}, Flaw::None},
        {Layout::Plummer, Spectrum::Salpeter, {10, 1000, 20000}, Flaw::None},
        {Layout::Plummer, Spectrum::WithZeros, {1000}, Flaw::None},
        {Layout::Plummer, Spectrum::Levels, {1000}, Flaw::NegativeLight},
        // Every pass sorts: distinct distances (the radix sort) and ties of
        // different light (quicksort).
        {Layout::Plummer, Spectrum::Salpeter, {1000, 20000}, Flaw::NegativeLight},
        {Layout::Grid, Spectrum::Levels, {1000}, Flaw::NegativeLight},
        {Layout::Plummer, Spectrum::Equal, {1000}, Flaw::NanLight},
        {Layout::Plummer, Spectrum::Equal, {1000}, Flaw::NanPosition},
        {Layout::Plummer, Spectrum::TwoSpecies, {1000}, Flaw::FarParticle},
        {Layout::Plummer, Spectrum::Equal, {1000}, Flaw::InfinitePosition},
    };
    CutTally all;
    for (const Family& family : families) {
        for (size_t n : family.counts) {
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "layout " << static_cast<int>(family.layout) << " spectrum "
                             << static_cast<int>(family.spectrum) << " flaw "
                             << static_cast<int>(family.flaw) << " n " << n << " seed " << seed);
                const ParticleSet set =
                    fast_path_catalogue(family.layout, family.spectrum, n, seed, family.flaw);
                CutTally tally;
                const Point3 fast = robust_center(set, SortPath::Fast, &tally);
                expect_point(fast, robust_center(set, SortPath::Straightforward));
                // On threads the inside sums are gathered in blocks and added
                // in order on the caller.
                expect_point(robust_center(set, SortPath::Fast, nullptr, 4), fast);
                all.selected += tally.selected;
                all.selected_near += tally.selected_near;
                all.sorted += tally.sorted;
                all.quicksorted += tally.quicksorted;
                all.grid_walked += tally.grid_walked;
            }
        }
    }
    EXPECT_GT(all.selected, 100);
    EXPECT_GT(all.selected_near, 50);
    EXPECT_GT(all.grid_walked, 0);
    EXPECT_GT(all.quicksorted, 0);
    EXPECT_GT(all.sorted - all.quicksorted, 20);
}

TEST(RobustCenterTest, StraightforwardPathSortsEveryPass) {
    const ParticleSet set = fast_path_catalogue(Layout::Plummer, Spectrum::Equal, 1000, 7);
    CutTally tally;
    robust_center(set, SortPath::Straightforward, &tally);
    EXPECT_GT(tally.sorted, 1);
    EXPECT_EQ(tally.quicksorted, tally.sorted);
    EXPECT_EQ(tally.selected, 0);
}

}  // namespace
