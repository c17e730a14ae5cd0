// Times the centre search, the half-light radius and the nine projected
// half-light radii (found together, and one at a time) on a seeded
// Plummer-like system held in memory, on the fast path and on the
// straightforward one (quicksort and walk for every cut radius), for equal
// masses, two species (1 and 2, one in five heavy), a Salpeter spectrum from
// 0.1 to 1 and one from 0.1 to 100, all with L = m^3.5. Prints medians, the
// share of cut radii for which the fast path had to sort after all, and
// whether both paths agree bit for bit; no assertions.
//
// usage: structure_bench [N [RUNS [REFERENCE_RUNS [SEEDS [MASSES]]]]]
// (defaults 1000000 5 1 0 all; REFERENCE_RUNS 0 skips the straightforward
// path; SEEDS > 0 counts how the cut radii were found over that many further
// catalogues; MASSES is equal, two, spectrum, salpeter or all)
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "io/particle_set.h"
#include "structure/half_light.h"
#include "structure/half_light_radii.h"
#include "structure/luminosity.h"
#include "structure/projected_radii.h"
#include "structure/robust_center.h"

namespace {

// Each catalogue comes from plummer_set with a chosen seed, gets luminosities, has its centre
// found and is shifted to it before the half-light radius is taken, so the second search depends
// on the result of the first. bench_masses times both searches for one kind of masses and compares
// the fast results with the reference ones. fallback_share repeats the fast path untimed on other
// seeds and sums the tallies. The CutTally filled by the searches supplies the counts in both
// printouts, and main finishes every bench_masses call before the first fallback_share.
enum class Masses { Equal, TwoSpecies, Spectrum, Salpeter };
constexpr Masses kAllMasses[] = {Masses::Equal, Masses::TwoSpecies, Masses::Spectrum,
                                 Masses::Salpeter};

// These are the words main compares with the fifth argument, so a new kind needs its word here, in
// the usage text and in kAllMasses.
const char* masses_key(Masses masses) {
    switch (masses) {
        case Masses::Equal:
            return "equal";
        case Masses::TwoSpecies:
            return "two";
        case Masses::Spectrum:
            return "spectrum";
        case Masses::Salpeter:
            return "salpeter";
    }
    return "";
}

const char* masses_name(Masses masses) {
    switch (masses) {
        case Masses::Equal:
            return "equal masses";
        case Masses::TwoSpecies:
            return "two species";
        case Masses::Spectrum:
            return "spectrum 0.1-1";
        case Masses::Salpeter:
            return "Salpeter 0.1-100";
    }
    return "";
}

// The same arguments give the same set with a given standard library. Every particle takes four
// draws in a fixed order, whatever the kind of masses, so sets with equal count and seed share
// their positions and differ only in mass.
ParticleSet plummer_set(int32_t count, uint64_t seed, Masses masses) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    ParticleSet set;
    set.count = count;
    const size_t n = static_cast<size_t>(count);
    set.id.resize(n);
    set.mass.resize(n);
    // The aux arrays are filled with zeros because the loop below never writes them; the resized
    // arrays are overwritten for each particle.
    set.aux1.assign(n, 0.0);
    set.x.resize(n);
    set.y.resize(n);
    set.z.resize(n);
    set.aux2.assign(n, 0.0);
    set.aux3.assign(n, 0.0);
    set.aux4.assign(n, 0.0);
    // Salpeter dN/dm ~ m^-2.35 on [0.1, 1] or [0.1, 100], drawn by inverting
    // its cumulative.
    const double slope = 1.0 - 2.35;
    // The exponent is -1.35, so low is about 22.4 and exceeds high, which is 1 for Spectrum and
    // about 0.002 for Salpeter.
    const double low = std::pow(0.1, slope);
    const double high = std::pow(masses == Masses::Spectrum ? 1.0 : 100.0, slope);
    for (size_t i = 0; i < n; ++i) {
        // Plummer cumulative mass M(r) = r^3 / (1 + r^2)^(3/2), inverted;
        // the draw is kept away from 1 so that no radius is infinite.
        const double u = std::min(unit(rng), 0.999);
        // A draw of 0.5 gives r of about 1.30 and the cap of 0.999 about 38.7, the largest radius
        // possible. A draw of 0 makes the power infinite and r zero, which is still a valid
        // position.
        const double r = 1.0 / std::sqrt(std::pow(u, -2.0 / 3.0) - 1.0);
        // Drawing the cosine uniformly, not the angle, spreads the directions evenly over the
        // sphere.
        const double cos_theta = 2.0 * unit(rng) - 1.0;
        const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
        const double phi = 2.0 * std::numbers::pi * unit(rng);
        set.id[i] = static_cast<int32_t>(i + 1);
        // Drawn for equal masses too, although unused there, to keep the random sequence in step
        // between the kinds.
        const double draw = unit(rng);
        switch (masses) {
            case Masses::Equal:
                set.mass[i] = 1.0;
                break;
            case Masses::TwoSpecies:
                set.mass[i] = draw < 0.2 ? 2.0 : 1.0;
                break;
            case Masses::Spectrum:
            case Masses::Salpeter:
                // A draw of 0 returns 0.1 and a draw near 1 approaches the upper limit. For
                // Spectrum, 0.5 gives 11.7 to the power -0.74, about 0.16, so light particles
                // dominate.
                set.mass[i] = std::pow(low + draw * (high - low), 1.0 / slope);
                break;
        }
        // The system is laid out around (0.3, -0.2, 0.1), so the centre to be found is not the
        // origin.
        set.x[i] = 0.3 + r * sin_theta * std::cos(phi);
        set.y[i] = -0.2 + r * sin_theta * std::sin(phi);
        set.z[i] = 0.1 + r * cos_theta;
    }
    return set;
}

// selected_near is left out because it is reported as a part of these passes; adding it would
// count them twice.
int64_t passes_of(const CutTally& t) { return t.selected + t.grid_walked + t.sorted; }

// Needs at least one run, since an empty list has no element to return; main and the
// reference_runs tests ensure it. An even number of runs yields the upper of the two middle times:
// for 4 runs, the third smallest.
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

// Stricter than ==, which would accept 0.0 against -0.0, and it also lets a NaN match a NaN with
// the same bits.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Nine projected half-light radii of the centred set (three planes with
// scales 1, 0.8, 0.6, circular and elliptical, and three lines of sight):
// found together against one at a time (an array of radii and a cut radius
// each), and against the straightforward path.
void bench_projected(const ParticleSet& set, int runs, int reference_runs, const char* name) {
    const std::span<const double> x(set.x), y(set.y), z(set.z);
    const ProjectedRadius radii[9] = {{x, y},           {x, y, 1.0, 0.8}, {x, z},
                                      {x, z, 1.0, 0.6}, {y, z},           {y, z, 0.8, 0.6},
                                      {y, z},           {x, z},           {x, y}};
    const std::span<const double> light(set.luminosity);
    const LightSurvey survey = survey_light(light.data(), light.size());
    std::vector<double> together, alone(9), plain;
    CutTally tally;
    const double batch = median_seconds(runs, [&] {
        tally = CutTally{};
        together =
            projected_half_light_radii(radii, light, SortPath::Fast, &survey, 1, nullptr, &tally);
    });
    std::vector<double> radius;
    const double single = median_seconds(runs, [&] {
        for (size_t k = 0; k < 9; ++k) {
            KeyBits span;
            elliptical_radii(radii[k].u, radii[k].v, radii[k].s_u, radii[k].s_v, radius, 1, &span);
            alone[k] = half_light_of_radii(radius, light, SortPath::Fast, &survey, 1, &span);
        }
    });
    bool same = true;
    for (size_t k = 0; k < 9; ++k) same = same && same_bits(together[k], alone[k]);
    std::printf(
        "%-16s nine projected radii together %8.3f s (%lld selected in the batch's passes, %lld "
        "by the grid walk, %lld sorted), one at a time %8.3f s, ratio %.2f, %s\n",
        name, batch, static_cast<long long>(tally.selected_together),
        static_cast<long long>(tally.grid_walked), static_cast<long long>(tally.sorted), single,
        single / batch, same ? "identical" : "DIFFERENT");
    if (reference_runs > 0) {
        const double straight = median_seconds(reference_runs, [&] {
            plain = projected_half_light_radii(radii, light, SortPath::Straightforward);
        });
        bool agree = true;
        for (size_t k = 0; k < 9; ++k) agree = agree && same_bits(plain[k], together[k]);
        std::printf("%-16s nine projected radii straightforward %8.3f s, %s\n", name, straight,
                    agree ? "identical" : "DIFFERENT");
    }
}

void bench_masses(int32_t count, int runs, int reference_runs, Masses masses) {
    const char* name = masses_name(masses);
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
        "%lld by the grid walk, %lld sorted (%lld by quicksort)\n",
        name, fast_centre, static_cast<long long>(passes_of(tally)),
        static_cast<long long>(tally.selected_near), static_cast<long long>(tally.grid_walked),
        static_cast<long long>(tally.sorted), static_cast<long long>(tally.quicksorted));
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
                tally.sorted > 0        ? "sorted"
                : tally.grid_walked > 0 ? "by the grid walk"
                                        : "selected");
    if (reference_runs > 0) {
        double reference = 0.0;
        const double plain = median_seconds(
            reference_runs, [&] { reference = half_light_radius(set, SortPath::Straightforward); });
        std::printf("%-16s half_light_radius  straightforward %8.3f s, ratio %.1f, %s\n", name,
                    plain, plain / fast_half,
                    same_bits(r50, reference) ? "identical" : "DIFFERENT");
    }
    std::printf("%-16s R50 %.17g, %d within\n", name, r50, count_within_radius(set, r50));
    bench_projected(set, runs, reference_runs, name);
}

// The share of cut radii for which the fast path fell back to the sort, over
// `seeds` further catalogues (fast path only).
void fallback_share(int32_t count, int seeds, Masses masses) {
    const char* name = masses_name(masses);
    // Declared outside the loop and never reset, so that the counts add up over all the
    // catalogues.
    CutTally centre_tally, half_tally;
    for (int s = 1; s <= seeds; ++s) {
        // Seeds start at 12346, so the catalogue timed in bench_masses is not counted again.
        ParticleSet set = plummer_set(count, 12345 + static_cast<uint64_t>(s), masses);
        compute_luminosities(set, 1.0, 3.5);
        const Point3 centre = robust_center(set, SortPath::Fast, &centre_tally);
        shift_to_center(set, centre);
        // The radius itself is dropped; only the tally matters here.
        half_light_radius(set, SortPath::Fast, &half_tally);
    }
    const long long passes = passes_of(centre_tally);
    // Returns 0 when there were no passes, which avoids a division by zero.
    const auto percent = [](int64_t part, long long whole) {
        return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
    };
    std::printf(
        "%-16s over %d more catalogues: centre %lld passes, %lld on the near set (%.1f %%), "
        "%lld by the grid walk (%.1f %%), %lld sorted (%.2f %%); R50 %lld by the grid walk, "
        "%lld sorted of %d\n",
        name, seeds, passes, static_cast<long long>(centre_tally.selected_near),
        percent(centre_tally.selected_near, passes),
        static_cast<long long>(centre_tally.grid_walked), percent(centre_tally.grid_walked, passes),
        static_cast<long long>(centre_tally.sorted), percent(centre_tally.sorted, passes),
        static_cast<long long>(half_tally.grid_walked), static_cast<long long>(half_tally.sorted),
        seeds);
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t count = argc > 1 ? static_cast<int32_t>(std::atol(argv[1])) : 1'000'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int reference_runs = argc > 3 ? std::atoi(argv[3]) : 1;
    const int seeds = argc > 4 ? std::atoi(argv[4]) : 0;
    const std::string only = argc > 5 ? argv[5] : "all";
    std::vector<Masses> kinds;
    for (const Masses masses : kAllMasses) {
        if (only == "all" || only == masses_key(masses)) kinds.push_back(masses);
    }
    // Text that is not a number converts to 0 and is caught here for N and RUNS, but for
    // REFERENCE_RUNS and SEEDS it means skipping that part. An unknown MASSES word leaves kinds
    // empty.
    if (count < 1 || runs < 1 || reference_runs < 0 || seeds < 0 || kinds.empty()) {
        std::fprintf(stderr,
                     "usage: structure_bench [N [RUNS [REFERENCE_RUNS [SEEDS "
                     "[equal|two|spectrum|salpeter|all]]]]]\n");
        return 2;
    }
    std::printf("%d particles, median of %d fast runs and %d straightforward\n", count, runs,
                reference_runs);
    for (const Masses masses : kinds) bench_masses(count, runs, reference_runs, masses);
    if (seeds > 0) {
        for (const Masses masses : kinds) fallback_share(count, seeds, masses);
    }
    return 0;
}
