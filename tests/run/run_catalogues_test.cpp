// starprofile-run on real catalogues: several in one call with failures among
// them, the exact console blocks, stderr lines, table rows and files, and the
// same bytes as the classic program for the same catalogue and settings.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/output_forms.h"
#include "run/run_support.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Runs the batch program from end to end and checks its console text, error lines, table and files
// against two kinds of reference. The first test uses a small catalogue whose results are worked
// out by hand, with a malformed and a missing file between two good ones and a stub in place of
// the fitting Python. The parameterised test gives one generated catalogue to both the classic and
// the batch program, compares their files byte for byte, and turns table cells back into the lines
// the classic printed.
const char* const kProfiles[] = {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"};

// A stand-in for the fits: a summary and a plot for every profile present,
// the same numbers for each.
const char* const kFittingBody =
    "for f in ab ac bc; do\n"
    "  [ -e ${f}_profile.dat ] || continue\n"
    "  printf 'Sersic: Ie=1.2500e+01, Re=0.5000, n=2.0000\\nKing:   k=3.0000e+02, rc=0.1000, "
    "rt=4.0000' > ${f}_profile_summary.txt\n"
    "  echo png > ${f}_profile_fit.png\n"
    "done\n";

// The console form of the numbers that kFittingBody prints, so the two must change together. The
// table cells checked further down, such as 12.5 for ab_sersic_ie, rest on the same numbers.
const std::string kStubFitLine =
    "Sersic Ie=1.2500e+01 Re=0.5000 n=2.0000; King k=3.0000e+02 rc=0.1000 rt=4.0000";

// Builds the standard output expected for one hand catalogue that was read and fitted. One plane
// line serves ab, ac and bc because the stub writes the same summary for each. The closing blank
// line belongs to the block, so the blocks of several catalogues can simply be joined.
std::string hand_block(const std::string& name, const std::string& folder,
                       const std::string& plane_line) {
    return name +
           ": 14 particles read\n"
           "  centre (x, y, z):      0  0  0\n"
           "  half-light radius R50: 8 (8 particles within)\n"
           "  axis scales a, b, c:   4.000000  2.000000  1.000000\n"
           "  axis ratios b/a, c/a:  0.5000  0.2500\n"
           // In ab every particle but four lies on the line of sight.
           "  R_e circular/ellipt.:  ab 0/0  ac 8/8  bc 4/4  shape single\n"
           "  plane ab: " +
           plane_line +
           "\n"
           "  plane ac: " +
           plane_line +
           "\n"
           "  plane bc: " +
           plane_line +
           "\n"
           "  files in " +
           folder + "/\n\n";
}

// The test on *end requires the whole text to be used as a number, so a cell such as "8x" fails
// instead of passing as 8.
double real_of(const TableField& field) {
    EXPECT_FALSE(field.missing);
    char* end = nullptr;
    const double value = std::strtod(field.text.c_str(), &end);
    EXPECT_EQ(*end, '\0') << field.text;
    return value;
}

// Comparing bit patterns is stricter than ==, which treats 0 and -0 as equal.
uint64_t bits(double value) { return std::bit_cast<uint64_t>(value); }

// Checks that the 18 fit cells, six in each of three planes, are all filled or all missing,
// without looking at their values. A column absent from the table makes row.at throw, so it cannot
// pass as a missing cell.
void expect_fit_cells(const std::map<std::string, TableField>& row, bool present) {
    for (const char* plane : {"ab", "ac", "bc"}) {
        for (const char* name :
             {"sersic_ie", "sersic_re", "sersic_n", "king_k", "king_rc", "king_rt"}) {
            const TableField& f = row.at(std::string(plane) + "_" + name);
            EXPECT_EQ(f.missing, !present) << plane << "_" << name << " " << f.text;
        }
    }
}

TEST(RunCatalogues, SeveralInOneCallFailuresReportedAndTheOthersComplete) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    // The third record is on line 4, after an empty line.
    write_text_file(dir.path / "bad.dat",
                    "1 1.0 0.0 0 0 0 0 0 0\n2 1.0 0.0 1 0 0 0 0 0\n\n"
                    "3 1.0 0.0 x 0 0 0 0 0\n");
    fs::create_directories(dir.path / "sets");
    write_text_file(dir.path / "sets/other.txt", hand_catalogue());
    // The stub's body uses bare file names, so it depends on being run in the folder that holds
    // the profiles.
    const fs::path python = write_stub_python(dir.path / "bin", "fitpy", kFittingBody);

    // The two failing files stand between the good ones, so the run has to get past both kinds of
    // failure to reach sets/other.txt. Neither level of out/nested exists beforehand.
    const ProgramResult result = run_starprofile_run(
        dir.path, {"--classic", "-n", "4", "-k", "1", "-p", "1", "--python", python.string(), "-o",
                   "out/nested", "hand.dat", "bad.dat", "missing.dat", "sets/other.txt"});

    // Two completed catalogues do not outweigh the two failures: the status of the whole call is
    // 1.
    EXPECT_EQ(result.exit_status, 1);
    // Only the good catalogues have a block on standard output. The failures appear on standard
    // error alone, each as one line with the program's name in front.
    EXPECT_EQ(result.out, hand_block("hand.dat", "out/nested/hand", kStubFitLine) +
                              hand_block("sets/other.txt", "out/nested/other", kStubFitLine));
    EXPECT_EQ(result.err,
              "starprofile-run: bad.dat: line 4: column 4 (x): bad real number \"x\" in "
              "\"3 1.0 0.0 x 0 0 0 0 0\"\n"
              "starprofile-run: missing.dat: cannot be opened: No such file or directory\n");

    const fs::path out = dir.path / "out/nested";
    for (const char* folder : {"hand", "other"}) {
        for (const char* name : kProfiles) {
            // One line per annulus, and -n 4 asks for four. Each line has 28 bytes: 12 for the
            // radius, 15 for the value and its leading blanks, and the newline.
            EXPECT_EQ(read_text_file(out / folder / name).size(), 4u * 28u) << folder << name;
        }
        EXPECT_TRUE(fs::exists(out / folder / "fit_all_profiles.py"));
    }
    // The hand-worked profile of plane ab (tests/driver/run_test.cpp).
    EXPECT_EQ(read_text_file(out / "hand/ab_profile.dat"),
              "    1.000000   0.159155E+01\n"
              "    3.000000   0.000000E+00\n"
              "    5.000000   0.000000E+00\n"
              "    7.000000   0.000000E+00\n");
    // A catalogue that cannot be read gets a table row but no output folder.
    EXPECT_FALSE(fs::exists(out / "bad"));
    EXPECT_FALSE(fs::exists(out / "missing"));

    const ReadTable table = read_table(out / "results.ecsv");
    // Every file argument has a row, failed or not, in command-line order. The checks below index
    // rows 0 to 3, so a different count must stop the test here.
    ASSERT_EQ(table.rows.size(), 4u);
    // The complete column list in table order, compared as a whole below, so a column added,
    // dropped or moved in the table needs the same change here. Columns of one kind are not all
    // together: the Sersic and King values come first and their errors only after the axis
    // columns. The appending steps that follow must therefore keep their order.
    std::vector<std::string> names = {
        "catalogue",    "catalogue_hex", "status",    "message",      "particles",  "dropped",
        "selected",     "time",          "time_unit", "scale_factor", "redshift",   "total_mass",
        "total_light",  "centre_x",      "centre_y",  "centre_z",     "r50",        "inside_r50",
        "scale_a",      "scale_b",       "scale_c",   "ratio_ba",     "ratio_ca",   "ab_sersic_ie",
        "ab_sersic_re", "ab_sersic_n",   "ab_king_k", "ab_king_rc",   "ab_king_rt", "ac_sersic_ie",
        "ac_sersic_re", "ac_sersic_n",   "ac_king_k", "ac_king_rc",   "ac_king_rt", "bc_sersic_ie",
        "bc_sersic_re", "bc_sersic_n",   "bc_king_k", "bc_king_rc",   "bc_king_rt"};
    // The two radii alternate within a plane: ab_re_circular, ab_re_elliptical, then
    // ac_re_circular and so on.
    for (const char* plane : {"ab", "ac", "bc"}) {
        names.push_back(std::string(plane) + "_re_circular");
        names.push_back(std::string(plane) + "_re_elliptical");
    }
    names.insert(names.end(),
                 {"x_re", "y_re", "z_re", "shape", "shape_iterations", "shape_converged"});
    // The axis varies slowest, giving axis_a_x, axis_a_y, axis_a_z, axis_b_x and so on, nine names
    // in all.
    for (const char* axis : {"a", "b", "c"}) {
        for (const char* component : {"x", "y", "z"}) {
            names.push_back(std::string("axis_") + axis + "_" + component);
        }
    }
    for (const char* plane : {"ab", "ac", "bc"}) {
        for (const char* name : {"sersic_ie_err", "sersic_re_err", "sersic_n_err", "king_k_err",
                                 "king_rc_err", "king_rt_err", "sersic_chi2r", "king_chi2r"}) {
            names.push_back(std::string(plane) + "_" + name);
        }
    }
    // The likelihood fits' columns beyond the Sersic ones above.
    const std::vector<std::pair<std::string, std::vector<std::string>>> models = {
        {"king66", {"w0", "r0", "sigma0", "rt", "c"}},
        {"king62", {"k", "rc", "rt"}},
        {"plummer", {"sigma0", "a", "total"}},
        {"eff", {"sigma0", "a", "gamma"}}};
    for (const char* plane : {"ab", "ac", "bc"}) {
        // Within a plane, the parameters of all four models come first, each followed by its
        // error, as in ab_king66_w0, ab_king66_w0_err. The chi2r, status and reason columns follow
        // as a separate group, model by model.
        for (const auto& [model, parameters] : models) {
            for (const std::string& parameter : parameters) {
                names.push_back(std::string(plane) + "_" + model + "_" + parameter);
                names.push_back(std::string(plane) + "_" + model + "_" + parameter + "_err");
            }
        }
        for (const char* model : {"sersic", "king66", "king62", "plummer", "eff"}) {
            // The sersic_chi2r columns are already in the list, next to the Sersic errors above.
            // Adding them here would put each name in twice.
            if (std::string(model) != "sersic") {
                names.push_back(std::string(plane) + "_" + model + "_chi2r");
            }
            names.push_back(std::string(plane) + "_" + model + "_status");
            names.push_back(std::string(plane) + "_" + model + "_reason");
        }
    }
    // The bootstrap's columns, missing without --bootstrap.
    names.insert(names.end(),
                 {"r50_err", "ratio_ba_err", "ratio_ca_err", "ratio_ba_sphere", "ratio_ca_sphere",
                  "ratio_ba_sphere_spread", "ratio_ca_sphere_spread", "axis_a_angle_err",
                  "axis_b_angle_err", "axis_c_angle_err"});
    for (const char* plane : {"ab", "ac", "bc"}) {
        names.push_back(std::string(plane) + "_re_circular_err");
        names.push_back(std::string(plane) + "_re_elliptical_err");
    }
    names.insert(names.end(), {"x_re_err", "y_re_err", "z_re_err"});
    // Sersic goes in front here because its bootstrap errors have no earlier column. The other
    // entries are taken from models by position, so reordering that list also changes the names
    // built here.
    const std::vector<std::pair<std::string, std::vector<std::string>>> all_models = {
        {"sersic", {"ie", "re", "n"}}, models[0], models[1], models[2], models[3]};
    for (const char* plane : {"ab", "ac", "bc"}) {
        for (const auto& [model, parameters] : all_models) {
            for (const std::string& parameter : parameters) {
                names.push_back(std::string(plane) + "_" + model + "_" + parameter + "_boot_err");
            }
        }
    }
    EXPECT_EQ(table.names, names);
    EXPECT_EQ(table.header.front(), "%ECSV 1.0");
    EXPECT_EQ(table.header.back(), "schema: astropy-2.0");

    const auto& hand = table.rows[0];
    EXPECT_EQ(hand.at("catalogue").text, "hand.dat");
    EXPECT_EQ(hand.at("status").text, "ok");
    EXPECT_TRUE(hand.at("message").missing);
    // These cells are compared as text, and the table writes the shortest form where the console
    // pads: 4 against 4.000000 for scale_a, and 0.25 against 0.2500 for ratio_ca.
    const struct {
        const char* column;
        const char* text;
    } hand_cells[] = {{"particles", "14"},
                      {"selected", "14"},
                      {"centre_x", "0"},
                      {"centre_y", "0"},
                      {"centre_z", "0"},
                      {"r50", "8"},
                      {"inside_r50", "8"},
                      {"scale_a", "4"},
                      {"scale_b", "2"},
                      {"scale_c", "1"},
                      {"ratio_ba", "0.5"},
                      {"ratio_ca", "0.25"},
                      {"ab_sersic_ie", "12.5"},
                      {"ac_sersic_re", "0.5"},
                      {"bc_king_k", "300"},
                      {"bc_king_rt", "4"},
                      // Worked by hand from the positions: the light's median
                      // projected radius in each plane and along x, y, z.
                      {"ab_re_circular", "0"},
                      {"ab_re_elliptical", "0"},
                      {"ac_re_circular", "8"},
                      {"ac_re_elliptical", "8"},
                      {"bc_re_circular", "4"},
                      {"bc_re_elliptical", "4"},
                      {"x_re", "8"},
                      {"y_re", "4"},
                      {"z_re", "0"},
                      {"shape", "single"},
                      {"shape_iterations", "1"},
                      {"shape_converged", "True"}};
    for (const auto& c : hand_cells) EXPECT_EQ(hand.at(c.column).text, c.text) << c.column;
    expect_fit_cells(hand, true);
    // The principal axes a, b, c are y, x, z.
    const char* const axis_cells[] = {"axis_a_x", "axis_a_y", "axis_a_z", "axis_b_x", "axis_b_y",
                                      "axis_b_z", "axis_c_x", "axis_c_y", "axis_c_z"};
    // Entries 1, 3 and 8 are axis_a_y, axis_b_x and axis_c_z, the components that must be 1. The
    // sign is dropped because an axis and its opposite describe the same line.
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(std::fabs(real_of(hand.at(axis_cells[i]))),
                  i == 1 || i == 3 || i == 8 ? 1.0 : 0.0)
            << axis_cells[i];
    }
    // The stub's summaries give parameter values only, so the errors and chi2r stay missing
    // although the fits themselves are present.
    for (const char* column : {"ab_sersic_ie_err", "bc_king_rt_err", "ac_king_chi2r"}) {
        EXPECT_TRUE(hand.at(column).missing) << column;
    }

    const auto& bad = table.rows[1];
    EXPECT_EQ(bad.at("catalogue").text, "bad.dat");
    // The message is the line from standard error without the program's name, so it still begins
    // with the name of the catalogue.
    EXPECT_EQ(bad.at("status").text, "failed");
    EXPECT_EQ(bad.at("message").text,
              "bad.dat: line 4: column 4 (x): bad real number \"x\" in "
              "\"3 1.0 0.0 x 0 0 0 0 0\"");
    // Two valid records come before the bad one, yet the count is missing and not 2: a partial
    // read leaves no results in the row.
    EXPECT_TRUE(bad.at("particles").missing);
    EXPECT_TRUE(bad.at("centre_x").missing);
    EXPECT_TRUE(bad.at("inside_r50").missing);
    for (const char* column : {"ab_re_circular", "z_re", "shape", "shape_converged", "axis_c_z"}) {
        EXPECT_TRUE(bad.at(column).missing) << column;
    }
    expect_fit_cells(bad, false);

    const auto& missing = table.rows[2];
    EXPECT_EQ(missing.at("status").text, "failed");
    EXPECT_EQ(missing.at("message").text,
              "missing.dat: cannot be opened: No such file or directory");
    EXPECT_TRUE(missing.at("particles").missing);

    // The row keeps the path as it was given, while the output folder used only the stem, other.
    EXPECT_EQ(table.rows[3].at("catalogue").text, "sets/other.txt");
    EXPECT_EQ(table.rows[3].at("status").text, "ok");
}

// The classic program with answers k, p, N, R (none 0, R > 0) and
// starprofile-run with those options write the same profiles and script, and
// the table holds the doubles the classic prints.
struct ClassicCase {
    // Also the ending of the test's name through the generator at the bottom, so it must be unique
    // and hold only characters that googletest accepts there.
    const char* name;
    const char* masses;   // make_catalogue's --masses
    std::string answers;  // after the file name
    // These must say the same as answers, and nothing checks that they do. The answers 2.5, 1.25,
    // 37 and 0.6 pair with -k, -p, -n and -r of the same values; four zeros pair with no options
    // at all, so both programs use their defaults.
    std::vector<std::string> options;
};

// googletest finds this overload by itself and prints the case's name in its messages. Without it,
// the struct would be shown as raw bytes.
void PrintTo(const ClassicCase& c, std::ostream* os) { *os << c.name; }

class RunMatchesClassic : public ::testing::TestWithParam<ClassicCase> {};

TEST_P(RunMatchesClassic, SameFilesAndTheTableHoldsThePrintedValues) {
    const ClassicCase& c = GetParam();
    TempDir dir;
    const fs::path catalogue = dir.path / "salpeter.dat";
    // The stretch, rotation and offset keep the centre away from zero and the principal axes away
    // from x, y and z, so a mistake in centring or turning is not hidden by a symmetric catalogue.
    const std::string make = std::string(MAKE_CATALOGUE_BINARY) + " 2500 11 --masses " + c.masses +
                             " --stretch 1.0,0.7,0.5 "
                             "--rotate 10,40,70 --offset 0.3,-0.2,0.1 -o " +
                             catalogue.string();
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The classic works in a folder of its own, with its own copy of the catalogue, because both
    // programs write files of the same names. The batch program's files go to dir.path/salpeter.
    const fs::path classic_dir = dir.path / "classic";
    fs::create_directories(classic_dir);
    fs::copy_file(catalogue, classic_dir / "salpeter.dat");
    ProgramOptions classic_options;
    classic_options.path_variable = stub_python_path(dir.path / "classic-bin");
    const ProgramResult classic =
        run_starprofile(classic_dir, "salpeter.dat\n" + c.answers, classic_options);
    ASSERT_EQ(classic.exit_status, 0) << classic.err;

    std::vector<std::string> arguments = {"--classic"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(),
                     {"--python", silent_python(dir.path / "bin").string(), "salpeter.dat"});
    const ProgramResult run = run_starprofile_run(dir.path, arguments);
    // The stand-in writes no summaries: every fit is missing.
    EXPECT_EQ(run.exit_status, 1) << run.err;

    for (const char* name :
         {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat", "fit_all_profiles.py"}) {
        // A profile may be absent, but then it must be absent from both programs. The existence
        // check comes first so that the contents are compared only when there is a file on each
        // side.
        ASSERT_EQ(fs::exists(dir.path / "salpeter" / name), fs::exists(classic_dir / name)) << name;
        if (!fs::exists(classic_dir / name)) continue;
        EXPECT_EQ(read_text_file(dir.path / "salpeter" / name), read_text_file(classic_dir / name))
            << name;
    }

    // The classic's lines, from its transcript.
    std::istringstream lines(classic.out);
    std::string line, centre_line, r50_line, inside_line, scales_line, ratios_line;
    while (std::getline(lines, line)) {
        // The prefixes must match from the first character, including the leading blank that some
        // of the classic's lines have. If the R50, count, scales or ratios line is not found, its
        // string stays empty and the comparison with the rebuilt line fails.
        if (line.rfind(" Robust lum-weighted center:", 0) == 0) centre_line = line;
        if (line.rfind(" Beregner akser", 0) == 0) r50_line = line;
        if (line.rfind(" Antal partikler", 0) == 0) inside_line = line;
        if (line.rfind("Axis scales", 0) == 0) scales_line = line;
        if (line.rfind("Axis ratios", 0) == 0) ratios_line = line;
    }
    const ReadTable table = read_table(dir.path / "results.ecsv");
    ASSERT_EQ(table.rows.size(), 1u);
    const auto& row = table.rows[0];
    // Missing fits do not empty the row: the centre, radius, scales and ratios are still there for
    // the comparisons below.
    EXPECT_EQ(row.at("status").text, "fit-missing");
    const int32_t particles = static_cast<int32_t>(std::stoll(row.at("particles").text));
    // The classic's line is rebuilt from the table's count and searched for, which avoids parsing
    // the transcript.
    EXPECT_NE(classic.out.find(FreeFormatLine({"Read", particles, "particles"})),
              std::string::npos);

    // The centre's 17 digits read back as the table's doubles, bit for bit.
    std::istringstream centre(centre_line.substr(centre_line.find(':') + 1));
    for (const char* column : {"centre_x", "centre_y", "centre_z"}) {
        std::string printed;
        centre >> printed;
        EXPECT_EQ(bits(std::strtod(printed.c_str(), nullptr)), bits(real_of(row.at(column))))
            << column << " " << printed;
    }
    // The table's value is put through the classic's formatting and the whole line compared, so
    // the two agree to the six decimals printed, not to the last bit as the centre does. The
    // newline is added because getline removed it.
    EXPECT_EQ(ComposedLine({" Beregner akser for kernen indenfor R50 =",
                            FixedField(real_of(row.at("r50")), 12, 6)}),
              r50_line + "\n");
    EXPECT_EQ(FreeFormatLine({"Antal partikler indenfor R50:",
                              static_cast<int32_t>(std::stoll(row.at("inside_r50").text))}),
              inside_line + "\n");
    EXPECT_EQ(ComposedLine({"Axis scales (a,b,c):", FixedField(real_of(row.at("scale_a")), 12, 6),
                            FixedField(real_of(row.at("scale_b")), 12, 6),
                            FixedField(real_of(row.at("scale_c")), 12, 6)}),
              scales_line + "\n");
    EXPECT_EQ(ComposedLine({"Axis ratios b/a, c/a: ", FixedField(real_of(row.at("ratio_ba")), 8, 4),
                            FixedField(real_of(row.at("ratio_ca")), 8, 4)}),
              ratios_line + "\n");
    // The ratios are the quotients of the scales, to the last bit.
    EXPECT_EQ(bits(real_of(row.at("ratio_ba"))),
              bits(real_of(row.at("scale_b")) / real_of(row.at("scale_a"))));
}

// The last case writes numbers the Fortran way: 1.0D0 is 1, 2.0+0 is 2 with an exponent that has
// no letter, and 5E-1 is 0.5. It also uses the long option names, with the value both after an
// equals sign and as a separate argument. The closing function names each test after its case
// instead of its position.
INSTANTIATE_TEST_SUITE_P(
    Settings, RunMatchesClassic,
    ::testing::Values(ClassicCase{"Defaults", "equal", "0\n0\n0\n0\n", {}},
                      // With p = 3.5 one particle outshines the rest: R50 is 0
                      // and a plane has no extent.
                      ClassicCase{"OneParticleOutshinesTheRest", "salpeter", "0\n0\n0\n0\n", {}},
                      ClassicCase{"Given",
                                  "salpeter",
                                  "2.5\n1.25\n37\n0.6\n",
                                  {"-k", "2.5", "-p", "1.25", "-n", "37", "-r", "0.6"}},
                      ClassicCase{"ClassicSpellings",
                                  "salpeter",
                                  "1.0D0\n2.0+0\n12\n5E-1\n",
                                  {"--mass-to-light=1.0D0", "--exponent", "2.0+0", "--annuli", "12",
                                   "--fit-radius", "5E-1"}}),
    [](const ::testing::TestParamInfo<ClassicCase>& case_info) {
        return std::string(case_info.param.name);
    });

}  // namespace
