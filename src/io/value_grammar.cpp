/*
 * Judges whether one complete text is a real or an integer. split_real converts nothing to a
 * double: it cuts the text into its sign, digit views and exponent, while parse_integer also
 * yields the number. Both read from left to right, take an optional sign first and accept a text
 * only when it is used up to its last byte.
 */
#include "io/value_grammar.h"

#include <limits>

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

// Integers above this many digits (leading zeros aside) are beyond 32 bits
// whatever they are; up to it, 64 bits hold them.
constexpr size_t kLongestInteger = 10;

}  // namespace

// The digit views in `parts` point into `text`, which must outlive them. "-1.5D-3" gives negative,
// "1", "5" and exponent -3.
bool split_real(std::string_view text, RealParts& parts) {
    const size_t n = text.size();
    size_t i = 0;
    parts = RealParts{};
    if (i < n && is_sign(text[i])) parts.negative = text[i++] == '-';

    // A point counts as the start of a number, so ".5" does not go to the word test. Empty text
    // also passes by and fails at the digit test below.
    if (i < n && !is_digit(text[i]) && text[i] != '.') {
        const std::string_view word = text.substr(i);
        if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
            parts.word = RealWord::Infinity;
            return true;
        }
        if (equals_ignoring_case(word, "nan")) {
            parts.word = RealWord::NaN;
            return true;
        }
        return false;
    }

    const size_t int_begin = i;
    while (i < n && is_digit(text[i])) ++i;
    parts.integer_digits = text.substr(int_begin, i - int_begin);
    if (i < n && text[i] == '.') {
        const size_t frac_begin = ++i;
        while (i < n && is_digit(text[i])) ++i;
        parts.fraction_digits = text.substr(frac_begin, i - frac_begin);
    }
    // "5." and ".5" pass, for one side has digits; ".", "+" and empty text fail.
    if (parts.integer_digits.empty() && parts.fraction_digits.empty()) return false;

    if (i < n) {
        const char c = text[i];
        bool exponent_negative = false;
        if (is_exponent_letter(c)) {
            ++i;
            if (i < n && is_sign(text[i])) exponent_negative = text[i++] == '-';
        } else if (is_sign(c)) {
            // The sign itself opens the exponent here: "1.5-3" is 1.5 times 10^-3.
            exponent_negative = c == '-';
            ++i;
        } else {
            return false;
        }
        const size_t exponent_begin = i;
        int64_t exponent = 0;
        for (; i < n && is_digit(text[i]); ++i) {
            // Once the cap is reached, further digits are read but not added, so the exponent
            // stays far inside 64 bits however long its text is.
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
        }
        // Refuses an exponent without digits, as in "1e+", and bytes left after it, as in "1e5x".
        if (i == exponent_begin || i != n) return false;
        parts.exponent = exponent_negative ? -exponent : exponent;
    }
    return true;
}

// `value` is written only on Ok; a failure leaves it as it was.
ReadStatus parse_integer(std::string_view text, int32_t& value) {
    const size_t n = text.size();
    size_t i = 0;
    bool negative = false;
    if (i < n && is_sign(text[i])) negative = text[i++] == '-';
    if (i == n) return ReadStatus::BadInteger;
    // Every byte is tested before the length is, so a long text with a letter in it is BadInteger,
    // not IntegerOverflow.
    for (size_t j = i; j < n; ++j) {
        if (!is_digit(text[j])) return ReadStatus::BadInteger;
    }
    while (i < n && text[i] == '0') ++i;
    if (n - i > kLongestInteger) return ReadStatus::IntegerOverflow;
    int64_t magnitude = 0;
    for (; i < n; ++i) magnitude = magnitude * 10 + (text[i] - '0');
    // The sign goes on before the range test because the range is lopsided: "-2147483648" is Ok,
    // "2147483648" overflows.
    const int64_t v = negative ? -magnitude : magnitude;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return ReadStatus::IntegerOverflow;
    }
    value = static_cast<int32_t>(v);
    return ReadStatus::Ok;
}
