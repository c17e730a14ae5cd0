/*
 * Checks the free-format number parsers and the readers built on them at three levels: single
 * texts, values and records read from a file, and whole lines. Tables pair a text with the status
 * and value it must give. For file reads the text goes to a temporary file, which is opened as a
 * text source with a chosen buffer size, read until a read fails, and closed. Where a fast and a
 * general implementation exist, both get the same input and must agree bit for bit, partly on
 * random data with fixed seeds.
 */
#include "io/free_format_input.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/real_spellings.h"
#include "io/text_source.h"
#include "support/run_program.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing bit patterns instead of doubles keeps -0.0 apart from 0.0, which compare equal, and
// lets a NaN match an identical NaN, which never compares equal to itself.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Buffer sizes from the smallest the source allows to the program's own, so
// that every value and line end also falls across a refill.
const size_t kBufferSizes[] = {2, 3, 7, 64, kTextSourceBufferBytes};

// Members are initialised in declaration order, so dir must stay above path: the initialiser of
// path already uses dir.path. The file is complete once the constructor returns, and the object
// has to outlive every source opened on it.
struct SourceFile {
    TempDir dir;
    std::string path;
    explicit SourceFile(const std::string& text) : path((dir.path / "input.txt").string()) {
        write_text_file(path, text);
    }
};

// ---- Value texts ----------------------------------------------------------

struct RealCase {
    std::string text;
    ReadStatus status;
    // Compared only when status is Ok; for a rejected text it is a filler.
    double value;
};

// Builds the one table that both parse_real and parse_real_slow are run against, so a spelling
// added here is checked on both paths. Accepted texts come first, then the rejected ones.
std::vector<RealCase> real_cases() {
    const double max = std::numeric_limits<double>::max();
    // The smallest subnormal is 2^-1074, about 4.94e-324, and half of it lies between
    // 2.4703282292062327e-324 and 2.4703282292062328e-324. That is why the first of these texts
    // must give zero and the second tiny.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // An overflowing or underflowing text is still Ok and yields a signed infinity or a signed
    // zero, not an error. A sign directly after the mantissa starts an exponent: 1.0+3 is 1000 and
    // +.1-1 is 0.1e-1, or 0.01. Mantissa and exponent must be combined before the range is judged:
    // 399 zeros after the point put the 1 at 10^-400, and e400 brings it back to exactly 1. From
    // 2^54 on doubles are 4 apart, so 18014398509481986 is a tie, and adding .1 lifts it to
    // 18014398509481988.
    std::vector<RealCase> cases = {
        {"0.1", ReadStatus::Ok, 0.1},
        {"5", ReadStatus::Ok, 5.0},
        {"5.", ReadStatus::Ok, 5.0},
        {".5", ReadStatus::Ok, 0.5},
        {"5.0", ReadStatus::Ok, 5.0},
        {"+5", ReadStatus::Ok, 5.0},
        {"-.5", ReadStatus::Ok, -0.5},
        {"-0", ReadStatus::Ok, -0.0},
        {"-0.0e5", ReadStatus::Ok, -0.0},
        {"1.5E+05", ReadStatus::Ok, 150000.0},
        {"1.5e-5", ReadStatus::Ok, 1.5e-5},
        {"2.0D0", ReadStatus::Ok, 2.0},
        {"2.5d-1", ReadStatus::Ok, 0.25},
        {"-3D+2", ReadStatus::Ok, -300.0},
        {"1.0+3", ReadStatus::Ok, 1000.0},
        {"1.0-3", ReadStatus::Ok, 0.001},
        {"+.1-1", ReadStatus::Ok, 0.01},
        {"5.e3", ReadStatus::Ok, 5000.0},
        {"1.234567890123456789e-7", ReadStatus::Ok, 1.234567890123456789e-7},
        // Beyond the double range and below the smallest subnormal, with
        // the values near both edges that from_chars decides itself.
        {"1e400", ReadStatus::Ok, kInf},
        {"-1e400", ReadStatus::Ok, -kInf},
        {"1e-400", ReadStatus::Ok, 0.0},
        {"-1e-400", ReadStatus::Ok, -0.0},
        {"1.0-400", ReadStatus::Ok, 0.0},
        {"-1.0D+400", ReadStatus::Ok, -kInf},
        {"1.7976931348623157e308", ReadStatus::Ok, max},
        {"1.7976931348623159e308", ReadStatus::Ok, kInf},
        {"4.9e-324", ReadStatus::Ok, tiny},
        {"2.4703282292062328e-324", ReadStatus::Ok, tiny},
        {"-2.4703282292062327e-324", ReadStatus::Ok, -0.0},
        {"1e-324", ReadStatus::Ok, 0.0},
        {"1e99999999999999999999999999", ReadStatus::Ok, kInf},
        {"-1e-99999999999999999999999999", ReadStatus::Ok, -0.0},
        {"0e999999999999999999999", ReadStatus::Ok, 0.0},
        {std::string("1e") + std::string(1000, '0') + "5", ReadStatus::Ok, 1e5},
        // Long mantissas: leading zeros shift the exponent, and digits past
        // the 800th still decide a tie (2^53 + 1 is halfway).
        {std::string("0.") + std::string(399, '0') + "1e400", ReadStatus::Ok, 1.0},
        {std::string("0.") + std::string(5000, '0') + "1e5001", ReadStatus::Ok, 1.0},
        {std::string("1") + std::string(5000, '0') + "e-5000", ReadStatus::Ok, 1.0},
        {std::string("1") + std::string(400, '0'), ReadStatus::Ok, kInf},
        {"9007199254740993", ReadStatus::Ok, 9007199254740992.0},
        {std::string("9007199254740993.") + std::string(1000, '0') + "1", ReadStatus::Ok,
         9007199254740994.0},
        {std::string("9007199254740993.") + std::string(1000, '0'), ReadStatus::Ok,
         9007199254740992.0},
        // Ties at 19 digits and fewer, which the fast conversions decide:
        // 2^53 + 1 and 2^53 + 3 round to even, 2^54 + 2 too; one unit more
        // in the last place decides them the other way.
        {"9007199254740995", ReadStatus::Ok, 9007199254740996.0},
        {"18014398509481986", ReadStatus::Ok, 18014398509481984.0},
        {"18014398509481986.1", ReadStatus::Ok, 18014398509481988.0},
        {"9.007199254740993e15", ReadStatus::Ok, 9007199254740992.0},
        {"9.007199254740993000D15", ReadStatus::Ok, 9007199254740992.0},
        {"0.9007199254740993+16", ReadStatus::Ok, 9007199254740992.0},
        {"9007199254740993000e-3", ReadStatus::Ok, 9007199254740992.0},
        // 19 significant digits and leading zeros of any count before them;
        // 20 digits need the slow conversion, which must give the same.
        {"1234567890123456789", ReadStatus::Ok, 1234567890123456789.0},
        {"0.0000000001234567890123456789", ReadStatus::Ok, 1.234567890123456789e-10},
        {"00000000001234567890123456789e-19", ReadStatus::Ok, 0.1234567890123456789},
        {"12345678901234567890", ReadStatus::Ok, 12345678901234567890.0},
        {"1.2345678901234567890e5", ReadStatus::Ok, 123456.78901234567890},
        // D and sign-only exponents with many digits, big exponents, the
        // edges of the range and the subnormals.
        {"1.234567890123456789D+05", ReadStatus::Ok, 1.234567890123456789e5},
        {"-1.2345678901234567890123D-005", ReadStatus::Ok, -1.2345678901234567890123e-5},
        {"1.7976931348623157D+308", ReadStatus::Ok, max},
        {"1.7976931348623157+308", ReadStatus::Ok, max},
        {"1.7976931348623159+308", ReadStatus::Ok, kInf},
        {"-1.0+309", ReadStatus::Ok, -kInf},
        {"1.0+999999", ReadStatus::Ok, kInf},
        {"1.0-999999", ReadStatus::Ok, 0.0},
        {"-4.9406564584124654-324", ReadStatus::Ok, -tiny},
        {"2.2250738585072009d-308", ReadStatus::Ok, 2.2250738585072009e-308},
        {"2.2250738585072014E-308", ReadStatus::Ok, 2.2250738585072014e-308},
        {"1.5e-323", ReadStatus::Ok, 3 * tiny},
        {"2.4703282292062327e-324", ReadStatus::Ok, 0.0},
        {"2.4703282292062328e-324", ReadStatus::Ok, tiny},
        {"0.00000000000000000000000000005e-295", ReadStatus::Ok, tiny},
        {"+0.5E+0001", ReadStatus::Ok, 5.0},
        {"inf", ReadStatus::Ok, kInf},
        {"INF", ReadStatus::Ok, kInf},
        {"-Inf", ReadStatus::Ok, -kInf},
        {"INFINITY", ReadStatus::Ok, kInf},
        {"+infinity", ReadStatus::Ok, kInf},
        {"-InFiNiTy", ReadStatus::Ok, -kInf},
    };
    // The whole text has to be one number, so anything left over rejects it, including blanks,
    // commas and a CR, which are for the reader to deal with. Several entries, such as 0x10, 0x1p3
    // and nan(1), are forms that strtod takes, so handing the text straight to it would accept too
    // much. The character / sits just before 0 in ASCII, which catches a digit test that is off by
    // one at the lower end.
    for (const char* bad : {"",
                            "+",
                            "-",
                            ".",
                            "+.",
                            "e5",
                            ".e5",
                            "1e",
                            "1e+",
                            "1.0+",
                            "1.0+e3",
                            "1..0",
                            "1.0.0",
                            "--1",
                            "+-1",
                            "3*1.0",
                            "/",
                            "1/",
                            "0x10",
                            "1.0f",
                            "1d",
                            "abc",
                            "#1",
                            "infinit",
                            "infinityy",
                            "nan(1)",
                            "nan1",
                            "1\r",
                            "1 2",
                            "1,2",
                            "D5",
                            "1.0E5x",
                            "1.0e)05",
                            "1.0e/05",
                            "1.0e+0-5",
                            "1.0e1.5",
                            "1.0+-5",
                            "1.0dd5",
                            "0x1p3",
                            "1.0e+05\x80",
                            "+inf5",
                            "- 1",
                            "1.2345678901234567e)05",
                            "1.2345678901234567e+",
                            "1.2345678901234567e+0x",
                            "1.2345678901234567f+05"}) {
        cases.push_back({bad, ReadStatus::BadReal, 0.0});
    }
    return cases;
}

TEST(FreeFormatInputParse, RealsByTheGrammar) {
    for (const RealCase& c : real_cases()) {
        // Some texts run to thousands of digits, so failure messages show only the first 60
        // characters.
        const std::string label = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
        // No entry in the table expects 12345, so a parser that returns Ok without storing a
        // result fails the comparison below.
        double value = 12345.0;
        ASSERT_EQ(parse_real(c.text, value), c.status) << label;
        if (c.status == ReadStatus::Ok) {
            EXPECT_EQ(bits(value), bits(c.value)) << label;
        }
        // The slow parser is public to the tests in its own right, and it must reach the same
        // status and bits without help from the fast tier.
        double slow = 12345.0;
        ASSERT_EQ(parse_real_slow(c.text, slow), c.status) << label;
        if (c.status == ReadStatus::Ok) {
            EXPECT_EQ(bits(slow), bits(c.value)) << label;
        }
    }
}

// NaN is kept out of the shared table because that one compares bits, while here only the NaN
// property is required and the sign and payload are left open.
TEST(FreeFormatInputParse, NotANumberInAnyCase) {
    for (const char* text : {"nan", "NaN", "NAN", "-nan", "+NaN"}) {
        double value = 0.0;
        ASSERT_EQ(parse_real(text, value), ReadStatus::Ok) << text;
        EXPECT_TRUE(std::isnan(value)) << text;
    }
}

TEST(FreeFormatInputParse, Integers) {
    struct Case {
        const char* text;
        ReadStatus status;
        int32_t value;
    };
    // The form is judged before the size: 99999999999999999999999.5 is BadInteger although its
    // digits alone would overflow. Leading zeros do not count towards the size, so the padded
    // -2147483648 is still Ok. Its magnitude is one more than the largest int32_t, so the limit
    // depends on the sign: the same digits without the minus overflow.
    const Case cases[] = {
        {"0", ReadStatus::Ok, 0},
        {"+5", ReadStatus::Ok, 5},
        {"-5", ReadStatus::Ok, -5},
        {"2147483647", ReadStatus::Ok, 2147483647},
        {"-2147483648", ReadStatus::Ok, std::numeric_limits<int32_t>::min()},
        {"-0000000000000002147483648", ReadStatus::Ok, std::numeric_limits<int32_t>::min()},
        {"2147483648", ReadStatus::IntegerOverflow, 0},
        {"-2147483649", ReadStatus::IntegerOverflow, 0},
        {"99999999999999999999999", ReadStatus::IntegerOverflow, 0},
        {"1.0", ReadStatus::BadInteger, 0},
        {"1E3", ReadStatus::BadInteger, 0},
        {"1.", ReadStatus::BadInteger, 0},
        {"99999999999999999999999.5", ReadStatus::BadInteger, 0},
        {"", ReadStatus::BadInteger, 0},
        {"+", ReadStatus::BadInteger, 0},
        {"-", ReadStatus::BadInteger, 0},
        {"+-1", ReadStatus::BadInteger, 0},
        {"1a", ReadStatus::BadInteger, 0},
        {"3*1", ReadStatus::BadInteger, 0},
        {"inf", ReadStatus::BadInteger, 0},
    };
    for (const Case& c : cases) {
        // 777 appears nowhere in the table, so an Ok result that was never stored shows up.
        int32_t value = 777;
        ASSERT_EQ(parse_integer(c.text, value), c.status) << c.text;
        if (c.status == ReadStatus::Ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The fast tier reads the usual spellings straight; the slow path
// normalises every text first. Both must give the same bits in every
// spelling a catalogue uses, and glibc's strtod (exact) is the referee.
TEST(FreeFormatInputParse, FastPathMatchesSlowPathOnRandomDoubles) {
    // The fixed seed repeats the same engine output in every run, so a failing value can be
    // reproduced.
    std::mt19937_64 random(20240611);
    // Each of the four kinds of value below gets 10000 of the 40000 rounds.
    for (int n = 0; n < 40000; ++n) {
        double v;
        switch (n % 4) {
            case 0:
                v = std::bit_cast<double>(random());
                break;  // every exponent, subnormals
            case 1:
                // Shifting by 11 leaves 53 random bits, which a double holds exactly. Scaled by
                // 2^-60 they give values from 0 up to, but not including, 2^-7, mostly with a full
                // mantissa and so with long decimal texts.
                v = std::ldexp(static_cast<double>(random() >> 11), -60);
                break;
            case 2:
                v = std::uniform_real_distribution<double>(-1e3, 1e3)(random);
                break;
            default:
                v = std::normal_distribution<double>(0.0, 0.25)(random);
                break;  // positions
        }
        // Random bit patterns whose exponent bits are all ones are infinities or NaNs. These are
        // skipped, as the comparison here is about finite numbers.
        if (!std::isfinite(v)) continue;
        for (const RealSpelling& spelling : real_spellings_covered()) {
            const SpelledReal text = spelling.spell(v);
            const std::string label = std::string(spelling.name) + ": " + text.text;
            double fast = 0.0, slow = 0.0;
            ASSERT_EQ(parse_real(text.text, fast), ReadStatus::Ok) << label;
            ASSERT_EQ(parse_real_slow(text.text, slow), ReadStatus::Ok) << label;
            ASSERT_EQ(bits(fast), bits(slow)) << label;
            // strtod gets its own text, c_text, since it does not know D or sign-only exponents:
            // from 2.0D5 it would read 2 and stop. The line before has already tied the slow
            // result to the fast one, so this check covers both.
            ASSERT_EQ(bits(fast), bits(std::strtod(text.c_text.c_str(), nullptr))) << label;
        }
    }
}

// ---- Reads from a text source ---------------------------------------------

struct ReadOutcome {
    // One entry per read, the failing one last. At least one read is always made, so back() is
    // valid even for an empty file.
    std::vector<ReadStatus> statuses;
    std::vector<double> values;  // every value of the successful reads
};

// Reads one real per read until a read fails.
ReadOutcome read_reals_one_per_read(const std::string& text, size_t buffer_bytes, int per_read) {
    SourceFile file(text);
    TextSource source;
    // EXPECT is used here because the ASSERT macros of GoogleTest return without a value and so
    // compile only in functions returning void.
    EXPECT_TRUE(open_text_source(source, file.path.c_str(), buffer_bytes));
    ReadOutcome outcome;
    // Every read asks for per_read reals, and a read may take them from several lines.
    const std::vector<ValueKind> kinds(static_cast<size_t>(per_read), ValueKind::Real);
    for (;;) {
        // A new vector per read means that values parsed before a failure are dropped with it.
        // From "1 2\n3" with two per read, the 3 is never added to the outcome.
        std::vector<double> reals(static_cast<size_t>(per_read));
        const ReadStatus status =
            read_values(source, kinds.data(), per_read, nullptr, reals.data());
        outcome.statuses.push_back(status);
        if (status != ReadStatus::Ok) break;
        outcome.values.insert(outcome.values.end(), reals.begin(), reals.end());
    }
    // Long lines and values never make the buffer grow.
    EXPECT_EQ(source.capacity, buffer_bytes);
    close_text_source(source);
    return outcome;
}

TEST(FreeFormatInputRead, ValuesSeparatorsAndLineRules) {
    using S = ReadStatus;
    struct Case {
        std::string text;
        int per_read;
        std::vector<double> values;
        S last_status;  // status of the read that ended the sequence
    };
    // After a read's last value the rest of that line is gone: "1 2 3\n4 5 6\n" with two per read
    // gives 1 2, then 4 5. A comma at a line's end is already the one separator allowed, so in
    // "1,\n,2\n" the second comma leaves an empty value, which is BadReal. A CR counts as part of
    // the line end only directly before an LF, so "1\r" at the end of data is one bad value.
    const Case cases[] = {
        // The rest of a line after a read's last value is discarded, whatever it is.
        {"2.5 more words\n7 ,,/ # \n", 1, {2.5, 7.0}, S::EndOfFile},
        {"1 2 3\n4 5 6\n", 2, {1, 2, 4, 5}, S::EndOfFile},
        // Empty and blank lines are passed over; a read goes on over line ends.
        {"\n   \n\t\n3\n", 1, {3.0}, S::EndOfFile},
        {"1\n\n  \n2\n", 2, {1, 2}, S::EndOfFile},
        {"1 \t 2\t3", 3, {1, 2, 3}, S::EndOfFile},
        // One comma, with or without blanks, also at the end of a line.
        {"1,2\n3 , 4\n5,\n\n 6\n", 2, {1, 2, 3, 4, 5, 6}, S::EndOfFile},
        {"1,2,\n", 2, {1, 2}, S::EndOfFile},
        {"1,,2\n", 2, {}, S::BadReal},
        {"1, ,2\n", 2, {}, S::BadReal},
        {"1,\n,2\n", 2, {}, S::BadReal},
        {",1\n", 1, {}, S::BadReal},
        {"  , 1\n", 1, {}, S::BadReal},
        // Repeat counts and the slash are not accepted.
        {"3*1.0\n", 1, {}, S::BadReal},
        {"1 / 2\n", 2, {}, S::BadReal},
        {"/\n", 1, {}, S::BadReal},
        // Line ends: CR LF, a last line without line end; a lone CR is text.
        {"1\r\n2\r\n\r\n3\r\n", 1, {1, 2, 3}, S::EndOfFile},
        {"1 2\r\n3 4", 2, {1, 2, 3, 4}, S::EndOfFile},
        {"1\r2\n", 1, {}, S::BadReal},
        {"1 \r\n", 2, {}, S::EndOfFile},
        {"1\r", 1, {}, S::BadReal},
        // The end of data inside a read.
        {"", 1, {}, S::EndOfFile},
        {"  \n\n\t", 1, {}, S::EndOfFile},
        {"1 2\n3", 2, {1, 2}, S::EndOfFile},
        // A value longer than the smallest buffers.
        {"1.00000000000000000000000000000000000000000000001e-3 -123456789.123456789\n",
         2,
         {1e-3, -123456789.123456789},
         S::EndOfFile},
    };
    for (const Case& c : cases) {
        // The expected result does not depend on the buffer size. With two bytes even a CR LF pair
        // can be split between two refills.
        for (size_t buffer : kBufferSizes) {
            const ReadOutcome got = read_reals_one_per_read(c.text, buffer, c.per_read);
            EXPECT_EQ(got.values, c.values) << c.text << " buffer " << buffer;
            EXPECT_EQ(got.statuses.back(), c.last_status) << c.text << " buffer " << buffer;
        }
    }
}

TEST(FreeFormatInputRead, MixedKindsAndTheStatusOfTheExpectedKind) {
    // Integers and reals are stored in separate arrays, each filled in the order of its own kind.
    // The first and third values therefore land in integers[0] and integers[1], and the second in
    // real.
    const ValueKind kinds[] = {ValueKind::Integer, ValueKind::Real, ValueKind::Integer};
    struct Case {
        const char* text;
        ReadStatus status;
    };
    // A bad or empty value is reported as the kind expected at its position, not by what it looks
    // like: 7.0 is a fine real but a BadInteger in first place, and the gap in "2.5,,-3" is a
    // BadInteger because an integer is due there.
    const Case cases[] = {
        {"7 2.5 -3 ignored\n", ReadStatus::Ok},
        {"7.0 2.5 -3\n", ReadStatus::BadInteger},
        {"7 x -3\n", ReadStatus::BadReal},
        {"7 2.5 2147483648\n", ReadStatus::IntegerOverflow},
        {",7 2.5 -3\n", ReadStatus::BadInteger},
        {"7 2.5,,-3\n", ReadStatus::BadInteger},
        {"7 2.5\n", ReadStatus::EndOfFile},
    };
    for (const Case& c : cases) {
        for (size_t buffer : kBufferSizes) {
            SourceFile file(c.text);
            TextSource source;
            ASSERT_TRUE(open_text_source(source, file.path.c_str(), buffer));
            int32_t integers[2] = {0, 0};
            double real = 0.0;
            ASSERT_EQ(read_values(source, kinds, 3, integers, &real), c.status)
                << c.text << " buffer " << buffer;
            if (c.status == ReadStatus::Ok) {
                EXPECT_EQ(integers[0], 7);
                EXPECT_EQ(real, 2.5);
                EXPECT_EQ(integers[1], -3);
            }
            close_text_source(source);
        }
    }
}

// A line of blanks many times the buffer is passed over chunk by chunk, and
// a value far longer than the buffer is still read whole.
TEST(FreeFormatInputRead, LinesAndValuesLongerThanTheBuffer) {
    // This is 1 + 10^-3001, far closer to 1 than to the next double, so it must read as exactly
    // 1.0.
    const std::string long_value = "1." + std::string(3000, '0') + "1";
    // The first read has to pass the blank line and the tabs, then finds the long value and the 2.
    // The second read meets 4000 letters as a single value and ends the sequence with BadReal.
    const std::string text = std::string(5000, ' ') + "\n" + std::string(3000, '\t') + long_value +
                             std::string(3000, ' ') + "2\n" + std::string(4000, 'x') + "\n";
    // All three sizes are smaller than the runs of 3000 and more characters. The helper also
    // checks that the capacity is still the requested one afterwards.
    for (size_t buffer : {size_t{2}, size_t{7}, size_t{1000}}) {
        const ReadOutcome got = read_reals_one_per_read(text, buffer, 2);
        EXPECT_EQ(got.values, (std::vector<double>{1.0, 2.0})) << buffer;
        EXPECT_EQ(got.statuses.back(), ReadStatus::BadReal) << buffer;
    }
}

// ---- Particle records --------------------------------------------------------

struct Record {
    int32_t id;
    // The eight values after the id, in file order.
    double reals[8];
};

// Holds only complete records. last_status stays Ok when the limit stops the reading before any
// read fails.
struct RecordOutcome {
    std::vector<Record> records;
    ReadStatus last_status = ReadStatus::Ok;
};

// Runs either the general reader or the record reader over a freshly opened source, so the two
// outcomes for one file can be compared directly. At most limit records are read.
RecordOutcome read_records(const std::string& path, size_t buffer_bytes, bool general_reader,
                           int limit) {
    TextSource source;
    EXPECT_TRUE(open_text_source(source, path.c_str(), buffer_bytes));
    // The layout of a record as the general reader needs it: the integer id, then eight reals. The
    // record reader takes no such list.
    const ValueKind kinds[9] = {ValueKind::Integer, ValueKind::Real, ValueKind::Real,
                                ValueKind::Real,    ValueKind::Real, ValueKind::Real,
                                ValueKind::Real,    ValueKind::Real, ValueKind::Real};
    RecordOutcome outcome;
    // One form object is passed to every record read of this source, and a new one is made for
    // each call, so nothing carries over between files or buffer sizes.
    RecordForm form;
    for (int n = 0; n < limit; ++n) {
        Record r{};
        // The id is a single integer, so its address serves as an integer array of length one for
        // the general reader.
        outcome.last_status = general_reader ? read_values(source, kinds, 9, &r.id, r.reals)
                                             : read_particle_record(source, r.id, r.reals, form);
        if (outcome.last_status != ReadStatus::Ok) break;
        outcome.records.push_back(r);
    }
    EXPECT_EQ(source.capacity, buffer_bytes);
    close_text_source(source);
    return outcome;
}

// Sizes are compared before indexing, so the loop cannot run past the end of b. Reals are compared
// by bits because the random records contain -NaN. A failed ASSERT leaves only this function, and
// the caller goes on with its next case.
void expect_same(const RecordOutcome& a, const RecordOutcome& b, const std::string& label) {
    ASSERT_EQ(a.last_status, b.last_status) << label;
    ASSERT_EQ(a.records.size(), b.records.size()) << label;
    for (size_t i = 0; i < a.records.size(); ++i) {
        ASSERT_EQ(a.records[i].id, b.records[i].id) << label << " record " << i;
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(bits(a.records[i].reals[k]), bits(b.records[i].reals[k]))
                << label << " record " << i << " value " << k;
        }
    }
}

TEST(FreeFormatInputRecord, CatalogueLayouts) {
    struct Case {
        std::string name;
        std::string text;
        size_t records;  // read before the read that ends the sequence
        ReadStatus last_status;
        // Left empty where no record is expected, which skips the check of the first record.
        std::vector<double> first_reals;
    };
    const std::vector<double> plain = {1, 2, 3, 4, 5, 6, 7, 8};
    // Every layout must give the same eight reals, so the entries differ only in how they are
    // written. A second record on the same line is discarded as the rest of that line, which is
    // why three written records count as two there. The id 4294967296 is 2^32, which would become
    // 0 if it were cut to 32 bits, but it has to be reported as an overflow.
    const Case cases[] = {
        {"plain", "1 1 2 3 4 5 6 7 8\n2 1 2 3 4 5 6 7 8\n", 2, ReadStatus::EndOfFile, plain},
        {"printf form",
         "         1  1.00000000e+00  2.00000000e+00  3.00000000e+00  4.00000000e+00"
         "  5.00000000e+00  6.00000000e+00  7.00000000e+00  8.00000000e+00\n",
         1, ReadStatus::EndOfFile, plain},
        {"commas and tabs", "1,1, 2 ,3\t4\t,5,6,7,8\n", 1, ReadStatus::EndOfFile, plain},
        {"D and sign exponents",
         "1 1.0D0 2.0d0 3.0+0 .4+1 5 6 7 8\n",
         1,
         ReadStatus::EndOfFile,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"CR LF", "1 1 2 3 4 5 6 7 8\r\n2 1 2 3 4 5 6 7 8\r\n", 2, ReadStatus::EndOfFile, plain},
        {"last line without LF", "1 1 2 3 4 5 6 7 8\n2 1 2 3 4 5 6 7 8", 2, ReadStatus::EndOfFile,
         plain},
        {"tenth value ignored", "1 1 2 3 4 5 6 7 8 9 junk\n", 1, ReadStatus::EndOfFile, plain},
        {"two records on a line", "1 1 2 3 4 5 6 7 8 2 1 2 3 4 5 6 7 8\n3 1 2 3 4 5 6 7 8\n", 2,
         ReadStatus::EndOfFile, plain},
        {"record over two lines", "1 1 2 3 4\n 5 6 7 8\n2 1 2 3 4 5 6 7 8\n", 2,
         ReadStatus::EndOfFile, plain},
        {"blank and tab lines passed over", "\n  \n\t\t\n1 1 2 3 4 5 6 7 8\n\t\n", 1,
         ReadStatus::EndOfFile, plain},
        {"header line",
         "id mass aux x y z a b c\n1 1 2 3 4 5 6 7 8\n",
         0,
         ReadStatus::BadInteger,
         {}},
        {"id written 1.0", "1 1 2 3 4 5 6 7 8\n1.0 1 2 3 4 5 6 7 8\n", 1, ReadStatus::BadInteger,
         plain},
        {"id beyond 32 bits", "4294967296 1 2 3 4 5 6 7 8\n", 0, ReadStatus::IntegerOverflow, {}},
        {"bad real", "1 1 2 3 4 5 6 7 x8\n", 0, ReadStatus::BadReal, {}},
        {"null value", "1 1 2 3,,4 5 6 7 8\n", 0, ReadStatus::BadReal, {}},
        {"lone CR in a line", "1 1 2 3 4\r5 6 7 8\n", 0, ReadStatus::BadReal, {}},
        {"long values", "-2147483648 1.000000000000000000000000001 2 3 4 5 6 7 8\n", 1,
         ReadStatus::EndOfFile, plain},
    };
    for (const Case& c : cases) {
        SourceFile file(c.text);
        for (size_t buffer : kBufferSizes) {
            const std::string label = c.name + ", buffer " + std::to_string(buffer);
            // The limit of 100 is well above the two records a case holds at most, so reading
            // always goes on to the failing read and last_status is meaningful.
            const RecordOutcome got = read_records(file.path, buffer, false, 100);
            // This has to be an ASSERT, since records[0] is read below and would not exist if too
            // few records came back.
            ASSERT_EQ(got.records.size(), c.records) << label;
            EXPECT_EQ(got.last_status, c.last_status) << label;
            if (!c.first_reals.empty()) {
                EXPECT_EQ(std::vector<double>(got.records[0].reals, got.records[0].reals + 8),
                          c.first_reals)
                    << label;
            }
            // The table checks only the first record's reals; comparing with the general reader
            // covers the ids and all later records too.
            expect_same(got, read_records(file.path, buffer, true, 100), label);
        }
    }
}

TEST(FreeFormatInputRecord, FirstFieldIsTheIdAndTheRestInOrder) {
    // The eight reals all differ, so a swapped or shifted field would show. 1.0+2 is 100 and 2.5D1
    // is 25.
    SourceFile file("-7 0.5 -1e-3 1.0+2 2.5D1 3 4 5 6\n");
    const RecordOutcome got = read_records(file.path, kTextSourceBufferBytes, false, 1);
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.records[0].id, -7);
    EXPECT_EQ(std::vector<double>(got.records[0].reals, got.records[0].reals + 8),
              (std::vector<double>{0.5, -1e-3, 100.0, 25.0, 3, 4, 5, 6}));
}

// The record reader's line fast path against the general reader, on lines
// built at random from good values, odd spellings, separators and faults.
TEST(FreeFormatInputRecord, FastRecordReaderMatchesGeneralReader) {
    std::mt19937_64 random(77);
    // The order matters: seven times in eight a piece is drawn from the first seven entries only,
    // so these must stay valid reals. The first four are valid as ids too, while 0.5, -1.25e-3 and
    // 7. in the id position end the sequence with BadInteger.
    const char* pieces[] = {"1",   "-3",    "+12", "2147483647", "0.5",  "-1.25e-3", "7.",
                            ".25", "1.0+3", "2D0", "inf",        "-NaN", "1e400",    "1.0",
                            "x",   "3*1",   "/",   "1e",         "-"};
    // The double comma makes an empty value, and the lone CR glues its neighbours into one bad
    // value. Line ends drawn at random cut records in two or drop the rest of a line.
    const char* separators[] = {" ", "  ", "\t", ",", " , ", ",,", "\n", "\r\n", ",\n", "\r"};
    for (int trial = 0; trial < 300; ++trial) {
        std::string text;
        // From 0 to 59 values, so a text may be empty and holds at most six records of nine.
        const int values = static_cast<int>(random() % 60);
        for (int v = 0; v < values; ++v) {
            // Mostly plain records, so that many records get read.
            text +=
                (random() % 8 == 0) ? pieces[random() % std::size(pieces)] : pieces[random() % 7];
            // Seven times in eight the separator is the regular one: a line end after every ninth
            // value, at v = 8, 17 and so on, and a blank otherwise.
            text += (random() % 8 == 0) ? separators[random() % std::size(separators)]
                                        : (v % 9 == 8 ? "\n" : " ");
        }
        SourceFile file(text);
        // A record needs at least nine characters for its values and eight between them, 17 in
        // all, so it never fits whole into 5 or 16 bytes. Only the largest size can offer complete
        // lines to the record reader.
        for (size_t buffer : {size_t{5}, size_t{16}, kTextSourceBufferBytes}) {
            // No expected values are worked out here. The general reader's outcome is the
            // standard, down to the status that ends the sequence.
            expect_same(read_records(file.path, buffer, false, 1000),
                        read_records(file.path, buffer, true, 1000),
                        "trial " + std::to_string(trial) + " buffer " + std::to_string(buffer));
        }
    }
}

// ---- Whole lines (the file name answer) -------------------------------------

TEST(TextSourceLines, WholeLinesWithTheirBlanks) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // An LF ends a line and does not separate two, so "\n" is one empty line and an empty file has
    // none. A last line without an LF still counts. Blanks are kept, as is a lone CR, and only the
    // CR of a CR LF pair is removed. The 300-character name is longer than the small buffers, so
    // it has to be gathered over many refills.
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"name.txt\n0\n", {"name.txt", "0"}},
        {"  lead and trail  \n", {"  lead and trail  "}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"last", {"last"}},
        {"a\rb\n", {"a\rb"}},
        {std::string(300, 'n') + "\nx", {std::string(300, 'n'), "x"}},
    };
    for (const Case& c : cases) {
        for (size_t buffer : kBufferSizes) {
            SourceFile file(c.text);
            TextSource source;
            ASSERT_TRUE(open_text_source(source, file.path.c_str(), buffer));
            std::vector<std::string> lines;
            // The same string is passed in for every line, so each read must replace its content
            // and not append: after "name.txt" the next line has to be just "0".
            std::string line;
            while (read_whole_line(source, line)) lines.push_back(line);
            EXPECT_EQ(lines, c.lines) << c.text << " buffer " << buffer;
            close_text_source(source);
        }
    }
}

// The dialogue reads the file name line and then number answers from the
// same source.
TEST(TextSourceLines, LineThenValuesFromOneSource) {
    // The line read must stop right after its own LF. The first value read then passes the empty
    // line, takes 2.5 and drops "words" with the rest of that line, so the next read starts at -3.
    SourceFile file(" my cat.txt  \n\n2.5 words\n-3\n");
    TextSource source;
    // With three bytes per refill, the line and the values all cross buffer borders, and bytes
    // already buffered when one kind of read ends must be kept for the next.
    ASSERT_TRUE(open_text_source(source, file.path.c_str(), 3));
    std::string line;
    ASSERT_TRUE(read_whole_line(source, line));
    EXPECT_EQ(line, " my cat.txt  ");
    const ValueKind real = ValueKind::Real, integer = ValueKind::Integer;
    double k = 0.0;
    int32_t n = 0;
    // The array of the kind that is not requested may be null, here the integers and in the next
    // read the reals.
    ASSERT_EQ(read_values(source, &real, 1, nullptr, &k), ReadStatus::Ok);
    ASSERT_EQ(read_values(source, &integer, 1, &n, nullptr), ReadStatus::Ok);
    EXPECT_EQ(k, 2.5);
    EXPECT_EQ(n, -3);
    EXPECT_EQ(read_values(source, &real, 1, nullptr, &k), ReadStatus::EndOfFile);
    close_text_source(source);
}

TEST(TextSourceOpen, MissingFileAndReadErrors) {
    TempDir dir;
    TextSource source;
    // A failed open returns false, and the same source object is then used again for the next
    // open.
    EXPECT_FALSE(open_text_source(source, (dir.path / "none").c_str()));
    // A directory opens, but reading it fails: the failure is recorded and
    // looks like the end of data.
    ASSERT_TRUE(open_text_source(source, dir.path.c_str()));
    const ValueKind real = ValueKind::Real;
    double v = 0.0;
    EXPECT_EQ(read_values(source, &real, 1, nullptr, &v), ReadStatus::EndOfFile);
    // The status alone cannot tell a failed read from the true end of the data. read_error can, so
    // a caller that cares has to look at it after EndOfFile.
    EXPECT_NE(source.bytes.read_error, 0);
    close_text_source(source);
}

}  // namespace
