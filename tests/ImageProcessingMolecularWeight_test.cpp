/*
 * Checks ImageProcessing::runMWAnalysis, which gives bands a molecular weight from a marker lane
 * chosen per frame. As the cases expect, marker bands whose score exceeds the threshold and whose
 * channel is listed are sorted by rf and paired in that order with the marker weights. Every other
 * band's weight comes from straight lines between those points, or is -1 outside them. The helpers
 * fill each band's weight with a sentinel, so a band the call did not write can be told apart.
 */
#include "ImageProcessing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using Band = qxalgo::BandLaneDetection::Band2D;
using Lane = qxalgo::BandLaneDetection::BandLane2D;
using MwPara = qxalgo::BandLaneDetection::MwPara;
using Frames = std::vector<std::vector<Lane>>;

namespace {

// Sentinel written into every band's wm by band(); a band still holding it was not weighed.
const double kUntouched = 777.0;

// The default score of 5 exceeds the threshold of 1 used throughout, and channel 0 is the one the
// tests list, so a default band qualifies as a marker point.
Band band(double rf, double score = 5.0, int channel = 0) {
    Band b;
    b.rf = rf;
    b.band_s_x = score;
    b.channel = channel;
    b.wm = kUntouched;
    return b;
}

Lane laneOf(const std::vector<Band>& bands) {
    Lane l;
    l.bands = bands;
    return l;
}

// A nonzero markerOnly makes the call set the marker flags and write no weights.
MwPara marker(int lane, std::vector<double> weights, int markerOnly = 0) {
    MwPara p;
    p.has_marker = true;
    p.marker_lane = lane;
    p.marker_weights = weights;
    p.marker_only = markerOnly;
    return p;
}

// Marker lane 0 at rf 0.1, 0.3 and 0.6; lane 1 holds the bands to weigh.
Frames markerGel(const std::vector<double>& sampleRfs) {
    // Sample bands get score 0 and channel 1, so none could qualify as a marker point; they are
    // weighed all the same.
    std::vector<Band> samples;
    for (double rf : sampleRfs) samples.push_back(band(rf, 0.0, 1));
    return {{laneOf({band(0.6), band(0.1), band(0.3)}), laneOf(samples)}};
}

void expectUnchanged(const Frames& frames) {
    for (const auto& f : frames)
        for (const auto& l : f) {
            EXPECT_FALSE(l.lane.mw);
            for (const auto& b : l.bands) {
                EXPECT_EQ(b.wm, kUntouched);
                EXPECT_FALSE(b.mw_b);
            }
        }
}

}  // namespace

TEST(MolecularWeight, InterpolatesBetweenMarkersWithoutExtrapolation) {
    struct Case {
        double rf;
        double weight;
    };
    // Piecewise linear through (0.1, 100), (0.3, 50), (0.6, 20).
    const Case cases[] = {{0.3, 50.0}, {0.45, 35.0}, {0.05, -1.0}, {0.7, -1.0}, {0.1, 100.0},
                          {0.6, 20.0}, {0.2, 75.0},  {0.5, 30.0},  {0.0, -1.0}};
    // Worked: 0.45 lies halfway from 0.3 to 0.6, so 50 + 0.5 * (20 - 50) = 35. Likewise 0.2 gives
    // 75 and 0.5 gives 50 + (0.2 / 0.3) * (-30) = 30, while 0.05, 0.7 and 0.0 lie outside 0.1 to
    // 0.6 and give -1.
    std::vector<double> rfs;
    for (const Case& c : cases) rfs.push_back(c.rf);
    Frames frames = markerGel(rfs);
    ImageProcessing::runMWAnalysis(frames, {marker(0, {100, 50, 20})}, 1.0f, {0});
    EXPECT_TRUE(frames[0][0].lane.mw);
    EXPECT_FALSE(frames[0][1].lane.mw);
    for (const Band& b : frames[0][0].bands) EXPECT_TRUE(b.mw_b);
    // The marker bands weigh themselves.
    EXPECT_EQ(frames[0][0].bands[0].wm, 20.0);
    // The marker bands lie in the lane as rf 0.6, 0.1, 0.3; sorted by rf they take 100, 50 and 20,
    // so the first band in the lane gets 20.
    EXPECT_EQ(frames[0][0].bands[1].wm, 100.0);
    EXPECT_EQ(frames[0][0].bands[2].wm, 50.0);
    for (size_t i = 0; i < rfs.size(); ++i) {
        EXPECT_NEAR(frames[0][1].bands[i].wm, cases[i].weight, 1e-4) << "rf " << cases[i].rf;
        EXPECT_FALSE(frames[0][1].bands[i].mw_b);
    }
}

TEST(MolecularWeight, ExactMarkerRfGivesItsWeightExactly) {
    Frames frames = markerGel({0.3});
    ImageProcessing::runMWAnalysis(frames, {marker(0, {100, 50, 20})}, 1.0f, {0});
    EXPECT_EQ(frames[0][1].bands[0].wm, 50.0);
}

TEST(MolecularWeight, MoreMarkerBandsThanWeightsUseTheLowestRf) {
    // There are four marker bands but two weights, so only the two lowest rf, 0.1 and 0.2, become
    // points with 100 and 60. Band 0.15 lies halfway and gets 80; 0.3 and the marker band at 0.8
    // lie past the last point and get -1.
    Frames frames = {{laneOf({band(0.1), band(0.2), band(0.4), band(0.8)}), laneOf({band(0.15), band(0.3)})}};
    ImageProcessing::runMWAnalysis(frames, {marker(0, {100, 60})}, 1.0f, {0});
    const auto& m = frames[0][0].bands;
    EXPECT_TRUE(m[0].mw_b);
    EXPECT_TRUE(m[1].mw_b);
    EXPECT_FALSE(m[2].mw_b);
    EXPECT_FALSE(m[3].mw_b);
    EXPECT_NEAR(frames[0][1].bands[0].wm, 80.0, 1e-4);
    EXPECT_EQ(frames[0][1].bands[1].wm, -1.0);
    EXPECT_EQ(m[3].wm, -1.0);
}

TEST(MolecularWeight, FramesThatCannotBeCalibratedStayUnchanged) {
    struct Case {
        const char* what;
        Frames frames;
        MwPara para;
        float threshold;
        std::vector<int> channels;
    };
    // Each case leaves fewer than two usable points or no marker. A score of 0.5, or one equal to
    // the threshold, does not qualify. Listing no channel, or another channel, removes all points.
    // With has_marker false, the lane index 5 is never checked.
    const Case cases[] = {
        {"one qualifying marker band", {{laneOf({band(0.1), band(0.3, 0.5)}), laneOf({band(0.2, 0.0)})}},
         marker(0, {100, 50}), 1.0f, {0}},
        {"scores equal to the threshold", {{laneOf({band(0.1, 1.0), band(0.3, 1.0)}), laneOf({band(0.2)})}},
         marker(0, {100, 50}), 1.0f, {0}},
        {"no channel listed", {{laneOf({band(0.1), band(0.3)}), laneOf({band(0.2)})}}, marker(0, {100, 50}), 1.0f, {}},
        {"marker bands of another channel", {{laneOf({band(0.1, 5, 1), band(0.3, 5, 1)}), laneOf({band(0.2)})}},
         marker(0, {100, 50}), 1.0f, {0}},
        {"no marker, lane out of range", {{laneOf({band(0.1), band(0.3)})}},
         [] {
             MwPara p = marker(5, {100, 50});
             p.has_marker = false;
             return p;
         }(),
         1.0f, {0}},
    };
    for (const Case& c : cases) {
        Frames frames = c.frames;
        ImageProcessing::runMWAnalysis(frames, {c.para}, c.threshold, c.channels);
        SCOPED_TRACE(c.what);
        expectUnchanged(frames);
    }
}

TEST(MolecularWeight, MarkerOnlySetsTheFlags) {
    Frames frames = markerGel({0.2});
    ImageProcessing::runMWAnalysis(frames, {marker(0, {100, 50, 20}, 1)}, 1.0f, {0});
    EXPECT_TRUE(frames[0][0].lane.mw);
    for (const Band& b : frames[0][0].bands) {
        EXPECT_TRUE(b.mw_b);
        EXPECT_EQ(b.wm, kUntouched);
    }
    EXPECT_EQ(frames[0][1].bands[0].wm, kUntouched);
}

TEST(MolecularWeight, EqualRfKeepTheLaneOrder) {
    // Two marker bands at the same rf: the first of them in the lane pairs with the first
    // weight, on every run, and an exact match takes the first point.
    Frames frames = {{laneOf({band(0.5), band(0.2), band(0.2)}), laneOf({band(0.2, 0), band(0.35, 0)})}};
    // Sorted by rf, the points are (0.2, 100), (0.2, 50) and (0.5, 20); 0.35 lies halfway between
    // the last two, giving 35.
    ImageProcessing::runMWAnalysis(frames, {marker(0, {100, 50, 20})}, 1.0f, {0});
    EXPECT_EQ(frames[0][1].bands[0].wm, 100.0);
    EXPECT_NEAR(frames[0][1].bands[1].wm, 35.0, 1e-4);
}

TEST(MolecularWeight, ChannelListedTwiceSelectsTwice) {
    Frames frames = {{laneOf({band(0.1), band(0.3)}), laneOf({band(0.2, 0)})}};
    // Points (0.1, 100), (0.1, 50), (0.3, 20), (0.3, 10): 0.2 lies between 50 and 20.
    ImageProcessing::runMWAnalysis(frames, {marker(0, {100, 50, 20, 10})}, 1.0f, {0, 0});
    EXPECT_NEAR(frames[0][1].bands[0].wm, 35.0, 1e-4);
}

TEST(MolecularWeight, EachFrameUsesItsOwnMarker) {
    Frames frames = {markerGel({0.2})[0], {laneOf({band(0.2, 0)}), laneOf({band(0.0), band(1.0)})}};
    MwPara none;
    // Frame 0 has a default MwPara without a marker and stays untouched. Frame 1 uses lane 1 with
    // points (0.0, 200) and (1.0, 100), so rf 0.2 gives 200 - 0.2 * 100 = 180.
    ImageProcessing::runMWAnalysis(frames, {none, marker(1, {200, 100})}, 1.0f, {0});
    EXPECT_EQ(frames[0][1].bands[0].wm, kUntouched);
    EXPECT_FALSE(frames[0][0].lane.mw);
    EXPECT_TRUE(frames[1][1].lane.mw);
    EXPECT_NEAR(frames[1][0].bands[0].wm, 180.0, 1e-3);
}

TEST(MolecularWeight, Failures) {
    // A parameter count other than the frame count throws code -4. A marker lane outside 0 up to
    // the lane count throws -7, and neither failure changes a field.
    Frames frames = markerGel({0.2});
    try {
        ImageProcessing::runMWAnalysis(frames, {}, 1.0f, {0});
        ADD_FAILURE() << "frame count";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.message, "ERROR in runMWAnalysis! image frame Number is Not Equal to MW Parameter Number");
        EXPECT_EQ(e.function, "runMWAnalysis");
    }
    for (int lane : {-1, 2, 100}) {
        try {
            ImageProcessing::runMWAnalysis(frames, {marker(lane, {100, 50})}, 1.0f, {0});
            ADD_FAILURE() << "marker lane " << lane;
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -7);
            EXPECT_EQ(e.message, "ERROR! Marker lane index is invalid");
            EXPECT_EQ(e.function, "runMWAnalysis");
        }
    }
    expectUnchanged(frames);

    // An empty weight list throws std::out_of_range after the marker lane's mw flag is already
    // set, but before any weight is written.
    EXPECT_THROW(ImageProcessing::runMWAnalysis(frames, {marker(0, {})}, 1.0f, {0}), std::out_of_range);
    EXPECT_TRUE(frames[0][0].lane.mw);
    EXPECT_EQ(frames[0][1].bands[0].wm, kUntouched);
}
