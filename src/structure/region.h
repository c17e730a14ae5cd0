#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/particle_set.h"
#include "structure/robust_center.h"

/// Choosing the particles of a catalogue before the analysis: the minimum
/// image in a periodic box, a sphere about a centre, a list of ids. Each
/// works on the positions in place and keeps the catalogue order; a particle
/// taken out is taken out of every array that the set holds (mass, x, y, z,
/// the ids and the unused columns; luminosity too when it is filled).

/// The edges of a periodic box along x, y and z; an edge of 0 makes that axis
/// not periodic.
using BoxEdges = std::array<double, 3>;

/// Whether any edge is above 0.
bool is_periodic(const BoxEdges& box);

constexpr int kBoxCells = 64;

/// A first centre of a system in a periodic box, which does not mind where
/// the box's edges cut it: along each periodic axis, the middle of the
/// densest run of three of kBoxCells cells of the box (particles counted,
/// positions taken modulo the edge), placed in the image that most of the
/// particles of that run have (their median of floor(position / edge)).
/// Along an axis that is not periodic: 0. Non-finite positions are passed
/// over.
Point3 periodic_first_centre(const ParticleSet& set, const BoxEdges& box);

/// The minimum image about `centre`: along each periodic axis, a position
/// more than half an edge from the centre's coordinate is moved by the whole
/// number of edges that brings it within half an edge; every other position
/// keeps its bits. Returns how many particles moved.
int64_t wrap_about(ParticleSet& set, Point3 centre, const BoxEdges& box);

/// Keeps the particles whose distance from `centre`, sqrt(dx^2 + dy^2 +
/// dz^2), is at most `radius`. Returns how many are kept (0: the set is then
/// empty).
int64_t keep_within_sphere(ParticleSet& set, Point3 centre, double radius);

/// What keep_listed_ids found.
struct IdSelection {
    int64_t kept = 0;     // particles kept
    int64_t listed = 0;   // distinct ids listed
    int64_t missing = 0;  // distinct ids listed that no particle has
    /// The first kShownMissingIds of those, in the order of the list.
    std::vector<int64_t> first_missing;
};

constexpr size_t kShownMissingIds = 10;

/// Keeps the particles whose id (id64, or id when id64 is empty) is in `ids`.
/// A set without ids throws StarprofileError of kind Catalogue.
IdSelection keep_listed_ids(ParticleSet& set, std::span<const int64_t> ids);

/// "" when every edge is finite and not negative; otherwise the problem.
std::string box_problem(const BoxEdges& box);

/// Along each axis whose edge is above 0: the extent of the finite positions
/// (largest minus smallest) as a fraction of the edge; 0 along the others.
std::array<double, 3> box_fractions_spanned(const ParticleSet& set, const BoxEdges& box);
