#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/ecsv_table.h"
#include "io/units.h"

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
    // The units of its table's columns (io/units.h); empty where unknown.
    TableUnits units;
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
    // None, or with bootstrap=B the dict of the bootstrap's errors: resamples,
    // seed and results.ecsv's bootstrap columns by name (floats, NaN where
    // the table's cell is missing).
    py::object bootstrap = py::none();
    // starprofile-run's results.ecsv for these particles alone (the
    // catalogue's name missing), in the units analyse was given: header and
    // row.
    std::string table;
};

/// The state that pickle keeps: a tuple of every field, in declaration order;
/// and the object back from it (py::value_error for a tuple of another form).
py::tuple profile_state(const ProfileObject& profile);
ProfileObject profile_from_state(const py::tuple& state);
py::tuple analysis_state(const AnalysisObject& result);
AnalysisObject analysis_from_state(const py::tuple& state);

/// Equality: every field equal; arrays of one dtype and shape with equal
/// values, NaN equal to NaN; reals equal or both NaN; dicts of such values
/// with the same keys.
bool profiles_equal(const ProfileObject& a, const ProfileObject& b);
bool analyses_equal(const AnalysisObject& a, const AnalysisObject& b);

/// Profile.to_table: an astropy QTable of the profile as its
/// <label>_profile.ecsv holds it (read from the text the program writes, from
/// the current arrays); a classic profile's columns are r_rep and density.
py::object profile_table_object(const ProfileObject& profile);

/// Analysis.to_table: an astropy QTable of one row, the columns of
/// starprofile-run's results.ecsv, with its units (read from its text).
py::object analysis_table_object(const AnalysisObject& result);

/// The profile's lines in the form of the classic program's
/// <label>_profile.dat, from the arrays' current radius and density.
std::string profile_file_text(const ProfileObject& profile);
