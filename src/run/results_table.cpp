#include "run/results_table.h"

#include <string>

#include "profiles/analysis.h"

const std::string_view kResultsTableName = "results.ecsv";

std::string_view status_name(CatalogueStatus status) {
    switch (status) {
        case CatalogueStatus::Ok:
            return "ok";
        case CatalogueStatus::FitMissing:
            return "fit-missing";
        case CatalogueStatus::Failed:
            return "failed";
    }
    return "failed";
}

namespace {

using Cell = std::function<EcsvCell(const CatalogueResult&)>;

ResultColumn column(std::string name, EcsvType type, std::string description, Cell cell) {
    return ResultColumn{EcsvColumnInfo{std::move(name), type, std::move(description)},
                        std::move(cell)};
}

// A real of the analysis, missing unless the catalogue was analysed.
ResultColumn analysed_real(std::string name, std::string description,
                           double (*value)(const CatalogueResult&)) {
    return column(std::move(name), EcsvType::Float64, std::move(description),
                  [value](const CatalogueResult& r) {
                      return r.analysed ? real_cell(value(r)) : missing_cell();
                  });
}

// The suffix of each fit parameter's column, in FitParameter order.
constexpr std::array<std::string_view, kFitParameterCount> kFitColumnSuffixes = {
    "sersic_ie", "sersic_re", "sersic_n", "king_k", "king_rc", "king_rt"};

constexpr std::array<std::string_view, kFitParameterCount> kFitDescriptions = {
    "Sersic central intensity Ie", "Sersic effective radius Re", "Sersic index n",
    "King normalisation k",        "King core radius rc",        "King tidal radius rt"};

}  // namespace

std::vector<ResultColumn> result_columns() {
    std::vector<ResultColumn> columns;
    columns.push_back(column("catalogue", EcsvType::String, "the catalogue as given",
                             [](const CatalogueResult& r) { return text_cell(r.catalogue); }));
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
            return r.read ? integer_cell(r.particles) : missing_cell();
        }));
    columns.push_back(analysed_real("centre_x", "robust luminosity-weighted centre, x",
                                    [](const CatalogueResult& r) { return r.centre.x; }));
    columns.push_back(analysed_real("centre_y", "robust luminosity-weighted centre, y",
                                    [](const CatalogueResult& r) { return r.centre.y; }));
    columns.push_back(analysed_real("centre_z", "robust luminosity-weighted centre, z",
                                    [](const CatalogueResult& r) { return r.centre.z; }));
    columns.push_back(analysed_real("r50", "half-light radius R50",
                                    [](const CatalogueResult& r) { return r.r50; }));
    columns.push_back(
        column("inside_r50", EcsvType::Int64, "particles within R50", [](const CatalogueResult& r) {
            return r.analysed ? integer_cell(r.inside_r50) : missing_cell();
        }));
    columns.push_back(analysed_real("scale_a", "rms extent of the core along its major axis",
                                    [](const CatalogueResult& r) { return r.scales.a; }));
    columns.push_back(analysed_real("scale_b", "rms extent along the intermediate axis",
                                    [](const CatalogueResult& r) { return r.scales.b; }));
    columns.push_back(analysed_real("scale_c", "rms extent along the minor axis",
                                    [](const CatalogueResult& r) { return r.scales.c; }));
    columns.push_back(analysed_real("ratio_ba", "axis ratio b/a", [](const CatalogueResult& r) {
        return r.scales.b / r.scales.a;
    }));
    columns.push_back(analysed_real("ratio_ca", "axis ratio c/a", [](const CatalogueResult& r) {
        return r.scales.c / r.scales.a;
    }));
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        const std::string label(kPlaneLabels[plane]);
        for (size_t parameter = 0; parameter < kFitParameterCount; ++parameter) {
            columns.push_back(
                column(label + "_" + std::string(kFitColumnSuffixes[parameter]), EcsvType::Float64,
                       std::string(kFitDescriptions[parameter]) + ", plane " + label,
                       [plane, parameter](const CatalogueResult& r) {
                           const PlaneOutcome& outcome = r.planes[plane];
                           return outcome.fitted ? real_cell(outcome.fit.values[parameter])
                                                 : missing_cell();
                       }));
        }
    }
    return columns;
}

std::vector<EcsvColumnInfo> result_table_columns(std::span<const ResultColumn> columns) {
    std::vector<EcsvColumnInfo> table;
    table.reserve(columns.size());
    for (const ResultColumn& c : columns) table.push_back(c.column);
    return table;
}

std::vector<EcsvCell> result_row(std::span<const ResultColumn> columns,
                                 const CatalogueResult& result) {
    std::vector<EcsvCell> row;
    row.reserve(columns.size());
    for (const ResultColumn& c : columns) row.push_back(c.cell(result));
    return row;
}
