#pragma once

// Shared pieces of the fuzz targets: a failed check that libFuzzer reports as
// a crash, in-memory files, and a plain reference of the value grammar and
// the list reads, written from the rules and not from the reader's code, so
// that the fast reader is checked against something independent.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "io/free_format_input.h"

#define FUZZ_CHECK(condition, ...)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::fprintf(stderr, "\n");                                                        \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzz {

/// The text with every byte outside printable ASCII as \xNN, for messages.
inline std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && u != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

inline uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

/// A file in memory holding `bytes`, its offset at 0. Its name for open() is
/// /proc/self/fd/<fd>, which opens it afresh with an offset of its own.
inline int memory_file(std::string_view bytes) {
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create failed");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        FUZZ_CHECK(w > 0, "write to memfd failed");
        done += static_cast<size_t>(w);
    }
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0, "lseek failed");
    return fd;
}

inline std::string memory_file_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/// Buffer sizes for the readers: mostly tiny, so that values, line ends and
/// CR LF pairs fall across refills. 64 KiB stands in for the program's 1 MiB:
/// the code is the same, and a megabyte for every input would cost more time
/// than all the rest of a run.
inline size_t pick_buffer_bytes(uint8_t selector) {
    constexpr size_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 13, 16, 31, 64, 100, 257, 1000, 4096, 65536};
    return kSizes[selector % (sizeof kSizes / sizeof kSizes[0])];
}

// ---- The value grammar, spelled out --------------------------------------

inline bool digit(char c) { return c >= '0' && c <= '9'; }
inline bool sign(char c) { return c == '+' || c == '-'; }

inline bool same_word(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower[i]) return false;
    }
    return true;
}

enum class RealForm : uint8_t { NotAReal, Number, Infinity, NaN };

/// Recognises a real text and, for a number, spells it for strtod:
/// [-]<digits>.<digits>[e<sign><digits>], with a D exponent or a bare-sign
/// exponent turned into an e one. `negative` is the mantissa's sign.
inline RealForm recognise_real(std::string_view t, std::string& spelling, bool& negative) {
    spelling.clear();
    size_t i = 0;
    negative = false;
    if (i < t.size() && sign(t[i])) negative = t[i++] == '-';
    const std::string_view rest = t.substr(i);
    if (same_word(rest, "inf") || same_word(rest, "infinity")) return RealForm::Infinity;
    if (same_word(rest, "nan")) return RealForm::NaN;

    std::string mantissa;
    size_t digits = 0;
    while (i < t.size() && digit(t[i])) mantissa += t[i++], ++digits;
    if (i < t.size() && t[i] == '.') {
        mantissa += t[i++];
        while (i < t.size() && digit(t[i])) mantissa += t[i++], ++digits;
    }
    if (digits == 0) return RealForm::NotAReal;
    std::string exponent;
    if (i < t.size()) {
        const char c = t[i];
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
            ++i;
            if (i < t.size() && sign(t[i])) exponent += t[i++];
        } else if (sign(c)) {
            exponent += t[i++];
        } else {
            return RealForm::NotAReal;
        }
        const size_t first = i;
        while (i < t.size() && digit(t[i])) exponent += t[i++];
        if (i == first) return RealForm::NotAReal;
    }
    if (i != t.size()) return RealForm::NotAReal;
    spelling = negative ? "-0" : "0";
    spelling += mantissa;
    if (!exponent.empty()) spelling += "e" + exponent;
    return RealForm::Number;
}

/// The reference conversion: glibc's strtod, which rounds correctly to the
/// nearest for any length of digits and exponent.
inline ReadStatus reference_real(std::string_view text, double& value) {
    std::string spelling;
    bool negative = false;
    switch (recognise_real(text, spelling, negative)) {
        case RealForm::NotAReal:
            return ReadStatus::BadReal;
        case RealForm::Infinity:
            value = negative ? -HUGE_VAL : HUGE_VAL;
            return ReadStatus::Ok;
        case RealForm::NaN:
            value = std::nan("");
            return ReadStatus::Ok;
        case RealForm::Number:
            break;
    }
    char* end = nullptr;
    value = std::strtod(spelling.c_str(), &end);
    FUZZ_CHECK(end == spelling.c_str() + spelling.size(), "strtod stopped early in %s",
               spelling.c_str());
    return ReadStatus::Ok;
}

/// Optional sign and decimal digits; the range decided on the exact value.
inline ReadStatus reference_integer(std::string_view t, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && sign(t[i])) negative = t[i++] == '-';
    if (i == t.size()) return ReadStatus::BadInteger;
    for (size_t j = i; j < t.size(); ++j) {
        if (!digit(t[j])) return ReadStatus::BadInteger;
    }
    // Saturates far above the 32-bit range, so any count of digits is safe.
    int64_t magnitude = 0;
    for (; i < t.size(); ++i) {
        magnitude = magnitude * 10 + (t[i] - '0');
        if (magnitude > (int64_t{1} << 40)) magnitude = int64_t{1} << 40;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v < INT32_MIN || v > INT32_MAX) return ReadStatus::IntegerOverflow;
    value = static_cast<int32_t>(v);
    return ReadStatus::Ok;
}

/// Same result, same bits (a NaN only as a NaN).
inline bool same_real(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return bits_of(a) == bits_of(b);
}

// ---- List reads over a whole text ------------------------------------------

/// One read of `count` values from `text` at `pos` (the start of a line), by
/// the rules: blanks, tabs, line ends (LF or CR LF) and at most one comma
/// between values, no comma before the first; a value runs to a blank, tab,
/// comma, LF, CR LF or the end; after the last value the rest of its line
/// goes. `pos` is left after that line on success.
inline ReadStatus reference_read(std::string_view text, size_t& pos, const ValueKind* kinds,
                                 int count, int32_t* integers, double* reals) {
    int integer_index = 0;
    int real_index = 0;
    for (int v = 0; v < count; ++v) {
        const ReadStatus bad =
            kinds[v] == ValueKind::Integer ? ReadStatus::BadInteger : ReadStatus::BadReal;
        bool comma_seen = v == 0;
        for (;;) {
            if (pos == text.size()) return ReadStatus::EndOfFile;
            const char c = text[pos];
            if (c == ' ' || c == '\t' || c == '\n') {
                ++pos;
            } else if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
                pos += 2;
            } else if (c == ',') {
                if (comma_seen) return bad;
                comma_seen = true;
                ++pos;
            } else {
                break;
            }
        }
        const size_t start = pos;
        while (pos < text.size()) {
            const char c = text[pos];
            if (c == ' ' || c == '\t' || c == ',' || c == '\n') break;
            if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') break;
            ++pos;
        }
        const std::string_view value = text.substr(start, pos - start);
        const ReadStatus status = kinds[v] == ValueKind::Integer
                                      ? reference_integer(value, integers[integer_index++])
                                      : reference_real(value, reals[real_index++]);
        if (status != ReadStatus::Ok) return status;
    }
    const size_t lf = text.find('\n', pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    return ReadStatus::Ok;
}

}  // namespace fuzz
