#include "structure/luminosity.h"

#include <cmath>

#include "base/arrays.h"

void compute_luminosities(ParticleSet& set, double k, double p) {
    set.luminosity = reserve_reals(static_cast<size_t>(set.count), "compute_luminosities");
    for (int64_t i = 0; i < set.count; ++i) {
        set.luminosity[i] = k * std::pow(set.mass[i], p);
    }
}
