#pragma once

#include <cstddef>
#include <cstdint>

#include "base/parallel.h"

/// Pattern of +inf: up to it the bit patterns of non-negative doubles order
/// as the values do, and each value has one pattern.
constexpr uint64_t kInfinityBits = 0x7FF0000000000000ull;

/// What radix_sort_keys left in its arrays.
enum class RadixSorted : uint8_t {
    // Exactly the arrays quicksort(keys, companion, 1, n) would have left.
    AsQuicksort,
    // Sorted ascending by key, but some equal keys carry different
    // companions, which quicksort may leave in another order among
    // themselves (here they keep the order they had).
    TiesOpen,
    // Nothing done: a key lies outside +0..+inf (NaN, negative, -0), where
    // bit patterns do not order as values.
    Untouched,
};

/// Sorts keys[0..n) ascending, carrying companion, in a few linear passes (an
/// LSD radix sort on the keys' bit patterns, stable), with spare_keys[0..n)
/// and spare_companion[0..n) as working room. When every key lies in
/// +0..+inf (where bit patterns order as values do and each value has one
/// pattern) the sorted order is unique up to the order among equal keys, and
/// that order is no matter where equal keys carry bit-identical companions:
/// the arrays are then quicksort's. Short ranges are sorted by quicksort
/// itself (AsQuicksort). On up to `threads` threads, each pass counted and
/// moved range by range with the same result as on one. Does not allocate
/// but for the counts of the threads' ranges.
RadixSorted radix_sort_keys(double* keys, double* companion, size_t n, double* spare_keys,
                            double* spare_companion, Workers threads = 1);
