#pragma once

#include <cstdint>

/// Sorts keys[left..right] ascending in place with the middle-pivot partition
/// sort, applying every exchange to companion as well. Bounds are 1-based and
/// inclusive: `keys` and `companion` point at entry 1, so a whole array of n
/// values is sorted by quicksort(v.data(), w.data(), 1, n). Entries outside
/// left..right are untouched. Not stable: the order it leaves among equal keys
/// is part of the results (it fixes the rounding of the running sums taken
/// over the sorted arrays), so every caller must sort with exactly this
/// procedure. Recursion depth stays below log2(right - left + 1): the larger
/// part is handled by a loop. Any range of 64-bit positions is accepted.
void quicksort(double* keys, double* companion, int64_t left, int64_t right);
