#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/parallel.h"
#include "io/ecsv_table.h"
#include "io/units.h"
#include "structure/cut_radius.h"
#include "structure/projected_radii.h"

/// Profiles over the elliptical radius of a plane with a choice of annuli,
/// and the table of everything known about each annulus.

/// How the annuli are laid out between rmin and rmax:
///   Linear      equal widths (the classic: from 0 to the farthest particle);
///   Log         equal ratios of the edges;
///   EqualNumber the same number of particles in each (see annulus_edges).
enum class BinKind : uint8_t { Linear, Log, EqualNumber };

/// "linear", "log", "equal-number".
std::string_view bin_kind_name(BinKind kind);

/// The annuli of one profile. Unset limits take their defaults from the
/// radii: rmin 0 for Linear and EqualNumber; for Log the 10th-smallest radius
/// (kLogDefaultRank), or the smallest above 0 when that one is 0. rmax is the
/// radius of rank ceil(quantile * M) (1 = the smallest) among the M finite
/// radii when rmax_quantile is set, otherwise the farthest radius.
struct BinSettings {
    BinKind kind = BinKind::Linear;
    int32_t count = 200;
    std::optional<double> rmin;
    std::optional<double> rmax;
    std::optional<double> rmax_quantile;
};

constexpr size_t kLogDefaultRank = 10;

/// The count + 1 edges of the annuli over these radii (any order; NaN and
/// infinite radii take no part in the defaults). Edges never decrease; e_0 is
/// rmin and e_N is rmax exactly. Linear: e_k = rmin + (k (rmax - rmin)) / N,
/// which for rmin = 0 is the classic edge. Log: e_k = rmin (rmax/rmin)^(k/N).
/// EqualNumber: with r_(0) <= r_(1) <= ... the sorted radii and the n radii in
/// [rmin, rmax) starting at rank lo, e_k = r_(lo + floor(k n / N)); annulus k
/// then holds the radii of ranks lo + floor((k-1) n/N) .. lo + floor(k n/N) - 1
/// exactly, except where equal radii straddle an edge: a radius equal to an
/// edge lies in the annulus outside it, so all of a tied group stays together
/// in the outer one. Every edge, r_rep and area of a catalogue scaled by a
/// power of two scales by exactly that power.
/// Returns false (no edges) when there is no usable range: count < 1, no
/// finite radius, rmax not above rmin, or rmin not above 0 for Log.
/// The radii are read on up to `threads` threads, and a rank is found by
/// value_of_rank (rank_selection.h; -0 ranks below +0); for EqualNumber all
/// of them are sorted. Its working arrays (the sorted radii, the
/// selection's) live only in the call.
bool annulus_edges(std::span<const double> radius, const BinSettings& bins,
                   std::vector<double>& edges, Workers threads = 1);

/// One plane's profile, one entry per annulus, innermost first. r_rep is the
/// middle of the annulus for Linear and EqualNumber, the geometric mean of its
/// edges for Log. area = (r_outer^2 - r_inner^2) (s_v / s_u) pi (the classic's
/// elliptical annulus); density = light / area and density_err =
/// sqrt(sum of L^2) / area (Poisson) where area > 0, else the undivided sums.
struct ProfileTable {
    std::vector<double> r_inner, r_outer, r_rep;
    std::vector<int64_t> count;
    std::vector<double> light, area, density, density_err;
};

/// The table over the radii with these edges: a radius r lies in the first
/// annulus with e_(j-1) <= r < e_j (on an inner edge: the annulus outside it;
/// at or beyond e_N, below e_0 or NaN: none). The annuli are found on up to
/// `threads` threads; the sums run in catalogue order.
/// REQUIRES: radius and light of equal length, edges from annulus_edges.
ProfileTable profile_table(std::span<const double> radius, std::span<const double> light,
                           std::span<const double> edges, BinKind kind, double s_u, double s_v,
                           Workers threads = 1);

/// Every length of the table times 2^exponent, the area times 4^exponent and
/// the densities divided by it (exact while nothing under- or overflows).
void scale_profile_table(ProfileTable& table, int exponent);

/// "<label>_profile.ecsv".
std::string profile_table_file_name(std::string_view label);

/// The one-sided 84.13 % (1 sigma) upper limit of a Poisson mean when no
/// event is seen: -ln(1 - 0.8413).
constexpr double kEmptyUpperCount = 1.8411;

/// The upper limit of the surface density of each empty annulus (NaN for the
/// others): kEmptyUpperCount particles of the profile's mean effective weight
/// kappa = sum L^2 / sum L (from the light and density_err columns), over
/// the annulus's area.
std::vector<double> empty_upper_limits(const ProfileTable& table);

/// Writes the table as an ECSV 1.0 table into profile_table_file_name(label)
/// in `directory`, with the columns r_inner r_outer r_rep count light area
/// density density_err empty (bool: no particle) upper_limit
/// (empty_upper_limits), the reals in their shortest round-trip form, each
/// column with its unit of `units` where known, and `meta` in the header. A
/// failed open (nothing written), write or close throws the output failure.
void write_profile_table_file(std::string_view directory, std::string_view label,
                              const ProfileTable& table, std::span<const EcsvMeta> meta,
                              const TableUnits& units = {});

/// The text that write_profile_table_file writes.
std::string profile_table_text(const ProfileTable& table, std::span<const EcsvMeta> meta,
                               const TableUnits& units = {});
