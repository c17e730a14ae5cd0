#include "structure/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "structure/particles.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Sorted {
    bool proved;
    std::vector<double> keys, companion;
};

Sorted radix(std::vector<double> keys, std::vector<double> companion) {
    std::vector<double> spare_keys(keys.size()), spare_companion(keys.size());
    const bool proved = radix_sort_matching_quicksort(keys.data(), companion.data(), keys.size(),
                                                      spare_keys.data(), spare_companion.data());
    return {proved, keys, companion};
}

Sorted by_quicksort(const std::vector<double>& keys, const std::vector<double>& companion) {
    std::vector<double> k(1, 0.0), c(1, 0.0);
    k.insert(k.end(), keys.begin(), keys.end());
    c.insert(c.end(), companion.begin(), companion.end());
    reference_quicksort(k, c, 1, static_cast<int64_t>(keys.size()));
    return {true, std::vector<double>(k.begin() + 1, k.end()),
            std::vector<double>(c.begin() + 1, c.end())};
}

void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "entry " << i;
}

// Keys of `n` entries drawn by `kind`, companions that tell entries apart
// unless `plain_companion`.
struct Case {
    std::string name;
    std::vector<double> keys, companion;
    bool proved;  // whether the radix sort can vouch for quicksort's arrays
};

std::vector<Case> cases() {
    std::mt19937_64 rng(20250101);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Case> rows;
    const auto add = [&](std::string name, size_t n, auto key_of, bool proved,
                         bool plain_companion = false) {
        Case c{std::move(name), {}, {}, proved};
        for (size_t i = 0; i < n; ++i) {
            c.keys.push_back(key_of(i));
            c.companion.push_back(plain_companion ? 1.0 : static_cast<double>(i) + 0.5);
        }
        rows.push_back(std::move(c));
    };
    // Plummer-like distances over many binades, all distinct.
    add("distinct distances", 100000, [&](size_t) {
        const double u = 0.999 * unit(rng);
        return 1.0 / std::sqrt(std::pow(u, -2.0 / 3.0) - 1.0);
    }, true);
    add("distinct, fewer than the radix threshold", 100, [&](size_t) { return unit(rng); }, true);
    add("keys differing in their low bits only", 5000, [&](size_t i) {
        return std::nextafter(1.0, 2.0) + static_cast<double>((i * 7919) % 5000) * 0x1p-52;
    }, true);
    add("keys differing in their exponent only", 2000, [&](size_t i) {
        return std::ldexp(1.0, static_cast<int>((i * 13) % 2000) - 1000);
    }, true);
    add("+0, subnormals, +inf", 3000, [&](size_t i) {
        if (i == 17) return 0.0;
        if (i == 2500) return kInf;
        return std::ldexp(static_cast<double>((i * 31) % 3000 + 1), -1074);
    }, true);
    // Ties: fine when every tie group carries one companion.
    add("ties of one companion", 50000, [&](size_t) {
        return static_cast<double>(rng() % 1000) * 0.125;
    }, true, true);
    add("all keys equal, one companion", 1000, [&](size_t) { return 2.5; }, true, true);
    // Ties whose companions differ: only quicksort knows the order.
    add("ties of different companions", 50000, [&](size_t) {
        return static_cast<double>(rng() % 1000) * 0.125;
    }, false);
    add("one tied pair among distinct keys", 10000, [&](size_t i) {
        return i == 9000 ? 1.0 + 0x1p-52 * 4000 : 1.0 + 0x1p-52 * static_cast<double>(i);
    }, false);
    add("all keys equal, different companions", 1000, [&](size_t) { return 2.5; }, false);
    // Keys whose patterns do not order as their values.
    add("a NaN", 1000, [&](size_t i) { return i == 500 ? kNan : static_cast<double>(i); }, false);
    add("a -0", 1000, [&](size_t i) { return i == 3 ? -0.0 : static_cast<double>(i); }, false);
    add("a negative key", 1000, [&](size_t i) { return i == 999 ? -1.0 : static_cast<double>(i); },
        false);
    return rows;
}

// Where the radix sort proves its arrays they are quicksort's, bit for bit;
// where it cannot, it says so, and the caller's quicksort decides.
TEST(RadixSortTest, GivesQuicksortsArraysOrDeclines) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Sorted got = radix(c.keys, c.companion);
        ASSERT_EQ(got.proved, c.proved);
        if (!got.proved) continue;
        const Sorted want = by_quicksort(c.keys, c.companion);
        expect_same_bits(got.keys, want.keys);
        expect_same_bits(got.companion, want.companion);
    }
}

TEST(RadixSortTest, DeclinedUnorderableKeysAreLeftUntouched) {
    for (const Case& c : cases()) {
        const bool unorderable = std::any_of(c.keys.begin(), c.keys.end(),
                                             [](double k) { return !(k >= 0.0) || std::signbit(k); });
        if (!unorderable || c.keys.size() < 256) continue;
        SCOPED_TRACE(c.name);
        const Sorted got = radix(c.keys, c.companion);
        EXPECT_FALSE(got.proved);
        expect_same_bits(got.keys, c.keys);
        expect_same_bits(got.companion, c.companion);
    }
}

// The worst case of the middle-pivot sort is an ordinary input here.
TEST(RadixSortTest, QuadraticInputOfTheMiddlePivotSort) {
    std::mt19937_64 rng(3);
    const std::vector<double> keys = middle_pivot_killer(20000, rng);
    std::vector<double> companion(keys.begin(), keys.end());
    for (double& c : companion) c = -c;

    const Sorted got = radix(keys, companion);
    ASSERT_TRUE(got.proved);
    const Sorted want = by_quicksort(keys, companion);
    expect_same_bits(got.keys, want.keys);
    expect_same_bits(got.companion, want.companion);
}

}  // namespace
