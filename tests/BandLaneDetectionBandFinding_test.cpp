// Band finding in one lane of a prepared frame.
#include "BandLaneDetectionImpl.h"
#include "BandLaneDetectionInternals.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using qxalgo::BandLaneDetection;
using qxalgo::BandLaneDetectionImpl;
using qxalgo::BandLaneDetectionInternals;
using Band2D = BandLaneDetection::Band2D;
using Lane2D = BandLaneDetection::Lane2D;

namespace {

struct Rect8 {
    cv::Rect r;
    int level;
};

// Prepares a detector on an 8-bit frame painted with rectangles on a dark ground.
void prepare(BandLaneDetectionImpl& d, int W, int H, const std::vector<Rect8>& rects, int bandWidth) {
    cv::Mat img(H, W, CV_8U, cv::Scalar(10));
    for (const Rect8& r : rects) img(r.r & cv::Rect(0, 0, W, H)).setTo(r.level);
    BandLaneDetection::ROI f;
    f.x2 = W - 1;
    f.y2 = H - 1;
    d.prepareData(img, f);
    d.band_width_ = bandWidth;
}

Lane2D laneAt(int x, int H) {
    Lane2D l;
    l.x1 = x;
    l.x2 = x;
    l.y2 = H - 1;
    l.width = 99;
    l.num_bands = 5;
    l.lane_s = 0.25;
    return l;
}

}  // namespace

TEST(BandLaneDetectionBandFinding, FindsTheBandsOfALaneTopToBottom) {
    // Three bands 30 wide around column 60, rows 50-59, 120-131 and 200-207.
    const std::vector<Rect8> rects = {{{45, 50, 30, 10}, 200}, {{45, 120, 30, 12}, 150}, {{45, 200, 30, 8}, 230}};
    BandLaneDetectionImpl d;
    prepare(d, 160, 300, rects, 30);
    Lane2D lane = laneAt(60, 300);
    const Lane2D before = lane;
    std::vector<Band2D> bands(1);  // replaced, not appended to
    d.initialFindBandsInOneLane(lane, bands);
    ASSERT_EQ(bands.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const cv::Rect& t = rects[i].r;
        // The box runs between the strongest edges of the blurred rectangle.
        EXPECT_NEAR(bands[i].x1, t.x, 3);
        EXPECT_NEAR(bands[i].x2, t.x + t.width - 1, 3);
        EXPECT_NEAR(bands[i].y1, t.y, 3);
        EXPECT_NEAR(bands[i].y2, t.y + t.height - 1, 3);
        EXPECT_GT(bands[i].band_s_y, 0.05);
        EXPECT_GT(bands[i].lane_bg_volume, 0.005);
        EXPECT_FALSE(bands[i].mw_b);
        EXPECT_EQ(bands[i].channel, 0);
        EXPECT_EQ(bands[i].band_s_x, 0.0);
    }
    // The brighter band has the stronger edges.
    EXPECT_GT(bands[2].band_s_y, bands[1].band_s_y);
    EXPECT_EQ(lane.x1, before.x1);
    EXPECT_EQ(lane.width, before.width);
    EXPECT_EQ(lane.num_bands, before.num_bands);
    EXPECT_EQ(lane.lane_s, before.lane_s);
}

TEST(BandLaneDetectionBandFinding, NarrowBandWidthMakesTheLaneUnusable) {
    for (int bw = 1; bw <= 4; ++bw) {
        SCOPED_TRACE(bw);
        BandLaneDetectionImpl d;
        prepare(d, 160, 300, {{{45, 50, 30, 10}, 200}}, bw);
        Lane2D lane = laneAt(60, 300);
        std::vector<Band2D> bands(2);
        bands[0].x1 = 77;
        d.initialFindBandsInOneLane(lane, bands);
        ASSERT_EQ(bands.size(), 2u) << "left untouched";
        EXPECT_EQ(bands[0].x1, 77);
    }
}

TEST(BandLaneDetectionBandFinding, LanesOnTheFrameEdgesAreProcessed) {
    BandLaneDetectionImpl d;
    prepare(d, 160, 300, {{{0, 50, 12, 10}, 200}, {{148, 120, 12, 10}, 200}}, 30);
    for (int x : {0, 159}) {
        Lane2D lane = laneAt(x, 300);
        std::vector<Band2D> bands;
        EXPECT_NO_THROW(d.initialFindBandsInOneLane(lane, bands));
        for (const Band2D& b : bands) {
            EXPECT_GE(b.x1, 0);
            EXPECT_LE(b.x2, 159);
        }
    }
}

TEST(BandLaneDetectionBandFinding, NothingOnAFlatFrame) {
    BandLaneDetectionImpl d;
    prepare(d, 100, 200, {}, 20);
    Lane2D lane = laneAt(50, 200);
    std::vector<Band2D> bands(3);
    d.initialFindBandsInOneLane(lane, bands);
    EXPECT_TRUE(bands.empty());
}

TEST(BandLaneDetectionBandFinding, ALaneNearTheFrameEdgeIsScoredAroundItsOwnColumn) {
    // A band 20 wide centred on column 14 with a dimmer shoulder to its right. The wide
    // window of a lane at 14 (half-width 24) is clipped at the frame's left edge; the edge
    // pair of the band itself must win, centred on the lane, not on the window's middle.
    BandLaneDetectionImpl d;
    prepare(d, 120, 200, {{{4, 80, 20, 10}, 220}, {{24, 80, 7, 10}, 120}}, 20);
    Lane2D lane = laneAt(14, 200);
    std::vector<Band2D> bands;
    d.initialFindBandsInOneLane(lane, bands);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_NEAR(bands[0].x1, 4, 2);
    EXPECT_NEAR(bands[0].x2, 23, 2);
    EXPECT_NEAR(bands[0].y1, 80, 2);
    EXPECT_NEAR(bands[0].y2, 89, 2);
}

// From the signed derivative, split and eroded only in the lane's strip, a lane gets the
// bands the eroded whole edge images give, on noisy rectangles and at the frame's edges.
TEST(BandLaneDetectionBandFinding, StripOfTheSignedDerivativeGivesTheBandsOfTheWholeEdgeImages) {
    cv::RNG rng(12);
    std::vector<Rect8> rects;
    for (int lane = 0; lane < 6; ++lane)
        for (int band = 0; band < 5; ++band)
            rects.push_back({{5 + lane * 40, 20 + band * 55 + rng.uniform(0, 9), 30, 8 + rng.uniform(0, 9)},
                             rng.uniform(60, 250)});
    BandLaneDetectionImpl d;
    {
        testsupport::StdoutCapture quiet;
        prepare(d, 245, 300, rects, 30);
    }
    ASSERT_TRUE(BandLaneDetectionInternals::gradientsPrepared(d));
    BandLaneDetectionImpl whole = d;
    BandLaneDetectionInternals::gradY(whole).release();  // only the eroded whole images are left to read
    ASSERT_FALSE(BandLaneDetectionInternals::gradientsPrepared(whole));
    size_t found = 0;
    for (const int x : {0, 3, 20, 60, 100, 140, 180, 220, 240, 244}) {
        SCOPED_TRACE(x);
        Lane2D a = laneAt(x, 300), b = laneAt(x, 300);
        std::vector<Band2D> fromStrip, fromWhole;
        {
            testsupport::StdoutCapture quiet;
            d.initialFindBandsInOneLane(a, fromStrip);
            whole.initialFindBandsInOneLane(b, fromWhole);
        }
        ASSERT_EQ(fromStrip.size(), fromWhole.size());
        for (size_t k = 0; k < fromStrip.size(); ++k) {
            const Band2D &p = fromStrip[k], &q = fromWhole[k];
            EXPECT_EQ(cv::Vec4i(p.x1, p.y1, p.x2, p.y2), cv::Vec4i(q.x1, q.y1, q.x2, q.y2));
            EXPECT_EQ(p.band_s_y, q.band_s_y);
            EXPECT_EQ(p.lane_bg_volume, q.lane_bg_volume);
        }
        found += fromStrip.size();
    }
    EXPECT_GT(found, 10u);
}
