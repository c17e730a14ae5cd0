#include "io/output_forms.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

// Digits are formed in a stack buffer of this size; only fields with more
// than about 200 decimals or 500 significant digits need a heap buffer.
constexpr std::size_t kStackChars = 512;
// Integer digits of the largest finite double (1.8e308).
constexpr std::size_t kMaxIntegerDigits = 309;

constexpr int kGeneralDigits = 17;
constexpr std::size_t kFreeIntegerWidth = 11;
constexpr std::size_t kFreeRealWidth = 25;
constexpr std::size_t kFreeFixedWidth = 20;
constexpr std::size_t kFreeFixedTrail = kFreeRealWidth - kFreeFixedWidth;

// A scratch buffer of at least `needed` characters: the stack array when it
// is large enough, else `heap` resized.
std::span<char> scratch_buffer(std::array<char, kStackChars>& stack, std::string& heap,
                               std::size_t needed) {
    if (needed <= stack.size()) return stack;
    heap.resize(needed);
    return {heap.data(), heap.size()};
}

// to_chars with a precision gives the correctly rounded digits of the exact
// binary value, ties to even, with any carry already in the result.
// REQUIRES: `buffer` is large enough for the text (callers size it).
std::string_view put_chars(std::span<char> buffer, double magnitude, std::chars_format format,
                           int precision) {
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, format, precision);
    return {buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())};
}

// Rounds `magnitude` to `count` significant digits and leaves them, without
// the point, in buffer[0, count). Returns x with the rounded magnitude equal
// to D1.D2...Dcount x 10^x; zero gives all zeros and x = 0.
// REQUIRES: count >= 1, buffer of at least count + 8 characters.
int significant_digits(std::span<char> buffer, double magnitude, int count) {
    const std::string_view text =
        put_chars(buffer, magnitude, std::chars_format::scientific, count - 1);
    // text is "D" or "D.DDD", then 'e', the exponent's sign and its digits.
    const std::size_t e_pos = static_cast<std::size_t>(count == 1 ? 1 : count + 1);
    const char* exponent_first = text.data() + e_pos + 2;
    int exponent = 0;
    std::from_chars(exponent_first, text.data() + text.size(), exponent);
    if (text[e_pos + 1] == '-') exponent = -exponent;
    if (count > 1) std::copy(buffer.begin() + 2, buffer.begin() + count + 1, buffer.begin() + 1);
    return exponent;
}

// Appends the sign of `exponent` and at least `min_digits` of its digits.
// REQUIRES: |exponent| <= 999, min_digits <= 3.
void append_exponent(std::string& out, int exponent, int min_digits) {
    out += exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (min_digits >= 3 || magnitude >= 100) out += static_cast<char>('0' + magnitude / 100);
    out += static_cast<char>('0' + magnitude / 10 % 10);
    out += static_cast<char>('0' + magnitude % 10);
}

// The fixed notation of 17 digits D1.D2... x 10^x, for -1 <= x <= 16: a single
// 0 before the point below 1, no digit after the point from 10^16 on.
void append_general_fixed(std::string& out, std::string_view digits, int exponent) {
    if (exponent < 0) {
        out += "0.";
        out += digits;
        return;
    }
    const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
    out += digits.substr(0, integer_digits);
    out += '.';
    out += digits.substr(integer_digits);
}

// Whether 0.1 <= r < 10^17 for a value with rounded digits D1.D2... x 10^x.
// Zero comes out of significant_digits with x = 0, so it takes the fixed
// notation too, as 0.0000000000000000.
bool general_is_fixed(int exponent) { return exponent >= -1 && exponent <= 16; }

void append_blanks(std::string& out, std::size_t count) { out.append(count, ' '); }

void append_right_aligned(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() < width) append_blanks(out, width - text.size());
    out += text;
}

// `width` characters: the parts right-aligned, or asterisks if they do not fit.
std::string field_of(std::size_t width, std::string_view sign, std::string_view body) {
    const std::size_t length = sign.size() + body.size();
    if (length > width) return std::string(width, '*');
    std::string field;
    field.reserve(width);
    append_blanks(field, width - length);
    field += sign;
    field += body;
    return field;
}

std::string_view non_finite_text(double value, std::size_t width) {
    if (std::isnan(value)) return "NaN";
    if (value > 0) return width >= 8 ? "Infinity" : "Inf";
    return width >= 9 ? "-Infinity" : "-Inf";
}

std::string_view sign_of(double value) { return std::signbit(value) ? "-" : ""; }

std::size_t to_width(int width) { return static_cast<std::size_t>(std::max(width, 0)); }

void append_free_format_real(std::string& out, double value) {
    if (!std::isfinite(value)) {
        append_right_aligned(out,
                             std::isnan(value) ? "NaN"
                             : value > 0       ? "Infinity"
                                               : "-Infinity",
                             kFreeRealWidth);
        return;
    }
    std::array<char, 32> digits_buffer;
    const int exponent = significant_digits(digits_buffer, std::fabs(value), kGeneralDigits);
    const std::string_view digits(digits_buffer.data(), kGeneralDigits);

    // Longest forms: "-0.D1..D17" (20) and "-D.D2..D17E+eee" (24).
    std::string text;
    text.reserve(kFreeRealWidth);
    text += sign_of(value);
    if (general_is_fixed(exponent)) {
        append_general_fixed(text, digits, exponent);
        append_right_aligned(out, text, kFreeFixedWidth);
        append_blanks(out, kFreeFixedTrail);
        return;
    }
    text += digits[0];
    text += '.';
    text += digits.substr(1);
    text += 'E';
    append_exponent(text, exponent, 3);
    append_right_aligned(out, text, kFreeRealWidth);
}

}  // namespace

std::string FixedField(double value, int width, int decimals) {
    const std::size_t field_width = to_width(width);
    if (!std::isfinite(value))
        return field_of(field_width, "", non_finite_text(value, field_width));
    decimals = std::max(decimals, 0);
    // Every text has at least "0." and the decimals: no need to form it.
    if (static_cast<std::size_t>(decimals) + 2 > field_width) return std::string(field_width, '*');

    std::array<char, kStackChars> stack;
    std::string heap;
    const std::span<char> buffer =
        scratch_buffer(stack, heap, kMaxIntegerDigits + 3 + static_cast<std::size_t>(decimals));
    std::string_view body = put_chars(buffer, std::fabs(value), std::chars_format::fixed, decimals);
    // to_chars leaves out the point when there are no decimals; the field keeps it.
    if (decimals == 0) {
        buffer[body.size()] = '.';
        body = {buffer.data(), body.size() + 1};
    }
    return field_of(field_width, sign_of(value), body);
}

std::string ExponentField(double value, int width, int digits) {
    const std::size_t field_width = to_width(width);
    if (!std::isfinite(value))
        return field_of(field_width, "", non_finite_text(value, field_width));
    if (digits < 1) return std::string(field_width, '*');
    // The exponent part is always four characters ("E+ee" or "+eee"), so the
    // length is known before any digit is formed.
    const std::string_view sign = sign_of(value);
    const std::size_t length = sign.size() + 2 + static_cast<std::size_t>(digits) + 4;
    if (length > field_width) return std::string(field_width, '*');

    std::array<char, kStackChars> stack;
    std::string heap;
    const std::span<char> buffer =
        scratch_buffer(stack, heap, static_cast<std::size_t>(digits) + 8);
    const double magnitude = std::fabs(value);
    const int x = significant_digits(buffer, magnitude, digits);
    // D1.D2... x 10^x is 0.D1D2... x 10^(x+1); zero keeps e = 0.
    const int e = magnitude == 0.0 ? 0 : x + 1;

    std::string field;
    field.reserve(field_width);
    append_blanks(field, field_width - length);
    field += sign;
    field += "0.";
    field.append(buffer.data(), static_cast<std::size_t>(digits));
    if (std::abs(e) <= 99) {
        field += 'E';
        append_exponent(field, e, 2);
    } else {
        append_exponent(field, e, 3);
    }
    return field;
}

std::string ShortestGeneral(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    std::array<char, 32> digits_buffer;
    const int exponent = significant_digits(digits_buffer, std::fabs(value), kGeneralDigits);
    const std::string_view digits(digits_buffer.data(), kGeneralDigits);

    std::string text;
    text.reserve(26);  // "-0." + 17 digits + "E-324"
    text += sign_of(value);
    if (general_is_fixed(exponent)) {
        append_general_fixed(text, digits, exponent);
    } else {
        text += "0.";
        text += digits;
        text += 'E';
        append_exponent(text, exponent + 1, 2);
    }
    return text;
}

std::string free_format_real(double value) {
    std::string field;
    field.reserve(kFreeRealWidth);
    append_free_format_real(field, value);
    return field;
}

std::string FreeFormatLine(std::initializer_list<LineItem> items) {
    std::size_t length = 2;  // the leading blank and the line end
    for (const LineItem& item : items) {
        length += 1 + (item.kind == LineItem::Kind::Text      ? item.text.size()
                       : item.kind == LineItem::Kind::Integer ? kFreeIntegerWidth
                                                              : kFreeRealWidth);
    }
    std::string line;
    line.reserve(length);
    line += ' ';
    bool first = true;
    bool previous_was_text = false;
    for (const LineItem& item : items) {
        const bool is_text = item.kind == LineItem::Kind::Text;
        if (!first && !(is_text && previous_was_text)) line += ' ';
        switch (item.kind) {
            case LineItem::Kind::Text:
                line += item.text;
                break;
            case LineItem::Kind::Integer: {
                std::array<char, 12> digits;  // "-2147483648"
                const auto result =
                    std::to_chars(digits.data(), digits.data() + digits.size(), item.integer);
                append_right_aligned(
                    line, {digits.data(), static_cast<std::size_t>(result.ptr - digits.data())},
                    kFreeIntegerWidth);
                break;
            }
            case LineItem::Kind::Real:
                append_free_format_real(line, item.real);
                break;
        }
        first = false;
        previous_was_text = is_text;
    }
    line += '\n';
    return line;
}

std::string ComposedLine(std::initializer_list<std::string_view> items) {
    std::size_t length = 1;
    for (std::string_view item : items) length += item.size();
    std::string line;
    line.reserve(length);
    for (std::string_view item : items) line += item;
    line += '\n';
    return line;
}
