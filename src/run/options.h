#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "io/reader.h"
#include "io/units.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

/// The defaults of starprofile-run outside --classic: 50 log annuli (a few
/// tens of particles each at 3000 particles; the likelihood fits take empty
/// ones as they come), the outer edge at the 0.995 quantile of the radii so
/// that no single far particle sets it. The inner edge is the core's log
/// default, the 10th-smallest radius (profile_table.h: kLogDefaultRank).
constexpr int32_t kRunAnnuli = 50;
constexpr int32_t kClassicAnnuli = 200;
constexpr double kRunRmaxQuantile = 0.995;
constexpr uint64_t kDefaultSeed = 20250101;

/// starprofile-run's science defaults outside --classic (see RunOptions).
AnalysisSettings run_analysis_defaults();

/// The command line of starprofile-run: every setting of one run, with its
/// default. Values are taken as given; there is no "0 means the default" rule.
struct RunOptions {
    /// The science options of the core (analysis/analysis.h), which the
    /// command line writes into: k, p, N (at least 1; --classic:
    /// kClassicAnnuli unless given), log annuli from the 10th-smallest radius
    /// to the kRunRmaxQuantile quantile, the iterative shape, light weighting
    /// and the likelihood fits unless given (under --classic the classic's),
    /// the length unit, the centre, the sphere and the threads that read and
    /// analyse each catalogue (the results are the same for any count). Its
    /// box stays all 0: `box` below is per catalogue (analysis_settings).
    AnalysisSettings analysis = run_analysis_defaults();
    double fit_radius = 1.0;        // largest radius the fits use
    bool fit_radius_given = false;  // -r was on the command line
    std::string output_dir = ".";
    std::string python;  // the fits' interpreter; empty: python3 on PATH
    bool no_fit = false;
    bool no_plot = false;  // likelihood fits without their plots (and without Python)
    /// --classic: the classic settings and files (`analysis` at the
    /// classic's values); none of its options may then be given.
    bool classic = false;
    /// --bootstrap B: resamples of the particles for the errors of every
    /// measured and fitted quantity (run/bootstrap.h); 0 for none.
    int32_t bootstrap = 0;
    uint64_t seed = kDefaultSeed;
    bool quiet = false;
    bool overwrite = false;  // start results.ecsv afresh instead of adding to it
    /// Leave out particles with a non-finite mass or position (otherwise the
    /// catalogue fails).
    bool drop_nonfinite = false;
    ReaderOptions reader;                 // --types (HDF5 snapshots) and --columns (text)
    std::vector<std::string> catalogues;  // as given, in command-line order

    /// The catalogue's units (io/units.h), as given: the length's (of the
    /// positions, analysis.length_unit), the light's (of L = k m^p) and the
    /// mass's. Written on the tables' columns; a snapshot header's units stand
    /// where none is given.
    std::string light_unit;
    std::string mass_unit;
    /// --time-unit: the unit of the header's Time (unless it is the scale
    /// factor); a header's own time unit stands where none is given.
    std::string time_unit;

    // The region of each catalogue (analysis/analysis.h, structure/region.h).
    /// --box: the periodic box's edges; unset: the snapshot header's BoxSize
    /// (none for text); all 0 (--box 0): isolated, whatever the header says.
    std::optional<BoxEdges> box;
    std::string ids_file;  // --ids: only the particles listed there
    /// --name: the output folders' names, from {stem}, {parent}, {index};
    /// empty: {stem}.
    std::string name_template;
};

/// The unit of a catalogue's Time: --time-unit where given, else the
/// header's (unit_time_s, as a named unit where it is one), else "".
std::string catalogue_time_unit(const RunOptions& options, const SnapshotMeta& header);

/// The units of one catalogue's tables: the options' where given, else the
/// header's (snapshot_meta.h: unit_length_cm, unit_mass_g), for what weighs
/// the particles under `weight`.
TableUnits catalogue_units(const RunOptions& options, const SnapshotMeta& header, Weighting weight);

/// The analysis settings of these options: `analysis` with the given box.
AnalysisSettings analysis_settings(const RunOptions& options);

/// The reader's options: --types, --columns and the threads.
ReaderOptions reader_options(const RunOptions& options);

/// The weighted fit's radius: -r when it was given; otherwise none, and every
/// non-empty annulus is fitted.
std::optional<double> weighted_fit_radius(const RunOptions& options);

/// The program's name and version, as --version prints them.
extern const char* const kRunProgramName;
extern const char* const kRunVersion;

/// Registers every option of RunOptions on `app`, writing into `options` when
/// the command line is parsed. A new option goes here, next to its field.
void add_run_options(CLI::App& app, RunOptions& options);

/// A real-valued option read with the catalogue's value grammar (exactly as
/// the classic program reads its answers: 2.0D0, 1.0+3, Inf, NaN); any other
/// text is a usage error naming the option.
CLI::Option* add_real_option(CLI::App& app, const std::string& names, double& target,
                             const std::string& description);

/// As add_real_option, for a value that stays unset unless given.
CLI::Option* add_optional_real_option(CLI::App& app, const std::string& names,
                                      std::optional<double>& target,
                                      const std::string& description);

/// A 32-bit integer option of at least `minimum`.
CLI::Option* add_count_option(CLI::App& app, const std::string& names, int32_t& target,
                              int32_t minimum, const std::string& description);

enum class CommandLineOutcome : uint8_t {
    Run,      // `options` filled
    Help,     // `text` is the help, for standard output, status 0
    Version,  // `text` is the version line, for standard output, status 0
    Usage,    // `text` is the problem, for standard error, status 2
};

struct CommandLine {
    CommandLineOutcome outcome = CommandLineOutcome::Run;
    std::string text;
};

/// Parses argv[1..] into `options`. Options that do not go together
/// (settings_problem of analysis_settings) are a usage error with the core's
/// line. Nothing is printed.
CommandLine parse_command_line(int argc, const char* const* argv, RunOptions& options);
