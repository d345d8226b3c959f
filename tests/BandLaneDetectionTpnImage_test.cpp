// The TPN image, read back from its file and compared with OpenCV renderings of the
// expected marks.
#include "BandLaneDetectionImpl.h"
#include "DetectorFixtures.h"
#include "Image.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <limits>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qxalgo::BandLaneDetection;
using BandLane2D = BandLaneDetection::BandLane2D;
using ROI = BandLaneDetection::ROI;

using testsupport::greyImage;
using testsupport::kBlue;
using testsupport::kGreen;
using testsupport::kGrey;
using testsupport::kRed;
using testsupport::lane;

cv::Mat drawTpn(const std::vector<ROI>& frames, const std::vector<std::pair<int, int>>& ranges,
                const std::vector<std::vector<BandLane2D>>& lanes, std::vector<std::vector<double>> factors,
                const std::string& path, int rows = 120, int cols = 200) {
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->saveTPNImage(greyImage(rows, cols), frames, ranges, lanes, factors, path);
    return cv::imread(path, cv::IMREAD_UNCHANGED);
}

int redInRow(const cv::Mat& picture, int row, int from, int to) {
    int n = 0;
    for (int x = from; x <= to; ++x) n += picture.at<cv::Vec3b>(row, x) == kRed;
    return n;
}

// Pixels that OpenCV itself covers in row 60 with a vertical line of the given thickness.
int lineWidth(int thickness) {
    cv::Mat canvas(120, 200, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::line(canvas, cv::Point(100, 30), cv::Point(100, 90), cv::Scalar(0, 0, 255), thickness, cv::LINE_8);
    return redInRow(canvas, 60, 90, 110);
}

// Blue pixels of a window of the picture against those of text rendered by OpenCV alone.
void expectText(const cv::Mat& picture, const std::string& text, cv::Point origin, double scale, cv::Rect window) {
    cv::Mat expected(picture.size(), CV_8UC3, cv::Scalar(100, 100, 100));
    cv::putText(expected, text, origin, cv::FONT_HERSHEY_PLAIN, scale, cv::Scalar(255, 0, 0), 1, cv::LINE_8);
    int blue = 0;
    for (int y = window.y; y < window.y + window.height; ++y)
        for (int x = window.x; x < window.x + window.width; ++x) {
            const bool want = expected.at<cv::Vec3b>(y, x) == kBlue;
            blue += want;
            EXPECT_EQ(picture.at<cv::Vec3b>(y, x) == kBlue, want) << "'" << text << "' at " << x << "," << y;
        }
    EXPECT_GT(blue, 0) << text;
}

TEST(TpnImage, DrawsFrameRangeLanesLabelsAndFactors) {
    testsupport::TempDir dir;
    const std::vector<std::vector<BandLane2D>> lanes{
        {lane(50, 10, 50, 109, 20), lane(120, 10, 120, 109, 20), lane(160, 50, 170, 50, 16)}};
    const cv::Mat p = drawTpn({ROI{10, 10, 189, 109}}, {{30, 90}}, lanes, {{0.84, 1.0, 0.25}}, dir.file("tpn.png"));
    ASSERT_EQ(p.type(), CV_8UC3);
    ASSERT_EQ(p.size(), cv::Size(200, 120));
    EXPECT_EQ(p.at<cv::Vec3b>(50, 10), kBlue);    // frame's left edge
    EXPECT_EQ(p.at<cv::Vec3b>(109, 100), kBlue);  // frame's bottom edge
    EXPECT_EQ(p.at<cv::Vec3b>(29, 100), kGreen);  // one row above the range
    EXPECT_EQ(p.at<cv::Vec3b>(91, 100), kGreen);  // one row below it
    EXPECT_EQ(p.at<cv::Vec3b>(60, 100), kGrey);
    // Centre lines: 1 pixel, 2 for the reference lane; the lane with ends on one row stands at x1.
    EXPECT_EQ(redInRow(p, 60, 40, 60), 1);
    EXPECT_EQ(p.at<cv::Vec3b>(60, 50), kRed);
    EXPECT_EQ(redInRow(p, 60, 110, 130), lineWidth(2));
    EXPECT_GT(lineWidth(2), lineWidth(1));
    EXPECT_EQ(p.at<cv::Vec3b>(60, 160), kRed);
    // Bars half the lane width wide: x 45..55 for the first lane.
    EXPECT_EQ(redInRow(p, 30, 40, 60), 11);
    EXPECT_EQ(p.at<cv::Vec3b>(30, 45), kRed);
    EXPECT_EQ(p.at<cv::Vec3b>(30, 55), kRed);
    EXPECT_EQ(redInRow(p, 90, 40, 60), 11);
    // Labels above the top bars and factors with one decimal under the bottom bars.
    expectText(p, "1", {45, 26}, 1.0, cv::Rect(40, 12, 20, 16));
    expectText(p, "R", {115, 26}, 1.0, cv::Rect(110, 12, 20, 16));
    expectText(p, "0.8", {40, 98}, 0.5, cv::Rect(38, 92, 24, 10));
    expectText(p, "1.0", {110, 98}, 0.5, cv::Rect(108, 92, 24, 10));
    expectText(p, "0.2", {152, 98}, 0.5, cv::Rect(150, 92, 24, 10));
}

TEST(TpnImage, FirstOfEqualGreatestFactorsIsTheReference) {
    testsupport::TempDir dir;
    const std::vector<std::vector<BandLane2D>> lanes{{lane(50, 10, 50, 109, 20), lane(120, 10, 120, 109, 20)}};
    const cv::Mat p = drawTpn({ROI{10, 10, 189, 109}}, {{30, 90}}, lanes, {{1.0, 1.0}}, dir.file("tpn.png"));
    EXPECT_EQ(redInRow(p, 60, 40, 60), lineWidth(2));
    EXPECT_EQ(redInRow(p, 60, 110, 130), 1);
    expectText(p, "2", {115, 26}, 1.0, cv::Rect(110, 12, 20, 16));
    // No factor above 0: lane 0 is the reference.
    const cv::Mat q = drawTpn({ROI{10, 10, 189, 109}}, {{30, 90}}, lanes, {{0.0, -1.0}}, dir.file("tpn2.png"));
    EXPECT_EQ(redInRow(q, 60, 40, 60), lineWidth(2));
}

TEST(TpnImage, WithoutFramesTheGreyImageIsWrittenAsThreeEqualChannels) {
    testsupport::TempDir dir;
    const cv::Mat p = drawTpn({}, {}, {}, {}, dir.file("tpn.png"));
    ASSERT_EQ(p.type(), CV_8UC3);
    EXPECT_EQ(cv::countNonZero(p.reshape(1) != 100), 0);
}

TEST(TpnImage, FrameWithoutLanesShowsItsRectangleAndRangeLinesOnly) {
    testsupport::TempDir dir;
    const cv::Mat p = drawTpn({ROI{10, 10, 189, 109}}, {{30, 90}}, {{}}, {{}}, dir.file("tpn.png"));
    cv::Mat expected(120, 200, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::rectangle(expected, cv::Point(10, 10), cv::Point(189, 109), cv::Scalar(255, 0, 0), 1, cv::LINE_8);
    cv::line(expected, cv::Point(10, 29), cv::Point(189, 29), cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    cv::line(expected, cv::Point(10, 91), cv::Point(189, 91), cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    EXPECT_EQ(cv::norm(p, expected, cv::NORM_INF), 0.0);
}

TEST(TpnImage, MissingEntriesFailBeforeAnythingIsWritten) {
    testsupport::TempDir dir;
    const std::vector<ROI> frames{ROI{10, 10, 189, 109}};
    const std::vector<std::vector<BandLane2D>> lanes{{lane(50, 10, 50, 109, 20), lane(120, 10, 120, 109, 20)}};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    std::vector<std::vector<double>> shortFactors{{1.0}};  // fewer factors than lanes
    std::vector<std::vector<double>> noFactors;
    std::vector<std::vector<double>> factors{{1.0, 0.5}};
    const std::string path = dir.file("tpn.png");
    EXPECT_THROW(det->saveTPNImage(greyImage(120, 200), frames, {{30, 90}}, lanes, shortFactors, path), std::out_of_range);
    EXPECT_THROW(det->saveTPNImage(greyImage(120, 200), frames, {{30, 90}}, lanes, noFactors, path), std::out_of_range);
    EXPECT_THROW(det->saveTPNImage(greyImage(120, 200), frames, {}, lanes, factors, path), std::out_of_range);
    EXPECT_THROW(det->saveTPNImage(greyImage(120, 200), frames, {{30, 90}}, {}, factors, path), std::out_of_range);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TpnImage, ImageThatDoesNotDecodeRaisesTheAssertion) {
    testsupport::TempDir dir;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    std::vector<std::vector<double>> factors;
    try {
        det->saveTPNImage(qxalgo::Image(), {}, {}, {}, factors, dir.file("tpn.png"));
        FAIL() << "no error";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.func, "saveTPNImage");
        EXPECT_EQ(e.err, "!src.empty() && (src.channels() == 1 || src.channels() == 3)");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("tpn.png")));
}

TEST(TpnImage, ExtremeCoordinatesAreDrawnSafely) {
    testsupport::TempDir dir;
    const std::vector<std::vector<BandLane2D>> lanes{{lane(INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX),
                                                      lane(5, 7, 9, 7, INT_MIN), lane(50, 10, 50, 109, 20)}};
    const cv::Mat p = drawTpn({ROI{INT_MIN, INT_MIN, INT_MAX, INT_MAX}}, {{INT_MIN, INT_MAX}}, lanes,
                              {{1.0, std::numeric_limits<double>::quiet_NaN(), 0.5}}, dir.file("tpn.png"));
    ASSERT_EQ(p.size(), cv::Size(200, 120));
    cv::imwrite(std::string(ZUVEDO_BINARY_DIR) + "/tpn-extreme-coordinates.png", p);
    // The frame, the range lines, the bars and every text lie millions of pixels away. What
    // crosses the picture: lane 1, whose ends share a row, stands vertical at x = 5, and lane
    // 2 at x = 50, each one pixel wide from the top row to the bottom row; lane 0 (the
    // reference) runs along x + y = -1, outside; drawn two pixels thick from 2^20 pixels away
    // OpenCV's fixed-point rasterisation lets it cut the corner at the origin by a few pixels.
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.cols; ++x) {
            if (x + y < 24) continue;
            const cv::Vec3b want = (x == 5 || x == 50) ? kRed : kGrey;
            ASSERT_EQ(p.at<cv::Vec3b>(y, x), want) << x << "," << y;
        }
}

}  // namespace
