/*
 * Turns radii and weights into a binned radial profile and its ECSV output. annulus_edges comes
 * first: it settles the two limits and lays the edges between them, or returns false when no range
 * is usable. profile_table needs those ordered edges to place the particles and sum their light,
 * and the table it returns is what the scaling, the upper limits and the output work on. Scaling
 * changes that table in place, so it has to come before any output in the scaled units. Threads
 * survey the radii and find annuli, while the sums stay in catalogue order.
 */
#include "profiles/profile_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/arrays.h"
#include "base/parallel.h"
#include "base/vector_paths.h"
#include "io/ecsv_table.h"
#include "profiles/profile.h"
#include "structure/rank_selection.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::string_view kTablePlace = "profile_table";
// Particles whose annuli are found at once, on one thread.
constexpr size_t kAnnulusBlock = size_t{1} << 14;

// Replaces infinite radii as well as NaN when ranks are counted, so that ranks refer to the finite
// radii alone.
constexpr double kLeftOut = std::numeric_limits<double>::quiet_NaN();

// The finite radii in a reserved array, sorted ascending.
std::vector<double> sorted_finite_radii(std::span<const double> radius) {
    std::vector<double> finite = reserve_reals(radius.size(), "annulus_edges: radii");
    size_t m = 0;
    for (const double r : radius) {
        if (std::isfinite(r)) finite[m++] = r;
    }
    finite.resize(m);
    // NaN has no place in the order that std::sort requires, so the filter above has to run first.
    std::sort(finite.begin(), finite.end());
    return finite;
}

// What the defaults of the edges take from the finite radii.
struct RadiiSurvey {
    size_t count = 0;                  // finite radii
    // The start of -1 lies below every radius of at least 0, so the first finite one replaces it.
    double largest = -1.0;             // the first of the largest, in catalogue order
    double smallest_above_zero = 0.0;  // 0 when none is
};

// The largest in a fold that keeps the first of equal values (std::max), so
// that of -0 and +0 the earlier stays: the same for any split into ranges
// folded in order.
RadiiSurvey survey_radii(std::span<const double> radius, Workers threads) {
    return parallel_reduce(
        radius.size(), threads, kMinParallelRange, RadiiSurvey{},
        [&](size_t begin, size_t end) {
            RadiiSurvey range;
            for (size_t i = begin; i < end; ++i) {
                const double r = radius[i];
                if (!std::isfinite(r)) continue;
                ++range.count;
                range.largest = std::max(range.largest, r);
                // A 0 here means none found yet, so the first positive radius is taken without a
                // comparison. Radii 0, 3, 2 leave it at 0, then 3, then 2.
                if (r > 0.0 && (range.smallest_above_zero == 0.0 || r < range.smallest_above_zero))
                    range.smallest_above_zero = r;
            }
            return range;
        },
        [](RadiiSurvey a, const RadiiSurvey& b) {
            // Here a holds the earlier ranges and b the next one; std::max returns its first
            // argument on a tie, so swapping them would change which of -0 and +0 survives.
            a.count += b.count;
            if (b.count > 0) a.largest = std::max(a.largest, b.largest);
            if (b.smallest_above_zero > 0.0 &&
                (a.smallest_above_zero == 0.0 || b.smallest_above_zero < a.smallest_above_zero))
                a.smallest_above_zero = b.smallest_above_zero;
            return a;
        });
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
                   std::vector<double>& edges, Workers threads) {
    // Cleared before any check, so that each return of false leaves the caller with no edges, not
    // with those of an earlier call.
    edges.clear();
    if (bins.count < 1) return false;
    const size_t n_annuli = static_cast<size_t>(bins.count);
    // Equal-number annuli need every rank, sorted; a default or a quantile
    // needs one rank each, which a selection gives.
    const bool sort = bins.kind == BinKind::EqualNumber;
    std::vector<double> sorted;
    if (sort) sorted = sorted_finite_radii(radius);
    const RadiiSurvey survey = survey_radii(radius, threads);
    // Has to come before any rank is asked for: with no finite radius there is no rank 0 to read.
    if (survey.count == 0) return false;
    const auto finite = [&](size_t i) { return std::isfinite(radius[i]) ? radius[i] : kLeftOut; };
    std::optional<RankCounts> ranks;
    // Takes a rank counted from 0 among the finite radii. The counts are made on the first request
    // and kept, so a Log profile with a quantile limit, which asks for two ranks, counts once.
    const auto radius_of_rank = [&](size_t rank) {
        if (sort) return sorted[rank];
        if (!ranks) ranks = count_for_ranks(radius.size(), threads, finite);
        return value_of_rank(*ranks, rank, threads, finite);
    };

    double rmax = survey.largest;
    if (bins.rmax) {
        rmax = *bins.rmax;
    } else if (bins.rmax_quantile) {
        const double m = static_cast<double>(survey.count);
        // The rank counts from 1 and the index from 0: a quantile of 0.5 over 5 radii gives
        // ceil(2.5) = 3 and so index 2, the median. A quantile of 0 takes the smallest radius, and
        // one above 1 is held to the largest.
        const double rank = std::ceil(*bins.rmax_quantile * m);
        const size_t index = rank < 1.0 ? 0 : std::min(survey.count, static_cast<size_t>(rank)) - 1;
        rmax = radius_of_rank(index);
    }
    double rmin = 0.0;
    if (bins.rmin) {
        rmin = *bins.rmin;
    } else if (bins.kind == BinKind::Log) {
        // With fewer finite radii than kLogDefaultRank the last rank is used: 4 radii give index
        // 3.
        rmin = radius_of_rank(std::min(survey.count, kLogDefaultRank) - 1);
        // When no radius is above 0 this stays 0, and the Log check below refuses the range.
        if (!(rmin > 0.0)) rmin = survey.smallest_above_zero;
    }
    // Written as a negated comparison so that a NaN limit is refused too; the isfinite tests stop
    // an infinite limit given in the settings.
    if (!(rmax > rmin) || !std::isfinite(rmax) || !std::isfinite(rmin)) return false;
    if (bins.kind == BinKind::Log && !(rmin > 0.0)) return false;

    edges = reserve_reals(n_annuli + 1, "annulus_edges: edges");
    const double count = static_cast<double>(n_annuli);
    switch (bins.kind) {
        case BinKind::Linear: {
            const double width = rmax - rmin;
            for (size_t k = 0; k < n_annuli; ++k) {
                // The switch fills e_0 to e_(N-1) only; the last edge is set after it. With rmin
                // 0, rmax 10 and 4 annuli, k = 1 gives 10 / 4 = 2.5.
                edges[k] = rmin + (static_cast<double>(k) * width) / count;
            }
            break;
        }
        case BinKind::Log: {
            // The ratio and the exponent are the same for a catalogue scaled
            // by a power of two, so each edge scales exactly.
            const double ratio = rmax / rmin;
            for (size_t k = 0; k < n_annuli; ++k) {
                // With rmin 1, rmax 16 and 4 annuli the ratio is 16 and these edges are 1, 2, 4,
                // 8.
                edges[k] = rmin * std::pow(ratio, static_cast<double>(k) / count);
            }
            break;
        }
        case BinKind::EqualNumber: {
            // Both bounds find the first radius not below the limit, so radii equal to rmin count
            // as inside and those equal to rmax do not, as in the half-open annuli.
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
    // The limits are set directly because the formulas need not give them: an EqualNumber e_0
    // would be the first radius at or above rmin, not rmin itself.
    edges[0] = rmin;
    edges[n_annuli] = rmax;
    // A running maximum, since annulus_lookup requires edges that never decrease and rounding
    // could put one just below its neighbour.
    for (size_t k = 1; k <= n_annuli; ++k) edges[k] = std::max(edges[k], edges[k - 1]);
    return true;
}

ProfileTable profile_table(std::span<const double> radius, std::span<const double> light,
                           std::span<const double> edges, BinKind kind, double s_u, double s_v,
                           Workers threads) {
    // Without the test an empty span would wrap 0 - 1 round to a huge unsigned count.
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
    // Sums of L^2 for the errors. They are not part of the table; empty_upper_limits gets them
    // back from density_err.
    std::vector<double> squares = reserve_reals(annuli, kTablePlace);

    // With the radius sqrt(u^2 + (v s_u / s_v)^2), the ellipse of radius r has half-axes r and r
    // s_v / s_u, so its area is r^2 times this factor.
    const double f = (s_v / s_u) * kPi;
    for (size_t j = 0; j < annuli; ++j) {
        const double inner = edges[j];
        const double outer = edges[j + 1];
        t.r_inner[j] = inner;
        t.r_outer[j] = outer;
        // Edges 1 and 4 give 2 for Log and 2.5 for the other kinds.
        t.r_rep[j] = kind == BinKind::Log ? std::sqrt(inner * outer) : (outer + inner) * 0.5;
        t.area[j] = (outer * outer - inner * inner) * f;
    }
    // The annuli of the blocks of particles are found on the threads while
    // the caller adds up the blocks before, in catalogue order.
    const size_t n = radius.size();
    const AnnulusLookup lookup = annulus_lookup(edges);
    // Rounded up, so the last block may be short: 20000 particles make 2 blocks, the second with
    // 3616.
    const size_t blocks = (n + kAnnulusBlock - 1) / kAnnulusBlock;
    // Two slots per thread let one block be added up while others are being found. There are no
    // more slots than blocks, but at least one, even without particles.
    const size_t slots =
        std::min(std::max<size_t>(blocks, 1), 2 * static_cast<size_t>(std::max(threads.count, 1)));
    std::vector<int32_t> annulus = reserve_integers(slots * kAnnulusBlock, kTablePlace);
    make_and_use_in_order(
        blocks, slots, threads,
        [&](size_t b, size_t slot) {
            // Each slot has its own stretch of the array, so blocks in progress at the same time
            // do not overwrite each other.
            int32_t* out = annulus.data() + slot * kAnnulusBlock;
            const size_t first = b * kAnnulusBlock;
            const size_t count = std::min(kAnnulusBlock, n - first);
            for (size_t i = 0; i < count; ++i)
                out[i] = annulus_by_lookup(lookup, radius[first + i]);
        },
        [&](size_t b, size_t slot) {
            // Rounding makes a floating-point sum depend on its order, so adding in block order
            // keeps the totals independent of the number of threads.
            const int32_t* in = annulus.data() + slot * kAnnulusBlock;
            const size_t first = b * kAnnulusBlock;
            const size_t count = std::min(kAnnulusBlock, n - first);
            for (size_t i = 0; i < count; ++i) {
                const int32_t j = in[i];
                // Annuli are numbered from 1 and 0 means none, so this has to be tested before the
                // unsigned subtraction.
                if (j == 0) continue;
                const size_t k = static_cast<size_t>(j) - 1;
                const double l = light[first + i];
                ++t.count[k];
                t.light[k] += l;
                squares[k] += l * l;
            }
        });
    for (size_t j = 0; j < annuli; ++j) {
        const double root = std::sqrt(squares[j]);
        // Two equal edges enclose no area, and dividing their empty sums would give NaN. Weights 3
        // and 4 over an area of 2 give a density of 3.5 and an error of 5 / 2 = 2.5.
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
        // Changed only after the test above, because an area that underflows to 0 would otherwise
        // hide that the densities had been divided. An exponent of 3 multiplies it by 64.
        table.area[j] = std::ldexp(table.area[j], 2 * exponent);
        if (divided) {
            table.density[j] = std::ldexp(table.density[j], -2 * exponent);
            table.density_err[j] = std::ldexp(table.density_err[j], -2 * exponent);
        }
    }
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
        // Undoes the division made in profile_table, which leaves the root of the annulus's sum of
        // L^2; its square can then be added across annuli.
        const double root =
            table.area[j] > 0.0 ? table.density_err[j] * table.area[j] : table.density_err[j];
        square += root * root;
    }
    // When all particles have weight w, this is n w^2 / (n w) = w. Without light a weight of 1 is
    // assumed.
    const double kappa = light > 0.0 ? square / light : 1.0;
    std::vector<double> upper(table.count.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t j = 0; j < upper.size(); ++j) {
        if (table.count[j] == 0 && table.area[j] > 0.0) {
            // Three particles of weight 2 elsewhere give kappa = 12 / 6 = 2, so an empty annulus
            // of area 4 gets 1.8411 * 2 / 4 = 0.92055.
            upper[j] = kEmptyUpperCount * kappa / table.area[j];
        }
    }
    return upper;
}

namespace {

std::vector<EcsvColumn> profile_table_columns(const ProfileTable& table, const TableUnits& units) {
    // The position in this list ties names, values and units together, so a column added or moved
    // has to change in each of the assignments below.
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
    // Bool columns carry their values as integers 0 and 1.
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
