#pragma once

// Seeded catalogues on which the fast cut-radius paths of robust_center and
// half_light_radius are held to the straightforward ones (quicksort and walk
// for every radius), bit for bit.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "io/particle_set.h"
#include "structure/particles.h"

enum class Layout {
    Grid,     // small integer grid: many particles at equal distances
    Plummer,  // a sphere with an off-centre clump that pulls the centre along
};

enum class Spectrum {
    Equal,       // one light for all
    Levels,      // lights 1, 2, 3: ties of different light, sums met exactly
    TwoSpecies,  // 1 and 2^3.5
    WithZeros,   // a third dark
    Salpeter,    // m^3.5 of a Salpeter draw on [0.1, 100]
};

enum class Flaw {
    None,
    NegativeLight,  // one particle of light -1
    NanLight,
    NanPosition,  // one x is NaN: every distance is NaN
    FarParticle,  // one particle at 1e152: beyond the near set's safe range, squares finite
    InfinitePosition,
};

inline ParticleSet fast_path_catalogue(Layout layout, Spectrum spectrum, size_t n, uint64_t seed,
                                       Flaw flaw = Flaw::None) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<TestParticle> particles(n);
    const double slope = 1.0 - 2.35;
    const double low = std::pow(0.1, slope), high = std::pow(100.0, slope);
    for (TestParticle& p : particles) {
        if (layout == Layout::Grid) {
            p.x = static_cast<double>(rng() % 7) - 2.0;
            p.y = static_cast<double>(rng() % 7) - 3.0;
            p.z = static_cast<double>(rng() % 5) - 2.0;
        } else {
            const bool clump = rng() % 10 < 3;
            const double scale = clump ? 0.2 : 1.0;
            const double u = std::min(unit(rng), 0.99);
            const double r = scale / std::sqrt(std::pow(u, -2.0 / 3.0) - 1.0);
            const double cos_theta = 2.0 * unit(rng) - 1.0;
            const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
            const double phi = 6.283185307179586 * unit(rng);
            p.x = (clump ? 0.8 : 0.0) + r * sin_theta * std::cos(phi);
            p.y = r * sin_theta * std::sin(phi);
            p.z = r * cos_theta;
        }
        switch (spectrum) {
            case Spectrum::Equal:
                p.luminosity = 1.0;
                break;
            case Spectrum::Levels:
                p.luminosity = static_cast<double>(1 + rng() % 3);
                break;
            case Spectrum::TwoSpecies:
                p.luminosity = rng() % 5 == 0 ? 11.313708498984761 : 1.0;
                break;
            case Spectrum::WithZeros:
                p.luminosity = rng() % 3 == 0 ? 0.0 : 0.5 + unit(rng);
                break;
            case Spectrum::Salpeter:
                p.luminosity = std::pow(std::pow(low + unit(rng) * (high - low), 1.0 / slope), 3.5);
                break;
        }
    }
    TestParticle& odd = particles[n / 2];
    switch (flaw) {
        case Flaw::None:
            break;
        case Flaw::NegativeLight:
            odd.luminosity = -1.0;
            break;
        case Flaw::NanLight:
            odd.luminosity = std::numeric_limits<double>::quiet_NaN();
            break;
        case Flaw::NanPosition:
            odd.x = std::numeric_limits<double>::quiet_NaN();
            break;
        case Flaw::FarParticle:
            odd.y = 1e152;
            break;
        case Flaw::InfinitePosition:
            odd.z = std::numeric_limits<double>::infinity();
            break;
    }
    return make_particle_set(particles);
}
