#include "structure/shape.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "structure/half_light.h"

std::string_view shape_method_name(ShapeMethod method) {
    switch (method) {
        case ShapeMethod::Single:
            return "single";
        case ShapeMethod::Iterative:
            return "iterative";
        case ShapeMethod::Reduced:
            return "reduced";
    }
    return "single";
}

namespace {

struct Ellipsoid {
    AxisDirections directions;  // identity: the sphere along x, y, z
    double q = 1.0, s = 1.0;    // b/a and c/a
    double major = 0.0;         // semi-axis A
};

// The tensor of the light inside `shape`, diagonalised and ordered as
// principal_axes orders it. False when no weight is inside.
bool ellipsoid_axes(const ParticleSet& set, const Ellipsoid& shape, bool reduced,
                    PrincipalAxes& axes) {
    const double(&e)[3][3] = shape.directions.e;
    double tensor[3][3] = {};
    double weight_sum = 0.0;
    for (int64_t i = 0; i < set.count; ++i) {
        const double x = set.x[i];
        const double y = set.y[i];
        const double z = set.z[i];
        const double a = e[0][0] * x + e[1][0] * y + e[2][0] * z;
        const double b = (e[0][1] * x + e[1][1] * y + e[2][1] * z) / shape.q;
        const double c = (e[0][2] * x + e[1][2] * y + e[2][2] * z) / shape.s;
        const double m2 = a * a + b * b + c * c;
        if (!(std::sqrt(m2) <= shape.major)) continue;
        double w = set.luminosity[i];
        if (reduced) {
            if (!(m2 > 0.0)) continue;
            w = w / m2;
        }
        add_moments(tensor, w, x, y, z);
        weight_sum += w;
    }
    if (!(weight_sum > 0.0)) return false;
    for (int row = 0; row < 3; ++row) {
        for (int col = row; col < 3; ++col) tensor[row][col] /= weight_sum;
    }
    tensor[1][0] = tensor[0][1];
    tensor[2][0] = tensor[0][2];
    tensor[2][1] = tensor[1][2];

    double(&v)[3][3] = axes.directions.e;
    jacobi_eigen_3x3(tensor, v);
    double ev[3] = {tensor[0][0], tensor[1][1], tensor[2][2]};
    const auto exchange = [&](int i, int j) {
        std::swap(ev[i], ev[j]);
        for (int k = 0; k < 3; ++k) std::swap(v[k][i], v[k][j]);
    };
    if (ev[1] > ev[0]) exchange(0, 1);
    if (ev[2] > ev[0]) exchange(0, 2);
    if (ev[2] > ev[1]) exchange(1, 2);
    axes.scales.a = std::sqrt(std::max(ev[0], 0.0));
    axes.scales.b = std::sqrt(std::max(ev[1], 0.0));
    axes.scales.c = std::sqrt(std::max(ev[2], 0.0));
    return true;
}

bool usable_ratio(double r) { return r > 0.0 && std::isfinite(r); }

}  // namespace

ShapeResult measure_shape(const ParticleSet& set, double r50, ShapeMethod method) {
    ShapeResult result;
    result.method = method;
    if (method == ShapeMethod::Single) {
        result.axes = principal_axes(set, r50);
        return result;
    }
    const bool reduced = method == ShapeMethod::Reduced;
    if (reduced) {
        Ellipsoid sphere;
        sphere.major = r50;
        if (!ellipsoid_axes(set, sphere, true, result.axes)) {
            result.converged = false;
            return result;
        }
    } else {
        result.axes = principal_axes(set, r50);
    }
    result.converged = false;
    while (result.iterations < kMaxShapeIterations) {
        const AxisScales& s = result.axes.scales;
        const double q = s.b / s.a;
        const double t = s.c / s.a;
        if (!usable_ratio(q) || !usable_ratio(t)) break;
        Ellipsoid shape;
        shape.directions = result.axes.directions;
        shape.q = q;
        shape.s = t;
        shape.major = r50 / std::cbrt(q * t);
        PrincipalAxes next;
        if (!ellipsoid_axes(set, shape, reduced, next)) break;
        ++result.iterations;
        result.axes = next;
        const double q_next = next.scales.b / next.scales.a;
        const double t_next = next.scales.c / next.scales.a;
        if (std::fabs(q_next - q) < kShapeTolerance * q &&
            std::fabs(t_next - t) < kShapeTolerance * t) {
            result.converged = true;
            break;
        }
    }
    return result;
}
