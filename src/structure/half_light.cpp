#include "structure/half_light.h"

#include <vector>

#include "driver/arrays.h"
#include "structure/quicksort.h"

double half_light_radius(const ParticleSet& set) {
    const size_t n = static_cast<size_t>(set.count);
    std::vector<double> distance = reserve_reals(n, "half_light_radius: distances");
    std::vector<double> sorted_light = reserve_reals(n, "half_light_radius: sorted luminosities");
    for (size_t i = 0; i < n; ++i) distance[i] = centred_distance(set.x[i], set.y[i], set.z[i]);
    sorted_light = set.luminosity;
    quicksort(distance.data(), sorted_light.data(), 1, set.count);

    double total = 0.0;
    for (size_t i = 0; i < n; ++i) total += set.luminosity[i];
    const double half = 0.5 * total;

    double sum = 0.0;
    for (size_t j = 0; j < n; ++j) {
        sum += sorted_light[j];
        if (sum >= half) return distance[j];
    }
    return distance[n - 1];
}

int32_t count_within_radius(const ParticleSet& set, double radius) {
    int32_t count = 0;
    for (int32_t i = 0; i < set.count; ++i) {
        if (centred_distance(set.x[i], set.y[i], set.z[i]) <= radius) ++count;
    }
    return count;
}
