// Complete runs of the real binary seen from the fit script: a command that
// cannot run ends the run, a script file that cannot be written costs only the
// fits, and runs with a real Python interpreter fit Plummer catalogues of known
// scale and shape and find that scale, the answered fit range and each plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

struct CommandFailureCase {
    const char* name;
    bool python_present;  // present but not executable
};

}  // namespace

class CommandFailure : public ::testing::TestWithParam<CommandFailureCase> {};

// The shell starts but reports 127 (not found) or 126 (not executable): the
// run ends right after ab_profile.dat, without the closing line.
TEST_P(CommandFailure, EndsTheRunAfterTheFirstProfileWithStatusTwo) {
    const CommandFailureCase& c = GetParam();
    TempDir dir;
    write_text_file(dir.path / "cat.dat", hand_catalogue());
    const fs::path bin = dir.path / "bin";
    fs::create_directory(bin);
    if (c.python_present) {
        write_text_file(bin / "python", "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / "python", fs::perms::owner_read | fs::perms::owner_write);
    }
    ProgramOptions options;
    options.path_variable = bin.string();  // /bin/sh is found by its full path
    const ProgramResult result = run_starprofile(dir.path, "cat.dat\n1\n1\n4\n0\n", options);

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, hand_transcript_head());
    // The shell's own complaint comes first; ours is the last line.
    const size_t last = result.err.rfind('\n', result.err.size() - 2);
    const std::string message = result.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(message.rfind("run_fit_script: python fit_all_profiles.py: ", 0), 0u) << result.err;
    // 127 for "not found"; bash gives 126 for "not executable", dash 127.
    EXPECT_NE(message.find("(shell exit status 12"), std::string::npos) << result.err;
    EXPECT_EQ(read_text_file(dir.path / "ab_profile.dat").size(), 4u * 28u);
    EXPECT_TRUE(fs::exists(dir.path / "fit_all_profiles.py"));
    EXPECT_FALSE(fs::exists(dir.path / "ac_profile.dat"));
}

INSTANTIATE_TEST_SUITE_P(Shell, CommandFailure,
                         ::testing::Values(CommandFailureCase{"NoPython", false},
                                           CommandFailureCase{"NotExecutable", true}),
                         [](const ::testing::TestParamInfo<CommandFailureCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST(FitRun, AScriptFileThatCannotBeWrittenCostsOnlyTheFits) {
    TempDir dir;
    write_text_file(dir.path / "cat.dat", hand_catalogue());
    fs::create_directory(dir.path / "fit_all_profiles.py");
    ProgramOptions options;
    options.path_variable = stub_python_path(dir.path / "bin");
    const ProgramResult result = run_starprofile(dir.path, "cat.dat\n1\n1\n4\n0\n", options);

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, hand_transcript_head() + " Analysis complete.\n");
    for (const char* name : {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"}) {
        EXPECT_EQ(read_text_file(dir.path / name).size(), 4u * 28u) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir.path / "fit_all_profiles.py"));
    EXPECT_FALSE(fs::exists(dir.path / "python_runs.log"));
}

namespace {

struct FitSummary {
    double ie, re, n;  // Sersic
    double k, rc, rt;  // King
};

// "Sersic: Ie=1.2346e+03, Re=0.2500, n=1.0000\nKing:   k=..., rc=..., rt=..."
// with no line end after the second line. Fails the test when the text has
// another shape.
FitSummary parse_summary(const std::string& text) {
    FitSummary s{};
    int used = 0;
    const int fields =
        std::sscanf(text.c_str(), "Sersic: Ie=%le, Re=%lf, n=%lf\nKing:   k=%le, rc=%lf, rt=%lf%n",
                    &s.ie, &s.re, &s.n, &s.k, &s.rc, &s.rt, &used);
    EXPECT_EQ(fields, 6) << text;
    EXPECT_EQ(static_cast<size_t>(used), text.size()) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // Printing the values back in the script's forms gives the same text.
    char again[400];
    std::snprintf(again, sizeof again,
                  "Sersic: Ie=%.4e, Re=%.4f, n=%.4f\nKing:   k=%.4e, rc=%.4f, rt=%.4f", s.ie, s.re,
                  s.n, s.k, s.rc, s.rt);
    EXPECT_EQ(text, again);
    return s;
}

constexpr const char* kPlanes[3] = {"ab", "ac", "bc"};
constexpr int kParticles = 4000;
constexpr const char* kSeed = "11";

struct RealFits {
    FitSummary plane[3];      // ab, ac, bc
    std::string radius_line;  // line 24 of the script, which bounds the fit range
};

// Writes the seeded Plummer catalogue of make_catalogue with `shape` (its
// options) into `dir`, runs the classic there with the real python and the
// answers 0 but for the fit radius (so 200 annuli, L = m^3.5), and reads what
// the fits left. Fails the test when the run or a fit fails.
void run_real_fits(const TempDir& dir, const std::string& shape, const std::string& radius,
                   RealFits& fits) {
    const std::string make = std::string(MAKE_CATALOGUE_BINARY) + " " + std::to_string(kParticles) +
                             " " + kSeed + " " + shape + " -o " +
                             (dir.path / "plummer.dat").string();
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ProgramOptions options;
    options.path_variable = real_python_path();
    const ProgramResult result =
        run_starprofile(dir.path, "plummer.dat\n0\n0\n0\n" + radius + "\n", options);

    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_EQ(result.out.find("Fit fejlede"), std::string::npos) << result.out;
    ASSERT_EQ(result.out.find("Fejl i"), std::string::npos) << result.out;
    ASSERT_EQ(result.out.substr(result.out.size() - 21), "\n Analysis complete.\n");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kPlanes[i]);
        fits.plane[i] = parse_summary(
            read_text_file(dir.path / (std::string(kPlanes[i]) + "_profile_summary.txt")));
    }
    const std::string script = read_text_file(dir.path / "fit_all_profiles.py");
    size_t start = 0;
    for (int line = 1; line < 24 && start != std::string::npos; ++line) {
        start = script.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    ASSERT_NE(start, std::string::npos);
    fits.radius_line = script.substr(start, script.find('\n', start) - start);
}

std::string radius_line(const char* radius) {
    return std::string("        mask = (r_all > 0) & (r_all <= ") + radius + ") & (s_all > 0)";
}

// The fits of a spherical Plummer profile, Sigma(R) = Sigma0 / (1 + R^2/a^2)^2
// with Sigma0 = N L / (pi a^2), over the range R <= 4a. The bands hold the
// fits of seeds 1 to 11 with 4000 particles (33 planes) with room to spare:
// Re/a 1.016..1.070, n 1.09..1.30, Ie / Sigma(Re) 0.86..0.96, the King
// model's central density / Sigma0 1.03..1.23, rc/a 0.53..0.63. Fitted over
// R <= 2a instead, the same catalogues give n 0.70..0.97 and Re/a 0.88..0.97.
void expect_plummer_fits(const FitSummary& s, double a) {
    // The projected half-light radius of a Plummer sphere is its scale
    // length: a profile in the wrong radius unit or column, or Re and n
    // swapped, lands far outside.
    EXPECT_GE(s.re, 0.9 * a);
    EXPECT_LE(s.re, 1.2 * a);
    // The flat core pulls the Sersic index down, the R^-4 tail pulls it up;
    // over R <= 4a they meet near 1.2. A fit range cut short (the core
    // alone) gives a smaller index.
    EXPECT_GE(s.n, 1.0);
    EXPECT_LE(s.n, 1.5);
    // The densities: a profile divided by the wrong area, or a luminosity
    // other than one per particle, is off by far more than these bands.
    const double sigma0 = kParticles / (std::numbers::pi * a * a);
    const double x = s.re / a;
    const double ie_ratio = s.ie / (sigma0 / ((1 + x * x) * (1 + x * x)));
    EXPECT_GE(ie_ratio, 0.75);
    EXPECT_LE(ie_ratio, 1.1);
    const double king_edge = 1.0 - 1.0 / std::sqrt(1.0 + (s.rt / s.rc) * (s.rt / s.rc));
    const double king_centre_ratio = s.k * king_edge * king_edge / sigma0;
    EXPECT_GE(king_centre_ratio, 0.85);
    EXPECT_LE(king_centre_ratio, 1.4);
    // The King core lies inside the tidal radius and near half the Plummer
    // scale; rc and rt swapped in the summary fail here.
    EXPECT_LT(s.rc, s.rt);
    EXPECT_GE(s.rc, 0.4 * a);
    EXPECT_LE(s.rc, 0.8 * a);
}

}  // namespace

// A Plummer sphere of scale 0.25 fitted over the default range R <= 1.0 = 4a.
TEST(FitRun, RealPythonFitsOfAPlummerSphereFindItsScaleLength) {
    if (real_python_path().empty()) GTEST_SKIP() << "no python with numpy, scipy and matplotlib";
    TempDir dir;
    RealFits fits;
    ASSERT_NO_FATAL_FAILURE(run_real_fits(dir, "--scale 0.25", "0", fits));

    EXPECT_EQ(fits.radius_line, radius_line("1.0000000000000000"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kPlanes[i]);
        expect_plummer_fits(fits.plane[i], 0.25);
        const std::string png =
            read_text_file(dir.path / (std::string(kPlanes[i]) + "_profile_fit.png"));
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_GT(png.size(), 10000u);
    }
}

// The radius answer bounds the fit range. The same sphere at twice the scale
// fitted up to 2.0 = 4a is the same picture at twice the size, so it meets
// the same bands in units of its own a (a script that kept the default 1.0
// would fit the core alone). Fitted up to 1.0 = 2a, the flat core weighs
// more and the Sersic index falls: by 0.27..0.51 on seeds 1 to 11.
TEST(FitRun, RealPythonFitRangeIsTheRadiusAnswer) {
    if (real_python_path().empty()) GTEST_SKIP() << "no python with numpy, scipy and matplotlib";
    TempDir wide_dir, narrow_dir;
    RealFits wide, narrow;
    ASSERT_NO_FATAL_FAILURE(run_real_fits(wide_dir, "--scale 0.5", "2", wide));
    ASSERT_NO_FATAL_FAILURE(run_real_fits(narrow_dir, "--scale 0.5", "1", narrow));

    EXPECT_EQ(wide.radius_line, radius_line("2.0000000000000000"));
    EXPECT_EQ(narrow.radius_line, radius_line("1.0000000000000000"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kPlanes[i]);
        expect_plummer_fits(wide.plane[i], 0.5);
        EXPECT_LT(narrow.plane[i].n, wide.plane[i].n - 0.15);
        EXPECT_LT(narrow.plane[i].n, 1.0);
    }
}

// A stretched and turned sphere (axes 1 : 0.7 : 0.4) looks different in each
// principal plane: the flatter the plane's two axes, the brighter its centre
// and the smaller its radii (measured along the plane's longer axis). A
// profile written under another plane's name, or a summary fitted from
// another plane's file, breaks the order. On seeds 1 to 11 Ie grows by
// factors 1.50..1.63 from ab to ac and 1.27..1.43 from ac to bc.
TEST(FitRun, RealPythonFitsEachPlaneFromItsOwnProfile) {
    if (real_python_path().empty()) GTEST_SKIP() << "no python with numpy, scipy and matplotlib";
    TempDir dir;
    RealFits fits;
    ASSERT_NO_FATAL_FAILURE(
        run_real_fits(dir, "--scale 0.25 --stretch 1,0.7,0.4 --rotate 20,30,40", "0", fits));

    const FitSummary& ab = fits.plane[0];
    const FitSummary& ac = fits.plane[1];
    const FitSummary& bc = fits.plane[2];
    EXPECT_GT(ac.ie, 1.15 * ab.ie);
    EXPECT_GT(bc.ie, 1.15 * ac.ie);
    EXPECT_GT(ab.re, ac.re);
    EXPECT_GT(ac.re, bc.re);
}
