#pragma once

// The spellings in which catalogues write their reals, for the reader's
// differential tests: each as the catalogue has it and as strtod reads the
// same number.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct SpelledReal {
    std::string text;    // as a catalogue writes it
    std::string c_text;  // the same number in a spelling strtod reads
};

struct RealSpelling {
    const char* name;
    SpelledReal (*spell)(double v);
};

namespace real_spellings {

inline SpelledReal printf_form(const char* format, double v) {
    char text[512];
    std::snprintf(text, sizeof text, format, v);
    return {text, text};
}

// The exponent letter of a printf spelling replaced by `letter`.
inline SpelledReal with_letter(const char* format, double v, char letter) {
    SpelledReal s = printf_form(format, v);
    s.text[s.text.find_first_of("eE")] = letter;
    return s;
}

// Fortran's Ew.d with d digits: 0.<d digits>E+dd, or 0.<d digits>+ddd
// without the letter for exponents of three digits.
inline SpelledReal fortran_e(double v, int digits) {
    char scientific[64];
    std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, v);
    const bool negative = scientific[0] == '-';
    const char* const m = scientific + negative;  // d.ddde+xx
    const char* const e = std::strchr(m, 'e');
    const int exponent = std::atoi(e + 1) + (v != 0.0 ? 1 : 0);
    char mantissa[64];
    mantissa[0] = m[0];
    const size_t decimals = static_cast<size_t>(e - m - 2);
    std::memcpy(mantissa + 1, m + 2, decimals);
    mantissa[decimals + 1] = '\0';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    const char sign = exponent < 0 ? '-' : '+';
    char text[128];
    char c_text[128];
    std::snprintf(text, sizeof text, magnitude < 100 ? "%s0.%sE%c%02d" : "%s0.%s%c%03d",
                  negative ? "-" : "", mantissa, sign, magnitude);
    std::snprintf(c_text, sizeof c_text, "%s0.%se%d", negative ? "-" : "", mantissa, exponent);
    return {text, c_text};
}

inline SpelledReal shortest(double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return {std::string(text, end), std::string(text, end)};
}

// The digits of %.17e with a bare sign for the exponent: 1.2345+05.
inline SpelledReal sign_only(double v) {
    SpelledReal s = printf_form("%.17e", v);
    s.text.erase(s.text.find('e'), 1);
    return s;
}

}  // namespace real_spellings

/// The spellings covered: printf's forms of any precision, the shortest
/// round trip, Fortran's E25.16, D exponents, bare-sign exponents.
inline const std::vector<RealSpelling>& real_spellings_covered() {
    using namespace real_spellings;
    static const std::vector<RealSpelling> spellings = {
        {"%.8e", [](double v) { return printf_form("%.8e", v); }},
        {"%.8E", [](double v) { return printf_form("%.8E", v); }},
        {"%+.8e", [](double v) { return printf_form("%+.8e", v); }},
        {"%.1E", [](double v) { return printf_form("%.1E", v); }},
        {"%.6e", [](double v) { return printf_form("%.6e", v); }},
        {"%.12e", [](double v) { return printf_form("%.12e", v); }},
        {"%.16e", [](double v) { return printf_form("%.16e", v); }},
        {"%.17e", [](double v) { return printf_form("%.17e", v); }},
        {"%.18e", [](double v) { return printf_form("%.18e", v); }},
        {"%.25e", [](double v) { return printf_form("%.25e", v); }},
        {"%.17g", [](double v) { return printf_form("%.17g", v); }},
        {"%g", [](double v) { return printf_form("%g", v); }},
        {"%.6f", [](double v) { return printf_form("%.6f", v); }},
        {"%.3f", [](double v) { return printf_form("%.3f", v); }},
        {"%.0f", [](double v) { return printf_form("%.0f", v); }},
        {"shortest", shortest},
        {"E25.16", [](double v) { return fortran_e(v, 16); }},
        {"E15.7", [](double v) { return fortran_e(v, 7); }},
        {"%.8e D", [](double v) { return with_letter("%.8e", v, 'D'); }},
        {"%.16e D", [](double v) { return with_letter("%.16e", v, 'D'); }},
        {"%.18e d", [](double v) { return with_letter("%.18e", v, 'd'); }},
        {"%.17e bare sign", sign_only},
    };
    return spellings;
}
