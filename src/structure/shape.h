#pragma once

#include <cstdint>
#include <string_view>

#include "base/parallel.h"
#include "io/particle_set.h"
#include "structure/principal_axes.h"

/// How the shape of the core is measured:
///   Single     the classic: one moment tensor of the light inside the sphere
///              of radius R50 (principal_axes);
///   Iterative  the moment tensor inside an ellipsoid of the volume of that
///              sphere, its axes re-derived from the tensor until they settle;
///   Reduced    as Iterative with each weight divided by the particle's
///              elliptical radius squared, so that the outer particles of the
///              ellipsoid do not dominate.
enum class ShapeMethod : uint8_t { Single, Iterative, Reduced };

/// "single", "iterative", "reduced".
std::string_view shape_method_name(ShapeMethod method);

constexpr int kMaxShapeIterations = 100;
/// The iteration stops once b/a and c/a both change by less than this
/// fraction of their values.
constexpr double kShapeTolerance = 1e-4;

struct ShapeResult {
    ShapeMethod method = ShapeMethod::Single;
    /// Tensors computed: 1 for Single, at most kMaxShapeIterations otherwise.
    int iterations = 1;
    /// Single: true (nothing to settle). Otherwise true when the last step
    /// changed b/a and c/a by less than kShapeTolerance; false after
    /// kMaxShapeIterations steps, or when the ellipsoid degenerated (b/a or
    /// c/a not above 0, or no light inside), which keeps the last axes.
    bool converged = true;
    /// Scales (square roots of the last tensor's eigenvalues) and directions.
    PrincipalAxes axes;
};

/// The shape of the centred set by `method`. The ellipsoid of step k has its
/// axes along the directions of step k-1, semi-axes A, A q, A s with q = b/a
/// and s = c/a of step k-1 and A q^(1/3) s^(1/3) = r50 (so A B C = r50^3),
/// and holds the particles whose elliptical radius
/// sqrt(a'^2 + (b'/q)^2 + (c'/s)^2) (a', b', c' the coordinates along the
/// axes) is <= A. Iterative starts from the Single result; Reduced from the
/// sphere of radius r50 (q = s = 1 along x, y, z), leaving out a particle at
/// the very centre, whose weight would be infinite. Sums run in catalogue
/// order over set.luminosity as the weights. The particles inside are found
/// on up to `threads` threads. Reads the set; changes nothing.
ShapeResult measure_shape(const ParticleSet& set, double r50, ShapeMethod method,
                          Workers threads = 1);

/// The ellipsoid of one step: semi-axes major, major q, major s along the
/// columns of `directions` (identity: the sphere along x, y, z).
struct Ellipsoid {
    AxisDirections directions;
    double q = 1.0, s = 1.0;
    double major = 0.0;
};

/// The totals of one step over the particles inside `shape`, those with
/// sqrt(a'^2 + (b'/q)^2 + (c'/s)^2) <= major, where a' = e00 x + e10 y +
/// e20 z, b' = e01 x + e11 y + e21 z, c' = e02 x + e12 y + e22 z along the
/// columns of the directions e: with weights w = L, or w = L / (a'^2 +
/// (b'/q)^2 + (c'/s)^2) when `reduced` (a particle where that is not above 0
/// left out). The particles inside are found on up to `threads` threads, the
/// totals summed in catalogue order (kept_moment_totals): the same bits for
/// any thread count. Reads the set.
MomentTotals ellipsoid_moments(const ParticleSet& set, const Ellipsoid& shape, bool reduced,
                               Workers threads = 1);
