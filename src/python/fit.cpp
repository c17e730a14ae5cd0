/*
 * Turns a profile object from Python into the fitting engine's input and its results back into a
 * Python dict. The optional model names and radius are checked first, then the profile's NumPy
 * arrays are copied into a ProfileTable while the interpreter lock is held. The engine then runs
 * without the lock on those C++ copies alone, one model after another over one shared FitInput.
 * With the lock taken again, the results are flattened into the dict and, if a plot is wanted,
 * drawn from the same table, input and fits.
 */
#include "python/fit.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fitting/profile_fit.h"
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
                              " is a classic profile, which keeps no counts or errors to fit; "
                              "analyse with any option changed (rmin=0.0 gives the classic "
                              "annuli) to have a profile table");
    }
    // The radius sets the length that each other column must match, so loops over the table can
    // use one index for all of them.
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

template <typename T>
py::list list_of(const std::vector<T>& values) {
    py::list list;
    for (const T& v : values) list.append(v);
    return list;
}

// Builds the list for error messages from kProfileModels, so a model added there shows up in them
// too.
std::string model_names() {
    std::string names;
    for (const ProfileModel m : kProfileModels)
        names += (names.empty() ? "" : ", ") + std::string(profile_model_name(m));
    return names;
}

// The type is tested before the cast because pybind11 would also turn a bytes object into
// std::string.
ProfileModel model_of(const py::handle& name) {
    if (!py::isinstance<py::str>(name))
        throw py::value_error("fit: a model is named by a string (" + model_names() + ")");
    const std::string text = name.cast<std::string>();
    const std::optional<ProfileModel> model = profile_model_from_name(text);
    if (!model)
        throw py::value_error("fit: no model " + text + "; the models are " + model_names());
    return *model;
}

// A string is itself iterable, so it is tested before the loop; otherwise one model's name would
// be read letter by letter. An object that is neither None, a string nor iterable raises Python's
// TypeError from py::iter.
std::vector<ProfileModel> models_of(const py::object& model) {
    if (model.is_none()) return {ProfileModel::Sersic, ProfileModel::King66};
    if (py::isinstance<py::str>(model)) return {model_of(model)};
    std::vector<ProfileModel> models;
    for (const py::handle item : py::iter(model)) {
        const ProfileModel m = model_of(item);
        // A repeated name is fitted once, at its first place: A, B, A gives A, B. The result's
        // keys start with the model's name, so a second fit would write over the first.
        if (std::find(models.begin(), models.end(), m) == models.end()) models.push_back(m);
    }
    // fit_profile takes the front of its results and so relies on at least one model coming back.
    if (models.empty()) throw py::value_error("fit: model names no model");
    return models;
}

// The data with errors (empty annuli as upper limits of one mean particle),
// each model, and the residuals (light - expected) / sqrt(kappa expected).
void draw(const std::string& label, const FitInput& input, const ProfileTable& table,
          const std::vector<FitResult>& fits, const py::object& path) {
    const py::module_ figure_module = py::module_::import("matplotlib.figure");
    const py::module_ agg = py::module_::import("matplotlib.backends.backend_agg");
    const py::object figure =
        figure_module.attr("Figure")(py::arg("figsize") = py::make_tuple(7, 7));
    // Creating the canvas attaches it to the figure, so the returned object need not be kept.
    agg.attr("FigureCanvasAgg")(figure);
    const py::object axes = figure.attr("subplots")(
        2, 1, py::arg("sharex") = true,
        py::arg("gridspec_kw") = py::dict(py::arg("height_ratios") = py::make_tuple(3, 1)));
    const py::object top = axes[py::int_(0)], bottom = axes[py::int_(1)];
    // The light of a typical particle, the sum of squares over the sum: lights 1 and 3 give 10 / 4
    // = 2.5, and equal particles give their own light. A zero sum falls back to 1 rather than
    // dividing by zero.
    const double kappa = input.light_sum > 0.0 ? input.light_square_sum / input.light_sum : 1.0;
    py::list r, d, e, r_empty, d_empty;
    for (size_t j = 0; j < table.r_rep.size(); ++j) {
        // Written as a negation so that a NaN area is skipped along with zero, before anything is
        // divided by it.
        if (!(table.area[j] > 0.0)) continue;
        if (table.count[j] > 0) {
            r.append(table.r_rep[j]);
            d.append(table.density[j]);
            e.append(table.density_err[j]);
        } else {
            r_empty.append(table.r_rep[j]);
            // The density that one such particle would give the annulus: kappa 2 over area 4 is
            // drawn at 0.5. The zero density itself has no place on a logarithmic axis.
            d_empty.append(kappa / table.area[j]);
        }
    }
    top.attr("errorbar")(r, d, py::arg("yerr") = e, py::arg("fmt") = "o", py::arg("ms") = 3,
                         py::arg("label") = "data");
    if (py::len(r_empty) > 0)
        top.attr("plot")(r_empty, d_empty, "v", py::arg("ms") = 4, py::arg("color") = "gray",
                         py::arg("label") = "empty (upper limit)");
    // Finds the smallest positive and the largest outer radius; lo == 0.0 means that none has been
    // found yet.
    double lo = 0.0, hi = 0.0;
    for (size_t j = 0; j < input.r_inner.size(); ++j) {
        if (input.r_outer[j] > 0.0 && (lo == 0.0 || input.r_outer[j] < lo)) lo = input.r_outer[j];
        hi = std::max(hi, input.r_outer[j]);
    }
    // 201 points evenly spaced in log radius, the first one halved to carry the curve inside the
    // smallest outer radius. From lo 1 to hi 100 they start at 0.5, pass 10 at k = 100 and end at
    // 100. With no positive radius the grid stays empty.
    std::vector<double> grid;
    for (int k = 0; k <= 200 && lo > 0.0; ++k)
        grid.push_back(lo * std::pow(hi / lo, k / 200.0) / (k == 0 ? 2.0 : 1.0));
    for (size_t f = 0; f < fits.size(); ++f) {
        const FitResult& fit = fits[f];
        // Starts at C1 because the data points take C0, the first colour of Matplotlib's cycle.
        const std::string colour = "C" + std::to_string(f + 1);
        const std::string name(profile_model_name(fit.model));
        const std::string text =
            name + " (" + std::string(fit_status_name(fit.status)) +
            (std::isfinite(fit.chi2r)
                 ? ", chi2r " +
                       py::str(py::float_(std::round(fit.chi2r * 100) / 100)).cast<std::string>()
                 : std::string()) +
            ")";
        // Such a model gets no curve, residuals or legend entry.
        if (fit.status == FitStatus::NotFitted) continue;
        top.attr("plot")(list_of(grid), list_of(model_surface_density(fit, grid)),
                         py::arg("label") = text, py::arg("color") = colour);
        const std::vector<double> expected = model_annulus_light(fit, input);
        py::list rr, res;
        // The same j indexes the model's annuli and the table's, so the input must keep the
        // table's annuli in their order from the first.
        for (size_t j = 0; j < expected.size(); ++j) {
            if (!(expected[j] > 0.0)) continue;
            rr.append(table.r_rep[j]);
            // With light 12, expected 8 and kappa 2 this is 4 / sqrt(16) = 1. The test above keeps
            // the root and the division away from zero.
            res.append((table.light[j] - expected[j]) / std::sqrt(kappa * expected[j]));
        }
        bottom.attr("plot")(rr, res, ".", py::arg("label") = name, py::arg("color") = colour);
    }
    top.attr("set_xscale")("log");
    top.attr("set_yscale")("log");
    top.attr("set_ylabel")("surface density (weight per unit area)");
    top.attr("set_title")("plane " + label);
    top.attr("legend")(py::arg("fontsize") = "small");
    bottom.attr("axhline")(0.0, py::arg("color") = "gray");
    bottom.attr("set_xlabel")("elliptical radius R");
    bottom.attr("set_ylabel")("residual / sigma");
    // The format is given outright, so the path's extension does not choose it.
    figure.attr("savefig")(path, py::arg("format") = "png", py::arg("dpi") = 100);
}

void put_result(py::dict& row, const FitResult& fit) {
    const std::string m(profile_model_name(fit.model));
    row[py::str(m + "_status")] = std::string(fit_status_name(fit.status));
    row[py::str(m + "_reason")] = fit.reason;
    // names, values and errors run in parallel, one entry for each reported parameter.
    for (size_t i = 0; i < fit.names.size(); ++i) {
        row[py::str(m + "_" + fit.names[i])] = fit.values[i];
        row[py::str(m + "_" + fit.names[i] + "_err")] = fit.errors[i];
    }
    row[py::str(m + "_deviance")] = fit.deviance;
    row[py::str(m + "_dof")] = fit.dof;
    row[py::str(m + "_chi2r")] = fit.chi2r;
    row[py::str(m + "_p_value")] = fit.p_value;
    row[py::str(m + "_parameters")] = list_of(fit.names);
    const py::ssize_t k = static_cast<py::ssize_t>(fit.names.size());
    // Rows and columns follow the order of the names under _parameters. The copy takes its length
    // from fit.correlation, which must hold exactly k * k values to fill the array without running
    // past it.
    py::array_t<double> correlation({k, k});
    std::copy(fit.correlation.begin(), fit.correlation.end(), correlation.mutable_data());
    row[py::str(m + "_correlation")] = correlation;
}

}  // namespace

py::dict fit_profile(const ProfileObject& profile, py::object model,
                     std::optional<double> fit_radius, py::object plot) {
    // NaN fails the comparison and infinity fails isfinite, so both are refused here with zero and
    // negative radii.
    if (fit_radius && !(*fit_radius > 0.0 && std::isfinite(*fit_radius))) {
        throw py::value_error("fit: fit_radius must be a finite value above 0");
    }
    const std::vector<ProfileModel> models = models_of(model);
    const ProfileTable table = table_of(profile);
    const FitInput input = fit_input_from_table(table, fit_radius);
    std::vector<FitResult> fits;
    {
        // The loop touches only C++ values. The call inside has the engine's argument types, so it
        // picks the engine's fit_profile and not this function.
        const py::gil_scoped_release unlocked;
        for (const ProfileModel m : models) fits.push_back(fit_profile(input, m));
    }
    py::dict row;
    FitStatus worst = FitStatus::Ok;
    std::string reason;
    for (const FitResult& fit : fits) {
        // Relies on FitStatus being declared from best to worst, since std::max compares the
        // enumerators' values.
        worst = std::max(worst, fit.status);
        if (fit.status != FitStatus::Ok)
            reason += (reason.empty() ? "" : "; ") + std::string(profile_model_name(fit.model)) +
                      ": " + fit.reason;
        put_result(row, fit);
    }
    // Read from the first fit alone, as the fits share one input.
    row["annuli_used"] = fits.front().annuli_used;
    row["status"] = std::string(fit_status_name(worst));
    row["reason"] = reason.empty() ? "none" : reason;
    // Drawn last; an exception from Matplotlib leaves the function in place of the finished dict.
    if (!plot.is_none()) draw(profile.label, input, table, fits, plot);
    return row;
}
