// The region steps on their own: the first centre of a periodic box against
// haloes cut by the box's edges in a uniform background, and the id list's
// grammar.
#include "structure/region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "base/error.h"
#include "io/id_list.h"

namespace {

TEST(PeriodicFirstCentre, FindsAHaloCutByTheEdgesInAUniformBackground) {
    constexpr double kEdge = 100.0;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(0.0, kEdge);
    std::normal_distribution<double> halo(0.0, 1.5);
    // Halo spread is 1.5, so 0.2 and 99.9 straddle an edge, 50 lies whole, and -230 keeps its halo
    // outside the box.
    for (const double at : {0.2, 50.0, 99.9, -230.0}) {
        ParticleSet set;
        for (int i = 0; i < 4000; ++i) {
            const bool background = i % 2 == 0;
            for (std::vector<double>* axis : {&set.x, &set.y, &set.z}) {
                double v = background ? uniform(random) : at + halo(random);
                // Folds into the box: a halo draw of -0.7 has floor -1 and becomes 99.3, across
                // the edge from its neighbours. The negative case stays unfolded.
                if (at >= 0.0) v -= kEdge * std::floor(v / kEdge);
                axis->push_back(v);
            }
            set.mass.push_back(1.0);
        }
        set.count = 4000;
        const Point3 c = periodic_first_centre(set, {kEdge, kEdge, kEdge});
        for (const double v : {c.x, c.y, c.z}) {
            // The remainder measures to the nearest image, so a centre of 99.8 is 0.4 from 0.2,
            // not 99.6.
            EXPECT_LT(std::fabs(std::remainder(v - at, kEdge)), 3.0) << at;
        }
        // The halo's particles then lie together about the centre.
        wrap_about(set, c, {kEdge, kEdge, kEdge});
        // Odd indices are the halo draws; the even background may lie anywhere.
        for (size_t i = 1; i < set.x.size(); i += 2) {
            ASSERT_LT(std::fabs(set.x[i] - c.x), 15.0) << at << " particle " << i;
        }
        if (at < 0.0) {
            EXPECT_LT(c.x, 0.0) << "the image of the particles, not of the box";
        }
    }
}

TEST(IdList, GrammarAndFailures) {
    const std::vector<int64_t> ids =
        parse_id_list("# members\n 12 \n\t-3\t# comment\n\n+7\r\n18446744073709551615\n", "m");
    // 2^64 - 1 comes back as -1, the signed value with the same bits.
    EXPECT_EQ(ids, (std::vector<int64_t>{12, -3, 7, -1}));
    for (const char* bad : {"1\n2 3\n", "1\n0x10\n", "1\n18446744073709551616\n", "1\n-\n"}) {
        try {
            parse_id_list(bad, "m.txt");
            ADD_FAILURE() << bad;
        } catch (const StarprofileError& e) {
            EXPECT_EQ(e.error().place, "line 2") << bad;
            EXPECT_EQ(e.error().subject, "m.txt");
        }
    }
}

}  // namespace
