#include "structure/half_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "structure/particles.h"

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

}  // namespace
