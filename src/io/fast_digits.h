#pragma once

/// Digits read eight bytes at a time (SWAR), or sixteen with SSE2.
///
/// Internal to the fast tier (record_fast_path.h): included by
/// record_fast_path.cpp alone, whose hot loops inline all of it.

#include <cstdint>
#include <cstring>

// Sixteen bytes at once with SSE2, which every x86-64 has; elsewhere, or
// built with STARPROFILE_PORTABLE_DIGITS, eight at a time, to the same
// values.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(STARPROFILE_PORTABLE_DIGITS)
#define STARPROFILE_SIXTEEN_BYTES
#include <emmintrin.h>
#endif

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

}  // namespace
