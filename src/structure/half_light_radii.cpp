#include "structure/half_light_radii.h"

#include <algorithm>

double half_light_cut(const double* key, const std::function<void(double* out)>& fill, size_t n,
                      const double* light, SortPath path, const LightSurvey* known, Workers threads,
                      const KeyBits* span, CutRoom& room, CutTally* tally) {
    CutQuestion question;
    question.path = path;
    question.fill_keys = fill;
    if (path == SortPath::Straightforward) {
        double total = 0.0;
        for (size_t i = 0; i < n; ++i) total += light[i];
        question.query.light = light;
        question.query.count = n;
        question.query.threshold = 0.5 * total;
        question.query.from = WalkFrom::Inside;
        return find_cut_radius(question, room, tally).radius;
    }
    // The survey takes the total as the straightforward sum does.
    const LightSurvey survey = known != nullptr ? *known : survey_light(light, n, threads);
    // Only the selection and the grid walk read the span.
    const KeyBits keys = span != nullptr                   ? *span
                         : survey.kind != LightKind::Other ? key_span(key, n, threads)
                                                           : KeyBits{};
    question.query =
        whole_cut_query(key, light, n, keys, WalkFrom::Inside, 0.5 * survey.sum, survey, threads);
    question.kind = survey.kind;
    return find_cut_radius(question, room, tally).radius;
}

double half_light_of_radii(std::span<const double> radius, std::span<const double> light,
                           SortPath path, const LightSurvey* survey, Workers threads,
                           const KeyBits* span) {
    const size_t n = radius.size();
    if (n == 0) return 0.0;
    // The working arrays are reserved only once the selection cannot prove
    // its key.
    CutRoom room;
    return half_light_cut(
        radius.data(), [&](double* out) { std::copy(radius.begin(), radius.end(), out); }, n,
        light.data(), path, survey, threads, span, room, nullptr);
}
