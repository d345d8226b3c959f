// Debug pictures: what reaches the display layer (through a test sink, never a window)
// and what is written to files.
#include "BandLaneDetectionImpl.h"
#include "DebugDisplay.h"
#include "DetectorFixtures.h"
#include "Image.h"
#include "TestSupport.h"
#include "ScopedState.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using qxalgo::BandLaneDetection;
using qxalgo::BandLaneDetectionImpl;
using Band2D = BandLaneDetection::Band2D;
using BandLane2D = BandLaneDetection::BandLane2D;
using ROI = BandLaneDetection::ROI;

using testsupport::greyImage;
using testsupport::kBlue;
using testsupport::kGreen;
using testsupport::kGrey;
using testsupport::kRed;

// Background colour of a curve plot wherever no dot falls.
const cv::Vec3b kBlack(0, 0, 0);
// An absent band score or lane strength; the pictures below are expected to draw such items as if
// they passed every threshold.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Receives what would be shown, for as long as it lives.
class ShownPictures {
public:
    // Installs a sink that appends each picture with its window name, and remembers the sink it
    // replaced. The lambda captures this, so the object must outlive every drawing call made while
    // it is installed. Each picture is cloned so a stored entry keeps its pixels even if the
    // caller later draws into or frees the same buffer.
    ShownPictures() {
        previous_ = qxalgo::debugdisplay::setSink(
            [this](const std::string& window, const cv::Mat& picture) { shown.emplace_back(window, picture.clone()); });
    }
    // Puts the replaced sink back, so the display layer's global sink is as it was before the test
    // and nested instances unwind in order.
    ~ShownPictures() { qxalgo::debugdisplay::setSink(previous_); }
    // Window name and picture for each call that reached the sink, in call order.
    std::vector<std::pair<std::string, cv::Mat>> shown;

private:
    qxalgo::debugdisplay::Sink previous_;
};

// Band from the shared fixture with band_s_x set to score; in these scenes only this value is
// varied against the band threshold.
Band2D band(int x1, int y1, int x2, int y2, double score, int channel = 0) {
    Band2D b = testsupport::bandAt(x1, y1, x2, y2, channel);
    b.band_s_x = score;
    return b;
}

// Vertical lane at column x from row 5 to row 74, the top and bottom of the frame ROI{5, 5, 94,
// 74} used below, with lane_s as its strength.
BandLane2D lane(int x, double strength, std::vector<Band2D> bands) {
    BandLane2D l;
    l.lane.x1 = x;
    l.lane.y1 = 5;
    l.lane.x2 = x;
    l.lane.y2 = 74;
    l.lane.lane_s = strength;
    l.bands = std::move(bands);
    return l;
}

// Lane 0 holds bands at the threshold, below it and without a score; lane 1 is weak.
std::vector<BandLane2D> scene() {
    // With band threshold 0.5, the first lane's boxes at rows 10..15, 30..35 and 50..55 test
    // equal, below and missing scores. The second lane's strength of -100 fails any ordinary lane
    // threshold, yet the frame form still draws it.
    return {lane(30, 1.0, {band(20, 10, 40, 15, 0.5), band(20, 30, 40, 35, 0.4), band(20, 50, 40, 55, kNaN)}),
            lane(70, -100.0, {band(60, 10, 80, 15, 0.9)})};
}

// at takes (row, column), so (40, 5) lies on the frame's left edge at x = 5, and (12, 20) lies on
// the left edge of the first band box.
void expectFrameFormPicture(const cv::Mat& p) {
    ASSERT_EQ(p.type(), CV_8UC3);
    ASSERT_EQ(p.size(), cv::Size(100, 80));
    EXPECT_EQ(p.at<cv::Vec3b>(40, 5), kBlue);    // frame edge
    EXPECT_EQ(p.at<cv::Vec3b>(20, 30), kGreen);  // lane line, whatever its strength
    EXPECT_EQ(p.at<cv::Vec3b>(20, 70), kGreen);
    EXPECT_EQ(p.at<cv::Vec3b>(12, 20), kRed);   // score equal to the threshold: drawn
    EXPECT_EQ(p.at<cv::Vec3b>(32, 20), kGrey);  // below it: not drawn
    EXPECT_EQ(p.at<cv::Vec3b>(52, 20), kRed);   // no score: drawn
    EXPECT_EQ(p.at<cv::Vec3b>(12, 60), kRed);
    EXPECT_EQ(p.at<cv::Vec3b>(40, 50), kGrey);
}

// A lane threshold of 1e9 would drop every lane if the frame form filtered lanes; the picture must
// still hold both, and the window name is passed through unchanged.
TEST(DebugDrawing, FrameFormShowsFrameEveryLaneAndBandsFromTheThreshold) {
    ShownPictures sink;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->drawLaneBands(greyImage(), ROI{5, 5, 94, 74}, scene(), 1e9, 0.5, "lanes and bands");
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].first, "lanes and bands");
    expectFrameFormPicture(sink.shown[0].second);
}

// saveLaneBands must write only to the file, sending nothing to the sink. Reading back with
// IMREAD_UNCHANGED keeps three 8-bit channels, so the same pixel checks apply to the PNG.
TEST(DebugDrawing, SaveWritesTheSamePictureToAFile) {
    ShownPictures sink;
    testsupport::TempDir dir;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->saveLaneBands(greyImage(), ROI{5, 5, 94, 74}, scene(), 1e9, 0.5, dir.file("debug.png"));
    EXPECT_TRUE(sink.shown.empty());
    expectFrameFormPicture(cv::imread(dir.file("debug.png"), cv::IMREAD_UNCHANGED));
}

TEST(DebugDrawing, ChannelFormDrawsStrongLanesAndTheirBandsOfTheChannel) {
    ShownPictures sink;
    std::vector<BandLane2D> lanes{lane(30, 1.0, {band(20, 10, 40, 15, 1.0, 0), band(20, 30, 40, 35, 1.0, 1)}),
                                  lane(70, 0.5, {band(60, 10, 80, 15, 5.0, 0)}),
                                  lane(50, kNaN, {band(45, 60, 55, 65, kNaN, 0)})};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->drawLaneBands(greyImage(), lanes, 1.0, 1.0, 0, "channel 0");
    ASSERT_EQ(sink.shown.size(), 1u);
    const cv::Mat& p = sink.shown[0].second;
    EXPECT_EQ(p.at<cv::Vec3b>(20, 30), kRed);   // lane at the threshold, in red
    EXPECT_EQ(p.at<cv::Vec3b>(12, 20), kRed);   // its band of channel 0
    EXPECT_EQ(p.at<cv::Vec3b>(32, 20), kGrey);  // its band of channel 1
    EXPECT_EQ(p.at<cv::Vec3b>(20, 70), kGrey);  // weak lane hidden ...
    EXPECT_EQ(p.at<cv::Vec3b>(12, 60), kGrey);  // ... with its bands
    EXPECT_EQ(p.at<cv::Vec3b>(62, 45), kRed);   // no scores: drawn
    EXPECT_EQ(p.at<cv::Vec3b>(5, 5), kGrey);    // no frame
    // Blue is the frame colour, so no pixel of the channel form may carry it.
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.cols; ++x) ASSERT_NE(p.at<cv::Vec3b>(y, x), kBlue);
}

// A default Image fails the source check in each of the three drawing entry points. Each must
// raise an OpenCV assertion naming its own function and the same condition, before anything is
// shown or written.
TEST(DebugDrawing, ImagesThatDoNotDecodeRaiseTheAssertion) {
    ShownPictures sink;
    testsupport::TempDir dir;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    const qxalgo::Image broken;
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"drawLaneBands", [&] { det->drawLaneBands(broken, ROI{}, scene(), 0, 0, "w"); }},
        {"saveLaneBands", [&] { det->saveLaneBands(broken, ROI{}, scene(), 0, 0, dir.file("x.png")); }},
        {"drawLaneBands", [&] { det->drawLaneBands(broken, scene(), 0, 0, 0, "w"); }},
    };
    // Each call must throw; one that returns is reported by name, and the loop goes on with the
    // next.
    for (const auto& call : calls) {
        try {
            call.second();
            ADD_FAILURE() << call.first << ": no error";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.func, call.first);
            EXPECT_EQ(e.err, "!src.empty() && (src.channels() == 1 || src.channels() == 3)");
        }
    }
    EXPECT_TRUE(sink.shown.empty());
}

// Coordinates at the ends of the int range must neither overflow nor wrap into the picture when
// drawn.
TEST(DebugDrawing, ExtremeBoxesAndLinesAreClippedSafely) {
    ShownPictures sink;
    std::vector<BandLane2D> lanes{lane(30, 1.0, {band(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1.0)})};
    // The lane then runs from (INT_MIN, 5) to (30, INT_MAX).
    lanes[0].lane.x1 = INT_MIN;
    lanes[0].lane.y2 = INT_MAX;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // Thresholds of 0 let the band and lane pass, so the extreme shapes are actually drawn in both
    // forms.
    det->drawLaneBands(greyImage(), ROI{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, lanes, 0, 0, "w");
    det->drawLaneBands(greyImage(), lanes, 0, 0, 0, "w");
    ASSERT_EQ(sink.shown.size(), 2u);
    // The box and the frame enclose the picture and the lane runs from far left to far below:
    // every mark is outside, and the picture is the grey image untouched.
    for (const auto& shown : sink.shown) {
        ASSERT_EQ(shown.second.size(), cv::Size(100, 80));
        // Reshaped to one channel, every byte must equal 100, the grey of the untouched input; any
        // mark landing inside would change some byte.
        EXPECT_EQ(cv::countNonZero(shown.second.reshape(1) != 100), 0) << shown.first;
    }
    // Beside ordinary marks the extreme ones add nothing.
    std::vector<BandLane2D> mixed = scene();
    // The extreme lane joins the ordinary scene; its marks must leave the picture exactly as the
    // scene alone draws it.
    mixed.push_back(lanes[0]);
    det->drawLaneBands(greyImage(), ROI{5, 5, 94, 74}, mixed, 1e9, 0.5, "mixed");
    ASSERT_EQ(sink.shown.size(), 3u);
    expectFrameFormPicture(sink.shown[2].second);
    det->drawLaneBands(greyImage(), ROI{5, 5, 94, 74}, scene(), 1e9, 0.5, "ordinary");
    ASSERT_EQ(sink.shown.size(), 4u);
    // A NORM_INF of 0 means no byte differs between the two pictures.
    EXPECT_EQ(cv::norm(sink.shown[2].second, sink.shown[3].second, cv::NORM_INF), 0.0);
}

// A 3x4 matrix is neither a single row nor a single column, so plotCurve shows nothing for it.
TEST(DebugDrawing, PlotCurveDrawsOneDotPerValue) {
    ShownPictures sink;
    BandLaneDetectionImpl impl;
    impl.plotCurve(cv::Mat(3, 4, CV_32F, cv::Scalar(1)), "not a curve");
    EXPECT_TRUE(sink.shown.empty());

    const cv::Mat column = (cv::Mat_<float>(5, 1) << 0, 1, 2, 3, 4);
    impl.plotCurve(column, "curve");
    ASSERT_EQ(sink.shown.size(), 1u);
    const cv::Mat& p = sink.shown[0].second;
    ASSERT_EQ(p.type(), CV_8UC3);
    // The plot has one column per value and always 256 rows.
    ASSERT_EQ(p.size(), cv::Size(5, 256));
    // v in 0..4 lands at row 256 - trunc(v / 4 * 256): 256, 192, 128, 64, 0.
    const int rows[] = {255, 192, 128, 64, 0};
    // The value 0 maps to row 256, one past the last row, and is expected on row 255, the bottom
    // row.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(p.at<cv::Vec3b>(rows[x], x), kRed) << x;
    // Between dots the plot stays black: row 160 of column 0 and row 30 of column 1 carry no line.
    EXPECT_EQ(p.at<cv::Vec3b>(160, 0), kBlack);
    EXPECT_EQ(p.at<cv::Vec3b>(30, 1), kBlack);
}

// Curves with a zero range, a single value, NaN or infinity, double type, or no values at all must
// all plot without failing.
TEST(DebugDrawing, FlatAndOddCurvesPlotWithoutUndefinedScaling) {
    ShownPictures sink;
    BandLaneDetectionImpl impl;
    impl.plotCurve(cv::Mat(1, 6, CV_32F, cv::Scalar(7)), "flat");
    ASSERT_EQ(sink.shown.size(), 1u);
    const cv::Mat& flat = sink.shown[0].second;
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(flat.at<cv::Vec3b>(255, x), kRed);  // scale 0: every dot at the bottom
        EXPECT_EQ(flat.at<cv::Vec3b>(0, x), kBlack);
    }
    // A single value also has a range of zero and gives a picture one column wide.
    impl.plotCurve(cv::Mat(1, 1, CV_32F, cv::Scalar(3)), "one");
    const cv::Mat withNaN = (cv::Mat_<float>(1, 4) << 1, std::numeric_limits<float>::quiet_NaN(), 3,
                             std::numeric_limits<float>::infinity());
    // This plot is only checked for being shown: the NaN and infinite values must not stop it.
    impl.plotCurve(withNaN, "odd");
    // Double-typed values are accepted as well. As the fourth shown picture, its largest value 3
    // lands at row 0, column 2.
    impl.plotCurve((cv::Mat_<double>(1, 3) << 1, 2, 3), "double");
    // An empty matrix shows nothing, which is why four pictures are counted after five calls.
    impl.plotCurve(cv::Mat(), "empty");
    ASSERT_EQ(sink.shown.size(), 4u);
    EXPECT_EQ(sink.shown[1].second.size(), cv::Size(1, 256));
    EXPECT_EQ(sink.shown[3].second.at<cv::Vec3b>(0, 2), kRed);
}

// Both pictures draw on the detector's working image. Without one, drawBands returns quietly while
// drawLanes raises an OpenCV assertion on the empty grey image.
TEST(DebugDrawing, WorkingImagePicturesNeedADetection) {
    ShownPictures sink;
    BandLaneDetectionImpl impl;
    EXPECT_NO_THROW(impl.drawBands({band(1, 1, 5, 5, 1.0)}, "bands"));
    try {
        impl.drawLanes({BandLaneDetection::Lane2D{}}, "lanes");
        ADD_FAILURE() << "no error";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.func, "drawLanes");
        EXPECT_EQ(e.err, "!gray.empty() && (gray.channels() == 1 || gray.channels() == 3)");
    }
    // A 30x20 float image of 0.5 in normed_image_ gives the drawing calls an image to work on.
    impl.normed_image_ = cv::Mat_<float>(20, 30, 0.5f);
    // The second box reaches past all four edges of the 30x20 image and must still pass without an
    // exception.
    EXPECT_NO_THROW(impl.drawBands({band(1, 1, 5, 5, 1.0), band(-9, -9, 100, 100, 0.0)}, "bands"));
    EXPECT_NO_THROW(impl.drawLanes({BandLaneDetection::Lane2D{}}, "lanes"));
    EXPECT_TRUE(sink.shown.empty());  // both are dropped
}

#if !defined(_WIN32) && !defined(__APPLE__)
// Applies only where DISPLAY and WAYLAND_DISPLAY decide whether a window can open. With both unset
// for the test's scope, displayAvailable must report false, and drawing and plotting must return
// without opening or waiting on a window.
TEST(DebugDisplay, WithoutADisplayNothingIsShownAndNothingWaits) {
    const testsupport::ScopedEnvironmentVariable noX("DISPLAY", std::nullopt);
    const testsupport::ScopedEnvironmentVariable noWayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(qxalgo::debugdisplay::displayAvailable());
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // No test sink is installed here, so these calls go through the display layer's own path.
    det->drawLaneBands(greyImage(), ROI{5, 5, 94, 74}, scene(), 0, 0, "nothing opens");
    BandLaneDetectionImpl().plotCurve(cv::Mat(1, 3, CV_32F, cv::Scalar(1)), "nothing opens");
}
#endif

}  // namespace
