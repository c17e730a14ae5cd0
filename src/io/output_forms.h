#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

/// The number fields and line forms of everything the program writes. All
/// digits are those of the exact binary value rounded half-to-even at the last
/// digit shown; negative values (also those that round to zero, and -0.0) get
/// a minus sign.

/// Exactly `width` characters: fixed notation with `decimals` decimals,
/// right-aligned; `width` asterisks when it does not fit. NaN, Inf/Infinity,
/// -Inf/-Infinity right-aligned.
std::string FixedField(double value, int width, int decimals);

/// Exactly `width` characters: 0.D1..Dd followed by E+ee / E-ee, or by +eee /
/// -eee (no letter) when 100 <= |e| <= 999; right-aligned.
std::string ExponentField(double value, int width, int digits);

/// 17 significant digits, no blanks: fixed notation while 0.1 <= r < 1e17,
/// otherwise 0.D1..D17E<sign><exponent digits> (at least two digits). Zero is
/// 0.0000000000000000; NaN, Inf, -Inf.
std::string ShortestGeneral(double value);

/// One item of a FreeFormatLine.
struct LineItem {
    enum class Kind : uint8_t { Text, Integer, Real };
    Kind kind;
    std::string_view text;
    int32_t integer = 0;
    double real = 0.0;

    LineItem(std::string_view t) : kind(Kind::Text), text(t) {}
    LineItem(const char* t) : kind(Kind::Text), text(t) {}
    LineItem(int32_t i) : kind(Kind::Integer), integer(i) {}
    LineItem(double r) : kind(Kind::Real), real(r) {}
};

/// The console line form: a leading blank, one blank before every item except
/// between two texts, integers in 11 characters, reals in 25. Ends with "\n".
std::string FreeFormatLine(std::initializer_list<LineItem> items);

/// The 25-character real of a FreeFormatLine.
std::string free_format_real(double value);

/// The items back to back, then "\n".
std::string ComposedLine(std::initializer_list<std::string_view> items);
