#include "io/record_fast_path.h"

#include <fast_float/fast_float.h>

// Sixteen bytes at once with SSE2, which every x86-64 has; elsewhere, or
// built with STARPROFILE_PORTABLE_DIGITS, eight at a time, to the same
// values.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(STARPROFILE_PORTABLE_DIGITS)
#define STARPROFILE_SIXTEEN_BYTES
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "io/value_conversion.h"
#include "io/value_grammar.h"

namespace {

// ---- Eight bytes at a time ------------------------------------------------

// The eight bytes at p, the first in the lowest byte.
inline uint64_t load_eight(const char* p) {
    uint64_t chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    if constexpr (std::endian::native == std::endian::big) chunk = __builtin_bswap64(chunk);
    return chunk;
}

// The number of eight digit values 0-9 held one a byte, the first (in the
// lowest byte) the most significant; the multiply-and-shift steps combine
// digit pairs, then pairs of pairs.
inline uint64_t combine_eight_digits(uint64_t chunk) {
    chunk = (chunk * 10) + (chunk >> 8);
    return (((chunk & 0x000000FF000000FFu) * 0x000F424000000064u) +
            (((chunk >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >>
           32;
}

// Zero when every byte of x is at most its byte in `limits` (each limit below
// 0x80): a byte above its limit sets its high bit in the sum, or has it set
// already. A carry out of a failing byte can only disturb the bytes above it,
// and the high bit of the failing one stands.
inline uint64_t bytes_above(uint64_t x, uint64_t limits) {
    return ((x + (0x7F7F7F7F7F7F7F7Fu - limits)) | x) & 0x8080808080808080u;
}

constexpr uint64_t kAsciiZeros = 0x3030303030303030u;

// How many of the eight bytes, less '0' each, are digits before the first
// that is not (8 when all are). Bytes above the first failing one may be
// marked wrongly; the lowest mark is right.
inline int leading_digit_count(uint64_t digits) {
    return std::countr_zero(bytes_above(digits, 0x0909090909090909u)) / 8;
}

// The first `count` (0 to 8) of the digit bytes as a number: shifted up, the
// digits end at the eighth byte and zeros lead. The shift is made in two
// halves so that a count of 0 shifts everything out, without a branch.
inline uint64_t leading_digits_value(uint64_t digits, int count) {
    const int half_shift = 4 * (8 - count);
    return combine_eight_digits((digits << half_shift) << half_shift);
}

constexpr uint64_t kSmallPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                          100000, 1000000, 10000000, 100000000};

constexpr uint64_t kTenToTheEighth = 100000000;
constexpr uint64_t kTenToTheSixteenth = kTenToTheEighth * kTenToTheEighth;

// ---- Sixteen bytes at a time ---------------------------------------------

#ifdef STARPROFILE_SIXTEEN_BYTES

// Sixteen bytes from kRunMasks + 16 - n keep the first n bytes of sixteen.
constexpr char kRunMasks[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The number of sixteen digit values 0-9 held one a byte, the first the most
// significant: digit pairs, then groups of four, then of eight, by
// multiply-adds, and the two eights joined in 64 bits.
inline uint64_t combine_sixteen_digits(__m128i digits) {
    // In each 16-bit lane, ten times the first digit plus the second lands in
    // the low byte; the multiple of 256 that the second digit adds is masked
    // off.
    const __m128i pairs = _mm_and_si128(
        _mm_add_epi16(_mm_mullo_epi16(digits, _mm_set1_epi16(10)), _mm_srli_epi16(digits, 8)),
        _mm_set1_epi16(0xFF));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i eights =
        _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
    const __m128i joined =
        _mm_add_epi64(_mm_mul_epu32(eights, _mm_set1_epi64x(static_cast<int64_t>(kTenToTheEighth))),
                      _mm_srli_epi64(eights, 32));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(joined));
}

// The sixteen bytes at p less '0' each, and the mask of those that are
// digits (bit i for byte i).
inline __m128i sixteen_bytes_as_digits(const char* p, unsigned& digit_bytes) {
    const __m128i digits =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
    const __m128i nine = _mm_set1_epi8(9);
    digit_bytes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(digits, nine), nine)));
    return digits;
}

#endif

// The number of the 16 digits at p; a nonzero mark joins `faults` when one
// of them is no digit.
inline uint64_t sixteen_digits(const char* p, uint64_t& faults) {
#ifdef STARPROFILE_SIXTEEN_BYTES
    unsigned digit_bytes;
    const __m128i digits = sixteen_bytes_as_digits(p, digit_bytes);
    faults |= digit_bytes ^ 0xFFFFu;
    return combine_sixteen_digits(digits);
#else
    const uint64_t first = load_eight(p) ^ kAsciiZeros;
    const uint64_t second = load_eight(p + 8) ^ kAsciiZeros;
    faults |= bytes_above(first, 0x0909090909090909u) | bytes_above(second, 0x0909090909090909u);
    return combine_eight_digits(first) * kTenToTheEighth + combine_eight_digits(second);
#endif
}

// The run of digits at p as far as 16 bytes: `length` (0 to 16) is set to
// its length, and the number it spells with 16 - length zeros behind it is
// returned, the same number times 10^(16 - length).
inline uint64_t sixteen_digit_run(const char* p, int& length) {
#ifdef STARPROFILE_SIXTEEN_BYTES
    unsigned digit_bytes;
    const __m128i digits = sixteen_bytes_as_digits(p, digit_bytes);
    length = std::countr_zero(~digit_bytes);
    // The run's bytes kept, from a table: a mask made from the length in a
    // register would pass through memory and stall its load.
    const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRunMasks + 16 - length));
    return combine_sixteen_digits(_mm_and_si128(digits, run));
#else
    const uint64_t first = load_eight(p) ^ kAsciiZeros;
    const int first_length = leading_digit_count(first);
    const uint64_t second = load_eight(p + 8) ^ kAsciiZeros;
    const int second_length = first_length == 8 ? leading_digit_count(second) : 0;
    length = first_length + second_length;
    const uint64_t high =
        leading_digits_value(first, first_length) * kSmallPowersOfTen[8 - first_length];
    const uint64_t low =
        leading_digits_value(second, second_length) * kSmallPowersOfTen[8 - second_length];
    return high * kTenToTheEighth + low;
#endif
}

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

// ---- Reals of fixed layouts ---------------------------------------------

// The bytes that end a value, but for the CR of a CR LF, as bits by byte.
constexpr uint64_t kValueEndBits =
    (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') | (uint64_t{1} << ',');

// value_ends_at for readers whose window holds p[0] and p[1]: one range test
// and one bit test for the usual ends.
[[gnu::always_inline]] inline bool value_ends_here(const char* p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= ',' && ((kValueEndBits >> c) & 1) != 0) [[likely]] {
        return true;
    }
    return c == '\r' && p[1] == '\n';
}

// True when the value text before p has ended: a separator, an LF, or a CR
// LF. p and the byte after a CR must lie before `end`.
[[gnu::always_inline]] inline bool value_ends_at(const char* p, const char* end) {
    if (p == end) return false;
    if (is_separator_or_line_feed(*p)) return true;
    return *p == '\r' && p + 1 < end && p[1] == '\n';
}

// The decimals of printf's %.8e, which printf_spelling reads, and the bytes
// it reads from a value's first byte: the spelling, its sign and a CR LF
// after it.
constexpr int kPrintfDecimals = 8;
constexpr ptrdiff_t kPrintfSpellingBytes = 17;

// The spelling of nearly every catalogue value, printf's %.8e (or with a D
// for the e): an optional minus, d.dddddddde±dd, then the value's end. Needs
// kPrintfSpellingBytes readable bytes at p. The layout is checked eight bytes at a time and
// the checks are combined without branches, so that the random signs of
// mantissas and exponents cost no mispredicted jumps; only the outcome is a
// branch, and it is nearly always the same. The digits form an integer w <
// 10^9 and the power q = exponent - 8; within |q| <= 22 one multiplication
// or division of exact operands gives the nearest double (Clinger), beyond
// it the caller converts the text in full.
//
// printf_digits reads the spelling from s, after the sign; `sign_fault`
// joins the outcome.
[[gnu::always_inline]] inline const char* printf_digits(const char* s, uint64_t negative,
                                                        bool sign_fault, double& value) {
    // Bytes 0-7, "d.dddddd": the digits and the point, less '0' and '.',
    // must be 0-9 and 0.
    const uint64_t head = load_eight(s) ^ 0x3030303030302E30u;
    // Bytes 8-15, "dde±ddT?": the digits less '0' 0-9; the exponent letter
    // with the bits that tell E, e, D and d apart set, less 'e', 0; the
    // sign, the value's end and the byte after it are tested apart.
    const uint64_t tail =
        ((load_eight(s + 8) | 0x210000u) ^ 0x0000303000653030u) & 0x0000FFFF00FFFFFFu;
    // 0 for '+' and 2 for '-'; the exponent's sign enters q as a product, not
    // a choice, so that no jump depends on it.
    const unsigned exponent_sign = static_cast<unsigned char>(s[11] - '+');
    const bool form = (bytes_above(head, 0x0909090909090009u) |
                       bytes_above(tail, 0x0000090900000909u) | (exponent_sign & 0xFDu)) == 0;
    const int64_t exponent = static_cast<int64_t>(((tail >> 32) & 0xFF) * 10 + (tail >> 40));
    const int64_t q = (1 - static_cast<int64_t>(exponent_sign)) * exponent - 8;
    const bool exact_power =
        static_cast<uint64_t>(q + kLargestExactPower) <= uint64_t{2} * kLargestExactPower;
    if (!(form & exact_power & !sign_fault) || !value_ends_at(s + 14, s + 16)) return nullptr;
    const uint64_t eight = combine_eight_digits(load_eight(s + 2) - kAsciiZeros);
    const double m = static_cast<double>((head & 0xFF) * uint64_t{100000000} + eight);
    // Catalogue values lie mostly below 10^8: a division.
    const double magnitude_value =
        __builtin_expect(q < 0, 1) ? m / kExactPowersOfTen[-q] : m * kExactPowersOfTen[q];
    value = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude_value) | (negative << 63));
    return s + 14;
}

[[gnu::always_inline]] inline const char* printf_spelling(const char* p, double& value) {
    static_assert(kPrintfSpellingBytes <= kFastRealWindow);
    // Held as a word: a flag byte that the compiler keeps on the stack and
    // reads back as a word cannot be forwarded from its store, and stalls.
    const uint64_t negative = *p == '-';
    return printf_digits(p + negative, negative, false, value);
}

// printf's % .8e: the printf spelling behind a sign place that holds a blank
// or the minus, so that the digits stand one byte on whatever the sign.
[[gnu::always_inline]] inline const char* blank_signed_printf_spelling(const char* p,
                                                                       double& value) {
    const uint64_t negative = *p == '-';
    return printf_digits(p + 1, negative, (*p != ' ') & (*p != '-'), value);
}

// The number of two digits by the 16-bit word of their bytes less "00",
// the first in the lower byte: a load, not a sum of products. Words of
// other bytes index it within its 4096 entries too.
constexpr uint16_t kTwoDigitIndexMask = 0xFFF;
constexpr std::array<uint8_t, kTwoDigitIndexMask + 1> kTwoDigitNumbers = [] {
    std::array<uint8_t, kTwoDigitIndexMask + 1> numbers{};
    for (int tens = 0; tens < 10; ++tens) {
        for (int ones = 0; ones < 10; ++ones) {
            numbers[static_cast<size_t>(tens + 256 * ones)] =
                static_cast<uint8_t>(10 * tens + ones);
        }
    }
    return numbers;
}();

// The two digits at p as a number, when both are digits.
inline int64_t two_digit_number(const char* p) {
    uint16_t pair;
    std::memcpy(&pair, p, sizeof pair);
    if constexpr (std::endian::native == std::endian::big) pair = __builtin_bswap16(pair);
    return kTwoDigitNumbers[static_cast<uint16_t>(pair - 0x3030u) & kTwoDigitIndexMask];
}

#ifdef STARPROFILE_SIXTEEN_BYTES

// A fixed layout of 32 bytes checked at once: byte i of the text, with the
// bits in set[i] set and then those in flip[i] flipped, must be at most
// limit[i] (a digit: flipped by '0', at most 9; a fixed byte: flipped by
// itself, at most 0; a byte not checked: at most 0xFF).
struct LayoutBytes {
    char set[32] = {};
    char flip[32] = {};
    char limit[32] = {};
};

// The layout of d.<K digits>e?dd: the digits, the point and the exponent
// letter (with the bits that tell E, e, D and d apart set); the exponent's
// sign and what follows are tested apart.
template <int K>
constexpr LayoutBytes scientific_layout() {
    LayoutBytes layout;
    for (int i = 0; i < 32; ++i) {
        const bool digit = i == 0 || (i >= 2 && i <= K + 1) || i == K + 4 || i == K + 5;
        layout.flip[i] = digit ? '0' : i == 1 ? '.' : i == K + 2 ? 'e' : 0;
        layout.set[i] = i == K + 2 ? 0x21 : 0;
        layout.limit[i] = static_cast<char>(digit ? 9 : i == 1 || i == K + 2 ? 0 : 0xFF);
    }
    return layout;
}

template <int K>
constexpr LayoutBytes kScientificLayout = scientific_layout<K>();

inline __m128i load_sixteen(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// A nonzero mark when the 32 bytes at s break `layout`.
inline uint64_t layout_faults(const char* s, const LayoutBytes& layout) {
    const __m128i first_limit = load_sixteen(layout.limit);
    const __m128i second_limit = load_sixteen(layout.limit + 16);
    const __m128i first = _mm_xor_si128(_mm_or_si128(load_sixteen(s), load_sixteen(layout.set)),
                                        load_sixteen(layout.flip));
    const __m128i second =
        _mm_xor_si128(_mm_or_si128(load_sixteen(s + 16), load_sixteen(layout.set + 16)),
                      load_sixteen(layout.flip + 16));
    const __m128i fits =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(first, first_limit), first_limit),
                      _mm_cmpeq_epi8(_mm_max_epu8(second, second_limit), second_limit));
    return static_cast<unsigned>(_mm_movemask_epi8(fits)) ^ 0xFFFFu;
}

#endif

// The significand w and the exponent's digits and sign of d.<K digits>e?dd
// at s, checked: a nonzero mark joins `faults` where the layout breaks.
template <int K>
[[gnu::always_inline]] inline void scientific_parts(const char* s, uint64_t& w, int64_t& exponent,
                                                    int64_t& sign_factor, uint64_t& faults) {
    const char* const tail = s + 2 + K;
    // The exponent's sign less '+': 0 or 2. It enters q as a factor, not a
    // choice, so that no jump depends on it.
    const unsigned exponent_sign = static_cast<unsigned char>(tail[1] - '+');
    faults |= exponent_sign & 0xFDu;
    sign_factor = 1 - static_cast<int64_t>(exponent_sign);
#ifdef STARPROFILE_SIXTEEN_BYTES
    if constexpr (K >= 16) {
        faults |= layout_faults(s, kScientificLayout<K>);
        w = static_cast<uint8_t>(s[0] - '0') * kTenToTheSixteenth +
            combine_sixteen_digits(_mm_sub_epi8(load_sixteen(s + 2), _mm_set1_epi8('0')));
        if constexpr (K == 17) w = w * 10 + static_cast<uint8_t>(s[18] - '0');
        if constexpr (K == 18) w = w * 100 + static_cast<uint64_t>(two_digit_number(s + 18));
        exponent = two_digit_number(tail + 2);
        return;
    }
#endif
    // High bits of the bytes that break the layout.
    faults |= bytes_above((load_eight(s) ^ 0x2E30u) & 0xFFFFu, 0x0009u);
    w = static_cast<uint8_t>(s[0] - '0');
    const char* digits = s + 2;
    if constexpr (K >= 16) {
        w = w * kTenToTheSixteenth + sixteen_digits(digits, faults);
        digits += 16;
    }
    constexpr int kLeft = K >= 16 ? K - 16 : K;
    for (int chunk = 0; chunk < kLeft / 8; ++chunk) {
        const uint64_t eight = load_eight(digits + 8 * chunk) ^ kAsciiZeros;
        faults |= bytes_above(eight, 0x0909090909090909u);
        w = w * kTenToTheEighth + combine_eight_digits(eight);
    }
    if constexpr (kLeft % 8 != 0) {
        constexpr int kRest = kLeft % 8;
        const uint64_t rest = (load_eight(digits + 8 * (kLeft / 8)) ^ kAsciiZeros) &
                              ((uint64_t{1} << (8 * kRest)) - 1);
        faults |= bytes_above(rest, 0x0909090909090909u);
        if constexpr (kRest == 1) {
            w = w * 10 + rest;
        } else if constexpr (kRest == 2) {
            w = w * 100 + (rest & 0xFF) * 10 + (rest >> 8);
        } else {
            w = w * kSmallPowersOfTen[kRest] + combine_eight_digits(rest << (8 * (8 - kRest)));
        }
    }
    // "e?dd": the letter with the bits that tell E, e, D and d apart set,
    // less 'e', 0, and the digits less '0' 0-9.
    const uint64_t exponent_bytes = ((load_eight(tail) | 0x21u) ^ 0x30300065u) & 0xFFFF00FFu;
    faults |= bytes_above(exponent_bytes, 0x09090000u);
    exponent = static_cast<int64_t>(((exponent_bytes >> 16) & 0xFF) * 10 + (exponent_bytes >> 24));
}

// Spellings of d.<K digits>e+dd: printf's %.<K>e with E, e, D or d for the e,
// a sign after it and two or three exponent digits, then the value's end;
// the Fortran E form 0.<K digits>E+dd too. Reads 32 bytes from s, the byte
// after the sign; `negative` is the sign, and a nonzero `faults` makes the
// reader decline. Every byte of the layout is checked without a jump, the
// outcome alone is a branch, as in printf_spelling. Returns the end of the
// value text, or nullptr for any other text or a rounding the fast
// conversions leave open.
template <int K>
[[gnu::always_inline]] inline const char* scientific_digits(const char* s, uint64_t negative,
                                                            uint64_t faults, double& value) {
    static_assert(K >= 1 && K <= kMaxExactDigits - 1);
    uint64_t w;
    int64_t exponent, sign_factor;
    scientific_parts<K>(s, w, exponent, sign_factor, faults);
    if (faults != 0) return nullptr;
    const char* const end = s + K + 6;
    double converted;
    // A jump, not a choice: the next value's place then waits for no load.
    if (!value_ends_here(end)) [[unlikely]] {
        if (!is_digit(*end) || !value_ends_here(end + 1)) return nullptr;
        const int64_t q = sign_factor * (exponent * 10 + (*end - '0')) - K;
        if (!nearest_double_fast(negative, w, q, converted)) return nullptr;
        value = converted;
        return end + 1;
    }
    const int64_t q = sign_factor * exponent - K;
    if constexpr (K + 1 >= kLongSignificandDigits) {
        // Two exponent digits keep q within the product's powers.
        static_assert(-99 - K >= kLeastProductPower && 99 - K <= kGreatestProductPower);
        // Zeros, as a column of them, go the short way.
        if (w == 0 || !nearest_double_by_product(negative, w, q, converted)) {
            if (!nearest_double_fast(negative, w, q, converted)) return nullptr;
        }
    } else {
        if (!nearest_double_fast(negative, w, q, converted)) return nullptr;
    }
    value = converted;
    return end;
}

template <int K>
const char* scientific_spelling(const char* p, double& value) {
    const uint64_t negative = *p == '-';
    return scientific_digits<K>(p + is_sign(*p), negative, 0, value);
}

// A reader of one fixed layout: the end of the value text, or nullptr.
using FixedSpelling = const char* (*)(const char* p, double& value);

// The F digits of a fraction at `fraction` behind the integer part's value
// w, then the value's end, as fixed_digits reads them.
template <int F>
[[gnu::always_inline]] inline const char* fixed_fraction(const char* fraction, uint64_t w,
                                                         uint64_t negative, uint64_t faults,
                                                         double& value) {
    for (int chunk = 0; chunk < F / 8; ++chunk) {
        const uint64_t digits = load_eight(fraction + 8 * chunk) ^ kAsciiZeros;
        faults |= bytes_above(digits, 0x0909090909090909u);
        w = w * kTenToTheEighth + combine_eight_digits(digits);
    }
    if constexpr (F % 8 != 0) {
        constexpr int kRest = F % 8;
        const uint64_t digits = load_eight(fraction + 8 * (F / 8)) ^ kAsciiZeros;
        const uint64_t rest = digits & ((uint64_t{1} << (8 * kRest)) - 1);
        faults |= bytes_above(rest, 0x0909090909090909u);
        w = w * kSmallPowersOfTen[kRest] + combine_eight_digits(rest << (8 * (8 - kRest)));
    }
    const char* const end = fraction + F;
    if (faults != 0 || !value_ends_here(end)) return nullptr;
    double converted;
    if (!nearest_double_fast(negative, w, -F, converted)) return nullptr;
    value = converted;
    return end;
}

// Spellings of <digits>.<F digits>: printf's %.<F>f, with at most seven
// digits before the point, then the value's end. Reads 30 bytes from s, the
// byte after the sign, as scientific_digits does. The integer digits are
// counted, the rest has its place, and the layout is checked without a jump
// as in scientific_digits.
template <int F>
[[gnu::always_inline]] inline const char* fixed_digits(const char* s, uint64_t negative,
                                                       uint64_t faults, double& value) {
    static_assert(F >= 1 && F + 7 <= kMaxExactDigits);
    const uint64_t head = load_eight(s) ^ kAsciiZeros;
    const int integer_digits = leading_digit_count(head);
    if (integer_digits == 8 || ((head >> (8 * integer_digits)) & 0xFF) != ('.' ^ '0')) {
        return nullptr;
    }
    // One integer digit, the usual count, is a jump: the fraction's place,
    // and with it the next value's, then waits for no count.
    if (integer_digits == 1) [[likely]] {
        return fixed_fraction<F>(s + 2, head & 0xFF, negative, faults, value);
    }
    return fixed_fraction<F>(s + integer_digits + 1, leading_digits_value(head, integer_digits),
                             negative, faults, value);
}

template <int F>
const char* fixed_spelling(const char* p, double& value) {
    const uint64_t negative = *p == '-';
    return fixed_digits<F>(p + is_sign(*p), negative, 0, value);
}

// The most decimals fixed_spelling takes.
constexpr int kMaxFixedDecimals = kMaxExactDigits - 7;

// The layout of a real, for the reader of the next one: d.<K digits>e...
// as K, <digits>.<F digits> as -F, 0 for any other.
constexpr int kNoLayout = 0;

// The readers of the layouts, by layout + kMaxFixedDecimals.
template <int... F, int... K>
constexpr std::array<FixedSpelling, sizeof...(F) + 1 + sizeof...(K)> layout_table(
    std::integer_sequence<int, F...>, std::integer_sequence<int, K...>) {
    return {&fixed_spelling<kMaxFixedDecimals - F>..., nullptr, &scientific_spelling<K + 1>...};
}
constexpr auto kLayoutReaders = [] {
    auto table = layout_table(std::make_integer_sequence<int, kMaxFixedDecimals>(),
                              std::make_integer_sequence<int, kMaxExactDigits - 1>());
    table[kMaxFixedDecimals + kPrintfDecimals] = &printf_spelling;
    return table;
}();

// The layout of the text at p. Reads 34 bytes from p.
inline int layout_at(const char* p) {
    const char* const s = p + is_sign(*p);
    const uint64_t head = load_eight(s) ^ kAsciiZeros;
    const int integer_digits = leading_digit_count(head);
    if (integer_digits == 8 || ((head >> (8 * integer_digits)) & 0xFF) != ('.' ^ '0')) {
        return kNoLayout;
    }
    const char* const fraction = s + integer_digits + 1;
    int decimals = leading_digit_count(load_eight(fraction) ^ kAsciiZeros);
    if (decimals == 8) {
        decimals += leading_digit_count(load_eight(fraction + 8) ^ kAsciiZeros);
        if (decimals == 16) {
            decimals += leading_digit_count(load_eight(fraction + 16) ^ kAsciiZeros);
        }
    }
    const char after = fraction[decimals];
    if (is_exponent_letter(after)) {
        return integer_digits == 1 && decimals > 0 && decimals < kMaxExactDigits ? decimals
                                                                                 : kNoLayout;
    }
    return decimals > 0 && decimals <= kMaxFixedDecimals ? -decimals : kNoLayout;
}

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
        const char* x = q_text + !is_sign(c);
        const bool exponent_negative = *x == '-';
        x += is_sign(*x);
        const uint64_t digits = load_eight(x) ^ kAsciiZeros;
        const int n = leading_digit_count(digits);
        if (n == 0 || n > kMaxFastExponentDigits) return nullptr;
        const auto exponent = static_cast<int64_t>(leading_digits_value(digits, n));
        q += exponent_negative ? -exponent : exponent;
        q_text = x + n;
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
        const char* x = number_end + !is_sign(c);
        const bool exponent_negative = *x == '-';
        x += is_sign(*x);
        const uint64_t digits = load_eight(x) ^ kAsciiZeros;
        const int n = leading_digit_count(digits);
        if (n == 0 || n > kMaxFastExponentDigits) return nullptr;
        const auto exponent = static_cast<int64_t>(leading_digits_value(digits, n));
        q += exponent_negative ? -exponent : exponent;
        number_end = x + n;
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
        const char* x = number_end + !is_sign(c);
        const bool exponent_negative = *x == '-';
        x += is_sign(*x);
        const uint64_t digits = load_eight(x) ^ kAsciiZeros;
        const int n = leading_digit_count(digits);
        if (n == 0 || n > kMaxFastExponentDigits) return nullptr;
        const auto exponent = static_cast<int64_t>(leading_digits_value(digits, n));
        const int64_t q = (exponent_negative ? -exponent : exponent) - kFractionDigits;
        number_end = x + n;
        if (faults != 0 || !value_ends_here(number_end)) return nullptr;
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

// ---- Records ---------------------------------------------------------------

// Any decimal spelling (decimal_spelling) that ends where a value may end.
[[gnu::noinline]] const char* any_decimal_value(const char* p, double& value) {
    int layout = kNoLayout;
    const char* const after = decimal_spelling(p, value, layout);
    if (after == nullptr || !value_ends_here(after)) return nullptr;
    return after;
}

constexpr uint64_t kEightBlanks = 0x2020202020202020u;
constexpr uint64_t kSignPlaceBits =
    (uint64_t{1} << ' ') | (uint64_t{1} << '+') | (uint64_t{1} << '-');

// The first byte of the next value after a value's end at p, when one
// `separator` byte and blanks, or blanks alone, stand between: the usual
// separations. Whatever else stands there is left for the value readers to
// decline. One separator is a predicted jump, so that the next value's place
// waits for no load.
inline const char* after_separation(const char* p, char separator) {
    if (*p == separator && p[1] > ',') [[likely]] {
        return p + 1;
    }
    p += *p == separator;
    return p + std::countr_zero(load_eight(p) ^ kEightBlanks) / 8;
}

// The gap of right-aligned columns at p, the end of a value: the count of
// bytes from there to the next value's first digit (or point), blanks and a
// sign's place, when at least two blanks stand first; otherwise 0, for values
// that stand behind one separator with their signs.
inline int right_aligned_gap(const char* p) {
    if (p[0] != ' ' || p[1] != ' ') return 0;
    const int blanks = std::countr_zero(load_eight(p) ^ kEightBlanks) / 8;
    if (blanks == 8) return 0;
    const char c = p[blanks];
    if (is_digit(c) || c == '.') return blanks;
    return is_sign(c) && blanks < 7 ? blanks + 1 : 0;
}

// A reader of the digits of one layout, from the byte after the sign: the end
// of the value text, or nullptr.
using DigitsReader = const char* (*)(const char* s, uint64_t negative, uint64_t faults,
                                     double& value);

// Where a run of values stopped: the end of the last value read, and the
// index of the next.
struct ValuesRead {
    const char* end;
    int next;
};

// Bytes that read_in_layout wants before `end` when it starts: each value
// takes less than its window and the separation before it at most nine
// bytes, and the last value read needs its whole window.
constexpr ptrdiff_t kLayoutLoopBytes = 8 * (kFastRealWindow + 16);

// Reads values k.. of a record with `Reader` inlined; when the values stand
// with their signs (gap 0) behind the usual separation, a value it declines
// is tried as any decimal spelling. When they are right-aligned, each stands
// `gap` bytes after the last value's end (blanks, then a blank or the sign).
// Stops at the first value not read. p, the end of the value before, must
// have kLayoutLoopBytes before `end`.
template <DigitsReader Reader>
ValuesRead read_in_layout(const char* p, char separator, int gap, int k, double reals[8]) {
    const char* q = p;
    // One count of the values, the place of the next one's double.
    double* value = reals + k;
    double* const values_end = reals + 8;
    if (gap == 0) {
        for (; value != values_end; ++value) {
            const char* const t = after_separation(q, separator);
            // A '+' is left to any_decimal_value.
            const uint64_t negative = *t == '-';
            const char* const s = t + negative;
            const char* after = Reader(s, negative, 0, *value);
            if (after == nullptr) after = any_decimal_value(t, *value);
            if (after == nullptr) break;
            q = after;
        }
    } else {
        const uint64_t blank_bytes = (uint64_t{1} << (8 * (gap - 1))) - 1;
        for (; value != values_end; ++value) {
            const char* const s = q + gap;
            // The sign's place holds a blank, '+' or '-', tested as a bit:
            // a jump on it would be mispredicted half the time.
            const auto sign = static_cast<unsigned char>(s[-1]);
            const uint64_t faults = ((load_eight(q) ^ kEightBlanks) & blank_bytes) | (sign >> 6) |
                                    (((kSignPlaceBits >> (sign & 63)) & 1) ^ 1);
            const char* const after = Reader(s, sign == '-', faults, *value);
            if (after == nullptr) break;
            q = after;
        }
    }
    return {q, static_cast<int>(value - reals)};
}

using LayoutLoop = ValuesRead (*)(const char* p, char separator, int gap, int k, double reals[8]);

// The loops of the layouts, by layout + kMaxFixedDecimals, as kLayoutReaders.
template <int... F, int... K>
constexpr std::array<LayoutLoop, sizeof...(F) + 1 + sizeof...(K)> layout_loops(
    std::integer_sequence<int, F...>, std::integer_sequence<int, K...>) {
    return {&read_in_layout<&fixed_digits<kMaxFixedDecimals - F>>...,
            &read_in_layout<&single_digit_decimal>, &read_in_layout<&scientific_digits<K + 1>>...};
}
constexpr auto kLayoutLoops = layout_loops(std::make_integer_sequence<int, kMaxFixedDecimals>(),
                                           std::make_integer_sequence<int, kMaxExactDigits - 1>());

// A real of a record at p in [p, end) that the fast readers declined or had
// no window for: the value text up to its end, by parse_real. Returns the
// end of the value text, or nullptr when the text is no real or its end is
// not within [p, end).
const char* real_by_text(const char* p, const char* end, double& value) {
    const char* value_end = p;
    while (value_end < end && !value_ends_at(value_end, end)) ++value_end;
    if (value_end == end) return nullptr;
    if (parse_real(std::string_view(p, static_cast<size_t>(value_end - p)), value) !=
        ReadStatus::Ok) {
        return nullptr;
    }
    return value_end;
}

// The id of a record at p (the first byte of its text) in [p, end): an
// unsigned id of up to eight digits eight bytes at once, any other the long
// way. Returns the end of the value text, or nullptr when the text is no
// 32-bit integer or its end is not within [p, end).
inline const char* record_id(const char* p, const char* end, int32_t& id) {
    if (end - p >= 8) {
        const uint64_t digits = load_eight(p) ^ kAsciiZeros;
        const int count = leading_digit_count(digits);
        if (count > 0 && value_ends_at(p + count, end)) {
            id = static_cast<int32_t>(leading_digits_value(digits, count));
            return p + count;
        }
    }
    bool negative = false;
    if (is_sign(*p)) negative = *p++ == '-';
    const char* digits = p;
    uint64_t magnitude = 0;
    while (p < end && is_digit(*p) && p - digits < 11) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p == digits || !value_ends_at(p, end)) return nullptr;
    const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    id = static_cast<int32_t>(v);
    return p;
}

// The first byte of the value after a value's end at p: past blanks and
// tabs with at most one comma among them. nullptr when the line or the
// buffered bytes end first, or a second comma would make a null value.
// `padded` says that values of this record have stood behind two blanks:
// right-aligned columns, whose values take one blank or two by their sign.
inline const char* next_value(const char* p, const char* end, bool& padded) {
    // The usual separators, one blank, tab or comma, or a run of blanks,
    // stand before a value's sign, point or digit, all of which lie above
    // the comma (and the blanks and line ends below it); '+' and anything
    // else take the loops. One separator is a predicted jump, so that the
    // next value's address waits for no load; blanks before right-aligned
    // values are counted, not looped over or guessed at.
    if (end - p > 8) {
        if (!padded) {
            if ((*p == ' ' || *p == '\t' || *p == ',') && p[1] > ',') return p + 1;
        }
        const int blanks = std::countr_zero(load_eight(p) ^ 0x2020202020202020u) / 8;
        if (blanks > 0 && blanks < 8 && p[blanks] > ',') {
            padded |= blanks > 1;
            return p + blanks;
        }
    }
    while (p < end && is_blank(*p)) ++p;
    if (p < end && *p == ',') {
        ++p;
        while (p < end && is_blank(*p)) ++p;
    }
    if (p == end || *p == ',' || *p == '\n' || *p == '\r') return nullptr;
    return p;
}

// Values k.. of a record from p, the end of the one before, with
// kLayoutLoopBytes before the end of the buffered bytes, in the layout of
// the first of them: the layout of the value there decides the reader of the
// rest, and its place how the values stand apart, and `form` learns them.
[[gnu::noinline]] ValuesRead read_by_new_layout(const char* p, char separator, int k,
                                                double reals[8], RecordForm& form) {
    const int gap = right_aligned_gap(p);
    const char* const t = gap == 0 ? after_separation(p, separator) : p + gap - is_sign(p[gap - 1]);
    const int layout = layout_at(t);
    form = RecordForm{static_cast<int8_t>(layout), static_cast<int8_t>(gap), true};
    return kLayoutLoops[static_cast<size_t>(layout + kMaxFixedDecimals)](p, separator, gap, k,
                                                                         reals);
}

}  // namespace

const char* fast_real(const char* p, double& value) {
    int layout = kNoLayout;
    return decimal_spelling(p, value, layout);
}

const char* scan_record(const char* p, const char* end, int32_t& id, double reals[8],
                        RecordForm& form) {
    for (;;) {
        // Right-aligned ids stand behind runs of blanks, passed eight at a
        // time.
        if (p < end && *p == ' ') {
            while (end - p >= 8) {
                const uint64_t other = load_eight(p) ^ kEightBlanks;
                if (other != 0) {
                    p += std::countr_zero(other) / 8;
                    break;
                }
                p += 8;
            }
        }
        while (p < end && is_blank(*p)) ++p;
        if (p == end) return nullptr;
        if (*p == '\n') {
            ++p;
        } else if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            p += 2;
        } else {
            break;
        }
    }

    p = record_id(p, end, id);
    if (p == nullptr) return nullptr;

    int k = 0;
    // The usual line: one separator (a blank, a tab or a comma, the same
    // throughout) before each value, every value in the printf spelling.
    // Each such value and its separator take at most 16 bytes, and the
    // spelling reads up to 17 bytes past the separator; with room for eight
    // of them buffered this loop needs no bound checks. Lines of another
    // layout than the last record's go to the loops below.
    const char separator = *p;
    if ((!form.known || form.layout == kPrintfDecimals) &&
        end - p > 8 * (kPrintfSpellingBytes + 1) &&
        (separator == ' ' || separator == '\t' || separator == ',')) {
        for (; k < 8; ++k) {
            if (*p != separator) break;
            const char* after = printf_spelling(p + 1, reals[k]);
            if (after == nullptr) break;
            p = after;
        }
        // % .8e, seen at its first positive value, keeps the digits of every
        // value at the same place behind the separator.
        if (k < 8 && *p == separator && p[1] == ' ') {
            for (; k < 8; ++k) {
                if (*p != separator) break;
                const char* after = blank_signed_printf_spelling(p + 1, reals[k]);
                if (after == nullptr) break;
                p = after;
            }
        }
        if (k == 8) {
            if (!form.known) form = RecordForm{kPrintfDecimals, 0, true};
            return p;
        }
    }
    // A line of one layout: the last record's is tried first.
    if (end - p >= kLayoutLoopBytes) {
        ValuesRead read{p, k};
        if (form.known) {
            read = kLayoutLoops[static_cast<size_t>(form.layout + kMaxFixedDecimals)](
                p, separator, form.gap, k, reals);
        }
        if (read.next == k) read = read_by_new_layout(p, separator, k, reals, form);
        if (read.next == 8) return read.end;
        p = read.end;
        k = read.next;
    }
    // Any other line: the layout of its first real there, then that of the
    // last one, is tried first.
    bool layout_known = false;
    int layout = kNoLayout;
    bool padded = false;
    for (; k < 8; ++k) {
        p = next_value(p, end, padded);
        if (p == nullptr) return nullptr;
        if (end - p >= kFastRealWindow) {
            if (!layout_known) {
                layout = layout_at(p);
                layout_known = true;
            }
            if (layout == kPrintfDecimals) {
                if (const char* after = printf_spelling(p, reals[k])) {
                    p = after;
                    continue;
                }
            } else if (layout != kNoLayout) {
                const FixedSpelling spelling =
                    kLayoutReaders[static_cast<size_t>(layout + kMaxFixedDecimals)];
                if (const char* after = spelling(p, reals[k])) {
                    p = after;
                    continue;
                }
            }
            const char* after = decimal_spelling(p, reals[k], layout);
            if (after != nullptr && value_ends_at(after, end)) {
                p = after;
                continue;
            }
        }
        p = real_by_text(p, end, reals[k]);
        if (p == nullptr) return nullptr;
    }
    return p;
}
