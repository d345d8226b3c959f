#include "GreyLevelRank.h"
#include "ScopedState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using qxalgo::greyLevelAtDescendingRank;

namespace {

// What a descending std::nth_element puts at the index, over the first channel.
float byNthElement(const cv::Mat& m, std::size_t index) {
    std::vector<float> v;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) v.push_back(m.ptr<float>(r)[c * m.channels()]);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(index), v.end(), std::greater<float>());
    return v[index];
}

std::uint32_t bits(float v) {
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

cv::Mat randomLevels(int rows, int cols, int low, int high, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(low, high);
    cv::Mat m(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.at<float>(r, c) = static_cast<float>(level(random));
    return m;
}

}  // namespace

// Grey levels of 8- and 16-bit files as the measurements hold them, inverted ones
// (up to 65536) among them: every index gives nth_element's value to the bit.
TEST(GreyLevelAtDescendingRank, GivesNthElementsValueAtEveryIndex) {
    cv::Mat threeChannels(5, 4, CV_32FC3);
    randomLevels(5, 12, 0, 9, 3).reshape(3, 5).copyTo(threeChannels);
    const cv::Mat big = randomLevels(30, 40, 0, 65536, 1);
    struct Case {
        std::string what;
        cv::Mat values;
    };
    const std::vector<Case> cases = {
        {"one pixel", cv::Mat(1, 1, CV_32FC1, cv::Scalar(1234))},
        {"one pixel of 0", cv::Mat(1, 1, CV_32FC1, cv::Scalar(0))},
        {"two pixels", (cv::Mat_<float>(1, 2) << 7, 65536)},
        {"all equal", cv::Mat(9, 7, CV_32FC1, cv::Scalar(300))},
        {"many ties of a few levels", randomLevels(11, 13, 0, 3, 2)},
        {"8-bit range", randomLevels(17, 9, 0, 255, 4)},
        {"16-bit range and inverted ends", big},
        {"a view inside a larger image", big(cv::Rect(5, 7, 13, 11))},
        {"one column", big.col(3)},
        {"the first of three channels", threeChannels},
        {"only the extremes", (cv::Mat_<float>(2, 3) << 0, 65536, 0, 65536, 65536, 0)},
    };
    for (const Case& c : cases) {
        const std::size_t n = static_cast<std::size_t>(c.values.rows) * static_cast<std::size_t>(c.values.cols);
        for (std::size_t index = 0; index < n; ++index) {
            float level = -1.0f;
            ASSERT_TRUE(greyLevelAtDescendingRank(c.values, index, level)) << c.what << ", index " << index;
            EXPECT_EQ(bits(level), bits(byNthElement(c.values, index))) << c.what << ", index " << index;
        }
    }
}

// Values it cannot count are left to the caller, and so is an index past the end.
TEST(GreyLevelAtDescendingRank, RefusesWhatItCannotCount) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string what;
        cv::Mat values;
        std::size_t index;
    };
    const std::vector<Case> cases = {
        {"a fraction", (cv::Mat_<float>(1, 3) << 1, 2.5f, 3), 1},
        {"a negative value", (cv::Mat_<float>(1, 3) << 1, -1, 3), 1},
        {"negative zero", (cv::Mat_<float>(1, 3) << 1, -0.0f, 3), 1},
        {"above 65536", (cv::Mat_<float>(1, 3) << 1, 65537, 3), 1},
        {"NaN", (cv::Mat_<float>(1, 3) << 1, nan, 3), 1},
        {"infinity", (cv::Mat_<float>(1, 3) << 1, std::numeric_limits<float>::infinity(), 3), 1},
        {"an index past the end", (cv::Mat_<float>(1, 3) << 1, 2, 3), 3},
        {"no pixel", cv::Mat(0, 0, CV_32FC1), 0},
        {"not float", cv::Mat(2, 2, CV_16UC1, cv::Scalar(5)), 1},
    };
    for (const Case& c : cases) {
        float level = 42.0f;
        EXPECT_FALSE(greyLevelAtDescendingRank(c.values, c.index, level)) << c.what;
        EXPECT_EQ(level, 42.0f) << c.what;
    }
}

// Images large enough to be counted in shares on several threads: the same values as
// nth_element with one thread and with eight, and a value it cannot count in any share
// (here in the last rows and the first) still leaves the level to the caller.
TEST(GreyLevelAtDescendingRank, CountsLargeImagesInSharesWithTheSameValue) {
    const cv::Mat big = randomLevels(1100, 1000, 0, 65536, 5);
    const std::size_t n = 1100u * 1000u;
    for (const int threads : {1, 8}) {
        const testsupport::ScopedThreads scoped(threads);
        for (const std::size_t index : {std::size_t{0}, std::size_t{1}, n / 3, n / 2 + 1, n - 2, n - 1}) {
            float level = -1.0f;
            ASSERT_TRUE(greyLevelAtDescendingRank(big, index, level)) << index;
            EXPECT_EQ(bits(level), bits(byNthElement(big, index))) << "index " << index << ", threads " << threads;
        }
        for (const cv::Point at : {cv::Point(999, 1099), cv::Point(0, 0), cv::Point(500, 600)}) {
            cv::Mat odd = big.clone();
            odd.at<float>(at) = 2.5f;
            float level = 42.0f;
            EXPECT_FALSE(greyLevelAtDescendingRank(odd, n / 2, level)) << at << ", threads " << threads;
            EXPECT_EQ(level, 42.0f);
        }
    }
}
