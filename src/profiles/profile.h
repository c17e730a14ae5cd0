#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/parallel.h"

/// A plane's profile before it is written: N entries each, innermost first.
struct Profile {
    std::vector<double> mid_radius;
    std::vector<double> density;
};

/// The annulus j (1..N) that radius r falls in among the edges e_0..e_N: the
/// first j with e_(j-1) <= r < e_j, or 0 for none (r at or beyond e_N, below
/// e_0, or NaN). A plain scan over the annuli, valid for any edge values.
int32_t annulus_by_scan(std::span<const double> edges, double r);

/// As annulus_by_scan, by binary search in O(log N).
/// REQUIRES: edges_are_ordered(edges); then both give the same annulus.
int32_t annulus_by_search(std::span<const double> edges, double r);

/// As annulus_by_search, from the guess r * scale (scale = N / r_max) moved to
/// the right annulus by comparisons with the edges: O(1) for equal-width
/// annuli. REQUIRES: edges_are_ordered(edges).
int32_t annulus_by_index(std::span<const double> edges, double r, double scale);

/// A table that finds annuli faster than the binary search, with its
/// answers, for any layout of the edges: the bit patterns from e_0 to e_N are
/// cut into up to 2^14 buckets of equal width, and each bucket knows the
/// edges between the first edge above its lowest radius and the first above
/// the next bucket's: the binary search then runs among those few alone.
/// Patterns order as the values do for radii of at least +0 (a -0 is taken
/// as +0), so the table serves edges from e_0 >= 0 to a finite e_N; other
/// edges are searched whole.
struct AnnulusLookup {
    std::span<const double> edges;
    bool bucketed = false;
    uint64_t low = 0;             // the pattern of e_0
    int shift = 0;                // bucket of r: (pattern(r) - low) >> shift
    std::vector<uint32_t> first;  // per bucket, and one beyond the last
};

/// The lookup of these edges (kept by reference: they must outlive it).
/// REQUIRES: edges_are_ordered(edges).
AnnulusLookup annulus_lookup(std::span<const double> edges);

/// annulus_by_search(lookup.edges, r), found through the table.
int32_t annulus_by_lookup(const AnnulusLookup& lookup, double r);

/// True when the edges never decrease and none is NaN. False only for
/// degenerate edges (an infinite largest radius makes e_0 = 0 * inf NaN).
bool edges_are_ordered(std::span<const double> edges);

/// How build_profile finds a particle's annulus: from an index guess corrected
/// against the edges (annulus_by_index, the program's way) or by the plain
/// scan over every annulus (the reference that the benchmarks and the
/// differential tests compare against).
enum class AnnulusSearch : uint8_t { Indexed, Linear };

/// Builds the elliptical-annulus profile of one plane: radii
/// sqrt(u^2 + (v*q)^2) with q = s_u / s_v, N equal annuli from 0 to the
/// largest radius; a radius on an inner edge counts in the outer annulus, one
/// at or beyond the last edge (and NaN) nowhere. Returns false (no profile)
/// when the largest radius is not above 0 or n <= 0. Sums run in catalogue
/// order; density = sum / area where the area is above 0, else the plain sum.
/// The radii and each particle's annulus are found on up to `threads` threads.
/// REQUIRES: u, v and luminosity of equal length (n).
/// Owns its working arrays, or keeps them in `room` when given (a caller that
/// builds several profiles of the same particles then reserves them once);
/// only the profile's two arrays outlive the call.
struct ProfileRoom {
    size_t size = 0;
    std::unique_ptr<double[]> radius;
    std::unique_ptr<int32_t[]> annulus;  // on threads only
};
bool build_profile(std::span<const double> u, std::span<const double> v,
                   std::span<const double> luminosity, double s_u, double s_v,
                   int32_t annulus_count, Profile& profile,
                   AnnulusSearch search = AnnulusSearch::Indexed, Workers threads = 1,
                   ProfileRoom* room = nullptr);

/// The profile file's name for a plane label: "<label>_profile.dat" (trailing
/// blanks of the label dropped, at most 128 characters).
std::string profile_file_name(std::string_view label);

/// One line of a profile file: the mid radius as FixedField (12, 6), a blank,
/// the density as ExponentField (14, 6), then a line end.
std::string profile_line(double mid_radius, double density);

/// Writes the profile's lines into profile_file_name(label) in `directory`
/// (empty: the working directory). A file that cannot be opened (a directory
/// of that name, no permission: nothing written), a failed write or close
/// throws the output failure.
void write_profile_file(std::string_view directory, std::string_view label, const Profile& profile);
