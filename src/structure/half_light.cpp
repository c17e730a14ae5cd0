/*
 * Finds the radius at which the light summed outward from the origin first reaches half the total,
 * and counts the particles within a given radius. The straightforward path always sorts. The fast
 * path tries cheaper answers in order (selection, grid walk, radix sort) and falls back to
 * quicksort when none can prove the key. Both paths take half of the same index-order sum and fill
 * their distances through the same helper, which is what keeps their results identical. The two
 * large working arrays are reserved once by the entry function and lent to whichever path runs.
 */
#include "structure/half_light.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <optional>

#include "base/parallel.h"
#include "structure/quicksort.h"
#include "structure/radix_sort.h"

namespace {

// Fills distance[0..n) from the centred positions on up to `threads` threads
// and returns the range of their bit patterns: the ranges' lowest and
// highest, whatever the ranges.
KeyBits fill_centred_distances(const ParticleSet& set, double* distance, Workers threads = 1) {
    const double* x = set.x.data();
    const double* y = set.y.data();
    const double* z = set.z.data();
    // The empty range, low above high, so the first pattern merged in replaces both ends. It is
    // returned as it stands when there are no particles.
    KeyBits span{~uint64_t{0}, 0};
    std::mutex combine;
    parallel_ranges(static_cast<size_t>(set.count), threads, kMinParallelRange,
                    [&](size_t begin, size_t end) {
                        KeyBits range{~uint64_t{0}, 0};
                        for (size_t i = begin; i < end; ++i) {
                            const double d = centred_distance(x[i], y[i], z[i]);
                            distance[i] = d;
                            // A NaN distance has a pattern above that of infinity, so it shows in
                            // `high` and the caller learns of it without a separate test.
                            const uint64_t bits = std::bit_cast<uint64_t>(d);
                            range.low = std::min(range.low, bits);
                            range.high = std::max(range.high, bits);
                        }
                        // Taken once per range, not per particle. Ranges may finish in any order
                        // because minimum and maximum do not depend on it.
                        const std::lock_guard<std::mutex> hold(combine);
                        span.low = std::min(span.low, range.low);
                        span.high = std::max(span.high, range.high);
                    });
    return span;
}

double half_light_radius_straightforward(const ParticleSet& set, double* distance,
                                         double* sorted_light, CutTally* tally) {
    const size_t n = static_cast<size_t>(set.count);
    const double* lum = set.luminosity.data();
    double total = 0.0;
    // Summed serially in index order, as the survey's plain sum is. Another order could round
    // differently and move the threshold, and with it the stop.
    for (size_t i = 0; i < n; ++i) total += lum[i];
    fill_centred_distances(set, distance);
    std::copy(lum, lum + n, sorted_light);
    quicksort(distance, sorted_light, 1, set.count);
    if (tally) {
        ++tally->sorted;
        ++tally->quicksorted;
    }
    // For lights 1, 1, 2 at distances 1, 2, 3 the total is 4 and the threshold 2; the running sum
    // reads 1, then 2, so the radius is 2.
    return walk_cut_radius(distance, sorted_light, n, 0.5 * total, WalkFrom::Inside);
}

// Each stage runs only when the one before returned nothing. The selection and the grid walk leave
// `distance` and the luminosities as they are, so the later stages can still use them; the radix
// sort does not.
double half_light_radius_fast(const ParticleSet& set, double* distance, double* sorted_light,
                              CutTally* tally, Workers threads, const LightSurvey* known) {
    const size_t n = static_cast<size_t>(set.count);
    const double* lum = set.luminosity.data();
    // The survey takes the total as the straightforward sum does.
    const LightSurvey survey = known != nullptr ? *known : survey_light(lum, n, threads);
    const double half = 0.5 * survey.sum;
    const KeyBits span = fill_centred_distances(set, distance, threads);
    if (survey.kind != LightKind::Other) {
        CutScratch scratch = reserve_cut_scratch();
        CutQuery query;
        query.key = distance;
        query.light = lum;
        query.count = n;
        query.span = span;
        query.from = WalkFrom::Inside;
        query.threads = threads;
        query.equal_light = survey.kind == LightKind::Equal;
        // With equal lights the stop depends on the count alone: five lights of 2 give a threshold
        // of 5, the sums run 2, 4, 6, and the walk stops after 3 entries.
        query.steps = query.equal_light ? equal_light_steps(lum[0], n, half) : 0;
        query.threshold = half;
        query.total_light = survey.total;
        if (survey.kind == LightKind::NonNegative) {
            query.rounding_steps = rounding_additions(lum, n, half, threads);
        }
        if (const std::optional<double> selected = select_cut_radius(query, scratch)) {
            if (tally) ++tally->selected;
            return *selected;
        }
        if (survey.kind == LightKind::NonNegative) {
            // sorted_light holds nothing yet and serves as the grid walk's scratch room.
            // `distance` could not, since the query still reads its keys from there.
            if (const std::optional<double> walked =
                    grid_walk_cut_radius(query, scratch, sorted_light, n)) {
                if (tally) ++tally->grid_walked;
                return *walked;
            }
        }
    }

    // The copy has to come after the grid walk, which may have overwritten this array.
    std::copy(lum, lum + n, sorted_light);
    // Counts every search that gets as far as sorting; one that ends in quicksort is counted in
    // `quicksorted` as well.
    if (tally) ++tally->sorted;
    const std::unique_ptr<double[]> spare_distance =
        reserve_working_reals(n, "half_light_radius: sorting room");
    const std::unique_ptr<double[]> spare_light =
        reserve_working_reals(n, "half_light_radius: sorting room");
    if (const std::optional<double> cut =
            radix_sort_and_walk(distance, sorted_light, n, half, WalkFrom::Inside,
                                spare_distance.get(), spare_light.get(), threads)) {
        return *cut;
    }
    // The radix sort may have left both arrays permuted. The distances are computed again from the
    // positions by the same expression, which restores the same bits in catalogue order without
    // keeping a copy.
    fill_centred_distances(set, distance, threads);
    std::copy(lum, lum + n, sorted_light);
    quicksort(distance, sorted_light, 1, set.count);
    if (tally) ++tally->quicksorted;
    return walk_cut_radius(distance, sorted_light, n, half, WalkFrom::Inside);
}

}  // namespace

double half_light_radius(const ParticleSet& set, SortPath path, CutTally* tally, Workers threads,
                         const LightSurvey* survey) {
    const size_t n = static_cast<size_t>(set.count);
    const std::unique_ptr<double[]> distance_array =
        reserve_working_reals(n, "half_light_radius: distances");
    const std::unique_ptr<double[]> light_array =
        reserve_working_reals(n, "half_light_radius: sorted luminosities");
    return path == SortPath::Straightforward
               ? half_light_radius_straightforward(set, distance_array.get(), light_array.get(),
                                                   tally)
               : half_light_radius_fast(set, distance_array.get(), light_array.get(), tally,
                                        threads, survey);
}

int64_t count_within_radius(const ParticleSet& set, double radius, Workers threads) {
    const double* x = set.x.data();
    const double* y = set.y.data();
    const double* z = set.z.data();
    std::atomic<int64_t> count{0};
    parallel_ranges(static_cast<size_t>(set.count), threads, kMinParallelRange,
                    [&](size_t begin, size_t end) {
                        // A local count keeps the shared atomic out of the inner loop. The partial
                        // counts are integers, so the total is the same however the ranges are
                        // cut.
                        int64_t inside = 0;
                        for (size_t i = begin; i < end; ++i) {
                            // Inclusive, so the particle whose distance is the radius counts
                            // itself. A NaN distance compares false and is left out.
                            if (centred_distance(x[i], y[i], z[i]) <= radius) ++inside;
                        }
                        count += inside;
                    });
    return count;
}
