#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/ecsv_table.h"

namespace py = pybind11;

/// starprofile.Profile: one plane's profile, innermost annulus first. The
/// arrays own their data (see numpy_arrays.h). A classic profile (every
/// option at its classic value) holds only what the classic's profile keeps:
/// mid radii and densities; the columns of the profile table are then None
/// and their attributes absent.
struct ProfileObject {
    std::string label;  // "ab", "ac" or "bc"
    py::array radius;   // float64 (N,): mid radii, or the table's r_rep
    py::array density;  // float64 (N,): surface densities
    // The profile table's other columns (profile_table.h), or None: float64
    // (N,) each but count, which is int64 (N,).
    py::object r_inner = py::none(), r_outer = py::none(), count = py::none();
    py::object light = py::none(), area = py::none(), density_err = py::none();
    double re_circular = 0.0;
    double re_elliptical = 0.0;
    // The meta entries of the table's ECSV file (profile_table_meta); empty
    // for a classic profile.
    std::vector<EcsvMeta> meta;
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
    std::string shape;  // the shape method's name
    int shape_iterations = 1;
    bool shape_converged = true;
    py::array line_of_sight_re;  // float64 (3,): seen along x, y, z
    py::object frame;            // None, or the tuple (a, b, c) of float64 (n,) arrays
    py::dict profiles;           // label -> ProfileObject, present planes only
};

/// The profile's lines in the form of the classic program's
/// <label>_profile.dat, from the arrays' current radius and density.
std::string profile_file_text(const ProfileObject& profile);
