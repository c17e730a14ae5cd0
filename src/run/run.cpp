#include "run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/analysis_checks.h"
#include "base/arrays.h"
#include "base/error.h"
#include "base/parallel.h"
#include "base/process.h"
#include "fitting/bootstrap.h"
#include "fitting/fit_plot_script.h"
#include "fitting/fit_script.h"
#include "fitting/fit_tables.h"
#include "fitting/profile_fit.h"
#include "fitting/weighted_fit_script.h"
#include "io/catalogue.h"
#include "io/ecsv.h"
#include "io/id_list.h"
#include "io/output_file.h"
#include "io/particle_set.h"
#include "io/snapshot_parts.h"
#include "profiles/profile.h"
#include "profiles/profile_table.h"
#include "run/batch.h"
#include "run/catalogue_result.h"
#include "run/fits.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/read_input.h"
#include "run/report.h"
#include "run/results_table.h"
#include "run/stem.h"
#include "structure/region.h"

namespace {

constexpr int kStatusDone = 0;
constexpr int kStatusTrouble = 1;
// Also returned when the interpreter is not ready or the output folder or table cannot be made:
// nothing has been analysed yet.
constexpr int kStatusUsage = 2;

// Where this front end's own failures are placed in their messages.
constexpr const char* kPlace = "starprofile-run";

// One message on standard error in one write (stderr is unbuffered).
void error_line(const std::string& text) {
    // Pending standard output goes out first, so that the two streams keep their order when they
    // share a terminal.
    std::fflush(stdout);
    const std::string line = std::string(kRunProgramName) + ": " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

int usage_error(const std::string& problem) {
    error_line(problem);
    std::fputs("Run with --help for more information.\n", stderr);
    return kStatusUsage;
}

void console_print(Console& console, const std::string& text) {
    if (console.error_number != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        // A short write may leave errno at 0, which would read as success here, so EIO stands in
        // for it.
        console.error_number = errno != 0 ? errno : EIO;
    }
}

// As a shell does when its command was interrupted: the process ends by the
// signal with its default action.
[[noreturn]] void end_by_signal(int signal) {
    std::fflush(stdout);
    raise_with_default_action(signal);
    std::_Exit(128 + signal);
}

// A line on standard error unless the run is silent.
void run_error_line(const RunContext& run, const std::string& text) {
    if (!run.silent) error_line(text);
}

// Returns a suffix for the progress text, with its leading space, or nothing when the size is
// unknown or meaningless, as for a pipe. 2,600,000 bytes give " (3 MB)" and 400,000 give " (0
// MB)".
std::string size_text(const std::string& path) {
    struct stat st;
    // Through this name a file redirected to standard input still shows its size.
    const char* name = path == "-" ? "/dev/stdin" : path.c_str();
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    constexpr double kMegabyte = 1e6;
    char text[48];
    std::snprintf(text, sizeof text, " (%.0f MB)", static_cast<double>(st.st_size) / kMegabyte);
    return text;
}

// The message of a failure: the core's description, led by the catalogue's
// path when the description names some other file (an output).
std::string failure_message(const Error& error, const std::string& path) {
    const std::string text = describe(error);
    // The description already names the catalogue in these cases, and a prefix would name it
    // twice.
    if (error.subject == catalogue_path(path) ||
        (path == "-" && error.subject == "standard input")) {
        return text;
    }
    return path + ": " + text;
}

// The one line for a catalogue without particles. The reader reports a file
// that cannot be opened with the system's word; its NoParticles means that
// the file opened and held no record.
Error sharpened(const Error& error, const std::string& path) {
    if (error.kind != ErrorKind::NoParticles || path == "-") return error;
    Error sharp = error;
    sharp.kind = ErrorKind::Catalogue;
    // With ENOENT the detail reads "cannot be opened: No such file or directory"; an error number
    // of 0 means that the file was opened and was empty of records.
    sharp.detail = error.error_number != 0
                       ? std::string("cannot be opened: ") + std::strerror(error.error_number)
                       : std::string("holds no particles");
    return sharp;
}

// A catalogue whose particles give no meaningful analysis.
[[noreturn]] void throw_analysis_failure(const std::string& path, std::string problem) {
    Error e;
    e.kind = ErrorKind::Catalogue;
    e.subject = catalogue_path(path);
    e.detail = std::move(problem);
    throw_error(std::move(e));
}

// Makes `folder` with its parents; returns why it cannot be had, or "".
std::string make_folder(const std::string& folder) {
    std::error_code ec;
    // This follows links, so a link to a folder is accepted as it is. The error_code overloads
    // report failures of the file system without throwing.
    if (std::filesystem::is_directory(folder, ec)) return {};
    // exists() follows links and is false for a dangling one, which would still block the name;
    // is_symlink() catches that case.
    if (std::filesystem::exists(folder, ec) || std::filesystem::is_symlink(folder, ec)) {
        return "a file of that name is in the way";
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.message();
    if (!std::filesystem::is_directory(folder, ec)) return "it was not made";
    return {};
}

// The catalogues of the command line in its order, the parts of one split
// snapshot (names <base>.<n><ext> holding HDF5 or Gadget snapshots) joined
// into one at the place of the first.
std::vector<CatalogueInput> catalogue_inputs(const std::vector<std::string>& catalogues) {
    std::vector<CatalogueInput> inputs;
    std::map<std::string, size_t> snapshots;
    for (const std::string& path : catalogues) {
        SnapshotPart part;
        if (snapshot_part(path, part) && is_snapshot_file(path)) {
            const auto [at, added] =
                snapshots.emplace(part.base + "*" + part.extension, inputs.size());
            if (!added) {
                inputs[at->second].parts.push_back(path);
                continue;
            }
        }
        inputs.push_back(CatalogueInput{path, {path}, {}});
    }
    return inputs;
}

std::string box_text(const BoxEdges& box) {
    std::string text = ecsv_real(box[0]);
    if (box[1] != box[0] || box[2] != box[0]) {
        text.append(",").append(ecsv_real(box[1])).append(",").append(ecsv_real(box[2]));
    }
    return text;
}

// The box of the catalogue: --box when given, else the snapshot's.
BoxEdges catalogue_box(const RunOptions& options, const ReadReport& report) {
    if (options.box) return *options.box;
    if (report.snapshot.box_size) return *report.snapshot.box_size;
    return {0.0, 0.0, 0.0};
}

// Above this fraction of a box edge along some axis, a catalogue analysed as
// isolated (--box 0) although its snapshot has a box is said to span it.
constexpr double kSpannedBoxFraction = 0.9;
// Beyond this fraction of an edge the header's box cannot be periodic (its
// positions would lie within one edge, give or take a drift step): a run
// that writes BoxSize without a periodic box.
constexpr double kBeyondBoxFraction = 1.01;

// Drops the non-finite particles under --drop-nonfinite, and refuses a
// catalogue that keeps any, or none at all.
void check_particles(const RunContext& run, CatalogueResult& result, ParticleSet& set) {
    const std::string& path = result.catalogue;
    const bool masses = masses_weigh(run.settings);
    if (run.options.drop_nonfinite) result.dropped = drop_nonfinite_particles(set, masses);
    if (set.count == 0) {
        throw_analysis_failure(path, "every particle has a non-finite mass or position");
    }
    if (const std::string problem = particle_defects_problem(
            find_particle_defects(set, masses, run.settings.threads), "--drop-nonfinite");
        !problem.empty()) {
        throw_analysis_failure(path, problem);
    }
}

// The box the catalogue is analysed in: --box when given, else its
// snapshot's, unless its particles span more than a periodic box holds. A
// note says when the particles leave the snapshot's box or nearly fill it
// while --box 0 analyses them as isolated.
BoxEdges analysis_box(const RunOptions& options, const std::string& path, const ParticleSet& set,
                      const ReadReport& report, std::vector<std::string>& notes) {
    const BoxEdges box = catalogue_box(options, report);
    if (!report.snapshot.box_size || !is_periodic(*report.snapshot.box_size)) return box;
    const std::array<double, 3> spanned = box_fractions_spanned(set, *report.snapshot.box_size);
    const bool isolated = options.box && !is_periodic(*options.box);
    for (size_t axis = 0; axis < spanned.size(); ++axis) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4g%%", 100.0 * spanned[axis]);
        const std::string spans = path + ": the particles span " + text +
                                  " of the snapshot's BoxSize along " + "xyz"[axis];
        if (!options.box && spanned[axis] > kBeyondBoxFraction) {
            notes.push_back(spans +
                            ", more than a periodic box holds: analysed as isolated (--box "
                            "wraps them anyway)");
            return {0.0, 0.0, 0.0};
        }
        if (isolated && spanned[axis] > kSpannedBoxFraction) {
            notes.push_back(spans +
                            "; --box 0 analyses them as isolated (without --box its box is "
                            "used)");
            return box;
        }
    }
    return box;
}

// Keeps the particles whose ids --ids lists; a note names the listed ids
// that are missing, and a catalogue without any fails.
void keep_run_ids(const RunContext& run, const std::string& path, ParticleSet& set,
                  std::vector<std::string>& notes) {
    if (run.ids.empty()) return;
    const IdSelection chosen = keep_listed_ids(set, run.ids);
    if (chosen.missing > 0) {
        std::string list;
        for (const int64_t id : chosen.first_missing) {
            list += (list.empty() ? "" : ", ") + std::to_string(id);
        }
        if (chosen.missing > static_cast<int64_t>(chosen.first_missing.size())) list += ", ...";
        notes.push_back(path + ": " + std::to_string(chosen.missing) + " of the " +
                        std::to_string(chosen.listed) + " ids of " + run.options.ids_file +
                        " are not in the catalogue: " + list);
    }
    if (chosen.kept == 0) {
        throw_catalogue_failure(path, "ids",
                                "no particle has an id that " + run.options.ids_file + " lists");
    }
}

// --bootstrap: the errors of `analysis` from resamples of `set`.
BootstrapErrors bootstrap_of(RunContext& run, const ParticleSet& set,
                             const AnalysisSettings& settings, const Analysis& analysis) {
    set_progress_stage(run.progress,
                       "bootstrap of " + std::to_string(run.options.bootstrap) + " resamples");
    BootstrapSettings bootstrap;
    bootstrap.resamples = run.options.bootstrap;
    bootstrap.seed = run.options.seed;
    bootstrap.fits = run.fits == RunFits::Likelihood;
    bootstrap.fit_rmax = weighted_fit_radius(run.options);
    bootstrap.threads = run.options.analysis.threads;
    return bootstrap_errors(set, settings, analysis, bootstrap);
}

// The progress line names the stage under way as each one ends.
struct ProgressStages final : StageObserver {
    explicit ProgressStages(Progress& shown) : progress(shown) {
        set_progress_stage(progress, "analysing: centre");
    }
    void centred(const Point3& /*centre*/) override {
        set_progress_stage(progress, "analysing: R50");
    }
    void half_light(double /*r50*/, int64_t /*inside*/) override {
        set_progress_stage(progress, "analysing: shape");
    }
    void shaped(const ShapeResult& /*shape*/) override {
        set_progress_stage(progress, "analysing: profiles");
    }
    void profiled(size_t plane, const PlaneResult& /*result*/) override {
        if (plane + 1 == kPlaneLabels.size()) {
            set_progress_stage(progress, "analysing: projected radii");
        }
    }
    Progress& progress;
};

// The analysis of a catalogue's particles as read (`report` says what the
// reader found; empty for particles handed over in memory) into
// result.analysis: the checks of the particles, the box, the ids' selection,
// the analysis itself and its bootstrap. Notes for standard error go into
// `notes`; throws the catalogue's failure.
void analyse_read(RunContext& run, CatalogueResult& result, ParticleSet& set,
                  const ReadReport& report, std::vector<std::string>& notes) {
    const std::string& path = result.catalogue;
    result.read = true;
    result.particles = set.count;
    result.time = report.snapshot.time;
    result.redshift = report.snapshot.redshift;
    result.scale_factor = time_is_scale_factor(report.snapshot);
    if (result.time && !result.scale_factor) {
        result.time_unit = catalogue_time_unit(run.options, report.snapshot);
    }
    check_particles(run, result, set);
    if (report.header_passed_over) {
        result.message = "line " + std::to_string(report.header_line) +
                         " was passed over as a header: " + quoted_text(report.header_text);
    }
    AnalysisSettings settings = run.settings;
    settings.box = analysis_box(run.options, path, set, report, notes);
    keep_run_ids(run, path, set, notes);
    ProgressStages stages(run.progress);
    Analysis analysis = analyse_particles(set, settings, &stages);
    if (const std::string problem = analysis_problem(set, settings, analysis); !problem.empty()) {
        throw_analysis_failure(path, problem);
    }
    if (run.options.bootstrap > 0) result.bootstrap = bootstrap_of(run, set, settings, analysis);
    if (analysis.wrapped > 0) {
        notes.push_back(path + ": " + std::to_string(analysis.wrapped) +
                        " coordinates taken across the edges of the periodic box (" +
                        box_text(settings.box) + ")");
    }
    result.analysis = std::move(analysis);
}

// Adds a problem to the catalogue's message (and standard error), raising
// its status to `status` unless it is already worse.
void add_problem(const RunContext& run, CatalogueResult& result, CatalogueStatus status,
                 const std::string& problem, bool to_stderr) {
    if (to_stderr) run_error_line(run, result.catalogue + ": " + problem);
    if (!result.message.empty()) result.message += "; ";
    result.message += problem;
    const auto rank = [](CatalogueStatus s) {
        switch (s) {
            case CatalogueStatus::Ok:
                return 0;
            case CatalogueStatus::FitWarning:
                return 1;
            case CatalogueStatus::PlotMissing:
                return 2;
            case CatalogueStatus::FitMissing:
                return 3;
            case CatalogueStatus::Failed:
                return 4;
        }
        return 4;
    };
    if (rank(status) > rank(result.status)) result.status = status;
}

// The axis label of the profiles' surface density, with its unit.
std::string density_label(Weighting weight, const TableUnits& units) {
    std::string label = weight == Weighting::Light  ? "light per unit area"
                        : weight == Weighting::Mass ? "mass per unit area"
                                                    : "particles per unit area";
    if (!units.density.empty()) label += " [" + units.density + "]";
    return label;
}

// The likelihood fits of every model in every profiled plane, their tables,
// and their plots; every fit that is not ok is named in the row's message.
void likelihood_fits(RunContext& run, const TableUnits& units, CatalogueResult& result,
                     int& interrupt) {
    const std::string& path = result.catalogue;
    const Analysis& analysis = *result.analysis;
    std::vector<std::string> warnings;
    FitPlotSettings plot;
    plot.catalogue = path;
    plot.radius_label =
        "elliptical radius R" + (units.length.empty() ? std::string() : " [" + units.length + "]");
    plot.density_label = density_label(run.options.analysis.weight, units);
    std::array<FitInput, 3> inputs;
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        if (!result.planes[plane].profiled) continue;
        inputs[plane] =
            fit_input_from_table(analysis.planes[plane].table, weighted_fit_radius(run.options));
        result.planes[plane].fits.resize(kProfileModels.size());
    }
    // Each fit alone on a thread: the same fits for any thread count.
    const size_t models = kProfileModels.size();
    parallel_tasks(kPlaneLabels.size() * models, run.options.analysis.threads, [&](size_t task) {
        PlaneOutcome& outcome = result.planes[task / models];
        if (!outcome.profiled) return;
        outcome.fits[task % models] =
            fit_profile(inputs[task / models], kProfileModels[task % models]);
    });
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        PlaneOutcome& outcome = result.planes[plane];
        if (!outcome.profiled) continue;
        const std::string label(kPlaneLabels[plane]);
        for (const FitResult& fit : outcome.fits) {
            if (fit.status != FitStatus::Ok) {
                // The reasons are in the table's P_<model>_reason columns.
                warnings.push_back(label + " " + std::string(profile_model_name(fit.model)) + " " +
                                   std::string(fit_status_name(fit.status)));
            }
        }
        outcome.fitted = true;
        FitTableBootstrap spreads;
        if (result.bootstrap) {
            spreads = {result.bootstrap->resamples, result.bootstrap->seed,
                       result.bootstrap->fit_errors[plane], result.bootstrap->fits_used[plane]};
        }
        write_fit_tables(result.folder, label, inputs[plane], analysis.planes[plane].table,
                         outcome.fits, profile_table_meta(run.settings, label, path), units,
                         result.bootstrap ? &spreads : nullptr);
        plot.planes.push_back(label);
    }
    if (!warnings.empty()) {
        std::string text = "fits not ok: ";
        for (size_t i = 0; i < warnings.size(); ++i) text += (i > 0 ? ", " : "") + warnings[i];
        add_problem(run, result, CatalogueStatus::FitWarning, text, false);
    }
    if (run.options.no_plot || plot.planes.empty()) return;
    if (!run.plots) {
        add_problem(run, result, CatalogueStatus::PlotMissing, "no plots: " + run.plot_problem,
                    false);
        return;
    }
    write_fit_plot_script(result.folder, plot);
    const FitScriptRun drawn = run_fit_plots(run.interpreter, result.folder);
    if (drawn.signal != 0) {
        interrupt = drawn.signal;
        add_problem(run, result, CatalogueStatus::PlotMissing,
                    "the plots were interrupted by signal " + std::to_string(drawn.signal) + " (" +
                        strsignal(drawn.signal) + ")",
                    false);
        return;
    }
    if (!drawn.problem.empty()) {
        add_problem(run, result, CatalogueStatus::PlotMissing, drawn.problem, true);
    }
    for (const std::string& label : plot.planes) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(
                std::filesystem::path(result.folder) / fit_plot_file_name(label), ec)) {
            add_problem(run, result, CatalogueStatus::PlotMissing,
                        label + ": fits made, but no plot (the plot script wrote no " +
                            fit_plot_file_name(label) + ")",
                        true);
        }
    }
}

// Writes one analysed catalogue's files (in the units of the options, else
// of its snapshot's `header`) and makes its fits; throws its failure.
// `interrupt` receives the signal that ended a fit.
void write_and_fit(RunContext& run, CatalogueResult& result, const SnapshotMeta& header,
                   int& interrupt) {
    const std::string& path = result.catalogue;
    const Analysis& analysis = *result.analysis;
    result.tables = !run.classic;

    if (const std::string problem = make_folder(result.folder); !problem.empty()) {
        throw_output_failure("", result.folder, "cannot make the folder: " + problem);
    }
    remove_previous_outputs(result.folder);
    const TableUnits units = catalogue_units(run.options, header, run.options.analysis.weight);
    bool any_profile = false;
    for (size_t plane = 0; plane < kPlaneLabels.size(); ++plane) {
        if (!analysis.planes[plane].present) continue;
        const std::string_view label = kPlaneLabels[plane];
        if (run.classic) {
            write_profile_file(result.folder, label, analysis.planes[plane].profile);
        } else {
            write_profile_table_file(result.folder, label, analysis.planes[plane].table,
                                     profile_table_meta(run.settings, label, path), units);
        }
        result.planes[plane].profiled = true;
        any_profile = true;
    }
    if (any_profile && run.fits == RunFits::Likelihood) {
        likelihood_fits(run, units, result, interrupt);
        return;
    }
    const bool weighted = run.fits == RunFits::Weighted;
    if (!any_profile || !(weighted || run.fits == RunFits::Classic)) return;

    if (weighted) {
        WeightedFitSettings fit_settings;
        fit_settings.catalogue = path;
        fit_settings.description = settings_description(run.settings);
        fit_settings.length_unit = run.options.analysis.length_unit;
        fit_settings.fit_radius = weighted_fit_radius(run.options);
        write_weighted_fit_script(result.folder, fit_settings);
    } else {
        write_fit_script(run.options.fit_radius, result.folder);
    }
    const FitScriptRun fits = weighted ? run_weighted_fits(run.interpreter, result.folder)
                                       : run_fits(run.interpreter, result.folder);
    if (fits.signal != 0) {
        interrupt = fits.signal;
        result.status = CatalogueStatus::FitMissing;
        result.message = "the fits were interrupted by signal " + std::to_string(fits.signal) +
                         " (" + strsignal(fits.signal) + ")";
        return;
    }
    std::vector<std::string> problems =
        weighted ? collect_weighted_fits(result) : collect_fits(result);
    if (!fits.problem.empty()) problems.insert(problems.begin(), fits.problem);
    for (const std::string& problem : problems) {
        run_error_line(run, path + ": " + problem);
        if (!result.message.empty()) result.message += "; ";
        result.message += problem;
    }
    if (!problems.empty()) result.status = CatalogueStatus::FitMissing;
}

// Reads, analyses and writes one catalogue; throws its failure.
void analyse_into(RunContext& run, const CatalogueInput& input, CatalogueResult& result,
                  int& interrupt) {
    const std::string& path = result.catalogue;
    start_progress(run.progress, path, "reading" + size_text(path));
    std::vector<std::string> notes;
    SnapshotMeta header;
    {
        ParticleSet set;
        ReadReport report;
        try {
            read_input_catalogue(path, reader_options(run.options), set, report);
        } catch (const StarprofileError& failure) {
            throw_error(sharpened(failure.error(), path));
        }
        for (const std::string& part : input.parts) {
            if (input.parts.size() > 1 &&
                std::find(report.files.begin(), report.files.end(), part) == report.files.end()) {
                throw_catalogue_failure(part, "",
                                        "is not one of the " + std::to_string(report.files.size()) +
                                            " files of the snapshot that " + path + " is part of");
            }
        }
        if (!report.notes.empty() && !run.options.quiet) {
            stop_progress(run.progress);
            for (const std::string& note : report.notes) run_error_line(run, note);
            start_progress(run.progress, path, "reading" + size_text(path));
        }
        header = report.snapshot;
        analyse_read(run, result, set, report, notes);
    }
    stop_progress(run.progress);
    if (!run.options.quiet) {
        for (const std::string& note : notes) run_error_line(run, note);
    }
    write_and_fit(run, result, header, interrupt);
}

// Runs `work` (one catalogue's) into a fresh result for `input`; a failure
// becomes the result's status and message.
template <typename Work>
CatalogueResult catalogue_outcome(RunContext& run, const CatalogueInput& input, Work work) {
    const std::string& path = input.path;
    CatalogueResult result;
    result.catalogue = path;
    result.folder = path_in_directory(run.options.output_dir, input.folder);
    auto fail = [&](std::string message) {
        stop_progress(run.progress);
        result.status = CatalogueStatus::Failed;
        result.message = std::move(message);
        run_error_line(run, result.message);
    };
    try {
        work(result);
    } catch (const StarprofileError& failure) {
        fail(failure_message(failure.error(), path));
    } catch (const std::bad_alloc&) {
        fail(path + ": out of memory");
    } catch (const std::exception& other) {
        fail(path + ": " + other.what());
    }
    return result;
}

std::string fits_meta(const RunContext& run) {
    switch (run.fits) {
        case RunFits::None:
            return "not made (--no-fit)";
        case RunFits::NotOfTables:
            return "not made (the classic fits read only the classic files; see --fit weighted)";
        case RunFits::Classic:
        case RunFits::Weighted:
            return run.interpreter;
        case RunFits::Likelihood:
            if (run.options.no_plot) return "likelihood fits in the process; no plots (--no-plot)";
            return "likelihood fits in the process; plots by " +
                   (run.plots ? run.interpreter : "none (" + run.plot_problem + ")");
    }
    return run.interpreter;
}

std::vector<EcsvMeta> table_meta(const RunContext& run) {
    const RunOptions& o = run.options;
    const bool every_annulus = run.fits == RunFits::Weighted && !o.fit_radius_given;
    std::vector<EcsvMeta> meta = {{"program", std::string(kRunProgramName) + " " + kRunVersion}};
    for (const SettingEntry& entry : settings_entries(run.settings)) {
        meta.push_back(setting_meta(entry));
        if (entry.key != "annuli") continue;
        // The fits' entries stand after the annuli, as tables made before kept them.
        meta.push_back(every_annulus ? EcsvMeta{"fit_radius", "none (every annulus)"}
                                     : number_meta("fit_radius", o.fit_radius));
        meta.push_back({"fits", fits_meta(run)});
    }
    meta.push_back({"length_unit", o.analysis.length_unit});
    meta.push_back(integer_meta("bootstrap", o.bootstrap));
    meta.push_back(EcsvMeta{"seed", std::to_string(o.seed), true});
    meta.push_back({"light_unit", o.light_unit});
    meta.push_back({"mass_unit", o.mass_unit});
    meta.push_back({"time_unit", o.time_unit});
    meta.push_back({"box", o.box ? box_text(*o.box) : "the snapshot's BoxSize, if any"});
    if (o.analysis.centre) {
        meta.push_back({"centre", ecsv_real(o.analysis.centre->x) + "," +
                                      ecsv_real(o.analysis.centre->y) + "," +
                                      ecsv_real(o.analysis.centre->z)});
    }
    if (o.analysis.sphere) meta.push_back(number_meta("sphere", *o.analysis.sphere));
    if (!o.ids_file.empty()) meta.push_back({"ids", o.ids_file});
    return meta;
}

// Which fits the options ask for, and can be had.
RunFits run_fits_of(const RunOptions& options, bool classic) {
    if (options.no_fit) return RunFits::None;
    if (options.analysis.fit == FitMethod::Weighted) return RunFits::Weighted;
    if (options.analysis.fit == FitMethod::Likelihood) return RunFits::Likelihood;
    return classic ? RunFits::Classic : RunFits::NotOfTables;
}

}  // namespace

void settle_run(RunContext& run) {
    run.settings = analysis_settings(run.options);
    run.classic = settings_are_classic(run.settings);
    run.fits = run_fits_of(run.options, run.classic);
}

std::string plan_catalogues(const RunOptions& options, std::vector<CatalogueInput>& inputs) {
    inputs = catalogue_inputs(options.catalogues);
    std::vector<std::string> folders;
    try {
        for (size_t i = 0; i < inputs.size(); ++i) {
            inputs[i].folder = folder_name(options.name_template, inputs[i].path, i + 1);
            folders.push_back(inputs[i].folder);
        }
    } catch (const StarprofileError& failure) {
        return "--name: " + failure.error().detail;
    }
    const StemCollision collision = find_name_collision(folders);
    if (collision.found) {
        const std::string& first = inputs[collision.first].path;
        const std::string& second = inputs[collision.second].path;
        return "'" + first + "' and '" + second + "' would both write into " +
               path_in_directory(options.output_dir, folders[collision.first]) + "/; give them " +
               (options.name_template.empty()
                    ? "different file names, a --name template such as {parent}_{stem},"
                    : "a --name template that tells them apart,") +
               " or analyse them in two runs";
    }

    for (const CatalogueInput& input : inputs) {
        if (input.folder == kResultsTableName) {
            return "'" + input.path + "' would write into " +
                   path_in_directory(options.output_dir, kResultsTableName) +
                   "/, the name of the results table; rename it" +
                   (options.name_template.empty() ? "" : " or change --name");
        }
    }
    return {};
}

std::string read_run_ids(RunContext& run) {
    if (run.options.ids_file.empty()) return {};
    try {
        run.ids = read_id_list(run.options.ids_file);
    } catch (const StarprofileError& failure) {
        return "--ids: " + describe(failure.error());
    }
    return {};
}

std::vector<ResultColumn> run_result_columns(const RunOptions& options) {
    return result_columns(catalogue_units(options, SnapshotMeta{}, options.analysis.weight),
                          options.time_unit);
}

std::vector<EcsvMeta> results_table_meta(const RunContext& run) { return table_meta(run); }

CatalogueResult analyse_catalogue(RunContext& run, const CatalogueInput& input, int& interrupt) {
    return catalogue_outcome(
        run, input, [&](CatalogueResult& result) { analyse_into(run, input, result, interrupt); });
}

CatalogueResult analyse_catalogue_particles(RunContext& run, const CatalogueInput& input,
                                            ParticleSet& set, int& interrupt) {
    return catalogue_outcome(run, input, [&](CatalogueResult& result) {
        std::vector<std::string> notes;
        analyse_read(run, result, set, ReadReport{}, notes);
        set = ParticleSet{};
        if (!run.options.quiet) {
            for (const std::string& note : notes) run_error_line(run, note);
        }
        write_and_fit(run, result, SnapshotMeta{}, interrupt);
    });
}

namespace {

// The interpreter of the fits and plots, checked before any catalogue is
// read. The likelihood fits need none: without one they stand, unplotted.
// Returns the usage status when the fits that need one cannot be made, -1
// otherwise; an interrupted check ends the run by its signal.
int check_interpreter(RunContext& run) {
    const RunOptions& options = run.options;
    const bool plots = run.fits == RunFits::Likelihood && !options.no_plot;
    const bool fits = run.fits == RunFits::Classic || run.fits == RunFits::Weighted;
    if (!plots && !fits) return -1;
    run.interpreter = fit_interpreter(options.python);
    const InterpreterCheck check = check_fit_interpreter(run.interpreter);
    if (check.signal != 0) end_by_signal(check.signal);
    if (fits && !check.ready) {
        error_line(check.problem +
                   ". The fits need Python 3 with NumPy, SciPy and "
                   "Matplotlib: " +
                   kInterpreterRemedy);
        return kStatusUsage;
    }
    if (plots) {
        run.plots = check.ready;
        if (!check.ready) {
            run.plot_problem = check.problem;
            if (!options.quiet) {
                error_line("the fits are made, but not drawn: " + check.problem +
                           ". The plots need Python 3 with NumPy and Matplotlib: " +
                           kInterpreterRemedy + " (or --no-plot)");
            }
        }
    }
    return -1;
}

// Takes the output folder's lock and starts results.ecsv there; the usage
// line of what stands in the way, "" when the table is open.
std::string open_run_table(const RunContext& run, std::span<const ResultColumn> columns,
                           ResultsTable& table) {
    const RunOptions& options = run.options;
    if (std::string problem = lock_results_folder(table, options.output_dir); !problem.empty()) {
        return problem;
    }
    try {
        const std::string note =
            open_results_table(table, options.output_dir, result_table_columns(columns),
                               table_meta(run), options.overwrite);
        if (!note.empty() && !options.quiet) error_line(note);
    } catch (const StarprofileError& failure) {
        return failure.error().kind == ErrorKind::Usage ? failure.error().detail
                                                        : describe(failure.error());
    }
    return {};
}

// results.ecsv while the catalogues go: a row that cannot be written closes
// it for the rest of the run.
struct RunTable {
    ResultsTable table;
    bool open = true;
};

void add_row(RunTable& run_table, std::span<const ResultColumn> columns,
             const CatalogueResult& result) {
    if (!run_table.open) return;
    try {
        add_results_row(run_table.table, result_row(columns, result));
    } catch (const StarprofileError& failure) {
        error_line(describe(failure.error()));
        run_table.open = false;
    }
}

void finish_table(RunTable& run_table) {
    if (!run_table.open) return;
    try {
        finish_results_table(run_table.table);
    } catch (const StarprofileError& failure) {
        error_line(describe(failure.error()));
        run_table.open = false;
    }
}

// Every catalogue in its turn: its row, its console block. True when some
// catalogue failed or misses a fit. A fit interrupted by a signal ends the
// run by it, the table finished first.
bool analyse_inputs(RunContext& run, std::span<const CatalogueInput> inputs,
                    std::span<const ResultColumn> columns, RunTable& table) {
    bool trouble = false;
    for (const CatalogueInput& input : inputs) {
        int interrupt = 0;
        const CatalogueResult result = analyse_catalogue(run, input, interrupt);
        add_row(table, columns, result);
        if (interrupt != 0) {
            finish_table(table);
            end_by_signal(interrupt);
        }
        if (result.status != CatalogueStatus::Failed && !run.options.quiet) {
            console_print(run.console, catalogue_block(result, run.fits));
        }
        // A fit that is not ok is a finding, not a failure of the run.
        if (result.status != CatalogueStatus::Ok && result.status != CatalogueStatus::FitWarning) {
            trouble = true;
        }
    }
    return trouble;
}

// Help, version or a usage failure: what the command line alone gives;
// -1 when it asks for a run.
int command_line_status(RunContext& run, const CommandLine& line) {
    switch (line.outcome) {
        case CommandLineOutcome::Help:
        case CommandLineOutcome::Version:
            console_print(run.console, line.text);
            if (run.console.error_number != 0) {
                error_line(std::string("standard output: ") +
                           std::strerror(run.console.error_number));
                return kStatusTrouble;
            }
            return kStatusDone;
        case CommandLineOutcome::Usage:
            return usage_error(line.text);
        case CommandLineOutcome::Run:
            break;
    }
    return -1;
}

}  // namespace

int run_starprofile_run(int argc, const char* const* argv) {
    // A reader of standard output that has gone is reported like any other
    // output failure, not a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    // So is a file size limit: the write fails with EFBIG, the file is cut
    // back or left out, and the run says so.
    std::signal(SIGXFSZ, SIG_IGN);
    RunContext run;
    const CommandLine line = parse_command_line(argc, argv, run.options);
    if (const int status = command_line_status(run, line); status >= 0) return status;
    const RunOptions& options = run.options;
    settle_run(run);
    std::vector<CatalogueInput> inputs;
    if (const std::string problem = plan_catalogues(options, inputs); !problem.empty()) {
        return usage_error(problem);
    }
    if (const std::string problem = read_run_ids(run); !problem.empty()) {
        return usage_error(problem);
    }
    if (const int status = check_interpreter(run); status >= 0) return status;
    if (const std::string problem = make_folder(options.output_dir); !problem.empty()) {
        return usage_error("--output: cannot make the folder '" + options.output_dir +
                           "': " + problem);
    }

    const std::vector<ResultColumn> columns = run_result_columns(options);
    RunTable table;
    if (const std::string problem = open_run_table(run, columns, table.table); !problem.empty()) {
        return usage_error(problem);
    }
    run.progress.enabled = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    bool trouble = analyse_inputs(run, inputs, columns, table);
    finish_table(table);
    release_freed_arrays(run.settings.threads);
    if (!table.open) trouble = true;
    if (run.console.error_number != 0) {
        error_line(std::string("standard output: ") + std::strerror(run.console.error_number));
        trouble = true;
    }
    return trouble ? kStatusTrouble : kStatusDone;
}
