#include "structure/luminosity.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/arrays.h"
#include "base/parallel.h"

void compute_luminosities(ParticleSet& set, double k, double p, Workers threads) {
    set.luminosity =
        reserve_reals_on_threads(static_cast<size_t>(set.count), "compute_luminosities", threads);
    const double* mass = set.mass.data();
    double* light = set.luminosity.data();
    // The masses of a catalogue mostly repeat (one species, or a few), and
    // the light is a function of the mass alone: a mass of the same bits as
    // the one before takes its light without another pow.
    parallel_ranges(static_cast<size_t>(set.count), threads, kMinParallelRange,
                    [=](size_t begin, size_t end) {
                        uint64_t last_mass = std::bit_cast<uint64_t>(mass[begin]);
                        double last_light = k * std::pow(mass[begin], p);
                        for (size_t i = begin; i < end; ++i) {
                            const uint64_t bits = std::bit_cast<uint64_t>(mass[i]);
                            if (bits != last_mass) {
                                last_mass = bits;
                                last_light = k * std::pow(mass[i], p);
                            }
                            light[i] = last_light;
                        }
                    });
}

LightTotals continue_light_totals(LightTotals start, std::span<const double> light,
                                  std::span<const double> mass) {
    LightTotals totals = start;
    for (const double l : light) totals.light += l;
    for (const double m : mass) totals.mass += m;
    totals.count += static_cast<int64_t>(light.size());
    return totals;
}
