#include "structure/luminosity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/arrays.h"
#include "base/parallel.h"

namespace {

// light[i] = k * pow(mass[i], p) for every i < n; light may be mass itself.
void fill_luminosities(const double* mass, double* light, size_t n, double k, double p,
                       Workers threads) {
    // The masses of a catalogue mostly repeat (one species, or a few), and
    // the light is a function of the mass alone: a mass of the same bits as
    // the one before takes its light without another pow.
    parallel_ranges(n, threads, kMinParallelRange, [=](size_t begin, size_t end) {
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

}  // namespace

void compute_luminosities(ParticleSet& set, double k, double p, Workers threads) {
    set.luminosity =
        reserve_reals_on_threads(static_cast<size_t>(set.count), "compute_luminosities", threads);
    fill_luminosities(set.mass.data(), set.luminosity.data(), static_cast<size_t>(set.count), k, p,
                      threads);
}

void turn_masses_into_luminosities(ParticleSet& set, double k, double p, Workers threads) {
    set.luminosity = std::move(set.mass);
    set.mass = {};
    fill_luminosities(set.luminosity.data(), set.luminosity.data(), static_cast<size_t>(set.count),
                      k, p, threads);
}

LightTotals continue_light_totals(LightTotals start, std::span<const double> light,
                                  std::span<const double> mass) {
    LightTotals totals = start;
    // The two sums side by side: each waits on its own last addition, so
    // together they take the time of one.
    const size_t both = std::min(light.size(), mass.size());
    double light_sum = totals.light;
    double mass_sum = totals.mass;
    for (size_t i = 0; i < both; ++i) {
        light_sum += light[i];
        mass_sum += mass[i];
    }
    for (size_t i = both; i < light.size(); ++i) light_sum += light[i];
    for (size_t i = both; i < mass.size(); ++i) mass_sum += mass[i];
    totals.light = light_sum;
    totals.mass = mass_sum;
    totals.count += static_cast<int64_t>(light.size());
    return totals;
}
