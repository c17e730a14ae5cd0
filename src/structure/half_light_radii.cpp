/*
 * Finds the half-light radius of radii the caller supplies, leaving both input arrays unchanged.
 * The fast path surveys the lights, tries the selection, then the grid walk for unequal lights,
 * then a radix sort of copies; quicksort and the plain walk settle what remains and are the whole
 * of the other path. Because the inputs stay intact, they are also the source from which the
 * working copies are restored between sorts.
 */
#include "structure/half_light_radii.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "structure/quicksort.h"

double half_light_of_radii(std::span<const double> radius, std::span<const double> light,
                           SortPath path, const LightSurvey* known, Workers threads,
                           const KeyBits* span) {
    const size_t n = radius.size();
    // The survey, the key span, lum[0] and the walk all need at least one entry, so the empty case
    // has to leave first.
    if (n == 0) return 0.0;
    const double* lum = light.data();
    const bool fast = path == SortPath::Fast;
    // Off the fast path the default survey has a sum of 0 and kind Other: the loop below then
    // builds the total from zero, and the selection block is skipped.
    const LightSurvey survey =
        fast ? (known != nullptr ? *known : survey_light(lum, n, threads)) : LightSurvey{};
    double total = survey.sum;
    if (!fast) {
        for (size_t i = 0; i < n; ++i) total += lum[i];
    }
    const double half = 0.5 * total;
    // Reserved only once the selection cannot prove its key.
    std::unique_ptr<double[]> key, sorted_light;
    const auto reserve_arrays = [&] {
        key = reserve_working_reals(n, "half_light_of_radii: radii");
        sorted_light = reserve_working_reals(n, "half_light_of_radii: sorted luminosities");
    };
    if (survey.kind != LightKind::Other) {
        CutScratch scratch = reserve_cut_scratch();
        CutQuery query;
        query.key = radius.data();
        query.light = lum;
        query.count = n;
        query.span = span != nullptr ? *span : key_span(radius.data(), n, threads);
        query.threads = threads;
        query.from = WalkFrom::Inside;
        query.equal_light = survey.kind == LightKind::Equal;
        query.steps = query.equal_light ? equal_light_steps(lum[0], n, half) : 0;
        query.threshold = half;
        query.total_light = survey.total;
        if (survey.kind == LightKind::NonNegative) {
            query.rounding_steps = rounding_additions(lum, n, half, threads);
        }
        if (const std::optional<double> selected = select_cut_radius(query, scratch)) {
            return *selected;
        }
        // The working arrays are the grid walk's room until the sort.
        reserve_arrays();
        if (survey.kind == LightKind::NonNegative) {
            // The grid walk may overwrite `key`, which holds nothing yet; the query reads its keys
            // from the caller's radii.
            if (const std::optional<double> walked =
                    grid_walk_cut_radius(query, scratch, key.get(), n)) {
                return *walked;
            }
        }
    }
    // Still null when the lights were of kind Other, as the block above did not run; otherwise the
    // arrays exist already and are reused.
    if (!key) reserve_arrays();
    std::copy(radius.begin(), radius.end(), key.get());
    std::copy(lum, lum + n, sorted_light.get());
    if (fast) {
        const std::unique_ptr<double[]> spare_key =
            reserve_working_reals(n, "half_light_of_radii: sorting room");
        const std::unique_ptr<double[]> spare_light =
            reserve_working_reals(n, "half_light_of_radii: sorting room");
        if (const std::optional<double> cut =
                radix_sort_and_walk(key.get(), sorted_light.get(), n, half, WalkFrom::Inside,
                                    spare_key.get(), spare_light.get(), threads)) {
            return *cut;
        }
        // The failed radix sort may have permuted the copies, and the order quicksort leaves among
        // equal radii can depend on the order it starts from, so it must begin from catalogue
        // order.
        std::copy(radius.begin(), radius.end(), key.get());
        std::copy(lum, lum + n, sorted_light.get());
    }
    quicksort(key.get(), sorted_light.get(), 1, static_cast<int64_t>(n));
    return walk_cut_radius(key.get(), sorted_light.get(), n, half, WalkFrom::Inside);
}
