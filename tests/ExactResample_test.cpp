// The bilinear resize of a white-margined picture straight into an 8-bit colour canvas,
// checked against OpenCV's own steps: the margined picture made at 16 bits, cv::resize,
// convertTo to 8 bits, grey made colour.

#include "CanvasReference.h"
#include "ExactResample.h"
#include "ScopedState.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The truth, by OpenCV's steps alone.
using testsupport::canvasByOpenCv;

// Noise with a saturated and a black block, as captures have.
cv::Mat capture(int cols, int rows, int type, uint64 seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    const int top = CV_MAT_DEPTH(type) == CV_8U ? 255 : 65535;
    rng.fill(m, cv::RNG::UNIFORM, 0, top + 1);
    if (rows > 4 && cols > 4) {
        cv::rectangle(m, cv::Rect(1, 1, cols / 3 + 1, rows / 3 + 1), cv::Scalar::all(top), -1);
        cv::rectangle(m, cv::Rect(cols / 2, rows / 2, cols / 4 + 1, rows / 4 + 1), cv::Scalar::all(0), -1);
    }
    return m;
}

// A canvas holding something other than the result, so that every pixel left unwritten shows.
cv::Mat dirtyCanvas(cv::Size size) {
    cv::Mat canvas(size, CV_8UC3);
    cv::RNG rng(99);
    rng.fill(canvas, cv::RNG::UNIFORM, 0, 256);
    return canvas;
}

struct Margins {
    int left, right, top, bottom;
};

TEST(ExactResample, EveryTypeMarginAndSizeIsOpenCvsResizeOnOneThreadAndOnEight) {
    // Widths no vector width divides, one-pixel-wide and one-pixel-high pictures, margins on
    // one side only, 16-bit pictures with margins (which the export never makes but the
    // resize must still get right), growing and shrinking a little and a lot, exactly half
    // and exactly twice.
    const std::vector<cv::Mat> pictures = {
        capture(37, 23, CV_16UC3, 1), capture(29, 17, CV_16UC1, 2), capture(41, 19, CV_8UC3, 3),
        capture(1, 23, CV_16UC1, 4),  capture(31, 1, CV_8UC3, 5),   capture(18, 12, CV_16UC3, 6),
    };
    const std::vector<Margins> margins = {{0, 0, 0, 0}, {6, 0, 0, 0}, {0, 0, 0, 5}, {3, 2, 9, 6}};
    int checked = 0;
    for (const cv::Mat& picture : pictures) {
        for (const Margins& m : margins) {
            const cv::Size source(m.left + picture.cols + m.right, m.top + picture.rows + m.bottom);
            const int w = source.width, h = source.height;
            std::vector<cv::Size> targets = {
                {w, h}, {w + 9, h + 4}, {std::max(1, w - 3), std::max(1, h - 2)}, {3 * w + 1, 2 * h + 3},
                {std::max(1, w * 2 / 7), std::max(1, h / 3)}, {2 * w, 2 * h}, {w + 13, std::max(1, h - 1)},
            };
            if (w % 2 == 0 && h % 2 == 0) targets.push_back({w / 2, h / 2});
            for (const cv::Size target : targets) {
                const cv::Mat expected = canvasByOpenCv(picture, {m.left, m.top}, source, target);
                for (const int threads : {1, 8}) {
                    const testsupport::ScopedThreads scoped(threads);
                    cv::Mat canvas = dirtyCanvas(target);
                    qxalgo::resizeOntoEightBitCanvas(picture, {m.left, m.top}, source, canvas);
                    ASSERT_EQ(canvas.size(), target);
                    EXPECT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0.0)
                        << "picture " << picture.size() << " type " << picture.type() << " margins " << m.left << ","
                        << m.right << "," << m.top << "," << m.bottom << " onto " << target << " threads " << threads;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 300);
}

TEST(ExactResample, LargeCanvasesCutIntoBandsAreOpenCvsResize) {
    // Large enough for several bands of rows, each resampling its own source rows; a picture
    // a few pixels wide in wide margins leaves most of the canvas to the white outside.
    const cv::Mat colour = capture(613, 457, CV_8UC3, 11);
    const cv::Mat grey = capture(701, 523, CV_16UC1, 12);
    const cv::Mat sliver = capture(3, 2, CV_16UC3, 13);
    struct Case {
        const cv::Mat* picture;
        Margins margins;
        cv::Size target;
    };
    const std::vector<Case> cases = {
        {&colour, {4, 17, 4, 17}, {1203, 983}},
        {&colour, {0, 30, 9, 0}, {600, 700}},
        {&grey, {0, 0, 0, 0}, {1111, 1001}},
        {&grey, {2, 2, 2, 2}, {690, 515}},
        {&sliver, {500, 400, 300, 350}, {1400, 980}},
    };
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/exact-resample";
    std::filesystem::create_directories(dir);
    int index = 0;
    for (const Case& c : cases) {
        const Margins& m = c.margins;
        const cv::Size source(m.left + c.picture->cols + m.right, m.top + c.picture->rows + m.bottom);
        const cv::Mat expected = canvasByOpenCv(*c.picture, {m.left, m.top}, source, c.target);
        for (const int threads : {1, 8}) {
            const testsupport::ScopedThreads scoped(threads);
            cv::Mat canvas = dirtyCanvas(c.target);
            qxalgo::resizeOntoEightBitCanvas(*c.picture, {m.left, m.top}, source, canvas);
            EXPECT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0.0) << c.target << " threads " << threads;
            if (threads == 8) cv::imwrite(dir + "/canvas-" + std::to_string(index) + ".png", canvas);
        }
        ++index;
    }
}

TEST(ExactResample, EverySixteenBitLevelAndEveryTieRoundsAsOpenCvRoundsThem) {
    // Every level kept at its own size, each brought to 8 bits as
    // saturate_cast<uint8_t>(level * (1 / 255.f)).
    cv::Mat every(256, 256, CV_16UC1);
    for (int level = 0; level < 65536; ++level) every.at<uint16_t>(level / 256, level % 256) = static_cast<uint16_t>(level);
    cv::Mat same(every.size(), CV_8UC3);
    qxalgo::resizeOntoEightBitCanvas(every, {0, 0}, every.size(), same);
    for (int level = 0; level < 65536; ++level) {
        const uint8_t want = cv::saturate_cast<uint8_t>(static_cast<float>(level) * static_cast<float>(1.0 / 255.0));
        ASSERT_EQ(same.at<cv::Vec3b>(level / 256, level % 256), cv::Vec3b(want, want, want)) << level;
    }
    // Every level halfway to the next, across and down: shrunk to a quarter, each result is
    // the mean of the two middle pixels of four, so the 16-bit rounding meets every tie.
    cv::Mat pairs = testsupport::everyLevelBesideTheNext();
    cv::Mat turned;
    cv::transpose(pairs, turned);
    for (const cv::Mat* picture : {&pairs, &turned}) {
        cv::Mat canvas(256, 256, CV_8UC3);
        qxalgo::resizeOntoEightBitCanvas(*picture, {0, 0}, picture->size(), canvas);
        EXPECT_EQ(cv::norm(canvas, canvasByOpenCv(*picture, {0, 0}, picture->size(), canvas.size()), cv::NORM_INF),
                  0.0);
    }
}

TEST(ExactResample, PicturesOfOtherTypesAndCanvasesNotInEightBitColourAreRefused) {
    struct Case {
        int pictureType;
        int canvasType;
    };
    for (const Case c : {Case{CV_8UC1, CV_8UC3}, Case{CV_16UC4, CV_8UC3}, Case{CV_32FC1, CV_8UC3},
                         Case{CV_16UC1, CV_8UC1}, Case{CV_8UC3, CV_16UC3}}) {
        const cv::Mat picture(4, 4, c.pictureType, cv::Scalar::all(7));
        cv::Mat canvas(8, 8, c.canvasType, cv::Scalar::all(3));
        try {
            qxalgo::resizeOntoEightBitCanvas(picture, {0, 0}, picture.size(), canvas);
            ADD_FAILURE() << "accepted picture type " << c.pictureType << " canvas type " << c.canvasType;
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.func, "resizeOntoEightBitCanvas");
        }
        EXPECT_EQ(cv::countNonZero(canvas.reshape(1) != 3), 0) << "the canvas was written";
    }
}

}  // namespace
