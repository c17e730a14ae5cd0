#include "structure/quicksort.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <random>
#include <vector>

#include "structure/particles.h"

namespace {

TEST(QuicksortTest, SortsKeysAndCarriesCompanion) {
    std::vector<double> keys = {3, 1, 2};
    std::vector<double> companion = {30, 10, 20};
    quicksort(keys.data(), companion.data(), 1, 3);
    EXPECT_EQ(keys, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(companion, (std::vector<double>{10, 20, 30}));
}

TEST(QuicksortTest, EmptyAndSingleRangesAreLeftAlone) {
    std::vector<double> keys = {2, 1};
    std::vector<double> companion = {20, 10};
    quicksort(keys.data(), companion.data(), 1, 1);
    quicksort(keys.data(), companion.data(), 2, 1);
    quicksort(keys.data(), companion.data(), 1, 0);
    EXPECT_EQ(keys, (std::vector<double>{2, 1}));
    EXPECT_EQ(companion, (std::vector<double>{20, 10}));
}

// The order among equal keys (and so of their companions) is part of the
// results, so the sort must leave exactly what the plain recursive procedure
// leaves, bit for bit, also on the entries outside the sorted range.
TEST(QuicksortTest, MatchesRecursiveProcedureOnInputsWithTies) {
    std::mt19937_64 rng(20240611);
    struct Case {
        int64_t n, left, right, distinct;  // distinct = 0: already sorted; < 0: reversed
    };
    const Case cases[] = {{2, 1, 2, 2},           {3, 1, 3, 2},           {5, 1, 5, 1},
                          {17, 1, 17, 3},         {100, 1, 100, 5},       {1000, 1, 1000, 10},
                          {1000, 1, 1000, 1000},  {1000, 137, 802, 4},    {100000, 1, 100000, 7},
                          {100000, 1, 100000, 0}, {100000, 1, 100000, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " range " << c.left << ".." << c.right
                                        << " distinct " << c.distinct);
        std::vector<double> keys(c.n), companion(c.n);
        for (int64_t i = 0; i < c.n; ++i) {
            if (c.distinct > 0) {
                keys[i] = static_cast<double>(rng() % static_cast<uint64_t>(c.distinct)) * 0.25;
            } else {
                keys[i] = static_cast<double>(c.distinct == 0 ? i / 3 : (c.n - i) / 3);
            }
            companion[i] = static_cast<double>(i);
        }
        std::vector<double> ref_keys(1, 0.0), ref_companion(1, 0.0);
        ref_keys.insert(ref_keys.end(), keys.begin(), keys.end());
        ref_companion.insert(ref_companion.end(), companion.begin(), companion.end());

        quicksort(keys.data(), companion.data(), static_cast<int32_t>(c.left),
                  static_cast<int32_t>(c.right));
        reference_quicksort(ref_keys, ref_companion, c.left, c.right);
        for (int64_t i = 0; i < c.n; ++i) {
            ASSERT_EQ(bits(keys[i]), bits(ref_keys[i + 1])) << "key entry " << i + 1;
            ASSERT_EQ(bits(companion[i]), bits(ref_companion[i + 1]))
                << "companion entry " << i + 1;
        }
    }
}

TEST(QuicksortTest, EqualKeysSplitEvenlyAndKeepTheirPairs) {
    // Ten million equal keys: the strict scans stop at every entry, so each
    // partition halves the range. A scheme that let equal keys run through
    // would be quadratic here and never finish.
    const int64_t n = 10'000'000;
    std::vector<double> keys(n, 0.5), companion(n);
    for (int64_t i = 0; i < n; ++i) companion[i] = static_cast<double>(i);
    quicksort(keys.data(), companion.data(), 1, static_cast<int32_t>(n));

    std::vector<bool> seen(n, false);
    for (int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(keys[i], 0.5);
        const auto original = static_cast<int64_t>(companion[i]);
        ASSERT_FALSE(seen[original]);
        seen[original] = true;
    }
}

TEST(QuicksortTest, TiedKeysStayPairedWithTheirCompanions) {
    std::vector<double> keys, companion;
    for (int i = 0; i < 60; ++i) {
        keys.push_back(static_cast<double>((i * 7) % 4));
        companion.push_back(keys.back() * 100.0 + i);
    }
    quicksort(keys.data(), companion.data(), 1, 60);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(std::floor(companion[i] / 100.0), keys[i]) << "entry " << i + 1;
        if (i > 0) {
            EXPECT_LE(keys[i - 1], keys[i]);
        }
    }
}

struct SortJob {
    std::vector<double>* keys;
    std::vector<double>* companion;
};

void* run_sort(void* arg) {
    auto* job = static_cast<SortJob*>(arg);
    quicksort(job->keys->data(), job->companion->data(), 1,
              static_cast<int32_t>(job->keys->size()));
    return nullptr;
}

TEST(QuicksortTest, WorstCaseInputStaysShallowAndSortsAsTheRecursion) {
    // The killer input makes every partition split off one entry, so a sort
    // that recursed into both parts would go n calls deep. Run on a thread
    // with a 128 KiB stack, where that depth could not fit.
    const int64_t n = 20000;
    std::mt19937_64 rng(7);
    std::vector<double> keys = middle_pivot_killer(n, rng);
    std::vector<double> companion(keys.begin(), keys.end());
    for (double& c : companion) c *= 10.0;

    std::vector<double> ref_keys(1, 0.0), ref_companion(1, 0.0);
    ref_keys.insert(ref_keys.end(), keys.begin(), keys.end());
    ref_companion.insert(ref_companion.end(), companion.begin(), companion.end());
    int64_t depth = 0;
    reference_quicksort(ref_keys, ref_companion, 1, n, &depth);
    ASSERT_EQ(depth, n - 1) << "the input is not a worst case";

    SortJob job{&keys, &companion};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_sort, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);

    for (int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(keys[i], static_cast<double>(i + 1));
        ASSERT_EQ(bits(companion[i]), bits(ref_companion[i + 1]));
    }
}

}  // namespace
