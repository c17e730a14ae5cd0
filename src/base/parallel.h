#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

/// Work split over threads for the per-particle kernels. A call runs on the
/// threads of the caller's team (see start_team) or, without one, starts its
/// threads and joins them before it returns.
/// The kernels given to it write disjoint ranges of their outputs, so the
/// results are the same for any thread count; sums whose rounding depends on
/// their order are never split.

/// The CPUs this process may run on (its affinity mask), at least 1.
int available_cpus();

/// Threads started once that wait for the kernels of one caller: starting a
/// thread costs tens of microseconds, and an analysis runs hundreds of
/// kernels. Owned through a Team; ending it joins the threads.
struct WorkerTeam;
struct EndTeam {
    void operator()(WorkerTeam* team) const;
};
using Team = std::unique_ptr<WorkerTeam, EndTeam>;

/// A team of `threads` - 1 started threads (fewer when the system refuses
/// more; none for threads <= 1). Never fails: a team without threads runs
/// every kernel on the caller.
Team start_team(int threads);

/// How many threads a kernel may use, the caller's among them, and the team
/// whose threads to use (none: each call starts its own). A plain count
/// converts to it.
struct Workers {
    int count = 1;
    WorkerTeam* team = nullptr;
    Workers(int threads = 1) : count(threads) {}  // NOLINT(google-explicit-constructor)
    Workers(int threads, WorkerTeam* with) : count(threads), team(with) {}
};

/// Elementwise kernels over particles are split into ranges of at least this
/// many: below it starting a thread costs more than the range's work.
constexpr size_t kMinParallelRange = size_t{1} << 13;

/// Where range r of `ranges` near-equal consecutive ranges of [0, n) starts
/// (r = ranges gives n): the split parallel_ranges uses, for callers that
/// keep something per range.
constexpr size_t range_start(size_t n, size_t ranges, size_t r) {
    return n / ranges * r + (r < n % ranges ? r : n % ranges);
}

/// How many ranges parallel_ranges splits [0, n) into: up to `threads`
/// ranges of at least `min_chunk` entries (min_chunk 0: no lower bound), at
/// least 1 for n >= 1, none for n = 0.
size_t range_count(size_t n, Workers threads, size_t min_chunk);

/// Calls kernel(begin, end) on consecutive ranges covering [0, n), on up to
/// `threads` threads (the caller's among them); ranges are at least
/// `min_chunk` long, so small n runs on the caller alone. An exception thrown
/// by a kernel is passed on to the caller after every thread has ended.
void parallel_ranges(size_t n, Workers threads, size_t min_chunk,
                     const std::function<void(size_t begin, size_t end)>& kernel);

/// Calls task(i) for every i in [0, count) on up to `threads` threads (the
/// caller's among them), each thread taking the lowest index not yet taken:
/// for tasks of uneven length. When a task throws, no task is started after
/// it, and once every thread has ended the exception of the lowest index
/// that threw is passed on; every task of a lower index has then run.
void parallel_tasks(size_t count, Workers threads, const std::function<void(size_t index)>& task);

/// Split and combine: part(begin, end) gives a value for each range of
/// [0, n) that parallel_ranges would use (up to `threads` threads, ranges of
/// at least `min_chunk`), and the values are folded in range order,
/// combine(...combine(combine(init, v0), v1)..., vlast), on the caller. The
/// result depends on the split only as far as `combine` does: the callers
/// combine counts, minima, maxima and flags, which are the same for every
/// split, or bounds that hold for any summation tree. An exception of a part
/// is passed on as parallel_tasks does.
template <typename T, typename Part, typename Combine>
T parallel_reduce(size_t n, Workers threads, size_t min_chunk, T init, const Part& part,
                  const Combine& combine) {
    const size_t ranges = range_count(n, threads, min_chunk);
    if (ranges <= 1) return n == 0 ? init : combine(std::move(init), part(size_t{0}, n));
    // Not a vector: a std::vector<bool> would pack the threads' values into
    // shared words.
    const std::unique_ptr<T[]> values(new T[ranges]());
    parallel_tasks(ranges, threads, [&](size_t r) {
        values[r] = part(range_start(n, ranges, r), range_start(n, ranges, r + 1));
    });
    T result = std::move(init);
    for (size_t r = 0; r < ranges; ++r) result = combine(std::move(result), std::move(values[r]));
    return result;
}

/// Blocks made on the threads and used in order on the caller, for sums
/// whose order is fixed: make(block, slot) runs once for every block of
/// [0, blocks) on any of up to `threads` threads (the caller's among them),
/// writing into the room numbered slot = block % slots; use(block, slot)
/// runs on the caller for block 0, 1, 2, ... in turn, each as soon as that
/// block is made, while the other threads make the blocks after it. A slot
/// is made into again only after the block in it was used. On one thread
/// each block is made and used in turn. REQUIRES: slots >= 1; neither
/// kernel throws.
void make_and_use_in_order(size_t blocks, size_t slots, Workers threads,
                           const std::function<void(size_t block, size_t slot)>& make,
                           const std::function<void(size_t block, size_t slot)>& use);
