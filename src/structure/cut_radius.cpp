#include "structure/cut_radius.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <new>

#include "base/arrays.h"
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

constexpr size_t kWindowEntries = size_t{1} << 18;
constexpr int kBucketBits = 12;
constexpr size_t kBuckets = size_t{1} << kBucketBits;
// A window this small is sorted and walked rather than narrowed further.
constexpr size_t kSortedWindow = 256;
// Each narrowing takes at least 11 bits off the window's range, and a wrong
// guess costs two more scans, so this is never reached on keys the selection
// can handle; it only bounds the work on sums too close to call.
constexpr int kMaxScans = 16;

inline uint64_t key_bits(double value) { return std::bit_cast<uint64_t>(value); }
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

// Scans key[0..n) (with light) for `window`. Gathers the window's entries into
// the scratch buffer, the first kWindowEntries of them; `key` and `light` may
// be that buffer itself, since an entry is never written ahead of its reading.
template <bool kWeighted, bool kOutside>
WindowScan scan_window(const double* key, const double* light, size_t n, KeyBits window,
                       CutScratch& scratch) {
    WindowScan scan;
    const uint64_t range = window.high - window.low;
    scan.shift = std::max(0, static_cast<int>(std::bit_width(range)) - kBucketBits);
    scan.buckets = static_cast<size_t>(range >> scan.shift) + 1;
    int32_t* bucket_count = scratch.bucket_count.data();
    double* bucket_light = scratch.bucket_light.data();
    std::fill_n(bucket_count, scan.buckets, 0);
    std::fill_n(bucket_light, scan.buckets, 0.0);
    double* out_key = scratch.key.data();
    double* out_light = scratch.light.data();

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
            const size_t bucket = static_cast<size_t>((bits - window.low) >> scan.shift);
            ++bucket_count[bucket];
            double l = 0.0;
            if constexpr (kWeighted) {
                l = light[i];
                bucket_light[bucket] += l;
                if (range == 0) window_light += l;
            }
            if (inside < kWindowEntries) {
                out_key[inside] = k;
                if constexpr (kWeighted) out_light[inside] = l;
            }
            ++inside;
        }
    };
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        visit(i, before_light[0]);
        visit(i + 1, before_light[1]);
    }
    if (i < n) visit(i, before_light[0]);
    // A window of one key is that key's tie group, whose light the margin
    // tests need to long double accuracy; for a wider one the bucket sums are
    // enough to see on which side the stop lies.
    if (range != 0) {
        for (size_t b = 0; b < scan.buckets; ++b) window_light += bucket_light[b];
    }
    scan.before_count = before;
    scan.before_light = before_light[0] + before_light[1];
    scan.window_count = inside;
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
// exact value. threshold > 0 and finite.
bool walk_stops_in_group(long double before, size_t n_before, long double through, size_t n_through,
                         double threshold, long double error) {
    int exponent = 0;
    std::frexp(threshold, &exponent);  // threshold < 2^exponent
    const long double h = std::ldexp(1.0L, exponent - 54);
    // Room for the rounding of these few operations themselves.
    constexpr long double kRoom = 0x1p-60L;
    const long double t = threshold;
    if (n_before > 0) {
        const long double most =
            before + error + h * static_cast<long double>(n_before - 1) + (before + t) * kRoom;
        if (!(most < t)) return false;
    }
    const long double least =
        through - error - h * static_cast<long double>(n_through - 1) - (through + t) * kRoom;
    return least > t;
}

// Sorts the m gathered entries and walks them group by group from the walk's
// end, after `walked` entries of light `light_walked` beyond the window.
template <bool kOutside>
std::optional<double> walk_gathered(CutScratch& scratch, size_t m, size_t walked,
                                    long double light_walked, double threshold, long double error) {
    double* key = scratch.key.data();
    double* light = scratch.light.data();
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
                                    error)) {
                return group_key;
            }
            return std::nullopt;
        }
        light_walked = through;
        walked += group_count;
    }
    return std::nullopt;
}

template <bool kWeighted, bool kOutside>
std::optional<double> select_in_windows(const CutQuery& query, CutScratch& scratch) {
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

    for (int scans = 0; scans < kMaxScans; ++scans) {
        const WindowScan scan = scan_window<kWeighted, kOutside>(key, light, n, window, scratch);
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
                if (window.high >= query.span.high) return std::nullopt;
                window = {window.high + 1, query.span.high};
            } else {
                if (window.low <= query.span.low) return std::nullopt;
                window = {query.span.low, window.low - 1};
            }
            continue;
        }
        if (window.low == window.high) {
            if (kWeighted &&
                !walk_stops_in_group(light_to, walked_to, light_to + scan.window_light,
                                     walked_to + scan.window_count, query.threshold, error)) {
                return std::nullopt;
            }
            return key_value(window.low);
        }
        if (scan.window_count <= kWindowEntries) {
            if constexpr (!kWeighted) {
                // The walk's stop is entry `rank` (from its end) of the window.
                const size_t rank = query.steps - walked_to;
                const size_t index = kOutside ? scan.window_count - rank : rank - 1;
                double* gathered = scratch.key.data();
                std::nth_element(gathered, gathered + index, gathered + scan.window_count);
                return gathered[index];
            } else {
                if (scan.window_count <= kSortedWindow) {
                    return walk_gathered<kOutside>(scratch, scan.window_count, walked_to, light_to,
                                                   query.threshold, error);
                }
                key = scratch.key.data();
                light = scratch.light.data();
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

LightSurvey survey_light(const double* light, size_t n) {
    const double first = light[0];
    bool equal = true;
    bool usable = true;
    double sum = 0.0;
    // Two long double chains, as in scan_window.
    long double total[2] = {0.0L, 0.0L};
    for (size_t i = 0; i < n; ++i) {
        const double l = light[i];
        usable = usable && l >= 0.0 && l <= DBL_MAX;
        equal = equal && l == first;
        sum += l;
        total[i & 1] += l;
    }
    LightSurvey survey;
    survey.sum = sum;
    survey.total = total[0] + total[1];
    if (usable) survey.kind = equal && first > 0.0 ? LightKind::Equal : LightKind::NonNegative;
    return survey;
}

size_t equal_light_steps(double light, size_t n, double threshold) {
    double sum = 0.0;
    for (size_t m = 1; m <= n; ++m) {
        sum += light;
        if (sum >= threshold) return m;
    }
    return 0;
}

KeyBits key_span(const double* key, size_t n) {
    uint64_t low = ~uint64_t{0};
    uint64_t high = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t bits = key_bits(key[i]);
        low = std::min(low, bits);
        high = std::max(high, bits);
    }
    return {low, high};
}

CutScratch reserve_cut_scratch() {
    CutScratch scratch;
    scratch.key = reserve_reals(kWindowEntries, "cut radius: window distances");
    scratch.light = reserve_reals(kWindowEntries, "cut radius: window luminosities");
    scratch.bucket_count = reserve_integers(kBuckets, "cut radius: bucket counts");
    scratch.bucket_light = reserve_reals(kBuckets, "cut radius: bucket luminosities");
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

KeyBits cut_radius_guess(double radius, double shift) {
    // The relative part covers the rounding of the distances themselves.
    const double reach = 2.0 * shift + 1e-6 * radius;
    const double high = radius + reach;
    if (!(radius >= 0.0 && reach >= 0.0 && high <= DBL_MAX)) return {1, 0};
    return {key_bits(std::max(radius - reach, 0.0)), key_bits(high)};
}
