#include "structure/spread_scale.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "structure/rank_selection.h"

namespace {

constexpr double kLeftOut = std::numeric_limits<double>::quiet_NaN();

// Median absolute deviation of the finite values of `values`: the value of
// rank m/2 (0-based, m finite values) of |v - median|, the median being the
// value of rank m/2 of the values. 0 for no finite value.
double median_absolute_deviation(const std::vector<double>& values, Workers threads) {
    const double* v = values.data();
    const RankCounts finite = count_for_ranks(
        values.size(), threads, [&](size_t i) { return std::isfinite(v[i]) ? v[i] : kLeftOut; });
    if (finite.count == 0) return 0.0;
    const size_t middle = finite.count / 2;
    const double median = value_of_rank(
        finite, middle, threads, [&](size_t i) { return std::isfinite(v[i]) ? v[i] : kLeftOut; });
    const auto deviation = [&](size_t i) {
        return std::isfinite(v[i]) ? std::fabs(v[i] - median) : kLeftOut;
    };
    return value_of_rank(count_for_ranks(values.size(), threads, deviation), middle, threads,
                         deviation);
}

struct Magnitudes {
    double smallest = DBL_MAX;  // of the nonzero magnitudes
    double largest = 0.0;       // of the finite ones
};

}  // namespace

int spread_exponent(const ParticleSet& set, Workers threads) {
    const size_t n = static_cast<size_t>(set.count);
    if (n == 0) return 0;
    const double spread = std::max({median_absolute_deviation(set.x, threads),
                                    median_absolute_deviation(set.y, threads),
                                    median_absolute_deviation(set.z, threads)});
    if (!(spread > 0.0) || !std::isfinite(spread)) return 0;
    int exponent = 0;
    std::frexp(spread, &exponent);

    // The least and the greatest are the same for any split of the values.
    const Magnitudes m = parallel_reduce(
        n, threads, kMinParallelRange, Magnitudes{},
        [&](size_t begin, size_t end) {
            Magnitudes range;
            for (const std::vector<double>* axis : {&set.x, &set.y, &set.z}) {
                for (size_t i = begin; i < end; ++i) {
                    const double a = std::fabs((*axis)[i]);
                    if (a > 0.0 && a < range.smallest) range.smallest = a;
                    if (a > range.largest && a <= DBL_MAX) range.largest = a;
                }
            }
            return range;
        },
        [](Magnitudes a, Magnitudes b) {
            return Magnitudes{std::min(a.smallest, b.smallest), std::max(a.largest, b.largest)};
        });
    // Subnormal coordinates would lose bits in either direction.
    if (m.smallest < DBL_MIN) return 0;
    if (exponent > 0 && std::ldexp(m.smallest, -exponent) < DBL_MIN) return 0;
    if (exponent < 0 && !(std::ldexp(m.largest, -exponent) <= DBL_MAX)) return 0;
    return exponent;
}

void scale_positions(ParticleSet& set, int exponent, Workers threads) {
    if (exponent == 0) return;
    // A product by a normal power of two is rounded once, as std::ldexp
    // rounds, so it gives ldexp's bits (a NaN keeps its payload, an infinity
    // and a zero their sign) at a fraction of its cost; beyond the normal
    // exponents the factor itself would be rounded.
    const bool product = exponent >= DBL_MIN_EXP - 1 && exponent <= DBL_MAX_EXP - 1;
    const double factor = std::ldexp(1.0, exponent);
    for (std::vector<double>* axis : {&set.x, &set.y, &set.z}) {
        double* v = axis->data();
        parallel_ranges(axis->size(), threads, kMinParallelRange, [&](size_t begin, size_t end) {
            if (product) {
                for (size_t i = begin; i < end; ++i) v[i] *= factor;
            } else {
                for (size_t i = begin; i < end; ++i) v[i] = std::ldexp(v[i], exponent);
            }
        });
    }
}
