#include "io/slow_conversion.h"

#include <fast_float/fast_float.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

// Correct rounding of a decimal never needs more significant digits than
// this (a halfway point between two doubles has at most 767), provided a
// nonzero digit stands in for any nonzero digits cut off behind them.
constexpr size_t kMaxSignificantDigits = 800;

// Decimal exponents (of the first significant digit) beyond which the value
// is certainly infinite or certainly rounds to zero; between these and the
// double range the conversion decides.
constexpr int64_t kCertainlyInfinite = 310;
constexpr int64_t kCertainlyZero = -330;

inline double signed_infinity(bool negative) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
}
inline double signed_zero(bool negative) { return negative ? -0.0 : 0.0; }

}  // namespace

double nearest_double_slowly(const RealParts& parts) {
    const std::string_view integer = parts.integer_digits;
    const std::string_view fraction = parts.fraction_digits;

    // Decimal exponent of the first significant digit: it alone decides the
    // values beyond the double range, whatever the count of digits.
    size_t first = 0;
    while (first < integer.size() && integer[first] == '0') ++first;
    int64_t leading_exponent;
    std::string_view digits_from_first;
    const bool first_in_integer = first < integer.size();
    if (first_in_integer) {
        leading_exponent = static_cast<int64_t>(integer.size() - first) - 1;
        digits_from_first = integer.substr(first);
    } else {
        first = 0;
        while (first < fraction.size() && fraction[first] == '0') ++first;
        if (first == fraction.size()) return signed_zero(parts.negative);
        leading_exponent = -static_cast<int64_t>(first) - 1;
        digits_from_first = fraction.substr(first);
    }
    leading_exponent += parts.exponent;
    if (leading_exponent > kCertainlyInfinite) return signed_infinity(parts.negative);
    if (leading_exponent < kCertainlyZero) return signed_zero(parts.negative);

    // The spelling -d.ddde<leading_exponent>.
    char normal[kMaxSignificantDigits + 32];
    size_t length = 0;
    if (parts.negative) normal[length++] = '-';
    const size_t digits_begin = length;
    size_t digit_count = 0;
    bool nonzero_cut = false;
    auto take_digits = [&](std::string_view digits) {
        for (const char d : digits) {
            if (digit_count < kMaxSignificantDigits) {
                normal[length++] = d;
                if (digit_count == 0) normal[length++] = '.';
                ++digit_count;
            } else if (d != '0') {
                nonzero_cut = true;
                return;
            }
        }
    };
    take_digits(digits_from_first);
    if (first_in_integer) take_digits(fraction);
    if (nonzero_cut) {
        normal[length++] = '1';
    } else {
        while (length > digits_begin + 2 && normal[length - 1] == '0') --length;
        if (normal[length - 1] == '.') --length;
    }
    normal[length++] = 'e';
    const char* const normal_end =
        std::to_chars(normal + length, normal + sizeof normal, leading_exponent).ptr;

    double converted = 0.0;
    const fast_float::from_chars_result result =
        fast_float::from_chars(normal, normal_end, converted);
    // Some fast_float versions report results beyond the double range or
    // below the smallest subnormal as out of range; the grammar decides them.
    if (result.ec == std::errc::result_out_of_range) {
        return leading_exponent >= 0 ? signed_infinity(parts.negative)
                                     : signed_zero(parts.negative);
    }
    return converted;
}
