/*
 * Finds axis lengths and directions for the light around the origin, so positions must already be
 * centred. measure_shape takes a first set of axes from a sphere, then repeatedly turns the latest
 * axes into an ellipsoid, gathers the particles inside it and derives new axes from their moment
 * tensor. Selection runs in chunks: a bit mask marks the particles inside, and the marked ones are
 * packed as weighted records for the shared summing routine. Nothing is kept between calls; the
 * state of the iteration lives in the result being built.
 */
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
    // Reached only by a value outside the enumerators.
    return "single";
}

namespace {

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
    // Columns of e are the axes, so a' sums e[row][0] over the rows, not along one.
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
    // Takes whole pairs; j carries on into the plain loop, which finishes an odd count. With count
    // 5, pairs cover 0 to 3 and the plain loop does 4.
    for (; j + 2 <= count; j += 2) {
        const __m128d x = _mm_loadu_pd(px + first + j);
        const __m128d y = _mm_loadu_pd(py + first + j);
        const __m128d z = _mm_loadu_pd(pz + first + j);
        // The additions are grouped as the plain expression evaluates, left to right; another
        // grouping could round differently and move a particle across the boundary.
        const __m128d a =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(e00, x), _mm_mul_pd(e10, y)), _mm_mul_pd(e20, z));
        const __m128d b = _mm_div_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(e01, x), _mm_mul_pd(e11, y)), _mm_mul_pd(e21, z)), q);
        const __m128d c = _mm_div_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(e02, x), _mm_mul_pd(e12, y)), _mm_mul_pd(e22, z)), s);
        const __m128d r2 =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)), _mm_mul_pd(c, c));
        _mm_storeu_pd(m2 + j, r2);
        // Bit 0 of the two-bit result is the lower lane, so shifting by j puts each lane at its
        // own particle: at j = 6 a result of 2 sets bit 7. A NaN radius compares false and stays
        // out.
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
        // Widened before the shift, because j reaches 63.
        inside |= static_cast<uint64_t>(std::sqrt(m2[j]) <= shape.major) << j;
    }
    return inside;
}

// Keeps the particles of [begin, end) inside `shape` (kept_moment_totals),
// with their weights.
size_t keep_inside(const ParticleSet& set, const Ellipsoid& shape, bool reduced, size_t begin,
                   size_t end, double* out) {
    const double* px = set.x.data();
    const double* py = set.y.data();
    const double* pz = set.z.data();
    const double* light = set.luminosity.data();
    size_t taken = 0;
    double m2[kShapeChunk];
    for (size_t first = begin; first < end; first += kShapeChunk) {
        const size_t count = std::min(kShapeChunk, end - first);
        // Visits set bits from the lowest up, which keeps the records in catalogue order; the step
        // clears the bit just handled, also after a continue. A mask of binary 1010 gives j = 1,
        // then 3.
        for (uint64_t inside = elliptical_squares(px, py, pz, first, count, shape, m2); inside != 0;
             inside &= inside - 1) {
            const auto j = static_cast<size_t>(std::countr_zero(inside));
            const size_t i = first + j;
            double w = light[i];
            if (reduced) {
                // Skipped before taken advances, so the packed records have no gap.
                if (!(m2[j] > 0.0)) continue;
                w = w / m2[j];
            }
            double* t = out + kKeptReals * taken++;
            t[0] = w;
            t[1] = px[i];
            t[2] = py[i];
            t[3] = pz[i];
        }
    }
    return taken;
}

}  // namespace

MomentTotals ellipsoid_moments(const ParticleSet& set, const Ellipsoid& shape, bool reduced,
                               Workers threads) {
    return kept_moment_totals(static_cast<size_t>(set.count), threads,
                              [&](size_t begin, size_t end, double* out) {
                                  return keep_inside(set, shape, reduced, begin, end, out);
                              });
}

namespace {

// The axes of the moments, normalised by their weight and ordered as
// principal_axes orders them. False when no weight above 0 is inside.
bool ellipsoid_axes(const ParticleSet& set, const Ellipsoid& shape, bool reduced,
                    PrincipalAxes& axes, Workers threads) {
    const MomentTotals moments = ellipsoid_moments(set, shape, reduced, threads);
    const double weight_sum = moments.weight;
    // Written as a negation so that a NaN sum fails too. The caller's axes are still untouched
    // here.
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
    // An eigenvalue and its column of v move together, so direction i still belongs to scale i.
    const auto exchange = [&](int i, int j) {
        std::swap(ev[i], ev[j]);
        for (int k = 0; k < 3; ++k) std::swap(v[k][i], v[k][j]);
    };
    // Three exchanges sort in descending order: 1, 2, 3 becomes 2, 1, 3, then 3, 1, 2, then 3, 2,
    // 1.
    if (ev[1] > ev[0]) exchange(0, 1);
    if (ev[2] > ev[0]) exchange(0, 2);
    if (ev[2] > ev[1]) exchange(1, 2);
    // Rounding can leave a tiny negative eigenvalue for a flat system; clamping gives length 0
    // instead of a NaN root.
    axes.scales.a = std::sqrt(std::max(ev[0], 0.0));
    axes.scales.b = std::sqrt(std::max(ev[1], 0.0));
    axes.scales.c = std::sqrt(std::max(ev[2], 0.0));
    return true;
}

// Rejects 0/0 (NaN) and a division by zero (infinity), as well as a ratio of 0.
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
    if (reduced) {
        Ellipsoid sphere;
        sphere.major = r50;
        if (!ellipsoid_axes(set, sphere, true, result.axes, threads)) {
            result.converged = false;
            return result;
        }
    } else {
        result.axes = principal_axes(set, r50, threads);
    }
    // The starting tensor already counts as iteration 1, so the loop adds at most
    // kMaxShapeIterations - 1 more.
    result.converged = false;
    while (result.iterations < kMaxShapeIterations) {
        // s refers into result.axes, which is overwritten below; q and t are copies, so the
        // convergence test still sees the previous ratios.
        const AxisScales& s = result.axes.scales;
        const double q = s.b / s.a;
        const double t = s.c / s.a;
        if (!usable_ratio(q) || !usable_ratio(t)) break;
        Ellipsoid shape;
        shape.directions = result.axes.directions;
        shape.q = q;
        shape.s = t;
        // Keeps the volume of the r50 sphere. For q = 0.5 and t = 0.25 the cube root is 0.5, so
        // the semi-axes are 2, 1 and 0.5 times r50, with product r50 cubed.
        shape.major = r50 / std::cbrt(q * t);
        // Filled separately, so that a step without light leaves the last good axes in the result.
        PrincipalAxes next;
        if (!ellipsoid_axes(set, shape, reduced, next, threads)) break;
        ++result.iterations;
        result.axes = next;
        const double q_next = next.scales.b / next.scales.a;
        const double t_next = next.scales.c / next.scales.a;
        // Changes are relative to the previous ratios: at q = 0.7 the step must be under 0.00007.
        // A NaN ratio fails the test, and the check at the top of the next pass ends the loop.
        if (std::fabs(q_next - q) < kShapeTolerance * q &&
            std::fabs(t_next - t) < kShapeTolerance * t) {
            result.converged = true;
            break;
        }
    }
    return result;
}
