// The number fields and line forms: tables of exact texts, and property loops
// over families of doubles checked against glibc's printf (an independent
// exact conversion) and against read-back.
#include "io/output_forms.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
// The smallest positive double, about 4.94e-324. It rounds to zero at ordinary precision, and its
// first nonzero digit is the 324th decimal, so it tests both sign keeping and long fields.
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();

// One row for both field tables. In the exponent table `decimals` counts the mantissa digits after
// "0.". `expected` holds the whole field with its leading blanks, so its length equals `width`.
struct FieldCase {
    double value;
    int width;
    int decimals;
    const char* expected;
};

// The width is tested after rounding. For example -9999.9999996 rounds at six decimals to
// -10000.000000, thirteen characters for a width of twelve, so stars replace the number. A minus
// sign takes a column and stays even when the digits round to zero.
TEST(OutputFormsFixedField, Table) {
    const FieldCase cases[] = {
        {2.5, 12, 6, "    2.500000"},
        {-0.5, 12, 6, "   -0.500000"},
        {-4e-7, 12, 6, "   -0.000000"},
        {-0.0, 12, 6, "   -0.000000"},
        {0.0, 12, 6, "    0.000000"},
        {1.2345678, 12, 6, "    1.234568"},
        {0.85, 8, 4, "  0.8500"},
        {1.0 / 3.0, 8, 4, "  0.3333"},
        // Largest that fit, and the first that do not (also by a carry).
        {99999.9999994, 12, 6, "99999.999999"},
        {-9999.999999, 12, 6, "-9999.999999"},
        {-9999.9999996, 12, 6, "************"},
        {99999.9999996, 12, 6, "************"},
        {1.5e5, 12, 6, "************"},
        {999.9999, 8, 4, "999.9999"},
        {-99.9999, 8, 4, "-99.9999"},
        {999.99995, 8, 4, "********"},
        {-99.99996, 8, 4, "********"},
        {1e308, 12, 6, "************"},
        {-kMax, 8, 4, "********"},
        // Exact binary value: 0.0000005 is 4.99...e-7, 2.675 is 2.67499...
        {0.0000005, 12, 6, "    0.000000"},
        {2.675, 8, 2, "    2.67"},
        // Exact ties go to the even digit.
        {0.125, 8, 2, "    0.12"},
        {0.375, 8, 2, "    0.38"},
        {-0.625, 8, 2, "   -0.62"},
        {2.5, 4, 0, "  2."},
        {3.5, 4, 0, "  4."},
        {0.5, 4, 0, "  0."},
        {kMinSubnormal, 12, 6, "    0.000000"},
        {-kMinSubnormal, 12, 6, "   -0.000000"},
        // Not-a-number and the infinities, long form only when it fits.
        {kNaN, 8, 4, "     NaN"},
        {-kNaN, 12, 6, "         NaN"},
        {kInf, 8, 4, "Infinity"},
        {kInf, 7, 2, "    Inf"},
        {-kInf, 8, 4, "    -Inf"},
        {-kInf, 9, 4, "-Infinity"},
        {kInf, 12, 6, "    Infinity"},
        {-kInf, 12, 6, "   -Infinity"},
        {kNaN, 2, 0, "**"},
        {-kInf, 3, 0, "***"},
        // Too narrow for even "0." and the decimals.
        {0.0, 7, 6, "*******"},
        {1.0, 0, 0, ""},
    };
    // EXPECT lets the loop go on after a wrong row. The message gives width and decimals as well,
    // because the same value stands in several rows.
    for (const FieldCase& c : cases) {
        EXPECT_EQ(FixedField(c.value, c.width, c.decimals), c.expected)
            << "value " << c.value << " (" << c.width << ", " << c.decimals << ")";
    }
}

// The field must show the double's full decimal expansion, not 17 digits padded with zeros. 1e308
// has 309 integer digits, and the point and six decimals bring it to 316 characters, so the number
// starts at column 400 - 316.
TEST(OutputFormsFixedField, WideFieldsHoldTheWholeExactValue) {
    const std::string huge = FixedField(1e308, 400, 6);
    ASSERT_EQ(huge.size(), 400u);
    EXPECT_EQ(huge.substr(400 - 316, 30), "100000000000000001097906362944");
    EXPECT_EQ(huge.substr(400 - 7), ".000000");

    // More decimals than the stack buffer holds.
    const std::string tiny = FixedField(-kMinSubnormal, 1200, 1100);
    // The number takes 3 + 1100 characters, "-0." and the decimals, which leaves 97 blanks in
    // 1200. Decimals then start at column 100, and 323 zeros come before the first significant
    // digit.
    ASSERT_EQ(tiny.size(), 1200u);
    EXPECT_EQ(tiny.substr(97, 3), "-0.");
    EXPECT_EQ(tiny.substr(100 + 323, 17), "49406564584124654");
}

// The mantissa lies below one, so the exponent is one higher than in C's %e: 1.5e3 becomes
// 0.150000E+04. An exponent of three digits takes the place of the E, which keeps the width.
// Rounding comes before that choice: 9.9999996e98 carries to 1e99 and so prints as 0.100000+100.
TEST(OutputFormsExponentField, Table) {
    const FieldCase cases[] = {
        {1.5e3, 14, 6, "  0.150000E+04"},
        {-0.005, 14, 6, " -0.500000E-02"},
        {0.0, 14, 6, "  0.000000E+00"},
        {-0.0, 14, 6, " -0.000000E+00"},
        {9.9999996, 14, 6, "  0.100000E+02"},
        {-9.9999996e-100, 14, 6, " -0.100000E-98"},
        {0.1234567, 14, 6, "  0.123457E+00"},
        {1.0, 14, 6, "  0.100000E+01"},
        {1.5e-300, 14, 6, "  0.150000-299"},
        {1e-100, 14, 6, "  0.100000E-99"},
        {1e-99, 14, 6, "  0.100000E-98"},
        {1e99, 14, 6, "  0.100000+100"},
        {1e100, 14, 6, "  0.100000+101"},
        {9.9999996e98, 14, 6, "  0.100000+100"},
        {kMax, 14, 6, "  0.179769+309"},
        {-kMax, 14, 6, " -0.179769+309"},
        {kMinSubnormal, 14, 6, "  0.494066-323"},
        {2.675, 14, 3, "     0.267E+01"},
        // Exact ties go to the even digit.
        {0.125, 10, 2, "  0.12E+00"},
        {0.375, 10, 2, "  0.38E+00"},
        {2.5, 8, 1, " 0.2E+01"},
        {3.5, 8, 1, " 0.4E+01"},
        {95.0, 8, 1, " 0.1E+03"},
        {kNaN, 14, 6, "           NaN"},
        {kInf, 14, 6, "      Infinity"},
        {-kInf, 14, 6, "     -Infinity"},
        {kInf, 7, 1, "    Inf"},
        // Too narrow: positive needs d + 6, negative d + 7.
        {1.0, 11, 6, "***********"},
        {-1.0, 12, 6, "************"},
        {-1.0, 13, 6, "-0.100000E+01"},
        {1.0, 8, 0, "********"},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(ExponentField(c.value, c.width, c.decimals), c.expected)
            << "value " << c.value << " (" << c.width << ", " << c.decimals << ")";
    }
}

// "0." with 600 digits and "E+00" makes 606 characters, so the text starts at column 94 and the
// exponent at 696. Digits after the seventeenth must come from the exact binary value of 0.1.
TEST(OutputFormsExponentField, ManyDigitsUseTheExactValue) {
    const std::string field = ExponentField(0.1, 700, 600);
    ASSERT_EQ(field.size(), 700u);
    EXPECT_EQ(field.substr(94, 30), "0.1000000000000000055511151231");
    EXPECT_EQ(field.substr(696), "E+00");
}

// A row for the forms that take no width. The comparison covers the whole text, so blanks on
// either side count.
struct TextCase {
    double value;
    const char* expected;
};

// Finite values keep 17 significant digits even when fewer would do, as 0.5 shows. The rows around
// 0.1 and 1e17 pin the change of notation: the double just below 0.1 already has an exponent,
// while 99999999999999984 is still written out, with its point at the end.
TEST(OutputFormsShortestGeneral, Table) {
    const TextCase cases[] = {
        {1.0, "1.0000000000000000"},
        {0.5, "0.50000000000000000"},
        {0.1, "0.10000000000000001"},
        {-1.5, "-1.5000000000000000"},
        {123.456, "123.45600000000000"},
        {1e16, "10000000000000000."},
        {99999999999999984.0, "99999999999999984."},
        {-1e16, "-10000000000000000."},
        {0.0, "0.0000000000000000"},
        {-0.0, "-0.0000000000000000"},
        {0.05, "0.50000000000000003E-01"},
        {std::nextafter(0.1, 0.0), "0.99999999999999992E-01"},
        {1e17, "0.10000000000000000E+18"},
        {-2e-5, "-0.20000000000000002E-04"},
        {1e-300, "0.10000000000000000E-299"},
        {kMax, "0.17976931348623157E+309"},
        {kMinSubnormal, "0.49406564584124654E-323"},
        {kNaN, "NaN"},
        {kInf, "Inf"},
        {-kInf, "-Inf"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(ShortestGeneral(c.value), c.expected) << "value " << c.value;
    }
}

// The texts here are 25 characters wide. Unlike ShortestGeneral, the exponent form has a nonzero
// digit before the point and three exponent digits, so 2e-5 ends in E-005 instead of E-04. Fixed
// notation leaves those last five columns blank.
TEST(OutputFormsFreeFormatReal, Table) {
    const TextCase cases[] = {
        {0.1, " 0.10000000000000001     "},
        {-0.1, "-0.10000000000000001     "},
        {-1.5, " -1.5000000000000000     "},
        {0.0, "  0.0000000000000000     "},
        {-0.0, " -0.0000000000000000     "},
        {1e16, "  10000000000000000.     "},
        {-99999999999999984.0, " -99999999999999984.     "},
        {2e-5, "  2.0000000000000002E-005"},
        {-2e-5, " -2.0000000000000002E-005"},
        {std::nextafter(0.1, 0.0), "  9.9999999999999992E-002"},
        {1e17, "  1.0000000000000000E+017"},
        {kMax, "  1.7976931348623157E+308"},
        {-kMinSubnormal, " -4.9406564584124654E-324"},
        {kNaN, "                      NaN"},
        {kInf, "                 Infinity"},
        {-kInf, "                -Infinity"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(free_format_real(c.value), c.expected) << "value " << c.value;
    }
}

// One blank opens the line and one stands between neighbouring items, except between two texts,
// which join directly. An integer is right-aligned in 11 columns: 250 after "Read" gets the
// separator and eight blanks of padding, nine in all, and the smallest int32 fills its columns
// exactly.
TEST(OutputFormsFreeFormatLine, LineForms) {
    EXPECT_EQ(FreeFormatLine({"Enter input filename:"}), " Enter input filename:\n");
    EXPECT_EQ(FreeFormatLine({"Read", 250, "particles"}),
              " Read" + std::string(9, ' ') + "250 particles\n");
    EXPECT_EQ(FreeFormatLine({"Antal partikler indenfor R50:", 12}),
              " Antal partikler indenfor R50:" + std::string(10, ' ') + "12\n");
    EXPECT_EQ(FreeFormatLine({"Error reading line", std::numeric_limits<int32_t>::min()}),
              " Error reading line -2147483648\n");
    EXPECT_EQ(FreeFormatLine({"Robust lum-weighted center: ", 0.1, -1.5, 2e-5}),
              " Robust lum-weighted center:   0.10000000000000001       -1.5000000000000000"
              "        2.0000000000000002E-005\n");
    // A fixed-notation real that ends the line leaves its five blanks; a
    // text after a number gets a blank before it.
    EXPECT_EQ(FreeFormatLine({"x", 1.0}), " x   1.0000000000000000     \n");
    EXPECT_EQ(FreeFormatLine({7, "a", "b"}), "           7 ab\n");
}

// The name's padding is part of the text and must not be trimmed: eight characters of name leave
// 248 blanks before the newline.
TEST(OutputFormsFreeFormatLine, FileNameAtItsFullCapacity) {
    std::string name = "data.txt";
    name.resize(256, ' ');
    const std::string line = FreeFormatLine({"Cannot open ", name});
    EXPECT_EQ(line, " Cannot open data.txt" + std::string(248, ' ') + "\n");
    EXPECT_EQ(line.size(), 1 + 12 + 256 + 1u);
}

// Unlike FreeFormatLine, this adds no opening blank and no separators, just the newline. Spacing
// comes from the texts and the field widths, and an empty list still gives a line.
TEST(OutputFormsComposedLine, ItemsBackToBack) {
    EXPECT_EQ(
        ComposedLine({" Beregner akser for kernen indenfor R50 =", FixedField(1.2345678, 12, 6)}),
        " Beregner akser for kernen indenfor R50 =    1.234568\n");
    EXPECT_EQ(ComposedLine(
                  {"Axis ratios b/a, c/a: ", FixedField(0.5, 8, 4), FixedField(1.0 / 3.0, 8, 4)}),
              "Axis ratios b/a, c/a:   0.5000  0.3333\n");
    const std::string record =
        ComposedLine({FixedField(0.1234567, 12, 6), " ", ExponentField(-0.005, 14, 6)});
    EXPECT_EQ(record, "    0.123457  -0.500000E-02\n");
    EXPECT_EQ(record.size(), 27 + 1u);
    EXPECT_EQ(ComposedLine({}), "\n");
}

// ---- Property loops -------------------------------------------------------

// Powers of ten over the whole range with their neighbours, binary halfway
// cases, seeded random bit patterns (all exponents, subnormals, NaN, inf) and
// seeded values in the ranges the program prints.
std::vector<double> value_families() {
    std::vector<double> values = {0.0,   -0.0, kNaN,          kInf,
                                  -kInf, kMax, kMinSubnormal, std::numeric_limits<double>::min()};
    // The ends of the range are meant to spill over: 1e-324 reads as zero, and its upper neighbour
    // is then the smallest subnormal, while 5 * p overflows to infinity at k = 308.
    for (int k = -324; k <= 308; ++k) {
        const std::string text = "1e" + std::to_string(k);
        // Parsing the decimal text gives the double nearest to the power of ten, which repeated
        // multiplication or pow might miss by a bit.
        const double p = std::strtod(text.c_str(), nullptr);
        // The last two factors aim at rounding: just below 9.5 must stay 9 at one digit, and
        // 9.99999995 carries into the next power of ten at six digits.
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, kInf), 5 * p,
                         std::nextafter(9.5 * p, 0.0), 9.99999995 * p}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    // (2n+1) / 2^j ends in the digit 5 at the j-th decimal: an exact tie one
    // decimal earlier.
    for (int j = 1; j <= 12; ++j) {
        for (int n = 0; n < 40; ++n) {
            const double v = std::ldexp(2.0 * n + 1.0, -j);
            values.push_back(v);
            values.push_back(-v);
            // Multiplying by 1000 removes three decimals and stays exact. With j = 10 seven
            // decimals remain, the last a 5, which is a tie for a field of six decimals.
            values.push_back(v * 1000.0);
        }
    }
    // The constant seed makes a failure repeatable. The draws below share this generator, so
    // adding or reordering one changes the values that follow.
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> uniform(-2e5, 2e5);
    std::uniform_real_distribution<double> log_scale(-30.0, 30.0);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(std::bit_cast<double>(random()));
        // The shift clears the sign and the eleven exponent bits and leaves the 52 fraction bits,
        // hence a subnormal or zero.
        values.push_back(std::bit_cast<double>(random() >> 12));  // subnormals
        values.push_back(uniform(random));
        // Drawing the exponent evenly gives small and large magnitudes equal weight, from 1e-30 to
        // 1e30.
        values.push_back(std::pow(10.0, log_scale(random)));
    }
    return values;
}

// Builds the expected field from an unpadded text. The length test must come first, because the
// unsigned subtraction below would wrap for a text longer than the width.
std::string right_aligned_or_stars(const std::string& text, int width) {
    if (text.size() > static_cast<std::size_t>(width)) return std::string(width, '*');
    return std::string(width - text.size(), ' ') + text;
}

// glibc's printf converts the exact binary value with ties to even.
std::string printf_fixed(double value, int width, int decimals) {
    // printf spells these values differently, so the tested function supplies its own text here;
    // the tables pin the exact spellings.
    if (!std::isfinite(value)) return FixedField(value, width, decimals);
    // Enough for the longest case in use: a sign, 309 integer digits, the point and 12 decimals.
    char text[400];
    // The sign comes from the sign bit, so -0.0 and values that round to zero keep their minus.
    // With no decimals printf leaves out the point, which is added here: 2.5 gives "2.".
    std::snprintf(text, sizeof text, "%s%.*f%s", std::signbit(value) ? "-" : "", decimals,
                  std::fabs(value), decimals == 0 ? "." : "");
    return right_aligned_or_stars(text, width);
}

// Rebuilds the expected field from %e by moving the point one place left. 1500 with six digits
// prints as 1.50000e+03; dropping the point gives 150000 and raising the exponent gives 4, hence
// 0.150000E+04.
std::string printf_exponent(double value, int width, int digits) {
    if (!std::isfinite(value)) return ExponentField(value, width, digits);
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, std::fabs(value));
    std::string mantissa = text;
    const std::size_t e_pos = mantissa.find('e');
    int e = std::atoi(text + e_pos + 1) + 1;
    mantissa.erase(e_pos);
    // With a single digit %e writes no point, so there is nothing to remove.
    if (digits > 1) mantissa.erase(1, 1);
    // Zero has no leading digit to shift, so the exponent raised above goes back to 0 to match
    // E+00.
    if (value == 0.0) e = 0;
    char exponent[16];
    if (std::abs(e) <= 99) {
        std::snprintf(exponent, sizeof exponent, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
    } else {
        std::snprintf(exponent, sizeof exponent, "%c%03d", e < 0 ? '-' : '+', std::abs(e));
    }
    return right_aligned_or_stars((std::signbit(value) ? "-0." : "0.") + mantissa + exponent,
                                  width);
}

// The whole text must parse, and from_chars and strtod must agree on it. from_chars skips no
// leading blanks, so padded texts go through trimmed first.
double read_back(const std::string& text) {
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(result.ec, std::errc()) << text;
    EXPECT_EQ(result.ptr, text.data() + text.size()) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    return value;
}

// Needs at least one nonblank character; otherwise substr gets npos as its start and throws.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Compares bits because == would accept 0.0 for -0.0 and so hide a lost sign.
bool same_double(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(OutputFormsProperties, FieldsMatchExactConversionAtTheirWidths) {
    const struct {
        int width;
        int decimals;
    } fixed_forms[] = {{12, 6}, {8, 4}, {8, 2}, {6, 0}, {30, 12}};
    const struct {
        int width;
        int digits;
    } exponent_forms[] = {{14, 6}, {8, 1}, {12, 4}, {25, 17}};
    // Every mismatch is counted, but just the first 19 are printed, so a broad failure stays
    // readable and the final check still sees it.
    int failures = 0;
    for (double v : value_families()) {
        for (const auto& f : fixed_forms) {
            const std::string field = FixedField(v, f.width, f.decimals);
            ASSERT_EQ(field.size(), static_cast<std::size_t>(f.width)) << v;
            if (field != printf_fixed(v, f.width, f.decimals) && ++failures < 20) {
                ADD_FAILURE() << "FixedField(" << v << ", " << f.width << ", " << f.decimals
                              << ") = '" << field << "'";
            }
        }
        for (const auto& f : exponent_forms) {
            const std::string field = ExponentField(v, f.width, f.digits);
            ASSERT_EQ(field.size(), static_cast<std::size_t>(f.width)) << v;
            if (field != printf_exponent(v, f.width, f.digits) && ++failures < 20) {
                ADD_FAILURE() << "ExponentField(" << v << ", " << f.width << ", " << f.digits
                              << ") = '" << field << "'";
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(OutputFormsProperties, SeventeenDigitFormsReadBackAsTheSameDouble) {
    for (double v : value_families()) {
        const std::string general = ShortestGeneral(v);
        const std::string free = free_format_real(v);
        ASSERT_EQ(free.size(), 25u) << v;
        ASSERT_EQ(general.find(' '), std::string::npos) << general;
        // A NaN's text cannot give back its payload bits, so the bitwise read-back is for finite
        // values.
        if (!std::isfinite(v)) continue;
        ASSERT_TRUE(same_double(read_back(general), v)) << general;
        ASSERT_TRUE(same_double(read_back(trimmed(free)), v)) << free;

        // Fixed notation exactly when the rounded magnitude lies in [0.1, 1e17):
        // both forms then share the text, in 20 characters plus 5 blanks.
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.16e", std::fabs(v));
        // "%.16e" writes a digit, the point, 16 digits and the e, so the exponent starts at offset
        // 19. Reading it from the rounded text puts the limits of fixed notation on the rounded
        // value.
        const int x = std::atoi(digits + 19);
        const bool fixed = v == 0.0 || (x >= -1 && x <= 16);
        ASSERT_EQ(general.find('E') == std::string::npos, fixed) << general;
        if (fixed) {
            ASSERT_EQ(free.substr(20), "     ") << free;
            ASSERT_EQ(trimmed(free), general);
            // Takes off the point, the sign and, for values below one, the zero before the point.
            // For -0.1 that is 20 - 1 - 1 - 1 = 17.
            const std::size_t significant =
                general.size() - 1 - (std::signbit(v) ? 1 : 0) - (x == -1 ? 1 : 0);
            ASSERT_EQ(significant, 17u) << general;
        } else {
            // The exponent is E, a sign and three digits, so the E stands fifth from the end.
            ASSERT_EQ(free.substr(free.size() - 5, 1), "E") << free;
            ASSERT_EQ(general.substr(0, std::signbit(v) ? 3 : 2), std::signbit(v) ? "-0." : "0.");
        }
    }
}

// The expected line reuses free_format_real, so this checks the joining alone: trailing blanks of
// a real stay in mid-line, and the 3 takes a separator plus 11 columns.
TEST(OutputFormsProperties, FreeFormatLineIsItsFieldsJoined) {
    for (double v : {0.1, -kMax, kNaN, 0.0, 12345.678}) {
        EXPECT_EQ(FreeFormatLine({"t:", v, 3, v}),
                  " t: " + free_format_real(v) + "           3 " + free_format_real(v) + "\n");
    }
}

}  // namespace
