#include "structure/radix_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "structure/quicksort.h"

namespace {

// Below this many entries quicksort is as fast and needs no proof.
constexpr size_t kQuicksortBelow = 256;
// Digits of at most 8 bits: the 256 write positions of each array stay
// within the TLB's reach (11-bit digits measured three times slower on 10^8
// keys, for two passes fewer).
constexpr int kMaxDigitBits = 8;
constexpr size_t kMaxBuckets = size_t{1} << kMaxDigitBits;

using Counts = std::array<size_t, kMaxBuckets>;

inline uint64_t pattern(double value) { return std::bit_cast<uint64_t>(value); }

void count_digits(const double* keys, size_t n, int shift, uint64_t mask, Counts& count) {
    std::fill(count.begin(), count.end(), size_t{0});
    for (size_t i = 0; i < n; ++i) ++count[(pattern(keys[i]) >> shift) & mask];
}

// Moves every entry to its place by the digit at `shift`, in the order met
// (the pass is stable), and counts the digit at `next_shift` on the way.
template <bool kCountNext>
void scatter(const double* keys, const double* companion, size_t n, double* to_keys,
             double* to_companion, int shift, uint64_t mask, const Counts& count, int next_shift,
             Counts& next_count) {
    Counts place;
    size_t start = 0;
    for (size_t d = 0; d <= mask; ++d) {
        place[d] = start;
        start += count[d];
    }
    if constexpr (kCountNext) std::fill(next_count.begin(), next_count.end(), size_t{0});
    for (size_t i = 0; i < n; ++i) {
        const uint64_t bits = pattern(keys[i]);
        const size_t at = place[(bits >> shift) & mask]++;
        to_keys[at] = keys[i];
        to_companion[at] = companion[i];
        if constexpr (kCountNext) ++next_count[(bits >> next_shift) & mask];
    }
}

// On threads: arrays of at least this many entries a range.
constexpr size_t kParallelSortRange = size_t{1} << 16;

// The same sort on `ranges` ranges side by side: each pass counts the digits
// of every range, gives each range its places after those of the ranges
// before it (so the pass stays stable), and moves each range's entries.
RadixSorted radix_sort_on_ranges(double* keys, double* companion, size_t n, double* spare_keys,
                                 double* spare_companion, Workers threads, size_t ranges) {
    std::vector<uint64_t> range_varying(ranges, 0);
    std::vector<char> range_in(ranges, 1);
    const uint64_t first = pattern(keys[0]);
    parallel_tasks(ranges, threads, [&](size_t r) {
        uint64_t varying = 0;
        bool in_range = true;
        for (size_t i = range_start(n, ranges, r); i < range_start(n, ranges, r + 1); ++i) {
            const uint64_t bits = pattern(keys[i]);
            in_range &= bits <= kInfinityBits;
            varying |= bits ^ first;
        }
        range_varying[r] = varying;
        range_in[r] = in_range;
    });
    uint64_t varying = 0;
    for (size_t r = 0; r < ranges; ++r) {
        if (!range_in[r]) return RadixSorted::Untouched;
        varying |= range_varying[r];
    }
    const int sorted_bits = static_cast<int>(std::bit_width(varying));
    const int passes = (sorted_bits + kMaxDigitBits - 1) / kMaxDigitBits;
    const int digit_bits = passes > 0 ? (sorted_bits + passes - 1) / passes : 0;
    const uint64_t mask = (uint64_t{1} << digit_bits) - 1;

    std::vector<Counts> count(ranges);
    double* from_keys = keys;
    double* from_companion = companion;
    double* to_keys = spare_keys;
    double* to_companion = spare_companion;
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = pass * digit_bits;
        parallel_tasks(ranges, threads, [&](size_t r) {
            const size_t begin = range_start(n, ranges, r);
            count_digits(from_keys + begin, range_start(n, ranges, r + 1) - begin, shift, mask,
                         count[r]);
        });
        // A digit all keys share moves nothing.
        const size_t shared = (pattern(from_keys[0]) >> shift) & mask;
        size_t with_shared = 0;
        for (const Counts& c : count) with_shared += c[shared];
        if (with_shared == n) continue;
        size_t start = 0;
        for (size_t d = 0; d <= mask; ++d) {
            for (Counts& c : count) {
                const size_t entries = c[d];
                c[d] = start;
                start += entries;
            }
        }
        parallel_tasks(ranges, threads, [&](size_t r) {
            Counts& place = count[r];
            for (size_t i = range_start(n, ranges, r); i < range_start(n, ranges, r + 1); ++i) {
                const uint64_t bits = pattern(from_keys[i]);
                const size_t at = place[(bits >> shift) & mask]++;
                to_keys[at] = from_keys[i];
                to_companion[at] = from_companion[i];
            }
        });
        std::swap(from_keys, to_keys);
        std::swap(from_companion, to_companion);
    }
    if (from_keys != keys) {
        parallel_ranges(n, threads, kParallelSortRange, [&](size_t begin, size_t end) {
            std::copy(from_keys + begin, from_keys + end, keys + begin);
            std::copy(from_companion + begin, from_companion + end, companion + begin);
        });
    }
    std::vector<char> open(ranges, 0);
    parallel_tasks(ranges, threads, [&](size_t r) {
        const size_t begin = std::max<size_t>(range_start(n, ranges, r), 1);
        for (size_t i = begin; i < range_start(n, ranges, r + 1); ++i) {
            if (pattern(keys[i]) == pattern(keys[i - 1]) &&
                pattern(companion[i]) != pattern(companion[i - 1])) {
                open[r] = 1;
                return;
            }
        }
    });
    for (const char o : open) {
        if (o) return RadixSorted::TiesOpen;
    }
    return RadixSorted::AsQuicksort;
}

}  // namespace

RadixSorted radix_sort_keys(double* keys, double* companion, size_t n, double* spare_keys,
                            double* spare_companion, Workers threads) {
    if (threads.count > 1 && n >= 2 * kParallelSortRange) {
        const size_t ranges = std::min(n / kParallelSortRange, static_cast<size_t>(threads.count));
        return radix_sort_on_ranges(keys, companion, n, spare_keys, spare_companion, threads,
                                    ranges);
    }
    if (n < kQuicksortBelow) {
        quicksort(keys, companion, 1, static_cast<int64_t>(n));
        return RadixSorted::AsQuicksort;
    }
    const uint64_t first = pattern(keys[0]);
    uint64_t varying = 0;
    bool in_range = true;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t bits = pattern(keys[i]);
        in_range &= bits <= kInfinityBits;
        varying |= bits ^ first;
    }
    if (!in_range) return RadixSorted::Untouched;

    // Only the bits in which some keys differ are sorted on, in an even
    // number of passes, so that the last one writes back into `keys`.
    const int sorted_bits = static_cast<int>(std::bit_width(varying));
    int passes = (sorted_bits + kMaxDigitBits - 1) / kMaxDigitBits;
    passes += passes & 1;
    const int digit_bits = passes > 0 ? (sorted_bits + passes - 1) / passes : 0;
    const uint64_t mask = (uint64_t{1} << digit_bits) - 1;

    double* from_keys = keys;
    double* from_companion = companion;
    double* to_keys = spare_keys;
    double* to_companion = spare_companion;
    Counts count, next_count;
    if (passes > 0) count_digits(keys, n, 0, mask, count);
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = pass * digit_bits;
        const int next_shift = shift + digit_bits;
        const bool last = pass + 1 == passes;
        // A digit all keys share moves nothing.
        if (count[(pattern(from_keys[0]) >> shift) & mask] == n) {
            if (!last) count_digits(from_keys, n, next_shift, mask, count);
            continue;
        }
        if (last) {
            scatter<false>(from_keys, from_companion, n, to_keys, to_companion, shift, mask, count,
                           next_shift, next_count);
        } else {
            scatter<true>(from_keys, from_companion, n, to_keys, to_companion, shift, mask, count,
                          next_shift, next_count);
            count = next_count;
        }
        std::swap(from_keys, to_keys);
        std::swap(from_companion, to_companion);
    }
    if (from_keys != keys) {
        std::copy(from_keys, from_keys + n, keys);
        std::copy(from_companion, from_companion + n, companion);
    }

    for (size_t i = 1; i < n; ++i) {
        if (pattern(keys[i]) == pattern(keys[i - 1]) &&
            pattern(companion[i]) != pattern(companion[i - 1])) {
            return RadixSorted::TiesOpen;
        }
    }
    return RadixSorted::AsQuicksort;
}
