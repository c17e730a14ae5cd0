#include "structure/principal_axes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/arrays.h"
#include "structure/half_light.h"

void largest_off_diagonal(const double a[3][3], int& p, int& q) {
    p = 0;
    q = 1;
    double largest = std::fabs(a[0][1]);
    // Strictly greater: a tie stays with the earlier element.
    if (std::fabs(a[0][2]) > largest) {
        largest = std::fabs(a[0][2]);
        p = 0;
        q = 2;
    }
    if (std::fabs(a[1][2]) > largest) {
        p = 1;
        q = 2;
    }
}

void jacobi_eigen_3x3(double a[3][3], double v[3][3]) {
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) v[row][col] = row == col ? 1.0 : 0.0;
    }
    for (int rotation = 0; rotation < kMaxRotations; ++rotation) {
        int p = 0, q = 1;
        largest_off_diagonal(a, p, q);
        if (std::fabs(a[p][q]) < kJacobiThreshold) break;

        const double app = a[p][p];
        const double aqq = a[q][q];
        const double apq = a[p][q];
        const double theta = (aqq - app) / (2.0 * apq);
        // The smaller root of t^2 + 2 theta t - 1 = 0, in the form that does
        // not cancel for either sign of theta.
        const double t = theta >= 0.0 ? 1.0 / (theta + std::sqrt(theta * theta + 1.0))
                                      : -1.0 / (std::sqrt(theta * theta + 1.0) - theta);
        const double g = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * g;

        a[p][p] = g * g * app - 2.0 * s * g * apq + s * s * aqq;
        a[q][q] = s * s * app + 2.0 * s * g * apq + g * g * aqq;
        a[p][q] = a[q][p] = 0.0;
        const int r = 3 - p - q;
        const double arp = a[r][p];
        const double arq = a[r][q];
        a[r][p] = a[p][r] = g * arp - s * arq;
        a[r][q] = a[q][r] = s * arp + g * arq;
        for (int k = 0; k < 3; ++k) {
            const double vkp = v[k][p];
            const double vkq = v[k][q];
            v[k][p] = g * vkp - s * vkq;
            v[k][q] = s * vkp + g * vkq;
        }
    }
}

namespace {

// Exchanges eigenpairs i and j: the eigenvalues and the whole columns.
void exchange_pairs(double e[3], double v[3][3], int i, int j) {
    std::swap(e[i], e[j]);
    for (int k = 0; k < 3; ++k) std::swap(v[k][i], v[k][j]);
}

}  // namespace

PrincipalAxes principal_axes(const ParticleSet& set, double r50) {
    double tensor[3][3] = {};
    double core_light = 0.0;
    for (int64_t i = 0; i < set.count; ++i) {
        const double x = set.x[i];
        const double y = set.y[i];
        const double z = set.z[i];
        if (!(centred_distance(x, y, z) <= r50)) continue;
        const double w = set.luminosity[i];
        tensor[0][0] += w * x * x;
        tensor[0][1] += w * x * y;
        tensor[0][2] += w * x * z;
        tensor[1][1] += w * y * y;
        tensor[1][2] += w * y * z;
        tensor[2][2] += w * z * z;
        core_light += w;
    }
    if (core_light > 0.0) {
        for (int row = 0; row < 3; ++row) {
            for (int col = row; col < 3; ++col) tensor[row][col] /= core_light;
        }
    }
    tensor[1][0] = tensor[0][1];
    tensor[2][0] = tensor[0][2];
    tensor[2][1] = tensor[1][2];

    PrincipalAxes axes;
    double(&v)[3][3] = axes.directions.e;
    jacobi_eigen_3x3(tensor, v);

    // Strict tests: equal eigenvalues keep the solver's order.
    double e[3] = {tensor[0][0], tensor[1][1], tensor[2][2]};
    if (e[1] > e[0]) exchange_pairs(e, v, 0, 1);
    if (e[2] > e[0]) exchange_pairs(e, v, 0, 2);
    if (e[2] > e[1]) exchange_pairs(e, v, 1, 2);

    axes.scales.a = std::sqrt(std::max(e[0], 0.0));
    axes.scales.b = std::sqrt(std::max(e[1], 0.0));
    axes.scales.c = std::sqrt(std::max(e[2], 0.0));
    return axes;
}

PrincipalCoordinates rotate_to_principal_frame(const ParticleSet& set,
                                               const AxisDirections& directions) {
    const size_t n = static_cast<size_t>(set.count);
    const double(&e)[3][3] = directions.e;
    PrincipalCoordinates frame;
    frame.a = reserve_reals(n, "rotate_to_principal_frame: a");
    frame.b = reserve_reals(n, "rotate_to_principal_frame: b");
    frame.c = reserve_reals(n, "rotate_to_principal_frame: c");
    for (size_t i = 0; i < n; ++i) {
        const double x = set.x[i];
        const double y = set.y[i];
        const double z = set.z[i];
        frame.a[i] = e[0][0] * x + e[1][0] * y + e[2][0] * z;
        frame.b[i] = e[0][1] * x + e[1][1] * y + e[2][1] * z;
        frame.c[i] = e[0][2] * x + e[1][2] * y + e[2][2] * z;
    }
    return frame;
}
