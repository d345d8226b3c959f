// Total-protein normalisation factors, against hand-computed stripes, OpenCV's own polygon
// filling and generated gels.
#include "ScopedState.h"
#include "BandLaneDetectionImpl.h"
#include "DetectorFixtures.h"
#include "Image.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using qxalgo::BandLaneDetection;
using BandLane2D = BandLaneDetection::BandLane2D;
using Ranges = std::vector<std::pair<int, int>>;
using Frames = std::vector<std::vector<BandLane2D>>;
using Lists = std::vector<std::vector<double>>;

using testsupport::imageOf;
using testsupport::lane;

// The four outputs of computeAllNormFactor, in the order the call takes them.
struct Result {
    Lists factors, volumes, backgrounds, adjusted;
};

// A fresh detector from the factory per call, owned by the unique_ptr. The raw Mat is wrapped with
// imageOf.
Result run(const cv::Mat& raw, const Ranges& ranges, const Frames& frames, int radius, double ratio) {
    Result r;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->computeAllNormFactor(imageOf(raw), ranges, frames, radius, ratio, r.factors, r.volumes, r.backgrounds,
                              r.adjusted);
    return r;
}

// One inner list per frame in each output, and one value per lane in it.
void expectShape(const Result& r, const Frames& frames) {
    for (const Lists* list : {&r.factors, &r.volumes, &r.backgrounds, &r.adjusted}) {
        ASSERT_EQ(list->size(), frames.size());
        for (std::size_t f = 0; f < frames.size(); ++f) EXPECT_EQ((*list)[f].size(), frames[f].size());
    }
}

// Factors must lie in (0, 1]. Volumes, backgrounds and adjusted volumes must be finite and not
// negative.
void expectSoundFactors(const Result& r) {
    for (const auto& frame : r.factors)
        for (double f : frame) {
            EXPECT_TRUE(std::isfinite(f));
            EXPECT_GT(f, 0.0);
            EXPECT_LE(f, 1.0);
        }
    for (const Lists* list : {&r.volumes, &r.backgrounds, &r.adjusted})
        for (const auto& frame : *list)
            for (double v : frame) {
                EXPECT_TRUE(std::isfinite(v));
                EXPECT_GE(v, 0.0);
            }
}

// Two stripes over a flat background: bg + a and bg + 2a, each 20 columns wide, full height.
cv::Mat stripes(int bg, int a) {
    // A 100 x 200 16-bit image with stripes on columns 40 to 59 and 120 to 139, both full height.
    cv::Mat raw(100, 200, CV_16UC1, cv::Scalar(bg));
    raw(cv::Rect(40, 0, 20, 100)).setTo(bg + a);
    raw(cv::Rect(120, 0, 20, 100)).setTo(bg + 2 * a);
    return raw;
}

TEST(NormFactors, IdenticalLanesGetFactorOne) {
    cv::Mat raw = stripes(1000, 3000);
    // The second stripe is set to the first's level (1000 + 3000), so the two lanes see the same
    // signal.
    raw(cv::Rect(120, 0, 20, 100)).setTo(4000);
    const Frames frames{{lane(50, 0, 50, 99, 20), lane(130, 0, 130, 99, 20)}};
    const Result r = run(raw, {{10, 89}}, frames, 15, 1.0);
    expectShape(r, frames);
    EXPECT_EQ(r.factors[0][0], 1.0);
    EXPECT_EQ(r.factors[0][1], 1.0);
    EXPECT_EQ(r.volumes[0][0], r.volumes[0][1]);
}

TEST(NormFactors, StripesOfSignalAAnd2AGiveHalfAndOne) {
    const int bg = 1000, a = 3000;
    const Frames frames{{lane(50, 0, 50, 99, 20), lane(130, 0, 130, 99, 20)}};
    const Result r = run(stripes(bg, a), {{10, 89}}, frames, 15, 1.0);
    expectShape(r, frames);
    // Width 20 at ratio 1 spans columns x-10 .. x+10: 21 columns over the 80 rows.
    const double pixels = 21.0 * 80.0;
    // Each factor is the lane's adjusted volume over the largest one: a over 2a gives 0.5.
    EXPECT_NEAR(r.factors[0][0], 0.5, 1e-6);
    EXPECT_EQ(r.factors[0][1], 1.0);
    for (int i = 0; i < 2; ++i) {
        // The signal covers the stripe's 20 columns, while the background (1000 per pixel) covers
        // all 21 columns of the lane.
        const double signal = (i + 1) * a * 20.0 * 80.0;
        EXPECT_NEAR(r.adjusted[0][i], signal, 1e-5 * signal) << i;
        EXPECT_NEAR(r.backgrounds[0][i], bg * pixels, 1e-5 * bg * pixels) << i;
        EXPECT_NEAR(r.volumes[0][i], bg * pixels + signal, 1e-5 * (bg * pixels + signal)) << i;
    }
}

// With radius 0 nothing is taken as signal. Every adjusted volume is 0 and every factor falls back
// to 1.
TEST(NormFactors, ZeroRadiusLeavesNoSignalAndEveryFactorOne) {
    const Frames frames{{lane(50, 0, 50, 99, 20), lane(130, 0, 130, 99, 20)}};
    const Result r = run(stripes(1000, 3000), {{10, 89}}, frames, 0, 1.0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.factors[0][i], 1.0);
        EXPECT_EQ(r.adjusted[0][i], 0.0);
        EXPECT_EQ(r.backgrounds[0][i], r.volumes[0][i]);
        EXPECT_GT(r.volumes[0][i], 0.0);
    }
}

TEST(NormFactors, OneInnerListPerFrameAppendedToWhatTheCallerHolds) {
    const cv::Mat raw = stripes(1000, 3000);
    // A frame with one lane, an empty frame, and a frame with three lanes. The fourth range has no
    // frame and is not used.
    const Frames frames{{lane(50, 0, 50, 99, 20)}, {}, {lane(130, 0, 130, 99, 20), lane(50, 0, 50, 99, 10), lane(90, 0, 90, 99, 4)}};
    Result r;
    // The caller's lists already hold {7.0}; the call must append after it and leave it intact.
    r.factors = {{7.0}};
    r.volumes = {{7.0}};
    r.backgrounds = {{7.0}};
    r.adjusted = {{7.0}};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->computeAllNormFactor(imageOf(raw), {{0, 99}, {5, 6}, {0, 99}, {1, 1}}, frames, 10, 0.8, r.factors,
                              r.volumes, r.backgrounds, r.adjusted);
    for (const Lists* list : {&r.factors, &r.volumes, &r.backgrounds, &r.adjusted}) {
        ASSERT_EQ(list->size(), 4u);
        EXPECT_EQ((*list)[0], std::vector<double>{7.0});
        EXPECT_EQ((*list)[1].size(), 1u);
        EXPECT_TRUE((*list)[2].empty());
        EXPECT_EQ((*list)[3].size(), 3u);
    }
    // No frames: nothing appended.
    Result none = run(raw, {}, {}, 10, 1.0);
    EXPECT_TRUE(none.factors.empty() && none.volumes.empty() && none.backgrounds.empty() && none.adjusted.empty());
}

TEST(NormFactors, LaneWithEndsOnOneRowIsTakenAsVertical) {
    const cv::Mat raw = stripes(1000, 3000);
    // Both ends on row 40 give exactly the results of the vertical lane at column 50, so only x1
    // matters for such a lane.
    const Frames flat{{lane(50, 40, 70, 40, 20), lane(130, 0, 130, 99, 20)}};
    const Frames vertical{{lane(50, 0, 50, 99, 20), lane(130, 0, 130, 99, 20)}};
    const Result a = run(raw, {{10, 89}}, flat, 15, 1.0);
    const Result b = run(raw, {{10, 89}}, vertical, 15, 1.0);
    expectSoundFactors(a);
    EXPECT_EQ(a.factors, b.factors);
    EXPECT_EQ(a.volumes, b.volumes);
    EXPECT_EQ(a.backgrounds, b.backgrounds);
}

TEST(NormFactors, LanesWithoutPixelsGetFactorOneAndNoVolume) {
    const cv::Mat raw = stripes(1000, 3000);
    // Lanes at -500 and 5000 cover no pixel. They get factor 1 and zero volumes, and lane 0's
    // factor is still 0.5.
    const Frames frames{{lane(50, 0, 50, 99, 20), lane(-500, 0, -500, 99, 20), lane(130, 0, 130, 99, 20),
                         lane(5000, 0, 5000, 99, 20)}};
    const Result r = run(raw, {{10, 89}}, frames, 15, 1.0);
    expectShape(r, frames);
    expectSoundFactors(r);
    for (int i : {1, 3}) {
        EXPECT_EQ(r.factors[0][i], 1.0);
        EXPECT_EQ(r.volumes[0][i], 0.0);
        EXPECT_EQ(r.adjusted[0][i], 0.0);
        EXPECT_EQ(r.backgrounds[0][i], 0.0);
    }
    EXPECT_NEAR(r.factors[0][0], 0.5, 1e-6);  // the others are unaffected
    EXPECT_EQ(r.factors[0][2], 1.0);
    // A frame whose every lane misses the image, and a range wholly outside it.
    const Result none = run(raw, {{10, 89}, {500, 900}}, {{lane(-500, 0, -500, 99, 20)}, {lane(50, 0, 50, 99, 20)}}, 15, 1.0);
    EXPECT_EQ(none.factors, (Lists{{1.0}, {1.0}}));
    EXPECT_EQ(none.volumes, (Lists{{0.0}, {0.0}}));
    EXPECT_EQ(none.backgrounds, (Lists{{0.0}, {0.0}}));
}

TEST(NormFactors, ExtremeRequestValuesGiveSoundFactors) {
    const cv::Mat raw = stripes(1000, 3000);
    // Corners at the int limits, a negative width, and a lane on row INT_MAX. Only the shapes and
    // the soundness of the values are checked.
    const Frames frames{{lane(INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX), lane(50, 0, 50, 99, 20),
                         lane(INT_MIN, 5, INT_MIN, 5, -7), lane(130, INT_MAX, 131, INT_MAX, 20)}};
    // NaN, infinite, negative and huge width ratios, over the whole int range of rows.
    for (double ratio : {1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0, 1e300}) {
        const Result r = run(raw, {{INT_MIN, INT_MAX}}, frames, 15, ratio);
        expectShape(r, frames);
        expectSoundFactors(r);
    }
    // A radius of INT_MAX must also give sound factors.
    const Result r = run(raw, {{10, 89}}, frames, INT_MAX, 1.0);
    expectSoundFactors(r);
}

TEST(NormFactors, ClippedLanesAreScaledToTheLargestArea) {
    // Flat 2000 everywhere. Lanes at 3 and 97 are cut by the image edges and the fourth is only 6
    // wide.
    const cv::Mat raw(60, 100, CV_16UC1, cv::Scalar(2000));
    // Same flat signal everywhere: after scaling, every lane has the full lane's volume.
    const Frames frames{{lane(50, 0, 50, 59, 20), lane(3, 0, 3, 59, 20), lane(97, 0, 97, 59, 20), lane(30, 0, 30, 59, 6)}};
    const Result r = run(raw, {{0, 59}}, frames, 5, 1.0);
    // The full lane's volume: width 20 at ratio 1 covers 21 columns, over all 60 rows.
    const double full = 2000.0 * 21 * 60;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(r.volumes[0][i], full, 1e-5 * full) << i;
        EXPECT_EQ(r.factors[0][i], 1.0) << i;
    }
}

TEST(NormFactors, CornersAreTruncatedTowardZero) {
    // A slanted lane whose top-left corner falls at x = -0.7: truncation puts it at column
    // 0, flooring would put it at -1 and tilt the left edge differently.
    const cv::Mat raw(41, 60, CV_16UC1, cv::Scalar(1000));
    // Half width 2 x 1.7 / 2 = 1.7. Corners at 1 +/- 1.7 and 41 +/- 1.7 truncate to 0 and 2 on the
    // top row and 39 and 42 on the bottom, matching the polygon below.
    const Frames frames{{lane(1, 0, 41, 40, 2)}};
    // Radius 0 leaves the volume as 1000 per covered pixel.
    const Result r = run(raw, {{0, 40}}, frames, 0, 1.7);
    // Rasterises corners with fillConvexPoly, LINE_8 and no shift, and counts the pixels covered.
    auto pixelsOf = [](std::vector<cv::Point> corners) {
        cv::Mat mask = cv::Mat::zeros(41, 60, CV_8UC1);
        cv::fillConvexPoly(mask, corners, cv::Scalar(255), cv::LINE_8, 0);
        return cv::countNonZero(mask);
    };
    const int truncated = pixelsOf({{0, 0}, {2, 0}, {42, 40}, {39, 40}});
    const int floored = pixelsOf({{-1, 0}, {2, 0}, {42, 40}, {39, 40}});
    ASSERT_NE(truncated, floored);
    EXPECT_NEAR(r.volumes[0][0], 1000.0 * truncated, 1e-5 * 1000.0 * truncated);
    // x = 10 with half width 0.7 spans 9.3 .. 10.7, columns 9 and 10 only.
    cv::Mat columns(30, 30, CV_16UC1, cv::Scalar(0));
    columns.colRange(9, 11).setTo(100);
    // Bright neighbour columns, so any extra column taken in would show as a jump of 300000 in the
    // volume.
    columns.col(8).setTo(10000);
    columns.col(11).setTo(10000);
    const Result c = run(columns, {{0, 29}}, {{lane(10, 0, 10, 29, 2)}}, 0, 0.7);
    EXPECT_NEAR(c.volumes[0][0], 100.0 * 2 * 30, 1e-3);
}

TEST(NormFactors, SwappedRangeRowsGiveTheSameValues) {
    // Lanes tilted in opposite directions, so row order matters to where each row's columns fall.
    const Frames frames{{lane(48, 0, 55, 99, 20), lane(130, 0, 126, 99, 20)}};
    const Result a = run(stripes(1000, 3000), {{10, 89}}, frames, 15, 0.9);
    const Result b = run(stripes(1000, 3000), {{89, 10}}, frames, 15, 0.9);
    EXPECT_EQ(a.factors, b.factors);
    EXPECT_EQ(a.volumes, b.volumes);
    EXPECT_EQ(a.adjusted, b.adjusted);
}

TEST(NormFactors, MissingRangeFailsAfterTheEarlierFrames) {
    // Two frames but only one range. Frame 0 is processed and appended before the missing second
    // range throws.
    const Frames frames{{lane(50, 0, 50, 99, 20)}, {lane(130, 0, 130, 99, 20)}};
    Result r;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    EXPECT_THROW(det->computeAllNormFactor(imageOf(stripes(1000, 3000)), {{0, 99}}, frames, 15, 1.0, r.factors,
                                           r.volumes, r.backgrounds, r.adjusted),
                 std::out_of_range);
    EXPECT_EQ(r.factors.size(), 1u);
    EXPECT_EQ(r.volumes.size(), 1u);
}

TEST(NormFactors, ImageThatDoesNotDecodeIsRejected) {
    Result r;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // An empty Image must raise an OpenCV assertion, and nothing is appended before it.
    try {
        det->computeAllNormFactor(qxalgo::Image(), {{0, 9}}, {{lane(5, 0, 5, 9, 4)}}, 15, 1.0, r.factors, r.volumes,
                                  r.backgrounds, r.adjusted);
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        // Hosts log the function an assertion names; it is the exported step's own.
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.func, "computeAllNormFactor");
    }
    EXPECT_TRUE(r.factors.empty());
}

TEST(NormFactors, LogLines) {
    const Frames frames{{lane(50, 0, 50, 99, 20)}, {}};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    Result r;
    // Each expected piece is searched for after the end of the previous match, so order is checked
    // while lines in between are allowed.
    testsupport::StdoutCapture out;
    det->computeAllNormFactor(imageOf(stripes(1000, 3000)), {{10, 89}, {3, 4}}, frames, 0, 0.5, r.factors, r.volumes,
                              r.backgrounds, r.adjusted);
    const std::string text = out.text();
    // Ratio 0.5 on width 20 gives half width 5, so columns 45 to 55: 11 x 80 rows = 880 pixels.
    // Radius 0 gives the zero threshold extremes, the zero mean and factor 1. The empty second
    // frame logs 0 pixels.
    const std::vector<std::string> inOrder = {
        "In computeAllNormFactor().\nnumOfFrame = 2\nwidthRatio = 0.5\nrbRadius = 0\n",
        "src_rb after threshold, max = 0, min = 0\n",
        "src.rows = 100, src.cols = 200\nsrc_rb.rows = 100, src_rb.cols = 200\n",
        "src_rb.mean = 0\n",
        "Vertical range of frame_0: y1 = 10, y2 = 89\niLane = 0\nx_top = 50, x_bottom = 50\n====Lane2D====\n",
        "maxNumOfPixel = 880\nmaxLaneAdjustedVolume = 0\n",
        "adjusted volume = 0\n",
        "norm factor = 1\n",
        "Vertical range of frame_1: y1 = 3, y2 = 4\nmaxNumOfPixel = 0\nmaxLaneAdjustedVolume = 0\nOut computeAllNormFactor().\nTime taken: ",
    };
    std::size_t at = 0;
    for (const std::string& lines : inOrder) {
        const std::size_t found = text.find(lines, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order:\n" << lines << "\nin:\n" << text;
        at = found + lines.size();
    }
}

// The whole log of a normalisation over frames with lanes straight, tilted, clipped, marked
// for update and without pixels, as it was written before the lanes were measured in
// parallel and the lines flushed once per call (tests/data/normalization-log.txt, with
// the varying time left out). The log is what hosts keep: not a character may change.
TEST(NormFactors, WholeLogIsTheRecordedOne) {
    // Lanes straight, tilted, at the left edge, off the image and over part of the rows, and an
    // empty third frame.
    Frames frames{{lane(50, 0, 50, 99, 20), lane(130, 0, 126, 99, 17), lane(2, 3, 1, 97, 9)},
                  {lane(-5, 0, -5, 99, 4), lane(190, 20, 198, 80, 31)},
                  {}};
    frames[0][1].lane.update_flag = true;
    frames[1][1].lane.num_bands = 3;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    Result r;
    testsupport::StdoutCapture out;
    det->computeAllNormFactor(imageOf(stripes(1000, 3000)), {{10, 89}, {0, 99}, {3, 4}}, frames, 12, 0.9, r.factors,
                              r.volumes, r.backgrounds, r.adjusted);
    std::string text = out.text();
    const std::string timeTaken = "Time taken: ";
    const std::size_t at = text.rfind(timeTaken);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(text.back(), '\n');
    // Removes the varying time but keeps the label and the final newline, so the rest compares
    // exactly.
    text.erase(at + timeTaken.size(), text.size() - 1 - (at + timeTaken.size()));
    // Writes the actual log to the build tree so it can be compared with the recorded file.
    std::ofstream(std::string(ZUVEDO_BINARY_DIR) + "/normalization-log.txt", std::ios::binary) << text;
    // Read in binary, so line endings must match as well.
    std::ifstream recorded(std::string(ZUVEDO_SOURCE_DIR) + "/tests/data/normalization-log.txt", std::ios::binary);
    ASSERT_TRUE(recorded.good());
    std::ostringstream expected;
    expected << recorded.rdbuf();
    EXPECT_EQ(text, expected.str());
}

// Lanes are measured in parallel: many lanes give the same values to the bit, and the same
// log, with one thread as with eight.
TEST(NormFactors, OneThreadAndEightGiveTheSameBitsAndLog) {
    // Fixed seed. 400 lanes alternate between two frames, some off the image and some 0 wide.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> column(-10, 210), row(-5, 105), width(0, 40);
    Frames frames(2);
    for (int i = 0; i < 400; ++i)
        frames[static_cast<std::size_t>(i % 2)].push_back(lane(column(random), row(random), column(random),
                                                               row(random), width(random)));
    cv::Mat raw = stripes(1000, 3000);
    // Random 16-bit noise over the top 50 rows gives every pixel a different value, so any change
    // in summation order would show in the bits.
    cv::randu(raw(cv::Rect(0, 0, 200, 50)), 0, 65535);
    auto runWith = [&](int threads, std::string& log) {
        // Sets the thread count for this run only.
        const testsupport::ScopedThreads scoped(threads);
        Result r;
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        testsupport::StdoutCapture out;
        det->computeAllNormFactor(imageOf(raw), {{10, 89}, {40, 3}}, frames, 15, 0.9, r.factors, r.volumes,
                                  r.backgrounds, r.adjusted);
        log = out.text();
        // Cuts the log at the time, which differs between runs.
        log.erase(log.rfind("Time taken: "));
        return r;
    };
    std::string oneLog, eightLog;
    const Result one = runWith(1, oneLog);
    const Result eight = runWith(8, eightLog);
    expectShape(one, frames);
    const std::vector<std::pair<const Lists*, const Lists*>> lists{{&one.factors, &eight.factors},
                                                                  {&one.volumes, &eight.volumes},
                                                                  {&one.backgrounds, &eight.backgrounds},
                                                                  {&one.adjusted, &eight.adjusted}};
    for (const auto& [a, b] : lists) {
        ASSERT_EQ(a->size(), b->size());
        for (std::size_t f = 0; f < a->size(); ++f) {
            ASSERT_EQ((*a)[f].size(), (*b)[f].size());
            // memcmp compares the doubles bit for bit, which is stricter than ==.
            EXPECT_EQ(std::memcmp((*a)[f].data(), (*b)[f].data(), (*a)[f].size() * sizeof(double)), 0) << f;
        }
    }
    EXPECT_EQ(oneLog, eightLog);
}

// Each lane is given 1.3 times its true width, rounded. Its expected factor is its summed band
// intensity over the largest sum, within 0.03.
TEST(NormFactors, FactorsFollowTheLanesTotalProteinOnAGeneratedGel) {
    testsupport::CapturePlan plan;
    plan.width = 700;
    plan.height = 400;
    plan.noise = 1.0;
    testsupport::FramePlan frame;
    frame.x = 20;
    frame.y = 20;
    frame.width = 660;
    frame.height = 360;
    frame.numLanes = 6;
    frame.bandsPerLane = 5;
    plan.frames = {frame};
    const testsupport::Capture capture = testsupport::generateCapture(plan);
    const testsupport::TrueFrame& truth = capture.frames[0];
    Frames frames(1);
    std::vector<double> totals;
    for (const auto& tl : truth.lanes) {
        frames[0].push_back(lane(static_cast<int>(std::lround(tl.xTop)), truth.y1, static_cast<int>(std::lround(tl.xBottom)),
                                 truth.y2, static_cast<int>(std::lround(tl.width * 1.3))));
        double total = 0;
        for (const auto& b : tl.bands) total += b.intensity;
        totals.push_back(total);
    }
    const double best = *std::max_element(totals.begin(), totals.end());
    const Result r = run(capture.channels[0], {{truth.y1, truth.y2}}, frames, 20, 1.0);
    for (std::size_t i = 0; i < totals.size(); ++i) {
        EXPECT_NEAR(r.factors[0][i], totals[i] / best, 0.03) << "lane " << i;
    }
}

}  // namespace
