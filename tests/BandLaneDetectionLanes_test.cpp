// Lane detection steps of the detector: band-width estimate, initial lanes, the fit of a
// lane through its bands, refinement against the typical spacing, and the angle filter.
#include "BandLaneDetectionImpl.h"
#include "BandLaneDetectionInternals.h"
#include "DetectorFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using qxalgo::BandLaneDetection;
using qxalgo::BandLaneDetectionImpl;
using qxalgo::BandLaneDetectionInternals;
using BandLane2D = BandLaneDetection::BandLane2D;
using Band2D = BandLaneDetection::Band2D;
using Lane2D = BandLaneDetection::Lane2D;

namespace {

Band2D band(int x1, int y1, int x2, int y2, double sy = 1.0, double lbg = 1.0) {
    Band2D b = testsupport::bandAt(x1, y1, x2, y2);
    b.band_s_y = sy;
    b.lane_bg_volume = lbg;
    return b;
}

// A lane from (x1, y1) to (x2, y2) with width 7 and a single band near x1 on rows 40 to 50.
// num_bands 3 is what RefinementNewLanesAndLean expects new lanes to copy from the first lane.
BandLane2D laneAt(int x1, int x2, int y1 = 0, int y2 = 99) {
    BandLane2D bl = testsupport::lane(x1, y1, x2, y2, 7, {band(x1 - 5, 40, x1 + 5, 50)});
    bl.lane.num_bands = 3;
    bl.lane.lane_s = 0.5;
    return bl;
}

// Reduces lanes to their top columns, in order, so the tables compare positions only.
std::vector<int> columns(const std::vector<BandLane2D>& lanes) {
    std::vector<int> out;
    for (const BandLane2D& l : lanes) out.push_back(l.lane.x1);
    return out;
}

// A detector whose working frame is W columns wide, for the steps that read its width.
struct Detector : BandLaneDetectionImpl {
    // The frame is 10 rows by W columns of zeros, and frame_image_ is its own copy. bw becomes
    // band_width_, which refinement gives new lanes as their width (23 in
    // RefinementNewLanesAndLean).
    explicit Detector(int W = 400, int bw = 20) {
        normed_image_ = cv::Mat_<float>(10, W, 0.0f);
        frame_image_ = normed_image_.clone();
        band_width_ = bw;
    }
};

}  // namespace

// Worked cases. Centres 100, 200, 300 and 500 have spacings 100, 100 and 200, so the median is 100
// and the 200 gap takes one lane at 400. Starting at 250 with spacing 100 adds 150 and 50 on the
// left. A centre 20 from its left neighbour (220 after 200) is dropped. With W 551 the last column
// 550 lies 250 past 300, so a lane at 400 is added. With W 500 only 199 remains and nothing is
// added.
TEST(BandLaneDetectionLanes, RefinementSpacingTables) {
    struct Case {
        const char* what;
        std::vector<int> centres;
        int W;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"regular spacing, nothing to do", {100, 200, 300}, 400, {100, 200, 300}},
        {"median of two spacings 150, no gap wide enough", {100, 200, 400}, 500, {100, 200, 400}},
        {"one lane midway", {100, 200, 300, 500}, 600, {100, 200, 300, 400, 500}},
        {"two lanes in a triple gap", {100, 200, 300, 600}, 700, {100, 200, 300, 400, 500, 600}},
        {"a lane too close to its left neighbour is dropped", {100, 200, 220, 320, 420}, 500, {100, 200, 320, 420}},
        {"lanes before the first", {250, 350, 450}, 550, {50, 150, 250, 350, 450}},
        {"one lane after the last (250 to the edge)", {100, 200, 300}, 551, {100, 200, 300, 400}},
        {"no lane after the last (199 to the edge)", {100, 200, 300}, 500, {100, 200, 300}},
        {"a dropped last lane fills nothing on the right", {100, 200, 300, 310}, 900, {100, 200, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh detector per case, so no state carries from one row to the next.
        Detector d(c.W, 20);
        std::vector<BandLane2D> in;
        for (int x : c.centres) in.push_back(laneAt(x, x));
        std::vector<BandLane2D> out;
        // refineLanesNew appends its result to out rather than replacing it.
        d.refineLanesNew(in, out);
        EXPECT_EQ(columns(out), c.expected);
        // Lanes added by refinement stay vertical when the input lanes are vertical.
        for (const BandLane2D& l : out) EXPECT_EQ(l.lane.x1, l.lane.x2);
    }
}

// Lane 0 runs from 245 to 255, centre 250. With the other centres at 350 and 450 the spacing is
// 100. The new lanes are lane 0 moved by -200 and -100 at both ends, which gives 45/55 and
// 145/155. They come out left of the input lanes, so the output is ordered left to right.
TEST(BandLaneDetectionLanes, RefinementNewLanesAndLean) {
    Detector d(550, 23);
    std::vector<BandLane2D> in{laneAt(245, 255), laneAt(350, 350), laneAt(450, 450)};
    in[0].lane.y1 = 3;
    in[0].lane.y2 = 97;
    in[0].lane.lane_s = 0.75;
    in[0].lane.update_flag = true;
    std::vector<BandLane2D> out;
    d.refineLanesNew(in, out);
    ASSERT_EQ(out.size(), 5u);
    // The two new lanes keep lane 0's lean: both ends move by the same amount.
    EXPECT_EQ(out[0].lane.x1, 45);
    EXPECT_EQ(out[0].lane.x2, 55);
    EXPECT_EQ(out[1].lane.x1, 145);
    EXPECT_EQ(out[1].lane.x2, 155);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(out[i].bands.empty());
        // New lanes take band_width_ (23) as their width. Their rows, num_bands, lane_s and
        // update_flag come from lane 0.
        EXPECT_EQ(out[i].lane.width, 23);
        EXPECT_EQ(out[i].lane.y1, 3);
        EXPECT_EQ(out[i].lane.y2, 97);
        EXPECT_EQ(out[i].lane.num_bands, 3);
        EXPECT_EQ(out[i].lane.lane_s, 0.75);
        EXPECT_TRUE(out[i].lane.update_flag);
    }
    EXPECT_EQ(out[2].bands.size(), 1u) << "input lanes keep their bands";
    EXPECT_EQ(out[2].lane.width, 7) << "input lanes keep their width";
}

// With a median spacing of 0 (coinciding) or -100 (300, 200, 100), no lane is added or dropped and
// the output equals the input. This also holds with only two lanes.
TEST(BandLaneDetectionLanes, RefinementWithoutPositiveSpacingKeepsTheLanes) {
    // Coinciding centres (median spacing 0) and centres in falling order (negative).
    for (const std::vector<int>& centres : {std::vector<int>{100, 100, 100}, std::vector<int>{300, 200, 100},
                                            std::vector<int>{100, 100}}) {
        SCOPED_TRACE(::testing::PrintToString(centres));
        Detector d(400, 20);
        std::vector<BandLane2D> in;
        for (int x : centres) in.push_back(laneAt(x, x));
        std::vector<BandLane2D> out;
        d.refineLanesNew(in, out);
        EXPECT_EQ(columns(out), centres);
    }
}

// An empty input appends nothing. A later call adds its lanes after the 7 already held.
TEST(BandLaneDetectionLanes, RefinementAppendsAndIgnoresEmptyInput) {
    Detector d(400, 20);
    std::vector<BandLane2D> out{laneAt(7, 7)};
    std::vector<BandLane2D> none;
    d.refineLanesNew(none, out);
    EXPECT_EQ(columns(out), (std::vector<int>{7}));
    std::vector<BandLane2D> in{laneAt(100, 100), laneAt(200, 200), laneAt(300, 300)};
    d.refineLanesNew(in, out);
    EXPECT_EQ(columns(out), (std::vector<int>{7, 100, 200, 300}));
}

// With no bands the lane is copied at column 50 with an empty band list.
TEST(BandLaneDetectionLanes, FitWithoutUsableBands) {
    Detector d(400, 20);
    BandLane2D in = laneAt(50, 50, 0, 399);
    in.bands.clear();
    BandLane2D out;
    d.fitLaneBasedBands(in, out);
    EXPECT_EQ(out.lane.x1, 50);
    EXPECT_TRUE(out.bands.empty());

    // Scores of 0.01 or less are not valid: the lane stays where it was, without bands.
    in.bands = {band(10, 10, 30, 20, 0.01, 1.0), band(10, 40, 30, 50, 1.0, 0.01)};
    BandLane2D out2;
    // One band fails on band_s_y and the other on lane_bg_volume. A score of 0.01 on either makes
    // a band unusable.
    d.fitLaneBasedBands(in, out2);
    EXPECT_EQ(out2.lane.x1, 50);
    EXPECT_EQ(out2.lane.x2, 50);
    EXPECT_TRUE(out2.bands.empty());
}

// The 0.005 band is dropped. The single usable band, columns 61 to 80, has centre 70.5, which is
// truncated to 70 for both ends. y2 and width stay those of the input lane.
TEST(BandLaneDetectionLanes, FitThroughOneBand) {
    Detector d(400, 20);
    BandLane2D in = laneAt(50, 50, 0, 399);
    in.bands = {band(61, 100, 80, 110, 0.5, 0.5), band(10, 200, 30, 210, 0.005, 0.5)};
    BandLane2D out;
    d.fitLaneBasedBands(in, out);
    EXPECT_EQ(out.lane.x1, 70);
    EXPECT_EQ(out.lane.x2, 70);
    ASSERT_EQ(out.bands.size(), 1u);
    EXPECT_EQ(out.bands[0].x1, 61);
    EXPECT_EQ(out.lane.y2, 399);
    EXPECT_EQ(out.lane.width, 7);
}

// Band strengths are given out of order. The fit returns the bands sorted by band_s_y, strongest
// first, as checked below.
TEST(BandLaneDetectionLanes, FitFollowsASlightlySlantedLine) {
    // Centres on x = 100 + 0.05 y (2.9 degrees off vertical), band width 20 (t = 5).
    Detector d(400, 20);
    BandLane2D in = laneAt(100, 100, 0, 399);
    in.bands.clear();
    const double strengths[] = {0.2, 0.9, 0.5, 0.7};
    int k = 0;
    for (int y : {50, 150, 250, 350}) {
        // Twice the centre is kept so that half-pixel centres can come from integer corners. At y
        // = 50: twice = 205, corners 92 and 113, centre 102.5 = 100 + 0.05 x 50.
        const int twice = 2 * 100 + y / 10;  // 2 x centre column
        in.bands.push_back(band(twice / 2 - 10, y - 5, twice - (twice / 2 - 10), y + 5, strengths[k++], 0.5));
    }
    BandLane2D out;
    d.fitLaneBasedBands(in, out);
    EXPECT_EQ(out.lane.x1, 100);
    // 119.95 gives 120, so the end column is rounded, not truncated.
    EXPECT_EQ(out.lane.x2, 120);  // 100 + 0.05 x 399 = 119.95
    ASSERT_EQ(out.bands.size(), 4u);
    for (size_t i = 1; i < out.bands.size(); ++i) EXPECT_GE(out.bands[i - 1].band_s_y, out.bands[i].band_s_y);
}

// The slope is too steep, so the lane falls back to a vertical line at the truncated mean of the
// band centres. All four bands are kept on the lane even so.
TEST(BandLaneDetectionLanes, FitRejectsATooSteepLine) {
    // Centres on x = 100 + 0.2 y: |k| within 0.3 but 11.3 degrees off vertical.
    Detector d(400, 20);
    BandLane2D in = laneAt(100, 100, 0, 399);
    in.bands.clear();
    for (int y : {50, 150, 250, 350}) {
        const int cx = 100 + y / 5;
        in.bands.push_back(band(cx - 10, y - 5, cx + 10, y + 5, 0.5, 0.5));
    }
    BandLane2D out;
    d.fitLaneBasedBands(in, out);
    EXPECT_EQ(out.lane.x1, 140);  // mean of 110, 130, 150, 170
    EXPECT_EQ(out.lane.x2, 140);
    EXPECT_EQ(out.bands.size(), 4u);

    // Truncated running mean: centres 10.5 and 20.5 give 10, then 30, and 15.
    BandLane2D two = laneAt(0, 0, 0, 399);
    // Centres 10.5 at y 0 and 20.5 at y 10 lie on a slope of 1, far too steep, so the vertical
    // fallback is used.
    two.bands = {band(10, 0, 11, 0, 0.5, 0.5), band(20, 10, 21, 10, 0.4, 0.5)};
    BandLane2D out2;
    d.fitLaneBasedBands(two, out2);
    EXPECT_EQ(out2.lane.x1, 15);
    EXPECT_EQ(out2.lane.x2, 15);
}

namespace {

// A dark frame with bright rectangular bands at given centre columns.
cv::Mat_<float> frameWithBands(int W, int H, const std::vector<int>& centres, int bandW, int bandH) {
    // Background is 0.05 and bands are 0.8. Rows start at H/5, repeat every 3 x bandH, and stop
    // before the bottom fifth. The blur with sigma 1.5 makes band edges gradual, as in a real
    // capture.
    cv::Mat_<float> m(H, W, 0.05f);
    for (int cx : centres)
        for (int y = H / 5; y + bandH < H - H / 5; y += 3 * bandH) {
            cv::Rect r(cx - bandW / 2, y, bandW, bandH);
            // Clips bands near the edge. Centre 292 with width 24 covers 280 to 303, and clipping
            // keeps 280 to 299 inside a 300-wide frame.
            r &= cv::Rect(0, 0, W, H);
            m(r).setTo(0.8f);
        }
    cv::GaussianBlur(m, m, cv::Size(0, 0), 1.5);
    return m;
}

}  // namespace

// 292 is 8 columns from the edge, inside 0.6 x 24 = 14.4, so only three lanes come out. Each is
// vertical, spans rows 0 to 199, has width band_width_ (24), has both flags false and has a
// positive strength.
TEST(BandLaneDetectionLanes, InitialLanesAtBandColumns) {
    Detector d(300, 24);
    d.normed_image_ = frameWithBands(300, 200, {60, 140, 220, 292}, 24, 8);
    d.frame_image_ = d.normed_image_.clone();
    std::vector<Lane2D> lanes;
    d.initialDetectLanes(lanes);
    // The lane at 292 lies within 0.6 x 24 of the right edge (300) and is not made.
    ASSERT_EQ(lanes.size(), 3u);
    const int truth[] = {60, 140, 220};
    for (size_t i = 0; i < lanes.size(); ++i) {
        EXPECT_NEAR(lanes[i].x1, truth[i], 2);
        EXPECT_EQ(lanes[i].x1, lanes[i].x2);
        EXPECT_EQ(lanes[i].y1, 0);
        EXPECT_EQ(lanes[i].y2, 199);
        EXPECT_EQ(lanes[i].width, 24);
        EXPECT_FALSE(lanes[i].mw);
        EXPECT_FALSE(lanes[i].update_flag);
        EXPECT_GT(lanes[i].lane_s, 0.0);
    }
}

// A uniform frame has no edge at all, so no column stands out.
TEST(BandLaneDetectionLanes, InitialLanesOfAFlatFrameAreNone) {
    Detector d(120, 20);
    d.normed_image_ = cv::Mat_<float>(80, 120, 0.3f);
    d.frame_image_ = d.normed_image_.clone();
    std::vector<Lane2D> lanes;
    d.initialDetectLanes(lanes);
    EXPECT_TRUE(lanes.empty());

    // Vertical edges only (no horizontal band edge): the row-wise profile is flat as well.
    d.normed_image_ = cv::Mat_<float>(80, 120, 0.1f);
    d.normed_image_(cv::Rect(40, 0, 30, 80)).setTo(0.9f);
    d.frame_image_ = d.normed_image_.clone();
    d.initialDetectLanes(lanes);
    EXPECT_TRUE(lanes.empty());
}

// computeBandWidth reads contours of scaled_image_, not normed_image_. It starts from band_width_
// 0 and reports 0 when a flat image gives no contour.
TEST(BandLaneDetectionLanes, BandWidthFromBandContours) {
    struct Case {
        int bandW;
        int bandH;
    };
    for (const Case& c : {Case{30, 10}, Case{20, 8}, Case{50, 14}}) {
        SCOPED_TRACE(c.bandW);
        Detector d(400, 0);
        d.scaled_image_ = frameWithBands(400, 300, {80, 200, 320}, c.bandW, c.bandH);
        int width = -1;
        d.computeBandWidth(width);
        // The edge ring of a blurred band lies about a pixel outside it on each side.
        EXPECT_GE(width, c.bandW - 2);
        EXPECT_LE(width, c.bandW + 6);
    }
    Detector flat(400, 0);
    flat.scaled_image_ = cv::Mat_<float>(300, 400, 0.2f);
    int width = -1;
    flat.computeBandWidth(width);
    EXPECT_EQ(width, 0);
}

// x runs from -2 to 7, giving 9, and y from 4 to 9, giving 5. A single point and an empty list
// both give 0.
TEST(BandLaneDetectionLanes, ExtentsOfPoints) {
    const std::vector<cv::Point> pts{{3, 9}, {-2, 4}, {7, 5}};
    EXPECT_EQ(BandLaneDetectionImpl::computeMaxWidthOfPoints(pts), 9.0);
    EXPECT_EQ(BandLaneDetectionImpl::computeMaxHeightOfPoints(pts), 5.0);
    EXPECT_EQ(BandLaneDetectionImpl::computeMaxWidthOfPoints({{4, 4}}), 0.0);
    EXPECT_EQ(BandLaneDetectionImpl::computeMaxHeightOfPoints({}), 0.0);
}

// In every case the returned count plus the lanes appended make four, so the return value counts
// the lanes not kept. Mode 0 keeps angles within [lo, hi], mode 1 keeps those outside, and mode 2
// keeps none.
TEST(BandLaneDetectionLanes, AngleFilteringModes) {
    const BandLaneDetectionImpl d;
    // Only the end points are set; angleFiltering reads nothing else of the lane.
    auto lane = [](int x1, int y1, int x2, int y2) {
        BandLane2D bl;
        bl.lane.x1 = x1;
        bl.lane.y1 = y1;
        bl.lane.x2 = x2;
        bl.lane.y2 = y2;
        return bl;
    };
    // Angles: 90 (vertical), 45, 90 (drawn upwards: 270 folded), 135.
    const std::vector<BandLane2D> in{lane(5, 0, 5, 100), lane(0, 0, 10, 10), lane(5, 100, 5, 0),
                                     lane(10, 0, 0, 10)};
    struct Case {
        int mode;
        float lo, hi;
        int counted;
        size_t kept;
    };
    // The last two cases have the vertical lanes exactly on the upper bound (fastAtan2 is
    // exact on the axes): inside in mode 0, not outside in mode 1.
    for (const Case& c : {Case{0, 85, 95, 2, 2}, Case{1, 85, 95, 2, 2}, Case{2, 85, 95, 4, 0},
                          Case{0, 40, 90, 1, 3}, Case{1, 40, 90, 3, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.lo << " " << c.hi);
        // Pre-seeded with one lane to show that kept lanes are appended after it.
        std::vector<BandLane2D> out{lane(1, 2, 3, 4)};
        EXPECT_EQ(d.angleFiltering(in, out, c.lo, c.hi, c.mode), c.counted);
        EXPECT_EQ(out.size(), 1 + c.kept) << "appended, never cleared";
    }
    std::vector<BandLane2D> out;
    EXPECT_EQ(d.angleFiltering({}, out, 85, 95, 0), 0);
    EXPECT_TRUE(out.empty());
}

// The two placeholder lanes are gone afterwards, so detectLanes empties its output before it stops
// at the initial lane step.
TEST(BandLaneDetectionLanes, DriverStopsWhenNoColumnStandsOut) {
    // Band-like contours give a band width, but the lane image has no horizontal edge: the
    // flat column profile yields no initial lane and the driver reports it.
    Detector d(400, 0);
    d.scaled_image_ = frameWithBands(400, 300, {80, 200, 320}, 30, 10);
    d.normed_image_ = cv::Mat_<float>(300, 400, 0.2f);
    d.frame_image_ = d.normed_image_.clone();
    std::vector<BandLane2D> lanes(2);
    // The driver reports through standard output, which is captured to check the messages.
    testsupport::StdoutCapture capture;
    d.detectLanes(lanes);
    const std::string log = capture.text();
    EXPECT_GT(d.band_width_, 0);
    EXPECT_TRUE(lanes.empty());
    EXPECT_NE(log.find("Initial find num of lanes is zero in current frame!!\n"
                       "Out BandLaneDetectionImpl::detectLanes().\n"),
              std::string::npos);
}

// A flat scaled image gives no contour. band_width_ is reset from 7 to 0, and the driver returns
// with the two placeholder lanes untouched.
TEST(BandLaneDetectionLanes, DriverWithoutBandWidthLeavesTheOutput) {
    Detector d(400, 7);
    d.scaled_image_ = cv::Mat_<float>(300, 400, 0.2f);
    std::vector<BandLane2D> lanes(2);
    testsupport::StdoutCapture capture;
    d.detectLanes(lanes);
    const std::string log = capture.text();
    EXPECT_EQ(d.band_width_, 0);
    EXPECT_EQ(lanes.size(), 2u);
    EXPECT_NE(log.find("contours.size < 1\nband_width_ = 0\n"), std::string::npos);
    EXPECT_NE(log.find("No band is found, so can not define a lane!!\n"), std::string::npos);
}

// From the prepared gradients the column profile is summed row by row without an image of
// |dy|; the lanes and their strengths are those of smoothing and differentiating the
// frame afresh and summing the whole eroded image.
TEST(BandLaneDetectionLanes, InitialLanesFromThePreparedGradientsAreThoseOfTheFrame) {
    // A fixed seed makes the added noise, and so the lanes, the same on every run.
    cv::RNG rng(5);
    struct Case {
        int W, H, bandWidth;
        std::vector<int> columns;
        double noise;
    };
    // Sizes, band widths and noise levels vary, including a frame only 41 rows high and a band
    // width of 6.
    const std::vector<Case> cases = {
        {300, 200, 24, {60, 140, 220}, 0.0},         {300, 200, 24, {60, 140, 220}, 0.03},
        {517, 233, 31, {40, 120, 200, 330, 470}, 0.05}, {90, 400, 6, {20, 45, 70}, 0.02},
        {250, 41, 20, {50, 150}, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " noise " << c.noise);
        cv::Mat_<float> frame = frameWithBands(c.W, c.H, c.columns, c.bandWidth, 8);
        cv::Mat_<float> noise(frame.size());
        rng.fill(noise, cv::RNG::NORMAL, 0.0, c.noise);
        frame += noise;

        // Two detectors get the same noisy frame. Only the first gets prepared gradients, so the
        // two paths can be compared.
        Detector prepared(c.W, c.bandWidth), afresh(c.W, c.bandWidth);
        prepared.normed_image_ = frame.clone();
        // frame_image_ shares pixel data with normed_image_ through cv::Mat assignment.
        prepared.frame_image_ = prepared.normed_image_;
        afresh.normed_image_ = frame.clone();
        afresh.frame_image_ = afresh.normed_image_;
        std::vector<Lane2D> a, b;
        {
            // Swallows the output printed during gradient preparation and detection.
            testsupport::StdoutCapture quiet;
            BandLaneDetectionInternals::prepareGradients(prepared, true);
            ASSERT_TRUE(BandLaneDetectionInternals::gradientsPrepared(prepared));
            ASSERT_FALSE(BandLaneDetectionInternals::gradientsPrepared(afresh));
            prepared.initialDetectLanes(a);
            afresh.initialDetectLanes(b);
        }
        ASSERT_EQ(a.size(), b.size());
        EXPECT_FALSE(a.empty());
        for (size_t i = 0; i < a.size(); ++i) {
            // Exact equality, not a tolerance: positions and strengths must match to the bit.
            EXPECT_EQ(a[i].x1, b[i].x1) << i;
            EXPECT_EQ(a[i].lane_s, b[i].lane_s) << i;
        }
    }
}
