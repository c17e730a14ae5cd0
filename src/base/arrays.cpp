#include "base/arrays.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace {

// reserve_reals_together for arrays of any trivial type.
template <typename T>
void reserve_together(std::span<std::vector<T>* const> arrays,
                      std::span<const std::string_view> places, size_t count, Workers threads) {
    if (threads.count <= 1 || count * sizeof(T) < kThreadedZeroBytes) {
        for (size_t a = 0; a < arrays.size(); ++a) *arrays[a] = reserve_array<T>(count, places[a]);
        return;
    }
    try {
        for (size_t a = 0; a < arrays.size(); ++a) {
            *arrays[a] = reserved_storage<T>(count, places[a]);
        }
    } catch (...) {
        for (std::vector<T>* array : arrays) *array = {};
        throw;
    }
    // The reserved storage is written on the threads before the vectors'
    // own zeroing, which then finds every page present: the pages of one
    // fresh array brought in on one thread cost as much as those of all of
    // them on eight.
    const size_t total = arrays.size() * count;
    parallel_ranges(total, threads, kMinParallelRange, [&](size_t begin, size_t end) {
        while (begin < end) {
            const size_t a = begin / count;
            const size_t stop = std::min(end, (a + 1) * count);
            std::memset(arrays[a]->data() + (begin - a * count), 0, (stop - begin) * sizeof(T));
            begin = stop;
        }
    });
    // Within the capacity resize allocates nothing and cannot fail.
    parallel_tasks(arrays.size(), threads, [&](size_t a) { arrays[a]->resize(count); });
}

// One array reserved as reserve_together reserves several.
template <typename T>
std::vector<T> reserve_one_on_threads(size_t count, std::string_view place, Workers threads) {
    std::vector<T> array;
    std::vector<T>* const arrays[1] = {&array};
    const std::string_view places[1] = {place};
    reserve_together<T>(arrays, places, count, threads);
    return array;
}

}  // namespace

std::vector<double> reserve_reals_on_threads(size_t count, std::string_view place,
                                             Workers threads) {
    return reserve_one_on_threads<double>(count, place, threads);
}

void reserve_reals_together(std::span<const RealArray> arrays, size_t count, Workers threads) {
    std::vector<std::vector<double>*> vectors;
    std::vector<std::string_view> places;
    try {
        for (const RealArray& a : arrays) {
            vectors.push_back(a.array);
            places.push_back(a.place);
        }
    } catch (const std::bad_alloc&) {
        throw_allocation_failure(std::string(arrays.front().place),
                                 arrays.size() * sizeof(RealArray));
    }
    reserve_together<double>(vectors, places, count, threads);
}

std::vector<int64_t> reserve_integers64_on_threads(size_t count, std::string_view place,
                                                   Workers threads) {
    return reserve_one_on_threads<int64_t>(count, place, threads);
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

void release_freed_arrays(Workers threads) {
    if (threads.count <= 1) return;
    // Blocks below keep_freed_arrays's mapping threshold come from the free
    // top of the heap; what the heap keeps below it is left alone.
    constexpr size_t kLargestBlock = (size_t{1} << 30) - (size_t{1} << 20);
    constexpr size_t kSmallestRelease = size_t{64} << 20;
    const auto kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<void*> blocks;
    std::vector<std::pair<uintptr_t, uintptr_t>> pages;
    try {
        for (size_t top = mallinfo2().keepcost; top >= kSmallestRelease && blocks.size() < 64;
             top = mallinfo2().keepcost) {
            const size_t bytes = std::min(top - kPage, kLargestBlock);
            void* block = std::malloc(bytes);
            if (block == nullptr) break;
            blocks.push_back(block);
            const auto begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
            const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPage - 1);
            if (end > begin) pages.emplace_back(begin, end);
        }
    } catch (const std::bad_alloc&) {
        // What was taken is released; the rest goes at the exit.
    }
    for (const auto& [begin, end] : pages) {
        const size_t count = (end - begin) / kPage;
        // Giving back a range takes the mapping's lock only for reading: the
        // threads' ranges go back side by side.
        parallel_ranges(count, threads, 1024, [start = begin, kPage](size_t first, size_t last) {
            ::madvise(reinterpret_cast<void*>(start + first * kPage), (last - first) * kPage,
                      MADV_DONTNEED);
        });
    }
    for (void* block : blocks) std::free(block);
}
