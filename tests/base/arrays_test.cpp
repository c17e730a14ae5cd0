// The analysis arrays as the readers and stages reserve them: one reservation
// at the final size, every entry zero, also for storage that held other values
// before and for arrays zeroed on threads.
#include "base/arrays.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <vector>

#include "base/error.h"
#include "base/parallel.h"
#include "support/run_program.h"

namespace {

TEST(CatalogueArrays, ReservedOnceAtTheirFinalSizeAndZeroed) {
    for (size_t count : {size_t{1}, size_t{1000}, size_t{3} << 20, (size_t{5} << 20) + 3}) {
        // Storage of the same size freed just before, full of other values,
        // is what the allocator is likely to hand out again.
        {
            std::vector<double> used(count, 1.5);
            std::vector<int32_t> used_ids(count, 7);
        }
        const std::vector<double> reals = reserve_reals(count, "test (reals)");
        const std::vector<int32_t> ids = reserve_integers(count, "test (ids)");
        const Team team = start_team(4);
        { std::vector<double> used(count, -2.5); }
        const std::vector<double> threaded =
            reserve_reals_on_threads(count, "test (threaded)", Workers(4, team.get()));
        { std::vector<int64_t> used(count, -3); }
        const std::vector<int64_t> threaded_ids =
            reserve_integers64_on_threads(count, "test (threaded ids)", Workers(4, team.get()));
        ASSERT_EQ(threaded_ids.size(), count);
        ASSERT_EQ(threaded_ids.capacity(), count);
        EXPECT_TRUE(std::all_of(threaded_ids.begin(), threaded_ids.end(), [](int64_t v) {
            return v == 0;
        })) << count;
        ASSERT_EQ(reals.size(), count);
        ASSERT_EQ(reals.capacity(), count);
        ASSERT_EQ(threaded.size(), count);
        ASSERT_EQ(threaded.capacity(), count);
        EXPECT_TRUE(std::all_of(threaded.begin(), threaded.end(), [](double v) {
            return v == 0.0;
        })) << count;
        ASSERT_EQ(ids.size(), count);
        ASSERT_EQ(ids.capacity(), count);
        EXPECT_TRUE(std::all_of(reals.begin(), reals.end(), [](double v) { return v == 0.0; }))
            << count;
        EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](int32_t v) { return v == 0; })) << count;
    }
}

// Several arrays reserved together: each at its size, zeroed, on one thread
// and on several, below and above the size that is zeroed on threads. A
// failure names the array's place and leaves every array empty.
TEST(CatalogueArrays, ReservedTogetherAtTheirSizeAndZeroed) {
    const Team team = start_team(4);
    for (const Workers workers : {Workers(1), Workers(4, team.get()), Workers(3)}) {
        for (size_t count : {size_t{1}, size_t{1000}, (size_t{3} << 20) + 5}) {
            { std::vector<double> used(3 * count, -7.25); }
            std::vector<double> a(5, 1.0), b, c(2, 3.0);
            const RealArray arrays[3] = {{&a, "test (a)"}, {&b, "test (b)"}, {&c, "test (c)"}};
            reserve_reals_together(arrays, count, workers);
            for (const std::vector<double>* array : {&a, &b, &c}) {
                ASSERT_EQ(array->size(), count);
                ASSERT_EQ(array->capacity(), count);
                EXPECT_TRUE(std::all_of(array->begin(), array->end(), [](double v) {
                    return v == 0.0;
                })) << count;
            }
        }
    }
    std::vector<double> a(5, 1.0), b(7, 2.0);
    const RealArray arrays[2] = {{&a, "test (a)"}, {&b, "test (b)"}};
    try {
        reserve_reals_together(arrays, size_t{1} << 60, Workers(4, team.get()));
        ADD_FAILURE() << "no failure";
    } catch (const StarprofileError& e) {
        EXPECT_EQ(e.error().kind, ErrorKind::Allocation);
        EXPECT_EQ(e.error().place, "test (a)");
        EXPECT_EQ(e.error().bytes, uint64_t{1} << 63);
    }
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
}

// The pages this process holds, from /proc/self/statm.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The pages of freed arrays that keep_freed_arrays kept go back to the
// kernel, and nothing still reserved is touched: an array reserved before
// keeps its values, and the heap serves arrays after.
TEST(CatalogueArrays, FreedArraysGiveTheirPagesBack) {
    if (built_with_address_sanitizer()) GTEST_SKIP() << "the sanitizer's allocator keeps its own";
    keep_freed_arrays();
    std::vector<double> kept(size_t{1} << 20);
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<double>(i) + 0.5;
    constexpr size_t kFreed = size_t{256} << 20;
    { std::vector<double> freed(kFreed / sizeof(double), 1.25); }
    const size_t before = resident_bytes();
    release_freed_arrays(4);
    const size_t after = resident_bytes();
    EXPECT_GE(before, after + kFreed / 4 * 3) << before << " " << after;
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], static_cast<double>(i) + 0.5);
    const std::vector<double> again(kFreed / sizeof(double), 2.0);
    EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](double v) { return v == 2.0; }));
}

}  // namespace
