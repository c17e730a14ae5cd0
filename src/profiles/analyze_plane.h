#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

/// A plane's profile before it is written: N entries each, innermost first.
struct Profile {
    std::vector<double> mid_radius;
    std::vector<double> density;
};

/// Builds the elliptical-annulus profile of one plane: radii
/// sqrt(u^2 + (v*q)^2) with q = s_u / s_v, N equal annuli from 0 to the
/// largest radius; a radius on an inner edge counts in the outer annulus, one
/// at or beyond the last edge (and NaN) nowhere. Returns false (no profile)
/// when the largest radius is not above 0 or n <= 0.
bool build_profile(std::span<const double> u, std::span<const double> v,
                   std::span<const double> luminosity, double s_u, double s_v,
                   int32_t annulus_count, Profile& profile);

/// One plane: builds the profile, writes "<label>_profile.dat" (passed over
/// without a word when it cannot be opened), then writes and runs the fit
/// script. A plane without extent writes nothing and runs nothing.
void analyze_plane(std::string_view label, std::span<const double> u, std::span<const double> v,
                   int32_t n, double s_u, double s_v, int32_t annulus_count,
                   double max_fit_radius, std::span<const double> luminosity);
