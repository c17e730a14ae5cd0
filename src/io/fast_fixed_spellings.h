#pragma once

/// Reals of fixed layouts (printf's %.8e, scientific and fixed spellings of
/// one width), checked a word at a time, and the table of their readers.
///
/// Internal to the fast tier (record_fast_path.h): included by
/// record_fast_path.cpp alone, whose hot loops inline all of it.

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "io/fast_digits.h"
#include "io/fast_nearest_double.h"
#include "io/value_grammar.h"

namespace {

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
// joins the outcome. Without kValue it only checks the spelling and leaves
// `value` as it is: every such spelling is a real, whose value a caller that
// does not keep it need not convert.
template <bool kValue = true>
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
    if constexpr (!kValue) {
        if (!(form & !sign_fault) || !value_ends_at(s + 14, s + 16)) return nullptr;
        return s + 14;
    }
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

template <bool kValue = true>
[[gnu::always_inline]] inline const char* printf_spelling(const char* p, double& value) {
    static_assert(kPrintfSpellingBytes <= kFastRealWindow);
    // Held as a word: a flag byte that the compiler keeps on the stack and
    // reads back as a word cannot be forwarded from its store, and stalls.
    const uint64_t negative = *p == '-';
    return printf_digits<kValue>(p + negative, negative, false, value);
}

// printf's % .8e: the printf spelling behind a sign place that holds a blank
// or the minus, so that the digits stand one byte on whatever the sign.
template <bool kValue = true>
[[gnu::always_inline]] inline const char* blank_signed_printf_spelling(const char* p,
                                                                       double& value) {
    const uint64_t negative = *p == '-';
    return printf_digits<kValue>(p + 1, negative, (*p != ' ') & (*p != '-'), value);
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

// The N digits at `digits` appended to w (w = w 10^N + their number), eight
// at a time; a nonzero mark joins `faults` where a byte is no digit. Reads
// whole eight-byte words, so up to seven bytes past the digits.
template <int N>
[[gnu::always_inline]] inline void append_digits(const char* digits, uint64_t& w,
                                                 uint64_t& faults) {
    for (int chunk = 0; chunk < N / 8; ++chunk) {
        const uint64_t eight = load_eight(digits + 8 * chunk) ^ kAsciiZeros;
        faults |= bytes_above(eight, 0x0909090909090909u);
        w = w * kTenToTheEighth + combine_eight_digits(eight);
    }
    if constexpr (N % 8 != 0) {
        constexpr int kRest = N % 8;
        const uint64_t rest =
            (load_eight(digits + 8 * (N / 8)) ^ kAsciiZeros) & ((uint64_t{1} << (8 * kRest)) - 1);
        faults |= bytes_above(rest, 0x0909090909090909u);
        if constexpr (kRest == 1) {
            w = w * 10 + rest;
        } else if constexpr (kRest == 2) {
            w = w * 100 + (rest & 0xFF) * 10 + (rest >> 8);
        } else {
            w = w * kSmallPowersOfTen[kRest] + combine_eight_digits(rest << (8 * (8 - kRest)));
        }
    }
}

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
    append_digits<K >= 16 ? K - 16 : K>(digits, w, faults);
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
    append_digits<F>(fraction, w, faults);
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
    table[kMaxFixedDecimals + kPrintfDecimals] = &printf_spelling<true>;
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

}  // namespace
