#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "io/particle_set.h"
#include "run/catalogue_result.h"
#include "run/fits.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/results_table.h"

/// starprofile-run's work on one catalogue, for the front ends that spread a
/// batch over threads or machines (the Python module's analyse_many): the
/// same checks, the same files and the same row of results.ecsv as the
/// program, one catalogue at a time.

/// Standard output: each block is passed on at once; the first failure is
/// kept and reported at the end (the results are in the files regardless).
struct Console {
    int error_number = 0;
};

/// One run's settings and its console.
struct RunContext {
    RunOptions options;
    std::vector<int64_t> ids;  // --ids: the ids listed; empty without it
    AnalysisSettings settings;
    bool classic = true;  // settings_are_classic: the classic files, else profile tables
    RunFits fits = RunFits::Classic;
    /// Likelihood fits: whether their plots are drawn, and why not when they
    /// were asked for but cannot be.
    bool plots = false;
    std::string plot_problem;
    std::string interpreter;  // empty unless fits or plots are made
    Progress progress;
    Console console;
    /// Nothing is written to standard error (a failure is in the row).
    bool silent = false;
};

/// One catalogue of the run: a file, or the parts of a split snapshot named
/// together (read through the first of them, which reads them all).
struct CatalogueInput {
    std::string path;
    std::vector<std::string> parts;  // every part named, `path` first
    std::string folder;              // its folder's name below the output folder
};

/// Sets run.settings, run.classic and run.fits from run.options.
void settle_run(RunContext& run);

/// The catalogues of the options as the program takes them (the parts of a
/// split snapshot named together joined into one) with their folders' names
/// (--name). Returns the usage line of what stands in the way (a template
/// that fails, two catalogues with one folder, one in the table's name), ""
/// when nothing.
std::string plan_catalogues(const RunOptions& options, std::vector<CatalogueInput>& inputs);

/// Reads the --ids list into run.ids; the usage line when it cannot be read.
std::string read_run_ids(RunContext& run);

/// The columns of results.ecsv for these options (their units), and the
/// run's meta entries.
std::vector<ResultColumn> run_result_columns(const RunOptions& options);
std::vector<EcsvMeta> results_table_meta(const RunContext& run);

/// Reads, analyses and writes one catalogue into its folder below
/// run.options.output_dir, and makes its fits, as starprofile-run does.
/// Never throws: a failure is the result's status and message. `interrupt`
/// receives the signal that ended a fit (0 when none).
CatalogueResult analyse_catalogue(RunContext& run, const CatalogueInput& input, int& interrupt);

/// As analyse_catalogue for particles already in memory (mass and positions
/// filled, ids in id64 for --ids; the set is used up), `input.path` standing
/// for the catalogue's path in the row.
CatalogueResult analyse_catalogue_particles(RunContext& run, const CatalogueInput& input,
                                            ParticleSet& set, int& interrupt);
