// starprofile-run with the core's science options: which files a run writes
// with the options at their classic values and with any of them changed, the
// table's values against the core's own analysis of the same catalogue, the
// weighted fits read back (stand-in and real interpreter), and planes that
// cannot be fitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "fitting/weighted_fit_script.h"
#include "io/catalogue.h"
#include "io/particle_set.h"
#include "run/run_support.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Runs starprofile-run with options beyond the classic set and compares what it writes with the
// core library, called directly on the same catalogue. The data takes two paths: through the
// program into results.ecsv and the catalogue's folder, and through read_catalogue,
// analyse_particles and write_profile_tables into a scratch folder; both must agree to the last
// bit. The settings of the second path are set by hand and must mirror the options and defaults of
// the first. Weighted fits are tested with a shell stub in place of Python, which gives fixed
// numbers, and with the real interpreter where its modules are present.
const char* const kPlanes[] = {"ab", "ac", "bc"};

// Gives names without their path, sorted because a directory is listed in no fixed order. Compared
// as a whole list, they show surplus files as well as absent ones.
std::vector<std::string> folder_files(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The names of each plane with these suffixes, plus `extra`, sorted.
std::vector<std::string> plane_files(std::initializer_list<const char*> suffixes,
                                     std::vector<std::string> extra = {}) {
    // extra is a copy, so it can serve as the result. With the suffix _profile.ecsv and no extra
    // names the result is ab_profile.ecsv, ac_profile.ecsv and bc_profile.ecsv, in the sorted
    // order that folder_files gives.
    for (const char* plane : kPlanes) {
        for (const char* suffix : suffixes) extra.push_back(std::string(plane) + suffix);
    }
    std::sort(extra.begin(), extra.end());
    return extra;
}

// Reads a cell that must hold a number: a missing field, or text left over after the number, fails
// the test. The checks are EXPECT because ASSERT cannot stand in a function that returns a value,
// so the caller goes on with whatever strtod gave.
double real_of(const TableField& field) {
    EXPECT_FALSE(field.missing);
    char* end = nullptr;
    const double value = std::strtod(field.text.c_str(), &end);
    EXPECT_EQ(*end, '\0') << field.text;
    return value;
}

// Makes a comparison stricter than ==: 0.0 and -0.0 differ, while two nan values with the same
// bits are equal.
uint64_t bits(double value) { return std::bit_cast<uint64_t>(value); }

// The static keeps the answer, so the slow imports run once in a process however many tests ask.
bool python_has_science() {
    static const bool answer =
        std::system("/usr/bin/python3 -c 'import numpy, scipy, matplotlib' >/dev/null 2>&1") == 0;
    return answer;
}

// The file is named system.dat whatever the arguments, so its outputs land in a folder named
// system, and a test folder holds one such catalogue at a time.
fs::path make_catalogue(const fs::path& dir, const std::string& arguments) {
    const fs::path path = dir / "system.dat";
    const std::string command =
        std::string(MAKE_CATALOGUE_BINARY) + " " + arguments + " -o '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

// The table's row against the core's analysis of the catalogue with these
// settings: every value of the analysis to the last bit, and the profile
// tables byte for byte.
void expect_row_is_the_analysis(const std::map<std::string, TableField>& row,
                                const fs::path& catalogue, const AnalysisSettings& settings,
                                const fs::path& written, const fs::path& scratch) {
    // The catalogue is read again from the file and analysed with settings made by the test, so a
    // mistake in how the program passes on its options shows as a difference.
    ParticleSet set;
    read_catalogue(catalogue.string(), set);
    const Analysis analysis = analyse_particles(set, settings);
    // Each column stands beside the core value it must hold. The ratios are formed here as
    // quotients of two scales, so the program must divide in the same way to match in the last
    // bit. Planes 0, 1 and 2 are ab, ac and bc.
    const struct {
        const char* column;
        double value;
    } reals[] = {
        {"centre_x", analysis.centre.x},
        {"centre_y", analysis.centre.y},
        {"centre_z", analysis.centre.z},
        {"r50", analysis.r50},
        {"scale_a", analysis.axes.scales.a},
        {"scale_b", analysis.axes.scales.b},
        {"scale_c", analysis.axes.scales.c},
        {"ratio_ba", analysis.axes.scales.b / analysis.axes.scales.a},
        {"ratio_ca", analysis.axes.scales.c / analysis.axes.scales.a},
        {"ab_re_circular", analysis.planes[0].re_circular},
        {"ab_re_elliptical", analysis.planes[0].re_elliptical},
        {"ac_re_circular", analysis.planes[1].re_circular},
        {"ac_re_elliptical", analysis.planes[1].re_elliptical},
        {"bc_re_circular", analysis.planes[2].re_circular},
        {"bc_re_elliptical", analysis.planes[2].re_elliptical},
        {"x_re", analysis.line_of_sight_re[0]},
        {"y_re", analysis.line_of_sight_re[1]},
        {"z_re", analysis.line_of_sight_re[2]},
    };
    // The cell's text is turned back into a double first, so this passes only if the table writes
    // enough digits to restore the value exactly.
    for (const auto& r : reals)
        EXPECT_EQ(bits(real_of(row.at(r.column))), bits(r.value)) << r.column;
    const char* const axes = "abc";
    const char* const components = "xyz";
    for (int axis = 0; axis < 3; ++axis) {
        for (int component = 0; component < 3; ++component) {
            const std::string column =
                std::string("axis_") + axes[axis] + "_" + components[component];
            // The matrix is indexed by component first and axis second, so its columns are the
            // axes: axis_b_z, for example, is e[2][1].
            EXPECT_EQ(bits(real_of(row.at(column))),
                      bits(analysis.shape.axes.directions.e[component][axis]))
                << column;
        }
    }
    // Counts and words are compared as text, which fixes their spelling too: a count has no
    // decimal point, and a truth value is True or False.
    EXPECT_EQ(row.at("inside_r50").text, std::to_string(analysis.inside_r50));
    EXPECT_EQ(row.at("shape").text, shape_method_name(settings.shape));
    EXPECT_EQ(row.at("shape_iterations").text, std::to_string(analysis.shape.iterations));
    EXPECT_EQ(row.at("shape_converged").text, analysis.shape.converged ? "True" : "False");

    // The scratch folder must differ from the run's own, or the tables would be compared with
    // themselves.
    fs::create_directories(scratch);
    NamedUnit length;
    parse_unit(settings.length_unit, UnitKind::Length, length);
    // The catalogue's name is taken from the row, so both writers work with the same name, also
    // when the catalogue was given by a full path.
    write_profile_tables(scratch.string(), analysis, settings, row.at("catalogue").text,
                         table_units(length, {}, settings.weight == Weighting::Number));
    for (const char* plane : kPlanes) {
        const std::string name = std::string(plane) + "_profile.ecsv";
        // Whole files are compared, so header, units and digits must agree, not only the values.
        EXPECT_EQ(read_text_file(written / name), read_text_file(scratch / name)) << name;
    }
}

// Without --classic: profile tables instead of the classic files, and with
// --fit classic no fit and no interpreter; leftovers of an earlier classic run
// are gone. The classic values given one by one are not --classic (the outer
// edge is then the 0.995 quantile); --classic with the length unit is.
struct OutputCase {
    // Becomes the last part of the test's name, so gtest allows only letters, digits and
    // underscores, and no two cases may share it.
    const char* name;
    std::vector<std::string> options;
    // True for a run that counts as classic: the test adds neither --fit nor --shape to it and
    // expects .dat profiles. The other cases must write .ecsv tables.
    bool classic;
    // The method expected both on the console and in the table, whether the case names it or the
    // test adds it.
    const char* shape;
};

// gtest finds this function by its name and signature and calls it to print a parameter; without
// it a failure would show the struct's bytes.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RunScienceOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RunScienceOutput, ProfileTablesReplaceTheClassicFiles) {
    const OutputCase& c = GetParam();
    TempDir dir;
    const fs::path catalogue = make_catalogue(dir.path, "600 3 --stretch 1,0.7,0.5");
    fs::create_directories(dir.path / "system");
    for (const char* stale : {"ab_profile.dat", "fit_all_profiles.py", "ab_profile_summary.txt",
                              "bc_profile_fit.png", "ab_fit.ecsv", "fit_weighted_profiles.py"}) {
        // These are leftovers of classic and of weighted runs alike. The exact list of files
        // checked below shows that those the run does not write itself are removed.
        write_text_file(dir.path / "system" / stale, "from an earlier run\n");
    }
    ProgramOptions no_python;
    // A search path without an interpreter: a run that tried to start python3 would complain on
    // standard error, which must stay empty.
    no_python.path_variable = (dir.path / "no-bin").string();
    std::vector<std::string> arguments = c.options;
    // Looks for an option's name among the words of the case, so the test does not give the same
    // option twice.
    const auto given = [&](const char* name) {
        return std::find(c.options.begin(), c.options.end(), name) != c.options.end();
    };
    // Pins what the case leaves open, so that neither the expected shape nor the absence of a fit
    // hangs on the program's defaults. The case Rmin thus runs with --rmin 0.05 --fit classic
    // --shape single -n 20 system.dat.
    if (!c.classic && !given("--fit")) arguments.insert(arguments.end(), {"--fit", "classic"});
    if (!c.classic && !given("--shape")) arguments.insert(arguments.end(), {"--shape", "single"});
    arguments.insert(arguments.end(), {"-n", "20", "system.dat"});

    const ProgramResult result = run_starprofile_run(dir.path, arguments, no_python);

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (c.classic) {
        EXPECT_EQ(folder_files(dir.path / "system"), plane_files({"_profile.dat"}));
        EXPECT_NE(result.out.find("  plane ab: profile written, not fitted\n"), std::string::npos)
            << result.out;
    } else {
        EXPECT_EQ(folder_files(dir.path / "system"), plane_files({"_profile.ecsv"}));
        // The search text stops before the line end, because this line can go on with a hint at
        // --fit weighted.
        EXPECT_NE(result.out.find("  plane ab: profile table written, not fitted"),
                  std::string::npos)
            << result.out;
    }
    EXPECT_NE(result.out.find(std::string("  shape ") + c.shape), std::string::npos) << result.out;
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].at("status").text, "ok");
    EXPECT_EQ(table.rows[0].at("shape").text, c.shape);
    // No case makes a fit, so the fitted value must be missing, not 0.
    EXPECT_TRUE(table.rows[0].at("ab_sersic_re").missing);
}

// The value 2.0D0 uses the exponent letter of Fortran and must be accepted as a number.
// ClassicValuesGiven spells out classic choices one by one and still writes tables, while
// --classic with a length unit keeps the .dat files: the switch decides, not the values.
INSTANTIATE_TEST_SUITE_P(
    Options, RunScienceOutput,
    ::testing::Values(OutputCase{"LogAnnuli", {"--bins", "log"}, false, "single"},
                      OutputCase{"EqualNumberAnnuli", {"--bins", "equal-number"}, false, "single"},
                      OutputCase{"Rmin", {"--rmin", "0.05"}, false, "single"},
                      OutputCase{"Rmax", {"--rmax", "2.0D0"}, false, "single"},
                      OutputCase{"RmaxQuantile", {"--rmax-quantile", "0.9"}, false, "single"},
                      OutputCase{"IterativeShape", {"--shape", "iterative"}, false, "iterative"},
                      OutputCase{"ReducedShape", {"--shape", "reduced"}, false, "reduced"},
                      OutputCase{"MassWeights", {"--weight", "mass"}, false, "single"},
                      OutputCase{"NumberWeights", {"--weight", "number"}, false, "single"},
                      OutputCase{
                          "WeightedFitNotMade", {"--fit", "weighted", "--no-fit"}, false, "single"},
                      OutputCase{"ClassicValuesGiven",
                                 {"--bins", "linear", "--shape", "single", "--weight", "light",
                                  "--fit", "classic", "--no-fit"},
                                 false,
                                 "single"},
                      OutputCase{"ClassicWithTheLengthUnit",
                                 {"--classic", "--length-unit", "kpc", "--no-fit"},
                                 true,
                                 "single"}),
    [](const ::testing::TestParamInfo<OutputCase>& case_info) {
        // Names each test after its case, in place of the running number gtest would use.
        return std::string(case_info.param.name);
    });

// A plane with no usable range of radii has no table: in the hand catalogue
// more than half of the particles lie on the ab plane's line of sight, so its
// median radius is 0, and the annuli up to it have no width.
TEST(RunScienceTables, APlaneWithoutAUsableRangeHasNoTable) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    // The quantile 0.5 puts the outer edge at the median radius. In the ab plane that is 0, so no
    // width is left to divide into four annuli; the other two planes keep a range and get their
    // tables.
    const ProgramResult result =
        run_starprofile_run(dir.path, {"--bins", "linear", "--shape", "single", "--fit", "classic",
                                       "--rmax-quantile", "0.5", "-n", "4", "hand.dat"});
    // A plane without a profile is told on the console only: the run still ends with status 0.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("  plane ab: no profile (no usable range of radii)\n"
                              "  plane ac: profile table written, not fitted (--fit weighted "
                              "fits it)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(folder_files(dir.path / "hand"),
              (std::vector<std::string>{"ac_profile.ecsv", "bc_profile.ecsv"}));
}

// The values of the table are the core's, bit for bit, for options whose
// analysis differs from the classic one in every stage it can.
TEST(RunScienceValues, TheTableHoldsTheCoreAnalysisOfTheCatalogue) {
    TempDir dir;
    // The body is stretched, turned and moved, and its particles differ in mass, so the centre,
    // the axes and the mass weighting all have values that a skipped step would not give.
    const fs::path catalogue =
        make_catalogue(dir.path,
                       "4000 17 --masses salpeter --stretch 1,0.6,0.35 --rotate 25,40,-60 "
                       "--offset 3,-2,1 --scale 40");
    const ProgramResult result =
        run_starprofile_run(dir.path, {"--no-fit", "-n", "25", "-p", "1", "--bins", "equal-number",
                                       "--rmin", "0.5", "--rmax-quantile", "0.95", "--shape",
                                       "reduced", "--weight", "mass", "system.dat"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // Each setting mirrors an option above, from -p 1 to --weight mass. An option changed there
    // has to be changed here too, or the bits differ.
    AnalysisSettings settings;
    settings.p = 1.0;
    settings.annulus_count = 25;
    settings.bins = BinKind::EqualNumber;
    settings.rmin = 0.5;
    settings.rmax_quantile = 0.95;
    settings.shape = ShapeMethod::Reduced;
    settings.weight = Weighting::Mass;
    // The method in force when no --fit is given; --no-fit keeps it from running but does not
    // choose another.
    settings.fit = FitMethod::Likelihood;
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    // The first folder is the run's own; core is a new one beside it that only this comparison
    // fills.
    expect_row_is_the_analysis(table.rows[0], catalogue, settings, dir.path / "system",
                               dir.path / "core");
    // The header must name the options as well, so that the table says by itself how its values
    // came about.
    EXPECT_NE(std::find(table.header.begin(), table.header.end(), "- {rmax_quantile: 0.95}"),
              table.header.end());
    EXPECT_NE(std::find(table.header.begin(), table.header.end(), "- {weight: 'mass'}"),
              table.header.end());
}

// A stand-in for the weighted fits: ab fitted with its plot, ac not fitted
// (its King fit failed, its Sersic fit kept), bc without a table. It also
// keeps the script's fit radius line and the folder it ran in.
const char* const kWeightedStubBody =
    "grep '^FIT_RADIUS' \"$1\" > ../fit-radius.txt\n"
    "pwd > ../fit-folder.txt\n"
    "names='status reason annuli_used sersic_ie sersic_ie_err sersic_re sersic_re_err sersic_n "
    "sersic_n_err king_k king_k_err king_rc king_rc_err king_rt king_rt_err sersic_chi2r "
    "king_chi2r'\n"
    "printf '# %%ECSV 1.0\\n%s\\nok none 4 150 15 0.25 0.0123 1 0.1 300 30 0.5 0.05 4 0.4 1.5 "
    "2.5\\n' \"$names\" > ab_fit.ecsv\n"
    "echo png > ab_fit.png\n"
    "printf '# %%ECSV 1.0\\n%s\\nnot-fitted \"king fit failed: no start\" 4 12 1.5 0.5 0.05 2 0.2 "
    "nan nan nan nan nan nan 1.1 nan\\n' \"$names\" > ac_fit.ecsv\n"
    "echo 'ac: king fit failed: no start'\n";

// One run shows three ways a plane can end: a full fit, a fit of which one half failed, and no fit
// table at all. The stub's fixed numbers are then followed to the console and into results.ecsv.
TEST(RunWeightedFits, EachPlaneWithoutAnOkFitIsReportedAndTheFitsFillTheTable) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    // The body is a shell script. In it, $1 is the first argument the program passes to its
    // interpreter, the path of the fit script.
    const fs::path python = write_stub_python(dir.path / "bin", "fitpy", kWeightedStubBody);

    const ProgramResult result = run_starprofile_run(
        dir.path, {"--bins", "linear", "--shape", "single", "-n", "4", "--fit", "weighted", "-r",
                   "0.75", "--python", python.string(), "-o", "out", "hand.dat"});

    // Planes without an ok fit give status 1, although ab is complete.
    EXPECT_EQ(result.exit_status, 1);
    // The first line is what the stub prints on its standard output: it is passed on to standard
    // error and stays out of the console blocks. The other two are the program's own report, one
    // for each plane without an ok fit.
    EXPECT_EQ(result.err,
              "ac: king fit failed: no start\n"
              "starprofile-run: hand.dat: ac: not fitted: king fit failed: no start\n"
              "starprofile-run: hand.dat: bc: no fit (the fit script wrote no bc_fit.ecsv)\n");
    // The console rounds a value and its error to the error's second digit: Re 0.25 with error
    // 0.0123 becomes 0.250+/-0.012, and rt 4 with error 0.4 becomes 4.00+/-0.40. The table keeps
    // 0.0123.
    EXPECT_NE(result.out.find("  plane ab: Sersic Ie=150+/-15 Re=0.250+/-0.012 n=1.00+/-0.10; "
                              "King k=300+/-30 rc=0.500+/-0.050 rt=4.00+/-0.40\n"
                              "  plane ac: not fitted: king fit failed: no start\n"
                              "  plane bc: fit missing\n"),
              std::string::npos)
        << result.out;
    // The radius goes into the script as quoted text inside float(), so it arrives with the digits
    // typed on the command line.
    EXPECT_EQ(read_text_file(dir.path / "out/fit-radius.txt"), "FIT_RADIUS = float(\"0.75\")\n");
    // pwd ends its output with a line end, hence the one after hand. The interpreter runs inside
    // the catalogue's folder, which is why the stub's relative file names land there.
    EXPECT_EQ(fs::path(read_text_file(dir.path / "out/fit-folder.txt")).filename().string(),
              "hand\n");
    EXPECT_EQ(folder_files(dir.path / "out/hand"),
              plane_files({"_profile.ecsv"}, {"ab_fit.ecsv", "ab_fit.png", "ac_fit.ecsv",
                                              "fit_weighted_profiles.py"}));

    const ReadTable table = read_table(dir.path / "out/results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    const auto& row = table.rows[0];
    // fit-missing covers both a fit that failed and a table that was not written. The message
    // tells them apart and joins them with a semicolon in plane order.
    EXPECT_EQ(row.at("status").text, "fit-missing");
    EXPECT_EQ(row.at("message").text,
              "ac: not fitted: king fit failed: no start; bc: no fit (the fit script wrote no "
              "bc_fit.ecsv)");
    // For ac the Sersic cells are kept although the plane as a whole is not fitted, and the nan
    // values of its King cells become missing cells. For bc, which has no fit table, the cells
    // listed are missing too.
    const struct {
        const char* column;
        const char* text;  // nullptr: missing
    } cells[] = {
        {"ab_sersic_ie", "150"},        {"ab_sersic_ie_err", "15"}, {"ab_sersic_re", "0.25"},
        {"ab_sersic_re_err", "0.0123"}, {"ab_king_rt", "4"},        {"ab_king_rt_err", "0.4"},
        {"ab_sersic_chi2r", "1.5"},     {"ab_king_chi2r", "2.5"},   {"ac_sersic_n", "2"},
        {"ac_sersic_n_err", "0.2"},     {"ac_sersic_chi2r", "1.1"}, {"ac_king_k", nullptr},
        {"ac_king_rt_err", nullptr},    {"ac_king_chi2r", nullptr}, {"bc_sersic_ie", nullptr},
        {"bc_sersic_ie_err", nullptr},  {"bc_king_chi2r", nullptr},
    };
    for (const auto& c : cells) {
        const TableField& field = row.at(c.column);
        // Checked for each cell, so a value where none belongs fails as well as an absent one; the
        // text is compared only where one is expected.
        EXPECT_EQ(field.missing, c.text == nullptr) << c.column << " " << field.text;
        if (c.text != nullptr) {
            EXPECT_EQ(field.text, c.text) << c.column;
        }
    }
    EXPECT_NE(std::find(table.header.begin(), table.header.end(), "- {fit_radius: 0.75}"),
              table.header.end());

    // Without -r the weighted fits use every annulus.
    const ProgramResult every = run_starprofile_run(
        dir.path, {"--bins", "linear", "--shape", "single", "-q", "-n", "4", "--fit", "weighted",
                   "--python", python.string(), "-o", "out", "hand.dat"});
    // The output folder is the same as before, so fit-radius.txt and results.ecsv now hold what
    // the second run wrote.
    EXPECT_EQ(every.exit_status, 1);
    // A nan in the script stands for no limit; the table's header says the same in words.
    EXPECT_EQ(read_text_file(dir.path / "out/fit-radius.txt"), "FIT_RADIUS = float(\"nan\")\n");
    const ReadTable again = read_table(dir.path / "out/results.ecsv");
    EXPECT_NE(std::find(again.header.begin(), again.header.end(),
                        "- {fit_radius: 'none (every annulus)'}"),
              again.header.end());
}

// The recommended options with the real interpreter on the bundled example:
// every plane fitted with finite values and errors, the table holding the fit
// tables' numbers and the core's analysis, and none of the classic files.
TEST(RunWeightedFits, RecommendedOptionsOnTheBundledExample) {
    if (!python_has_science()) GTEST_SKIP() << "no /usr/bin/python3 with NumPy, SciPy, Matplotlib";
    TempDir dir;
    // The example is read where it lies in the source tree, while -o out keeps the outputs in the
    // temporary folder.
    const fs::path example = fs::path(STARPROFILE_SOURCE_DIR) / "examples/plummer3000.dat";
    const ProgramResult result = run_starprofile_run(
        dir.path, {"--python", "/usr/bin/python3", "--bins", "log", "--shape", "iterative", "--fit",
                   "weighted", "--length-unit", "pc", "-o", "out", example.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const fs::path folder = dir.path / "out/plummer3000";
    EXPECT_EQ(folder_files(folder), plane_files({"_fit.ecsv", "_fit.png", "_profile.ecsv"},
                                                {"fit_weighted_profiles.py"}));
    // The unit goes into the script as the hex digits of its bytes, 70 and 63 for pc, so no
    // character of a unit can break the Python text.
    EXPECT_NE(read_text_file(folder / "fit_weighted_profiles.py")
                  .find("LENGTH_UNIT = bytes.fromhex(\"7063\")"),
              std::string::npos);

    const ReadTable table = read_table(dir.path / "out/results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    const auto& row = table.rows[0];
    EXPECT_EQ(row.at("status").text, "ok");
    // An ok row has a missing message, not an empty text.
    EXPECT_TRUE(row.at("message").missing);
    for (const char* plane : kPlanes) {
        // The plane's fit table is read back and compared with the row, so the two tables must
        // hold the same numbers. Declared inside the loop, fit carries no value over from the
        // plane before.
        WeightedFit fit;
        ASSERT_TRUE(read_weighted_fit(folder.string(), plane, fit)) << plane;
        EXPECT_EQ(fit.status, "ok") << plane;
        const std::string p(plane);
        const struct {
            const char* name;
            double value, error;
        } parameters[] = {{"sersic_ie", fit.sersic_ie, fit.sersic_ie_err},
                          {"sersic_re", fit.sersic_re, fit.sersic_re_err},
                          {"sersic_n", fit.sersic_n, fit.sersic_n_err},
                          {"king_k", fit.king_k, fit.king_k_err},
                          {"king_rc", fit.king_rc, fit.king_rc_err},
                          {"king_rt", fit.king_rt, fit.king_rt_err}};
        // First the two tables must agree bit for bit. Then each value must be finite and above 0,
        // and its error above 0 but smaller than the value.
        for (const auto& parameter : parameters) {
            const std::string column = p + "_" + parameter.name;
            const double value = real_of(row.at(column));
            const double error = real_of(row.at(column + "_err"));
            EXPECT_EQ(bits(value), bits(parameter.value)) << column;
            EXPECT_EQ(bits(error), bits(parameter.error)) << column;
            EXPECT_TRUE(std::isfinite(value) && value > 0.0) << column << " " << value;
            EXPECT_TRUE(std::isfinite(error) && error > 0.0 && error < value)
                << column << " " << error;
        }
        // The Sersic Re is the profile's own half-light radius, to within
        // the model's fit of a Plummer profile.
        const double re = real_of(row.at(p + "_sersic_re"));
        // The bounds are wide: a measured radius of 5 would allow a fitted one between 3.5 and
        // 6.5.
        const double measured = real_of(row.at(p + "_re_elliptical"));
        EXPECT_GT(re, 0.7 * measured) << plane;
        EXPECT_LT(re, 1.3 * measured) << plane;
        EXPECT_NE(result.out.find("  plane " + p + ": Sersic Ie="), std::string::npos);
    }
    EXPECT_EQ(row.at("shape").text, "iterative");
    EXPECT_EQ(row.at("shape_converged").text, "True");

    // The run gives neither -n nor an outer edge, so the 0.995 quantile and the 50 annuli set here
    // stand for its defaults. If a default changes, these lines must follow, or the tables differ.
    AnalysisSettings settings;
    settings.bins = BinKind::Log;
    settings.shape = ShapeMethod::Iterative;
    settings.fit = FitMethod::Weighted;
    settings.rmax_quantile = 0.995;
    settings.annulus_count = 50;
    settings.length_unit = "pc";
    expect_row_is_the_analysis(row, example, settings, folder, dir.path / "core");
}

// Three annuli are fewer than a fit needs: every plane is not fitted, with
// the reason in its fit table, on standard error and in the table, and the
// run ends with status 1. The classic binning with --fit weighted is a run
// outside the classic settings: profile tables only.
TEST(RunWeightedFits, TooFewAnnuliAreNotFitted) {
    if (!python_has_science()) GTEST_SKIP() << "no /usr/bin/python3 with NumPy, SciPy, Matplotlib";
    TempDir dir;
    // Copied so that the catalogue can be given by its bare name, which then begins the error
    // lines and names the output folder.
    fs::copy_file(fs::path(STARPROFILE_SOURCE_DIR) / "examples/plummer3000.dat",
                  dir.path / "plummer3000.dat");
    const ProgramResult result = run_starprofile_run(
        dir.path, {"--bins", "linear", "--shape", "single", "-q", "-n", "3", "--fit", "weighted",
                   "--python", "/usr/bin/python3", "plummer3000.dat"});
    EXPECT_EQ(result.exit_status, 1);
    // -q leaves nothing on standard output; the reasons must still reach standard error.
    EXPECT_EQ(result.out, "");
    // The same words must appear in the fit table, on standard error and in the row, so the reason
    // has to be passed along unchanged.
    const std::string reason = "too few annuli (3, at least 5 needed)";
    std::string message;
    for (const char* plane : kPlanes) {
        const std::string line = std::string(plane) + ": not fitted: " + reason;
        EXPECT_NE(result.err.find("starprofile-run: plummer3000.dat: " + line + "\n"),
                  std::string::npos)
            << result.err;
        // Builds the expected message of the row with a semicolon between planes: ab: not fitted:
        // too few annuli (3, at least 5 needed); ac: not fitted: and so on.
        message += (message.empty() ? "" : "; ") + line;
        WeightedFit fit;
        // A plane that was not fitted still has a readable fit table, which carries the reason.
        // That is a different case from an absent table, such as bc has in the stub's run.
        ASSERT_TRUE(read_weighted_fit((dir.path / "plummer3000").string(), plane, fit));
        EXPECT_EQ(fit.status, "not-fitted");
        EXPECT_EQ(fit.reason, reason);
        EXPECT_EQ(fit.annuli_used, 3);
    }
    // The plots are drawn too, although no plane was fitted.
    EXPECT_EQ(
        folder_files(dir.path / "plummer3000"),
        plane_files({"_fit.ecsv", "_fit.png", "_profile.ecsv"}, {"fit_weighted_profiles.py"}));
    const ReadTable table = read_table(dir.path / "results.ecsv");
    const auto& row = table.rows.at(0);
    EXPECT_EQ(row.at("status").text, "fit-missing");
    EXPECT_EQ(row.at("message").text, message);
    EXPECT_TRUE(row.at("ab_sersic_re").missing);
    EXPECT_TRUE(row.at("bc_king_rt_err").missing);
    // Only fitted cells are missing; the radius measured by the analysis stays in the row.
    EXPECT_FALSE(row.at("ab_re_circular").missing);
}

}  // namespace
