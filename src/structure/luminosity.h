#pragma once

#include <cstdint>
#include <span>

#include "base/parallel.h"
#include "io/particle_set.h"

/// Reserves set.luminosity and fills it with k * pow(mass, p) (power first),
/// each particle's on its own, on up to `threads` threads. No value is tested
/// or clipped.
void compute_luminosities(ParticleSet& set, double k, double p, Workers threads = 1);

/// compute_luminosities in the masses' own storage, for a caller that reads
/// no mass afterwards: set.luminosity takes over the array of set.mass, which
/// is left empty, so that no array is reserved.
void turn_masses_into_luminosities(ParticleSet& set, double k, double p, Workers threads = 1);

/// Running totals over particles in index order: their number and the plain
/// double sums of light and of mass, each particle added in turn to one
/// accumulator (for light the sum the analysis's stages take: survey_light's
/// `sum` in cut_radius.h).
struct LightTotals {
    int64_t count = 0;
    double light = 0.0;
    double mass = 0.0;
};

/// `start` continued over light[i] and mass[i] for i = 0, 1, ...: totals
/// continued part after part, from LightTotals{}, over a catalogue cut into
/// consecutive parts are bit for bit the totals of the whole.
/// REQUIRES: light and mass of equal length.
LightTotals continue_light_totals(LightTotals start, std::span<const double> light,
                                  std::span<const double> mass);
