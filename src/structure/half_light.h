#pragma once

#include <cmath>
#include <cstdint>

#include "base/parallel.h"
#include "io/particle_set.h"
#include "structure/cut_radius.h"

/// R50: the sorted distance from the origin at which the light summed from the
/// innermost particle outward first reaches half the total (the largest
/// distance when it never does). Positions must be centred. Its two working
/// arrays live only inside the call, and on the fast path a few small buffers
/// (see cut_radius.h) and, when it sorts all distances, the radix sort's two
/// arrays of N reals. Both paths give the same R50 bit for bit; `tally`, when
/// given, counts how the radius was found. The fast path fills its distances
/// on up to `threads` threads; its sums run in catalogue order.
/// `survey`, when given, is survey_light of the luminosities (see
/// robust_center); the answer is the same without it.
double half_light_radius(const ParticleSet& set, SortPath path = SortPath::Fast,
                         CutTally* tally = nullptr, Workers threads = 1,
                         const LightSurvey* survey = nullptr);

/// Number of particles with sqrt(x*x + y*y + z*z) <= radius (the very
/// expression that fixed R50), counted on up to `threads` threads.
int64_t count_within_radius(const ParticleSet& set, double radius, Workers threads = 1);

/// The distance of a centred position from the origin: the one expression of
/// the sorted distances and of every "distance <= R50" test, so that they
/// round alike.
inline double centred_distance(double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z);
}
