#include "base/arrays.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "base/error.h"

namespace {

// Arrays from this size on are large enough for the kernel's huge pages to
// pay: below it the few page faults cost nothing worth saving.
constexpr size_t kHugePageWorthyBytes = size_t{8} << 20;

// Asks the kernel to back the array with huge pages where it can. Zeroing a
// particle array otherwise costs one page fault per 4 KiB page, and at 10^7
// particles those faults took longer than reading the catalogue's numbers.
// Only a hint: whether it is followed, or the call fails, changes nothing
// but the time.
}  // namespace

void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < kHugePageWorthyBytes) return;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const uintptr_t page_bytes = static_cast<uintptr_t>(page);
    const uintptr_t first = reinterpret_cast<uintptr_t>(data);
    const uintptr_t start = (first + page_bytes - 1) / page_bytes * page_bytes;
    const uintptr_t end = (first + bytes) / page_bytes * page_bytes;
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

namespace {

template <typename T>
std::vector<T> reserve_array(size_t count, std::string_view place) {
    // The byte count is formed in 64 bits so that the message is right for any
    // count a 32-bit particle or annulus number can produce.
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    std::vector<T> array;
    try {
        array.reserve(count);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure(std::string(place), bytes);
    } catch (const std::length_error&) {
        throw_allocation_failure(std::string(place), bytes);
    }
    // The storage is reserved but not yet touched: the advice comes before the
    // zeros, which bring in the pages. Within the capacity resize allocates
    // nothing and cannot fail.
    advise_huge_pages(array.data(), count * sizeof(T));
    array.resize(count);
    return array;
}

}  // namespace

std::vector<double> reserve_reals(size_t count, std::string_view place) {
    return reserve_array<double>(count, place);
}

std::vector<double> reserve_reals_on_threads(size_t count, std::string_view place,
                                             Workers threads) {
    if (threads.count <= 1 || count * sizeof(double) < kHugePageWorthyBytes) {
        return reserve_array<double>(count, place);
    }
    std::vector<double> array;
    try {
        array.reserve(count);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure(std::string(place), static_cast<uint64_t>(count) * sizeof(double));
    } catch (const std::length_error&) {
        throw_allocation_failure(std::string(place), static_cast<uint64_t>(count) * sizeof(double));
    }
    advise_huge_pages(array.data(), count * sizeof(double));
    // The reserved storage is written on the threads before the vector's own
    // zeroing, which then finds every page present.
    unsigned char* storage = reinterpret_cast<unsigned char*>(array.data());
    parallel_ranges(count, threads, kMinParallelRange, [storage](size_t begin, size_t end) {
        std::memset(storage + begin * sizeof(double), 0, (end - begin) * sizeof(double));
    });
    array.resize(count);
    return array;
}

std::vector<int32_t> reserve_integers(size_t count, std::string_view place) {
    return reserve_array<int32_t>(count, place);
}

std::vector<int64_t> reserve_integers64(size_t count, std::string_view place) {
    return reserve_array<int64_t>(count, place);
}

std::unique_ptr<double[]> reserve_working_reals(size_t n, std::string_view place) {
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(double);
    if (n > SIZE_MAX / sizeof(double)) throw_allocation_failure(std::string(place), bytes);
    double* reals = new (std::nothrow) double[n];
    if (reals == nullptr) throw_allocation_failure(std::string(place), bytes);
    advise_huge_pages(reals, n * sizeof(double));
    return std::unique_ptr<double[]>(reals);
}

std::unique_ptr<int32_t[]> reserve_working_integers(size_t n, std::string_view place) {
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(int32_t);
    if (n > SIZE_MAX / sizeof(int32_t)) throw_allocation_failure(std::string(place), bytes);
    int32_t* integers = new (std::nothrow) int32_t[n];
    if (integers == nullptr) throw_allocation_failure(std::string(place), bytes);
    advise_huge_pages(integers, n * sizeof(int32_t));
    return std::unique_ptr<int32_t[]>(integers);
}
