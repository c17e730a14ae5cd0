#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "io/ecsv.h"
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
/// scale_a/b/c, ratio_ba, ratio_ca, then for each plane P of ab, ac, bc:
/// P_sersic_ie, P_sersic_re, P_sersic_n, P_king_k, P_king_rc, P_king_rt.
std::vector<ResultColumn> result_columns();

std::vector<EcsvColumnInfo> result_table_columns(std::span<const ResultColumn> columns);

std::vector<EcsvCell> result_row(std::span<const ResultColumn> columns,
                                 const CatalogueResult& result);
