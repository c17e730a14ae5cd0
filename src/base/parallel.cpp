#include "base/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace {

// Runs body(worker) for worker 0 .. workers-1, worker 0 on the caller. A
// body must catch its own exceptions.
void run_workers(size_t workers, const std::function<void(size_t worker)>& body) {
    std::vector<std::thread> started;
    started.reserve(workers - 1);
    try {
        for (size_t w = 1; w < workers; ++w) started.emplace_back(body, w);
    } catch (...) {
        // No further thread could be started: what is left runs here.
        for (size_t w = started.size() + 1; w < workers; ++w) body(w);
    }
    body(0);
    for (std::thread& thread : started) thread.join();
}

}  // namespace

int available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

void parallel_ranges(size_t n, int threads, size_t min_chunk,
                     const std::function<void(size_t begin, size_t end)>& kernel) {
    if (n == 0) return;
    size_t parts = threads > 1 ? static_cast<size_t>(threads) : 1;
    if (min_chunk > 0) parts = std::min(parts, std::max<size_t>(1, n / min_chunk));
    if (parts <= 1) {
        kernel(0, n);
        return;
    }
    std::vector<std::exception_ptr> failures(parts);
    run_workers(parts, [&](size_t part) {
        const size_t begin = n / parts * part + std::min(part, n % parts);
        const size_t end = begin + n / parts + (part < n % parts ? 1 : 0);
        try {
            kernel(begin, end);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

void parallel_tasks(size_t count, int threads, const std::function<void(size_t index)>& task) {
    if (count == 0) return;
    const size_t workers = std::min(count, threads > 1 ? static_cast<size_t>(threads) : 1);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<size_t> next{0};
    // The lowest index that threw so far; no index above it is started.
    std::atomic<size_t> failed{count};
    run_workers(workers, [&](size_t) {
        for (;;) {
            const size_t index = next.fetch_add(1);
            if (index >= count || index > failed.load()) return;
            try {
                task(index);
            } catch (...) {
                failures[index] = std::current_exception();
                size_t seen = failed.load();
                while (index < seen && !failed.compare_exchange_weak(seen, index)) {
                }
            }
        }
    });
    if (failed.load() < count) std::rethrow_exception(failures[failed.load()]);
}
