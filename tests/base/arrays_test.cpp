// The analysis arrays as the readers and stages reserve them: one reservation
// at the final size, every entry zero, also for storage that held other values
// before and for arrays zeroed on threads.
#include "base/arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/parallel.h"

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

}  // namespace
