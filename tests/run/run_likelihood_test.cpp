// starprofile-run's default fits: maximum likelihood of every model in the
// process, with errors, chi2r and a verdict on the console, in the table and
// in the row's status; plots drawn afterwards by Python, whose absence loses
// no fit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run/run_support.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Checks the fits that starprofile-run makes by itself when no fit option is given. A test makes a
// catalogue with the generator program, or writes the small hand catalogue, runs the program on
// it, and follows the fits through the console lines, the row of results.ecsv and the plane's fits
// table. Where a test runs the program more than once, each run has its own -o folder, so the
// results can be compared afterwards. A fit judged poor or not made turns the row's status to
// fit-warning but leaves the exit status at 0, while missing plots set it to 1.
void make_catalogue(const fs::path& path, const std::string& arguments) {
    const std::string command =
        std::string(MAKE_CATALOGUE_BINARY) + " " + arguments + " -o " + path.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Text that is no number gives 0, and nan stays nan, on which EXPECT_NEAR, EXPECT_GT and EXPECT_LT
// all fail. Whether the field is missing has to be asked separately.
double real_of(const TableField& field) { return std::strtod(field.text.c_str(), nullptr); }

// Sorted, because a directory is listed in no fixed order and the result is compared with a whole
// list, which catches surplus files as well as absent ones.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Asks the interpreter that the test later names with --python, not the python3 found on the
// search path. Its output is thrown away; only the status of the import counts.
bool have_matplotlib() {
    return std::system("/usr/bin/python3 -c 'import numpy, scipy, matplotlib' >/dev/null 2>&1") ==
           0;
}

// A Plummer sphere of scale 5 (truth: a = 5, projected half-light radius 5)
// is fitted by default, every model of every plane has its line, and the
// verdicts are honest: the Plummer and EFF models fit, the Sersic, King (1966)
// and King (1962) laws do not. -r 30 no longer ends at a bound of the fit.
TEST(RunLikelihoodFits, APlummerOfScaleFiveIsFittedByDefault) {
    TempDir dir;
    make_catalogue(dir.path / "plummer.dat", "3000 5 --scale 5");
    // Both rounds have the same expectations: -r 30 may change neither the verdicts nor the ranges
    // in which the values must lie.
    for (const bool radius_given : {false, true}) {
        const std::string out = radius_given ? "radius" : "out";
        std::vector<std::string> arguments = {"--no-plot", "-o", out, "plummer.dat"};
        // Put in front, so the catalogue's name stays the last argument.
        if (radius_given) arguments.insert(arguments.begin(), {"-r", "30"});
        const ProgramResult run = run_starprofile_run(dir.path, arguments);
        // Status 0 and an empty standard error are required although some models do not fit: a bad
        // verdict is a result, not a failed run.
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.find("fit missing"), std::string::npos) << run.out;
        const ReadTable table = read_table(dir.path / out / "results.ecsv");
        ASSERT_EQ(table.rows.size(), 1u);
        const auto& row = table.rows[0];
        EXPECT_EQ(row.at("status").text, "fit-warning");
        for (const char* plane : {"ab", "ac", "bc"}) {
            const std::string p(plane);
            for (const char* model : {"sersic", "king66", "king62", "plummer", "eff"}) {
                EXPECT_NE(run.out.find("  plane " + p + " " + model + ": "), std::string::npos)
                    << p << " " << model;
            }
            // "  plane ab plummer: sigma0=38.1+/-1.4 a=5.126+/-0.082
            // total=3145+/-58; chi2r 0.783, ok"
            const size_t at = run.out.find("  plane " + p + " plummer: sigma0=");
            // The search includes sigma0= directly after the model's name, so a line that says
            // not-fitted is not found and the test stops here.
            ASSERT_NE(at, std::string::npos);
            // Cut to this plane's own line; without the cut, the searches below could be met by
            // another model or plane further down.
            const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
            EXPECT_NE(line.find("+/-"), std::string::npos) << line;
            EXPECT_NE(line.find(" a="), std::string::npos) << line;
            EXPECT_NE(line.find(" total="), std::string::npos) << line;
            EXPECT_NE(line.find("; chi2r "), std::string::npos) << line;
            EXPECT_TRUE(line.ends_with(", ok")) << line;
            EXPECT_EQ(row.at(p + "_plummer_status").text, "ok") << p;
            EXPECT_EQ(row.at(p + "_plummer_reason").text, "none") << p;
            EXPECT_EQ(row.at(p + "_eff_status").text, "ok") << p;
            EXPECT_EQ(row.at(p + "_sersic_status").text, "poor-fit") << p;
            EXPECT_EQ(row.at(p + "_king62_status").text, "poor-fit") << p;
            // The window is 0.06 times 5, so a must lie between 4.7 and 5.3. The error may be 0.5
            // to 5 per cent of a: with the numbers of the sample line, 0.082 of 5.126 is 1.6 per
            // cent. Neither a vanishing nor a huge error passes.
            const double a = real_of(row.at(p + "_plummer_a"));
            const double error = real_of(row.at(p + "_plummer_a_err"));
            // The elliptical radius of a noisy sphere stretches lengths by up
            // to a few per cent; 3000 particles give a of about 1.6 %.
            EXPECT_NEAR(a, 5.0, 0.06 * 5.0) << p;
            EXPECT_GT(error, 0.005 * a) << p;
            EXPECT_LT(error, 0.05 * a) << p;
            // The Sersic law is judged a poor fit, yet its half-light radius must still be right
            // to 10 per cent, between 4.5 and 5.5.
            const double re = real_of(row.at(p + "_sersic_re"));
            EXPECT_NEAR(re, 5.0, 0.1 * 5.0) << p;
            EXPECT_NE(row.at(p + "_sersic_status").text, "at-bound") << p;
            // The limits, below 1.6 for the true model and above 2.0 for a wrong one, leave a gap,
            // so the two must be clearly apart and not just on either side of one threshold.
            EXPECT_LT(real_of(row.at(p + "_plummer_chi2r")), 1.6) << p;
            EXPECT_GT(real_of(row.at(p + "_sersic_chi2r")), 2.0) << p;
        }
        // Fits are named plane first, then model, and only those that are not ok. The message must
        // not hold the word plummer at all, which also rules out the catalogue's own name,
        // plummer.dat.
        EXPECT_NE(row.at("message").text.find("fits not ok: ab sersic poor-fit, ab king66 "),
                  std::string::npos)
            << row.at("message").text;
        EXPECT_EQ(row.at("message").text.find("plummer"), std::string::npos);
    }
    // Three tables for each plane and nothing else: --no-plot leaves neither pictures nor a
    // script.
    EXPECT_EQ(files_in(dir.path / "out/plummer"),
              (std::vector<std::string>{"ab_fits.ecsv", "ab_models.ecsv", "ab_profile.ecsv",
                                        "ac_fits.ecsv", "ac_models.ecsv", "ac_profile.ecsv",
                                        "bc_fits.ecsv", "bc_models.ecsv", "bc_profile.ecsv"}));
}

// The console line of a fit, the table's columns and the fit table, exactly,
// on a catalogue too small to fit: every verdict says why.
TEST(RunLikelihoodFits, AFitThatCannotSucceedIsNeverOk) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    // Four annuli can never give the five with light that a fit needs, so the outcome does not
    // depend on how the particles fall.
    const ProgramResult run =
        run_starprofile_run(dir.path, {"--no-plot", "--bins", "linear", "-n", "4", "hand.dat"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("  plane ac sersic: not-fitted (too few annuli with light (2, at "
                           "least 5 needed))\n"
                           "  plane ac king66: not-fitted (too few annuli with light (2, at "
                           "least 5 needed))\n"),
              std::string::npos)
        << run.out;
    const ReadTable table = read_table(dir.path / "results.ecsv");
    const auto& row = table.rows.at(0);
    EXPECT_EQ(row.at("status").text, "fit-warning");
    EXPECT_EQ(row.at("ac_king66_status").text, "not-fitted");
    // A value that was not fitted is missing in the table, not 0, so a reader cannot take it for a
    // result.
    EXPECT_TRUE(row.at("ac_king66_rt").missing);
    EXPECT_TRUE(row.at("ac_sersic_re").missing);
    EXPECT_NE(row.at("message").text.find("ac sersic not-fitted, ac king66 not-fitted"),
              std::string::npos)
        << row.at("message").text;
    const ReadTable fits = read_table(dir.path / "hand/ac_fits.ecsv");
    // Each model has its row even without a fit, in the order of the console lines: sersic first,
    // then king66.
    ASSERT_EQ(fits.rows.size(), 5u);
    EXPECT_EQ(fits.rows[0].at("model").text, "sersic");
    EXPECT_EQ(fits.rows[0].at("status").text, "not-fitted");
    EXPECT_EQ(fits.rows[1].at("model").text, "king66");
}

// Without an interpreter the fits stand and the plots are reported missing;
// with one, every plane gets its plot.
TEST(RunLikelihoodFits, TheFitsStandWithoutPythonAndThePlotsComeWithIt) {
    TempDir dir;
    make_catalogue(dir.path / "plummer.dat", "2000 7");
    ProgramOptions no_python;
    // The test never makes this folder, so the search for python3 finds nothing and starting it
    // fails.
    no_python.path_variable = (dir.path / "empty").string();
    const ProgramResult bare =
        run_starprofile_run(dir.path, {"-o", "bare", "plummer.dat"}, no_python);
    // The missing plots alone cause status 1; with its plots drawn, the same catalogue ends with 0
    // further down.
    EXPECT_EQ(bare.exit_status, 1);
    EXPECT_EQ(bare.err,
              "starprofile-run: the fits are made, but not drawn: python3 cannot be started: No "
              "such file or directory. The plots need Python 3 with NumPy and Matplotlib: install "
              "python3-numpy python3-scipy python3-matplotlib, give --python with an interpreter "
              "that has them, or use --no-fit (or --no-plot)\n");
    const ReadTable table = read_table(dir.path / "bare/results.ecsv");
    const auto& row = table.rows.at(0);
    // plot-missing takes the place of fit-warning, the status this catalogue has once its plots
    // are drawn. The row keeps its fitted values all the same.
    EXPECT_EQ(row.at("status").text, "plot-missing");
    EXPECT_NE(row.at("message").text.find("no plots: python3 cannot be started"), std::string::npos)
        << row.at("message").text;
    EXPECT_FALSE(row.at("ab_plummer_a").missing);
    EXPECT_TRUE(fs::exists(dir.path / "bare/plummer/ab_fits.ecsv"));

    // The skip comes after the half that needs no Python, so that half is checked on machines
    // without Matplotlib too.
    if (!have_matplotlib()) GTEST_SKIP() << "no matplotlib for /usr/bin/python3";
    const ProgramResult drawn = run_starprofile_run(
        dir.path, {"--python", "/usr/bin/python3", "-o", "drawn", "plummer.dat"});
    EXPECT_EQ(drawn.exit_status, 0) << drawn.err;
    for (const char* plane : {"ab", "ac", "bc"}) {
        EXPECT_TRUE(fs::exists(dir.path / "drawn/plummer" / (std::string(plane) + "_fits.png")))
            << plane;
    }
    // Plots do not improve a verdict: the row still warns about the models that do not fit, while
    // the exit status is 0.
    EXPECT_EQ(read_table(dir.path / "drawn/results.ecsv").rows.at(0).at("status").text,
              "fit-warning");
}

// Every fitted length scales with the catalogue's unit: by 2^-10 and 2^12
// within 1e-6 of the unit scale's values.
TEST(RunLikelihoodFits, FittedLengthsScaleWithTheUnit) {
    TempDir dir;
    // The text goes to the generator and into the file names, the number into the division below.
    // 0.0009765625 is exactly 2^-10, so both mean the same scale.
    const std::vector<std::pair<std::string, double>> scales = {
        {"0.0009765625", std::ldexp(1.0, -10)}, {"1", 1.0}, {"4096", 4096.0}};
    // Filled in the order of scales, so rows[1] is the unit scale that the other two are compared
    // with.
    std::vector<std::map<std::string, TableField>> rows;
    for (const auto& [text, scale] : scales) {
        make_catalogue(dir.path / ("s" + text + ".dat"), "2000 9 --scale " + text);
        const ProgramResult run = run_starprofile_run(
            dir.path, {"--no-plot", "-q", "-o", "o" + text, "s" + text + ".dat"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        rows.push_back(read_table(dir.path / ("o" + text) / "results.ecsv").rows.at(0));
    }
    // The error bc_plummer_a_err stands among the lengths because the error of a length must scale
    // as the length does.
    for (const char* column : {"ab_sersic_re", "ab_king66_r0", "ab_king66_rt", "ab_king62_rc",
                               "ab_plummer_a", "ac_eff_a", "bc_plummer_a_err", "r50"}) {
        const double unit = real_of(rows[1].at(column));
        // The value becomes a divisor, so a zero or a nan must stop the test here.
        ASSERT_TRUE(std::isfinite(unit) && unit > 0.0) << column;
        for (size_t s : {0u, 2u}) {
            // For example, a length of 5 at unit scale should read 20480 in the catalogue scaled
            // by 4096; divided by 4096 and then by 5 it gives 1.
            const double scaled = real_of(rows[s].at(column)) / scales[s].second;
            EXPECT_NEAR(scaled / unit, 1.0, 1e-6) << column << " at " << scales[s].first;
        }
    }
    // These have no unit, so they are compared without dividing by the scale.
    for (const char* column : {"ab_sersic_n", "ab_king66_w0", "ac_eff_gamma"}) {
        const double unit = real_of(rows[1].at(column));
        for (size_t s : {0u, 2u}) {
            EXPECT_NEAR(real_of(rows[s].at(column)) / unit, 1.0, 1e-6) << column;
        }
    }
}

// --bootstrap: its lines on the console, its columns and meta in the table,
// the same for any thread count.
TEST(RunBootstrap, ErrorsOnTheConsoleAndInTheTableForAnyThreads) {
    TempDir dir;
    make_catalogue(dir.path / "body.dat", "1500 4 --stretch 1,0.7,0.5");
    std::vector<ReadTable> tables;
    // Only the thread count and the output folder differ between the rounds. The seed is the same,
    // so a difference in the tables would come from how the work is shared out.
    for (const char* threads : {"1", "3"}) {
        const std::string out = std::string("t") + threads;
        const ProgramResult run = run_starprofile_run(
            dir.path, {"--no-plot", "--bootstrap", "3", "--seed", "7", "--threads", threads,
                       "--length-unit", "pc", "-o", out, "body.dat"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_NE(run.out.find("  bootstrap:             3 resamples, seed 7\n    R50 +/- "),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("    noise floor (a sphere of 1500 particles): b/a "),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(", ok [bootstrap +/- sigma0 "), std::string::npos) << run.out;
        tables.push_back(read_table(dir.path / out / "results.ecsv"));
    }
    const auto& row = tables[0].rows.at(0);
    for (const char* column :
         {"r50_err", "ratio_ba_err", "ratio_ca_sphere", "axis_a_angle_err", "ab_re_elliptical_err",
          "ab_plummer_a_boot_err", "bc_sersic_n_boot_err"}) {
        ASSERT_FALSE(row.at(column).missing) << column;
        EXPECT_GT(real_of(row.at(column)), 0.0) << column;
        // The texts are compared, not the numbers: one thread and three must agree in every digit
        // written.
        EXPECT_EQ(row.at(column).text, tables[1].rows.at(0).at(column).text) << column;
    }
    // Compares whole header lines, so a changed unit or description fails as well as an absent
    // entry.
    const auto has = [&](const std::string& line) {
        return std::find(tables[0].header.begin(), tables[0].header.end(), line) !=
               tables[0].header.end();
    };
    EXPECT_TRUE(has("- {bootstrap: 3}"));
    EXPECT_TRUE(has("- {seed: 7}"));
    EXPECT_TRUE(
        has("- {name: r50_err, unit: 'pc', datatype: float64, description: 'bootstrap "
            "error of R50'}"));

    // Each plane's fits table holds the same spreads beside the Fisher
    // errors, with their units, and says which bootstrap made them; a run
    // without one writes no such column and says so.
    const ReadTable fits = read_table(dir.path / "t1" / "body" / "bc_fits.ecsv");
    const auto header_has = [](const ReadTable& t, const std::string& line) {
        return std::find(t.header.begin(), t.header.end(), line) != t.header.end();
    };
    EXPECT_TRUE(header_has(fits, "- {bootstrap: 3}"));
    EXPECT_TRUE(header_has(fits, "- {seed: 7}"));
    EXPECT_TRUE(header_has(fits, "- {name: a_boot_err, unit: 'pc', datatype: float64}"));
    // Gives the column that follows the named one. An absent name and a last column both give an
    // empty string, so the check fails instead of reading past the end.
    const auto after = [&](const std::string& name) {
        const auto at = std::find(fits.names.begin(), fits.names.end(), name);
        return at == fits.names.end() || at + 1 == fits.names.end() ? std::string() : *(at + 1);
    };
    EXPECT_EQ(after("a_err"), "a_boot_err");
    EXPECT_EQ(after("gamma_err"), "gamma_boot_err");
    for (const auto& fit : fits.rows) {
        const std::string model = fit.at("model").text;
        EXPECT_EQ(fit.at("boot_used").text, "3") << model;
        for (const char* parameter : {"ie", "n", "w0", "rt", "k", "a", "gamma"}) {
            // The run's table has a column for each plane, model and parameter, the fits table a
            // row for each model and a column for each parameter. In the row sersic, the cell
            // n_boot_err must therefore equal bc_sersic_n_boot_err of the run's table.
            const std::string column = "bc_" + model + "_" + parameter + "_boot_err";
            if (row.count(column) == 0) {
                // As the other columns: nan where the row's model has no such parameter.
                EXPECT_EQ(fit.at(std::string(parameter) + "_boot_err").text, "nan") << column;
            } else {
                EXPECT_EQ(fit.at(std::string(parameter) + "_boot_err").text, row.at(column).text)
                    << column;
            }
        }
    }
    // The counterpart without --bootstrap: the columns must be gone altogether, not filled with
    // nan, while the header still states a count of 0.
    const ProgramResult plain =
        run_starprofile_run(dir.path, {"--no-plot", "-o", "plain", "body.dat"});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const ReadTable without = read_table(dir.path / "plain" / "body" / "bc_fits.ecsv");
    for (const std::string& name : without.names) {
        EXPECT_FALSE(name.ends_with("_boot_err") || name == "boot_used") << name;
    }
    EXPECT_TRUE(header_has(without, "- {bootstrap: 0}"));
    EXPECT_TRUE(header_has(without,
                           "- {bootstrap_errors: 'none: no bootstrap was run (--bootstrap B), so "
                           "the table has no _boot_err columns'}"));
}

}  // namespace
