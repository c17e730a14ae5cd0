// The value of a rank on threads against a sort of the same values, on
// families where the buckets of the leading bits matter: ties, a single
// pattern, values that share their leading bits, both zeros, subnormals,
// infinities, left-out NaNs.
#include "structure/rank_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Family {
    std::string name;
    std::vector<double> values;
};

std::vector<Family> families() {
    std::mt19937_64 g(7);
    std::normal_distribution<double> normal(0.0, 3.0);
    std::uniform_int_distribution<int> pick(0, 6);
    const size_t n = 3 * kDirectSelection + 17;
    std::vector<Family> f;
    f.push_back({"normal", {}});
    for (size_t i = 0; i < n; ++i) f.back().values.push_back(normal(g));
    f.push_back({"seven tied values, both zeros among them", {}});
    const double seven[] = {-2.5, -0.0, 0.0, 1e-310, 1.0, 1.0 + 0x1p-52, kInf};
    for (size_t i = 0; i < n; ++i) f.back().values.push_back(seven[pick(g)]);
    f.push_back({"one pattern", std::vector<double>(n, 0.75)});
    // All in one bucket of the leading bits, and most in one of the next.
    f.push_back({"shared leading bits", {}});
    for (size_t i = 0; i < n; ++i) {
        const double step = (i % 5 == 0 ? 0x1p-30 : 0x1p-45) * static_cast<double>(i % 997);
        f.back().values.push_back(1.0 + step);
    }
    f.push_back({"NaNs left out, infinities and subnormals kept", {}});
    for (size_t i = 0; i < n; ++i) {
        const double v = i % 3 == 0 ? kNaN : (i % 7 == 0 ? -kInf : normal(g) * 1e-310);
        f.back().values.push_back(v);
    }
    f.push_back({"few values", {3.0, kNaN, -1.0, 0.0, -0.0, 2.0, 2.0}});
    return f;
}

}  // namespace

TEST(RankSelection, TheValueOfEveryRankAsASortGivesIt) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        std::vector<double> sorted;
        for (const double v : family.values) {
            if (!std::isnan(v)) sorted.push_back(v);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](double a, double b) { return ordered_bits(a) < ordered_bits(b); });
        const size_t m = sorted.size();
        const auto value = [&](size_t i) { return family.values[i]; };
        for (const int threads : {1, 3, 8, 15}) {
            const Team team = start_team(threads);
            const Workers workers(threads, team.get());
            const RankCounts counts = count_for_ranks(family.values.size(), workers, value);
            ASSERT_EQ(counts.count, m);
            for (const size_t rank : {size_t{0}, size_t{1}, m / 3, m / 2, m - 2, m - 1}) {
                const double got = value_of_rank(counts, rank, workers, value);
                EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(sorted[rank]))
                    << "rank " << rank << " of " << m << ", " << threads << " threads";
            }
        }
    }
}
