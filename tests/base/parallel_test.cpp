#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

TEST(ParallelRanges, EveryIndexExactlyOnceForAnyThreadCount) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}, size_t{100003}}) {
        for (const int threads : {1, 2, 3, 8, 15}) {
            std::vector<int> seen(n, 0);
            parallel_ranges(n, threads, 1, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) ++seen[i];
            });
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << n << " " << threads << " " << i;
        }
    }
}

TEST(ParallelRanges, SmallWorkStaysOnTheCallerAndFailuresComeBack) {
    std::atomic<int> calls{0};
    parallel_ranges(100, 8, 1000, [&](size_t begin, size_t end) {
        EXPECT_EQ(begin, 0u);
        EXPECT_EQ(end, 100u);
        ++calls;
    });
    EXPECT_EQ(calls.load(), 1);
    EXPECT_THROW(parallel_ranges(1000, 4, 1,
                                 [](size_t begin, size_t) {
                                     if (begin > 0) throw std::runtime_error("part failed");
                                 }),
                 std::runtime_error);
    EXPECT_GE(available_cpus(), 1);
}
