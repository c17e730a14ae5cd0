// Annuli of the profile tables: the edge rules of each layout, the counts,
// the Poisson errors against a direct sum, and the ECSV text.
#include "profiles/profile_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "io/ecsv_table.h"
#include "profiles/profile.h"

namespace {

constexpr double kPi = 3.141592653589793;

std::vector<double> random_radii(size_t n, uint32_t seed) {
    std::mt19937_64 g(seed);
    std::lognormal_distribution<double> d(0.0, 1.0);
    std::vector<double> r(n);
    for (double& x : r) x = d(g);
    return r;
}

std::vector<double> random_lights(size_t n, uint32_t seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> d(0.1, 5.0);
    std::vector<double> l(n);
    for (double& x : l) x = d(g);
    return l;
}

int64_t count_in(const std::vector<double>& r, double lo, double hi) {
    return std::count_if(r.begin(), r.end(), [&](double x) { return lo <= x && x < hi; });
}

int64_t total(const std::vector<int64_t>& counts) {
    int64_t sum = 0;
    for (const int64_t c : counts) sum += c;
    return sum;
}

}  // namespace

// With the classic's defaults the table carries the classic profile: the same
// mid radii and densities over the same particles (u along, v = 0 so that the
// radius is |u| and both give the same edges; N a power of two keeps the
// classic's last edge at r_max, where the table puts it).
TEST(ProfileTable, LinearDefaultsGiveTheClassicProfile) {
    const std::vector<double> r = random_radii(5000, 1);
    const std::vector<double> v(r.size(), 0.0);
    const std::vector<double> light = random_lights(r.size(), 2);
    Profile classic;
    ASSERT_TRUE(build_profile(r, v, light, 1.0, 0.5, 64, classic));
    std::vector<double> edges;
    BinSettings bins;
    bins.count = 64;
    ASSERT_TRUE(annulus_edges(r, bins, edges));
    const ProfileTable t = profile_table(r, light, edges, BinKind::Linear, 1.0, 0.5);
    ASSERT_EQ(t.r_rep.size(), 64u);
    for (size_t j = 0; j < 64; ++j) {
        EXPECT_EQ(t.r_rep[j], classic.mid_radius[j]) << j;
        EXPECT_EQ(t.density[j], classic.density[j]) << j;
        EXPECT_EQ(t.area[j],
                  (t.r_outer[j] * t.r_outer[j] - t.r_inner[j] * t.r_inner[j]) * (0.5 / 1.0 * kPi));
    }
    // The farthest particle lies on the last edge, which belongs to no annulus.
    EXPECT_EQ(total(t.count), static_cast<int64_t>(r.size()) - 1);
}

// Each layout: edges from rmin to rmax, the counts summing to the particles in
// [rmin, rmax), and the Poisson error as sqrt(sum L^2) / area summed directly.
TEST(ProfileTable, CountsAndPoissonErrorsForEveryLayout) {
    const std::vector<double> r = random_radii(20000, 3);
    const std::vector<double> light = random_lights(r.size(), 4);
    std::vector<double> sorted = r;
    std::sort(sorted.begin(), sorted.end());
    struct Row {
        const char* name;
        BinSettings bins;
        double rmin, rmax;
    };
    BinSettings log_default;
    log_default.kind = BinKind::Log;
    log_default.count = 37;
    BinSettings log_limits = log_default;
    log_limits.rmin = 0.05;
    log_limits.rmax_quantile = 0.9;
    BinSettings equal;
    equal.kind = BinKind::EqualNumber;
    equal.count = 23;
    BinSettings equal_limits = equal;
    equal_limits.rmin = 0.5;
    equal_limits.rmax = 3.0;
    BinSettings linear_limits;
    linear_limits.count = 50;
    linear_limits.rmin = 0.25;
    linear_limits.rmax = 2.5;
    const size_t q_rank = static_cast<size_t>(std::ceil(0.9 * 20000.0));
    const Row rows[] = {
        {"log, defaults: from the 10th-smallest radius", log_default, sorted[9], sorted.back()},
        {"log, rmin and a quantile", log_limits, 0.05, sorted[q_rank - 1]},
        {"equal-number, defaults", equal, 0.0, sorted.back()},
        {"equal-number, limits", equal_limits, 0.5, 3.0},
        {"linear, limits", linear_limits, 0.25, 2.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> edges;
        ASSERT_TRUE(annulus_edges(r, row.bins, edges));
        ASSERT_EQ(edges.size(), static_cast<size_t>(row.bins.count) + 1);
        EXPECT_EQ(edges.front(), row.rmin);
        EXPECT_EQ(edges.back(), row.rmax);
        EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
        const ProfileTable t = profile_table(r, light, edges, row.bins.kind, 2.0, 1.0);
        EXPECT_EQ(total(t.count), count_in(r, row.rmin, row.rmax));
        for (size_t j = 0; j < t.count.size(); ++j) {
            double light_sum = 0.0, squares = 0.0;
            int64_t n = 0;
            for (size_t i = 0; i < r.size(); ++i) {
                if (edges[j] <= r[i] && r[i] < edges[j + 1]) {
                    light_sum += light[i];
                    squares += light[i] * light[i];
                    ++n;
                }
            }
            ASSERT_EQ(t.count[j], n) << j;
            EXPECT_EQ(t.light[j], light_sum) << j;
            EXPECT_EQ(t.density_err[j], std::sqrt(squares) / t.area[j]) << j;
            EXPECT_EQ(t.density[j], light_sum / t.area[j]) << j;
            const double rep = row.bins.kind == BinKind::Log ? std::sqrt(edges[j] * edges[j + 1])
                                                             : (edges[j] + edges[j + 1]) * 0.5;
            EXPECT_EQ(t.r_rep[j], rep) << j;
        }
        if (row.bins.kind == BinKind::Log) {
            // Equal ratios of the edges.
            const double ratio = edges[1] / edges[0];
            for (size_t k = 1; k < edges.size(); ++k) {
                EXPECT_NEAR(edges[k] / edges[k - 1], ratio, 1e-12 * ratio);
            }
        }
        if (row.bins.kind == BinKind::EqualNumber) {
            // Distinct radii: annulus k holds the ranks floor((k-1)n/N) to
            // floor(kn/N) - 1 of the n inside, exactly.
            const int64_t n = count_in(r, row.rmin, row.rmax);
            const int64_t annuli = row.bins.count;
            for (int64_t k = 1; k <= annuli; ++k) {
                EXPECT_EQ(t.count[static_cast<size_t>(k - 1)],
                          k * n / annuli - (k - 1) * n / annuli);
            }
        }
    }
}

// Hand-worked radii for the rules at the edges.
TEST(ProfileTable, EdgeRules) {
    // Log by default: the nine radii below the 10th-smallest are in no annulus,
    // the 10th is in the first, the farthest (on the last edge) in none.
    std::vector<double> r;
    for (int i = 1; i <= 20; ++i) r.push_back(i);
    BinSettings log;
    log.kind = BinKind::Log;
    log.count = 2;
    std::vector<double> edges;
    ASSERT_TRUE(annulus_edges(r, log, edges));
    EXPECT_EQ(edges, (std::vector<double>{10.0, 10.0 * std::pow(2.0, 0.5), 20.0}));
    ProfileTable t =
        profile_table(r, std::vector<double>(r.size(), 1.0), edges, BinKind::Log, 1, 1);
    EXPECT_EQ(t.count, (std::vector<int64_t>{5, 5}));  // 10..14 and 15..19

    // Equal-number with ties: 8 radii into 4 annuli of 2 would put an edge at
    // the second 2.0; a radius on an edge belongs outside, so the whole tied
    // group goes to the outer annulus.
    const std::vector<double> tied = {1.0, 2.0, 2.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
    BinSettings equal;
    equal.kind = BinKind::EqualNumber;
    equal.count = 4;
    ASSERT_TRUE(annulus_edges(tied, equal, edges));
    EXPECT_EQ(edges, (std::vector<double>{0.0, 2.0, 3.0, 5.0, 7.0}));
    t = profile_table(tied, std::vector<double>(tied.size(), 1.0), edges, BinKind::EqualNumber, 1,
                      1);
    EXPECT_EQ(t.count, (std::vector<int64_t>{1, 3, 2, 2}));

    // A radius below the 10th rank that is 0 moves the default log start to
    // the smallest radius above 0.
    std::vector<double> zeros(12, 0.0);
    zeros.push_back(0.5);
    zeros.push_back(4.0);
    ASSERT_TRUE(annulus_edges(zeros, log, edges));
    EXPECT_EQ(edges.front(), 0.5);

    // No usable range: every annulus layout says so.
    struct Bad {
        const char* name;
        std::vector<double> radii;
        BinSettings bins;
    };
    BinSettings none;
    none.count = 0;
    BinSettings beyond;
    beyond.rmin = 30.0;
    const Bad bad[] = {
        {"no annuli", r, none},
        {"rmin at or beyond the farthest radius", r, beyond},
        {"all radii 0 for log", std::vector<double>(5, 0.0), log},
        {"only NaN", std::vector<double>(3, std::nan("")), BinSettings{}},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(annulus_edges(b.radii, b.bins, edges)) << b.name;
        EXPECT_TRUE(edges.empty()) << b.name;
    }
}

// The radii two a vector register are the plain expression's bits, and the
// span is that of their patterns: an odd count, non-finite and subnormal
// coordinates, a scale ratio that is not a power of two.
TEST(ProfileTable, EllipticalRadiiAreThePlainExpression) {
    std::mt19937_64 g(21);
    std::normal_distribution<double> d(0.0, 2.0);
    std::vector<double> u(3 * 8192 + 3), v(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = d(g);
        v[i] = d(g);
    }
    u[7] = std::nan("");
    v[8] = -std::numeric_limits<double>::infinity();
    u[9] = 3e-320;
    v[9] = -0.0;
    const double s_u = 1.3, s_v = 0.7;
    for (const int threads : {1, 4}) {
        std::vector<double> radius;
        KeyBits span;
        elliptical_radii(u, v, s_u, s_v, radius, threads, &span);
        ASSERT_EQ(radius.size(), u.size());
        KeyBits want = kNoKeys;
        const double q = s_u / s_v;
        for (size_t i = 0; i < u.size(); ++i) {
            const double vq = v[i] * q;
            const double r = std::sqrt(u[i] * u[i] + vq * vq);
            ASSERT_EQ(std::bit_cast<uint64_t>(radius[i]), std::bit_cast<uint64_t>(r)) << i;
            want = widest_span(want, {std::bit_cast<uint64_t>(r), std::bit_cast<uint64_t>(r)});
        }
        EXPECT_EQ(span.low, want.low);
        EXPECT_EQ(span.high, want.high);
    }
}

TEST(EcsvTable, TextOfASmallTable) {
    const std::vector<EcsvColumn> columns = {
        {"r", EcsvType::Float64, {0.1, 1e-07, std::nan("")}, {}, {}, "pc"},
        {"count", EcsvType::Int64, {}, {3, -1, 0}, {}},
        {"note", EcsvType::String, {}, {}, {"ok", "two words", "say \"hi\""}},
    };
    const EcsvMeta meta[] = {{"plane", "ab"},
                             number_meta("k", 2.0),
                             integer_meta("annuli", 50),
                             number_meta("q", std::nan(""))};
    EXPECT_EQ(ecsv_table_text(columns, meta),
              "# %ECSV 1.0\n"
              "# ---\n"
              "# datatype:\n"
              "# - {name: r, unit: 'pc', datatype: float64}\n"
              "# - {name: count, datatype: int64}\n"
              "# - {name: note, datatype: string}\n"
              "# meta: !!omap\n"
              "# - {plane: 'ab'}\n"
              "# - {k: 2.0}\n"
              "# - {annuli: 50}\n"
              "# - {q: .nan}\n"
              "# schema: astropy-2.0\n"
              "r count note\n"
              "0.1 3 ok\n"
              "1e-07 -1 \"two words\"\n"
              "nan 0 \"say \"\"hi\"\"\"\n");
    // Shortest round trip, also at the extremes.
    for (const double v : {0.3, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -2.5e-10}) {
        EXPECT_EQ(std::strtod(ecsv_real(v).c_str(), nullptr), v) << ecsv_real(v);
    }
    EXPECT_EQ(ecsv_text_field(""), "\"\"");
}
