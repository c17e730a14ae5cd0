#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace py = pybind11;

/// starprofile.Profile: one plane's profile, innermost annulus first. The
/// arrays own their data (see numpy_arrays.h).
struct ProfileObject {
    std::string label;  // "ab", "ac" or "bc"
    py::array radius;   // float64 (N,): mid radii of the annuli
    py::array density;  // float64 (N,): surface densities
};

/// starprofile.Analysis: what analyse returns. Every array owns its data.
struct AnalysisObject {
    int64_t particles = 0;
    py::array centre;  // float64 (3,)
    double r50 = 0.0;
    int64_t inside_r50 = 0;
    py::array scales;   // float64 (3,): a, b, c
    py::array ratios;   // float64 (2,): b/a, c/a
    py::array axes;     // float64 (3, 3): row k the direction of axis k
    py::object frame;   // None, or the tuple (a, b, c) of float64 (n,) arrays
    py::dict profiles;  // label -> ProfileObject, planes with extent only
};

/// The profile's lines exactly as the classic program writes them into
/// <label>_profile.dat, from the arrays' current values.
std::string profile_file_text(const ProfileObject& profile);
