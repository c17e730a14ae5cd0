#pragma once

#include <cstdint>
#include <string_view>

#include "io/read_status.h"

/// One complete value text (no separators in it) converted by the list
/// grammar (free_format_input.h): the conversions every reader of values
/// calls, the fast tier's fallbacks included.

/// A real: the nearest double, the fast tier first (record_fast_path.h),
/// then the normalised spelling (slow_conversion.h). Ok or BadReal.
ReadStatus parse_real(std::string_view text, double& value);

/// parse_real without its fast path for plain decimal texts: every form
/// through one normalised spelling. Gives bit for bit what parse_real gives.
ReadStatus parse_real_slow(std::string_view text, double& value);

/// An integer in the 32-bit signed range: Ok, BadInteger or IntegerOverflow.
ReadStatus parse_integer(std::string_view text, int32_t& value);

/// An integer text by the same grammar (optional sign, decimal digits) in
/// the 64-bit signed range: Ok, BadInteger or IntegerOverflow.
ReadStatus parse_integer64(std::string_view text, int64_t& value);
