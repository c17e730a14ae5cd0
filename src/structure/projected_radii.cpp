#include "structure/projected_radii.h"

#include <algorithm>
#include <cmath>

#include "base/vector_paths.h"
#include "structure/half_light_radii.h"

namespace {

// Radii computed at once before their bit patterns are surveyed.
constexpr size_t kRadiiChunk = 1024;
// Reals in a cache line, and how far ahead the coordinates are fetched.
constexpr size_t kLineReals = 8;
constexpr size_t kAheadReals = 1024;

}  // namespace

void elliptical_radii(std::span<const double> u, std::span<const double> v, double s_u, double s_v,
                      std::vector<double>& radius, Workers threads, KeyBits* span) {
    radius.resize(u.size());
    elliptical_radii(u, v, s_u, s_v, radius.data(), threads, span);
}

void elliptical_radii(std::span<const double> u, std::span<const double> v, double s_u, double s_v,
                      double* r, Workers threads, KeyBits* span) {
    const double q = s_u / s_v;
    const KeyBits all = parallel_reduce(
        u.size(), threads, kMinParallelRange, kNoKeys,
        [&](size_t begin, size_t end) {
            KeyBits range = kNoKeys;
            // Chunks whose radii are still near when their patterns are read.
            for (size_t first = begin; first < end; first += kRadiiChunk) {
                const size_t last = std::min(end, first + kRadiiChunk);
                size_t i = first;
#if STARPROFILE_VECTOR_SUMS
                // Two radii a vector register: each lane multiplies, adds and
                // takes its root as the plain doubles do, so the radii are
                // the same bits, at half the cost of the roots.
                const __m128d q2 = _mm_set1_pd(q);
                for (; i + 2 <= last; i += 2) {
                    const __m128d ui = _mm_loadu_pd(u.data() + i);
                    const __m128d vq = _mm_mul_pd(_mm_loadu_pd(v.data() + i), q2);
                    _mm_storeu_pd(r + i,
                                  _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(ui, ui), _mm_mul_pd(vq, vq))));
                }
#endif
                for (; i < last; ++i) r[i] = std::sqrt(elliptical_square(u[i], v[i], q));
                if (span != nullptr) range = widest_span(range, key_span(r + first, last - first));
            }
            return range;
        },
        widest_span);
    if (span != nullptr) *span = all;
}

std::vector<double> projected_half_light_radii(std::span<const ProjectedRadius> radii,
                                               std::span<const double> light, SortPath path,
                                               const LightSurvey* survey, Workers threads,
                                               double* room_key, CutTally* tally) {
    CutBatch batch;
    batch.count = light.size();
    batch.light = light.data();
    batch.keys = radii.size();
    const size_t last = light.empty() ? 0 : light.size() - 1;
    batch.make_orders = [&](size_t begin, size_t end, double* out, size_t stride) {
        for (size_t k = 0; k < radii.size(); ++k) {
            const double* u = radii[k].u.data();
            const double* v = radii[k].v.data();
            const double q = radii[k].s_u / radii[k].s_v;
            double* to = out + k * stride;
            // The batch scans each block before it makes the next: the
            // coordinates further on are asked for early, a cache line at a
            // time, so that they come in while it does.
            if (end - begin > 1) {
                for (size_t i = begin; i < end; i += kLineReals) {
                    __builtin_prefetch(u + std::min(i + kAheadReals, last));
                    __builtin_prefetch(v + std::min(i + kAheadReals, last));
                }
            }
            for (size_t i = begin; i < end; ++i) to[i - begin] = elliptical_square(u[i], v[i], q);
        }
    };
    batch.key_of = [](double square) { return std::sqrt(square); };
    batch.fill_keys = [&](size_t k, double* out) {
        elliptical_radii(radii[k].u, radii[k].v, radii[k].s_u, radii[k].s_v, out, threads);
    };
    return half_light_radii_of(batch, path, survey, threads, room_key, tally);
}
