#include "structure/rank_selection.h"

#include <algorithm>
#include <vector>

namespace rank_detail {

namespace {

// The longest range whose counts an int32_t holds.
constexpr size_t kLongestCountedRange = (size_t{1} << 31) - 1;

bool ordered_below(double a, double b) { return ordered_bits(a) < ordered_bits(b); }

}  // namespace

size_t count_ranges(size_t n, Workers threads) {
    const size_t ranges = range_count(n, threads, kMinParallelRange);
    return std::max(ranges, (n + kLongestCountedRange - 1) / kLongestCountedRange);
}

BucketRank bucket_of_rank(const RankCounts& counts, size_t rank) {
    size_t below = 0;
    for (size_t b = 0; b < kRankBuckets; ++b) {
        const auto in = static_cast<size_t>(counts.total[b]);
        if (rank < below + in) return {b, rank - below};
        below += in;
    }
    return {kRankBuckets - 1, 0};
}

double select_among(double* values, size_t m, size_t rank, int shared) {
    // Beyond the direct size, the next digit's buckets narrow the values to
    // the bucket that holds the rank, in place.
    std::vector<int64_t> count;
    if (m > kDirectSelection) count = reserve_integers64(kRankBuckets, "rank selection: counts");
    while (m > kDirectSelection && shared < 64) {
        const int shift = 64 - shared - kRankDigitBits;
        const auto digit = [&](double v) {
            return static_cast<size_t>((ordered_bits(v) >> shift) & (kRankBuckets - 1));
        };
        std::fill(count.begin(), count.end(), 0);
        for (size_t i = 0; i < m; ++i) ++count[digit(values[i])];
        size_t bucket = 0;
        while (rank >= static_cast<size_t>(count[bucket]))
            rank -= static_cast<size_t>(count[bucket++]);
        if (static_cast<size_t>(count[bucket]) < m) {
            size_t kept = 0;
            for (size_t i = 0; i < m; ++i) {
                if (digit(values[i]) == bucket) values[kept++] = values[i];
            }
            m = kept;
        }
        shared += kRankDigitBits;
    }
    // Every value left of one pattern: any of them is the answer.
    if (shared >= 64) return values[rank];
    std::nth_element(values, values + rank, values + m, ordered_below);
    return values[rank];
}

}  // namespace rank_detail
