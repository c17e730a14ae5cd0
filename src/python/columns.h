#pragma once

#include <array>
#include <cstdint>

#include "io/particle_set.h"

/// One column of reals as the caller's array holds it: where its elements
/// are, how many, how far apart and how wide. The module gathers these while
/// it holds the interpreter lock; the copy below runs without it, and is valid
/// as long as the array objects that own the memory stay alive.
struct RealColumn {
    const char* data = nullptr;
    int64_t length = 0;
    int64_t stride = 0;         // bytes from one element to the next, any sign
    int32_t element_bytes = 8;  // 8: float64, 4: float32 (widened exactly)
};

/// The four input columns of the analysis: mass, x, y, z.
using ParticleColumns = std::array<RealColumn, 4>;

/// Sets set.count to the columns' common length (REQUIRES: all four equal)
/// and fills set.mass, x, y, z with copies of them in order. The analysis
/// shifts positions in place and keeps its own luminosities, so the caller's
/// arrays are never written. Throws the allocation failure (base/error.h).
void fill_particle_set(const ParticleColumns& columns, ParticleSet& set);
