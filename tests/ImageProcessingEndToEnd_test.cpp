// The automatic analysis end to end on generated captures, with the real detector:
// frame detection, lane and band detection, band analysis, against the generator's truth.
#include "ImageProcessing.h"

#include "DetectorFixtures.h"
#include "RuvezBandLaneDetection.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

using Para = qxalgo::BandLaneDetection::ImagePara;
using ROI = qxalgo::BandLaneDetection::ROI;
using Band = qxalgo::BandLaneDetection::Band2D;
using Lane = qxalgo::BandLaneDetection::BandLane2D;
using Frames = std::vector<std::vector<Lane>>;

namespace {

// A membrane on dark surroundings: channel 0 the marker picture (dark bands on a bright
// membrane), channel 1 the signal (light on dark) at a different gain.
testsupport::CapturePlan twoChannelPlan() {
    // The image is 560x400 with a 480x330 frame at (40, 30). The lanes are 52 wide on an 80-pixel
    // pitch, which leaves 28 pixels between neighbours.
    testsupport::CapturePlan plan;
    plan.width = 560;
    plan.height = 400;
    testsupport::FramePlan frame;
    frame.x = 40;
    frame.y = 30;
    frame.width = 480;
    frame.height = 330;
    // Six lanes of three bands, 24 rows high and well apart.
    for (int i = 0; i < 6; ++i) {
        testsupport::LanePlan lane;
        // Centres run 40, 120, …, 440.
        lane.centre = 80.0 * (i + 0.5);
        lane.width = 52.0;
        for (double row : {70.0, 160.0, 250.0}) {
            testsupport::BandPlan band;
            band.row = row;
            band.height = 24.0;
            lane.bands.push_back(band);
        }
        frame.lanes.push_back(lane);
    }
    plan.frames = {frame};
    // One polarity and one gain per channel. The signal channel is rendered at 0.6 of the marker's
    // strength.
    plan.channels = {testsupport::Polarity::DarkOnLight, testsupport::Polarity::LightOnDark};
    plan.channelGain = {1.0, 0.6};
    plan.background = 3000.0;
    plan.surroundings = 800.0;
    plan.bandPeak = 20000.0;
    return plan;
}

// Picks the detected lane whose horizontal centre is closest to the true centre, the mean of
// `xTop` and `xBottom`. A lane counts only if it lies within half the true width; otherwise the
// result is null. The strict `<` keeps the first of equally close lanes.
const Lane* laneNear(const std::vector<Lane>& lanes, const testsupport::TrueLane& truth) {
    const Lane* best = nullptr;
    double bestDistance = truth.width / 2.0;
    for (const Lane& l : lanes) {
        const double centre = 0.5 * (l.lane.x1 + l.lane.x2);
        const double d = std::abs(centre - 0.5 * (truth.xTop + truth.xBottom));
        if (d < bestDistance) {
            bestDistance = d;
            best = &l;
        }
    }
    return best;
}

// Returns the first band of the given channel whose box contains the true band's centre, or null.
const Band* bandHolding(const Lane& lane, int channel, const testsupport::TrueBand& truth) {
    for (const Band& b : lane.bands)
        if (b.channel == channel && testsupport::contains(b, truth.centreX, truth.centreY)) return &b;
    return nullptr;
}

size_t bandsOfChannel(const Lane& lane, int channel) {
    size_t n = 0;
    for (const Band& b : lane.bands) n += b.channel == channel ? 1 : 0;
    return n;
}

}  // namespace

// The capture is written to a temporary directory, then frame detection, lane and band detection,
// and band analysis run in that order. Each step reads the previous step's output: the frames,
// then `result`.
TEST(AutomaticAnalysis, TwoChannelCaptureGivesTheTrueLanesBandsAndVolumes) {
    const testsupport::Capture cap = testsupport::generateCapture(twoChannelPlan());
    testsupport::TempDir dir;
    testsupport::writeCapture(cap, dir.path());
    // One default parameter set per generated channel.
    const std::vector<Para> paras(2);
    const qxalgo::ImageMode mode = qxalgo::ImageMode_Chemi;

    std::vector<ROI> frames;
    ImageProcessing::runAnalysisFrameDetection(dir.path(), frames, paras, mode);
    ASSERT_EQ(frames.size(), 1u);
    const testsupport::TrueFrame& tf = cap.frames[0];
    // Each frame edge must lie within 3 pixels of the truth.
    EXPECT_LE(std::abs(frames[0].x1 - tf.x1), 3);
    EXPECT_LE(std::abs(frames[0].y1 - tf.y1), 3);
    EXPECT_LE(std::abs(frames[0].x2 - tf.x2), 3);
    EXPECT_LE(std::abs(frames[0].y2 - tf.y2), 3);

    Frames result;
    ImageProcessing::runBandLandeDetection(dir.path(), result, frames, paras, mode, 1);
    ImageProcessing::runBandLandeAnalysis(dir.path(), result, paras, mode, 1);
    ASSERT_EQ(result.size(), 1u);
    const std::vector<Lane>& lanes = result[0];
    EXPECT_EQ(lanes.size(), tf.lanes.size());

    double worst = 0.0;
    // On this flat background the top-hat and global variants find the true level too, so
    // they lose the same blur tails as the local one and agree with each other closely.
    double worstTopHat = 0.0, worstGlobal = 0.0, meanTopHat = 0.0, meanGlobal = 0.0;
    int measured = 0;
    for (size_t j = 0; j < tf.lanes.size(); ++j) {
        const testsupport::TrueLane& tl = tf.lanes[j];
        const Lane* lane = laneNear(lanes, tl);
        ASSERT_NE(lane, nullptr) << "true lane " << j;
        // Channel 0's bands first, then channel 1's.
        bool seenChannel1 = false;
        for (const Band& b : lane->bands) {
            // Once a channel 1 band has been seen, no channel 0 band may follow.
            if (b.channel == 1) seenChannel1 = true;
            EXPECT_FALSE(seenChannel1 && b.channel == 0) << "lane " << j;
            EXPECT_TRUE(testsupport::insideImage(b, cap.plan.width, cap.plan.height));
        }
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(bandsOfChannel(*lane, c), tl.bands.size()) << "lane " << j << " channel " << c;
            for (const testsupport::TrueBand& tb : tl.bands) {
                const Band* b = bandHolding(*lane, c, tb);
                ASSERT_NE(b, nullptr) << "lane " << j << " channel " << c << " band at row " << tb.centreY;
                // `at` throws if the truth has no intensity for this channel.
                const double truth = tb.channelIntensity.at(c);
                // Relative error: 9700 measured for a truth of 10000 gives 0.03, which passes the
                // 0.05 limit.
                const double error = std::abs(b->local_bg_volume - truth) / truth;
                worst = std::max(worst, error);
                // Kept signed so the printed means show a bias rather than only a spread.
                const double topHat = (b->rolling_bg_volume - truth) / truth;
                const double global = (b->global_bg_volume - truth) / truth;
                worstTopHat = std::max(worstTopHat, std::abs(topHat));
                worstGlobal = std::max(worstGlobal, std::abs(global));
                meanTopHat += topHat;
                meanGlobal += global;
                ++measured;
                EXPECT_LT(error, 0.05) << "lane " << j << " channel " << c << " row " << tb.centreY << ": "
                                       << b->local_bg_volume << " for " << truth;
                EXPECT_LT(std::abs(topHat), 0.05) << "lane " << j << " channel " << c << " row " << tb.centreY
                                                  << ": top-hat " << b->rolling_bg_volume << " for " << truth;
                EXPECT_LT(std::abs(global), 0.05) << "lane " << j << " channel " << c << " row " << tb.centreY
                                                  << ": global " << b->global_bg_volume << " for " << truth;
                // Top-hat and global volumes must agree within 0.5%, far tighter than either must
                // agree with the truth.
                EXPECT_LT(std::abs(topHat - global), 0.005) << "lane " << j << " channel " << c;
            }
        }
    }
    std::cout << "largest local-background volume error: " << 100.0 * worst << " %" << std::endl;
    // Guards the means against division by zero.
    if (measured > 0) {
        std::cout << "top-hat volume error: mean " << 100.0 * meanTopHat / measured << " %, largest "
                  << 100.0 * worstTopHat << " %" << std::endl;
        std::cout << "global-background volume error: mean " << 100.0 * meanGlobal / measured << " %, largest "
                  << 100.0 * worstGlobal << " %" << std::endl;
    }

    // The boxes end near the bands' half-maximum edges, so the blur tails fall outside the
    // box and into the background ring: every band loses about the same share of its
    // volume. What users compare, volumes relative to each other, must come out tighter.
    double worstRatio = 0.0;
    // The first band of each channel is the reference, and every other band's
    // measured-to-reference ratio is compared with its true ratio.
    for (int c = 0; c < 2; ++c) {
        double refMeasured = 0.0, refTruth = 0.0;
        for (const testsupport::TrueLane& tl : tf.lanes)
            for (const testsupport::TrueBand& tb : tl.bands) {
                const Band* b = bandHolding(*laneNear(lanes, tl), c, tb);
                ASSERT_NE(b, nullptr);
                // A zero `refTruth` means no reference yet, so the first band sets it and is not
                // compared with itself.
                if (refTruth == 0.0) {
                    refMeasured = b->local_bg_volume;
                    refTruth = tb.channelIntensity.at(c);
                    continue;
                }
                // For example, a reference measured at 9600 for a truth of 10000, and a band
                // measured at 4800 for a truth of 5000, give 0.5 / 0.5 = 1. The shared loss
                // cancels out.
                const double ratio = (b->local_bg_volume / refMeasured) / (tb.channelIntensity.at(c) / refTruth);
                worstRatio = std::max(worstRatio, std::abs(ratio - 1.0));
                EXPECT_LT(std::abs(ratio - 1.0), 0.01) << "channel " << c << " band at row " << tb.centreY;
            }
    }
    std::cout << "largest error of volumes relative to the first band: " << 100.0 * worstRatio << " %" << std::endl;
}

// With three channels each lane holds its bands grouped by channel. Redetecting one flagged lane
// leaves the other lanes' bands untouched and clears every flag.
TEST(AutomaticAnalysis, ThreeChannelsMergeInChannelOrderAndAnUpdateKeepsThem) {
    testsupport::CapturePlan plan = twoChannelPlan();
    plan.channels.push_back(testsupport::Polarity::LightOnDark);
    plan.channelGain = {1.0, 0.6, 0.3};
    const testsupport::Capture cap = testsupport::generateCapture(plan);
    testsupport::TempDir dir;
    testsupport::writeCapture(cap, dir.path());
    const std::vector<Para> paras(3);
    const qxalgo::ImageMode mode = qxalgo::ImageMode_Chemi;
    const testsupport::TrueFrame& tf = cap.frames[0];
    // The true frame is passed directly, so frame detection cannot affect this test.
    const std::vector<ROI> frames = {{tf.x1, tf.y1, tf.x2, tf.y2}};

    Frames result;
    ImageProcessing::runBandLandeDetection(dir.path(), result, frames, paras, mode, 1);
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].size(), tf.lanes.size());
    const size_t perChannel = tf.lanes[0].bands.size();
    for (size_t j = 0; j < result[0].size(); ++j) {
        const Lane& lane = result[0][j];
        ASSERT_EQ(lane.bands.size(), 3 * perChannel) << "lane " << j;
        for (size_t k = 0; k < lane.bands.size(); ++k)
            EXPECT_EQ(lane.bands[k].channel, static_cast<int>(k / perChannel)) << "lane " << j << " band " << k;
        EXPECT_FALSE(lane.lane.update_flag);
    }

    // The user asks lane 1 to be detected again and keeps lane 0 as it is.
    Frames edited = result;
    // Only lane 1 is flagged, and its bands are cleared so that any bands it ends up with must
    // come from the update.
    edited[0][1].lane.update_flag = true;
    edited[0][1].bands.clear();
    ImageProcessing::updateBandDetection(dir.path(), edited, paras, mode, 0);
    ASSERT_EQ(edited[0].size(), result[0].size());
    for (size_t j = 0; j < edited[0].size(); ++j) {
        const Lane& lane = edited[0][j];
        EXPECT_FALSE(lane.lane.update_flag) << "lane " << j;
        EXPECT_EQ(lane.lane.x1, result[0][j].lane.x1);
        EXPECT_EQ(lane.lane.num_bands, result[0][j].lane.num_bands);
        ASSERT_EQ(lane.bands.size(), 3 * perChannel) << "lane " << j;
        for (size_t k = 0; k < lane.bands.size(); ++k) {
            EXPECT_EQ(lane.bands[k].channel, static_cast<int>(k / perChannel));
            // Unflagged lanes must keep their band boxes exactly.
            if (j != 1) {
                EXPECT_EQ(lane.bands[k].y1, result[0][j].bands[k].y1);
                EXPECT_EQ(lane.bands[k].y2, result[0][j].bands[k].y2);
            }
        }
        const testsupport::TrueLane* tl = nullptr;
        for (const testsupport::TrueLane& t : tf.lanes)
            if (laneNear({lane}, t)) tl = &t;
        ASSERT_NE(tl, nullptr);
        for (int c = 0; c < 3; ++c)
            for (const testsupport::TrueBand& tb : tl->bands)
                EXPECT_NE(bandHolding(lane, c, tb), nullptr) << "lane " << j << " channel " << c;
    }
}

// A frame larger than the image must still yield every true lane and band, with lanes and bands
// kept inside the image.
TEST(AutomaticAnalysis, FrameBeyondTheImageStillFindsEverythingInsideIt) {
    testsupport::CapturePlan plan;
    plan.width = 480;
    plan.height = 320;
    testsupport::FramePlan frame;
    frame.width = plan.width;
    frame.height = plan.height;
    // Here the generator lays out the lanes and bands itself from counts, instead of an explicit
    // plan.
    frame.numLanes = 5;
    frame.bandsPerLane = 3;
    plan.frames = {frame};
    plan.channels = {testsupport::Polarity::DarkOnLight, testsupport::Polarity::LightOnDark};
    const testsupport::Capture cap = testsupport::generateCapture(plan);
    testsupport::TempDir dir;
    testsupport::writeCapture(cap, dir.path());

    Frames result;
    // The frame extends 5 pixels beyond the top and left and 5 beyond the right and bottom.
    const std::vector<ROI> frames = {{-5, -5, plan.width + 10, plan.height + 10}};
    ImageProcessing::runBandLandeDetection(dir.path(), result, frames, std::vector<Para>(2), qxalgo::ImageMode_Chemi, 1);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].size(), cap.frames[0].lanes.size());
    for (const Lane& lane : result[0]) {
        // `min` and `max` are used because the order of the two corner coordinates is not assumed.
        EXPECT_GE(std::min(lane.lane.x1, lane.lane.x2), 0);
        EXPECT_GE(std::min(lane.lane.y1, lane.lane.y2), 0);
        EXPECT_LT(std::max(lane.lane.x1, lane.lane.x2), plan.width);
        EXPECT_LT(std::max(lane.lane.y1, lane.lane.y2), plan.height);
        EXPECT_FALSE(lane.bands.empty());
        for (const Band& b : lane.bands) {
            EXPECT_TRUE(testsupport::insideImage(b, plan.width, plan.height));
        }
    }
    for (const testsupport::TrueLane& tl : cap.frames[0].lanes) {
        const Lane* lane = laneNear(result[0], tl);
        ASSERT_NE(lane, nullptr);
        for (int c = 0; c < 2; ++c)
            for (const testsupport::TrueBand& tb : tl.bands) EXPECT_NE(bandHolding(*lane, c, tb), nullptr);
    }
}
