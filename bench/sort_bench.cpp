// The sort behind the cut radii: quicksort against the radix sort on seeded
// keys, and the centre search with R50 on a catalogue file, the
// straightforward way (quicksort and walk in every pass, which is what the
// fast path did wherever the lights left the selection out) against the fast
// path. Prints seconds, ratios and whether both agree bit for bit; no
// assertions.
//
// usage: sort_bench keys N...
//        sort_bench catalogue PATH K P [STRAIGHTFORWARD_RUNS]
//
// `keys` sorts N Plummer-like distances (with luminosities) and N keys placed
// as the worst case of the middle-pivot partition. `catalogue` reads PATH
// (nine values a line), takes L = K m^P, and times robust_center,
// shift_to_center and half_light_radius on both paths; STRAIGHTFORWARD_RUNS
// (default 1) 0 times the fast path alone.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "io/catalogue.h"
#include "io/particle_set.h"
#include "structure/half_light.h"
#include "structure/luminosity.h"
#include "structure/quicksort.h"
#include "structure/radix_sort.h"
#include "structure/robust_center.h"

namespace {

template <typename F>
double seconds_of(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Keys 1..n placed so that every partition of the middle-pivot sort finds
// the least or the greatest key of its range at the middle.
std::vector<double> middle_pivot_worst_case(size_t n, std::mt19937_64& rng) {
    std::vector<size_t> slot(n + 1);
    for (size_t p = 1; p <= n; ++p) slot[p] = p;
    std::vector<double> value(n + 1, 0.0);
    double low = 1.0, high = static_cast<double>(n);
    size_t left = 1, right = n;
    while (left < right) {
        const size_t m = (left + right) / 2;
        if (rng() % 2 == 0) {
            value[slot[m]] = low++;
            std::swap(slot[left], slot[m]);
            ++left;
        } else {
            value[slot[m]] = high--;
            std::swap(slot[m], slot[right]);
            --right;
        }
    }
    value[slot[left]] = low;
    return std::vector<double>(value.begin() + 1, value.end());
}

void time_sorts(const char* name, const std::vector<double>& keys, bool with_quicksort) {
    const size_t n = keys.size();
    std::vector<double> light(n);
    for (size_t i = 0; i < n; ++i) light[i] = static_cast<double>(i % 1000) * 0.001;
    std::vector<double> radix_keys = keys, radix_light = light, spare_keys(n), spare_light(n);
    RadixSorted outcome = RadixSorted::Untouched;
    const double radix_s = seconds_of([&] {
        outcome = radix_sort_keys(radix_keys.data(), radix_light.data(), n, spare_keys.data(),
                                  spare_light.data());
    });
    std::printf("%-22s %10zu keys: radix sort %8.3f s (%s)", name, n, radix_s,
                outcome == RadixSorted::AsQuicksort ? "quicksort's arrays" : "ties open");
    if (with_quicksort) {
        std::vector<double> quick_keys = keys, quick_light = light;
        const double quick_s = seconds_of(
            [&] { quicksort(quick_keys.data(), quick_light.data(), 1, static_cast<int64_t>(n)); });
        const bool same = same_bits(quick_keys, radix_keys) && same_bits(quick_light, radix_light);
        std::printf(", quicksort %8.3f s, ratio %.1f, %s", quick_s, quick_s / radix_s,
                    same ? "identical" : "DIFFERENT");
    }
    std::printf("\n");
}

int bench_keys(int count, char** sizes) {
    for (int a = 0; a < count; ++a) {
        const size_t n = static_cast<size_t>(std::atoll(sizes[a]));
        if (n < 1) return 2;
        std::mt19937_64 rng(n);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<double> distances(n);
        for (double& d : distances) {
            const double u = 0.999 * unit(rng);
            d = 1.0 / std::sqrt(std::pow(u, -2.0 / 3.0) - 1.0);
        }
        time_sorts("Plummer distances", distances, true);
        // Quadratic for quicksort: beyond a few 10^5 keys it would take minutes.
        time_sorts("middle-pivot worst case", middle_pivot_worst_case(n, rng), n <= 400000);
    }
    return 0;
}

struct StructureRun {
    Point3 centre;
    double r50 = 0.0;
    CutTally centre_tally, half_tally;
    double seconds = 0.0;
};

StructureRun run_structure(const ParticleSet& catalogue, SortPath path) {
    ParticleSet set = catalogue;
    StructureRun run;
    run.seconds = seconds_of([&] {
        run.centre = robust_center(set, path, &run.centre_tally);
        shift_to_center(set, run.centre);
        run.r50 = half_light_radius(set, path, &run.half_tally);
    });
    return run;
}

void print_tally(const char* name, const CutTally& t) {
    std::printf(
        "  %-8s %lld selected (%lld on the near set), %lld by the grid walk, %lld sorted "
        "(%lld by quicksort)\n",
        name, static_cast<long long>(t.selected), static_cast<long long>(t.selected_near),
        static_cast<long long>(t.grid_walked), static_cast<long long>(t.sorted),
        static_cast<long long>(t.quicksorted));
}

int bench_catalogue(const char* path, double k, double p, int straightforward_runs) {
    ParticleSet set;
    const int32_t count = count_particle_lines(path);
    if (count < 1) {
        std::fprintf(stderr, "sort_bench: no particles in %s\n", path);
        return 2;
    }
    reserve_particle_arrays(set, count);
    read_particles(path, set);
    compute_luminosities(set, k, p);

    const StructureRun fast = run_structure(set, SortPath::Fast);
    std::printf("%s: %d particles, L = %g m^%g\n", path, count, k, p);
    std::printf("  fast path             %8.3f s\n", fast.seconds);
    print_tally("centre", fast.centre_tally);
    print_tally("R50", fast.half_tally);
    if (straightforward_runs > 0) {
        std::vector<double> seconds;
        StructureRun plain;
        for (int r = 0; r < straightforward_runs; ++r) {
            plain = run_structure(set, SortPath::Straightforward);
            seconds.push_back(plain.seconds);
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
        const bool same = bits(fast.centre.x) == bits(plain.centre.x) &&
                          bits(fast.centre.y) == bits(plain.centre.y) &&
                          bits(fast.centre.z) == bits(plain.centre.z) &&
                          bits(fast.r50) == bits(plain.r50);
        std::printf("  quicksort every pass  %8.3f s, ratio %.1f, %s\n", median,
                    median / fast.seconds, same ? "identical" : "DIFFERENT");
    }
    std::printf("  centre %.17g %.17g %.17g, R50 %.17g\n", fast.centre.x, fast.centre.y,
                fast.centre.z, fast.r50);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "keys" && argc > 2) return bench_keys(argc - 2, argv + 2);
    if (mode == "catalogue" && (argc == 5 || argc == 6)) {
        return bench_catalogue(argv[2], std::atof(argv[3]), std::atof(argv[4]),
                               argc == 6 ? std::atoi(argv[5]) : 1);
    }
    std::fprintf(stderr,
                 "usage: sort_bench keys N...\n"
                 "       sort_bench catalogue PATH K P [STRAIGHTFORWARD_RUNS]\n");
    return 2;
}
