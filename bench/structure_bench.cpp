// Times the centre search and the half-light radius on a seeded Plummer-like
// system held in memory, on the fast path and on the straightforward one
// (quicksort and walk for every cut radius), for equal masses and for a
// Salpeter spectrum. Prints medians, the share of cut radii for which the fast
// path had to sort after all, and whether both paths agree bit for bit; no
// assertions.
//
// usage: structure_bench [N [RUNS [REFERENCE_RUNS [SEEDS]]]]   (defaults
// 1000000 5 1 0; REFERENCE_RUNS 0 skips the straightforward path; SEEDS > 0
// counts the fallbacks over that many further catalogues)
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "io/particle_set.h"
#include "structure/half_light.h"
#include "structure/luminosity.h"
#include "structure/robust_center.h"

namespace {

enum class Masses { Equal, Salpeter };

ParticleSet plummer_set(int32_t count, uint64_t seed, Masses masses) {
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
    // Salpeter dN/dm ~ m^-2.35 on [0.1, 100], drawn by inverting its cumulative.
    const double slope = 1.0 - 2.35;
    const double low = std::pow(0.1, slope);
    const double high = std::pow(100.0, slope);
    for (size_t i = 0; i < n; ++i) {
        // Plummer cumulative mass M(r) = r^3 / (1 + r^2)^(3/2), inverted;
        // the draw is kept away from 1 so that no radius is infinite.
        const double u = std::min(unit(rng), 0.999);
        const double r = 1.0 / std::sqrt(std::pow(u, -2.0 / 3.0) - 1.0);
        const double cos_theta = 2.0 * unit(rng) - 1.0;
        const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
        const double phi = 2.0 * std::numbers::pi * unit(rng);
        set.id[i] = static_cast<int32_t>(i + 1);
        const double draw = unit(rng);
        set.mass[i] =
            masses == Masses::Equal ? 1.0 : std::pow(low + draw * (high - low), 1.0 / slope);
        set.x[i] = 0.3 + r * sin_theta * std::cos(phi);
        set.y[i] = -0.2 + r * sin_theta * std::sin(phi);
        set.z[i] = 0.1 + r * cos_theta;
    }
    return set;
}

template <typename F>
double median_seconds(int runs, F&& work) {
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto stop = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

void bench_masses(int32_t count, int runs, int reference_runs, Masses masses) {
    const char* name = masses == Masses::Equal ? "equal masses" : "Salpeter masses";
    ParticleSet set = plummer_set(count, 12345, masses);
    compute_luminosities(set, 1.0, 3.5);

    CutTally tally;
    Point3 centre;
    const double fast_centre = median_seconds(runs, [&] {
        CutTally one;
        centre = robust_center(set, SortPath::Fast, &one);
        tally = one;
    });
    std::printf(
        "%-16s robust_center      fast %8.3f s, %lld passes (%lld on the near set), "
        "%lld sorted\n",
        name, fast_centre, static_cast<long long>(tally.selected + tally.sorted),
        static_cast<long long>(tally.selected_near), static_cast<long long>(tally.sorted));
    if (reference_runs > 0) {
        Point3 reference;
        const double plain = median_seconds(
            reference_runs, [&] { reference = robust_center(set, SortPath::Straightforward); });
        const bool same = same_bits(centre.x, reference.x) && same_bits(centre.y, reference.y) &&
                          same_bits(centre.z, reference.z);
        std::printf("%-16s robust_center      straightforward %8.3f s, ratio %.1f, %s\n", name,
                    plain, plain / fast_centre, same ? "identical" : "DIFFERENT");
    }
    std::printf("%-16s centre %.17g %.17g %.17g\n", name, centre.x, centre.y, centre.z);

    shift_to_center(set, centre);
    double r50 = 0.0;
    const double fast_half = median_seconds(runs, [&] {
        tally = CutTally{};
        r50 = half_light_radius(set, SortPath::Fast, &tally);
    });
    std::printf("%-16s half_light_radius  fast %8.3f s, %s\n", name, fast_half,
                tally.sorted > 0 ? "sorted" : "selected");
    if (reference_runs > 0) {
        double reference = 0.0;
        const double plain = median_seconds(
            reference_runs, [&] { reference = half_light_radius(set, SortPath::Straightforward); });
        std::printf("%-16s half_light_radius  straightforward %8.3f s, ratio %.1f, %s\n", name,
                    plain, plain / fast_half,
                    same_bits(r50, reference) ? "identical" : "DIFFERENT");
    }
    std::printf("%-16s R50 %.17g, %d within\n", name, r50, count_within_radius(set, r50));
}

// The share of cut radii for which the fast path fell back to the sort, over
// `seeds` further catalogues (fast path only).
void fallback_share(int32_t count, int seeds, Masses masses) {
    const char* name = masses == Masses::Equal ? "equal masses" : "Salpeter masses";
    CutTally centre_tally, half_tally;
    for (int s = 1; s <= seeds; ++s) {
        ParticleSet set = plummer_set(count, 12345 + static_cast<uint64_t>(s), masses);
        compute_luminosities(set, 1.0, 3.5);
        const Point3 centre = robust_center(set, SortPath::Fast, &centre_tally);
        shift_to_center(set, centre);
        half_light_radius(set, SortPath::Fast, &half_tally);
    }
    const long long passes = centre_tally.selected + centre_tally.sorted;
    std::printf(
        "%-16s fallback over %d more catalogues: centre %lld of %lld passes (%.2f %%), "
        "R50 %lld of %d\n",
        name, seeds, static_cast<long long>(centre_tally.sorted), passes,
        passes > 0 ? 100.0 * static_cast<double>(centre_tally.sorted) / static_cast<double>(passes)
                   : 0.0,
        static_cast<long long>(half_tally.sorted), seeds);
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t count = argc > 1 ? static_cast<int32_t>(std::atol(argv[1])) : 1'000'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int reference_runs = argc > 3 ? std::atoi(argv[3]) : 1;
    const int seeds = argc > 4 ? std::atoi(argv[4]) : 0;
    if (count < 1 || runs < 1 || reference_runs < 0 || seeds < 0) {
        std::fprintf(stderr, "usage: structure_bench [N [RUNS [REFERENCE_RUNS [SEEDS]]]]\n");
        return 2;
    }
    std::printf("%d particles, median of %d fast runs and %d straightforward\n", count, runs,
                reference_runs);
    bench_masses(count, runs, reference_runs, Masses::Equal);
    bench_masses(count, runs, reference_runs, Masses::Salpeter);
    if (seeds > 0) {
        fallback_share(count, seeds, Masses::Equal);
        fallback_share(count, seeds, Masses::Salpeter);
    }
    return 0;
}
