// Complete runs of the real binary seen from the fit script: a command that
// cannot run ends the run, a script file that cannot be written costs only the
// fits, and one run with a real Python interpreter does the fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    double values[6];  // Ie, Re, n, k, rc, rt
};

// "Sersic: Ie=1.2346e+03, Re=0.2500, n=1.0000\nKing:   k=..., rc=..., rt=..."
// with no line end after the second line. Fails the test when the text has
// another shape.
FitSummary parse_summary(const std::string& text) {
    FitSummary s{};
    int used = 0;
    const int fields = std::sscanf(
        text.c_str(), "Sersic: Ie=%le, Re=%lf, n=%lf\nKing:   k=%le, rc=%lf, rt=%lf%n",
        &s.values[0], &s.values[1], &s.values[2], &s.values[3], &s.values[4], &s.values[5], &used);
    EXPECT_EQ(fields, 6) << text;
    EXPECT_EQ(static_cast<size_t>(used), text.size()) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // Printing the values back in the script's forms gives the same text.
    char again[400];
    std::snprintf(again, sizeof again,
                  "Sersic: Ie=%.4e, Re=%.4f, n=%.4f\nKing:   k=%.4e, rc=%.4f, rt=%.4f", s.values[0],
                  s.values[1], s.values[2], s.values[3], s.values[4], s.values[5]);
    EXPECT_EQ(text, again);
    return s;
}

}  // namespace

TEST(FitRun, RealPythonFitsEveryProfileOfAGeneratedCatalogue) {
    const std::string python = real_python_path();
    if (python.empty()) GTEST_SKIP() << "no python with numpy, scipy and matplotlib";
    TempDir dir;
    const std::string make = std::string(MAKE_CATALOGUE_BINARY) + " 4000 11 --stretch 1,0.8,0.6 " +
                             "--rotate 20,30,40 -o " + (dir.path / "plummer.dat").string();
    ASSERT_EQ(std::system(make.c_str()), 0);
    ProgramOptions options;
    options.path_variable = python;
    const ProgramResult result = run_starprofile(dir.path, "plummer.dat\n0\n0\n40\n0\n", options);

    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out.find("Fit fejlede"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Fejl i"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - 21), "\n Analysis complete.\n");
    for (const char* plane : {"ab", "ac", "bc"}) {
        SCOPED_TRACE(plane);
        const fs::path base = dir.path / (std::string(plane) + "_profile");
        const FitSummary s = parse_summary(read_text_file(base.string() + "_summary.txt"));
        for (double v : s.values) EXPECT_TRUE(std::isfinite(v));
        // Within the fit bounds: lgIe and lgk in [-50, 50], Re in [0.001, 3],
        // n in [0.1, 10], rc in [0.001, 5], rt in [0.01, 50].
        EXPECT_GE(s.values[0], std::exp(-50.0));
        EXPECT_LE(s.values[0], std::exp(50.0));
        EXPECT_GE(s.values[1], 0.001);
        EXPECT_LE(s.values[1], 3.0);
        EXPECT_GE(s.values[2], 0.1);
        EXPECT_LE(s.values[2], 10.0);
        EXPECT_GE(s.values[3], std::exp(-50.0));
        EXPECT_LE(s.values[3], std::exp(50.0));
        EXPECT_GE(s.values[4], 0.001);
        EXPECT_LE(s.values[4], 5.0);
        EXPECT_GE(s.values[5], 0.01);
        EXPECT_LE(s.values[5], 50.0);
        const std::string png = read_text_file(base.string() + "_fit.png");
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_GT(png.size(), 10000u);
    }
}
