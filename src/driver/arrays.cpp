#include "driver/arrays.h"

#include <cerrno>
#include <new>
#include <stdexcept>

#include "driver/run_end.h"

namespace {

template <typename T>
std::vector<T> reserve_array(size_t count, std::string_view place) {
    // The byte count is formed in 64 bits so that the message is right for any
    // count a 32-bit particle or annulus number can produce.
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
        report_allocation_failure(place, bytes, ENOMEM);
    } catch (const std::length_error&) {
        report_allocation_failure(place, bytes, ENOMEM);
    }
}

}  // namespace

std::vector<double> reserve_reals(size_t count, std::string_view place) {
    return reserve_array<double>(count, place);
}

std::vector<int32_t> reserve_integers(size_t count, std::string_view place) {
    return reserve_array<int32_t>(count, place);
}
