#include "profiles/profile_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/arrays.h"
#include "base/parallel.h"
#include "io/ecsv_table.h"
#include "profiles/profile.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::string_view kTablePlace = "profile_table";
// Particles whose annuli are found at once: a working array of 4 MiB.
constexpr size_t kAnnulusBlock = size_t{1} << 20;

// The finite radii in a reserved array, sorted ascending when `sort`.
std::vector<double> finite_radii(std::span<const double> radius, bool sort) {
    std::vector<double> finite = reserve_reals(radius.size(), "annulus_edges: radii");
    size_t m = 0;
    for (const double r : radius) {
        if (std::isfinite(r)) finite[m++] = r;
    }
    finite.resize(m);
    if (sort) std::sort(finite.begin(), finite.end());
    return finite;
}

// The radius of 0-based rank `rank` among `radii`, which it reorders: the
// whole array when it is sorted, else a selection.
double radius_of_rank(std::vector<double>& radii, size_t rank, bool sorted) {
    if (!sorted)
        std::nth_element(radii.begin(), radii.begin() + static_cast<std::ptrdiff_t>(rank),
                         radii.end());
    return radii[rank];
}

}  // namespace

std::string_view bin_kind_name(BinKind kind) {
    switch (kind) {
        case BinKind::Linear:
            return "linear";
        case BinKind::Log:
            return "log";
        case BinKind::EqualNumber:
            return "equal-number";
    }
    return "linear";
}

bool annulus_edges(std::span<const double> radius, const BinSettings& bins,
                   std::vector<double>& edges) {
    edges.clear();
    if (bins.count < 1) return false;
    const size_t n_annuli = static_cast<size_t>(bins.count);
    const bool need_ranks = bins.kind == BinKind::EqualNumber || bins.rmax_quantile.has_value() ||
                            (bins.kind == BinKind::Log && !bins.rmin.has_value());
    // Only equal-number annuli need every rank; a default or a quantile
    // needs one rank each, which a selection gives.
    const bool sort = bins.kind == BinKind::EqualNumber;
    std::vector<double> sorted;
    double largest = -1.0;
    bool any = false;
    if (need_ranks) {
        sorted = finite_radii(radius, sort);
        any = !sorted.empty();
        if (any) largest = *std::max_element(sorted.begin(), sorted.end());
    } else {
        for (const double r : radius) {
            if (std::isfinite(r)) {
                any = true;
                largest = std::max(largest, r);
            }
        }
    }
    if (!any) return false;

    double rmax = largest;
    if (bins.rmax) {
        rmax = *bins.rmax;
    } else if (bins.rmax_quantile) {
        const double m = static_cast<double>(sorted.size());
        const double rank = std::ceil(*bins.rmax_quantile * m);
        const size_t index =
            rank < 1.0 ? 0 : std::min(sorted.size(), static_cast<size_t>(rank)) - 1;
        rmax = radius_of_rank(sorted, index, sort);
    }
    double rmin = 0.0;
    if (bins.rmin) {
        rmin = *bins.rmin;
    } else if (bins.kind == BinKind::Log) {
        rmin = radius_of_rank(sorted, std::min(sorted.size(), kLogDefaultRank) - 1, sort);
        if (!(rmin > 0.0)) {
            rmin = 0.0;
            for (const double r : sorted) {
                if (r > 0.0 && (rmin == 0.0 || r < rmin)) rmin = r;
            }
        }
    }
    if (!(rmax > rmin) || !std::isfinite(rmax) || !std::isfinite(rmin)) return false;
    if (bins.kind == BinKind::Log && !(rmin > 0.0)) return false;

    edges = reserve_reals(n_annuli + 1, "annulus_edges: edges");
    const double count = static_cast<double>(n_annuli);
    switch (bins.kind) {
        case BinKind::Linear: {
            const double width = rmax - rmin;
            for (size_t k = 0; k < n_annuli; ++k) {
                edges[k] = rmin + (static_cast<double>(k) * width) / count;
            }
            break;
        }
        case BinKind::Log: {
            // The ratio and the exponent are the same for a catalogue scaled
            // by a power of two, so each edge scales exactly.
            const double ratio = rmax / rmin;
            for (size_t k = 0; k < n_annuli; ++k) {
                edges[k] = rmin * std::pow(ratio, static_cast<double>(k) / count);
            }
            break;
        }
        case BinKind::EqualNumber: {
            const auto lo = std::lower_bound(sorted.begin(), sorted.end(), rmin) - sorted.begin();
            const auto hi = std::lower_bound(sorted.begin(), sorted.end(), rmax) - sorted.begin();
            const auto inside = static_cast<size_t>(hi - lo);
            for (size_t k = 0; k < n_annuli; ++k) {
                // floor(k inside / N) without forming k * inside, which could
                // pass 2^64: both products below stay under 2^62.
                const size_t rank = k * (inside / n_annuli) + (k * (inside % n_annuli)) / n_annuli;
                edges[k] = sorted[static_cast<size_t>(lo) + rank];
            }
            break;
        }
    }
    edges[0] = rmin;
    edges[n_annuli] = rmax;
    for (size_t k = 1; k <= n_annuli; ++k) edges[k] = std::max(edges[k], edges[k - 1]);
    return true;
}

ProfileTable profile_table(std::span<const double> radius, std::span<const double> light,
                           std::span<const double> edges, BinKind kind, double s_u, double s_v,
                           Workers threads) {
    const size_t annuli = edges.size() > 0 ? edges.size() - 1 : 0;
    ProfileTable t;
    t.r_inner = reserve_reals(annuli, kTablePlace);
    t.r_outer = reserve_reals(annuli, kTablePlace);
    t.r_rep = reserve_reals(annuli, kTablePlace);
    t.count = reserve_integers64(annuli, kTablePlace);
    t.light = reserve_reals(annuli, kTablePlace);
    t.area = reserve_reals(annuli, kTablePlace);
    t.density = reserve_reals(annuli, kTablePlace);
    t.density_err = reserve_reals(annuli, kTablePlace);
    std::vector<double> squares = reserve_reals(annuli, kTablePlace);

    const double f = (s_v / s_u) * kPi;
    for (size_t j = 0; j < annuli; ++j) {
        const double inner = edges[j];
        const double outer = edges[j + 1];
        t.r_inner[j] = inner;
        t.r_outer[j] = outer;
        t.r_rep[j] = kind == BinKind::Log ? std::sqrt(inner * outer) : (outer + inner) * 0.5;
        t.area[j] = (outer * outer - inner * inner) * f;
    }
    // The annuli of a block of particles are found on all threads, then its
    // sums run serially: block after block, in catalogue order.
    const size_t n = radius.size();
    const size_t block = std::min(n, kAnnulusBlock);
    std::vector<int32_t> annulus = reserve_integers(block, kTablePlace);
    for (size_t first = 0; first < n; first += block) {
        const size_t count = std::min(block, n - first);
        parallel_ranges(count, threads, kMinParallelRange, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                annulus[i] = annulus_by_search(edges, radius[first + i]);
            }
        });
        for (size_t i = 0; i < count; ++i) {
            const int32_t j = annulus[i];
            if (j == 0) continue;
            const size_t k = static_cast<size_t>(j) - 1;
            const double l = light[first + i];
            ++t.count[k];
            t.light[k] += l;
            squares[k] += l * l;
        }
    }
    for (size_t j = 0; j < annuli; ++j) {
        const double root = std::sqrt(squares[j]);
        const bool divide = t.area[j] > 0.0;
        t.density[j] = divide ? t.light[j] / t.area[j] : t.light[j];
        t.density_err[j] = divide ? root / t.area[j] : root;
    }
    return t;
}

void scale_profile_table(ProfileTable& table, int exponent) {
    if (exponent == 0) return;
    for (std::vector<double>* lengths : {&table.r_inner, &table.r_outer, &table.r_rep}) {
        for (double& r : *lengths) r = std::ldexp(r, exponent);
    }
    for (size_t j = 0; j < table.area.size(); ++j) {
        // An empty annulus of no area keeps its undivided (zero) sums.
        const bool divided = table.area[j] > 0.0;
        table.area[j] = std::ldexp(table.area[j], 2 * exponent);
        if (divided) {
            table.density[j] = std::ldexp(table.density[j], -2 * exponent);
            table.density_err[j] = std::ldexp(table.density_err[j], -2 * exponent);
        }
    }
}

void elliptical_radii(std::span<const double> u, std::span<const double> v, double s_u, double s_v,
                      std::vector<double>& radius, Workers threads, KeyBits* span) {
    radius.resize(u.size());
    const double q = s_u / s_v;
    double* r = radius.data();
    const KeyBits all = fill_keys(u.size(), r, threads, [&](size_t i) {
        const double vq = v[i] * q;
        return std::sqrt(u[i] * u[i] + vq * vq);
    });
    if (span != nullptr) *span = all;
}

std::string profile_table_file_name(std::string_view label) {
    std::string name(label);
    name += "_profile.ecsv";
    return name;
}

std::vector<double> empty_upper_limits(const ProfileTable& table) {
    double light = 0.0;
    double square = 0.0;
    for (size_t j = 0; j < table.light.size(); ++j) {
        light += table.light[j];
        const double root =
            table.area[j] > 0.0 ? table.density_err[j] * table.area[j] : table.density_err[j];
        square += root * root;
    }
    const double kappa = light > 0.0 ? square / light : 1.0;
    std::vector<double> upper(table.count.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t j = 0; j < upper.size(); ++j) {
        if (table.count[j] == 0 && table.area[j] > 0.0) {
            upper[j] = kEmptyUpperCount * kappa / table.area[j];
        }
    }
    return upper;
}

namespace {

std::vector<EcsvColumn> profile_table_columns(const ProfileTable& table, const TableUnits& units) {
    std::vector<EcsvColumn> columns(10);
    const char* names[10] = {"r_inner", "r_outer", "r_rep",       "count", "light",
                             "area",    "density", "density_err", "empty", "upper_limit"};
    for (size_t c = 0; c < columns.size(); ++c) columns[c].name = names[c];
    columns[0].reals = table.r_inner;
    columns[1].reals = table.r_outer;
    columns[2].reals = table.r_rep;
    columns[3].type = EcsvType::Int64;
    columns[3].integers = table.count;
    columns[4].reals = table.light;
    columns[5].reals = table.area;
    columns[6].reals = table.density;
    columns[7].reals = table.density_err;
    columns[8].type = EcsvType::Bool;
    for (const int64_t count : table.count) columns[8].integers.push_back(count == 0 ? 1 : 0);
    columns[9].reals = empty_upper_limits(table);
    for (size_t c : {0, 1, 2}) columns[c].unit = units.length;
    columns[4].unit = units.weight;
    columns[5].unit = units.area;
    for (size_t c : {6, 7, 9}) columns[c].unit = units.density;
    return columns;
}

}  // namespace

void write_profile_table_file(std::string_view directory, std::string_view label,
                              const ProfileTable& table, std::span<const EcsvMeta> meta,
                              const TableUnits& units) {
    write_ecsv_table(directory, profile_table_file_name(label), profile_table_columns(table, units),
                     meta, "write_profile_table_file");
}

std::string profile_table_text(const ProfileTable& table, std::span<const EcsvMeta> meta,
                               const TableUnits& units) {
    return ecsv_table_text(profile_table_columns(table, units), meta);
}
