// Band detection inside given lanes: detect_new, detectBands and filterBands.
#include "ScopedState.h"
#include "BandLaneDetectionImpl.h"
#include "DetectorFixtures.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <sstream>
#include <vector>

using qxalgo::BandLaneDetection;
using qxalgo::BandLaneDetectionImpl;
using Band2D = BandLaneDetection::Band2D;
using Lane2D = BandLaneDetection::Lane2D;
using BandLane2D = BandLaneDetection::BandLane2D;
using ROI = BandLaneDetection::ROI;

namespace {

using testsupport::contains;
using testsupport::imageOf;
using testsupport::roi;

// Builds a band box with the given corners and channel, and sets lane_bg_volume, which filterBands
// reads as the intensity it checks against its floor and scores. The default of 0.5 is well above
// the 0.001 floor, so boxes made without an intensity are judged on geometry alone.
Band2D box(int x1, int y1, int x2, int y2, double intensity = 0.5, int channel = 0) {
    Band2D b = testsupport::bandAt(x1, y1, x2, y2, channel);
    b.lane_bg_volume = intensity;
    return b;
}

// Marked for update unless told otherwise, as detect leaves the lanes it found.
BandLane2D lane(int x1, int y1, int x2, int y2, int width, bool update = true) {
    // Starts from the support lane, then sets update_flag, the flag filterBands and detect_new use
    // to tell lanes to search from lanes passed through as they are.
    BandLane2D l = testsupport::lane(x1, y1, x2, y2, width);
    l.lane.update_flag = update;
    return l;
}

// An accepted band's score is the fifth root of its intensity: raised to the fifth power
// it gives the intensity back. The exponent is the single-precision 0.2, off by 3e-9, so
// the round trip holds to a part in a million for any intensity a gel gives.
::testing::AssertionResult scoresItsIntensity(double score, double intensity) {
    // Raises the score back to the fifth power. For example, a score of 2 gives 32, so a band of
    // intensity 32 must have been scored 2.
    const double back = std::pow(score, 5.0);
    // The tolerance is relative, so faint bands are held as tightly as bright ones. At intensity
    // 0.001 only 1e-9 of drift is allowed. A NaN on either side makes the comparison false and
    // fails the check.
    if (std::abs(back - intensity) <= 1e-6 * std::abs(intensity)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "score " << score << " to the fifth is " << back << ", not " << intensity;
}

// Runs detect_new on a fresh detector, quietly; returns the log.
std::string runDetectNew(const cv::Mat& image, ROI frame, std::vector<BandLane2D>& lanes, int channel,
                         std::vector<BandLane2D>& result) {
    // Holds everything the detector prints while it is alive. The text is read before it goes out
    // of scope, so the returned log covers the whole call.
    testsupport::StdoutCapture out;
    // A new detector on every call, so no prepared image or frame from an earlier run can change
    // the outcome.
    std::unique_ptr<BandLaneDetection> d(qxalgo::createBandLaneDetectorPtr());
    d->detect_new(imageOf(image), frame, lanes, channel, result);
    return out.text();
}

// Lanes as a caller holding the true lanes of a generated frame would pass them.
std::vector<BandLane2D> lanesFromTruth(const testsupport::TrueFrame& f) {
    // Each true lane becomes one lane from the top row to the bottom row of its frame. Its ends
    // and width are rounded to whole pixels: std::lround rounds halves away from zero, so 12.5
    // gives 13.
    std::vector<BandLane2D> lanes;
    for (const auto& t : f.lanes) {
        lanes.push_back(lane(static_cast<int>(std::lround(t.xTop)), f.y1, static_cast<int>(std::lround(t.xBottom)),
                             f.y2, static_cast<int>(std::lround(t.width))));
    }
    return lanes;
}

// A dark 8-bit image with bright, softly edged rectangles (the soft edges survive the
// erosion of the edge maps the way real band edges do).
cv::Mat softRectangles(int cols, int rows, const std::vector<cv::Rect>& rects, int level = 200, int dark = 10) {
    // The rectangles are painted on a float image so the blur keeps fractional values. convertTo
    // then rounds them back to 8 bits. With Size(0, 0) OpenCV derives the kernel size from sigma
    // 1.5.
    cv::Mat f(rows, cols, CV_32F, cv::Scalar(dark));
    for (const cv::Rect& r : rects) f(r).setTo(level);
    cv::GaussianBlur(f, f, cv::Size(0, 0), 1.5);
    cv::Mat out;
    f.convertTo(out, CV_8U);
    return out;
}

// Reads the background level printed by detect_new after the key, which ends in two spaces.
// std::stod stops at the newline after the number. The -1 returned when the key is missing lies
// outside the range of a level worked out as median / 255 * 0.9, so a test comparing against it
// fails.
double loggedBackground(const std::string& log) {
    const std::string key = "median value of current ROI =  ";
    const size_t at = log.find(key);
    if (at == std::string::npos) return -1.0;
    return std::stod(log.substr(at + key.size()));
}

}  // namespace

// ---------------------------------------------------------------- filterBands

struct FilterCase {
    const char* name;
    // The lane as filterBands receives it, with its candidate bands already attached by the with
    // helper below.
    BandLane2D lane;
    std::vector<cv::Vec4i> keptBoxes;      // x1, y1, x2, y2 after filtering
    std::vector<double> keptIntensities;  // lane_bg_volume of the kept bands
};

TEST(BandLaneDetectionFilterBands, Table) {
    // Takes the lane by value and moves the bands in, so each case gets its own lane and the
    // shared lane helper is left as it was.
    auto with = [](BandLane2D l, std::vector<Band2D> bands) {
        l.bands = std::move(bands);
        return l;
    };
    // Worked borders. A lane from row 100 to 300 is 200 rows high; y1 = 101 fails and y1 = 102
    // passes, y2 = 298 passes and y2 = 299 fails, so 2 rows at each end are off limits. With width
    // x2 - x1 and height y2 - y1, a 10-wide box passes at height 11 but not 12. A 0-wide box
    // passes only at height 0. The intensity floor 0.001 is inclusive.
    const std::vector<FilterCase> cases = {
        {"y1 one row inside the top margin is too close to the edge",
         with(lane(50, 100, 50, 300, 30), {box(0, 101, 400, 200)}), {}, {}},
        {"y1 and y2 on the margins pass", with(lane(50, 100, 50, 300, 30), {box(0, 102, 400, 298)}),
         {{0, 102, 400, 298}}, {0.5}},
        {"y2 one row inside the bottom margin is too close to the edge",
         with(lane(50, 100, 50, 300, 30), {box(0, 200, 400, 299)}), {}, {}},
        {"10 wide and 11 high passes", with(lane(50, 0, 50, 200, 30), {box(20, 50, 30, 61)}), {{20, 50, 30, 61}},
         {0.5}},
        {"10 wide and 12 high is too tall", with(lane(50, 0, 50, 200, 30), {box(20, 50, 30, 62)}), {}, {}},
        {"no width but some height is too tall", with(lane(50, 0, 50, 200, 30), {box(20, 50, 20, 60)}), {}, {}},
        {"a single pixel is not too tall", with(lane(50, 0, 50, 200, 30), {box(20, 50, 20, 50)}),
         {{20, 50, 20, 50}}, {0.5}},
        {"intensity 0.0009 is too faint", with(lane(50, 0, 50, 200, 30), {box(0, 50, 100, 60, 0.0009)}), {}, {}},
        {"intensity 0.001 passes", with(lane(50, 0, 50, 200, 30), {box(0, 50, 100, 60, 0.001)}), {{0, 50, 100, 60}},
         {0.001}},
        {"NaN intensity is too faint", with(lane(50, 0, 50, 200, 30), {box(0, 50, 100, 60, std::nan(""))}), {}, {}},
        {"overlapping bands are narrowed to the room between their neighbours",
         with(lane(50, 0, 50, 200, 30), {box(0, 10, 100, 50), box(0, 40, 100, 80), box(0, 70, 100, 110)}),
         {{0, 10, 100, 40}, {0, 40, 100, 70}, {0, 70, 100, 110}}, {0.5, 0.5, 0.5}},
        {"a band reversed by narrowing against its rejected predecessor is dropped",
         with(lane(50, 0, 50, 200, 30), {box(0, 10, 10, 50), box(0, 20, 100, 40), box(0, 100, 100, 120)}),
         {{0, 100, 100, 120}}, {0.5}},
        {"the lane strength sums the accepted bands only",
         with(lane(50, 0, 50, 200, 30), {box(0, 20, 100, 30, 0.5), box(0, 60, 100, 70, 0.0001),
                                         box(0, 100, 100, 110, 0.25)}),
         {{0, 20, 100, 30}, {0, 100, 100, 110}}, {0.5, 0.25}},
        {"a lane without bands stays, with strength 0", with(lane(50, 0, 50, 200, 30), {}), {}, {}},
    };
    // Each case runs on a fresh detector and a one-lane list, so no rejection or narrowing from
    // one case reaches the next.
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BandLane2D> lanes{c.lane};
        // Preset to a value no case can produce. The sum checked below proves filterBands
        // overwrote lane_s rather than added to it; in the case without bands it must come back as
        // 0.
        lanes[0].lane.lane_s = 99.0;
        BandLaneDetectionImpl d;
        {
            testsupport::StdoutCapture quiet;
            d.filterBands(lanes, 0);
        }
        ASSERT_EQ(lanes.size(), 1u);
        // Filtering clears the update flag of every lane it processed, including lanes left with
        // no band.
        EXPECT_FALSE(lanes[0].lane.update_flag);
        const auto& bands = lanes[0].bands;
        ASSERT_EQ(bands.size(), c.keptBoxes.size());
        double sum = 0.0;
        for (size_t j = 0; j < bands.size(); ++j) {
            EXPECT_EQ(cv::Vec4i(bands[j].x1, bands[j].y1, bands[j].x2, bands[j].y2), c.keptBoxes[j]) << j;
            EXPECT_EQ(bands[j].lane_bg_volume, c.keptIntensities[j]) << j;
            // Every kept band gets band_s_x set from its own intensity; scoresItsIntensity checks
            // the fifth-root relation.
            EXPECT_TRUE(scoresItsIntensity(bands[j].band_s_x, c.keptIntensities[j])) << j;
            sum += c.keptIntensities[j];
        }
        EXPECT_DOUBLE_EQ(lanes[0].lane.lane_s, sum);
        // Guards the NaN case: the rejected NaN band must not reach the lane's sum, or lane_s
        // would be NaN.
        EXPECT_FALSE(std::isnan(lanes[0].lane.lane_s));
    }
}

TEST(BandLaneDetectionFilterBands, ScoreOfTheFaintestAcceptedBand) {
    std::vector<BandLane2D> lanes{lane(50, 0, 50, 200, 30)};
    lanes[0].bands = {box(0, 50, 100, 60, 0.001)};
    BandLaneDetectionImpl d;
    testsupport::StdoutCapture quiet;
    d.filterBands(lanes, 0);
    ASSERT_EQ(lanes[0].bands.size(), 1u);
    // 0.001 to the power 0.2 is 10^-0.6 ≈ 0.2511886. The tolerance of 5e-8 is wider than the
    // effect of the slightly imprecise exponent, which shifts the result by about 5e-9 here.
    EXPECT_NEAR(lanes[0].bands[0].band_s_x, 0.2511886, 5e-8);
}

TEST(BandLaneDetectionFilterBands, ScoresAreFifthRootsOfTheIntensities) {
    struct Case {
        double intensity, score;
    };
    // Each intensity is an exact fifth power: 2^5 = 32, 3^5 = 243, 4^5 = 1024, 10^5 = 100000 and
    // 0.5^5 = 0.03125. The score must come back as the root, whether above or below 1.
    const Case cases[] = {{1.0, 1.0}, {32.0, 2.0}, {243.0, 3.0}, {1024.0, 4.0}, {100000.0, 10.0}, {0.03125, 0.5}};
    for (const Case& c : cases) {
        std::vector<BandLane2D> lanes{lane(50, 0, 50, 200, 30)};
        lanes[0].bands = {box(0, 50, 100, 60, c.intensity)};
        BandLaneDetectionImpl d;
        testsupport::StdoutCapture quiet;
        d.filterBands(lanes, 0);
        ASSERT_EQ(lanes[0].bands.size(), 1u) << c.intensity;
        // Relative tolerance of 1e-7. At 100000 the exponent's drift of 3e-9 times ln(100000) ≈
        // 11.5 gives about 3.5e-8 relative, which is still inside it.
        EXPECT_NEAR(lanes[0].bands[0].band_s_x, c.score, 1e-7 * c.score) << c.intensity;
    }
}

TEST(BandLaneDetectionFilterBands, TwoAcceptedBandsMakeTheLaneStrength) {
    std::vector<BandLane2D> lanes{lane(50, 0, 50, 200, 30)};
    lanes[0].bands = {box(0, 20, 100, 30, 0.5), box(0, 100, 100, 110, 0.25)};
    BandLaneDetectionImpl d;
    testsupport::StdoutCapture quiet;
    d.filterBands(lanes, 0);
    // 0.5 + 0.25 is exact in binary floating point, so the sum can be compared with plain
    // equality.
    EXPECT_EQ(lanes[0].lane.lane_s, 0.75);
}

TEST(BandLaneDetectionFilterBands, LanesNotMarkedForUpdateAreLeftAlone) {
    // A lane not marked for update, loaded with state that a filtering pass would change. If any
    // of it changes, filterBands touched the lane.
    BandLane2D keep = lane(50, 100, 50, 300, 30, false);
    keep.lane.lane_s = 3.5;
    keep.lane.num_bands = 7;
    keep.lane.mw = true;
    // The first band's y1 sits one row inside the top margin of the 100..300 lane and has
    // intensity 0. The second reaches row 299 and has a negative intensity. Both would be dropped
    // if the lane were filtered.
    keep.bands = {box(0, 101, 10, 200, 0.0), box(0, 150, 1, 299, -1.0)};  // would all be rejected
    BandLane2D filtered = lane(80, 0, 80, 200, 30);
    filtered.bands = {box(0, 50, 100, 60, 0.5)};
    std::vector<BandLane2D> lanes{keep, filtered};

    BandLaneDetectionImpl d;
    testsupport::StdoutCapture out;
    d.filterBands(lanes, 0);
    const std::string log = out.text();

    EXPECT_FALSE(lanes[0].lane.update_flag);
    EXPECT_EQ(lanes[0].lane.lane_s, 3.5);
    EXPECT_EQ(lanes[0].lane.num_bands, 7);
    EXPECT_TRUE(lanes[0].lane.mw);
    ASSERT_EQ(lanes[0].bands.size(), 2u);
    EXPECT_EQ(lanes[0].bands[0].y1, 101);
    // band_s_x stays 0, so a lane that is left alone is not scored either.
    EXPECT_EQ(lanes[0].bands[1].band_s_x, 0.0);
    EXPECT_EQ(lanes[1].bands.size(), 1u);
    // Lanes are named by their index in the list in the progress lines, so the unmarked lane 0 and
    // the filtered lane 1 can be told apart in the log.
    EXPECT_NE(log.find("lane_0 is unchanged.\n"), std::string::npos);
    EXPECT_NE(log.find("lane_1 is being filtered.\n"), std::string::npos);
    EXPECT_NE(log.find("Out BandLaneDetectionImpl::filterBands(). \n"), std::string::npos);
}

// The whole log of both passes, worked by hand: lane 1 keeps band 0, band 1 is too faint
// and band 2 reaches into the bottom margin (2 rows of a 200-row lane).
TEST(BandLaneDetectionFilterBands, LogOfBothPassesExactly) {
    // Band 0 passes. Band 1 is below the 0.001 floor. Band 2 ends at row 199, past the last
    // allowed row 198 of a lane from 0 to 200.
    BandLane2D filtered = lane(80, 0, 80, 200, 30);
    filtered.bands = {box(0, 50, 100, 60, 0.5), box(0, 100, 100, 110, 0.0001), box(0, 190, 100, 199, 0.5)};
    // The unmarked lane comes first, so the log shows it skipped in both passes: the first pass
    // judges each band, the second reports the counts before and after.
    std::vector<BandLane2D> lanes{lane(50, 100, 50, 300, 30, false), filtered};
    BandLaneDetectionImpl d;
    testsupport::StdoutCapture out;
    d.filterBands(lanes, 0);
    // The intensity rejection is followed by a line with the value. The edge rejection has none.
    // Band 0 is never mentioned because it passed.
    EXPECT_EQ(out.text(),
              "In BandLaneDetectionImpl::filterBands().\n"
              "lane_0 is unchanged.\n"
              "lane_1 is being filtered.\n"
              "Num of bands before filtering at lane_1 = 3\n"
              "band_1 mean intensity is too low and is rejected.\n"
              "lane_bg_volume = 0.0001\n"
              "band_2 is too close to edge and rejected.\n"
              "Num of valid bands at lane_1 = 1\n"
              "lane_0 is unchanged.\n"
              "Num of bands before filtering at lane_1 = 3\n"
              "Num of bands after filtering at lane_1 = 1\n"
              "Out BandLaneDetectionImpl::filterBands(). \n");
    ASSERT_EQ(lanes[1].bands.size(), 1u);
    EXPECT_EQ(lanes[1].bands[0].y1, 50);
}

// ---------------------------------------------------------------- detect_new entry

TEST(BandLaneDetectionBandsInLanes, NoLanesGiveAnEmptyResultWithoutAnExitLine) {
    // A single soft rectangle, so the image itself would give a band if any lane were searched.
    const cv::Mat img = softRectangles(120, 100, {cv::Rect(40, 40, 30, 10)});
    std::vector<BandLane2D> lanes;
    std::vector<BandLane2D> result{lane(1, 2, 3, 4, 5)};
    const std::string log = runDetectNew(img, roi(0, 0, 119, 99), lanes, 0, result);
    // The result, which held one lane beforehand, comes back empty.
    EXPECT_TRUE(result.empty());
    EXPECT_NE(log.find("In BandLaneDetectionImpl::detect_new().\n"), std::string::npos);
    EXPECT_NE(log.find("No lane for band detection\n"), std::string::npos);
    // With no lanes the call returns after the notice and before the exit line, and detectBands is
    // never reached.
    EXPECT_EQ(log.find("Out BandLaneDetectionImpl::detect_new"), std::string::npos);
    EXPECT_EQ(log.find("detectBands"), std::string::npos);
}

TEST(BandLaneDetectionBandsInLanes, UndecodableImageRaisesTheAssertion) {
    std::vector<BandLane2D> lanes{lane(10, 0, 10, 50, 10)};
    std::vector<BandLane2D> result{lane(1, 2, 3, 4, 5)};
    std::unique_ptr<BandLaneDetection> d(qxalgo::createBandLaneDetectorPtr());
    testsupport::StdoutCapture quiet;
    try {
        // A default-built Image holds no pixels, so the one-channel check at the start of
        // detect_new fails.
        d->detect_new(qxalgo::Image(), roi(0, 0, 10, 10), lanes, 0, result);
        FAIL() << "no exception";
    } catch (const cv::Exception& e) {
        // -215 is OpenCV's code for a failed CV_Assert. err holds the asserted expression as text.
        EXPECT_EQ(e.code, -215);
        EXPECT_EQ(e.func, "detect_new");
        EXPECT_EQ(e.err, "!img.empty() && img.channels() == 1");
    }
    // The assertion fires before the result is touched, so the caller's entry survives.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].lane.x1, 1);
}

// ---------------------------------------------------------------- generated gels

struct GelCase {
    const char* name;
    testsupport::CapturePlan plan;
};

std::vector<GelCase> gelCases() {
    std::vector<GelCase> cases;
    // Every plan puts one frame 20 pixels inside each side of the image, with the given number of
    // lanes and bands per lane.
    auto base = [](int w, int h, int lanes, int bands) {
        testsupport::CapturePlan s;
        s.width = w;
        s.height = h;
        testsupport::FramePlan f;
        f.x = 20;
        f.y = 20;
        f.width = w - 40;
        f.height = h - 40;
        f.numLanes = lanes;
        f.bandsPerLane = bands;
        s.frames = {f};
        return s;
    };
    {
        GelCase c{"clean", base(600, 400, 6, 4)};
        cases.push_back(c);
    }
    {
        GelCase c{"noise and gradient", base(600, 400, 6, 4)};
        c.plan.noise = 2.0;
        c.plan.gradientX = 1.0;
        c.plan.gradientY = 0.5;
        c.plan.seed = 7;
        cases.push_back(c);
    }
    {
        GelCase c{"tilted and smiling", base(600, 400, 5, 4)};
        c.plan.tiltDeg = 1.5;
        c.plan.smile = 4.0;
        c.plan.noise = 1.0;
        cases.push_back(c);
    }
    {
        // 1000 columns is past the width of 902 from which detect_new smooths the image before the
        // search (see the checkerboard case below).
        GelCase c{"wide image, smoothed before the search", base(1000, 500, 8, 5)};
        c.plan.noise = 2.0;
        c.plan.seed = 3;
        cases.push_back(c);
    }
    return cases;
}

TEST(BandLaneDetectionBandsInLanes, FindsTheTrueBandsOfGeneratedGelsInTheirTrueLanes) {
    size_t totalTrue = 0, totalFound = 0, totalExtra = 0;
    for (const GelCase& c : gelCases()) {
        SCOPED_TRACE(c.name);
        const testsupport::Capture cap = testsupport::generateCapture(c.plan);
        const testsupport::TrueFrame& tf = cap.frames[0];
        std::vector<BandLane2D> lanes = lanesFromTruth(tf);
        // Reversed so the lanes arrive in descending x. The loop below checks that they come back
        // in ascending x1.
        std::reverse(lanes.begin(), lanes.end());  // any order in, ascending x1 out
        std::vector<BandLane2D> result;
        runDetectNew(cap.channels[0], roi(tf.x1, tf.y1, tf.x2, tf.y2), lanes, 0, result);

        ASSERT_EQ(result.size(), tf.lanes.size());
        const int cols = cap.plan.width, rows = cap.plan.height;
        for (size_t i = 0; i < result.size(); ++i) {
            SCOPED_TRACE(i);
            const BandLane2D& l = result[i];
            if (i > 0) {
                EXPECT_LE(result[i - 1].lane.x1, l.lane.x1);
            }
            // detect_new sorts the caller's lane list in place as well, so the reversed input
            // lines up with the result index by index.
            EXPECT_EQ(l.lane.x1, lanes[i].lane.x1);  // the caller's list is sorted too
            EXPECT_FALSE(l.lane.update_flag);
            EXPECT_FALSE(l.lane.mw);
            double sum = 0.0;
            for (const Band2D& b : l.bands) {
                EXPECT_EQ(b.channel, 0);
                EXPECT_LT(b.x1, b.x2);
                EXPECT_LE(b.y1, b.y2);
                EXPECT_TRUE(testsupport::insideImage(b, cols, rows));
                EXPECT_TRUE(scoresItsIntensity(b.band_s_x, b.lane_bg_volume));
                sum += b.lane_bg_volume;
            }
            EXPECT_DOUBLE_EQ(l.lane.lane_s, sum);

            // Every true band is found: some box holds its centre. Every box holds one.
            const auto& truth = tf.lanes[i].bands;
            // For each true band, the index of the last box in the lane that holds its centre, or
            // -1 if none does.
            std::vector<int> match(truth.size(), -1);
            for (size_t t = 0; t < truth.size(); ++t) {
                for (size_t j = 0; j < l.bands.size(); ++j) {
                    if (contains(l.bands[j], truth[t].centreX, truth[t].centreY)) match[t] = static_cast<int>(j);
                }
                totalTrue++;
                if (match[t] >= 0) totalFound++;
                EXPECT_GE(match[t], 0) << "true band " << t << " at row " << truth[t].centreY;
            }
            // A box holding no true centre counts as an extra, reported in the totals and failed.
            for (const Band2D& b : l.bands) {
                bool any = false;
                for (const auto& t : truth) any = any || contains(b, t.centreX, t.centreY);
                if (!any) totalExtra++;
                EXPECT_TRUE(any) << "band " << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2;
            }
            // Brighter bands measure brighter: the same-sized bands of a lane differ in peak.
            for (size_t a = 0; a < truth.size(); ++a) {
                for (size_t b = 0; b < truth.size(); ++b) {
                    // Only pairs where one true band's peak is at least 1.3 times the other's are
                    // compared, so near-equal bands cannot make the order flip on noise.
                    if (match[a] < 0 || match[b] < 0 || truth[a].peak < 1.3 * truth[b].peak) continue;
                    EXPECT_GT(l.bands[match[a]].lane_bg_volume, l.bands[match[b]].lane_bg_volume)
                        << "band " << a << " vs " << b;
                }
            }
        }
    }
    // Totals over all four gels, printed for reading alongside the assertions.
    std::cout << "true bands " << totalTrue << ", found " << totalFound << ", extra " << totalExtra << std::endl;
}

TEST(BandLaneDetectionBandsInLanes, PassedThroughLaneKeepsItsBandsOfTheRequestedChannelOnly) {
    testsupport::CapturePlan plan = gelCases()[0].plan;
    // Two light-on-dark channels, the second at 0.7 of the first's gain. The search below runs on
    // the second channel's image with channel 1.
    plan.channels = {testsupport::Polarity::LightOnDark, testsupport::Polarity::LightOnDark};
    plan.channelGain = {1.0, 0.7};
    const testsupport::Capture cap = testsupport::generateCapture(plan);
    const testsupport::TrueFrame& tf = cap.frames[0];
    std::vector<BandLane2D> lanes = lanesFromTruth(tf);
    BandLane2D& kept = lanes[0];
    kept.lane.update_flag = false;
    kept.lane.num_bands = 4;
    kept.lane.mw = true;
    kept.lane.lane_s = 2.5;
    // Two bands per channel. Only the two tagged channel 1 (rows 40 and 80) belong to the
    // requested channel.
    kept.bands = {box(1, 2, 30, 12, 0.1, 0), box(3, 40, 33, 50, 0.2, 1), box(5, 60, 35, 70, 0.3, 0),
                  box(7, 80, 37, 90, 0.4, 1)};
    // The second lane is still marked for update, so it is searched again, and its mw flag is
    // expected to be cleared on the way out.
    lanes[1].lane.mw = true;  // re-detected: the marker flag goes

    std::vector<BandLane2D> result;
    runDetectNew(cap.channels[1], roi(tf.x1, tf.y1, tf.x2, tf.y2), lanes, 1, result);

    ASSERT_EQ(result.size(), lanes.size());
    const BandLane2D& out = result[0];
    EXPECT_EQ(out.lane.num_bands, 4);
    EXPECT_TRUE(out.lane.mw);
    EXPECT_EQ(out.lane.lane_s, 2.5);
    EXPECT_FALSE(out.lane.update_flag);
    EXPECT_EQ(out.lane.x1, kept.lane.x1);
    EXPECT_EQ(out.lane.width, kept.lane.width);
    // The channel-0 bands of the kept lane are dropped and the channel-1 ones stay in their order.
    // The lane's own fields come back unchanged.
    ASSERT_EQ(out.bands.size(), 2u);
    EXPECT_EQ(out.bands[0].y1, 40);
    EXPECT_EQ(out.bands[0].band_s_x, 0.0);  // not scored again
    EXPECT_EQ(out.bands[1].y1, 80);
    for (const Band2D& b : out.bands) EXPECT_EQ(b.channel, 1);

    EXPECT_FALSE(result[1].lane.mw);
    for (size_t i = 1; i < result.size(); ++i) {
        EXPECT_EQ(result[i].bands.size(), tf.lanes[i].bands.size()) << i;
        for (const Band2D& b : result[i].bands) EXPECT_EQ(b.channel, 1);
    }
}

// Calls detectBands alone, without filterBands, to see the lanes as they stand between the two
// steps.
TEST(BandLaneDetectionBandsInLanes, RedetectedLanesCountTheirRefinedBandsAndDropTheMarkerFlag) {
    const testsupport::Capture cap = testsupport::generateCapture(gelCases()[0].plan);
    const testsupport::TrueFrame& tf = cap.frames[0];
    // detectBands needs an 8-bit Mat prepared through prepareData, so the capture is decoded
    // first, as detect_new would do.
    const cv::Mat img8 = qxalgo::decodeImage(imageOf(cap.channels[0]), 0);
    std::vector<BandLane2D> lanes = lanesFromTruth(tf);
    for (BandLane2D& l : lanes) {
        l.lane.mw = true;
        l.lane.num_bands = 99;
        l.lane.lane_s = 1.25;
        l.bands = {box(1, 2, 3, 4, 0.5, 0)};  // old bands are not carried over
    }
    BandLaneDetectionImpl d;
    // One entry already in the output, to show that detectBands appends behind it rather than
    // clearing it.
    std::vector<BandLane2D> out{lane(7, 7, 7, 7, 7)};
    {
        testsupport::StdoutCapture quiet;
        // The whole image is prepared; the frame is handed to detectBands on its own.
        d.prepareData(img8, roi(0, 0, img8.cols - 1, img8.rows - 1));
        d.detectBands(lanes, 0, roi(tf.x1, tf.y1, tf.x2, tf.y2), out);
    }
    ASSERT_EQ(out.size(), lanes.size() + 1);
    EXPECT_EQ(out[0].lane.x1, 7);  // what was there stays in front
    for (size_t i = 1; i < out.size(); ++i) {
        const BandLane2D& l = out[i];
        EXPECT_FALSE(l.lane.mw);
        // update_flag is still set and lane_s still 1.25, because clearing the flag and summing
        // the strength belong to filterBands.
        EXPECT_TRUE(l.lane.update_flag);
        EXPECT_EQ(l.lane.lane_s, 1.25);
        // num_bands is set to the count of refined bands, replacing the 99 set above; the old band
        // was not carried over.
        EXPECT_EQ(l.lane.num_bands, static_cast<int>(l.bands.size()));
        EXPECT_EQ(l.bands.size(), tf.lanes[i - 1].bands.size());
        for (const Band2D& b : l.bands) {
            EXPECT_EQ(b.band_s_x, 0.0);
            EXPECT_FALSE(b.mw_b);
            // No band is scored or given a volume at this stage; band_s_x and volume stay 0.
            EXPECT_EQ(b.volume, 0.0);
        }
    }
}

TEST(BandLaneDetectionBandsInLanes, LanesWithEqualX1KeepTheCallersOrderInEveryChannel) {
    const cv::Mat img = softRectangles(300, 200, {});
    std::vector<BandLane2D> lanes;
    for (int i = 0; i < 40; ++i) {
        // Forty unmarked lanes alternating between x1 = 100 and x1 = 50, with width i + 1 as an
        // identifier. Each lane has one band in channel 0 and one in channel 1.
        BandLane2D l = lane(i % 2 == 0 ? 100 : 50, 0, 100, 199, i + 1, false);
        l.bands = {box(0, 10, 5, 20, 0.5, 0), box(0, 30, 5, 40, 0.5, 1)};
        lanes.push_back(l);
    }
    // Stable order: first the x1 = 50 lanes (odd i), then the x1 = 100 lanes (even i).
    std::vector<int> expected;
    // Widths 2, 4, …, 40 are the x1 = 50 lanes in input order, then widths 1, 3, …, 39 the x1 =
    // 100 lanes. Any sort that reorders equal keys would break this sequence.
    for (int i = 1; i < 40; i += 2) expected.push_back(i + 1);
    for (int i = 0; i < 40; i += 2) expected.push_back(i + 1);
    for (int channel = 0; channel < 2; ++channel) {
        // Each channel is run twice on fresh copies, so an order that changes from run to run
        // would show up.
        for (int repeat = 0; repeat < 2; ++repeat) {
            std::vector<BandLane2D> in = lanes, result;
            runDetectNew(img, roi(0, 0, 299, 199), in, channel, result);
            ASSERT_EQ(result.size(), expected.size());
            for (size_t i = 0; i < result.size(); ++i) {
                EXPECT_EQ(result[i].lane.width, expected[i]) << "channel " << channel << ", lane " << i;
                // The caller's copy is reordered the same way as the result.
                EXPECT_EQ(in[i].lane.width, expected[i]);
                ASSERT_EQ(result[i].bands.size(), 1u);
                EXPECT_EQ(result[i].bands[0].channel, channel);
            }
        }
    }
}

// Lanes of a band update come from the request and may reach past the image.
TEST(BandLaneDetectionBandsInLanes, RowsOfALaneOutsideTheImageAreNotMeasured) {
    const testsupport::Capture cap = testsupport::generateCapture(gelCases()[0].plan);
    const testsupport::TrueFrame& tf = cap.frames[0];
    const cv::Mat img8 = qxalgo::decodeImage(imageOf(cap.channels[0]), 0);
    const int rows = img8.rows;
    // Two copies of the true lanes: one spanning rows 0 to rows, the other reaching 40 rows above
    // and 60 rows below the image.
    std::vector<BandLane2D> inside = lanesFromTruth(tf), beyond = lanesFromTruth(tf);
    for (size_t i = 0; i < inside.size(); ++i) {
        // The lanes are upright, so stretching them up and down leaves their column the same at
        // every row inside the image.
        ASSERT_EQ(inside[i].lane.x1, inside[i].lane.x2);  // upright lanes: same line either way
        inside[i].lane.y1 = 0;
        inside[i].lane.y2 = rows;
        beyond[i].lane.y1 = -40;
        beyond[i].lane.y2 = rows + 60;
    }
    std::vector<BandLane2D> a, b;
    {
        testsupport::StdoutCapture quiet;
        BandLaneDetectionImpl d1, d2;
        d1.prepareData(img8, roi(0, 0, img8.cols - 1, rows - 1));
        d1.detectBands(inside, 0, roi(tf.x1, tf.y1, tf.x2, tf.y2), a);
        d2.prepareData(img8, roi(0, 0, img8.cols - 1, rows - 1));
        d2.detectBands(beyond, 0, roi(tf.x1, tf.y1, tf.x2, tf.y2), b);
    }
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].bands.size(), tf.lanes[i].bands.size());
        ASSERT_EQ(a[i].bands.size(), b[i].bands.size());
        for (size_t j = 0; j < a[i].bands.size(); ++j) {
            const Band2D &p = a[i].bands[j], &q = b[i].bands[j];
            // The rows outside the image add nothing: every box and intensity matches the lanes
            // kept to the image.
            EXPECT_EQ(cv::Vec4i(p.x1, p.y1, p.x2, p.y2), cv::Vec4i(q.x1, q.y1, q.x2, q.y2));
            EXPECT_EQ(p.lane_bg_volume, q.lane_bg_volume);
        }
    }
}

TEST(BandLaneDetectionBandsInLanes, LanesAndFramesReachingOutsideTheImageRunCleanly) {
    const testsupport::Capture cap = testsupport::generateCapture(gelCases()[1].plan);
    const testsupport::TrueFrame& tf = cap.frames[0];
    const int cols = cap.plan.width, rows = cap.plan.height;
    std::vector<BandLane2D> lanes = lanesFromTruth(tf);
    // Every true lane runs 100 rows below the image, to check that true bands are still found in
    // them.
    for (BandLane2D& l : lanes) l.lane.y2 = rows + 100;  // below the image
    // Lanes that are degenerate in different ways: off either side, negative width, y1 below y2,
    // no height, and one far larger than the image. Each must still come back in the result.
    lanes.push_back(lane(-60, 0, -60, rows - 1, 30));           // left of the image
    lanes.push_back(lane(cols + 40, -10, cols + 80, rows + 10, 30));  // right of it
    lanes.push_back(lane(300, 10, 300, 300, -30));              // negative width
    lanes.push_back(lane(200, 300, 200, 10, 30));               // upside down
    lanes.push_back(lane(250, 120, 320, 120, 30));              // no height
    lanes.push_back(lane(-200, -900, 900, 5000, 30));           // crossing the whole image
    std::vector<BandLane2D> result;
    // The frame too reaches 50 pixels beyond the true frame on the top and left and 70 on the
    // bottom and right.
    runDetectNew(cap.channels[0], roi(tf.x1 - 50, tf.y1 - 50, tf.x2 + 70, tf.y2 + 70), lanes, 0, result);
    ASSERT_EQ(result.size(), lanes.size());
    for (const BandLane2D& l : result) {
        for (const Band2D& b : l.bands) {
            EXPECT_LT(b.x1, b.x2);
            EXPECT_LE(b.y1, b.y2);
            EXPECT_TRUE(testsupport::insideImage(b, cols, rows));
        }
    }
    // The true lanes still give their true bands.
    EXPECT_EQ(testsupport::trueBandsFound(tf, result), testsupport::trueBandCount(tf));
}

struct BackgroundCase {
    const char* name;
    ROI frame;
    // The cut covers x1 .. x2 - 1 and y1 .. y2 - 1 of the frame clipped to the image. When both
    // the width and the height exceed 20, a tenth of each, rounded down, is trimmed from both
    // sides.
    cv::Rect cut;  // the pixels whose median sets the level, worked out by hand
};

TEST(BandLaneDetectionBandsInLanes, BackgroundLevelIsTheMedianOfTheInnerFrame) {
    cv::Mat img(150, 200, CV_8U);
    // Pixel (x, y) holds (x + y) / 2 rounded down, so every cut has a different, easily computed
    // median.
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) img.at<uchar>(y, x) = static_cast<uchar>((x + y) / 2);
    // Worked example: the frame 10..31 by 20..100 is 21 wide and 80 high, so 2 columns and 8 rows
    // are trimmed from each side, which gives x 12..28 and y 28..91. The whole image, 199 by 149,
    // loses 19 and 14 from each side. The frame from -5 to 400 clips to 0..100 by 10..149, which
    // is 100 by 139, and loses 10 and 13 from each side.
    const std::vector<BackgroundCase> cases = {
        {"20 wide: no margins", roi(10, 20, 30, 100), cv::Rect(10, 20, 20, 80)},
        {"21 wide and 80 high: margins of a tenth", roi(10, 20, 31, 100), cv::Rect(12, 28, 17, 64)},
        {"21 wide but 20 high: no margins", roi(10, 20, 31, 40), cv::Rect(10, 20, 21, 20)},
        {"the whole image", roi(0, 0, 199, 149), cv::Rect(19, 14, 161, 121)},
        {"reaching out on all sides: the same as the whole image", roi(-30, -30, 230, 180),
         cv::Rect(19, 14, 161, 121)},
        {"reaching out at the left and bottom", roi(-5, 10, 100, 400), cv::Rect(10, 23, 80, 113)},
    };
    for (const BackgroundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat cut = img(c.cut);
        std::vector<uchar> v(cut.begin<uchar>(), cut.end<uchar>());
        // For an even count this picks the upper of the two middle values.
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        // The logged level is the median grey level scaled to 0..1 and then multiplied by 0.9.
        const double expected = v[v.size() / 2] / 255.0 * 0.9;
        std::vector<BandLane2D> lanes{lane(100, 0, 100, 149, 20, false)}, result;
        const std::string log = runDetectNew(img, c.frame, lanes, 0, result);
        EXPECT_NEAR(loggedBackground(log), expected, 1e-5);
        EXPECT_EQ(result.size(), 1u);
    }
}

TEST(BandLaneDetectionBandsInLanes, FrameWithoutPixelsInTheImageIsRejected) {
    const cv::Mat img = softRectangles(200, 150, {});
    // The frames lie right of the image, have x2 below x1, lie wholly left of the image, or start
    // at row 150, one past the last row. None of them covers a pixel.
    for (const ROI& frame : {roi(300, 10, 400, 50), roi(100, 10, 50, 50), roi(-50, -50, -1, 40), roi(10, 150, 60, 170)}) {
        std::vector<BandLane2D> lanes{lane(100, 0, 100, 149, 20)}, result;
        std::unique_ptr<BandLaneDetection> d(qxalgo::createBandLaneDetectorPtr());
        testsupport::StdoutCapture quiet;
        try {
            d->detect_new(imageOf(img), frame, lanes, 0, result);
            ADD_FAILURE() << "no exception for " << frame.x1 << "," << frame.y1 << "," << frame.x2 << "," << frame.y2;
        } catch (const qxalgo::Exception& e) {
            // The rejection comes from detectBands with code -4, and nothing is written to the
            // result.
            EXPECT_EQ(e.code, -4);
            EXPECT_EQ(e.message, "ERROR! In valid ROI");
            EXPECT_EQ(e.function, "detectBands");
        }
        EXPECT_TRUE(result.empty());
    }
}

TEST(BandLaneDetectionBandsInLanes, FramesOnePixelWideOrHighTakeTheirLevelFromThatColumnOrRow) {
    // Pixel (x + y) / 2: column 10 from row 10 to 50 has the median (10 + 30) / 2 = 20,
    // row 40 from column 0 to 100 the median (50 + 40) / 2 = 45.
    cv::Mat img(150, 200, CV_8U);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) img.at<uchar>(y, x) = static_cast<uchar>((x + y) / 2);
    const struct {
        ROI frame;
        int median;
    } cases[] = {{roi(10, 10, 10, 50), 20}, {roi(0, 40, 100, 40), 45}};
    for (const auto& c : cases) {
        std::vector<BandLane2D> lanes{lane(100, 0, 100, 149, 20)}, result;
        std::unique_ptr<BandLaneDetection> d(qxalgo::createBandLaneDetectorPtr());
        testsupport::StdoutCapture out;
        d->detect_new(imageOf(img), c.frame, lanes, 0, result);
        const std::string log = out.text();
        EXPECT_EQ(result.size(), 1u);
        std::ostringstream want;
        // Streamed with the default six significant digits. The level has to match the detector's
        // printout character for character.
        want << "median value of current ROI =  " << c.median / 255.0 * 0.9 << "\n";
        EXPECT_NE(log.find(want.str()), std::string::npos) << log;
    }
}

// At 901 columns the median of the raw checkerboard is logged. At 902 the blurred image is logged.
TEST(BandLaneDetectionBandsInLanes, ImagesFrom902ColumnsAreSmoothedBeforeTheSearch) {
    // On a checkerboard of 0 and 200 the median is 200; a 3 x 3 blur pulls every pixel to
    // about 100.
    for (int cols : {901, 902}) {
        cv::Mat img(30, cols, CV_8U);
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < cols; ++x) img.at<uchar>(y, x) = (x + y) % 2 ? 200 : 0;
        std::vector<BandLane2D> lanes{lane(100, 0, 100, 29, 20, false)}, result;
        const double bg = loggedBackground(runDetectNew(img, roi(0, 0, cols - 1, 29), lanes, 0, result));
        if (cols == 901) {
            EXPECT_NEAR(bg, 200 / 255.0 * 0.9, 1e-5);
        } else {
            // 0.3 and 0.42 are about 85 and 119 grey levels after the scaling. They bracket 100 /
            // 255 * 0.9 ≈ 0.353.
            EXPECT_GT(bg, 0.3);
            EXPECT_LT(bg, 0.42);
        }
    }
}

// ---------------------------------------------------------------- neighbour lanes

TEST(BandLaneDetectionBandsInLanes, NeighbourWithoutHeightUsesTheLaneWidthAsLimit) {
    // One band 31 by 11 centred on column 100 at row 100, in the middle lane's path.
    const cv::Mat img = softRectangles(200, 200, {cv::Rect(85, 95, 31, 11)});
    struct Case {
        BandLane2D neighbour;
        const char* line;
    };
    // Neighbours whose ends share a row, so they have no height. The one marked for update logs
    // "strange lane (2)", the unmarked one "strange lane (1)".
    for (const Case& c : {Case{lane(150, 50, 150, 50, 20, true), "strange lane (2)\n"},
                          Case{lane(50, 50, 60, 50, 20, false), "strange lane (1)\n"}}) {
        SCOPED_TRACE(c.line);
        std::vector<BandLane2D> lanes{lane(100, 0, 100, 199, 20), c.neighbour}, result;
        const std::string log = runDetectNew(img, roi(0, 0, 199, 199), lanes, 0, result);
        EXPECT_NE(log.find(c.line), std::string::npos);
        ASSERT_EQ(result.size(), 2u);
        // Picked by x1, because the sort by x1 sets their places in the result.
        const BandLane2D& main = result[0].lane.x1 == 100 ? result[0] : result[1];
        const BandLane2D& flat = result[0].lane.x1 == 100 ? result[1] : result[0];
        ASSERT_EQ(main.bands.size(), 1u);
        EXPECT_TRUE(contains(main.bands[0], 100, 100));
        // The lane without height gets no band, and the main lane still finds the one under its
        // centre.
        EXPECT_TRUE(flat.bands.empty());
    }
}

TEST(BandLaneDetectionBandsInLanes, BlobBesideACrossingNeighbourKeepsTheCandidateBox) {
    // The next lane starts right of this one but its line crosses to the left of it at
    // the band's row, so the Otsu window lies left of the lane's centre and the blob in it
    // misses the centre. The fallback columns would then be reversed (90 .. 85); the
    // candidate's own columns 90 .. 110 (centre 100 +- half the width 20) stay.
    const cv::Mat img = softRectangles(200, 200, {cv::Rect(70, 95, 61, 11)});
    // The neighbour runs from (130, 130) to (190, 160). Continued to row 100, its line is at
    // column 130 - 30 * 60 / 30 = 70, left of the lane's centre at 100.
    std::vector<BandLane2D> lanes{lane(100, 0, 100, 199, 20), lane(130, 130, 190, 160, 20, false)}, result;
    const std::string log = runDetectNew(img, roi(0, 0, 199, 199), lanes, 0, result);
    // The logged line shows that the blob left of the centre was noticed.
    EXPECT_NE(log.find("band_temp.x1 > x_center || band_temp.x2 < x_center, x_center = 100\n"), std::string::npos);
    ASSERT_EQ(result.size(), 2u);
    ASSERT_EQ(result[0].bands.size(), 1u);
    // 100 minus half of the width 20 gives 90; 100 plus half gives 110.
    EXPECT_EQ(result[0].bands[0].x1, 90);
    EXPECT_EQ(result[0].bands[0].x2, 110);
    EXPECT_TRUE(contains(result[0].bands[0], 100, 100));
}

// ---------------------------------------------------------------- candidate rules

TEST(BandLaneDetectionBandsInLanes, OnlyTheLastRisingEdgeBeforeAFallingEdgeStartsABand) {
    // Two steps up (rows 60 and 80), one step down (row 100).
    cv::Mat f(200, 60, CV_32F, cv::Scalar(10));
    // The first step lifts rows 60..79 to 100, the second lifts rows 80..99 to 200. Only row 100
    // falls back.
    f(cv::Rect(0, 60, 60, 20)).setTo(100);
    f(cv::Rect(0, 80, 60, 20)).setTo(200);
    cv::GaussianBlur(f, f, cv::Size(0, 0), 1.5);
    cv::Mat img;
    f.convertTo(img, CV_8U);
    std::vector<BandLane2D> lanes{lane(30, 0, 30, 199, 20)}, result;
    const std::string log = runDetectNew(img, roi(0, 0, 59, 199), lanes, 0, result);
    // One candidate in lane 0, though there are two rising edges.
    EXPECT_NE(log.find("Initial deteced num of bands by edges in lane is 0 = 1\n"), std::string::npos);
    const std::string key = "before refinement. ";
    const size_t at = log.find(key);
    ASSERT_NE(at, std::string::npos);
    // Goes back to the start of the line that holds the key, so the four numbers can be read from
    // its fixed layout.
    const size_t lineStart = log.rfind('\n', at) + 1;
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + lineStart, "band_temp.x1 = %d, x2 = %d, y1 = %d, y2 = %d", &x1, &x2, &y1, &y2),
              4);
    // The candidate starts at the second step near row 79, not at the first near row 60, and ends
    // at the fall near row 100.
    EXPECT_NEAR(y1, 79, 3);
    EXPECT_NEAR(y2, 100, 3);
}

TEST(BandLaneDetectionBandsInLanes, BlocksOfAQuarterOfTheImageHeightAreNoBands) {
    for (int height : {30, 80}) {
        // The image is 240 rows high, a quarter of which is 60. A block 30 rows high is kept as a
        // band; one 80 rows high is not.
        const cv::Mat img = softRectangles(60, 240, {cv::Rect(0, 80, 60, height)});
        std::vector<BandLane2D> lanes{lane(30, 0, 30, 239, 40)}, result;
        runDetectNew(img, roi(0, 0, 59, 239), lanes, 0, result);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].bands.size(), height == 30 ? 1u : 0u) << height;
    }
}

// ---------------------------------------------------------------- after lane detection

TEST(BandLaneDetectionBandsInLanes, FindsTheTrueBandsInTheLanesThatDetectFound) {
    size_t totalTrue = 0, totalFound = 0, totalBands = 0, totalExtra = 0;
    for (const GelCase& c : gelCases()) {
        SCOPED_TRACE(c.name);
        const testsupport::Capture cap = testsupport::generateCapture(c.plan);
        const testsupport::TrueFrame& tf = cap.frames[0];
        const ROI frame = roi(tf.x1, tf.y1, tf.x2, tf.y2);
        const qxalgo::Image image = imageOf(cap.channels[0]);
        std::vector<BandLane2D> lanes;
        {
            testsupport::StdoutCapture quiet;
            std::unique_ptr<BandLaneDetection> d(qxalgo::createBandLaneDetectorPtr());
            // detect finds the lanes itself, and marks every one for update, as the check below
            // confirms.
            d->detect(image, frame, lanes);
        }
        ASSERT_FALSE(lanes.empty());
        for (const BandLane2D& l : lanes) ASSERT_TRUE(l.lane.update_flag);
        std::vector<BandLane2D> result;
        runDetectNew(cap.channels[0], frame, lanes, 0, result);
        ASSERT_EQ(result.size(), lanes.size());

        const int cols = cap.plan.width, rows = cap.plan.height;
        for (size_t i = 0; i < result.size(); ++i) {
            const BandLane2D& l = result[i];
            if (i > 0) {
                EXPECT_LE(result[i - 1].lane.x1, l.lane.x1);
            }
            EXPECT_FALSE(l.lane.update_flag);
            double sum = 0.0;
            for (const Band2D& b : l.bands) {
                EXPECT_LT(b.x1, b.x2);
                EXPECT_LE(b.y1, b.y2);
                EXPECT_TRUE(testsupport::insideImage(b, cols, rows));
                EXPECT_TRUE(scoresItsIntensity(b.band_s_x, b.lane_bg_volume));
                sum += b.lane_bg_volume;
                ++totalBands;
                // A box holding no true centre anywhere in the frame is counted as extra; none are
                // allowed at the end.
                if (!testsupport::holdsATrueBand(b, tf)) ++totalExtra;
            }
            EXPECT_DOUBLE_EQ(l.lane.lane_s, sum);
        }
        // Every true band lies in a found box; of two same-sized bands in one lane the
        // clearly brighter one measures brighter.
        for (const auto& tl : tf.lanes) {
            std::vector<const Band2D*> match(tl.bands.size(), nullptr);
            for (size_t t = 0; t < tl.bands.size(); ++t) {
                for (const BandLane2D& l : result)
                    for (const Band2D& b : l.bands)
                        if (contains(b, tl.bands[t].centreX, tl.bands[t].centreY)) match[t] = &b;
                ++totalTrue;
                if (match[t]) ++totalFound;
                EXPECT_TRUE(match[t]) << "true band at " << tl.bands[t].centreX << "," << tl.bands[t].centreY;
            }
            for (size_t a = 0; a < match.size(); ++a)
                for (size_t b = 0; b < match.size(); ++b)
                    if (match[a] && match[b] && tl.bands[a].peak >= 1.3 * tl.bands[b].peak) {
                        EXPECT_GT(match[a]->lane_bg_volume, match[b]->lane_bg_volume);
                    }
        }
    }
    std::cout << "true bands " << totalTrue << ", found " << totalFound << "; bands reported " << totalBands
              << ", off every true band " << totalExtra << std::endl;
    EXPECT_EQ(totalExtra, 0u);
}

namespace {

using RecallCase = testsupport::EvenGel;

testsupport::Capture recallGel(const RecallCase& c, int W, int H) {
    // The seed is derived from the case, so each gel is reproducible and the cases differ. For
    // example, 6 lanes and 3 bands with noise give 186 + 15 + 3 = 204.
    const auto seed = static_cast<std::uint64_t>(c.lanes * 31 + c.bands * 5 + (c.noise > 0 ? 3 : 0));
    return testsupport::evenGel(c, W, H, seed);
}

// Share of true bands whose centre lies in a reported box, and share of reported boxes
// that hold a true centre.
void recallOf(const testsupport::TrueFrame& tf, const std::vector<BandLane2D>& found, double& recall,
              double& precision) {
    const std::size_t truths = testsupport::trueBandCount(tf), hits = testsupport::trueBandsFound(tf, found);
    int reported = 0, right = 0;
    for (const BandLane2D& l : found) {
        for (const Band2D& b : l.bands) {
            ++reported;
            right += testsupport::holdsATrueBand(b, tf);
        }
    }
    // With nothing to find or nothing reported the share counts as 1, so a 0/0 never reaches the
    // minimum.
    recall = truths ? static_cast<double>(hits) / truths : 1.0;
    precision = reported ? static_cast<double>(right) / reported : 1.0;
}

}  // namespace

TEST(BandLaneDetectionBandsInLanes, RecallTable) {
    const std::vector<RecallCase> cases = {
        {6, 3, 0, 0, 0},     {8, 5, 0, 0, 0},      {12, 6, 0, 0, 0},     {16, 8, 0, 0, 0},
        {8, 3, 0, 1.5, 0},   {12, 5, 0, -1.5, 0},  {10, 4, 0, 0, 6.0},   {14, 7, 0, -0.8, 3.0},
        {6, 3, 20, 0, 0},    {8, 5, 20, 0, 0},     {12, 6, 20, 0, 0},    {16, 8, 20, 0, 0},
        {8, 3, 20, 1.5, 0},  {12, 5, 20, -1.5, 0}, {10, 4, 20, 0, 6.0},  {14, 7, 20, -0.8, 3.0},
    };
    const int W = 800, H = 500;
    std::printf("%-36s %14s %14s %14s %14s\n", "case", "recall (true)", "prec. (true)", "recall (det.)",
                "prec. (det.)");
    // The first index is clean (0) or noisy (1), the second lanes from truth (0) or lanes from
    // detect (1). Each starts at 1 and only falls.
    double minRecall[2][2] = {{1, 1}, {1, 1}}, minPrecision[2][2] = {{1, 1}, {1, 1}};
    for (const RecallCase& c : cases) {
        const testsupport::Capture gel = recallGel(c, W, H);
        const testsupport::TrueFrame& tf = gel.frames[0];
        const ROI frame = roi(0, 0, W - 1, H - 1);
        std::vector<BandLane2D> truthLanes = lanesFromTruth(tf), detected, fromTruth, fromDetect;
        {
            testsupport::StdoutCapture quiet;
            std::unique_ptr<BandLaneDetection> d(qxalgo::createBandLaneDetectorPtr());
            // detect finds the lanes on the same gel, so band finding is also measured on lanes it
            // did not get from the truth.
            d->detect(imageOf(gel.channels[0]), frame, detected);
        }
        runDetectNew(gel.channels[0], frame, truthLanes, 0, fromTruth);
        runDetectNew(gel.channels[0], frame, detected, 0, fromDetect);
        double r[2], p[2];
        recallOf(tf, fromTruth, r[0], p[0]);
        recallOf(tf, fromDetect, r[1], p[1]);
        // The noise field alone decides which half of the table a case lands in.
        const int noisy = c.noise > 0 ? 1 : 0;
        for (int k = 0; k < 2; ++k) {
            minRecall[noisy][k] = std::min(minRecall[noisy][k], r[k]);
            minPrecision[noisy][k] = std::min(minPrecision[noisy][k], p[k]);
        }
        // 80 characters hold the longest name the format can produce; snprintf would cut a longer
        // one.
        char name[80];
        std::snprintf(name, sizeof name, "%2d lanes x %d bands, noise %2.0f, tilt %+.1f, smile %.0f", c.lanes, c.bands,
                      c.noise, c.tilt, c.smile);
        std::printf("%-36s %14.3f %14.3f %14.3f %14.3f\n", name, r[0], p[0], r[1], p[1]);
    }
    // Flushes the table before any failure message, which gtest prints on its own.
    std::fflush(stdout);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "true lanes" : "detected lanes");
        // Clean gels: every band and nothing else. Noisy ones (sigma about 6 grey levels
        // against faintest bands about 20 above the background): faint bands may go under,
        // but what is reported is real.
        EXPECT_EQ(minRecall[0][k], 1.0);
        EXPECT_EQ(minPrecision[0][k], 1.0);
        EXPECT_GE(minRecall[1][k], 0.85);
        EXPECT_GE(minPrecision[1][k], 0.95);
    }
}

TEST(BandLaneDetectionBandsInLanes, ResultListMayBeTheLaneListItself) {
    const testsupport::Capture cap = testsupport::generateCapture(gelCases()[0].plan);
    const testsupport::TrueFrame& tf = cap.frames[0];
    std::vector<BandLane2D> lanes = lanesFromTruth(tf);
    const size_t n = lanes.size();
    // The same vector is both the lanes and the result.
    runDetectNew(cap.channels[0], roi(tf.x1, tf.y1, tf.x2, tf.y2), lanes, 0, lanes);
    // The new lanes are appended behind the given ones.
    ASSERT_EQ(lanes.size(), 2 * n);
    for (size_t i = 0; i < n; ++i) {
        // Each appended lane matches the sorted input lane at the same place, and has that lane's
        // true band count.
        EXPECT_EQ(lanes[n + i].lane.x1, lanes[i].lane.x1);
        EXPECT_EQ(lanes[n + i].bands.size(), tf.lanes[i].bands.size()) << i;
    }
}

TEST(BandLaneDetectionBandsInLanes, TinyImagesRunCleanly) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(5, 1), cv::Size(1, 5), cv::Size(2, 2), cv::Size(3, 9)}) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        const cv::Mat img(size, CV_8U, cv::Scalar(90));
        // The second lane slants from the last column at the top to column 0 at the bottom. The
        // frame ends one pixel past the image on both axes.
        std::vector<BandLane2D> lanes{lane(0, 0, 0, size.height, 3), lane(size.width - 1, 0, 0, size.height, 3)};
        std::vector<BandLane2D> result;
        runDetectNew(img, roi(0, 0, size.width, size.height), lanes, 0, result);
        ASSERT_EQ(result.size(), 2u);
        // A flat image has no edges, so neither lane has a band on any of these sizes.
        EXPECT_TRUE(result[0].bands.empty());
        EXPECT_TRUE(result[1].bands.empty());
    }
}

// Lanes are searched side by side on OpenCV's threads; every figure, the order of the
// lanes and the progress lines are those of one thread. A tilted, noisy wide gel with
// many lanes, some marked to be kept and one whose line cannot be evaluated.
TEST(BandLaneDetectionBandsInLanes, OneThreadAndEightGiveTheSameAnswerAndLog) {
    testsupport::CapturePlan plan;
    plan.width = 1500;
    plan.height = 500;
    testsupport::FramePlan f;
    f.x = 20;
    f.y = 20;
    f.width = 1460;
    f.height = 460;
    f.numLanes = 30;
    f.bandsPerLane = 5;
    plan.frames = {f};
    plan.tiltDeg = 1.0;
    plan.noise = 2.0;
    plan.seed = 11;
    const testsupport::Capture cap = testsupport::generateCapture(plan);
    const testsupport::TrueFrame& tf = cap.frames[0];
    std::vector<BandLane2D> lanes = lanesFromTruth(tf);
    ASSERT_EQ(lanes.size(), 30u);
    // Lanes 0, 7, 14, 21 and 28 are kept as they are, each with one channel-1 band at rows 40..50.
    // The run below uses channel 1, so those bands are passed through.
    for (size_t i = 0; i < lanes.size(); i += 7) {
        lanes[i].lane.update_flag = false;
        lanes[i].bands = {box(lanes[i].lane.x1 - 5, 40, lanes[i].lane.x1 + 5, 50, 0.5, 1)};
    }
    // With y2 equal to y1, lane 10 has no height.
    lanes[10].lane.y2 = lanes[10].lane.y1;  // a lane without a usable line
    const cv::Mat img8 = qxalgo::decodeImage(imageOf(cap.channels[0]), 0);

    struct Run {
        std::vector<BandLane2D> result;
        std::string log;
    };
    auto run = [&](int threads) {
        // Sets the thread count for this run only, so the one-thread and eight-thread results are
        // made the same way.
        const testsupport::ScopedThreads scoped(threads);
        Run r;
        std::vector<BandLane2D> in = lanes;
        r.log = runDetectNew(img8, roi(tf.x1, tf.y1, tf.x2, tf.y2), in, 1, r.result);
        return r;
    };
    const Run one = run(1), eight = run(8);
    // Byte-for-byte equal logs mean the lines come out in the same order whatever the thread
    // count.
    EXPECT_EQ(one.log, eight.log);
    ASSERT_EQ(one.result.size(), lanes.size());
    ASSERT_EQ(eight.result.size(), lanes.size());
    size_t bands = 0;
    for (size_t i = 0; i < lanes.size(); ++i) {
        SCOPED_TRACE(i);
        const Lane2D &a = one.result[i].lane, &b = eight.result[i].lane;
        EXPECT_EQ(cv::Vec4i(a.x1, a.y1, a.x2, a.y2), cv::Vec4i(b.x1, b.y1, b.x2, b.y2));
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.num_bands, b.num_bands);
        EXPECT_EQ(a.lane_s, b.lane_s);
        EXPECT_EQ(a.update_flag, b.update_flag);
        ASSERT_EQ(one.result[i].bands.size(), eight.result[i].bands.size());
        for (size_t k = 0; k < one.result[i].bands.size(); ++k) {
            const Band2D &p = one.result[i].bands[k], &q = eight.result[i].bands[k];
            EXPECT_EQ(cv::Vec4i(p.x1, p.y1, p.x2, p.y2), cv::Vec4i(q.x1, q.y1, q.x2, q.y2));
            EXPECT_EQ(p.channel, q.channel);
            EXPECT_EQ(p.band_s_x, q.band_s_x);
            EXPECT_EQ(p.lane_bg_volume, q.lane_bg_volume);
            ++bands;
        }
    }
    // Over 60 bands across 30 lanes, so the comparison cannot pass on empty results.
    EXPECT_GT(bands, 60u) << "the lanes searched found their bands";
    // The kept lanes come back with their own bands, in their place.
    EXPECT_EQ(one.result[7].bands.size(), 1u);
    EXPECT_EQ(one.result[7].bands[0].y1, 40);
}

// detect_new lets the normalised image go once a wide image is smoothed for the search;
// the bands are those of the search on a detector that keeps it.
TEST(BandLaneDetectionBandsInLanes, LettingTheNormalisedImageGoChangesNoBand) {
    const testsupport::Capture cap = testsupport::generateCapture(gelCases()[3].plan);  // 1000 wide: smoothed
    const testsupport::TrueFrame& tf = cap.frames[0];
    const cv::Mat img8 = qxalgo::decodeImage(imageOf(cap.channels[0]), 0);
    std::vector<BandLane2D> lanesA = lanesFromTruth(tf), lanesB = lanesFromTruth(tf), a, b;
    BandLaneDetectionImpl lean, keeping;
    {
        testsupport::StdoutCapture quiet;
        // detect_new does the preparing, the search and the filtering in one call.
        lean.detect_new(imageOf(cap.channels[0]), roi(tf.x1, tf.y1, tf.x2, tf.y2), lanesA, 0, a);
        keeping.prepareData(img8, roi(0, 0, img8.cols - 1, img8.rows - 1));
        // The same steps done by hand. The keeping detector is never told to let its normalised
        // image go.
        keeping.detectBands(lanesB, 0, roi(tf.x1, tf.y1, tf.x2, tf.y2), b);
        keeping.filterBands(b, 0);
    }
    // Only the detector run through detect_new has let its normalised image go.
    EXPECT_TRUE(lean.img_norm_.empty());
    EXPECT_FALSE(keeping.img_norm_.empty());
    ASSERT_EQ(a.size(), b.size());
    size_t bands = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].bands.size(), b[i].bands.size()) << i;
        for (size_t k = 0; k < a[i].bands.size(); ++k) {
            const Band2D &p = a[i].bands[k], &q = b[i].bands[k];
            EXPECT_EQ(cv::Vec4i(p.x1, p.y1, p.x2, p.y2), cv::Vec4i(q.x1, q.y1, q.x2, q.y2));
            EXPECT_EQ(p.band_s_x, q.band_s_x);
            EXPECT_EQ(p.lane_bg_volume, q.lane_bg_volume);
            ++bands;
        }
    }
    // Over 20 bands compared, so a run with nothing found cannot pass as a match.
    EXPECT_GT(bands, 20u);
}
