// Region analysis runs, watched through a recording detector.
#include "RuvezImageProcessing.h"

#include "PixelFixtures.h"
#include "RecordingDetector.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Para = qxalgo::BandLaneDetection::ImagePara;
using Region = qxalgo::BandLaneDetection::Region2D;
using ROI = qxalgo::BandLaneDetection::ROI;
using Circle = qxalgo::BandLaneDetection::Circle;
using recording::callsOf;
using recording::script;
using testsupport::inverted;
using testsupport::samePixels;

namespace {

// A 36×24 picture per channel; width and height differ, so a quarter turn shows in the reported
// rectangle.
const int kW = 36;
const int kH = 24;

// Values 500·(c+1)+3x+y, for example 1007 at x=2, y=1 of channel 1, so channels and positions
// differ. Column 0 is set to 65000, so any flip or turn moves a bright edge.
cv::Mat channelPicture(int c) {
    cv::Mat m(kH, kW, CV_16U);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) m.at<uint16_t>(y, x) = static_cast<uint16_t>(500 * (c + 1) + 3 * x + y);
    m.col(0).setTo(65000);
    return m;
}

void writeChannels(const testsupport::TempDir& dir, int n) {
    for (int c = 0; c < n; ++c) testsupport::writeTiff(dir.file("ch" + std::to_string(c) + ".tif"), channelPicture(c));
}

// One default parameter set per type, with only channelType filled in.
std::vector<Para> paras(const std::vector<qxalgo::ChannelType>& types) {
    std::vector<Para> p(types.size());
    for (size_t i = 0; i < types.size(); ++i) p[i].channelType = types[i];
    return p;
}

// Region i lies on channel i and spans x from 2+i to 10+i and y from 2 to 12.
std::vector<Region> regionsOnChannels(int n) {
    std::vector<Region> r(n);
    for (int i = 0; i < n; ++i) {
        r[i].channel = i;
        r[i].x1 = 2 + i;
        r[i].y1 = 2;
        r[i].x2 = 10 + i;
        r[i].y2 = 12;
    }
    return r;
}

// The recording detector measures the regions of its channel with volume 100 + channel.
void measureOwnChannel() {
    // Regions of other channels are left as they are, so each volume shows which call reached it.
    script().onAnalyisRegions = [](const recording::Call& c, std::vector<Region>& regions) {
        for (Region& r : regions)
            if (r.channel == c.channel) r.volume = 100.0 + c.channel;
    };
}

}  // namespace

// Three images and four regions: one detector per image, each called once with the full image
// rectangle and radius 30 and deleted afterwards. The region on channel 3 keeps volume 0. In
// Universal mode the Membrane and Live channels must arrive inverted and Fluo must not, although
// backgroundInverted is set on Membrane and Fluo.
TEST(RegionRun, EveryChannelOnceOnTheWholeImage) {
    testsupport::TempDir dir;
    writeChannels(dir, 3);
    recording::Scope scope;
    measureOwnChannel();
    std::vector<Region> regions = regionsOnChannels(4);  // channel 3 has no image
    std::vector<Para> p = paras({qxalgo::ChType_Membrane, qxalgo::ChType_Fluo, qxalgo::ChType_Live});
    p[0].backgroundInverted = 1;  // plays no part here
    p[1].backgroundInverted = 1;
    RuvezImageProcessing::runRegionAnalysis(dir.path(), regions, p, qxalgo::ImageMode_Universal, 7);
    const std::vector<recording::Call> calls = callsOf("analyis_regions_rect");
    ASSERT_EQ(calls.size(), 3u);
    const bool invert[] = {true, false, true};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].channel, i);
        EXPECT_EQ(calls[i].detector, i);
        EXPECT_EQ(calls[i].radius, 30);
        EXPECT_EQ(calls[i].rect.x1, 0);
        EXPECT_EQ(calls[i].rect.y1, 0);
        EXPECT_EQ(calls[i].rect.x2, kW - 1);
        EXPECT_EQ(calls[i].rect.y2, kH - 1);
        EXPECT_TRUE(samePixels(calls[i].image, invert[i] ? inverted(channelPicture(i)) : channelPicture(i))) << i;
        EXPECT_EQ(regions[i].volume, 100.0 + i);
    }
    EXPECT_EQ(regions[3].volume, 0.0);
    EXPECT_EQ(script().created, 3);
    EXPECT_EQ(script().deleted, 3);
}

// Every case sets backgroundInverted on all channels. The expected inversion then varies only with
// mode and position: the first Chemi channel and the Vis channel are inverted; Protein, Other mode
// and both Universal channels are not.
TEST(RegionRun, FlagsAloneDecideInversion) {
    struct Case {
        qxalgo::ImageMode mode;
        int files;
        std::vector<qxalgo::ChannelType> types;
        std::vector<bool> inverted;
    };
    const Case cases[] = {
        {qxalgo::ImageMode_Chemi, 2, {qxalgo::ChType_Chemi, qxalgo::ChType_Chemi}, {true, false}},
        {qxalgo::ImageMode_Vis, 1, {qxalgo::ChType_Vis}, {true}},
        {qxalgo::ImageMode_Protein, 1, {qxalgo::ChType_Protein}, {false}},
        {qxalgo::ImageMode_Other, 1, {qxalgo::ChType_Chemi}, {false}},
        {qxalgo::ImageMode_Universal, 2, {qxalgo::ChType_Vis, qxalgo::ChType_Protein}, {false, false}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        writeChannels(dir, c.files);
        recording::Scope scope;
        std::vector<Region> regions = regionsOnChannels(c.files);
        std::vector<Para> p = paras(c.types);
        for (Para& x : p) x.backgroundInverted = 1;
        RuvezImageProcessing::runRegionAnalysis(dir.path(), regions, p, c.mode, 0);
        const std::vector<recording::Call> calls = callsOf("analyis_regions_rect");
        ASSERT_EQ(calls.size(), static_cast<size_t>(c.files));
        for (int i = 0; i < c.files; ++i)
            EXPECT_TRUE(samePixels(calls[i].image, c.inverted[i] ? inverted(channelPicture(i)) : channelPicture(i)))
                << "mode " << c.mode << " channel " << i;
    }
}

// The radius is capped at 50 from above and passed through otherwise, 0 and -3 included. The
// background rectangle goes on unclipped, even beyond the 36×24 image, and the circle goes on as
// given. Both calls run for each radius, so each pass records two rectangle calls and two circle
// calls.
TEST(RegionRun, BackgroundRectangleAndCircleWithCappedRadius) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    const int radii[][2] = {{80, 50}, {51, 50}, {50, 50}, {12, 12}, {0, 0}, {-3, -3}};
    for (const auto& r : radii) {
        recording::Scope scope;
        std::vector<Region> regions = regionsOnChannels(2);
        const ROI rect{-5, 3, 500, 20};  // passed on as it is
        RuvezImageProcessing::runRegionAnalysis(dir.path(), regions, paras({qxalgo::ChType_Chemi, qxalgo::ChType_Chemi}),
                                                qxalgo::ImageMode_Chemi, rect, r[0], 0);
        const Circle circle{30, 12, 9};
        RuvezImageProcessing::runRegionAnalysis(dir.path(), regions, paras({qxalgo::ChType_Chemi, qxalgo::ChType_Chemi}),
                                                qxalgo::ImageMode_Chemi, circle, r[0], 0);
        const std::vector<recording::Call> rects = callsOf("analyis_regions_rect");
        const std::vector<recording::Call> circles = callsOf("analyis_regions_circle");
        ASSERT_EQ(rects.size(), 2u);
        ASSERT_EQ(circles.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(rects[i].radius, r[1]) << r[0];
            EXPECT_EQ(rects[i].rect.x1, -5);
            EXPECT_EQ(rects[i].rect.y1, 3);
            EXPECT_EQ(rects[i].rect.x2, 500);
            EXPECT_EQ(rects[i].rect.y2, 20);
            EXPECT_EQ(rects[i].channel, i);
            EXPECT_EQ(circles[i].radius, r[1]) << r[0];
            EXPECT_EQ(circles[i].circle.x, 30);
            EXPECT_EQ(circles[i].circle.y, 12);
            EXPECT_EQ(circles[i].circle.circle_radius, 9);
            EXPECT_EQ(circles[i].channel, i);
        }
    }
}

// Channel 1's angle and flip are ignored. Both images get the first set's vertical flip and then a
// counterclockwise quarter turn, so the full rectangle becomes 24 wide and 36 tall. Only channel 0
// is inverted, as for Chemi mode above.
TEST(RegionRun, OnlyTheFirstParameterSetOrients) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    std::vector<Para> p = paras({qxalgo::ChType_Chemi, qxalgo::ChType_Chemi});
    p[0].img_flip_v = true;
    p[0].img_angle = 90.0;
    p[1].img_angle = 90.0;  // not read
    p[1].img_flip_h = true;
    std::vector<Region> regions = regionsOnChannels(2);
    RuvezImageProcessing::runRegionAnalysis(dir.path(), regions, p, qxalgo::ImageMode_Chemi, 0);
    const std::vector<recording::Call> calls = callsOf("analyis_regions_rect");
    ASSERT_EQ(calls.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        cv::Mat expected = i == 0 ? inverted(channelPicture(0)) : channelPicture(1);
        cv::flip(expected, expected, 0);
        cv::rotate(expected, expected, cv::ROTATE_90_COUNTERCLOCKWISE);
        EXPECT_TRUE(samePixels(calls[i].image, expected)) << i;
        EXPECT_EQ(calls[i].rect.x2, kH - 1);
        EXPECT_EQ(calls[i].rect.y2, kW - 1);
    }
}

TEST(RegionRun, Failures) {
    recording::Scope scope;
    std::vector<Region> regions = regionsOnChannels(2);
    testsupport::TempDir two;
    writeChannels(two, 2);
    // Vis mode with two images ends in std::out_of_range before any detector is created.
    EXPECT_THROW(RuvezImageProcessing::runRegionAnalysis(two.path(), regions, paras({qxalgo::ChType_Vis, qxalgo::ChType_Vis}),
                                                         qxalgo::ImageMode_Vis, 0),
                 std::out_of_range);
    EXPECT_EQ(script().created, 0);

    // Chemi mode with a single set fails with code -4, also before any detector is created.
    try {
        RuvezImageProcessing::runRegionAnalysis(two.path(), regions, paras({qxalgo::ChType_Chemi}), qxalgo::ImageMode_Chemi,
                                                0);
        ADD_FAILURE() << "one parameter set in Chemi mode";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.message, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels");
    }
    EXPECT_EQ(script().created, 0);

    testsupport::TempDir one;
    writeChannels(one, 1);
    // One image and no sets: a detector is created and deleted, then std::out_of_range comes
    // before any analysis call.
    EXPECT_THROW(RuvezImageProcessing::runRegionAnalysis(one.path(), regions, {}, qxalgo::ImageMode_Other, 0),
                 std::out_of_range);
    EXPECT_EQ(script().created, 1);  // the first flip finds no parameter set
    EXPECT_EQ(script().deleted, 1);
    EXPECT_TRUE(callsOf("analyis_regions_rect").empty());

    testsupport::TempDir empty;
    measureOwnChannel();
    // An empty folder with no sets runs without error, creates no further detector and leaves the
    // volume at 0.
    RuvezImageProcessing::runRegionAnalysis(empty.path(), regions, {}, qxalgo::ImageMode_Other, 0);
    EXPECT_EQ(regions[0].volume, 0.0);
    EXPECT_EQ(script().created, 1);
}
