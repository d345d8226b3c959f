// The square top-hat against OpenCV's own morphologyEx, bit for bit, on a seeded table of
// images and radii: grey levels as the measurements hold them, ties, edges, radii from 0 to
// beyond the image, views, and the values that go to OpenCV itself. The erosion along rows
// the same way against OpenCV's erode.
#include "ScopedState.h"
#include "SquareTopHat.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using qxalgo::erodeAlongRows;
using qxalgo::squareTopHat;

// What the measurements did before: OpenCV's top-hat with the square, radius capped.
cv::Mat openCvTopHat(const cv::Mat& src, int radius) {
    const int r = std::min(std::max(radius, 0), std::max(src.rows, src.cols));
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(r, r));
    cv::Mat out;
    cv::morphologyEx(src, out, cv::MORPH_TOPHAT, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    return out;
}

// The first differing pixel as text, or empty when every bit is equal.
std::string firstDifference(const cv::Mat& expected, const cv::Mat& actual) {
    if (expected.size() != actual.size() || expected.type() != actual.type()) return "size or type differs";
    for (int r = 0; r < expected.rows; ++r)
        for (int c = 0; c < expected.cols; ++c)
            if (std::memcmp(&expected.at<float>(r, c), &actual.at<float>(r, c), sizeof(float)) != 0)
                return "at (" + std::to_string(r) + ", " + std::to_string(c) + "): " +
                       std::to_string(expected.at<float>(r, c)) + " expected, " + std::to_string(actual.at<float>(r, c));
    return "";
}

// Grey levels of a 16-bit file on the measurements' 0..1 scale, inverted or not.
cv::Mat greyLevels(int rows, int cols, int high, bool inverted, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(0, high);
    cv::Mat m(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float v = static_cast<float>(level(random)) / 65536.0f;
            m.at<float>(r, c) = inverted ? 1.0f - v : v;
        }
    return m;
}

// Values of any sign and size, ties and zeros among them.
cv::Mat anyValues(int rows, int cols, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1e6f, 1e6f);
    std::uniform_int_distribution<int> kind(0, 9);
    cv::Mat m(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int k = kind(random);
            m.at<float>(r, c) = k == 0 ? 0.0f : k == 1 ? 7.5f : value(random);
        }
    return m;
}

// Bands on a gel: smooth background with bright blobs, as the analyses see it.
cv::Mat gel(int rows, int cols) {
    cv::Mat m(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double bands = std::sin(r * 0.3) > 0.7 && (c / 20) % 2 == 0 ? 20000.0 : 0.0;
            m.at<float>(r, c) = static_cast<float>(std::floor(3000.0 + 10.0 * c + bands)) / 65536.0f;
        }
    return m;
}

struct Case {
    std::string what;
    cv::Mat src;
    std::vector<int> radii;
};

std::vector<Case> cases() {
    const cv::Mat big = greyLevels(190, 230, 65535, false, 11);
    return {
        {"one pixel", cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.25)), {0, 1, 5}},
        {"one row", greyLevels(1, 97, 65535, false, 1), {0, 1, 3, 30, 96, 97, 500}},
        {"one column", greyLevels(83, 1, 65535, true, 2), {0, 1, 3, 30, 82, 83, 500}},
        {"all equal", cv::Mat(40, 70, CV_32FC1, cv::Scalar(0.5)), {0, 2, 30}},
        {"few levels, many ties", greyLevels(61, 67, 3, false, 3), {1, 2, 7, 30}},
        {"16-bit levels", greyLevels(130, 150, 65535, false, 4), {0, 1, 2, 5, 30, 50, 64, 65, 149, 150, 151, 4000}},
        {"inverted 16-bit levels", greyLevels(77, 129, 65535, true, 5), {1, 30, 50}},
        {"8-bit levels", greyLevels(64, 128, 255, false, 6), {30}},
        {"any finite values", anyValues(59, 131, 7), {0, 1, 4, 30, 200}},
        {"a gel", gel(210, 300), {30, 50, 75}},
        {"a view inside a larger image, whose square reaches the pixels around it",
         big(cv::Rect(13, 17, 150, 101)), {0, 3, 30, 120}},
        {"a view of whole rows", big.rowRange(20, 90), {2, 30}},
        {"negative radius", greyLevels(20, 30, 65535, false, 8), {-1, -30}},
        {"large enough to be shared among threads", greyLevels(1010, 1030, 65535, true, 12), {2, 30}},
    };
}

// Every case and radius gives OpenCV's values to the bit, in one thread and in eight.
TEST(SquareTopHat, EqualsOpenCvsTopHatBitForBit) {
    for (const int threads : {1, 8}) {
        const testsupport::ScopedThreads scoped(threads);
        for (const Case& c : cases())
            for (const int radius : c.radii) {
                cv::Mat actual;
                squareTopHat(c.src, radius, actual);
                EXPECT_EQ(firstDifference(openCvTopHat(c.src, radius), actual), "")
                    << c.what << ", radius " << radius << ", threads " << threads;
            }
    }
}

// The top-hat of a shape narrower than the square is the shape; of a wide plateau nothing.
TEST(SquareTopHat, KeepsWhatTheSquareDoesNotFitIntoAndRemovesWhatItDoes) {
    cv::Mat src(60, 80, CV_32FC1, cv::Scalar(0.125));
    src(cv::Rect(10, 10, 3, 40)).setTo(0.5);   // a line 3 wide: a square of 7 does not fit
    src(cv::Rect(40, 10, 30, 30)).setTo(0.75);  // a plateau 30 wide: it fits
    cv::Mat out;
    squareTopHat(src, 3, out);
    EXPECT_FLOAT_EQ(out.at<float>(30, 11), 0.375f);
    EXPECT_FLOAT_EQ(out.at<float>(25, 55), 0.0f);
    EXPECT_FLOAT_EQ(out.at<float>(5, 5), 0.0f);
}

// The result may be written over the image itself, and into a matrix of another size.
TEST(SquareTopHat, WritesOverItsInputAndReplacesAnyOutput) {
    const cv::Mat src = greyLevels(50, 90, 65535, false, 9);
    const cv::Mat expected = openCvTopHat(src, 30);
    cv::Mat inPlace = src.clone();
    squareTopHat(inPlace, 30, inPlace);
    EXPECT_EQ(firstDifference(expected, inPlace), "");
    cv::Mat other(3, 4, CV_8UC3, cv::Scalar::all(9));
    squareTopHat(src, 30, other);
    EXPECT_EQ(firstDifference(expected, other), "");
}

// NaN, infinities and -0 have no single minimum and go to OpenCV: still its values.
TEST(SquareTopHat, ValuesWithoutOneOrderGiveOpenCvsValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float odd : {nan, inf, -inf, -0.0f}) {
        cv::Mat src = greyLevels(30, 40, 65535, false, 10);
        src.at<float>(7, 9) = odd;
        src.at<float>(29, 0) = odd;
        cv::Mat actual;
        squareTopHat(src, 4, actual);
        EXPECT_EQ(firstDifference(openCvTopHat(src, 4), actual), "") << odd;
    }
}

// What lane finding did before: OpenCV's erosion by the centred row, radius capped.
cv::Mat openCvRowErosion(const cv::Mat& src, int radius) {
    const int r = std::min(std::max(radius, 0), src.cols);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 1), cv::Point(r, 0));
    cv::Mat out;
    cv::erode(src, out, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    return out;
}

// Every case and radius, and the rows one at a time as lane finding once eroded them,
// give OpenCV's values to the bit; also written over the input.
TEST(SquareTopHat, ErosionAlongRowsEqualsOpenCvsErodeBitForBit) {
    for (const Case& c : cases())
        for (const int radius : c.radii) {
            const cv::Mat expected = openCvRowErosion(c.src, radius);
            cv::Mat actual;
            erodeAlongRows(c.src, actual, radius);
            EXPECT_EQ(firstDifference(expected, actual), "") << c.what << ", radius " << radius;
            // A copy of a view no longer has the pixels around it that OpenCV's row reaches.
            if (c.src.isSubmatrix()) continue;
            cv::Mat inPlace = c.src.clone();
            erodeAlongRows(inPlace, inPlace, radius);
            EXPECT_EQ(firstDifference(expected, inPlace), "") << c.what << ", radius " << radius << ", in place";
            for (int r = 0; r < c.src.rows; r += 7) {
                const cv::Mat row = c.src.row(r).clone();
                cv::Mat one;
                erodeAlongRows(row, one, radius);
                EXPECT_EQ(firstDifference(expected.row(r).clone(), one), "") << c.what << ", row " << r;
            }
        }
}

// A known answer: the minimum over the clipped row window, and NaN, infinities and -0 to
// OpenCV.
TEST(SquareTopHat, ErosionAlongRowsTakesTheWindowsMinimum) {
    const cv::Mat src = (cv::Mat_<float>(2, 6) << 5, 3, 8, 9, 1, 7,  //
                         2, 2, 6, 4, 4, 0.5f);
    cv::Mat out;
    erodeAlongRows(src, out, 1);
    const cv::Mat expected = (cv::Mat_<float>(2, 6) << 3, 3, 3, 1, 1, 1,  //
                              2, 2, 2, 4, 0.5f, 0.5f);
    EXPECT_EQ(firstDifference(expected, out), "");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float odd : {nan, inf, -inf, -0.0f}) {
        cv::Mat odds = greyLevels(20, 40, 65535, false, 13);
        odds.at<float>(3, 4) = odd;
        erodeAlongRows(odds, out, 3);
        EXPECT_EQ(firstDifference(openCvRowErosion(odds, 3), out), "") << odd;
    }
}

TEST(SquareTopHat, RefusesWhatIsNotOneChannelFloat) {
    cv::Mat out;
    EXPECT_THROW(squareTopHat(cv::Mat(4, 4, CV_16UC1, cv::Scalar(3)), 1, out), cv::Exception);
    EXPECT_THROW(squareTopHat(cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(3)), 1, out), cv::Exception);
    EXPECT_THROW(erodeAlongRows(cv::Mat(4, 4, CV_16UC1, cv::Scalar(3)), out, 1), cv::Exception);
}

}  // namespace
