#include "structure/quicksort.h"

#include <utility>

namespace {

// Positions are 1-based as at the interface; entry n lives at keys[n - 1].
// They are held in 64 bits because the scans may step one past either end
// of a range that reaches the 32-bit limit.
using Position = int64_t;

// Partitions keys[left..right] around the value of its middle entry and
// returns the final scan positions: keys[left..j] and keys[i..right] remain to
// be sorted, with j < i.
std::pair<Position, Position> partition(double* keys, double* companion, Position left,
                                        Position right) {
    // The pivot is a copy: the entry it came from may be exchanged away below.
    const double pivot = keys[(left + right) / 2 - 1];
    Position i = left;
    Position j = right;
    while (i <= j) {
        // No bound tests: each scan stops at the pivot value itself or at a
        // value that an earlier exchange left behind it.
        while (keys[i - 1] < pivot) ++i;
        while (keys[j - 1] > pivot) --j;
        if (i <= j) {
            std::swap(keys[i - 1], keys[j - 1]);
            std::swap(companion[i - 1], companion[j - 1]);
            ++i;
            --j;
        }
    }
    return {i, j};
}

void sort_range(double* keys, double* companion, Position left, Position right) {
    // The two parts are disjoint, so sorting the smaller one first by
    // recursion and the larger one next by this loop leaves exactly the
    // arrays that sorting left..j before i..right would; the depth stays
    // below log2 of the range length whatever the input.
    while (left < right) {
        const auto [i, j] = partition(keys, companion, left, right);
        if (j - left < right - i) {
            if (left < j) sort_range(keys, companion, left, j);
            left = i;
        } else {
            if (i < right) sort_range(keys, companion, i, right);
            right = j;
        }
    }
}

}  // namespace

void quicksort(double* keys, double* companion, int64_t left, int64_t right) {
    sort_range(keys, companion, left, right);
}
