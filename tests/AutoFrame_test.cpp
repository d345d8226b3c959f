/*
 * Tests the frame detector and its helpers against hand-built pictures, OpenCV arithmetic and the
 * imaging library's own routines. `detect` runs a whole detection with stdout captured, so tests
 * can check both the frames and the log that tells the contour path from the blob step, and it
 * checks that every frame lies inside the picture. The sections move from small parts (overlap
 * filter, median, rotation, tilt angles, blob step) to whole detections, then to accuracy on
 * generated captures. The accuracy test maps each true frame through the same scene turn and
 * straightening the detector sees before it compares corners. The last tests check that blob
 * finding, grey decoding and region histograms match the library results they stand in for.
 */
#include "AutoFrame.h"

#include "DetectorFixtures.h"
#include "OpenCvCompat.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"
#include "blob_detection.h"
#include "image_exception.h"
#include "image_function.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qxalgo::AutoFrame;
// Frames are compared on the four fields x1, y1, x2, y2 only; the tests below show the contour
// path reporting an inclusive last pixel while the blob step reports one past the object.
typedef qxalgo::BandLaneDetection::ROI ROI;

using testsupport::imageOf;
using testsupport::roi;

// Exact equality on every corner, with no tolerance; tests that allow slack use EXPECT_NEAR on
// single fields instead.
bool sameFrame(const ROI& a, const ROI& b) { return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2; }

// Formats a frame as "[x1, y1, x2, y2]" for failure messages, so a mismatch shows all four
// coordinates at once.
std::string show(const ROI& r) {
    std::ostringstream out;
    out << "[" << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << "]";
    return out.str();
}

// Joins frames with a trailing space each; an empty list gives an empty string, which makes a
// missing frame easy to spot in a message.
std::string show(const std::vector<ROI>& frames) {
    std::string out;
    for (const ROI& r : frames) out += show(r) + " ";
    return out;
}

// One detection's outcome: the frames the detector left in the vector and every byte it printed to
// stdout while running.
struct Detection {
    std::vector<ROI> frames;
    std::string log;
};

// Every frame of every image lies inside that image.
void expectInside(const std::vector<ROI>& frames, int width, int height) {
    // x2 may equal x1 but never pass width - 1, so a 300-wide picture allows x2 up to 299; any
    // frame reaching the one-past column fails here.
    for (const ROI& f : frames) {
        EXPECT_TRUE(0 <= f.x1 && f.x1 <= f.x2 && f.x2 <= width - 1) << show(f) << " in " << width << "x" << height;
        EXPECT_TRUE(0 <= f.y1 && f.y1 <= f.y2 && f.y2 <= height - 1) << show(f) << " in " << width << "x" << height;
    }
}

// The given frames seed the vector the detector works on in place, which is how the Vis test hands
// in a frame that must survive. Stdout is captured for the whole run, and every result passes the
// inside check before it is returned.
Detection detect(const cv::Mat& mat, qxalgo::ImageMode mode, float angle = 0.0f, std::vector<ROI> frames = {}) {
    Detection d;
    d.frames = std::move(frames);
    testsupport::StdoutCapture capture;
    AutoFrame().runAutoFrameDetection(imageOf(mat), d.frames, angle, mode);
    d.log = capture.text();
    expectInside(d.frames, mat.cols, mat.rows);
    return d;
}

// Only the contour path prints the "After Canny" line, so its presence is how tests tell which
// path answered.
bool usedContours(const Detection& d) { return d.log.find("After Canny") != std::string::npos; }

// A noisy dark background (10..40) with bright rectangles (180..220).
cv::Mat noisyScene(int rows, int cols, const std::vector<cv::Rect>& objects, uint64_t seed) {
    // The upper bound of cv::RNG's uniform fill is exclusive, so 41 gives 10..40 and 221 gives
    // 180..220. One generator serves the background and the objects in turn, so a seed fixes the
    // whole scene, and a later object overwrites an earlier one where they overlap.
    cv::Mat mat(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(mat, cv::RNG::UNIFORM, 10, 41);
    for (const cv::Rect& r : objects) {
        cv::Mat object(r.height, r.width, CV_8UC1);
        rng.fill(object, cv::RNG::UNIFORM, 180, 221);
        object.copyTo(mat(r));
    }
    return mat;
}

}  // namespace

// ---------------------------------------------------------------- overlap filter

TEST(AutoFrameFilter, EmptyAndSingle) {
    AutoFrame af;
    // The output starts with a stale frame, to show that filterROI replaces the output rather than
    // appending to it.
    std::vector<ROI> in, out{roi(1, 1, 2, 2)};
    {
        testsupport::StdoutCapture capture;
        af.filterROI(in, out);
        // An empty input prints nothing at all, not even a header.
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_TRUE(out.empty());

    in = {roi(5, 6, 25, 16)};
    testsupport::StdoutCapture capture;
    af.filterROI(in, out);
    // The area is (25 - 5) * (16 - 6) = 200; the output size is printed before the frame is added,
    // so it reads 0.
    EXPECT_EQ(capture.text(), "i: 0\nroi_area_1: 200\nroi_list_out.size(): 0\nadd 1st roi\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(sameFrame(out[0], in[0]));
}

TEST(AutoFrameFilter, OverlapTable) {
    struct Case {
        const char* name;
        std::vector<ROI> in;
        std::vector<ROI> want;  // in output order
    };
    // Worked example of the 90 % case: roi(1,0,11,10) and roi(0,0,10,10) share 9 by 10 = 90 of
    // their 100 pixels each, exactly 90 %, and both stay, so the rule is strictly greater than. In
    // the reading-order case the keys are 0.5 * 0 + 300 = 300 and 0.5 * 400 + 0 = 200, so the
    // frame at (400, 0) comes first.
    const Case cases[] = {
        {"covered by more than 90 % of the smaller: the smaller goes",
         {roi(1, 1, 10, 10), roi(0, 0, 10, 10)},
         {roi(0, 0, 10, 10)}},
        {"half overlap: both stay",
         {roi(0, 0, 100, 100), roi(50, 0, 150, 100)},
         {roi(0, 0, 100, 100), roi(50, 0, 150, 100)}},
        {"apart along one axis", {roi(0, 0, 10, 10), roi(0, 20, 10, 30)}, {roi(0, 0, 10, 10), roi(0, 20, 10, 30)}},
        {"apart along both axes",
         {roi(0, 0, 100, 100), roi(200, 200, 201, 201)},
         {roi(0, 0, 100, 100), roi(200, 200, 201, 201)}},
        {"reading order by 0.5 x1 + y1",
         {roi(0, 300, 100, 400), roi(400, 0, 600, 150)},
         {roi(400, 0, 600, 150), roi(0, 300, 100, 400)}},
        {"exactly 90 % stays", {roi(1, 0, 11, 10), roi(0, 0, 10, 10)}, {roi(0, 0, 10, 10), roi(1, 0, 11, 10)}},
        {"just over 90 % goes",
         {roi(0, 0, 10, 10), roi(0, 0, 10, 9), roi(50, 50, 60, 60)},
         {roi(0, 0, 10, 10), roi(50, 50, 60, 60)}},
        {"a frame inside a larger one goes",
         {roi(10, 10, 20, 20), roi(0, 0, 100, 100), roi(150, 0, 160, 10)},
         {roi(0, 0, 100, 100), roi(150, 0, 160, 10)}},
    };
    AutoFrame af;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ROI> in = c.in, out;
        testsupport::StdoutCapture capture;
        af.filterROI(in, out);
        // The log is read only to empty the capture; its text is not checked in this table.
        capture.text();
        ASSERT_EQ(out.size(), c.want.size()) << show(out);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(sameFrame(out[i], c.want[i])) << show(out);
        // The input is left sorted by area, largest first.
        for (size_t i = 1; i < in.size(); ++i)
            EXPECT_GE((in[i - 1].x2 - in[i - 1].x1) * (in[i - 1].y2 - in[i - 1].y1),
                      (in[i].x2 - in[i].x1) * (in[i].y2 - in[i].y1));
    }
}

TEST(AutoFrameFilter, LogOfAComparison) {
    std::vector<ROI> in{roi(0, 0, 10, 10), roi(1, 1, 10, 10)}, out;
    testsupport::StdoutCapture capture;
    AutoFrame().filterROI(in, out);
    // The second frame is 9 by 9 = 81 pixels and lies wholly inside the first, so the overlap
    // equals its own area. The comparison prints the frame being tested before the kept one, each
    // with three-wide fields.
    const std::string want =
        "i: 0\nroi_area_1: 100\nroi_list_out.size(): 0\nadd 1st roi\n"
        "i: 1\nroi_area_1: 81\nroi_list_out.size(): 1\n"
        "====ROI====\nx1:   1, x2:  10, y1:   1, y2:  10\n"
        "====ROI====\nx1:   0, x2:  10, y1:   0, y2:  10\n"
        "overlap_area: 81\nroi_area_1: 81\nroi_area_2: 100\n";
    EXPECT_EQ(capture.text(), want);
}

namespace {

// The pixels a frame covers: x1 <= x < x2, y1 <= y < y2, as its area (x2 - x1) (y2 - y1) counts them.
cv::Mat coverage(const ROI& r) {
    // The raster is 520 square because the random frames below start at most at 300 and have sides
    // of at most 200, so no frame reaches past pixel 500. The filled rectangle has exactly (x2 -
    // x1) * (y2 - y1) pixels.
    cv::Mat m = cv::Mat::zeros(520, 520, CV_8UC1);
    m(cv::Rect(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1)).setTo(1);
    return m;
}

}  // namespace

TEST(AutoFrameFilter, AgreesWithPixelCountedOverlapsOnRandomFrames) {
    // A fixed seed makes the 50 trials the same on every run; each trial draws 6 frames.
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> pos(0, 300), side(1, 200);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<ROI> in;
        for (int i = 0; i < 6; ++i) {
            const int x = pos(rng), y = pos(rng);
            in.push_back(roi(x, y, x + side(rng), y + side(rng)));
        }
        // Distinct areas, so that the unstable sort cannot change the outcome.
        std::vector<long> areas;
        for (const ROI& r : in) areas.push_back(long(r.x2 - r.x1) * (r.y2 - r.y1));
        std::sort(areas.begin(), areas.end());
        // Trials with two frames of equal area are skipped, so the order in which filterROI's sort
        // leaves equal areas cannot decide which of them survives.
        if (std::adjacent_find(areas.begin(), areas.end()) != areas.end()) continue;

        std::vector<ROI> sorted = in;
        // The reference walks the frames largest first, as the filter is expected to, and compares
        // each one only with the frames already kept.
        std::sort(sorted.begin(), sorted.end(), [](const ROI& a, const ROI& b) {
            return long(a.x2 - a.x1) * (a.y2 - a.y1) > long(b.x2 - b.x1) * (b.y2 - b.y1);
        });
        // A frame goes when more than 90 % of the smaller of it and a kept frame lies in
        // both, the shared pixels counted on a raster rather than computed.
        std::vector<ROI> want;
        std::vector<cv::Mat> kept;
        for (const ROI& r : sorted) {
            const cv::Mat mine = coverage(r);
            const long area = cv::countNonZero(mine);
            bool keep = true;
            for (const cv::Mat& other : kept) {
                const long shared = cv::countNonZero(mine & other);
                const long smaller = std::min(area, static_cast<long>(cv::countNonZero(other)));
                // In integers, 10 * shared > 9 * smaller means shared / smaller > 0.9 with no
                // rounding, so exactly 90 % keeps the frame, as in the table above.
                if (10 * shared > 9 * smaller) keep = false;
            }
            if (keep) {
                want.push_back(r);
                kept.push_back(mine);
            }
        }
        // x1 + 2 * y1 is twice the filter's 0.5 * x1 + y1, so it gives the same order without
        // fractions; the stable sort keeps the reference deterministic when keys tie.
        std::stable_sort(want.begin(), want.end(),
                         [](const ROI& a, const ROI& b) { return a.x1 + 2 * a.y1 < b.x1 + 2 * b.y1; });

        std::vector<ROI> out;
        testsupport::StdoutCapture capture;
        AutoFrame().filterROI(in, out);
        capture.text();
        ASSERT_EQ(out.size(), want.size()) << "trial " << trial;
        // Where two kept frames share a key, their order is not fixed, so each position is checked
        // by key and each output frame by membership in the expected set.
        for (size_t i = 0; i < out.size(); ++i) {
            // Equal keys may come in either order; compare the keys and the sets.
            EXPECT_EQ(out[i].x1 + 2 * out[i].y1, want[i].x1 + 2 * want[i].y1);
            EXPECT_TRUE(std::any_of(want.begin(), want.end(), [&](const ROI& w) { return sameFrame(w, out[i]); }));
        }
    }
}

// ---------------------------------------------------------------- median

TEST(AutoFrameMedian, Table) {
    // Builds a one-row picture of the given depth from a value list, writing 8-bit or 16-bit cells
    // to match the type.
    auto row = [](std::vector<int> values, int type) {
        cv::Mat mat(1, static_cast<int>(values.size()), type);
        for (size_t i = 0; i < values.size(); ++i) {
            if (type == CV_8UC1)
                mat.at<uint8_t>(0, static_cast<int>(i)) = static_cast<uint8_t>(values[i]);
            else
                mat.at<uint16_t>(0, static_cast<int>(i)) = static_cast<uint16_t>(values[i]);
        }
        return mat;
    };
    // With four values the result is the upper of the two middle ones: 3, not 2.5 and not 2.
    EXPECT_EQ(qxalgo::computeMedian(row({1, 2, 3, 4}, CV_8UC1)), 3.0);
    EXPECT_EQ(qxalgo::computeMedian(row({1, 2, 3, 4, 5}, CV_8UC1)), 3.0);
    EXPECT_EQ(qxalgo::computeMedian(row({7}, CV_8UC1)), 7.0);
    EXPECT_EQ(qxalgo::computeMedian(row({4, 1, 3, 2}, CV_8UC1)), 3.0);
    // In these rows a 16-bit median above 255 (400 here) comes back as -1, while a median of 20
    // among 16-bit values comes back as it is.
    EXPECT_EQ(qxalgo::computeMedian(row({300, 400, 500}, CV_16UC1)), -1.0);
    EXPECT_EQ(qxalgo::computeMedian(row({10, 400, 500}, CV_16UC1)), -1.0);
    EXPECT_EQ(qxalgo::computeMedian(row({10, 20, 500}, CV_16UC1)), 20.0);

    // Random images against sorting: the upper of the two middle values.
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        // The heights 14..18 times 10 columns give even counts of 140..180 values, so the
        // upper-middle rule is exercised each time.
        cv::Mat mat(13 + static_cast<int>(seed), 10, CV_8UC1);
        cv::RNG(seed).fill(mat, cv::RNG::UNIFORM, 0, 256);
        std::vector<uint8_t> values(mat.begin<uint8_t>(), mat.end<uint8_t>());
        std::sort(values.begin(), values.end());
        // values[size / 2] is the upper middle: for 140 values it is index 70 of 0..139.
        EXPECT_EQ(qxalgo::computeMedian(mat), values[values.size() / 2]) << seed;
    }
}

// ---------------------------------------------------------------- rotation and tilt

TEST(AutoFrameRotation, ZeroAngleGivesTheSource) {
    cv::Mat mat(37, 52, CV_8UC1);
    cv::RNG(3).fill(mat, cv::RNG::UNIFORM, 0, 256);
    cv::Mat out;
    // The last argument chooses the fill colour, as the fill test below shows; at zero degrees the
    // output must equal the source pixel for pixel and keep its size.
    qxalgo::rotateImage(mat, out, 0.0f, 1);
    ASSERT_EQ(out.size(), mat.size());
    EXPECT_EQ(cv::countNonZero(out != mat), 0);
}

TEST(AutoFrameRotation, QuarterTurnSwapsTheSides) {
    const cv::Mat mat(50, 100, CV_8UC1, cv::Scalar(128));
    cv::Mat out;
    // A 100-wide, 50-tall picture turned a quarter turn must come out about 50 wide and 100 tall;
    // a pixel of slack allows for rounding of the enlarged canvas.
    qxalgo::rotateImage(mat, out, 90.0f, 0);
    EXPECT_NEAR(out.cols, 50, 1);
    EXPECT_NEAR(out.rows, 100, 1);
}

TEST(AutoFrameRotation, FillFollowsTheBackgroundAndTheDepth) {
    const cv::Mat grey(40, 60, CV_8UC1, cv::Scalar(100));
    cv::Mat white, black, deep;
    qxalgo::rotateImage(grey, white, 30.0f, 1);
    qxalgo::rotateImage(grey, black, 30.0f, 0);
    qxalgo::rotateImage(cv::Mat(40, 60, CV_16UC1, cv::Scalar(100)), deep, 30.0f, 1);
    // At 30 degrees the top-left corner of the output lies outside the turned picture, so it shows
    // the fill: 255 for background 1, 0 for background 0, and 65535 for the 16-bit picture, whose
    // depth is kept.
    EXPECT_EQ(white.at<uint8_t>(0, 0), 255);
    EXPECT_EQ(black.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(deep.type(), CV_16UC1);
    EXPECT_EQ(deep.at<uint16_t>(0, 0), 65535);
    // The middle of the picture keeps its value.
    EXPECT_EQ(white.at<uint8_t>(white.rows / 2, white.cols / 2), 100);
}

TEST(AutoFrameRotation, InPlaceEqualsSeparate) {
    cv::Mat mat(45, 70, CV_8UC1);
    cv::RNG(4).fill(mat, cv::RNG::UNIFORM, 0, 256);
    cv::Mat separate, inPlace = mat.clone();
    qxalgo::rotateImage(mat, separate, -17.5f, 1);
    // The same buffer as source and destination must give the same pixels and size as a separate
    // destination.
    qxalgo::rotateImage(inPlace, inPlace, -17.5f, 1);
    ASSERT_EQ(inPlace.size(), separate.size());
    EXPECT_EQ(cv::countNonZero(inPlace != separate), 0);
}

TEST(AutoFrameRotation, AMarkerLandsWhereTheTurnPutsIt) {
    // A bright square off centre on a dark picture; after the turn its centroid lies
    // where rotating its centre about the picture's centre puts it (counter-clockwise as
    // displayed), measured from the centre of the turned picture.
    const int cols = 200, rows = 120;
    cv::Mat mat(rows, cols, CV_8UC1, cv::Scalar(0));
    mat(cv::Rect(140, 20, 20, 20)).setTo(255);
    // The square spans columns 140..159 and rows 20..39, centre (149.5, 29.5); the picture centre
    // is (99.5, 59.5), so the marker sits at (50, -30) from it. At 90 degrees the formula gives
    // (-30, -50): the marker moves from the right of centre to above it, which is
    // counter-clockwise on screen.
    const double mx = 149.5 - (cols / 2.0 - 0.5), my = 29.5 - (rows / 2.0 - 0.5);
    for (float angle : {-40.0f, -12.0f, 7.5f, 25.0f, 90.0f, 133.0f}) {
        SCOPED_TRACE(angle);
        cv::Mat out;
        qxalgo::rotateImage(mat, out, angle, 0);
        cv::Mat bright;
        // Thresholding at 127 keeps the pixels interpolation left at least half bright, so the
        // centroid is not pulled by a faint rim.
        cv::threshold(out, bright, 127, 255, cv::THRESH_BINARY);
        const cv::Moments m = cv::moments(bright, true);
        ASSERT_GT(m.m00, 0);
        const double t = angle * CV_PI / 180.0;
        const double wantX = mx * std::cos(t) + my * std::sin(t) + (out.cols / 2.0 - 0.5);
        const double wantY = -mx * std::sin(t) + my * std::cos(t) + (out.rows / 2.0 - 0.5);
        EXPECT_NEAR(m.m10 / m.m00, wantX, 1.5);
        EXPECT_NEAR(m.m01 / m.m00, wantY, 1.5);
        // The output is the bounding box of the turned picture.
        EXPECT_NEAR(out.cols, cols * std::fabs(std::cos(t)) + rows * std::fabs(std::sin(t)), 2.0);
        EXPECT_NEAR(out.rows, cols * std::fabs(std::sin(t)) + rows * std::fabs(std::cos(t)), 2.0);
    }
}

TEST(AutoFrameRotation, EveryWholeDegreeOnSeveralSizesStaysOnTheCanvas) {
    const cv::Size sizes[] = {{1, 1}, {2, 3}, {7, 7}, {100, 50}, {50, 100}, {101, 37}, {300, 299}, {64, 65}};
    for (const cv::Size& size : sizes) {
        const cv::Mat mat(size, CV_8UC1, cv::Scalar(200));
        // D is the truncated diagonal, the largest side any turned bounding box can have; for 100
        // by 50 it is the floor of 111.8, that is 111. The 1 by 1 picture and every whole degree
        // must also pass without an exception.
        const int D = static_cast<int>(std::sqrt(double(size.width) * size.width + double(size.height) * size.height));
        for (int angle = 0; angle < 360; ++angle) {
            cv::Mat out;
            ASSERT_NO_THROW(qxalgo::rotateImage(mat, out, static_cast<float>(angle), 1))
                << size.width << "x" << size.height << " at " << angle;
            EXPECT_LE(out.cols, D);
            EXPECT_LE(out.rows, D);
            EXPECT_GE(out.cols, 0);
        }
    }
}

TEST(AutoFrameRotation, ANonFiniteAngleIsRefused) {
    const cv::Mat mat(10, 10, CV_8UC1, cv::Scalar(1));
    cv::Mat out;
    // NaN and infinity are refused with an OpenCV exception rather than producing an output.
    EXPECT_THROW(qxalgo::rotateImage(mat, out, NAN, 1), cv::Exception);
    EXPECT_THROW(qxalgo::rotateImage(mat, out, INFINITY, 1), cv::Exception);
}

TEST(AutoFrameTilt, AnglesOfContours) {
    // A square whose top and bottom edges descend to the right by 10 degrees.
    auto tilted = [](double degrees) {
        const double t = degrees * CV_PI / 180.0;
        std::vector<cv::Point> corners;
        const double c = std::cos(t), s = std::sin(t);
        // The corners of an 80-pixel square centred on (100, 100), turned by the standard rotation
        // matrix and rounded to whole pixels.
        const double pts[4][2] = {{-40, -40}, {40, -40}, {40, 40}, {-40, 40}};
        for (const auto& p : pts)
            corners.push_back(cv::Point(static_cast<int>(std::lround(100 + p[0] * c - p[1] * s)),
                                        static_cast<int>(std::lround(100 + p[0] * s + p[1] * c))));
        return corners;
    };
    // The vector starts with a stale value; compute_angles replaces the contents with one angle
    // per contour, so the size becomes 2.
    std::vector<float> angles{9.0f};
    // The bound 0.34906584 rad is 20 degrees; the squares tilted by plus and minus 10 degrees give
    // about plus and minus 0.1745 rad.
    qxalgo::compute_angles(angles, {tilted(10), tilted(-10)}, cv::Size(200, 200), 0.34906584f);
    ASSERT_EQ(angles.size(), 2u);
    EXPECT_NEAR(angles[0], 0.1745, 0.01);
    EXPECT_NEAR(angles[1], -0.1745, 0.01);

    // The two-point contour there and back: both segments have the same angle.
    qxalgo::compute_angles(angles, {{cv::Point(0, 5), cv::Point(10, 6)}}, cv::Size(100, 100), 0.34906584f);
    // From (0, 5) to (10, 6) the slope is 1 / 10, and the closing segment back has the same slope,
    // so the angle is exactly atan(0.1).
    ASSERT_EQ(angles.size(), 1u);
    EXPECT_NEAR(angles[0], std::atan(0.1), 1e-6);

    // A contour along the whole border counts no segment; vertical segments never count
    // under a bound below 90 degrees.
    const std::vector<cv::Point> border{{0, 0}, {99, 0}, {99, 49}, {0, 49}};
    const std::vector<cv::Point> vertical{{10, 10}, {10, 30}};
    qxalgo::compute_angles(angles, {border, vertical}, cv::Size(100, 50), 0.34906584f);
    ASSERT_EQ(angles.size(), 2u);
    EXPECT_EQ(angles[0], 0.0f);
    EXPECT_EQ(angles[1], 0.0f);
    // With a bound of 90 degrees the vertical segments count, at pi / 2.
    qxalgo::compute_angles(angles, {vertical}, cv::Size(100, 50), 1.5707964f);
    // pi / 2 as a float is 1.5707964, so a vertical segment's angle just meets this bound.
    EXPECT_FLOAT_EQ(angles[0], 1.5707964f);
}

// ---------------------------------------------------------------- blob step

TEST(AutoFrameBlobs, ABrightObjectOnANoisyBackground) {
    const cv::Mat mat = noisyScene(200, 300, {cv::Rect(60, 40, 150, 100)}, 1);
    // One bright object on noise gives exactly one frame from the blob step.
    const std::vector<ROI> frames = qxalgo::findBlobFrames(mat);
    ASSERT_EQ(frames.size(), 1u);
    // The box ends one past the object.
    EXPECT_TRUE(sameFrame(frames[0], roi(60, 40, 210, 140))) << show(frames[0]);
}

TEST(AutoFrameBlobs, AnObjectAtTheRightAndBottomBordersStaysInside) {
    const cv::Mat mat = noisyScene(200, 300, {cv::Rect(150, 90, 150, 110)}, 2);
    const std::vector<ROI> frames = qxalgo::findBlobFrames(mat);
    ASSERT_EQ(frames.size(), 1u);
    // The object reaches columns 299 and rows 199, the last ones; the one-past ends of 300 and 200
    // are cut back to width - 1 and height - 1.
    EXPECT_TRUE(sameFrame(frames[0], roi(150, 90, 299, 199))) << show(frames[0]);
}

TEST(AutoFrameBlobs, LargeBlobsInFindOrder) {
    // Equal objects come in the order of their first pixel; one of exactly a third of the
    // largest is left out, one just above a third is kept.
    const cv::Mat two = noisyScene(240, 400, {cv::Rect(220, 30, 120, 80), cv::Rect(40, 60, 120, 80)}, 3);
    // The object at row 30 is met first by a row scan even though it lies further right, so it
    // comes first.
    std::vector<ROI> frames = qxalgo::findBlobFrames(two);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(sameFrame(frames[0], roi(220, 30, 340, 110)));
    EXPECT_TRUE(sameFrame(frames[1], roi(40, 60, 160, 140)));

    const cv::Mat third = noisyScene(240, 400, {cv::Rect(20, 20, 120, 120), cv::Rect(200, 20, 60, 80)}, 4);
    frames = qxalgo::findBlobFrames(third);  // 14400 and 4800 pixels: exactly a third
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(sameFrame(frames[0], roi(20, 20, 140, 140)));
    // 61 by 80 = 4880 pixels is just above a third of 14400, so this second object is kept where
    // the 4800-pixel one was not.
    const cv::Mat more = noisyScene(240, 400, {cv::Rect(20, 20, 120, 120), cv::Rect(200, 20, 61, 80)}, 4);
    EXPECT_EQ(qxalgo::findBlobFrames(more).size(), 2u);
}

TEST(AutoFrameBlobs, ObjectsTooThinOrTooSmallGiveNothing) {
    // The opening removes objects of at most 10 pixels across.
    auto bars = [](int width) {
        // Four bars 100 rows tall and 30 columns apart, each of the given width, on one noisy
        // background.
        return noisyScene(120, 120,
                          {cv::Rect(10, 10, width, 100), cv::Rect(40, 10, width, 100), cv::Rect(70, 10, width, 100),
                           cv::Rect(100, 10, width, 100)},
                          5);
    };
    // Bars 10 pixels wide vanish under the opening; 11 wide survive.
    EXPECT_TRUE(qxalgo::findBlobFrames(bars(10)).empty());
    const std::vector<ROI> kept = qxalgo::findBlobFrames(bars(11));
    ASSERT_EQ(kept.size(), 4u);
    // The bars all start on row 10, so the row scan meets them left to right and the fourth is the
    // one at x = 100; its box ends one past, at 111 and 110.
    EXPECT_TRUE(sameFrame(kept[3], roi(100, 10, 111, 110))) << show(kept[3]);
    // The largest blob must cover 5 % of the image: 720 of 14400 pixels does.
    EXPECT_EQ(qxalgo::findBlobFrames(noisyScene(120, 120, {cv::Rect(30, 30, 24, 30)}, 5)).size(), 1u);
    // 24 by 30 = 720 pixels is exactly 5 % of 14400 and passes; 23 by 30 = 690 does not.
    EXPECT_TRUE(qxalgo::findBlobFrames(noisyScene(120, 120, {cv::Rect(30, 30, 23, 30)}, 5)).empty());
    // Only the values 0 and 255: the threshold is 0 and the dark class is empty.
    cv::Mat twoLevels(100, 100, CV_8UC1, cv::Scalar(0));
    twoLevels(cv::Rect(20, 20, 50, 50)).setTo(255);
    EXPECT_TRUE(qxalgo::findBlobFrames(twoLevels).empty());
    // Width or height 1 cannot be split into strips.
    EXPECT_THROW(qxalgo::findBlobFrames(cv::Mat(50, 1, CV_8UC1, cv::Scalar(9))), imageException);
    // A picture one pixel wide or tall makes the library throw its imageException.
    EXPECT_THROW(qxalgo::findBlobFrames(cv::Mat(1, 50, CV_8UC1, cv::Scalar(9))), imageException);
}

namespace {

// A dark level D everywhere, a rectangle at level B, and a sprinkling of D + 1 inside the
// rectangle, so that the threshold falls at D + 1 and the class means are exactly
// a = D and b = B - 1.
cv::Mat separationScene(int rows, int cols, cv::Rect object, int D, int B) {
    cv::Mat mat(rows, cols, CV_8UC1, cv::Scalar(D));
    mat(object).setTo(B);
    // Ten specks step 9 rows and 7 columns at a time, wrapping inside the rectangle less a 2-pixel
    // margin, so every speck lands inside it; for a 60 by 60 object the row is y + 2 + (9 i mod
    // 56).
    for (int i = 0; i < 10; ++i)
        mat.at<uint8_t>(object.y + 2 + (9 * i) % (object.height - 4), object.x + 2 + (7 * i) % (object.width - 4)) =
            static_cast<uint8_t>(D + 1);
    return mat;
}

}  // namespace

TEST(AutoFrameBlobs, SeparationTests) {
    struct Case {
        const char* name;
        int rows, cols;
        cv::Rect object;
        int D, B;
        bool found;
    };
    // In this table, found cases meet b >= 3a and b >= a + 64: a = 30, b = 94 meets both with
    // equality and b = 93 fails the second. The dark share cases place the lower bound between 9 %
    // and 10 %: a 100 by 90 object leaves 1000 of 10000 pixels dark.
    const Case cases[] = {
        {"a = 40, b = 110: 3a > b", 100, 100, cv::Rect(20, 20, 60, 60), 40, 111, false},
        {"a = 30, b = 94: both bounds met exactly", 100, 100, cv::Rect(20, 20, 60, 60), 30, 95, true},
        {"a = 30, b = 93: a + 64 > b", 100, 100, cv::Rect(20, 20, 60, 60), 30, 94, false},
        {"a = 20, b = 84", 100, 100, cv::Rect(20, 20, 60, 60), 20, 85, true},
        {"a = 20, b = 83", 100, 100, cv::Rect(20, 20, 60, 60), 20, 84, false},
        {"dark share 95 %", 100, 100, cv::Rect(40, 40, 25, 20), 10, 200, true},
        {"dark share 10 %", 100, 100, cv::Rect(0, 10, 100, 90), 10, 200, true},
        {"dark share 9 %", 100, 100, cv::Rect(0, 9, 100, 91), 10, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat mat = separationScene(c.rows, c.cols, c.object, c.D, c.B);
        // The premises of the case: threshold D + 1 on the whole image.
        Bitmap_Image::Image image(static_cast<uint32_t>(c.cols), static_cast<uint32_t>(c.rows));
        // The picture is copied into the library's bitmap row by row so its own threshold can
        // confirm the case's premise before the blob step is judged.
        for (int r = 0; r < c.rows; ++r)
            std::copy(mat.ptr<uint8_t>(r), mat.ptr<uint8_t>(r) + c.cols, image.data() + r * c.cols);
        ASSERT_EQ(Image_Function::GetThreshold(Image_Function::Histogram(image)), c.D + 1);

        const std::vector<ROI> frames = qxalgo::findBlobFrames(mat);
        if (!c.found) {
            EXPECT_TRUE(frames.empty()) << show(frames);
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        // The expected box ends one past the object, cut back to the last pixel: an object 100
        // wide from x = 0 gives min(100, 99) = 99.
        const ROI want = roi(c.object.x, c.object.y, std::min(c.object.x + c.object.width, c.cols - 1),
                             std::min(c.object.y + c.object.height, c.rows - 1));
        EXPECT_TRUE(sameFrame(frames[0], want)) << show(frames[0]);
    }
}

TEST(AutoFrameBlobs, StripThresholdsMustAgreeWithinFive) {
    // The lower part of the picture is lifted by k grey levels, which moves the thresholds
    // of the strips apart. The blob step goes on exactly when their spread is at most 5.
    bool sawFive = false, sawMore = false;
    for (int k = 0; k <= 40; ++k) {
        cv::Mat mat = noisyScene(150, 150, {cv::Rect(30, 30, 90, 90)}, 6);
        // rowRange shares the picture's data, so this lifts rows 100..149 of mat itself; 8-bit
        // addition saturates at 255.
        mat.rowRange(100, 150) += cv::Scalar(k);
        Bitmap_Image::Image image(150, 150);
        for (int r = 0; r < 150; ++r) std::copy(mat.ptr<uint8_t>(r), mat.ptr<uint8_t>(r) + 150, image.data() + r * 150);
        // The four strips are the top and bottom two thirds (rows 0..99 and 50..149) and the left
        // and right two thirds (columns 0..99 and 50..149), given as x, y, width, height.
        const int strips[4] = {
            Image_Function::GetThreshold(Image_Function::Histogram(image, 0, 0, 150, 100)),
            Image_Function::GetThreshold(Image_Function::Histogram(image, 0, 50, 150, 100)),
            Image_Function::GetThreshold(Image_Function::Histogram(image, 0, 0, 100, 150)),
            Image_Function::GetThreshold(Image_Function::Histogram(image, 50, 0, 100, 150)),
        };
        // The spread is the largest strip threshold minus the smallest; the blob step must answer
        // exactly when it is at most 5.
        const int spread = *std::max_element(strips, strips + 4) - *std::min_element(strips, strips + 4);
        const bool found = !qxalgo::findBlobFrames(mat).empty();
        if (spread > 5) {
            EXPECT_FALSE(found) << "k " << k << " spread " << spread;
            sawMore = true;
        } else {
            EXPECT_TRUE(found) << "k " << k << " spread " << spread;
            sawFive = sawFive || spread == 5;
        }
    }
    // Both flags must be set, so the sweep over k is seen to reach a spread of exactly 5 and to
    // pass beyond it.
    EXPECT_TRUE(sawFive);
    EXPECT_TRUE(sawMore);
}

// ---------------------------------------------------------------- frame detection

TEST(AutoFrameDetection, ACleanTwoLevelRectangleIsFoundByTheContourPath) {
    // The contour path works at 300 pixels on the longer side: at that size the frame is
    // within 2 pixels; larger images are within 2 pixels of the working scale.
    struct Case {
        int rows, cols;
        cv::Rect object;
    };
    // Each case is a picture and one bright rectangle on a flat dark level, with no noise.
    const Case cases[] = {
        {300, 300, cv::Rect(40, 60, 200, 150)},
        {200, 300, cv::Rect(30, 25, 230, 140)},
        {300, 250, cv::Rect(100, 40, 120, 220)},
        {400, 600, cv::Rect(100, 80, 380, 250)},
        {1000, 1500, cv::Rect(300, 200, 800, 600)},
        {582, 400, cv::Rect(60, 100, 250, 380)},  // longer side scaled to 299
        {300, 300, cv::Rect(5, 60, 291, 150)},    // 97 % of the width, half the height: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows);
        cv::Mat mat(c.rows, c.cols, CV_8UC1, cv::Scalar(30));
        mat(c.object).setTo(200);
        const Detection d = detect(mat, qxalgo::ImageMode_Chemi);
        EXPECT_TRUE(usedContours(d));
        expectInside(d.frames, c.cols, c.rows);
        ASSERT_EQ(d.frames.size(), 1u) << show(d.frames);
        // The slack grows with the scale-down: a 1500-wide picture is worked at 300, a factor of
        // 5, so the tolerance is 2 * 5 = 10 pixels; pictures up to 300 get 2.
        const double tolerance = 2.0 * std::max(1.0, std::max(c.rows, c.cols) / 300.0);
        const ROI& f = d.frames[0];
        EXPECT_NEAR(f.x1, c.object.x, tolerance) << show(f);
        EXPECT_NEAR(f.y1, c.object.y, tolerance) << show(f);
        // The contour path reports the last pixel of the object, width - 1 past its start, not one
        // past as the blob step does.
        EXPECT_NEAR(f.x2, c.object.x + c.object.width - 1, tolerance) << show(f);
        EXPECT_NEAR(f.y2, c.object.y + c.object.height - 1, tolerance) << show(f);
    }
}

TEST(AutoFrameDetection, TheContourPathReportsItsSteps) {
    cv::Mat mat(300, 300, CV_8UC1, cv::Scalar(30));
    mat(cv::Rect(40, 60, 200, 150)).setTo(200);
    // An angle of 0.25 degrees is reported in the log, which the test expects in its place among
    // the steps.
    const Detection d = detect(mat, qxalgo::ImageMode_Chemi, 0.25f);
    ASSERT_EQ(d.frames.size(), 1u);
    const std::string frame = "[" + std::to_string(d.frames[0].x1) + ", " + std::to_string(d.frames[0].y1) + "], [" +
                              std::to_string(d.frames[0].x2) + ", " + std::to_string(d.frames[0].y2) + "]";
    const char* const inOrder[] = {
        " --- Frame detection: input image type is 0, width 300, height 300\n",
        "After Canny, image.type: 0\n",
        "ratation_angle: 0.25 degree\n",
        "contours_all.size(): ",
        "Computed rotate angle for each frame:\nframe[0], angle: 0.000\n",
        "scale_factor: 1\ncontours.size(): 1\n",
        "roi_ratio_wh: ",
        "max_width: 285\nmax_height: 285\nvalid contour\n",
        "before filterROI, roi_list.size(): 1\n",
        "i: 0\n",
        "add 1st roi\n",
        " --- Frame detection: the number of frames after filtering ROI is 1\n",
    };
    // Each line is searched for from just after the previous match, so the lines must appear in
    // this order, though other text may lie between them.
    size_t at = 0;
    for (const char* line : inOrder) {
        const size_t found = d.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << d.log;
        at = found + 1;
    }
    // The per-frame report line is built from the frame actually found, as "[x1, y1], [x2, y2]".
    EXPECT_NE(d.log.find("  --- frame 1: " + frame + "\n"), std::string::npos) << d.log;
}

TEST(AutoFrameDetection, ANoisyBackgroundIsHandledByTheBlobStep) {
    const cv::Mat mat = noisyScene(400, 600, {cv::Rect(120, 70, 300, 250)}, 9);
    // On a noisy background the blob step answers and returns its one-past box, 120 + 300 = 420
    // and 70 + 250 = 320.
    const Detection d = detect(mat, qxalgo::ImageMode_Fluo);
    EXPECT_FALSE(usedContours(d));
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_TRUE(sameFrame(d.frames[0], roi(120, 70, 420, 320))) << show(d.frames[0]);
    // The blob result is returned as it is: no final report.
    EXPECT_EQ(d.log.find("the number of frames after filtering"), std::string::npos);
    // The whole log is the header line: the blob step prints nothing of its own.
    EXPECT_EQ(d.log, " --- Frame detection: input image type is 0, width 600, height 400\n");
}

TEST(AutoFrameDetection, ARectangleAtTheRightAndBottomEdgesGivesAFrameInside) {
    const cv::Mat noisy = noisyScene(300, 400, {cv::Rect(200, 120, 200, 180)}, 10);
    Detection d = detect(noisy, qxalgo::ImageMode_Chemi);
    ASSERT_EQ(d.frames.size(), 1u);
    expectInside(d.frames, 400, 300);
    // The blob box, one past at 400 and 300, is cut back to the last column and row.
    EXPECT_TRUE(sameFrame(d.frames[0], roi(200, 120, 399, 299))) << show(d.frames[0]);

    cv::Mat clean(300, 400, CV_8UC1, cv::Scalar(20));
    clean(cv::Rect(200, 120, 200, 180)).setTo(220);
    d = detect(clean, qxalgo::ImageMode_Chemi);
    // The same rectangle on a clean background goes through the contour path, and its frames must
    // still lie inside.
    EXPECT_TRUE(usedContours(d));
    expectInside(d.frames, 400, 300);
}

TEST(AutoFrameDetection, WhenNothingPassesTheFrameIsTheWholeImage) {
    struct Case {
        const char* name;
        cv::Mat mat;
        std::vector<qxalgo::ImageMode> modes;
    };
    cv::Mat sliver(240, 320, CV_8UC1, cv::Scalar(30));
    sliver(cv::Rect(10, 100, 300, 5)).setTo(200);  // too flat for the shape test
    cv::Mat small(240, 320, CV_8UC1, cv::Scalar(30));
    // 30 by 30 = 900 pixels against 320 * 240 / 16 = 4800.
    small(cv::Rect(100, 100, 30, 30)).setTo(200);  // below a sixteenth of the area
    cv::Mat large(240, 320, CV_8UC1, cv::Scalar(30));
    // 312 of 320 columns and 232 of 240 rows, each about 97 %.
    large(cv::Rect(4, 4, 312, 232)).setTo(200);  // 97 % of both sides
    const Case cases[] = {
        {"uniform", cv::Mat(240, 320, CV_8UC1, cv::Scalar(77)), {qxalgo::ImageMode_Chemi, qxalgo::ImageMode_Vis}},
        {"a flat sliver", sliver, {qxalgo::ImageMode_Chemi}},
        {"a small square", small, {qxalgo::ImageMode_Chemi, qxalgo::ImageMode_Vis}},
        {"nearly the whole image", large, {qxalgo::ImageMode_Chemi}},
    };
    for (const Case& c : cases) {
        for (qxalgo::ImageMode mode : c.modes) {
            SCOPED_TRACE(::testing::Message() << c.name << " mode " << mode);
            const Detection d = detect(c.mat, mode);
            ASSERT_EQ(d.frames.size(), 1u) << show(d.frames);
            // For 320 by 240, the whole-image fallback frame is (0, 0, 319, 239), inclusive of the
            // last pixel.
            EXPECT_TRUE(sameFrame(d.frames[0], roi(0, 0, 319, 239))) << show(d.frames[0]);
            EXPECT_NE(d.log.find(" --- Frame detection: the number of frames after filtering ROI is 1\n"
                                 "  --- frame 1: [0, 0], [319, 239]\n"),
                      std::string::npos);
        }
    }
}

TEST(AutoFrameDetection, VisModeInvertsAndKeepsTheGivenFrames) {
    // A dark rectangle on a light background: inverted, it is a bright one. The blob step
    // does not run, and the given frame joins the overlap filter.
    cv::Mat mat = noisyScene(300, 400, {cv::Rect(80, 60, 220, 170)}, 12);
    // Inverting makes the dark rectangle bright on a dark background, the form the detector looks
    // for.
    mat = 255 - mat;
    // The given frame lies away from the object, so it reaches the output as the second frame.
    const Detection d = detect(mat, qxalgo::ImageMode_Vis, 0.0f, {roi(350, 250, 390, 290)});
    EXPECT_NE(d.log.find("VIS\n"), std::string::npos);
    EXPECT_TRUE(usedContours(d));
    expectInside(d.frames, 400, 300);
    ASSERT_EQ(d.frames.size(), 2u) << show(d.frames);
    EXPECT_NEAR(d.frames[0].x1, 80, 3);
    EXPECT_NEAR(d.frames[0].y1, 60, 3);
    EXPECT_NEAR(d.frames[0].x2, 299, 3);
    EXPECT_NEAR(d.frames[0].y2, 229, 3);
    // The given frame comes back unchanged after the detected one.
    EXPECT_TRUE(sameFrame(d.frames[1], roi(350, 250, 390, 290)));
}

TEST(AutoFrameDetection, AnUndecodableImageLeavesTheFramesAlone) {
    const std::vector<ROI> given{roi(1, 2, 3, 4)};
    for (qxalgo::ImageMode mode : {qxalgo::ImageMode_Chemi, qxalgo::ImageMode_Vis}) {
        std::vector<ROI> frames = given;
        testsupport::StdoutCapture capture;
        // An empty image cannot be decoded: the detector prints that it found none and leaves the
        // given frames as they were, in both modes.
        AutoFrame().runAutoFrameDetection(qxalgo::Image(), frames, 0.0f, mode);
        const std::string log = capture.text();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(sameFrame(frames[0], given[0]));
        EXPECT_NE(log.find("image is not found\n"), std::string::npos);
    }
}

TEST(AutoFrameDetection, AnImageOneColumnWideEndsWithTheLibrarysException) {
    const cv::Mat mat(80, 1, CV_8UC1, cv::Scalar(50));
    std::vector<ROI> frames;
    testsupport::StdoutCapture capture;
    try {
        AutoFrame().runAutoFrameDetection(imageOf(mat), frames, 0.0f, qxalgo::ImageMode_Chemi);
        ADD_FAILURE() << "no exception";
    } catch (const imageException& e) {
        // The library's exception reaches the caller with its own message; stdout is captured only
        // to keep the output quiet.
        EXPECT_STREQ(e.what(), "Bad input parameters in image function");
    }
}

TEST(AutoFrameDetection, APictureTooFlatToScaleEndsWithOpenCvsException) {
    // 400 x 1 scales to 300 x 0, which OpenCV refuses; in Vis mode the blob step, which
    // would refuse it first, does not run.
    const cv::Mat mat(1, 400, CV_8UC1, cv::Scalar(50));
    std::vector<ROI> frames;
    testsupport::StdoutCapture capture;
    // Vis mode is used so the blob step, which would refuse the picture first, is skipped.
    EXPECT_THROW(AutoFrame().runAutoFrameDetection(imageOf(mat), frames, 0.0f, qxalgo::ImageMode_Vis), cv::Exception);
}

TEST(AutoFrameDetection, FramesFarOutsideAreFilteredWithoutOverflow) {
    // Frames handed in by a caller are not checked; extreme ones must not overflow.
    std::vector<ROI> in{roi(-2000000000, -2000000000, 2000000000, 2000000000), roi(0, 0, 10, 10)}, out;
    testsupport::StdoutCapture capture;
    AutoFrame().filterROI(in, out);
    capture.text();
    // The huge frame's area cannot fit in 32 bits, since a side of 4e9 pixels overflows an int; it
    // must still be handled as the larger frame, keeping it and dropping the small one inside it.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].x1, -2000000000);
}

TEST(AutoFrameDetection, HalfADegreeDoesNotTurnTheEdges) {
    cv::Mat mat(300, 400, CV_8UC1, cv::Scalar(30));
    mat(cv::Rect(100, 70, 200, 160)).setTo(200);
    const Detection straight = detect(mat, qxalgo::ImageMode_Vis);
    // Angles of at most half a degree in magnitude leave the picture unturned, so the frame equals
    // the straight one.
    const Detection half = detect(mat, qxalgo::ImageMode_Vis, 0.5f);
    const Detection minusHalf = detect(mat, qxalgo::ImageMode_Vis, -0.5f);
    // At 0.51 degrees the picture is turned, and the frame changes accordingly.
    const Detection turned = detect(mat, qxalgo::ImageMode_Vis, 0.51f);
    ASSERT_EQ(straight.frames.size(), 1u);
    ASSERT_EQ(half.frames.size(), 1u);
    ASSERT_EQ(minusHalf.frames.size(), 1u);
    EXPECT_TRUE(sameFrame(straight.frames[0], half.frames[0]));
    EXPECT_TRUE(sameFrame(straight.frames[0], minusHalf.frames[0]));
    // Turned, the frame is in the coordinates of the larger turned picture.
    ASSERT_FALSE(turned.frames.empty());
    EXPECT_FALSE(sameFrame(straight.frames[0], turned.frames[0])) << show(turned.frames);
    EXPECT_NE(turned.log.find("ratation_angle: 0.51 degree\n"), std::string::npos);
    expectInside(turned.frames, 400, 300);
}

// ---------------------------------------------------------------- accuracy on generated captures

namespace {

// One generated capture: how it is built, how it is turned, what the detector is told, and which
// path and accuracy are expected.
struct AccuracyCase {
    const char* name;
    int membranes;
    double noise;
    double surroundings;  // membranes are at 20000
    double sceneTurnDeg;  // the whole scene turned by this angle
    double laneTiltDeg;
    qxalgo::ImageMode mode;
    // When set, detection is given the opposite of the scene's turn, and the truth is mapped into
    // the straightened picture's coordinates.
    bool straighten;  // pass -turn so that the contour path turns the picture back
    uint64_t seed;
    bool blobs;       // which path is expected to answer
    // When set, the path check is skipped; the frame count and corner accuracy are still checked.
    bool eitherPath;  // noise decides which path answers
    double bound;     // worst corner error allowed, pixels
};

struct Box {
    // Both corners are inclusive pixels, as the contour path reports them.
    double x1, y1, x2, y2;  // inclusive pixel coordinates
};

// The box of four points given in pixel-edge coordinates, as inclusive pixels.
Box boxOf(const std::vector<cv::Point2d>& edges) {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const cv::Point2d& p : edges) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Edges are pixel boundaries, so the last pixel is the largest edge minus one: edges 10..20
    // cover pixels 10..19.
    return {minX, minY, maxX - 1.0, maxY - 1.0};
}

std::vector<cv::Point2d> edgeCorners(const testsupport::TrueFrame& f) {
    // Inclusive pixel x2 has its right edge at x2 + 1, so the four corners are taken on pixel
    // edges.
    return {
        {double(f.x1), double(f.y1)}, {f.x2 + 1.0, double(f.y1)}, {double(f.x1), f.y2 + 1.0}, {f.x2 + 1.0, f.y2 + 1.0}};
}

// Pixel-edge points through an OpenCV affine matrix, which works on pixel centres.
std::vector<cv::Point2d> transformEdges(const std::vector<cv::Point2d>& points, const cv::Mat& M) {
    std::vector<cv::Point2d> out;
    for (const cv::Point2d& p : points) {
        // OpenCV's matrix maps pixel centres, and a pixel edge lies half a pixel before its
        // centre, so points shift by 0.5 into centre coordinates and back after the map.
        const double x = p.x - 0.5, y = p.y - 0.5;
        out.push_back({M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2) + 0.5,
                       M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2) + 0.5});
    }
    return out;
}

// Where pixel-edge points of the input land in the coordinates of the picture that the
// contour path straightens by `angle`: scaled to its working size, turned on its
// enlarged canvas, cut back to the turned picture and scaled back.
std::vector<cv::Point2d> straightened(const std::vector<cv::Point2d>& points, int cols, int rows, float angle) {
    // For the 900 by 600 captures, s = 300 / 900, so w = 300 and h = 200.
    const float s = 300.0f / static_cast<float>(std::max(rows, cols));
    const int w = static_cast<int>(static_cast<float>(cols) * s), h = static_cast<int>(static_cast<float>(rows) * s);
    // D is the truncated diagonal of the working picture: sqrt(300^2 + 200^2) = 360.55 gives 360,
    // so the working picture sits at left 30 and top 80 on a 360-square canvas.
    const int D = static_cast<int>(std::sqrt(double(w) * w + double(h) * h));
    // The halves are integer divisions before becoming doubles, so an odd margin drops its half
    // pixel.
    const double left = (D - w) / 2, top = (D - h) / 2;
    // The turn is about the canvas centre (180, 180) for the example sizes.
    const cv::Mat M = cv::getRotationMatrix2D(cv::Point2f(D * 0.5f, D * 0.5f), angle, 1.0);
    auto turn = [&](double x, double y) {
        return cv::Point2d(M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2),
                           M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2));
    };
    // The lowest turned corner, truncated to an integer, is where the turned picture is cut from
    // the canvas; points are measured from it.
    double minX = 1e9, minY = 1e9;
    for (const cv::Point2d& c : {turn(left, top), turn(left + w, top), turn(left, top + h), turn(left + w, top + h)}) {
        minX = std::min(minX, c.x);
        minY = std::min(minY, c.y);
    }
    std::vector<cv::Point2d> out;
    for (const cv::Point2d& p : points) {
        const cv::Point2d t = turn(p.x * w / cols + left, p.y * h / rows + top);
        // Dividing by s returns from working pixels to the input's scale, for example multiplying
        // by 3 for 900-wide captures.
        out.push_back({(t.x - static_cast<int>(minX)) / s, (t.y - static_cast<int>(minY)) / s});
    }
    return out;
}

// The worst of the four coordinate errors, so one bad edge fails the case even when the others are
// exact.
double cornerError(const ROI& found, const Box& truth) {
    return std::max({std::fabs(found.x1 - truth.x1), std::fabs(found.y1 - truth.y1), std::fabs(found.x2 - truth.x2),
                     std::fabs(found.y2 - truth.y2)});
}

// Intersection over union of a found frame and a true box, using x2 - x1 as width; disjoint or
// edge-touching boxes give 0.
double overlapShare(const ROI& a, const Box& b) {
    const double w = std::min<double>(a.x2, b.x2) - std::max<double>(a.x1, b.x1);
    const double h = std::min<double>(a.y2, b.y2) - std::max<double>(a.y1, b.y1);
    if (w <= 0 || h <= 0) return 0.0;
    const double areaA = double(a.x2 - a.x1) * (a.y2 - a.y1), areaB = (b.x2 - b.x1) * (b.y2 - b.y1);
    return w * h / (areaA + areaB - w * h);
}

}  // namespace

TEST(AutoFrameAccuracy, GeneratedCaptures) {
    // The blob step works at full resolution; the contour path at 300 pixels on the
    // longer side, here a third: 2 working pixels are 6 image pixels, and a picture turned
    // back by the contour path has its edges smeared by about one working pixel more.
    const double blobBound = 1.5, contourBound = 6.0, turnedBound = 9.0;
    // The bounds follow from the 3-times scale-down: 2 working pixels are 6 image pixels, and the
    // turned bound allows one working pixel more, 9.
    const qxalgo::ImageMode chemi = qxalgo::ImageMode_Chemi, vis = qxalgo::ImageMode_Vis;
    const double dark = 3000, light = 45000;
    // clang-format off
    // name, membranes, noise, surroundings, scene turned by, lanes tilted by, mode, straighten, seed,
    // blob path expected, either path, bound
    const AccuracyCase cases[] = {
        {"one membrane, clean",              1, 0,  dark,  0,    0, chemi, false, 1, false, false, contourBound},
        {"one membrane, noise 5",            1, 5,  dark,  0,    0, chemi, false, 1, true,  false, blobBound},
        {"one membrane, noise 15",           1, 15, dark,  0,    0, chemi, false, 1, true,  false, blobBound},
        {"one membrane, lanes tilted 3 deg", 1, 3,  dark,  0,    3, chemi, false, 1, true,  true,  contourBound},
        {"two membranes, noise 3",           2, 3,  dark,  0,    0, chemi, false, 1, true,  false, blobBound},
        {"two membranes, noise 10",          2, 10, dark,  0,    0, chemi, false, 2, true,  false, blobBound},
        {"one membrane turned 1.5 deg",      1, 3,  dark,  1.5,  0, chemi, false, 1, true,  false, blobBound},
        {"one membrane turned -3 deg",       1, 3,  dark,  -3,   0, chemi, false, 1, true,  false, blobBound},
        {"two membranes turned 2 deg",       2, 3,  dark,  2,    0, chemi, false, 1, true,  false, blobBound},
        {"light surroundings",               1, 3,  light, 0,    0, chemi, false, 1, false, false, contourBound},
        {"Vis, dark surroundings",           1, 3,  dark,  0,    0, vis,   false, 1, false, false, contourBound},
        {"Vis, light surroundings",          1, 3,  light, 0,    0, vis,   false, 1, false, false, contourBound},
        {"Vis, two membranes",               2, 3,  dark,  0,    0, vis,   false, 1, false, false, contourBound},
        {"Vis, turned 2 deg, straightened",  1, 3,  dark,  2,    0, vis,   true,  1, false, false, turnedBound},
        {"Vis, turned -3 deg, straightened", 1, 3,  dark,  -3,   0, vis,   true,  1, false, false, turnedBound},
    };
    // clang-format on

    const int W = 900, H = 600;
    std::ostringstream table;
    table << "\nframe accuracy (900 x 600 captures): path, worst corner error in pixels per membrane, frames\n";
    for (const AccuracyCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CapturePlan plan;
        plan.width = W;
        plan.height = H;
        // The membranes' true frames come from the layout and are returned with the capture for
        // comparison.
        plan.frames = testsupport::layoutMembranes(W, H, c.membranes, 6, 4);
        plan.background = 20000;
        plan.surroundings = c.surroundings;
        plan.bandPeak = 15000;
        plan.noise = c.noise;
        plan.tiltDeg = c.laneTiltDeg;
        plan.seed = c.seed;
        const testsupport::Capture capture = testsupport::generateCapture(plan);

        cv::Mat channel = capture.channels[0];
        // The matrix is built even for a zero turn, where it is the identity, so the true frames
        // always pass through the same mapping as the picture; the turn is about the centre pixel
        // (449.5, 299.5).
        cv::Mat M = cv::getRotationMatrix2D(cv::Point2f((W - 1) / 2.0f, (H - 1) / 2.0f), c.sceneTurnDeg, 1.0);
        if (c.sceneTurnDeg != 0.0) {
            cv::Mat turned;
            cv::warpAffine(channel, turned, M, channel.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                           cv::Scalar(c.surroundings));
            channel = turned;
        }
        // Only straightened cases tell the detector to turn; the others pass zero, so a turned
        // scene is detected as it stands.
        const float angle = c.straighten ? static_cast<float>(-c.sceneTurnDeg) : 0.0f;
        const Detection d = detect(channel, c.mode, angle);
        expectInside(d.frames, W, H);

        if (!c.eitherPath) {
            EXPECT_EQ(usedContours(d), !c.blobs);
        }
        // One frame per membrane is expected, with no extras.
        EXPECT_EQ(d.frames.size(), capture.frames.size()) << show(d.frames);
        table << "  " << std::left << std::setw(36) << c.name << (usedContours(d) ? "contours" : "blobs   ");
        for (const testsupport::TrueFrame& f : capture.frames) {
            std::vector<cv::Point2d> corners = transformEdges(edgeCorners(f), M);
            if (c.straighten) corners = straightened(corners, W, H, angle);
            const Box truth = boxOf(corners);
            // Each true frame is matched to the found frame that overlaps it most; below half an
            // overlap it counts as missed and its corner error is not measured.
            const ROI* best = nullptr;
            for (const ROI& found : d.frames)
                if (best == nullptr || overlapShare(found, truth) > overlapShare(*best, truth)) best = &found;
            if (best == nullptr || overlapShare(*best, truth) < 0.5) {
                ADD_FAILURE() << "membrane missed";
                table << "  missed";
                continue;
            }
            const double error = cornerError(*best, truth);
            EXPECT_LE(error, c.bound) << show(*best);
            table << "  " << std::setw(5) << std::setprecision(3) << error;
        }
        table << "  (" << d.frames.size() << " frames: " << show(d.frames) << ")\n";
    }
    // The table goes to stdout outside any capture, so the accuracy of each path shows in the test
    // output.
    std::cout << table.str();
}

// The frames' blobs are those the library's own blob finder (8-connected region growing
// from the first pixel a row scan meets) gives: the same blobs, pixel counts and boxes,
// in the same order, on seeded pictures from a few sparse specks to dense noise with
// diagonal links, holes and blobs on every border.
TEST(AutoFrame, BinaryBlobsAreThoseOfTheRegionGrowingFinder) {
    // A fixed seed keeps the pictures the same on every run; sizes 1 by 1, 7 by 1 and 1 by 9
    // exercise pictures one pixel wide or tall.
    std::mt19937 rng(20261210);
    const std::vector<cv::Size> sizes = {{1, 1}, {7, 1}, {1, 9}, {40, 30}, {97, 61}, {256, 128}};
    for (const cv::Size& size : sizes)
        for (const int percent : {0, 3, 30, 45, 60, 100}) {
            SCOPED_TRACE(::testing::Message() << size << " " << percent << "%");
            cv::Mat binary(size, CV_8UC1);
            for (int r = 0; r < binary.rows; ++r)
                for (int c = 0; c < binary.cols; ++c)
                    binary.at<uchar>(r, c) = static_cast<int>(rng() % 100) < percent ? 255 : 0;
            // In the 30 % pictures wider than 20, a 2-pixel outline adds a ring with a hole.
            if (percent == 30 && size.width > 20) cv::rectangle(binary, cv::Rect(3, 3, 15, 12), 255, 2);  // a ring

            Bitmap_Image::Image bitmap(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), 1, 1);
            // The library bitmap's rows are rowSize() bytes apart, so each row of width bytes is
            // copied on its own rather than in one block.
            for (int r = 0; r < binary.rows; ++r)
                std::memcpy(bitmap.data() + static_cast<size_t>(r) * bitmap.rowSize(), binary.ptr(r),
                            static_cast<size_t>(size.width));
            Blob_Detection::BlobDetection finder;
            finder.find(bitmap, Blob_Detection::BlobParameters(), 1);

            const std::vector<qxalgo::BinaryBlob> blobs = qxalgo::binaryBlobs(binary);
            // The same number of blobs is required before they are compared one by one in order.
            ASSERT_EQ(blobs.size(), finder().size());
            for (size_t k = 0; k < blobs.size(); ++k) {
                Blob_Detection::BlobInfo& want = finder()[k];
                const Blob_Detection::BlobArea area = want.area();
                EXPECT_EQ(blobs[k].size, want.size()) << k;
                EXPECT_EQ(blobs[k].box.x1, static_cast<int>(area.left)) << k;
                EXPECT_EQ(blobs[k].box.y1, static_cast<int>(area.top)) << k;
                EXPECT_EQ(blobs[k].box.x2, static_cast<int>(area.right)) << k;
                EXPECT_EQ(blobs[k].box.y2, static_cast<int>(area.bottom)) << k;
            }
        }
}

// Frame detection reads a picture that keeps its pixels as plain 8-bit grey: that is the
// reading as stored of the TIFF those pixels encode to, byte for byte.
TEST(AutoFrame, GreyOfKeptPixelsIsTheirReadingAsStored) {
    cv::RNG rng(9);
    for (const int type : {CV_16UC1, CV_8UC1}) {
        for (const cv::Size& size : std::vector<cv::Size>{{1, 1}, {37, 21}, {640, 3}}) {
            // Each depth is filled over its full range, 0..65535 or 0..255, with sizes down to a
            // single pixel.
            cv::Mat m(size, type);
            rng.fill(m, cv::RNG::UNIFORM, 0, type == CV_16UC1 ? 65536 : 256);
            const qxalgo::Image image = imageOf(m);
            const cv::Mat plain = qxalgo::decodeImage(image, cvcompat::LOAD_GRAYSCALE);
            // The same image is decoded to grey twice, once as stored; the 8-bit results must
            // agree pixel for pixel.
            const cv::Mat asStored = qxalgo::decodeImage(image, cvcompat::LOAD_GRAYSCALE | cvcompat::LOAD_AS_STORED);
            ASSERT_EQ(plain.type(), CV_8UC1);
            ASSERT_EQ(asStored.type(), CV_8UC1);
            ASSERT_EQ(plain.size(), asStored.size());
            EXPECT_EQ(cv::countNonZero(plain != asStored), 0) << size;
        }
    }
}

// The strips' histograms of one pass are the counts of each strip on its own (the
// library's region histogram), for strips as frame detection cuts them and seeded ones.
TEST(AutoFrame, RegionHistogramsCountEachRegionsPixels) {
    std::mt19937 rng(4);
    for (const cv::Size& size : std::vector<cv::Size>{{3, 3}, {7, 2}, {100, 61}, {257, 130}, {1501, 5}}) {
        cv::Mat image(size, CV_8UC1);
        for (int r = 0; r < size.height; ++r)
            for (int c = 0; c < size.width; ++c) image.at<uchar>(r, c) = static_cast<uchar>(rng() % 256);
        const int W = size.width, H = size.height;
        // The first four regions are the strips frame detection cuts, then the whole image and an
        // empty region; for 100 by 61 the top strip is 40 rows and the second starts at row 20.
        std::vector<cv::Rect> regions = {{0, 0, W, 2 * H / 3}, {0, H / 3, W, 2 * H / 3}, {0, 0, 2 * W / 3, H},
                                         {W / 3, 0, 2 * W / 3, H},  {0, 0, W, H},           {0, 0, 0, 0}};
        for (int k = 0; k < 6; ++k) {
            const int x = static_cast<int>(rng() % W), y = static_cast<int>(rng() % H);
            // A random region starts inside the picture and has width 1..W - x and height 1..H -
            // y, so it never leaves the picture.
            regions.emplace_back(x, y, 1 + static_cast<int>(rng() % (W - x)), 1 + static_cast<int>(rng() % (H - y)));
        }
        Bitmap_Image::Image bitmap(static_cast<uint32_t>(W), static_cast<uint32_t>(H), 1, 1);
        for (int r = 0; r < H; ++r)
            std::memcpy(bitmap.data() + static_cast<size_t>(r) * bitmap.rowSize(), image.ptr(r), static_cast<size_t>(W));
        const std::vector<std::vector<uint32_t>> got = qxalgo::regionHistograms(image, regions);
        ASSERT_EQ(got.size(), regions.size());
        for (size_t k = 0; k < regions.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << size << " region " << regions[k]);
            const cv::Rect& r = regions[k];
            // The expected counts come from a direct pixel loop over the region, giving 256 bins.
            std::vector<uint32_t> want(256, 0u);
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) ++want[image.at<uchar>(y, x)];
            EXPECT_EQ(got[k], want);
            // The library is asked only for non-empty regions; the empty region is checked just
            // against the 256 zero bins of the direct count.
            if (r.area() > 0) {
                std::vector<uint32_t> library;
                Image_Function::Histogram(bitmap, static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y),
                                          static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height), library);
                EXPECT_EQ(got[k], library);
            }
        }
    }
}
