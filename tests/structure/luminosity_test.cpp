#include "structure/luminosity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "structure/particles.h"

namespace {

TEST(LuminosityTest, PowerLawOfMassInCatalogueOrder) {
    struct Row {
        double mass, k, p, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {2.0, 3.0, 2.0, 12.0},
        {4.0, 1.0, 3.5, 128.0},
        {0.0, 1.0, 3.5, 0.0},    // zero mass, positive power
        {2.0, -1.0, 3.0, -8.0},  // negative k is not clipped
        {-2.0, 1.0, 3.0, -8.0},  // integer power of a negative mass
        {-2.0, 1.0, 3.5, nan},   // non-integer power of a negative mass
        {0.7, 1.3, 3.5, 1.3 * std::pow(0.7, 3.5)},
    };
    ParticleSet set;
    for (const Row& row : rows) {
        set = make_particle_set({{1, 2, 3}, {4, 5, 6}});
        set.mass = {1.0, row.mass};
        compute_luminosities(set, row.k, row.p);
        ASSERT_EQ(set.luminosity.size(), 2u);
        EXPECT_EQ(set.luminosity[0], row.k);
        if (std::isnan(row.expected)) {
            EXPECT_TRUE(std::isnan(set.luminosity[1])) << row.mass << " " << row.p;
        } else {
            EXPECT_EQ(bits(set.luminosity[1]), bits(row.expected)) << row.mass << " " << row.p;
        }
        // The same lights in the masses' own array, which is then gone.
        ParticleSet turned = make_particle_set({{1, 2, 3}, {4, 5, 6}});
        turned.mass = {1.0, row.mass};
        turn_masses_into_luminosities(turned, row.k, row.p);
        ASSERT_EQ(turned.luminosity.size(), 2u);
        EXPECT_TRUE(turned.mass.empty());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(bits(turned.luminosity[i]), bits(set.luminosity[i])) << row.mass;
        }
    }
}

}  // namespace
