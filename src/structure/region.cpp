/*
 * Narrows a particle set in place, by id or by distance from a centre, and handles coordinates
 * that repeat with the box edges. periodic_first_centre estimates a centre per axis and wrap_about
 * brings positions to the image nearest a given centre. The sphere test uses plain coordinate
 * differences, so in a periodic box it only sees particles across an edge as near once wrap_about
 * has run with the same centre. Both selections mark flags first and hand them to keep_where,
 * which compacts the arrays and updates the count.
 */
#include "structure/region.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/arrays.h"
#include "base/error.h"

namespace {

constexpr size_t kAxes = 3;

// The order x, y, z must match BoxEdges and coordinate(), since callers use one index for all
// three.
std::array<const std::vector<double>*, kAxes> axes_of(const ParticleSet& set) {
    return {&set.x, &set.y, &set.z};
}

double coordinate(Point3 p, size_t axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Keeps entry i of every filled array where keep[i]; returns the count kept.
int64_t keep_where(ParticleSet& set, const std::vector<char>& keep) {
    const auto n = static_cast<size_t>(set.count);
    auto compact = [&](auto& values) {
        // An array whose length differs from the count is taken as not filled and stays as it is.
        if (values.size() != n) return;
        size_t to = 0;
        for (size_t i = 0; i < n; ++i) {
            // Compacting forwards in place is safe because `to` never passes i, so no entry is
            // overwritten before it is read.
            if (keep[i]) values[to++] = values[i];
        }
        values.resize(to);
        values.shrink_to_fit();
    };
    compact(set.id);
    compact(set.id64);
    for (std::vector<double>* v : {&set.mass, &set.aux1, &set.x, &set.y, &set.z, &set.aux2,
                                   &set.aux3, &set.aux4, &set.luminosity}) {
        compact(*v);
    }
    set.count = static_cast<int64_t>(std::count(keep.begin(), keep.end(), char{1}));
    return set.count;
}

std::vector<char> reserve_flags(size_t n, const char* place) {
    try {
        return std::vector<char>(n, 0);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure(place, n);
    }
}

}  // namespace

bool is_periodic(const BoxEdges& box) {
    return std::any_of(box.begin(), box.end(), [](double edge) { return edge > 0.0; });
}

std::string box_problem(const BoxEdges& box) {
    for (const double edge : box) {
        // Written as a negated test so that a NaN edge, which fails every comparison, is reported
        // too.
        if (!(edge >= 0.0 && std::isfinite(edge))) {
            return "the box's edges must be finite and not negative";
        }
    }
    return "";
}

Point3 periodic_first_centre(const ParticleSet& set, const BoxEdges& box) {
    double centre[kAxes] = {0.0, 0.0, 0.0};
    const auto axes = axes_of(set);
    for (size_t a = 0; a < kAxes; ++a) {
        const double edge = box[a];
        if (!(edge > 0.0)) continue;
        const std::vector<double>& v = *axes[a];
        std::array<int64_t, kBoxCells> counts{};
        auto cell_of = [edge](double x) {
            // Folds x into one box length: with edge 64, x = -1 gives u = 63 and cell 63. Rounding
            // can make u equal the edge for a tiny negative x, hence the clamp.
            const double u = x - edge * std::floor(x / edge);
            const auto cell = static_cast<int>(u / edge * kBoxCells);
            return std::clamp(cell, 0, kBoxCells - 1);
        };
        for (const double x : v) {
            if (std::isfinite(x)) ++counts[static_cast<size_t>(cell_of(x))];
        }
        int best = 0;
        int64_t best_count = -1;
        for (int c = 0; c < kBoxCells; ++c) {
            int64_t run = 0;
            for (int d = -1; d <= 1; ++d) {
                // Cells wrap round, so the run about cell 0 also counts cell 63. On equal runs the
                // lowest cell wins, because the test below is strict.
                run += counts[static_cast<size_t>((c + d + kBoxCells) % kBoxCells)];
            }
            if (run > best_count) {
                best_count = run;
                best = c;
            }
        }
        // The image of the run that most of its particles are in.
        std::vector<double> images;
        for (const double x : v) {
            if (!std::isfinite(x)) continue;
            const int distance = std::abs(cell_of(x) - best);
            if (std::min(distance, kBoxCells - distance) <= 1) {
                // Images are counted from the run's lower edge, so a run that straddles the box
                // edge is not split between two. With edge 64 and best 0, both -0.5 and 1.5 give
                // image 0, while 63.5 gives 1.
                images.push_back(std::floor((x - edge * (best - 1) / kBoxCells) / edge));
            }
        }
        double image = 0.0;
        if (!images.empty()) {
            // The median is always a whole image number, which a mean need not be; an even count
            // takes the upper middle.
            const auto middle = images.begin() + static_cast<std::ptrdiff_t>(images.size() / 2);
            std::nth_element(images.begin(), middle, images.end());
            image = *middle;
        }
        centre[a] = (best + 0.5) * edge / kBoxCells + image * edge;
    }
    return {centre[0], centre[1], centre[2]};
}

int64_t wrap_about(ParticleSet& set, Point3 centre, const BoxEdges& box) {
    int64_t moved = 0;
    std::vector<double>* axes[kAxes] = {&set.x, &set.y, &set.z};
    for (size_t a = 0; a < kAxes; ++a) {
        const double edge = box[a];
        if (!(edge > 0.0)) continue;
        const double c = coordinate(centre, a);
        const double half = 0.5 * edge;
        for (double& x : *axes[a]) {
            const double d = x - c;
            // A distance of exactly half an edge stays put, and NaN or infinite differences are
            // passed over.
            if (!(std::fabs(d) > half) || !std::isfinite(d)) continue;
            // With edge 10 and centre 1, x = 9 has d = 8, which rounds to one edge, and becomes
            // -1.
            x -= edge * std::round(d / edge);
            ++moved;
        }
    }
    return moved;
}

int64_t keep_within_sphere(ParticleSet& set, Point3 centre, double radius) {
    const auto n = static_cast<size_t>(set.count);
    std::vector<char> keep = reserve_flags(n, "keep_within_sphere: flags");
    for (size_t i = 0; i < n; ++i) {
        const double dx = set.x[i] - centre.x;
        const double dy = set.y[i] - centre.y;
        const double dz = set.z[i] - centre.z;
        // A NaN distance compares false, so such a particle is dropped.
        keep[i] = std::sqrt(dx * dx + dy * dy + dz * dz) <= radius;
    }
    return keep_where(set, keep);
}

IdSelection keep_listed_ids(ParticleSet& set, std::span<const int64_t> ids) {
    const auto n = static_cast<size_t>(set.count);
    if (set.id64.size() != n && set.id.size() != n) {
        throw_catalogue_failure("", "ids", "the catalogue has no particle ids to choose by");
    }
    // Each listed id with whether a particle has it, and its place in the list.
    std::unordered_map<int64_t, size_t> listed;
    std::vector<int64_t> order;
    for (const int64_t id : ids) {
        // Repeats in the list are ignored: 7, 7, 9 leaves the order 7, 9 and counts as two listed
        // ids.
        if (listed.emplace(id, order.size()).second) order.push_back(id);
    }
    std::vector<char> found(order.size(), 0);
    std::vector<char> keep = reserve_flags(n, "keep_listed_ids: flags");
    const bool wide = set.id64.size() == n;
    for (size_t i = 0; i < n; ++i) {
        const int64_t id = wide ? set.id64[i] : int64_t{set.id[i]};
        const auto at = listed.find(id);
        if (at == listed.end()) continue;
        keep[i] = 1;
        // Particles sharing a listed id are all kept, and the id is marked found once.
        found[at->second] = 1;
    }
    IdSelection selection;
    selection.listed = static_cast<int64_t>(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        if (found[k]) continue;
        ++selection.missing;
        if (selection.first_missing.size() < kShownMissingIds) {
            selection.first_missing.push_back(order[k]);
        }
    }
    selection.kept = keep_where(set, keep);
    return selection;
}

std::array<double, 3> box_fractions_spanned(const ParticleSet& set, const BoxEdges& box) {
    std::array<double, 3> fractions = {0.0, 0.0, 0.0};
    const auto axes = axes_of(set);
    for (size_t a = 0; a < kAxes; ++a) {
        if (!(box[a] > 0.0)) continue;
        double low = INFINITY, high = -INFINITY;
        for (const double x : *axes[a]) {
            if (!std::isfinite(x)) continue;
            low = std::min(low, x);
            high = std::max(high, x);
        }
        // Without a finite position low stays above high and the fraction remains 0. Positions are
        // not folded, so the result can exceed 1: -5 to 15 with edge 10 gives 2.
        if (high >= low) fractions[a] = (high - low) / box[a];
    }
    return fractions;
}
