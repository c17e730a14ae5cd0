/*
 * Finds a power of two near the spread of the positions and applies such powers to them.
 * spread_exponent takes the largest median absolute deviation of the three axes, then gives its
 * exponent only if scaling down by it keeps the coordinates exact. To bring the set to unit
 * spread, a caller passes the negated exponent to scale_positions.
 */
#include "structure/spread_scale.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "base/arrays.h"

namespace {

// Median absolute deviation of the finite values of `values`, with `work`
// (room for all of them) as the working array. 0 for no finite value.
double median_absolute_deviation(const std::vector<double>& values, double* work) {
    size_t m = 0;
    for (const double v : values) {
        if (std::isfinite(v)) work[m++] = v;
    }
    if (m == 0) return 0.0;
    // An even count takes the upper of the two middle values: index 2 of 4.
    const size_t middle = m / 2;
    std::nth_element(work, work + middle, work + m);
    const double median = work[middle];
    for (size_t i = 0; i < m; ++i) work[i] = std::fabs(work[i] - median);
    std::nth_element(work, work + middle, work + m);
    return work[middle];
}

}  // namespace

int spread_exponent(const ParticleSet& set) {
    const size_t n = static_cast<size_t>(set.count);
    if (n == 0) return 0;
    const std::unique_ptr<double[]> work = reserve_working_reals(n, "spread_exponent");
    const double spread = std::max({median_absolute_deviation(set.x, work.get()),
                                    median_absolute_deviation(set.y, work.get()),
                                    median_absolute_deviation(set.z, work.get())});
    if (!(spread > 0.0) || !std::isfinite(spread)) return 0;
    int exponent = 0;
    // A spread of 6 is 0.75 * 2^3, so the exponent is 3.
    std::frexp(spread, &exponent);

    double smallest = DBL_MAX, largest = 0.0;
    for (const std::vector<double>* axis : {&set.x, &set.y, &set.z}) {
        for (const double v : *axis) {
            const double a = std::fabs(v);
            // Zeros scale exactly and are skipped; NaN and infinity fail both tests.
            if (a > 0.0 && a < smallest) smallest = a;
            if (a > largest && a <= DBL_MAX) largest = a;
        }
    }
    // Subnormal coordinates would lose bits in either direction.
    if (smallest < DBL_MIN) return 0;
    // A positive exponent shrinks the values, so only the smallest is at risk; a negative one
    // endangers only the largest.
    if (exponent > 0 && std::ldexp(smallest, -exponent) < DBL_MIN) return 0;
    if (exponent < 0 && !(std::ldexp(largest, -exponent) <= DBL_MAX)) return 0;
    return exponent;
}

void scale_positions(ParticleSet& set, int exponent) {
    if (exponent == 0) return;
    for (std::vector<double>* axis : {&set.x, &set.y, &set.z}) {
        for (double& v : *axis) v = std::ldexp(v, exponent);
    }
}
