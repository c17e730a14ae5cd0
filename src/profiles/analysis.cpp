/*
 * Runs the stages on one particle set, where the order of calls matters: positions are shifted to
 * the centre before the half-light radius is taken, that radius feeds the count and the axes, and
 * the axes' directions and scales set up the three plane profiles.
 */
#include "profiles/analysis.h"

#include <span>
#include <utility>

#include "structure/half_light.h"
#include "structure/luminosity.h"

Analysis analyse_particles(ParticleSet& set, const AnalysisSettings& settings) {
    Analysis result;
    result.particles = set.count;
    compute_luminosities(set, settings.k, settings.p);
    result.centre = robust_center(set, settings.sort_path);
    shift_to_center(set, result.centre);
    result.r50 = half_light_radius(set, settings.sort_path);
    result.inside_r50 = count_within_radius(set, result.r50);
    result.axes = principal_axes(set, result.r50);
    PrincipalCoordinates frame = rotate_to_principal_frame(set, result.axes.directions);

    const AxisScales& s = result.axes.scales;
    const std::span<const double> a(frame.a), b(frame.b), c(frame.c);
    // Entry i of these four arrays describes one plane, in the order ab, ac, bc.
    const std::span<const double> u[3] = {a, a, b};
    const std::span<const double> v[3] = {b, c, c};
    const double su[3] = {s.a, s.a, s.b};
    const double sv[3] = {s.b, s.c, s.c};
    for (size_t plane = 0; plane < 3; ++plane) {
        PlaneResult& out = result.planes[plane];
        out.present = build_profile(u[plane], v[plane], set.luminosity, su[plane], sv[plane],
                                    settings.annulus_count, out.profile, settings.search);
    }
    // The spans above view this storage, so it is moved out only after the loop.
    if (settings.keep_frame) result.frame = std::move(frame);
    return result;
}
