// The striped Gaussian blur and Sobel derivative against OpenCV's one call over the whole
// image, bit for bit: sizes around the thresholds for sharing, the kernels the detector
// uses, views inside larger images, outputs written over the input or over a part of it,
// with one thread and with eight.
#include "PixelFixtures.h"
#include "ScopedState.h"
#include "StripedFilters.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

cv::Mat noise(int rows, int cols, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    cv::Mat m(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.at<float>(r, c) = value(random);
    return m;
}

using testsupport::sameBits;

struct Filter {
    std::string what;
    std::function<void(const cv::Mat&, cv::Mat&)> striped, whole;
};

std::vector<Filter> filters() {
    std::vector<Filter> f;
    for (const cv::Size k : {cv::Size(7, 7), cv::Size(5, 5), cv::Size(3, 3), cv::Size(1, 5), cv::Size(5, 1)})
        for (const double sigma : {2.0, 3.0, 5.0})
            f.push_back({"blur " + std::to_string(k.width) + "x" + std::to_string(k.height) + " sigma " +
                             std::to_string(sigma),
                         [=](const cv::Mat& s, cv::Mat& d) { qxalgo::gaussianBlurInStripes(s, d, k, sigma); },
                         [=](const cv::Mat& s, cv::Mat& d) {
                             cv::GaussianBlur(s, d, k, sigma, 0.0, cv::BORDER_DEFAULT);
                         }});
    for (const cv::Point order : {cv::Point(1, 0), cv::Point(0, 1)})
        f.push_back({"sobel " + std::to_string(order.x) + "," + std::to_string(order.y),
                     [=](const cv::Mat& s, cv::Mat& d) { qxalgo::sobelInStripes(s, d, order.x, order.y); },
                     [=](const cv::Mat& s, cv::Mat& d) {
                         cv::Sobel(s, d, CV_32F, order.x, order.y, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
                     }});
    return f;
}

TEST(StripedFilters, EqualOpenCvsWholeImageCallBitForBit) {
    const cv::Mat big = noise(1300, 1100, 7);
    struct Case {
        std::string what;
        cv::Mat src;
    };
    const std::vector<Case> cases = {
        {"too small to share", noise(40, 50, 1)},
        {"just under two shares", noise(511, 1024, 2)},
        {"two shares", noise(512, 1024, 3)},
        {"four shares, rows not divisible", noise(1021, 1033, 4)},
        {"few rows per share", noise(129, 8200, 5)},
        {"one column", noise(1100, 1, 6)},
        {"narrow", noise(40000, 15, 8)},
        {"a view inside a larger image", big(cv::Rect(9, 13, 1050, 1200))},
        {"a view of whole rows", big.rowRange(100, 1250)},
    };
    for (const int threads : {1, 8}) {
        const testsupport::ScopedThreads scoped(threads);
        for (const Filter& f : filters())
            for (const Case& c : cases) {
                cv::Mat expected, actual;
                f.whole(c.src, expected);
                f.striped(c.src, actual);
                EXPECT_TRUE(sameBits(expected, actual)) << f.what << ", " << c.what << ", threads " << threads;
            }
    }
}

// Written over the input, or over an output of another size or type: still the whole
// call's values.
TEST(StripedFilters, OutputsThatAreTheInputOrAnotherImage) {
    const testsupport::ScopedThreads scoped(8);
    const cv::Mat src = noise(1030, 1040, 9);
    for (const Filter& f : filters()) {
        cv::Mat expected;
        f.whole(src, expected);

        cv::Mat inPlace = src.clone();
        const uchar* own = inPlace.data;
        f.striped(inPlace, inPlace);
        EXPECT_TRUE(sameBits(expected, inPlace)) << f.what << ", in place";
        EXPECT_EQ(inPlace.data, own) << f.what << ": in place, in the input's own pages";

        // Another header over the input's pages, as the lane search writes its horizontal
        // derivative over the smoothed frame.
        cv::Mat pagesOfInput = src.clone();
        cv::Mat over = pagesOfInput;
        f.striped(pagesOfInput, over);
        EXPECT_TRUE(sameBits(expected, over)) << f.what << ", over the input's pages";
        EXPECT_EQ(over.data, pagesOfInput.data) << f.what << ": over the input's pages, written there";

        cv::Mat other(3, 4, CV_8UC3, cv::Scalar::all(1));
        f.striped(src, other);
        EXPECT_TRUE(sameBits(expected, other)) << f.what << ", another output";

        cv::Mat matching(src.size(), expected.type(), cv::Scalar::all(3));
        const uchar* pages = matching.data;
        f.striped(src, matching);
        EXPECT_TRUE(sameBits(expected, matching)) << f.what << ", a matching output";
        EXPECT_EQ(matching.data, pages) << f.what << ": written where it was";
    }
}

}  // namespace
