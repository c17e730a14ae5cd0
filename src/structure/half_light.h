#pragma once

#include <cstdint>

#include "io/particle_set.h"

/// R50: the sorted distance from the origin at which the light summed from the
/// innermost particle outward first reaches half the total (the largest
/// distance when it never does). Positions must be centred. Its two working
/// arrays live only inside the call.
double half_light_radius(const ParticleSet& set);

/// Number of particles with sqrt(x*x + y*y + z*z) <= radius (the very
/// expression that fixed R50).
int32_t count_within_radius(const ParticleSet& set, double radius);

/// The distance of particle i from the origin, as every R50 test computes it.
/// The distance of a centred position from the origin, the one expression every
/// "distance <= R50" test uses.
inline double centred_distance(double x, double y, double z) {
    return __builtin_sqrt(x * x + y * y + z * z);
}
