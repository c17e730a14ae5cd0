#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "python/results.h"

namespace py = pybind11;

/// starprofile.fit: maximum-likelihood fits of one profile table by the
/// fitting engine (fitting/profile_fit.h), in process. `model` is None (the
/// Sersic and King (1966) models), one model's name or a sequence of names.
/// Returns a flat dict: "annuli_used", "status" (the worst of the models':
/// ok < poor-fit < at-bound < not-fitted), "reason" ("none", or
/// "<model>: <reason>" for each model not ok, joined by "; "), and for each
/// model m: m_status, m_reason, m_<parameter> and m_<parameter>_err for every
/// reported parameter, m_deviance, m_dof, m_chi2r, m_p_value, m_parameters
/// (the names) and m_correlation (a NumPy array). With `plot` given, a PNG of
/// the data, the models and the residuals is written there with Matplotlib's
/// Agg canvas (pyplot's state is left alone). Throws py::value_error for a
/// classic profile (it keeps no counts to fit), arrays that are not a table,
/// an unknown model or a fit_radius not finite and above 0.
py::dict fit_profile(const ProfileObject& profile, py::object model,
                     std::optional<double> fit_radius, py::object plot);
