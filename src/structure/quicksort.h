#pragma once

#include <cstdint>

/// Sorts keys[left..right] ascending in place (1-based, inclusive bounds: the
/// first entry of the arrays is index 1) with the middle-pivot partition sort,
/// applying every exchange to companion as well. Entries outside left..right
/// are untouched. Not stable: the order it leaves among equal keys is part of
/// the results (it fixes the rounding of the running sums taken over the
/// sorted arrays), so every caller must sort with exactly this procedure.
/// Recursion depth stays near log2(right - left): the larger part is handled
/// by a loop.
void quicksort(double* keys, double* companion, int32_t left, int32_t right);
