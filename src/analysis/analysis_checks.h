#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/analysis.h"
#include "base/parallel.h"
#include "io/particle_set.h"

/// What makes an analysis meaningless, found before and after it, so that a
/// front end can fail the catalogue with the reason instead of reporting NaN
/// as a result. Nothing here prints or ends anything.

/// Particles whose values the analysis cannot use. The masses count only
/// where they weigh (every weighting but Weighting::Number, masses_weigh).
struct ParticleDefects {
    int64_t nonfinite_mass = 0;      // mass NaN or infinite
    int64_t nonfinite_position = 0;  // x, y or z NaN or infinite (mass usable)
    int64_t negative_mass = 0;       // finite and below 0
};

/// Whether the masses weigh in an analysis with these settings.
bool masses_weigh(const AnalysisSettings& settings);

/// Counts the defects of `set` (mass and positions filled), looking on up
/// to `threads` threads.
ParticleDefects find_particle_defects(const ParticleSet& set, bool masses_count,
                                      Workers threads = 1);

/// Removes every particle whose position (or, when masses_count, mass) is not
/// finite from each filled column of `set`, keeping the others in catalogue
/// order; returns how many were removed. Throws the allocation failure when
/// a column's copy cannot be had.
int64_t drop_nonfinite_particles(ParticleSet& set, bool masses_count);

/// "" when `defects` holds none; otherwise one English line naming the
/// first kind with its count, e.g. "3 particles have a non-finite mass; give
/// --drop-nonfinite to leave them out", where `remedy` ("--drop-nonfinite",
/// "drop_nonfinite=True") names how to leave the non-finite ones out.
std::string particle_defects_problem(const ParticleDefects& defects, std::string_view remedy);

/// "" when the analysis of `set` (after analyse_particles: its luminosities
/// filled) has a meaning; otherwise one English line: the light k m^p of some
/// particles is not finite or is negative (when the light weighs them), the
/// total weight is 0, or the centre or R50 is not finite.
std::string analysis_problem(const ParticleSet& set, const AnalysisSettings& settings,
                             const Analysis& analysis);
