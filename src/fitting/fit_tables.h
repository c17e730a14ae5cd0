#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fitting/profile_fit.h"
#include "io/ecsv_table.h"
#include "io/units.h"

/// The files of a plane's likelihood fits (profile_fit.h), beside its
/// profile table:
///
///   <plane>_fits.ecsv    one row per model: model, status, reason, deviance,
///                        dof, chi2r (deviance / dof), p_value, annuli_used,
///                        then a value column and an `_err` column for every
///                        parameter any model has (ie re n w0 r0 sigma0 rt c
///                        k rc a total gamma), missing where the row's model
///                        has no such parameter; each with its unit. After a
///                        bootstrap each parameter also has `_boot_err`
///                        beside `_err` (the standard deviation of its fits
///                        over the resamples, in its unit) and the table a
///                        boot_used column (the resamples whose fit of the
///                        row's model has values); without one these columns
///                        are absent, and the meta's bootstrap entry (0) and
///                        bootstrap_errors say so. The meta
///                        holds the caller's entries, kappa (sum L^2 / sum L),
///                        the fitted range and each model's formula
///                        (<model>_formula) and correlation matrix
///                        (<model>_correlation, row-major, in the order of its
///                        parameters).
///   <plane>_models.ecsv  one row per annulus of the profile: r_inner,
///                        r_outer, r_rep, fitted (bool: the annulus lies in
///                        the fitted range) and for each model its mean
///                        surface density over the annulus (the expected
///                        light over the area, what the likelihood compares
///                        with the data), NaN where it is not fitted.

/// "<label>_fits.ecsv", "<label>_models.ecsv".
std::string fits_table_file_name(std::string_view label);
std::string models_table_file_name(std::string_view label);

/// Every parameter name of every model, in the order of the table's columns.
std::vector<std::string> all_fit_parameter_names();

/// The unit of a model's parameter in these table units ("" for a pure
/// number or an unknown unit).
std::string fit_parameter_unit(ProfileModel model, std::string_view parameter,
                               const TableUnits& units);

/// A plane's bootstrap of its fits (bootstrap.h: fit_errors and fits_used
/// of the plane), in the order of the fits; empty spans for a bootstrap
/// without fits.
struct FitTableBootstrap {
    int32_t resamples = 0;
    uint64_t seed = 0;
    std::span<const std::vector<double>> errors;  // [model][parameter]
    std::span<const int32_t> used;                // [model]
};

/// Writes both files into `directory`, for the fits of `input`
/// (fit_input_from_table of `table`), with the bootstrap's columns when
/// `bootstrap` is given. A failed open, write or close throws the output
/// failure.
void write_fit_tables(std::string_view directory, std::string_view label, const FitInput& input,
                      const ProfileTable& table, std::span<const FitResult> fits,
                      std::span<const EcsvMeta> meta, const TableUnits& units,
                      const FitTableBootstrap* bootstrap = nullptr);
