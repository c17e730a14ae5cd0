// The elliptical-annulus profile in memory: hand-worked tables for the edge
// rules, and the binary search checked bit for bit against a plain linear scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "profiles/profile.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal as bit patterns, so that NaN matches NaN and -0 does not match 0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string bits_text(const std::vector<double>& values) {
    std::string text;
    for (double v : values) text += std::to_string(v) + " ";
    return text;
}

// Any NaN stands for any other: the sign of a NaN made by 0 * inf is the
// hardware's choice.
bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || same_bits(a, b); }

void expect_same(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what, bool bits) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t j = 0; j < got.size(); ++j) {
        EXPECT_TRUE(bits ? same_bits(got[j], want[j]) : same_value(got[j], want[j]))
            << what << " entry " << j << ": got " << bits_text(got) << " want " << bits_text(want);
    }
}

struct ProfileCase {
    const char* name;
    std::vector<double> u, v, luminosity;
    double s_u, s_v;
    int32_t annuli;
    std::vector<double> mid, density;
};

// Areas are written as the profile forms them, (e_j^2 - e_(j-1)^2) * f with
// f = (s_v / s_u) * pi, so that the expected densities are exact.
std::vector<ProfileCase> profile_cases() {
    const double half_pi = 0.5 * kPi;
    // clang-format off
    return {
        // q = 2: radii 1, 2, 4; the particle at r_max = e_1 is counted nowhere.
        {"OneAnnulusLeavesOutTheParticlesAtTheLargestRadius",
         {1, 0, 0}, {0, 1, 2}, {1, 2, 4}, 2.0, 1.0, 1,
         {2.0}, {3.0 / ((4.0 * 4.0 - 0.0) * half_pi)}},
        {"SingleParticleFallsInNoAnnulus", {3}, {0}, {5}, 1.0, 1.0, 1, {1.5}, {0.0}},
        // Edges 0, 2, 4, 6, 8: radii on e_1 and e_2 count outward, 8 nowhere;
        // luminosities of 0 and below are summed like any other.
        {"RadiusOnAnInnerEdgeCountsInTheOuterAnnulus",
         {0, 2, -4, 7.5, 8, 3}, {0, 0, 0, 0, 0, 0}, {1, 10, 100, -1000, 10000, 0}, 1.0, 1.0, 4,
         {1, 3, 5, 7},
         {1.0 / ((2.0 * 2.0 - 0.0) * kPi), 10.0 / ((4.0 * 4.0 - 2.0 * 2.0) * kPi),
          100.0 / ((6.0 * 6.0 - 4.0 * 4.0) * kPi), -1000.0 / ((8.0 * 8.0 - 6.0 * 6.0) * kPi)}},
        {"MoreAnnuliThanParticlesLeavesEmptyAnnuliAtZero",
         {1, 8}, {0, 0}, {3, 1}, 1.0, 1.0, 8,
         {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5},
         {0, 3.0 / ((2.0 * 2.0 - 1.0 * 1.0) * kPi), 0, 0, 0, 0, 0, 0}},
        // The NaN radius is neither the largest nor counted anywhere.
        {"NotANumberRadiusIsCountedNowhere",
         {kNaN, 1, 2}, {0, 0, 0}, {1000, 1, 1}, 1.0, 1.0, 2,
         {0.5, 1.5}, {0, 1.0 / ((2.0 * 2.0 - 1.0 * 1.0) * kPi)}},
        {"NegativeAnnulusCountGivesAnEmptyProfile", {1, 2}, {0, 0}, {1, 1}, 1.0, 1.0, -3, {}, {}},
        // s_v = 0: q = inf, every radius inf or NaN, so r_max = inf and the
        // edges are NaN, inf, inf. Nothing is assigned; the areas are NaN
        // (f = 0), so the densities keep their sums of 0.
        {"ZeroSecondScaleGivesNonFiniteEdgesAndNoAssignment",
         {1, 0}, {1, 0}, {7, 7}, 1.0, 0.0, 2, {kNaN, kInf}, {0, 0}},
        // s_u = 0: q = 0, radii |u|, f = inf, areas inf, so every density
        // is its sum / inf = 0.
        {"ZeroFirstScaleGivesInfiniteAreas",
         {1, 2}, {5, 5}, {4, 4}, 0.0, 1.0, 2, {0.5, 1.5}, {0.0, 0.0}},
    };
    // clang-format on
}

}  // namespace

TEST(BuildProfile, HandWorkedCases) {
    for (const ProfileCase& c : profile_cases()) {
        SCOPED_TRACE(c.name);
        Profile profile;
        ASSERT_TRUE(build_profile(c.u, c.v, c.luminosity, c.s_u, c.s_v, c.annuli, profile));
        expect_same(profile.mid_radius, c.mid, "mid radius", false);
        expect_same(profile.density, c.density, "density", false);
    }
}

TEST(BuildProfile, NoProfileWhenTheLargestRadiusIsNotAboveZero) {
    const std::vector<double> zeros = {0, 0, -0.0};
    const std::vector<double> nans = {kNaN, kNaN, kNaN};
    const std::vector<double> ones = {1, 1, 1};
    Profile profile;
    EXPECT_FALSE(build_profile(zeros, zeros, ones, 1.0, 0.5, 4, profile));
    EXPECT_FALSE(build_profile(nans, zeros, ones, 1.0, 0.5, 4, profile));
    // All on the plane's first axis with both scales 0: 0 * (0/0) is NaN.
    EXPECT_FALSE(build_profile(ones, zeros, ones, 0.0, 0.0, 4, profile));
    // The plane's second scale 0 with every second coordinate 0: 0 * inf.
    EXPECT_FALSE(build_profile(ones, zeros, ones, 2.0, 0.0, 4, profile));
    EXPECT_FALSE(build_profile({}, {}, {}, 1.0, 1.0, 4, profile));
    EXPECT_TRUE(profile.mid_radius.empty());
}

TEST(AnnulusSearch, AgreesWithTheScanOnOrderedEdgesIncludingEqualAndInfiniteOnes) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<double> log_edges;  // as annulus_edges lays them out
    for (int k = 0; k <= 50; ++k) log_edges.push_back(0.013 * std::pow(400.0, k / 50.0));
    // clang-format off
    const std::vector<std::vector<double>> edge_sets = {
        {0, 2, 4, 6, 8},
        {0, 0, tiny, tiny, 2 * tiny},  // a denormal largest radius: empty annuli
        {0, 0, 0, 0},
        {0, 1, kInf, kInf},
        {0, 5},
        {0},
        {},
        log_edges,
        {-0.0, 1e-310, 0.5, 0.5, 0.5, 7},  // -0 first, a subnormal, equal edges
        {-2, -1, 0, 3},                    // below 0: no table
        {1, 1, 1},
    };
    // clang-format on
    for (const auto& edges : edge_sets) {
        ASSERT_TRUE(edges_are_ordered(edges));
        std::vector<double> radii = {kNaN, -kInf, kInf, -1.0, -0.0, 0.0, 0.5, 3.0, 100.0};
        for (double e : edges) {
            radii.push_back(e);
            radii.push_back(std::nextafter(e, -kInf));
            radii.push_back(std::nextafter(e, kInf));
        }
        const AnnulusLookup lookup = annulus_lookup(edges);
        for (double r : radii) {
            EXPECT_EQ(annulus_by_search(edges, r), annulus_by_scan(edges, r))
                << "r = " << r << " among " << bits_text(edges);
            EXPECT_EQ(annulus_by_lookup(lookup, r), annulus_by_scan(edges, r))
                << "lookup, r = " << r << " among " << bits_text(edges);
            // The guess only decides where the correction starts: any scale,
            // good, bad or not a number, must give the same annulus.
            const double good =
                edges.size() > 1 ? static_cast<double>(edges.size() - 1) / edges.back() : 1.0;
            for (double scale : {good, 0.0, 0.37, 1e300, kInf, kNaN}) {
                EXPECT_EQ(annulus_by_index(edges, r, scale), annulus_by_scan(edges, r))
                    << "r = " << r << " scale " << scale << " among " << bits_text(edges);
            }
        }
    }
    // Radii all over the range of the log edges, through every bucket of the
    // lookup's table.
    const AnnulusLookup lookup = annulus_lookup(log_edges);
    std::mt19937_64 g(11);
    std::uniform_real_distribution<double> log_radius(std::log(0.005), std::log(10.0));
    for (int i = 0; i < 200000; ++i) {
        const double r = std::exp(log_radius(g));
        ASSERT_EQ(annulus_by_lookup(lookup, r), annulus_by_search(log_edges, r)) << r;
    }

    const std::vector<double> edges = {0, 2, 4, 6, 8};
    EXPECT_EQ(annulus_by_scan(edges, 0.0), 1);
    EXPECT_EQ(annulus_by_scan(edges, 2.0), 2);
    EXPECT_EQ(annulus_by_scan(edges, std::nextafter(8.0, 0.0)), 4);
    EXPECT_EQ(annulus_by_scan(edges, 8.0), 0);
    EXPECT_EQ(annulus_by_scan(edges, kNaN), 0);
    const std::vector<double> equal = {0, 0, 1};
    EXPECT_EQ(annulus_by_scan(equal, 0.0), 2);
}

TEST(AnnulusSearch, EdgesWithNaNOrADecreaseAreNotOrdered) {
    EXPECT_FALSE(edges_are_ordered(std::vector<double>{kNaN, kInf, kInf}));
    EXPECT_FALSE(edges_are_ordered(std::vector<double>{0, kNaN, 1}));
    EXPECT_FALSE(edges_are_ordered(std::vector<double>{0, 2, 1}));
}

namespace {

// The profile exactly as the algorithm reads: every particle scanned against
// every annulus from the first outward.
bool linear_scan_profile(const std::vector<double>& u, const std::vector<double>& v,
                         const std::vector<double>& luminosity, double s_u, double s_v,
                         int32_t annuli, Profile& profile, int& on_inner_edge) {
    const size_t n = u.size();
    if (n == 0) return false;
    const double q = s_u / s_v;
    std::vector<double> r(n);
    for (size_t i = 0; i < n; ++i) r[i] = std::sqrt(u[i] * u[i] + (v[i] * q) * (v[i] * q));
    double r_max = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (r[i] > r_max) r_max = r[i];
    }
    if (r_max <= 0.0) return false;
    const int64_t big_n = annuli;
    std::vector<double> e(annuli >= 0 ? static_cast<size_t>(big_n + 1) : 0);
    for (int64_t k = 0; k <= big_n; ++k) {
        e[static_cast<size_t>(k)] = (static_cast<double>(k) * r_max) / static_cast<double>(annuli);
    }
    const double f = (s_v / s_u) * kPi;
    const size_t m = annuli > 0 ? static_cast<size_t>(annuli) : 0;
    std::vector<double> sum(m, 0.0), area(m), mid(m);
    for (size_t j = 1; j <= m; ++j) {
        mid[j - 1] = (e[j] + e[j - 1]) * 0.5;
        area[j - 1] = (e[j] * e[j] - e[j - 1] * e[j - 1]) * f;
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            if (e[j - 1] <= r[i] && r[i] < e[j]) {
                sum[j - 1] += luminosity[i];
                if (j > 1 && r[i] == e[j - 1]) ++on_inner_edge;
                break;
            }
        }
    }
    for (size_t j = 0; j < m; ++j) {
        if (area[j] > 0.0) sum[j] = sum[j] / area[j];
    }
    profile.mid_radius = mid;
    profile.density = sum;
    return true;
}

// Own transforms of the raw engine output (the engine's sequence is fixed by
// the standard; the std:: distributions are not).
struct Draw {
    std::mt19937_64 engine;
    double unit() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
    uint64_t below(uint64_t n) { return engine() % n; }
    double symmetric(double scale) { return (2.0 * unit() - 1.0) * scale; }
};

double scale_value(Draw& d) {
    switch (d.below(12)) {
        case 0:
            return 0.0;
        case 1:
            return kInf;
        case 2:
            return kNaN;
        case 3:
            return -1.5;
        case 4:
            return std::numeric_limits<double>::denorm_min();
        default:
            return 0.1 + 3.0 * d.unit();
    }
}

}  // namespace

TEST(BuildProfile, BinarySearchMatchesTheLinearScanBitForBit) {
    Draw d{std::mt19937_64(20240611)};
    int on_inner_edge = 0, built = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const size_t n = 1 + d.below(120);
        const int32_t annuli = d.below(10) == 0 ? -static_cast<int32_t>(d.below(3))
                                                : 1 + static_cast<int32_t>(d.below(64));
        const double s_u = scale_value(d), s_v = d.below(2) ? scale_value(d) : s_u * 0.5;
        const double extent =
            d.below(20) == 0 ? 1e-160 : std::ldexp(1.0, static_cast<int>(d.below(40)) - 20);

        std::vector<double> u(n), v(n), luminosity(n);
        for (size_t i = 0; i < n; ++i) {
            u[i] = d.symmetric(extent);
            v[i] = d.symmetric(extent);
            luminosity[i] = d.below(8) == 0 ? 0.0 : d.symmetric(2.0);
        }
        // Pin the largest radius on the first axis and put particles exactly
        // on its edges: with v = 0 the radius is sqrt(u*u) = |u|.
        if (annuli > 0 && d.below(4) != 0) {
            const double r_max = 4.0 * extent;
            u[0] = r_max;
            v[0] = 0.0;
            for (size_t i = 1; i < n; i += 2) {
                const uint64_t k = d.below(static_cast<uint64_t>(annuli) + 1);
                u[i] = (static_cast<double>(k) * r_max) / static_cast<double>(annuli);
                if (d.below(2)) u[i] = -u[i];
                v[i] = 0.0;
            }
        }
        if (d.below(6) == 0) u[d.below(n)] = kNaN;
        if (d.below(12) == 0) v[d.below(n)] = kInf;

        Profile fast, slow;
        const bool got = build_profile(u, v, luminosity, s_u, s_v, annuli, fast);
        const bool want =
            linear_scan_profile(u, v, luminosity, s_u, s_v, annuli, slow, on_inner_edge);
        ASSERT_EQ(got, want);
        if (!want) continue;
        ++built;
        expect_same(fast.mid_radius, slow.mid_radius, "mid radius", true);
        expect_same(fast.density, slow.density, "density", true);
        if (HasFailure()) break;
    }
    // The inputs must really have exercised the edge rule.
    EXPECT_GT(on_inner_edge, 1000);
    EXPECT_GT(built, 2000);
}
