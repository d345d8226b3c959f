// The shares of a pass over pixels: one per quarter million pixels, one to four.
#include "ThreadShares.h"

#include <gtest/gtest.h>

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

}  // namespace
