/*
 * Turns the fits of one plane into two ECSV tables, one with a row per model and one with a row
 * per annulus. Columns are filled in memory in the order of the fits, so row m belongs to fits[m]
 * and to entry m of the bootstrap's spans. The parameter columns are the union over the models,
 * which lets models with different parameters share one table. In the second table row j is
 * annulus j of both the fit input and the profile table.
 */
#include "fitting/fit_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows are not separated, so a reader needs the number of parameters to recover the matrix: with
// three, entry 5 counted from 0 is row 1, column 2. An empty correlation gives "[]".
std::string correlation_text(const FitResult& fit) {
    std::string text = "[";
    for (size_t i = 0; i < fit.correlation.size(); ++i) {
        if (i > 0) text += ", ";
        text += ecsv_real(fit.correlation[i]);
    }
    return text + "]";
}

// The annuli of the fitted range: those lying wholly within its limits.
bool in_fitted_range(const FitInput& in, size_t j) {
    // An annulus that straddles a limit is out: with fit_rmax 10, one from 8 to 10 counts and one
    // from 8 to 12 does not. An absent limit leaves its side open. The negated comparisons also
    // exclude an annulus whose edge is NaN when that side has a limit.
    if (in.fit_rmin && !(in.r_inner[j] >= *in.fit_rmin)) return false;
    if (in.fit_rmax && !(in.r_outer[j] <= *in.fit_rmax)) return false;
    return true;
}

}  // namespace

// The plotting script opens the label with this same suffix, and likewise for the models table, so
// a new name must be changed there too.
std::string fits_table_file_name(std::string_view label) {
    return std::string(label) + "_fits.ecsv";
}

std::string models_table_file_name(std::string_view label) {
    return std::string(label) + "_models.ecsv";
}

// A name keeps the place of its first appearance and later repeats are skipped, so models with
// parameters (a, b) and (b, c) would give a, b, c. Reordering kProfileModels can therefore reorder
// the table's columns.
std::vector<std::string> all_fit_parameter_names() {
    std::vector<std::string> names;
    for (const ProfileModel model : kProfileModels) {
        for (const std::string_view name : profile_model_parameters(model)) {
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.emplace_back(name);
            }
        }
    }
    return names;
}

std::string fit_parameter_unit(ProfileModel model, std::string_view parameter,
                               const TableUnits& units) {
    const std::span<const std::string_view> names = profile_model_parameters(model);
    const std::span<const ParameterUnit> powers = profile_model_units(model);
    // Names and powers are parallel lists; stopping at the shorter one gives a parameter without
    // an entry the empty unit. The weight's power is passed on only as zero or nonzero.
    for (size_t i = 0; i < names.size() && i < powers.size(); ++i) {
        if (names[i] != parameter) continue;
        return unit_of(units, powers[i].length, powers[i].weight != 0);
    }
    return "";
}

// The annulus count is taken from input.r_inner, and in_fitted_range indexes r_outer by the same j
// unchecked, so r_outer must be at least as long.
void write_fit_tables(std::string_view directory, std::string_view label, const FitInput& input,
                      const ProfileTable& table, std::span<const FitResult> fits,
                      std::span<const EcsvMeta> meta, const TableUnits& units,
                      const FitTableBootstrap* bootstrap) {
    const size_t rows = fits.size();
    std::vector<EcsvColumn> columns;
    columns.emplace_back("model", EcsvType::String);
    columns.emplace_back("status", EcsvType::String);
    columns.emplace_back("reason", EcsvType::String);
    columns.emplace_back("deviance", EcsvType::Float64);
    columns.emplace_back("dof", EcsvType::Int64);
    columns.emplace_back("chi2r", EcsvType::Float64);
    columns.emplace_back("p_value", EcsvType::Float64);
    columns.emplace_back("annuli_used", EcsvType::Int64);
    // The indices are the positions of the columns added above, so inserting one in the middle
    // shifts those after it. The vector filled must match the column's type: texts, reals or
    // integers.
    for (const FitResult& fit : fits) {
        columns[0].texts.emplace_back(profile_model_name(fit.model));
        columns[1].texts.emplace_back(fit_status_name(fit.status));
        columns[2].texts.push_back(fit.reason);
        columns[3].reals.push_back(fit.deviance);
        columns[4].integers.push_back(fit.dof);
        columns[5].reals.push_back(fit.chi2r);
        columns[6].reals.push_back(fit.p_value);
        columns[7].integers.push_back(fit.annuli_used);
    }
    if (bootstrap != nullptr) {
        EcsvColumn used("boot_used", EcsvType::Int64);
        for (size_t m = 0; m < rows; ++m) {
            // A bootstrap without fits has empty spans, so its models count 0 resamples and the
            // column still gets one entry per row.
            used.integers.push_back(m < bootstrap->used.size() ? bootstrap->used[m] : 0);
        }
        columns.push_back(std::move(used));
    }
    for (const std::string& name : all_fit_parameter_names()) {
        EcsvColumn value(name, EcsvType::Float64);
        EcsvColumn error(name + "_err", EcsvType::Float64);
        EcsvColumn spread(name + "_boot_err", EcsvType::Float64);
        for (size_t m = 0; m < rows; ++m) {
            const FitResult& fit = fits[m];
            value.reals.push_back(fit.value(name));
            error.reals.push_back(fit.error(name));
            const std::string unit = fit_parameter_unit(fit.model, name, units);
            // One unit serves the whole column, though each row's model is asked for it. A model
            // without the parameter answers "", which must not erase the unit another model gave;
            // the last nonempty answer stands.
            if (!unit.empty()) value.unit = error.unit = spread.unit = unit;
            if (bootstrap == nullptr) continue;
            const std::span<const std::string_view> names = profile_model_parameters(fit.model);
            const auto k = std::find(names.begin(), names.end(), name);
            // For a parameter the model lacks, find returns the end and `at` equals the number of
            // names. With three parameters and three errors, 3 < 3 fails and the cell becomes NaN.
            const size_t at = static_cast<size_t>(k - names.begin());
            const bool known = m < bootstrap->errors.size() && at < bootstrap->errors[m].size();
            spread.reals.push_back(known ? bootstrap->errors[m][at] : kNaN);
        }
        columns.push_back(std::move(value));
        columns.push_back(std::move(error));
        if (bootstrap != nullptr) columns.push_back(std::move(spread));
    }
    std::vector<EcsvMeta> all(meta.begin(), meta.end());
    // Equal lights L give kappa = L; lights 1 and 3 give 10 / 4 = 2.5. The plotting script reads
    // this entry to scale its residuals, and falls back to 1 as well when it is absent.
    const double kappa = input.light_sum > 0.0 && input.light_square_sum > 0.0
                             ? input.light_square_sum / input.light_sum
                             : 1.0;
    all.push_back(number_meta("kappa", kappa));
    all.push_back(input.fit_rmin ? number_meta("fit_rmin", *input.fit_rmin)
                                 : EcsvMeta{"fit_rmin", "none (the innermost annulus)"});
    all.push_back(input.fit_rmax ? number_meta("fit_rmax", *input.fit_rmax)
                                 : EcsvMeta{"fit_rmax", "none (the outermost annulus)"});
    all.push_back(number_meta("poor_fit_p_value", kPoorFitPValue));
    if (bootstrap != nullptr) {
        all.push_back(integer_meta("bootstrap", bootstrap->resamples));
        // Written as decimal text, the unsigned 64-bit seed keeps all its digits; a double would
        // be exact only up to 2^53.
        all.push_back(EcsvMeta{"seed", std::to_string(bootstrap->seed), true});
        all.push_back({"bootstrap_errors",
                       "<parameter>_boot_err: the standard deviation of the parameter over the "
                       "resamples whose fit of the model has values (boot_used of them)"});
    } else {
        all.push_back(integer_meta("bootstrap", 0));
        all.push_back({"bootstrap_errors",
                       "none: no bootstrap was run (--bootstrap B), so the table has no "
                       "_boot_err columns"});
    }
    // The model's name prefixes each key, so the entries of different models stay apart. The
    // parameter list is what gives the correlation's rows and columns their meaning.
    for (const FitResult& fit : fits) {
        const std::string model(profile_model_name(fit.model));
        all.push_back({model + "_formula", std::string(profile_model_formula(fit.model))});
        std::string names;
        for (const std::string& name : fit.names) names += (names.empty() ? "" : " ") + name;
        all.push_back({model + "_parameters", names});
        all.push_back({model + "_correlation", correlation_text(fit)});
    }
    // Without fits neither file is written, even when the profile has annuli.
    if (rows == 0) return;
    write_ecsv_table(directory, fits_table_file_name(label), columns, all, "write_fit_tables");

    std::vector<EcsvColumn> model_columns;
    model_columns.emplace_back("r_inner", EcsvType::Float64, input.r_inner);
    model_columns.emplace_back("r_outer", EcsvType::Float64, input.r_outer);
    model_columns.emplace_back("r_rep", EcsvType::Float64, table.r_rep);
    // Only the three radius columns exist at this point; the flag and the densities are added
    // later and so do not receive the length unit.
    for (EcsvColumn& c : model_columns) c.unit = units.length;
    EcsvColumn fitted("fitted", EcsvType::Bool);
    for (size_t j = 0; j < input.r_inner.size(); ++j) {
        fitted.integers.push_back(in_fitted_range(input, j) ? 1 : 0);
    }
    model_columns.push_back(std::move(fitted));
    for (const FitResult& fit : fits) {
        EcsvColumn c(std::string(profile_model_name(fit.model)), EcsvType::Float64);
        c.unit = units.density;
        const std::vector<double> light = model_annulus_light(fit, input);
        for (size_t j = 0; j < input.r_inner.size(); ++j) {
            // Light over area is the mean density: light 12 over area 4 gives 3. A missing, zero
            // or NaN area, or a light vector that ends early, gives NaN, so the column keeps one
            // entry per annulus.
            const double a = j < table.area.size() ? table.area[j] : kNaN;
            c.reals.push_back(j < light.size() && a > 0.0 ? light[j] / a : kNaN);
        }
        model_columns.push_back(std::move(c));
    }
    // Starts again from the caller's entries, so kappa, the range and the formulas stand in the
    // fits table alone.
    std::vector<EcsvMeta> model_meta(meta.begin(), meta.end());
    write_ecsv_table(directory, models_table_file_name(label), model_columns, model_meta,
                     "write_fit_tables");
}
