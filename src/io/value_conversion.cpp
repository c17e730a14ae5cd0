/*
 * Converts one complete value text to a double or a 64-bit integer and reports the outcome as a
 * status. Reals try the fast conversion first and fall back to splitting the text by the grammar,
 * while integers are read digit by digit. The output is written only on Ok, so a caller's value
 * survives a failure.
 */
#include "io/value_conversion.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "io/record_fast_path.h"
#include "io/slow_conversion.h"
#include "io/value_grammar.h"

std::string_view read_status_text(ReadStatus status) {
    switch (status) {
        case ReadStatus::Ok:
            return "no error";
        case ReadStatus::BadReal:
            return "bad real number";
        case ReadStatus::BadInteger:
            return "bad integer";
        case ReadStatus::IntegerOverflow:
            return "integer overflow";
        case ReadStatus::EndOfFile:
            return "end of file";
    }
    return "unknown read status";
}

ReadStatus parse_real_slow(std::string_view text, double& value) {
    RealParts parts;
    if (!split_real(text, parts)) return ReadStatus::BadReal;
    switch (parts.word) {
        case RealWord::Infinity:
            value = parts.negative ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity();
            break;
        case RealWord::NaN:
            // The sign of a NaN shows in no comparison, so copysign sets it explicitly.
            value = std::copysign(std::numeric_limits<double>::quiet_NaN(),
                                  parts.negative ? -1.0 : 1.0);
            break;
        case RealWord::None:
            value = nearest_double_slowly(parts);
            break;
    }
    return ReadStatus::Ok;
}

ReadStatus parse_real(std::string_view text, double& value) {
    // The fast tier reads a window of bytes: a short text gets one, padded
    // with NULs, which end any number.
    if (text.size() <= static_cast<size_t>(kFastRealWindow)) {
        char padded[kFastRealWindow] = {};
        std::memcpy(padded, text.data(), text.size());
        double converted;
        // Accepted only if the conversion stopped exactly at the text's end; anything else is left
        // to the slow path, which also decides whether it is an error.
        if (fast_real(padded, converted) == padded + text.size()) {
            value = converted;
            return ReadStatus::Ok;
        }
    }
    return parse_real_slow(text, value);
}

ReadStatus parse_integer64(std::string_view text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return ReadStatus::BadInteger;
    // The magnitude of INT64_MIN, which a negative value may reach.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return ReadStatus::BadInteger;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so the magnitude cannot wrap. At 922337203685477580 a digit 8
        // still fits and reaches 2^63, while a 9 sets the overflow.
        if (magnitude > (kLimit - digit) / 10) {
            overflow = true;  // the digits still have to be checked
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (overflow || magnitude > (negative ? kLimit : kLimit - 1)) {
        return ReadStatus::IntegerOverflow;
    }
    // Negating in unsigned arithmetic keeps 2^63 well defined, and the cast turns it into
    // INT64_MIN.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return ReadStatus::Ok;
}
