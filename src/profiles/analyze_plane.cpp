/*
 * Both functions have trivial bodies: build_profile returns false and leaves its Profile argument
 * unchanged, while analyze_plane does nothing.
 */
#include "profiles/analyze_plane.h"
// placeholder, to be replaced
bool build_profile(std::span<const double>, std::span<const double>, std::span<const double>, double, double, int32_t, Profile&) { return false; }
void analyze_plane(std::string_view, std::span<const double>, std::span<const double>, int32_t, double, double, int32_t, double, std::span<const double>) {}
