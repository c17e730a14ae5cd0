#pragma once

#include "base/parallel.h"
#include "io/particle_set.h"
#include "structure/cut_radius.h"

struct Point3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

constexpr int kMaxCentrePasses = 20;
constexpr double kCentreTolerance = 1e-8;
constexpr double kCentreLightFraction = 0.9;

/// The luminosity-weighted centre of the inner tenth of the light, found by at
/// most kMaxCentrePasses passes of cut-and-recentre. (0,0,0) when the total
/// light is not positive. Reads positions and luminosities; changes nothing.
/// Its two working arrays (N reals each) live only inside the call, and on
/// the fast path a few small buffers (see cut_radius.h) and, from the first
/// pass that sorts all distances on, the radix sort's two arrays of N reals.
/// Both paths give the same centre bit for bit; `tally`, when given, counts
/// how each pass found its cut radius. The fast path fills its distances on
/// up to `threads` threads; every sum runs in catalogue order. `survey`, when
/// given, is survey_light of the luminosities, made once by a caller whose
/// later stages walk the same lights; the answer is the same without it.
Point3 robust_center(const ParticleSet& set, SortPath path = SortPath::Fast,
                     CutTally* tally = nullptr, Workers threads = 1,
                     const LightSurvey* survey = nullptr);

/// Subtracts `centre` from every position, on up to `threads` threads.
void shift_to_center(ParticleSet& set, Point3 centre, Workers threads = 1);
