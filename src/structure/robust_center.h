#pragma once

#include "io/particle_set.h"

struct Point3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

constexpr int kMaxCentrePasses = 20;
constexpr double kCentreTolerance = 1e-8;
constexpr double kCentreLightFraction = 0.9;

/// The luminosity-weighted centre of the inner tenth of the light, found by at
/// most kMaxCentrePasses passes of cut-and-recentre. (0,0,0) when the total
/// light is not positive. Reads positions and luminosities; changes nothing.
/// Its two working arrays (N reals each) live only inside the call.
Point3 robust_center(const ParticleSet& set);

/// Subtracts `centre` from every position.
void shift_to_center(ParticleSet& set, Point3 centre);
