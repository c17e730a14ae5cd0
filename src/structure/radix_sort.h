#pragma once

#include <cstddef>

/// Sorts keys[0..n) ascending, carrying companion, in a few linear passes (an
/// LSD radix sort on the keys' bit patterns), with spare_keys[0..n) and
/// spare_companion[0..n) as working room. Returns whether the arrays are now
/// exactly those quicksort(keys, companion, 1, n) would have left: so they
/// are when every key lies in +0..+inf (where bit patterns order as values
/// do and each value has one pattern) and equal keys carry bit-identical
/// companions, so that the order quicksort leaves among them is no matter.
///
/// On false the input could not be proved to have that one sorted order: a
/// key outside +0..+inf (NaN, negative, -0) leaves the arrays untouched;
/// equal keys with different companions leave them permuted. The caller
/// then restores the input and sorts it with quicksort. Short ranges are
/// sorted by quicksort itself and always return true. Does not allocate.
bool radix_sort_matching_quicksort(double* keys, double* companion, size_t n, double* spare_keys,
                                   double* spare_companion);
