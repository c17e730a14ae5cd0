// Complete runs of the real binary: answers and a catalogue in, the exact
// console transcript, exit status and files out.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "driver/ask_settings.h"
#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

TEST(CompleteRun, HandWorkedCatalogueGivesExactTranscriptAndProfiles) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    ProgramOptions options;
    options.path_variable = stub_python_path(dir.path / "bin");

    const ProgramResult result = run_starprofile(dir.path, "hand.dat\n1\n1\n4\n0\n", options);

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, hand_transcript_head() + " Analysis complete.\n");

    // ab: q = 2; ten particles at radius 0, four at r_max = 8 (on the last
    // edge, so counted nowhere). Density 10 / (4 * pi / 2).
    EXPECT_EQ(read_text_file(dir.path / "ab_profile.dat"),
              "    1.000000   0.159155E+01\n"
              "    3.000000   0.000000E+00\n"
              "    5.000000   0.000000E+00\n"
              "    7.000000   0.000000E+00\n");
    // ac: q = 4; radii 0 and 8 in the first annulus, 80 and 84 in the last,
    // 88 = r_max nowhere.
    EXPECT_EQ(read_text_file(dir.path / "ac_profile.dat"),
              "   11.000000   0.210453E-01\n"
              "   33.000000   0.000000E+00\n"
              "   55.000000   0.000000E+00\n"
              "   77.000000   0.150323E-02\n");
    EXPECT_EQ(read_text_file(dir.path / "bc_profile.dat"),
              "    5.500000   0.420906E-01\n"
              "   16.500000   0.000000E+00\n"
              "   27.500000   0.000000E+00\n"
              "   38.500000   0.300647E-02\n");
    // The script runs after each profile and sees the files written so far.
    EXPECT_EQ(read_text_file(dir.path / "python_runs.log"),
              "run: ab_profile.dat\n"
              "run: ab_profile.dat ac_profile.dat\n"
              "run: ab_profile.dat ac_profile.dat bc_profile.dat\n");
    EXPECT_TRUE(fs::exists(dir.path / "fit_all_profiles.py"));
}

TEST(Dialogue, BlankLinesAreSkippedWordsAfterAValueDiscardedFilenameBlanksTrimmed) {
    TempDir dir;
    write_text_file(dir.path / "hand.dat", hand_catalogue());
    ProgramOptions options;
    options.path_variable = stub_python_path(dir.path / "bin");
    // Trailing blanks of the name are not part of the path; an empty and an
    // all-blank line before an answer are passed over without a new prompt.
    const ProgramResult result = run_starprofile(
        dir.path, "hand.dat   \n\n   \n1.0 and some words\n1\n\n4 annuli\n0\n", options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.substr(0, kPromptTranscript.size()), kPromptTranscript);
    EXPECT_NE(result.out.find(" Read          14 particles\n"), std::string::npos);
    EXPECT_EQ(read_text_file(dir.path / "ab_profile.dat").size(), 4u * 28u);
}

struct DefaultsCase {
    double k, p;
    int32_t n;
    double radius;
    double want_k, want_p;
    int32_t want_n;
    double want_radius;
};

TEST(Defaults, AppliedIndependentlyToEachAnswer) {
    const DefaultsCase cases[] = {
        {0.0, 0.0, 0, 0.0, 1.0, 3.5, 200, 1.0},
        {-0.0, -0.0, -3, -2.0, 1.0, 3.5, -3, 1.0},
        {-1.0, 2.0, 7, 0.25, -1.0, 2.0, 7, 0.25},
        {0.5, 0.0, 0, 3.0, 0.5, 3.5, 200, 3.0},
    };
    for (const auto& c : cases) {
        RunSettings s;
        s.analysis.k = c.k;
        s.analysis.p = c.p;
        s.analysis.annulus_count = c.n;
        s.max_fit_radius = c.radius;
        apply_defaults(s);
        EXPECT_EQ(s.analysis.k, c.want_k);
        EXPECT_EQ(s.analysis.p, c.want_p);
        EXPECT_EQ(s.analysis.annulus_count, c.want_n);
        EXPECT_EQ(s.max_fit_radius, c.want_radius);
    }
    RunSettings nan_settings;
    nan_settings.analysis.k = nan_settings.analysis.p = nan_settings.max_fit_radius = std::nan("");
    apply_defaults(nan_settings);
    EXPECT_TRUE(std::isnan(nan_settings.analysis.k));
    EXPECT_TRUE(std::isnan(nan_settings.analysis.p));
    EXPECT_TRUE(std::isnan(nan_settings.max_fit_radius));
}
