#include "structure/robust_center.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>

#include "structure/quicksort.h"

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
// working array, which the fast path needs only when it falls back to the
// sort. Most passes move the centre a little and find their cut radius among
// these; a pass needs all N only when the centre has drifted too far from
// where the set was taken, or the cut radius lies beyond it.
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

// Room the near set keeps beyond the cut radius for the passes to come: a
// tenth of the radius, or eight of the last shifts when those are larger.
double near_radius(double cut, double last_shift) {
    return cut + std::max(0.1 * cut, 8.0 * last_shift);
}

// Fills distance[0..n) from the positions and returns the range of the bit
// patterns, which the selection needs (and which shows a NaN).
KeyBits fill_distances(const double* x, const double* y, const double* z, size_t n, Point3 centre,
                       double* distance) {
    uint64_t low = ~uint64_t{0};
    uint64_t high = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = distance_from(x[i], y[i], z[i], centre);
        distance[i] = d;
        const uint64_t bits = std::bit_cast<uint64_t>(d);
        low = std::min(low, bits);
        high = std::max(high, bits);
    }
    return {low, high};
}

inline double masked(double value, uint64_t keep) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(value) & keep);
}

struct InsideSums {
    double light = 0.0, x = 0.0, y = 0.0, z = 0.0;
};

}  // namespace

Point3 robust_center(const ParticleSet& set, SortPath path, CutTally* tally) {
    const size_t n = static_cast<size_t>(set.count);
    const double* lum = set.luminosity.data();
    const double* px = set.x.data();
    const double* py = set.y.data();
    const double* pz = set.z.data();

    // The fast path surveys the lights in the pass that sums them (the same
    // sum in the same order) and checks the positions in the next.
    const bool fast = path == SortPath::Fast;
    const LightSurvey survey = fast ? survey_light(lum, n) : LightSurvey{};
    double total = survey.sum;
    if (!fast) {
        for (size_t i = 0; i < n; ++i) total += lum[i];
    }
    if (total <= 0.0) return Point3{};

    bool positions_safe = fast;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sx += lum[i] * px[i];
        sy += lum[i] * py[i];
        sz += lum[i] * pz[i];
        if (fast) positions_safe &= within(px[i], py[i], pz[i], kSafePosition);
    }
    Point3 centre{sx / total, sy / total, sz / total};

    const std::unique_ptr<double[]> distance_array =
        reserve_working_reals(n, "robust_center: distances");
    const std::unique_ptr<double[]> second_array =
        reserve_working_reals(n, "robust_center: sorted luminosities");
    double* distance = distance_array.get();
    double* sorted_light = second_array.get();
    const double threshold = kCentreLightFraction * total;

    // The lights, and with them the way to select, are the same in every pass.
    const LightKind kind = survey.kind;
    CutScratch scratch;
    CutQuery query;
    NearSet near;
    const bool near_allowed = kind != LightKind::Other && positions_safe;
    if (kind != LightKind::Other) {
        scratch = reserve_cut_scratch();
        query.key = distance;
        query.light = lum;
        query.count = n;
        query.from = WalkFrom::Outside;
        query.equal_light = kind == LightKind::Equal;
        query.steps = query.equal_light ? equal_light_steps(lum[0], n, threshold) : 0;
        query.threshold = threshold;
        query.total_light = survey.total;
        near.capacity = n / 4;
        near.x = sorted_light;
        near.y = sorted_light + near.capacity;
        near.z = sorted_light + 2 * near.capacity;
        near.light = sorted_light + 3 * near.capacity;
    }

    double last_shift = 0.0;
    for (int pass = 1; pass <= kMaxCentrePasses; ++pass) {
        const bool safe_centre = within(centre.x, centre.y, centre.z, kSafeCentre);
        std::optional<double> selected;
        bool from_near = false;
        if (near.valid && safe_centre) {
            // A particle left out had a distance above near.radius from
            // taken_at, so it lies beyond `limit` now. The slack covers the
            // computed distances: a few ulps, and an absolute error far below
            // kTinyDistance where squares are subnormal.
            const double drift =
                distance_from(centre.x, centre.y, centre.z, near.taken_at) * (1.0 + 1e-9);
            const double limit = near.radius * (1.0 - 1e-9) - drift - kTinyDistance;
            if (limit > 0.0) {
                CutQuery partial = query;
                partial.light = near.light;
                partial.count = near.count;
                partial.span = fill_distances(near.x, near.y, near.z, near.count, centre, distance);
                if (partial.span.high > kInfinityBits) partial.span = {1, 0};  // cannot happen
                partial.span.high = std::min(partial.span.high, std::bit_cast<uint64_t>(limit));
                partial.partial = true;
                partial.outer_count = n - near.count;
                partial.outer_light = query.total_light - near.light_sum;
                if (partial.span.low <= partial.span.high) {
                    selected = select_cut_radius(partial, scratch);
                }
                from_near = selected.has_value();
            }
        }
        // Whether distance[] holds every particle's distance in catalogue
        // order, so the inside test can read it rather than compute it again
        // (the same expression gives the same value).
        bool stored_in_order = false;
        if (!selected) {
            query.span = fill_distances(px, py, pz, n, centre, distance);
            stored_in_order = true;
            if (kind != LightKind::Other) selected = select_cut_radius(query, scratch);
        }
        double cut = 0.0;
        if (selected) {
            cut = *selected;
            if (tally) ++tally->selected;
            if (tally && from_near) ++tally->selected_near;
        } else {
            std::copy(lum, lum + n, sorted_light);
            quicksort(distance, sorted_light, 1, set.count);
            stored_in_order = false;
            cut = walk_cut_radius(distance, sorted_light, n, threshold, WalkFrom::Outside);
            if (tally) ++tally->sorted;
        }

        InsideSums in;
        if (from_near) {
            // Without a branch, which the near set's mix of inside and outside
            // would mispredict: a particle outside adds its terms masked to
            // +0. That leaves every sum as it is, since a sum that starts at
            // +0 never becomes -0 by rounding to nearest.
            for (size_t j = 0; j < near.count; ++j) {
                const uint64_t keep = uint64_t{0} - static_cast<uint64_t>(distance[j] <= cut);
                const double l = near.light[j];
                in.light += masked(l, keep);
                in.x += masked(l * near.x[j], keep);
                in.y += masked(l * near.y[j], keep);
                in.z += masked(l * near.z[j], keep);
            }
        } else {
            // A full pass also takes the near set afresh around this centre.
            const bool take_near = near_allowed && safe_centre;
            const double radius = near_radius(cut, last_shift);
            size_t held = 0;
            long double held_light = 0.0L;
            for (size_t i = 0; i < n; ++i) {
                const double d =
                    stored_in_order ? distance[i] : distance_from(px[i], py[i], pz[i], centre);
                if (d <= cut) {
                    in.light += lum[i];
                    in.x += lum[i] * px[i];
                    in.y += lum[i] * py[i];
                    in.z += lum[i] * pz[i];
                }
                if (take_near && d <= radius) {
                    if (held < near.capacity) {
                        near.x[held] = px[i];
                        near.y[held] = py[i];
                        near.z[held] = pz[i];
                        near.light[held] = lum[i];
                        held_light += lum[i];
                    }
                    ++held;
                }
            }
            near.valid = take_near && held <= near.capacity;
            near.count = held;
            near.taken_at = centre;
            near.radius = radius;
            near.light_sum = held_light;
        }
        if (in.light <= 0.0) break;

        const Point3 candidate{in.x / in.light, in.y / in.light, in.z / in.light};
        const double shift = distance_from(candidate.x, candidate.y, candidate.z, centre);
        // Strictly less: a candidate exactly one tolerance away still moves
        // the centre.
        if (shift < kCentreTolerance) break;
        centre = candidate;
        query.guess = cut_radius_guess(cut, shift);
        last_shift = shift;
    }
    return centre;
}

void shift_to_center(ParticleSet& set, Point3 centre) {
    for (int64_t i = 0; i < set.count; ++i) {
        set.x[i] -= centre.x;
        set.y[i] -= centre.y;
        set.z[i] -= centre.z;
    }
}
