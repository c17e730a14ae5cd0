#pragma once

#include <cstdint>
#include <string_view>

/// What a read of values by the list grammar gives: the leaf header every
/// tier of the readers includes, so that none of them includes a facade.

enum class ValueKind : uint8_t { Integer, Real };

enum class ReadStatus : uint8_t {
    Ok,
    BadReal,          // text where a real is expected is not one
    BadInteger,       // text where an integer is expected is not one
    IntegerOverflow,  // an integer outside the 32-bit signed range
    EndOfFile,        // the data ended before the read had all its values
};

/// Human-readable text of a status, for error messages ("bad real number", ...).
std::string_view read_status_text(ReadStatus status);
