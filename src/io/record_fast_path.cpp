#include "io/record_fast_path.h"

#include <fast_float/fast_float.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "io/free_format_input.h"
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

// ---- Conversion of a significand and a power of ten ------------------------

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;

// A significand of this many decimal digits always fits in 64 bits.
constexpr int kMaxExactDigits = 19;

// The double nearest to w * 10^q, w holding every significant digit. When w
// <= 2^53 and 10^|q| is exact, one correctly rounded operation on exact
// operands gives it (Clinger). Otherwise fast_float's Eisel-Lemire step
// does, or (in rare cases near a tie) reports that it cannot: then false, and
// the slow conversion decides. Below the subnormals it gives the signed
// zero, beyond the range the signed infinity, as the grammar wants.
//
// The sign is set as a bit, not by a choice: catalogue values have random
// signs, and a jump on them would be mispredicted half the time.
inline bool nearest_double_fast(uint64_t negative, uint64_t w, int64_t q, double& value) {
    double magnitude;
    if (w <= (uint64_t{1} << 53) && q >= -kLargestExactPower && q <= kLargestExactPower) {
        const double m = static_cast<double>(w);
        magnitude = q < 0 ? m / kExactPowersOfTen[-q] : m * kExactPowersOfTen[q];
    } else {
        const fast_float::adjusted_mantissa rounded =
            fast_float::compute_float<fast_float::binary_format<double>>(q, w);
        if (rounded.power2 < 0) return false;
        fast_float::to_float(false, rounded, magnitude);
    }
    value = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | (negative << 63));
    return true;
}

// ---- Reals of fixed layouts ---------------------------------------------

// True when the value text before p has ended: a separator, an LF, or a CR
// LF. p and the byte after a CR must lie before `end`.
inline bool value_ends_at(const char* p, const char* end) {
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
inline const char* printf_digits(const char* s, uint64_t negative, bool sign_fault, double& value) {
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
    const double magnitude_value = q < 0 ? m / kExactPowersOfTen[-q] : m * kExactPowersOfTen[q];
    value = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude_value) | (negative << 63));
    return s + 14;
}

inline const char* printf_spelling(const char* p, double& value) {
    static_assert(kPrintfSpellingBytes <= kFastRealWindow);
    // Held as a word: a flag byte that the compiler keeps on the stack and
    // reads back as a word cannot be forwarded from its store, and stalls.
    const uint64_t negative = *p == '-';
    return printf_digits(p + negative, negative, false, value);
}

// printf's % .8e: the printf spelling behind a sign place that holds a blank
// or the minus, so that the digits stand one byte on whatever the sign.
inline const char* blank_signed_printf_spelling(const char* p, double& value) {
    const uint64_t negative = *p == '-';
    return printf_digits(p + 1, negative, (*p != ' ') & (*p != '-'), value);
}

// Spellings of d.<K digits>e+dd: printf's %.<K>e with E, e, D or d for the e,
// a sign after it and two or three exponent digits, then the value's end;
// the Fortran E form 0.<K digits>E+dd too. Reads 30 bytes from p. Every byte
// of the layout is checked without a jump, the outcome alone is a branch, as
// in printf_spelling. Returns the end of the value text, or nullptr for any
// other text or a rounding the fast conversions leave open.
template <int K>
const char* scientific_spelling(const char* p, double& value) {
    static_assert(K >= 1 && K <= kMaxExactDigits - 1);
    const uint64_t negative = *p == '-';
    const char* const s = p + is_sign(*p);
    // High bits of the bytes that break the layout.
    uint64_t faults = bytes_above((load_eight(s) ^ 0x2E30u) & 0xFFFFu, 0x0009u);
    uint64_t w = static_cast<uint8_t>(s[0] - '0');
    for (int chunk = 0; chunk < K / 8; ++chunk) {
        const uint64_t digits = load_eight(s + 2 + 8 * chunk) ^ kAsciiZeros;
        faults |= bytes_above(digits, 0x0909090909090909u);
        w = w * 100000000 + combine_eight_digits(digits);
    }
    if constexpr (K % 8 != 0) {
        constexpr int kRest = K % 8;
        const uint64_t digits = load_eight(s + 2 + 8 * (K / 8)) ^ kAsciiZeros;
        const uint64_t rest = digits & ((uint64_t{1} << (8 * kRest)) - 1);
        faults |= bytes_above(rest, 0x0909090909090909u);
        w = w * kSmallPowersOfTen[kRest] + combine_eight_digits(rest << (8 * (8 - kRest)));
    }
    // "e+dd": the letter with the bits that tell E, e, D and d apart set,
    // less 'e', 0, and the digits less '0' 0-9; the sign less '+' 0 or 2.
    const char* const tail = s + 2 + K;
    const uint64_t exponent_bytes = ((load_eight(tail) | 0x21u) ^ 0x30300065u) & 0xFFFF00FFu;
    const unsigned exponent_sign = static_cast<unsigned char>(tail[1] - '+');
    faults |= bytes_above(exponent_bytes, 0x09090000u) | (exponent_sign & 0xFDu);
    if (faults != 0) return nullptr;
    auto exponent =
        static_cast<int64_t>(((exponent_bytes >> 16) & 0xFF) * 10 + (exponent_bytes >> 24));
    const char* end = tail + 4;
    if (is_digit(*end)) exponent = exponent * 10 + (*end++ - '0');
    if (!value_ends_at(end, end + 2)) return nullptr;
    const int64_t q = (exponent_sign != 0 ? -exponent : exponent) - K;
    double converted;
    if (!nearest_double_fast(negative, w, q, converted)) return nullptr;
    value = converted;
    return end;
}

// A reader of one fixed layout: the end of the value text, or nullptr.
using FixedSpelling = const char* (*)(const char* p, double& value);

// Spellings of <digits>.<F digits>: printf's %.<F>f, with at most seven
// digits before the point, then the value's end. Reads 30 bytes from p. The
// integer digits are counted, the rest has its place, and the layout is
// checked without a jump as in scientific_spelling.
template <int F>
const char* fixed_spelling(const char* p, double& value) {
    static_assert(F >= 1 && F + 7 <= kMaxExactDigits);
    const uint64_t negative = *p == '-';
    const char* const s = p + is_sign(*p);
    const uint64_t head = load_eight(s) ^ kAsciiZeros;
    const int integer_digits = leading_digit_count(head);
    if (integer_digits == 8 || ((head >> (8 * integer_digits)) & 0xFF) != ('.' ^ '0')) {
        return nullptr;
    }
    const char* const fraction = s + integer_digits + 1;
    uint64_t w = leading_digits_value(head, integer_digits);
    uint64_t faults = 0;
    for (int chunk = 0; chunk < F / 8; ++chunk) {
        const uint64_t digits = load_eight(fraction + 8 * chunk) ^ kAsciiZeros;
        faults |= bytes_above(digits, 0x0909090909090909u);
        w = w * 100000000 + combine_eight_digits(digits);
    }
    if constexpr (F % 8 != 0) {
        constexpr int kRest = F % 8;
        const uint64_t digits = load_eight(fraction + 8 * (F / 8)) ^ kAsciiZeros;
        const uint64_t rest = digits & ((uint64_t{1} << (8 * kRest)) - 1);
        faults |= bytes_above(rest, 0x0909090909090909u);
        w = w * kSmallPowersOfTen[kRest] + combine_eight_digits(rest << (8 * (8 - kRest)));
    }
    const char* const end = fraction + F;
    if (faults != 0 || !value_ends_at(end, end + 2)) return nullptr;
    double converted;
    if (!nearest_double_fast(negative, w, -F, converted)) return nullptr;
    value = converted;
    return end;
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
[[gnu::noinline]] const char* long_integer_spelling(const char* p, double& value) {
    const uint64_t negative = *p == '-';
    const char* const s = p + is_sign(*p);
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

[[gnu::always_inline]] inline const char* decimal_spelling(const char* p, double& value,
                                                           int& layout) {
    const uint64_t negative = *p == '-';
    const char* const s = p + is_sign(*p);

    const uint64_t head = load_eight(s) ^ kAsciiZeros;
    const int integer_digits = leading_digit_count(head);
    if (integer_digits == 8) {
        layout = kNoLayout;
        return long_integer_spelling(p, value);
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

// ---- Records ---------------------------------------------------------------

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

}  // namespace

const char* fast_real(const char* p, double& value) {
    int layout = kNoLayout;
    return decimal_spelling(p, value, layout);
}

const char* scan_record(const char* p, const char* end, int32_t& id, double reals[8]) {
    for (;;) {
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
    // of them buffered this loop needs no bound checks. At the first value
    // of another form the loop below takes over.
    const char separator = *p;
    if (end - p > 8 * (kPrintfSpellingBytes + 1) &&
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
