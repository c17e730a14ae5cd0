#include "base/parallel.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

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
    auto run_part = [&](size_t part) {
        const size_t begin = n / parts * part + std::min(part, n % parts);
        const size_t end = begin + n / parts + (part < n % parts ? 1 : 0);
        try {
            kernel(begin, end);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    try {
        for (size_t part = 1; part < parts; ++part) workers.emplace_back(run_part, part);
    } catch (...) {
        // No thread could be started: what is left runs here.
        for (size_t part = workers.size() + 1; part < parts; ++part) run_part(part);
    }
    run_part(0);
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}
