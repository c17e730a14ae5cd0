// The value grammar over arbitrary bytes: parse_real and parse_integer
// against the spelled-out grammar with glibc's correctly rounded strtod, and
// parse_real against its slow path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "io/free_format_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The input may hold zero bytes and control characters, which would cut or garble a message,
    // so every check prints this escaped copy. An empty input is tested as well.
    const std::string shown = fuzz::shown(text);

    double expected = 0.0;
    const ReadStatus expected_status = fuzz::reference_real(text, expected);
    double value = 0.0;
    const ReadStatus status = parse_real(text, value);
    FUZZ_CHECK(status == expected_status, "parse_real(\"%s\"): status %d, expected %d",
               shown.c_str(), static_cast<int>(status), static_cast<int>(expected_status));
    // Values are compared only after a success, since the reference leaves its output untouched
    // when it refuses a text.
    if (status == ReadStatus::Ok) {
        FUZZ_CHECK(fuzz::same_real(value, expected), "parse_real(\"%s\") = %a, nearest is %a",
                   shown.c_str(), value, expected);
    }

    double slow = 0.0;
    const ReadStatus slow_status = parse_real_slow(text, slow);
    FUZZ_CHECK(slow_status == status, "parse_real_slow(\"%s\"): status %d, parse_real %d",
               shown.c_str(), static_cast<int>(slow_status), static_cast<int>(status));
    // Stricter than the comparison with the reference: bits_of makes even the two NaNs agree bit
    // for bit, where same_real takes any NaN for another.
    if (status == ReadStatus::Ok) {
        FUZZ_CHECK(fuzz::bits_of(slow) == fuzz::bits_of(value),
                   "parse_real_slow(\"%s\") = %a, parse_real %a", shown.c_str(), slow, value);
    }

    // The status tells malformed text from a value out of range: "-2147483648" is Ok, "2147483648"
    // is IntegerOverflow and "1.5" is BadInteger.
    int32_t expected_integer = 0;
    const ReadStatus expected_integer_status = fuzz::reference_integer(text, expected_integer);
    int32_t integer = 0;
    const ReadStatus integer_status = parse_integer(text, integer);
    FUZZ_CHECK(integer_status == expected_integer_status,
               "parse_integer(\"%s\"): status %d, expected %d", shown.c_str(),
               static_cast<int>(integer_status), static_cast<int>(expected_integer_status));
    if (integer_status == ReadStatus::Ok) {
        // A double holds every 32-bit integer exactly, so the check that follows can use ==
        // without a tolerance. It also lets "-0" pass, which is -0.0 as a real and 0 as an
        // integer.
        FUZZ_CHECK(integer == expected_integer, "parse_integer(\"%s\") = %d, expected %d",
                   shown.c_str(), integer, expected_integer);
        // Every integer text is a real text of the same value.
        FUZZ_CHECK(status == ReadStatus::Ok && value == static_cast<double>(integer),
                   "integer text \"%s\" as a real: status %d, %a", shown.c_str(),
                   static_cast<int>(status), value);
    }
    return 0;
}
