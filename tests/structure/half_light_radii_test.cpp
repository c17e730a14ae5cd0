// Half-light radii of any radii: the walk's rule on hand-worked rows, and the
// selection against the sort on random sets with ties and equal lights.
#include "structure/half_light_radii.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "structure/half_light.h"
#include "structure/particles.h"

TEST(HalfLightOfRadii, TheFirstRadiusWhereTheLightFromInsideReachesHalf) {
    struct Row {
        const char* name;
        std::vector<double> radius, light;
        double expected;
    };
    const Row rows[] = {
        {"reached exactly at a particle", {3, 1, 2, 4}, {1, 1, 1, 1}, 2},
        {"a bright outer particle", {1, 2, 3}, {1, 1, 10}, 3},
        {"two bright particles", {5, 1, 9}, {10, 10, 1}, 5},
        {"a bright inner particle", {5, 1, 9}, {1, 30, 1}, 1},
        {"no light: the smallest radius (0 >= 0)", {2, 7}, {0, 0}, 2},
        {"one particle", {0.5}, {3}, 0.5},
        {"none", {}, {}, 0},
    };
    for (const Row& row : rows) {
        for (const SortPath path : {SortPath::Fast, SortPath::Straightforward}) {
            EXPECT_EQ(half_light_of_radii(row.radius, row.light, path), row.expected) << row.name;
        }
    }
}

// On 3-D distances it is R50 itself; on any radii the two paths agree bit for
// bit, with ties and equal lights included.
TEST(HalfLightOfRadii, SelectionAgreesWithTheSortAndWithR50) {
    std::mt19937_64 g(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 2.0);
    for (int trial = 0; trial < 20; ++trial) {
        const size_t n = 1 + static_cast<size_t>(trial) * 997;
        std::vector<TestParticle> particles(n);
        for (TestParticle& p : particles) {
            // Coarse coordinates make many equal radii.
            p = {std::round(normal(g) * 8) / 8, std::round(normal(g) * 8) / 8,
                 std::round(normal(g) * 8) / 8, trial % 3 == 0 ? 1.0 : uniform(g)};
        }
        const ParticleSet set = make_particle_set(particles);
        std::vector<double> distance(n);
        for (size_t i = 0; i < n; ++i) distance[i] = centred_distance(set.x[i], set.y[i], set.z[i]);
        EXPECT_EQ(half_light_of_radii(distance, set.luminosity), half_light_radius(set)) << n;
        std::vector<double> projected(n);
        for (size_t i = 0; i < n; ++i)
            projected[i] = std::sqrt(set.x[i] * set.x[i] + set.y[i] * set.y[i]);
        EXPECT_EQ(half_light_of_radii(projected, set.luminosity, SortPath::Fast),
                  half_light_of_radii(projected, set.luminosity, SortPath::Straightforward))
            << n;
    }
}

// Where the selection cannot prove its key the grid walk or the radix sort
// find it: lights of 1 and 3, whose partial sums meet half the total exactly
// (no margin at all), with one light made negative (which only the sort
// takes), on distinct and on tied radii; all as the sort gives it.
TEST(HalfLightOfRadii, FallbacksAgreeWithTheSort) {
    std::mt19937_64 g(29);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (const bool tied : {false, true}) {
        for (const bool negative : {false, true}) {
            for (const size_t n : {300, 20000}) {
                std::vector<double> radius(n), light(n);
                for (size_t i = 0; i < n; ++i) {
                    radius[i] = tied ? std::round(uniform(g) * 64) / 64 : uniform(g);
                    light[i] = g() % 2 == 0 ? 1.0 : 3.0;
                }
                if (negative) light[n / 3] = -1.0;
                SCOPED_TRACE(testing::Message()
                             << "tied " << tied << " negative " << negative << " n " << n);
                EXPECT_EQ(bits(half_light_of_radii(radius, light, SortPath::Fast)),
                          bits(half_light_of_radii(radius, light, SortPath::Straightforward)));
            }
        }
    }
}
