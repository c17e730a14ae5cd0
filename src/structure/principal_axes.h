#pragma once

#include <vector>

#include "io/particle_set.h"

/// a >= b >= c >= 0: luminosity-weighted rms extents of the core along its axes.
struct AxisScales {
    double a = 0.0, b = 0.0, c = 0.0;
};

/// Orthonormal columns: column 0 belongs to the largest eigenvalue.
struct AxisDirections {
    double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

/// Each particle's coordinates along the principal axes, catalogue order.
struct PrincipalCoordinates {
    std::vector<double> a, b, c;
};

constexpr double kJacobiThreshold = 1e-12;
constexpr int kMaxRotations = 100;

/// Cyclic-free Jacobi on a symmetric 3x3 matrix: at most kMaxRotations
/// rotations, each on the largest upper off-diagonal element (ties to the
/// earlier of (1,2), (1,3), (2,3)), stopping when it is below
/// kJacobiThreshold. On return the diagonal of `a` holds the eigenvalues and
/// the columns of `v` the eigenvectors.
void jacobi_eigen_3x3(double a[3][3], double v[3][3]);

struct PrincipalAxes {
    AxisScales scales;
    AxisDirections directions;
};

/// Moment tensor of the core (distance <= r50), diagonalised and ordered.
PrincipalAxes principal_axes(const ParticleSet& set, double r50);

/// Reserves and fills the three coordinate arrays for all particles.
PrincipalCoordinates rotate_to_principal_frame(const ParticleSet& set,
                                               const AxisDirections& directions);
