#include "structure/half_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "structure/fast_path_catalogues.h"
#include "structure/particles.h"
#include "structure/robust_center.h"

namespace {

TEST(HalfLightTest, RadiusAndCountFromTheInnermostOutward) {
    struct Row {
        const char* name;
        std::vector<TestParticle> particles;
        double r50;
        int32_t count;
    };
    const Row rows[] = {
        {"one particle", {{0, 3, 4}}, 5.0, 1},
        {"two equal", {{0, 0, 3}, {1, 0, 0}}, 1.0, 1},
        {"two equal at one distance", {{0, 0, 2}, {-2, 0, 0}}, 2.0, 2},
        // Half of 4 is reached with equality at the second entry.
        {"four at 1, 2, 3, 4", {{0, 0, 4}, {1, 0, 0}, {0, -3, 0}, {2, 0, 0}}, 2.0, 2},
        // Half of 5 is passed at the third entry; all three at 2 count.
        {"ties at R50", {{1, 0, 0}, {0, 2, 0}, {0, 0, -2}, {5, 0, 0}, {-2, 0, 0}}, 2.0, 4},
        {"all dark", {{3, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}}, 1.0, 1},
        // Light concentrated outside: half is reached only with the outermost.
        {"bright outer", {{1, 0, 0, 1}, {2, 0, 0, 0.5}, {0, 9, 0, 3}}, 9.0, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ParticleSet set = make_particle_set(row.particles);
        const double r50 = half_light_radius(set);
        EXPECT_EQ(r50, row.r50);
        EXPECT_EQ(count_within_radius(set, r50), row.count);
    }
}

TEST(HalfLightTest, NeverReachingHalfGivesTheLargestDistance) {
    // Lights +B and -B (B = 2^54) cancel exactly in the catalogue-order total,
    // which is 1. From the inside the sum runs -B, then -B + 1, which rounds
    // back to -B, then 0: it never reaches half of 1.
    const double big = std::ldexp(1.0, 54);
    const ParticleSet set = make_particle_set({{0, 0, 3, big}, {1, 0, 0, -big}, {0, 2, 0, 1}});
    const double r50 = half_light_radius(set);
    EXPECT_EQ(r50, 3.0);
    EXPECT_EQ(count_within_radius(set, r50), 3);
}

TEST(HalfLightTest, CountUsesTheExpressionThatFixedTheRadius) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> position(-1.0, 1.0);
    std::vector<TestParticle> particles;
    for (int i = 0; i < 1001; ++i)
        particles.push_back({position(rng), position(rng), position(rng)});
    const ParticleSet set = make_particle_set(particles);
    const double r50 = half_light_radius(set);
    // Equal light: half of 1001 is first passed at the 501st distance.
    EXPECT_EQ(count_within_radius(set, r50), 501);
}

// R50 of the fast path against the straightforward one, bit for bit, on the
// catalogues of the centre's guard, centred as the program centres them. Even
// counts of equal light put half the total exactly on a particle.
TEST(HalfLightTest, FastPathMatchesStraightforwardBitForBit) {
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
        {Layout::Plummer, Spectrum::Equal, {10, 1000, 20000}, Flaw::None},
        {Layout::Plummer, Spectrum::TwoSpecies, {20, 1000, 20000}, Flaw::None},
        {Layout::Plummer, Spectrum::Salpeter, {10, 1000, 300000}, Flaw::None},
        {Layout::Plummer, Spectrum::Levels, {1000}, Flaw::NegativeLight},
        {Layout::Plummer, Spectrum::Salpeter, {1000, 20000}, Flaw::NegativeLight},
        {Layout::Grid, Spectrum::Levels, {1000}, Flaw::NegativeLight},
        {Layout::Plummer, Spectrum::Equal, {1000}, Flaw::NanLight},
        {Layout::Plummer, Spectrum::Equal, {1000}, Flaw::NanPosition},
        {Layout::Plummer, Spectrum::TwoSpecies, {1000}, Flaw::FarParticle},
    };
    CutTally all;
    for (const Family& family : families) {
        for (size_t n : family.counts) {
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "layout " << static_cast<int>(family.layout) << " spectrum "
                             << static_cast<int>(family.spectrum) << " flaw "
                             << static_cast<int>(family.flaw) << " n " << n << " seed " << seed);
                ParticleSet set =
                    fast_path_catalogue(family.layout, family.spectrum, n, seed, family.flaw);
                shift_to_center(set, robust_center(set, SortPath::Straightforward));
                CutTally tally;
                const double fast = half_light_radius(set, SortPath::Fast, &tally);
                const double plain = half_light_radius(set, SortPath::Straightforward);
                EXPECT_EQ(bits(fast), bits(plain)) << fast << " vs " << plain;
                all.selected += tally.selected;
                all.sorted += tally.sorted;
                all.quicksorted += tally.quicksorted;
                all.grid_walked += tally.grid_walked;
            }
        }
    }
    EXPECT_GT(all.selected, 50);
    EXPECT_GT(all.grid_walked, 0);
    EXPECT_GT(all.quicksorted, 0);
    EXPECT_GT(all.sorted - all.quicksorted, 5);
}

}  // namespace
