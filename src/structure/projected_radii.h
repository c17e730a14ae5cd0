#pragma once

// Radii of particles projected onto a plane, and their half-light radii.

#include <span>
#include <vector>

#include "base/parallel.h"
#include "structure/cut_radius.h"

/// What an elliptical radius is the square root of: u^2 + (v q)^2 with
/// q = s_u / s_v, rounded as elliptical_radii rounds it, so that its root is
/// that radius bit for bit and the squares order the radii. A circular
/// radius is the one of q = 1.
inline double elliptical_square(double u, double v, double q) {
    const double vq = v * q;
    return u * u + vq * vq;
}

/// The elliptical radius of the classic profiles, sqrt(u^2 + (v q)^2) with
/// q = s_u / s_v, into `radius` (resized to u's length), on up to `threads`
/// threads. `span`, when given, gets the lowest and highest bit pattern of
/// the radii (what the selection of half_light_of_radii starts from).
void elliptical_radii(std::span<const double> u, std::span<const double> v, double s_u, double s_v,
                      std::vector<double>& radius, Workers threads = 1, KeyBits* span = nullptr);
/// The same into radius[0..u.size()).
void elliptical_radii(std::span<const double> u, std::span<const double> v, double s_u, double s_v,
                      double* radius, Workers threads = 1, KeyBits* span = nullptr);

/// One elliptical radius of every particle (u and v of equal length; a
/// circular one with s_u = s_v = 1).
struct ProjectedRadius {
    std::span<const double> u, v;
    double s_u = 1.0, s_v = 1.0;
};

/// The half-light radius of each of `radii` (all over the particles of
/// `light`; up to kMostBatchKeys of them together): the bits
/// half_light_of_radii gives on elliptical_radii's radii, found together
/// (half_light_radii_of) with no array of radii but where the chain must
/// sort. `survey`, `threads` and `room_key` as for half_light_radii_of;
/// `tally`, when given, counts how the radii were found. 0 each when there
/// are no particles.
std::vector<double> projected_half_light_radii(std::span<const ProjectedRadius> radii,
                                               std::span<const double> light,
                                               SortPath path = SortPath::Fast,
                                               const LightSurvey* survey = nullptr,
                                               Workers threads = 1, double* room_key = nullptr,
                                               CutTally* tally = nullptr);
