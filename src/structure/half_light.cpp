#include "structure/half_light.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>

#include "structure/quicksort.h"

double half_light_radius(const ParticleSet& set, SortPath path, CutTally* tally) {
    const size_t n = static_cast<size_t>(set.count);
    const double* lum = set.luminosity.data();
    const std::unique_ptr<double[]> distance_array =
        reserve_working_reals(n, "half_light_radius: distances");
    const std::unique_ptr<double[]> second_array =
        reserve_working_reals(n, "half_light_radius: sorted luminosities");
    double* distance = distance_array.get();
    double* sorted_light = second_array.get();

    KeyBits span{~uint64_t{0}, 0};
    for (size_t i = 0; i < n; ++i) {
        const double d = centred_distance(set.x[i], set.y[i], set.z[i]);
        distance[i] = d;
        const uint64_t bits = std::bit_cast<uint64_t>(d);
        span.low = std::min(span.low, bits);
        span.high = std::max(span.high, bits);
    }

    // The fast path surveys the lights in the pass that sums them (the same
    // sum in the same order).
    const bool fast = path == SortPath::Fast;
    const LightSurvey survey = fast ? survey_light(lum, n) : LightSurvey{};
    double total = survey.sum;
    if (!fast) {
        for (size_t i = 0; i < n; ++i) total += lum[i];
    }
    const double half = 0.5 * total;
    const LightKind kind = survey.kind;
    if (kind != LightKind::Other) {
        CutScratch scratch = reserve_cut_scratch();
        CutQuery query;
        query.key = distance;
        query.light = lum;
        query.count = n;
        query.span = span;
        query.from = WalkFrom::Inside;
        query.equal_light = kind == LightKind::Equal;
        query.steps = query.equal_light ? equal_light_steps(lum[0], n, half) : 0;
        query.threshold = half;
        query.total_light = survey.total;
        if (const std::optional<double> selected = select_cut_radius(query, scratch)) {
            if (tally) ++tally->selected;
            return *selected;
        }
    }

    std::copy(lum, lum + n, sorted_light);
    quicksort(distance, sorted_light, 1, set.count);
    if (tally) ++tally->sorted;
    return walk_cut_radius(distance, sorted_light, n, half, WalkFrom::Inside);
}

int64_t count_within_radius(const ParticleSet& set, double radius) {
    int64_t count = 0;
    for (int64_t i = 0; i < set.count; ++i) {
        if (centred_distance(set.x[i], set.y[i], set.z[i]) <= radius) ++count;
    }
    return count;
}
