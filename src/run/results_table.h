#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "io/ecsv.h"
#include "io/units.h"
#include "run/catalogue_result.h"

/// The columns of results.ecsv: one row per catalogue, in command-line order.
/// Each column is its ECSV description and the function that gives its cell
/// for a catalogue (missing where the catalogue has no such value). A new
/// column is one more entry in result_columns().

extern const std::string_view kResultsTableName;  // "results.ecsv"

struct ResultColumn {
    EcsvColumnInfo column;
    std::function<EcsvCell(const CatalogueResult&)> cell;
};

/// catalogue, status, message, particles, centre_x/y/z, r50, inside_r50,
/// scale_a/b/c, ratio_ba, ratio_ca (of the chosen shape), then for each plane
/// P of ab, ac, bc: P_sersic_ie, P_sersic_re, P_sersic_n, P_king_k, P_king_rc,
/// P_king_rt (from the weighted fit when one was read, else the summary);
/// then P_re_circular and P_re_elliptical for each plane; x_re, y_re, z_re;
/// shape, shape_iterations, shape_converged (bool); axis_a_x, axis_a_y,
/// axis_a_z, axis_b_x, ..., axis_c_z (axis_k_j = directions.e[j][k]); and for
/// each plane the weighted fit's P_<parameter>_err of the six parameters,
/// P_sersic_chi2r and P_king_chi2r.
/// Each column carries its unit of `units` (lengths, surface densities,
/// lights) where known; ratios, counts and angles' columns say so in
/// their descriptions.
std::vector<ResultColumn> result_columns(const TableUnits& units = {});

std::vector<EcsvColumnInfo> result_table_columns(std::span<const ResultColumn> columns);

std::vector<EcsvCell> result_row(std::span<const ResultColumn> columns,
                                 const CatalogueResult& result);
