#include "structure/principal_axes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "base/arrays.h"
#include "base/parallel.h"
#include "base/vector_paths.h"
#include "structure/half_light.h"

// Looks at the upper triangle only, which is enough for a symmetric matrix, and so returns p < q.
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

// Works in place: on return the diagonal of `a` holds the eigenvalues, in no particular order, and
// column k of `v` is the eigenvector of a[k][k]. `a` must be symmetric with both triangles filled.
// The loop ends after kMaxRotations even if the threshold has not been met.
void jacobi_eigen_3x3(double a[3][3], double v[3][3]) {
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) v[row][col] = row == col ? 1.0 : 0.0;
    }
    for (int rotation = 0; rotation < kMaxRotations; ++rotation) {
        int p = 0, q = 1;
        largest_off_diagonal(a, p, q);
        // Tested before the division by apq below; with a positive threshold an already diagonal
        // matrix leaves here with `v` still the identity.
        if (std::fabs(a[p][q]) < kJacobiThreshold) break;

        const double app = a[p][p];
        const double aqq = a[q][q];
        const double apq = a[p][q];
        const double theta = (aqq - app) / (2.0 * apq);
        // The smaller root of t^2 + 2 theta t - 1 = 0, in the form that does
        // not cancel for either sign of theta.
        const double t = theta >= 0.0 ? 1.0 / (theta + std::sqrt(theta * theta + 1.0))
                                      : -1.0 / (std::sqrt(theta * theta + 1.0) - theta);
        // g and s are the cosine and sine of the angle whose tangent is t. For app = aqq = 2 and
        // apq = 1, theta is 0, t is 1 and g = s = 1/sqrt(2), so the new diagonal is 1 and 3 up to
        // rounding.
        const double g = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * g;

        a[p][p] = g * g * app - 2.0 * s * g * apq + s * s * aqq;
        a[q][q] = s * s * app + 2.0 * s * g * apq + g * g * aqq;
        // Set to zero outright, as the rotation was chosen to cancel this element and computing it
        // could leave a rounding residue.
        a[p][q] = a[q][p] = 0.0;
        // The indices 0, 1 and 2 add up to 3, so this is the one not rotated: p = 0 and q = 2 give
        // r = 1.
        const int r = 3 - p - q;
        const double arp = a[r][p];
        const double arq = a[r][q];
        a[r][p] = a[p][r] = g * arp - s * arq;
        a[r][q] = a[q][r] = s * arp + g * arq;
        // Applies the same rotation to the columns of `v`, which keeps each column paired with its
        // diagonal element. The old values are saved first because both new ones need them.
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

namespace {

// The particles kept are taken in blocks of this many: each block's kept
// particles are written on a thread into a slot of the room while the
// caller adds up the blocks before it. The caller forms the products
// itself: they cost it less than bringing them from the thread that kept
// the particle.
constexpr size_t kMomentBlock = 4096;

// The running sums of add_moments and of the weights.
struct MomentSums {
#if STARPROFILE_VECTOR_SUMS
    __m128d xx_xy = _mm_setzero_pd();
    __m128d xz_yy = _mm_setzero_pd();
    __m128d yz_zz = _mm_setzero_pd();
#else
    double tensor[3][3] = {};
#endif
    double weight = 0.0;
};

// Adds the moments of `count` kept particles, in order. Two sums a vector
// register where the machine has them: each lane multiplies, adds and rounds
// as the plain doubles do (w x x is (w x) x), so the sums are the same bits.
void add_kept_moments(MomentSums& sums, const double* kept, size_t count) {
    double weight = sums.weight;
#if STARPROFILE_VECTOR_SUMS
    __m128d xx_xy = sums.xx_xy, xz_yy = sums.xz_yy, yz_zz = sums.yz_zz;
    for (size_t j = 0; j < count; ++j) {
        const double* t = kept + kKeptReals * j;
        const __m128d w = _mm_set1_pd(t[0]);
        const __m128d x_y = _mm_loadu_pd(t + 1);
        const __m128d y_z = _mm_loadu_pd(t + 2);
        const __m128d wx_wy = _mm_mul_pd(w, x_y);
        const __m128d wy_wz = _mm_mul_pd(w, y_z);
        const __m128d wx_wx = _mm_unpacklo_pd(wx_wy, wx_wy);
        xx_xy = _mm_add_pd(xx_xy, _mm_mul_pd(wx_wx, x_y));
        xz_yy = _mm_add_pd(xz_yy, _mm_mul_pd(wx_wy, _mm_shuffle_pd(y_z, y_z, 1)));
        yz_zz = _mm_add_pd(yz_zz, _mm_mul_pd(wy_wz, _mm_unpackhi_pd(y_z, y_z)));
        weight += t[0];
    }
    sums.xx_xy = xx_xy;
    sums.xz_yy = xz_yy;
    sums.yz_zz = yz_zz;
#else
    for (size_t j = 0; j < count; ++j) {
        const double* t = kept + kKeptReals * j;
        add_moments(sums.tensor, t[0], t[1], t[2], t[3]);
        weight += t[0];
    }
#endif
    sums.weight = weight;
}

MomentTotals totals_of(const MomentSums& sums) {
    MomentTotals totals;
#if STARPROFILE_VECTOR_SUMS
    double lanes[2];
    _mm_storeu_pd(lanes, sums.xx_xy);
    totals.tensor[0][0] = lanes[0];
    totals.tensor[0][1] = lanes[1];
    _mm_storeu_pd(lanes, sums.xz_yy);
    totals.tensor[0][2] = lanes[0];
    totals.tensor[1][1] = lanes[1];
    _mm_storeu_pd(lanes, sums.yz_zz);
    totals.tensor[1][2] = lanes[0];
    totals.tensor[2][2] = lanes[1];
#else
    for (int row = 0; row < 3; ++row) {
        for (int col = row; col < 3; ++col) totals.tensor[row][col] = sums.tensor[row][col];
    }
#endif
    totals.weight = sums.weight;
    return totals;
}

}  // namespace

MomentTotals kept_moment_totals(
    size_t n, Workers threads,
    const std::function<size_t(size_t begin, size_t end, double* out)>& keep) {
    const size_t blocks = (n + kMomentBlock - 1) / kMomentBlock;
    // Two slots a thread: a thread that finishes a block finds a free one.
    const size_t slots = std::clamp<size_t>(2 * static_cast<size_t>(std::max(threads.count, 1)), 1,
                                            std::max<size_t>(blocks, 1));
    constexpr size_t slot_reals = kMomentBlock * kKeptReals;
    const std::unique_ptr<double[]> room =
        reserve_working_reals(slots * slot_reals, "moment sums: room");
    const std::unique_ptr<size_t[]> held(new size_t[slots]());
    MomentSums sums;
    make_and_use_in_order(
        blocks, slots, threads,
        [&](size_t block, size_t slot) {
            const size_t begin = block * kMomentBlock;
            held[slot] =
                keep(begin, std::min(n, begin + kMomentBlock), room.get() + slot * slot_reals);
        },
        [&](size_t, size_t slot) {
            add_kept_moments(sums, room.get() + slot * slot_reals, held[slot]);
        });
    return totals_of(sums);
}

PrincipalAxes principal_axes(const ParticleSet& set, double r50, Workers threads) {
    const double* px = set.x.data();
    const double* py = set.y.data();
    const double* pz = set.z.data();
    const double* light = set.luminosity.data();
    const MomentTotals core = kept_moment_totals(
        static_cast<size_t>(set.count), threads, [&](size_t begin, size_t end, double* out) {
            size_t taken = 0;
            for (size_t i = begin; i < end; ++i) {
                // Written for every particle, kept for those in the core: no
                // branch for the predictor to miss.
                double* t = out + kKeptReals * taken;
                t[0] = light[i];
                t[1] = px[i];
                t[2] = py[i];
                t[3] = pz[i];
                taken += centred_distance(px[i], py[i], pz[i]) <= r50;
            }
            return taken;
        });
    double tensor[3][3] = {};
    for (int row = 0; row < 3; ++row) {
        for (int col = row; col < 3; ++col) tensor[row][col] = core.tensor[row][col];
    }
    const double core_light = core.weight;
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
    const RealArray axes[3] = {{&frame.a, "rotate_to_principal_frame: a"},
                               {&frame.b, "rotate_to_principal_frame: b"},
                               {&frame.c, "rotate_to_principal_frame: c"}};
    reserve_reals_together(axes, n, threads);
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
