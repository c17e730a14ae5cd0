#pragma once

// The cut radius of a sorted walk, found without sorting.
//
// The centre search and R50 sort the distances (carrying the luminosities) and
// walk the sorted entries from one end, adding light until the running sum
// reaches a threshold; the radius is the key where it does. Only that key is
// used afterwards, so a selection that provably lands on the same key gives
// the same results as the sort. The selection and the grid walk here read the
// distances and luminosities in catalogue order, change neither, and say so
// when they cannot prove their answer; find_cut_radius then sorts and walks,
// by the radix sort where the order quicksort would leave is no matter. The
// callers ask find_cut_radius, or find_cut_radii for several keys of the same
// particles at once; the steps below them are for them, the centre search's
// partial selection and the tests.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/arrays.h"
#include "base/parallel.h"
#include "structure/radix_sort.h"

/// Which procedures find a cut radius: those below (the selection, the grid
/// walk where its margin is too thin, and where neither can prove the key the
/// radix sort, or quicksort where equal distances need its order, and the
/// walk), or quicksort and the walk every time.
enum class SortPath : uint8_t { Fast, Straightforward };

/// Where the walk starts: at the largest distance (the centre search) or at
/// the smallest (R50).
enum class WalkFrom : uint8_t { Outside, Inside };

/// How the cut radii of one call were found: by the selection (of which
/// `selected_near` among the particles near the centre only, see
/// robust_center), by the grid walk, or by sorting all distances and the walk
/// (of which `quicksorted` by quicksort itself, where the order among equal
/// distances decides). Read by the tests and the benchmark; the program
/// passes none.
struct CutTally {
    int64_t selected = 0;
    int64_t selected_near = 0;
    int64_t selected_together = 0;  // of `selected`, by a batch's passes (find_cut_radii)
    int64_t grid_walked = 0;
    int64_t sorted = 0;
    int64_t quicksorted = 0;
};

/// The walk itself over arrays sorted ascending by key (light carried along):
/// from the `from` end, the key of the first entry at which the running sum of
/// light is >= threshold; the largest key when it never is. n >= 1.
double walk_cut_radius(const double* key, const double* light, size_t n, double threshold,
                       WalkFrom from);

/// walk_cut_radius over arrays sorted ascending by key whose order among
/// equal keys is not known: its key when every order of each group of equal
/// keys gives it (always so where a group's lights are bit-identical; groups
/// of up to kMostOrdersTried entries of different light are tried in every
/// order), else nothing. n >= 1.
constexpr size_t kMostOrdersTried = 4;
std::optional<double> walk_any_tie_order(const double* key, const double* light, size_t n,
                                         double threshold, WalkFrom from);

/// The key at which quicksort and walk_cut_radius would stop on key[0..n)
/// and light[0..n) (any order), found by the radix sort and
/// walk_any_tie_order with spare_key[0..n) and spare_light[0..n) as room;
/// nothing when only quicksort's own order can tell (a key outside +0..+inf,
/// or equal keys of different light whose order decides). Both arrays may be
/// left permuted either way: the caller that gets nothing restores them and
/// sorts them with quicksort. The sort runs on up to `threads` threads.
std::optional<double> radix_sort_and_walk(double* key, double* light, size_t n, double threshold,
                                          WalkFrom from, double* spare_key, double* spare_light,
                                          Workers threads = 1);

/// What the luminosities allow: all equal, finite and > 0 (the walk's sums are
/// then known without the order), all finite and >= 0 (the sums can be
/// bounded), or anything else (only the sort will do).
enum class LightKind : uint8_t { Equal, NonNegative, Other };
struct LightSurvey {
    LightKind kind = LightKind::Other;
    double sum = 0.0;          // the plain double sum in index order
    long double total = 0.0L;  // the sum in long double, in any tree (see cut_radius.cpp)
};
/// Reads light[0..n), n >= 1, on up to `threads` threads; the plain sum runs
/// on the caller in index order.
LightSurvey survey_light(const double* light, size_t n, Workers threads = 1);

/// For n entries of the same light: the number of entries after which the
/// sequential sum of that light first is >= threshold, or 0 when n entries do
/// not reach it.
size_t equal_light_steps(double light, size_t n, double threshold);

/// For lights finite and >= 0 and a threshold > 0: at most how many
/// additions of any walk over them can round while its sum stays below the
/// threshold (see cut_radius.cpp); at most n. Reads on up to `threads`
/// threads.
size_t rounding_additions(const double* light, size_t n, double threshold, Workers threads = 1);

/// The bit patterns of non-negative doubles order as the values do; a range
/// of keys is held as the inclusive range of their patterns.
struct KeyBits {
    uint64_t low = 0, high = 0;
};

/// The range of no key, which widest_span leaves to the other.
constexpr KeyBits kNoKeys{~uint64_t{0}, 0};

/// The least range holding both: how the ranges of a split scan combine.
constexpr KeyBits widest_span(KeyBits a, KeyBits b) {
    return {a.low < b.low ? a.low : b.low, a.high > b.high ? a.high : b.high};
}

// kInfinityBits (radix_sort.h): a key range whose `high` lies above it holds
// a NaN or a negative key (also -0), which the selection does not take.

/// Writes key[i] = distance(i) for i in [0, n) on up to `threads` threads and
/// returns the range of the patterns written (kNoKeys for n = 0): how the
/// stages fill the distances they ask about.
template <typename Distance>
KeyBits fill_keys(size_t n, double* key, Workers threads, const Distance& distance) {
    return parallel_reduce(
        n, threads, kMinParallelRange, kNoKeys,
        [&](size_t begin, size_t end) {
            KeyBits range = kNoKeys;
            for (size_t i = begin; i < end; ++i) {
                const double d = distance(i);
                key[i] = d;
                const uint64_t bits = std::bit_cast<uint64_t>(d);
                range.low = bits < range.low ? bits : range.low;
                range.high = bits > range.high ? bits : range.high;
            }
            return range;
        },
        widest_span);
}

/// Lowest and highest pattern among key[0..n), n >= 1, read on up to
/// `threads` threads.
KeyBits key_span(const double* key, size_t n, Workers threads = 1);

/// Working storage of the selection: a few small buffers, obtained once per
/// call of robust_center or half_light_radius.
struct CutScratch {
    // Not zeroed: a scan writes the entries it gathers before they are read.
    std::unique_ptr<double[]> key, light;
    std::vector<int32_t> bucket_count;
    std::vector<double> bucket_light;
    std::vector<double> bucket_scale, bucket_grid;  // the grid walk's
    // The buckets of each range of a scan split over threads, on first use.
    std::vector<int32_t> range_count;
    std::vector<double> range_light, range_grid;
};
CutScratch reserve_cut_scratch();

struct CutQuery {
    const double* key = nullptr;    // distances, any order
    const double* light = nullptr;  // paired with `key`
    size_t count = 0;               // >= 1
    // The stop is sought among the keys whose patterns lie in `span`: all of
    // them (low and high the least and greatest pattern), or, for a partial
    // query, those up to a limit (high) below which the arrays are complete.
    KeyBits span;
    WalkFrom from = WalkFrom::Outside;
    // Equal lights: the walk stops after `steps` entries (0: never, see
    // equal_light_steps). Otherwise the lights are finite and >= 0 and the
    // walk stops where its sum first is >= threshold; `total_light` is then
    // LightSurvey::total over all the lights, those outside the arrays
    // included.
    bool equal_light = false;
    size_t steps = 0;
    double threshold = 0.0;
    long double total_light = 0.0L;
    // At most this many additions of the walk round (rounding_additions over
    // all the lights, those outside the arrays included).
    size_t rounding_steps = SIZE_MAX;
    // Partial (walks from the outside only): `outer_count` further entries
    // are not in the arrays, all of them with keys above span.high;
    // `outer_light` is their light, as total_light minus the long double sum
    // of the lights that are in the arrays.
    bool partial = false;
    size_t outer_count = 0;
    long double outer_light = 0.0L;
    // Where the key is expected (speed only; any range, even a wrong one,
    // gives the same answer). high < low: no guess.
    KeyBits guess{1, 0};
    // The scans over many entries run on up to this many threads; the answer
    // is the same for any number.
    Workers threads = 1;
};

/// The most entries a selection gathers into its scratch buffer.
constexpr size_t kGatheredEntries = size_t{1} << 18;

/// A selection to resume among some of a query's entries: `key` and
/// `light` hold every entry whose key pattern lies in `window` (`entries` of
/// them, any order, nothing else), and the walk meets `walked` entries of
/// light `light_walked` (a long double sum in any tree) before the window.
/// They may be the scratch's own buffer (then at most kGatheredEntries).
struct GatheredWindow {
    const double* key = nullptr;
    const double* light = nullptr;
    size_t entries = 0;
    KeyBits window;
    size_t walked = 0;
    long double light_walked = 0.0L;
};

/// select_cut_radius of a whole query (whose own key and light it does not
/// read) among the entries of a window gathered beforehand: the same key, or
/// nothing where the stop is not in the window or the selection cannot tell.
std::optional<double> select_gathered_cut_radius(const CutQuery& query, CutScratch& scratch,
                                                 const GatheredWindow& gathered);

/// The key at which quicksort and walk_cut_radius would stop on these entries
/// (whatever order quicksort leaves among equal keys), or nothing when the
/// sums leave too thin a margin to tell, or the keys are not all in +0..+inf.
/// Reads the arrays only.
std::optional<double> select_cut_radius(const CutQuery& query, CutScratch& scratch);

/// For a whole query (not partial) with lights finite and >= 0 rather than
/// equal: the key at which quicksort and walk_cut_radius would stop, found by
/// following the running sum exactly (see "the grid walk" in cut_radius.cpp),
/// so that it holds however thin the margin. Nothing when the keys leave too
/// many entries to be sorted in `room` (room_size reals the call may
/// overwrite, a quarter of them for entries), when a light sits exactly
/// halfway between two steps of a running sum's grid, or when equal keys of
/// different light make the order decide. Reads the query's arrays only.
std::optional<double> grid_walk_cut_radius(const CutQuery& query, CutScratch& scratch, double* room,
                                           size_t room_size);

/// The guess for the next search after the centre moved by `shift`: every
/// distance changed by at most that, and so did the cut radius.
KeyBits cut_radius_guess(double radius, double shift);

/// The query over all n entries of key and light (catalogue order), walked
/// `from` one end to `threshold`, with what `survey` (survey_light of these
/// lights, or of lights equal to them) tells: for LightKind::Other only the
/// keys, lights and threshold matter (the sorts). Counts the rounding
/// additions on up to `threads` threads where the lights call for it.
CutQuery whole_cut_query(const double* key, const double* light, size_t n, KeyBits span,
                         WalkFrom from, double threshold, const LightSurvey& survey,
                         Workers threads);

/// How find_cut_radius found its answer.
enum class CutMethod : uint8_t { Selected, GridWalked, RadixSorted, Quicksorted };

/// A cut radius asked of find_cut_radius.
struct CutQuestion {
    // A whole query (not partial). On the straightforward path its keys are
    // not read: only its lights, count, threshold and end.
    CutQuery query;
    LightKind kind = LightKind::Other;  // of the query's lights (survey_light)
    SortPath path = SortPath::Fast;
    // The margin is known to be thin (the selection declined on a subset):
    // the grid walk goes before the selection.
    bool grid_first = false;
    // Writes the n keys in catalogue order into `out`: what the sorts start
    // from. Called only where a sort runs.
    std::function<void(double* out)> fill_keys;
};

/// What find_cut_radius may use beyond the query's arrays, kept by a caller
/// that asks many questions of one size. `key` and `light` are where the
/// sorts run, n reals each: `key` may be the query's own keys (a sort then
/// leaves them permuted, and the caller that needs them fills them again),
/// `light` is also the grid walk's room. Whatever is null on first need is
/// reserved (own_key, own_light, the radix sort's room, the scratch) and
/// kept.
struct CutRoom {
    double* key = nullptr;
    double* light = nullptr;
    std::unique_ptr<double[]> own_key, own_light, spare_key, spare_light;
    CutScratch scratch;
};

struct CutAnswer {
    double radius = 0.0;
    CutMethod method = CutMethod::Quicksorted;
};

/// The key at which quicksort and walk_cut_radius stop on the question's
/// entries: on the fast path by the selection or the grid walk where the
/// lights allow (finite and >= 0) and they can prove it, else by the radix
/// sort and the walk, else (a key outside +0..+inf, or ties whose order
/// decides) by quicksort and the walk; on the straightforward path by
/// quicksort and the walk alone. The answer is the same bits on both paths.
/// `tally`, when given, counts the method. Throws only the reservation
/// failures of the room (base/arrays.h).
CutAnswer find_cut_radius(const CutQuestion& question, CutRoom& room, CutTally* tally = nullptr);

/// The cut over all n keys and lights in catalogue order, walked `from` one
/// end to `threshold`: find_cut_radius's question for keys that are all
/// there. On the fast path `key` holds the keys, `span` their key_span
/// (read only where the lights are not LightKind::Other) and `survey` is
/// survey_light of the lights; the straightforward path reads neither `key`
/// nor `survey` (which may be null). `fill` writes the keys into any array
/// of n; `room` as for find_cut_radius (its key may be `key` itself).
CutAnswer find_whole_cut_radius(const double* key, KeyBits span,
                                const std::function<void(double* out)>& fill, size_t n,
                                const double* light, double threshold, WalkFrom from,
                                const LightSurvey* survey, SortPath path, Workers threads,
                                CutRoom& room, CutTally* tally = nullptr);

/// Several cut radii of the same particles asked at once: each particle has
/// `keys` keys, made a block of particles at a time from what the caller
/// holds (the nine projected radii from six coordinates, say), so that a few
/// passes over the particles serve every key, and no array of keys is made
/// unless the chain must sort.
constexpr size_t kMostBatchKeys = 12;
struct CutBatch {
    size_t count = 0;               // particles
    const double* light = nullptr;  // their lights in catalogue order
    size_t keys = 0;                // more than kMostBatchKeys: each by the chain
    // Every key's walk: from the `from` end to `threshold`.
    double threshold = 0.0;
    WalkFrom from = WalkFrom::Inside;
    SortPath path = SortPath::Fast;
    // survey_light of the lights (the fast path's; null on the straightforward).
    const LightSurvey* survey = nullptr;
    Workers threads = 1;
    // Writes the order value of key k of particle i, for i in [begin, end),
    // into out[k * stride + i - begin]. The key itself is key_of(order
    // value), key_of non-decreasing (null: the order value is the key), so
    // the order values sort the keys: a key that is a square root is ordered
    // by its square's argument, and no root is taken but the answers'.
    std::function<void(size_t begin, size_t end, double* out, size_t stride)> make_orders;
    double (*key_of)(double) = nullptr;
    // Writes key k of every particle into out[0..count), in catalogue order:
    // key_of of its order value bit for bit. Called only for a key whose
    // cut the batch's selection cannot prove.
    std::function<void(size_t k, double* out)> fill_keys;
};

/// The answer of find_whole_cut_radius for each key of the batch, in key
/// order, the same bits. On the fast path, with lights of LightKind Equal or
/// NonNegative, the keys are placed by a sample, bucketed together in one
/// pass and the candidates of all of them gathered in a second, and each
/// key's selection resumes from its candidates (GatheredWindow); a key whose
/// cut that cannot prove (a thin margin, a key outside +0..+inf, a sample
/// that missed) is filled into `room`'s key array (reserved on first need)
/// and asked of find_whole_cut_radius. The passes run on up to
/// `batch.threads` threads; the answers are the same for any number. Throws
/// only the reservation failures of the room.
std::vector<CutAnswer> find_cut_radii(const CutBatch& batch, CutRoom& room,
                                      CutTally* tally = nullptr);
