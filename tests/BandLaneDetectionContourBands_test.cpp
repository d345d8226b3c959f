// Band finding in one lane, contour variant (initialFindBandsInOneLaneNew).
#include "BandLaneDetectionImpl.h"
#include "DetectorFixtures.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using qxalgo::BandLaneDetection;
using qxalgo::BandLaneDetectionImpl;
using Band2D = BandLaneDetection::Band2D;
using Lane2D = BandLaneDetection::Lane2D;
using ROI = BandLaneDetection::ROI;

namespace {

// Builds a vertical lane: x2 is set equal to x1, so only the width field gives the lane breadth,
// and y1 .. y2 bound the rows the search may use.
Lane2D lane(int x1, int y1, int y2, int width) {
    Lane2D l;
    l.x1 = x1;
    l.x2 = x1;
    l.y1 = y1;
    l.y2 = y2;
    l.width = width;
    return l;
}

// A band with recognisable corners, put in the list before a call so a test can tell whether the
// call replaced, cleared or kept the list's earlier contents.
Band2D sentinel() {
    Band2D b;
    b.x1 = 1;
    b.y1 = 2;
    b.x2 = 3;
    b.y2 = 4;
    return b;
}

// A detector whose prepared images are set by hand: edge maps with three-row edge lines
// (thin enough to give one sharp peak after the erosion, thick enough to survive it) and
// a blurred frame that is black (no contour) unless rectangles are drawn into it.
struct Prepared {
    // The detector under test; its image members are written here directly, without prepareData,
    // so each test controls exactly which edges and blobs exist.
    BandLaneDetectionImpl d;
    // All four images start as float zeros, so there are no edges and no contour until top, bottom
    // or blob draw them. band_width_ is set here because the narrow-width test expects values
    // below 5 to stop the search early.
    Prepared(int cols, int rows, int bandWidth) {
        d.frame_image_ = cv::Mat_<float>::zeros(rows, cols);
        d.grad_y_1 = cv::Mat_<float>::zeros(rows, cols);
        d.grad_y_2 = cv::Mat_<float>::zeros(rows, cols);
        d.blurred_image_ = cv::Mat_<float>::zeros(rows, cols);
        d.band_width_ = bandWidth;
    }
    // Fills rows row-1 .. row+1 of the top edge map across the whole width with a; for example
    // top(50) sets rows 49, 50 and 51. row must lie in 1 .. rows-2, otherwise the Rect leaves the
    // Mat and OpenCV throws.
    void top(int row, float a = 1.0f) { d.grad_y_1(cv::Rect(0, row - 1, d.grad_y_1.cols, 3)).setTo(a); }
    // The same three-row stripe, drawn in the second edge map; a candidate needs one of these
    // below a top stripe.
    void bottom(int row, float a = 1.0f) { d.grad_y_2(cv::Rect(0, row - 1, d.grad_y_2.cols, 3)).setTo(a); }
    // Sets a rectangle of the blurred frame to 1, which the blob cases treat as the foreground
    // that may reshape a candidate's box.
    void blob(const cv::Rect& r) { d.blurred_image_(r).setTo(1.0f); }
    // Captures stdout around the call so tests can search the log. The neighbour distances default
    // to 60, which the blob cases treat as too far to narrow the window.
    std::string run(Lane2D l, std::vector<Band2D>& bands, int leftDist = 60, int rightDist = 60) {
        testsupport::StdoutCapture out;
        d.initialFindBandsInOneLaneNew(l, bands, leftDist, rightDist);
        return out.text();
    }
};

// Turns bands into corner tuples so EXPECT_EQ compares the whole list, including its order, and
// prints it readably on failure.
std::vector<cv::Vec4i> boxes(const std::vector<Band2D>& bands) {
    std::vector<cv::Vec4i> v;
    for (const Band2D& b : bands) v.emplace_back(b.x1, b.y1, b.x2, b.y2);
    return v;
}

}  // namespace

// One first-pass case: the rows of the top and bottom stripes and the boxes expected from them.
struct PairCase {
    const char* name;
    std::vector<int> tops, bottoms;
    std::vector<cv::Vec4i> expected;  // without a blob the first-pass boxes stay
};

TEST(BandLaneDetectionContourBands, EdgePairsBecomeCandidates) {
    // 200 rows: the centre must lie in 11 .. 189, the height in 2 .. 49.
    const std::vector<PairCase> cases = {
        {"height 1 is a sliver", {50}, {51}, {}},
        {"height 2 is a band", {50}, {52}, {{90, 50, 110, 52}}},
        {"height of a quarter of the frame is too tall", {50}, {100}, {}},
        {"one row less is a band", {50}, {99}, {{90, 50, 110, 99}}},
        {"of two top edges only the second pairs", {60, 70}, {75}, {{90, 70, 110, 75}}},
        {"a bottom edge before a top edge pairs with nothing", {75}, {60}, {}},
        {"centre on the top margin", {9}, {11}, {}},
        {"centre just below the top margin", {10}, {12}, {{90, 10, 110, 12}}},
        {"centre on the bottom margin", {188}, {192}, {}},
        {"centre just above the bottom margin", {187}, {191}, {{90, 187, 110, 191}}},
        {"two bands, top to bottom", {120, 40}, {130, 50}, {{90, 40, 110, 50}, {90, 120, 110, 130}}},
    };
    // Each case gets a fresh detector, so stripes from one case never reach the next.
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p(200, 200, 20);
        for (int r : c.tops) p.top(r);
        for (int r : c.bottoms) p.bottom(r);
        // The sentinel must be gone after every case, including those expecting no band, so the
        // call is expected to replace the list, not append to it.
        std::vector<Band2D> bands{sentinel()};
        // Lane at column 100, width 20, over rows 0 .. 199; the expected boxes span columns 90 ..
        // 110, the column plus and minus half the width.
        const std::string log = p.run(lane(100, 0, 199, 20), bands);
        EXPECT_EQ(boxes(bands), c.expected);
        // Each peak value is the smoothed profile one row before its peak: the edge of
        // height 1, lowered by half the profile's mean (k edges over 200 rows: k / 400),
        // times the Gaussian tap at distance 1 (5 taps, sigma 2). The strength is their mean.
        const double tap = std::exp(-1.0 / 8.0) / (1.0 + 2.0 * std::exp(-1.0 / 8.0) + 2.0 * std::exp(-4.0 / 8.0));
        // With one top and one bottom stripe: 0.5 * 0.222 * 2 * (1 - 1/400), about 0.221.
        const double expected = 0.5 * tap * ((1.0 - c.tops.size() / 400.0) + (1.0 - c.bottoms.size() / 400.0));
        for (const Band2D& b : bands) {
            EXPECT_NEAR(b.band_s_y, expected, 1e-6);
            // Every candidate is expected to copy its strength into lane_bg_volume exactly and to
            // leave mw_b false.
            EXPECT_EQ(b.lane_bg_volume, b.band_s_y);
            EXPECT_FALSE(b.mw_b);
        }
        // The blurred frame is black here, so the "empty contour" line is only required where a
        // candidate exists to be refined.
        if (!c.expected.empty()) {
            EXPECT_NE(log.find("empty contour\n"), std::string::npos);
        }
        // The count line is checked for every case, zero included.
        EXPECT_NE(log.find("initial detected num of bands  = " + std::to_string(c.expected.size()) + "\n"),
                  std::string::npos);
    }
}

// Amplitude scales the peaks linearly: 0.02 times the tap of about 0.22 gives about 0.0044, and
// 0.03 gives about 0.0066.
TEST(BandLaneDetectionContourBands, FaintEdgePairsAreNoBands) {
    // Peak values of about 0.0044 each (sum below 0.01) against about 0.0066 (above).
    for (float a : {0.02f, 0.03f}) {
        Prepared p(200, 200, 20);
        p.top(50, a);
        p.bottom(60, a);
        std::vector<Band2D> bands;
        p.run(lane(100, 0, 199, 20), bands);
        // 0.025 separates the two amplitudes: the fainter pair is expected to give no band, the
        // stronger one band.
        EXPECT_EQ(bands.size(), a < 0.025f ? 0u : 1u) << a;
    }
}

TEST(BandLaneDetectionContourBands, FirstPassBoxesStayInsideTheFrame) {
    struct Case {
        int x1;
        cv::Vec4i expected;
    };
    // x1 minus 10 is raised to 1, not 0, and x1 plus 10 lowered to 199, the last column: lane 0
    // gives 1 .. 10, lane 199 gives 189 .. 199.
    for (const Case& c : {Case{5, {1, 50, 15, 60}}, Case{0, {1, 50, 10, 60}}, Case{195, {185, 50, 199, 60}},
                          Case{199, {189, 50, 199, 60}}}) {
        SCOPED_TRACE(c.x1);
        Prepared p(200, 200, 20);
        p.top(50);
        p.bottom(60);
        std::vector<Band2D> bands;
        p.run(lane(c.x1, 0, 199, 20), bands);
        ASSERT_EQ(bands.size(), 1u);
        EXPECT_EQ(boxes(bands)[0], c.expected);
    }
}

struct BlobCase {
    const char* name;
    std::vector<cv::Rect> blobs;
    int leftDist, rightDist, yTop, yBot;
    std::vector<cv::Vec4i> expected;
};

TEST(BandLaneDetectionContourBands, LargestBlobAroundTheLaneSetsTheBox) {
    // Lane at column 100, 20 wide: the window spans columns 87 .. 112 (13 = 12.5 rounded
    // away from zero on each side, the right end exclusive). The candidate covers rows
    // 48 .. 57; the window grows it by round(9 * 0.2) = 2 rows: rows 46 .. 58.
    const std::vector<BlobCase> cases = {
        {"blob across the lane", {cv::Rect(92, 48, 17, 10)}, 60, 60, 0, 199, {{92, 48, 109, 58}}},
        {"blob left of the lane's column", {cv::Rect(80, 48, 16, 10)}, 60, 60, 0, 199, {}},
        {"blob ending on the lane's column", {cv::Rect(90, 48, 10, 10)}, 60, 60, 0, 199, {{90, 48, 100, 58}}},
        {"blob starting on the lane's column", {cv::Rect(100, 48, 11, 10)}, 60, 60, 0, 199, {{100, 48, 111, 58}}},
        {"the larger of two blobs", {cv::Rect(88, 48, 4, 10), cv::Rect(95, 48, 14, 10)}, 60, 60, 0, 199,
         {{95, 48, 109, 58}}},
        {"the larger blob misses the column", {cv::Rect(82, 47, 12, 12), cv::Rect(99, 50, 4, 4)}, 60, 60, 0, 199,
         {}},
        {"near left neighbour cuts the window at 100 - 0.75 * 8", {cv::Rect(92, 48, 17, 10)}, 8, 60, 0, 199,
         {{94, 48, 109, 58}}},
        {"near right neighbour cuts the window at 100 + 0.75 * 8", {cv::Rect(92, 48, 17, 10)}, 60, 8, 0, 199,
         {{92, 48, 106, 58}}},
        {"lane top cuts the window", {cv::Rect(92, 48, 17, 10)}, 60, 60, 50, 199, {{92, 50, 109, 58}}},
        {"lane ending above the band leaves no window", {cv::Rect(92, 48, 17, 10)}, 60, 60, 0, 40, {}},
        {"neighbour on the wrong side leaves no window", {cv::Rect(92, 48, 17, 10)}, 60, -20, 0, 199, {}},
    };
    for (const BlobCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p(200, 200, 20);
        // Stripes at 48 and 57 make a single candidate covering rows 48 .. 57 before any blob is
        // looked at.
        p.top(48);
        p.bottom(57);
        for (const cv::Rect& r : c.blobs) p.blob(r);
        std::vector<Band2D> bands{sentinel()};
        // A lane ending at row 40 lies above the candidate, and a negative right distance places
        // the neighbour on the wrong side; both cases expect no band at all.
        p.run(lane(100, c.yTop, c.yBot, 20), bands, c.leftDist, c.rightDist);
        // A kept band takes the blob's corners x, y, x + width, y + height, cut by the window;
        // Rect(92, 48, 17, 10) gives 92, 48, 109, 58, and a right distance of 8 cuts 109 to 100 +
        // 6 = 106.
        EXPECT_EQ(boxes(bands), c.expected);
    }
}

TEST(BandLaneDetectionContourBands, WindowsReachingPastTheFrameAreCutToIt) {
    // Candidate rows grown by a fifth of their height reach above row 0 (2 - 3) and
    // below the last row (116 + 5 > 120); the lane's own ends lie outside the frame.
    struct Case {
        // Rows of the two stripes, the drawn blob and the box expected from it.
        int top, bottom;
        cv::Rect blob;
        cv::Vec4i expected;
    };
    for (const Case& c : {Case{2, 15, cv::Rect(92, 0, 17, 16), {92, 0, 109, 16}},
                          Case{93, 116, cv::Rect(92, 93, 17, 24), {92, 93, 109, 117}}}) {
        SCOPED_TRACE(c.top);
        // Only 120 rows, so a band near row 116 has its grown window run past the last row.
        Prepared p(200, 120, 20);
        p.top(c.top);
        p.bottom(c.bottom);
        p.blob(c.blob);
        std::vector<Band2D> bands;
        // Rows -50 .. 400 lie outside the frame, so only the frame itself limits the window.
        p.run(lane(100, -50, 400, 20), bands);
        ASSERT_EQ(bands.size(), 1u);
        // The full blob box comes back in both cases, so the window is expected to be cut to the
        // frame rather than dropped.
        EXPECT_EQ(boxes(bands)[0], c.expected);
    }
}

TEST(BandLaneDetectionContourBands, NarrowBandWidthLeavesTheListAlone) {
    for (int bandWidth : {0, 4, 5}) {
        Prepared p(200, 200, bandWidth);
        p.top(50);
        p.bottom(60);
        std::vector<Band2D> bands{sentinel()};
        const std::string log = p.run(lane(100, 0, 199, 20), bands);
        // Widths 0 and 4 expect an early return that keeps the sentinel and logs the invalid-lane
        // line; width 5 expects a normal search that replaces it with the band at row 50.
        if (bandWidth < 5) {
            ASSERT_EQ(bands.size(), 1u);
            EXPECT_EQ(bands[0].x1, 1);
            EXPECT_NE(log.find("In valid lane for band detection = \nOut "
                               "BandLaneDetectionImpl::initialFindBandsInOneLaneNew().\n"),
                      std::string::npos);
        } else {
            ASSERT_EQ(bands.size(), 1u);
            EXPECT_EQ(bands[0].y1, 50);
        }
    }
}

TEST(BandLaneDetectionContourBands, NoEdgePairEmptiesTheList) {
    Prepared p(200, 200, 20);
    // A top stripe with no bottom stripe to pair with gives no candidate.
    p.top(50);
    std::vector<Band2D> bands{sentinel()};
    const std::string log = p.run(lane(100, 0, 199, 20), bands);
    EXPECT_TRUE(bands.empty());
    EXPECT_NE(log.find("In BandLaneDetectionImpl::initialFindBandsInOneLaneNew().\n"), std::string::npos);
    // The zero count must come directly before the exit line.
    EXPECT_NE(log.find("initial detected num of bands  = 0\nOut BandLaneDetectionImpl::initialFindBandsInOneLaneNew().\n"),
              std::string::npos);
}

TEST(BandLaneDetectionContourBands, LanesOutsideTheFrameFindNothing) {
    // Columns -40 and 230 lie outside the 200-column frame.
    for (int x1 : {-40, 230}) {
        Prepared p(200, 200, 20);
        p.top(50);
        p.bottom(60);
        std::vector<Band2D> bands{sentinel()};
        p.run(lane(x1, 0, 199, 20), bands);
        EXPECT_EQ(bands.size(), 1u) << x1;  // no strip: left as it was
    }
}

// ---------------------------------------------------------------- generated lanes

TEST(BandLaneDetectionContourBands, FindsTheTrueBandsOfGeneratedLanes) {
    // total counts true bands and found those lying in at least one box; the per-band assertions
    // decide pass or fail, and the printout at the end only reports.
    size_t total = 0, found = 0;
    // The same plan and seed run once without and once with noise, so the lanes and bands stay
    // identical and only the pixels differ.
    for (double noise : {0.0, 2.0}) {
        testsupport::CapturePlan plan;
        plan.width = 600;
        plan.height = 400;
        testsupport::FramePlan f;
        f.x = 30;
        f.y = 20;
        f.width = 540;
        f.height = 360;
        f.numLanes = 6;
        f.bandsPerLane = 4;
        plan.frames = {f};
        plan.noise = noise;
        plan.seed = 11;
        const testsupport::Capture cap = testsupport::generateCapture(plan);
        const testsupport::TrueFrame& tf = cap.frames[0];
        const cv::Mat img8 = qxalgo::decodeImage(testsupport::imageOf(cap.channels[0]), 0);
        const ROI frame = testsupport::roi(tf.x1, tf.y1, tf.x2, tf.y2);

        // Unlike Prepared, this detector builds its images through prepareData from the generated
        // frame.
        BandLaneDetectionImpl d;
        {
            testsupport::StdoutCapture quiet;
            d.prepareData(img8, frame);
        }
        // 540 / 6 = 90 columns between lane centres, passed as both neighbour distances.
        const double pitch = static_cast<double>(f.width) / f.numLanes;
        for (size_t i = 0; i < tf.lanes.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "noise " << noise << ", lane " << i);
            const auto& tl = tf.lanes[i];
            d.band_width_ = static_cast<int>(std::lround(tl.width));
            // The lane column is moved into frame coordinates by subtracting tf.x1, and its rows
            // cover the whole frame height.
            Lane2D l = lane(static_cast<int>(std::lround(tl.xTop)) - tf.x1, 0, tf.y2 - tf.y1,
                            static_cast<int>(std::lround(tl.width)));
            std::vector<Band2D> bands;
            {
                testsupport::StdoutCapture quiet;
                d.initialFindBandsInOneLaneNew(l, bands, static_cast<int>(pitch), static_cast<int>(pitch));
            }
            for (const auto& t : tl.bands) {
                ++total;
                int hits = 0;
                for (const Band2D& b : bands) {
                    const double cx = t.centreX - tf.x1, cy = t.centreY - tf.y1;
                    // Inclusive test in frame coordinates; a band's centre on a box edge counts as
                    // inside.
                    if (b.x1 <= cx && cx <= b.x2 && b.y1 <= cy && cy <= b.y2) ++hits;
                }
                // Exactly one hit is required, so a true band split over two boxes fails as well
                // as a missed one.
                EXPECT_EQ(hits, 1) << "true band at row " << t.centreY;
                if (hits > 0) ++found;
            }
            // The counts must match too, so extra boxes away from any true band also fail.
            EXPECT_EQ(bands.size(), tl.bands.size());
            for (const Band2D& b : bands) {
                EXPECT_LT(b.x1, b.x2);
                EXPECT_LT(b.y1, b.y2);
                // band_s_y is the mean of two peak values, so a mean above 0.005 means a sum above
                // 0.01.
                EXPECT_GT(b.band_s_y, 0.01 / 2);
            }
        }
    }
    std::cout << "true bands " << total << ", found " << found << std::endl;
}

// Worked by hand: contour areas run through the outer pixel centres, so a 5 x 4 blob
// measures 12 and a 3 x 3 blob 4, and a single pixel 0; the box is the blob's pixels.
TEST(BandLaneDetectionContourBands, LargestOtsuBlobBoxesTheBiggestBlob) {
    cv::Mat_<float> window(20, 30, 0.0f);
    // The 3 x 3 blob is brighter but its contour area is 4, against 12 for the dimmer 5 x 4 blob,
    // so the larger area wins, not the brighter value.
    window(cv::Rect(2, 2, 3, 3)) = 1.0f;
    window(cv::Rect(10, 12, 5, 4)) = 0.8f;
    // Starting from -1 corners makes an unchanged box fail the check.
    cv::Rect box(-1, -1, -1, -1);
    ASSERT_TRUE(BandLaneDetectionImpl::largestOtsuBlob(window, box));
    EXPECT_EQ(box, cv::Rect(10, 12, 5, 4));

    // A part of a larger image is boxed in its own coordinates.
    cv::Mat_<float> image(40, 50, 0.0f);
    image(cv::Rect(22, 31, 4, 3)) = 0.6f;
    // The box is given relative to the sub-image's origin: 22 - 20 = 2 and 31 - 30 = 1.
    ASSERT_TRUE(BandLaneDetectionImpl::largestOtsuBlob(image(cv::Rect(20, 30, 10, 6)), box));
    EXPECT_EQ(box, cv::Rect(2, 1, 4, 3));

    cv::Mat_<float> dot(10, 10, 0.0f);
    dot(4, 6) = 1.0f;
    box = cv::Rect(7, 7, 7, 7);
    ASSERT_TRUE(BandLaneDetectionImpl::largestOtsuBlob(dot, box));
    // A lone pixel still makes the call return true, but since its contour area is 0 the box is
    // reset to zeros.
    EXPECT_EQ(box, cv::Rect(0, 0, 0, 0));  // no blob has area

    box = cv::Rect(7, 7, 7, 7);
    // An all-zero window returns false and leaves the box as it was.
    EXPECT_FALSE(BandLaneDetectionImpl::largestOtsuBlob(cv::Mat_<float>(8, 8, 0.0f), box));
    EXPECT_EQ(box, cv::Rect(7, 7, 7, 7));
}
