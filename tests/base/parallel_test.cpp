#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

TEST(ParallelRanges, EveryIndexExactlyOnceForAnyThreadCount) {
    // Covers no work at all, fewer items than threads (7 on 8 or 15) and a count that does not
    // divide evenly.
    for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}, size_t{100003}}) {
        for (const int threads : {1, 2, 3, 8, 15}) {
            std::vector<int> seen(n, 0);
            parallel_ranges(n, threads, 1, [&](size_t begin, size_t end) {
                // Plain ints are enough here because ranges that do not overlap never touch the
                // same element; an overlap would be a data race as well as a wrong count.
                for (size_t i = begin; i < end; ++i) ++seen[i];
            });
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << n << " " << threads << " " << i;
        }
    }
}

TEST(ParallelRanges, SmallWorkStaysOnTheCallerAndFailuresComeBack) {
    std::atomic<int> calls{0};
    // With 100 items and a grain of 1000 the body must run once, over the whole range.
    parallel_ranges(100, 8, 1000, [&](size_t begin, size_t end) {
        EXPECT_EQ(begin, 0u);
        EXPECT_EQ(end, 100u);
        ++calls;
    });
    EXPECT_EQ(calls.load(), 1);
    EXPECT_THROW(parallel_ranges(1000, 4, 1,
                                 [](size_t begin, size_t) {
                                     // The part starting at 0 does not throw, so the check passes
                                     // only if the range was split and a later part's failure came
                                     // back.
                                     if (begin > 0) throw std::runtime_error("part failed");
                                 }),
                 std::runtime_error);
    EXPECT_GE(available_cpus(), 1);
}

TEST(ParallelTasks, EveryIndexOnceAndTheLowestFailureComesBack) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{200}}) {
        for (const int threads : {1, 2, 3, 8, 15}) {
            std::vector<std::atomic<int>> seen(count);
            parallel_tasks(count, threads, [&](size_t i) { ++seen[i]; });
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(seen[i].load(), 1) << count << " " << threads;
        }
    }
    // Tasks 37 and 90 fail: 37's failure is passed on, and every task below
    // it has run.
    for (const int threads : {1, 4, 15}) {
        std::vector<std::atomic<int>> seen(200);
        try {
            parallel_tasks(200, threads, [&](size_t i) {
                ++seen[i];
                if (i == 37 || i == 90) throw std::runtime_error(std::to_string(i));
            });
            ADD_FAILURE() << "no failure came back";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "37") << threads;
        }
        // Tasks above 37 are left unchecked, since they may or may not have run once a failure was
        // seen.
        for (size_t i = 0; i <= 37; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
    }
}

// A team runs job after job on the same threads: each index once, for any
// team and any count asked of it (more than the team holds falls back to
// threads of its own), kernels that start kernels, and failures passed on
// with the team still serving the next job.
TEST(WorkerTeam, RunsManyJobsLikeThreadsOfTheirOwn) {
    for (const int size : {1, 2, 4, 8}) {
        // Workers takes a plain pointer to the team, so the team is declared first and outlives
        // it.
        const Team team = start_team(size);
        for (const int asked : {1, 3, size, 2 * size}) {
            const Workers workers(asked, team.get());
            for (int job = 0; job < 50; ++job) {
                // The size changes with the job, from 1000 to 1049, so bounds left over from the
                // job before would show.
                const size_t n = 1000 + static_cast<size_t>(job);
                std::vector<int> seen(n, 0);
                parallel_ranges(n, workers, 1, [&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i) ++seen[i];
                });
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << size << " " << asked;
            }
            // Each of the 64 outer tasks owns 100 slots: task 2, index 5 counts in slot 205.
            std::vector<std::atomic<int>> inner(64 * 100);
            parallel_tasks(64, workers, [&](size_t task) {
                // The inner call uses the same workers as the outer one, so it must finish even
                // while the team is busy with the outer tasks.
                parallel_ranges(100, workers, 1, [&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i) ++inner[task * 100 + i];
                });
            });
            for (const std::atomic<int>& count : inner) ASSERT_EQ(count.load(), 1);
            EXPECT_THROW(parallel_ranges(1000, workers, 1,
                                         [](size_t, size_t end) {
                                             // Just the part holding the last index throws, so
                                             // this works even when one thread takes the whole
                                             // range.
                                             if (end == 1000) throw std::runtime_error("failed");
                                         }),
                         std::runtime_error);
            std::atomic<int> after{0};
            parallel_tasks(10, workers, [&](size_t) { ++after; });
            EXPECT_EQ(after.load(), 10);
        }
    }
}

// Blocks made on the threads are used on the caller in order, each once,
// from the slot it was made into and before that slot is made into again:
// a slot holds its block's number, which a premature make would overwrite.
// With a team, without one, with more workers than blocks or slots, inside a
// job of the team (which then starts threads of its own).
TEST(MakeAndUseInOrder, EveryBlockUsedInOrderFromItsOwnSlot) {
    const Team team = start_team(8);
    for (const Workers workers : {Workers(1), Workers(3), Workers(8, team.get()), Workers(15)}) {
        for (const size_t blocks : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{3000}}) {
            for (const size_t slots : {size_t{1}, size_t{2}, size_t{16}}) {
                std::vector<size_t> slot_holds(slots, ~size_t{0});
                std::vector<std::atomic<int>> made(blocks);
                std::vector<size_t> used;
                make_and_use_in_order(
                    blocks, slots, workers,
                    [&](size_t block, size_t slot) {
                        EXPECT_EQ(slot, block % slots);
                        slot_holds[slot] = block;
                        ++made[block];
                    },
                    [&](size_t block, size_t slot) {
                        EXPECT_EQ(slot_holds[slot], block);
                        used.push_back(block);
                    });
                ASSERT_EQ(used.size(), blocks);
                for (size_t b = 0; b < blocks; ++b) {
                    ASSERT_EQ(used[b], b);
                    ASSERT_EQ(made[b].load(), 1);
                }
            }
        }
    }
    // Inside a job of the team.
    std::vector<size_t> totals(4, 0);
    parallel_tasks(4, Workers(4, team.get()), [&](size_t task) {
        make_and_use_in_order(
            100, 4, Workers(4, team.get()), [](size_t, size_t) {},
            [&](size_t block, size_t) { totals[task] += block; });
    });
    for (const size_t total : totals) EXPECT_EQ(total, 4950u);
}
