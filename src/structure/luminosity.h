#pragma once

#include "base/parallel.h"
#include "io/particle_set.h"

/// Reserves set.luminosity and fills it with k * pow(mass, p) (power first),
/// each particle's on its own, on up to `threads` threads. No value is tested
/// or clipped.
void compute_luminosities(ParticleSet& set, double k, double p, Workers threads = 1);
