#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

/// What a byte is to the splitting of a line into values, for every reader
/// of both grammars: blanks (space, tab), the comma, and the bytes that end
/// a value.

enum ByteClass : uint8_t { kValueByte = 0, kBlankByte = 1, kCommaByte = 2 };

constexpr std::array<uint8_t, 256> kByteClasses = [] {
    std::array<uint8_t, 256> classes{};
    classes[static_cast<unsigned char>(' ')] = kBlankByte;
    classes[static_cast<unsigned char>('\t')] = kBlankByte;
    classes[static_cast<unsigned char>(',')] = kCommaByte;
    return classes;
}();

inline uint8_t byte_class(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

/// The bytes that end a value inside a line. A CR ends one only before an LF,
/// which its callers test apart.
inline bool is_separator_or_line_feed(char c) {
    return c == ' ' || c == '\n' || c == ',' || c == '\t';
}

namespace separators_detail {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// The high bit of each byte of `word` equal to `byte`, and possibly of bytes
// above the first such one: the lowest bit set is exact.
inline uint64_t bytes_equal(uint64_t word, uint8_t byte) {
    const uint64_t v = word ^ (kOnes * byte);
    return (v - kOnes) & ~v & kHighBits;
}

// The first byte from p of those that `found` marks (the high bit of each,
// exact at the lowest) in the words of eight bytes before `end`, or where
// the whole words end: the caller's byte loop goes on from there.
template <typename Found>
inline const char* first_marked_byte(const char* p, const char* end, Found found) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const uint64_t marked = found(word);
            if (marked != 0) return p + (std::countr_zero(marked) >> 3);
            p += 8;
        }
    }
    return p;
}

}  // namespace separators_detail

/// The end of the value of a line starting at `p`: the first blank, tab or
/// comma, or `end`. Eight bytes a step while they last; values of printed
/// doubles are 10 to 25 bytes long.
inline const char* value_end(const char* p, const char* end) {
    using namespace separators_detail;
    p = first_marked_byte(p, end, [](uint64_t word) {
        return bytes_equal(word, ' ') | bytes_equal(word, '\t') | bytes_equal(word, ',');
    });
    while (p < end && byte_class(*p) == kValueByte) ++p;
    return p;
}

/// Past the blanks at p, at most up to `end`.
inline const char* skip_blanks(const char* p, const char* end) {
    while (p < end && is_blank(*p)) ++p;
    return p;
}

/// skip_blanks for long runs (right-aligned columns): eight spaces a step
/// while they last.
inline const char* skip_blank_run(const char* p, const char* end) {
    constexpr uint64_t kEightBlanks = 0x2020202020202020u;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word != kEightBlanks) break;
        p += 8;
    }
    return skip_blanks(p, end);
}

/// The end of the value at `p` among a block's lines, for scanners that find
/// a line's end by reading its values: the first blank, tab, comma, LF or CR
/// LF before `end`. nullptr where the value reaches `end` or meets another
/// byte below 14 (a lone CR, a control byte), which a line's own reader then
/// takes.
inline const char* value_end_in_lines(const char* p, const char* end) {
    using namespace separators_detail;
    p = first_marked_byte(p, end, [](uint64_t word) {
        // Bytes below 14 (tab, LF, CR and the rest), exact at the lowest.
        const uint64_t low = (word - kOnes * 14) & ~word & kHighBits;
        return low | bytes_equal(word, ' ') | bytes_equal(word, ',');
    });
    while (p < end && static_cast<unsigned char>(*p) >= 14 && *p != ' ' && *p != ',') ++p;
    if (p == end) return nullptr;
    if (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n') return p;
    return *p == '\r' && p + 1 < end && p[1] == '\n' ? p : nullptr;
}
