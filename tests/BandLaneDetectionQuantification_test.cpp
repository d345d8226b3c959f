// Band, lane and region quantification, checked against hand computations and slow
// pixel-by-pixel references written here.
#include "BandLaneDetectionImpl.h"
#include "BandLaneDetectionInternals.h"
#include "DetectorFixtures.h"
#include "Image.h"
#include "PixelFixtures.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qxalgo::BandLaneDetection;
using qxalgo::BandLaneDetectionImpl;
using qxalgo::BandLaneDetectionInternals;
using Band2D = BandLaneDetection::Band2D;
using Lane2D = BandLaneDetection::Lane2D;
using BandLane2D = BandLaneDetection::BandLane2D;
using Region2D = BandLaneDetection::Region2D;
using ROI = BandLaneDetection::ROI;
using Circle = BandLaneDetection::Circle;

using testsupport::bandAt;
using testsupport::imageOf;
using testsupport::lane;
using testsupport::wholeImage;

// Fills only the channel and the inclusive corner coordinates x1, y1, x2, y2; circle_b and every
// other field keep the Region2D defaults, so the measured fields start from whatever the record's
// defaults are.
Region2D rectRegion(int x1, int y1, int x2, int y2, int channel = 0) {
    Region2D r;
    r.channel = channel;
    r.x1 = x1;
    r.y1 = y1;
    r.x2 = x2;
    r.y2 = y2;
    return r;
}

// Sets circle_b so the region is read as a disc around (x, y) with circle_radius; the rectangle
// corners stay at their defaults and are not consulted by the circle tests.
Region2D circleRegion(int x, int y, int radius, int channel = 0) {
    Region2D r;
    r.channel = channel;
    r.circle_b = true;
    r.x = x;
    r.y = y;
    r.circle_radius = radius;
    return r;
}

// Gives a one-channel 16-bit image with values drawn uniformly from the inclusive range [lo, hi]
// by a Mersenne Twister seeded with seed. A fixed seed therefore gives the same picture on every
// run with one standard library. Callers keep lo and hi within 0..65535, so the cast to uint16_t
// keeps each drawn value unchanged.
cv::Mat randomImage16(int rows, int cols, int lo, int hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    cv::Mat m(rows, cols, CV_16UC1);
    // Row-major filling fixes which draw lands on which pixel; changing the loop order would
    // change every image built from a given seed.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(dist(rng));
    return m;
}

// ---- slow references ----

// Opening with a (2r+1) square whose pixels outside the image take no part, then the
// top-hat v - opening, on integer grey levels.
cv::Mat_<float> referenceTopHat(const cv::Mat& image16, int r) {
    // The immediately invoked lambda lets v be const while still being filled by convertTo; 16-bit
    // grey levels are whole numbers below 2^24, so each converts to float exactly.
    const cv::Mat_<float> v = [&] {
        cv::Mat_<float> f;
        image16.convertTo(f, CV_32F);
        return f;
    }();
    // A square min or max filter of half-size r whose window is clipped to the image, so pixels
    // outside take no part rather than acting as a constant border. Starting from the centre pixel
    // also makes r <= 0 the identity: for r = -1 the window loops run from y+1 down to y-1 and
    // never execute.
    auto filter = [&](const cv::Mat_<float>& in, bool takeMin) {
        cv::Mat_<float> out(in.size());
        for (int y = 0; y < in.rows; ++y)
            for (int x = 0; x < in.cols; ++x) {
                float best = in(y, x);
                for (int yy = std::max(0, y - r); yy <= std::min(in.rows - 1, y + r); ++yy)
                    for (int xx = std::max(0, x - r); xx <= std::min(in.cols - 1, x + r); ++xx)
                        best = takeMin ? std::min(best, in(yy, xx)) : std::max(best, in(yy, xx));
                out(y, x) = best;
            }
        return out;
    };
    // Erosion first, then dilation, is the opening; the reverse order would be a closing, which is
    // at or above v and would make the top-hat below non-positive. Example with r = 1: a lone 100
    // on a flat 10 erodes away, the opening is 10 there and the top-hat is 90.
    const cv::Mat_<float> opened = filter(filter(v, true), false);
    // The difference is never negative, because an opening never rises above the image it opens.
    cv::Mat_<float> t(v.size());
    for (int y = 0; y < v.rows; ++y)
        for (int x = 0; x < v.cols; ++x) t(y, x) = v(y, x) - opened(y, x);
    return t;
}

// Holds the per-box results of the slow scan in double, mirroring the record measureBox returns:
// pixel count, sum, upper median, ring mean, and the sums above the ring mean, above the global
// level and of the top-hat.
struct ReferenceBox {
    double volume = 0, area = 0, median = 0, localLevel = 0, local = 0, global = 0, topHat = 0;
};

// Scans every pixel of the image and sorts each into the inclusive box or into the ring, which is
// the box grown by 5 pixels on every side minus the box itself. Because only image pixels are
// visited, the ring is clipped at the image edges without any extra code. Example: box (0,0)-(9,9)
// grows to (0,0)-(14,14), so the ring holds 225 - 100 = 125 pixels.
ReferenceBox referenceBox(const cv::Mat_<float>& m, const cv::Mat_<float>& t, float g, int x1, int y1, int x2,
                          int y2) {
    ReferenceBox ref;
    double ringSum = 0;
    long ringCount = 0;
    std::vector<float> values;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const bool inBox = x >= x1 && x <= x2 && y >= y1 && y <= y2;
            const bool inGrown = x >= x1 - 5 && x <= x2 + 5 && y >= y1 - 5 && y <= y2 + 5;
            // The else keeps box pixels out of the ring, so a box is never compared with its own
            // pixels.
            if (inBox) {
                values.push_back(m(y, x));
                ref.volume += m(y, x);
                ref.topHat += t(y, x);
            } else if (inGrown) {
                ringSum += m(y, x);
                ++ringCount;
            }
        }
    // The area is the count of box pixels, so an empty box has area 0 and every sum stays 0.
    ref.area = static_cast<double>(values.size());
    // When no pixel lies in the ring, as for a box covering the whole image, the local level is
    // taken as 0 rather than 0/0, and the local volume becomes the plain volume.
    ref.localLevel = ringCount ? ringSum / ringCount : 0.0;
    // The ring mean is rounded to float before subtracting, so each excess is a float difference
    // like those of the float measurement image; the excesses are clamped at zero and summed in
    // double.
    const float lf = static_cast<float>(ref.localLevel);
    for (float v : values) {
        ref.local += std::max(0.0f, v - lf);
        ref.global += std::max(0.0f, v - g);
    }
    // After an ascending sort, index n/2 picks the upper of the two middle values for even counts;
    // with 1, 2, 3, 4 it picks 3. An empty box gives median 0.
    std::sort(values.begin(), values.end());
    ref.median = values.empty() ? 0.0 : values[values.size() / 2];
    return ref;
}

// ---- measurement image and top-hat ----

TEST(QuantificationImages, MeasurementImageHoldsTheGreyLevelsAndTheTopHatMatchesAnOpening) {
    // The 23 x 31 image spans the full 16-bit range, so any scaling or saturation of the grey
    // levels would show up in the comparison.
    const cv::Mat raw = randomImage16(23, 31, 0, 65535, 7);
    // Radius 0 must give an all-zero top-hat, because a 1 x 1 opening is the identity; the larger
    // radii exercise windows clipped at the borders.
    for (int r : {0, 1, 2, 4}) {
        // A fresh detector per radius keeps any state left by one call from reaching the next.
        BandLaneDetectionImpl impl;
        cv::Mat m, t;
        BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), r, m, t);
        ASSERT_EQ(m.type(), CV_32FC1);
        ASSERT_EQ(t.type(), CV_32FC1);
        cv::Mat rawF;
        raw.convertTo(rawF, CV_32F);
        // A zero infinity norm means every pixel equals its grey level exactly, with no scaling
        // left in the measurement image.
        EXPECT_EQ(cv::norm(m, rawF, cv::NORM_INF), 0.0) << "r = " << r;
        EXPECT_EQ(cv::norm(t, referenceTopHat(raw, r), cv::NORM_INF), 0.0) << "r = " << r;
    }
}

// The measurement images as they were made before 8- and 16-bit files skipped the scaling:
// grey levels over 65536, inverted as 1 - v, OpenCV's top-hat, both scaled back.
void scaledMeasurementImages(const cv::Mat& raw, bool inverted, int r, cv::Mat& measured, cv::Mat& topHat) {
    // The header copy shares raw's pixels; only channel 0 of a multi-channel image is kept,
    // matching what the detector measures.
    cv::Mat decoded = raw;
    if (decoded.channels() > 1) cv::extractChannel(decoded, decoded, 0);
    cv::Mat scaled;
    // Dividing by 65536, a power of two, maps grey levels into [0, 1) without rounding error for
    // whole 16-bit values.
    decoded.convertTo(scaled, CV_32F, 1.0 / 65536.0, 0.0);
    // The inversion 1 - v on the scaled values corresponds to 65536 minus the grey level once
    // scaled back.
    if (inverted) cv::subtract(cv::Scalar::all(1.0), scaled, scaled);
    // The radius is clamped to [0, max(rows, cols)], so INT_MAX cannot overflow 2 * cap + 1 and a
    // negative radius becomes a 1 x 1 element. Example: r = 100 on the 37 x 53 image gives cap 53
    // and a 107 x 107 element, which already covers the whole image from every pixel.
    const int cap = std::min(std::max(r, 0), std::max(scaled.rows, scaled.cols));
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * cap + 1, 2 * cap + 1));
    // BORDER_CONSTANT with morphologyDefaultBorderValue never wins the minimum or the maximum, so
    // pixels outside the image take no part, as in referenceTopHat.
    cv::morphologyEx(scaled, topHat, cv::MORPH_TOPHAT, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    // Multiplying back by 65536 undoes the scaling exactly unless a value fell into the subnormal
    // range, which the float image exercises at one pixel.
    scaled.convertTo(measured, CV_32F, 65536.0);
    topHat.convertTo(topHat, CV_32F, 65536.0);
}

using testsupport::sameBits;

// 8- and 16-bit files, one channel or three, inverted or not, and float files give the
// measurement images of the scaled way to the bit, at radii from 0 to beyond the image.
TEST(QuantificationImages, MeasurementImagesAreTheScaledWaysToTheBit) {
    std::mt19937 random(19);
    // A 37 x 53 image with an odd width and height, so rows and columns differ for the border and
    // clipping cases.
    const cv::Mat levels16 = randomImage16(37, 53, 0, 65535, 13);
    cv::Mat levels8;
    // Dividing by 257 maps 0..65535 onto 0..255; convertTo rounds and saturates, so the 8-bit
    // image stays in range.
    levels16.convertTo(levels8, CV_8U, 1.0 / 257.0);
    cv::Mat colour16;
    // The first and third planes are the 16-bit levels and the middle plane differs, so any use of
    // a channel other than 0 would change the result.
    cv::merge(std::vector<cv::Mat>{levels16, randomImage16(37, 53, 0, 65535, 14), levels16}, colour16);
    cv::Mat floats(37, 53, CV_32FC1);
    // The float image holds negative values and values above 65535, which no integer file can
    // carry.
    cv::randu(floats, cv::Scalar(-2.0), cv::Scalar(70000.0));
    floats.at<float>(3, 4) = 1e-30f;  // scaled to a subnormal and back, it is not itself
    const std::vector<std::pair<std::string, cv::Mat>> images{
        {"16-bit", levels16}, {"8-bit", levels8}, {"16-bit, three channels", colour16}, {"float", floats},
        {"16-bit extremes", (cv::Mat_<std::uint16_t>(2, 3) << 0, 65535, 1, 65534, 0, 65535)}};
    for (const auto& [what, raw] : images)
        for (const int background : {-1, 0, 1})
            for (const int r : {0, 1, 3, 30, 100}) {
                BandLaneDetectionImpl impl;
                impl.background_ = background;
                cv::Mat m, t, expectedM, expectedT;
                BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), r, m, t);
                // The reference inverts only when background_ is positive; -1 and 0 both leave the
                // levels as read.
                scaledMeasurementImages(raw, background > 0, r, expectedM, expectedT);
                EXPECT_TRUE(sameBits(m, expectedM)) << what << ", background_ " << background << ", r " << r;
                EXPECT_TRUE(sameBits(t, expectedT)) << what << ", background_ " << background << ", r " << r;
            }
}

TEST(QuantificationImages, InversionMeasures65536MinusTheGreyLevel) {
    const cv::Mat raw(4, 5, CV_16UC1, cv::Scalar(1000));
    // A background_ of 2 inverts too, so any positive value inverts, not only 1.
    for (int background : {-1, 0, 1, 2}) {
        BandLaneDetectionImpl impl;
        impl.background_ = background;
        cv::Mat m, t;
        BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), 1, m, t);
        // The inverted level is 65536 - 1000 = 64536, not 65535 - 1000, because the inversion is 1
        // - v/65536 scaled back by 65536.
        const float expected = background > 0 ? 64536.0f : 1000.0f;
        EXPECT_EQ(m.at<float>(2, 3), expected) << "background_ = " << background;
    }
}

TEST(QuantificationImages, HugeAndNegativeRadiiAreSafe) {
    const cv::Mat raw = randomImage16(9, 12, 100, 200, 3);
    BandLaneDetectionImpl impl;
    cv::Mat m, t;
    // INT_MAX must not overflow the element size; the radius is effectively capped at the image
    // size.
    BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), INT_MAX, m, t);
    // A square covering the image from every pixel opens to the global minimum.
    double lo = 0;
    cv::minMaxLoc(raw, &lo);
    cv::Mat rawF;
    raw.convertTo(rawF, CV_32F);
    // Every pixel's top-hat is its grey level minus the image's global minimum.
    EXPECT_EQ(cv::norm(t, rawF - lo, cv::NORM_INF), 0.0);
    // A negative radius yields an all-zero top-hat; m and t are overwritten by the second call, so
    // nothing from the first call survives.
    BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), -5, m, t);
    EXPECT_EQ(cv::countNonZero(t), 0);
}

TEST(QuantificationImages, OnlyTheFirstChannelOfAColourFileIsMeasured) {
    // The scalar fills the first channel with 10 and the others with 20 and 30, so reading 10
    // shows that channel 0 alone is measured, at its stored 8-bit value.
    cv::Mat colour(6, 7, CV_8UC3, cv::Scalar(10, 20, 30));
    BandLaneDetectionImpl impl;
    cv::Mat m, t;
    BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(colour), 1, m, t);
    ASSERT_EQ(m.channels(), 1);
    EXPECT_EQ(m.at<float>(3, 3), 10.0f);
}

// ---- global level over a rectangle ----

TEST(GlobalLevel, OnePlacePastTheMiddleOfTheDescendingOrder) {
    struct Case {
        std::vector<float> values;
        float level;
    };
    // Each level is the value at index n/2 + 1 of the descending order, falling back to the
    // smallest value when that index runs past the end. {10, 20, 30, 40} sorts to 40, 30, 20, 10
    // and index 3 gives 10; {6, 1, 8, 2, 9, 4} sorts to 9, 8, 6, 4, 2, 1 and index 4 gives 2; {3,
    // 9} has index 2 past the end, so the answer is 3. An empty matrix gives 0.
    const std::vector<Case> cases = {
        {{10, 20, 30, 40}, 10}, {{1, 2, 3, 4, 5}, 2}, {{7}, 7},        {{3, 9}, 3},
        {{9, 3, 5}, 3},         {{}, 0},               {{4, 4, 4, 4}, 4}, {{6, 1, 8, 2, 9, 4}, 2},
    };
    for (const Case& c : cases) {
        // The empty case uses a 0 x 0 float matrix; the others use a single row.
        cv::Mat m = c.values.empty() ? cv::Mat(0, 0, CV_32FC1) : cv::Mat(c.values, true).reshape(1, 1);
        EXPECT_EQ(BandLaneDetectionInternals::globalLevel(m), c.level) << "n = " << c.values.size();
    }
}

TEST(GlobalLevel, MatchesAFullSortOnAManyValuedRectangle) {
    cv::Mat m(37, 41, CV_32FC1);
    cv::randu(m, 0.0f, 50.0f);
    m.convertTo(m, CV_32F);
    cv::Mat rounded;
    // Converting to 16-bit rounds the values to whole numbers 0..50, so the 1517 pixels hold many
    // ties around the selected index.
    m.convertTo(rounded, CV_16U);  // many ties
    rounded.convertTo(m, CV_32F);
    std::vector<float> all(m.begin<float>(), m.end<float>());
    std::sort(all.begin(), all.end(), std::greater<float>());
    // For 37 x 41 = 1517 values the selected index is 1517/2 + 1 = 759 of the descending order.
    EXPECT_EQ(BandLaneDetectionInternals::globalLevel(m), all[all.size() / 2 + 1]);
    // Reading a view: only the rectangle's pixels count.
    const cv::Mat view = m(cv::Rect(3, 4, 10, 7));
    std::vector<float> some;
    for (int r = 0; r < view.rows; ++r)
        for (int c = 0; c < view.cols; ++c) some.push_back(view.at<float>(r, c));
    std::sort(some.begin(), some.end(), std::greater<float>());
    EXPECT_EQ(BandLaneDetectionInternals::globalLevel(view), some[some.size() / 2 + 1]);
}

TEST(GlobalLevel, CircleMeanLeavesOutPixelsOnTheRadius) {
    const cv::Mat raw = randomImage16(20, 25, 0, 1000, 11);
    cv::Mat_<float> m;
    raw.convertTo(m, CV_32F);
    // The circles cover one inside the image, circles clipped at two corners, one covering the
    // whole image, one centred outside, radius 1 holding only the centre pixel, and radius -3,
    // which the squared test treats like radius 3.
    const std::vector<Circle> circles = {{10, 10, 3}, {0, 0, 4}, {24, 19, 6}, {12, 9, 100}, {-3, 5, 5},
                                         {10, 10, 1}, {10, 10, -3}};
    for (const Circle& c : circles) {
        double sum = 0;
        long n = 0;
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x)
                if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) < c.circle_radius * c.circle_radius) {
                    sum += m(y, x);
                    ++n;
                }
        // The level is the mean over pixels whose squared distance is strictly below the squared
        // radius; DOUBLE_EQ allows for a different summation order.
        EXPECT_DOUBLE_EQ(BandLaneDetectionInternals::globalLevelInCircle(m, c), sum / n)
            << c.x << "," << c.y << " r " << c.circle_radius;
    }
    // No pixel inside: level 0 instead of 0/0.
    for (const Circle& c : std::vector<Circle>{{5, 5, 0}, {-50, -50, 10}, {INT_MAX, INT_MIN, INT_MAX}}) {
        // Radius 0 admits no pixel because no squared distance is below 0; these circles are
        // checked only against the fallback level 0.
        EXPECT_EQ(BandLaneDetectionInternals::globalLevelInCircle(m, c), 0.0);
    }
}

// ---- one box ----

TEST(MeasureBox, MatchesThePixelByPixelReferenceOnRandomImages) {
    const cv::Mat raw = randomImage16(60, 70, 0, 60000, 5);
    BandLaneDetectionImpl impl;
    cv::Mat m, t;
    // Radius 3 makes the top-hat differ from the image, so topHatVolume is actually tested.
    BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), 3, m, t);
    // The global level is passed in by the caller; measureBox uses it only for the global volume.
    const float g = 12345.0f;
    struct Box {
        int x1, y1, x2, y2;
    };
    // The boxes include ones touching each corner, where the ring is clipped, the whole image with
    // no ring at all, a single column, a single row and single pixels.
    const std::vector<Box> boxes = {
        {10, 10, 20, 15}, {0, 0, 9, 9},     {3, 3, 6, 6},     {60, 50, 69, 59}, {0, 0, 69, 59},  {5, 0, 5, 59},
        {0, 30, 69, 30},  {33, 33, 33, 33}, {2, 50, 68, 57},  {0, 0, 0, 0},     {69, 59, 69, 59}, {1, 1, 68, 58},
    };
    for (const Box& b : boxes) {
        const auto got = BandLaneDetectionInternals::measureBox(impl, m, t, g, b.x1, b.y1, b.x2, b.y2);
        const ReferenceBox ref = referenceBox(m, t, g, b.x1, b.y1, b.x2, b.y2);
        SCOPED_TRACE(testing::Message() << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2);
        // Volumes and top-hat sums are sums of whole numbers well below 2^53, so exact equality is
        // expected; the ring mean is compared within a few ulps instead.
        EXPECT_EQ(got.volume, ref.volume);
        EXPECT_EQ(got.area, ref.area);
        EXPECT_EQ(got.density, ref.volume / ref.area);
        EXPECT_EQ(got.median, ref.median);
        EXPECT_DOUBLE_EQ(got.localLevel, ref.localLevel);
        EXPECT_EQ(got.localVolume, ref.local);
        EXPECT_EQ(got.globalVolume, ref.global);
        EXPECT_EQ(got.topHatVolume, ref.topHat);
        EXPECT_DOUBLE_EQ(got.localDensity, got.localVolume / ref.area);
        EXPECT_DOUBLE_EQ(got.globalDensity, got.globalVolume / ref.area);
        EXPECT_DOUBLE_EQ(got.topHatDensity, got.topHatVolume / ref.area);
    }
}

// Boxes large enough that their median is counted give the value of an ordering to the
// bit: 16-bit levels, few levels with many ties, inverted levels up to 65536, and values
// that are not whole grey levels (ordered as before), at sizes on both sides of the count.
TEST(MeasureBox, MedianOfLargeBoxesIsTheOrderedOnesToTheBit) {
    // Takes the upper middle of the ascending order, the same rule referenceBox uses.
    auto sortedMedian = [](const cv::Mat& box) {
        std::vector<float> values;
        for (int y = 0; y < box.rows; ++y)
            for (int x = 0; x < box.cols; ++x) values.push_back(box.at<float>(y, x));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    cv::Mat levels;
    randomImage16(300, 400, 0, 65535, 21).convertTo(levels, CV_32F);
    cv::Mat ties;
    randomImage16(300, 400, 7, 9, 22).convertTo(ties, CV_32F);
    cv::Mat inverted;
    // Values 0..2 become 65536, 65535 and 65534, so the inverted levels reach 65536, one above the
    // 16-bit range.
    randomImage16(300, 400, 0, 2, 23).convertTo(inverted, CV_32F, -1.0, 65536.0);
    cv::Mat fractions = levels.clone();
    // A single non-integer value, 1000.5, must still be ordered correctly against its neighbours.
    fractions.at<float>(150, 200) = 1000.5f;
    cv::Mat negative = levels.clone();
    // A single negative value, -3, must land below every grey level in the ordering.
    negative.at<float>(100, 100) = -3.0f;
    const std::vector<std::pair<std::string, cv::Mat>> images{{"16-bit levels", levels},
                                                              {"few levels", ties},
                                                              {"inverted levels", inverted},
                                                              {"a fraction", fractions},
                                                              {"a negative value", negative}};
    struct Box {
        int x1, y1, x2, y2;
    };
    // 128 x 128 is exactly the counted size; one row less is ordered; even and odd counts.
    const std::vector<Box> boxes{{0, 0, 127, 127}, {0, 0, 127, 126}, {10, 20, 210, 220},
                                 {0, 0, 399, 299}, {50, 50, 250, 150}, {1, 1, 399, 299}};
    // The top-hat is all zero because only the median is compared here.
    const cv::Mat topHat = cv::Mat::zeros(300, 400, CV_32FC1);
    BandLaneDetectionImpl impl;
    for (const auto& [what, m] : images)
        for (const Box& b : boxes) {
            const auto got = BandLaneDetectionInternals::measureBox(impl, m, topHat, 0.0, b.x1, b.y1, b.x2, b.y2);
            // The Rect is built from inclusive corners, hence the width x2 - x1 + 1 and height y2
            // - y1 + 1.
            const float expected = sortedMedian(m(cv::Rect(b.x1, b.y1, b.x2 - b.x1 + 1, b.y2 - b.y1 + 1)));
            const float median = static_cast<float>(got.median);
            // memcmp compares the float bit patterns, so the median must be exactly a pixel's
            // value, not merely close to it.
            EXPECT_EQ(std::memcmp(&median, &expected, sizeof median), 0)
                << what << ", box " << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2 << ": " << got.median
                << " instead of " << expected;
        }
}

TEST(MeasureBox, RingIsClippedAtTheImageEdge) {
    // One bright pixel in the ring and nothing else: the local level is its value divided
    // by the ring's pixel count, and pixels beyond the grown box do not count.
    struct Case {
        int x1, y1, x2, y2;
        int ringPixels;
        cv::Point inRing;
    };
    // The ring counts come from the grown box clipped to the 100 x 100 image. (0,0)-(9,9) grows to
    // 15 x 15 = 225, minus 100, giving 125; (3,3)-(6,6) grows to 12 x 12 = 144, minus 16, giving
    // 128; (40,40)-(49,49) grows to 20 x 20 = 400, minus 100, giving 300. Each inRing point, given
    // as (x, y), lies in its ring.
    const std::vector<Case> cases = {{0, 0, 9, 9, 125, {12, 12}}, {3, 3, 6, 6, 128, {0, 0}}, {40, 40, 49, 49, 300, {54, 35}}};
    for (const Case& c : cases) {
        cv::Mat raw(100, 100, CV_16UC1, cv::Scalar(0));
        // The bright pixel carries 8 times the ring count, so the ring mean is exactly 8. Example:
        // 8 * 125 = 1000 spread over 125 ring pixels gives 8.
        raw.at<std::uint16_t>(c.inRing) = static_cast<std::uint16_t>(8 * c.ringPixels);
        raw.at<std::uint16_t>(c.y2 + 6, c.x2 + 6) = 60000;  // just outside the grown box
        raw(cv::Rect(c.x1, c.y1, c.x2 - c.x1 + 1, c.y2 - c.y1 + 1)).setTo(10);
        BandLaneDetectionImpl impl;
        cv::Mat m, t;
        // Radius 0 keeps the top-hat at zero, since only the ring is under test.
        BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), 0, m, t);
        const auto got = BandLaneDetectionInternals::measureBox(impl, m, t, 0.0, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(got.localLevel, 8.0) << c.ringPixels;
        // Each box pixel is 10 and the ring level is 8, so every pixel adds 2 to the local volume.
        EXPECT_EQ(got.localVolume, 2.0 * got.area) << c.ringPixels;
    }
}

TEST(MeasureBox, DegenerateBoxesGiveDocumentedValues) {
    const cv::Mat raw = randomImage16(30, 40, 100, 900, 9);
    BandLaneDetectionImpl impl;
    cv::Mat m, t;
    BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), 30, m, t);
    // Whole image: no ring, local level 0, so the local-corrected volume is the volume.
    const auto whole = BandLaneDetectionInternals::measureBox(impl, m, t, 0.0, 0, 0, 39, 29);
    EXPECT_EQ(whole.localLevel, 0.0);
    EXPECT_EQ(whole.localVolume, whole.volume);
    EXPECT_EQ(whole.area, 1200.0);
    // Empty boxes (one corner just before the other) inside the image, on its edges too.
    struct Box {
        int x1, y1, x2, y2;
    };
    // A box with x2 = x1 - 1 or y2 = y1 - 1 is empty and accepted; this holds at the origin and
    // also just past the last column and row (40, 30). A box two short, as in the next test,
    // raises an error instead.
    for (const Box& b : std::vector<Box>{{10, 10, 9, 12}, {10, 10, 12, 9}, {0, 0, -1, -1}, {40, 30, 39, 29}}) {
        const auto e = BandLaneDetectionInternals::measureBox(impl, m, t, 0.0, b.x1, b.y1, b.x2, b.y2);
        EXPECT_EQ(e.volume, 0.0);
        EXPECT_EQ(e.area, 0.0);
        EXPECT_EQ(e.median, 0.0);
        EXPECT_EQ(e.localVolume, 0.0);
        EXPECT_EQ(e.globalVolume, 0.0);
        EXPECT_EQ(e.topHatVolume, 0.0);
        EXPECT_TRUE(std::isnan(e.density));  // 0 / 0, as the record documents
        EXPECT_TRUE(std::isfinite(e.localLevel));
    }
}

TEST(MeasureBox, BoxesOutsideTheImageRaiseOpenCvsAssertion) {
    const cv::Mat raw(30, 40, CV_16UC1, cv::Scalar(5));
    BandLaneDetectionImpl impl;
    cv::Mat m, t;
    BandLaneDetectionInternals::buildMeasurementImages(impl, imageOf(raw), 2, m, t);
    struct Box {
        int x1, y1, x2, y2;
    };
    // The bad boxes include negative starts, ends past the last column or row, a box two short of
    // empty, boxes wholly outside, and integer extremes whose width x2 - x1 + 1 would overflow
    // int. Each must surface as a failed OpenCV assertion.
    const std::vector<Box> bad = {{-1, 0, 5, 5},          {0, -1, 5, 5},          {0, 0, 40, 5},
                                  {0, 0, 5, 30},          {10, 10, 8, 12},        {100, 100, 120, 120},
                                  {10, INT_MIN, 12, INT_MAX}, {INT_MAX, 0, INT_MIN, 5}, {100, 0, INT_MAX, 5},
                                  {0, 0, INT_MAX, INT_MAX}};
    for (const Box& b : bad) {
        try {
            BandLaneDetectionInternals::measureBox(impl, m, t, 0.0, b.x1, b.y1, b.x2, b.y2);
            // Reached only if measureBox returned normally, which counts as a failure.
            ADD_FAILURE() << "no error for " << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2;
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
        }
    }
}

// ---- the lane forms ----

TEST(LaneAnalysis, ConstantImageHasVolumeVTimesAreaAndNoBackgroundSignal) {
    // The value 1234 is exact both as a 16-bit level and as a float, so every expected volume is
    // exact.
    const float v = 1234.0f;
    const cv::Mat raw(80, 60, CV_16UC1, cv::Scalar(v));
    struct Box {
        int x1, y1, x2, y2;
    };
    const std::vector<Box> boxes = {{10, 10, 19, 14}, {0, 0, 4, 79}, {0, 0, 59, 79}, {55, 70, 59, 79}, {30, 30, 30, 30}};
    std::vector<Band2D> bands;
    for (const Box& b : boxes) bands.push_back(bandAt(b.x1, b.y1, b.x2, b.y2));
    // One lane along column 30 over all 80 rows with width 60 spans the whole image and holds all
    // five boxes.
    std::vector<BandLane2D> lanes{lane(30, 0, 30, 79, 60, bands)};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // The arguments are channel 0, the whole image as the background rectangle and a top-hat
    // radius of 30. On a constant image the ring mean and the global level both equal v and the
    // top-hat is zero, so all three corrected volumes vanish.
    det->analyis(imageOf(raw), lanes, 0, wholeImage(raw), 30);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const Band2D& b = lanes[0].bands[k];
        const double area = double(boxes[k].x2 - boxes[k].x1 + 1) * (boxes[k].y2 - boxes[k].y1 + 1);
        SCOPED_TRACE(k);
        EXPECT_EQ(b.area, area);
        EXPECT_EQ(b.volume, v * area);
        EXPECT_EQ(b.density, v);
        EXPECT_EQ(b.median_intensity, v);
        // The whole-image box has an empty ring, so its local level is 0 and its local volume is
        // the full volume.
        if (k != 2) {
            EXPECT_EQ(b.local_bg_volume, 0.0);
        } else {
            EXPECT_EQ(b.local_bg_volume, b.volume);  // the whole-image box has no ring
        }
        EXPECT_EQ(b.global_bg_volume, 0.0);
        EXPECT_EQ(b.rolling_bg_volume, 0.0);
        EXPECT_EQ(b.local_bg_density, b.local_bg_volume / area);
    }
}

TEST(LaneAnalysis, IsolatedBoxKeepsItsWholeVolumeAgainstEveryBackground) {
    struct Case {
        int x, y, w, h;
        int value;
    };
    // Each box sits on a zero image and covers far less than half of it, so the global level is 0.
    // Its ring is empty of signal, and a 61 x 61 opening square cannot fit inside any of these
    // boxes. All three corrected volumes therefore equal value * w * h; for example 700 * 20 * 10
    // = 140000.
    const std::vector<Case> cases = {{50, 60, 20, 10, 700}, {5, 5, 40, 3, 65535}, {150, 100, 60, 60, 1}, {0, 0, 12, 8, 300}};
    for (const Case& c : cases) {
        cv::Mat raw(160, 220, CV_16UC1, cv::Scalar(0));
        raw(cv::Rect(c.x, c.y, c.w, c.h)).setTo(c.value);
        // The lane is centred on the box's middle column, spans all rows and is as wide as the
        // box.
        std::vector<BandLane2D> lanes{lane(c.x + c.w / 2, 0, c.x + c.w / 2, 159, c.w, {bandAt(c.x, c.y, c.x + c.w - 1, c.y + c.h - 1)})};
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        det->analyis(imageOf(raw), lanes, 0, wholeImage(raw), 30);
        const Band2D& b = lanes[0].bands[0];
        const double expected = double(c.value) * c.w * c.h;
        SCOPED_TRACE(c.value);
        EXPECT_EQ(b.volume, expected);
        EXPECT_EQ(b.local_bg_volume, expected);
        EXPECT_EQ(b.global_bg_volume, expected);
        EXPECT_EQ(b.rolling_bg_volume, expected);
        EXPECT_EQ(b.median_intensity, c.value);
    }
}

TEST(LaneAnalysis, RelativeMigrationAndPurities) {
    cv::Mat raw(300, 100, CV_16UC1, cv::Scalar(0));
    raw(cv::Rect(10, 100, 10, 3)).setTo(10);  // local volume 300
    raw(cv::Rect(10, 200, 10, 1)).setTo(10);  // local volume 100
    std::vector<BandLane2D> lanes{lane(15, 50, 15, 250, 20, {bandAt(10, 100, 19, 102), bandAt(10, 200, 19, 200)})};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), lanes, 0, wholeImage(raw), 30);
    const auto& b = lanes[0].bands;
    // Both boxes sit on zero with empty rings, so their local volumes are their plain volumes, 10
    // * 30 and 10 * 10.
    EXPECT_EQ(b[0].local_bg_volume, 300.0);
    EXPECT_EQ(b[1].local_bg_volume, 100.0);
    // purity_band is the band's local volume over the sum of local volumes in the lane: 300 / 400
    // = 0.75 and 100 / 400 = 0.25.
    EXPECT_EQ(b[0].purity_band, 0.75);
    EXPECT_EQ(b[1].purity_band, 0.25);
    EXPECT_EQ(b[0].purity_lane, 0.75);  // the lane holds nothing else
    EXPECT_EQ(b[1].purity_lane, 0.25);
    // rf is the band's centre row minus the lane's first row, over the lane's length, in float.
    // The centre row (100 + 102) / 2 is 101, so (101 - 50) / 200 = 0.255; the second band gives
    // (200 - 50) / 200 = 0.75.
    EXPECT_EQ(b[0].rf, double((101.0f - 50.0f) / 200.0f));
    EXPECT_EQ(b[1].rf, double((200.0f - 50.0f) / 200.0f));

    // The box (10, 100, 20, 103) in a lane from row 50 to 250.
    std::vector<BandLane2D> other{lane(15, 50, 15, 250, 20, {bandAt(10, 100, 20, 103)})};
    // A fresh detector keeps the second run independent of the first.
    det.reset(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), other, 0, wholeImage(raw), 30);
    EXPECT_EQ(other[0].bands[0].rf, double(0.255f));
}

TEST(LaneAnalysis, RelativeMigrationOfBandsAtTheLaneEnds) {
    cv::Mat raw(100, 40, CV_16UC1, cv::Scalar(3));
    // The lane runs from row 10 to row 90, 80 rows long; the band centres fall on rows 10, 90 and
    // 50. The bands poke past both lane ends, and the slanted lane's x ends do not enter rf.
    std::vector<BandLane2D> lanes{lane(20, 10, 25, 90, 10, {bandAt(18, 8, 22, 12), bandAt(18, 88, 22, 92), bandAt(18, 50, 22, 50)})};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), lanes, 0, wholeImage(raw), 5);
    // The three values come out as (10 - 10) / 80 = 0, (90 - 10) / 80 = 1 and (50 - 10) / 80 =
    // 0.5, so no clamping is needed for them.
    EXPECT_EQ(lanes[0].bands[0].rf, 0.0);
    EXPECT_EQ(lanes[0].bands[1].rf, 1.0);
    EXPECT_EQ(lanes[0].bands[2].rf, 0.5);
}

TEST(LaneAnalysis, LanePolygonCornersAreTruncated) {
    // Columns 4..15 of rows 20..29 weigh 2^(c-4); the lane x 10, width 5 spans columns 7..12.
    cv::Mat raw(40, 30, CV_16UC1, cv::Scalar(0));
    for (int c = 4; c <= 15; ++c) raw(cv::Rect(c, 20, 1, 10)).setTo(1 << (c - 4));
    std::vector<BandLane2D> lanes{lane(10, 20, 10, 29, 5, {bandAt(10, 22, 10, 22)})};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), lanes, 0, wholeImage(raw), 0);
    // Columns 7..12 weigh 2^3 through 2^8, which sum to 504, over 10 rows: the lane's summed level
    // is 5040.
    const double laneVolume = 10.0 * ((1 << 3) + (1 << 4) + (1 << 5) + (1 << 6) + (1 << 7) + (1 << 8));
    // The single-pixel band at column 10 holds 2^6 = 64.
    EXPECT_EQ(lanes[0].bands[0].volume, 64.0);
    // purity_lane is the band's volume over the summed grey levels inside the lane polygon, here
    // 64 / 5040.
    EXPECT_EQ(lanes[0].bands[0].purity_lane, 64.0 / laneVolume);
}

TEST(LaneAnalysis, OtherChannelsAreLeftAloneButCountInThePurityBase) {
    cv::Mat raw(120, 60, CV_16UC1, cv::Scalar(0));
    raw(cv::Rect(20, 30, 10, 4)).setTo(10);  // 400 above background
    // The band on channel 1 is not measured in a channel-0 run; its preset values show that
    // nothing overwrites it.
    Band2D foreign = bandAt(20, 80, 29, 83, 1);
    foreign.local_bg_volume = 400.0;
    foreign.volume = 17.0;
    foreign.rf = 0.9;
    foreign.purity_band = -3.0;
    Band2D mine = bandAt(20, 30, 29, 33, 0);
    // Fields the analysis does not produce are preset so the test can show that they survive the
    // run.
    mine.band_s_x = 0.7;
    mine.wm = 55.0;
    mine.lane_bg_volume = 9.0;
    mine.volume_norm = 4.0;
    std::vector<BandLane2D> lanes{lane(25, 0, 25, 119, 20, {foreign, mine})};
    lanes[0].lane.lane_s = 2.5;
    lanes[0].lane.num_bands = 7;
    const Lane2D laneBefore = lanes[0].lane;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), lanes, 0, wholeImage(raw), 30);
    const Band2D& f = lanes[0].bands[0];
    EXPECT_EQ(f.volume, 17.0);
    EXPECT_EQ(f.rf, 0.9);
    EXPECT_EQ(f.purity_band, -3.0);
    EXPECT_EQ(f.local_bg_volume, 400.0);
    const Band2D& b = lanes[0].bands[1];
    EXPECT_EQ(b.local_bg_volume, 400.0);
    // The base of purity_band includes the channel-1 band's stored local volume: 400 / (400 + 400)
    // = 0.5.
    EXPECT_EQ(b.purity_band, 0.5);
    EXPECT_EQ(b.band_s_x, 0.7);
    EXPECT_EQ(b.wm, 55.0);
    EXPECT_EQ(b.lane_bg_volume, 9.0);
    EXPECT_EQ(b.volume_norm, 4.0);
    // The lane record itself is left exactly as given.
    EXPECT_EQ(lanes[0].lane.lane_s, laneBefore.lane_s);
    EXPECT_EQ(lanes[0].lane.num_bands, laneBefore.num_bands);
    EXPECT_EQ(lanes[0].lane.x1, laneBefore.x1);
}

TEST(LaneAnalysis, CircleFormMeasuresLikeTheRectangleFormWithItsOwnLevel) {
    const cv::Mat raw = randomImage16(50, 40, 100, 5000, 21);
    std::vector<BandLane2D> rectLanes{lane(20, 2, 21, 47, 16, {bandAt(12, 5, 28, 9), bandAt(14, 30, 27, 36)})};
    std::vector<BandLane2D> circleLanes = rectLanes;
    // A background circle holding one pixel has that pixel's value as level; so has a
    // one-pixel rectangle.
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // A one-pixel background rectangle at (7, 9) and a radius-1 circle at (7, 9) both hold only
    // that pixel, so both forms see the same global level.
    det->analyis(imageOf(raw), rectLanes, 0, ROI{7, 9, 7, 9}, 4);
    det.reset(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), circleLanes, 0, Circle{7, 9, 1}, 4);
    for (int k = 0; k < 2; ++k) {
        const Band2D& a = rectLanes[0].bands[k];
        const Band2D& b = circleLanes[0].bands[k];
        EXPECT_EQ(a.volume, b.volume);
        EXPECT_EQ(a.global_bg_volume, b.global_bg_volume);
        EXPECT_EQ(a.local_bg_volume, b.local_bg_volume);
        EXPECT_EQ(a.rolling_bg_volume, b.rolling_bg_volume);
        EXPECT_EQ(a.purity_band, b.purity_band);
        EXPECT_EQ(a.purity_lane, b.purity_lane);
        EXPECT_EQ(a.rf, b.rf);
        // The level is one pixel's grey level: check the global volume by hand.
        const float g = static_cast<float>(raw.at<std::uint16_t>(9, 7));
        double expected = 0;
        // Band excesses over the global level are float differences clamped at zero, not truncated
        // to whole numbers as region circles are.
        for (int y = a.y1; y <= a.y2; ++y)
            for (int x = a.x1; x <= a.x2; ++x) expected += std::max(0.0f, float(raw.at<std::uint16_t>(y, x)) - g);
        EXPECT_EQ(a.global_bg_volume, expected);
    }
}

TEST(LaneAnalysis, DegenerateLanesAndBoxesStayFiniteOrDocumented) {
    const cv::Mat raw(60, 50, CV_16UC1, cv::Scalar(200));
    // The lane starts and ends on row 30, so its length is 0: a band centred on row 30 gives 0/0,
    // and one centred on row 35 gives 5/0.
    std::vector<BandLane2D> lanes{
        lane(25, 30, 25, 30, 10, {bandAt(20, 28, 30, 32)}),           // ends on one row: rf is 0/0
        lane(25, 30, 25, 30, 10, {bandAt(20, 35, 30, 36)}),           // rf is +inf
        lane(500, 0, 600, 59, 10, {bandAt(0, 0, 49, 59)}),            // polygon outside the image
        lane(INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX, {bandAt(0, 0, 0, 0)}),
        lane(25, 0, 25, 59, 10, {bandAt(10, 10, 9, 10)}),             // empty box
        lane(25, 0, 25, 59, 10, {}),
    };
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // The two-pixel rectangle holds two pixels of 200, so the global level is 200 and the first
    // lane's band has no global volume.
    det->analyis(imageOf(raw), lanes, 0, ROI{0, 0, 0, 1}, 30);  // two-pixel background rectangle
    EXPECT_TRUE(std::isnan(lanes[0].bands[0].rf));
    EXPECT_TRUE(std::isinf(lanes[1].bands[0].rf));
    EXPECT_EQ(lanes[2].bands[0].volume, 200.0 * 3000);
    EXPECT_TRUE(std::isinf(lanes[2].bands[0].purity_lane));  // volume over an empty lane polygon
    EXPECT_TRUE(std::isfinite(lanes[3].bands[0].purity_lane));
    EXPECT_EQ(lanes[4].bands[0].area, 0.0);
    EXPECT_EQ(lanes[4].bands[0].local_bg_volume, 0.0);
    EXPECT_EQ(lanes[0].bands[0].global_bg_volume, 0.0);
}

TEST(LaneAnalysis, FailureInTheFirstPassLeavesEarlierBandsMeasuredAndNoPurities) {
    const cv::Mat raw(40, 40, CV_16UC1, cv::Scalar(9));
    // The second box runs to row 45 of a 40-row image, so measuring it raises OpenCV's error
    // partway through.
    std::vector<BandLane2D> lanes{lane(20, 0, 20, 39, 10, {bandAt(15, 5, 24, 9), bandAt(15, 30, 24, 45)})};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    EXPECT_THROW(det->analyis(imageOf(raw), lanes, 0, wholeImage(raw), 3), cv::Exception);
    // The first band, 10 * 5 = 50 pixels of 9, was measured before the failure; purities come
    // later and are never set, so purity_band stays 0.
    EXPECT_EQ(lanes[0].bands[0].volume, 9.0 * 50);
    EXPECT_EQ(lanes[0].bands[0].purity_band, 0.0);
    EXPECT_EQ(lanes[0].bands[1].volume, 0.0);
}

TEST(LaneAnalysis, BadBackgroundRectangleOrImageRaisesOpenCvsError) {
    const cv::Mat raw(40, 40, CV_16UC1, cv::Scalar(9));
    std::vector<BandLane2D> none;
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // The rectangle reaches column 40 of a 40-column image, and the level is read even with an
    // empty lane list.
    EXPECT_THROW(det->analyis(imageOf(raw), none, 0, ROI{0, 0, 40, 39}, 3), cv::Exception);
    qxalgo::Image broken;  // one zero byte: decodes to nothing
    std::vector<BandLane2D> lanes{lane(20, 0, 20, 39, 10, {bandAt(15, 5, 24, 9)})};
    // An image that decodes to nothing raises OpenCV's error with either form of background.
    EXPECT_THROW(det->analyis(broken, lanes, 0, ROI{0, 0, 39, 39}, 3), cv::Exception);
    EXPECT_THROW(det->analyis(broken, lanes, 0, Circle{5, 5, 3}, 3), cv::Exception);
}

TEST(LaneAnalysis, LogLines) {
    const cv::Mat raw(12, 10, CV_16UC1, cv::Scalar(0));
    const qxalgo::Image image = imageOf(raw);
    {
        std::vector<BandLane2D> none;
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        testsupport::StdoutCapture out;
        // The rectangle (1, 2)-(4, 8) spans rows 2..8 and columns 1..4, which the log shows as 7
        // rows and 4 columns.
        det->analyis(image, none, 2, ROI{1, 2, 4, 8}, 30);
        EXPECT_EQ(out.text(),
                  "In BandLaneDetectionImpl::analyis().\nsrc.rows = 12\nsrc.cols = 10\ngb_roi.rows = 7\n"
                  "gb_roi.cols = 4\nchannel_= 2\nnumOfLane = 0\nOut BandLaneDetectionImpl::analyis().\n");
    }
    cv::Mat gel(300, 100, CV_16UC1, cv::Scalar(0));
    // The box holds 11 * 4 = 44 pixels of 7 on a zero image, so its local volume is 308.
    gel(cv::Rect(10, 100, 11, 4)).setTo(7);
    // The first lane lies outside the image and has no bands; the second holds a channel-1 band,
    // logged only by its index, and a channel-0 band, logged with its box and local volume.
    std::vector<BandLane2D> lanes{lane(120, 35, 124, 610, 40, {}),
                                  lane(15, 50, 15, 250, 20, {bandAt(1, 1, 2, 2, 1), bandAt(10, 100, 20, 103, 0)})};
    std::vector<BandLane2D> same = lanes;
    {
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        testsupport::StdoutCapture out;
        det->analyis(imageOf(gel), lanes, 0, ROI{0, 0, 99, 299}, 30);
        EXPECT_EQ(out.text(),
                  "In BandLaneDetectionImpl::analyis().\nsrc.rows = 300\nsrc.cols = 100\ngb_roi.rows = 300\n"
                  "gb_roi.cols = 100\nchannel_= 0\nnumOfLane = 2\n"
                  "lane_0\nx1 = 120, y1 = 35, x2 = 124, y2 = 610, lanewidth = 40\nnumOfBands = 0\n"
                  "lane_1\nx1 = 15, y1 = 50, x2 = 15, y2 = 250, lanewidth = 20\nnumOfBands = 2\n"
                  "band_0\nband_1\nx1 = 10, y1 = 100, x2 = 20, y2 = 103\nlocal_bg_volume = 308\n"
                  "Out BandLaneDetectionImpl::analyis().\n");
    }
    {
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        testsupport::StdoutCapture out;
        det->analyis(imageOf(gel), same, 0, Circle{50, 50, 10}, 30);
        // The circle form logs only entry and exit, yet the check below shows that it still
        // measures.
        EXPECT_EQ(out.text(), "In BandLaneDetectionImpl::analyis().\nOut BandLaneDetectionImpl::analyis().\n");
    }
    EXPECT_EQ(same[1].bands[1].local_bg_volume, 308.0);
}

// ---- regions ----

TEST(RegionAnalysis, CircleCoversThePixelsStrictlyInsideItsRadius) {
    const cv::Mat raw = randomImage16(30, 30, 0, 50000, 13);
    struct Case {
        Circle c;
        int pixels;
    };
    // The pixel counts follow from the strict inequality. Radius 2 keeps the 3 x 3 block, whose
    // corners have squared distance 2 < 4. Radius 3 keeps 5 x 5, whose corners give 8 < 9. At the
    // corner (0, 0) radius 2 keeps 2 x 2. At column 29 radius 2 keeps 2 columns by 3 rows.
    const std::vector<Case> cases = {{{10, 10, 1}, 1}, {{10, 10, 2}, 9}, {{10, 10, 3}, 25}, {{0, 0, 2}, 4}, {{29, 15, 2}, 6}};
    for (const Case& k : cases) {
        std::vector<Region2D> regions{circleRegion(k.c.x, k.c.y, k.c.circle_radius)};
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        det->analyis(imageOf(raw), regions, 0, wholeImage(raw), 0);
        EXPECT_EQ(regions[0].area, k.pixels) << "radius " << k.c.circle_radius;
    }
    std::vector<Region2D> one{circleRegion(4, 7, 1)};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), one, 0, wholeImage(raw), 0);
    // A radius-1 circle holds only its centre pixel, so both its median and its volume are that
    // pixel's level.
    EXPECT_EQ(one[0].median_intensity, raw.at<std::uint16_t>(7, 4));
    EXPECT_EQ(one[0].volume, raw.at<std::uint16_t>(7, 4));
}

// Circles large enough that their median is counted give the value of an ordering of the
// pixels strictly inside them, on 16-bit levels, few levels and inverted levels.
TEST(RegionAnalysis, MedianOfLargeCirclesIsTheOrderedOnes) {
    const std::vector<std::pair<std::string, cv::Mat>> images{
        {"16-bit levels", randomImage16(260, 300, 0, 65535, 31)},
        {"few levels", randomImage16(260, 300, 40, 42, 32)},
        {"high levels", randomImage16(260, 300, 65533, 65535, 33)}};
    // Radius 72 holds 16 237 pixels, ordered; 73 holds 16 717, counted; the last is cut by the
    // image's corner.
    const std::vector<Circle> circles{{150, 130, 72}, {150, 130, 73}, {140, 120, 100}, {10, 250, 120}};
    for (const auto& [what, raw] : images)
        for (const Circle& c : circles) {
            std::vector<float> inside;
            for (int y = 0; y < raw.rows; ++y)
                for (int x = 0; x < raw.cols; ++x)
                    if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) < c.circle_radius * c.circle_radius)
                        inside.push_back(static_cast<float>(raw.at<std::uint16_t>(y, x)));
            std::sort(inside.begin(), inside.end());
            std::vector<Region2D> regions{circleRegion(c.x, c.y, c.circle_radius)};
            std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
            det->analyis(imageOf(raw), regions, 0, wholeImage(raw), 0);
            EXPECT_EQ(regions[0].area, static_cast<double>(inside.size())) << what << ", radius " << c.circle_radius;
            EXPECT_EQ(regions[0].median_intensity, inside[inside.size() / 2])
                << what << ", radius " << c.circle_radius;
        }
}

TEST(RegionAnalysis, CircleCutByTheBorderTakesTheUpperMiddleValueAsMedian) {
    cv::Mat raw(10, 10, CV_16UC1, cv::Scalar(0));
    raw.at<std::uint16_t>(0, 0) = 1;
    raw.at<std::uint16_t>(0, 1) = 2;
    raw.at<std::uint16_t>(1, 0) = 3;
    raw.at<std::uint16_t>(1, 1) = 4;
    // The radius-2 circle at the corner keeps the 2 x 2 block of values 1, 2, 3 and 4. The upper
    // middle of the sorted values is 3, the volume is 10 and the density is 10 / 4 = 2.5.
    std::vector<Region2D> regions{circleRegion(0, 0, 2)};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), regions, 0, wholeImage(raw), 0);
    EXPECT_EQ(regions[0].area, 4.0);
    EXPECT_EQ(regions[0].median_intensity, 3.0);
    EXPECT_EQ(regions[0].volume, 10.0);
    EXPECT_EQ(regions[0].density, 2.5);
}

TEST(RegionAnalysis, CircleMeasuresMatchAWholeImageScan) {
    const cv::Mat raw = randomImage16(40, 45, 1000, 3000, 17);
    cv::Mat_<float> m;
    raw.convertTo(m, CV_32F);
    const cv::Mat_<float> t = referenceTopHat(raw, 2);
    // The level g is the mean over the pixels strictly within radius 7 of (20, 20).
    const Circle background{20, 20, 7};
    double bgSum = 0;
    long bgN = 0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            if ((x - 20) * (x - 20) + (y - 20) * (y - 20) < 49) {
                bgSum += m(y, x);
                ++bgN;
            }
    const double g = bgSum / bgN;
    // The circles include ones cut by each border, one covering most of the image, and one centred
    // outside the image.
    const std::vector<Circle> circles = {{10, 12, 4}, {0, 39, 6}, {44, 0, 3}, {22, 20, 30}, {-4, 20, 7}};
    for (const Circle& c : circles) {
        std::vector<Region2D> regions{circleRegion(c.x, c.y, c.circle_radius)};
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        det->analyis(imageOf(raw), regions, 0, background, 2);
        // The local level comes from the whole disc of radius r + 5, which includes the region's
        // own pixels, unlike the ring of a rectangle.
        auto inside = [&](int x, int y, int r) { return (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) < r * r; };
        double diskSum = 0;
        long diskN = 0;
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x)
                if (inside(x, y, c.circle_radius + 5)) {
                    diskSum += m(y, x);
                    ++diskN;
                }
        const double disk = diskSum / diskN;
        double volume = 0, local = 0, global = 0, top = 0;
        std::vector<float> values;
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x)
                if (inside(x, y, c.circle_radius)) {
                    volume += m(y, x);
                    // Region excesses are truncated toward zero to whole numbers before clamping,
                    // so an excess of 0.9 adds nothing.
                    local += std::max(0, static_cast<int>(m(y, x) - disk));
                    global += std::max(0, static_cast<int>(m(y, x) - g));
                    top += t(y, x);
                    values.push_back(m(y, x));
                }
        std::sort(values.begin(), values.end());
        const Region2D& r = regions[0];
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " r " << c.circle_radius);
        EXPECT_EQ(r.area, double(values.size()));
        EXPECT_EQ(r.volume, volume);
        EXPECT_EQ(r.median_intensity, values[values.size() / 2]);
        EXPECT_EQ(r.local_bg_volume, local);
        EXPECT_EQ(r.global_bg_volume, global);
        EXPECT_EQ(r.rolling_bg_volume, top);
        EXPECT_EQ(r.local_bg_density, local / values.size());
        // With a single region in the list, its local volume is the whole base, so its purity is
        // 1.
        EXPECT_EQ(r.purity, 1.0);
    }
}

TEST(RegionAnalysis, CircleDifferencesAreTruncatedRectangleDifferencesAreNot) {
    // The background circle at the corner holds (0,0), (1,0), (0,1), (1,1): 1000, 1000,
    // 1000 and 1001, so the level is 1000.25.
    cv::Mat raw(20, 20, CV_16UC1, cv::Scalar(1000));
    raw.at<std::uint16_t>(1, 1) = 1001;
    raw.at<std::uint16_t>(15, 15) = 1001;
    const Circle corner{0, 0, 2};
    std::vector<Region2D> regions{circleRegion(15, 15, 1), rectRegion(15, 15, 15, 15)};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), regions, 0, corner, 0);
    // The circle region holds only the 1001 pixel; 1001 - 1000.25 = 0.75 truncates to 0. The
    // one-pixel rectangle keeps the 0.75.
    EXPECT_EQ(regions[0].global_bg_volume, 0.0);
    EXPECT_EQ(regions[1].global_bg_volume, 0.75);
}

TEST(RegionAnalysis, FlatCircleHasNoLocalSignalAndABrightOneRaisesItsOwnDiskLevel) {
    cv::Mat raw(60, 60, CV_16UC1, cv::Scalar(1000));
    std::vector<Region2D> flat{circleRegion(30, 30, 6)};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), flat, 0, wholeImage(raw), 30);
    EXPECT_EQ(flat[0].local_bg_volume, 0.0);
    EXPECT_EQ(flat[0].global_bg_volume, 0.0);
    // All local volumes are 0 here, and purity comes out 0 rather than 0/0.
    EXPECT_EQ(flat[0].purity, 0.0);  // nothing above any background
    // A bright disk: its own pixels lift the disk level above the surroundings.
    cv::circle(raw, cv::Point(30, 30), 3, cv::Scalar(5000), cv::FILLED);
    std::vector<Region2D> bright{circleRegion(30, 30, 4)};
    det.reset(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), bright, 0, wholeImage(raw), 30);
    EXPECT_GT(bright[0].local_bg_volume, 0.0);
    EXPECT_LT(bright[0].local_bg_volume, bright[0].global_bg_volume);
}

TEST(RegionAnalysis, PuritiesAreSharesOfTheChannelsLocalVolume) {
    cv::Mat raw(80, 80, CV_16UC1, cv::Scalar(0));
    // These two strips give local volumes of 300 and 100, which set the purities 0.75 and 0.25.
    raw(cv::Rect(10, 10, 10, 3)).setTo(10);
    raw(cv::Rect(50, 50, 10, 1)).setTo(10);
    // A channel-2 region with a huge local volume: it is left alone, and unlike a band of another
    // channel in a lane, it stays out of the purity base.
    Region2D foreign = rectRegion(40, 10, 45, 15, 2);
    foreign.volume = 5.0;
    foreign.local_bg_volume = 1e6;
    foreign.r_quantity = 3.0;
    Region2D a = rectRegion(10, 10, 19, 12);
    a.r_quantity = 1.5;
    a.a_quantity = 2.5;
    std::vector<Region2D> regions{a, foreign, rectRegion(50, 50, 59, 50)};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), regions, 0, wholeImage(raw), 30);
    EXPECT_EQ(regions[0].purity, 0.75);
    EXPECT_EQ(regions[2].purity, 0.25);
    // Quantities the analysis does not produce keep their preset values.
    EXPECT_EQ(regions[0].r_quantity, 1.5);
    EXPECT_EQ(regions[0].a_quantity, 2.5);
    EXPECT_EQ(regions[1].volume, 5.0);
    EXPECT_EQ(regions[1].purity, 0.0);
    EXPECT_EQ(regions[1].r_quantity, 3.0);
}

TEST(RegionAnalysis, RectangleRegionsMeasureLikeBands) {
    const cv::Mat raw = randomImage16(50, 60, 0, 40000, 19);
    // The regions and the bands use the same three boxes, background rectangle and radius, so
    // every measure must agree between the two forms.
    std::vector<Region2D> regions{rectRegion(5, 6, 20, 14), rectRegion(0, 0, 59, 49), rectRegion(40, 30, 59, 49)};
    std::vector<BandLane2D> lanes{lane(30, 0, 30, 49, 60, {bandAt(5, 6, 20, 14), bandAt(0, 0, 59, 49), bandAt(40, 30, 59, 49)})};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), regions, 0, ROI{3, 3, 30, 30}, 7);
    det.reset(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(raw), lanes, 0, ROI{3, 3, 30, 30}, 7);
    for (int k = 0; k < 3; ++k) {
        const Region2D& r = regions[k];
        const Band2D& b = lanes[0].bands[k];
        EXPECT_EQ(r.volume, b.volume);
        EXPECT_EQ(r.area, b.area);
        EXPECT_EQ(r.median_intensity, b.median_intensity);
        EXPECT_EQ(r.local_bg_volume, b.local_bg_volume);
        EXPECT_EQ(r.global_bg_volume, b.global_bg_volume);
        EXPECT_EQ(r.rolling_bg_volume, b.rolling_bg_volume);
        EXPECT_EQ(r.rolling_bg_density, b.rolling_bg_density);
    }
}

TEST(RegionAnalysis, ZeroRadiusGivesNoTopHatAndEmptyCirclesKeepTheirError) {
    const cv::Mat raw = randomImage16(30, 30, 0, 50000, 23);
    std::vector<Region2D> regions{rectRegion(3, 3, 9, 9), circleRegion(15, 15, 5)};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // A radius of 0 gives an all-zero top-hat for rectangles and circles alike.
    det->analyis(imageOf(raw), regions, 0, wholeImage(raw), 0);
    EXPECT_EQ(regions[0].rolling_bg_volume, 0.0);
    EXPECT_EQ(regions[1].rolling_bg_volume, 0.0);
    EXPECT_EQ(regions[1].rolling_bg_density, 0.0);
    // Circles holding no pixel, whether from radius 0, a centre far outside or integer extremes,
    // make the run raise std::out_of_range rather than OpenCV's error.
    for (const Region2D& empty : {circleRegion(15, 15, 0), circleRegion(-100, 5, 10), circleRegion(INT_MIN, INT_MAX, 3)}) {
        std::vector<Region2D> list{rectRegion(3, 3, 9, 9), empty};
        det.reset(qxalgo::createBandLaneDetectorPtr());
        EXPECT_THROW(det->analyis(imageOf(raw), list, 0, wholeImage(raw), 0), std::out_of_range);
        EXPECT_GT(list[0].volume, 0.0);  // measured before the failure
    }
}

TEST(RegionAnalysis, BackgroundAreasWithoutPixelsAndEmptyListsAreSafe) {
    cv::Mat raw(30, 30, CV_16UC1, cv::Scalar(50));
    // A background circle holding no pixel gives level 0: the global volume is the volume.
    std::vector<Region2D> regions{rectRegion(3, 3, 9, 9), circleRegion(15, 15, 3)};
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    // The background circle far outside the image holds no pixel, so its level is 0.
    det->analyis(imageOf(raw), regions, 0, Circle{-40, -40, 5}, 0);
    EXPECT_EQ(regions[0].global_bg_volume, regions[0].volume);
    EXPECT_EQ(regions[1].global_bg_volume, regions[1].volume);
    // An empty background rectangle (inside the image) gives level 0 too.
    det.reset(qxalgo::createBandLaneDetectorPtr());
    // The rectangle (5,5)-(4,4) is empty but lies inside the image, so it is accepted with level
    // 0.
    det->analyis(imageOf(raw), regions, 0, ROI{5, 5, 4, 4}, 0);
    EXPECT_EQ(regions[0].global_bg_volume, regions[0].volume);
    // An empty region list reads no level, so even a rectangle outside the image passes.
    std::vector<Region2D> none;
    det.reset(qxalgo::createBandLaneDetectorPtr());
    // With no regions the rectangle is never read, unlike the lane form, which raises an error
    // even for an empty lane list.
    EXPECT_NO_THROW(det->analyis(imageOf(raw), none, 0, ROI{-5, -5, 100, 100}, 0));
    // A region list without the channel still reads it.
    std::vector<Region2D> others{rectRegion(1, 1, 2, 2, 3)};
    det.reset(qxalgo::createBandLaneDetectorPtr());
    // The region is on channel 3 while channel 0 is analysed, yet the background rectangle is
    // still read and fails; the region keeps volume 0.
    EXPECT_THROW(det->analyis(imageOf(raw), others, 0, ROI{-5, -5, 100, 100}, 0), cv::Exception);
    EXPECT_EQ(others[0].volume, 0.0);
}

TEST(RegionAnalysis, LogsOnlyEntryAndExit) {
    const cv::Mat raw(20, 20, CV_16UC1, cv::Scalar(4));
    std::vector<Region2D> regions{rectRegion(2, 2, 5, 5), circleRegion(10, 10, 3)};
    // The same regions are measured twice, with a rectangle and then a circle background; both
    // runs log only entry and exit.
    for (int form = 0; form < 2; ++form) {
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        testsupport::StdoutCapture out;
        if (form == 0) {
            det->analyis(imageOf(raw), regions, 0, wholeImage(raw), 30);
        } else {
            det->analyis(imageOf(raw), regions, 0, Circle{3, 3, 3}, 30);
        }
        EXPECT_EQ(out.text(), "In BandLaneDetectionImpl::analyis().\nOut BandLaneDetectionImpl::analyis().\n");
    }
}

// ---- generated gels ----

struct Errors {
    // Each field holds the worst value of |measured / true - 1| over all bands, for the local,
    // global and top-hat volumes.
    double local = 0, global = 0, topHat = 0;
};

// Builds one lane per generated lane, in frame order. The lane runs from the rounded top x to the
// rounded bottom x over the frame's rows, with its width truncated, and the band boxes are copied.
// All lanes are analysed in one call on channel 0, with the whole image as background.
Errors worstErrors(const testsupport::CapturePlan& plan, int radius) {
    const testsupport::Capture capture = testsupport::generateCapture(plan);
    std::vector<BandLane2D> lanes;
    for (const auto& frame : capture.frames) {
        for (const auto& tl : frame.lanes) {
            BandLane2D lane;
            lane.lane.x1 = static_cast<int>(std::lround(tl.xTop));
            lane.lane.y1 = frame.y1;
            lane.lane.x2 = static_cast<int>(std::lround(tl.xBottom));
            lane.lane.y2 = frame.y2;
            lane.lane.width = static_cast<int>(tl.width);
            for (const auto& tb : tl.bands) {
                Band2D b;
                b.x1 = tb.x1;
                b.y1 = tb.y1;
                b.x2 = tb.x2;
                b.y2 = tb.y2;
                lane.bands.push_back(b);
            }
            lanes.push_back(lane);
        }
    }
    std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
    det->analyis(imageOf(capture.channels[0]), lanes, 0, wholeImage(capture.channels[0]), radius);
    Errors worst;
    // li steps once per generated lane, including lanes without bands, so lanes[li] stays paired
    // with tl; building and reading must walk frames and lanes in the same order.
    std::size_t li = 0;
    for (const auto& frame : capture.frames) {
        for (const auto& tl : frame.lanes) {
            for (std::size_t j = 0; j < tl.bands.size(); ++j) {
                const double truth = tl.bands[j].intensity;
                const Band2D& b = lanes[li].bands[j];
                // The band's true integrated intensity comes from the generator, and each error is
                // relative to it.
                worst.local = std::max(worst.local, std::fabs(b.local_bg_volume / truth - 1));
                worst.global = std::max(worst.global, std::fabs(b.global_bg_volume / truth - 1));
                worst.topHat = std::max(worst.topHat, std::fabs(b.rolling_bg_volume / truth - 1));
            }
            ++li;
        }
    }
    return worst;
}

// Bands well apart (their boxes and rings do not meet): the volume above the local ring
// is the band's integrated intensity within 5 %, with noise and a background gradient.
// The global level misses a gradient, and the top-hat's opening sits on the noise minima,
// so those two are held only where their background model holds.
TEST(GelQuantification, VolumesAboveTheBackgroundMatchTheTrueIntensities) {
    struct Case {
        const char* name;
        double noise, gradient, tilt;
        int lanes, bands;
        double localTol, globalTol, topHatTol;  // negative: not held
    };
    const std::vector<Case> cases = {
        {"clean", 0.0, 0.0, 0.0, 4, 3, 0.001, 0.001, 0.001},
        {"noisy", 2.0, 0.0, 0.0, 4, 3, 0.05, 0.01, -1},
        {"gradient", 0.0, 2.0, 0.0, 4, 3, 0.05, -1, 0.02},
        {"noise and gradient", 2.0, 1.0, 0.0, 6, 5, 0.05, -1, -1},
        {"tilted, many bands", 1.0, 0.5, 3.0, 12, 8, 0.05, -1, -1},
    };
    for (const Case& c : cases) {
        testsupport::CapturePlan plan;
        // A 900 x 500 frame gives room for up to 12 lanes of 8 bands.
        plan.width = 900;
        plan.height = 500;
        plan.noise = c.noise;
        plan.gradientX = c.gradient;
        // The same gradient slope is set along x and along y.
        plan.gradientY = c.gradient;
        plan.tiltDeg = c.tilt;
        testsupport::FramePlan frame;
        frame.width = plan.width;
        frame.height = plan.height;
        frame.numLanes = c.lanes;
        frame.bandsPerLane = c.bands;
        plan.frames = {frame};
        // Radius 30 is used for every case; the top-hat tolerance is held only where this opening
        // fits the background.
        const Errors e = worstErrors(plan, 30);
        SCOPED_TRACE(c.name);
        EXPECT_LE(e.local, c.localTol);
        if (c.globalTol >= 0) {
            EXPECT_LE(e.global, c.globalTol);
        }
        if (c.topHatTol >= 0) {
            EXPECT_LE(e.topHat, c.topHatTol);
        }
        // The worst errors go into the test report for every case, including those whose tolerance
        // is not held.
        RecordProperty(std::string(c.name) + " worst relative errors (local, global, top-hat)",
                       std::to_string(e.local) + ", " + std::to_string(e.global) + ", " + std::to_string(e.topHat));
    }
}

}  // namespace
