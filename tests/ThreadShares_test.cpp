// The shares of a pass over pixels: one per quarter million pixels, one to four; and lanes
// worked on side by side with the outcome of a loop in order.
#include "ThreadShares.h"

#include "ScopedState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ThreadShares, OnePerQuarterMillionPixelsFromOneToFour) {
    struct Case {
        double rows, cols, shares;
    };
    const Case cases[] = {
        {0, 0, 1},        {1, 1, 1},       {511, 512, 1},      {512, 512, 1},     {1023, 512, 1},
        {1024, 512, 2},   {1500, 2000, 4}, {100000, 100000, 4}, {1, 786432, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxalgo::pixelShares(c.rows, c.cols), c.shares) << c.rows << " x " << c.cols;
}

// Every index once, each result in its own slot; the first failure in index order is the
// one kept, whatever the thread that raised it and whenever it did, with one thread or
// eight and with the lanes cut into any number of parts.
TEST(ForEachIndexInParallel, EveryIndexOnceAndTheFirstFailureInIndexOrder) {
    for (const int threads : {1, 8})
        for (const double shares : {-1.0, 1.0, 3.0}) {
            const testsupport::ScopedThreads scoped(threads);
            const std::size_t n = 200;
            std::vector<int> done(n, 0);
            std::exception_ptr error;
            EXPECT_EQ(qxalgo::forEachIndexInParallel(n, [&](std::size_t i) { done[i] += static_cast<int>(i) + 1; },
                                                     error, shares),
                      n);
            EXPECT_FALSE(error);
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(done[i], static_cast<int>(i) + 1) << i;

            // Lanes 37, 90 and 150 fail; every lane still runs.
            std::atomic<int> runs{0};
            const std::size_t first = qxalgo::forEachIndexInParallel(
                n,
                [&](std::size_t i) {
                    ++runs;
                    if (i == 37 || i == 90 || i == 150) throw std::runtime_error("lane " + std::to_string(i));
                },
                error, shares);
            EXPECT_EQ(first, 37u) << threads << " threads";
            EXPECT_EQ(runs.load(), static_cast<int>(n));
            ASSERT_TRUE(error);
            try {
                std::rethrow_exception(error);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "lane 37");
            }
        }
}

TEST(ForEachIndexInParallel, NoIndicesRunNothing) {
    std::exception_ptr error = std::make_exception_ptr(std::runtime_error("earlier"));
    int runs = 0;
    EXPECT_EQ(qxalgo::forEachIndexInParallel(0, [&](std::size_t) { ++runs; }, error), 0u);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(error);
}

}  // namespace
