// Integer pixel geometry: conversions of computed coordinates, sub-matrix views, sums and
// convex polygons, against hand-computed values.
#include "PixelGeometry.h"

#include "OpenCvCompat.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

namespace pg = qxalgo::pixelgeometry;

// NaN is expected to map to 0 in every conversion tested below, whether to a pixel coordinate or
// to an int.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// This is the bound the pixel conversions saturate to, on both sides; the polygon tests below also
// use it as a corner far outside any image.
const int kLimit = 1048576;  // 2^20

// Truncation goes toward zero and rounding goes half away from zero (2.5 gives 3, -2.5 gives -3),
// and the limit applies to the converted result: 1048575.7 truncates to 1048575 but rounds to
// 1048576, exactly kLimit, while -1048576.9 rounds to -1048577 and clamps to -kLimit.
TEST(PixelGeometry, TruncationAndRoundingStayWithinTheLimit) {
    struct Case {
        double value;
        int trunc, round;
    };
    const Case cases[] = {
        {2.9, 2, 3},           {-2.9, -2, -3},        {2.5, 2, 3},           {-2.5, -2, -3},
        {2.49, 2, 2},          {0.0, 0, 0},           {-0.4, 0, 0},          {kNaN, 0, 0},
        {1e30, kLimit, kLimit}, {-1e30, -kLimit, -kLimit}, {kInf, kLimit, kLimit}, {-kInf, -kLimit, -kLimit},
        {1048575.7, 1048575, kLimit}, {-1048576.9, -kLimit, -kLimit},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pg::truncToPixel(c.value), c.trunc) << c.value;
        EXPECT_EQ(pg::roundToPixel(c.value), c.round) << c.value;
    }
}

// INT_MAX + 1 must still give kLimit, so the clamp has to act on the 64-bit value rather than on a
// result already narrowed to int.
TEST(PixelGeometry, SixtyFourBitValuesAreClampedToTheLimit) {
    struct Case {
        std::int64_t value;
        int want;
    };
    const Case cases[] = {{0, 0},         {5, 5},         {-7, -7},           {kLimit, kLimit},
                          {kLimit + 1, kLimit},           {-kLimit - 1, -kLimit},
                          {INT64_MAX, kLimit},            {INT64_MIN, -kLimit},
                          {static_cast<std::int64_t>(INT_MAX) + 1, kLimit}};
    for (const Case& c : cases) EXPECT_EQ(pg::clampToPixel(c.value), c.want) << c.value;
}

TEST(PixelGeometry, SaturationTruncatesTowardZeroWithinTheIntRange) {
    struct DoubleCase {
        double value;
        int want;
    };
    const DoubleCase doubles[] = {{-3.7, -3},         {3.7, 3},           {kNaN, 0},
                                  {1e20, INT_MAX},    {-1e20, INT_MIN},   {kInf, INT_MAX},
                                  {-kInf, INT_MIN},   {2147483646.9, 2147483646}, {2147483647.0, INT_MAX},
                                  {-2147483648.0, INT_MIN}, {-2147483647.9, -2147483647}};
    for (const DoubleCase& c : doubles) EXPECT_EQ(pg::saturateToInt(c.value), c.want) << c.value;

    // The long long overload clamps to [INT_MIN, INT_MAX], and INT_MIN itself passes through
    // unchanged.
    struct IntegerCase {
        long long value;
        int want;
    };
    const IntegerCase integers[] = {{42, 42},
                                    {LLONG_MAX, INT_MAX},
                                    {LLONG_MIN, INT_MIN},
                                    {static_cast<long long>(INT_MAX) + 1, INT_MAX},
                                    {static_cast<long long>(INT_MIN) - 1, INT_MIN},
                                    {INT_MIN, INT_MIN}};
    for (const IntegerCase& c : integers) EXPECT_EQ(pg::saturateToInt(c.value), c.want) << c.value;
}

// boxView takes inclusive corners x1, y1, x2, y2, so (1,1)-(3,2) is 3 wide and 2 high; v(1,2) is
// m(2,3), which holds 2 * 5 + 3 = 13.
TEST(PixelGeometry, BoxViewIsTheInclusiveBoxSharingTheMatrix) {
    cv::Mat m(4, 5, CV_8UC1);
    // Writing through data by index relies on a freshly allocated matrix being continuous, so
    // element i sits at row i / 5, column i % 5.
    for (int i = 0; i < 20; ++i) m.data[i] = static_cast<unsigned char>(i);
    const cv::Mat v = pg::boxView(m, 1, 1, 3, 2);
    ASSERT_EQ(v.size(), cv::Size(3, 2));
    EXPECT_EQ(v.data, m.ptr<unsigned char>(1) + 1);  // a view, not a copy
    EXPECT_EQ(v.at<unsigned char>(1, 2), 13);          // row 2, column 3 of m
    // (4,3) is the last column and row, so this box is the whole 5 x 4 matrix.
    EXPECT_EQ(pg::boxView(m, 0, 0, 4, 3).size(), m.size());
    // A box one short of a pixel is empty and allowed, also at the far edges.
    EXPECT_TRUE(pg::boxView(m, 2, 1, 1, 2).empty());
    // Here x2 = x1 - 1 gives width 0, and x1 = 5 equals cols, so an empty box may start one past
    // the last pixel.
    EXPECT_TRUE(pg::boxView(m, 5, 4, 4, 3).empty());
}

// Every case must throw cv::Exception with StsAssert; (3,0)-(1,3) has width -1, and the inclusive
// width x2 - x1 + 1 of INT_MIN..INT_MAX does not fit an int, yet it must still be rejected this
// way.
TEST(PixelGeometry, BoxViewOutsideTheMatrixRaisesTheSubMatrixAssertion) {
    const cv::Mat m(4, 5, CV_8UC1, cv::Scalar(0));
    struct Case {
        int x1, y1, x2, y2;
    };
    // Past each edge, reversed by two, and extremes whose width or height would wrap an int.
    const Case cases[] = {{-1, 0, 2, 2},          {0, -1, 2, 2},           {0, 0, 5, 3},           {0, 0, 4, 4},
                          {3, 0, 1, 3},           {0, 0, INT_MAX, 3},      {INT_MIN, 0, INT_MAX, 3},
                          {0, INT_MIN, 4, INT_MAX}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}};
    for (const Case& c : cases) {
        try {
            pg::boxView(m, c.x1, c.y1, c.x2, c.y2);
            // This is reached only when boxView returns normally, which is a failure for every
            // case in the table.
            ADD_FAILURE() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2 << ": no error";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert) << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
        }
    }
}

// The expected 16777316 is reachable only if the sum is accumulated in a wider type than the float
// pixels.
TEST(PixelGeometry, PixelSumsAreExactWhereSinglePrecisionLosesUnits) {
    // 2^24 and a hundred ones: a float sum stays at 2^24, the true sum is 2^24 + 100.
    cv::Mat row(1, 101, CV_32FC1, cv::Scalar(1.0f));
    row.at<float>(0, 0) = 16777216.0f;
    EXPECT_EQ(pg::sumOfPixels(row), 16777316.0);
    // A view counts only its own pixels: 3 x 2 of a matrix of 1..20.
    cv::Mat m(4, 5, CV_32FC1);
    // Pixel (r, c) holds 5r + c + 1, so the 3 x 2 view at (1,1) covers 7, 8, 9 and 12, 13, 14,
    // which sum to 63.
    for (int i = 0; i < 20; ++i) m.at<float>(i / 5, i % 5) = static_cast<float>(i + 1);
    EXPECT_EQ(pg::sumOfPixels(m(cv::Rect(1, 1, 3, 2))), 7.0 + 8 + 9 + 12 + 13 + 14);
    // An empty matrix sums to 0, while a double-precision matrix is rejected with cv::Exception.
    EXPECT_EQ(pg::sumOfPixels(cv::Mat()), 0.0);
    EXPECT_THROW(pg::sumOfPixels(cv::Mat(2, 2, CV_64FC1, cv::Scalar(1))), cv::Exception);
}

// The result carries the polygon's bounding box clipped to the image, a mask of that box's size,
// and the count of covered pixels; corners on the boundary count as covered.
TEST(PixelGeometry, ConvexPolygonsCoverTheirPixelsClippedToTheImage) {
    const cv::Size size(10, 8);
    struct Case {
        std::array<cv::Point, 4> corners;
        std::int64_t pixels;
        cv::Rect box;
    };
    // The kLimit corners must still yield all 10 x 8 = 80 pixels, and a polygon wholly outside the
    // image gives a default, empty Rect and a 0 x 0 mask.
    const Case cases[] = {
        // x 2..5, y 2..4, boundary included: 4 x 3.
        {{cv::Point(2, 2), cv::Point(5, 2), cv::Point(5, 4), cv::Point(2, 4)}, 12, cv::Rect(2, 2, 4, 3)},
        // Reaching past the top left corner: what lies inside, x 0..3, y 0..2.
        {{cv::Point(-5, -5), cv::Point(3, -5), cv::Point(3, 2), cv::Point(-5, 2)}, 12, cv::Rect(0, 0, 4, 3)},
        // Far outside the image on every side: the whole image.
        {{cv::Point(-kLimit, -kLimit), cv::Point(kLimit, -kLimit), cv::Point(kLimit, kLimit),
          cv::Point(-kLimit, kLimit)},
         80, cv::Rect(0, 0, 10, 8)},
        // Wholly right of the image.
        {{cv::Point(20, 1), cv::Point(30, 1), cv::Point(30, 5), cv::Point(20, 5)}, 0, cv::Rect()},
        // One pixel.
        {{cv::Point(7, 6), cv::Point(7, 6), cv::Point(7, 6), cv::Point(7, 6)}, 1, cv::Rect(7, 6, 1, 1)},
    };
    for (const Case& c : cases) {
        const pg::ConvexPolygonMask p = pg::fillConvexPolygon(size, c.corners);
        ASSERT_EQ(p.mask.size(), c.box.size());  // the mask covers the box alone
        EXPECT_EQ(p.pixels, c.pixels) << c.corners[0];
        EXPECT_EQ(p.box, c.box) << c.corners[0];
        EXPECT_EQ(cv::countNonZero(p.mask), c.pixels) << c.corners[0];
    }
    // A zero-sized image gives an empty mask even for the in-range square.
    EXPECT_TRUE(pg::fillConvexPolygon(cv::Size(0, 0), cases[0].corners).mask.empty());
}

// The outside polygon's empty box sums to 0; the image must have the size passed to
// fillConvexPolygon, here 10 x 8.
TEST(PixelGeometry, SumUnderAMaskAddsThePixelsThePolygonCovers) {
    // Every pixel holds its column: over x 2..5 and three rows, 3 * (2 + 3 + 4 + 5) = 42.
    cv::Mat image(8, 10, CV_32FC1);
    // col(x) is a view, so setTo writes column x of image in place.
    for (int x = 0; x < image.cols; ++x) image.col(x).setTo(static_cast<float>(x));
    const pg::ConvexPolygonMask square =
        pg::fillConvexPolygon(image.size(), {cv::Point(2, 2), cv::Point(5, 2), cv::Point(5, 4), cv::Point(2, 4)});
    EXPECT_EQ(pg::sumUnderMask(image, square), 42.0);
    const pg::ConvexPolygonMask outside =
        pg::fillConvexPolygon(image.size(), {cv::Point(20, 1), cv::Point(30, 1), cv::Point(30, 5), cv::Point(20, 5)});
    EXPECT_EQ(pg::sumUnderMask(image, outside), 0.0);
    // The image must be the mask's size and one float channel.
    EXPECT_THROW(pg::sumUnderMask(cv::Mat(8, 9, CV_32FC1, cv::Scalar(1)), square), cv::Exception);
    EXPECT_THROW(pg::sumUnderMask(cv::Mat(8, 10, CV_8UC1, cv::Scalar(1)), square), cv::Exception);
}

}  // namespace

using namespace qxalgo::pixelgeometry;

namespace {

// Formats the corners in order, such as "(5,2)(9,2)(12,20)(8,20)", for failure messages.
std::string describe(const std::array<cv::Point, 4>& corners) {
    std::string text;
    for (const cv::Point& p : corners) text += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return text;
}

}  // namespace

// The box-sized mask against OpenCV filling the same corners into a whole-image mask:
// lanes inside the image, across each of its sides, far outside, at the coordinate limit,
// and degenerate ones (a point, a line, a sliver).
TEST(FillConvexPolygon, EqualsOpenCvsWholeImageFillOnItsBox) {
    const cv::Size size(37, 23);
    // Each value 1 + 100r + c is distinct and nonzero because c < 37, so a wrongly covered or
    // missed pixel changes the sum.
    cv::Mat values(size, CV_32FC1);
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c) values.at<float>(r, c) = static_cast<float>(1 + r * 100 + c);

    std::vector<std::array<cv::Point, 4>> table{
        {cv::Point(5, 2), cv::Point(9, 2), cv::Point(12, 20), cv::Point(8, 20)},
        {cv::Point(-6, -4), cv::Point(3, -4), cv::Point(40, 30), cv::Point(31, 30)},
        {cv::Point(30, 1), cv::Point(50, 1), cv::Point(47, 22), cv::Point(27, 22)},
        {cv::Point(4, 4), cv::Point(4, 4), cv::Point(4, 4), cv::Point(4, 4)},
        {cv::Point(2, 3), cv::Point(2, 3), cv::Point(30, 19), cv::Point(30, 19)},
        {cv::Point(-1048576, -1048576), cv::Point(1048576, -1048576), cv::Point(1048576, 1048576),
         cv::Point(-1048576, 1048576)},
        {cv::Point(-1048576, 5), cv::Point(1048576, 6), cv::Point(1048576, 7), cv::Point(-1048576, 6)},
        {cv::Point(100, 100), cv::Point(110, 100), cv::Point(110, 110), cv::Point(100, 110)},
        {cv::Point(-20, -9), cv::Point(-2, -9), cv::Point(-1, 40), cv::Point(-19, 40)},
    };
    // The fixed seed 7 makes the 400 random lanes the same on every run.
    std::mt19937 random(7);
    // near spans the 37 x 23 image and a margin around it, while far reaches thousands of pixels
    // away.
    std::uniform_int_distribution<int> near(-15, 50), far(-3000, 3000);
    for (int i = 0; i < 400; ++i) {
        // Lane-like quadrilaterals: a centre line with a half width at either end.
        const bool wide = i % 4 == 0;
        const int x1 = wide ? far(random) : near(random), y1 = near(random);
        const int x2 = wide ? far(random) : near(random), y2 = near(random);
        // half cycles through 0..6, so half 0 gives a quadrilateral of zero width, a line.
        const int half = i % 7;
        table.push_back({cv::Point(x1 - half, y1), cv::Point(x1 + half, y1), cv::Point(x2 + half, y2),
                         cv::Point(x2 - half, y2)});
    }

    for (const std::array<cv::Point, 4>& corners : table) {
        cv::Mat whole = cv::Mat::zeros(size, CV_8UC1);
        // OpenCV's fill with 8-connected edges and shift 0 gives the reference mask over the whole
        // image.
        cv::fillConvexPoly(whole, corners.data(), 4, cv::Scalar(255), cvcompat::LINE_8, 0);
        // All values are small integers, so the double sum is exact in any order and EXPECT_EQ can
        // compare it exactly.
        double expectedSum = 0.0;
        for (int r = 0; r < size.height; ++r)
            for (int c = 0; c < size.width; ++c)
                if (whole.at<unsigned char>(r, c)) expectedSum += values.at<float>(r, c);

        const ConvexPolygonMask polygon = fillConvexPolygon(size, corners);
        EXPECT_EQ(polygon.pixels, cv::countNonZero(whole)) << describe(corners);
        EXPECT_EQ(sumUnderMask(values, polygon), expectedSum) << describe(corners);
        // An empty box must mean OpenCV set no pixel; the checks that follow need a box.
        if (polygon.box.empty()) {
            EXPECT_EQ(cv::countNonZero(whole), 0) << describe(corners);
            continue;
        }
        ASSERT_EQ(polygon.mask.size(), polygon.box.size()) << describe(corners);
        // Clearing the box in a copy leaves only the reference pixels outside it, and there must
        // be none, so the box holds every filled pixel.
        cv::Mat outside = whole.clone();
        outside(polygon.box).setTo(0);
        EXPECT_EQ(cv::countNonZero(outside), 0) << describe(corners);
        // The infinity norm of the difference is 0 only when the mask matches the reference
        // exactly inside the box.
        EXPECT_EQ(cv::norm(whole(polygon.box), polygon.mask, cv::NORM_INF), 0.0) << describe(corners);
    }
}

// A zero-sized image gives 0 pixels and an empty box, and summing a 0 x 0 float image under it
// gives 0 without throwing.
TEST(FillConvexPolygon, AnEmptyImageHoldsNothing) {
    const std::array<cv::Point, 4> corners{cv::Point(0, 0), cv::Point(5, 0), cv::Point(5, 5), cv::Point(0, 5)};
    const ConvexPolygonMask polygon = fillConvexPolygon(cv::Size(0, 0), corners);
    EXPECT_EQ(polygon.pixels, 0);
    EXPECT_TRUE(polygon.box.empty());
    EXPECT_EQ(sumUnderMask(cv::Mat(0, 0, CV_32FC1), polygon), 0.0);
}
