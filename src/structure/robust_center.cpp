#include "structure/robust_center.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>

#include "base/parallel.h"
#include "base/vector_paths.h"

namespace {

// The one distance expression of the search: the sorted distances and the
// inside test must round identically, so that the particle that fixed the cut
// radius, and every particle at the same distance, come out inside.
inline double distance_from(double x, double y, double z, Point3 c) {
    const double dx = x - c.x;
    const double dy = y - c.y;
    const double dz = z - c.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The catalogue as the search reads it.
struct Particles {
    size_t n = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const double* light = nullptr;
};

Particles particles_of(const ParticleSet& set) {
    return {static_cast<size_t>(set.count), set.x.data(), set.y.data(), set.z.data(),
            set.luminosity.data()};
}

struct InsideSums {
    double light = 0.0, x = 0.0, y = 0.0, z = 0.0;
};

// The light-weighted mean of all particles, from sums in catalogue order.
Point3 weighted_mean(const Particles& p, double total) {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (size_t i = 0; i < p.n; ++i) {
        sx += p.light[i] * p.x[i];
        sy += p.light[i] * p.y[i];
        sz += p.light[i] * p.z[i];
    }
    return {sx / total, sy / total, sz / total};
}

// The candidate of a pass: the mean of the particles inside. Whether it is
// adopted is the caller's test.
Point3 candidate_of(const InsideSums& in) {
    return {in.x / in.light, in.y / in.light, in.z / in.light};
}

// ---- the straightforward search -------------------------------------------

// Every pass sorts all distances with quicksort and walks them.
Point3 robust_center_straightforward(const ParticleSet& set, CutTally* tally) {
    const Particles p = particles_of(set);
    double total = 0.0;
    for (size_t i = 0; i < p.n; ++i) total += p.light[i];
    if (total <= 0.0) return Point3{};
    Point3 centre = weighted_mean(p, total);

    CutQuestion question;
    question.path = SortPath::Straightforward;
    question.query.light = p.light;
    question.query.count = p.n;
    question.query.threshold = kCentreLightFraction * total;
    question.query.from = WalkFrom::Outside;
    question.fill_keys = [&](double* out) {
        for (size_t i = 0; i < p.n; ++i) out[i] = distance_from(p.x[i], p.y[i], p.z[i], centre);
    };
    CutRoom room;

    for (int pass = 1; pass <= kMaxCentrePasses; ++pass) {
        const double cut = find_cut_radius(question, room, tally).radius;

        InsideSums in;
        for (size_t i = 0; i < p.n; ++i) {
            if (distance_from(p.x[i], p.y[i], p.z[i], centre) <= cut) {
                in.light += p.light[i];
                in.x += p.light[i] * p.x[i];
                in.y += p.light[i] * p.y[i];
                in.z += p.light[i] * p.z[i];
            }
        }
        if (in.light <= 0.0) break;
        const Point3 candidate = candidate_of(in);
        // Strictly less: a candidate exactly one tolerance away still moves
        // the centre.
        if (distance_from(candidate.x, candidate.y, candidate.z, centre) < kCentreTolerance) break;
        centre = candidate;
    }
    return centre;
}

// ---- the fast search ------------------------------------------------------
//
// Each pass finds its cut radius by the selection of cut_radius.h, on the
// particles near the centre where it can (the near set below), else on all of
// them: by the selection, or by the grid walk where the selection's margin is
// too thin. Only where neither can prove the key (lights that are negative or
// not finite) are all distances sorted and walked. The inside sums run over
// the same particles in the same order as the straightforward search's, so
// every pass gives the same cut radius and the same candidate.

// Coordinates (and centres) up to these magnitudes give differences below
// 2^502, whose squares sum far below the largest double: every distance is
// finite, never NaN, and within a few ulps of the true one.
constexpr double kSafePosition = 0x1p500;
constexpr double kSafeCentre = 0x1p501;
constexpr double kTinyDistance = 1e-150;

bool within(double x, double y, double z, double limit) {
    return std::fabs(x) <= limit && std::fabs(y) <= limit && std::fabs(z) <= limit;
}

// The particles near the centre, copied in catalogue order into the second
// working array (which a full pass may use for other things before it takes
// the set afresh). Most passes move the centre a little and find their cut
// radius among these; a pass needs all N only when the centre has drifted
// too far from where the set was taken, the cut radius lies beyond it, or
// the margin is too thin to tell from the near set.
struct NearSet {
    size_t capacity = 0;
    double* x = nullptr;
    double* y = nullptr;
    double* z = nullptr;
    double* light = nullptr;
    size_t count = 0;
    bool valid = false;
    Point3 taken_at;      // the centre of the distances that chose the set
    double radius = 0.0;  // every particle within it from taken_at is held
    long double light_sum = 0.0L;
};

NearSet near_set_in(double* storage, size_t n) {
    NearSet near;
    near.capacity = n / 4;
    near.x = storage;
    near.y = storage + near.capacity;
    near.z = storage + 2 * near.capacity;
    near.light = storage + 3 * near.capacity;
    return near;
}

// Room the near set keeps beyond the cut radius for the passes to come: a
// tenth of the radius, or eight of the last shifts when those are larger.
double near_radius(double cut, double last_shift) {
    return cut + std::max(0.1 * cut, 8.0 * last_shift);
}

// What the passes of one search share.
struct FastSearch {
    Particles p;
    LightKind kind = LightKind::Other;
    bool positions_safe = false;
    // room.key holds the distances, room.light the near set, which a full
    // pass may use for the grid walk or a sort before it takes the set afresh.
    double* distance = nullptr;
    CutRoom room;

    CutQuestion question;  // over all particles; its guess follows the passes
    NearSet near;
    CutTally* tally = nullptr;
    Workers threads = 1;
};

struct PassResult {
    double cut = 0.0;
    InsideSums in;
};

// Fills distance[0..n) from the positions on up to `threads` threads and
// returns the range of the bit patterns, which the selection needs (and which
// shows a NaN).
KeyBits fill_distances(const double* x, const double* y, const double* z, size_t n, Point3 centre,
                       double* distance, Workers threads) {
    return fill_keys(n, distance, threads,
                     [&](size_t i) { return distance_from(x[i], y[i], z[i], centre); });
}

#if !STARPROFILE_VECTOR_SUMS
inline double masked(double value, uint64_t keep) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(value) & keep);
}
#endif

#if STARPROFILE_VECTOR_SUMS
// The four sums held two to a register, [light, x] and [y, z].
InsideSums sums_of(__m128d light_x, __m128d y_z) {
    double lanes[4];
    _mm_storeu_pd(lanes, light_x);
    _mm_storeu_pd(lanes + 2, y_z);
    return {lanes[0], lanes[1], lanes[2], lanes[3]};
}
#endif

// The sums over the entries j < n with distance[j] <= cut, in order, each
// entry outside adding its terms masked to +0. Two sums a vector register
// where the machine has them: each lane adds, multiplies and rounds as the
// plain doubles do, so the sums are the same bits.
InsideSums masked_sums(const double* distance, const double* light, const double* x,
                       const double* y, const double* z, size_t n, double cut) {
    InsideSums in;
#if STARPROFILE_VECTOR_SUMS
    __m128d light_x = _mm_setzero_pd();
    __m128d y_z = _mm_setzero_pd();
    const __m128d limit = _mm_set1_pd(cut);
    for (size_t j = 0; j < n; ++j) {
        const __m128d d = _mm_set1_pd(distance[j]);
        const __m128d keep = _mm_cmple_pd(d, limit);
        const __m128d l = _mm_set1_pd(light[j]);
        const __m128d one_x = _mm_set_pd(x[j], 1.0);
        const __m128d y_z_j = _mm_set_pd(z[j], y[j]);
        // [l * 1, l * x] is [l, l x]: a product by 1 is exact.
        light_x = _mm_add_pd(light_x, _mm_and_pd(_mm_mul_pd(l, one_x), keep));
        y_z = _mm_add_pd(y_z, _mm_and_pd(_mm_mul_pd(l, y_z_j), keep));
    }
    in = sums_of(light_x, y_z);
#else
    for (size_t j = 0; j < n; ++j) {
        const uint64_t keep = uint64_t{0} - static_cast<uint64_t>(distance[j] <= cut);
        const double l = light[j];
        in.light += masked(l, keep);
        in.x += masked(l * x[j], keep);
        in.y += masked(l * y[j], keep);
        in.z += masked(l * z[j], keep);
    }
#endif
    return in;
}

// The inside sums of a full pass without a near set are added up in
// catalogue order on one thread, but only over the particles inside: blocks
// of this many particles have the terms of those inside gathered on the
// team's threads (four reals a particle, into a slot that stays in cache)
// while the caller adds up the blocks before them, in order.
constexpr size_t kSumBlock = 4096;

// The sums over the particles i < n with distance[i] <= cut, in catalogue
// order: the same terms in the same order as the straightforward search's,
// without the particles outside, whose terms it skips.
InsideSums inside_sums(const double* distance, const double* light, const double* x,
                       const double* y, const double* z, size_t n, double cut, Workers threads) {
    const size_t blocks = (n + kSumBlock - 1) / kSumBlock;
    // Two slots a thread: a thread that finishes a block finds a free one.
    const size_t slots = std::clamp<size_t>(2 * static_cast<size_t>(std::max(threads.count, 1)), 1,
                                            std::max<size_t>(blocks, 1));
    constexpr size_t slot_reals = 4 * kSumBlock;
    const std::unique_ptr<double[]> room =
        reserve_working_reals(slots * slot_reals, "robust_center: inside sums");
    const std::unique_ptr<size_t[]> held(new size_t[slots]());
#if STARPROFILE_VECTOR_SUMS
    // Two sums a register, as in masked_sums.
    __m128d light_x = _mm_setzero_pd();
    __m128d y_z = _mm_setzero_pd();
#else
    InsideSums in;
#endif
    make_and_use_in_order(
        blocks, slots, threads,
        [&](size_t block, size_t slot) {
            double* out = room.get() + slot * slot_reals;
            size_t taken = 0;
            for (size_t i = block * kSumBlock; i < std::min(n, (block + 1) * kSumBlock); ++i) {
                // Written for every particle, kept for those inside: no
                // branch for the predictor to miss.
                const double l = light[i];
                out[4 * taken] = l;
                out[4 * taken + 1] = l * x[i];
                out[4 * taken + 2] = l * y[i];
                out[4 * taken + 3] = l * z[i];
                taken += distance[i] <= cut;
            }
            held[slot] = taken;
        },
        [&](size_t, size_t slot) {
            const double* terms = room.get() + slot * slot_reals;
            const size_t count = held[slot];
#if STARPROFILE_VECTOR_SUMS
            for (size_t j = 0; j < count; ++j) {
                light_x = _mm_add_pd(light_x, _mm_loadu_pd(terms + 4 * j));
                y_z = _mm_add_pd(y_z, _mm_loadu_pd(terms + 4 * j + 2));
            }
#else
            for (size_t j = 0; j < count; ++j) {
                in.light += terms[4 * j];
                in.x += terms[4 * j + 1];
                in.y += terms[4 * j + 2];
                in.z += terms[4 * j + 3];
            }
#endif
        });
#if STARPROFILE_VECTOR_SUMS
    return sums_of(light_x, y_z);
#else
    return in;
#endif
}

// A pass on the near set alone, when the selection can prove the cut radius
// there. `declined` tells that the selection ran and could not (a thin
// margin, most often, which a selection over all particles shares).
std::optional<PassResult> near_pass(FastSearch& s, Point3 centre, bool& declined) {
    const NearSet& near = s.near;
    // A particle left out had a distance above near.radius from taken_at, so
    // it lies beyond `limit` now. The slack covers the computed distances: a
    // few ulps, and an absolute error far below kTinyDistance where squares
    // are subnormal.
    const double drift = distance_from(centre.x, centre.y, centre.z, near.taken_at) * (1.0 + 1e-9);
    const double limit = near.radius * (1.0 - 1e-9) - drift - kTinyDistance;
    if (!(limit > 0.0)) return std::nullopt;
    CutQuery partial = s.question.query;
    partial.light = near.light;
    partial.count = near.count;
    partial.span =
        fill_distances(near.x, near.y, near.z, near.count, centre, s.distance, s.threads);
    partial.span.high = std::min(partial.span.high, std::bit_cast<uint64_t>(limit));
    partial.partial = true;
    partial.outer_count = s.p.n - near.count;
    partial.outer_light = s.question.query.total_light - near.light_sum;
    if (partial.span.low > partial.span.high) return std::nullopt;
    const std::optional<double> cut = select_cut_radius(partial, s.room.scratch);
    declined = !cut;
    if (!cut) return std::nullopt;
    if (s.tally) {
        ++s.tally->selected;
        ++s.tally->selected_near;
    }

    // Most of the near set lies inside: its sums read the set itself, in one
    // pass on this thread, without a branch, which the mix of inside and
    // outside would mispredict. A particle outside adds its terms masked to
    // +0, which leaves every sum as it is, since a sum that starts at +0
    // never becomes -0 by rounding to nearest.
    PassResult result;
    result.cut = *cut;
    result.in = masked_sums(s.distance, near.light, near.x, near.y, near.z, near.count, *cut);
    return result;
}

// The cut radius from all particles' distances, which it leaves in
// s.distance; `in_order` says whether they are still in catalogue order (the
// selection and the grid walk leave them so, a sort does not). The grid walk
// goes first when `margin_thin`.
double full_cut(FastSearch& s, Point3 centre, bool margin_thin, bool& in_order) {
    CutQuestion& question = s.question;
    question.query.span = fill_distances(s.p.x, s.p.y, s.p.z, s.p.n, centre, s.distance, s.threads);
    question.grid_first = margin_thin;
    question.fill_keys = [&s, centre](double* out) {
        fill_distances(s.p.x, s.p.y, s.p.z, s.p.n, centre, out, s.threads);
    };
    const CutAnswer answer = find_cut_radius(question, s.room, s.tally);
    in_order = answer.method == CutMethod::Selected || answer.method == CutMethod::GridWalked;
    return answer.radius;
}

// Copies the particles with distance <= radius (s.distance, catalogue order)
// into the near set, in catalogue order, when they fit; the ranges of the
// threads count theirs first and then copy them to their places.
void take_near_set(FastSearch& s, double radius) {
    const Particles& p = s.p;
    NearSet& near = s.near;
    struct RangeHeld {
        size_t begin = 0, end = 0, count = 0, at = 0;
        long double light = 0.0L;
    };
    const size_t ranges =
        s.threads.count > 1
            ? std::clamp<size_t>(p.n / kMinParallelRange, 1, static_cast<size_t>(s.threads.count))
            : 1;
    std::vector<RangeHeld> held(ranges);
    parallel_tasks(ranges, s.threads, [&](size_t r) {
        RangeHeld& part = held[r];
        part.begin = range_start(p.n, ranges, r);
        part.end = range_start(p.n, ranges, r + 1);
        size_t count = 0;
        for (size_t i = part.begin; i < part.end; ++i) count += s.distance[i] <= radius;
        part.count = count;
    });
    size_t total = 0;
    for (RangeHeld& part : held) {
        part.at = total;
        total += part.count;
    }
    near.count = total;
    if (total > near.capacity) return;
    parallel_tasks(ranges, s.threads, [&](size_t r) {
        RangeHeld& part = held[r];
        size_t at = part.at;
        long double light = 0.0L;
        for (size_t i = part.begin; i < part.end; ++i) {
            if (s.distance[i] <= radius) {
                near.x[at] = p.x[i];
                near.y[at] = p.y[i];
                near.z[at] = p.z[i];
                near.light[at] = p.light[i];
                light += p.light[i];
                ++at;
            }
        }
        part.light = light;
    });
    // The light of the set in long double, a tree of its terms within the
    // bound the selection allows.
    long double light = 0.0L;
    for (const RangeHeld& part : held) light += part.light;
    near.light_sum = light;
    near.valid = true;
}

// A pass over all particles. It also takes the near set afresh around this
// centre when `take_near`, with room for the passes to come (near_radius).
PassResult full_pass(FastSearch& s, Point3 centre, bool margin_thin, bool take_near,
                     double last_shift) {
    bool in_order = false;
    PassResult result;
    result.cut = full_cut(s, centre, margin_thin, in_order);
    // A sort took the distances out of catalogue order: they are computed
    // again, by the same expression, on all threads.
    if (!in_order) fill_distances(s.p.x, s.p.y, s.p.z, s.p.n, centre, s.distance, s.threads);
    const double cut = result.cut;
    const double radius = near_radius(cut, last_shift);
    const Particles& p = s.p;
    NearSet& near = s.near;
    near.valid = false;
    near.count = 0;
    if (take_near) take_near_set(s, radius);
    near.taken_at = centre;
    near.radius = radius;
    if (near.valid) {
        // Every particle inside lies within the near set's radius: its sums
        // are the near pass's, over an eighth of the particles or so.
        fill_distances(near.x, near.y, near.z, near.count, centre, s.distance, s.threads);
        result.in = masked_sums(s.distance, near.light, near.x, near.y, near.z, near.count, cut);
    } else {
        result.in = inside_sums(s.distance, p.light, p.x, p.y, p.z, p.n, cut, s.threads);
    }
    return result;
}

Point3 robust_center_fast(const ParticleSet& set, CutTally* tally, Workers threads,
                          const LightSurvey* known) {
    FastSearch s;
    s.p = particles_of(set);
    s.tally = tally;
    s.threads = threads;
    const Particles& p = s.p;
    // The survey takes the total as the straightforward sum does.
    const LightSurvey survey = known != nullptr ? *known : survey_light(p.light, p.n, threads);
    const double total = survey.sum;
    if (total <= 0.0) return Point3{};
    Point3 centre = weighted_mean(p, total);
    s.kind = survey.kind;
    s.positions_safe = parallel_reduce(
        p.n, threads, kMinParallelRange, true,
        [&](size_t begin, size_t end) {
            bool range_safe = true;
            for (size_t i = begin; i < end; ++i) {
                range_safe &= within(p.x[i], p.y[i], p.z[i], kSafePosition);
            }
            return range_safe;
        },
        [](bool a, bool b) { return a && b; });

    s.room.own_key = reserve_working_reals(p.n, "robust_center: distances");
    s.room.own_light = reserve_working_reals(p.n, "robust_center: sorted luminosities");
    s.distance = s.room.key = s.room.own_key.get();
    s.room.light = s.room.own_light.get();

    // The lights, and with them the way to select, are the same in every pass.
    s.question.query = whole_cut_query(s.distance, p.light, p.n, KeyBits{}, WalkFrom::Outside,
                                       kCentreLightFraction * total, survey, threads);
    s.question.kind = s.kind;
    const bool selecting = s.kind != LightKind::Other;
    if (selecting) {
        s.room.scratch = reserve_cut_scratch();
        s.near = near_set_in(s.room.light, p.n);
    }

    double last_shift = 0.0;
    for (int pass = 1; pass <= kMaxCentrePasses; ++pass) {
        const bool safe_centre = within(centre.x, centre.y, centre.z, kSafeCentre);
        bool near_declined = false;
        std::optional<PassResult> result;
        if (s.near.valid && safe_centre) result = near_pass(s, centre, near_declined);
        if (!result) {
            const bool take_near = selecting && s.positions_safe && safe_centre;
            result = full_pass(s, centre, near_declined, take_near, last_shift);
        }
        const InsideSums& in = result->in;
        if (in.light <= 0.0) break;

        const Point3 candidate = candidate_of(in);
        const double shift = distance_from(candidate.x, candidate.y, candidate.z, centre);
        // Strictly less: a candidate exactly one tolerance away still moves
        // the centre.
        if (shift < kCentreTolerance) break;
        centre = candidate;
        s.question.query.guess = cut_radius_guess(result->cut, shift);
        last_shift = shift;
    }
    return centre;
}

}  // namespace

Point3 robust_center(const ParticleSet& set, SortPath path, CutTally* tally, Workers threads,
                     const LightSurvey* survey) {
    return path == SortPath::Straightforward ? robust_center_straightforward(set, tally)
                                             : robust_center_fast(set, tally, threads, survey);
}

void shift_to_center(ParticleSet& set, Point3 centre, Workers threads) {
    double* x = set.x.data();
    double* y = set.y.data();
    double* z = set.z.data();
    parallel_ranges(static_cast<size_t>(set.count), threads, kMinParallelRange,
                    [&](size_t begin, size_t end) {
                        for (size_t i = begin; i < end; ++i) {
                            x[i] -= centre.x;
                            y[i] -= centre.y;
                            z[i] -= centre.z;
                        }
                    });
}
