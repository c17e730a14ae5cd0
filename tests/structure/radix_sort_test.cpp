/*
 * Runs radix_sort_keys on constructed key arrays and checks the outcome it reports and both arrays
 * it leaves, bit for bit. The reported outcome decides the yardstick: the recursive reference
 * sort, a stable sort of indices, or the input itself. Rows from a table of cases pass through a
 * wrapper that sorts copies, so the caller's arrays stay intact for building the expected result.
 * The threaded test first ties the one-thread run to the reference where the outcome is
 * AsQuicksort, then holds the runs on 2, 3 and 8 threads to that one-thread run.
 */
#include "structure/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "structure/particles.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Sorted {
    RadixSorted outcome;
    std::vector<double> keys, companion;
};

// Takes both arrays by value: the sort works in place on these copies, and the caller can still
// hand its own unsorted arrays to a reference.
Sorted radix(std::vector<double> keys, std::vector<double> companion, int threads = 1) {
    std::vector<double> spare_keys(keys.size()), spare_companion(keys.size());
    const RadixSorted outcome = radix_sort_keys(keys.data(), companion.data(), keys.size(),
                                                spare_keys.data(), spare_companion.data(), threads);
    return {outcome, keys, companion};
}

Sorted by_quicksort(const std::vector<double>& keys, const std::vector<double>& companion) {
    // The reference sort counts entries from 1, so a dummy entry fills index 0; the range 1..n
    // then covers the real entries, and the dummy is dropped again on return.
    std::vector<double> k(1, 0.0), c(1, 0.0);
    k.insert(k.end(), keys.begin(), keys.end());
    c.insert(c.end(), companion.begin(), companion.end());
    reference_quicksort(k, c, 1, static_cast<int64_t>(keys.size()));
    return {RadixSorted::AsQuicksort, std::vector<double>(k.begin() + 1, k.end()),
            std::vector<double>(c.begin() + 1, c.end())};
}

// Sorted by key, equal keys in the order given.
Sorted stably(const std::vector<double>& keys, const std::vector<double>& companion) {
    // Sorting indices instead of keys lets one permutation move keys and companions together. The
    // comparison needs keys without NaN, which would break the strict weak ordering
    // std::stable_sort relies on.
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    Sorted s{RadixSorted::TiesOpen, {}, {}};
    for (size_t i : order) {
        s.keys.push_back(keys[i]);
        s.companion.push_back(companion[i]);
    }
    return s;
}

// Comparing bits tells -0 from +0 and lets a NaN match itself, neither of which == would do. A
// failed ASSERT returns from this helper only; the calling test goes on.
void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "entry " << i;
}

// Keys of `n` entries drawn by `key_of`, companions that tell entries apart
// unless `plain_companion`.
struct Case {
    std::string name;
    std::vector<double> keys, companion;
    // The outcome the sort must report for this row, which also selects the reference its arrays
    // are compared with.
    RadixSorted outcome;
};

std::vector<Case> cases() {
    // One generator with a fixed seed feeds the rows in turn, so inserting or reordering rows that
    // draw from it changes the keys of the later ones.
    std::mt19937_64 rng(20250101);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Case> rows;
    const auto add = [&](std::string name, size_t n, auto key_of, RadixSorted outcome,
                         bool plain_companion = false) {
        Case c{std::move(name), {}, {}, outcome};
        for (size_t i = 0; i < n; ++i) {
            c.keys.push_back(key_of(i));
            c.companion.push_back(plain_companion ? 1.0 : static_cast<double>(i) + 0.5);
        }
        rows.push_back(std::move(c));
    };
    // Plummer-like distances over many binades, all distinct.
    add(
        "distinct distances", 100000,
        [&](size_t) {
            // The factor 0.999 keeps u below 1, where the root would be 0 and the distance
            // infinite; the largest distance is about 38.7.
            const double u = 0.999 * unit(rng);
            return 1.0 / std::sqrt(std::pow(u, -2.0 / 3.0) - 1.0);
        },
        RadixSorted::AsQuicksort);
    add(
        "distinct, fewer than the radix threshold", 100, [&](size_t) { return unit(rng); },
        RadixSorted::AsQuicksort);
    add(
        "keys differing in their low bits only", 5000,
        [&](size_t i) {
            // 7919 and 5000 share no factor, so the remainders are a permutation of 0..4999 and no
            // key repeats. Entry 1 gives 2919, hence 1 + 2920 * 2^-52; the offsets stay below
            // 2^13, so just the lowest 13 bits vary.
            return std::nextafter(1.0, 2.0) + static_cast<double>((i * 7919) % 5000) * 0x1p-52;
        },
        RadixSorted::AsQuicksort);
    // Powers of two from 2^-1000 to 2^999, each once because 13 and 2000 share no factor; they are
    // normal numbers with a zero fraction.
    add(
        "keys differing in their exponent only", 2000,
        [&](size_t i) { return std::ldexp(1.0, static_cast<int>((i * 13) % 2000) - 1000); },
        RadixSorted::AsQuicksort);
    add(
        "+0, subnormals, +inf", 3000,
        [&](size_t i) {
            if (i == 17) return 0.0;
            if (i == 2500) return kInf;
            // Distinct multiples 1..3000 of the smallest subnormal, so their bit patterns are the
            // integers 1..3000, between the pattern of +0 and that of +inf.
            return std::ldexp(static_cast<double>((i * 31) % 3000 + 1), -1074);
        },
        RadixSorted::AsQuicksort);
    // Ties: fine when every tie group carries one companion.
    add(
        "ties of one companion", 50000,
        [&](size_t) { return static_cast<double>(rng() % 1000) * 0.125; }, RadixSorted::AsQuicksort,
        true);
    add(
        "all keys equal, one companion", 1000, [&](size_t) { return 2.5; },
        RadixSorted::AsQuicksort, true);
    // Ties whose companions differ: only quicksort knows the order.
    add(
        "ties of different companions", 50000,
        [&](size_t) { return static_cast<double>(rng() % 1000) * 0.125; }, RadixSorted::TiesOpen);
    add(
        "one tied pair among distinct keys", 10000,
        [&](size_t i) {
            // Entry 9000 repeats the key of entry 4000, while their companions are 9000.5 and
            // 4000.5: a single open tie is enough to change the outcome.
            return i == 9000 ? 1.0 + 0x1p-52 * 4000 : 1.0 + 0x1p-52 * static_cast<double>(i);
        },
        RadixSorted::TiesOpen);
    add(
        "all keys equal, different companions", 1000, [&](size_t) { return 2.5; },
        RadixSorted::TiesOpen);
    // Keys whose patterns do not order as their values.
    add(
        "a NaN", 1000, [&](size_t i) { return i == 500 ? kNan : static_cast<double>(i); },
        RadixSorted::Untouched);
    // -0 equals the +0 of entry 0 by value, but its sign bit puts its pattern, read as an unsigned
    // integer, above those of the positive keys.
    add(
        "a -0", 1000, [&](size_t i) { return i == 3 ? -0.0 : static_cast<double>(i); },
        RadixSorted::Untouched);
    // The offending key is the last entry, so it is missed by a check that stops short of the end.
    add(
        "a negative key", 1000, [&](size_t i) { return i == 999 ? -1.0 : static_cast<double>(i); },
        RadixSorted::Untouched);
    return rows;
}

// Where the radix sort vouches for its arrays they are quicksort's, bit for
// bit; with ties of different companions they are sorted, equal keys in the
// order given; keys it cannot order by their patterns are left untouched.
TEST(RadixSortTest, QuicksortsArraysOrSortedWithTiesOpenOrUntouched) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Sorted got = radix(c.keys, c.companion);
        ASSERT_EQ(got.outcome, c.outcome);
        // The index sort runs just for TiesOpen rows, so its comparison meets no NaN; an Untouched
        // row is compared with its own input.
        const Sorted want =
            c.outcome == RadixSorted::AsQuicksort ? by_quicksort(c.keys, c.companion)
            : c.outcome == RadixSorted::TiesOpen  ? stably(c.keys, c.companion)
                                                  : Sorted{c.outcome, c.keys, c.companion};
        expect_same_bits(got.keys, want.keys);
        expect_same_bits(got.companion, want.companion);
    }
}

// The worst case of the middle-pivot sort is an ordinary input here.
TEST(RadixSortTest, QuadraticInputOfTheMiddlePivotSort) {
    std::mt19937_64 rng(3);
    // The reference sort splits off one entry per partition on this input, so its recursion depth
    // grows with n and its time with n squared; keep n moderate.
    const std::vector<double> keys = middle_pivot_killer(20000, rng);
    std::vector<double> companion(keys.begin(), keys.end());
    for (double& c : companion) c = -c;

    const Sorted got = radix(keys, companion);
    ASSERT_EQ(got.outcome, RadixSorted::AsQuicksort);
    const Sorted want = by_quicksort(keys, companion);
    expect_same_bits(got.keys, want.keys);
    expect_same_bits(got.companion, want.companion);
}

// Arrays long enough to be sorted range by range on threads: the same
// outcome and the same arrays as on one thread, for distinct keys, ties of
// one companion and of several, an odd number of digit passes, and a NaN
// in the last range.
TEST(RadixSortTest, OnThreadsTheSameAsOnOne) {
    std::mt19937_64 rng(11);
    const size_t n = 400000;
    // std::function lets lambdas of different types share one table. "distinct" steps by 7919,
    // which shares no factor with 400000, so no key repeats; "wide" keeps 53 random bits, which a
    // double holds exactly.
    const struct {
        const char* name;
        std::function<double(size_t)> key;
        bool one_companion;
    } kinds[] = {
        {"distinct", [&](size_t i) { return 1.0 + 0x1p-52 * static_cast<double>(i * 7919 % n); },
         false},
        {"wide", [&](size_t) { return std::ldexp(static_cast<double>(rng() >> 11), -60); }, false},
        {"ties of one companion", [&](size_t) { return static_cast<double>(rng() % 5000); }, true},
        {"ties of several", [&](size_t) { return static_cast<double>(rng() % 5000); }, false},
        {"a NaN", [&](size_t i) { return i == n - 3 ? std::nan("") : static_cast<double>(i); },
         false},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<double> keys(n), companion(n);
        for (size_t i = 0; i < n; ++i) {
            keys[i] = kind.key(i);
            // A companion computed from the key is the same throughout a tie group. Otherwise it
            // is one of seven values, and with about 80 entries per key in "ties of several" the
            // groups hold differing companions.
            companion[i] = kind.one_companion ? keys[i] * 3.0 : static_cast<double>(rng() % 7);
        }
        const Sorted one = radix(keys, companion, 1);
        if (one.outcome == RadixSorted::AsQuicksort) {
            const Sorted want = by_quicksort(keys, companion);
            expect_same_bits(one.keys, want.keys);
            expect_same_bits(one.companion, want.companion);
        }
        // 3 does not divide 400000, so that run cannot split the entries into equal ranges.
        for (const int threads : {2, 3, 8}) {
            const Sorted got = radix(keys, companion, threads);
            ASSERT_EQ(got.outcome, one.outcome) << threads;
            expect_same_bits(got.keys, one.keys);
            expect_same_bits(got.companion, one.companion);
        }
    }
}

}  // namespace
