// The output forms over every double: the fields of the program's widths
// have exactly their width and the digits of glibc's printf (exact, rounded
// half to even); ShortestGeneral and the free-format real read back as the
// same double. The first 8 bytes are the double; two more bytes, when
// present, give a width and a precision for the fields in general.
#include "io/output_forms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

// The largest double has 309 digits before its point, and this target asks for at most 30
// decimals, so 1200 bytes hold every text asked for here. A cut-off text would abort at the check
// instead of being taken as the expected one.
std::string printed(const char* format, int precision, double value) {
    char text[1200];
    const int length = std::snprintf(text, sizeof text, format, precision, value);
    FUZZ_CHECK(length > 0 && static_cast<size_t>(length) < sizeof text, "snprintf");
    return std::string(text, static_cast<size_t>(length));
}

// The result is exactly `width` characters long: blanks go in front, and a text too long for the
// field becomes all stars. A text of exactly `width` characters passes unchanged. A negative width
// counts as 0, as the cast to size_t would otherwise turn it into a huge length.
std::string right_aligned(const std::string& text, int width) {
    const size_t w = static_cast<size_t>(width < 0 ? 0 : width);
    if (text.size() > w) return std::string(w, '*');
    return std::string(w - text.size(), ' ') + text;
}

// The width picks the spelling, and the minus sign takes one more column: at width 8 plus infinity
// is "Infinity", while minus infinity is still "-Inf" after four blanks. Below the short form's
// own length right_aligned gives stars. A NaN's sign is dropped.
std::string non_finite(double value, int width) {
    if (std::isnan(value)) return right_aligned("NaN", width);
    if (value > 0) return right_aligned(width >= 8 ? "Infinity" : "Inf", width);
    return right_aligned(width >= 9 ? "-Infinity" : "-Inf", width);
}

// glibc's %.*f writes a minus sign for -0.0 and for negative values that
// round to zero, as the field must.
std::string expected_fixed(double value, int width, int decimals) {
    if (!std::isfinite(value)) return non_finite(value, width);
    return right_aligned(printed("%.*f", decimals, value), width);
}

// %.*e gives D.DDDDDe<x>; the field's 0.DDDDDD form has e = x + 1 (0 for
// a zero value).
std::string expected_exponent(double value, int width, int digits) {
    if (!std::isfinite(value)) return non_finite(value, width);
    // printf takes a negative precision as none given and would print six decimals, so fewer than
    // one digit must be answered before `digits - 1` is used.
    if (digits < 1) return std::string(static_cast<size_t>(width < 0 ? 0 : width), '*');
    // With 6 digits, 1234.5 prints as 1.23450e+03; the mantissa without its point is 123450, the
    // exponent 3 + 1 = 4, and the field 0.123450E+04. The sign is left out here and put back from
    // signbit at the end, so that -0.0 keeps its minus.
    const std::string text = printed("%.*e", digits - 1, std::fabs(value));
    const size_t e_at = text.find('e');
    std::string mantissa = text.substr(0, e_at);
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    int exponent = std::atoi(text.c_str() + e_at + 1);
    if (value != 0.0) exponent += 1;
    char exponent_part[8];
    const int magnitude = std::abs(exponent);
    if (magnitude <= 99) {
        std::snprintf(exponent_part, sizeof exponent_part, "E%c%02d", exponent < 0 ? '-' : '+',
                      magnitude);
    } else {
        // A third exponent digit takes the place of the letter E, so the part stays four
        // characters long: 1e100 gives 0.100000+101. Three digits are enough, as the exponents of
        // doubles in this form lie between -323 and 309.
        std::snprintf(exponent_part, sizeof exponent_part, "%c%03d", exponent < 0 ? '-' : '+',
                      magnitude);
    }
    return right_aligned((std::signbit(value) ? "-0." : "0.") + mantissa + exponent_part, width);
}

// The 17 significant digits of %.16e, without the point.
std::string seventeen_digits(double value) {
    // fabs keeps a minus sign out, so the first digit is at index 0, the point at index 1 and the
    // other 16 digits follow from index 2.
    const std::string text = printed("%.*e", 16, std::fabs(value));
    return text.substr(0, 1) + text.substr(2, 16);
}

// Reduces a printed real to its significant digits: sign, point, blanks and leading zeros go, and
// the exponent letter ends the scan. Trailing zeros stay, because the callers compare the count of
// digits as well: "-0.0120E+01" gives "120". A zero value gives an empty string.
std::string digits_only(const std::string& text) {
    std::string out;
    bool leading = true;
    for (const char c : text) {
        if (c == 'E' || c == 'e') break;
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        out += c;
    }
    return out;
}

// The bits are compared and not the values, so a -0.0 that came back as 0.0 fails. strtod skips
// leading blanks but stops at trailing ones, which the second check would report; padded text
// therefore has to be trimmed first.
void check_reads_back(const std::string& text, double value, const char* form) {
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    FUZZ_CHECK(fuzz::bits_of(back) == fuzz::bits_of(value), "%s \"%s\" reads back as %a, not %a",
               form, text.c_str(), back, value);
    FUZZ_CHECK(end == text.c_str() + text.size(), "%s \"%s\" not read to its end", form,
               text.c_str());
}

// Only blanks are removed. If the text has none but blanks, `first` is npos and the result is
// empty; otherwise `last` is a valid index too.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    double value;
    // Any bit pattern is a legal input, subnormals and NaNs with odd payloads included. memcpy is
    // used because `data` need not be aligned for a double.
    std::memcpy(&value, data, sizeof value);

    struct Field {
        bool exponent;
        int width, precision;
    };
    // Width 12 with 6 decimals leaves five columns before the point: 99999.5 just fits, 100000
    // gives stars. The exponent form needs at most 13 columns, a sign, "0.", six digits and four
    // for the exponent, so 14 is enough for any finite value.
    const Field used[] = {{false, 12, 6}, {false, 8, 4}, {true, 14, 6}};
    for (const Field& f : used) {
        const std::string text = f.exponent ? ExponentField(value, f.width, f.precision)
                                            : FixedField(value, f.width, f.precision);
        const std::string expected = f.exponent ? expected_exponent(value, f.width, f.precision)
                                                : expected_fixed(value, f.width, f.precision);
        FUZZ_CHECK(text.size() == static_cast<size_t>(f.width), "%s(%a, %d, %d) is \"%s\"",
                   f.exponent ? "ExponentField" : "FixedField", value, f.width, f.precision,
                   text.c_str());
        FUZZ_CHECK(text == expected, "%s(%a, %d, %d) is \"%s\", expected \"%s\"",
                   f.exponent ? "ExponentField" : "FixedField", value, f.width, f.precision,
                   text.c_str(), expected.c_str());
    }
    // ExponentField (14, 6) holds every double.
    FUZZ_CHECK(ExponentField(value, 14, 6).find('*') == std::string::npos,
               "ExponentField(%a, 14, 6) overflows", value);

    if (size >= 10) {
        // Widths run from 0 to 47 and precisions from 1 to 30, so fields too narrow for their
        // digits come up often. Width 0 expects an empty text.
        const int width = data[8] % 48;
        const int precision = 1 + data[9] % 30;
        FUZZ_CHECK(FixedField(value, width, precision) == expected_fixed(value, width, precision),
                   "FixedField(%a, %d, %d) is \"%s\"", value, width, precision,
                   FixedField(value, width, precision).c_str());
        FUZZ_CHECK(
            ExponentField(value, width, precision) == expected_exponent(value, width, precision),
            "ExponentField(%a, %d, %d) is \"%s\"", value, width, precision,
            ExponentField(value, width, precision).c_str());
    }

    const std::string general = ShortestGeneral(value);
    FUZZ_CHECK(!general.empty() && general.find(' ') == std::string::npos,
               "ShortestGeneral(%a) is \"%s\"", value, general.c_str());
    const std::string free_real = free_format_real(value);
    FUZZ_CHECK(free_real.size() == 25, "free_format_real(%a) is \"%s\"", value, free_real.c_str());
    if (std::isfinite(value)) {
        check_reads_back(general, value, "ShortestGeneral");
        check_reads_back(trimmed(free_real), value, "free_format_real");
        // Exactly 17 significant digits, those of the value rounded to 17.
        if (value != 0.0) {
            // Zero is left out because digits_only would strip all its digits while
            // seventeen_digits gives seventeen zeros. For other values the first digit of %.16e is
            // not zero, so both sides start at the same digit; 0.5 gives a 5 and sixteen zeros.
            FUZZ_CHECK(digits_only(general) == seventeen_digits(value),
                       "ShortestGeneral(%a) is \"%s\", digits %s", value, general.c_str(),
                       seventeen_digits(value).c_str());
            FUZZ_CHECK(digits_only(free_real) == seventeen_digits(value),
                       "free_format_real(%a) is \"%s\", digits %s", value, free_real.c_str(),
                       seventeen_digits(value).c_str());
        }
    } else {
        // The two forms spell infinity differently, "Inf" here and "Infinity" in the free-format
        // real. A NaN has no sign in either.
        const char* want = std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf";
        FUZZ_CHECK(general == want, "ShortestGeneral(%a) is \"%s\"", value, general.c_str());
        const char* free_want = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
        FUZZ_CHECK(trimmed(free_real) == free_want, "free_format_real(%a) is \"%s\"", value,
                   free_real.c_str());
    }
    return 0;
}
