#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/reader.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

/// The command line of starprofile-run: every setting of one run, with its
/// default. Values are taken as given; there is no "0 means the default" rule.
struct RunOptions {
    double mass_to_light = 1.0;  // k in L = k * m^p
    double exponent = 3.5;       // p
    int32_t annuli = 200;        // N, at least 1
    double fit_radius = 1.0;     // largest radius the fits use
    std::string output_dir = ".";
    std::string python;  // the fits' interpreter; empty: python3 on PATH
    bool no_fit = false;
    bool quiet = false;
    ReaderOptions reader;  // --types (HDF5 snapshots) and --columns (text)
    std::vector<std::string> catalogues;  // as given, in command-line order
};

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

/// Parses argv[1..] into `options`. Nothing is printed.
CommandLine parse_command_line(int argc, const char* const* argv, RunOptions& options);
