#pragma once

#include <cstdint>
#include <vector>

/// The catalogue, in catalogue order, never reordered. Every array holds
/// `count` entries once read_catalogue has returned; `luminosity` is added by
/// compute_luminosities.
struct ParticleSet {
    int32_t count = 0;
    std::vector<int32_t> id;
    std::vector<double> mass, aux1, x, y, z, aux2, aux3, aux4;
    std::vector<double> luminosity;
};
