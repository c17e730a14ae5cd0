#include "structure/cut_radius.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "base/arrays.h"
#include "base/parallel.h"
#include "structure/quicksort.h"

// How the selection matches the sort.
//
// Sorted ascending, the keys beyond a key d (in walk order) fill one end of the
// array and the entries equal to d the block next to them, whatever order
// quicksort leaves inside either part. The walk therefore stops at key d
// exactly when its sum over the entries beyond d is still below the threshold
// T and its sum over those and the tie group of d has reached T. Only the
// order of the additions is unknown, and for non-negative terms it can move a
// sum only by a bounded amount:
//
// Let 2^E >= T and h = 2^(E-54), half an ulp of the binade below 2^E. While a
// running sum stays below T, every exact intermediate x = S + L is below T too
// (rounding to nearest is monotone and T is a double, so x >= T would give
// fl(x) >= T), hence below 2^E, and is rounded by at most h. After k terms of
// exact sum P, then, S >= P - (k-1) h as long as the walk has not stopped, and
// S <= P + (k-1) h as long as P + (k-1) h < T. So, with A the exact light of
// the n_a entries beyond d and B that of those n_b entries and the ties of d:
//
//   A + (n_a - 1) h < T   the walk is still below T when it reaches d's group,
//   B - (n_b - 1) h >= T  and it has stopped once that group is added.
//
// Fewer additions may round. A light that is a multiple of 2h (the ulp of the
// binade below 2^E, so a multiple of the ulp of every binade below it) adds
// exactly to a sum while the sum stays in its binade; it can round only where
// it carries the sum into a higher binade, which happens at most once per
// binade, as the sum never decreases. So (n - 1) h may be replaced by r h,
// r the number of lights that are not such multiples plus the binades from
// the smallest positive light up to 2^E (rounding_additions). Lights of few
// significant bits, like the 1 of two species of light 1 and 2^3.5, thin the
// margin so.
//
// A and B are sums of light in long double (64-bit significand), partly taken
// as the total minus the light of the nearer entries. Over the n terms of any
// summation tree of non-negative terms a long double sum is off by at most
// about n 2^-64 of itself; every sum here is at most the total light L and is
// built from at most 2N terms or their difference from the total, so
// e = (4N + 16) 2^-62 L bounds the error of each, several times over. The
// tests are made with A + e and B - e. When either fails, the margin is too
// thin to tell and the caller sorts and walks instead.
//
// With equal lights the walk's sums are those of m copies of one value in any
// order, so the number of entries it takes is known beforehand; the key is
// then the one of that rank, found exactly.
//
// Finding d: a scan over all entries sums the light beyond a window of keys
// and gathers the entries inside it (up to a buffer's size) with a histogram
// of them; the histogram picks a narrower window where the buffer overflows,
// and the gathered entries are narrowed the same way, then sorted and walked.
// Keys are compared by their bit patterns, which order non-negative doubles
// as their values do; a distance is never -0 (a sum of squares is +0 at
// least), so each key value has one pattern.

namespace {

constexpr size_t kWindowEntries = kGatheredEntries;
constexpr int kBucketBits = 12;
constexpr size_t kBuckets = size_t{1} << kBucketBits;
// A window this small is sorted and walked rather than narrowed further.
constexpr size_t kSortedWindow = 256;
// Equal lights: a window this small of a small source is selected among
// rather than narrowed further.
constexpr size_t kSelectedWindow = size_t{1} << 12;
// Each narrowing takes at least 11 bits off the window's range, and a wrong
// guess costs two more scans, so this is never reached on keys the selection
// can handle; it only bounds the work on sums too close to call.
constexpr int kMaxScans = 16;

inline uint64_t key_bits(double value) { return std::bit_cast<uint64_t>(value); }
constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kFractionBits = (uint64_t{1} << 52) - 1;
inline double key_value(uint64_t bits) { return std::bit_cast<double>(bits); }

// What one scan found about a window of keys.
struct WindowScan {
    size_t before_count = 0;  // entries the walk meets before the window
    long double before_light = 0.0L;
    size_t window_count = 0;
    long double window_light = 0.0L;
    int shift = 0;  // bucket b holds the patterns low + (b << shift) onwards
    size_t buckets = 0;
};

// What one range of a scan found: the entries before the window and inside
// it, with their light (range==0 windows only for the latter).
struct RangeScan {
    size_t before = 0;
    long double before_light = 0.0L;
    size_t inside = 0;
    long double window_light = 0.0L;
};

// Scans key[begin..end) (with light) for `window`, counting and summing into
// the given buckets (zeroed here) and gathering the window's entries into
// out_key / out_light, the first `room` of them. `key` and `light` may be
// the gathering buffer itself when begin is 0, since an entry is never
// written ahead of its reading.
template <bool kWeighted, bool kOutside>
RangeScan scan_range(const double* key, const double* light, size_t begin, size_t end,
                     KeyBits window, int shift, size_t buckets, int32_t* bucket_count,
                     double* bucket_light, double* out_key, double* out_light, size_t room) {
    const uint64_t range = window.high - window.low;
    std::fill_n(bucket_count, buckets, 0);
    std::fill_n(bucket_light, buckets, 0.0);
    size_t before = 0;
    size_t inside = 0;
    // Two partial sums of the light before the window, over the even and the
    // odd entries: a long double addition takes a few cycles, and two chains
    // run side by side (the sum is still one of the trees the error bound
    // allows).
    long double before_light[2] = {0.0L, 0.0L};
    long double window_light = 0.0L;
    const auto visit = [&](size_t i, long double& light_sum) {
        const double k = key[i];
        const uint64_t bits = key_bits(k);
        // Counted without a branch: the side of a window in the middle of the
        // keys is a coin toss for the branch predictor. An entry not before
        // the window adds its light masked to +0, which leaves the sum as it
        // is.
        const bool is_before = kOutside ? bits > window.high : bits < window.low;
        before += is_before;
        if constexpr (kWeighted) {
            const uint64_t keep = uint64_t{0} - static_cast<uint64_t>(is_before);
            light_sum += std::bit_cast<double>(key_bits(light[i]) & keep);
        }
        if (bits - window.low <= range) {
            const size_t bucket = static_cast<size_t>((bits - window.low) >> shift);
            ++bucket_count[bucket];
            double l = 0.0;
            if constexpr (kWeighted) {
                l = light[i];
                bucket_light[bucket] += l;
                if (range == 0) window_light += l;
            }
            if (inside < room) {
                out_key[inside] = k;
                if constexpr (kWeighted) out_light[inside] = l;
            }
            ++inside;
        }
    };
    size_t i = begin;
    for (; i + 1 < end; i += 2) {
        visit(i, before_light[0]);
        visit(i + 1, before_light[1]);
    }
    if (i < end) visit(i, before_light[0]);
    RangeScan scan;
    scan.before = before;
    scan.before_light = before_light[0] + before_light[1];
    scan.inside = inside;
    scan.window_light = window_light;
    return scan;
}

// Gathers the entries of key[begin..end) inside `window` into out_key /
// out_light (room enough for all of them assumed).
template <bool kWeighted>
void gather_window(const double* key, const double* light, size_t begin, size_t end, KeyBits window,
                   double* out_key, double* out_light) {
    const uint64_t range = window.high - window.low;
    size_t at = 0;
    for (size_t i = begin; i < end; ++i) {
        if (key_bits(key[i]) - window.low <= range) {
            out_key[at] = key[i];
            if constexpr (kWeighted) out_light[at] = light[i];
            ++at;
        }
    }
}

// The ranges a scan of n entries on up to `threads` threads is split into:
// 1 below kParallelScanEntries a range, where the threads' start costs more
// than they save.
constexpr size_t kParallelScanEntries = size_t{1} << 16;
size_t scan_ranges(size_t n, Workers threads) {
    return std::max<size_t>(1, range_count(n, threads, kParallelScanEntries));
}

// Room for `ranges` ranges' buckets in the scratch.
void reserve_range_buckets(CutScratch& scratch, size_t ranges) {
    const size_t size = ranges * kBuckets;
    if (scratch.range_count.size() < size) {
        scratch.range_count = reserve_integers(size, "cut radius: bucket counts of the threads");
        scratch.range_light = reserve_reals(size, "cut radius: bucket luminosities of the threads");
    }
}

// Scans key[0..n) (with light) for `window`. Gathers the window's entries into
// the scratch buffer, the first kWindowEntries of them, in the order of the
// arrays; `key` and `light` may be that buffer itself (then n <=
// kWindowEntries and the scan runs on this thread alone). Over larger arrays
// the ranges of up to `threads` threads are scanned side by side and their
// counts and sums added up: the counts and the gathered entries are those
// of one scan, the sums of light are other trees of the same terms, within
// the error bound as before (and the bucket sums only aim).
template <bool kWeighted, bool kOutside>
WindowScan scan_window(const double* key, const double* light, size_t n, KeyBits window,
                       CutScratch& scratch, Workers threads) {
    WindowScan scan;
    const uint64_t range = window.high - window.low;
    scan.shift = std::max(0, static_cast<int>(std::bit_width(range)) - kBucketBits);
    scan.buckets = static_cast<size_t>(range >> scan.shift) + 1;
    int32_t* bucket_count = scratch.bucket_count.data();
    double* bucket_light = scratch.bucket_light.data();
    double* out_key = scratch.key.get();
    double* out_light = scratch.light.get();
    const bool in_buffer = key == out_key;
    const size_t ranges = in_buffer ? 1 : scan_ranges(n, threads);

    long double window_light = 0.0L;
    if (ranges == 1) {
        const RangeScan one = scan_range<kWeighted, kOutside>(
            key, light, 0, n, window, scan.shift, scan.buckets, bucket_count, bucket_light, out_key,
            out_light, kWindowEntries);
        scan.before_count = one.before;
        scan.before_light = one.before_light;
        scan.window_count = one.inside;
        window_light = one.window_light;
    } else {
        reserve_range_buckets(scratch, ranges);
        // Each range gathers into its own share of the buffer; the shares are
        // closed up afterwards, or gathered again where one overflowed.
        const size_t share = kWindowEntries / ranges;
        std::vector<RangeScan> parts(ranges);
        parallel_tasks(ranges, threads, [&](size_t r) {
            parts[r] = scan_range<kWeighted, kOutside>(
                key, light, range_start(n, ranges, r), range_start(n, ranges, r + 1), window,
                scan.shift, scan.buckets, scratch.range_count.data() + r * kBuckets,
                scratch.range_light.data() + r * kBuckets, out_key + r * share,
                out_light + r * share, share);
        });
        std::fill_n(bucket_count, scan.buckets, 0);
        std::fill_n(bucket_light, scan.buckets, 0.0);
        bool overflowed = false;
        std::vector<size_t> offset(ranges + 1, 0);
        for (size_t r = 0; r < ranges; ++r) {
            const RangeScan& part = parts[r];
            scan.before_count += part.before;
            scan.before_light += part.before_light;
            window_light += part.window_light;
            offset[r + 1] = offset[r] + part.inside;
            overflowed = overflowed || part.inside > share;
            const int32_t* count = scratch.range_count.data() + r * kBuckets;
            const double* sum = scratch.range_light.data() + r * kBuckets;
            for (size_t b = 0; b < scan.buckets; ++b) {
                bucket_count[b] += count[b];
                bucket_light[b] += sum[b];
            }
        }
        scan.window_count = offset[ranges];
        if (scan.window_count <= kWindowEntries) {
            if (!overflowed) {
                // Every destination lies at or before its share: moved in
                // order, nothing is overwritten before it is moved.
                for (size_t r = 1; r < ranges; ++r) {
                    std::memmove(out_key + offset[r], out_key + r * share,
                                 parts[r].inside * sizeof(double));
                    if constexpr (kWeighted) {
                        std::memmove(out_light + offset[r], out_light + r * share,
                                     parts[r].inside * sizeof(double));
                    }
                }
            } else {
                parallel_tasks(ranges, threads, [&](size_t r) {
                    gather_window<kWeighted>(key, light, range_start(n, ranges, r),
                                             range_start(n, ranges, r + 1), window,
                                             out_key + offset[r], out_light + offset[r]);
                });
            }
        }
    }
    // A window of one key is that key's tie group, whose light the margin
    // tests need to long double accuracy; for a wider one the bucket sums are
    // enough to see on which side the stop lies.
    if (range != 0) {
        window_light = 0.0L;
        for (size_t b = 0; b < scan.buckets; ++b) window_light += bucket_light[b];
    }
    scan.window_light = window_light;
    return scan;
}

// The bucket of the last scan in which the walk is expected to stop, as a
// window: the sums per bucket are plain doubles, good enough to aim with (the
// next scan checks).
template <bool kWeighted, bool kOutside>
KeyBits aimed_bucket(const WindowScan& scan, KeyBits window, const CutScratch& scratch,
                     size_t walked, long double light_walked, const CutQuery& query) {
    size_t pick = kOutside ? 0 : scan.buckets - 1;
    for (size_t step = 0; step < scan.buckets; ++step) {
        const size_t b = kOutside ? scan.buckets - 1 - step : step;
        walked += static_cast<size_t>(scratch.bucket_count[b]);
        light_walked += scratch.bucket_light[b];
        if (kWeighted ? light_walked >= query.threshold : walked >= query.steps) {
            pick = b;
            break;
        }
    }
    KeyBits bucket;
    bucket.low = window.low + (static_cast<uint64_t>(pick) << scan.shift);
    bucket.high = std::min(window.high, bucket.low + ((uint64_t{1} << scan.shift) - 1));
    return bucket;
}

// The two margin tests of the note at the top: `before` is the light of the
// `n_before` entries walked ahead of the tie group, `through` that of the
// `n_through` entries up to and including it, each within `error` of its
// exact value; at most `rounding_steps` additions of the walk round.
// threshold > 0 and finite.
bool walk_stops_in_group(long double before, size_t n_before, long double through, size_t n_through,
                         double threshold, long double error, size_t rounding_steps) {
    int exponent = 0;
    std::frexp(threshold, &exponent);  // threshold < 2^exponent
    const long double h = std::ldexp(1.0L, exponent - 54);
    // Room for the rounding of these few operations themselves.
    constexpr long double kRoom = 0x1p-60L;
    const long double t = threshold;
    const auto rounded = [&](size_t entries) {
        return static_cast<long double>(std::min(entries - 1, rounding_steps));
    };
    if (n_before > 0) {
        const long double most = before + error + h * rounded(n_before) + (before + t) * kRoom;
        if (!(most < t)) return false;
    }
    const long double least = through - error - h * rounded(n_through) - (through + t) * kRoom;
    return least > t;
}

// Sorts the m gathered entries and walks them group by group from the walk's
// end, after `walked` entries of light `light_walked` beyond the window.
template <bool kOutside>
std::optional<double> walk_gathered(CutScratch& scratch, size_t m, size_t walked,
                                    long double light_walked, double threshold, long double error,
                                    size_t rounding_steps) {
    double* key = scratch.key.get();
    double* light = scratch.light.get();
    quicksort(key, light, 1, static_cast<int32_t>(m));
    size_t taken = 0;
    while (taken < m) {
        const double group_key = key[kOutside ? m - 1 - taken : taken];
        long double group_light = 0.0L;
        size_t group_count = 0;
        while (taken < m) {
            const size_t j = kOutside ? m - 1 - taken : taken;
            if (key[j] != group_key) break;
            group_light += light[j];
            ++group_count;
            ++taken;
        }
        const long double through = light_walked + group_light;
        if (through >= threshold) {
            if (walk_stops_in_group(light_walked, walked, through, walked + group_count, threshold,
                                    error, rounding_steps)) {
                return group_key;
            }
            return std::nullopt;
        }
        light_walked = through;
        walked += group_count;
    }
    return std::nullopt;
}

// The search from the query's span (or guess), or from a window whose
// entries are already in the buffer (`resume`).
template <bool kWeighted, bool kOutside>
std::optional<double> select_in_windows(const CutQuery& query, CutScratch& scratch,
                                        const GatheredWindow* resume = nullptr) {
    KeyBits window = query.span;
    if (query.guess.low <= query.guess.high) {
        const KeyBits guess{std::max(query.guess.low, query.span.low),
                            std::min(query.guess.high, query.span.high)};
        if (guess.low <= guess.high) window = guess;
    }
    const double* key = query.key;
    const double* light = query.light;
    size_t n = query.count;
    bool in_buffer = false;
    // Walked ahead of the current source: the entries outside the arrays (if
    // any) for the arrays; what the earlier scans counted as well once the
    // search is inside the buffer.
    size_t walked = query.partial ? query.outer_count : 0;
    long double light_walked = query.partial ? query.outer_light : 0.0L;
    const size_t all_entries = query.count + walked;
    const long double error =
        static_cast<long double>(4 * all_entries + 16) * 0x1p-62L * query.total_light;
    // The keys the stop is sought among.
    KeyBits span = query.span;
    if (resume != nullptr) {
        span = resume->window;
        window = span;
        key = resume->key;
        light = resume->light;
        n = resume->entries;
        in_buffer = key == scratch.key.get();
        walked = resume->walked;
        light_walked = resume->light_walked;
    }

    for (int scans = 0; scans < kMaxScans; ++scans) {
        const WindowScan scan =
            scan_window<kWeighted, kOutside>(key, light, n, window, scratch, query.threads);
        const size_t walked_to = walked + scan.before_count;
        const long double light_to = light_walked + scan.before_light;
        const bool stops_before =
            kWeighted ? light_to >= query.threshold : walked_to >= query.steps;
        const bool stops_by_end = kWeighted ? light_to + scan.window_light >= query.threshold
                                            : walked_to + scan.window_count >= query.steps;
        if (stops_before || !stops_by_end) {
            // Inside the buffer the window was aimed with sums this close to
            // the threshold: a thin margin either way.
            if (in_buffer) return std::nullopt;
            const bool stop_is_above = stops_before == kOutside;
            if (stop_is_above) {
                if (window.high >= span.high) return std::nullopt;
                window = {window.high + 1, span.high};
            } else {
                if (window.low <= span.low) return std::nullopt;
                window = {span.low, window.low - 1};
            }
            continue;
        }
        if (window.low == window.high) {
            if (kWeighted && !walk_stops_in_group(light_to, walked_to, light_to + scan.window_light,
                                                  walked_to + scan.window_count, query.threshold,
                                                  error, query.rounding_steps)) {
                return std::nullopt;
            }
            return key_value(window.low);
        }
        // Where the source itself is small, narrowing a large window by one
        // more scan costs less than the selection among all its entries.
        const bool narrow_first = n <= kWindowEntries && scan.window_count > kSelectedWindow;
        if (scan.window_count <= kWindowEntries) {
            if (!kWeighted && !narrow_first) {
                // The walk's stop is entry `rank` (from its end) of the window.
                const size_t rank = query.steps - walked_to;
                const size_t index = kOutside ? scan.window_count - rank : rank - 1;
                double* gathered = scratch.key.get();
                std::nth_element(gathered, gathered + index, gathered + scan.window_count);
                return gathered[index];
            } else {
                if (kWeighted && scan.window_count <= kSortedWindow) {
                    return walk_gathered<kOutside>(scratch, scan.window_count, walked_to, light_to,
                                                   query.threshold, error, query.rounding_steps);
                }
                key = scratch.key.get();
                light = scratch.light.get();
                n = scan.window_count;
                in_buffer = true;
                walked = walked_to;
                light_walked = light_to;
            }
        }
        window =
            aimed_bucket<kWeighted, kOutside>(scan, window, scratch, walked_to, light_to, query);
    }
    return std::nullopt;
}

// ---- equal keys of unknown order ----------------------------------------

enum class GroupStep : uint8_t { Continue, Stop, Unknown };

// Adds the `count` lights of one group of equal keys to `sum` as the walk
// would, in whatever order quicksort left them: Stop when every order reaches
// the threshold within the group, Continue (with `sum` advanced) when none
// does and all end on the same sum, Unknown when the order decides.
GroupStep walk_tie_group(const double* light, size_t count, double threshold, double& sum) {
    bool same = true;
    for (size_t i = 1; i < count; ++i) same = same && key_bits(light[i]) == key_bits(light[0]);
    if (same) {
        for (size_t i = 0; i < count; ++i) {
            sum += light[i];
            if (sum >= threshold) return GroupStep::Stop;
        }
        return GroupStep::Continue;
    }
    if (count > kMostOrdersTried) return GroupStep::Unknown;
    size_t order[kMostOrdersTried];
    for (size_t i = 0; i < count; ++i) order[i] = i;
    bool first = true;
    bool stops = false;
    uint64_t end = 0;
    do {
        double s = sum;
        bool stopped = false;
        for (size_t i = 0; i < count && !stopped; ++i) {
            s += light[order[i]];
            stopped = s >= threshold;
        }
        if (first) {
            stops = stopped;
            end = key_bits(s);
            first = false;
        } else if (stopped != stops || (!stopped && key_bits(s) != end)) {
            return GroupStep::Unknown;
        }
    } while (std::next_permutation(order, order + count));
    if (stops) return GroupStep::Stop;
    sum = key_value(end);
    return GroupStep::Continue;
}

// The number of entries from key[first] on, toward lower indices when `down`,
// within `left` entries, whose key equals key[first].
size_t tie_group_size(const double* key, size_t first, size_t left, bool down) {
    size_t count = 1;
    while (count < left && key[down ? first - count : first + count] == key[first]) ++count;
    return count;
}

// ---- the grid walk --------------------------------------------------------
//
// Where the margins are too thin, the running sum of the walk can still be
// followed exactly without sorting most entries. Let the sum S lie in the
// binade [2^(j-1), 2^j), where the doubles are the multiples of q = 2^(j-53),
// and let r be l / q rounded to the nearest integer (l / q is exact: a
// scaling by a power of two). If l / q is not halfway between two integers
// and S + r q < 2^j, then S + l rounds to S + r q exactly: the exact sum lies
// within q / 2 of that multiple of q and below 2^j. So while the walk's sum
// stays in one binade, every light adds its own rounded r q whatever the
// order: the sum over any set of entries walked there is a plain integer sum.
//
// One histogram scan over all keys sums the light of each bucket of keys
// roughly; along the walk that gives where the sum lies at each bucket's
// edges, within a slack. A bucket in which the sum surely stays in one binade
// and below the threshold is "on a grid": a second scan adds up its r in
// that binade's grid. The other buckets (where the sum starts from 0, crosses
// a power of two or reaches the threshold: about log2 of the bucket count of
// them) are gathered, sorted and walked entry by entry. The walk then goes
// bucket by bucket with the exact double sum, and checks for each bucket on a
// grid that the sum really lies in its binade and stays below both 2^j and
// the threshold; a rough guess that was wrong only ends in nothing, never in
// a wrong key.

// x + 2^52 - 2^52 is x rounded to an integer, ties to even, for x in [0, 2^52).
constexpr double kIntegerRounding = 0x1p52;
// Sums smaller than this are not put on a grid (the scale 2^(53-j) of their
// grid would not be a double).
constexpr double kSmallestGridSum = 0x1p-960;

// The buckets of the keys of a whole query: bucket b holds the patterns
// span.low + (b << shift) onwards.
struct BucketScan {
    int shift = 0;
    size_t buckets = 0;
    size_t ranges = 1;  // of the scan over threads
};

// Counts the entries of each bucket and sums their light, in plain doubles:
// enough to aim with. Over many entries the ranges of up to query.threads
// threads are counted side by side; their own counts stay in the scratch
// (range_count) for gather_entries.
BucketScan histogram(const CutQuery& query, CutScratch& scratch) {
    BucketScan scan;
    const uint64_t range = query.span.high - query.span.low;
    scan.shift = std::max(0, static_cast<int>(std::bit_width(range)) - kBucketBits);
    scan.buckets = static_cast<size_t>(range >> scan.shift) + 1;
    const size_t n = query.count;
    scan.ranges = scan_ranges(n, query.threads);
    reserve_range_buckets(scratch, scan.ranges);
    parallel_tasks(scan.ranges, query.threads, [&](size_t r) {
        int32_t* count = scratch.range_count.data() + r * kBuckets;
        double* light = scratch.range_light.data() + r * kBuckets;
        std::fill_n(count, scan.buckets, 0);
        std::fill_n(light, scan.buckets, 0.0);
        const size_t end = range_start(n, scan.ranges, r + 1);
        for (size_t i = range_start(n, scan.ranges, r); i < end; ++i) {
            const size_t b =
                static_cast<size_t>((key_bits(query.key[i]) - query.span.low) >> scan.shift);
            ++count[b];
            light[b] += query.light[i];
        }
    });
    int32_t* count = scratch.bucket_count.data();
    double* light = scratch.bucket_light.data();
    std::copy_n(scratch.range_count.data(), scan.buckets, count);
    std::copy_n(scratch.range_light.data(), scan.buckets, light);
    for (size_t r = 1; r < scan.ranges; ++r) {
        for (size_t b = 0; b < scan.buckets; ++b) {
            count[b] += scratch.range_count[r * kBuckets + b];
            light[b] += scratch.range_light[r * kBuckets + b];
        }
    }
    return scan;
}

// The scale of a bucket: > 0, 2^(53-j) for a bucket on the grid of binade j;
// kGathered for one walked entry by entry (kHalfway for one that was on a
// grid until a light fell halfway between two of its steps); 0 for one not
// expected to be walked (empty, or beyond the stop).
constexpr double kGathered = -1.0;
constexpr double kHalfway = -2.0;

// Copies the entries of the buckets whose scale is `which` into key_out and
// light_out from `at` on (in catalogue order), and sums the grid of the
// buckets on one; returns the new end. The ranges of the histogram's scan
// are gathered side by side, each from its place found from its counts;
// the grid sums are sums of integers, exact in any order while below 2^53
// (and refused by the walk where they are not).
template <bool kSumGrids>
size_t gather_entries(const CutQuery& query, const BucketScan& scan, CutScratch& scratch,
                      double which, double* key_out, double* light_out, size_t at) {
    const double* scale = scratch.bucket_scale.data();
    std::vector<size_t> offset(scan.ranges + 1, at);
    for (size_t r = 0; r < scan.ranges; ++r) {
        size_t taken = 0;
        const int32_t* count = scratch.range_count.data() + r * kBuckets;
        for (size_t b = 0; b < scan.buckets; ++b) {
            if (scale[b] == which) taken += static_cast<size_t>(count[b]);
        }
        offset[r + 1] = offset[r] + taken;
    }
    if (kSumGrids && scan.ranges > 1 && scratch.range_grid.size() < scan.ranges * kBuckets) {
        scratch.range_grid =
            reserve_reals(scan.ranges * kBuckets, "cut radius: grid sums of the threads");
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    parallel_tasks(scan.ranges, query.threads, [&](size_t r) {
        double* grid = scan.ranges == 1 ? scratch.bucket_grid.data()
                                        : scratch.range_grid.data() + r * kBuckets;
        if (kSumGrids && scan.ranges > 1) std::fill_n(grid, scan.buckets, 0.0);
        size_t put = offset[r];
        const size_t end = range_start(query.count, scan.ranges, r + 1);
        for (size_t i = range_start(query.count, scan.ranges, r); i < end; ++i) {
            const double k = query.key[i];
            const double l = query.light[i];
            const size_t b = static_cast<size_t>((key_bits(k) - query.span.low) >> scan.shift);
            const double s = scale[b];
            if (s == which) {
                key_out[put] = k;
                light_out[put] = l;
                ++put;
            } else if (kSumGrids && s > 0.0) {
                // Exact but for an r of 2^52 or more, whose grid sum then
                // fails the bounds of the walk anyway. A light halfway
                // between two steps turns the sum NaN.
                const double x = l * s;
                const double rounded = (x + kIntegerRounding) - kIntegerRounding;
                grid[b] += x - rounded == 0.5 || rounded - x == 0.5 ? nan : rounded;
            }
        }
    });
    if (kSumGrids && scan.ranges > 1) {
        double* grid = scratch.bucket_grid.data();
        for (size_t r = 0; r < scan.ranges; ++r) {
            for (size_t b = 0; b < scan.buckets; ++b)
                grid[b] += scratch.range_grid[r * kBuckets + b];
        }
    }
    return offset[scan.ranges];
}

template <bool kOutside>
std::optional<double> grid_walk(const CutQuery& query, CutScratch& scratch, double* room,
                                size_t room_size) {
    const size_t n = query.count;
    const double threshold = query.threshold;
    const BucketScan scan = histogram(query, scratch);
    const int32_t* count = scratch.bucket_count.data();
    const double* bucket_light = scratch.bucket_light.data();
    double* scale = scratch.bucket_scale.data();
    double* grid = scratch.bucket_grid.data();

    // Which buckets go on a grid. The rough sums may be off by a few n ulps
    // of themselves (the walk's rounding and the bucket sums'); the slack is
    // many times that.
    const long double slack = (16.0L * static_cast<long double>(n) + 64.0L) * 0x1p-53L;
    long double before = 0.0L;
    size_t gathered = 0;
    bool beyond = false;
    for (size_t step = 0; step < scan.buckets; ++step) {
        const size_t b = kOutside ? scan.buckets - 1 - step : step;
        grid[b] = 0.0;
        scale[b] = 0.0;
        if (count[b] == 0) continue;
        const long double after = before + bucket_light[b];
        const long double low = before * (1.0L - slack);
        const long double high = after * (1.0L + slack);
        beyond = beyond || low > threshold;
        if (!beyond) {
            int low_exponent = 0, high_exponent = 0;
            std::frexp(low, &low_exponent);
            std::frexp(high, &high_exponent);
            if (low >= kSmallestGridSum && high < threshold && low_exponent == high_exponent) {
                scale[b] = std::ldexp(1.0, 53 - high_exponent);
            } else {
                scale[b] = kGathered;
                gathered += static_cast<size_t>(count[b]);
            }
        }
        before = after;
    }

    // The room holds the gathered keys, their lights and the sort's spare
    // arrays, a quarter each.
    const size_t capacity = room_size / 4;
    if (gathered > capacity) return std::nullopt;
    double* gathered_key = room;
    double* gathered_light = room + capacity;
    size_t end =
        gather_entries<true>(query, scan, scratch, kGathered, gathered_key, gathered_light, 0);
    size_t halfway = 0;
    for (size_t b = 0; b < scan.buckets; ++b) {
        if (std::isnan(grid[b])) {
            scale[b] = kHalfway;
            halfway += static_cast<size_t>(count[b]);
        }
    }
    if (halfway > 0) {
        if (gathered + halfway > capacity) return std::nullopt;
        end = gather_entries<false>(query, scan, scratch, kHalfway, gathered_key, gathered_light,
                                    end);
        gathered += halfway;
    }
    if (end != gathered) return std::nullopt;
    if (radix_sort_keys(gathered_key, gathered_light, gathered, room + 2 * capacity,
                        room + 3 * capacity, query.threads) == RadixSorted::Untouched) {
        return std::nullopt;
    }

    double sum = 0.0;
    size_t taken = 0;  // gathered entries walked
    for (size_t step = 0; step < scan.buckets; ++step) {
        const size_t b = kOutside ? scan.buckets - 1 - step : step;
        if (count[b] == 0) continue;
        if (scale[b] > 0.0) {
            const double q = 1.0 / scale[b];
            const double top = 0x1p53 * q;
            if (!(sum >= 0.5 * top)) return std::nullopt;
            // Exact: a multiple of q below 2^j, or else refused.
            const double next = sum + grid[b] * q;
            if (!(next < top && next < threshold)) return std::nullopt;
            sum = next;
        } else if (scale[b] < 0.0) {
            size_t left = static_cast<size_t>(count[b]);
            while (left > 0) {
                const size_t j = kOutside ? gathered - 1 - taken : taken;
                const size_t c = tie_group_size(gathered_key, j, left, kOutside);
                const double* group_light = gathered_light + (kOutside ? j + 1 - c : j);
                switch (walk_tie_group(group_light, c, threshold, sum)) {
                    case GroupStep::Stop:
                        return gathered_key[j];
                    case GroupStep::Unknown:
                        return std::nullopt;
                    case GroupStep::Continue:
                        break;
                }
                taken += c;
                left -= c;
            }
        } else {
            return std::nullopt;  // the walk went on where it was expected to have stopped
        }
    }
    // The walk never reaches the threshold: it ends on the largest key.
    return key_value(query.span.high);
}

}  // namespace

double walk_cut_radius(const double* key, const double* light, size_t n, double threshold,
                       WalkFrom from) {
    double sum = 0.0;
    if (from == WalkFrom::Outside) {
        for (size_t j = n; j-- > 0;) {
            sum += light[j];
            if (sum >= threshold) return key[j];
        }
    } else {
        for (size_t j = 0; j < n; ++j) {
            sum += light[j];
            if (sum >= threshold) return key[j];
        }
    }
    return key[n - 1];
}

std::optional<double> walk_any_tie_order(const double* key, const double* light, size_t n,
                                         double threshold, WalkFrom from) {
    const bool down = from == WalkFrom::Outside;
    double sum = 0.0;
    size_t taken = 0;
    while (taken < n) {
        const size_t j = down ? n - 1 - taken : taken;
        const size_t c = tie_group_size(key, j, n - taken, down);
        switch (walk_tie_group(light + (down ? j + 1 - c : j), c, threshold, sum)) {
            case GroupStep::Stop:
                return key[j];
            case GroupStep::Unknown:
                return std::nullopt;
            case GroupStep::Continue:
                break;
        }
        taken += c;
    }
    return key[n - 1];
}

std::optional<double> radix_sort_and_walk(double* key, double* light, size_t n, double threshold,
                                          WalkFrom from, double* spare_key, double* spare_light,
                                          Workers threads) {
    switch (radix_sort_keys(key, light, n, spare_key, spare_light, threads)) {
        case RadixSorted::AsQuicksort:
            return walk_cut_radius(key, light, n, threshold, from);
        case RadixSorted::TiesOpen:
            return walk_any_tie_order(key, light, n, threshold, from);
        case RadixSorted::Untouched:
            break;
    }
    return std::nullopt;
}

namespace {

// `array`, or n reals reserved into `own` on first need.
double* room_array(std::unique_ptr<double[]>& own, double*& array, size_t n, const char* what) {
    if (array == nullptr) {
        if (!own) own = reserve_working_reals(n, what);
        array = own.get();
    }
    return array;
}

// The selection and the grid walk, in the question's order, where the lights
// allow them.
std::optional<CutAnswer> prove_cut_radius(const CutQuestion& question, CutRoom& room,
                                          CutTally* tally) {
    const CutQuery& query = question.query;
    if (question.kind == LightKind::Other) return std::nullopt;
    if (!room.scratch.key) room.scratch = reserve_cut_scratch();
    const bool grid = question.kind == LightKind::NonNegative;
    const auto grid_walk = [&]() -> std::optional<CutAnswer> {
        double* walk_room =
            room_array(room.own_light, room.light, query.count, "cut radius: sorted luminosities");
        const std::optional<double> cut =
            grid_walk_cut_radius(query, room.scratch, walk_room, query.count);
        if (!cut) return std::nullopt;
        if (tally) ++tally->grid_walked;
        return CutAnswer{*cut, CutMethod::GridWalked};
    };
    if (grid && question.grid_first) {
        if (const std::optional<CutAnswer> walked = grid_walk()) return walked;
    }
    if (const std::optional<double> cut = select_cut_radius(query, room.scratch)) {
        if (tally) ++tally->selected;
        return CutAnswer{*cut, CutMethod::Selected};
    }
    if (grid && !question.grid_first) return grid_walk();
    return std::nullopt;
}

}  // namespace

CutAnswer find_cut_radius(const CutQuestion& question, CutRoom& room, CutTally* tally) {
    const CutQuery& query = question.query;
    const size_t n = query.count;
    const bool fast = question.path == SortPath::Fast;
    if (fast) {
        if (const std::optional<CutAnswer> proved = prove_cut_radius(question, room, tally)) {
            return *proved;
        }
    }
    double* key = room_array(room.own_key, room.key, n, "cut radius: sorted distances");
    double* light = room_array(room.own_light, room.light, n, "cut radius: sorted luminosities");
    if (tally) ++tally->sorted;
    if (fast) {
        if (key != query.key) question.fill_keys(key);
        std::copy(query.light, query.light + n, light);
        if (!room.spare_key) {
            room.spare_key = reserve_working_reals(n, "cut radius: sorting room");
            room.spare_light = reserve_working_reals(n, "cut radius: sorting room");
        }
        if (const std::optional<double> cut =
                radix_sort_and_walk(key, light, n, query.threshold, query.from,
                                    room.spare_key.get(), room.spare_light.get(), query.threads)) {
            return {*cut, CutMethod::RadixSorted};
        }
    }
    question.fill_keys(key);
    std::copy(query.light, query.light + n, light);
    quicksort(key, light, 1, static_cast<int64_t>(n));
    if (tally) ++tally->quicksorted;
    return {walk_cut_radius(key, light, n, query.threshold, query.from), CutMethod::Quicksorted};
}

CutAnswer find_whole_cut_radius(const double* key, KeyBits span,
                                const std::function<void(double* out)>& fill, size_t n,
                                const double* light, double threshold, WalkFrom from,
                                const LightSurvey* survey, SortPath path, Workers threads,
                                CutRoom& room, CutTally* tally) {
    CutQuestion question;
    question.path = path;
    question.fill_keys = fill;
    if (path == SortPath::Straightforward) {
        question.query.light = light;
        question.query.count = n;
        question.query.threshold = threshold;
        question.query.from = from;
    } else {
        question.query = whole_cut_query(key, light, n, span, from, threshold, *survey, threads);
        question.kind = survey->kind;
    }
    return find_cut_radius(question, room, tally);
}

CutQuery whole_cut_query(const double* key, const double* light, size_t n, KeyBits span,
                         WalkFrom from, double threshold, const LightSurvey& survey,
                         Workers threads) {
    CutQuery query;
    query.key = key;
    query.light = light;
    query.count = n;
    query.span = span;
    query.from = from;
    query.threads = threads;
    query.threshold = threshold;
    query.equal_light = survey.kind == LightKind::Equal;
    query.steps = query.equal_light ? equal_light_steps(light[0], n, threshold) : 0;
    query.total_light = survey.total;
    if (survey.kind == LightKind::NonNegative) {
        query.rounding_steps = rounding_additions(light, n, threshold, threads);
    }
    return query;
}

LightSurvey survey_light(const double* light, size_t n, Workers threads) {
    const double first = light[0];
    struct RangeSurvey {
        bool equal = true;
        bool usable = true;
        long double total = 0.0L;
    };
    const RangeSurvey all = parallel_reduce(
        n, threads, kParallelScanEntries, RangeSurvey{},
        [&](size_t begin, size_t end) {
            bool equal = true;
            bool usable = true;
            // Two long double chains, as in scan_window: the even entries'
            // and the odd ones', each a variable of its own so that it stays
            // in a register.
            long double even = 0.0L;
            long double odd = 0.0L;
            const auto visit = [&](double l) {
                usable &= l >= 0.0 && l <= DBL_MAX;
                equal &= l == first;
            };
            size_t i = begin;
            if ((i & 1) != 0 && i < end) {
                visit(light[i]);
                odd += light[i];
                ++i;
            }
            for (; i + 1 < end; i += 2) {
                visit(light[i]);
                visit(light[i + 1]);
                even += light[i];
                odd += light[i + 1];
            }
            if (i < end) {
                visit(light[i]);
                even += light[i];
            }
            return RangeSurvey{equal, usable, even + odd};
        },
        [](RangeSurvey a, RangeSurvey b) {
            return RangeSurvey{a.equal && b.equal, a.usable && b.usable, a.total + b.total};
        });
    LightSurvey survey;
    survey.total = all.total;
    // The plain sum is the walk's own: one chain, in index order.
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += light[i];
    survey.sum = sum;
    if (all.usable) {
        survey.kind = all.equal && first > 0.0 ? LightKind::Equal : LightKind::NonNegative;
    }
    return survey;
}

// A sum of copies of `light` follows a grid: while the sum s stays in one
// binade [2^(e-1), 2^e), whose doubles are the multiples of q = 2^(e-53),
// s + light rounds to s + r q with r = light / q rounded to the nearest
// integer, unless light / q lies halfway between two integers (then the
// rounding to even alternates) or the sum leaves the binade. So the steps
// within a binade are counted by integer arithmetic, and only the few steps
// where the sum crosses into the next binade (or a halfway light, or a sum
// below the normal range) are taken one addition at a time.
size_t equal_light_steps(double light, size_t n, double threshold) {
    double sum = 0.0;
    size_t m = 0;
    while (m < n) {
        int e = 0;
        std::frexp(sum, &e);
        const double q = std::ldexp(1.0, e - 53);
        // light / q: a scaling by a power of two, exact as long as it is not
        // below the normal range; light <= sum, so it is below 2^53.
        const double ratio = light / q;
        const double r = std::nearbyint(ratio);
        const bool on_grid = sum >= DBL_MIN && ratio >= 1.0 && std::fabs(ratio - r) != 0.5;
        if (on_grid) {
            // s = S q with S in [2^52, 2^53); every step adds R. A step from S
            // stays in the binade when S + R + 1 < 2^53 (the exact sum then
            // lies below 2^e - q / 2). The sum reaches the threshold at the
            // first S >= threshold / q (exact where it is below 2^63).
            const uint64_t S = static_cast<uint64_t>(sum / q);
            const uint64_t R = static_cast<uint64_t>(r);
            const uint64_t top = uint64_t{1} << 53;
            const double t = threshold / q;
            const uint64_t target = t < 0x1p63 ? static_cast<uint64_t>(std::ceil(t)) : UINT64_MAX;
            if (S + R + 1 < top) {
                const uint64_t in_binade = (top - 2 - S - R) / R + 1;
                const uint64_t to_target =
                    target == UINT64_MAX ? UINT64_MAX : (target - S + R - 1) / R;
                const uint64_t steps =
                    std::min<uint64_t>({in_binade, to_target, static_cast<uint64_t>(n - m)});
                if (steps > 0) {
                    sum = static_cast<double>(S + steps * R) * q;
                    m += static_cast<size_t>(steps);
                    if (sum >= threshold) return m;
                    continue;
                }
            }
        }
        const double next = sum + light;
        ++m;
        if (next >= threshold) return m;
        // A sum that no longer grows never reaches the threshold.
        if (next == sum) return 0;
        sum = next;
    }
    return 0;
}

size_t rounding_additions(const double* light, size_t n, double threshold, Workers threads) {
    int exponent = 0;
    std::frexp(threshold, &exponent);  // threshold < 2^exponent
    // The lowest bit a light may have and still be a multiple of the grid of
    // the binade below 2^exponent, 2^(exponent-53).
    const int grid_bit = exponent - 53;
    struct RangeCount {
        size_t off_grid = 0;
        int lowest_exponent = 0;
    };
    const RangeCount all = parallel_reduce(
        n, threads, kParallelScanEntries, RangeCount{0, exponent},
        [&](size_t begin, size_t end) {
            size_t off_grid = 0;
            int lowest_exponent = exponent;
            for (size_t i = begin; i < end; ++i) {
                const uint64_t bits = key_bits(light[i]);
                if ((bits & ~kSignBit) == 0) continue;
                const int biased = static_cast<int>((bits >> 52) & 0x7FF);
                const uint64_t fraction = bits & kFractionBits;
                // light = (fraction + 2^52 for normal numbers) 2^(biased - 1075).
                const int unit = std::max(biased, 1) - 1075;
                const uint64_t significand = biased > 0 ? fraction | (uint64_t{1} << 52) : fraction;
                off_grid += unit + std::countr_zero(significand) < grid_bit;
                lowest_exponent =
                    std::min(lowest_exponent, unit + 63 - std::countl_zero(significand) + 1);
            }
            return RangeCount{off_grid, lowest_exponent};
        },
        [](RangeCount a, RangeCount b) {
            return RangeCount{a.off_grid + b.off_grid,
                              std::min(a.lowest_exponent, b.lowest_exponent)};
        });
    const size_t off_grid = all.off_grid;
    const int lowest_exponent = all.lowest_exponent;
    const size_t binades = static_cast<size_t>(std::max(0, exponent - lowest_exponent + 1));
    return std::min(n, off_grid + binades);
}

KeyBits key_span(const double* key, size_t n, Workers threads) {
    return parallel_reduce(
        n, threads, kParallelScanEntries, kNoKeys,
        [&](size_t begin, size_t end) {
            KeyBits range = kNoKeys;
            for (size_t i = begin; i < end; ++i) {
                const uint64_t bits = key_bits(key[i]);
                range.low = std::min(range.low, bits);
                range.high = std::max(range.high, bits);
            }
            return range;
        },
        widest_span);
}

CutScratch reserve_cut_scratch() {
    CutScratch scratch;
    scratch.key = reserve_working_reals(kWindowEntries, "cut radius: window distances");
    scratch.light = reserve_working_reals(kWindowEntries, "cut radius: window luminosities");
    scratch.bucket_count = reserve_integers(kBuckets, "cut radius: bucket counts");
    scratch.bucket_light = reserve_reals(kBuckets, "cut radius: bucket luminosities");
    scratch.bucket_scale = reserve_reals(kBuckets, "cut radius: bucket grids");
    scratch.bucket_grid = reserve_reals(kBuckets, "cut radius: bucket grid sums");
    return scratch;
}

std::optional<double> select_cut_radius(const CutQuery& query, CutScratch& scratch) {
    if (query.count == 0 || query.span.low > query.span.high || query.span.high > kInfinityBits) {
        return std::nullopt;
    }
    const bool outside = query.from == WalkFrom::Outside;
    if (query.partial && !outside) return std::nullopt;
    if (query.equal_light) {
        if (query.steps > query.count + query.outer_count) return std::nullopt;
        // A walk that never reaches the threshold ends on the largest key.
        if (query.steps == 0) {
            if (query.partial) return std::nullopt;
            return key_value(query.span.high);
        }
        return outside ? select_in_windows<false, true>(query, scratch)
                       : select_in_windows<false, false>(query, scratch);
    }
    if (!std::isfinite(query.threshold) || !(query.total_light >= 0.0L)) return std::nullopt;
    // The first entry's light alone, >= 0, already reaches such a threshold.
    if (query.threshold <= 0.0) {
        if (query.partial) return std::nullopt;
        return key_value(outside ? query.span.high : query.span.low);
    }
    return outside ? select_in_windows<true, true>(query, scratch)
                   : select_in_windows<true, false>(query, scratch);
}

std::optional<double> select_gathered_cut_radius(const CutQuery& query, CutScratch& scratch,
                                                 const GatheredWindow& gathered) {
    const bool in_buffer = gathered.key == scratch.key.get();
    if (query.count == 0 || query.partial || (in_buffer && gathered.entries > kWindowEntries) ||
        gathered.window.low > gathered.window.high || gathered.window.high > kInfinityBits) {
        return std::nullopt;
    }
    const bool outside = query.from == WalkFrom::Outside;
    if (query.equal_light) {
        if (query.steps == 0 || query.steps > query.count) return std::nullopt;
        return outside ? select_in_windows<false, true>(query, scratch, &gathered)
                       : select_in_windows<false, false>(query, scratch, &gathered);
    }
    if (!(query.threshold > 0.0 && query.threshold <= DBL_MAX) || !(query.total_light >= 0.0L)) {
        return std::nullopt;
    }
    return outside ? select_in_windows<true, true>(query, scratch, &gathered)
                   : select_in_windows<true, false>(query, scratch, &gathered);
}

std::optional<double> grid_walk_cut_radius(const CutQuery& query, CutScratch& scratch, double* room,
                                           size_t room_size) {
    if (query.partial || query.equal_light || query.count == 0 ||
        query.span.low > query.span.high || query.span.high > kInfinityBits) {
        return std::nullopt;
    }
    if (!(query.threshold > 0.0 && query.threshold <= DBL_MAX)) return std::nullopt;
    return query.from == WalkFrom::Outside ? grid_walk<true>(query, scratch, room, room_size)
                                           : grid_walk<false>(query, scratch, room, room_size);
}

KeyBits cut_radius_guess(double radius, double shift) {
    // The relative part covers the rounding of the distances themselves.
    const double reach = 2.0 * shift + 1e-6 * radius;
    const double high = radius + reach;
    if (!(radius >= 0.0 && reach >= 0.0 && high <= DBL_MAX)) return {1, 0};
    return {key_bits(std::max(radius - reach, 0.0)), key_bits(high)};
}
