/*
 * Declares the program's command line and turns the arguments into a RunOptions and an outcome
 * with its text. add_run_options registers options whose callbacks check a value and store it
 * while CLI11 parses; a refusal is thrown as a CLI11 error, which parse_command_line turns into a
 * usage text. Defaults in the help are read from RunOptions at registration, so it has to hold
 * them by then. Settings that depend on several options are settled after the parse. Small
 * functions then derive what the reader, the analysis and the tables take, with a snapshot's
 * header filling in units not given.
 */
#include "run/options.h"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/parallel.h"
#include "io/free_format_input.h"
#include "io/reader.h"

const char* const kRunProgramName = "starprofile-run";
const char* const kRunVersion = "1.0";

namespace {

// The default as the help shows it: shortest round-trip digits, with ".0"
// when they would read as an integer.
std::string real_default_text(double value) {
    // The shortest form of a double has at most 24 characters, so 32 hold any value and the error
    // code needs no look. to_chars writes no terminating zero, hence the string made from two
    // pointers.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string shown(text, result.ptr);
    // The letters e, n and i mark exponents, nan and inf: 1 becomes 1.0, while 0.5, 1e+30 and inf
    // stay as they are.
    if (shown.find_first_of(".eni") == std::string::npos) shown += ".0";
    return shown;
}

const char* const kDescription =
    "Analyses each particle catalogue (robust centre, half-light radius R50, shape,\n"
    "surface-density profiles in the planes ab, ac and bc of its principal axes, and\n"
    "maximum-likelihood fits of Sersic, King (1966), King (1962), Plummer and EFF\n"
    "models with errors and verdicts) and writes its files into DIR/<stem>/, where\n"
    "<stem> is the catalogue's file name without its folders and its last extension.\n"
    "A row for each catalogue goes into DIR/results.ecsv.\n"
    "\n"
    "Each plane gets a profile table P_profile.ecsv, its fits P_fits.ecsv and\n"
    "P_models.ecsv, and a plot P_fits.png. --classic analyses and fits as the classic\n"
    "starprofile does, with its files.";

const char* const kFooter =
    "Exit status: 0 when every catalogue was analysed and every fit made, 1 when a\n"
    "catalogue failed or a fit is missing, 2 for a usage error. See starprofile-run(1).";

// The name an error shows for an option: its last (long) name.
std::string shown_name(const std::string& names) {
    // "-k,--mass-to-light" gives "--mass-to-light"; a lone "--bins" has no comma and comes back
    // whole.
    const size_t comma = names.rfind(',');
    return comma == std::string::npos ? names : names.substr(comma + 1);
}

// A word of an option and the value it stands for. The word is only a view, so its text has to
// outlive the table; the tables below use literals.
template <typename Value>
struct Choice {
    std::string_view word;
    Value value;
};

// "a, b or c".
template <typename Value>
std::string choice_words(std::span<const Choice<Value>> choices) {
    std::string words;
    for (size_t i = 0; i < choices.size(); ++i) {
        // The last separator differs: three choices give "linear, log or equal-number", and a
        // single choice gets no separator.
        if (i > 0) words += i + 1 == choices.size() ? " or " : ", ";
        words += choices[i].word;
    }
    return words;
}

// An option taking one of `choices`; the default shown is the word of the
// target's value.
template <typename Value>
CLI::Option* add_choice_option(CLI::App& app, const std::string& names, Value& target,
                               std::span<const Choice<Value>> choices,
                               const std::string& description) {
    CLI::Option* option = app.add_option_function<std::string>(
        names,
        [&target, choices, name = shown_name(names)](const std::string& text) {
            // This runs during the parse, after add_choice_option has returned, so target and the
            // array behind choices must still exist then; the arrays stand at namespace scope for
            // that. Words match exactly, with their case and without abbreviations.
            for (const Choice<Value>& choice : choices) {
                if (text == choice.word) {
                    target = choice.value;
                    return;
                }
            }
            throw CLI::ValidationError(name,
                                       "must be " + choice_words(choices) + ": '" + text + "'");
        },
        description);
    // Taken from target at registration, before any parse, so target must already hold its
    // default. A value without a word in choices would show an empty default.
    std::string shown;
    for (const Choice<Value>& choice : choices) {
        if (choice.value == target) shown = choice.word;
    }
    std::string type;
    for (const Choice<Value>& choice : choices) {
        if (!type.empty()) type += '|';
        type += choice.word;
    }
    option->type_name(type)->default_str(shown);
    return option;
}

// This order is also the order in the help and in error texts. A new BinKind value needs a row
// here to be reachable from the command line.
constexpr std::array<Choice<BinKind>, 3> kBinChoices = {
    {{"linear", BinKind::Linear}, {"log", BinKind::Log}, {"equal-number", BinKind::EqualNumber}}};
constexpr std::array<Choice<ShapeMethod>, 3> kShapeChoices = {
    {{"single", ShapeMethod::Single},
     {"iterative", ShapeMethod::Iterative},
     {"reduced", ShapeMethod::Reduced}}};
constexpr std::array<Choice<Weighting>, 3> kWeightChoices = {
    {{"light", Weighting::Light}, {"mass", Weighting::Mass}, {"number", Weighting::Number}}};
constexpr std::array<Choice<FitMethod>, 3> kFitChoices = {{{"likelihood", FitMethod::Likelihood},
                                                           {"weighted", FitMethod::Weighted},
                                                           {"classic", FitMethod::Classic}}};

// The core's line on options that do not go together, with its names of the
// annuli's limits (rmin, rmax, rmax_quantile) written as this program's options.
std::string with_option_names(const std::string& problem) {
    // Names are compared as whole words, so the rmax at the start of rmax_quantile is not taken
    // alone and turned into --rmax_quantile.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kNames = {
        {{"rmin", "--rmin"}, {"rmax", "--rmax"}, {"rmax_quantile", "--rmax-quantile"}}};
    // The underscore belongs to a word; dashes, digits, capitals and blanks end it and are copied
    // unchanged. The core therefore has to name the limits without dashes: --rmin would come out
    // as ----rmin.
    const auto word_char = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    std::string text;
    size_t i = 0;
    while (i < problem.size()) {
        if (!word_char(problem[i])) {
            text += problem[i++];
            continue;
        }
        size_t end = i;
        while (end < problem.size() && word_char(problem[end])) ++end;
        const std::string_view word = std::string_view(problem).substr(i, end - i);
        std::string_view shown = word;
        for (const auto& [name, option] : kNames) {
            if (word == name) shown = option;
        }
        text += shown;
        i = end;
    }
    return text;
}

}  // namespace

// These have to be in the options before add_run_options reads them for the help. The outer edge
// is left alone here: settle_classic adds its default once it is known whether an edge or
// --classic was given.
AnalysisSettings run_analysis_defaults() {
    AnalysisSettings settings;
    settings.annulus_count = kRunAnnuli;
    settings.bins = BinKind::Log;
    settings.shape = ShapeMethod::Iterative;
    settings.fit = FitMethod::Likelihood;
    settings.threads = available_cpus();
    return settings;
}

AnalysisSettings analysis_settings(const RunOptions& options) {
    AnalysisSettings settings = options.analysis;
    // The box is kept outside analysis so that an absent option differs from --box 0, which asks
    // for an isolated system even when the snapshot has a BoxSize. Take the settings from this
    // function, since options.analysis alone lacks the option's box.
    if (options.box) settings.box = *options.box;
    return settings;
}

ReaderOptions reader_options(const RunOptions& options) {
    ReaderOptions reader = options.reader;
    reader.threads = options.analysis.threads;
    // Ids serve the --ids selection alone.
    reader.keep_ids = !options.ids_file.empty();
    return reader;
}

std::optional<double> weighted_fit_radius(const RunOptions& options) {
    // The fit radius has a default, so its value cannot tell whether the user chose it. No value
    // here means that every annulus is fitted; an explicit --fit-radius equal to the default still
    // limits the fit.
    if (!options.fit_radius_given) return std::nullopt;
    return options.fit_radius;
}

namespace {

// A real option's text read with the catalogue's value grammar; anything
// else is a usage error naming the option.
double parsed_real(const std::string& text, const std::string& name) {
    double value = 0.0;
    // Any status but Ok is refused, whatever its kind. The throw comes before a caller can assign,
    // so its target keeps the old content.
    if (parse_real(text, value) != ReadStatus::Ok) {
        throw CLI::ValidationError(name, "not a real number: '" + text + "'");
    }
    return value;
}

}  // namespace

CLI::Option* add_optional_real_option(CLI::App& app, const std::string& names,
                                      std::optional<double>& target,
                                      const std::string& description) {
    CLI::Option* option = app.add_option_function<std::string>(
        names,
        [&target, name = shown_name(names)](const std::string& text) {
            target = parsed_real(text, name);
        },
        description);
    option->type_name("REAL");
    return option;
}

CLI::Option* add_real_option(CLI::App& app, const std::string& names, double& target,
                             const std::string& description) {
    CLI::Option* option = app.add_option_function<std::string>(
        names,
        [&target, name = shown_name(names)](const std::string& text) {
            target = parsed_real(text, name);
        },
        description);
    // The default text is fixed here from target; a later change to target would not show in the
    // help.
    option->type_name("REAL")->default_str(real_default_text(target));
    return option;
}

CLI::Option* add_count_option(CLI::App& app, const std::string& names, int32_t& target,
                              int32_t minimum, const std::string& description) {
    CLI::Option* option = app.add_option_function<std::string>(
        names,
        [&target, minimum, name = shown_name(names)](const std::string& text) {
            int32_t value = 0;
            // Any failed reading gets the same message, be it a word or a number too large. target
            // is written after both tests, so a refused value leaves it alone. With a minimum of
            // 1, the text 0 gives "must be at least 1: '0'".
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

namespace {

// "a,b,c": `count` reals by the value grammar, or one that stands for all of
// them when `one_for_all`.
std::vector<double> parsed_reals(const std::string& text, const std::string& name, size_t count,
                                 bool one_for_all) {
    std::vector<double> values;
    size_t start = 0;
    for (;;) {
        // For "10,20,30" the commas are at 2 and 5, and the pieces start at 0, 3 and 6. The last
        // piece has no comma after it and runs to the end of the text. An empty piece is handed to
        // the value grammar like the others.
        const size_t comma = text.find(',', start);
        values.push_back(parsed_real(
            text.substr(start, comma == std::string::npos ? comma : comma - start), name));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() == 1 && one_for_all) values.assign(count, values[0]);
    // Tested after a single value has been spread: --box 50 passes as 50,50,50, while --box 1,2
    // and --centre 5 are refused.
    if (values.size() != count) {
        throw CLI::ValidationError(
            name, "needs " + std::to_string(count) + " values separated by commas" +
                      (one_for_all ? " (or one for all)" : "") + ": '" + text + "'");
    }
    return values;
}

// An option whose text the core parses; the core's usage failure becomes
// CLI11's, naming the option.
void add_parsed_option(CLI::App& app, const std::string& name, const std::string& type,
                       const std::string& description,
                       std::function<void(const std::string&)> parse) {
    app.add_option_function<std::string>(
           name,
           [name, parse](const std::string& text) {
               // parse_command_line catches CLI11's errors alone, so a StarprofileError let
               // through here would escape it. The callback holds its own copy of parse, because
               // the parameter is gone by the time the command line is parsed.
               try {
                   parse(text);
               } catch (const StarprofileError& error) {
                   throw CLI::ValidationError(name, error.error().detail);
               }
           },
           description)
        ->type_name(type);
}

// A unit option (io/units.h), checked as it is read.
void add_unit_option(CLI::App& app, const std::string& name, std::string& target, UnitKind kind,
                     const std::string& description) {
    app.add_option_function<std::string>(
           name,
           [&target, kind, name](const std::string& text) {
               NamedUnit unit;
               // An empty problem means that the unit was accepted. The parsed unit is dropped and
               // only the text kept; catalogue_units parses it again and can ignore that call's
               // result because of this check.
               if (const std::string problem = parse_unit(text, kind, unit); !problem.empty()) {
                   throw CLI::ValidationError(name, problem);
               }
               target = text;
           },
           description)
        ->type_name("UNIT");
}

}  // namespace

std::string catalogue_time_unit(const RunOptions& options, const SnapshotMeta& header) {
    // This return serves two cases: an option, which wins over the header, and no unit from
    // either, where the text is empty.
    if (!options.time_unit.empty() || !header.unit_time_s) return options.time_unit;
    return unit_text(time_unit_of_s(*header.unit_time_s));
}

TableUnits catalogue_units(const RunOptions& options, const SnapshotMeta& header,
                           Weighting weight) {
    NamedUnit length;
    parse_unit(options.analysis.length_unit, UnitKind::Length, length);
    // The header's unit fills in only where the option left the length without a name, so
    // --length-unit wins.
    if (length.name.empty() && header.unit_length_cm) {
        length = length_unit_of_cm(*header.unit_length_cm);
    }
    NamedUnit weight_unit;
    // Light has no header unit to fall back on. For a number weight neither branch runs:
    // weight_unit stays as constructed, and the last argument of table_units tells that case
    // apart.
    if (weight == Weighting::Light) {
        parse_unit(options.light_unit, UnitKind::Light, weight_unit);
    } else if (weight == Weighting::Mass) {
        parse_unit(options.mass_unit, UnitKind::Mass, weight_unit);
        if (weight_unit.name.empty() && header.unit_mass_g) {
            weight_unit = mass_unit_of_g(*header.unit_mass_g);
        }
    }
    return table_units(length, weight_unit, weight == Weighting::Number);
}

// The callbacks hold references into options, so it must still exist when app parses, and its
// members must have their defaults on entry.
void add_run_options(CLI::App& app, RunOptions& options) {
    add_real_option(app, "-k,--mass-to-light", options.analysis.k,
                    "mass-to-light factor k in L = k * m^p");
    add_real_option(app, "-p,--exponent", options.analysis.p,
                    "mass-to-light exponent p (0 weighs every particle alike)");
    add_count_option(app, "-n,--annuli", options.analysis.annulus_count, 1,
                     "number of elliptical annuli N (--classic: 200)");
    add_real_option(app, "-r,--fit-radius", options.fit_radius,
                    "largest radius of the profile points fitted (--fit weighted: "
                    "every annulus unless given)");
    app.add_option("-o,--output", options.output_dir, "folder for the results (made when missing)")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("--python", options.python,
                   "Python 3 with NumPy, SciPy and Matplotlib (default: python3 on PATH)")
        ->type_name("PATH");
    add_parsed_option(
        app, "--types", "LIST",
        "particle types read from HDF5 and Gadget snapshots, e.g. 4 or 0,4 (default: the "
        "stars, type 4, or else the only type with particles)",
        [&options](const std::string& text) { options.reader.types = parse_types_option(text); });
    add_parsed_option(app, "--columns", "MAP",
                      "columns of a text catalogue, from 1: mass=N,x=N,y=N,z=N[,id=N] "
                      "(default: the nine-column layout)",
                      [&options](const std::string& text) {
                          options.reader.columns = parse_columns_option(text);
                      });
    app.add_flag("--no-fit", options.no_fit, "write the profiles only; no fits, no Python");

    add_choice_option<BinKind>(app, "--bins", options.analysis.bins, kBinChoices,
                               "annuli of equal widths, equal ratios or equal particle numbers");
    add_optional_real_option(app, "--rmin", options.analysis.rmin,
                             "inner edge of the annuli (default: log: the 10th-smallest "
                             "radius; otherwise 0)");
    CLI::Option* rmax = add_optional_real_option(app, "--rmax", options.analysis.rmax,
                                                 "outer edge of the annuli (default: the 0.995 "
                                                 "quantile of the radii; --classic: the "
                                                 "farthest particle)");
    CLI::Option* quantile = add_optional_real_option(
        app, "--rmax-quantile", options.analysis.rmax_quantile,
        "outer edge at this quantile of the radii, in (0, 1]; not with --rmax");
    // Giving both, as in --rmax 5 --rmax-quantile 0.9, ends the parse with a usage error, so
    // settle_classic meets at most one of the two from the command line.
    rmax->excludes(quantile);
    quantile->excludes(rmax);
    add_choice_option<ShapeMethod>(
        app, "--shape", options.analysis.shape, kShapeChoices,
        "the core's moment tensor within R50, iterated over an ellipsoid, or iterated "
        "with reduced weights");
    add_choice_option<Weighting>(app, "--weight", options.analysis.weight, kWeightChoices,
                                 "what weighs each particle: its light L, its mass, or 1");
    add_choice_option<FitMethod>(app, "--fit", options.analysis.fit, kFitChoices,
                                 "maximum-likelihood fits of every model in the process, the "
                                 "older weighted script's Sersic and King (1962) fits, or the "
                                 "classic script (classic files only)");
    app.add_flag("--no-plot", options.no_plot,
                 "likelihood fits without their plots: no Python is needed");
    app.add_flag("--classic", options.classic,
                 "the classic settings and files (linear annuli from 0 to the farthest "
                 "particle, the single shape, the classic fit script); not with --bins, --rmin, "
                 "--rmax, --rmax-quantile, --shape, --weight, --fit, --no-plot or --bootstrap");
    add_count_option(app, "--bootstrap", options.bootstrap, 0,
                     "resamples of the particles, with replacement, for the errors of R50, "
                     "R_e, the axis ratios and directions and every fitted parameter");
    app.add_option_function<std::string>(
           "--seed",
           [&options](const std::string& text) {
               uint64_t value = 0;
               const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
               // from_chars takes no sign for an unsigned type, so -1 and +1 fail. The test of the
               // end pointer refuses trailing text such as 12x, and 18446744073709551616, which is
               // 2 to the power 64, fails as out of range.
               if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
                   throw CLI::ValidationError("--seed",
                                              "not an unsigned 64-bit integer: '" + text + "'");
               }
               options.seed = value;
           },
           "seed of the bootstrap's resamples (the same seed, the same errors)")
        ->type_name("INT")
        ->default_str(std::to_string(kDefaultSeed));
    add_unit_option(app, "--length-unit", options.analysis.length_unit, UnitKind::Length,
                    "the positions' unit, on the tables' columns and the plots (e.g. pc, kpc, "
                    "'1e3 pc'; default: the snapshot header's, else none)");
    add_unit_option(app, "--light-unit", options.light_unit, UnitKind::Light,
                    "the unit of L = k m^p (e.g. Lsun)");
    add_unit_option(app, "--mass-unit", options.mass_unit, UnitKind::Mass,
                    "the masses' unit (e.g. Msun, '1e10 Msun'; default: the snapshot header's, "
                    "else none)");
    add_unit_option(app, "--time-unit", options.time_unit, UnitKind::Time,
                    "the unit of the snapshot header's Time (e.g. Gyr, '0.9778 Gyr'; default: "
                    "the header's, else none)");
    app.add_option_function<std::string>(
           "--box",
           [&options](const std::string& text) {
               const std::vector<double> v = parsed_reals(text, "--box", 3, true);
               for (const double edge : v) {
                   // Written as a negated condition so that NaN, for which >= is false, is refused
                   // as well. An edge of 0 passes, as it stands for an isolated system.
                   if (!(edge >= 0.0 && std::isfinite(edge))) {
                       throw CLI::ValidationError("--box",
                                                  "an edge must be finite and not "
                                                  "negative: '" +
                                                      text + "'");
                   }
               }
               options.box = BoxEdges{v[0], v[1], v[2]};
           },
           "periodic box: one edge or three (x,y,z); positions are taken to their minimum "
           "image about a first centre (default: the snapshot's BoxSize; 0: isolated)")
        ->type_name("L");
    app.add_option_function<std::string>(
           "--centre",
           [&options](const std::string& text) {
               // Unlike --box, one value does not stand for all three here. Negative coordinates
               // are accepted; NaN and infinity are not.
               const std::vector<double> v = parsed_reals(text, "--centre", 3, false);
               for (const double c : v) {
                   if (!std::isfinite(c)) {
                       throw CLI::ValidationError("--centre",
                                                  "a coordinate is not finite: '" + text + "'");
                   }
               }
               options.analysis.centre = Point3{v[0], v[1], v[2]};
           },
           "use this centre instead of searching for one")
        ->type_name("X,Y,Z");
    app.add_option_function<std::string>(
           "--sphere",
           [&options](const std::string& text) {
               const double r = parsed_real(text, "--sphere");
               if (!(r > 0.0 && std::isfinite(r))) {
                   throw CLI::ValidationError("--sphere",
                                              "must be a finite radius above 0: '" + text + "'");
               }
               options.analysis.sphere = r;
           },
           "analyse only the particles within this distance of the centre (found on every "
           "particle, or --centre)")
        ->type_name("R");
    app.add_option("--ids", options.ids_file,
                   "analyse only the particles whose ids this file lists, one a line (# "
                   "comments)")
        ->type_name("FILE");
    app.add_option("--name", options.name_template,
                   "output folder names from {stem}, {parent} (the catalogue's folder) and "
                   "{index} (its place on the command line, from 1); default {stem}")
        ->type_name("TEMPLATE");
    app.add_flag("-q,--quiet", options.quiet, "print nothing but errors");
    app.add_flag("--overwrite", options.overwrite,
                 "start the folder's results.ecsv afresh (default: keep its rows, replacing "
                 "those of the catalogues analysed again)");
    app.add_flag("--drop-nonfinite", options.drop_nonfinite,
                 "leave out particles whose mass or position is NaN or infinite (default: "
                 "such a catalogue fails)");
    add_count_option(app, "--threads", options.analysis.threads, 1,
                     "threads for reading and analysing each catalogue (default: the CPUs "
                     "this process may run on); the results are the same for any number");
    // These are the positional arguments. Being required, they make a command line without a
    // catalogue a usage error, unless it asks for help or the version.
    app.add_option("CATALOGUE", options.catalogues,
                   "particle catalogues: text (plain, gzip, zstd or xz), HDF5 or Gadget "
                   "binary snapshots; '-' is standard input")
        ->type_name("")
        ->required();
}

namespace {

// --classic: the classic settings, or the first option that would change
// them; otherwise the default outer edge where none is given.
std::string settle_classic(const CLI::App& app, RunOptions& options) {
    // Needs a finished parse, as it asks app which options occurred. An empty return means that
    // the settings are settled.
    if (!options.classic) {
        // Set here and not as a starting default, because the quantile must stay unset beside
        // --rmax and under --classic, whose outer edge is the farthest particle.
        if (!options.analysis.rmax && !options.analysis.rmax_quantile)
            options.analysis.rmax_quantile = kRunRmaxQuantile;
        return "";
    }
    for (const char* name : {"--bins", "--rmin", "--rmax", "--rmax-quantile", "--shape", "--weight",
                             "--fit", "--no-plot", "--bootstrap", "--seed"}) {
        // Presence decides, not the value: --classic --bins linear is refused although it asks for
        // what --classic sets. The option named is the first in this list, not the first on the
        // command line.
        if (app.count(name) > 0) {
            return std::string("--classic: not with ") + name +
                   " (the classic settings are fixed; leave out --classic to choose them)";
        }
    }
    // From here on no option given by the user is overwritten, since the loop has refused those
    // that set these four. They replace starting values such as log bins and the iterative shape.
    options.analysis.bins = BinKind::Linear;
    options.analysis.shape = ShapeMethod::Single;
    options.analysis.weight = Weighting::Light;
    options.analysis.fit = FitMethod::Classic;
    // --annuli is not in the refused list: a given count is kept, and without one the classic
    // number replaces the run's default. A count given as -n is seen too, since both names belong
    // to one option.
    if (app.count("--annuli") == 0) options.analysis.annulus_count = kClassicAnnuli;
    return "";
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, RunOptions& options) {
    CLI::App app(kDescription, kRunProgramName);
    app.footer(kFooter);
    app.set_version_flag("--version", std::string(kRunProgramName) + " " + kRunVersion);
    add_run_options(app, options);
    CommandLine line;
    // CLI11 takes "--name=" with nothing after it as "--name" and gives it
    // the next argument (a catalogue would become the folder).
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Arguments after "--" are positional, so a catalogue whose name looks like "--x=" can be
        // given there.
        if (arg == "--") break;
        // The first = must also be the last character. "--name=" has it at position 6 with a
        // length of 7 and is caught, while "--name=a=" has a value and passes.
        if (arg.size() > 3 && arg.starts_with("--") && arg.ends_with('=') &&
            arg.find('=') + 1 == arg.size()) {
            const std::string name(arg.substr(0, arg.size() - 1));
            line.outcome = CommandLineOutcome::Usage;
            line.text = name + (name == "--output"   ? ": the folder name is empty"
                                : name == "--python" ? ": the interpreter's name is empty"
                                                     : ": the value is empty");
            return line;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Help and version requests leave the parse as exceptions derived from ParseError, so
        // their handlers must stand before the one for ParseError, or asking for help would be a
        // usage error.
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
    // An empty name given as its own argument, as in --output "", has no = and gets past the loop
    // above.
    if (options.output_dir.empty()) {
        line.outcome = CommandLineOutcome::Usage;
        line.text = "--output: the folder name is empty";
    } else if (app.count("--python") > 0 && options.python.empty()) {
        // An empty python is normal when the option is absent and stands for the default
        // interpreter, so it is refused only when the option was given.
        line.outcome = CommandLineOutcome::Usage;
        line.text = "--python: the interpreter's name is empty";
    }
    options.fit_radius_given = app.count("--fit-radius") > 0;
    // Skipped once an empty name has set Usage, so that message stays. settle_classic goes first
    // because settings_problem has to judge the settings as they will be used; analysis_settings
    // adds the box for the same reason.
    if (line.outcome == CommandLineOutcome::Run) {
        if (const std::string problem = settle_classic(app, options); !problem.empty()) {
            line.outcome = CommandLineOutcome::Usage;
            line.text = problem;
        } else if (const std::string settings = settings_problem(analysis_settings(options));
                   !settings.empty()) {
            line.outcome = CommandLineOutcome::Usage;
            line.text = with_option_names(settings);
        }
    }
    return line;
}
