#include "base/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

struct WorkerTeam {
    std::vector<std::thread> threads;
    // A job is published by storing it and then raising `word`, which holds
    // a count of the jobs in its upper bits and the job's number of workers
    // in its lowest kWorkerBits: a thread reads the two together, so a thread
    // the job does not need never reads the job. Thread i runs the job as
    // worker i + 1 when that is below the number and then counts itself off
    // in `running`; the caller waits for those before it publishes the next.
    std::atomic<const std::function<void(size_t worker)>*> job{nullptr};
    std::atomic<uint64_t> word{0};
    std::atomic<size_t> running{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> ending{false};
};

namespace {

constexpr int kWorkerBits = 16;
constexpr uint64_t kWorkerMask = (uint64_t{1} << kWorkerBits) - 1;

// How long a waiting thread (or the caller waiting for them) checks before
// it sleeps: the kernels of an analysis follow each other within
// microseconds, but a longer spin only burns cycles that the working threads
// of a shared machine lack (20,000 pauses took a fifth of all CPU of a run on
// 8 threads for no gain in its time; 1,000 are a few microseconds to tens of
// them, by the processor's pause).
constexpr int kSpinsBeforeSleep = 1000;

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void team_thread(WorkerTeam& team, size_t index) {
    uint64_t seen = 0;
    for (;;) {
        uint64_t now = team.word.load(std::memory_order_acquire);
        for (int spin = 0; now == seen && spin < kSpinsBeforeSleep; ++spin) {
            pause_briefly();
            now = team.word.load(std::memory_order_acquire);
        }
        while (now == seen) {
            team.word.wait(seen, std::memory_order_acquire);
            now = team.word.load(std::memory_order_acquire);
        }
        seen = now;
        if (team.ending.load(std::memory_order_acquire)) return;
        if (index + 1 >= (now & kWorkerMask)) continue;
        (*team.job.load(std::memory_order_acquire))(index + 1);
        if (team.running.fetch_sub(1, std::memory_order_acq_rel) == 1) team.running.notify_one();
    }
}

// Runs body(worker) for worker 0 .. workers-1 on the team's threads, worker 0
// on the caller; false (nothing run) when the team is busy with a job of its
// own (a kernel that starts kernels) or has too few threads.
bool run_on_team(WorkerTeam& team, size_t workers, const std::function<void(size_t worker)>& body) {
    if (workers - 1 > team.threads.size()) return false;
    if (team.busy.exchange(true, std::memory_order_acquire)) return false;
    team.job.store(&body, std::memory_order_relaxed);
    team.running.store(workers - 1, std::memory_order_relaxed);
    const uint64_t jobs = (team.word.load(std::memory_order_relaxed) >> kWorkerBits) + 1;
    team.word.store((jobs << kWorkerBits) | workers, std::memory_order_release);
    team.word.notify_all();
    body(0);
    size_t left = team.running.load(std::memory_order_acquire);
    for (int spin = 0; left != 0 && spin < kSpinsBeforeSleep; ++spin) {
        pause_briefly();
        left = team.running.load(std::memory_order_acquire);
    }
    while (left != 0) {
        team.running.wait(left, std::memory_order_acquire);
        left = team.running.load(std::memory_order_acquire);
    }
    team.busy.store(false, std::memory_order_release);
    return true;
}

// Runs body(worker) for worker 0 .. workers-1, worker 0 on the caller. A
// body must catch its own exceptions.
void run_workers(size_t workers, WorkerTeam* team, const std::function<void(size_t worker)>& body) {
    if (team != nullptr && run_on_team(*team, workers, body)) return;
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

// Waits, spinning first, until `value` no longer holds `seen`; returns what
// it then holds.
template <typename T>
T wait_for_change(const std::atomic<T>& value, T seen) {
    T now = value.load(std::memory_order_acquire);
    for (int spin = 0; now == seen && spin < kSpinsBeforeSleep; ++spin) {
        pause_briefly();
        now = value.load(std::memory_order_acquire);
    }
    while (now == seen) {
        value.wait(seen, std::memory_order_acquire);
        now = value.load(std::memory_order_acquire);
    }
    return now;
}

size_t worker_count(Workers threads) {
    return threads.count > 1 ? static_cast<size_t>(threads.count) : 1;
}

}  // namespace

void EndTeam::operator()(WorkerTeam* team) const {
    if (team == nullptr) return;
    team->ending.store(true, std::memory_order_release);
    team->word.fetch_add(uint64_t{1} << kWorkerBits, std::memory_order_release);
    team->word.notify_all();
    for (std::thread& thread : team->threads) thread.join();
    delete team;
}

Team start_team(int threads) {
    Team team(new WorkerTeam);
    // The number of workers of a job must fit its bits of the word.
    threads = std::min<int>(threads, static_cast<int>(kWorkerMask));
    if (threads <= 1) return team;
    // Reserved first, so that a thread once started is always held (and
    // joined) whatever fails after it.
    try {
        team->threads.reserve(static_cast<size_t>(threads - 1));
        for (int t = 1; t < threads; ++t) {
            const size_t index = team->threads.size();
            team->threads.emplace_back(team_thread, std::ref(*team), index);
        }
    } catch (...) {
        // The threads started so far make the team.
    }
    return team;
}

int available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

size_t range_count(size_t n, Workers threads, size_t min_chunk) {
    if (n == 0) return 0;
    const size_t parts = worker_count(threads);
    return min_chunk > 0 ? std::min(parts, std::max<size_t>(1, n / min_chunk)) : parts;
}

void parallel_ranges(size_t n, Workers threads, size_t min_chunk,
                     const std::function<void(size_t begin, size_t end)>& kernel) {
    if (n == 0) return;
    const size_t parts = range_count(n, threads, min_chunk);
    if (parts <= 1) {
        kernel(0, n);
        return;
    }
    std::vector<std::exception_ptr> failures(parts);
    run_workers(parts, threads.team, [&](size_t part) {
        const size_t begin = range_start(n, parts, part);
        const size_t end = range_start(n, parts, part + 1);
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

void parallel_tasks(size_t count, Workers threads, const std::function<void(size_t index)>& task) {
    if (count == 0) return;
    const size_t workers = std::min(count, worker_count(threads));
    if (workers <= 1) {
        for (size_t index = 0; index < count; ++index) task(index);
        return;
    }
    std::vector<std::exception_ptr> failures(count);
    std::atomic<size_t> next{0};
    // The lowest index that threw so far; no index above it is started.
    std::atomic<size_t> failed{count};
    run_workers(workers, threads.team, [&](size_t) {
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

void make_and_use_in_order(size_t blocks, size_t slots, Workers threads,
                           const std::function<void(size_t block, size_t slot)>& make,
                           const std::function<void(size_t block, size_t slot)>& use) {
    const size_t workers = std::min(blocks, worker_count(threads));
    if (workers <= 1 || slots <= 1) {
        for (size_t block = 0; block < blocks; ++block) {
            make(block, block % slots);
            use(block, block % slots);
        }
        return;
    }
    // A block is claimed by raising `next` past it, and only while its slot
    // is free: block b's slot last held block b - slots, which is used once
    // `used` exceeds it. made[slot] is 1 + the block last made into it.
    std::atomic<size_t> next{0};
    std::atomic<size_t> used{0};
    const std::unique_ptr<std::atomic<size_t>[]> made(new std::atomic<size_t>[slots]());
    const auto make_claimed = [&](size_t block) {
        std::atomic<size_t>& mark = made[block % slots];
        make(block, block % slots);
        mark.store(block + 1, std::memory_order_release);
        mark.notify_all();
    };
    run_workers(workers, threads.team, [&](size_t worker) {
        if (worker != 0) {
            for (size_t block = next.load(std::memory_order_relaxed); block < blocks;) {
                const size_t done = used.load(std::memory_order_acquire);
                if (block >= done + slots) {
                    wait_for_change(used, done);
                    block = next.load(std::memory_order_relaxed);
                } else if (next.compare_exchange_weak(block, block + 1,
                                                      std::memory_order_relaxed)) {
                    make_claimed(block);
                    block = next.load(std::memory_order_relaxed);
                }
            }
            return;
        }
        for (size_t block = 0; block < blocks; ++block) {
            const std::atomic<size_t>& mark = made[block % slots];
            for (size_t seen = mark.load(std::memory_order_acquire); seen != block + 1;) {
                // A block not yet claimed is made here: the threads may be
                // held up elsewhere on a busy machine. Its slot is free,
                // since every block before `block` was used.
                size_t claim = next.load(std::memory_order_relaxed);
                if (claim <= block) {
                    if (next.compare_exchange_strong(claim, claim + 1, std::memory_order_relaxed)) {
                        make_claimed(claim);
                    }
                    seen = mark.load(std::memory_order_acquire);
                    continue;
                }
                seen = wait_for_change(mark, seen);
            }
            use(block, block % slots);
            used.store(block + 1, std::memory_order_release);
            used.notify_all();
        }
    });
}
