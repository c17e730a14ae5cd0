#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/arrays.h"
#include "base/parallel.h"

/// The value of a given rank among many, exactly, on threads: what
/// std::nth_element gives, without its serial passes over all values. The
/// values are counted by the leading bits of their bit patterns on the
/// threads, the bucket that holds the rank is gathered, and its few values
/// are narrowed by the next bits until a selection among them is cheap. A
/// value of a rank is unique (ties are equal values), so any exact method
/// gives its bits; only -0 and +0 are equal values of two patterns, and here
/// -0 ranks just below +0.
///
/// The values are given by a function value(i) for i in [0, n), called on
/// any thread and more than once for the same i, which must give the same
/// bits each time; a NaN it gives takes no part (so a caller leaves values
/// out by giving NaN).

/// Patterns mapped so that their unsigned order is the order of the values
/// (-0 just below +0; NaNs, never compared here, lie outside -inf..+inf).
constexpr uint64_t ordered_bits(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

constexpr int kRankDigitBits = 16;
constexpr size_t kRankBuckets = size_t{1} << kRankDigitBits;
/// At most this many values are selected among directly (a copy and
/// std::nth_element), without buckets.
constexpr size_t kDirectSelection = size_t{1} << 15;

/// The counts that rank_selection made: how many values are not NaN and,
/// for a large n, how many of each range of [0, n) lie in each bucket of the
/// leading bits; for a small n, a copy of the values.
struct RankCounts {
    size_t n = 0;
    size_t count = 0;  // values not NaN
    size_t ranges = 0;
    std::vector<int32_t> per_range;  // ranges x kRankBuckets
    std::vector<int64_t> total;      // kRankBuckets
    std::vector<double> direct;      // n <= kDirectSelection: the values not NaN
};

namespace rank_detail {

inline size_t bucket_of(double v) {
    return static_cast<size_t>(ordered_bits(v) >> (64 - kRankDigitBits));
}

/// How many ranges the counts of n values use: those of parallel_ranges,
/// more when a range would hold 2^31 values or more.
size_t count_ranges(size_t n, Workers threads);

/// The bucket that holds `rank` and the rank within it.
struct BucketRank {
    size_t bucket = 0;
    size_t rank = 0;
};
BucketRank bucket_of_rank(const RankCounts& counts, size_t rank);

/// The value of 0-based rank `rank` among values[0..m), which it reorders;
/// all of them share their leading `shared` bits of ordered_bits.
double select_among(double* values, size_t m, size_t rank, int shared);

}  // namespace rank_detail

/// Counts the values for value_of_rank: on up to `threads` threads, each
/// value read once. Throws only the allocation failure of its counts (a few
/// MiB).
template <typename Value>
RankCounts count_for_ranks(size_t n, Workers threads, const Value& value) {
    RankCounts counts;
    counts.n = n;
    if (n <= kDirectSelection) {
        counts.direct.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const double v = value(i);
            if (!std::isnan(v)) counts.direct.push_back(v);
        }
        counts.count = counts.direct.size();
        return counts;
    }
    counts.ranges = rank_detail::count_ranges(n, threads);
    counts.per_range = reserve_integers(counts.ranges * kRankBuckets, "rank selection: counts");
    counts.total = reserve_integers64(kRankBuckets, "rank selection: counts");
    std::vector<size_t> kept(counts.ranges, 0);
    parallel_tasks(counts.ranges, threads, [&](size_t r) {
        int32_t* mine = counts.per_range.data() + r * kRankBuckets;
        size_t taken = 0;
        for (size_t i = range_start(n, counts.ranges, r); i < range_start(n, counts.ranges, r + 1);
             ++i) {
            const double v = value(i);
            if (std::isnan(v)) continue;
            ++mine[rank_detail::bucket_of(v)];
            ++taken;
        }
        kept[r] = taken;
    });
    for (size_t r = 0; r < counts.ranges; ++r) {
        const int32_t* mine = counts.per_range.data() + r * kRankBuckets;
        for (size_t b = 0; b < kRankBuckets; ++b) counts.total[b] += mine[b];
        counts.count += kept[r];
    }
    return counts;
}

/// The value of 0-based rank `rank` (0: the smallest) among the values that
/// `counts` counted, with the same `value`, on up to `threads` threads.
/// REQUIRES: rank < counts.count. Reserves a working array of the values of
/// one bucket; throws only its allocation failure (base/arrays.h).
template <typename Value>
double value_of_rank(const RankCounts& counts, size_t rank, Workers threads, const Value& value) {
    if (counts.n <= kDirectSelection) {
        std::vector<double> values = counts.direct;
        return rank_detail::select_among(values.data(), values.size(), rank, 0);
    }
    const rank_detail::BucketRank where = rank_detail::bucket_of_rank(counts, rank);
    const auto m = static_cast<size_t>(counts.total[where.bucket]);
    std::vector<size_t> offset(counts.ranges + 1, 0);
    for (size_t r = 0; r < counts.ranges; ++r) {
        offset[r + 1] =
            offset[r] + static_cast<size_t>(counts.per_range[r * kRankBuckets + where.bucket]);
    }
    const std::unique_ptr<double[]> gathered = reserve_working_reals(m, "rank selection: bucket");
    parallel_tasks(counts.ranges, threads, [&](size_t r) {
        if (offset[r + 1] == offset[r]) return;
        double* out = gathered.get() + offset[r];
        const size_t end = range_start(counts.n, counts.ranges, r + 1);
        for (size_t i = range_start(counts.n, counts.ranges, r); i < end; ++i) {
            const double v = value(i);
            if (!std::isnan(v) && rank_detail::bucket_of(v) == where.bucket) *out++ = v;
        }
    });
    return rank_detail::select_among(gathered.get(), m, where.rank, kRankDigitBits);
}
