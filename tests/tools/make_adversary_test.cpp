// The adversary catalogue: that it is the worst case of the middle-pivot sort
// it claims to be, and that the program gets through it with the output of
// the straightforward paths.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "structure/particles.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Gives the exit code of the generator, or -1 when it did not exit normally, which matches neither
// the 0 nor the 2 the tests expect.
int make_adversary(const std::string& arguments) {
    const int status = std::system((std::string(MAKE_ADVERSARY_BINARY) + " " + arguments).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One record, with its text kept as written so that tests can compare bytes and not just parsed
// numbers.
struct Line {
    std::string text;
    double mass = 0.0, x = 0.0, y = 0.0, z = 0.0;
};

std::vector<Line> read_lines(const fs::path& path) {
    std::vector<Line> lines;
    std::istringstream in(read_text_file(path));
    std::string text;
    while (std::getline(in, text)) {
        Line line;
        line.text = text;
        std::istringstream fields(text);
        double id = 0.0, aux = 0.0;
        // The third field is read only to reach the position, and whatever follows z stays unread.
        fields >> id >> line.mass >> aux >> line.x >> line.y >> line.z;
        lines.push_back(line);
    }
    return lines;
}

double distance(const Line& line) {
    return std::sqrt(line.x * line.x + line.y * line.y + line.z * line.z);
}

TEST(MakeAdversary, EveryPartitionOfTheMiddlePivotSortSplitsOffOneEntry) {
    TempDir dir;
    const int64_t n = 3000;
    const fs::path plain = dir.path / "adversary.dat";
    const fs::path shuffled = dir.path / "shuffled.dat";
    ASSERT_EQ(make_adversary("3000 5 -o " + plain.string()), 0);
    ASSERT_EQ(make_adversary("3000 5 --shuffle -o " + shuffled.string()), 0);
    const std::vector<Line> lines = read_lines(plain);
    ASSERT_EQ(lines.size(), static_cast<size_t>(n));

    // Slot 0 is a filler, as the sort works on entries 1 to n; hence the begin() + 1 below.
    std::vector<double> keys(1, 0.0), light(1, 0.0);
    for (const Line& line : lines) {
        keys.push_back(distance(line));
        light.push_back(line.mass);
    }
    std::vector<double> sorted = keys;
    std::sort(sorted.begin() + 1, sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin() + 1, sorted.end()), sorted.end())
        << "distances repeat";
    int64_t depth = 0;
    // Splitting off a single entry at each level takes 3000 entries down to one in 2999 steps,
    // where even halving would need about 12. The checks that follow read keys and light in sorted
    // order, from the centre outwards.
    reference_quicksort(keys, light, 1, n, &depth);
    EXPECT_EQ(depth, n - 1);
    // Innermost the central particle of mass N/2, outermost the one of -1,
    // all others of 1 in the shell.
    EXPECT_EQ(keys[1], 0.0);
    EXPECT_EQ(light[1], 1500.0);
    EXPECT_EQ(light[n], -1.0);
    EXPECT_GE(keys[2], 1.0);
    EXPECT_LT(keys[n], 2.0);
    // The range leaves out slot 0, the central particle and the outermost one, which makes 2998
    // entries.
    EXPECT_EQ(std::count(light.begin() + 2, light.end() - 1, 1.0), n - 2);

    // Shuffled: the same lines, ids included, in another order.
    const std::vector<Line> other = read_lines(shuffled);
    std::vector<std::string> a, b;
    for (const Line& line : lines) a.push_back(line.text);
    for (const Line& line : other) b.push_back(line.text);
    // The order has to differ before sorting; after it, equal lists show that no line was lost,
    // doubled or altered.
    EXPECT_NE(a, b);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(MakeAdversary, SameArgumentsSameBytesAndTheBlankSpelling) {
    TempDir dir;
    const fs::path first = dir.path / "first.dat";
    const fs::path again = dir.path / "again.dat";
    const fs::path blank = dir.path / "blank.dat";
    ASSERT_EQ(make_adversary("500 9 -o " + first.string()), 0);
    ASSERT_EQ(make_adversary("500 9 -o " + again.string()), 0);
    ASSERT_EQ(make_adversary("500 9 --format blank -o " + blank.string()), 0);
    EXPECT_EQ(read_text_file(first), read_text_file(again));
    const std::vector<Line> minus = read_lines(first);
    const std::vector<Line> blanks = read_lines(blank);
    ASSERT_EQ(minus.size(), blanks.size());
    for (size_t i = 0; i < minus.size(); ++i) {
        // "% .8e": a blank before every real that has no minus sign.
        std::string spelled;
        for (size_t c = 0; c < minus[i].text.size(); ++c) {
            spelled += minus[i].text[c];
            // The id opens the line and gets no blank: "1 2.0 -3.0" becomes "1  2.0 -3.0". At the
            // last character text[c + 1] is the terminating null, which std::string allows
            // reading.
            if (minus[i].text[c] == ' ' && minus[i].text[c + 1] != '-') spelled += ' ';
        }
        ASSERT_EQ(blanks[i].text, spelled);
    }
}

TEST(MakeAdversary, BadArgumentsEndWithStatusTwo) {
    // In turn: nothing, one number missing, a count of 2, a count that is no number, an unknown
    // format and an unknown option.
    for (const char* arguments : {"", "10", "2 1", "ten 1", "10 1 --format plus", "10 1 --sort"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(make_adversary(std::string(arguments) + " > /dev/null 2>&1"), 2);
    }
}

// A run on the adversary finishes (quicksort alone would take quadratic time)
// and prints and writes what the straightforward paths do. The centre comes
// out exactly at the origin, so the shuffled catalogue gives the same again.
TEST(MakeAdversary, ProgramRunMatchesTheStraightforwardPaths) {
    TempDir dir;
    ASSERT_EQ(make_adversary("20000 11 -o " + (dir.path / "adversary.dat").string()), 0);
    ASSERT_EQ(make_adversary("20000 11 --shuffle -o " + (dir.path / "shuffled.dat").string()), 0);
    ProgramOptions options;
    options.path_variable = stub_python_path(dir.path / "bin");
    struct Run {
        const char* name;
        const char* program;
        const char* catalogue;
    };
    // The order matters, as the comparisons at the end take the fast run, outputs[0], as the one
    // both others must equal.
    const Run runs[] = {{"fast", STARPROFILE_BINARY, "adversary.dat"},
                        {"reference", STARPROFILE_REFERENCE_BINARY, "adversary.dat"},
                        {"shuffled", STARPROFILE_BINARY, "shuffled.dat"}};
    std::vector<std::string> outputs;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // The runs write profiles under the same names, so each gets a directory of its own and
        // reaches the catalogue through "../".
        const fs::path cwd = dir.path / run.name;
        fs::create_directories(cwd);
        // The input answers the five prompts in order: the catalogue, k = 0, p = 1, N = 0 and a
        // fitteradius of 0.
        const ProgramResult result = run_program(
            run.program, cwd, std::string("../") + run.catalogue + "\n0\n1\n0\n0\n", options);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        ASSERT_NE(result.out.find(" Read       20000 particles\n"), std::string::npos)
            << result.out;
        // One string holds the console and all three profiles, so a single comparison covers them;
        // read_text_file throws when a profile is missing, which fails the test.
        std::string all = result.out + result.err;
        for (const char* file : {"ab_profile.dat", "ac_profile.dat", "bc_profile.dat"}) {
            all += read_text_file(cwd / file);
        }
        outputs.push_back(all);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

}  // namespace
