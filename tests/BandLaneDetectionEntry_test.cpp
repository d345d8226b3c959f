// The detection entry: detect on generated gels, the mapping back into image
// coordinates, the angle filters of the interface, and an accuracy table.
#include "BandLaneDetectionImpl.h"
#include "DetectorFixtures.h"
#include "SpareImages.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

using qxalgo::BandLaneDetection;
using qxalgo::BandLaneDetectionImpl;
using BandLane2D = BandLaneDetection::BandLane2D;
using Band2D = BandLaneDetection::Band2D;
using ROI = BandLaneDetection::ROI;

namespace {

using testsupport::contains;
using testsupport::imageOf;
using testsupport::roi;

// Runs detect on a fresh detector with its log captured; returns the log.
std::string detectQuietly(const qxalgo::Image& image, ROI frame, std::vector<BandLane2D>& lanes,
                          int* bandWidth = nullptr) {
    // Captures standard output so the detector's log does not clutter the test output; the text is
    // returned for comparison.
    testsupport::StdoutCapture capture;
    // A new detector for each call keeps state such as band_width_ from carrying over between the
    // runs a test compares.
    std::unique_ptr<BandLaneDetectionImpl> d(new BandLaneDetectionImpl);
    d->detect(image, frame, lanes);
    // band_width_ is read only after detect has set it.
    if (bandWidth) *bandWidth = d->band_width_;
    return capture.text();
}

// A single 600x400 frame fills the whole capture, with four lanes of three bands on a background
// of 1500; several tests use it as a known scene.
testsupport::Capture smallGel() {
    testsupport::CapturePlan plan;
    plan.width = 600;
    plan.height = 400;
    testsupport::FramePlan f;
    f.width = 600;
    f.height = 400;
    f.numLanes = 4;
    f.bandsPerLane = 3;
    plan.frames = {f};
    plan.background = 1500.0;
    return testsupport::generateCapture(plan);
}

}  // namespace

// A 16-bit capture keeps its high byte: 0x1234 becomes 0x12, 0x80ff becomes 0x80, 255 becomes 0
// and 256 becomes 1.
TEST(BandLaneDetectionEntry, SixteenBitCapturesDecodeToTheirHighByte) {
    cv::Mat m(2, 4, CV_16U);
    const uint16_t v[8] = {0, 255, 256, 0x1234, 0x80ff, 0xff00, 0xffff, 0x7f80};
    for (int i = 0; i < 8; ++i) m.at<uint16_t>(i / 4, i % 4) = v[i];
    const cv::Mat grey = qxalgo::decodeImage(imageOf(m), cvcompat::LOAD_GRAYSCALE);
    ASSERT_EQ(grey.type(), CV_8UC1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(grey.at<uchar>(i / 4, i % 4), v[i] >> 8) << i;

    // The detector's normalised image is that byte over 255.
    cv::Mat big(40, 60, CV_16U, cv::Scalar(0x1234));
    // The patch covers columns 10..29 and rows 10..14, so pixel (12, 12) reads 0xC0FF and pixel
    // (0, 0) keeps the background 0x1234.
    big(cv::Rect(10, 10, 20, 5)).setTo(0xC0FF);
    std::vector<BandLane2D> lanes;
    testsupport::StdoutCapture capture;
    BandLaneDetectionImpl d;
    // detect runs only to fill img_norm_; the lanes it finds are not checked.
    d.detect(imageOf(big), roi(0, 0, 59, 39), lanes);
    EXPECT_FLOAT_EQ(d.img_norm_(0, 0), 0x12 / 255.0f);
    EXPECT_FLOAT_EQ(d.img_norm_(12, 12), 0xC0 / 255.0f);
}

// Lane finding works in pages of the run's spare whole-picture images when a run has
// them open, and writes the vertical derivative over the frame it has smoothed: the
// lanes, bands and log are those of a detector working in fresh images of its own, on
// frames that are the whole picture, inside it, and at its edges, even when the spare
// pages hold garbage (not-a-number); the pages are handed back once the lanes are found.
TEST(BandLaneDetectionEntry, LaneFindingInSparePagesFindsWhatItFindsInFreshOnes) {
    // The gel is pasted into a larger picture at level 9000, at (100, 50), so frames can sit
    // inside it or reach its corners.
    const testsupport::Capture gel = smallGel();
    cv::Mat big(560, 860, CV_16U, cv::Scalar(9000));
    gel.channels[0].copyTo(big(cv::Rect(100, 50, 600, 400)));
    struct Case {
        const char* name;
        cv::Mat image;
        ROI frame;
    };
    // The last two frames touch the picture's first and last pixels, (0, 0) and (859, 559).
    const Case cases[] = {
        {"whole picture", gel.channels[0], roi(0, 0, 599, 399)},
        {"frame inside", big, roi(100, 50, 699, 449)},
        {"frame at the top left", big, roi(0, 0, 699, 449)},
        {"frame at the bottom right", big, roi(100, 50, 859, 559)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BandLane2D> fresh;
        // Baseline run made before any spare images exist.
        const std::string freshLog = detectQuietly(imageOf(c.image), c.frame, fresh);
        ASSERT_FALSE(fresh.empty());

        // Holding spares opens the run's store for this scope, so the next detect can take its
        // pages from it.
        const qxalgo::SpareImages spares;
        std::set<const uchar*> given;
        for (int k = 0; k < 2; ++k) {
            // Whole-picture float pages are filled with NaN so that any result depending on their
            // old content would differ from the fresh run.
            cv::Mat garbage(c.image.size(), CV_32FC1, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
            // The address is recorded before the move; moving a cv::Mat keeps the same buffer.
            given.insert(garbage.data);
            qxalgo::SpareImages::give(std::move(garbage));
        }
        std::vector<BandLane2D> pooled;
        const std::string pooledLog = detectQuietly(imageOf(c.image), c.frame, pooled);
        // The log must match word for word, not only the lanes.
        EXPECT_EQ(pooledLog, freshLog);
        ASSERT_EQ(pooled.size(), fresh.size());
        for (size_t i = 0; i < fresh.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pooled[i].lane.x1, fresh[i].lane.x1);
            EXPECT_EQ(pooled[i].lane.x2, fresh[i].lane.x2);
            EXPECT_EQ(pooled[i].lane.y1, fresh[i].lane.y1);
            EXPECT_EQ(pooled[i].lane.y2, fresh[i].lane.y2);
            EXPECT_EQ(pooled[i].lane.width, fresh[i].lane.width);
            EXPECT_EQ(pooled[i].lane.lane_s, fresh[i].lane.lane_s);
            ASSERT_EQ(pooled[i].bands.size(), fresh[i].bands.size());
            for (size_t b = 0; b < fresh[i].bands.size(); ++b) {
                const Band2D& p = pooled[i].bands[b];
                const Band2D& f = fresh[i].bands[b];
                EXPECT_EQ(p.x1, f.x1);
                EXPECT_EQ(p.y1, f.y1);
                EXPECT_EQ(p.x2, f.x2);
                EXPECT_EQ(p.y2, f.y2);
                EXPECT_EQ(p.band_s_x, f.band_s_x);
                EXPECT_EQ(p.band_s_y, f.band_s_y);
            }
        }
        // Lane finding works in the two whole-picture images it was given, and no third:
        // the very same pages are back for the band searches.
        std::set<const uchar*> back;
        // Takes pages until the store is empty. The addresses that come back must be exactly the
        // two given, none lost and none added.
        for (;;) {
            const cv::Mat m = qxalgo::SpareImages::take(c.image.size());
            if (m.empty()) break;
            back.insert(m.data);
        }
        EXPECT_EQ(back, given);
    }
}

// Checks the found lanes in order against the generator's truth for the small gel, along with the
// log's first and last lines.
TEST(BandLaneDetectionEntry, FourLanesOfThreeBands) {
    const testsupport::Capture gel = smallGel();
    std::vector<BandLane2D> lanes;
    int bandWidth = 0;
    const std::string log = detectQuietly(imageOf(gel.channels[0]), roi(0, 0, 599, 399), lanes, &bandWidth);
    // rfind at position 0 tests that the log starts with the entry line.
    EXPECT_EQ(log.rfind("In BandLaneDetectionImpl::detect(). \n", 0), 0u);
    EXPECT_NE(log.find("Out BandLaneDetectionImpl::detect(). \n"), std::string::npos);

    const auto& truth = gel.frames[0].lanes;
    ASSERT_EQ(lanes.size(), truth.size());
    EXPECT_GT(bandWidth, 0);
    for (size_t i = 0; i < lanes.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& l = lanes[i].lane;
        // Lane ends lie within 2 pixels of the true top and bottom columns, and each lane spans
        // the whole frame from row 0 to row 399.
        EXPECT_NEAR(l.x1, truth[i].xTop, 2.0);
        EXPECT_NEAR(l.x2, truth[i].xBottom, 2.0);
        EXPECT_EQ(l.y1, 0);
        EXPECT_EQ(l.y2, 399);
        EXPECT_TRUE(l.update_flag);
        EXPECT_FALSE(l.mw);
        EXPECT_EQ(l.width, bandWidth) << "one width for all lanes";
        // Every true band is inside one of the lane's boxes, and every box holds a true band.
        ASSERT_EQ(lanes[i].bands.size(), truth[i].bands.size());
        // Each true band centre must fall in exactly one of the lane's boxes, so neither a missed
        // band nor overlapping boxes pass.
        for (const auto& tb : truth[i].bands) {
            int hits = 0;
            for (const Band2D& b : lanes[i].bands) hits += contains(b, tb.centreX, tb.centreY);
            EXPECT_EQ(hits, 1) << tb.centreX << "," << tb.centreY;
        }
        // Boxes come sorted by band_s_y, largest first.
        for (size_t k = 1; k < lanes[i].bands.size(); ++k)
            EXPECT_GE(lanes[i].bands[k - 1].band_s_y, lanes[i].bands[k].band_s_y) << "strongest band first";
    }
}

// Pasting the gel at (100, 50) must shift every lane and band coordinate by exactly that offset
// and change nothing else. The bright square outside the frame must not reach the result.
TEST(BandLaneDetectionEntry, AFrameInsideALargerImageGivesShiftedResults) {
    const testsupport::Capture gel = smallGel();
    std::vector<BandLane2D> alone;
    detectQuietly(imageOf(gel.channels[0]), roi(0, 0, 599, 399), alone);
    ASSERT_FALSE(alone.empty());

    cv::Mat big(560, 860, CV_16U, cv::Scalar(9000));
    cv::rectangle(big, cv::Rect(20, 10, 40, 40), cv::Scalar(60000), cv::FILLED);  // outside the frame
    gel.channels[0].copyTo(big(cv::Rect(100, 50, 600, 400)));
    std::vector<BandLane2D> pasted;
    detectQuietly(imageOf(big), roi(100, 50, 699, 449), pasted);

    ASSERT_EQ(pasted.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& a = alone[i].lane;
        const auto& p = pasted[i].lane;
        EXPECT_EQ(p.x1, a.x1 + 100);
        EXPECT_EQ(p.x2, a.x2 + 100);
        EXPECT_EQ(p.y1, a.y1 + 50);
        EXPECT_EQ(p.y2, a.y2 + 50);
        EXPECT_EQ(p.width, a.width);
        ASSERT_EQ(pasted[i].bands.size(), alone[i].bands.size());
        for (size_t k = 0; k < alone[i].bands.size(); ++k) {
            const Band2D& ab = alone[i].bands[k];
            const Band2D& pb = pasted[i].bands[k];
            EXPECT_EQ(pb.x1, ab.x1 + 100);
            EXPECT_EQ(pb.y1, ab.y1 + 50);
            EXPECT_EQ(pb.x2, ab.x2 + 100);
            EXPECT_EQ(pb.y2, ab.y2 + 50);
            EXPECT_EQ(pb.band_s_y, ab.band_s_y);
        }
    }
}

// A uniform image yields no lanes, and the two entries already in the vector must be cleared
// rather than kept.
TEST(BandLaneDetectionEntry, AFlatImageGivesNoLanes) {
    std::vector<BandLane2D> lanes(2);
    std::string log;
    EXPECT_NO_THROW(log = detectQuietly(imageOf(cv::Mat(300, 400, CV_16U, cv::Scalar(20000))), roi(0, 0, 399, 299),
                                        lanes));
    EXPECT_TRUE(lanes.empty()) << "the previous content is replaced";
    EXPECT_NE(log.find("No band is found, so can not define a lane!!"), std::string::npos);
    EXPECT_NE(log.find("Input bandLane2dVec is empty."), std::string::npos);
}

// Each frame breaks one rule: x2 at 120 or y2 at 100 lies beyond the last pixel, x1 is negative,
// x1 exceeds x2, or y1 exceeds y2. Each raises code -4 from prepareData, and the output vector
// keeps its three entries.
TEST(BandLaneDetectionEntry, InvalidFramesAndImagesThrowAndKeepTheOutput) {
    const qxalgo::Image img = imageOf(cv::Mat(100, 120, CV_16U, cv::Scalar(3000)));
    for (const ROI& f : {roi(0, 0, 120, 99), roi(0, 0, 119, 100), roi(-1, 0, 50, 50), roi(60, 0, 10, 99),
                         roi(0, 70, 119, 20)}) {
        SCOPED_TRACE(::testing::Message() << f.x1 << "," << f.y1 << "," << f.x2 << "," << f.y2);
        std::vector<BandLane2D> lanes(3);
        testsupport::StdoutCapture capture;
        BandLaneDetectionImpl d;
        try {
            d.detect(img, f, lanes);
            ADD_FAILURE() << "no exception";
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -4);
            EXPECT_EQ(e.message, "ERROR! In valid ROI");
            EXPECT_EQ(e.function, "prepareData");
        }
        EXPECT_EQ(lanes.size(), 3u);
    }

    // Five bytes that decode to no image, and an empty buffer, both fail the decoded-image check
    // in detect with OpenCV's assertion code -215, again leaving the output untouched.
    qxalgo::Image broken;
    broken.setBuffer({1, 2, 3, 4, 5});
    qxalgo::Image empty;
    empty.setBuffer({});
    for (const qxalgo::Image* bad : {&broken, &empty}) {
        std::vector<BandLane2D> lanes(1);
        testsupport::StdoutCapture capture;
        BandLaneDetectionImpl d;
        try {
            d.detect(*bad, roi(0, 0, 0, 0), lanes);
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, -215);
            EXPECT_EQ(e.err, "!img.empty() && img.channels() == 1");
            EXPECT_EQ(e.func, "detect");
        }
        EXPECT_EQ(lanes.size(), 1u);
    }
}

// scaleAndShiftBandLanes divides each coordinate by s, rounds it, adds the frame's top-left corner
// and clips to the frame; band_width_ of 21 becomes the lane width after the same division.
TEST(BandLaneDetectionEntry, ScaleAndShift) {
    BandLaneDetectionImpl d;
    d.band_width_ = 21;
    // Builds a lane with either one band of channel 2 and volume 9.5, or no band. num_bands,
    // lane_s, channel and volume must pass through, mw must be reset to false and update_flag set.
    auto one = [](int x1, int y1, int x2, int y2, bool withBand) {
        BandLane2D bl = testsupport::lane(x1, y1, x2, y2, 3);
        bl.lane.num_bands = 4;
        bl.lane.lane_s = 0.5;
        bl.lane.mw = true;
        if (withBand) {
            Band2D b = testsupport::bandAt(x1, y1, x2, y2, 2);
            b.volume = 9.5;
            bl.bands.push_back(b);
        }
        return bl;
    };
    struct Case {
        double s;
        ROI frame;
        cv::Vec4i in, expected;
        int width;
    };
    // Case 2 shows y2 = 500 + 30 clipped to the frame's 200. In cases 3 and 4, 5 / 1.0002 is
    // 4.999, which rounds to 5 rather than falling to 4. In case 5, 3 / 0.5 = 6 plus the shift of
    // 10 gives 16.
    const std::vector<Case> cases = {
        {2.0, roi(0, 0, 99, 99), {10, 10, 21, 21}, {5, 5, 11, 11}, 11},       // 21 / 2 = 10.5 -> 11
        {1.0, roi(120, 30, 300, 200), {0, 0, 10, 500}, {120, 30, 130, 200}, 21},  // clipped to the frame
        {1.00005, roi(120, 30, 300, 200), {5, 6, 7, 8}, {125, 36, 127, 38}, 21},
        {1.0002, roi(120, 30, 300, 200), {5, 6, 7, 8}, {125, 36, 127, 38}, 21},
        {0.5, roi(10, 10, 500, 500), {3, 4, 7, 9}, {16, 18, 24, 28}, 42},  // 15.51, 17.51, 24.49, 28.49
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        std::vector<BandLane2D> lanes{one(c.in[0], c.in[1], c.in[2], c.in[3], true),
                                      one(c.in[0], c.in[1], c.in[2], c.in[3], false)};
        testsupport::StdoutCapture capture;
        d.scaleAndShiftBandLanes(lanes, c.frame, c.s);
        const std::string log = capture.text();
        for (const BandLane2D& bl : lanes) {
            EXPECT_EQ(cv::Vec4i(bl.lane.x1, bl.lane.y1, bl.lane.x2, bl.lane.y2), c.expected);
            EXPECT_EQ(bl.lane.width, c.width);
            EXPECT_TRUE(bl.lane.update_flag);
            EXPECT_FALSE(bl.lane.mw);
            EXPECT_EQ(bl.lane.num_bands, 4);
            EXPECT_EQ(bl.lane.lane_s, 0.5);
        }
        ASSERT_EQ(lanes[0].bands.size(), 1u);
        const Band2D& b = lanes[0].bands[0];
        EXPECT_EQ(cv::Vec4i(b.x1, b.y1, b.x2, b.y2), c.expected);
        EXPECT_EQ(b.channel, 2);
        EXPECT_EQ(b.volume, 9.5);
        // The lane without bands logs that it has none.
        EXPECT_NE(log.find("There is no band in current lane."), std::string::npos);
        EXPECT_NE(log.find("After rescale, lane width =  "), std::string::npos);
    }

    // Scale factors that are no usable numbers keep every coordinate inside the frame.
    for (double s : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        // With s of 0 or NaN the division yields infinity or NaN, yet the clip must still bring
        // each band coordinate into 5..50.
        std::vector<BandLane2D> lanes{one(10, 10, 20, 20, true)};
        {
            testsupport::StdoutCapture capture;
            d.scaleAndShiftBandLanes(lanes, roi(5, 5, 50, 50), s);
        }
        const Band2D& b = lanes[0].bands[0];
        for (int v : {b.x1, b.y1, b.x2, b.y2}) {
            EXPECT_GE(v, 5) << s;
            EXPECT_LE(v, 50) << s;
        }
    }

    // An empty list logs its message and then the exit line, with nothing in between.
    std::vector<BandLane2D> none;
    testsupport::StdoutCapture capture;
    d.scaleAndShiftBandLanes(none, roi(0, 0, 9, 9), 1.0);
    EXPECT_NE(capture.text().find("Input bandLane2dVec is empty.\nOut BandLaneDetectionImpl::scaleAndShiftBandLanes().\n"),
              std::string::npos);
}

// filterOutBands and filterOutLanes both append the lanes whose angle lies outside 80..100 degrees
// to kept, and return how many they dropped.
TEST(BandLaneDetectionEntry, AngleFiltersDropTheLanesWithinTheRange) {
    auto lane = [](int x1, int y1, int x2, int y2) {
        BandLane2D bl = testsupport::lane(x1, y1, x2, y2, 0);
        // Lanes running left to right get two bands and the others one, so a kept lane's bands can
        // be traced back to it.
        bl.bands.resize(static_cast<size_t>(x2 > x1 ? 2 : 1));
        return bl;
    };
    // 90, 0 and 135 degrees.
    const std::vector<BandLane2D> in{lane(5, 0, 5, 100), lane(0, 7, 50, 7), lane(10, 0, 0, 10)};
    BandLaneDetectionImpl d;
    for (int which = 0; which < 2; ++which) {
        // kept starts with one entry that must survive, showing that results are appended, not
        // assigned.
        std::vector<BandLane2D> kept{lane(1, 1, 1, 2)};
        const int dropped = which == 0 ? d.filterOutBands(in, kept, 80.0f, 100.0f)
                                       : d.filterOutLanes(in, kept, 80.0f, 100.0f);
        // Only the 90-degree lane is dropped; the 0- and 135-degree lanes follow the earlier entry
        // in input order.
        EXPECT_EQ(dropped, 1);
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(kept[1].lane.x2, 50);
        EXPECT_EQ(kept[1].bands.size(), 2u);
        EXPECT_EQ(kept[2].lane.x1, 10);
    }
    std::vector<BandLane2D> kept;
    EXPECT_EQ(d.filterOutBands({}, kept, 0.0f, 180.0f), 0);
    EXPECT_TRUE(kept.empty());

    // The kept list may be the input itself.
    std::vector<BandLane2D> same = in;
    // With kept aliasing the input, the two survivors are appended to the original three, giving
    // five.
    EXPECT_EQ(d.filterOutLanes(same, same, 80.0f, 100.0f), 1);
    EXPECT_EQ(same.size(), 5u);
}

namespace {

using GelCase = testsupport::EvenGel;

struct Score {
    double laneRecall = 0.0, lanePrecision = 0.0, bandRecall = 0.0;
};

testsupport::Capture tableGel(const GelCase& c, int W, int H) {
    // The seed follows from the case, so each gel, and thus the printed table, is the same on
    // every run.
    const auto seed = static_cast<std::uint64_t>(c.lanes * 100 + c.bands * 7 + (c.noise > 0 ? 1 : 0));
    return testsupport::evenGel(c, W, H, seed);
}

// A true lane and a found lane match when the found lane's column at the middle row lies within
// half the true width of the mean of the true top and bottom columns. For example, xTop 100,
// xBottom 110 and width 40 match any found column from 85 to 125.
Score scoreOf(const testsupport::TrueFrame& truth, const std::vector<BandLane2D>& found, int H) {
    Score s;
    auto midOfTrue = [&](const testsupport::TrueLane& t) { return (t.xTop + t.xBottom) / 2.0; };
    auto midOfFound = [&](const BandLane2D& f) {
        // The found lane's column at the middle row of the frame.
        const double y = (H - 1) / 2.0;
        // A found lane with y1 equal to y2 cannot be interpolated by row, so its x1 is used.
        if (f.lane.y2 == f.lane.y1) return static_cast<double>(f.lane.x1);
        return f.lane.x1 + (f.lane.x2 - f.lane.x1) * (y - f.lane.y1) / (f.lane.y2 - f.lane.y1);
    };
    int recalled = 0;
    for (const auto& t : truth.lanes) {
        bool hit = false;
        for (const BandLane2D& f : found) hit = hit || std::fabs(midOfFound(f) - midOfTrue(t)) <= t.width / 2.0;
        recalled += hit;
    }
    int precise = 0;
    for (const BandLane2D& f : found) {
        bool hit = false;
        for (const auto& t : truth.lanes) hit = hit || std::fabs(midOfFound(f) - midOfTrue(t)) <= t.width / 2.0;
        precise += hit;
    }
    const std::size_t bands = testsupport::trueBandCount(truth), bandHits = testsupport::trueBandsFound(truth, found);
    // No true lanes or bands counts as full recall; nothing found counts as zero precision.
    s.laneRecall = truth.lanes.empty() ? 1.0 : static_cast<double>(recalled) / truth.lanes.size();
    s.lanePrecision = found.empty() ? 0.0 : static_cast<double>(precise) / found.size();
    s.bandRecall = bands == 0 ? 1.0 : static_cast<double>(bandHits) / bands;
    return s;
}

}  // namespace

// Each gel runs twice, clean and then with noise 20. Every case's scores are printed as a table,
// and the worst score of each pass is held against its bound.
TEST(BandLaneDetectionEntry, AccuracyOnGeneratedGels) {
    // sigma = 20 sqrt(level): about 3 grey levels of 8 on the background, 12 on band tops.
    const double noisy = 20.0;
    const std::vector<GelCase> clean = {
        {6, 1, 0, 0, 0},    {6, 3, 0, 0, 0},     {8, 5, 0, 0, 0},    {10, 4, 0, 0, 0},
        {12, 6, 0, 0, 0},   {16, 8, 0, 0, 0},    {8, 3, 0, 1.5, 0},  {12, 5, 0, -1.5, 0},
        {10, 4, 0, 0, 6.0}, {16, 2, 0, 1.0, 4.0}, {14, 7, 0, -0.8, 3.0},
    };
    const int W = 800, H = 500;
    std::printf("%-34s %12s %15s %12s\n", "case", "lane recall", "lane precision", "band recall");
    double minLaneRecall[2] = {1.0, 1.0}, minPrecision[2] = {1.0, 1.0}, minBandRecall[2] = {1.0, 1.0};
    for (int pass = 0; pass < 2; ++pass) {
        for (GelCase c : clean) {
            if (pass == 1) c.noise = noisy;
            const testsupport::Capture gel = tableGel(c, W, H);
            std::vector<BandLane2D> found;
            detectQuietly(imageOf(gel.channels[0]), roi(0, 0, W - 1, H - 1), found);
            const Score s = scoreOf(gel.frames[0], found, H);
            char name[80];
            std::snprintf(name, sizeof name, "%2d lanes x %d bands, noise %.0f, tilt %+.1f, smile %.0f", c.lanes,
                          c.bands, c.noise, c.tilt, c.smile);
            std::printf("%-34s %12.3f %15.3f %12.3f\n", name, s.laneRecall, s.lanePrecision, s.bandRecall);
            minLaneRecall[pass] = std::min(minLaneRecall[pass], s.laneRecall);
            minPrecision[pass] = std::min(minPrecision[pass], s.lanePrecision);
            minBandRecall[pass] = std::min(minBandRecall[pass], s.bandRecall);
        }
    }
    // Flushing makes the table complete before gtest prints its results.
    std::fflush(stdout);
    // Clean gels: every lane found, nothing else, and (nearly) every band.
    EXPECT_EQ(minLaneRecall[0], 1.0);
    EXPECT_EQ(minPrecision[0], 1.0);
    EXPECT_GE(minBandRecall[0], 0.95);
    // Noisy gels: the lanes still stand; faint bands may go under.
    EXPECT_GE(minLaneRecall[1], 0.9);
    EXPECT_GE(minPrecision[1], 0.9);
    EXPECT_GE(minBandRecall[1], 0.7);
}

// detect normalises only the frame and makes the gradients lane finding reads once a band
// width is found; the lanes are those of the full preparation followed by lane finding.
TEST(BandLaneDetectionEntry, LeanPreparationFindsTheLanesOfTheFullOne) {
    const testsupport::Capture gel = smallGel();
    cv::Mat big(520, 760, CV_16U, cv::Scalar(3000));
    gel.channels[0].copyTo(big(cv::Rect(90, 70, 600, 400)));
    const qxalgo::Image image = imageOf(big);
    for (const ROI frame : {roi(90, 70, 689, 469), roi(60, 40, 719, 499), roi(0, 0, 759, 519), roi(100, 80, 500, 469)}) {
        SCOPED_TRACE(::testing::Message() << frame.x1 << "," << frame.y1 << "," << frame.x2 << "," << frame.y2);
        std::vector<BandLane2D> lean, full;
        detectQuietly(image, frame, lean);
        {
            testsupport::StdoutCapture quiet;
            BandLaneDetectionImpl d;
            d.prepareData(qxalgo::decodeImage(image, 0), frame);
            d.detectLanes(full);
            // The manual path reuses the scale factor that prepareData chose.
            d.scaleAndShiftBandLanes(full, frame, d.scale_factor_);
        }
        ASSERT_EQ(lean.size(), full.size());
        // Only the frame that exactly fits the gel must find lanes; the others need only agree
        // with the full path.
        if (frame.x1 == 90) {
            EXPECT_FALSE(lean.empty());
        }
        for (size_t i = 0; i < lean.size(); ++i) {
            const auto &a = lean[i].lane, &b = full[i].lane;
            EXPECT_EQ(cv::Vec4i(a.x1, a.y1, a.x2, a.y2), cv::Vec4i(b.x1, b.y1, b.x2, b.y2)) << i;
            EXPECT_EQ(a.width, b.width);
            EXPECT_EQ(a.lane_s, b.lane_s);
            ASSERT_EQ(lean[i].bands.size(), full[i].bands.size());
            for (size_t k = 0; k < lean[i].bands.size(); ++k) {
                const Band2D &p = lean[i].bands[k], &q = full[i].bands[k];
                EXPECT_EQ(cv::Vec4i(p.x1, p.y1, p.x2, p.y2), cv::Vec4i(q.x1, q.y1, q.x2, q.y2));
                EXPECT_EQ(p.band_s_y, q.band_s_y);
                EXPECT_EQ(p.lane_bg_volume, q.lane_bg_volume);
            }
        }
    }
}
