#include "io/free_format_input.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <system_error>

#include "base/error.h"

namespace {

// Correct rounding of a decimal never needs more significant digits than
// this (a halfway point between two doubles has at most 767), provided a
// nonzero digit stands in for any nonzero digits cut off behind them.
constexpr size_t kMaxSignificantDigits = 800;

// Decimal exponents (of the first significant digit) beyond which the value
// is certainly infinite or certainly rounds to zero; between these and the
// double range from_chars decides.
constexpr int64_t kCertainlyInfinite = 310;
constexpr int64_t kCertainlyZero = -330;

// Exponent texts are read saturating: any exponent beyond this makes the
// value infinite or zero whatever the mantissa, even one of billions of digits.
constexpr int64_t kExponentCap = int64_t{1} << 50;

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_sign(char c) { return c == '+' || c == '-'; }

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;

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

// Reads the eight bytes at p as eight decimal digits, if they are.
inline bool eight_digits(const char* p, uint64_t& value) {
    const uint64_t chunk = load_eight(p);
    const uint64_t high_nibbles = chunk & 0xF0F0F0F0F0F0F0F0u;
    const uint64_t above_nine = ((chunk + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4;
    if ((high_nibbles | above_nine) != 0x3333333333333333u) return false;
    value = combine_eight_digits(chunk - 0x3030303030303030u);
    return true;
}

// Clinger's fast path for an unsigned plain decimal at p: digits with or
// without a point, an optional E exponent. When the significant digits form
// an integer w <= 2^53 and the power of ten q is exact, w * 10^q (or w / 10^-q)
// is one correctly rounded operation on exact operands, so it is the nearest
// double. Returns the end of the number, or nullptr when the form or the
// magnitudes need the general conversion. This is the form of nearly every
// catalogue value (%.8e), and far cheaper than from_chars.
inline const char* clinger_decimal(const char* p, const char* end, double& value) {
    uint64_t w = 0;
    int significant = 0;
    int64_t q = 0;
    bool any_digit = false;
    // A digit is significant from the first nonzero one on. That is not
    // "w != 0": 20 digits can wrap w to exactly 0 (18446744073709551616).
    while (p < end && is_digit(*p)) {
        w = w * 10 + static_cast<uint64_t>(*p - '0');
        if ((significant > 0 || *p != '0') && ++significant > 19) return nullptr;
        any_digit = true;
        ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        // The eight decimals of the usual %.8e form, all at once.
        uint64_t eight;
        if (w != 0 && significant <= 11 && end - p >= 8 && eight_digits(p, eight)) {
            w = w * 100000000 + eight;
            significant += 8;
            q -= 8;
            p += 8;
        }
        while (p < end && is_digit(*p)) {
            w = w * 10 + static_cast<uint64_t>(*p - '0');
            if ((significant > 0 || *p != '0') && ++significant > 19) return nullptr;
            --q;
            any_digit = true;
            ++p;
        }
    }
    // A text of more than 19 significant digits, where w could wrap, has
    // left above.
    if (!any_digit) return nullptr;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && is_sign(*p)) negative = *p++ == '-';
        const char* digits = p;
        int64_t e = 0;
        while (p < end && is_digit(*p) && p - digits < 6) {
            e = e * 10 + (*p - '0');
            ++p;
        }
        if (p == digits || (p < end && is_digit(*p))) return nullptr;
        q += negative ? -e : e;
    }
    if (w > (uint64_t{1} << 53)) return nullptr;
    if (w == 0) {
        value = 0.0;
        return p;
    }
    if (q < -kLargestExactPower || q > kLargestExactPower) return nullptr;
    const double m = static_cast<double>(w);
    value = q < 0 ? m / kExactPowersOfTen[-q] : m * kExactPowersOfTen[q];
    return p;
}

inline double signed_infinity(bool negative) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
}
inline double signed_zero(bool negative) { return negative ? -0.0 : 0.0; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

inline ReadStatus bad_value(ValueKind kind) {
    return kind == ValueKind::Integer ? ReadStatus::BadInteger : ReadStatus::BadReal;
}

// ---- Reading bytes of a TextSource --------------------------------------

// Makes at least one unread byte available; false at the end of data.
inline bool fill(TextSource& source) {
    if (source.pos < source.end) return true;
    size_t keep_from = source.end;
    return refill_text_source(source, keep_from) > 0;
}

// Makes the byte after source.pos available too (to tell a CR LF line end
// from a CR inside a value); false when the data ends before it.
bool fill_two(TextSource& source) {
    while (source.end - source.pos < 2) {
        size_t keep_from = source.pos;
        if (refill_text_source(source, keep_from) == 0) return false;
    }
    return true;
}

// Passes over the separator before a value: blanks, line ends (so empty and
// blank lines too) and at most one comma, none before a read's first value.
ReadStatus skip_to_value(TextSource& source, bool first_value, ValueKind kind) {
    bool comma_seen = first_value;
    for (;;) {
        if (!fill(source)) return ReadStatus::EndOfFile;
        const char* data = source.buffer.data();
        size_t i = source.pos;
        while (i < source.end && (is_blank(data[i]) || data[i] == '\n')) ++i;
        source.pos = i;
        if (i == source.end) continue;
        const char c = data[i];
        if (c == ',') {
            // Two commas, or one before the first value, would be a null
            // value, which this reader does not accept.
            if (comma_seen) return bad_value(kind);
            comma_seen = true;
            ++source.pos;
            continue;
        }
        if (c == '\r') {
            if (!fill_two(source)) return ReadStatus::Ok;  // a CR ending the data is a value byte
            if (source.buffer[source.pos + 1] == '\n') {
                source.pos += 2;
                continue;
            }
        }
        return ReadStatus::Ok;
    }
}

// Appends to the text of a value that outgrew the buffer; such a value is the
// one thing held whole, so memory decides how long it may be.
void set_aside(std::string& side, const char* data, size_t length) {
    try {
        side.append(data, length);
    } catch (const std::exception&) {
        throw_allocation_failure("reading a value longer than the read buffer",
                                 static_cast<uint64_t>(side.size()) + length);
    }
}

// The value text from source.pos up to its end (blank, tab, comma, LF, CR LF
// or the end of data), which is left unread. The text stays in the buffer;
// only a value that outgrows the whole buffer is collected in `side`.
std::string_view take_value_text(TextSource& source, std::string& side) {
    side.clear();
    bool spilled = false;
    size_t start = source.pos;
    size_t i = source.pos;
    for (;;) {
        const char* data = source.buffer.data();
        bool complete = false;
        while (i < source.end) {
            const char c = data[i];
            if (is_blank(c) || c == ',' || c == '\n') {
                complete = true;
                break;
            }
            if (c == '\r') {
                if (i + 1 == source.end) break;  // its line feed may follow
                if (data[i + 1] == '\n') {
                    complete = true;
                    break;
                }
            }
            ++i;
        }
        if (complete) break;
        if (source.end - start >= source.capacity) {
            set_aside(side, data + start, i - start);
            spilled = true;
            start = i;
        }
        size_t keep_from = start;
        source.pos = start;
        const size_t scanned = i - start;
        const size_t got = refill_text_source(source, keep_from);
        start = keep_from;
        i = start + scanned;
        if (got == 0) {
            i = source.end;  // the data ends inside the value (a last CR included)
            break;
        }
    }
    source.pos = i;
    const char* data = source.buffer.data();
    if (!spilled) return std::string_view(data + start, i - start);
    set_aside(side, data + start, i - start);
    return side;
}

// Discards everything up to and including the next line feed.
void discard_rest_of_line(TextSource& source) {
    while (fill(source)) {
        const char* data = source.buffer.data();
        const void* lf = std::memchr(data + source.pos, '\n', source.end - source.pos);
        if (lf != nullptr) {
            source.pos = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
            return;
        }
        source.pos = source.end;
    }
}

// ---- The record fast path -----------------------------------------------

// Bytes that a record scan may read past a value's first byte without a
// bound check: the printf spelling below, its sign and a CR LF after it.
constexpr ptrdiff_t kPrintfSpellingBytes = 17;

// The separators that end a value inside a line; a CR ends one only before
// an LF, which is tested apart.
inline bool is_separator_or_line_feed(char c) {
    return c == ' ' || c == '\n' || c == ',' || c == '\t';
}

// True when the value text before p has ended: a separator, an LF, or a CR
// LF. p and the byte after a CR must lie before `end`.
inline bool value_ends_at(const char* p, const char* end) {
    if (p == end) return false;
    if (is_separator_or_line_feed(*p)) return true;
    return *p == '\r' && p + 1 < end && p[1] == '\n';
}

// The spelling of nearly every catalogue value, printf's %.8e: an optional
// minus, d.dddddddde±dd, then the value's end. Needs kPrintfSpellingBytes
// readable bytes at p. The layout is checked eight bytes at a time and the
// checks are combined without branches, so that the random signs of
// mantissas and exponents cost no mispredicted jumps; only the outcome is a
// branch, and it is nearly always the same. The digits form an integer
// w < 10^9 and the power q = exponent - 8; within |q| <= 22 one
// multiplication or division of exact operands gives the nearest double
// (Clinger), beyond it the caller converts the text in full.
inline const char* printf_spelling(const char* p, double& value) {
    const bool negative = *p == '-';
    const char* s = p + negative;
    // Bytes 0-7, "d.dddddd": the digits and the point, less '0' and '.',
    // must be 0-9 and 0.
    const uint64_t head = load_eight(s) ^ 0x3030303030302E30u;
    // Bytes 8-15, "dde±ddT?": the digits less '0' 0-9, the exponent letter
    // in lower case less 'e' 0; the sign, the value's end and the byte after
    // it are tested apart.
    const uint64_t tail =
        ((load_eight(s + 8) | 0x200000u) ^ 0x0000303000653030u) & 0x0000FFFF00FFFFFFu;
    // 0 for '+' and 2 for '-'; the exponent's sign enters q as a product, not
    // a choice, so that no jump depends on it.
    const unsigned exponent_sign = static_cast<unsigned char>(s[11] - '+');
    const bool form = (bytes_above(head, 0x0909090909090009u) |
                       bytes_above(tail, 0x0000090900000909u) | (exponent_sign & 0xFDu)) == 0;
    const int64_t exponent = static_cast<int64_t>(((tail >> 32) & 0xFF) * 10 + (tail >> 40));
    const int64_t q = (1 - static_cast<int64_t>(exponent_sign)) * exponent - 8;
    const bool exact_power =
        static_cast<uint64_t>(q + kLargestExactPower) <= uint64_t{2} * kLargestExactPower;
    if (!(form & exact_power) || !value_ends_at(s + 14, s + 16)) return nullptr;
    const uint64_t eight = combine_eight_digits(load_eight(s + 2) - 0x3030303030303030u);
    const double m = static_cast<double>((head & 0xFF) * uint64_t{100000000} + eight);
    const double magnitude_value = q < 0 ? m / kExactPowersOfTen[-q] : m * kExactPowersOfTen[q];
    value = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude_value) |
                                  (uint64_t{negative} << 63));
    return s + 14;
}

// A plain decimal at p in [p, end) (optional sign, then a digit or a point)
// by Clinger's path or from_chars, which find the number's end themselves and
// so save a scan of the text. `accept(number_end)` says whether the number
// may end there. Returns the end, or nullptr with `value` untouched when the
// text needs the full grammar: from_chars takes no '+' and knows nothing of
// the D or sign-only exponents, nor of a number that does not end where
// `accept` wants it.
template <typename Accept>
inline const char* plain_decimal(const char* p, const char* end, double& value, Accept accept) {
    if (p == end) return nullptr;
    const char* first = *p == '+' ? p + 1 : p;
    const char* after_sign = *p == '+' || *p == '-' ? p + 1 : p;
    if (after_sign == end || !(is_digit(*after_sign) || *after_sign == '.')) return nullptr;
    double magnitude = 0.0;
    const char* number_end = clinger_decimal(after_sign, end, magnitude);
    if (number_end != nullptr && accept(number_end)) {
        value = *p == '-' ? -magnitude : magnitude;
        return number_end;
    }
    double converted = 0.0;
    const auto result = std::from_chars(first, end, converted);
    if (result.ec != std::errc() || !accept(result.ptr)) return nullptr;
    value = converted;
    return result.ptr;
}

// One real of a record at p (the first byte of its text) in [p, end):
// the printf spelling, Clinger's path, from_chars, and the full grammar, in
// that order. Returns the end of the value text, or nullptr when the text is
// no real or its end is not within [p, end).
inline const char* record_real(const char* p, const char* end, double& value) {
    if (end - p >= kPrintfSpellingBytes) {
        if (const char* after = printf_spelling(p, value)) return after;
    }
    if (const char* number_end = plain_decimal(
            p, end, value, [end](const char* at) { return value_ends_at(at, end); })) {
        return number_end;
    }
    const char* value_end = p;
    while (value_end < end && !value_ends_at(value_end, end)) ++value_end;
    if (value_end == end) return nullptr;
    if (parse_real_slow(std::string_view(p, static_cast<size_t>(value_end - p)), value) !=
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
        const uint64_t digits = load_eight(p) ^ 0x3030303030303030u;
        // The lowest marked byte is the first that is no digit; bytes above
        // it may be marked wrongly, which does not matter here. Eight digits
        // leave no mark: count is 8.
        const uint64_t marks = bytes_above(digits, 0x0909090909090909u);
        const int count = std::countr_zero(marks) / 8;
        if (count > 0 && value_ends_at(p + count, end)) {
            // Shifted up, the digits end at the eighth byte and zeros lead.
            id = static_cast<int32_t>(combine_eight_digits(digits << (8 * (8 - count))));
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

// A catalogue record read straight from the buffered bytes [p, end): blank
// and empty lines, then nine values on one line. Returns the end of the
// ninth value, or nullptr for anything else (a record over several lines, a
// bad value, a comma out of place, a line reaching past `end`): the general
// reader then reads the record again from p and gives the same values and
// the exact status. `end` is the end of the buffered bytes, not of a line, so
// that the line is scanned once, by the values themselves.
const char* parse_record(const char* p, const char* end, int32_t& id, double reals[8]) {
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
    // The usual line: one blank before each value, every value in the
    // printf spelling. Each such value and its blank take at most 16 bytes,
    // and the spelling reads up to 17 bytes past the blank; with room for
    // eight of them buffered this loop needs no bound checks. At the first
    // value of another form the loop below takes over.
    if (end - p > 8 * (kPrintfSpellingBytes + 1)) {
        for (; k < 8; ++k) {
            if (*p != ' ') break;
            const char* after = printf_spelling(p + 1, reals[k]);
            if (after == nullptr) break;
            p = after;
        }
    }
    for (; k < 8; ++k) {
        // The usual separator is one blank before a value's sign, point or
        // digit, all of which lie above the comma (and the blanks and line
        // ends below it); '+' and anything else take the loops.
        if (p + 1 < end && *p == ' ' && p[1] > ',') {
            ++p;
        } else {
            while (p < end && is_blank(*p)) ++p;
            if (p < end && *p == ',') {
                ++p;
                while (p < end && is_blank(*p)) ++p;
            }
            if (p == end || *p == ',' || *p == '\n' || *p == '\r') return nullptr;
        }
        p = record_real(p, end, reals[k]);
        if (p == nullptr) return nullptr;
    }
    return p;
}

// Bytes that read_particle_record wants buffered ahead of a record before it
// scans it; a record line longer than this that meets the buffer's end is
// read by the general reader.
constexpr size_t kRecordLookahead = 4096;

constexpr ValueKind kRecordKinds[9] = {ValueKind::Integer, ValueKind::Real, ValueKind::Real,
                                       ValueKind::Real,    ValueKind::Real, ValueKind::Real,
                                       ValueKind::Real,    ValueKind::Real, ValueKind::Real};

}  // namespace

std::string_view read_status_text(ReadStatus status) {
    switch (status) {
        case ReadStatus::Ok: return "no error";
        case ReadStatus::BadReal: return "bad real number";
        case ReadStatus::BadInteger: return "bad integer";
        case ReadStatus::IntegerOverflow: return "integer overflow";
        case ReadStatus::EndOfFile: return "end of file";
    }
    return "unknown read status";
}

ReadStatus parse_real_slow(std::string_view text, double& value) {
    const size_t n = text.size();
    size_t i = 0;
    bool negative = false;
    if (i < n && is_sign(text[i])) negative = text[i++] == '-';

    if (i < n && !is_digit(text[i]) && text[i] != '.') {
        const std::string_view word = text.substr(i);
        if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
            value = signed_infinity(negative);
            return ReadStatus::Ok;
        }
        if (equals_ignoring_case(word, "nan")) {
            value = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
            return ReadStatus::Ok;
        }
        return ReadStatus::BadReal;
    }

    const size_t int_begin = i;
    while (i < n && is_digit(text[i])) ++i;
    const size_t int_end = i;
    size_t frac_begin = i, frac_end = i;
    if (i < n && text[i] == '.') {
        frac_begin = ++i;
        while (i < n && is_digit(text[i])) ++i;
        frac_end = i;
    }
    if (int_end == int_begin && frac_end == frac_begin) return ReadStatus::BadReal;

    int64_t exponent = 0;
    if (i < n) {
        const char c = text[i];
        bool exponent_negative = false;
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
            ++i;
            if (i < n && is_sign(text[i])) exponent_negative = text[i++] == '-';
        } else if (is_sign(c)) {
            exponent_negative = c == '-';
            ++i;
        } else {
            return ReadStatus::BadReal;
        }
        const size_t exponent_begin = i;
        for (; i < n && is_digit(text[i]); ++i) {
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == exponent_begin || i != n) return ReadStatus::BadReal;
        if (exponent_negative) exponent = -exponent;
    }

    // Decimal exponent of the first significant digit: it alone decides the
    // values beyond the double range, whatever the count of digits.
    size_t first = int_begin;
    while (first < int_end && text[first] == '0') ++first;
    int64_t leading_exponent;
    if (first < int_end) {
        leading_exponent = static_cast<int64_t>(int_end - first) - 1;
    } else {
        first = frac_begin;
        while (first < frac_end && text[first] == '0') ++first;
        if (first == frac_end) {
            value = signed_zero(negative);
            return ReadStatus::Ok;
        }
        leading_exponent = -static_cast<int64_t>(first - frac_begin) - 1;
    }
    leading_exponent += exponent;
    if (leading_exponent > kCertainlyInfinite) {
        value = signed_infinity(negative);
        return ReadStatus::Ok;
    }
    if (leading_exponent < kCertainlyZero) {
        value = signed_zero(negative);
        return ReadStatus::Ok;
    }

    // The normalised spelling -D.DDDDe<leading_exponent> that from_chars reads.
    char normal[kMaxSignificantDigits + 32];
    size_t length = 0;
    if (negative) normal[length++] = '-';
    const size_t digits_begin = length;
    size_t digit_count = 0;
    bool nonzero_cut = false;
    auto take_digits = [&](size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) {
            if (digit_count < kMaxSignificantDigits) {
                normal[length++] = text[j];
                if (digit_count == 0) normal[length++] = '.';
                ++digit_count;
            } else if (text[j] != '0') {
                nonzero_cut = true;
                return;
            }
        }
    };
    if (first < int_end) {
        take_digits(first, int_end);
        take_digits(frac_begin, frac_end);
    } else {
        take_digits(first, frac_end);
    }
    if (nonzero_cut) {
        normal[length++] = '1';
    } else {
        while (length > digits_begin + 2 && normal[length - 1] == '0') --length;
        if (normal[length - 1] == '.') --length;
    }
    normal[length++] = 'e';
    const auto written = std::to_chars(normal + length, normal + sizeof normal, leading_exponent);
    const char* normal_end = written.ptr;

    double converted = 0.0;
    const auto result = std::from_chars(normal, normal_end, converted);
    if (result.ec == std::errc::result_out_of_range) {
        // libstdc++ leaves the value unset for results beyond the double
        // range or below the smallest subnormal.
        value = leading_exponent >= 0 ? signed_infinity(negative) : signed_zero(negative);
        return ReadStatus::Ok;
    }
    if (result.ec != std::errc() || result.ptr != normal_end) return ReadStatus::BadReal;
    value = converted;
    return ReadStatus::Ok;
}

ReadStatus parse_real(std::string_view text, double& value) {
    const char* p = text.data();
    const char* last = p + text.size();
    if (p == last) return ReadStatus::BadReal;
    if (plain_decimal(p, last, value, [last](const char* at) { return at == last; })) {
        return ReadStatus::Ok;
    }
    return parse_real_slow(text, value);
}

ReadStatus parse_integer(std::string_view text, int32_t& value) {
    const size_t n = text.size();
    size_t i = 0;
    bool negative = false;
    if (i < n && is_sign(text[i])) negative = text[i++] == '-';
    if (i == n) return ReadStatus::BadInteger;
    for (size_t j = i; j < n; ++j) {
        if (!is_digit(text[j])) return ReadStatus::BadInteger;
    }
    while (i < n && text[i] == '0') ++i;
    if (n - i > 10) return ReadStatus::IntegerOverflow;
    int64_t magnitude = 0;
    for (; i < n; ++i) magnitude = magnitude * 10 + (text[i] - '0');
    const int64_t v = negative ? -magnitude : magnitude;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return ReadStatus::IntegerOverflow;
    }
    value = static_cast<int32_t>(v);
    return ReadStatus::Ok;
}

ReadStatus read_values(TextSource& source, const ValueKind* kinds, int count, int32_t* integers,
                       double* reals) {
    std::string side;
    int integer_index = 0;
    int real_index = 0;
    for (int v = 0; v < count; ++v) {
        ReadStatus status = skip_to_value(source, v == 0, kinds[v]);
        if (status != ReadStatus::Ok) return status;
        const std::string_view text = take_value_text(source, side);
        if (kinds[v] == ValueKind::Integer) {
            status = parse_integer(text, integers[integer_index++]);
        } else {
            status = parse_real(text, reals[real_index++]);
        }
        if (status != ReadStatus::Ok) return status;
    }
    discard_rest_of_line(source);
    return ReadStatus::Ok;
}

ReadStatus read_particle_record(TextSource& source, int32_t& id, double reals[8]) {
    const size_t buffered = source.end - source.pos;
    if (buffered < kRecordLookahead && buffered < source.capacity && !source.at_eof) {
        size_t keep_from = source.pos;
        refill_text_source(source, keep_from);
    }
    const char* const data = source.buffer.data();
    const char* const end = data + source.end;
    const char* const after = parse_record(data + source.pos, end, id, reals);
    if (after == nullptr) return read_values(source, kRecordKinds, 9, &id, reals);
    // The ninth value ends at a separator, LF or CR LF; the rest of its line
    // goes.
    if (*after == '\n') {
        source.pos = static_cast<size_t>(after - data) + 1;
        return ReadStatus::Ok;
    }
    source.pos = static_cast<size_t>(after - data);
    discard_rest_of_line(source);
    return ReadStatus::Ok;
}
