#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

/// The number fields and line forms of everything the program writes. All
/// digits are those of the exact binary value rounded half-to-even at the last
/// digit shown; negative values (also those that round to zero, and -0.0) get
/// a minus sign. No function allocates beyond the text it returns, except for
/// fields far wider than any the program uses.

/// Exactly `width` characters: fixed notation with `decimals` decimals,
/// right-aligned; `width` asterisks when it does not fit (a carry at rounding
/// counts: (8, 4) of 999.99995 is all asterisks). NaN; Infinity when width >= 8,
/// else Inf; -Infinity when width >= 9, else -Inf; all right-aligned, asterisks
/// if even the short form does not fit. A negative width counts as 0, negative
/// decimals as 0.
std::string FixedField(double value, int width, int decimals);

/// Exactly `width` characters: 0.D1..Dd followed by E+ee / E-ee, or by +eee /
/// -eee (no letter) when 100 <= |e| <= 999; right-aligned. Zero has all digits
/// 0 and e = 0. Non-finite values as in FixedField. `width` asterisks when the
/// text does not fit or `digits` < 1.
std::string ExponentField(double value, int width, int digits);

/// 17 significant digits, no blanks: fixed notation while 0.1 <= r < 1e17
/// (r: the magnitude rounded to 17 digits; "0.D1..D17" below 1, no digit after
/// the point from 1e16 on), otherwise 0.D1..D17E<sign><exponent digits>. The
/// exponent has at least two digits (0.05 is 0.50000000000000003E-01), which
/// Python's float() and strtod read back as the same double. Zero is
/// 0.0000000000000000, negative zero -0.0000000000000000; NaN, Inf, -Inf.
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
    // A string converts to a string_view only by a user conversion, which an
    // item of the braced list cannot chain with this one.
    LineItem(const std::string& t) : kind(Kind::Text), text(t) {}
    LineItem(int32_t i) : kind(Kind::Integer), integer(i) {}
    LineItem(double r) : kind(Kind::Real), real(r) {}
};

/// The console line form: a leading blank, one blank before every item except
/// between two texts, texts at their full length, integers in 11 characters,
/// reals in 25 (free_format_real). Ends with "\n"; never broken.
std::string FreeFormatLine(std::initializer_list<LineItem> items);

/// The 25-character real of a FreeFormatLine. With r the magnitude rounded to
/// 17 significant digits: zero and 0.1 <= r < 1e17 take the fixed notation of
/// ShortestGeneral right-aligned in 20 characters and then 5 blanks (negative
/// zero keeps its minus sign); any other value is d.dddddddddddddddd followed
/// by E, the exponent's sign and three digits, right-aligned in 25. NaN,
/// Infinity and -Infinity right-aligned in 25.
std::string free_format_real(double value);

/// The items back to back, then "\n".
std::string ComposedLine(std::initializer_list<std::string_view> items);
