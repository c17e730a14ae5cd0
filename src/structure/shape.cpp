#include "structure/shape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "base/arrays.h"
#include "base/vector_paths.h"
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

// The particles of a step are taken in blocks of this many: each block's
// inside terms are gathered on a thread into a slot of the room while the
// caller adds up the blocks before it, in order.
constexpr size_t kShapeBlock = 4096;
// What is kept of one particle inside: its weight w and x, y, z. The caller
// forms the products itself: they cost it less than bringing them from the
// thread that made them.
constexpr size_t kTermReals = 4;

size_t shape_slots(Workers threads) { return 2 * static_cast<size_t>(std::max(threads.count, 1)); }

// The particles whose squared elliptical radii are found at once, a bit
// each of a mask.
constexpr size_t kShapeChunk = 64;

// m2[j] = a'^2 + (b'/q)^2 + (c'/s)^2 of particle first + j for j < count
// (<= kShapeChunk); returns the mask of those with sqrt(m2[j]) <= major.
// Divisions, as the elliptical radius is defined: a product by 1/q would
// round differently. Two particles a vector register where the machine has
// them: each lane multiplies, adds, divides and takes its root as the plain
// doubles do, so the radii are the same bits.
uint64_t elliptical_squares(const double* px, const double* py, const double* pz, size_t first,
                            size_t count, const Ellipsoid& shape, double* m2) {
    const double(&e)[3][3] = shape.directions.e;
    uint64_t inside = 0;
    size_t j = 0;
#if STARPROFILE_VECTOR_SUMS
    const __m128d e00 = _mm_set1_pd(e[0][0]), e10 = _mm_set1_pd(e[1][0]),
                  e20 = _mm_set1_pd(e[2][0]);
    const __m128d e01 = _mm_set1_pd(e[0][1]), e11 = _mm_set1_pd(e[1][1]),
                  e21 = _mm_set1_pd(e[2][1]);
    const __m128d e02 = _mm_set1_pd(e[0][2]), e12 = _mm_set1_pd(e[1][2]),
                  e22 = _mm_set1_pd(e[2][2]);
    const __m128d q = _mm_set1_pd(shape.q), s = _mm_set1_pd(shape.s);
    const __m128d major = _mm_set1_pd(shape.major);
    for (; j + 2 <= count; j += 2) {
        const __m128d x = _mm_loadu_pd(px + first + j);
        const __m128d y = _mm_loadu_pd(py + first + j);
        const __m128d z = _mm_loadu_pd(pz + first + j);
        const __m128d a =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(e00, x), _mm_mul_pd(e10, y)), _mm_mul_pd(e20, z));
        const __m128d b = _mm_div_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(e01, x), _mm_mul_pd(e11, y)), _mm_mul_pd(e21, z)), q);
        const __m128d c = _mm_div_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(e02, x), _mm_mul_pd(e12, y)), _mm_mul_pd(e22, z)), s);
        const __m128d r2 =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)), _mm_mul_pd(c, c));
        _mm_storeu_pd(m2 + j, r2);
        const auto in =
            static_cast<uint64_t>(_mm_movemask_pd(_mm_cmple_pd(_mm_sqrt_pd(r2), major)));
        inside |= in << j;
    }
#endif
    for (; j < count; ++j) {
        const double x = px[first + j];
        const double y = py[first + j];
        const double z = pz[first + j];
        const double a = e[0][0] * x + e[1][0] * y + e[2][0] * z;
        const double b = (e[0][1] * x + e[1][1] * y + e[2][1] * z) / shape.q;
        const double c = (e[0][2] * x + e[1][2] * y + e[2][2] * z) / shape.s;
        m2[j] = a * a + b * b + c * c;
        inside |= static_cast<uint64_t>(std::sqrt(m2[j]) <= shape.major) << j;
    }
    return inside;
}

// Writes the terms of the particles of [begin, end) inside `shape` into
// `out`, in catalogue order; returns how many.
size_t gather_inside_terms(const ParticleSet& set, const Ellipsoid& shape, bool reduced,
                           size_t begin, size_t end, double* out) {
    const double* px = set.x.data();
    const double* py = set.y.data();
    const double* pz = set.z.data();
    const double* light = set.luminosity.data();
    size_t taken = 0;
    double m2[kShapeChunk];
    for (size_t first = begin; first < end; first += kShapeChunk) {
        const size_t count = std::min(kShapeChunk, end - first);
        for (uint64_t inside = elliptical_squares(px, py, pz, first, count, shape, m2); inside != 0;
             inside &= inside - 1) {
            const auto j = static_cast<size_t>(std::countr_zero(inside));
            const size_t i = first + j;
            double w = light[i];
            if (reduced) {
                if (!(m2[j] > 0.0)) continue;
                w = w / m2[j];
            }
            double* t = out + kTermReals * taken++;
            t[0] = w;
            t[1] = px[i];
            t[2] = py[i];
            t[3] = pz[i];
        }
    }
    return taken;
}

// The running sums of add_moments: tensor[row][col] for row <= col, and the
// weights.
struct MomentSums {
#if STARPROFILE_VECTOR_SUMS
    __m128d xx_xy = _mm_setzero_pd();
    __m128d xz_yy = _mm_setzero_pd();
    __m128d yz_zz = _mm_setzero_pd();
    double weight = 0.0;
#else
    double tensor[3][3] = {};
    double weight = 0.0;
#endif
};

// Adds the moments of `count` kept particles, in order. Two sums a vector
// register where the machine has them: each lane multiplies, adds and rounds
// as the plain doubles do (w x x is (w x) x), so the sums are the same bits.
void add_terms(MomentSums& sums, const double* terms, size_t count) {
    double weight = sums.weight;
#if STARPROFILE_VECTOR_SUMS
    __m128d xx_xy = sums.xx_xy, xz_yy = sums.xz_yy, yz_zz = sums.yz_zz;
    for (size_t j = 0; j < count; ++j) {
        const double* t = terms + kTermReals * j;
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
        const double* t = terms + kTermReals * j;
        add_moments(sums.tensor, t[0], t[1], t[2], t[3]);
        weight += t[0];
    }
#endif
    sums.weight = weight;
}

// The tensor's upper triangle; returns the sum of the weights.
double tensor_of(const MomentSums& sums, double tensor[3][3]) {
#if STARPROFILE_VECTOR_SUMS
    double lanes[2];
    _mm_storeu_pd(lanes, sums.xx_xy);
    tensor[0][0] = lanes[0];
    tensor[0][1] = lanes[1];
    _mm_storeu_pd(lanes, sums.xz_yy);
    tensor[0][2] = lanes[0];
    tensor[1][1] = lanes[1];
    _mm_storeu_pd(lanes, sums.yz_zz);
    tensor[1][2] = lanes[0];
    tensor[2][2] = lanes[1];
#else
    for (int row = 0; row < 3; ++row) {
        for (int col = row; col < 3; ++col) tensor[row][col] = sums.tensor[row][col];
    }
#endif
    return sums.weight;
}

}  // namespace

EllipsoidMoments ellipsoid_moments(const ParticleSet& set, const Ellipsoid& shape, bool reduced,
                                   Workers threads, ShapeRoom* room) {
    const size_t n = static_cast<size_t>(set.count);
    const size_t blocks = (n + kShapeBlock - 1) / kShapeBlock;
    const size_t slots = std::clamp<size_t>(shape_slots(threads), 1, std::max<size_t>(blocks, 1));
    ShapeRoom own;
    ShapeRoom& kept = room != nullptr ? *room : own;
    constexpr size_t slot_reals = kShapeBlock * kTermReals;
    if (kept.slots < slots) {
        kept = ShapeRoom{};
        kept.terms = reserve_working_reals(slots * slot_reals, "measure_shape: terms");
        kept.held = std::make_unique<size_t[]>(slots);
        kept.slots = slots;
    }
    MomentSums sums;
    make_and_use_in_order(
        blocks, slots, threads,
        [&](size_t block, size_t slot) {
            const size_t begin = block * kShapeBlock;
            kept.held[slot] =
                gather_inside_terms(set, shape, reduced, begin, std::min(n, begin + kShapeBlock),
                                    kept.terms.get() + slot * slot_reals);
        },
        [&](size_t, size_t slot) {
            add_terms(sums, kept.terms.get() + slot * slot_reals, kept.held[slot]);
        });
    EllipsoidMoments moments;
    moments.weight = tensor_of(sums, moments.tensor);
    return moments;
}

namespace {

// The axes of the moments, normalised by their weight and ordered as
// principal_axes orders them. False when no weight above 0 is inside.
bool ellipsoid_axes(const ParticleSet& set, const Ellipsoid& shape, bool reduced,
                    PrincipalAxes& axes, Workers threads, ShapeRoom& room) {
    const EllipsoidMoments moments = ellipsoid_moments(set, shape, reduced, threads, &room);
    const double weight_sum = moments.weight;
    if (!(weight_sum > 0.0)) return false;
    double tensor[3][3] = {};
    for (int row = 0; row < 3; ++row) {
        for (int col = row; col < 3; ++col)
            tensor[row][col] = moments.tensor[row][col] / weight_sum;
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

ShapeResult measure_shape(const ParticleSet& set, double r50, ShapeMethod method, Workers threads) {
    ShapeResult result;
    result.method = method;
    if (method == ShapeMethod::Single) {
        result.axes = principal_axes(set, r50, threads);
        return result;
    }
    const bool reduced = method == ShapeMethod::Reduced;
    ShapeRoom room;
    if (reduced) {
        Ellipsoid sphere;
        sphere.major = r50;
        if (!ellipsoid_axes(set, sphere, true, result.axes, threads, room)) {
            result.converged = false;
            return result;
        }
    } else {
        result.axes = principal_axes(set, r50, threads);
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
        if (!ellipsoid_axes(set, shape, reduced, next, threads, room)) break;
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
