/*
 * Defines the columns of the results table and keeps its file up to date over a run and from one
 * run to the next. result_columns pairs the description of a column with a function that makes its
 * cell, so result_table_columns gives the header and result_row a matching row from one list. For
 * the file, lock_results_folder comes first, then open_results_table, which takes over the rows of
 * an earlier table that agrees with this run, then add_results_row for the catalogues, and
 * finish_results_table at the end. They share a ResultsTable, whose keys and rows run in parallel:
 * keys[i] names the catalogue of rows[i].
 */
#include "run/results_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "analysis/analysis.h"
#include "base/error.h"
#include "fitting/fit_tables.h"
#include "io/output_file.h"

const std::string_view kResultsTableName = "results.ecsv";

// These words are written into the table's status column, so a changed word no longer matches the
// rows that earlier runs wrote.
std::string_view status_name(CatalogueStatus status) {
    switch (status) {
        case CatalogueStatus::Ok:
            return "ok";
        case CatalogueStatus::FitMissing:
            return "fit-missing";
        case CatalogueStatus::Failed:
            return "failed";
        case CatalogueStatus::FitWarning:
            return "fit-warning";
        case CatalogueStatus::PlotMissing:
            return "plot-missing";
    }
    // Reached only by a value outside the enumerators. The switch has no default so that a
    // compiler can warn when a new status is not handled.
    return "failed";
}

namespace {

// The weighted fit's value and error of each parameter, in FitParameter order.
struct WeightedField {
    // Pointers to members: they name a field of WeightedFit without an object, so one function can
    // read whichever parameter is asked for.
    double WeightedFit::*value;
    double WeightedFit::*error;
};
// Indexed by the parameter's number, so the entries must stay in the order of kFitColumnSuffixes
// and kFitDescriptions; a swap here would put numbers under the wrong heading without an error.
constexpr std::array<WeightedField, kFitParameterCount> kWeightedFields = {{
    {&WeightedFit::sersic_ie, &WeightedFit::sersic_ie_err},
    {&WeightedFit::sersic_re, &WeightedFit::sersic_re_err},
    {&WeightedFit::sersic_n, &WeightedFit::sersic_n_err},
    {&WeightedFit::king_k, &WeightedFit::king_k_err},
    {&WeightedFit::king_rc, &WeightedFit::king_rc_err},
    {&WeightedFit::king_rt, &WeightedFit::king_rt_err},
}};

// False means that there is nothing to show: no weighted fit was made, or its number is NaN.
// `value` may already hold that NaN, so callers must look at the result first.
bool weighted_number(const PlaneOutcome& plane, double WeightedFit::*field, double& value) {
    if (!plane.weighted) return false;
    value = plane.weighted_fit.*field;
    return !std::isnan(value);
}

// The likelihood fit of `model` in the plane, or none.
const FitResult* likelihood_fit(const PlaneOutcome& plane, ProfileModel model) {
    // The pointer leads into plane.fits and is valid as long as that vector is not changed.
    // Callers use it at once and do not keep it.
    for (const FitResult& fit : plane.fits) {
        if (fit.model == model) return &fit;
    }
    return nullptr;
}

// The Sersic parameters of a likelihood fit in FitParameter order; the
// classic King columns stay empty (the King (1962) law has its own).
bool likelihood_number(const PlaneOutcome& plane, size_t parameter, bool error, double& value) {
    // Indexed by the parameter's number: 1 is "re", for the value or for its error. Numbers 3 to 5
    // are the King parameters; they lie past the end and return false, which leaves their cells
    // missing.
    constexpr std::array<std::string_view, 3> kSersicNames = {"ie", "re", "n"};
    const FitResult* fit = likelihood_fit(plane, ProfileModel::Sersic);
    if (fit == nullptr || parameter >= kSersicNames.size()) return false;
    value = error ? fit->error(kSersicNames[parameter]) : fit->value(kSersicNames[parameter]);
    return !std::isnan(value);
}

}  // namespace

// The sources are tried in a fixed order: likelihood fits, then the weighted fit, then the classic
// one. The first that is present decides, even when it has no number for this parameter, so one
// plane's columns do not mix two kinds of fit. REQUIRES: parameter < kFitParameterCount.
bool plane_fit_value(const PlaneOutcome& plane, size_t parameter, double& value) {
    if (!plane.fits.empty()) return likelihood_number(plane, parameter, false, value);
    if (plane.weighted) return weighted_number(plane, kWeightedFields[parameter].value, value);
    if (!plane.fitted) return false;
    value = plane.fit.values[parameter];
    return true;
}

// The same order as plane_fit_value. A classic fit carries no errors here: `weighted` is false for
// it, so weighted_number returns false and the error cell is missing.
bool plane_fit_error(const PlaneOutcome& plane, size_t parameter, double& error) {
    if (!plane.fits.empty()) return likelihood_number(plane, parameter, true, error);
    return weighted_number(plane, kWeightedFields[parameter].error, error);
}

namespace {

using Cell = std::function<EcsvCell(const CatalogueResult&)>;

// The unit is left empty; result_columns fills it in by the column's name at the end unless it was
// set in between.
ResultColumn column(std::string name, EcsvType type, std::string description, Cell cell) {
    return ResultColumn{EcsvColumnInfo{std::move(name), type, std::move(description)},
                        std::move(cell)};
}

// A value of the analysis, missing unless the catalogue was analysed.
ResultColumn analysed_column(std::string name, EcsvType type, std::string description,
                             std::function<EcsvCell(const Analysis&)> cell) {
    // The cell function is moved into the closure because the column outlives this call.
    return column(std::move(name), type, std::move(description),
                  [cell = std::move(cell)](const CatalogueResult& r) {
                      return r.analysis ? cell(*r.analysis) : missing_cell();
                  });
}

// A real of the analysis, missing unless the catalogue was analysed.
ResultColumn analysed_real(std::string name, std::string description,
                           double (*value)(const Analysis&)) {
    // Takes a plain function pointer, which a lambda without captures converts to. A value that
    // depends on a plane or an axis needs a capture and goes through analysed_column.
    return column(std::move(name), EcsvType::Float64, std::move(description),
                  [value](const CatalogueResult& r) {
                      return r.analysis ? real_cell(value(*r.analysis)) : missing_cell();
                  });
}

// The suffix of each fit parameter's column, in FitParameter order.
constexpr std::array<std::string_view, kFitParameterCount> kFitColumnSuffixes = {
    "sersic_ie", "sersic_re", "sersic_n", "king_k", "king_rc", "king_rt"};

struct Chi2Column {
    std::string_view suffix;
    std::string_view description;
    // Serves to read the weighted fit and also to tell the Sersic column from the King one when a
    // likelihood fit fills them.
    double WeightedFit::*field;
};
constexpr std::array<Chi2Column, 2> kChi2Columns = {{
    {"sersic_chi2r", "reduced chi^2 of the Sersic fit", &WeightedFit::sersic_chi2r},
    {"king_chi2r", "reduced chi^2 of the King fit", &WeightedFit::king_chi2r},
}};

constexpr std::array<std::string_view, kFitParameterCount> kFitDescriptions = {
    "Sersic surface density Ie at Re",
    "Sersic effective radius Re",
    "Sersic index n",
    "King normalisation k",
    "King core radius rc",
    "King tidal radius rt"};

// The unit of a column by its name: the lengths, the classic and weighted
// fits' parameters; the columns of the likelihood fits set their own.
std::string unit_of_column(std::string_view name, const TableUnits& units) {
    // Matched against the end of the name, so one entry serves the planes alike: ab_king_rc ends
    // in "_king_rc" and is a length. A new column of a classic or weighted length needs its suffix
    // here or its own unit.
    constexpr std::array<std::string_view, 10> kLengthSuffixes = {
        "_re_circular",   "_re_elliptical", "_sersic_re",   "_king_rc", "_king_rt",
        "_sersic_re_err", "_king_rc_err",   "_king_rt_err", "_re",      "r50"};
    constexpr std::array<std::string_view, 4> kDensitySuffixes = {"_sersic_ie", "_king_k",
                                                                  "_sersic_ie_err", "_king_k_err"};
    if (name.starts_with("centre_") || name.starts_with("scale_")) return units.length;
    for (const std::string_view suffix : kLengthSuffixes) {
        if (name.ends_with(suffix)) return units.length;
    }
    for (const std::string_view suffix : kDensitySuffixes) {
        if (name.ends_with(suffix)) return units.density;
    }
    return "";
}

// The likelihood fits' columns of each plane P beyond the Sersic ones above:
// P_<model>_<parameter> and its _err for the other models, then
// P_<model>_chi2r (the other models), P_<model>_status and P_<model>_reason
// for every model; missing where no likelihood fit was made.
void add_likelihood_columns(std::vector<ResultColumn>& columns, const TableUnits& units) {
    // The order in which columns are added is the order in the file, and merge_problem compares it
    // with that of an earlier table. Moving or renaming a column therefore makes earlier tables
    // start afresh.
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const std::string label(kPlaneLabels[plane]);
        for (const ProfileModel model : kProfileModels) {
            // The Sersic parameters already have their columns P_sersic_ie, P_sersic_re and
            // P_sersic_n with their errors, which likelihood_number fills; adding them here would
            // repeat the names.
            if (model == ProfileModel::Sersic) continue;
            const std::string name(profile_model_name(model));
            for (const std::string_view parameter : profile_model_parameters(model)) {
                for (const bool error : {false, true}) {
                    // The lambda takes its own copies of the plane, model, name and flag, as it
                    // runs long after these loops have ended.
                    ResultColumn c = column(
                        label + "_" + name + "_" + std::string(parameter) + (error ? "_err" : ""),
                        EcsvType::Float64,
                        std::string(error ? "error of " : "") + name + " " +
                            std::string(parameter) + " (likelihood fit), plane " + label,
                        [plane, model, parameter = std::string(parameter),
                         error](const CatalogueResult& r) {
                            const FitResult* fit = likelihood_fit(r.planes[plane], model);
                            if (fit == nullptr) return missing_cell();
                            const double v = error ? fit->error(parameter) : fit->value(parameter);
                            // A NaN marks a number that the fit does not have, and a missing cell
                            // says so in the table.
                            return std::isnan(v) ? missing_cell() : real_cell(v);
                        });
                    // The unit of a parameter depends on its model, which its name alone does not
                    // settle. If it comes out empty, result_columns still looks the name up.
                    c.column.unit = fit_parameter_unit(model, parameter, units);
                    columns.push_back(std::move(c));
                }
            }
        }
        for (const ProfileModel model : kProfileModels) {
            const std::string name(profile_model_name(model));
            // The Sersic fit's chi2r goes into P_sersic_chi2r, one of kChi2Columns.
            if (model != ProfileModel::Sersic) {
                columns.push_back(
                    column(label + "_" + name + "_chi2r", EcsvType::Float64,
                           "deviance per degree of freedom of the " + name + " fit, plane " + label,
                           [plane, model](const CatalogueResult& r) {
                               const FitResult* fit = likelihood_fit(r.planes[plane], model);
                               // A model that was not fitted has no deviance, so its number is
                               // kept out of the table; the status column still says not-fitted.
                               if (fit == nullptr || fit->status == FitStatus::NotFitted) {
                                   return missing_cell();
                               }
                               return real_cell(fit->chi2r);
                           }));
            }
            columns.push_back(
                column(label + "_" + name + "_status", EcsvType::String,
                       "verdict of the " + name +
                           " fit: ok, poor-fit, at-bound or not-fitted, plane " + label,
                       [plane, model](const CatalogueResult& r) {
                           const FitResult* fit = likelihood_fit(r.planes[plane], model);
                           // A missing status means that no likelihood fit of this model was made,
                           // as in a weighted or classic run. That differs from the text
                           // not-fitted, which is the verdict of a fit that was tried.
                           return fit == nullptr ? missing_cell()
                                                 : text_cell(fit_status_name(fit->status));
                       }));
            columns.push_back(
                column(label + "_" + name + "_reason", EcsvType::String,
                       "why the " + name + " fit is not ok (none when ok), plane " + label,
                       [plane, model](const CatalogueResult& r) {
                           const FitResult* fit = likelihood_fit(r.planes[plane], model);
                           return fit == nullptr ? missing_cell() : text_cell(fit->reason);
                       }));
        }
    }
}

// A bootstrap value of the catalogue, missing without --bootstrap.
ResultColumn bootstrap_real(std::string name, std::string description, std::string unit,
                            std::function<double(const BootstrapErrors&)> value) {
    // Two cases end in a missing cell: a run without a bootstrap, and a NaN from one that could
    // not give this error.
    ResultColumn c = column(std::move(name), EcsvType::Float64, std::move(description),
                            [value = std::move(value)](const CatalogueResult& r) {
                                if (!r.bootstrap) return missing_cell();
                                const double v = value(*r.bootstrap);
                                return std::isnan(v) ? missing_cell() : real_cell(v);
                            });
    c.column.unit = std::move(unit);
    return c;
}

}  // namespace

// The columns of the bootstrap alone. With `fits` false the list ends after the radii; with it
// true the errors of the model parameters follow, for the planes and models in turn.
std::vector<ResultColumn> bootstrap_result_columns(const TableUnits& units, bool fits) {
    std::vector<ResultColumn> columns;
    // The unit is given outright here and for the radii below, since unit_of_column has no suffix
    // for r50_err or ab_re_circular_err.
    columns.push_back(bootstrap_real("r50_err", "bootstrap error of R50", units.length,
                                     [](const BootstrapErrors& b) { return b.r50; }));
    columns.push_back(bootstrap_real("ratio_ba_err", "bootstrap error of b/a", "",
                                     [](const BootstrapErrors& b) { return b.ratio_ba; }));
    columns.push_back(bootstrap_real("ratio_ca_err", "bootstrap error of c/a", "",
                                     [](const BootstrapErrors& b) { return b.ratio_ca; }));
    columns.push_back(bootstrap_real("ratio_ba_sphere",
                                     "noise floor: mean b/a of isotropised resamples (a sphere)",
                                     "", [](const BootstrapErrors& b) { return b.sphere_ba; }));
    columns.push_back(bootstrap_real("ratio_ca_sphere",
                                     "noise floor: mean c/a of isotropised resamples (a sphere)",
                                     "", [](const BootstrapErrors& b) { return b.sphere_ca; }));
    columns.push_back(bootstrap_real("ratio_ba_sphere_spread",
                                     "standard deviation of the isotropised resamples' b/a", "",
                                     [](const BootstrapErrors& b) { return b.sphere_ba_spread; }));
    columns.push_back(bootstrap_real("ratio_ca_sphere_spread",
                                     "standard deviation of the isotropised resamples' c/a", "",
                                     [](const BootstrapErrors& b) { return b.sphere_ca_spread; }));
    constexpr std::array<std::string_view, 3> kAxes = {"a", "b", "c"};
    for (size_t axis = 0; axis < 3; ++axis) {
        // The axis is captured by value and picks one of the three angles, in the order a, b, c of
        // the labels.
        columns.push_back(bootstrap_real(
            "axis_" + std::string(kAxes[axis]) + "_angle_err",
            "bootstrap rms angle in degrees between the resamples' and the catalogue's axis " +
                std::string(kAxes[axis]),
            // No unit: astropy 5 cannot print a masked column with one in a QTable.
            "", [axis](const BootstrapErrors& b) { return b.axis_angle_deg[axis]; }));
    }
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const std::string label(kPlaneLabels[plane]);
        columns.push_back(bootstrap_real(
            label + "_re_circular_err", "bootstrap error of " + label + "_re_circular",
            units.length, [plane](const BootstrapErrors& b) { return b.re_circular[plane]; }));
        columns.push_back(bootstrap_real(
            label + "_re_elliptical_err", "bootstrap error of " + label + "_re_elliptical",
            units.length, [plane](const BootstrapErrors& b) { return b.re_elliptical[plane]; }));
    }
    constexpr std::array<std::string_view, 3> kSights = {"x", "y", "z"};
    for (size_t axis = 0; axis < 3; ++axis) {
        columns.push_back(
            bootstrap_real(std::string(kSights[axis]) + "_re_err",
                           "bootstrap error of " + std::string(kSights[axis]) + "_re", units.length,
                           [axis](const BootstrapErrors& b) { return b.line_of_sight_re[axis]; }));
    }
    // Everything above comes from the direct measurements and does not depend on which models were
    // fitted.
    if (!fits) return columns;
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const std::string label(kPlaneLabels[plane]);
        // The position m is kept as well as the model: fit_errors is indexed by it, so the
        // bootstrap must fill its errors in the order of kProfileModels.
        for (size_t m = 0; m < kProfileModels.size(); ++m) {
            const ProfileModel model = kProfileModels[m];
            const std::span<const std::string_view> names = profile_model_parameters(model);
            for (size_t k = 0; k < names.size(); ++k) {
                const std::string name = label + "_" + std::string(profile_model_name(model)) +
                                         "_" + std::string(names[k]);
                columns.push_back(bootstrap_real(
                    name + "_boot_err", "bootstrap error of " + name,
                    fit_parameter_unit(model, names[k], units),
                    [plane, m, k](const BootstrapErrors& b) {
                        // The errors may be absent or shorter than the list of parameters, for
                        // example when the resamples were not fitted. The NaN returned then
                        // becomes a missing cell in bootstrap_real.
                        if (m >= b.fit_errors[plane].size() || k >= b.fit_errors[plane][m].size()) {
                            return std::numeric_limits<double>::quiet_NaN();
                        }
                        return b.fit_errors[plane][m][k];
                    }));
            }
        }
    }
    return columns;
}

// The whole list of columns, in file order. It has the same names whatever the options are, and
// what a run did not make is left missing, so runs with different fits do not differ in their
// columns.
std::vector<ResultColumn> result_columns(const TableUnits& units, const std::string& time_unit) {
    std::vector<ResultColumn> columns;
    columns.push_back(column("catalogue", EcsvType::String,
                             "the catalogue as given (a byte that is not UTF-8 as \\xHH)",
                             [](const CatalogueResult& r) { return text_cell(r.catalogue); }));
    columns.push_back(column(
        "catalogue_hex", EcsvType::String,
        "the bytes of the name in hex when it is not UTF-8 (missing otherwise)",
        [](const CatalogueResult& r) {
            // Filled just for a name that is not UTF-8, so the exact bytes can be had back from
            // it. Together with the catalogue column it forms the key of the row (row_key).
            return is_valid_utf8(r.catalogue) ? missing_cell() : text_cell(hex_text(r.catalogue));
        }));
    columns.push_back(
        column("status", EcsvType::String, "ok, fit-missing or failed",
               [](const CatalogueResult& r) { return text_cell(status_name(r.status)); }));
    columns.push_back(column("message", EcsvType::String,
                             "why the catalogue failed or which fits are missing",
                             [](const CatalogueResult& r) {
                                 return r.message.empty() ? missing_cell() : text_cell(r.message);
                             }));
    columns.push_back(
        column("particles", EcsvType::Int64, "particles read", [](const CatalogueResult& r) {
            // Without a successful read the count would be a mere default, so the cell is missing
            // rather than 0.
            return r.read ? integer_cell(r.particles) : missing_cell();
        }));
    columns.push_back(column("dropped", EcsvType::Int64,
                             "particles left out for a non-finite mass or position "
                             "(--drop-nonfinite)",
                             [](const CatalogueResult& r) {
                                 return r.read ? integer_cell(r.dropped) : missing_cell();
                             }));
    columns.push_back(analysed_column(
        "selected", EcsvType::Int64,
        "particles analysed: those read, less those dropped, or those of --ids and --sphere",
        [](const Analysis& a) { return integer_cell(a.particles); }));
    columns.push_back(column("time", EcsvType::Float64,
                             "the snapshot header's Time, in time_unit (missing where it is the "
                             "scale factor: see scale_factor)",
                             [](const CatalogueResult& r) {
                                 // The header's Time goes into one of two columns: here when it is
                                 // a time, into scale_factor when it is the scale factor. A row
                                 // with a Time fills exactly one of them.
                                 return r.time && !r.scale_factor ? real_cell(*r.time)
                                                                  : missing_cell();
                             }));
    // Refers to the column just pushed, so it must stay directly behind that push; a column added
    // between them would take the unit instead.
    columns.back().column.unit = time_unit;
    columns.push_back(column("time_unit", EcsvType::String,
                             "the unit of this row's time: --time-unit, else the header's "
                             "(UnitLength_in_cm / UnitVelocity_in_cm_per_s, or U_t)",
                             [](const CatalogueResult& r) {
                                 // The unit is also kept row by row, because the catalogues of one
                                 // table may have headers with different units while the time
                                 // column can carry just one.
                                 return r.time_unit.empty() ? missing_cell()
                                                            : text_cell(r.time_unit);
                             }));
    columns.push_back(column("scale_factor", EcsvType::Float64,
                             "the header's Time where it is the scale factor a = 1/(1+z) (a "
                             "comoving run, or Time = 1/(1+Redshift) without the flag)",
                             [](const CatalogueResult& r) {
                                 return r.time && r.scale_factor ? real_cell(*r.time)
                                                                 : missing_cell();
                             }));
    columns.back().column.dimensionless = true;
    columns.push_back(column("redshift", EcsvType::Float64, "the snapshot header's Redshift",
                             [](const CatalogueResult& r) {
                                 return r.redshift ? real_cell(*r.redshift) : missing_cell();
                             }));
    columns.back().column.dimensionless = true;
    columns.push_back(analysed_real("total_mass", "sum of the masses of the particles analysed",
                                    [](const Analysis& a) { return a.total_mass; }));
    columns.push_back(analysed_real("total_light", "sum of their luminosities L = k m^p",
                                    [](const Analysis& a) { return a.total_light; }));
    columns.push_back(analysed_real("centre_x", "robust luminosity-weighted centre, x",
                                    [](const Analysis& a) { return a.centre.x; }));
    columns.push_back(analysed_real("centre_y", "robust luminosity-weighted centre, y",
                                    [](const Analysis& a) { return a.centre.y; }));
    columns.push_back(analysed_real("centre_z", "robust luminosity-weighted centre, z",
                                    [](const Analysis& a) { return a.centre.z; }));
    columns.push_back(
        analysed_real("r50", "half-light radius R50", [](const Analysis& a) { return a.r50; }));
    columns.push_back(
        analysed_column("inside_r50", EcsvType::Int64, "particles within R50",
                        [](const Analysis& a) { return integer_cell(a.inside_r50); }));
    columns.push_back(analysed_real("scale_a", "rms extent of the core along its major axis",
                                    [](const Analysis& a) { return a.axes.scales.a; }));
    columns.push_back(analysed_real("scale_b", "rms extent along the intermediate axis",
                                    [](const Analysis& a) { return a.axes.scales.b; }));
    columns.push_back(analysed_real("scale_c", "rms extent along the minor axis",
                                    [](const Analysis& a) { return a.axes.scales.c; }));
    columns.push_back(analysed_real("ratio_ba", "axis ratio b/a", [](const Analysis& a) {
        // Taken from the scales at full precision, so it can differ in the last digits from a
        // ratio of rounded numbers.
        return a.axes.scales.b / a.axes.scales.a;
    }));
    columns.push_back(analysed_real("ratio_ca", "axis ratio c/a", [](const Analysis& a) {
        return a.axes.scales.c / a.axes.scales.a;
    }));
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const std::string label(kPlaneLabels[plane]);
        for (size_t parameter = 0; parameter < kFitParameterCount; ++parameter) {
            // One set of columns serves the three kinds of fit: plane_fit_value decides when the
            // row is made which of them fills the cell. plane and parameter are captured by value,
            // as the loops are over by then.
            columns.push_back(column(
                label + "_" + std::string(kFitColumnSuffixes[parameter]), EcsvType::Float64,
                std::string(kFitDescriptions[parameter]) + ", plane " + label,
                [plane, parameter](const CatalogueResult& r) {
                    double value = 0.0;
                    return plane_fit_value(r.planes[plane], parameter, value) ? real_cell(value)
                                                                              : missing_cell();
                }));
        }
    }
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const std::string label(kPlaneLabels[plane]);
        columns.push_back(analysed_column(
            label + "_re_circular", EcsvType::Float64,
            "projected half-light radius of the circular radius, plane " + label,
            [plane](const Analysis& a) { return real_cell(a.planes[plane].re_circular); }));
        columns.push_back(analysed_column(
            label + "_re_elliptical", EcsvType::Float64,
            "projected half-light radius of the profiles' elliptical radius, plane " + label,
            [plane](const Analysis& a) { return real_cell(a.planes[plane].re_elliptical); }));
    }
    // Used twice: for the line of sight of the projected radii and, further down, for the
    // components of the axis directions.
    constexpr std::array<std::string_view, 3> kAxisNames = {"x", "y", "z"};
    for (size_t axis = 0; axis < 3; ++axis) {
        const std::string name(kAxisNames[axis]);
        columns.push_back(analysed_column(
            name + "_re", EcsvType::Float64, "projected half-light radius seen along " + name,
            [axis](const Analysis& a) { return real_cell(a.line_of_sight_re[axis]); }));
    }
    columns.push_back(analysed_column(
        "shape", EcsvType::String, "how the shape was measured: single, iterative or reduced",
        [](const Analysis& a) { return text_cell(shape_method_name(a.shape.method)); }));
    columns.push_back(analysed_column(
        "shape_iterations", EcsvType::Int64, "moment tensors computed for the shape",
        [](const Analysis& a) { return integer_cell(a.shape.iterations); }));
    columns.push_back(
        analysed_column("shape_converged", EcsvType::Bool, "whether the shape's axes settled",
                        [](const Analysis& a) { return bool_cell(a.shape.converged); }));
    constexpr std::array<std::string_view, 3> kAxisLabels = {"a", "b", "c"};
    for (size_t axis = 0; axis < 3; ++axis) {
        for (size_t component = 0; component < 3; ++component) {
            const std::string name =
                "axis_" + std::string(kAxisLabels[axis]) + "_" + std::string(kAxisNames[component]);
            columns.push_back(
                analysed_column(name, EcsvType::Float64,
                                "unit direction of axis " + std::string(kAxisLabels[axis]) + ", " +
                                    std::string(kAxisNames[component]) + " component",
                                [axis, component](const Analysis& a) {
                                    // The axes are the columns of the matrix: the first index is
                                    // the x, y or z component, the second the axis. For axis_b_z
                                    // that is e[2][1]; exchanging the two would write the
                                    // transposed matrix.
                                    return real_cell(a.shape.axes.directions.e[component][axis]);
                                }));
        }
    }
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const std::string label(kPlaneLabels[plane]);
        for (size_t parameter = 0; parameter < kFitParameterCount; ++parameter) {
            // The errors stand apart from their values, behind the shape's columns; they share the
            // suffix and add "_err".
            columns.push_back(column(
                label + "_" + std::string(kFitColumnSuffixes[parameter]) + "_err",
                EcsvType::Float64,
                "error of the " + std::string(kFitDescriptions[parameter]) + ", plane " + label +
                    " (weighted fits; likelihood fits: Sersic only)",
                [plane, parameter](const CatalogueResult& r) {
                    double error = 0.0;
                    return plane_fit_error(r.planes[plane], parameter, error) ? real_cell(error)
                                                                              : missing_cell();
                }));
        }
        for (const Chi2Column& chi2 : kChi2Columns) {
            columns.push_back(
                column(label + "_" + std::string(chi2.suffix), EcsvType::Float64,
                       std::string(chi2.description) + ", plane " + label +
                           " (weighted fits; likelihood fits: Sersic only)",
                       [plane, field = chi2.field](const CatalogueResult& r) {
                           double value = 0.0;
                           const PlaneOutcome& p = r.planes[plane];
                           // With likelihood fits present the weighted numbers are not looked at.
                           // The Sersic column then takes the likelihood fit's chi2r, provided
                           // that it was fitted, and the King column stays missing, because that
                           // model has columns of its own.
                           if (!p.fits.empty()) {
                               const FitResult* fit = likelihood_fit(p, ProfileModel::Sersic);
                               return field == &WeightedFit::sersic_chi2r && fit != nullptr &&
                                              fit->status != FitStatus::NotFitted
                                          ? real_cell(fit->chi2r)
                                          : missing_cell();
                           }
                           return weighted_number(r.planes[plane], field, value) ? real_cell(value)
                                                                                 : missing_cell();
                       }));
        }
    }
    add_likelihood_columns(columns, units);
    // Asked for with the fits whether or not this run makes a bootstrap, so that the columns do
    // not depend on it.
    for (ResultColumn& c : bootstrap_result_columns(units, true)) columns.push_back(std::move(c));
    // Has to come after the last column is added. A unit that was set earlier is kept, and the
    // others are found by name.
    for (ResultColumn& c : columns) {
        if (c.column.unit.empty()) c.column.unit = unit_of_column(c.column.name, units);
    }
    return columns;
}

// Keeps the order of `columns`. The header made from this and the rows of result_row line up
// because both go through the same list.
std::vector<EcsvColumnInfo> result_table_columns(std::span<const ResultColumn> columns) {
    std::vector<EcsvColumnInfo> table;
    table.reserve(columns.size());
    for (const ResultColumn& c : columns) table.push_back(c.column);
    return table;
}

// Gives one cell for each column, a missing one included, so the row has as many cells as the
// header has names.
std::vector<EcsvCell> result_row(std::span<const ResultColumn> columns,
                                 const CatalogueResult& result) {
    std::vector<EcsvCell> row;
    row.reserve(columns.size());
    for (const ResultColumn& c : columns) row.push_back(c.cell(result));
    return row;
}

// A file of its own, because flock holds on to the open file and not to its name: a lock on
// results.ecsv would go along when that file is renamed to be kept.
const std::string_view kResultsLockName = ".results.ecsv.lock";

namespace {

// Where the table's failures are placed in their messages.
constexpr std::string_view kPlace = "starprofile-run";

// For problems that the user has to settle, such as a folder standing in the table's place; they
// are raised as usage errors with the path as subject.
[[noreturn]] void throw_table_usage(const std::string& path, const std::string& problem) {
    Error e;
    e.kind = ErrorKind::Usage;
    e.subject = path;
    e.detail = path + ": " + problem;
    throw_error(std::move(e));
}

// What a table's header says that a merge must agree on: each column's
// "name: ..., datatype: ..." and each meta entry as key and value text, the
// program's own entry aside (a later version may add rows to a table).
struct HeaderFacts {
    // In file order, which the comparison in merge_problem depends on.
    std::vector<std::string> columns;
    std::vector<std::pair<std::string, std::string>> meta;
};

// Reads the facts out of the header's comment lines. Column entries and meta entries both look
// like "# - {...}", so the section that a line stands in tells them apart.
HeaderFacts header_facts(std::span<const std::string> lines) {
    constexpr std::string_view kEntry = "# - {";
    HeaderFacts facts;
    bool in_meta = false;
    for (const std::string& line : lines) {
        // The meta section runs from this line to the schema line; entries outside it are taken as
        // columns.
        if (line == "# meta: !!omap") in_meta = true;
        if (line.starts_with("# schema:")) in_meta = false;
        // starts_with is tested first, so back() is not called on an empty line. A match that ends
        // in "}" has at least six characters, as kEntry itself ends in "{", and the length
        // computed below cannot wrap around.
        if (!line.starts_with(kEntry) || line.back() != '}') continue;
        const std::string_view entry =
            std::string_view(line).substr(kEntry.size(), line.size() - kEntry.size() - 1);
        if (!in_meta) {
            // Cuts the description off: "name: r50, datatype: float64, description: ..." becomes
            // "name: r50, datatype: float64". Rewording a description thus does not part a table
            // from its earlier rows.
            facts.columns.emplace_back(entry.substr(0, entry.find(", description: ")));
            continue;
        }
        // "key: value" is split at the first colon and space, so the value may contain more of
        // them. An entry without one becomes a key with an empty value.
        const size_t colon = entry.find(": ");
        std::string key(entry.substr(0, colon));
        if (key == "program") continue;
        facts.meta.emplace_back(std::move(key),
                                colon == std::string_view::npos ? "" : entry.substr(colon + 2));
    }
    return facts;
}

std::string meta_value(const HeaderFacts& facts, const std::string& key) {
    for (const auto& [name, value] : facts.meta) {
        if (name == key) return value;
    }
    // A key that the table lacks reads as "none", both for the comparison and in the message shown
    // to the user.
    return "none";
}

// Why the earlier table cannot take this run's rows, or "".
std::string merge_problem(const HeaderFacts& earlier, const HeaderFacts& now) {
    // The vectors are compared in order, so the same columns in another order do not match. The
    // earlier rows are kept as text and could not be rearranged.
    if (earlier.columns != now.columns) return "it has other columns than this run writes";
    // The keys of both tables are gathered, as a setting present in just one of them must be
    // noticed too. Keys found in both are compared twice, with the same outcome.
    std::vector<std::string> keys;
    for (const auto& entry : now.meta) keys.push_back(entry.first);
    for (const auto& entry : earlier.meta) keys.push_back(entry.first);
    for (const std::string& key : keys) {
        const std::string before = meta_value(earlier, key);
        const std::string here = meta_value(now, key);
        if (before != here) {
            // The first difference is enough for the message. With a key "p" it might read: it
            // holds results made with p 1 where this run has 2.
            return "it holds results made with " + key + " " + before + " where this run has " +
                   here;
        }
    }
    return {};
}

// The first free name results.ecsv.N.
std::string kept_name(const std::string& path) {
    for (int n = 1;; ++n) {
        const std::string name = path + "." + std::to_string(n);
        struct stat st;
        // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
        // The numbers start at 1: results.ecsv.1, then results.ecsv.2.
        if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
}

// The hex text keeps apart names that look the same once their bytes are escaped. REQUIRES:
// table.key_column and table.hex_column are set and the fields are in this table's column order.
std::string row_key(std::span<const std::string> fields, const ResultsTable& table) {
    return fields[table.key_column] + '\n' + fields[table.hex_column];
}

size_t column_index(std::span<const EcsvColumnInfo> columns, std::string_view name) {
    // The name must be among the columns: 0 is also the index returned when it is not.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name) return i;
    }
    return 0;
}

// The text of the file at `path`, or false when there is none.
bool read_whole_file(const std::string& path, std::string& text) {
    // Opened as binary so that the bytes arrive unchanged; the rows are later written back as the
    // same text.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = std::move(all).str();
    return true;
}

// Writes the table from memory: the header, then the rows in their order. The replacement is
// committed after the last row, and table.file.file is then the file that further rows go to.
void write_whole_table(ResultsTable& table) {
    open_replacement_file(table.file.file, table.folder, kResultsTableName, kPlace);
    write_output(table.file.file, table.header);
    for (const std::string& row : table.rows) write_output(table.file.file, row);
    commit_replacement_file(table.file.file);
}

}  // namespace

// Takes the lock for this run and returns "" or the message why it cannot be had. On success
// table.lock_fd keeps the descriptor open, and the lock lasts until finish_results_table closes it
// or the process ends.
std::string lock_results_folder(ResultsTable& table, const std::string& folder) {
    const std::string path = path_in_directory(folder, kResultsLockName);
    // The file is created when absent and otherwise reused, so one left by an earlier run does no
    // harm: the lock counts, not the file's existence. O_CLOEXEC keeps the descriptor out of
    // programs that this one starts, which could otherwise hold the lock after it has ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return path + ": the lock file cannot be had: " + std::strerror(errno);
    for (;;) {
        // LOCK_NB makes a busy lock fail at once, so the user gets a message instead of a silent
        // wait.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        // Saved before close, which may change errno.
        const int error_number = errno;
        ::close(fd);
        if (error_number == EWOULDBLOCK) {
            return "another starprofile-run is writing into " + folder + " (it holds " + path +
                   "); wait for it to end or give another --output";
        }
        return path + ": the lock cannot be taken: " + std::strerror(error_number);
    }
    table.lock_fd = fd;
    return {};
}

// Prepares the table in `folder` and returns a note for the user when an earlier table had to be
// set aside, else "". Throws when the table cannot be put in place. REQUIRES: table.keys and
// table.rows are empty.
std::string open_results_table(ResultsTable& table, const std::string& folder,
                               std::span<const EcsvColumnInfo> columns,
                               std::span<const EcsvMeta> meta, bool overwrite) {
    table.folder = folder;
    table.header = ecsv_header(columns, meta);
    // row_key needs these two indices, so they are set before the first row is looked at.
    table.key_column = column_index(columns, "catalogue");
    table.hex_column = column_index(columns, "catalogue_hex");
    table.file.column_count = columns.size();
    const std::string path = path_in_directory(folder, kResultsTableName);
    struct stat st;
    // lstat looks at the path itself, so a symbolic link is refused too, even one to a regular
    // file. A path that does not exist passes and is created below.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw_table_usage(path, S_ISDIR(st.st_mode) ? "cannot be created: Is a directory"
                                                    : "cannot be created: it is not a file");
    }
    std::string earlier;
    EcsvText text;
    std::string problem;
    // With `overwrite` the earlier file is not read at all: no rows are taken over, no copy is
    // kept and no note is returned.
    if (!overwrite && read_whole_file(path, earlier)) {
        problem = read_ecsv_text(earlier, text);
        if (!problem.empty()) {
            problem = "it cannot be read back as a results table (" + problem + ")";
        } else {
            EcsvText now;
            // This run's header goes through the same reader as the earlier one, so both are
            // compared in the same form and the way ecsv_header writes does not matter.
            read_ecsv_text(table.header, now);
            problem = merge_problem(header_facts(text.header), header_facts(now.header));
            // The names in the table's own heading line are compared as well as the columns
            // described in the comments above it.
            if (problem.empty() && text.names != now.names) {
                problem = "it has other columns than this run writes";
            }
        }
    }
    std::string note;
    if (!problem.empty()) {
        // An earlier table that cannot be continued is renamed, not deleted: results.ecsv becomes,
        // say, results.ecsv.1.
        const std::string kept = kept_name(path);
        // If the rename fails the run stops here, before write_whole_table would put a new table
        // over the old results.
        if (std::rename(path.c_str(), kept.c_str()) != 0) {
            throw_table_usage(
                path, problem + ", and it cannot be kept as " + kept + ": " + std::strerror(errno));
        }
        note = path + ": " + problem + "; it is kept as " + kept + " and a new table is begun";
        // The rows of the table set aside must not enter the new one, though they may have been
        // read without a problem.
        text.rows.clear();
    }
    {
        // A catalogue listed twice (a run killed before its table was
        // finished): the later row is the newer one and takes the first's place.
        for (const EcsvText::Row& row : text.rows) {
            // The indices of this run's columns fit the earlier row, because the comparison above
            // has found the same columns in the same order.
            const std::string key = row_key(row.fields, table);
            const auto found = std::find(table.keys.begin(), table.keys.end(), key);
            if (found != table.keys.end()) {
                // The row keeps its place in the table: A, B, A' becomes A', B.
                table.rows[static_cast<size_t>(found - table.keys.begin())] = row.text;
            } else {
                table.keys.push_back(key);
                table.rows.push_back(row.text);
            }
        }
    }
    // Done even when there are no rows yet, so a table with its header is in place before the
    // first catalogue is added.
    write_whole_table(table);
    // Counts the bytes that write_whole_table has just written, header and rows; add_results_row
    // goes on from there. Anything more written to the file must be counted as well.
    table.file.file.kept_size = static_cast<int64_t>(table.header.size());
    for (const std::string& row : table.rows) {
        table.file.file.kept_size += static_cast<int64_t>(row.size());
    }
    return note;
}

// Puts a finished catalogue into the table, in memory and at the end of the file. REQUIRES:
// open_results_table was called and the cells come from result_row with the same columns.
void add_results_row(ResultsTable& table, std::span<const EcsvCell> cells) {
    const std::string text = ecsv_row(cells);
    std::vector<std::string> fields;
    fields.reserve(cells.size());
    // Rebuilds the fields in the form in which they are read back from the file, so that a
    // catalogue of this run finds its row from an earlier one. Text is escaped as in the file;
    // cells of another kind are left empty, as the key uses text columns.
    for (const EcsvCell& cell : cells)
        fields.push_back(cell.kind == EcsvCell::Kind::Text ? utf8_escaped(cell.text)
                                                           : std::string());
    const std::string key = row_key(fields, table);
    const auto found = std::find(table.keys.begin(), table.keys.end(), key);
    if (found != table.keys.end()) {
        table.rows[static_cast<size_t>(found - table.keys.begin())] = text;
        // The file still holds the older row at this point, since rows are just appended. The flag
        // tells finish_results_table to write the table anew from memory.
        table.replaced = true;
    } else {
        table.keys.push_back(key);
        table.rows.push_back(text);
    }
    // Appended even when it replaces a row. If the run ends early, the file has both, and the next
    // open_results_table lets the later one win.
    write_output(table.file.file, text);
    // Flushed after each row, so the catalogues done so far do not wait in a buffer until the end
    // of the run.
    flush_output_file(table.file.file);
    table.file.file.kept_size += static_cast<int64_t>(text.size());
}

// Ends the run's work on the table; no row may be added afterwards.
void finish_results_table(ResultsTable& table) {
    // Without a replaced row the appended file already equals the rows in memory, and rewriting it
    // would gain nothing. Otherwise the open file is let go first, as write_whole_table opens its
    // replacement in the same table.file.file.
    if (table.replaced) {
        abandon_output_file(table.file.file);
        write_whole_table(table);
    }
    close_output_file(table.file.file);
    // Closing the descriptor releases the lock. It comes after the table is closed, so another run
    // cannot begin while this one is still writing.
    if (table.lock_fd >= 0) ::close(table.lock_fd);
    // Marks the lock as given up, so that a second call does not close a descriptor number that
    // has since been given to another file.
    table.lock_fd = -1;
}
