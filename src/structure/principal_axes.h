#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/parallel.h"
#include "io/particle_set.h"

/// a >= b >= c >= 0: luminosity-weighted rms extents of the core along its axes.
struct AxisScales {
    double a = 0.0, b = 0.0, c = 0.0;
};

/// Orthonormal columns, e[row][column] with rows x, y, z (0-based): column 0
/// belongs to the largest eigenvalue, column 2 to the smallest.
struct AxisDirections {
    double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

/// Each particle's coordinates along the principal axes, catalogue order.
struct PrincipalCoordinates {
    std::vector<double> a, b, c;
};

constexpr double kJacobiThreshold = 1e-12;
constexpr int kMaxRotations = 100;

/// The pivot of a Jacobi rotation: the upper off-diagonal element (p, q) of
/// largest absolute value, 0-based, searched in the order (0,1), (0,2), (1,2);
/// a tie goes to the earlier element.
void largest_off_diagonal(const double a[3][3], int& p, int& q);

/// Cyclic-free Jacobi on a symmetric 3x3 matrix: at most kMaxRotations
/// rotations, each on the largest upper off-diagonal element (ties to the
/// earlier of (1,2), (1,3), (2,3)), stopping when it is below
/// kJacobiThreshold. `v` need not be set: it starts as the identity. On
/// return the diagonal of `a` holds the eigenvalues and the columns of `v`
/// the eigenvectors.
void jacobi_eigen_3x3(double a[3][3], double v[3][3]);

/// Adds the weighted products of one position to the upper triangle of
/// `tensor`, each as (w a) b: the order every moment tensor sums in.
inline void add_moments(double tensor[3][3], double w, double x, double y, double z) {
    tensor[0][0] += w * x * x;
    tensor[0][1] += w * x * y;
    tensor[0][2] += w * x * z;
    tensor[1][1] += w * y * y;
    tensor[1][2] += w * y * z;
    tensor[2][2] += w * z * z;
}

/// The sums of add_moments' terms (tensor[row][col] for row <= col) and of
/// the weights over the particles that a kernel keeps, each summed from +0
/// in catalogue order.
struct MomentTotals {
    double tensor[3][3] = {};
    double weight = 0.0;
};

/// What a kernel keeps of a particle: its weight w, then x, y, z.
constexpr size_t kKeptReals = 4;

/// The totals over [0, n): keep(begin, end, out) writes the kept particles
/// of [begin, end), in order, into `out` (room for end - begin of them) and
/// returns how many it kept. It runs for blocks of particles on up to
/// `threads` threads while the caller adds up the blocks before, in order,
/// so the totals are the same bits for any thread count. Its room (a few
/// MiB) lives only in the call; throws only its allocation failure.
MomentTotals kept_moment_totals(
    size_t n, Workers threads,
    const std::function<size_t(size_t begin, size_t end, double* out)>& keep);

struct PrincipalAxes {
    AxisScales scales;
    AxisDirections directions;
};

/// Moment tensor of the core (distance <= r50), diagonalised and ordered. The
/// core is found on up to `threads` threads; its sums run in catalogue order.
/// Its working array (a bit a particle) lives only inside the call.
PrincipalAxes principal_axes(const ParticleSet& set, double r50, Workers threads = 1);

/// Reserves and fills the three coordinate arrays for all particles, on up
/// to `threads` threads.
PrincipalCoordinates rotate_to_principal_frame(const ParticleSet& set,
                                               const AxisDirections& directions,
                                               Workers threads = 1);

/// rotate_to_principal_frame in the positions' own storage, for a caller that
/// reads no position afterwards: the frame's a, b and c take over the arrays
/// of set.x, set.y and set.z, which are left empty, so that no array is
/// reserved.
PrincipalCoordinates turn_positions_into_principal_frame(ParticleSet& set,
                                                         const AxisDirections& directions,
                                                         Workers threads = 1);
