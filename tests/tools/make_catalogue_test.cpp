// The catalogue generator: its record format, its determinism, and what its
// options do to the records.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

struct Generated {
    int status;
    std::string text;
};

Generated generate(const TempDir& dir, const std::string& arguments) {
    const std::string out = (dir.path / "out.dat").string();
    const std::string command = std::string(MAKE_CATALOGUE_BINARY) + " " + arguments + " > " + out +
                                " 2> " + (dir.path / "err.txt").string();
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text_file(out)};
}

std::vector<std::vector<double>> records(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        double v = 0.0;
        while (fields >> v) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(MakeCatalogue, NineFieldsPerLineAnIntegerIdAndEightRealsInPercentDot8e) {
    TempDir dir;
    const Generated g = generate(dir, "500 3 --masses salpeter --stretch 1,0.7,0.5");
    ASSERT_EQ(g.status, 0);
    const std::string real = " -?[0-9]\\.[0-9]{8}e[+-][0-9]{2,3}";
    const std::regex record("[1-9][0-9]*" + real + real + real + real + real + real + real + real);
    std::istringstream in(g.text);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(std::regex_match(line, record)) << line;
        ASSERT_EQ(line.rfind(std::to_string(count) + " ", 0), 0u) << line;
        // Each real reads back and prints again as the same %.8e text.
        std::istringstream fields(line);
        std::string field;
        fields >> field;
        while (fields >> field) {
            char again[40];
            std::snprintf(again, sizeof again, "%.8e", std::strtod(field.c_str(), nullptr));
            ASSERT_EQ(field, again);
        }
    }
    EXPECT_EQ(count, 500);
    EXPECT_EQ(g.text.back(), '\n');
    for (const auto& row : records(g.text)) {
        EXPECT_GE(row[1], 0.1);
        EXPECT_LE(row[1], 100.0);
        EXPECT_EQ(row[2], 0.0);
    }
}

// The records are pinned: the generator uses its own random numbers and
// transforms, so these digits come out on every machine.
TEST(MakeCatalogue, SameSeedSameBytesOnEveryMachine) {
    TempDir dir;
    const Generated first = generate(dir, "2 1");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.text,
              "1 1.00000000e+00 0.00000000e+00 5.87701827e-02 -1.33360304e-02 1.62700855e-02 "
              "-6.24392922e-02 -1.54971790e-03 -1.32458742e-01\n"
              "2 1.00000000e+00 0.00000000e+00 9.72569137e-01 4.93713142e-02 7.77619824e-02 "
              "-8.02805188e-03 6.06000013e-02 -6.34996671e-04\n");
    EXPECT_EQ(generate(dir, "3000 9 --masses salpeter --rotate 30,20,10").text,
              generate(dir, "3000 9 --masses salpeter --rotate 30,20,10").text);
    EXPECT_NE(generate(dir, "100 9").text, generate(dir, "100 10").text);

    // Written to a file through -o, the same bytes.
    const std::string path = (dir.path / "direct.dat").string();
    ASSERT_EQ(std::system((std::string(MAKE_CATALOGUE_BINARY) + " 2 1 -o " + path).c_str()), 0);
    EXPECT_EQ(read_text_file(path), first.text);
}

TEST(MakeCatalogue, StretchRotateAndOffsetActOnTheSameSample) {
    TempDir dir;
    const auto plain = records(generate(dir, "50 4").text);
    // 90 degrees about x: (x, y, z) -> (x, -z, y), exactly; then the offset.
    const auto turned =
        records(generate(dir, "50 4 --stretch 1,0.5,0.25 --rotate 90,0,0 --offset 10,0,0").text);
    ASSERT_EQ(plain.size(), 50u);
    ASSERT_EQ(turned.size(), 50u);
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_NEAR(turned[i][3], plain[i][3] + 10.0, 1e-7);
        EXPECT_NEAR(turned[i][4], -0.25 * plain[i][5], 1e-8);
        EXPECT_NEAR(turned[i][5], 0.5 * plain[i][4], 1e-8);
        // Velocities are rotated, never stretched.
        EXPECT_NEAR(turned[i][7], -plain[i][8], 1e-8);
        EXPECT_NEAR(turned[i][8], plain[i][7], 1e-8);
    }
}

TEST(MakeCatalogue, MassKindsAndTheBlankSpelling) {
    TempDir dir;
    // Two species: 1 and 2 Msun, about one in five heavy.
    const auto two = records(generate(dir, "5000 8 --masses two").text);
    const auto heavy =
        std::count_if(two.begin(), two.end(), [](const auto& r) { return r[1] == 2.0; });
    const auto light =
        std::count_if(two.begin(), two.end(), [](const auto& r) { return r[1] == 1.0; });
    EXPECT_EQ(heavy + light, 5000);
    EXPECT_GT(heavy, 850);
    EXPECT_LT(heavy, 1150);
    // A Salpeter spectrum within other limits: mostly near the lower one.
    const auto spectrum =
        records(generate(dir, "5000 8 --masses salpeter --mass-range 0.1,1").text);
    size_t below_half = 0;
    for (const auto& row : spectrum) {
        ASSERT_GE(row[1], 0.1);
        ASSERT_LE(row[1], 1.0);
        below_half += row[1] < 0.5;
    }
    EXPECT_GT(below_half, 4000u);
    // The default limits are 0.1 and 100: the same bytes as spelled out.
    EXPECT_EQ(generate(dir, "300 8 --masses salpeter").text,
              generate(dir, "300 8 --masses salpeter --mass-range 0.1,100").text);

    // "% .8e": the same records, with a blank before every real without a
    // minus sign, so that each line has one length.
    const std::string minus = generate(dir, "300 8 --masses salpeter").text;
    const std::string blank = generate(dir, "300 8 --masses salpeter --format blank").text;
    std::string spelled;
    for (size_t c = 0; c < minus.size(); ++c) {
        spelled += minus[c];
        if (minus[c] == ' ' && minus[c + 1] != '-') spelled += ' ';
    }
    EXPECT_EQ(blank, spelled);
    std::istringstream in(blank);
    std::string line;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.size(), line.find(' ') + 8 * 16) << line;
    }
}

TEST(MakeCatalogue, BadArgumentsEndWithStatusTwoAndAUsageText) {
    TempDir dir;
    for (const char* arguments :
         {"", "10", "ten 1", "10 1 --masses heavy", "10 1 --stretch 1,2", "10 1 --scale 0",
          "10 1 --truncate 1", "10 1 --colour red", "10 1 --model hernquist",
          "10 1 --model king --w0 16", "10 1 --w0 0", "10 1 --mass-range 1,0.5",
          "10 1 --mass-range 0,1", "10 1 --mass-range 1", "10 1 --format plus"}) {
        SCOPED_TRACE(arguments);
        const Generated g = generate(dir, arguments);
        EXPECT_EQ(g.status, 2);
        EXPECT_EQ(g.text, "");
        EXPECT_NE(read_text_file(dir.path / "err.txt").find("usage: make_catalogue"),
                  std::string::npos);
    }
}

// The King model's structure against King's (1966) tabulated concentrations
// c = log10(rt/r0): 0.67, 1.03, 1.53 and 2.35 for W0 = 3, 5, 7 and 10; the
// Plummer sphere's half-mass radius a / sqrt(2^(2/3) - 1) = 1.3048 a, less
// for the 99.9 % truncation.
TEST(MakeCatalogue, DescribesTheModels) {
    TempDir dir;
    struct Row {
        const char* arguments;
        const char* name;
        double value, tolerance;
    };
    const Row rows[] = {
        {"0 0 --model king --w0 3", "concentration", 0.67, 0.01},
        {"0 0 --model king --w0 5", "concentration", 1.03, 0.01},
        {"0 0 --model king --w0 7", "concentration", 1.53, 0.01},
        {"0 0 --model king --w0 10", "concentration", 2.35, 0.01},
        {"0 0 --model king --w0 7 --scale 2", "tidal_radius", 2 * 33.7086, 2e-3},
        {"0 0 --scale 1 --truncate 0.999999", "half_mass_radius", 1.30477, 1e-5},
        {"0 0 --scale 1", "half_mass_radius", 1.30359, 1e-5},
        // b_n from SciPy's gammaincinv(2n, 0.5).
        {"0 0 --model sersic --sersic-n 1", "sersic_b", 1.678346990016661, 1e-11},
        {"0 0 --model sersic --sersic-n 4", "sersic_b", 7.669249442500804, 1e-11},
        {"0 0 --model sersic --sersic-n 4 --scale 2", "truncation_radius", 2 * 42.88756864734806,
         1e-8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        const Generated g = generate(dir, std::string(row.arguments) + " --describe");
        ASSERT_EQ(g.status, 0);
        std::istringstream in(g.text);
        std::string key;
        double value = 0.0;
        bool found = false;
        while (in >> key >> value) {
            if (key == row.name) {
                found = true;
                EXPECT_NEAR(value, row.value, row.tolerance);
            }
        }
        EXPECT_TRUE(found) << g.text;
    }
}

// A King sample: every particle inside the tidal radius, half of them
// inside the half-mass radius, velocities 0, the same bytes again.
TEST(MakeCatalogue, KingSampleFillsTheModel) {
    TempDir dir;
    const std::string arguments = "20000 6 --model king --w0 5 --scale 0.5";
    const Generated g = generate(dir, arguments);
    ASSERT_EQ(g.status, 0);
    std::istringstream described(generate(dir, arguments + " --describe").text);
    std::string key;
    double value = 0.0, tidal = 0.0, half = 0.0;
    while (described >> key >> value) {
        if (key == "tidal_radius") tidal = value;
        if (key == "half_mass_radius") half = value;
    }
    ASSERT_GT(tidal, 5.0);
    const auto rows = records(g.text);
    ASSERT_EQ(rows.size(), 20000u);
    int inside_half = 0;
    for (const auto& row : rows) {
        const double r = std::sqrt(row[3] * row[3] + row[4] * row[4] + row[5] * row[5]);
        EXPECT_LE(r, tidal * (1 + 1e-7));
        if (r <= half) ++inside_half;
        EXPECT_EQ(row[6], 0.0);
        EXPECT_EQ(row[8], 0.0);
    }
    EXPECT_NEAR(inside_half, 10000, 250);  // 3.5 sigma of the binomial
    EXPECT_EQ(generate(dir, arguments).text, g.text);
}

// A Sersic disc: half of the particles inside Re in projection on x-y, all
// inside the truncation radius, |z| within the thickness.
TEST(MakeCatalogue, SersicDiscHoldsHalfItsLightWithinRe) {
    TempDir dir;
    const Generated g = generate(dir, "20000 8 --model sersic --sersic-n 2 --scale 0.5");
    ASSERT_EQ(g.status, 0);
    const auto rows = records(g.text);
    ASSERT_EQ(rows.size(), 20000u);
    int inside = 0;
    for (const auto& row : rows) {
        const double r = std::hypot(row[3], row[4]);
        EXPECT_LE(r, 0.5 * 12.6536);  // the truncation radius of n = 2 in units of Re
        EXPECT_LE(std::fabs(row[5]), 0.01);
        inside += r <= 0.5;
    }
    EXPECT_NEAR(inside, 20000 * 0.5 / 0.999, 250);  // the sample stops at 0.999 of the light
}
