// Complete runs of the real binary seen from the profiles: the exact profile
// files, the script runs that follow each of them, and the planes that write
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

std::string catalogue_of(const double (*positions)[3], size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char line[200];
        std::snprintf(line, sizeof line, "%zu 1.0 0.0 %g %g %g 0.0 0.0 0.0\n", i + 1,
                      positions[i][0], positions[i][1], positions[i][2]);
        text += line;
    }
    return text;
}

// A "python" that says on the console that it ran, and fails: its status
// must be ignored.
std::string echoing_python_path(const fs::path& dir) {
    fs::create_directories(dir);
    write_text_file(dir / "python", "#!/bin/sh\necho \"fit run $*\"\nexit 1\n");
    fs::permissions(dir / "python", fs::perms::owner_all);
    return dir.string() + ":/usr/bin:/bin";
}

struct RunIn {
    TempDir dir;
    ProgramOptions options;
    explicit RunIn(const std::string& catalogue) {
        write_text_file(dir.path / "cat.dat", catalogue);
        options.path_variable = stub_python_path(dir.path / "bin");
    }
    ProgramResult run(const std::string& answers) {
        return run_starprofile(dir.path, "cat.dat\n" + answers, options);
    }
    std::string file(const char* name) const { return read_text_file(dir.path / name); }
    bool exists(const char* name) const { return fs::exists(dir.path / name); }
};

}  // namespace

// Eleven annuli put particles of ac and bc exactly on inner edges: ac has
// q = 4 and radii 0 (4 particles), 8 = e_1 (4), 80 = e_10, 84 and 88 = r_max;
// bc has q = 2 and radii 0, 4 = e_1, 40 = e_10, 42 and 44 = r_max. Those on
// e_1 and e_10 count outward; those at r_max = e_11 nowhere. ab: q = 2, ten
// particles at 0 and four at r_max = 8.
TEST(ProfileRun, HandWorkedProfilesWithParticlesOnInnerEdges) {
    RunIn run(hand_catalogue());
    run.options.path_variable = echoing_python_path(run.dir.path / "bin");
    const ProgramResult result = run.run("1\n1\n11\n0\n");

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // Everything the program printed stands before the script's own lines.
    EXPECT_EQ(result.out, hand_transcript_head() +
                              "fit run fit_all_profiles.py\n"
                              "fit run fit_all_profiles.py\n"
                              "fit run fit_all_profiles.py\n"
                              " Analysis complete.\n");
    EXPECT_EQ(run.file("ab_profile.dat"),
              "    0.363636   0.120361E+02\n"
              "    1.090909   0.000000E+00\n"
              "    1.818182   0.000000E+00\n"
              "    2.545455   0.000000E+00\n"
              "    3.272727   0.000000E+00\n"
              "    4.000000   0.000000E+00\n"
              "    4.727273   0.000000E+00\n"
              "    5.454545   0.000000E+00\n"
              "    6.181818   0.000000E+00\n"
              "    6.909091   0.000000E+00\n"
              "    7.636364   0.000000E+00\n");
    // 4 / (64 pi / 4), 4 / (192 pi / 4), 4 / (1344 pi / 4).
    EXPECT_EQ(run.file("ac_profile.dat"),
              "    4.000000   0.795775E-01\n"
              "   12.000000   0.265258E-01\n"
              "   20.000000   0.000000E+00\n"
              "   28.000000   0.000000E+00\n"
              "   36.000000   0.000000E+00\n"
              "   44.000000   0.000000E+00\n"
              "   52.000000   0.000000E+00\n"
              "   60.000000   0.000000E+00\n"
              "   68.000000   0.000000E+00\n"
              "   76.000000   0.000000E+00\n"
              "   84.000000   0.378940E-02\n");
    EXPECT_EQ(run.file("bc_profile.dat"),
              "    2.000000   0.159155E+00\n"
              "    6.000000   0.530516E-01\n"
              "   10.000000   0.000000E+00\n"
              "   14.000000   0.000000E+00\n"
              "   18.000000   0.000000E+00\n"
              "   22.000000   0.000000E+00\n"
              "   26.000000   0.000000E+00\n"
              "   30.000000   0.000000E+00\n"
              "   34.000000   0.000000E+00\n"
              "   38.000000   0.000000E+00\n"
              "   42.000000   0.757881E-02\n");
}

TEST(ProfileRun, NegativeAnnulusCountWritesEmptyFilesAndStillRunsTheScript) {
    RunIn run(hand_catalogue());
    write_text_file(run.dir.path / "ac_profile.dat", "old profile\n");
    const ProgramResult result = run.run("1\n1\n-3\n0\n");

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, hand_transcript_head() + " Analysis complete.\n");
    EXPECT_EQ(run.file("ab_profile.dat"), "");
    EXPECT_EQ(run.file("ac_profile.dat"), "");
    EXPECT_EQ(run.file("bc_profile.dat"), "");
    EXPECT_EQ(run.file("python_runs.log"),
              "run: ab_profile.dat ac_profile.dat\n"
              "run: ab_profile.dat ac_profile.dat\n"
              "run: ab_profile.dat ac_profile.dat bc_profile.dat\n");
}

// All particles in the z = 0 plane: c = 0, so in ac and bc the radius of every
// particle is sqrt(u^2 + (0 * inf)^2), not a number, and the largest radius
// stays 0. Those planes write nothing and run nothing; their old files stay.
TEST(ProfileRun, PlanesWithoutExtentLeaveTheirOldFilesAndRunNoScript) {
    const double planar[][3] = {{0, 0, 0},  {0, 0, 0},   {0, 2, 0},  {0, -2, 0},
                                {4, 0, 0},  {-4, 0, 0},  {0, 8, 0},  {0, -8, 0},
                                {0, 20, 0}, {0, -20, 0}, {21, 0, 0}, {-21, 0, 0}};
    RunIn run(catalogue_of(planar, std::size(planar)));
    write_text_file(run.dir.path / "ac_profile.dat", "old ac\n");
    write_text_file(run.dir.path / "bc_profile.dat", "old bc\n");
    const ProgramResult result = run.run("1\n1\n5\n0\n");

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Axis scales (a,b,c):"), std::string::npos);
    EXPECT_NE(result.out.find("    0.000000\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - 21), "\n Analysis complete.\n");
    EXPECT_EQ(run.file("ab_profile.dat").size(), 5u * 28u);
    EXPECT_EQ(run.file("ac_profile.dat"), "old ac\n");
    EXPECT_EQ(run.file("bc_profile.dat"), "old bc\n");
    EXPECT_EQ(run.file("python_runs.log"), "run: ab_profile.dat ac_profile.dat bc_profile.dat\n");
}

TEST(ProfileRun, ParticlesOnOneLineGiveNoPlaneAtAll) {
    const double linear[][3] = {{0, 0, 0},  {0, 0, 0},   {2, 0, 0},  {-2, 0, 0},
                                {4, 0, 0},  {-4, 0, 0},  {8, 0, 0},  {-8, 0, 0},
                                {20, 0, 0}, {-20, 0, 0}, {21, 0, 0}, {-21, 0, 0}};
    RunIn run(catalogue_of(linear, std::size(linear)));
    const ProgramResult result = run.run("1\n1\n5\n0\n");

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.substr(result.out.size() - 21), "\n Analysis complete.\n");
    EXPECT_FALSE(run.exists("ab_profile.dat"));
    EXPECT_FALSE(run.exists("ac_profile.dat"));
    EXPECT_FALSE(run.exists("bc_profile.dat"));
    EXPECT_FALSE(run.exists("fit_all_profiles.py"));
    EXPECT_FALSE(run.exists("python_runs.log"));
}

TEST(ProfileRun, AProfileFileThatCannotBeCreatedIsPassedOverSilently) {
    RunIn run(hand_catalogue());
    fs::create_directory(run.dir.path / "ab_profile.dat");
    const ProgramResult result = run.run("1\n1\n4\n0\n");

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, hand_transcript_head() + " Analysis complete.\n");
    EXPECT_TRUE(fs::is_empty(run.dir.path / "ab_profile.dat"));
    EXPECT_EQ(run.file("ac_profile.dat").size(), 4u * 28u);
    EXPECT_EQ(run.file("bc_profile.dat").size(), 4u * 28u);
    // The script still runs after ab; the stub sees the directory's name.
    EXPECT_EQ(run.file("python_runs.log"),
              "run: ab_profile.dat\n"
              "run: ab_profile.dat ac_profile.dat\n"
              "run: ab_profile.dat ac_profile.dat bc_profile.dat\n");
}

TEST(ProfileRun, AnnulusArraysThatCannotBeReservedEndTheRunWithTheirSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
#endif
    RunIn run(hand_catalogue());
    run.options.shell_prefix = "ulimit -v 400000";
    // 10^8 annuli: the edges alone are 8 * (10^8 + 1) bytes, above the limit.
    const ProgramResult result = run.run("1\n1\n100000000\n0\n");

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, hand_transcript_head());
    EXPECT_EQ(result.err.rfind("analyze_plane (annuli): Error allocating 800000008 bytes: ", 0), 0u)
        << result.err;
    EXPECT_FALSE(run.exists("ab_profile.dat"));
    EXPECT_FALSE(run.exists("python_runs.log"));
}
