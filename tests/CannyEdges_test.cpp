// Canny's edges with the derivatives made by the caller, against OpenCV's Canny of the
// picture itself, bit for bit: band-like and noisy pictures of several sizes, views inside
// larger pictures, thresholds in either order, one thread and eight; the derivatives land
// in the scratch image when it has room, and nowhere else when it has not.
#include "CannyEdges.h"
#include "PixelFixtures.h"
#include "ScopedState.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::sameBits;

cv::Mat noise(int rows, int cols, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    cv::Mat m(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.at<uchar>(r, c) = static_cast<uchar>(value(random));
    return m;
}

// Soft bright bars in columns on a dark ground, smoothed as the band-width search smooths:
// the edges close around each bar, as they do around a band.
cv::Mat bands(int rows, int cols, unsigned seed) {
    std::mt19937 random(seed);
    cv::Mat m(rows, cols, CV_32FC1, cv::Scalar(0.05));
    const int laneWidth = std::max(cols / 12, 4);
    for (int x = laneWidth / 4; x + laneWidth / 2 < cols; x += laneWidth)
        for (int y = rows / 10; y + 6 < rows; y += std::max(rows / 6, 8)) {
            const float level = 0.3f + 0.6f * static_cast<float>(random() % 100) / 100.0f;
            cv::rectangle(m, cv::Rect(x, y, laneWidth / 2, std::max(rows / 40, 3)), cv::Scalar(level), cv::FILLED);
        }
    cv::GaussianBlur(m, m, cv::Size(7, 7), 2.0);
    cv::Mat grey;
    m.convertTo(grey, CV_8U, 255.0);
    return grey;
}

struct Picture {
    std::string what;
    cv::Mat grey;
};

std::vector<Picture> pictures() {
    static const cv::Mat larger = bands(900, 1300, 5);
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>{bands(150, 220, 8), noise(150, 220, 9), bands(150, 220, 10)}, colour);
    return {
        {"bands at the band-width search's size", bands(1321, 1821, 1)},
        {"bands, odd size", bands(257, 1031, 2)},
        {"noise", noise(300, 401, 3)},
        {"small", bands(20, 30, 4)},
        {"one row", noise(1, 100, 6)},
        {"one column", noise(100, 1, 7)},
        {"a view inside a larger picture", larger(cv::Rect(17, 31, 1000, 700))},
        {"flat", cv::Mat(200, 300, CV_8UC1, cv::Scalar(90))},
        {"three channels, which OpenCV takes as a colour picture", colour},
    };
}

TEST(CannyEdges, EqualOpenCvsCannyOfThePictureBitForBit) {
    const std::vector<std::pair<double, double>> thresholds = {
        {0.05 * 255, 0.15 * 255}, {20.0, 60.0}, {60.0, 20.0}, {0.0, 0.0}, {300.0, 900.0}};
    for (const int threads : {1, 8}) {
        const testsupport::ScopedThreads scoped(threads);
        for (const Picture& p : pictures())
            for (const auto& [low, high] : thresholds) {
                cv::Mat expected;
                cv::Canny(p.grey, expected, low, high, 3, false);
                const cv::Mat scratch(p.grey.size(), CV_32FC1);
                const cv::Mat withScratch = qxalgo::cannyEdges(p.grey, scratch, low, high);
                const cv::Mat without = qxalgo::cannyEdges(p.grey, cv::Mat(), low, high);
                const std::string where = p.what + ", thresholds " + std::to_string(low) + " and " +
                                          std::to_string(high) + ", threads " + std::to_string(threads);
                EXPECT_TRUE(sameBits(expected, withScratch)) << where << ", in the scratch image";
                EXPECT_TRUE(sameBits(expected, without)) << where << ", without one";
            }
    }
}

// The derivatives are OpenCV's Sobel of the picture with the edge pixels repeated, written
// over the scratch image: the horizontal one in its first half, the vertical one after it.
TEST(CannyEdges, DerivativesGoWhereTheScratchImageHasRoom) {
    const cv::Mat grey = bands(401, 603, 9);
    cv::Mat dx, dy;
    cv::Sobel(grey, dx, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(grey, dy, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Mat expected;
    cv::Canny(grey, expected, 13.0, 38.0, 3, false);

    // Room: a float image of the picture's size, and a larger 8-bit buffer of as many bytes.
    for (const int type : {CV_32FC1, CV_8UC1}) {
        const int cols = type == CV_32FC1 ? grey.cols : grey.cols * 4 + 8;
        cv::Mat scratch(grey.rows, cols, type, cv::Scalar::all(7));
        const cv::Mat edges = qxalgo::cannyEdges(grey, scratch, 13.0, 38.0);
        EXPECT_TRUE(sameBits(expected, edges)) << "type " << type;
        const std::size_t plane = grey.total() * sizeof(short);
        const cv::Mat firstHalf(grey.size(), CV_16SC1, scratch.data);
        const cv::Mat secondHalf(grey.size(), CV_16SC1, scratch.data + plane);
        EXPECT_TRUE(sameBits(dx, firstHalf)) << "type " << type;
        EXPECT_TRUE(sameBits(dy, secondHalf)) << "type " << type;
    }

    // No room: one byte short, or a view whose rows are not one run of memory. Left as it was.
    struct Case {
        std::string what;
        cv::Mat scratch;
    };
    cv::Mat larger(grey.rows + 10, grey.cols + 10, CV_32FC1, cv::Scalar::all(7));
    const std::vector<Case> cases = {
        {"one byte short", cv::Mat(1, static_cast<int>(grey.total() * 4 - 1), CV_8UC1, cv::Scalar::all(7))},
        {"a view", larger(cv::Rect(3, 3, grey.cols + 2, grey.rows + 2))},
    };
    for (const Case& c : cases) {
        const cv::Mat before = c.scratch.clone();
        const cv::Mat edges = qxalgo::cannyEdges(grey, c.scratch, 13.0, 38.0);
        EXPECT_TRUE(sameBits(expected, edges)) << c.what;
        EXPECT_TRUE(sameBits(before, c.scratch)) << c.what << ": the scratch image was written";
    }
}

// What OpenCV refuses, it refuses here too, with its own error; an empty picture has no
// edges either way.
TEST(CannyEdges, RefusesWhatOpenCvsCannyRefuses) {
    const std::vector<Picture> refused = {
        {"16-bit", cv::Mat(20, 30, CV_16UC1, cv::Scalar(1000))},
        {"float", cv::Mat(20, 30, CV_32FC1, cv::Scalar(0.5))},
    };
    for (const Picture& p : refused) {
        cv::Exception openCv, own;
        try {
            cv::Mat edges;
            cv::Canny(p.grey, edges, 10.0, 30.0, 3, false);
        } catch (const cv::Exception& e) {
            openCv = e;
        }
        try {
            qxalgo::cannyEdges(p.grey, cv::Mat(20, 30, CV_32FC1), 10.0, 30.0);
        } catch (const cv::Exception& e) {
            own = e;
        }
        EXPECT_NE(openCv.code, 0) << p.what << ": OpenCV took it";
        EXPECT_EQ(openCv.code, own.code) << p.what;
        EXPECT_EQ(openCv.func, own.func) << p.what;
        EXPECT_EQ(openCv.err, own.err) << p.what;
    }
    EXPECT_TRUE(qxalgo::cannyEdges(cv::Mat(), cv::Mat(20, 30, CV_32FC1), 10.0, 30.0).empty());
}

}  // namespace
