#include "structure/robust_center.h"

#include <cmath>
#include <vector>

#include "driver/arrays.h"
#include "structure/quicksort.h"

namespace {

// The one distance expression of the search: the sorted distances and the
// inside test must round identically, so that the particle that fixed the cut
// radius, and every particle at the same distance, come out inside.
inline double distance_from(double x, double y, double z, Point3 c) {
    const double dx = x - c.x;
    const double dy = y - c.y;
    const double dz = z - c.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The distance at which the light of the particles at or beyond it, summed
// from the outermost inward, first reaches `threshold`; the largest distance
// when it never does. `distance` is sorted ascending, `light` carried along.
double cut_radius(const std::vector<double>& distance, const std::vector<double>& light,
                  double threshold) {
    double sum = 0.0;
    for (size_t j = distance.size(); j-- > 0;) {
        sum += light[j];
        if (sum >= threshold) return distance[j];
    }
    return distance.back();
}

}  // namespace

Point3 robust_center(const ParticleSet& set) {
    const size_t n = static_cast<size_t>(set.count);
    const std::vector<double>& lum = set.luminosity;

    double total = 0.0;
    for (size_t i = 0; i < n; ++i) total += lum[i];
    if (total <= 0.0) return Point3{};

    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sx += lum[i] * set.x[i];
        sy += lum[i] * set.y[i];
        sz += lum[i] * set.z[i];
    }
    Point3 centre{sx / total, sy / total, sz / total};

    std::vector<double> distance = reserve_reals(n, "robust_center: distances");
    std::vector<double> sorted_light = reserve_reals(n, "robust_center: sorted luminosities");
    const double threshold = kCentreLightFraction * total;

    for (int pass = 1; pass <= kMaxCentrePasses; ++pass) {
        for (size_t i = 0; i < n; ++i) {
            distance[i] = distance_from(set.x[i], set.y[i], set.z[i], centre);
        }
        sorted_light = lum;
        quicksort(distance.data(), sorted_light.data(), 1, set.count);
        const double cut = cut_radius(distance, sorted_light, threshold);

        double inside = 0.0;
        sx = sy = sz = 0.0;
        for (size_t i = 0; i < n; ++i) {
            if (distance_from(set.x[i], set.y[i], set.z[i], centre) <= cut) {
                inside += lum[i];
                sx += lum[i] * set.x[i];
                sy += lum[i] * set.y[i];
                sz += lum[i] * set.z[i];
            }
        }
        if (inside <= 0.0) break;

        const Point3 candidate{sx / inside, sy / inside, sz / inside};
        // Strictly less: a candidate exactly one tolerance away still moves
        // the centre.
        if (distance_from(candidate.x, candidate.y, candidate.z, centre) < kCentreTolerance) break;
        centre = candidate;
    }
    return centre;
}

void shift_to_center(ParticleSet& set, Point3 centre) {
    for (int32_t i = 0; i < set.count; ++i) {
        set.x[i] -= centre.x;
        set.y[i] -= centre.y;
        set.z[i] -= centre.z;
    }
}
