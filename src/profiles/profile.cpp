#include "profiles/profile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "base/arrays.h"
#include "base/parallel.h"
#include "io/output_file.h"
#include "io/output_forms.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr size_t kFileNameCapacity = 128;
constexpr std::string_view kRadiiPlace = "analyze_plane (radii)";
constexpr std::string_view kAnnuliPlace = "analyze_plane (annuli)";

// The sums of light per annulus run in catalogue order, each annulus's on its
// own: on several threads the particles' lights are first put in order of
// annulus (a stable counting sort, each range of the catalogue counted and
// placed on its own thread), and then each annulus's run of lights is added
// up, the annuli shared among the threads. Below these sizes the plain loop
// on one thread is the faster.
constexpr size_t kMostAnnuliSorted = size_t{1} << 16;

size_t annulus_sum_ranges(size_t n, size_t annuli, Workers threads) {
    if (threads.count <= 1 || annuli > kMostAnnuliSorted || n < 4 * kMinParallelRange) return 1;
    return std::clamp<size_t>(n / kMinParallelRange, 1, static_cast<size_t>(threads.count));
}

// slot[i] holds particle i's radius on entry and is the room of the sort:
// its annulus is found by annulus_of(radius), 0 for none.
template <typename AnnulusOf>
void sum_by_annulus(double* slot, int32_t* annulus, const double* light, size_t n, size_t annuli,
                    size_t ranges, const AnnulusOf& annulus_of, Workers threads,
                    std::vector<double>& sum) {
    // count[r * (annuli + 1) + j]: the particles of range r in annulus j;
    // then where range r's first one goes.
    const size_t width = annuli + 1;
    std::vector<int64_t> count = reserve_integers64(ranges * width, kAnnuliPlace);
    const auto begin_of = [&](size_t r) { return range_start(n, ranges, r); };
    parallel_tasks(ranges, threads, [&](size_t r) {
        int64_t* mine = count.data() + r * width;
        for (size_t i = begin_of(r); i < begin_of(r + 1); ++i) {
            const int32_t j = annulus_of(slot[i]);
            annulus[i] = j;
            ++mine[j];
        }
    });
    std::vector<size_t> first(annuli + 2, 0);  // annulus j's run: [first[j], first[j + 1])
    size_t at = 0;
    for (size_t j = 1; j <= annuli; ++j) {
        first[j] = at;
        for (size_t r = 0; r < ranges; ++r) {
            const auto c = static_cast<size_t>(count[r * width + j]);
            count[r * width + j] = static_cast<int64_t>(at);
            at += c;
        }
    }
    first[annuli + 1] = at;
    parallel_tasks(ranges, threads, [&](size_t r) {
        int64_t* place = count.data() + r * width;
        for (size_t i = begin_of(r); i < begin_of(r + 1); ++i) {
            const int32_t j = annulus[i];
            if (j > 0) slot[place[j]++] = light[i];
        }
    });
    // One annulus a task: the inner ones hold far more particles.
    parallel_tasks(annuli, threads, [&](size_t task) {
        const size_t j = task + 1;
        double total = 0.0;
        for (size_t k = first[j]; k < first[j + 1]; ++k) total += slot[k];
        sum[j - 1] = total;
    });
}

// radius[i] = sqrt(u[i]^2 + (v[i] q)^2) for i in [begin, end), and the
// largest of them (0 when none is above 0). Four running maxima side by side,
// so that no iteration waits for the last one's comparison: the largest of
// them is the largest radius whatever the order, and a NaN never becomes one.
double largest_radius(const double* u, const double* v, double q, double* radius, size_t begin,
                      size_t end) {
    double largest[4] = {0.0, 0.0, 0.0, 0.0};
    const auto one = [&](size_t i, double& most) {
        const double vq = v[i] * q;
        const double r = std::sqrt(u[i] * u[i] + vq * vq);
        radius[i] = r;
        most = r > most ? r : most;
    };
    size_t i = begin;
    for (; i + 4 <= end; i += 4) {
        for (size_t lane = 0; lane < 4; ++lane) one(i + lane, largest[lane]);
    }
    for (; i < end; ++i) one(i, largest[0]);
    double most = largest[0];
    for (size_t lane = 1; lane < 4; ++lane) most = largest[lane] > most ? largest[lane] : most;
    return most;
}

}  // namespace

std::string profile_file_name(std::string_view label) {
    while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
    std::string name(label);
    name += "_profile.dat";
    if (name.size() > kFileNameCapacity) name.resize(kFileNameCapacity);
    return name;
}

void write_profile_file(std::string_view directory, std::string_view label,
                        const Profile& profile) {
    OutputFile file;
    open_output_file(file, directory, profile_file_name(label), "analyze_plane");
    for (size_t j = 0; j < profile.mid_radius.size(); ++j) {
        write_output(file, profile_line(profile.mid_radius[j], profile.density[j]));
    }
    close_output_file(file);
}

std::string profile_line(double mid_radius, double density) {
    return ComposedLine({FixedField(mid_radius, 12, 6), " ", ExponentField(density, 14, 6)});
}

int32_t annulus_by_scan(std::span<const double> edges, double r) {
    for (size_t j = 1; j < edges.size(); ++j) {
        if (edges[j - 1] <= r && r < edges[j]) return static_cast<int32_t>(j);
    }
    return 0;
}

int32_t annulus_by_search(std::span<const double> edges, double r) {
    // The first edge above r closes the only annulus that can hold r: every
    // edge before it is <= r, and in ordered edges the intervals are disjoint,
    // so this is also the first match of the scan. Equal edges (a tiny largest
    // radius) give empty intervals that neither method can pick. A NaN r
    // compares above no edge and ends at the end, that is nowhere.
    const auto above = std::upper_bound(edges.begin(), edges.end(), r);
    if (above == edges.begin() || above == edges.end()) return 0;
    return static_cast<int32_t>(above - edges.begin());
}

int32_t annulus_by_index(std::span<const double> edges, double r, double scale) {
    if (std::isnan(r) || edges.size() < 2) return 0;
    const size_t last = edges.size() - 1;
    // r * scale is only a guess at the first edge above r; the two loops move it
    // to that edge by comparing with the computed edges themselves, so the
    // answer is the binary search's (and the scan's) whatever the guess's
    // rounding. Usually neither loop runs more than once.
    const double guess = r * scale;
    size_t k = guess >= 0.0 && guess < static_cast<double>(last) ? static_cast<size_t>(guess) + 1
                                                                 : (guess >= 0.0 ? last + 1 : 0);
    while (k > 0 && !(edges[k - 1] <= r)) --k;
    while (k <= last && edges[k] <= r) ++k;
    if (k == 0 || k > last) return 0;
    return static_cast<int32_t>(k);
}

namespace {

// At most 2^14 buckets (64 KiB of table, near the processor), and about 64 a
// annulus for fewer annuli.
constexpr int kMostLookupBits = 14;
constexpr int kLookupBitsPerAnnulus = 6;

// The pattern of a radius of at least 0, -0 taken as +0.
uint64_t radius_bits(double r) { return std::bit_cast<uint64_t>(r == 0.0 ? 0.0 : r); }

}  // namespace

AnnulusLookup annulus_lookup(std::span<const double> edges) {
    AnnulusLookup lookup;
    lookup.edges = edges;
    if (edges.size() < 2 || !(edges.front() >= 0.0) || !std::isfinite(edges.back())) {
        return lookup;
    }
    lookup.bucketed = true;
    lookup.low = radius_bits(edges.front());
    const uint64_t span = radius_bits(edges.back()) - lookup.low;
    const int bits = std::min(
        kMostLookupBits, static_cast<int>(std::bit_width(edges.size())) + kLookupBitsPerAnnulus);
    lookup.shift = std::max(0, static_cast<int>(std::bit_width(span)) - bits);
    const size_t buckets = static_cast<size_t>(span >> lookup.shift) + 1;
    lookup.first.resize(buckets + 1);
    // first[b]: the first edge above bucket b's lowest radius; beyond the
    // last bucket, the end (every radius it holds is below e_N).
    size_t k = 0;
    for (size_t b = 0; b < buckets; ++b) {
        const double lowest = std::bit_cast<double>(lookup.low + (uint64_t{b} << lookup.shift));
        while (k < edges.size() && edges[k] <= lowest) ++k;
        lookup.first[b] = static_cast<uint32_t>(k);
    }
    lookup.first[buckets] = static_cast<uint32_t>(edges.size());
    return lookup;
}

int32_t annulus_by_lookup(const AnnulusLookup& lookup, double r) {
    const std::span<const double> edges = lookup.edges;
    if (!lookup.bucketed) return annulus_by_search(edges, r);
    // Below e_0, at or beyond e_N, or NaN: no annulus, as the search finds.
    if (!(r >= edges.front() && r < edges.back())) return 0;
    // The first edge above r lies between the first above the bucket's
    // lowest radius and the first above the next bucket's, since "the first
    // edge above" never decreases with the radius; neither is 0 or the end
    // for r in [e_0, e_N).
    const size_t b = static_cast<size_t>((radius_bits(r) - lookup.low) >> lookup.shift);
    const auto from = edges.begin() + lookup.first[b];
    const auto to = edges.begin() + lookup.first[b + 1];
    return static_cast<int32_t>(std::upper_bound(from, to, r) - edges.begin());
}

bool edges_are_ordered(std::span<const double> edges) {
    for (size_t k = 1; k < edges.size(); ++k) {
        if (!(edges[k - 1] <= edges[k])) return false;
    }
    return true;
}

bool build_profile(std::span<const double> u, std::span<const double> v,
                   std::span<const double> luminosity, double s_u, double s_v,
                   int32_t annulus_count, Profile& profile, AnnulusSearch search, Workers threads,
                   ProfileRoom* room) {
    const size_t n = u.size();
    if (n == 0) return false;

    ProfileRoom own;
    ProfileRoom& kept = room != nullptr ? *room : own;
    if (kept.size < n) {
        kept = ProfileRoom{};
        // Not zeroed: each thread brings in the pages of the range it fills.
        kept.radius = reserve_working_reals(n, kRadiiPlace);
        kept.size = n;
    }
    double* const radius = kept.radius.get();
    const double q = s_u / s_v;
    // The largest of the ranges' maxima is the maximum whatever the ranges.
    const double r_max = parallel_reduce(
        n, threads, kMinParallelRange, 0.0,
        [&](size_t begin, size_t end) {
            return largest_radius(u.data(), v.data(), q, radius, begin, end);
        },
        [](double a, double b) { return b > a ? b : a; });
    if (r_max <= 0.0) return false;

    const size_t annuli = annulus_count > 0 ? static_cast<size_t>(annulus_count) : 0;
    const size_t edge_count = annulus_count >= 0 ? static_cast<size_t>(annulus_count) + 1 : 0;
    std::vector<double> edges = reserve_reals(edge_count, kAnnuliPlace);
    std::vector<double> sum = reserve_reals(annuli, kAnnuliPlace);
    std::vector<double> area = reserve_reals(annuli, kAnnuliPlace);
    std::vector<double> mid = reserve_reals(annuli, kAnnuliPlace);

    // Product before quotient: e_N is then r_max exactly for N = 1 and for
    // powers of two, and the edges never decrease for a finite r_max.
    const double count = static_cast<double>(annulus_count);
    for (size_t k = 0; k < edge_count; ++k) {
        edges[k] = (static_cast<double>(k) * r_max) / count;
    }
    const double f = (s_v / s_u) * kPi;
    for (size_t j = 1; j <= annuli; ++j) {
        mid[j - 1] = (edges[j] + edges[j - 1]) * 0.5;
        area[j - 1] = (edges[j] * edges[j] - edges[j - 1] * edges[j - 1]) * f;
    }

    // The annulus is found against the computed edges, never from r * N / r_max,
    // which rounds differently at the edges. Only an infinite r_max gives edges
    // the binary search cannot work on (NaN first edge); the scan then decides.
    // On several threads each particle's annulus is found on all of them and
    // kept in place of its radius; the sums then run in catalogue order.
    if (annuli > 0) {
        const std::span<const double> e(edges);
        const bool ordered = search == AnnulusSearch::Indexed && edges_are_ordered(e);
        const double scale = count / r_max;
        const auto annulus_of = [&](double r) {
            return ordered ? annulus_by_index(e, r, scale) : annulus_by_scan(e, r);
        };
        const size_t ranges = annulus_sum_ranges(n, annuli, threads);
        double* slot = radius;
        if (threads.count <= 1) {
            // One thread finds each annulus and adds to its sum in one pass.
            for (size_t i = 0; i < n; ++i) {
                const auto j = static_cast<size_t>(annulus_of(radius[i]));
                if (j > 0) sum[j - 1] += luminosity[i];
            }
        } else if (ranges == 1) {
            parallel_ranges(n, threads, kMinParallelRange, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i)
                    slot[i] = static_cast<double>(annulus_of(slot[i]));
            });
            for (size_t i = 0; i < n; ++i) {
                const auto j = static_cast<size_t>(slot[i]);
                if (j > 0) sum[j - 1] += luminosity[i];
            }
        } else {
            if (!kept.annulus) kept.annulus = reserve_working_integers(kept.size, kRadiiPlace);
            sum_by_annulus(slot, kept.annulus.get(), luminosity.data(), n, annuli, ranges,
                           annulus_of, threads, sum);
        }
    }

    for (size_t j = 0; j < annuli; ++j) {
        if (area[j] > 0.0) sum[j] = sum[j] / area[j];
    }
    profile.mid_radius = std::move(mid);
    profile.density = std::move(sum);
    return true;
}
