#include "structure/luminosity.h"

#include <cmath>

#include "base/arrays.h"
#include "base/parallel.h"

void compute_luminosities(ParticleSet& set, double k, double p, Workers threads) {
    set.luminosity =
        reserve_reals_on_threads(static_cast<size_t>(set.count), "compute_luminosities", threads);
    const double* mass = set.mass.data();
    double* light = set.luminosity.data();
    parallel_ranges(static_cast<size_t>(set.count), threads, kMinParallelRange,
                    [=](size_t begin, size_t end) {
                        for (size_t i = begin; i < end; ++i) light[i] = k * std::pow(mass[i], p);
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
