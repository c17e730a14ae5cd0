#pragma once

/// The double nearest to a significand times a power of ten by the fast
/// steps (Clinger, a trimmed Eisel-Lemire step), or a refusal. The one place
/// that uses fast_float's internals (its power tables and product steps).
///
/// Internal to the fast tier (record_fast_path.h): included by
/// record_fast_path.cpp alone, whose hot loops inline all of it.

#include <fast_float/fast_float.h>

#include <bit>
#include <cstdint>

namespace {

// ---- Conversion of a significand and a power of ten ------------------------

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;

// A significand of this many decimal digits always fits in 64 bits.
constexpr int kMaxExactDigits = 19;

// Significands of this many digits and more, a nonzero one leading, are all
// beyond 2^53.
constexpr int kLongSignificandDigits = 17;

// The double nearest to w * 10^q, w holding every significant digit. When w
// <= 2^53 and 10^|q| is exact, one correctly rounded operation on exact
// operands gives it (Clinger). Otherwise fast_float's Eisel-Lemire step
// does, or (in rare cases near a tie) reports that it cannot: then false, and
// the slow conversion decides. Below the subnormals it gives the signed
// zero, beyond the range the signed infinity, as the grammar wants.
//
// The sign is set as a bit, not by a choice: catalogue values have random
// signs, and a jump on them would be mispredicted half the time.
inline bool nearest_double_fast(uint64_t negative, uint64_t w, int64_t q, double& value);

// Powers of ten for which nearest_double_by_product needs no range checks:
// any w from 1 to 2^64 - 1 times 10^q is then a normal double, above the
// subnormals and below the largest double.
constexpr int64_t kLeastProductPower = -307;
constexpr int64_t kGreatestProductPower = 288;

// fast_float's binary exponent of 10^q's product, as the biased exponent
// less one, by q from the least product power.
constexpr std::array<int16_t, kGreatestProductPower - kLeastProductPower + 1> kProductExponents =
    [] {
        std::array<int16_t, kGreatestProductPower - kLeastProductPower + 1> exponents{};
        for (int64_t q = kLeastProductPower; q <= kGreatestProductPower; ++q) {
            exponents[static_cast<size_t>(q - kLeastProductPower)] =
                static_cast<int16_t>(fast_float::detail::power(static_cast<int32_t>(q)) + 1022);
        }
        return exponents;
    }();

// fast_float's Eisel-Lemire step (compute_float) trimmed to what settles
// nearly every long significand, for q within the powers above: w, shifted
// to fill 64 bits, times the upper word of 5^q's 128-bit table entry. That
// word, shifted to lead with its top bit, keeps the double's 53 bits and a
// rounding bit above its 10 lowest bits, and the double rounds half up from
// them; the exact product lies less than one unit of the word's last bit
// above the product taken.
//
// When the bits below the rounding bit are not all ones, that unit cannot
// reach the kept bits, and the double is compute_float's unless the lower
// word is 0, 1 or all ones, where compute_float looks for a tie or wants
// more: then this step declines (false). When they are all ones, the unit may
// carry into the kept bits: under a set rounding bit, a carry turns a round
// up into a round down of the next 54 bits to the same double, and no tie
// can be, so the double stands; under a clear one a carry would round up,
// and the step declines (compute_float takes the table's lower word then).
// Of those bits the test looks at the 9 above the lowest, which errs towards
// declining. Significands of 18 and 19 digits lie so close to a double that
// the bits are all ones about every other time, always under a set rounding
// bit. A w of 0 gives a product of 0, which declines.
inline bool nearest_double_by_product(uint64_t negative, uint64_t w, int64_t q, double& value) {
    const int shift = std::countl_zero(w | 1);
    const fast_float::value128 product = fast_float::full_multiplication(
        w << shift,
        fast_float::powers::power_of_five_128[2 *
                                              (q - fast_float::powers::smallest_power_of_five)]);
    const uint64_t upper = product.high >> 63;
    // Doubled when the top bit is clear, by a sum and not a choice: the
    // bit is 0 or 1 at random.
    const uint64_t top = product.high + (product.high & (upper - 1));
    constexpr uint64_t kRoundingBit = uint64_t{1} << 10;
    constexpr uint64_t kTestedBelow = kRoundingBit - 2;
    if (product.low + 1 <= 2) return false;
    if ((top & (kRoundingBit | kTestedBelow)) == kTestedBelow) return false;
    // The biased exponent, less one: the rounded mantissa's leading bit adds
    // the one back, or two when rounding carries it to 2^53.
    const uint64_t exponent_field =
        static_cast<uint64_t>(kProductExponents[static_cast<size_t>(q - kLeastProductPower)] +
                              static_cast<int64_t>(upper) - shift);
    const uint64_t bits = (exponent_field << 52) + (((top >> 10) + 1) >> 1);
    value = std::bit_cast<double>(bits | (negative << 63));
    return true;
}

// nearest_double_fast for significands that are mostly beyond 2^53: the
// product step first, whatever w, so that no jump depends on the count of
// digits.
inline bool nearest_double_long(uint64_t negative, uint64_t w, int64_t q, double& value) {
    if (q >= kLeastProductPower && q <= kGreatestProductPower &&
        nearest_double_by_product(negative, w, q, value)) {
        return true;
    }
    return nearest_double_fast(negative, w, q, value);
}

inline bool nearest_double_fast(uint64_t negative, uint64_t w, int64_t q, double& value) {
    double magnitude;
    if (w <= (uint64_t{1} << 53) && q >= -kLargestExactPower && q <= kLargestExactPower) {
        const double m = static_cast<double>(w);
        magnitude = q < 0 ? m / kExactPowersOfTen[-q] : m * kExactPowersOfTen[q];
    } else {
        if (q >= kLeastProductPower && q <= kGreatestProductPower &&
            nearest_double_by_product(negative, w, q, value)) {
            return true;
        }
        const fast_float::adjusted_mantissa rounded =
            fast_float::compute_float<fast_float::binary_format<double>>(q, w);
        if (rounded.power2 < 0) return false;
        fast_float::to_float(false, rounded, magnitude);
    }
    value = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | (negative << 63));
    return true;
}

}  // namespace
