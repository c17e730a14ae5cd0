#pragma once

// Small particle sets and an independent, plainly written version of the
// centre search for the structure tests.

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "io/particle_set.h"
#include "structure/robust_center.h"

struct TestParticle {
    double x = 0.0, y = 0.0, z = 0.0, luminosity = 1.0;
};

inline ParticleSet make_particle_set(const std::vector<TestParticle>& particles) {
    ParticleSet set;
    set.count = static_cast<int32_t>(particles.size());
    const size_t n = particles.size();
    set.id.resize(n);
    set.mass.assign(n, 1.0);
    set.aux1.assign(n, 0.0);
    set.aux2.assign(n, 0.0);
    set.aux3.assign(n, 0.0);
    set.aux4.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        set.id[i] = static_cast<int32_t>(i + 1);
        set.x.push_back(particles[i].x);
        set.y.push_back(particles[i].y);
        set.z.push_back(particles[i].z);
        set.luminosity.push_back(particles[i].luminosity);
    }
    return set;
}

inline uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

/// The middle-pivot partition sort as a textbook recursion, both parts by
/// recursive calls, left part first. `keys` and `companion` hold entry 1 at
/// index 1 (index 0 unused), so the code reads like the 1-based procedure.
/// `max_depth`, when given, receives the deepest call level reached.
inline void reference_quicksort(std::vector<double>& keys, std::vector<double>& companion,
                                int64_t left, int64_t right, int64_t* max_depth = nullptr,
                                int64_t depth = 1) {
    if (max_depth && depth > *max_depth) *max_depth = depth;
    if (left >= right) return;
    const double pivot = keys[(left + right) / 2];
    int64_t i = left, j = right;
    while (i <= j) {
        while (keys[i] < pivot) ++i;
        while (keys[j] > pivot) --j;
        if (i <= j) {
            const double k = keys[i];
            keys[i] = keys[j];
            keys[j] = k;
            const double c = companion[i];
            companion[i] = companion[j];
            companion[j] = c;
            ++i;
            --j;
        }
    }
    if (left < j) reference_quicksort(keys, companion, left, j, max_depth, depth + 1);
    if (i < right) reference_quicksort(keys, companion, i, right, max_depth, depth + 1);
}

// Builds keys 1..n, placed so that every partition of the middle-pivot scheme
// finds the smallest or the largest key of its range at the middle: each
// partition then peels off a single entry, from the left or the right end as
// `choose_max` says. Found by running the partition on positions and handing
// out the values as the pivots are met.
inline std::vector<double> middle_pivot_killer(int64_t n, std::mt19937_64& rng) {
    std::vector<int64_t> slot(n + 1);  // slot[position] = original index there
    for (int64_t p = 1; p <= n; ++p) slot[p] = p;
    std::vector<double> value(n + 1, 0.0);
    double low = 1.0, high = static_cast<double>(n);
    int64_t left = 1, right = n;
    while (left < right) {
        const int64_t m = (left + right) / 2;
        if (rng() % 2 == 0) {
            // Pivot is the range's minimum: exchanged with entry `left`, which
            // is split off alone.
            value[slot[m]] = low++;
            std::swap(slot[left], slot[m]);
            ++left;
        } else {
            // Pivot is the maximum: exchanged with entry `right`.
            value[slot[m]] = high--;
            std::swap(slot[m], slot[right]);
            --right;
        }
    }
    value[slot[left]] = low;
    return std::vector<double>(value.begin() + 1, value.end());
}

/// The centre search written out step by step with its own sort, stopping
/// after `max_passes` passes. `adopted` (when given) receives every adopted
/// candidate in order.
inline Point3 reference_centre(const ParticleSet& set, int max_passes,
                               std::vector<Point3>* adopted = nullptr) {
    const int64_t n = set.count;
    double total = 0.0;
    for (int64_t i = 0; i < n; ++i) total = total + set.luminosity[i];
    if (total <= 0.0) return Point3{};
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        sx = sx + set.luminosity[i] * set.x[i];
        sy = sy + set.luminosity[i] * set.y[i];
        sz = sz + set.luminosity[i] * set.z[i];
    }
    double cx = sx / total, cy = sy / total, cz = sz / total;
    auto dist = [&](int64_t i) {
        const double dx = set.x[i] - cx, dy = set.y[i] - cy, dz = set.z[i] - cz;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    for (int pass = 0; pass < max_passes; ++pass) {
        std::vector<double> d(n + 1), l(n + 1);
        for (int64_t i = 0; i < n; ++i) {
            d[i + 1] = dist(i);
            l[i + 1] = set.luminosity[i];
        }
        reference_quicksort(d, l, 1, n);
        double cut = d[n];
        double s = 0.0;
        for (int64_t j = n; j >= 1; --j) {
            s = s + l[j];
            if (s >= 0.9 * total) {
                cut = d[j];
                break;
            }
        }
        double lin = 0.0;
        sx = sy = sz = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            if (dist(i) <= cut) {
                lin = lin + set.luminosity[i];
                sx = sx + set.luminosity[i] * set.x[i];
                sy = sy + set.luminosity[i] * set.y[i];
                sz = sz + set.luminosity[i] * set.z[i];
            }
        }
        if (lin <= 0.0) break;
        const double nx = sx / lin, ny = sy / lin, nz = sz / lin;
        const double ex = nx - cx, ey = ny - cy, ez = nz - cz;
        if (std::sqrt(ex * ex + ey * ey + ez * ez) < 1e-8) break;
        cx = nx;
        cy = ny;
        cz = nz;
        if (adopted) adopted->push_back(Point3{cx, cy, cz});
    }
    return Point3{cx, cy, cz};
}
