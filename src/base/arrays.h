#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/parallel.h"

/// Reservations of the analysis arrays. Each either returns storage of the
/// asked size or throws the allocation failure (base/error.h) naming `place`
/// and the bytes asked for; none lets a std::bad_alloc escape.

/// `count` zeroed 64-bit reals (8 * count bytes in a failure).
std::vector<double> reserve_reals(size_t count, std::string_view place);

/// reserve_reals whose pages are first brought in on up to `threads`
/// threads: the kernel zeroes each page on the thread that touches it first,
/// which for a large array is most of the reservation.
std::vector<double> reserve_reals_on_threads(size_t count, std::string_view place, Workers threads);

/// An array to reserve and the place its failure names.
struct RealArray {
    std::vector<double>* array = nullptr;
    std::string_view place;
};

/// reserve_reals_on_threads for several arrays of `count` reals: the pages
/// of all of them are brought in on the threads together, and the arrays
/// are then zeroed side by side. Throws the allocation failure of the first
/// that cannot be reserved, naming its place; every array is then empty.
void reserve_reals_together(std::span<const RealArray> arrays, size_t count, Workers threads);

/// `count` zeroed 64-bit integers (8 * count bytes).
std::vector<int64_t> reserve_integers64(size_t count, std::string_view place);

/// reserve_integers64 whose pages are first brought in on up to `threads`
/// threads, as reserve_reals_on_threads.
std::vector<int64_t> reserve_integers64_on_threads(size_t count, std::string_view place,
                                                   Workers threads);

/// `count` zeroed 32-bit integers (4 * count bytes).
std::vector<int32_t> reserve_integers(size_t count, std::string_view place);

/// A working array of n reals, not zeroed (its pages are touched only where
/// it is written).
std::unique_ptr<double[]> reserve_working_reals(size_t n, std::string_view place);

/// A working array of n 32-bit integers, not zeroed.
std::unique_ptr<int32_t[]> reserve_working_integers(size_t n, std::string_view place);

/// For a front end's main, once, before any work: large arrays that are
/// freed stay with the process for the next reservation instead of going back
/// to the kernel, whose fresh pages would each cost a fault and a zeroing
/// again (an analysis frees and reserves arrays of N reals stage after
/// stage: about a third of the classic's page faults at 10^7). The peak
/// stays that of the arrays alive together. Sets the C library's allocator
/// for the whole process; changes nothing but the time.
void keep_freed_arrays();

/// For a front end, once its last analysis has ended: gives the pages of the
/// freed arrays that keep_freed_arrays kept back to the kernel on up to
/// `threads` threads. The process's exit would give them back on one, and
/// that is a sixth of a run at 10^7 on 8 threads. Touches only the free top
/// of the heap (taken as a block of its own, then freed); what is still
/// reserved stays as it is. Never fails: where the block cannot be had, the
/// pages go at the exit.
void release_freed_arrays(Workers threads);
