/*
 * Screens a catalogue before its analysis and judges the result after it, handing back counts or
 * one line of text. The front checks share one flag, from masses_weigh, that says whether masses
 * matter; the same value must go to the counting and to the dropping, or they disagree on which
 * particles are bad. The counts become a message in particle_defects_problem. analysis_problem
 * runs last, because it reads the luminosities, centre and R50 that the analysis fills in.
 */
#include "analysis/analysis_checks.h"

#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "base/error.h"
#include "io/ecsv_table.h"

namespace {

// When masses_count is false the short-circuit leaves set.mass unread, so a mass that is NaN does
// not condemn the particle.
bool finite_particle(const ParticleSet& set, size_t i, bool masses_count) {
    return (!masses_count || std::isfinite(set.mass[i])) && std::isfinite(set.x[i]) &&
           std::isfinite(set.y[i]) && std::isfinite(set.z[i]);
}

std::string particles_text(int64_t count) {
    return std::to_string(count) + (count == 1 ? " particle has" : " particles have");
}

// Column and mask share one index, so `keep` needs at least as many entries as a filled column.
// Reserving `kept` places first means that the push_backs never reallocate, and a failed
// reservation leaves this column as it was.
template <typename T>
void keep_finite(std::vector<T>& column, const std::vector<char>& keep, size_t kept) {
    // A column that was never filled stays empty instead of being read against the mask.
    if (column.empty()) return;
    std::vector<T> out;
    try {
        out.reserve(kept);
    } catch (const std::exception&) {
        throw_allocation_failure("drop_nonfinite_particles", kept * sizeof(T));
    }
    for (size_t i = 0; i < column.size(); ++i) {
        if (keep[i] != 0) out.push_back(column[i]);
    }
    column = std::move(out);
}

}  // namespace

// Light counts as weighing by mass, since it is k m^p.
bool masses_weigh(const AnalysisSettings& settings) { return settings.weight != Weighting::Number; }

ParticleDefects find_particle_defects(const ParticleSet& set, bool masses_count, Workers threads) {
    ParticleDefects defects;
    const auto n = static_cast<size_t>(set.count);
    // The usual catalogue has no defect: one branch-free pass, which the
    // compiler vectorises, says so; only a catalogue with some is looked at
    // particle by particle.
    constexpr double kLargest = std::numeric_limits<double>::max();
    // Every test is made (no short-circuit): the tests as bits, or-ed.
    const auto bit = [](bool test) { return static_cast<size_t>(test); };
    // The comparisons are negated so that NaN, which fails every comparison, sets a bit. Or-ing
    // the bits adds at most 1 per particle: a NaN mass with an infinite x gives 1 | 1 | 1 = 1.
    const size_t flagged = parallel_reduce(
        n, threads, kMinParallelRange, size_t{0},
        [&](size_t begin, size_t end) {
            size_t found = 0;
            for (size_t i = begin; i < end; ++i) {
                const double m = masses_count ? set.mass[i] : 0.0;
                found += bit(!(m >= 0.0)) | bit(!(m <= kLargest)) |
                         bit(!(std::fabs(set.x[i]) <= kLargest)) |
                         bit(!(std::fabs(set.y[i]) <= kLargest)) |
                         bit(!(std::fabs(set.z[i]) <= kLargest));
            }
            return found;
        },
        [](size_t a, size_t b) { return a + b; });
    if (flagged == 0) return defects;
    // The order of the tests puts each bad particle in one count only: NaN mass with NaN x is a
    // mass defect, and a mass of minus infinity is non-finite, not negative.
    for (size_t i = 0; i < n; ++i) {
        const double m = masses_count ? set.mass[i] : 0.0;
        if (!std::isfinite(m)) {
            ++defects.nonfinite_mass;
        } else if (!std::isfinite(set.x[i]) || !std::isfinite(set.y[i]) ||
                   !std::isfinite(set.z[i])) {
            ++defects.nonfinite_position;
        } else if (m < 0.0) {
            ++defects.negative_mass;
        }
    }
    return defects;
}

int64_t drop_nonfinite_particles(ParticleSet& set, bool masses_count) {
    const auto n = static_cast<size_t>(set.count);
    std::vector<char> keep;
    try {
        keep.resize(n);
    } catch (const std::exception&) {
        throw_allocation_failure("drop_nonfinite_particles", n);
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        keep[i] = finite_particle(set, i, masses_count) ? 1 : 0;
        kept += static_cast<size_t>(keep[i]);
    }
    // With nothing to remove, no column is copied.
    if (kept == n) return 0;
    // Every column goes through the same mask, so index i still means one particle across all of
    // them; a column added to ParticleSet must join this list.
    for (std::vector<double>* column : {&set.mass, &set.aux1, &set.x, &set.y, &set.z, &set.aux2,
                                        &set.aux3, &set.aux4, &set.luminosity}) {
        keep_finite(*column, keep, kept);
    }
    keep_finite(set.id, keep, kept);
    keep_finite(set.id64, keep, kept);
    set.count = static_cast<int64_t>(kept);
    return static_cast<int64_t>(n - kept);
}

// A negative mass gets no remedy, because drop_nonfinite_particles keeps finite values. Counts of
// 0, 1 and 2 report only the one non-finite position.
std::string particle_defects_problem(const ParticleDefects& defects, std::string_view remedy) {
    const std::string leave_out = "; give " + std::string(remedy) + " to leave them out";
    if (defects.nonfinite_mass > 0) {
        return particles_text(defects.nonfinite_mass) + " a non-finite mass" + leave_out;
    }
    if (defects.nonfinite_position > 0) {
        return particles_text(defects.nonfinite_position) + " a non-finite position" + leave_out;
    }
    if (defects.negative_mass > 0) {
        return particles_text(defects.negative_mass) + " a negative mass";
    }
    return {};
}

std::string analysis_problem(const ParticleSet& set, const AnalysisSettings& settings,
                             const Analysis& analysis) {
    if (settings.weight == Weighting::Light) {
        // Branch-free counts, which the compiler vectorises, on the threads.
        constexpr double kLargest = std::numeric_limits<double>::max();
        struct LightCounts {
            int64_t nonfinite = 0;
            int64_t negative = 0;
            int64_t lit = 0;
        };
        const double* lights = set.luminosity.data();
        // Lights 2, -1, NaN and 0 count as one non-finite, one negative and one lit. The single &
        // keeps the loop free of branches, and integer sums do not depend on how the ranges are
        // split.
        const LightCounts counts = parallel_reduce(
            set.luminosity.size(), settings.threads, kMinParallelRange, LightCounts{},
            [lights](size_t begin, size_t end) {
                LightCounts range;
                for (size_t i = begin; i < end; ++i) {
                    const double light = lights[i];
                    const bool finite = std::fabs(light) <= kLargest;
                    range.nonfinite += static_cast<int64_t>(!finite);
                    range.negative += static_cast<int64_t>(finite & (light < 0.0));
                    range.lit += static_cast<int64_t>(finite & (light > 0.0));
                }
                return range;
            },
            [](LightCounts a, LightCounts b) {
                return LightCounts{a.nonfinite + b.nonfinite, a.negative + b.negative,
                                   a.lit + b.lit};
            });
        const int64_t nonfinite = counts.nonfinite;
        const int64_t negative = counts.negative;
        const bool any_light = counts.lit > 0;
        const std::string law =
            "the light k m^p (k=" + ecsv_real(settings.k) + ", p=" + ecsv_real(settings.p) + ")";
        if (nonfinite > 0) {
            return law + " is not finite for " + std::to_string(nonfinite) + " of " +
                   std::to_string(set.count) + " particles";
        }
        if (negative > 0) {
            return law + " is negative for " + std::to_string(negative) + " of " +
                   std::to_string(set.count) + " particles";
        }
        // Non-finite and negative lights have already returned, so no lit particle means that all
        // are 0.
        if (!any_light) return law + " is 0 for every particle";
    } else if (settings.weight == Weighting::Mass) {
        bool any_mass = false;
        for (const double m : set.mass) any_mass = any_mass || m > 0.0;
        if (!any_mass) return "every particle's mass is 0";
    }
    // Reached under every weighting; for Weighting::Number these are the only checks.
    const Point3& c = analysis.centre;
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
        return "the centre found is not finite";
    }
    if (!std::isfinite(analysis.r50)) return "the half-light radius R50 found is not finite";
    return {};
}
