#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "python/results.h"

namespace py = pybind11;

/// starprofile.fit: the weighted Sersic and King fits of one profile table
/// by the weighted fit script (fitting/weighted_fit_script.h), run by the
/// interpreter `python` (None: the running one) in a temporary folder that
/// holds the profile's <label>_profile.ecsv and the script alone. Returns the
/// script's row for the plane as a dict (status, reason, annuli_used, the six
/// parameters each with its _err, sersic_chi2r, king_chi2r). With `plot`
/// given, the plot is copied to that path. Throws py::value_error for a
/// classic profile (it keeps no errors) or arrays that are not a table,
/// OSError when the folder's files cannot be written or the interpreter not
/// started, py::runtime_error when the script ends badly or leaves no row.
py::dict fit_profile(const ProfileObject& profile, std::optional<double> fit_radius,
                     py::object python, py::object plot);
