#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/arrays.h"
#include "base/parallel.h"
#include "base/vector_paths.h"
#include "structure/cut_radius.h"

// How a batch finds its cut radii.
//
// Each key's cut is where the walk over the sorted keys reaches the
// threshold. Ordering the keys by a non-decreasing function's argument (a
// radius by its square) is ordering them: every order that sorts the
// arguments sorts the keys, so the rank at which equal lights stop gives the
// key of that rank, and a group of equal arguments whose margins prove the
// stop (see the note in cut_radius.cpp) proves it for the group of equal
// keys that holds it: the entries before that group of keys are among those
// before the group of arguments, whose sum stays below the threshold in any
// order, and once the group of keys is walked every entry up to the group
// of arguments is, whose sum reaches it in any order (the walk's rounded sum
// of non-negative terms only grows with more terms). So the batch selects
// among the arguments and takes the root of the answer alone.
//
// A sample of the particles places each key's stop within a narrow window
// of its arguments. One pass over the particles makes every key of each
// block of them, counts and sums exactly what each key's walk meets before
// its window, and gathers the window's entries; each key's selection
// resumes among those (GatheredWindow). Where the windows would gather too
// many entries (very many particles), a first pass buckets each window and
// aims the second at one bucket. A key whose window missed the stop, that
// holds a key outside +0..+inf, or whose margin is too thin is asked of the
// whole chain over its keys.

namespace {

constexpr size_t kSampleEntries = size_t{1} << 16;
// Standard errors of the sample's quantile on either side of the stop.
constexpr double kSampleReach = 5.0;
// Windows expected to hold more entries than this are bucketed first.
constexpr size_t kOnePassEntries = size_t{1} << 18;
constexpr int kAimRounds = 3;
constexpr size_t kMostGatheredSlack = size_t{1} << 12;
// Particles whose keys are made together, so that they are still in the
// first-level cache when each key's loop reads them.
constexpr size_t kBlock = 256;
constexpr int kBucketBits = 12;
constexpr size_t kBuckets = size_t{1} << kBucketBits;

inline uint64_t pattern(double value) { return std::bit_cast<uint64_t>(value); }

// What the batch knows about one key.
struct KeyPlan {
    bool sought = false;  // still sought by the passes
    KeyBits window;       // where its stop is expected, gathered by the last pass
    int shift = 0;        // bucket b holds the patterns window.low + (b << shift) on
    size_t buckets = 0;
    double share = 1.0;  // of the particles (or the sample) inside the window
};

void set_buckets(KeyBits window, int& shift, size_t& buckets) {
    shift = std::max(0, static_cast<int>(std::bit_width(window.high - window.low)) - kBucketBits);
    buckets = static_cast<size_t>((window.high - window.low) >> shift) + 1;
}

// The walk's stop as a fraction of the light (or of the entries) counted
// from the low keys.
double stop_fraction(const CutBatch& batch, bool equal, size_t steps) {
    const double part = equal ? static_cast<double>(steps) / static_cast<double>(batch.count)
                              : batch.threshold / batch.survey->sum;
    return batch.from == WalkFrom::Inside ? part : 1.0 - part;
}

// The narrowest range of buckets of `window` (bucketed by the sample's
// patterns and weights) that holds the sample's light from low_light to
// high_light counted from the low keys; `below` is the sample's light
// beneath the window.
KeyBits narrowed_window(KeyBits window, const uint64_t* bits, const double* weight, size_t m,
                        double below, double low_light, double high_light,
                        std::vector<double>& histogram) {
    int shift = 0;
    size_t buckets = 0;
    set_buckets(window, shift, buckets);
    histogram.assign(buckets, 0.0);
    for (size_t j = 0; j < m; ++j) {
        if (bits[j] - window.low <= window.high - window.low) {
            histogram[static_cast<size_t>((bits[j] - window.low) >> shift)] += weight[j];
        }
    }
    size_t first = 0;
    size_t last = buckets - 1;
    bool low_found = false;
    double sum = below;
    for (size_t b = 0; b < buckets; ++b) {
        sum += histogram[b];
        if (!low_found && sum >= low_light) {
            first = b;
            low_found = true;
        }
        if (sum >= high_light) {
            last = b;
            break;
        }
    }
    if (low_light <= below) first = 0;
    const uint64_t top = window.low + (static_cast<uint64_t>(last) << shift);
    return {window.low + (static_cast<uint64_t>(first) << shift),
            std::min(window.high, top + ((uint64_t{1} << shift) - 1))};
}

// Each key's window from every stride-th particle's keys: kSampleReach
// standard errors of the sample's quantile either side of the stop (wider
// where a few lights dominate the sample), narrowed from all patterns in two
// rounds of buckets.
void plan_windows(const CutBatch& batch, bool equal, double fraction, std::vector<KeyPlan>& plans) {
    const size_t n = batch.count;
    const size_t keys = batch.keys;
    // An odd stride: catalogues that alternate kinds of particle (pairs,
    // interleaved species) are sampled in all their kinds.
    const size_t stride = std::max<size_t>(1, n / kSampleEntries) | 1;
    const size_t m = (n + stride - 1) / stride;
    std::vector<uint64_t> bits(m * keys);
    std::vector<double> weight(m);
    const size_t chunks = range_count(m, batch.threads, 1024);
    parallel_tasks(chunks, batch.threads, [&](size_t c) {
        double made[kMostBatchKeys];
        for (size_t j = range_start(m, chunks, c); j < range_start(m, chunks, c + 1); ++j) {
            const size_t i = j * stride;
            batch.make_orders(i, i + 1, made, 1);
            for (size_t k = 0; k < keys; ++k) bits[k * m + j] = pattern(made[k]);
            weight[j] = equal ? 1.0 : batch.light[i];
        }
    });
    double total = 0.0, squares = 0.0;
    for (const double w : weight) {
        total += w;
        squares += w * w;
    }
    if (!(total > 0.0 && total <= DBL_MAX && squares <= DBL_MAX)) return;
    const double reach = kSampleReach * 0.5 / std::sqrt(total * total / squares);
    const double low_light = (fraction - reach) * total;
    const double high_light = (fraction + reach) * total;
    parallel_tasks(keys, batch.threads, [&](size_t k) {
        const uint64_t* key_bits = bits.data() + k * m;
        // A NaN or a negative key: only the chain takes it.
        if (*std::max_element(key_bits, key_bits + m) > kInfinityBits) return;
        std::vector<double> histogram;
        KeyBits window = narrowed_window({0, kInfinityBits}, key_bits, weight.data(), m, 0.0,
                                         low_light, high_light, histogram);
        double below = 0.0;
        size_t inside = 0;
        for (size_t j = 0; j < m; ++j) below += key_bits[j] < window.low ? weight[j] : 0.0;
        window = narrowed_window(window, key_bits, weight.data(), m, below, low_light, high_light,
                                 histogram);
        for (size_t j = 0; j < m; ++j)
            inside += key_bits[j] - window.low <= window.high - window.low;
        KeyPlan& plan = plans[k];
        plan.sought = true;
        plan.window = window;
        plan.share = static_cast<double>(inside + 1) / static_cast<double>(m);
        set_buckets(window, plan.shift, plan.buckets);
    });
}

// The particles' keys block by block over [begin, end): visit(k, first,
// orders, count) for each key k with sought[k].
template <typename Visit>
void for_each_block(const CutBatch& batch, const std::vector<bool>& sought, size_t begin,
                    size_t end, const Visit& visit) {
    double orders[kMostBatchKeys * kBlock];
    for (size_t first = begin; first < end; first += kBlock) {
        const size_t last = std::min(end, first + kBlock);
        batch.make_orders(first, last, orders, kBlock);
        for (size_t k = 0; k < batch.keys; ++k) {
            if (sought[k]) visit(k, first, orders + k * kBlock, last - first);
        }
    }
}

// visit(j, sum) for j in [start, count), the sums taken in turn: four chains
// side by side, held in variables of their own so that they stay in
// registers; they are added up into sums[0..4).
template <typename Visit, typename Sum>
void four_chains(size_t start, size_t count, const Visit& visit, Sum (&sums)[4]) {
    Sum a = sums[0], b = sums[1], c = sums[2], d = sums[3];
    size_t j = start;
    for (; j + 4 <= count; j += 4) {
        visit(j, a);
        visit(j + 1, b);
        visit(j + 2, c);
        visit(j + 3, d);
    }
    for (; j < count; ++j) visit(j, a);
    sums[0] = a;
    sums[1] = b;
    sums[2] = c;
    sums[3] = d;
}

// What one range of the first pass found for each key.
struct RangeBuckets {
    std::vector<int32_t> count;  // kBuckets a key
    std::vector<double> light;   // kBuckets a key, where the lights differ
    size_t before[kMostBatchKeys] = {};
    double before_light[kMostBatchKeys] = {};
    bool outside_keys[kMostBatchKeys] = {};  // a pattern above +inf
};

// One key's pass over `count` entries against its window: counts (and, with
// kWeighted, sums into Sum) the entries the walk meets before the window,
// notes a pattern above +inf, and calls inside(j, bits) for each entry in
// the window (rarely: the branch is well predicted). The sums run in four
// chains, each in a register of its own; any tree of them is within the
// selection's bound.
template <bool kWeighted, bool kOutside, typename Sum, typename Inside>
void scan_keys(KeyBits window, const double* order, const double* light, size_t count,
               size_t& before, Sum& before_light, bool& outside_keys, const Inside& inside) {
    const uint64_t low = window.low, high = window.high, range = high - low;
    size_t ahead = 0;
    bool odd = false;
    const auto visit = [&](size_t j, Sum& sum) {
        const uint64_t bits = pattern(order[j]);
        odd |= bits > kInfinityBits;
        const bool is_before = kOutside ? bits > high : bits < low;
        ahead += is_before;
        if constexpr (kWeighted) {
            const uint64_t keep = uint64_t{0} - static_cast<uint64_t>(is_before);
            sum += std::bit_cast<double>(pattern(light[j]) & keep);
        }
        if (bits - low <= range) inside(j, bits - low);
    };
    size_t start = 0;
#if STARPROFILE_VECTOR_SUMS
    if constexpr (!kWeighted) {
        // Two keys a register. Keys in +0..+inf compare as values as their
        // patterns do; any other key shows in the sign bits or as a NaN
        // (neither below nor above), and then the counts are not used.
        const __m128d low_value = _mm_set1_pd(std::bit_cast<double>(low));
        const __m128d high_value = _mm_set1_pd(std::bit_cast<double>(high));
        __m128i counted = _mm_setzero_si128();
        __m128i signs = _mm_setzero_si128();
        bool odd_lane = false;
        for (; start + 2 <= count; start += 2) {
            const __m128d o = _mm_loadu_pd(order + start);
            const __m128d below = _mm_cmplt_pd(o, low_value);
            const __m128d above = _mm_cmpgt_pd(o, high_value);
            counted = _mm_sub_epi64(counted, _mm_castpd_si128(kOutside ? above : below));
            signs = _mm_or_si128(signs, _mm_castpd_si128(o));
            // A lane neither below nor above the window is in it, or a NaN.
            const int outside = _mm_movemask_pd(_mm_or_pd(below, above));
            if (outside != 3) {
                for (size_t lane = 0; lane < 2; ++lane) {
                    if ((outside >> lane & 1) != 0) continue;
                    const uint64_t bits = pattern(order[start + lane]);
                    if (bits > kInfinityBits) {
                        odd_lane = true;
                    } else {
                        inside(start + lane, bits - low);
                    }
                }
            }
        }
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), counted);
        ahead = static_cast<size_t>(lanes[0] + lanes[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), signs);
        odd = ((lanes[0] | lanes[1]) >> 63) != 0 || odd_lane;
    }
#endif
    Sum sums[4] = {0, 0, 0, 0};
    four_chains(start, count, visit, sums);
    before += ahead;
    if constexpr (kWeighted) before_light += (sums[0] + sums[1]) + (sums[2] + sums[3]);
    outside_keys = outside_keys || odd;
}

template <bool kWeighted, bool kOutside>
void bucket_keys(const KeyPlan& plan, const double* order, const double* light, size_t count,
                 int32_t* bucket_count, double* bucket_light, size_t& before, double& before_light,
                 bool& outside_keys) {
    const int shift = plan.shift;
    scan_keys<kWeighted, kOutside>(plan.window, order, light, count, before, before_light,
                                   outside_keys, [&](size_t j, uint64_t offset) {
                                       const size_t b = static_cast<size_t>(offset >> shift);
                                       ++bucket_count[b];
                                       if constexpr (kWeighted) bucket_light[b] += light[j];
                                   });
}

// A bucketing pass over the keys with aim[k]: each one's buckets, then the
// bucket where its sums say the walk stops, which becomes its window. A key
// whose stop the sums place outside its window, or that holds a key outside
// +0..+inf, is no longer sought.
void aim_keys(const CutBatch& batch, bool weighted, size_t steps, const std::vector<bool>& aim,
              std::vector<KeyPlan>& plans) {
    const size_t n = batch.count;
    const size_t keys = batch.keys;
    const bool outside = batch.from == WalkFrom::Outside;
    const size_t ranges = range_count(n, batch.threads, kMinParallelRange);
    std::vector<RangeBuckets> parts(ranges);
    parallel_tasks(ranges, batch.threads, [&](size_t r) {
        RangeBuckets& part = parts[r];
        part.count.assign(keys * kBuckets, 0);
        if (weighted) part.light.assign(keys * kBuckets, 0.0);
        for_each_block(batch, aim, range_start(n, ranges, r), range_start(n, ranges, r + 1),
                       [&](size_t k, size_t first, const double* order, size_t count) {
                           int32_t* c = part.count.data() + k * kBuckets;
                           double* l = weighted ? part.light.data() + k * kBuckets : nullptr;
                           const double* light = batch.light + first;
                           size_t& before = part.before[k];
                           double& sum = part.before_light[k];
                           bool& odd = part.outside_keys[k];
                           if (weighted) {
                               outside ? bucket_keys<true, true>(plans[k], order, light, count, c,
                                                                 l, before, sum, odd)
                                       : bucket_keys<true, false>(plans[k], order, light, count, c,
                                                                  l, before, sum, odd);
                           } else {
                               outside ? bucket_keys<false, true>(plans[k], order, light, count, c,
                                                                  l, before, sum, odd)
                                       : bucket_keys<false, false>(plans[k], order, light, count, c,
                                                                   l, before, sum, odd);
                           }
                       });
    });
    for (size_t k = 0; k < keys; ++k) {
        KeyPlan& plan = plans[k];
        if (!aim[k]) continue;
        size_t walked = 0;
        double light_walked = 0.0;
        bool outside_keys = false;
        for (const RangeBuckets& part : parts) {
            walked += part.before[k];
            light_walked += part.before_light[k];
            outside_keys = outside_keys || part.outside_keys[k];
        }
        const auto reached = [&] {
            return weighted ? light_walked >= batch.threshold : walked >= steps;
        };
        plan.sought = false;
        if (outside_keys || reached()) continue;
        for (size_t step = 0; step < plan.buckets; ++step) {
            const size_t b = outside ? plan.buckets - 1 - step : step;
            size_t inside = 0;
            for (const RangeBuckets& part : parts) {
                inside += static_cast<size_t>(part.count[k * kBuckets + b]);
                if (weighted) light_walked += part.light[k * kBuckets + b];
            }
            walked += inside;
            if (!reached()) continue;
            const uint64_t low = plan.window.low + (static_cast<uint64_t>(b) << plan.shift);
            plan.window = {low,
                           std::min(plan.window.high, low + ((uint64_t{1} << plan.shift) - 1))};
            plan.share = static_cast<double>(inside) / static_cast<double>(n);
            set_buckets(plan.window, plan.shift, plan.buckets);
            plan.sought = true;
            break;
        }
    }
}

// What one range of the second pass found for each key: the entries before
// its bucket, their light, and the bucket's entries.
struct RangeGathered {
    size_t before[kMostBatchKeys] = {};
    long double before_light[kMostBatchKeys] = {};
    bool outside_keys[kMostBatchKeys] = {};  // a pattern above +inf
    std::vector<double> key[kMostBatchKeys], light[kMostBatchKeys];
    // At most this many entries are gathered: a sample that was far off
    // (a catalogue whose order beats the stride) costs a key's chain, not
    // memory.
    size_t most[kMostBatchKeys] = {};
    bool overflowed[kMostBatchKeys] = {};
};

template <bool kWeighted, bool kOutside>
void gather_keys(KeyBits window, const double* order, const double* light, size_t count,
                 RangeGathered& part, size_t k) {
    scan_keys<kWeighted, kOutside>(window, order, light, count, part.before[k],
                                   part.before_light[k], part.outside_keys[k],
                                   [&](size_t j, uint64_t) {
                                       if (part.key[k].size() == part.most[k]) {
                                           part.overflowed[k] = true;
                                           return;
                                       }
                                       part.key[k].push_back(order[j]);
                                       // Equal lights: the selection reads the keys alone.
                                       if constexpr (kWeighted) part.light[k].push_back(light[j]);
                                   });
}

std::vector<RangeGathered> gather_buckets(const CutBatch& batch, bool weighted,
                                          const std::vector<KeyPlan>& plans) {
    const size_t n = batch.count;
    const bool outside = batch.from == WalkFrom::Outside;
    const size_t ranges = range_count(n, batch.threads, kMinParallelRange);
    std::vector<bool> sought(batch.keys);
    for (size_t k = 0; k < batch.keys; ++k) sought[k] = plans[k].sought;
    std::vector<RangeGathered> parts(ranges);
    parallel_tasks(ranges, batch.threads, [&](size_t r) {
        RangeGathered& part = parts[r];
        const size_t length = range_start(n, ranges, r + 1) - range_start(n, ranges, r);
        for (size_t k = 0; k < batch.keys; ++k) {
            if (!plans[k].sought) continue;
            // Room for what the sample expects, and a little more.
            const size_t expected =
                static_cast<size_t>(plans[k].share * 1.25 * static_cast<double>(length)) + 64;
            part.key[k].reserve(std::min(expected, length));
            if (weighted) part.light[k].reserve(std::min(expected, length));
            part.most[k] = 4 * expected + kMostGatheredSlack;
        }
        for_each_block(
            batch, sought, range_start(n, ranges, r), range_start(n, ranges, r + 1),
            [&](size_t k, size_t first, const double* order, size_t count) {
                const double* light = batch.light + first;
                const KeyBits bucket = plans[k].window;
                if (weighted) {
                    outside ? gather_keys<true, true>(bucket, order, light, count, part, k)
                            : gather_keys<true, false>(bucket, order, light, count, part, k);
                } else {
                    outside ? gather_keys<false, true>(bucket, order, light, count, part, k)
                            : gather_keys<false, false>(bucket, order, light, count, part, k);
                }
            });
    });
    return parts;
}

// The chain over all of key k's keys, filled into the room.
CutAnswer chain_cut_radius(const CutBatch& batch, size_t k, CutRoom& room, CutTally* tally) {
    const size_t n = batch.count;
    if (room.key == nullptr) {
        if (!room.own_key) room.own_key = reserve_working_reals(n, "cut radii: keys");
        room.key = room.own_key.get();
    }
    const auto fill = [&](double* out) { batch.fill_keys(k, out); };
    KeyBits span;
    const bool fast = batch.path == SortPath::Fast;
    if (fast) {
        fill(room.key);
        if (batch.survey->kind != LightKind::Other) span = key_span(room.key, n, batch.threads);
    }
    return find_whole_cut_radius(room.key, span, fill, n, batch.light, batch.threshold, batch.from,
                                 fast ? batch.survey : nullptr, batch.path, batch.threads, room,
                                 tally);
}

}  // namespace

std::vector<CutAnswer> find_cut_radii(const CutBatch& batch, CutRoom& room, CutTally* tally) {
    const size_t keys = batch.keys;
    std::vector<CutAnswer> answers(keys);
    std::vector<bool> proved(keys, false);
    const LightSurvey* survey = batch.survey;
    // More keys than the passes hold room for go to the chain one by one.
    const bool selectable = keys <= kMostBatchKeys && batch.path == SortPath::Fast &&
                            survey->kind != LightKind::Other && batch.threshold > 0.0 &&
                            batch.threshold <= DBL_MAX;
    if (selectable) {
        const bool equal = survey->kind == LightKind::Equal;
        // A query over all the keys, whose arrays the resumed selection does
        // not read.
        CutQuery query;
        query.count = batch.count;
        query.from = batch.from;
        query.threshold = batch.threshold;
        query.equal_light = equal;
        query.steps = equal ? equal_light_steps(batch.light[0], batch.count, batch.threshold) : 0;
        query.total_light = survey->total;
        if (!equal) {
            query.rounding_steps =
                rounding_additions(batch.light, batch.count, batch.threshold, batch.threads);
        }
        std::vector<KeyPlan> plans(keys);
        // A walk that never stops (steps 0) is left to the chain.
        if (!equal || query.steps > 0) {
            plan_windows(batch, equal, stop_fraction(batch, equal, query.steps), plans);
        }
        // Windows that would gather too many entries are aimed at a bucket
        // first.
        const auto too_wide = [&](const KeyPlan& p) {
            return p.sought && p.share * static_cast<double>(batch.count) > kOnePassEntries;
        };
        // Each round narrows a window to one of its kBuckets buckets; one
        // that stays wide (many equal keys) is left to the chain.
        for (int round = 0; round < kAimRounds; ++round) {
            std::vector<bool> aim(keys);
            for (size_t k = 0; k < keys; ++k) aim[k] = too_wide(plans[k]);
            if (std::none_of(aim.begin(), aim.end(), [](bool a) { return a; })) break;
            aim_keys(batch, !equal, query.steps, aim, plans);
        }
        for (KeyPlan& plan : plans) plan.sought = plan.sought && !too_wide(plan);
        if (std::any_of(plans.begin(), plans.end(), [](const KeyPlan& p) { return p.sought; })) {
            std::vector<RangeGathered> parts = gather_buckets(batch, !equal, plans);
            if (!room.scratch.key) room.scratch = reserve_cut_scratch();
            std::vector<double> joined_key, joined_light;
            for (size_t k = 0; k < keys; ++k) {
                if (!plans[k].sought) continue;
                if (std::any_of(parts.begin(), parts.end(), [k](const RangeGathered& p) {
                        return p.outside_keys[k] || p.overflowed[k];
                    })) {
                    continue;
                }
                GatheredWindow gathered;
                gathered.window = plans[k].window;
                for (const RangeGathered& part : parts) {
                    gathered.walked += part.before[k];
                    gathered.light_walked += part.before_light[k];
                    gathered.entries += part.key[k].size();
                }
                if (parts.size() == 1) {
                    gathered.key = parts[0].key[k].data();
                    gathered.light = parts[0].light[k].data();
                } else {
                    joined_key.clear();
                    joined_light.clear();
                    for (RangeGathered& part : parts) {
                        joined_key.insert(joined_key.end(), part.key[k].begin(), part.key[k].end());
                        joined_light.insert(joined_light.end(), part.light[k].begin(),
                                            part.light[k].end());
                        std::vector<double>().swap(part.key[k]);
                        std::vector<double>().swap(part.light[k]);
                    }
                    gathered.key = joined_key.data();
                    gathered.light = joined_light.data();
                }
                query.span = plans[k].window;
                if (const std::optional<double> order =
                        select_gathered_cut_radius(query, room.scratch, gathered)) {
                    answers[k] = {batch.key_of ? batch.key_of(*order) : *order,
                                  CutMethod::Selected};
                    proved[k] = true;
                    if (tally) {
                        ++tally->selected;
                        ++tally->selected_together;
                    }
                }
            }
        }
    }
    for (size_t k = 0; k < keys; ++k) {
        if (!proved[k]) answers[k] = chain_cut_radius(batch, k, room, tally);
    }
    return answers;
}
