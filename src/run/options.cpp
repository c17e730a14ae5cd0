#include "run/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <string>

#include "base/error.h"
#include "io/free_format_input.h"
#include "io/reader.h"

const char* const kRunProgramName = "starprofile-run";
const char* const kRunVersion = "1.0";

namespace {

// The default as the help shows it: shortest round-trip digits, with ".0"
// when they would read as an integer.
std::string real_default_text(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string shown(text, result.ptr);
    if (shown.find_first_of(".eni") == std::string::npos) shown += ".0";
    return shown;
}

const char* const kDescription =
    "Analyses each particle catalogue as the classic starprofile does (robust centre,\n"
    "half-light radius R50, principal axes, surface-density profiles in the planes ab,\n"
    "ac and bc, Sersic and King fits) and writes its files into DIR/<stem>/, where\n"
    "<stem> is the catalogue's file name without its folders and its last extension.\n"
    "A row for each catalogue goes into DIR/results.ecsv.";

const char* const kFooter =
    "Exit status: 0 when every catalogue was analysed and every fit made, 1 when a\n"
    "catalogue failed or a fit is missing, 2 for a usage error. See starprofile-run(1).";

// The name an error shows for an option: its last (long) name.
std::string shown_name(const std::string& names) {
    const size_t comma = names.rfind(',');
    return comma == std::string::npos ? names : names.substr(comma + 1);
}

}  // namespace

CLI::Option* add_real_option(CLI::App& app, const std::string& names, double& target,
                             const std::string& description) {
    CLI::Option* option = app.add_option_function<std::string>(
        names,
        [&target, name = shown_name(names)](const std::string& text) {
            double value = 0.0;
            if (parse_real(text, value) != ReadStatus::Ok) {
                throw CLI::ValidationError(name, "not a real number: '" + text + "'");
            }
            target = value;
        },
        description);
    option->type_name("REAL")->default_str(real_default_text(target));
    return option;
}

CLI::Option* add_count_option(CLI::App& app, const std::string& names, int32_t& target,
                              int32_t minimum, const std::string& description) {
    CLI::Option* option = app.add_option_function<std::string>(
        names,
        [&target, minimum, name = shown_name(names)](const std::string& text) {
            int32_t value = 0;
            if (parse_integer(text, value) != ReadStatus::Ok) {
                throw CLI::ValidationError(name, "not a 32-bit integer: '" + text + "'");
            }
            if (value < minimum) {
                throw CLI::ValidationError(
                    name, "must be at least " + std::to_string(minimum) + ": '" + text + "'");
            }
            target = value;
        },
        description);
    option->type_name("INT")->default_str(std::to_string(target));
    return option;
}

void add_run_options(CLI::App& app, RunOptions& options) {
    add_real_option(app, "-k,--mass-to-light", options.mass_to_light,
                    "mass-to-light factor k in L = k * m^p");
    add_real_option(app, "-p,--exponent", options.exponent,
                    "mass-to-light exponent p (0 weighs every particle alike)");
    add_count_option(app, "-n,--annuli", options.annuli, 1, "number of elliptical annuli N");
    add_real_option(app, "-r,--fit-radius", options.fit_radius,
                    "largest radius of the profile points fitted");
    app.add_option("-o,--output", options.output_dir, "folder for the results (made when missing)")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("--python", options.python,
                   "Python 3 with NumPy, SciPy and Matplotlib (default: python3 on PATH)")
        ->type_name("PATH");
    app.add_option_function<std::string>(
           "--types",
           [&options](const std::string& text) {
               try {
                   options.reader.types = parse_types_option(text);
               } catch (const StarprofileError& error) {
                   throw CLI::ValidationError("--types", error.error().detail);
               }
           },
           "particle types read from HDF5 snapshots, e.g. 4 or 0,4 (default: the stars, "
           "type 4, or else the only type with particles)")
        ->type_name("LIST");
    app.add_option_function<std::string>(
           "--columns",
           [&options](const std::string& text) {
               try {
                   options.reader.columns = parse_columns_option(text);
               } catch (const StarprofileError& error) {
                   throw CLI::ValidationError("--columns", error.error().detail);
               }
           },
           "columns of a text catalogue, from 1: mass=N,x=N,y=N,z=N[,id=N] (default: the "
           "nine-column layout)")
        ->type_name("MAP");
    app.add_flag("--no-fit", options.no_fit, "write the profiles only; no fits, no Python");
    app.add_flag("-q,--quiet", options.quiet, "print nothing but errors");
    app.add_option("CATALOGUE", options.catalogues,
                   "particle catalogues: text (plain, gzip, zstd or xz) or HDF5 snapshots; "
                   "'-' is standard input")
        ->type_name("")
        ->required();
}

CommandLine parse_command_line(int argc, const char* const* argv, RunOptions& options) {
    CLI::App app(kDescription, kRunProgramName);
    app.footer(kFooter);
    app.set_version_flag("--version", std::string(kRunProgramName) + " " + kRunVersion);
    add_run_options(app, options);
    CommandLine line;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        line.outcome = CommandLineOutcome::Help;
        line.text = app.help();
        return line;
    } catch (const CLI::CallForAllHelp&) {
        line.outcome = CommandLineOutcome::Help;
        line.text = app.help();
        return line;
    } catch (const CLI::CallForVersion& version) {
        line.outcome = CommandLineOutcome::Version;
        line.text = std::string(version.what()) + "\n";
        return line;
    } catch (const CLI::ParseError& error) {
        line.outcome = CommandLineOutcome::Usage;
        line.text = error.what();
        return line;
    }
    if (options.output_dir.empty()) {
        line.outcome = CommandLineOutcome::Usage;
        line.text = "--output: the folder name is empty";
    } else if (app.count("--python") > 0 && options.python.empty()) {
        line.outcome = CommandLineOutcome::Usage;
        line.text = "--python: the interpreter's name is empty";
    }
    return line;
}
