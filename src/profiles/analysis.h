#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "io/particle_set.h"
#include "profiles/profile.h"
#include "structure/cut_radius.h"
#include "structure/principal_axes.h"
#include "structure/robust_center.h"

/// The whole analysis of one catalogue in memory, stage after stage exactly
/// as the classic program runs them: luminosities, robust centre, shift,
/// R50 and the count within it, principal axes of the core, rotation into the
/// principal frame, and the three plane profiles. The front ends that analyse
/// many catalogues, and the Python module, call this; the classic program
/// calls the stages itself, printing between them.

/// The settings, taken as given (no "0 means the default" rule here).
struct AnalysisSettings {
    double k = 1.0;
    double p = 3.5;
    int32_t annulus_count = 200;
    SortPath sort_path = SortPath::Fast;
    AnnulusSearch search = AnnulusSearch::Indexed;
    /// Keep the principal-frame coordinates in the result (3 x 8 bytes a
    /// particle); otherwise they are released once the profiles are built.
    bool keep_frame = false;
};

/// The planes in the classic order, with the coordinates and scales they use.
constexpr std::array<std::string_view, 3> kPlaneLabels = {"ab", "ac", "bc"};

struct PlaneResult {
    /// False for a plane without extent (every particle at its centre): the
    /// classic writes no profile file for it.
    bool present = false;
    Profile profile;
};

struct Analysis {
    int64_t particles = 0;
    Point3 centre;
    double r50 = 0.0;
    int64_t inside_r50 = 0;
    PrincipalAxes axes;
    PrincipalCoordinates frame;  // empty unless keep_frame
    std::array<PlaneResult, 3> planes;  // in kPlaneLabels order
};

/// Analyses `set` (count >= 1, mass and positions filled). Adds the
/// luminosities to `set` and shifts its positions to the centre in place.
/// Throws the allocation failure (base/error.h) when working storage cannot
/// be had; nothing else fails.
Analysis analyse_particles(ParticleSet& set, const AnalysisSettings& settings);
