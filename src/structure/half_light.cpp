/*
 * Measures the radius holding half of a particle set's light, and counts the particles within a
 * radius. The first reduces positions to distances and leaves the search to half_light_cut. Both
 * go through centred_distance, so a particle lying exactly on the returned radius passes the
 * count's test.
 */
#include "structure/half_light.h"

#include <memory>

#include "base/arrays.h"
#include "base/parallel.h"
#include "structure/half_light_radii.h"

namespace {

// Fills distance[0..n) from the centred positions on up to `threads` threads
// and returns the range of their bit patterns.
KeyBits fill_centred_distances(const ParticleSet& set, double* distance, Workers threads) {
    const double* x = set.x.data();
    const double* y = set.y.data();
    const double* z = set.z.data();
    return fill_keys(static_cast<size_t>(set.count), distance, threads,
                     [&](size_t i) { return centred_distance(x[i], y[i], z[i]); });
}

}  // namespace

double half_light_radius(const ParticleSet& set, SortPath path, CutTally* tally, Workers threads,
                         const LightSurvey* survey) {
    const size_t n = static_cast<size_t>(set.count);
    const std::unique_ptr<double[]> distance_array =
        reserve_working_reals(n, "half_light_radius: distances");
    double* distance = distance_array.get();
    CutRoom room;
    // The keys double as the walk's working room; the fill callback below can write the distances
    // again.
    room.key = distance;
    KeyBits span;
    // The straightforward path leaves the array unfilled and the span at its default, as
    // half_light_cut reads the span only when it holds a survey.
    if (path == SortPath::Fast) span = fill_centred_distances(set, distance, threads);
    return half_light_cut(
        distance, [&](double* out) { fill_centred_distances(set, out, threads); }, n,
        set.luminosity.data(), path, survey, threads, &span, room, tally);
}

int64_t count_within_radius(const ParticleSet& set, double radius, Workers threads) {
    const double* x = set.x.data();
    const double* y = set.y.data();
    const double* z = set.z.data();
    return parallel_reduce(
        static_cast<size_t>(set.count), threads, kMinParallelRange, int64_t{0},
        [&](size_t begin, size_t end) {
            int64_t inside = 0;
            for (size_t i = begin; i < end; ++i) {
                // A NaN distance fails this test and is not counted.
                if (centred_distance(x[i], y[i], z[i]) <= radius) ++inside;
            }
            return inside;
        },
        [](int64_t a, int64_t b) { return a + b; });
}
