// The fit script's summary files read back: the texts and their doubles.
#include "run/fit_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The first line ends in a newline and the second does not, and King is followed by padding. The
// parser keeps the characters of each number next to its double, so a caller can repeat 3.7119e+03
// exactly as written.
TEST(FitSummary, TheScriptsTwoLines) {
    FitSummary s;
    ASSERT_TRUE(
        parse_fit_summary("Sersic: Ie=3.7119e+03, Re=0.2449, n=1.2954\n"
                          "King:   k=2.6198e+04, rc=0.1256, rt=1.4994",
                          s));
    EXPECT_EQ(s.texts[kSersicIe], "3.7119e+03");
    // Exact equality is sound here: 3.7119e+03 and 3711.9 are the same decimal number and round to
    // the same double.
    EXPECT_EQ(s.values[kSersicIe], 3711.9);
    EXPECT_EQ(s.values[kSersicRe], 0.2449);
    EXPECT_EQ(s.values[kSersicN], 1.2954);
    EXPECT_EQ(s.values[kKingK], 26198.0);
    EXPECT_EQ(s.values[kKingRc], 0.1256);
    EXPECT_EQ(s.texts[kKingRt], "1.4994");
    EXPECT_EQ(s.values[kKingRt], 1.4994);
}

// Here the second line does end in a newline, which must be accepted as well.
TEST(FitSummary, PythonsNonFiniteSpellings) {
    FitSummary s;
    ASSERT_TRUE(
        parse_fit_summary("Sersic: Ie=inf, Re=nan, n=-inf\n"
                          "King:   k=1.0000e-300, rc=-0.0000, rt=10.0000\n",
                          s));
    EXPECT_TRUE(std::isinf(s.values[kSersicIe]));
    EXPECT_TRUE(std::isnan(s.values[kSersicRe]));
    EXPECT_EQ(s.values[kSersicN], -INFINITY);
    // Negative zero compares equal to zero, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(s.values[kKingRc]));
}

// Each text breaks the form in one way: nothing at all, a line or a value absent, an empty or
// half-numeric value, a carriage return, swapped lines, or text after the last value.
TEST(FitSummary, AnythingElseIsNoSummary) {
    const char* bad[] = {
        "",
        "Sersic: Ie=3.7119e+03, Re=0.2449, n=1.2954\n",
        "Sersic: Ie=3.7119e+03, Re=0.2449, n=1.2954\nKing:   k=2.6198e+04, rc=0.1256",
        "Sersic: Ie=, Re=0.2449, n=1.2954\nKing:   k=2.6198e+04, rc=0.1256, rt=1.4994",
        "Sersic: Ie=3.7x, Re=0.2449, n=1.2954\nKing:   k=2.6198e+04, rc=0.1256, rt=1.4994",
        "Sersic: Ie=1, Re=0.2449, n=1.2954\r\nKing:   k=2.6198e+04, rc=0.1256, rt=1.4994",
        "King:   k=2.6198e+04, rc=0.1256, rt=1.4994\nSersic: Ie=1, Re=0.2449, n=1.2954",
        "Sersic: Ie=1, Re=2, n=3\nKing:   k=4, rc=5, rt=6 extra",
    };
    for (const char* text : bad) {
        FitSummary s;
        EXPECT_FALSE(parse_fit_summary(text, s)) << text;
    }
}

}  // namespace
