// Full-size float images handed from one band search to the next.
#include "SpareImages.h"

#include "BandLaneDetectionImpl.h"
#include "DetectorFixtures.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using qxalgo::SpareImages;
using BandLane2D = qxalgo::BandLaneDetection::BandLane2D;
using Band2D = qxalgo::BandLaneDetection::Band2D;

// Checks the keeping rules in order: without an open object nothing is kept. With one open, images
// still shared, of another type, or parts of a larger image are refused, and a kept image is
// returned once, only for its exact size.
TEST(SpareImages, OnlyAnOpenObjectKeepsImagesAndOnlyThoseNobodyElseHolds) {
    const cv::Size size(31, 17);
    SpareImages::give(cv::Mat(size, CV_32FC1));
    EXPECT_TRUE(SpareImages::take(size).empty()) << "nothing is kept without an open object";
    {
        const SpareImages spares;
        cv::Mat held(size, CV_32FC1);
        const cv::Mat other = held;
        // other still shares held's pixels, so give is expected to refuse it and take stays empty.
        SpareImages::give(held);  // still held by other
        EXPECT_TRUE(SpareImages::take(size).empty());
        SpareImages::give(cv::Mat(size, CV_8UC1));                       // wrong type
        // A 31x17 part of a 40x40 image has the right size and type but shares a larger image's
        // pixels, so it is expected to be refused.
        SpareImages::give(cv::Mat(cv::Size(40, 40), CV_32FC1)(cv::Rect(0, 0, 31, 17)));  // a part
        EXPECT_TRUE(SpareImages::take(size).empty());

        cv::Mat own(size, CV_32FC1);
        // The pixel pointer lets the test check that take returns this very storage, not a new
        // allocation.
        const uchar* pixels = own.data;
        SpareImages::give(std::move(own));
        // Swapped width and height are another size; the kept image must survive this miss.
        EXPECT_TRUE(SpareImages::take(cv::Size(17, 31)).empty()) << "another size";
        const cv::Mat again = SpareImages::take(size);
        EXPECT_EQ(again.data, pixels);
        EXPECT_TRUE(SpareImages::take(size).empty()) << "taken once";
        {
            // Images given inside a nested object can be taken while it is open.
            const SpareImages inner;
            SpareImages::give(cv::Mat(size, CV_32FC1));
            EXPECT_FALSE(SpareImages::take(size).empty());
        }
        // Given after the inner object has closed, while the outer one is still open; closing the
        // outer must drop it.
        SpareImages::give(cv::Mat(size, CV_32FC1));
    }
    EXPECT_TRUE(SpareImages::take(size).empty()) << "closed with its object";
}

// Band searches that write over images full of NaN, handed on from search to search,
// find what searches on fresh images find.
TEST(SpareImages, BandSearchesOnHandedOnImagesFindTheSameBands) {
    testsupport::CapturePlan plan;
    plan.width = 1000;  // wide enough to be smoothed before the search
    plan.height = 420;
    testsupport::FramePlan f;
    f.x = 20;
    f.y = 20;
    f.width = 960;
    f.height = 380;
    f.numLanes = 8;
    f.bandsPerLane = 4;
    plan.frames = {f};
    plan.noise = 2.0;
    const testsupport::Capture cap = testsupport::generateCapture(plan);
    const testsupport::TrueFrame& tf = cap.frames[0];
    std::vector<BandLane2D> lanes;
    for (const auto& t : tf.lanes)
        lanes.push_back(testsupport::lane(static_cast<int>(std::lround(t.xTop)), tf.y1,
                                          static_cast<int>(std::lround(t.xBottom)), tf.y2,
                                          static_cast<int>(std::lround(t.width))));
    for (BandLane2D& l : lanes) l.lane.update_flag = true;
    const qxalgo::Image image = testsupport::imageOf(cap.channels[0]);
    const qxalgo::BandLaneDetection::ROI frame = testsupport::roi(tf.x1, tf.y1, tf.x2, tf.y2);

    auto search = [&]() {
        std::vector<BandLane2D> in = lanes, out;
        qxalgo::BandLaneDetectionImpl d;
        testsupport::StdoutCapture quiet;
        d.detect_new(image, frame, in, 0, out);
        return out;
    };
    const std::vector<BandLane2D> fresh = search();
    std::vector<std::vector<BandLane2D>> handedOn;
    {
        const SpareImages spares;
        // Three NaN-filled images of the frame's size wait before any search, so a search reading
        // pixels it never wrote would change its bands.
        for (int k = 0; k < 3; ++k)
            SpareImages::give(cv::Mat(cap.channels[0].size(), CV_32FC1,
                                      cv::Scalar::all(std::numeric_limits<float>::quiet_NaN())));
        for (int k = 0; k < 3; ++k) handedOn.push_back(search());
        // An image of that size is still kept after three searches, so the searches gave their
        // images back.
        EXPECT_FALSE(SpareImages::take(cap.channels[0].size()).empty()) << "the searches handed their images on";
    }
    size_t bands = 0;
    for (const std::vector<BandLane2D>& got : handedOn) {
        // ASSERT stops before fresh[i] is read past its end when the lane counts differ.
        ASSERT_EQ(got.size(), fresh.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].bands.size(), fresh[i].bands.size()) << i;
            for (size_t k = 0; k < got[i].bands.size(); ++k) {
                const Band2D &p = got[i].bands[k], &q = fresh[i].bands[k];
                EXPECT_EQ(cv::Vec4i(p.x1, p.y1, p.x2, p.y2), cv::Vec4i(q.x1, q.y1, q.x2, q.y2));
                EXPECT_EQ(p.band_s_x, q.band_s_x);
                EXPECT_EQ(p.lane_bg_volume, q.lane_bg_volume);
                ++bands;
            }
        }
    }
    // 8 lanes of 4 bands give at most 32 per search, 96 over three; more than 60 means most bands
    // were found and compared exactly.
    EXPECT_GT(bands, 60u);
}
