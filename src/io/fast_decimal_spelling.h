#pragma once

/// Reals of any decimal spelling within the window, read straight from the
/// buffered bytes.
///
/// Internal to the fast tier (record_fast_path.h): included by
/// record_fast_path.cpp alone, whose hot loops inline all of it.

#include <cstdint>

#include "io/fast_digits.h"
#include "io/fast_fixed_spellings.h"
#include "io/fast_nearest_double.h"
#include "io/record_fast_path.h"
#include "io/value_grammar.h"

namespace {

// ---- Reals of any decimal spelling ----------------------------------------

// Reads the run of digits at p into w (w * 10 + digit for each) and `count`,
// eight at a time, loading no chunk beyond `chunk_limit`. Returns the byte
// after the run, or nullptr when the run reaches the limit.
inline const char* take_digits(const char* p, const char* chunk_limit, uint64_t& w, int& count) {
    for (;;) {
        if (p > chunk_limit) return nullptr;
        const uint64_t digits = load_eight(p) ^ kAsciiZeros;
        const int n = leading_digit_count(digits);
        w = w * kSmallPowersOfTen[n] + leading_digits_value(digits, n);
        count += n;
        p += n;
        if (n < 8) return p;
    }
}

// Exponents of more digits than this go to the slow conversion, which reads
// any exponent saturating.
constexpr int kMaxFastExponentDigits = 6;

// fast_real for a number whose integer part fills the first eight bytes:
// digits eight at a time, as far as 19 of them.
// Reads the exponent of a mantissa that ends at p, on an exponent letter or
// a sign ("e+05", "D-3", "+3"), and adds it to q. Returns the byte after its
// digits, or nullptr for no digit or more than the fast tier takes.
[[gnu::always_inline]] inline const char* add_exponent(const char* p, int64_t& q) {
    const char* x = p + !is_sign(*p);
    const bool negative = *x == '-';
    x += is_sign(*x);
    const uint64_t digits = load_eight(x) ^ kAsciiZeros;
    const int n = leading_digit_count(digits);
    if (n == 0 || n > kMaxFastExponentDigits) return nullptr;
    const auto exponent = static_cast<int64_t>(leading_digits_value(digits, n));
    q += negative ? -exponent : exponent;
    return x + n;
}

[[gnu::noinline]] const char* long_integer_spelling(const char* s, uint64_t negative,
                                                    double& value) {
    uint64_t w = 0;
    int integer_digits = 0;
    const char* q_text = take_digits(s, s + 16, w, integer_digits);
    if (q_text == nullptr || integer_digits > kMaxExactDigits) return nullptr;
    int64_t q = 0;
    if (*q_text == '.') {
        int count = 0;
        q_text = take_digits(q_text + 1, s + 40, w, count);
        if (q_text == nullptr || integer_digits + count > kMaxExactDigits) return nullptr;
        q = -count;
    }
    const char c = *q_text;
    if (is_exponent_letter(c) || is_sign(c)) {
        q_text = add_exponent(q_text, q);
        if (q_text == nullptr) return nullptr;
    }
    double converted;
    if (!nearest_double_fast(negative, w, q, converted)) return nullptr;
    value = converted;
    return q_text;
}

// fast_real, which see. `layout` is set, for a number read, to its layout
// (layout_at), for the reader of the next value to try. Reads at most 58 bytes from p. Straight
// code for the usual lengths, a jump only where spellings differ (a long integer part, a long
// fraction, an exponent), so that a column of one spelling runs without mispredictions.
constexpr ptrdiff_t kDecimalSpellingBytes = 58;
static_assert(kDecimalSpellingBytes <= kFastRealWindow);

// decimal_digits reads the number from s, after the sign.
[[gnu::always_inline]] inline const char* decimal_digits(const char* s, uint64_t negative,
                                                         double& value, int& layout) {
    const uint64_t head = load_eight(s) ^ kAsciiZeros;
    const int integer_digits = leading_digit_count(head);
    if (integer_digits == 8) {
        layout = kNoLayout;
        return long_integer_spelling(s, negative, value);
    }
    const bool point = ((head >> (8 * integer_digits)) & 0xFF) == ('.' ^ '0');
    // With a point, the integer digits move up one byte onto it behind a
    // zero, which changes nothing: from s on stands one run of digits, each
    // after the point where the text has it.
    const uint64_t integer_bytes = (uint64_t{1} << (8 * integer_digits)) - 1;
    const uint64_t squeezed =
        point ? ((head & integer_bytes) << 8) | (head & ~((integer_bytes << 8) | 0xFF)) : head;
    int run = leading_digit_count(squeezed);
    uint64_t w = leading_digits_value(squeezed, run);
    if (run == 8) {
        const uint64_t second = load_eight(s + 8) ^ kAsciiZeros;
        const int more = leading_digit_count(second);
        w = w * kSmallPowersOfTen[more] + leading_digits_value(second, more);
        run += more;
        if (more == 8) {
            const uint64_t third = load_eight(s + 16) ^ kAsciiZeros;
            const int last = leading_digit_count(third);
            if (last == 8) return nullptr;
            w = w * kSmallPowersOfTen[last] + leading_digits_value(third, last);
            run += last;
        }
    }
    if (run == static_cast<int>(point)) return nullptr;  // no digit
    // Zeros before the first significant digit do not count; w wraps only
    // with more than 19 others. Eight zeros at most are seen, which errs on
    // the safe side.
    if (run - std::countr_zero(squeezed) / 8 > kMaxExactDigits) return nullptr;
    const int count = run - integer_digits - static_cast<int>(point);

    const char* number_end = s + run;
    int64_t q = -count;
    const char c = *number_end;
    int number_layout = point && count > 0 && count <= kMaxFixedDecimals ? -count : kNoLayout;
    if (is_exponent_letter(c) || is_sign(c)) {
        number_layout =
            integer_digits == 1 && point && !is_sign(c) && count > 0 && count < kMaxExactDigits
                ? count
                : kNoLayout;
        number_end = add_exponent(number_end, q);
        if (number_end == nullptr) return nullptr;
    }
    double converted;
    if (!nearest_double_fast(negative, w, q, converted)) return nullptr;
    value = converted;
    layout = number_layout;
    return number_end;
}

[[gnu::always_inline]] inline const char* decimal_spelling(const char* p, double& value,
                                                           int& layout) {
    const uint64_t negative = *p == '-';
    return decimal_digits(p + is_sign(*p), negative, value, layout);
}

// The digits that point_decimal reads in all, integer and fraction: as many
// as 64 bits always hold.
constexpr int kPointDecimalDigits = kMaxExactDigits;

// A number of I digits, a point and 2 to 19 - I more, and an optional
// exponent, then the value's end, read with s the byte after the sign: the
// integer digits and the first two of the fraction at their places, the rest
// as a run of digits read as sixteen with zeros behind it, so that no jump
// depends on the length; the product step converts. Reads 36 bytes from s.
// Returns the end of the value text, or nullptr for any other text (or a
// nonzero `faults`) or a rounding left open.
template <int I>
[[gnu::always_inline]] inline const char* point_decimal(const char* s, uint64_t negative,
                                                        uint64_t faults, double& value) {
    static_assert(I >= 1 && I <= 2);
    constexpr int kFractionDigits = kPointDecimalDigits - I;
    // The integer digits, the point and two digits of the fraction checked
    // as one word: each digit less '0' 0-9, the point less '.' 0.
    constexpr int kHeadBytes = I + 3;
    constexpr uint64_t kHeadMask = (uint64_t{1} << (8 * kHeadBytes)) - 1;
    constexpr uint64_t kPoint = uint64_t{'.' ^ '0'} << (8 * I);
    const uint64_t head = (load_eight(s) ^ kAsciiZeros ^ kPoint) & kHeadMask;
    faults |= bytes_above(head, 0x0909090909090909u & kHeadMask & ~(uint64_t{0xFF} << (8 * I)));
    uint64_t integer = head & 0xFF;
    if constexpr (I == 2) integer = integer * 10 + ((head >> 8) & 0xFF);
    const char* const fraction = s + I + 1;
    int length;
    const uint64_t rest = sixteen_digit_run(fraction + 2, length);
    // The run may fill kFractionDigits - 2 bytes and no more; with I = 1, a
    // digit after sixteen is no value's end, and the text is declined below.
    if constexpr (I == 2) faults |= static_cast<uint64_t>(length > kFractionDigits - 2);
    uint64_t w =
        integer * (kTenToTheSixteenth * kSmallPowersOfTen[kFractionDigits - 16]) +
        two_digit_number(fraction) * (kTenToTheSixteenth / kSmallPowersOfTen[18 - kFractionDigits]);
    // Rest holds sixteen digits; with I = 2 the last is a zero of its own.
    w += I == 1 ? rest : rest / 10;
    const char* number_end = fraction + 2 + length;
    double converted;
    if (!value_ends_here(number_end)) [[unlikely]] {
        const char c = *number_end;
        if (!is_exponent_letter(c) && !is_sign(c)) return nullptr;
        int64_t q = -kFractionDigits;
        number_end = add_exponent(number_end, q);
        if (number_end == nullptr || faults != 0 || !value_ends_here(number_end)) return nullptr;
        if (!nearest_double_long(negative, w, q, converted)) return nullptr;
        value = converted;
        return number_end;
    }
    if (faults != 0) return nullptr;
    if (!nearest_double_by_product(negative, w, -kFractionDigits, converted)) {
        if (!nearest_double_fast(negative, w, -kFractionDigits, converted)) return nullptr;
    }
    value = converted;
    return number_end;
}

// The decimals of %.17g, of the shortest round trip and their kind, read
// with s the byte after the sign: point_decimal's numbers of one or two
// digits before the point, and a single digit alone (the zeros of a column
// that is zero), each read straight, without the general reader.
[[gnu::always_inline]] inline const char* single_digit_decimal(const char* s, uint64_t negative,
                                                               uint64_t faults, double& value) {
    if (s[1] == '.') [[likely]] {
        return point_decimal<1>(s, negative, faults, value);
    }
    const uint64_t digit = static_cast<uint8_t>(s[0] - '0');
    if (s[2] == '.') return point_decimal<2>(s, negative, faults, value);
    if (faults != 0 || digit > 9 || !value_ends_here(s + 1)) return nullptr;
    value = std::bit_cast<double>(std::bit_cast<uint64_t>(static_cast<double>(digit)) |
                                  (negative << 63));
    return s + 1;
}

}  // namespace
