// Every way a bad answer or a bad catalogue ends a run of the real binary, in
// one table: the exact console, standard error and exit status, and the
// directory exactly as it was. The directory holds output files of an earlier
// run, so a stop that creates, truncates, rewrites or removes any file (or
// runs the fitting step, which the recording "python" would log) shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "support/hand_catalogue.h"
#include "support/run_program.h"

namespace {

struct EndingCase {
    const char* name;
    std::optional<std::string> catalogue;  // the text of cat.dat; none: no such file
    std::string answers;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

const std::string kRecord = "1 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n";
const std::string kNoParticles = " No particles read or file not found.\n";

// The hand catalogue as cat.dat; the answer `place` is bad: the prompts up to
// its own are shown, then one line on stderr names it and the problem.
EndingCase bad_answer(const char* name, std::string answers, int prompts_shown,
                      const std::string& place, const std::string& problem) {
    return {name,
            hand_catalogue(),
            std::move(answers),
            2,
            prompt_lines(prompts_shown),
            "ask_settings, reading " + place + ": standard input: " + problem + "\n"};
}

// Answers that are all read, then the catalogue (or its name) stops the run
// with one console line and status 0.
EndingCase orderly_stop(const char* name, std::optional<std::string> catalogue,
                        const std::string& last_line,
                        std::string answers = "cat.dat\n0\n0\n0\n0\n") {
    return {name, std::move(catalogue), std::move(answers), 0, kPromptTranscript + last_line, ""};
}

class Endings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Endings, ExactEndingAndTheDirectoryAsItWas) {
    const EndingCase& c = GetParam();
    TempDir dir;
    if (c.catalogue) write_text_file(dir.path / "cat.dat", *c.catalogue);
    write_text_file(dir.path / "ab_profile.dat", "old ab profile\n");
    write_text_file(dir.path / "ac_profile.dat", "old ac profile\n");
    write_text_file(dir.path / "bc_profile.dat", "old bc profile\n");
    write_text_file(dir.path / "fit_all_profiles.py", "print('old script')\n");
    write_text_file(dir.path / "ab_profile_summary.txt", "old summary");
    ProgramOptions options;
    options.path_variable = stub_python_path(dir.path / "bin");
    const auto before = directory_snapshot(dir.path);

    const ProgramResult result = run_starprofile(dir.path, c.answers, options);

    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(directory_snapshot(dir.path), before);
}

std::string case_name(const ::testing::TestParamInfo<EndingCase>& case_info) {
    return case_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    BadAnswers, Endings,
    ::testing::Values(
        bad_answer("NoInputAtAll", "", 1, "the input filename", "end of file"),
        bad_answer("EndBeforeK", "cat.dat\n", 2, "k", "end of file"),
        bad_answer("LettersForK", "cat.dat\nabc\n0\n0\n0\n", 2, "k", "bad real number"),
        bad_answer("NullValueForK", "cat.dat\n,1\n0\n0\n0\n", 2, "k", "bad real number"),
        bad_answer("SlashForK", "cat.dat\n/\n0\n0\n0\n", 2, "k", "bad real number"),
        bad_answer("RepeatCountForK", "cat.dat\n2*1.0\n0\n0\n0\n", 2, "k", "bad real number"),
        bad_answer("BadRealForP", "cat.dat\n1\n3.5x\n0\n0\n", 3, "p", "bad real number"),
        // Blank lines are passed over, so the end of input comes at p's own prompt.
        bad_answer("EndBeforeP", "cat.dat\n1\n\n  \n", 3, "p", "end of file"),
        bad_answer("RealForN", "cat.dat\n1\n1\n7.0\n0\n", 4, "N", "bad integer"),
        bad_answer("ExponentForN", "cat.dat\n1\n1\n1E3\n0\n", 4, "N", "bad integer"),
        bad_answer("AboveTheRangeForN", "cat.dat\n1\n1\n2147483648\n0\n", 4, "N",
                   "integer overflow"),
        bad_answer("BelowTheRangeForN", "cat.dat\n1\n1\n-2147483649\n0\n", 4, "N",
                   "integer overflow"),
        bad_answer("EndBeforeTheRadius", "cat.dat\n1\n1\n4\n", 5, "the max fit radius",
                   "end of file"),
        bad_answer("BlankLinesThenEndBeforeTheRadius", "cat.dat\n0\n0\n0\n\n  \n", 5,
                   "the max fit radius", "end of file"),
        bad_answer("LettersForTheRadius", "cat.dat\n1\n1\n4\nnope\n", 5, "the max fit radius",
                   "bad real number")),
    case_name);

INSTANTIATE_TEST_SUITE_P(NamesThatFindNoFile, Endings,
                         ::testing::Values(
                             // An empty first answer is an all-blank name.
                             orderly_stop("EmptyName", hand_catalogue(), kNoParticles,
                                          "\n0\n0\n0\n0\n"),
                             // Trailing blanks of the name go, leading ones stay: " cat.dat" is
                             // another file.
                             orderly_stop("LeadingBlankBeforeTheName", hand_catalogue(),
                                          kNoParticles, " cat.dat\n0\n0\n0\n0\n")),
                         case_name);

INSTANTIATE_TEST_SUITE_P(
    BadCatalogues, Endings,
    ::testing::Values(
        orderly_stop("MissingFile", std::nullopt, kNoParticles),
        orderly_stop("EmptyFile", "", kNoParticles),
        orderly_stop("BlankLines", "\n   \n\r\n \r\n", kNoParticles),
        orderly_stop("HeaderLine", "id mass aux1 x y z aux2 aux3 aux4\n" + kRecord,
                     " Error reading line           1\n"),
        // A record may go on over the next line; the file then holds one
        // record fewer than its counted lines, and the read of the last one
        // fails at the end of the file.
        orderly_stop("RecordOverTwoLines", kRecord + "2 1.0 0.0 1.0 2.0\n3.0 0.0 0.0 0.0\n",
                     " Error reading line           3\n"),
        orderly_stop("RecordOverTwoLinesAfterTwoRecords",
                     kRecord + kRecord + "3 1.0 0.0 1.0 2.0\n3.0 0.0 0.0 0.0\n",
                     " Error reading line           4\n"),
        orderly_stop("TabOnlyLine", kRecord + "\t\t\n" + kRecord,
                     " Error reading line           3\n"),
        orderly_stop("IdWrittenAsReal", kRecord + "1.0 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n",
                     " Error reading line           2\n"),
        orderly_stop("TooFewValuesAtTheEnd", kRecord + "2 1.0 0.0",
                     " Error reading line           2\n"),
        orderly_stop("RepeatCount", kRecord + "2 1.0 3*0.0 0.0 0.0 0.0 0.0\n",
                     " Error reading line           2\n"),
        orderly_stop("NullValue", kRecord + "2 1.0,,0.0 1.0 2.0 3.0 0.0 0.0 0.0\n",
                     " Error reading line           2\n"),
        orderly_stop("LeadingComma", ",2 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n",
                     " Error reading line           1\n"),
        orderly_stop("Slash", kRecord + "2 1.0 0.0 1.0 / 3.0 0.0 0.0 0.0\n",
                     " Error reading line           2\n"),
        orderly_stop("IdBeyondTheRange", kRecord + "2147483648 1.0 0.0 1.0 2.0 3.0 0.0 0.0 0.0\n",
                     " Error reading line           2\n"),
        orderly_stop("LoneCarriageReturn", kRecord + "2 1.0 0.0 1.0\r2.0 3.0 0.0 0.0 0.0\n",
                     " Error reading line           2\n"),
        orderly_stop("LettersForX", kRecord + "2 1.0 0.0 x 2.0 3.0 0.0 0.0 0.0\n",
                     " Error reading line           2\n")),
    case_name);

}  // namespace

// Inputs on which the counting pass and the record pass see different
// lines, in an unchanged file: the run reads as many records as were counted
// and goes to its end, whatever stands after the last record read.
TEST(UnchangedCatalogue, RunsToTheEndWhereTheTwoPassesSeeDifferentLines) {
    std::string lines[14];
    {
        const std::string text = hand_catalogue();
        size_t at = 0;
        for (std::string& line : lines) {
            const size_t lf = text.find('\n', at);
            line = text.substr(at, lf - at);
            at = lf + 1;
        }
    }
    auto joined = [&](const std::string& end) {
        std::string text;
        for (const std::string& line : lines) text += line + end;
        return text;
    };
    const std::string blanks(2000, ' ');
    struct Case {
        const char* name;
        std::string catalogue;
        int read;  // the particles the console line reports
    };
    const Case cases[] = {
        // Not counted, yet its record is read: the last record stays unread.
        {"blanks before the first record", blanks + joined("\n"), 13},
        {"blanks before a middle record", joined("\n").insert(joined("\n").find("6 1.0"), blanks),
         13},
        {"a line of 2000 blanks",
         lines[0] + "\n" + blanks + "\n" + joined("\n").substr(lines[0].size() + 1), 14},
        {"lines of only blanks and tabs after the last record", joined("\n") + "  \n\n", 14},
        {"CR LF line ends", joined("\r\n"), 14},
        {"no line end after the last record", joined("\n").substr(0, joined("\n").size() - 1), 14},
        {"a record longer than 1024 characters",
         lines[0] + std::string(3000, ' ') + "trailing words\n" +
             joined("\n").substr(lines[0].size() + 1),
         14},
        // Counted once, the second record discarded with the rest of the line.
        {"two records on one line", lines[0] + " " + joined("\n"), 14},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_text_file(dir.path / "cat.dat", c.catalogue);
        ProgramOptions options;
        options.path_variable = stub_python_path(dir.path / "bin");
        const ProgramResult result = run_starprofile(dir.path, "cat.dat\n0\n0\n0\n0\n", options);
        char read_line[64];
        std::snprintf(read_line, sizeof read_line, " Read %11d particles\n", c.read);
        EXPECT_EQ(result.exit_status, 0) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.out.substr(0, kPromptTranscript.size() + std::strlen(read_line)),
                  kPromptTranscript + read_line)
            << c.name;
        EXPECT_TRUE(std::filesystem::exists(dir.path / "ab_profile.dat")) << c.name;
    }
}
