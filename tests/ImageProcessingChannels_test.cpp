/*
 * Tests the channel helpers of the image processing code: which channels get a default background
 * flag for each image mode, 16-bit inversion, and how the lane-detection image is built from one
 * or more captures. Each test wraps raw `cv::Mat` pixels into an `Image` with `storeMat`, runs one
 * helper, and decodes the result back to a matrix to compare pixel values. `ramp` and `stretched`
 * give inputs and expected values that can be worked out by hand. The last test checks the
 * per-pixel lane image against a reference built from whole-image OpenCV steps, and requires an
 * exact match.
 */
#include "ImageProcessing.h"

#include "OpenCvCompat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using qxalgo::Image;
using Para = qxalgo::BandLaneDetection::ImagePara;

namespace {

// Sets the exposure before storing the pixels, so tests can check that later helpers keep both the
// pixels and the exposure.
Image imageOf(const cv::Mat& mat, float exposure = 0.0f) {
    Image img;
    img.setExpoTime(exposure);
    qxalgo::storeMat(mat, img);
    return img;
}

// `LOAD_UNCHANGED` keeps the 16-bit depth and single channel, so decoded values can be compared
// with the raw `uint16_t` input.
cv::Mat pixels(const Image& img) { return qxalgo::decodeImage(img, cvcompat::LOAD_UNCHANGED); }

// Builds one default `ImagePara` per type with only `channelType` set; an empty list gives an
// empty vector.
std::vector<Para> parasOfTypes(const std::vector<qxalgo::ChannelType>& types) {
    std::vector<Para> paras(types.size());
    for (size_t i = 0; i < types.size(); ++i) paras[i].channelType = types[i];
    return paras;
}

// A 16-bit ramp from lo to hi over a few rows and columns, row-major.
cv::Mat ramp(int rows, int cols, int lo, int hi) {
    cv::Mat m(rows, cols, CV_16U);
    const int n = rows * cols;
    // Needs at least two pixels because it divides by n - 1. For `ramp(4, 5, 1000, 3000)`, n = 20:
    // i = 0 gives 1000, i = 19 gives 3000, and i = 1 gives 1000 + 2000 / 19 = 1105 after integer
    // division. If lo > hi the ramp descends.
    for (int i = 0; i < n; ++i) m.at<uint16_t>(i / cols, i % cols) = static_cast<uint16_t>(lo + (hi - lo) * i / (n - 1));
    return m;
}

// Min-max position in [0, 1]. For example, 2000 between 1000 and 3000 gives 0.5.
double stretched(double v, double lo, double hi) { return (v - lo) / (hi - lo); }

}  // namespace

// Each case gives the mode, the channel types, the normalization switch and the whole flag vector
// expected back. In the table, combining modes flag only the first channel. Vis and UV modes give
// one flag whatever the channel count. Universal mode decides per channel type, and normalization
// turns the Vis flag to 1. Unknown modes, and Universal mode with no channels, give `{0}`.
TEST(BackgroundFlags, FollowTheModeAndTheChannelTypes) {
    using qxalgo::ChType_Chemi;
    using qxalgo::ChType_Fluo;
    using qxalgo::ChType_Live;
    using qxalgo::ChType_Membrane;
    using qxalgo::ChType_NA;
    using qxalgo::ChType_Protein;
    using qxalgo::ChType_Vis;
    struct Case {
        int mode;
        std::vector<qxalgo::ChannelType> types;
        bool forNormalization;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {qxalgo::ImageMode_Chemi, {ChType_Chemi, ChType_Chemi, ChType_Chemi}, false, {1, -1, -1}},
        {qxalgo::ImageMode_Chemi, {ChType_Chemi, ChType_Chemi}, true, {1, -1}},
        {qxalgo::ImageMode_Fluo, {ChType_Fluo, ChType_Fluo}, false, {1, -1}},
        {qxalgo::ImageMode_Vis, {ChType_Vis, ChType_Vis, ChType_Vis}, false, {1}},
        {qxalgo::ImageMode_Vis, {}, false, {1}},
        {qxalgo::ImageMode_UV_WHITE, {ChType_Vis}, false, {1}},
        {qxalgo::ImageMode_UV, {ChType_NA, ChType_NA}, false, {-1}},
        {qxalgo::ImageMode_Protein, {ChType_Protein}, true, {-1}},
        {qxalgo::ImageMode_Universal, {ChType_Membrane, ChType_Fluo, ChType_Vis}, false, {1, -1, -1}},
        {qxalgo::ImageMode_Universal, {ChType_Membrane, ChType_Fluo, ChType_Vis}, true, {1, -1, 1}},
        {qxalgo::ImageMode_Universal, {ChType_Live, ChType_Chemi, ChType_NA, ChType_Protein}, false, {1, -1, -1, -1}},
        {qxalgo::ImageMode_Universal, {}, false, {0}},
        {qxalgo::ImageMode_Universal, {static_cast<qxalgo::ChannelType>(-1)}, false, {-1}},
        {qxalgo::ImageMode_Other, {ChType_Chemi, ChType_Chemi}, false, {0}},
        {7, {ChType_Chemi}, false, {0}},
        {9, {ChType_Chemi}, false, {0}},
        {11, {ChType_Chemi}, false, {0}},
        {-1, {ChType_Chemi}, false, {0}},
    };
    for (const Case& c : cases) {
        // The five 9s are longer than any expected vector, so a helper that only overwrote entries
        // instead of replacing the vector would fail.
        std::vector<int> flags{9, 9, 9, 9, 9};
        setRawImageDefaultBackground(static_cast<qxalgo::ImageMode>(c.mode), parasOfTypes(c.types), flags,
                                     c.forNormalization);
        EXPECT_EQ(flags, c.expected) << "mode " << c.mode << " with " << c.types.size() << " channels";
    }
}

// Chemi and Fluo modes with zero or one channel must throw `qxalgo::Exception` with code -4.
TEST(BackgroundFlags, ChemiAndFluoNeedTwoChannels) {
    for (qxalgo::ImageMode mode : {qxalgo::ImageMode_Chemi, qxalgo::ImageMode_Fluo}) {
        for (size_t n : {0u, 1u}) {
            std::vector<int> flags{1, 1};
            try {
                setRawImageDefaultBackground(mode, std::vector<Para>(n), flags, false);
                ADD_FAILURE() << "no exception for mode " << mode << " with " << n;
            } catch (const qxalgo::Exception& e) {
                EXPECT_EQ(e.code, -4);
                EXPECT_EQ(e.message, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels");
                EXPECT_EQ(e.function, "setRawImageDefaultBackground");
                // The recorded line is the source line of the throw, so moving that statement
                // changes this expectation.
                EXPECT_EQ(e.line, 148);
            }
            // The flags are emptied even though the call throws, so the helper clears them before
            // it checks the channel count.
            EXPECT_TRUE(flags.empty());
        }
    }
}

// Inversion maps v to 65535 - v, for example 0 to 65535, 1000 to 64535 and 32767 to 32768.
TEST(Inversion, MirrorsEveryPixelAndKeepsSizeAndExposure) {
    cv::Mat m = (cv::Mat_<uint16_t>(2, 3) << 0, 1, 1000, 32767, 65534, 65535);
    Image img = imageOf(m, 2.5f);
    // Makes the recorded width differ from the pixels, which shows that inversion rewrites only
    // the pixels. The rows still read 2, from `storeMat`.
    img.setImageCols(77);  // the inversion leaves the recorded size alone
    invert16BitRawImage(img);
    const cv::Mat inv = pixels(img);
    ASSERT_EQ(inv.type(), CV_16UC1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(inv.at<uint16_t>(i / 3, i % 3), 65535 - m.at<uint16_t>(i / 3, i % 3)) << i;
    EXPECT_EQ(img.getImageCols(), 77);
    EXPECT_EQ(img.getImageRows(), 2);
    EXPECT_EQ(img.getExposureTime(), 2.5f);

    // Inverting twice must give back the input exactly; the `!=` mask counts every differing
    // pixel.
    invert16BitRawImage(img);
    EXPECT_EQ(cv::countNonZero(pixels(img) != m), 0);
}

// One-image modes stretch the channel's own minimum and maximum to 0 and 65535. With the
// 1000..3000 ramp, 2000 maps to 32767.5, which is why the check allows a tolerance of 1.
TEST(LaneImage, SingleImageModesStretchTheOneChannel) {
    const cv::Mat m = ramp(4, 5, 1000, 3000);
    for (qxalgo::ImageMode mode :
         {qxalgo::ImageMode_Protein, qxalgo::ImageMode_Vis, qxalgo::ImageMode_UV, qxalgo::ImageMode_UV_WHITE}) {
        Image out;
        out.setExpoTime(4.0f);
        // No parameters are passed, and `out` keeps its preset exposure of 4.0.
        computeImageForLaneDetection({imageOf(m)}, mode, {}, out);
        const cv::Mat lane = pixels(out);
        ASSERT_EQ(lane.type(), CV_16UC1);
        ASSERT_EQ(lane.size(), m.size());
        EXPECT_EQ(out.getImageCols(), 5);
        EXPECT_EQ(out.getImageRows(), 4);
        EXPECT_EQ(out.getExposureTime(), 4.0f);
        EXPECT_EQ(lane.at<uint16_t>(0, 0), 0);       // 1000
        EXPECT_EQ(lane.at<uint16_t>(3, 4), 65535);   // 3000
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c)
                EXPECT_NEAR(lane.at<uint16_t>(r, c), 65535.0 * stretched(m.at<uint16_t>(r, c), 1000, 3000), 1.0);
    }
}

// A constant channel has no range, so it is read against 0..65535 and comes out unchanged at
// 12345.
TEST(LaneImage, ConstantChannelIsReadAgainstTheFullRange) {
    const cv::Mat flat(3, 4, CV_16U, cv::Scalar(12345));
    Image out;
    computeImageForLaneDetection({imageOf(flat)}, qxalgo::ImageMode_Protein, {}, out);
    const cv::Mat lane = pixels(out);
    EXPECT_EQ(cv::countNonZero(lane != 12345), 0);

    Image blend;
    // In a combining mode channel 0 only supplies the size. The flat second channel normalises to
    // 12345/65535, and 1 - (1 - n) gives back 12345 within rounding.
    computeImageForLaneDetection({imageOf(cv::Mat(3, 4, CV_16U, cv::Scalar(7))), imageOf(flat)},
                                 qxalgo::ImageMode_Chemi, {}, blend);
    cv::Mat diff;
    cv::absdiff(pixels(blend), flat, diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    EXPECT_LE(worst, 1.0);
}

// With a single image a combining mode has nothing to blend: the product stays 1, 1 - 1 = 0, and
// the image is black at the right size.
TEST(LaneImage, CombiningModeWithOneImageIsBlack) {
    Image out;
    computeImageForLaneDetection({imageOf(ramp(6, 7, 0, 60000))}, qxalgo::ImageMode_Chemi, {}, out);
    const cv::Mat lane = pixels(out);
    EXPECT_EQ(lane.size(), cv::Size(7, 6));
    EXPECT_EQ(cv::countNonZero(lane), 0);
}

// A zero image and a descending ramp as channel 0 give identical lane images, in Chemi and
// Universal modes alike. The result is the signal stretched from 200..900 to 0..65535.
TEST(LaneImage, ChannelZeroGivesOnlyTheSize) {
    const cv::Mat signal = ramp(5, 6, 200, 900);
    Image a, b;
    computeImageForLaneDetection({imageOf(cv::Mat(5, 6, CV_16U, cv::Scalar(0))), imageOf(signal)},
                                 qxalgo::ImageMode_Chemi, {}, a);
    computeImageForLaneDetection({imageOf(ramp(5, 6, 65535, 0)), imageOf(signal)}, qxalgo::ImageMode_Universal, {},
                                 b);
    const cv::Mat la = pixels(a), lb = pixels(b);
    EXPECT_EQ(cv::countNonZero(la != lb), 0);
    EXPECT_EQ(la.at<uint16_t>(0, 0), 0);
    EXPECT_EQ(la.at<uint16_t>(4, 5), 65535);
}

// Channels after the first are screen-blended: 1 - (1 - n1)(1 - n2). Setting one `c2` pixel to
// 65535 makes c2's range 1000..65535 instead of 1000..40000.
TEST(LaneImage, ThreeChannelsAreScreenBlended) {
    const cv::Mat c1 = ramp(4, 8, 100, 5000);
    cv::Mat c2 = ramp(4, 8, 40000, 1000);
    c2.at<uint16_t>(2, 2) = 65535;
    Image out;
    computeImageForLaneDetection({imageOf(ramp(4, 8, 1, 2)), imageOf(c1), imageOf(c2)}, qxalgo::ImageMode_Fluo, {},
                                 out);
    const cv::Mat lane = pixels(out);
    double lo1, hi1, lo2, hi2;
    cv::minMaxLoc(c1, &lo1, &hi1);
    cv::minMaxLoc(c2, &lo2, &hi2);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) {
            const double n1 = stretched(c1.at<uint16_t>(r, c), lo1, hi1);
            const double n2 = stretched(c2.at<uint16_t>(r, c), lo2, hi2);
            // For example, n1 = n2 = 0.5 gives 0.75, which is 49151.25.
            EXPECT_NEAR(lane.at<uint16_t>(r, c), 65535.0 * (1.0 - (1.0 - n1) * (1.0 - n2)), 1.0) << r << "," << c;
        }
}

// An empty list throws `std::out_of_range`. Two images in Vis mode throw code -7. Differently
// sized channels make OpenCV throw `cv::Exception`.
TEST(LaneImage, Failures) {
    Image out;
    EXPECT_THROW(computeImageForLaneDetection({}, qxalgo::ImageMode_Chemi, {}, out), std::out_of_range);

    const cv::Mat m(9, 11, CV_16U, cv::Scalar(5));
    try {
        computeImageForLaneDetection({imageOf(m), imageOf(m)}, qxalgo::ImageMode_Vis, {}, out);
        ADD_FAILURE() << "two images in Vis mode";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -7);
        EXPECT_EQ(e.message, "ERROR! Image mode and channel mismatch!");
        EXPECT_EQ(e.function, "computeImageForLaneDetection");
        EXPECT_EQ(e.line, 83);
    }
    // The size is taken before the mode is checked.
    EXPECT_EQ(out.getImageCols(), 11);
    EXPECT_EQ(out.getImageRows(), 9);

    // Here the images are 9x11 and 9x12.
    EXPECT_THROW(computeImageForLaneDetection({imageOf(m), imageOf(cv::Mat(9, 12, CV_16U, cv::Scalar(5)))},
                                              qxalgo::ImageMode_Chemi, {}, out),
                 cv::Exception);
}

namespace {

// The lane image as it was first made, one whole-image OpenCV operation a step: the
// reference the per-pixel form must meet to the bit.
cv::Mat laneImageByWholeImageSteps(const std::vector<cv::Mat>& channels, bool singleImage) {
    // Converts to float and maps min..max to 0..1. A constant image falls back to 0..65535, as in
    // the helper's constant-channel case.
    auto normalized = [](const cv::Mat& m) {
        cv::Mat f;
        m.convertTo(f, CV_32F, 1.0, 0.0);
        double lo = 0.0, hi = 0.0;
        cv::minMaxLoc(f, &lo, &hi);
        if (lo == hi) {
            lo = 0.0;
            hi = 65535.0;
        }
        // `low` and `range` are floats, so the subtraction and division round in single precision.
        const float low = static_cast<float>(lo), range = static_cast<float>(hi - lo);
        for (int r = 0; r < f.rows; ++r)
            for (int c = 0; c < f.cols; ++c) f.at<float>(r, c) = (f.at<float>(r, c) - low) / range;
        return f;
    };
    // The product of complements starts at 1.
    cv::Mat acc(channels[0].size(), CV_32F, cv::Scalar::all(1.0));
    if (singleImage) {
        // The one-image path uses only channel 0, scaled by 65535.
        cv::multiply(acc, normalized(channels[0]), acc);
        acc *= 65535.0;
    } else {
        // Starts at k = 1, so channel 0 never contributes values. Each channel is clamped to [0,
        // 1] before its complement is multiplied in.
        for (size_t k = 1; k < channels.size(); ++k) {
            cv::Mat n = normalized(channels[k]);
            cv::min(cv::max(n, 0.0), 1.0, n);
            cv::Mat complement;
            cv::subtract(cv::Scalar::all(1.0), n, complement);
            cv::multiply(acc, complement, acc);
        }
        // 1 minus the product completes the screen blend. With only one channel the loop does not
        // run, so this gives 0, the black case.
        cv::subtract(cv::Scalar::all(1.0), acc, acc);
        acc *= 65535.0;
    }
    cv::Mat lane;
    // `convertTo` rounds to nearest and saturates into 0..65535.
    acc.convertTo(lane, CV_16U);
    return lane;
}

}  // namespace

// The fixed seed makes the random cases repeat from run to run. The cases cover both one-image
// modes, two to four blended channels, a constant last channel, a one-column image and Chemi mode
// with one channel.
TEST(LaneImage, EqualsTheWholeImageStepsBitForBit) {
    cv::RNG rng(15);
    struct Case {
        qxalgo::ImageMode mode;
        int channels;
        cv::Size size;
        bool constantSignal;
    };
    const std::vector<Case> cases = {
        {qxalgo::ImageMode_UV, 1, {257, 33}, false},    {qxalgo::ImageMode_Protein, 1, {31, 17}, true},
        {qxalgo::ImageMode_Chemi, 2, {301, 41}, false}, {qxalgo::ImageMode_Chemi, 2, {64, 9}, true},
        {qxalgo::ImageMode_Fluo, 3, {77, 55}, false},   {qxalgo::ImageMode_Fluo, 4, {1, 23}, false},
        {qxalgo::ImageMode_Chemi, 1, {12, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", " << c.channels << " channels " << c.size);
        std::vector<cv::Mat> mats;
        std::vector<Image> images;
        for (int k = 0; k < c.channels; ++k) {
            cv::Mat m(c.size, CV_16U);
            if (c.constantSignal && k == c.channels - 1) {
                m.setTo(4321);
            } else {
                // Narrow and full ranges, so that stretches by odd factors round both ways.
                const int lo = rng.uniform(0, 30000), hi = lo + 1 + rng.uniform(0, 65535 - lo);
                rng.fill(m, cv::RNG::UNIFORM, lo, hi);
            }
            mats.push_back(m);
            images.push_back(imageOf(m));
        }
        // Only UV and Protein count as one-image here, so Chemi with one channel goes through the
        // blending path and comes out black.
        const bool single = c.mode == qxalgo::ImageMode_UV || c.mode == qxalgo::ImageMode_Protein;
        Image out;
        computeImageForLaneDetection(images, c.mode, {}, out);
        const cv::Mat got = pixels(out);
        const cv::Mat want = laneImageByWholeImageSteps(mats, single);
        ASSERT_EQ(got.type(), CV_16U);
        ASSERT_EQ(got.size(), want.size());
        // Checks equality to the bit, with no tolerance.
        EXPECT_EQ(cv::countNonZero(got != want), 0);
    }
}
