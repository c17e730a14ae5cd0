#include "python/fit.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fitting/weighted_fit_script.h"
#include "io/output_file.h"
#include "profiles/profile_table.h"

namespace {

template <typename T>
std::vector<T> column_values(const py::object& column, const char* name, py::ssize_t length) {
    const auto array = py::array_t<T, py::array::forcecast>::ensure(column);
    if (!array || array.ndim() != 1 || array.shape(0) != length) {
        throw py::value_error(std::string("fit: the profile's ") + name +
                              " must be a one-dimensional array as long as its radius");
    }
    const auto values = array.template unchecked<1>();
    std::vector<T> out(static_cast<size_t>(length));
    for (py::ssize_t j = 0; j < length; ++j) out[static_cast<size_t>(j)] = values(j);
    return out;
}

// The table from the profile's current arrays.
ProfileTable table_of(const ProfileObject& profile) {
    if (profile.r_inner.is_none()) {
        throw py::value_error("fit: profile " + profile.label +
                              " is a classic profile, which keeps no errors to weigh the fit "
                              "by; analyse with any option changed (rmin=0.0 gives the classic "
                              "annuli) to have a profile table");
    }
    const py::ssize_t n = py::len(profile.radius);
    ProfileTable table;
    table.r_inner = column_values<double>(profile.r_inner, "r_inner", n);
    table.r_outer = column_values<double>(profile.r_outer, "r_outer", n);
    table.r_rep = column_values<double>(profile.radius, "radius", n);
    table.count = column_values<int64_t>(profile.count, "count", n);
    table.light = column_values<double>(profile.light, "light", n);
    table.area = column_values<double>(profile.area, "area", n);
    table.density = column_values<double>(profile.density, "density", n);
    table.density_err = column_values<double>(profile.density_err, "density_err", n);
    return table;
}

[[noreturn]] void raise_os_error(const std::string& text) {
    PyErr_SetString(PyExc_OSError, text.c_str());
    throw py::error_already_set();
}

py::dict fit_dict(const WeightedFit& fit) {
    py::dict row;
    row["status"] = fit.status;
    row["reason"] = fit.reason;
    row["annuli_used"] = fit.annuli_used;
    const std::pair<const char*, double> reals[] = {
        {"sersic_ie", fit.sersic_ie},
        {"sersic_ie_err", fit.sersic_ie_err},
        {"sersic_re", fit.sersic_re},
        {"sersic_re_err", fit.sersic_re_err},
        {"sersic_n", fit.sersic_n},
        {"sersic_n_err", fit.sersic_n_err},
        {"king_k", fit.king_k},
        {"king_k_err", fit.king_k_err},
        {"king_rc", fit.king_rc},
        {"king_rc_err", fit.king_rc_err},
        {"king_rt", fit.king_rt},
        {"king_rt_err", fit.king_rt_err},
        {"sersic_chi2r", fit.sersic_chi2r},
        {"king_chi2r", fit.king_chi2r},
    };
    for (const auto& [name, value] : reals) row[name] = value;
    return row;
}

py::dict fit_in_folder(const ProfileObject& profile, const ProfileTable& table,
                       std::optional<double> fit_radius, const py::object& python,
                       const py::object& plot, const std::string& folder) {
    const py::module_ os = py::module_::import("os");
    try {
        write_profile_table_file(folder, profile.label, table, profile.meta);
    } catch (const StarprofileError& failure) {
        if (!is_creation_failure(failure.error())) throw;
        raise_os_error("fit: cannot write the profile table into " + folder);
    }
    WeightedFitSettings settings;
    settings.catalogue = "starprofile.fit";
    for (const auto& [key, value] : profile.meta) {
        if (key != "plane")
            settings.description += (settings.description.empty() ? "" : " ") + key + "=" + value;
    }
    settings.fit_radius = fit_radius;
    try {
        write_weighted_fit_script(folder, settings);
    } catch (const StarprofileError& failure) {
        if (!is_creation_failure(failure.error())) throw;
        raise_os_error("fit: cannot write the fit script into " + folder);
    }
    const py::module_ subprocess = py::module_::import("subprocess");
    const py::object interpreter =
        python.is_none() ? py::module_::import("sys").attr("executable") : python;
    const py::object done = subprocess.attr("run")(
        py::make_tuple(interpreter, std::string(kWeightedFitScriptName)), py::arg("cwd") = folder,
        py::arg("capture_output") = true, py::arg("text") = true);
    WeightedFit fit;
    if (done.attr("returncode").cast<int>() != 0 ||
        !read_weighted_fit(folder, profile.label, fit)) {
        throw std::runtime_error("fit: the fit script ended with status " +
                                 py::str(done.attr("returncode")).cast<std::string>() +
                                 " and left no fit of " + profile.label + "; it wrote:\n" +
                                 done.attr("stdout").cast<std::string>() +
                                 done.attr("stderr").cast<std::string>());
    }
    if (!plot.is_none()) {
        const py::object png = os.attr("path").attr("join")(folder, profile.label + "_fit.png");
        py::module_::import("shutil").attr("copyfile")(png, plot);
    }
    return fit_dict(fit);
}

}  // namespace

py::dict fit_profile(const ProfileObject& profile, std::optional<double> fit_radius,
                     py::object python, py::object plot) {
    if (fit_radius && !(*fit_radius > 0.0 && std::isfinite(*fit_radius))) {
        throw py::value_error("fit: fit_radius must be a finite value above 0");
    }
    const ProfileTable table = table_of(profile);
    const py::object folder =
        py::module_::import("tempfile")
            .attr("TemporaryDirectory")(py::arg("prefix") = "starprofile-fit-");
    try {
        py::dict row = fit_in_folder(profile, table, fit_radius, python, plot,
                                     folder.attr("name").cast<std::string>());
        folder.attr("cleanup")();
        return row;
    } catch (...) {
        folder.attr("cleanup")();
        throw;
    }
}
