#pragma once

#include <cstdint>
#include <vector>

/// The catalogue, in catalogue order, never reordered. `mass`, `x`, `y`, `z`
/// hold `count` entries once a reader has returned, and `luminosity` once
/// compute_luminosities has run. The ids and the four unused columns (`aux1`,
/// `aux2`, `aux3`, `aux4`) hold `count` entries when the reader keeps them and
/// are empty otherwise; no analysis step reads them. The nine-column
/// catalogue's ids are 32-bit (`id`); readers whose ids may need 64 bits fill
/// `id64` instead.
struct ParticleSet {
    int64_t count = 0;
    std::vector<int32_t> id;
    std::vector<int64_t> id64;
    std::vector<double> mass, aux1, x, y, z, aux2, aux3, aux4;
    std::vector<double> luminosity;
};
