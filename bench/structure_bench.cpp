// Times the centre search and the half-light radius on a seeded Plummer-like
// system of a million particles held in memory. Prints the median of a few
// runs of each; no assertions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "io/particle_set.h"
#include "structure/half_light.h"
#include "structure/luminosity.h"
#include "structure/robust_center.h"

namespace {

constexpr int32_t kParticles = 1'000'000;
constexpr int kRuns = 5;

ParticleSet plummer_set(int32_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    ParticleSet set;
    set.count = count;
    const size_t n = static_cast<size_t>(count);
    set.id.resize(n);
    set.mass.resize(n);
    set.aux1.assign(n, 0.0);
    set.x.resize(n);
    set.y.resize(n);
    set.z.resize(n);
    set.aux2.assign(n, 0.0);
    set.aux3.assign(n, 0.0);
    set.aux4.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        // Plummer cumulative mass M(r) = r^3 / (1 + r^2)^(3/2), inverted;
        // the draw is kept away from 1 so that no radius is infinite.
        const double u = std::min(unit(rng), 0.999);
        const double r = 1.0 / std::sqrt(std::pow(u, -2.0 / 3.0) - 1.0);
        const double cos_theta = 2.0 * unit(rng) - 1.0;
        const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
        const double phi = 2.0 * std::numbers::pi * unit(rng);
        set.id[i] = static_cast<int32_t>(i + 1);
        set.mass[i] = 0.5 + unit(rng);
        set.x[i] = 0.3 + r * sin_theta * std::cos(phi);
        set.y[i] = -0.2 + r * sin_theta * std::sin(phi);
        set.z[i] = 0.1 + r * cos_theta;
    }
    return set;
}

template <typename F>
double median_seconds(F&& work) {
    std::vector<double> seconds;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto stop = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

}  // namespace

int main() {
    ParticleSet set = plummer_set(kParticles, 12345);
    compute_luminosities(set, 1.0, 3.5);

    Point3 centre;
    const double centre_time = median_seconds([&] { centre = robust_center(set); });
    std::printf("robust_center      %d particles: %.3f s (median of %d), centre %.6f %.6f %.6f\n",
                kParticles, centre_time, kRuns, centre.x, centre.y, centre.z);

    shift_to_center(set, centre);
    double r50 = 0.0;
    const double half_time = median_seconds([&] { r50 = half_light_radius(set); });
    std::printf("half_light_radius  %d particles: %.3f s (median of %d), R50 %.6f, %d within\n",
                kParticles, half_time, kRuns, r50, count_within_radius(set, r50));
    return 0;
}
