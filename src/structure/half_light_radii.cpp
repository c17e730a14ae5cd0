/*
 * Turns a half-light question into a cut at a light threshold and hands it to the searches of
 * cut_radius.h. Half the total light is found first, on the fast path together with a survey of
 * the lights, and the walk then runs from the inside. One set of radii goes through
 * half_light_cut; several sets over the same particles go as one batch sharing a threshold and a
 * survey.
 */
#include "structure/half_light_radii.h"

#include <algorithm>
#include <optional>

namespace {

// Half the total light as the straightforward walk sums it (the survey's plain
// sum is that sum); on the fast path also the survey, `known` or made here.
double half_light_threshold(const double* light, size_t n, SortPath path, const LightSurvey* known,
                            Workers threads, std::optional<LightSurvey>& survey) {
    if (path == SortPath::Straightforward) {
        double total = 0.0;
        for (size_t i = 0; i < n; ++i) total += light[i];
        return 0.5 * total;
    }
    survey = known != nullptr ? *known : survey_light(light, n, threads);
    return 0.5 * survey->sum;
}

}  // namespace

double half_light_cut(const double* key, const std::function<void(double* out)>& fill, size_t n,
                      const double* light, SortPath path, const LightSurvey* known, Workers threads,
                      const KeyBits* span, CutRoom& room, CutTally* tally) {
    std::optional<LightSurvey> survey;
    // Lights 5, 1, 2 at radii 3, 1, 2 total 8, so the threshold is 4; outward the light runs 1, 3,
    // 8 and the cut falls at radius 3.
    const double threshold = half_light_threshold(light, n, path, known, threads, survey);
    // Only the selection and the grid walk read the span.
    KeyBits keys;
    if (survey) {
        // Without a caller's span, the keys are scanned only when the lights' kind is not Other.
        keys = span != nullptr                    ? *span
               : survey->kind != LightKind::Other ? key_span(key, n, threads)
                                                  : KeyBits{};
    }
    return find_whole_cut_radius(key, keys, fill, n, light, threshold, WalkFrom::Inside,
                                 survey ? &*survey : nullptr, path, threads, room, tally)
        .radius;
}

double half_light_of_radii(std::span<const double> radius, std::span<const double> light,
                           SortPath path, const LightSurvey* survey, Workers threads,
                           const KeyBits* span) {
    const size_t n = radius.size();
    if (n == 0) return 0.0;
    // The working arrays are reserved only once the selection cannot prove
    // its key.
    CutRoom room;
    // The room's key stays unset, unlike in half_light_radius, because these radii are the
    // caller's and read-only.
    return half_light_cut(
        radius.data(), [&](double* out) { std::copy(radius.begin(), radius.end(), out); }, n,
        light.data(), path, survey, threads, span, room, nullptr);
}

std::vector<double> half_light_radii_of(CutBatch batch, SortPath path, const LightSurvey* known,
                                        Workers threads, double* room_key, CutTally* tally) {
    const size_t n = batch.count;
    std::vector<double> radii(batch.keys, 0.0);
    if (n == 0) return radii;
    // Declared at this level because batch.survey points into it while find_cut_radii runs.
    std::optional<LightSurvey> survey;
    batch.threshold = half_light_threshold(batch.light, n, path, known, threads, survey);
    batch.survey = survey ? &*survey : nullptr;
    batch.from = WalkFrom::Inside;
    batch.path = path;
    batch.threads = threads;
    CutRoom room;
    room.key = room_key;
    const std::vector<CutAnswer> answers = find_cut_radii(batch, room, tally);
    for (size_t k = 0; k < batch.keys; ++k) radii[k] = answers[k].radius;
    return radii;
}
