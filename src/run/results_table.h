#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
/// `time_unit` (--time-unit) is the unit of the time column; the rows'
/// time_unit column names each row's own (the header's where none is given).
std::vector<ResultColumn> result_columns(const TableUnits& units = {},
                                         const std::string& time_unit = {});

/// The bootstrap's columns among those (fitting/bootstrap.h): r50_err,
/// ratio_ba_err, ratio_ca_err, the ratios' noise floor ratio_ba_sphere,
/// ratio_ca_sphere and their _spread, axis_<k>_angle_err (degrees),
/// P_re_circular_err, P_re_elliptical_err, x_re_err, y_re_err, z_re_err and,
/// with `fits`, P_<model>_<parameter>_boot_err of every likelihood fit; each
/// missing without a bootstrap.
std::vector<ResultColumn> bootstrap_result_columns(const TableUnits& units, bool fits);

std::vector<EcsvColumnInfo> result_table_columns(std::span<const ResultColumn> columns);

std::vector<EcsvCell> result_row(std::span<const ResultColumn> columns,
                                 const CatalogueResult& result);

/// results.ecsv as a run keeps it: locked against other runs for the whole
/// run, holding the rows of earlier runs into the folder, one row a
/// catalogue. A catalogue analysed again replaces its earlier row in place;
/// a new one is appended. The file is never left part-way through a row:
/// it is started (or rewritten) by a temporary renamed over it, and a row
/// whose write fails is cut off again. While a run goes on, a catalogue's
/// new row is appended after its earlier one; finish_results_table leaves
/// only the new one (a run killed before that leaves both, the later the
/// newer, and the next run into the folder keeps only the later).
struct ResultsTable {
    int lock_fd = -1;
    std::string folder;
    std::string header;
    std::vector<std::string> keys;  // of each row: the catalogue's fields as written
    std::vector<std::string> rows;  // each row's text
    size_t key_column = 0;          // "catalogue"
    size_t hex_column = 0;          // "catalogue_hex"
    bool replaced = false;          // a row of this run stands after its earlier one
    EcsvFile file;
};

/// The lock file in the output folder, ".results.ecsv.lock".
extern const std::string_view kResultsLockName;

/// Takes the folder's lock (flock on kResultsLockName, made when missing),
/// held until finish_results_table or the end of the process. "" when it is
/// had; otherwise one English line: another run holds it, or why the lock
/// file cannot be had.
std::string lock_results_folder(ResultsTable& table, const std::string& folder);

/// Starts results.ecsv in `folder` with the given columns and meta: afresh
/// when `overwrite` or when there is none, otherwise with the rows of the one
/// there. An earlier table that cannot take this run's rows (made with other
/// columns or other meta, the "program" entry aside, or not readable as a
/// table) is kept under the first free name results.ecsv.N and the run starts
/// afresh; the returned line says so ("" otherwise). Throws the usage failure
/// when something other than a file holds the name, the output failure when
/// the table cannot be written.
std::string open_results_table(ResultsTable& table, const std::string& folder,
                               std::span<const EcsvColumnInfo> columns,
                               std::span<const EcsvMeta> meta, bool overwrite);

/// Adds the row of one catalogue (result_row's cells) and has it in the file
/// at once. A failed write throws the output failure, the file cut back to
/// its rows before; no more rows are written then.
void add_results_row(ResultsTable& table, std::span<const EcsvCell> cells);

/// Leaves one row a catalogue in the file (a rewrite by a temporary, when
/// some row was replaced) and closes it. A failure throws the output failure
/// with the file whole (its rows, or its rows before the rewrite).
void finish_results_table(ResultsTable& table);
