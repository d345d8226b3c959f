// Channel polarity and inversion, band re-measurement against the rolling ball, and the
// rolling-ball request over a capture folder.
#include "ScopedState.h"
#include "RuvezAnalysis.h"

#include "OpenCvCompat.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "DetectorFixtures.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using qxalgo::BandLaneDetection;
using Band2D = BandLaneDetection::Band2D;
using BandLane2D = BandLaneDetection::BandLane2D;
using ImagePara = BandLaneDetection::ImagePara;
using ROI = BandLaneDetection::ROI;

namespace {

using testsupport::imageOf;
using testsupport::lane;
using testsupport::roi;
using testsupport::wholeImage;

cv::Mat pixelsOf(const qxalgo::Image& image) { return qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED); }

// Builds a band box on the given channel through bandAt and stores the score in band_s_x; the
// lane-purity tests rely on the score's sign, and on NaN, to decide whether a band counts toward
// its lane's sum.
Band2D band(int channel, int x1, int y1, int x2, int y2, double score = 1.0) {
    Band2D b = testsupport::bandAt(x1, y1, x2, y2, channel);
    b.band_s_x = score;
    return b;
}

// Leaves every other ImagePara field at its default. The polarity tests only vary the channel type
// and the inverted marker, which turns the default flag round.
ImagePara para(qxalgo::ChannelType type, int backgroundInverted = 0) {
    ImagePara p;
    p.channelType = type;
    p.backgroundInverted = backgroundInverted;
    return p;
}

// Every double of a band, for checking that a band was left alone.
std::vector<double> measures(const Band2D& b) {
    // Lists the doubles in a fixed order, so two bands compare field by field through vector
    // equality. NaN never equals itself here, which is why the threaded comparison below uses
    // bitsOf.
    return {b.band_s_x,         b.band_s_y,         b.area,           b.volume,           b.density,
            b.median_intensity, b.rf,               b.purity_band,    b.purity_lane,      b.local_bg_volume,
            b.local_bg_density, b.global_bg_volume, b.global_bg_density, b.rolling_bg_volume, b.rolling_bg_density,
            b.lane_bg_volume,   b.lane_bg_density,  b.wm,             b.r_quantity,       b.a_quantity,
            b.volume_norm,      b.rolling_bg_volume_norm};
}

// Gives every measure its own value: v starts at 1.25 and each field takes v += 1, so band_s_y is
// 2.25, area 3.25, and the last of the 21 fields is 22.25. The score stays positive at 0.5. Any
// field the measurement overwrites then shows up as a changed value.
Band2D sentinelBand(int channel, int x1, int y1, int x2, int y2) {
    Band2D b = band(channel, x1, y1, x2, y2, 0.5);
    double v = 1.25;
    for (double* f : {&b.band_s_y, &b.area, &b.volume, &b.density, &b.median_intensity, &b.rf, &b.purity_band,
                      &b.purity_lane, &b.local_bg_volume, &b.local_bg_density, &b.global_bg_volume,
                      &b.global_bg_density, &b.rolling_bg_volume, &b.rolling_bg_density, &b.lane_bg_volume,
                      &b.lane_bg_density, &b.wm, &b.r_quantity, &b.a_quantity, &b.volume_norm,
                      &b.rolling_bg_volume_norm})
        *f = (v += 1.0);
    return b;
}

// A 16-bit image at 20 x 256 with a block at 80 x 256: the 8-bit profile of a lane
// through it is 20, then 80 over the block's rows.
cv::Mat blockImage(int cols, int rows, cv::Rect block) {
    // 20 x 256 is 5120 and 80 x 256 is 20480. Dividing by 256 gives the 8-bit levels 20 and 80
    // named above.
    cv::Mat m(rows, cols, CV_16U, cv::Scalar(20 * 256));
    m(block).setTo(80 * 256);
    return m;
}

}  // namespace

// ---- background flags ----

TEST(RuvezAnalysisPolarity, DefaultFlagsPerModeAndChannelType) {
    using M = qxalgo::ImageMode;
    // One ImagePara per channel type. The table below reuses them as the channel lists of each
    // mode.
    const ImagePara membrane = para(qxalgo::ChType_Membrane), fluo = para(qxalgo::ChType_Fluo),
                    vis = para(qxalgo::ChType_Vis), live = para(qxalgo::ChType_Live),
                    chemi = para(qxalgo::ChType_Chemi);
    struct Case {
        M mode;
        std::vector<ImagePara> paras;
        std::vector<int> want;
    };
    // Flags starts as six 5s and every wanted vector is shorter, so the call replaces the vector
    // rather than appending to it. In the universal mode each channel adds its own flag and a
    // trailing 0 follows: membrane gives 1, while fluo, vis, chemi and the type cast from -1 give
    // -1. Chemi and Fluo give 1 for the first channel and -1 for the rest. Other and the mode cast
    // from 7 give a lone 0.
    const Case cases[] = {
        {qxalgo::ImageMode_Chemi, {chemi, chemi, chemi}, {1, -1, -1}},
        {qxalgo::ImageMode_Chemi, {chemi, chemi}, {1, -1}},
        {qxalgo::ImageMode_Fluo, {fluo, fluo}, {1, -1}},
        {qxalgo::ImageMode_Vis, {vis, vis, vis}, {1}},
        {qxalgo::ImageMode_UV_WHITE, {}, {1}},
        {qxalgo::ImageMode_UV, {chemi, chemi}, {-1}},
        {qxalgo::ImageMode_Protein, {}, {-1}},
        {qxalgo::ImageMode_Universal, {membrane, fluo, vis}, {1, -1, -1, 0}},
        {qxalgo::ImageMode_Universal, {live, chemi}, {1, -1, 0}},
        {qxalgo::ImageMode_Universal, {}, {0}},
        {qxalgo::ImageMode_Universal, {para(static_cast<qxalgo::ChannelType>(-1))}, {-1, 0}},
        {qxalgo::ImageMode_Other, {chemi, chemi}, {0}},
        {static_cast<M>(7), {chemi}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<int> flags{5, 5, 5, 5, 5, 5};
        RuvezAnalysis::setRawImageDefaultBackground(c.mode, c.paras, flags);
        EXPECT_EQ(flags, c.want) << "mode " << c.mode << ", " << c.paras.size() << " channels";
    }
}

// Covers both two-channel modes with zero and one parameter set.
TEST(RuvezAnalysisPolarity, TwoChannelModesWithOneChannelThrowAndLeaveNoFlags) {
    for (qxalgo::ImageMode mode : {qxalgo::ImageMode_Chemi, qxalgo::ImageMode_Fluo})
        for (std::size_t n : {0u, 1u}) {
            // The flags start non-empty, and the check after the catch expects them empty, so the
            // vector is cleared before the mode's channel count is refused.
            std::vector<int> flags{1, 2, 3};
            try {
                // Passes n default-constructed parameter sets, so only the count matters.
                RuvezAnalysis::setRawImageDefaultBackground(mode, std::vector<ImagePara>(n), flags);
                ADD_FAILURE() << "no error for mode " << mode << " with " << n << " channels";
            } catch (const qxalgo::Exception& e) {
                EXPECT_EQ(e.code, -4);
                EXPECT_EQ(e.message, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels");
                EXPECT_EQ(e.function, "setRawImageDefaultBackground");
                EXPECT_EQ(e.line, 112);
            }
            EXPECT_TRUE(flags.empty());
        }
}

// The two Vis calls leave {1, 1}, so this variant appends to the vector rather than replacing it.
TEST(RuvezAnalysisPolarity, FlagsFromTheModeAloneAreAppended) {
    std::vector<int> flags;
    RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode_Vis, flags, 3);
    RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode_Vis, flags, 3);
    EXPECT_EQ(flags, (std::vector<int>{1, 1}));
    RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode_Chemi, flags, 3);
    RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode_UV, flags, 1);
    RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode_Universal, flags, 4);
    RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode_UV_WHITE, flags, 0);
    RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode_Protein, flags, 2);
    // Seven calls leave nine flags, so some modes append more than one flag for their channel
    // count.
    EXPECT_EQ(flags, (std::vector<int>{1, 1, 1, -1, -1, -1, 0, 1, -1}));

    try {
        RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode_Fluo, flags, 1);
        ADD_FAILURE() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.message, "ERROR in setRawImageBackground! This mode needs at least 2 channels");
        EXPECT_EQ(e.function, "setRawImageBackground");
        EXPECT_EQ(e.line, 48);
    }
    // The refused Fluo call with one channel adds nothing to the nine flags already there.
    EXPECT_EQ(flags.size(), 9u);
}

TEST(RuvezAnalysisPolarity, ChannelTypeDefaultsAndOverlays) {
    // Pairs of channel type and wanted flag. Only types 0 and 1 map to 1; every other value
    // listed, including -1 and 99, maps to -1.
    const std::pair<int, int> cases[] = {{0, 1},  {1, 1},  {2, -1},  {3, -1}, {4, -1},
                                         {5, -1}, {6, -1}, {-1, -1}, {99, -1}};
    for (const auto& c : cases) EXPECT_EQ(RuvezAnalysis::getRawImageDefaultBackground(c.first), c.second) << c.first;
    for (int mode : {0, 2, 5, 6, 10}) {
        // Starts from -7 so the test sees the flag overwritten: each mode tried, including 10,
        // sets the overlay flag to 1.
        int flag = -7;
        RuvezAnalysis::setOverlayImageBackground(static_cast<qxalgo::ImageMode>(mode), flag);
        EXPECT_EQ(flag, 1);
    }
}

// ---- inversion ----

TEST(RuvezAnalysisInversion, MirrorsTheSixteenBitRangeAndKeepsTheRest) {
    // Covers both ends of the 16-bit range, the midpoint 32768 and ordinary values.
    cv::Mat m = (cv::Mat_<unsigned short>(2, 3) << 0, 65535, 1000, 12345, 32768, 1);
    qxalgo::Image image = imageOf(m);
    image.setExpoTime(2.5f);
    const qxalgo::Image copy = image;  // shares the kept pixels
    RuvezAnalysis::invert16BitRawImage(image);
    // Reads back the pixels the inversion stored inside the image.
    const cv::Mat inverted = pixelsOf(image);
    // Inverted in a matrix of its own: the copy and the caller's matrix keep their pixels.
    EXPECT_EQ(cv::countNonZero(pixelsOf(copy) != m), 0);
    EXPECT_EQ(m.at<unsigned short>(0, 1), 65535);
    ASSERT_EQ(inverted.type(), CV_16UC1);
    // Each value is 65535 minus the input: 1000 becomes 64535, 12345 becomes 53190 and 32768
    // becomes 32767.
    const cv::Mat want = (cv::Mat_<unsigned short>(2, 3) << 65535, 0, 64535, 53190, 32767, 65534);
    EXPECT_EQ(cv::countNonZero(inverted != want), 0);
    EXPECT_EQ(image.getImageCols(), 3);
    EXPECT_EQ(image.getImageRows(), 2);
    // The inversion keeps the image's size and its exposure time.
    EXPECT_EQ(image.getExposureTime(), 2.5f);

    // Inverting a second time restores the original values exactly, because 65535 - (65535 - v) =
    // v.
    RuvezAnalysis::invert16BitRawImage(image);
    EXPECT_EQ(cv::countNonZero(pixelsOf(image) != m), 0);
}

TEST(RuvezAnalysisInversion, BytesThatDoNotDecodeRaiseOpenCvsError) {
    // Decoding these stored bytes fails, and the test expects OpenCV's exception to pass through
    // unchanged.
    qxalgo::Image image;  // one zero byte
    EXPECT_THROW(RuvezAnalysis::invert16BitRawImage(image), cv::Exception);
}

// ---- median ----

TEST(RuvezAnalysisMedian, SelectsTheUpperMiddleValue) {
    // Sorted, four is 1 2 3 4, and the element at index 4 / 2 = 2 is 3: the upper of the two
    // middle values. Three sorts to -2 4 9 and gives the value at index 1, which is 4.
    const cv::Mat four = (cv::Mat_<float>(1, 4) << 4, 1, 3, 2);
    const cv::Mat one = (cv::Mat_<float>(1, 1) << 7.5f);
    const cv::Mat three = (cv::Mat_<float>(3, 1) << 9, -2, 4);
    EXPECT_EQ(RuvezAnalysis::medianMat(four), 3.0f);
    EXPECT_EQ(RuvezAnalysis::medianMat(one), 7.5f);
    EXPECT_EQ(RuvezAnalysis::medianMat(three), 4.0f);
    // An empty matrix gives 0 rather than an error.
    EXPECT_EQ(RuvezAnalysis::medianMat(cv::Mat()), 0.0f);
    // A view into a larger matrix reads only its own values.
    cv::Mat big(5, 5, CV_32F, cv::Scalar(100));
    // The 2 x 2 view holds 0, 1, 1, 1. Its upper middle is 1, whereas reading the surrounding 100s
    // would pull the result up.
    big(cv::Rect(1, 1, 2, 2)) = cv::Scalar(1);
    big.at<float>(1, 1) = 0;
    EXPECT_EQ(RuvezAnalysis::medianMat(big(cv::Rect(1, 1, 2, 2))), 1.0f);
}

// ---- band re-measurement ----

TEST(RuvezAnalysisBands, ABlockOnAFlatBackgroundIsMeasuredExactly) {
    // A 10 x 10 block at columns 26..35 and rows 30..39, with a lane of width 10 centred on column
    // 30 that runs the full 80 rows.
    const cv::Mat m = blockImage(60, 80, cv::Rect(26, 30, 10, 10));
    std::vector<BandLane2D> lanes{lane(30, 0, 30, 79, 10, {band(0, 26, 30, 35, 39)})};
    // Radius 30 is wide enough for the ball to pass over the block, so the block counts as signal
    // above a baseline of 5120.
    rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
    const Band2D& b = lanes[0].bands[0];

    EXPECT_EQ(b.area, 100.0);
    // Volume is the raw sum over the box: 100 pixels x 20480.
    EXPECT_EQ(b.volume, 100.0 * 80 * 256);
    EXPECT_EQ(b.density, 80.0 * 256);
    // Every box pixel is 20480, so the median equals that value.
    EXPECT_EQ(b.median_intensity, 80.0 * 256);
    // Ring, global level and rolling-ball baseline all sit at 20 x 256.
    const double above = 100.0 * 60 * 256;
    EXPECT_EQ(b.local_bg_volume, above);
    EXPECT_EQ(b.local_bg_density, 60.0 * 256);
    EXPECT_EQ(b.global_bg_volume, above);
    EXPECT_EQ(b.global_bg_density, 60.0 * 256);
    EXPECT_EQ(b.rolling_bg_volume, above);
    EXPECT_EQ(b.rolling_bg_density, 60.0 * 256);
    // rf is the band's middle row, (30 + 39) / 2 = 34 in integers, over the lane's length of 79 -
    // 0 = 79 rows, computed in float.
    EXPECT_EQ(b.rf, static_cast<double>((34.0f - 0.0f) / 79.0f));
    // This is the only scored band in the lane, so it holds the whole share of the lane's scored
    // bands.
    EXPECT_EQ(b.purity_band, 1.0);
    // The lane polygon spans columns 25..35 of rows 0..79. Column 25 lies outside the
    // subtracted columns 26..35, and the last row is never subtracted:
    // 80 x 5120 + 10 x 5120 remain besides the block.
    EXPECT_DOUBLE_EQ(b.purity_lane, above / (above + 80 * 5120.0 + 10 * 5120.0));
}

TEST(RuvezAnalysisBands, ASmallBallFollowsTheBlockAndRemovesIt) {
    // The same block and lane as above, now with radii too small to pass over the block.
    const cv::Mat m = blockImage(60, 80, cv::Rect(26, 30, 10, 10));
    for (int r : {0, 1, 5}) {
        std::vector<BandLane2D> lanes{lane(30, 0, 30, 79, 10, {band(0, 26, 30, 35, 39)})};
        // With radius 0, 1 or 5 the corrected band sum comes out 0. purity_band then takes -1, the
        // value also seen for lanes with nothing to share.
        rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), r);
        EXPECT_EQ(lanes[0].bands[0].rolling_bg_volume, 0.0) << r;
        EXPECT_EQ(lanes[0].bands[0].purity_band, -1.0) << r;
    }
}

TEST(RuvezAnalysisBands, OtherChannelsAreLeftAloneButTheirLanesAreStillSubtracted) {
    // Lane A (columns 6..15) holds only a channel-1 band; a channel-0 band of lane B sits
    // in lane A's columns, so only lane A's subtraction can bring it down.
    const cv::Mat m = blockImage(60, 80, cv::Rect(6, 30, 10, 10));
    // A sentinel on channel 1. It must keep every sentinel value, because only channel 0 is
    // measured below.
    const Band2D other = sentinelBand(1, 6, 30, 15, 39);
    std::vector<BandLane2D> lanes{lane(10, 0, 10, 79, 10, {other}),
                                  lane(40, 0, 40, 79, 10, {band(0, 6, 30, 15, 39)})};
    // Measures channel 0 only.
    rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
    EXPECT_EQ(measures(lanes[0].bands[0]), measures(other));
    EXPECT_EQ(lanes[0].bands[0].channel, 1);
    // The full 60 x 256 per pixel over 100 pixels remains, so the block stays above lane A's
    // baseline and is counted.
    EXPECT_EQ(lanes[1].bands[0].rolling_bg_volume, 100.0 * 60 * 256);
    // The band lies outside its own lane's polygon (columns 35..45), which holds nothing
    // above the baseline but its column 35 and its last row.
    EXPECT_EQ(lanes[1].bands[0].purity_band, 1.0);
    EXPECT_DOUBLE_EQ(lanes[1].bands[0].purity_lane, 100.0 * 60 * 256 / (80 * 5120.0 + 10 * 5120.0));
}

TEST(RuvezAnalysisBands, TheRingIsClippedAtTheImageEdge) {
    // v = 100 x + y: the ring mean depends on which pixels it holds.
    cv::Mat m(40, 40, CV_16U);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) m.at<unsigned short>(y, x) = static_cast<unsigned short>(100 * x + y);
    struct Case {
        int x1, y1, x2, y2, ringPixels;
    };
    // 3 pixels from the left edge: ring columns 0..2 on the left, 5 elsewhere: 12 x 14 - 16.
    // At the corner (0, 0, 9, 9) of a 40 x 40 image: 15 x 15 - 100. Bottom right: 10 x 10 - 25.
    const Case cases[] = {{3, 20, 6, 23, 152}, {0, 0, 9, 9, 125}, {35, 35, 39, 39, 75}, {10, 10, 14, 14, 200}};
    for (const Case& c : cases) {
        double ringSum = 0;
        int ring = 0;
        // The ring is the box grown by 5 pixels on each side, clipped to the image, minus the box
        // itself.
        for (int y = std::max(c.y1 - 5, 0); y <= std::min(c.y2 + 5, 39); ++y)
            for (int x = std::max(c.x1 - 5, 0); x <= std::min(c.x2 + 5, 39); ++x)
                if (x < c.x1 || x > c.x2 || y < c.y1 || y > c.y2) {
                    ringSum += m.at<unsigned short>(y, x);
                    ++ring;
                }
        ASSERT_EQ(ring, c.ringPixels);
        // The local level is the ring's mean.
        const double level = ringSum / ring;
        double want = 0;
        for (int y = c.y1; y <= c.y2; ++y)
            for (int x = c.x1; x <= c.x2; ++x) want += std::max(0.0, m.at<unsigned short>(y, x) - level);

        std::vector<BandLane2D> lanes{lane(20, 0, 20, 39, 4, {band(0, c.x1, c.y1, c.x2, c.y2)})};
        rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
        // The tolerance allows for float rounding inside the measurement.
        EXPECT_NEAR(lanes[0].bands[0].local_bg_volume, want, 0.05 + want * 1e-5) << c.x1 << "," << c.y1;
    }
}

// The band box is the whole image, so no ring pixel exists.
TEST(RuvezAnalysisBands, ABoxFillingTheImageHasALocalLevelOfZero) {
    cv::Mat m(6, 8, CV_16U);
    // Random values in 100..5000 stay inside the 16-bit range.
    cv::randu(m, 100, 5000);
    std::vector<BandLane2D> lanes{lane(4, 0, 4, 5, 2, {band(0, 0, 0, 7, 5)})};
    rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
    // With an empty ring the local level is 0, so the local volume equals the raw sum and the
    // volume.
    EXPECT_EQ(lanes[0].bands[0].local_bg_volume, cv::sum(m)[0]);
    EXPECT_EQ(lanes[0].bands[0].volume, cv::sum(m)[0]);
}

TEST(RuvezAnalysisBands, GlobalLevelIsOnePastTheMiddleOfTheFramesDescendingValues) {
    // Row 0 holds the frame values; the band is the single pixel (9, 9) at 100.
    struct Case {
        std::vector<unsigned short> frame;
        double level;
    };
    // The picked index is min(n / 2 + 1, n - 1) into the frame values sorted in descending order.
    // For n = 2 that is min(2, 1) = 1, and for n = 1 it is min(1, 0) = 0.
    const Case cases[] = {
        {{10, 20, 30, 40}, 10},  // descending 40 30 20 10, index 3
        {{1, 2, 3, 4, 5}, 2},    // descending 5 4 3 2 1, index 3
        {{3, 9, 1}, 1},          // index 2
        {{70, 30}, 30},          // index min(2, 1) = 1
        {{60}, 60},              // index 0
        {{}, 0},                 // an empty frame has level 0
    };
    for (const Case& c : cases) {
        // Only row 0 and the band pixel are non-zero, so the frame's own values decide the level.
        cv::Mat m = cv::Mat::zeros(10, 10, CV_16U);
        for (std::size_t i = 0; i < c.frame.size(); ++i) m.at<unsigned short>(0, static_cast<int>(i)) = c.frame[i];
        m.at<unsigned short>(9, 9) = 100;
        std::vector<BandLane2D> lanes{lane(9, 0, 9, 9, 1, {band(0, 9, 9, 9, 9)})};
        // The frame covers columns 0..n-1 of row 0. For the empty case this gives x2 = -1.
        rollingball::analyisRBBG(imageOf(m), lanes, 0, roi(0, 0, static_cast<int>(c.frame.size()) - 1, 0), 30);
        // The band is one pixel of value 100, so its global volume and density are both 100 minus
        // the level.
        EXPECT_EQ(lanes[0].bands[0].global_bg_volume, 100 - c.level) << c.frame.size() << " pixels";
        EXPECT_EQ(lanes[0].bands[0].global_bg_density, 100 - c.level);
    }
}

TEST(RuvezAnalysisBands, BandsAtOrBelowTheBackgroundsAddNothing) {
    // A 4 x 4 dip to 3000 in a field of 5000. The second band sits on the plain 5000 background.
    cv::Mat m(30, 30, CV_16U, cv::Scalar(5000));
    m(cv::Rect(10, 10, 4, 4)).setTo(3000);
    std::vector<BandLane2D> lanes{lane(12, 0, 12, 29, 6, {band(0, 10, 10, 13, 13), band(0, 20, 20, 21, 21)})};
    // The global level here is 5000. The dip lies below it and the plain band equals it, so both
    // add 0.
    rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
    for (const Band2D& b : lanes[0].bands) {
        EXPECT_EQ(b.global_bg_volume, 0.0);
        EXPECT_EQ(b.global_bg_density, 0.0);
    }
    // The dip's ring sits at 5000, above every pixel of the box.
    EXPECT_EQ(lanes[0].bands[0].local_bg_volume, 0.0);
}

TEST(RuvezAnalysisBands, MedianAndAreaOfASmallBox) {
    cv::Mat m = cv::Mat::zeros(20, 20, CV_16U);
    const unsigned short values[6] = {600, 100, 500, 200, 400, 300};
    // Fills columns 5..7 of rows 5 and 6, row by row, from the values array.
    for (int i = 0; i < 6; ++i) m.at<unsigned short>(5 + i / 3, 5 + i % 3) = values[i];
    std::vector<BandLane2D> lanes{lane(6, 0, 6, 19, 4, {band(0, 5, 5, 7, 6)})};
    rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
    EXPECT_EQ(lanes[0].bands[0].area, 6.0);
    // Sorted, the values are 100..600. The upper middle of six values, at index 3, is 400,
    // matching medianMat.
    EXPECT_EQ(lanes[0].bands[0].median_intensity, 400.0);  // the fourth smallest
    EXPECT_EQ(lanes[0].bands[0].volume, 2100.0);
    // Density is volume over area: 2100 / 6 = 350.
    EXPECT_EQ(lanes[0].bands[0].density, 350.0);
}

TEST(RuvezAnalysisBands, RelativeMigration) {
    struct Case {
        int bandY1, bandY2, laneY1, laneY2;
        double want;
    };
    // The middle row uses integer halving: (100 + 103) / 2 = 101, less the lane top 50, gives 51,
    // over a lane length of 250 - 50 = 200.
    const Case cases[] = {
        {10, 13, 0, 100, static_cast<double>(11.0f / 100.0f)},
        {100, 103, 50, 250, static_cast<double>(51.0f / 200.0f)},
        {0, 0, 0, 20, 0.0},
        {20, 20, 0, 20, 1.0},
        {5, 6, 5, 5, 0.0},  // a one-row lane has no length: 0
    };
    // A flat image, because only geometry matters for rf.
    cv::Mat m(260, 20, CV_16U, cv::Scalar(1000));
    for (const Case& c : cases) {
        // The band's rows follow the case, and the lane runs from laneY1 to laneY2 at column 10.
        std::vector<BandLane2D> lanes{lane(10, c.laneY1, 10, c.laneY2, 4, {band(0, 8, c.bandY1, 11, c.bandY2)})};
        rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
        EXPECT_EQ(lanes[0].bands[0].rf, c.want) << c.bandY1 << ".." << c.bandY2;
    }
}

TEST(RuvezAnalysisBands, PurityIsShareOfTheLanesScoredBands) {
    cv::Mat m(100, 40, CV_16U, cv::Scalar(20 * 256));
    // The lane of width 8 around column 20 subtracts columns 17..24.
    m(cv::Rect(17, 20, 8, 5)).setTo(80 * 256);   // 60 x 256 above, 40 pixels
    m(cv::Rect(17, 60, 8, 5)).setTo(40 * 256);   // 20 x 256 above, 40 pixels
    m(cv::Rect(17, 80, 8, 5)).setTo(120 * 256);  // scored negative: not counted in the lane sum
    // A NaN score. Like the negative one, it keeps its band out of the lane sum.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<BandLane2D> lanes{lane(20, 0, 20, 99, 8,
                                       {band(0, 17, 20, 24, 24), band(0, 17, 60, 24, 64), band(0, 17, 80, 24, 84, -0.5),
                                        band(0, 17, 40, 24, 44, nan)})};
    // Radius 10 is at least the 8-pixel block width, so each block stays above the 5120 baseline.
    rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 10);
    const std::vector<Band2D>& b = lanes[0].bands;
    EXPECT_EQ(b[0].rolling_bg_volume, 40 * 60 * 256.0);
    EXPECT_EQ(b[1].rolling_bg_volume, 40 * 20 * 256.0);
    EXPECT_EQ(b[2].rolling_bg_volume, 40 * 100 * 256.0);
    // The scored bands carry 60 and 20 levels on 40 pixels each, so the lane sum is 80 units and
    // the shares are 60 / 80 and 20 / 80.
    EXPECT_DOUBLE_EQ(b[0].purity_band, 0.75);
    EXPECT_DOUBLE_EQ(b[1].purity_band, 0.25);
    EXPECT_DOUBLE_EQ(b[2].purity_band, 100.0 / 80.0);  // negative scores still get purities
    // The NaN-scored band lies on plain background, so its corrected volume, and its purity, are
    // 0.
    EXPECT_DOUBLE_EQ(b[3].purity_band, 0.0);

    // The lane sum: the three blocks, the polygon's extra column 16 (at 20 x 256) and the
    // last row, which is never subtracted.
    const double laneSum = 40 * (60 + 20 + 100) * 256.0 + 100 * 20 * 256.0 + 8 * 20 * 256.0;
    EXPECT_DOUBLE_EQ(b[0].purity_lane, 40 * 60 * 256.0 / laneSum);
}

TEST(RuvezAnalysisBands, EmptyLanesGiveMinusOnePurities) {
    // Negative scores only: no lane sum. An all-zero image: no corrected sum either.
    cv::Mat m(50, 30, CV_16U, cv::Scalar(9000));
    // The only band is scored -1, so the lane has no scored sum and purity_band takes -1.
    std::vector<BandLane2D> lanes{lane(15, 0, 15, 49, 6, {band(0, 13, 10, 17, 14, -1.0)})};
    rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
    EXPECT_EQ(lanes[0].bands[0].purity_band, -1.0);

    cv::Mat zero = cv::Mat::zeros(50, 30, CV_16U);
    // On an all-zero image even the positively scored band's lane sum is 0, which again yields -1
    // for both purities.
    std::vector<BandLane2D> zeroLanes{lane(15, 0, 15, 49, 6, {band(0, 13, 10, 17, 14)})};
    rollingball::analyisRBBG(imageOf(zero), zeroLanes, 0, wholeImage(zero), 30);
    EXPECT_EQ(zeroLanes[0].bands[0].purity_band, -1.0);
    EXPECT_EQ(zeroLanes[0].bands[0].purity_lane, -1.0);
    EXPECT_EQ(zeroLanes[0].bands[0].volume, 0.0);
}

TEST(RuvezAnalysisBands, LanePolygonSumMatchesAFullImageMask) {
    // Tilted lanes of assorted widths, some reaching past the image: the lane sum behind
    // purity_lane equals a sum under the polygon drawn on a full-size mask.
    cv::Mat m(120, 90, CV_16U);
    cv::randu(m, 0, 40000);
    struct Case {
        int x1, y1, x2, y2, width;
    };
    // Cases include a steep tilt reaching above and below the image, a lane past the right edge, a
    // two-row lane and a lane one pixel wide.
    const Case cases[] = {{20, 0, 30, 119, 12}, {5, -10, -8, 130, 15}, {85, 3, 95, 100, 9}, {45, 40, 44, 41, 7},
                          {60, 10, 60, 110, 1}};
    for (const Case& c : cases) {
        // The band covers the whole image so its rolling volume is the corrected image's sum.
        std::vector<BandLane2D> lanes{lane(c.x1, c.y1, c.x2, c.y2, c.width, {band(0, 0, 0, 89, 119)})};
        rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
        const Band2D& b = lanes[0].bands[0];
        // Rebuild the corrected image: the measured rolling volume is its total sum.
        cv::Mat p8;
        // The corrected image is rebuilt from this 8-bit copy at 1/256 scale, so the assertion
        // below only holds if rolling volume equals that 8-bit sum scaled by 256.
        m.convertTo(p8, CV_8U, 1.0 / 256);
        cv::Mat corrected = p8.clone();
        // Corrected starts as a copy and is overwritten with the background-subtracted 8-bit image
        // for these lanes.
        rollingball::rollingballBG(p8, corrected, lanes, 30);
        cv::Mat c32;
        corrected.convertTo(c32, CV_32F, 256.0);
        ASSERT_EQ(b.rolling_bg_volume, cv::sum(c32)[0]);
        // Corners sit half a width to each side of the centre line, truncated to int by the casts.
        const double half = c.width * 0.5;
        const std::vector<cv::Point> poly{{static_cast<int>(c.x1 - half), c.y1},
                                          {static_cast<int>(c.x1 + half), c.y1},
                                          {static_cast<int>(c.x2 + half), c.y2},
                                          {static_cast<int>(c.x2 - half), c.y2}};
        cv::Mat mask = cv::Mat::zeros(m.size(), CV_8U);
        // fillConvexPoly clips the polygon to the mask, so corners past the image still give an
        // in-image lane area.
        cv::fillConvexPoly(mask, poly, cv::Scalar(255), cv::LINE_8, 0);
        cv::Mat masked = cv::Mat::zeros(m.size(), CV_32F);
        c32.copyTo(masked, mask);
        // The expected lane sum is taken in float precision before the division it is compared
        // against.
        const float laneSum = static_cast<float>(cv::sum(masked)[0]);
        EXPECT_DOUBLE_EQ(b.purity_lane, b.rolling_bg_volume / laneSum) << c.x1 << "," << c.y1;
    }
}

TEST(RuvezAnalysisBands, RollingVolumesAreMultiplesOf256) {
    cv::Mat m(200, 120, CV_16U);
    // Normal noise around 12000. The conversion to 16-bit clips any tails below 0 or above 65535.
    cv::randn(m, 12000, 3000);
    std::vector<BandLane2D> lanes;
    for (int k = 0; k < 4; ++k) {
        std::vector<Band2D> bands;
        // Bands start at rows 5, 28, ..., 189: 9 per lane, and 36 over the four lanes.
        for (int y = 5; y < 190; y += 23) bands.push_back(band(0, 10 + 28 * k, y, 30 + 28 * k, y + 9));
        lanes.push_back(lane(20 + 28 * k, 0, 21 + 28 * k, 199, 20, bands));
    }
    rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 15);
    int checked = 0;
    for (const BandLane2D& l : lanes)
        for (const Band2D& b : l.bands) {
            // The rolling volume is an 8-bit sum scaled by 256, so it has no remainder modulo 256.
            EXPECT_EQ(std::fmod(b.rolling_bg_volume, 256.0), 0.0);
            EXPECT_GE(b.rolling_bg_volume, 0.0);
            ++checked;
        }
    EXPECT_EQ(checked, 36);
}

TEST(RuvezAnalysisBands, BoxesAndFramesOutsideTheImageRaiseOpenCvsError) {
    const cv::Mat m(30, 30, CV_16U, cv::Scalar(1000));
    const ROI frame = wholeImage(m);
    // In order: one column left of the image, one column right of it, one row below it, a box with
    // x2 < x1, and a box near the int limit.
    const Band2D outside[] = {band(0, -1, 5, 4, 9), band(0, 25, 5, 30, 9), band(0, 5, 25, 9, 30),
                              band(0, 5, 5, 3, 9), band(0, std::numeric_limits<int>::max() - 1, 0,
                                                         std::numeric_limits<int>::max(), 3)};
    for (const Band2D& b : outside) {
        std::vector<BandLane2D> lanes{lane(10, 0, 10, 29, 4, {b})};
        EXPECT_THROW(rollingball::analyisRBBG(imageOf(m), lanes, 0, frame, 30), cv::Exception) << b.x1 << "," << b.y1;
    }
    std::vector<BandLane2D> lanes{lane(10, 0, 10, 29, 4, {band(0, 5, 5, 9, 9)})};
    // A frame reaching column 30 of a 30-column image.
    EXPECT_THROW(rollingball::analyisRBBG(imageOf(m), lanes, 0, roi(0, 0, 30, 29), 30), cv::Exception);
    // A frame starting at the smallest int.
    EXPECT_THROW(rollingball::analyisRBBG(imageOf(m), lanes, 0, roi(std::numeric_limits<int>::min(), 0, 5, 5), 30),
                 cv::Exception);
    // An image with no rows has every lane far outside it.
    EXPECT_THROW(rollingball::analyisRBBG(qxalgo::Image(), lanes, 0, frame, 30), qxalgo::Exception);
}

TEST(RuvezAnalysisBands, ALaneEndingFarOutsideTheImageIsRefusedBeforeAnyBandChanges) {
    const cv::Mat m(30, 30, CV_16U, cv::Scalar(1000));
    // The first lane is valid. The second spans the whole int range, which the lane check refuses.
    std::vector<BandLane2D> lanes{lane(10, 0, 10, 29, 4, {band(0, 8, 8, 12, 12)}),
                                  lane(20, std::numeric_limits<int>::min(), 20, std::numeric_limits<int>::max(), 4,
                                       {band(0, 18, 8, 22, 12)})};
    // A copy taken before the call, to show that even the first, valid lane's band keeps its
    // values.
    const std::vector<BandLane2D> before = lanes;
    try {
        rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30);
        ADD_FAILURE() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -4);
        // The message is compared as the code spells it.
        EXPECT_EQ(e.message, "ERROR! In valid ROI");
    }
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        EXPECT_EQ(lanes[i].bands.at(0).volume, before[i].bands.at(0).volume);
        EXPECT_EQ(lanes[i].bands.at(0).rolling_bg_volume, before[i].bands.at(0).rolling_bg_volume);
    }
}

TEST(RuvezAnalysisBands, AnUpsideDownLaneRaisesOutOfRange) {
    const cv::Mat m(30, 30, CV_16U, cv::Scalar(1000));
    // The lane's top row 20 lies below its bottom row 5.
    std::vector<BandLane2D> lanes{lane(10, 20, 10, 5, 4, {band(0, 8, 8, 12, 12)})};
    // An upside-down lane ends in std::out_of_range rather than the ROI error.
    EXPECT_THROW(rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 30), std::out_of_range);
}

TEST(RuvezAnalysisBands, LanesReachingOutsideTheImageAndDegenerateRadiiRunClean) {
    cv::Mat m(60, 50, CV_16U);
    cv::randu(m, 1000, 30000);
    // Radii 0, -3 and the int maximum sit beside ordinary ones. Only finite results are required.
    for (int r : {0, -3, 1, 30, std::numeric_limits<int>::max()}) {
        // Lanes partly off the left edge, off the right edge, a lane of zero length and a lane of
        // width 0.
        std::vector<BandLane2D> lanes{lane(-4, -10, 3, 75, 14, {band(0, 0, 10, 5, 20)}),
                                      lane(48, 5, 55, 70, 11, {band(0, 44, 40, 49, 59)}),
                                      lane(25, 30, 25, 30, 6, {band(0, 22, 28, 28, 32)}),
                                      lane(20, 0, 20, 59, 0, {band(0, 18, 5, 22, 9)})};
        rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), r);
        for (const BandLane2D& l : lanes)
            for (const Band2D& b : l.bands) {
                EXPECT_TRUE(std::isfinite(b.rolling_bg_volume)) << r;
                EXPECT_TRUE(std::isfinite(b.rf)) << r;
                EXPECT_TRUE(std::isfinite(b.local_bg_volume)) << r;
            }
    }
}

namespace {

using Threads = testsupport::ScopedThreads;

// The bit patterns of every double of every band, so that NaN equals NaN and -0 differs
// from 0.
std::vector<std::uint64_t> bitsOf(const std::vector<BandLane2D>& lanes) {
    // memcpy copies each double's bit pattern into an integer, so the comparison is bitwise.
    std::vector<std::uint64_t> bits;
    for (const BandLane2D& l : lanes)
        for (const Band2D& b : l.bands)
            for (double v : measures(b)) {
                std::uint64_t u = 0;
                std::memcpy(&u, &v, sizeof u);
                bits.push_back(u);
            }
    return bits;
}

}  // namespace

// One-channel 16-bit images are measured where they lie, in integers, the lanes side by
// side; a float image takes the general path of float copies in order. Both must give
// every figure to the bit, on gels with bands, flat and saturated stretches, uniform
// noise over the whole range, lanes that overlap, slant and reach past the edges, and
// bands of two channels with negative, zero and positive scores.
TEST(RuvezAnalysisBands, SixteenBitImagesMeasureAsTheirFloatCopyInOneThreadOrEight) {
    // A fixed seed makes every run generate the same 24 cases.
    std::mt19937 gen(20261210);
    // uniform_int_distribution includes both ends, lo and hi.
    const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    int compared = 0;
    for (int k = 0; k < 24; ++k) {
        const int w = uniform(40, 220);
        const int h = uniform(40, 260);
        cv::Mat words(h, w, CV_16U);
        // Every third case is uniform noise over the full 16-bit range; randu's upper bound of
        // 65536 is exclusive.
        if (k % 3 == 0) {
            cv::randu(words, 0, 65536);
        } else {
            cv::Mat noise(h, w, CV_32F);
            // The noise deviation is 300 x (k % 4), so cases with k a multiple of 4 get a
            // noise-free ramp.
            cv::randn(noise, 0.0, 300.0 * (k % 4));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    words.at<std::uint16_t>(y, x) =
                        cv::saturate_cast<std::uint16_t>(4000 + 40 * y + 10 * x + noise.at<float>(y, x));
            for (int b = 0; b < 6; ++b) {
                const cv::Rect block(uniform(0, w - 10), uniform(0, h - 6), uniform(3, 10), uniform(2, 6));
                // Blocks 0 and 3 are saturated at 65535; the others take a random level.
                words(block).setTo(b % 3 == 0 ? 65535 : uniform(5000, 60000));
            }
            // Zeroing the top three rows gives each image a flat dark stretch.
            words(cv::Rect(0, 0, w, 3)).setTo(0);
        }
        std::vector<BandLane2D> lanes;
        for (int l = uniform(3, 12); l > 0; --l) {
            std::vector<Band2D> bands;
            for (int b = uniform(0, 4); b > 0; --b) {
                // x1 is at most w - 2 and x2 at most w - 1, so every box stays inside the image
                // and no OpenCV error is raised.
                const int x1 = uniform(0, w - 2);
                const int y1 = uniform(0, h - 2);
                const double scores[] = {-1.0, 0.0, 1.5};
                bands.push_back(band(uniform(0, 1), x1, y1, uniform(x1, std::min(w - 1, x1 + 25)),
                                     uniform(y1, std::min(h - 1, y1 + 30)), scores[uniform(0, 2)]));
            }
            // Tops fall at or above h / 3 and bottoms at or below 2h / 3, so every lane runs
            // downward even when its ends lie outside the image.
            lanes.push_back(lane(uniform(-5, w + 5), uniform(-10, h / 3), uniform(-5, w + 5),
                                 uniform(2 * h / 3, h + 10), uniform(0, 30), bands));
        }
        const int fx1 = uniform(0, w / 2);
        const int fy1 = uniform(0, h / 2);
        // The frame lies wholly inside the image.
        const ROI frame = roi(fx1, fy1, uniform(fx1, w - 1), uniform(fy1, h - 1));
        const int radii[] = {1, 5, 30, 80};
        const int r = radii[k % 4];
        cv::Mat floats;
        // A float copy of the same values, which takes the general path.
        words.convertTo(floats, CV_32F);
        // Confirms that the image really holds floats, so the reference does not also take the
        // 16-bit path.
        ASSERT_EQ(pixelsOf(imageOf(floats)).type(), CV_32FC1);
        for (int channel : {0, 1}) {
            std::vector<BandLane2D> want = lanes;
            {
                // The reference is computed in a single thread.
                const Threads one(1);
                rollingball::analyisRBBG(imageOf(floats), want, channel, frame, r);
            }
            for (int threads : {1, 8}) {
                std::vector<BandLane2D> got = lanes;
                const Threads many(threads);
                rollingball::analyisRBBG(imageOf(words), got, channel, frame, r);
                // The 16-bit result must match the float reference bit for bit, in one thread and
                // in eight.
                ASSERT_EQ(bitsOf(got), bitsOf(want)) << "case " << k << " channel " << channel << " threads " << threads;
                ++compared;
            }
        }
    }
    // 24 cases x 2 channels x 2 thread counts.
    EXPECT_EQ(compared, 24 * 2 * 2);
}

// A band box past the edge raises OpenCV's error from the band in order, whatever the
// threads: the bands before it are measured, those after it are not.
TEST(RuvezAnalysisBands, ABoxPastTheEdgeStopsTheMeasurementInOrderWithThreads) {
    cv::Mat m(60, 60, CV_16U);
    cv::randu(m, 1000, 30000);
    std::vector<BandLane2D> lanes;
    // Eight lanes 7 columns apart, each with one sentinel band in rows 10..20.
    for (int l = 0; l < 8; ++l) lanes.push_back(lane(5 + 7 * l, 0, 5 + 7 * l, 59, 6, {sentinelBand(0, 3 + 7 * l, 10, 7 + 7 * l, 20)}));
    lanes[5].bands[0].y2 = 60;  // one row below the image
    const std::vector<BandLane2D> before = lanes;
    // Runs with eight threads, so the stopping order is tested under parallel work.
    const Threads many(8);
    EXPECT_THROW(rollingball::analyisRBBG(imageOf(m), lanes, 0, wholeImage(m), 10), cv::Exception);
    for (int l = 0; l < 8; ++l) {
        // Lanes 0..4 change. Lane 5, whose box raised the error, and lanes 6 and 7 keep their
        // sentinel values.
        const bool measured = l < 5;
        EXPECT_EQ(measures(lanes[l].bands[0]) != measures(before[l].bands[0]), measured) << "lane " << l;
    }
}

// ---- the rolling-ball request over a capture folder ----

namespace {

using RollingBall = ruvez_qxalgo::RuvezBandLaneDetection::RollingBall;

RollingBall ball(int channel, int radius) {
    RollingBall b;
    b.channel = channel;
    b.radius = radius;
    return b;
}

// A 16-bit channel image with a block 25 rows long in lane 0 (column 30) and one 10 rows
// long in lane 1 (column 90). A ball of radius 20 still touches the long block's top
// corners and follows it; one of 25 or more bridges it.
cv::Mat twoBlockImage(int level) {
    // The image is 160 x 120. Block one covers columns 21..40 and rows 40..64 (500 pixels), and
    // block two covers columns 81..100 and rows 100..109.
    cv::Mat m(160, 120, CV_16U, cv::Scalar(level * 256));
    m(cv::Rect(21, 40, 20, 25)).setTo((level + 60) * 256);
    m(cv::Rect(81, 100, 20, 10)).setTo((level + 40) * 256);
    return m;
}

// Lanes of both blocks with one band of each channel on each block.
std::vector<BandLane2D> twoBlockLanes(std::initializer_list<int> channels) {
    std::vector<Band2D> a, b;
    for (int c : channels) {
        a.push_back(band(c, 21, 40, 40, 64));
        b.push_back(band(c, 81, 100, 100, 109));
    }
    // Each lane is 20 wide and full height, centred on its block, so the band boxes match the
    // blocks exactly.
    return {lane(30, 0, 30, 159, 20, a), lane(90, 0, 90, 159, 20, b)};
}

// The bands of one channel as a direct measurement of the given pixels gives them.
std::vector<BandLane2D> measuredDirectly(const cv::Mat& pixels, std::vector<BandLane2D> lanes, int channel, int r,
                                         ROI frame) {
    // Lanes arrive by value, so the caller's vector is left as it was.
    rollingball::analyisRBBG(imageOf(pixels), lanes, channel, frame, r);
    return lanes;
}

void expectSameMeasures(const std::vector<BandLane2D>& got, const std::vector<BandLane2D>& want, int channel) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t l = 0; l < got.size(); ++l) {
        ASSERT_EQ(got[l].bands.size(), want[l].bands.size());
        for (std::size_t b = 0; b < got[l].bands.size(); ++b) {
            // Bands of other channels are skipped. They are compared in their own call with their
            // own reference.
            if (got[l].bands[b].channel != channel) continue;
            EXPECT_EQ(measures(got[l].bands[b]), measures(want[l].bands[b]))
                << "channel " << channel << " lane " << l << " band " << b;
        }
    }
}

cv::Mat inverted(const cv::Mat& m) {
    cv::Mat out;
    // Saturating subtraction from 65535 gives the same values as invert16BitRawImage.
    cv::subtract(cv::Scalar(65535), m, out);
    return out;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line with no trailing newline is still examined.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(what) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(RuvezAnalysisRequest, ChemiluminescenceInvertsChannelZeroOnlyAndSaysSo) {
    testsupport::TempDir dir;
    // Stored inverted, so inverting it back brings the bright blocks out again.
    const cv::Mat ch0 = inverted(twoBlockImage(20));  // dark bands on a bright membrane
    const cv::Mat ch1 = twoBlockImage(30);
    testsupport::writeTiff(dir.file("ch0.tif"), ch0);
    testsupport::writeTiff(dir.file("ch1.tif"), ch1);
    const ROI frame = wholeImage(ch0);

    std::vector<std::vector<BandLane2D>> frames{twoBlockLanes({0, 1})};
    testsupport::StdoutCapture out;
    // Chemi with two channels gives flags {1, -1}, so only channel 0 is inverted. No balls are
    // named, and the result matches radius 30.
    RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, {ImagePara(), ImagePara()}, qxalgo::ImageMode_Chemi, frame,
                                       {}, 1);
    const std::string text = out.text();
    // Exactly one line is printed, with the channel number directly followed by the text.
    EXPECT_EQ(linesWith(text, "invert ch"), std::vector<std::string>{"invert ch 0for band lane detection "});

    expectSameMeasures(frames[0], measuredDirectly(inverted(ch0), twoBlockLanes({0, 1}), 0, 30, frame), 0);
    expectSameMeasures(frames[0], measuredDirectly(ch1, twoBlockLanes({0, 1}), 1, 30, frame), 1);
    // The inverted channel 0 shows its blocks bright again: 60 levels above 20 on 500 pixels.
    EXPECT_EQ(frames[0][0].bands[0].rolling_bg_volume, 500 * 60 * 256.0);
}

TEST(RuvezAnalysisRequest, EachChannelTakesTheLastRadiusNamedForIt) {
    testsupport::TempDir dir;
    const cv::Mat ch = twoBlockImage(20);
    // The same pixels go to three channel files, so only radius and polarity can tell the results
    // apart.
    for (const char* name : {"ch0.tif", "ch1.tif", "ch2.tif"}) testsupport::writeTiff(dir.file(name), ch);
    const ROI frame = wholeImage(ch);
    const std::vector<ImagePara> paras{para(qxalgo::ChType_Fluo), para(qxalgo::ChType_Fluo),
                                       para(qxalgo::ChType_Fluo)};

    // The radii must tell apart: 20 follows the long block, 30 and 50 bridge it.
    const auto volumeWith = [&](int r) {
        // Measures a channel-1 band directly at radius r, as the reference for that radius.
        return measuredDirectly(ch, twoBlockLanes({1}), 1, r, frame)[0].bands[0].rolling_bg_volume;
    };
    // Radius 20 is to give a smaller volume than 30, while 30 and 50 agree. Channel 1's result can
    // then show whether 50 or 20 was used.
    ASSERT_LT(volumeWith(20), volumeWith(30));
    ASSERT_EQ(volumeWith(30), volumeWith(50));

    std::vector<std::vector<BandLane2D>> frames{twoBlockLanes({0, 1, 2})};
    RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, paras, qxalgo::ImageMode_Universal, frame,
                                       {ball(1, 50), ball(5, 3), ball(1, 20), ball(2, 7), ball(2, 30)}, 1);
    // Channel 0 is not named and is measured at 30.
    expectSameMeasures(frames[0], measuredDirectly(ch, twoBlockLanes({0, 1, 2}), 0, 30, frame), 0);
    expectSameMeasures(frames[0], measuredDirectly(ch, twoBlockLanes({0, 1, 2}), 1, 20, frame), 1);
    expectSameMeasures(frames[0], measuredDirectly(ch, twoBlockLanes({0, 1, 2}), 2, 30, frame), 2);
    EXPECT_EQ(frames[0][0].bands[1].rolling_bg_volume, volumeWith(20));
}

TEST(RuvezAnalysisRequest, UniversalModeLetsTheUserTurnThePolarityRound) {
    testsupport::TempDir dir;
    const cv::Mat ch = twoBlockImage(20);
    for (const char* name : {"ch0.tif", "ch1.tif", "ch2.tif", "ch3.tif"}) testsupport::writeTiff(dir.file(name), ch);
    // Membrane (flag 1) and fluorescence (flag -1), each as is and marked inverted.
    const std::vector<ImagePara> paras{para(qxalgo::ChType_Membrane, 0), para(qxalgo::ChType_Membrane, 1),
                                       para(qxalgo::ChType_Fluo, 0), para(qxalgo::ChType_Fluo, 1)};
    std::vector<std::vector<BandLane2D>> frames{twoBlockLanes({0, 1, 2, 3})};
    testsupport::StdoutCapture out;
    RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, paras, qxalgo::ImageMode_Universal, wholeImage(ch), {}, 1);
    // Channel 0 (membrane, unmarked) and channel 3 (fluorescence, marked) are inverted. The other
    // two are measured as stored.
    EXPECT_EQ(linesWith(out.text(), "invert ch"),
              (std::vector<std::string>{"invert ch 0for band lane detection ", "invert ch 3for band lane detection "}));
    const ROI frame = wholeImage(ch);
    expectSameMeasures(frames[0], measuredDirectly(inverted(ch), twoBlockLanes({0, 1, 2, 3}), 0, 30, frame), 0);
    expectSameMeasures(frames[0], measuredDirectly(ch, twoBlockLanes({0, 1, 2, 3}), 1, 30, frame), 1);
    expectSameMeasures(frames[0], measuredDirectly(ch, twoBlockLanes({0, 1, 2, 3}), 2, 30, frame), 2);
    expectSameMeasures(frames[0], measuredDirectly(inverted(ch), twoBlockLanes({0, 1, 2, 3}), 3, 30, frame), 3);
}

TEST(RuvezAnalysisRequest, FlipsFollowTheFirstParameterSetOnAFreshCopyPerFrame) {
    testsupport::TempDir dir;
    const cv::Mat ch = twoBlockImage(20);
    testsupport::writeTiff(dir.file("ch0.tif"), ch);
    ImagePara flip = para(qxalgo::ChType_Fluo);
    // Only the first parameter set carries the horizontal flip.
    flip.img_flip_h = true;
    cv::Mat mirrored;
    // cv::flip with code 1 mirrors columns, so column x goes to 119 - x.
    cv::flip(ch, mirrored, 1);
    const ROI frame = wholeImage(ch);
    // Three frames with the same lanes: each must see the image flipped once.
    std::vector<std::vector<BandLane2D>> frames(3, twoBlockLanes({0}));
    RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, {flip}, qxalgo::ImageMode_UV, frame, {}, 1);
    const std::vector<BandLane2D> want = measuredDirectly(mirrored, twoBlockLanes({0}), 0, 30, frame);
    for (const std::vector<BandLane2D>& lanes : frames) expectSameMeasures(lanes, want, 0);
    // Mirrored, the blocks have left the bands' boxes.
    EXPECT_EQ(frames[2][0].bands[0].rolling_bg_volume, 0.0);
}

TEST(RuvezAnalysisRequest, FoldersWithoutChannelImagesMeasureNothing) {
    testsupport::TempDir dir;
    // Neither file name is taken as a channel image: one lacks the channel name and the other is a
    // PNG.
    testsupport::writeTiff(dir.file("other.tif"), twoBlockImage(20));
    testsupport::writeTiff(dir.file("ch0.png"), twoBlockImage(20));
    // The folder with the wrong files and a folder that does not exist.
    for (const std::string& folder : {dir.path(), dir.file("missing")}) {
        std::vector<std::vector<BandLane2D>> frames{{lane(30, 0, 30, 159, 20, {sentinelBand(0, 21, 40, 40, 64)})}};
        const std::vector<double> before = measures(frames[0][0].bands[0]);
        // Neither folder raises an error, and the sentinel band keeps every value.
        RuvezAnalysis::runBandLaneAnalysis(folder, frames, {ImagePara(), ImagePara()}, qxalgo::ImageMode_Chemi,
                                           roi(0, 0, 119, 159), {ball(0, 10)}, 1);
        EXPECT_EQ(measures(frames[0][0].bands[0]), before) << folder;
    }
}

TEST(RuvezAnalysisRequest, WithoutFramesTheImagesAreStillLoadedAndInverted) {
    testsupport::TempDir dir;
    testsupport::writeTiff(dir.file("ch0.tif"), twoBlockImage(20));
    testsupport::writeTiff(dir.file("ch1.tif"), twoBlockImage(20));
    std::vector<std::vector<BandLane2D>> frames;
    testsupport::StdoutCapture out;
    // Fluo with two channels gives flags {1, -1}, so channel 0 is inverted even though there is no
    // frame to measure.
    RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, {ImagePara(), ImagePara()}, qxalgo::ImageMode_Fluo,
                                       roi(0, 0, 119, 159), {}, 1);
    EXPECT_EQ(linesWith(out.text(), "invert ch"), std::vector<std::string>{"invert ch 0for band lane detection "});
    EXPECT_TRUE(frames.empty());
}

TEST(RuvezAnalysisRequest, CountMismatchesAndBadFilesEndTheCall) {
    testsupport::TempDir dir;
    const cv::Mat ch = twoBlockImage(20);
    testsupport::writeTiff(dir.file("ch0.tif"), ch);
    testsupport::writeTiff(dir.file("ch1.tif"), ch);
    const ROI frame = wholeImage(ch);
    std::vector<std::vector<BandLane2D>> frames{twoBlockLanes({0})};

    // Chemiluminescence with one parameter set: the polarity's own error.
    try {
        // Chemi with one parameter set fails in the polarity step with that step's own error.
        RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, {ImagePara()}, qxalgo::ImageMode_Chemi, frame, {}, 1);
        ADD_FAILURE() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.message, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels");
        EXPECT_EQ(e.function, "setRawImageDefaultBackground");
    }
    // The visible mode gives one flag for two files; the universal mode with one parameter
    // set gives two flags but only one parameter set.
    EXPECT_THROW(RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, {ImagePara(), ImagePara()},
                                                    qxalgo::ImageMode_Vis, frame, {}, 1),
                 std::out_of_range);
    // The universal mode with one parameter set gives that channel's flag and the trailing 0, but
    // only one parameter set.
    EXPECT_THROW(RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, {ImagePara()}, qxalgo::ImageMode_Universal,
                                                    frame, {}, 1),
                 std::out_of_range);

    // A channel file that is no image.
    testsupport::TempDir broken;
    {
        // A file named as channel 0 that holds only text.
        std::FILE* f = std::fopen(broken.file("ch0.tif").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not an image", f);
        std::fclose(f);
    }
    try {
        // Loading it ends the call with code -3.
        RuvezAnalysis::runBandLaneAnalysis(broken.path(), frames, {ImagePara()}, qxalgo::ImageMode_UV, frame, {}, 1);
        ADD_FAILURE() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -3);
    }
}

TEST(RuvezAnalysisRequest, FramesMeasuredBeforeAnErrorKeepTheirValues) {
    testsupport::TempDir dir;
    const cv::Mat ch = twoBlockImage(20);
    testsupport::writeTiff(dir.file("ch0.tif"), ch);
    const ROI frame = wholeImage(ch);
    // The second frame's band reaches below the image.
    std::vector<std::vector<BandLane2D>> frames{twoBlockLanes({0}),
                                                {lane(30, 0, 30, 159, 20, {band(0, 100, 150, 130, 170)})}};
    EXPECT_THROW(
        RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, {ImagePara()}, qxalgo::ImageMode_UV, frame, {}, 1),
        cv::Exception);
    // The first frame was measured before the second frame's error and keeps its values.
    expectSameMeasures(frames[0], measuredDirectly(ch, twoBlockLanes({0}), 0, 30, frame), 0);
    // 500 block pixels x 60 levels x 256.
    EXPECT_EQ(frames[0][0].bands[0].rolling_bg_volume, 500 * 60 * 256.0);
}

// ---- generated gels ----

TEST(RuvezAnalysisGeneratedGel, RollingBallVolumesMatchTrueIntensitiesOnASlopedBackground) {
    struct Case {
        const char* name;
        double gradientX, gradientY, noise, tiltDeg;
        int lanes, bands;
    };
    const Case cases[] = {
        {"slope down", 0.0, 10.0, 0.0, 0.0, 6, 4},
        {"slope both ways, noise", 4.0, -8.0, 0.5, 0.0, 6, 4},
        {"slope, noise, tilt", 3.0, 12.0, 0.5, 1.0, 5, 3},
    };
    for (const Case& c : cases) {
        testsupport::CapturePlan plan;
        plan.width = 600;
        plan.height = 400;
        // A dark-on-light channel: the visible mode inverts it back before measuring.
        plan.channels = {testsupport::Polarity::DarkOnLight};
        plan.background = 6000;
        plan.gradientX = c.gradientX;
        plan.gradientY = c.gradientY;
        plan.noise = c.noise;
        plan.tiltDeg = c.tiltDeg;
        testsupport::FramePlan membrane;
        membrane.x = 0;
        membrane.y = 0;
        membrane.width = plan.width;
        membrane.height = plan.height;
        membrane.numLanes = c.lanes;
        membrane.bandsPerLane = c.bands;
        plan.frames = {membrane};
        // generateCapture returns the images and the true frame, lane and band geometry with true
        // intensities.
        const testsupport::Capture capture = testsupport::generateCapture(plan);
        testsupport::TempDir dir;
        testsupport::writeCapture(capture, dir.path());

        // Lanes along the true centre lines, as wide as the true band boxes.
        const testsupport::TrueFrame& truth = capture.frames.at(0);
        std::vector<BandLane2D> lanes;
        for (const testsupport::TrueLane& tl : truth.lanes) {
            int width = 0;
            std::vector<Band2D> bands;
            for (const testsupport::TrueBand& tb : tl.bands) {
                // The lane width is the widest true band box in that lane.
                width = std::max(width, tb.x2 - tb.x1 + 1);
                bands.push_back(band(0, tb.x1, tb.y1, tb.x2, tb.y2));
            }
            // The lane runs from the true centre line's rounded top x to its rounded bottom x,
            // over the frame's rows.
            lanes.push_back(lane(static_cast<int>(std::lround(tl.xTop)), truth.y1,
                                 static_cast<int>(std::lround(tl.xBottom)), truth.y2, width, bands));
        }
        std::vector<std::vector<BandLane2D>> frames{lanes};
        // Visible mode with one channel gives flag 1, which inverts the dark-on-light channel.
        RuvezAnalysis::runBandLaneAnalysis(dir.path(), frames, {para(qxalgo::ChType_Vis)}, qxalgo::ImageMode_Vis,
                                           roi(truth.x1, truth.y1, truth.x2, truth.y2), {}, 1);

        double worst = 0.0, sum = 0.0;
        int count = 0;
        for (std::size_t l = 0; l < truth.lanes.size(); ++l)
            for (std::size_t b = 0; b < truth.lanes[l].bands.size(); ++b) {
                const double want = truth.lanes[l].bands[b].intensity;
                const double got = frames[0][l].bands[b].rolling_bg_volume;
                // Relative error against the true band intensity. It is signed so that the printed
                // mean shows any bias.
                const double error = (got - want) / want;
                // Each band must lie within 10 % of its true intensity.
                EXPECT_LT(std::fabs(error), 0.10) << c.name << ": lane " << l << " band " << b;
                worst = std::max(worst, std::fabs(error));
                sum += error;
                ++count;
            }
        ASSERT_EQ(count, c.lanes * c.bands);
        // Prints the mean and worst error per case for inspection; these figures are not asserted.
        std::printf("%s: %d bands, rolling-ball volume error mean %+.2f %%, worst %.2f %%\n", c.name, count,
                    100.0 * sum / count, 100.0 * worst);
    }
}
