// core_analysis: the optioned analysis of one nine-column catalogue straight
// through the core, for the module's tests to compare with. It reads the
// catalogue with the program's reader, runs analyse_particles with the
// options given as key=value arguments (the module's keyword names and
// values), and writes into DIR the profile tables as the front ends write
// them (<plane>_profile.ecsv) and results.ecsv, one row of every other number
// of the analysis in its shortest round-trip form. With fit=weighted it also
// writes the weighted fit script there (with fit_radius=R, that radius), for
// the tests to run.
//
//   core_analysis CATALOGUE DIR [k=K] [p=P] [annuli=N] [bins=B] [rmin=R]
//                 [rmax=R] [rmax_quantile=Q] [shape=S] [weight=W]
//                 [fit=weighted [fit_radius=R]]
//
// Exit status 0 when done, 1 when the analysis or a file failed, 2 for
// arguments it does not know.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fitting/weighted_fit_script.h"
#include "io/catalogue.h"
#include "io/ecsv_table.h"
#include "profiles/analysis.h"

namespace {

// Accepts the text only when strtod consumes all of it: "2.5" and "1e-3" pass, "2.5x" stops at the
// x and fails, and an empty text fails by the separate check. The copy is there because strtod
// needs a terminating zero, which a string_view does not promise. The value is overwritten even
// when the result is false.
bool parse_real(std::string_view text, double& value) {
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return !copy.empty() && *end == '\0';
}

// The accepted spellings are whatever name_of returns for the listed values, so no second list of
// names has to be kept in step here. The match is exact, and the value is left alone when nothing
// matches.
template <typename Enum, size_t N>
bool parse_name(std::string_view text, const Enum (&values)[N], std::string_view (*name_of)(Enum),
                Enum& value) {
    for (Enum candidate : values) {
        if (name_of(candidate) == text) {
            value = candidate;
            return true;
        }
    }
    return false;
}

// Applies one key=value argument to the settings. False covers a missing '=', an unknown key and
// an unusable value alike, and main ends the run on it. When a key is given twice, the later
// argument wins.
bool parse_option(std::string_view argument, AnalysisSettings& s, WeightedFitSettings& fit) {
    // The split is at the first '=', so a further one belongs to the value: "bins=a=b" looks up
    // the name "a=b", not "b".
    const size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = argument.substr(0, equals);
    const std::string_view text = argument.substr(equals + 1);
    double real = 0.0;
    if (key == "k") return parse_real(text, s.k);
    if (key == "p") return parse_real(text, s.p);
    // The count is read as a real and its fraction dropped: "1e2" gives 100 and "64.9" gives 64.
    if (key == "annuli") {
        if (!parse_real(text, real)) return false;
        s.annulus_count = static_cast<int32_t>(real);
        return true;
    }
    // Parsed into a local first, so a limit is assigned only from a text that was read whole.
    if (key == "rmin" || key == "rmax" || key == "rmax_quantile") {
        if (!parse_real(text, real)) return false;
        (key == "rmin" ? s.rmin : key == "rmax" ? s.rmax : s.rmax_quantile) = real;
        return true;
    }
    if (key == "fit") {
        const FitMethod methods[] = {FitMethod::Classic, FitMethod::Weighted};
        return parse_name(text, methods, &fit_method_name, s.fit);
    }
    // Kept in the script's own settings, apart from the analysis. It may come before or after
    // fit=weighted, since main looks at both only once every argument is read; without
    // fit=weighted it has no effect.
    if (key == "fit_radius") {
        if (!parse_real(text, real)) return false;
        fit.fit_radius = real;
        return true;
    }
    if (key == "bins") {
        const BinKind kinds[] = {BinKind::Linear, BinKind::Log, BinKind::EqualNumber};
        return parse_name(text, kinds, &bin_kind_name, s.bins);
    }
    if (key == "shape") {
        const ShapeMethod methods[] = {ShapeMethod::Single, ShapeMethod::Iterative,
                                       ShapeMethod::Reduced};
        return parse_name(text, methods, &shape_method_name, s.shape);
    }
    if (key == "weight") {
        const Weighting weights[] = {Weighting::Light, Weighting::Mass, Weighting::Number};
        return parse_name(text, weights, &weighting_name, s.weight);
    }
    return false;
}

// Leaves the column type at its default, unlike the integer and text columns, which must set
// theirs.
EcsvColumn real_column(std::string name, double value) {
    EcsvColumn column;
    column.name = std::move(name);
    column.reals = {value};
    return column;
}

EcsvColumn integer_column(std::string name, int64_t value) {
    EcsvColumn column;
    column.name = std::move(name);
    column.type = EcsvType::Int64;
    column.integers = {value};
    return column;
}

// Builds a table of a single row: each column holds exactly one value, and the order of the pushes
// is the order of the columns.
std::vector<EcsvColumn> result_columns(const Analysis& a) {
    std::vector<EcsvColumn> columns;
    columns.push_back(integer_column("particles", a.particles));
    columns.push_back(real_column("centre_x", a.centre.x));
    columns.push_back(real_column("centre_y", a.centre.y));
    columns.push_back(real_column("centre_z", a.centre.z));
    columns.push_back(real_column("r50", a.r50));
    columns.push_back(integer_column("inside_r50", a.inside_r50));
    columns.push_back(real_column("scale_a", a.axes.scales.a));
    columns.push_back(real_column("scale_b", a.axes.scales.b));
    columns.push_back(real_column("scale_c", a.axes.scales.c));
    const char* const axis_names[3] = {"a", "b", "c"};
    const char* const coordinate_names[3] = {"x", "y", "z"};
    // The direction vectors are the columns of the matrix, so the row index picks the coordinate:
    // axis_a_y is e[1][0], while axis_b_x is e[0][1].
    for (int axis = 0; axis < 3; ++axis) {
        for (int row = 0; row < 3; ++row) {
            columns.push_back(
                real_column(std::string("axis_") + axis_names[axis] + "_" + coordinate_names[row],
                            a.axes.directions.e[row][axis]));
        }
    }
    // Filled by hand because the two helpers above make only numeric columns.
    EcsvColumn shape;
    shape.name = "shape";
    shape.type = EcsvType::String;
    shape.texts = {std::string(shape_method_name(a.shape.method))};
    columns.push_back(std::move(shape));
    columns.push_back(integer_column("shape_iterations", a.shape.iterations));
    columns.push_back(integer_column("shape_converged", a.shape.converged ? 1 : 0));
    for (int axis = 0; axis < 3; ++axis) {
        columns.push_back(real_column(std::string("re_") + coordinate_names[axis],
                                      a.line_of_sight_re[static_cast<size_t>(axis)]));
    }
    // The labels and the planes share an index. An absent plane still gets its columns, with 0
    // under present, so the header is the same for every catalogue.
    for (size_t p = 0; p < kPlaneLabels.size(); ++p) {
        const std::string label(kPlaneLabels[p]);
        columns.push_back(integer_column(label + "_present", a.planes[p].present ? 1 : 0));
        columns.push_back(real_column(label + "_re_circular", a.planes[p].re_circular));
        columns.push_back(real_column(label + "_re_elliptical", a.planes[p].re_elliptical));
    }
    return columns;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: core_analysis CATALOGUE DIR [key=value]...\n");
        return 2;
    }
    AnalysisSettings settings;
    WeightedFitSettings fit;
    // The first two arguments are the catalogue and the directory. All options are checked before
    // the catalogue is opened, so a bad one ends the run with nothing written.
    for (int i = 3; i < argc; ++i) {
        if (!parse_option(argv[i], settings, fit)) {
            std::fprintf(stderr, "core_analysis: cannot use %s\n", argv[i]);
            return 2;
        }
    }
    const std::string directory = argv[2];
    // Failures arrive in two ways, both ending in status 1: a StarprofileError that is thrown, or
    // false from one of the writers.
    try {
        ParticleSet set;
        read_catalogue(argv[1], set);
        const Analysis analysis = analyse_particles(set, settings);
        const std::vector<EcsvColumn> columns = result_columns(analysis);
        // The chain stops at the first writer that fails, and files written before it stay. The
        // profile tables are written only for settings that are not classic, and the script only
        // for the weighted fit.
        if (!write_ecsv_table(directory, "results.ecsv", columns, {}, "core_analysis") ||
            (!settings_are_classic(settings) &&
             !write_profile_tables(directory, analysis, settings)) ||
            (settings.fit == FitMethod::Weighted && !write_weighted_fit_script(directory, fit))) {
            std::fprintf(stderr, "core_analysis: cannot write into %s\n", directory.c_str());
            return 1;
        }
    } catch (const StarprofileError& error) {
        std::fprintf(stderr, "core_analysis: %s\n", error.what());
        return 1;
    }
    return 0;
}
