#include "base/arrays.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "base/error.h"

namespace {

// Arrays from this size on are zeroed on the threads that will use them:
// below it the few page faults cost less than waking the threads.
constexpr size_t kThreadedZeroBytes = size_t{8} << 20;

// Formed in 64 bits so that a failure's message is right for any count a
// 32-bit particle or annulus number can produce.
template <typename T>
uint64_t byte_count(size_t count) {
    return static_cast<uint64_t>(count) * sizeof(T);
}

// An empty vector with room for `count` entries, untouched.
template <typename T>
std::vector<T> reserved_storage(size_t count, std::string_view place) {
    std::vector<T> array;
    try {
        array.reserve(count);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure(std::string(place), byte_count<T>(count));
    } catch (const std::length_error&) {
        throw_allocation_failure(std::string(place), byte_count<T>(count));
    }
    return array;
}

// Arrays from this size on are brought in by one call before they are
// zeroed: a page fault a page costs a quarter more than the kernel's
// populating the whole range at once.
constexpr size_t kPopulatedBytes = size_t{8} << 20;

// Asks the kernel to bring in the whole pages of [data, data + bytes) for
// writing. Advice only: where it is not known (an older kernel) or fails, the
// pages come in as they are touched.
void populate(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t kPage = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

template <typename T>
std::vector<T> reserve_array(size_t count, std::string_view place) {
    std::vector<T> array = reserved_storage<T>(count, place);
    if (count * sizeof(T) >= kPopulatedBytes) populate(array.data(), count * sizeof(T));
    // Within the capacity resize allocates nothing and cannot fail.
    array.resize(count);
    return array;
}

template <typename T>
std::unique_ptr<T[]> reserve_working(size_t n, std::string_view place) {
    if (n > SIZE_MAX / sizeof(T)) throw_allocation_failure(std::string(place), byte_count<T>(n));
    T* storage = new (std::nothrow) T[n];
    if (storage == nullptr) throw_allocation_failure(std::string(place), byte_count<T>(n));
    return std::unique_ptr<T[]>(storage);
}

}  // namespace

std::vector<double> reserve_reals(size_t count, std::string_view place) {
    return reserve_array<double>(count, place);
}

std::vector<double> reserve_reals_on_threads(size_t count, std::string_view place,
                                             Workers threads) {
    if (threads.count <= 1 || count * sizeof(double) < kThreadedZeroBytes) {
        return reserve_array<double>(count, place);
    }
    std::vector<double> array = reserved_storage<double>(count, place);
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
    return reserve_working<double>(n, place);
}

std::unique_ptr<int32_t[]> reserve_working_integers(size_t n, std::string_view place) {
    return reserve_working<int32_t>(n, place);
}

void keep_freed_arrays() {
    // Every block up to 1 GiB comes from the heap rather than a mapping of
    // its own, and the heap's top is given back only beyond 1 GiB free.
    constexpr int kGiB = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, kGiB);
    mallopt(M_TRIM_THRESHOLD, kGiB);
}
