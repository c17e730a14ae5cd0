#pragma once

#include <cstdint>
#include <string_view>

#include "io/read_status.h"
#include "io/separators.h"

/// Which texts are values of the list reads, and what their parts are; no
/// conversion to a double here. parse_integer (free_format_input.h) is the
/// integer rule and is defined with these (value_grammar.cpp).

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool is_sign(char c) { return c == '+' || c == '-'; }

/// E, e, D or d: the letters that open an exponent.
inline bool is_exponent_letter(char c) { return (c | 0x21) == 'e'; }

/// The status for text that is no value of the expected kind.
inline ReadStatus bad_value(ValueKind kind) {
    return kind == ValueKind::Integer ? ReadStatus::BadInteger : ReadStatus::BadReal;
}

/// Exponent texts are read saturating at this magnitude: any exponent beyond
/// it makes the value infinite or zero whatever the mantissa, even one of
/// billions of digits.
constexpr int64_t kExponentCap = int64_t{1} << 50;

enum class RealWord : uint8_t { None, Infinity, NaN };

/// A real text split by the grammar. For a number (word None) the value is
/// [-] integer_digits.fraction_digits * 10^exponent; at least one of the two
/// digit strings is not empty, and both point into the text split.
struct RealParts {
    bool negative = false;
    RealWord word = RealWord::None;
    std::string_view integer_digits;
    std::string_view fraction_digits;
    int64_t exponent = 0;  // as written, saturated at +-kExponentCap
};

/// Splits one complete real text (no separators in it): an optional sign,
/// then Inf, Infinity or NaN in any case, or digits with or without a point
/// and an optional exponent (E, e, D or d and an optionally signed integer,
/// or a sign directly followed by digits). False, with `parts` unspecified,
/// for any other text.
bool split_real(std::string_view text, RealParts& parts);
