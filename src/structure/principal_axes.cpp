#include "structure/principal_axes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "base/arrays.h"
#include "base/error.h"
#include "base/parallel.h"
#include "base/vector_paths.h"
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

PrincipalAxes principal_axes(const ParticleSet& set, double r50, Workers threads) {
    const size_t n = static_cast<size_t>(set.count);
    const double* px = set.x.data();
    const double* py = set.y.data();
    const double* pz = set.z.data();
    const double* light = set.luminosity.data();
    // Which particles lie in the core, a bit each, found on all threads; the
    // tensor's sums then run over the core serially, in catalogue order.
    constexpr size_t kWordBits = 64;
    const size_t words = (n + kWordBits - 1) / kWordBits;
    std::vector<uint64_t> core;
    try {
        core.resize(words);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure("principal_axes: core", words * sizeof(uint64_t));
    }
    parallel_ranges(words, threads, kMinParallelRange / kWordBits, [&](size_t begin, size_t end) {
        for (size_t w = begin; w < end; ++w) {
            const size_t first = w * kWordBits;
            const size_t last = std::min(n, first + kWordBits);
            uint64_t bits = 0;
            // A bit set without a branch: in catalogue order the core's
            // members and the others alternate at random.
            for (size_t i = first; i < last; ++i) {
                const uint64_t inside = centred_distance(px[i], py[i], pz[i]) <= r50;
                bits |= inside << (i - first);
            }
            core[w] = bits;
        }
    });

    double tensor[3][3] = {};
    double core_light = 0.0;
#if STARPROFILE_VECTOR_SUMS
    // Two sums a vector register: each lane multiplies, adds and rounds as
    // the plain doubles do (w x x is (w x) x), so the sums are the same bits.
    __m128d xx_xy = _mm_setzero_pd();
    __m128d xz_yy = _mm_setzero_pd();
    __m128d yz_zz = _mm_setzero_pd();
    for (size_t w = 0; w < words; ++w) {
        for (uint64_t bits = core[w]; bits != 0; bits &= bits - 1) {
            const size_t i = w * kWordBits + static_cast<size_t>(std::countr_zero(bits));
            const double w_i = light[i];
            const __m128d x_y = _mm_set_pd(py[i], px[i]);
            const __m128d z_z = _mm_set1_pd(pz[i]);
            const __m128d wx_wy = _mm_mul_pd(_mm_set1_pd(w_i), x_y);
            const __m128d wx_wx = _mm_unpacklo_pd(wx_wy, wx_wy);
            const __m128d wy_wz = _mm_mul_pd(_mm_set1_pd(w_i), _mm_set_pd(pz[i], py[i]));
            xx_xy = _mm_add_pd(xx_xy, _mm_mul_pd(wx_wx, x_y));
            xz_yy = _mm_add_pd(xz_yy, _mm_mul_pd(wx_wy, _mm_set_pd(py[i], pz[i])));
            yz_zz = _mm_add_pd(yz_zz, _mm_mul_pd(wy_wz, z_z));
            core_light += w_i;
        }
    }
    double lanes[2];
    _mm_storeu_pd(lanes, xx_xy);
    tensor[0][0] = lanes[0];
    tensor[0][1] = lanes[1];
    _mm_storeu_pd(lanes, xz_yy);
    tensor[0][2] = lanes[0];
    tensor[1][1] = lanes[1];
    _mm_storeu_pd(lanes, yz_zz);
    tensor[1][2] = lanes[0];
    tensor[2][2] = lanes[1];
#else
    for (size_t w = 0; w < words; ++w) {
        for (uint64_t bits = core[w]; bits != 0; bits &= bits - 1) {
            const size_t i = w * kWordBits + static_cast<size_t>(std::countr_zero(bits));
            const double x = px[i];
            const double y = py[i];
            const double z = pz[i];
            const double w_i = light[i];
            add_moments(tensor, w_i, x, y, z);
            core_light += w_i;
        }
    }
#endif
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

namespace {

// a[i], b[i], c[i] from x[i], y[i], z[i] for every i < n; the outputs may be
// the inputs themselves (a on x, b on y, c on z).
void rotate_positions(const double* px, const double* py, const double* pz, double* a, double* b,
                      double* c, size_t n, const AxisDirections& directions, Workers threads) {
    const AxisDirections d = directions;
    const double(&e)[3][3] = d.e;
    parallel_ranges(n, threads, kMinParallelRange, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const double x = px[i];
            const double y = py[i];
            const double z = pz[i];
            a[i] = e[0][0] * x + e[1][0] * y + e[2][0] * z;
            b[i] = e[0][1] * x + e[1][1] * y + e[2][1] * z;
            c[i] = e[0][2] * x + e[1][2] * y + e[2][2] * z;
        }
    });
}

}  // namespace

PrincipalCoordinates rotate_to_principal_frame(const ParticleSet& set,
                                               const AxisDirections& directions, Workers threads) {
    const size_t n = static_cast<size_t>(set.count);
    PrincipalCoordinates frame;
    std::vector<double>* axes[3] = {&frame.a, &frame.b, &frame.c};
    static constexpr const char* kPlaces[3] = {"rotate_to_principal_frame: a",
                                               "rotate_to_principal_frame: b",
                                               "rotate_to_principal_frame: c"};
    for (size_t axis = 0; axis < 3; ++axis)
        *axes[axis] = reserve_reals_on_threads(n, kPlaces[axis], threads);
    rotate_positions(set.x.data(), set.y.data(), set.z.data(), frame.a.data(), frame.b.data(),
                     frame.c.data(), n, directions, threads);
    return frame;
}

PrincipalCoordinates turn_positions_into_principal_frame(ParticleSet& set,
                                                         const AxisDirections& directions,
                                                         Workers threads) {
    PrincipalCoordinates frame;
    frame.a = std::move(set.x);
    frame.b = std::move(set.y);
    frame.c = std::move(set.z);
    set.x = {};
    set.y = {};
    set.z = {};
    rotate_positions(frame.a.data(), frame.b.data(), frame.c.data(), frame.a.data(), frame.b.data(),
                     frame.c.data(), static_cast<size_t>(set.count), directions, threads);
    return frame;
}
