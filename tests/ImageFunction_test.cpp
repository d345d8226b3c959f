/*
 * Checks the Image_Function routines against OpenCV on seeded inputs. These cover the parameter
 * validators, one- and two-level thresholds, histograms, the Otsu threshold, and binary dilation
 * and erosion. It also checks the function table that ImageTypeManager registers. fromMat and
 * toMat copy between cv::Mat and Image one row at a time, so both tightly packed and aligned
 * (padded) row layouts are exercised. Failure cases compare the exception text caught by
 * thrownText. Where an output image is passed, allBytes snapshots before and after show that
 * nothing was written.
 */
#include "image_function.h"
#include "image_function_helper.h"
#include "image_type_manager.h"

#include "ImagelibFixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bitmap_Image::Image;
using testsupport::allBytes;
using testsupport::thrownText;

// Generic text thrown for a bad size, a region that does not fit, a missing buffer or a wrong
// colour count.
const char* const badParameters = "Bad input parameters in image function";
// Text thrown when an image that must be grey has more than one colour channel.
const char* const notGrey = "Bad input parameters in image function: gray-scaled image has more than 1 color channels";

// Copies an 8-bit Mat into an Image whose rows may be padded to the given alignment. Each row's
// bytes past width × channels are filled with 0xEE. toMat never copies those bytes, so they only
// reach a compared result if a routine reads padding.
Image fromMat(const cv::Mat& mat, uint8_t alignment = 1) {
    // The copy is byte-wise, so any depth other than 8 bits is rejected with a cv::Exception.
    CV_Assert(mat.depth() == CV_8U);
    Image image(static_cast<uint32_t>(mat.cols), static_cast<uint32_t>(mat.rows), static_cast<uint8_t>(mat.channels()),
                alignment);
    // Data bytes per row. Image::rowSize() may be larger when the alignment pads the row, so both
    // values are needed.
    const size_t rowBytes = static_cast<size_t>(mat.cols) * mat.channels();
    for (int r = 0; r < mat.rows; ++r) {
        // Rows are addressed by rowSize() rather than rowBytes because padded rows are longer than
        // their data.
        uint8_t* row = image.data() + static_cast<size_t>(r) * image.rowSize();
        std::memcpy(row, mat.ptr<uint8_t>(r), rowBytes);
        std::memset(row + rowBytes, 0xEE, image.rowSize() - rowBytes);  // padding marker
    }
    return image;
}

// Builds a tightly packed Mat from only the data bytes of each row, so later comparisons never see
// padding.
cv::Mat toMat(const Image& image) {
    cv::Mat mat(static_cast<int>(image.height()), static_cast<int>(image.width()), CV_8UC(image.colorCount()));
    for (int r = 0; r < mat.rows; ++r)
        std::memcpy(mat.ptr<uint8_t>(r), image.data() + static_cast<size_t>(r) * image.rowSize(),
                    static_cast<size_t>(mat.cols) * mat.channels());
    return mat;
}

bool equalMats(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are tested first, so mismatched Mats return false instead of failing in the
    // comparison. reshape(1) makes multi-channel Mats single-channel, which countNonZero requires.
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// Uniform fill over [0, 256) can produce every level 0..255, and the same seed always gives the
// same image.
cv::Mat randomGrey(int rows, int cols, uint64_t seed) {
    cv::Mat mat(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(mat, cv::RNG::UNIFORM, 0, 256);
    return mat;
}

}  // namespace

// ---------------------------------------------------------------- validators

TEST(ImageFunctionValidation, RegionChecksTable) {
    const Image image(10, 6);
    Image colour2(4, 4);
    // Setting two colours and then resizing gives a real buffer, so only the colour count makes
    // this image invalid.
    colour2.setColorCount(2);
    colour2.resize(4, 4);
    // Has no buffer, which is the separate "no buffer" case.
    const Image empty;
    struct Case {
        const Image* image;
        uint32_t x, y, width, height;
        bool ok;
        const char* why;
    };
    // A region passes only if width and height are nonzero and x + width and y + height stay
    // within the image without 32-bit wrap. For example, 0xFFFFFFFF + 2 wraps to 1, which a plain
    // sum check would accept.
    const Case cases[] = {
        {&image, 0, 0, 10, 6, true, "whole image"},
        {&image, 9, 5, 1, 1, true, "last pixel"},
        {&image, 3, 2, 7, 4, true, "ends exactly at the right and bottom borders"},
        {&image, 4, 2, 7, 4, false, "one column too far"},
        {&image, 3, 3, 7, 4, false, "one row too far"},
        {&image, 0, 0, 0, 6, false, "zero width"},
        {&image, 0, 0, 10, 0, false, "zero height"},
        {&image, 0xFFFFFFFFu, 0, 2, 1, false, "x + width wraps around"},
        {&image, 0, 0xFFFFFFFEu, 1, 3, false, "y + height wraps around"},
        {&image, 2, 0, 0xFFFFFFFFu, 1, false, "huge width"},
        {&empty, 0, 0, 1, 1, false, "no buffer"},
        {&colour2, 0, 0, 1, 1, false, "two colours"},
    };
    for (const Case& c : cases) {
        // Labels every failure with the case's description.
        SCOPED_TRACE(c.why);
        if (c.ok) {
            EXPECT_NO_THROW(Image_Function::ParameterValidation(*c.image, c.x, c.y, c.width, c.height));
        } else {
            EXPECT_EQ(thrownText([&] { Image_Function::ParameterValidation(*c.image, c.x, c.y, c.width, c.height); }),
                      badParameters);
        }
    }
}

TEST(ImageFunctionValidation, TwoAndThreeImageForms) {
    const Image a(8, 8), b(5, 5), c(8, 8, 3, 4);
    // a is 8 × 8 and its region (3,3) 5×5 ends exactly at 8. Starting at x = 4 ends at 9, and b's
    // region at x = 1 with width 5 ends at 6 > 5.
    EXPECT_NO_THROW(Image_Function::ParameterValidation(a, 3, 3, b, 0, 0, 5, 5));
    EXPECT_EQ(thrownText([&] { Image_Function::ParameterValidation(a, 4, 3, b, 1, 0, 5, 5); }), badParameters);
    EXPECT_EQ(thrownText([&] { Image_Function::ParameterValidation(a, 0, 0, b, 0, 0, 6, 5); }), badParameters);
    // Three-image region form: c's region (3,3) 5×5 fits its 8 × 8 size, and (4,3) does not.
    EXPECT_NO_THROW(Image_Function::ParameterValidation(a, 0, 0, b, 0, 0, c, 3, 3, 5, 5));
    EXPECT_EQ(thrownText([&] { Image_Function::ParameterValidation(a, 0, 0, b, 0, 0, c, 4, 3, 5, 5); }), badParameters);

    // c has three colours and alignment 4, yet the whole-image form accepts it, so this form
    // compares sizes and buffers only.
    EXPECT_NO_THROW(Image_Function::ParameterValidation(a, c, a));
    EXPECT_EQ(thrownText([&] { Image_Function::ParameterValidation(a, b, a); }), badParameters);
    // An empty third image fails even though the first two match.
    EXPECT_EQ(thrownText([&] { Image_Function::ParameterValidation(a, a, Image()); }), badParameters);
    EXPECT_EQ(thrownText([&] { Image_Function::ParameterValidation(a, b); }), badParameters);
}

TEST(ImageFunctionValidation, ColourCountChecksNameTheFirstOffender) {
    const Image grey(2, 2), colour(2, 2, 3);
    EXPECT_NO_THROW(Image_Function::VerifyGrayScaleImage(grey, grey, grey));
    // The same text is thrown whether the colour image is the second or the third argument.
    EXPECT_EQ(thrownText([&] { Image_Function::VerifyGrayScaleImage(grey, colour); }), notGrey);
    EXPECT_EQ(thrownText([&] { Image_Function::VerifyGrayScaleImage(grey, grey, colour); }), notGrey);
    // The RGB check wants exactly three channels per image.
    EXPECT_NO_THROW(Image_Function::VerifyRGBImage(colour, colour));
    EXPECT_EQ(thrownText([&] { Image_Function::VerifyRGBImage(colour, grey); }),
              "Bad input parameters in image function: colored image has different than 3 color channels");
}

TEST(ImageFunctionValidation, RowMergingOnlyWhenEveryRegionIsOneBlock) {
    const Image tight(6, 4), tight2(6, 4), padded(6, 4, 1, 4);
    uint32_t byteWidth = 6, height = 4;
    // Both images have 6-byte rows with no padding, so the region is contiguous and 6 bytes × 4
    // rows fold into 24 × 1.
    Image_Function::OptimiseRoi(byteWidth, height, tight, tight2);
    EXPECT_EQ(byteWidth, 24u);
    EXPECT_EQ(height, 1u);

    byteWidth = 6;
    height = 4;
    // The padded image breaks contiguity, so the region is left as given.
    Image_Function::OptimiseRoi(byteWidth, height, tight, padded);
    EXPECT_EQ(byteWidth, 6u);
    EXPECT_EQ(height, 4u);

    byteWidth = 5;  // a narrower region is not one block
    height = 4;
    Image_Function::OptimiseRoi(byteWidth, height, tight, tight2);
    EXPECT_EQ(byteWidth, 5u);
    EXPECT_EQ(height, 4u);
}

// ---------------------------------------------------------------- thresholds

TEST(ImageFunctionThreshold, EveryLevelAgainstOpenCv) {
    cv::Mat ramp(16, 16, CV_8UC1);
    // Each value 0..255 appears exactly once, at row i / 16 and column i % 16.
    for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(i / 16, i % 16) = static_cast<uint8_t>(i);
    const Image input = fromMat(ramp);
    // Sweeps every level. Threshold(input, t) must give 255 where v ≥ t and 0 elsewhere, which is
    // exactly what inRange(t, 255) produces.
    for (int t = 0; t < 256; ++t) {
        const cv::Mat got = toMat(Image_Function::Threshold(input, static_cast<uint8_t>(t)));
        cv::Mat want;
        cv::inRange(ramp, t, 255, want);  // v >= t
        ASSERT_TRUE(equalMats(got, want)) << "threshold " << t;
    }
    // The extremes: 0 makes everything white, 255 keeps only 255.
    EXPECT_EQ(cv::countNonZero(toMat(Image_Function::Threshold(input, 0))), 256);
    // With t = 255 only the single pixel of value 255 stays white.
    EXPECT_EQ(cv::countNonZero(toMat(Image_Function::Threshold(input, 255))), 1);
}

TEST(ImageFunctionThreshold, TwoLevelsAgainstOpenCv) {
    const cv::Mat mat = randomGrey(37, 53, 7);
    // Alignment 4 gives padded rows, so the routine cannot merge rows and must step by rowSize().
    const Image input = fromMat(mat, 4);
    // The pairs include equal bounds and the full range; both bounds are inclusive, as in inRange.
    const int pairs[][2] = {{0, 255}, {10, 10}, {0, 0}, {255, 255}, {40, 200}, {128, 129}};
    for (const auto& p : pairs) {
        const cv::Mat got =
            toMat(Image_Function::Threshold(input, static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1])));
        cv::Mat want;
        cv::inRange(mat, p[0], p[1], want);
        EXPECT_TRUE(equalMats(got, want)) << p[0] << ".." << p[1];
    }
    // Equal bounds are accepted above; only minimum > maximum throws.
    EXPECT_EQ(thrownText([&] { Image_Function::Threshold(input, 11, 10); }),
              "Minimum threshold value is bigger than maximum threshold value");
}

TEST(ImageFunctionThreshold, RegionFormsWriteOnlyTheirRegion) {
    const cv::Mat mat = randomGrey(20, 30, 11);
    const Image input = fromMat(mat, 4);  // padded rows: no row merging

    // Form 3: a new image of the region's size.
    const cv::Mat region = toMat(Image_Function::Threshold(input, 5, 4, 12, 9, 100));
    cv::Mat want;
    cv::inRange(mat(cv::Rect(5, 4, 12, 9)), 100, 255, want);
    EXPECT_TRUE(equalMats(region, want));

    // Form 4 into the middle of a larger output; everything else stays as it was.
    Image output = fromMat(cv::Mat(25, 40, CV_8UC1, cv::Scalar(77)));
    Image_Function::Threshold(input, 5, 4, output, 20, 10, 12, 9, 100);
    cv::Mat expected(25, 40, CV_8UC1, cv::Scalar(77));
    // The expected result is the 77 background with the region's threshold at (20,10).
    want.copyTo(expected(cv::Rect(20, 10, 12, 9)));
    EXPECT_TRUE(equalMats(toMat(output), expected));

    // Form 2: whole images of one size, merged into one row (no padding).
    const Image tightInput = fromMat(mat);
    // Image takes width then height, so this is 30 × 20, matching the 20-row, 30-column Mat.
    Image tightOutput(30, 20);
    Image_Function::Threshold(tightInput, tightOutput, 128);
    cv::inRange(mat, 128, 255, want);
    EXPECT_TRUE(equalMats(toMat(tightOutput), want));
}

TEST(ImageFunctionThreshold, FailuresLeaveTheOutputUntouched) {
    const Image input = fromMat(randomGrey(10, 10, 3));
    Image output = fromMat(cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)));
    // Snapshot of every byte, padding included, for comparison after each failing call.
    const std::string before = allBytes(output);
    const Image colour(10, 10, 3);
    Image colourOut(10, 10, 3);

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {"region past the right border", [&] { Image_Function::Threshold(input, 1, 0, output, 0, 0, 10, 10, 5); },
         badParameters},
        {"output region past the bottom", [&] { Image_Function::Threshold(input, 0, 0, output, 0, 1, 10, 10, 5); },
         badParameters},
        {"sizes differ",
         [&] {
             Image out(9, 10);
             Image_Function::Threshold(input, out, 5);
         },
         badParameters},
        {"minimum above maximum", [&] { Image_Function::Threshold(input, 0, 0, output, 0, 0, 10, 10, 6, 5); },
         "Minimum threshold value is bigger than maximum threshold value"},
        {"colour input", [&] { Image_Function::Threshold(colour, 0, 0, output, 0, 0, 10, 10, 5); }, notGrey},
        {"form 1 of a colour image", [&] { Image_Function::Threshold(colour, 5); }, notGrey},
        {"form 2 of colour images", [&] { Image_Function::Threshold(colour, colourOut, 5); }, notGrey},
        {"empty input", [&] { Image_Function::Threshold(Image(), 5); }, badParameters},
        {"zero-width region", [&] { Image_Function::Threshold(input, 0, 0, 0, 3, 5); }, badParameters},
    };
    // Each case checks the exact message and that the shared output is byte-for-byte unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText(c.call), c.text);
        EXPECT_EQ(allBytes(output), before);
    }
}

// ---------------------------------------------------------------- histograms

TEST(ImageFunctionHistogram, AgreesWithOpenCvOnRegionsAndMasks) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        // Sizes grow with the seed, e.g. seed 1 gives 27 rows × 35 columns.
        const int rows = 20 + static_cast<int>(seed) * 7, cols = 30 + static_cast<int>(seed) * 5;
        const cv::Mat mat = randomGrey(rows, cols, seed);
        cv::Mat mask = randomGrey(rows, cols, seed + 100);
        // Roughly half the mask becomes zero. Any nonzero mask value includes the pixel, as
        // calcHist treats masks.
        mask.setTo(0, mask < 128);
        // Odd seeds use alignment 1 and even seeds alignment 4, so both layouts are histogrammed.
        const Image image = fromMat(mat, static_cast<uint8_t>(seed % 2 ? 1 : 4));
        const Image maskImage = fromMat(mask, 1);

        // 256 bins over [0, 256) give one bin per level. calcHist counts in float, which is
        // converted back to whole counts.
        auto opencv = [](const cv::Mat& m, const cv::Mat& msk) {
            cv::Mat hist;
            const int channels[] = {0};
            const int size[] = {256};
            const float range[] = {0.0f, 256.0f};
            const float* ranges[] = {range};
            cv::calcHist(&m, 1, channels, msk, hist, 1, size, ranges);
            std::vector<uint32_t> out(256);
            for (int i = 0; i < 256; ++i) out[i] = static_cast<uint32_t>(hist.at<float>(i));
            return out;
        };

        EXPECT_EQ(Image_Function::Histogram(image), opencv(mat, cv::Mat()));
        // The region starts at (3,2) and ends at cols − 4 and rows − 3, inside the image on every
        // side.
        const cv::Rect roi(3, 2, cols - 7, rows - 5);
        EXPECT_EQ(Image_Function::Histogram(image, 3, 2, roi.width, roi.height), opencv(mat(roi).clone(), cv::Mat()));
        EXPECT_EQ(Image_Function::Histogram(image, maskImage), opencv(mat, mask));
        // The mask region starts at (1,3), a different place from the image region of the same
        // size. Each region is cut from its own image.
        const cv::Rect maskRoi(1, 3, roi.width, roi.height);
        EXPECT_EQ(Image_Function::Histogram(image, 3, 2, maskImage, 1, 3, roi.width, roi.height),
                  opencv(mat(roi).clone(), mask(maskRoi).clone()));
    }
}

TEST(ImageFunctionHistogram, AGivenVectorIsResizedTo256AndCleared) {
    const Image image = fromMat(cv::Mat(3, 3, CV_8UC1, cv::Scalar(7)));
    // Vectors start at sizes 0, 10, 256 and 300, all pre-filled with 5. Afterwards each must be
    // exactly 256 long, with only bin 7 = 9 (the 3 × 3 pixels of value 7).
    for (size_t size : {0u, 10u, 256u, 300u}) {
        std::vector<uint32_t> histogram(size, 5u);
        Image_Function::Histogram(image, histogram);
        ASSERT_EQ(histogram.size(), 256u);
        std::vector<uint32_t> want(256, 0u);
        want[7] = 9;
        EXPECT_EQ(histogram, want) << "given size " << size;
    }
}

TEST(ImageFunctionHistogram, Failures) {
    const Image image(4, 4), colour(4, 4, 3), other(5, 4);
    std::vector<uint32_t> histogram;
    EXPECT_EQ(thrownText([&] { Image_Function::Histogram(Image()); }), badParameters);
    EXPECT_EQ(thrownText([&] { Image_Function::Histogram(Image(), histogram); }), badParameters);
    EXPECT_EQ(thrownText([&] { Image_Function::Histogram(image, 1, 0, 4, 4); }), badParameters);
    EXPECT_EQ(thrownText([&] { Image_Function::Histogram(colour); }), notGrey);
    // A mask must have the image's size: 5 × 4 against 4 × 4 fails.
    EXPECT_EQ(thrownText([&] { Image_Function::Histogram(image, other); }), badParameters);
    EXPECT_EQ(thrownText([&] { Image_Function::Histogram(image, colour); }), notGrey);
    // The mask region starts at x = 2 with width 4, which ends at 6 in a 5-wide mask.
    EXPECT_EQ(thrownText([&] { Image_Function::Histogram(image, 0, 0, other, 2, 0, 4, 4); }), badParameters);
}

// ---------------------------------------------------------------- Otsu threshold

namespace {

// A slow, obvious reading of the between-class-variance criterion, with exact sums.
uint8_t referenceOtsu(const std::vector<uint32_t>& h) {
    // The starting best of −1 and bestT of 0 mean that a histogram no level can split returns 0.
    long double best = -1;
    int bestT = 0;
    for (int t = 0; t < 256; ++t) {
        long double n0 = 0, n1 = 0, s0 = 0, s1 = 0;
        for (int i = 0; i < 256; ++i) {
            if (i <= t) {
                n0 += h[i];
                s0 += static_cast<long double>(i) * h[i];
            } else {
                n1 += h[i];
                s1 += static_cast<long double>(i) * h[i];
            }
        }
        // A level that leaves either class empty has no defined mean and is skipped.
        if (n0 == 0 || n1 == 0) continue;
        const long double n = n0 + n1;
        const long double d = s0 / n0 - s1 / n1;
        const long double v = (n0 / n) * (n1 / n) * d * d;
        // A later level must beat the best by more than a relative 1e-15, so ties keep the earlier
        // level. For {9, 32, 55} with one pixel each, t = 9 and t = 32 both give (1/3)(2/3)(34.5)²
        // = 264.5, and 9 is kept.
        if (v > best * (1 + 1e-15L)) {
            best = v;
            bestT = t;
        }
    }
    return static_cast<uint8_t>(bestT);
}

// The same criterion with the sums kept in 32 bits, as a fault would keep them.
uint8_t otsuWith32BitSums(const std::vector<uint32_t>& h) {
    uint32_t N = 0, S = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        N += h[i];
        // For the large test S needs 255 × (2^24 + 2^22) = 5,347,737,600 > 2^32. It wraps,
        // distorting m1, which makes this version pick 20.
        S += i * h[i];
    }
    double best = -1;
    int bestT = 0;
    uint32_t c = 0, s = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        c += h[i];
        s += i * h[i];
        // Once class 0 holds every pixel, no later level can split, so the loop stops.
        if (c == N) break;
        if (c == 0) continue;
        const double w = double(c) / N, m0 = double(s) / c, m1 = double(S - s) / (N - c);
        const double v = (1 - w) * w * (m0 - m1) * (m0 - m1);
        if (v > best) {
            best = v;
            bestT = static_cast<int>(i);
        }
    }
    return static_cast<uint8_t>(bestT);
}

int opencvOtsu(const cv::Mat& mat) {
    cv::Mat dummy;
    // With THRESH_OTSU, cv::threshold returns the level it chose. The binarised image is not used.
    return static_cast<int>(cv::threshold(mat, dummy, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU));
}

}  // namespace

TEST(ImageFunctionOtsu, HandCases) {
    std::vector<uint32_t> h(256, 0u);
    h[0] = 100;
    EXPECT_EQ(Image_Function::GetThreshold(h), 0) << "all pixels at 0";
    h[255] = 100;
    EXPECT_EQ(Image_Function::GetThreshold(h), 0) << "half at 0, half at 255: the lower class is {0}";
    std::fill(h.begin(), h.end(), 0u);
    h[77] = 1000;
    // With one populated bin no level leaves both classes nonempty, so the default 0 comes back.
    EXPECT_EQ(Image_Function::GetThreshold(h), 0) << "one bin above 0: no level splits it";
    EXPECT_EQ(Image_Function::GetThreshold(std::vector<uint32_t>(256, 0u)), 0) << "no pixels";
    std::fill(h.begin(), h.end(), 0u);
    h[10] = 50;
    h[20] = 50;
    // Every level from 10 to 19 splits the two bins equally well; the first, 10, is kept.
    EXPECT_EQ(Image_Function::GetThreshold(h), 10) << "two bins: the last value of the lower class";
    h[200] = 100;
    EXPECT_EQ(Image_Function::GetThreshold(h), referenceOtsu(h));
    EXPECT_EQ(Image_Function::GetThreshold(h), 20);

    // Where OpenCV differs: {9, 32, 55} splits equally well after 9 and after 32. The two
    // variances are equal in exact arithmetic and the first level is kept; OpenCV's
    // incremental rounding makes it pick 32.
    std::fill(h.begin(), h.end(), 0u);
    h[9] = h[32] = h[55] = 1;
    EXPECT_EQ(Image_Function::GetThreshold(h), 9);
    EXPECT_EQ(referenceOtsu(h), 9);

    // The histogram must hold exactly 256 bins; 255 and 257 both throw.
    EXPECT_EQ(thrownText([] { Image_Function::GetThreshold(std::vector<uint32_t>(255, 1u)); }),
              "Histogram size is not 256");
    EXPECT_EQ(thrownText([] { Image_Function::GetThreshold(std::vector<uint32_t>(257, 1u)); }),
              "Histogram size is not 256");
}

TEST(ImageFunctionOtsu, SumsDoNotOverflowOnLargeImages) {
    // 2^24 + 2^22 pixels of 255 above 2^22 pixels each of 100 and 20: the weighted sum of
    // the bright class alone exceeds 32 bits.
    cv::Mat mat(7168, 4096, CV_8UC1, cv::Scalar(255));
    // Rows 0..5119 stay 255 (5120 × 4096 = 2^24 + 2^22 pixels); the next two blocks of 1024 rows
    // each hold 2^22 pixels.
    mat.rowRange(5120, 6144).setTo(100);
    mat.rowRange(6144, 7168).setTo(20);
    const Image image = fromMat(mat);
    const std::vector<uint32_t> h = Image_Function::Histogram(image);
    ASSERT_EQ(h[255], (1u << 24) + (1u << 22));
    ASSERT_EQ(h[100], 1u << 22);
    ASSERT_EQ(h[20], 1u << 22);

    // The best split puts levels 20 and 100 below the threshold and 255 above it. The routine, the
    // exact reference and OpenCV all choose 100.
    EXPECT_EQ(Image_Function::GetThreshold(h), 100);
    EXPECT_EQ(Image_Function::GetThreshold(h), referenceOtsu(h));
    EXPECT_EQ(Image_Function::GetThreshold(h), opencvOtsu(mat));
    // The case does catch 32-bit sums.
    EXPECT_EQ(otsuWith32BitSums(h), 20);
}

TEST(ImageFunctionOtsu, AgreesWithOpenCvOnSeededImages) {
    // Mixtures of two Gaussian populations (the shape of a membrane on a background) and
    // plain uniform noise, in several proportions and sizes.
    struct Case {
        int rows, cols;
        double mean1, sigma1, mean2, sigma2, share2;
        uint64_t seed;
    };
    const Case cases[] = {
        {64, 64, 40, 10, 180, 20, 0.5, 1},     {100, 80, 20, 5, 200, 30, 0.2, 2},
        {50, 200, 90, 30, 160, 30, 0.5, 3},    {128, 128, 10, 3, 60, 15, 0.7, 4},
        {200, 150, 120, 40, 130, 40, 0.5, 5},  {33, 77, 0, 0, 255, 0, 0.3, 6},
        {256, 256, 70, 25, 220, 10, 0.05, 7},  {90, 90, 128, 80, 128, 80, 0.5, 8},
        {300, 200, 30, 8, 45, 8, 0.5, 9},      {40, 40, 5, 2, 250, 2, 0.9, 10},
        {500, 400, 60, 20, 190, 25, 0.35, 11}, {17, 300, 100, 60, 200, 5, 0.1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
        cv::Mat mat(c.rows, c.cols, CV_8UC1);
        // std::normal_distribution is not fully specified by the standard, so images can differ
        // between standard libraries. Each image is still compared with both references on the
        // same pixels.
        std::mt19937_64 rng(c.seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.cols; ++k) {
                // Each pixel comes from the second population with probability share2, drawing the
                // uniform before the normal.
                const bool second = uniform(rng) < c.share2;
                const double v = second ? c.mean2 + c.sigma2 * normal(rng) : c.mean1 + c.sigma1 * normal(rng);
                // saturate_cast rounds and clamps to 0..255. Cases with sigma 0 therefore give
                // only two levels, and case 8 is one broad population.
                mat.at<uint8_t>(r, k) = cv::saturate_cast<uint8_t>(v);
            }
        const std::vector<uint32_t> h = Image_Function::Histogram(fromMat(mat));
        const int ours = Image_Function::GetThreshold(h);
        EXPECT_EQ(ours, opencvOtsu(mat));
        EXPECT_EQ(ours, referenceOtsu(h));
    }
}

// ---------------------------------------------------------------- binary morphology

namespace {

// A binary picture of random rectangles and isolated pixels, so that runs of every
// length, touching runs and runs at the borders all occur.
cv::Mat randomBinary(int rows, int cols, uint64_t seed) {
    std::mt19937_64 rng(seed);
    cv::Mat mat(rows, cols, CV_8UC1, cv::Scalar(0));
    // Corners range from −5 to size + 5, so some rectangles are clipped at every border. Sides run
    // from 1 to half the shorter side, at least 2.
    std::uniform_int_distribution<int> x(-5, cols + 5), y(-5, rows + 5), side(1, std::max(2, std::min(rows, cols) / 2));
    for (int i = 0; i < 12; ++i) {
        const cv::Rect r(x(rng), y(rng), side(rng), side(rng));
        // Intersecting with the image rectangle clips each rectangle to the picture before
        // filling.
        mat(r & cv::Rect(0, 0, cols, rows)).setTo(255);
    }
    std::uniform_int_distribution<int> px(0, cols - 1), py(0, rows - 1);
    // Flips about one pixel in 40 (positions may repeat), adding isolated dots and holes.
    for (int i = 0; i < rows * cols / 40; ++i) mat.at<uint8_t>(py(rng), px(rng)) ^= 255;
    return mat;
}

cv::Mat opencvMorphology(const cv::Mat& mat, int dx, int dy, bool dilate) {
    // A centred (2dx+1) × (2dy+1) rectangle. OpenCV's default border value leaves pixels outside
    // the image out of both the maximum and the minimum.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * dx + 1, 2 * dy + 1));
    cv::Mat out;
    if (dilate)
        cv::dilate(mat, out, kernel);
    else
        cv::erode(mat, out, kernel);
    return out;
}

}  // namespace

TEST(ImageFunctionMorphology, AgreesWithOpenCvRectanglesOnSeededBinaryImages) {
    struct Case {
        int rows, cols;
        uint32_t extentX, extentY;
        uint64_t seed;
    };
    const Case cases[] = {
        {40, 60, 5, 5, 1},  {37, 53, 1, 3, 2},    {64, 64, 0, 4, 3},    {64, 64, 4, 0, 4},    {25, 100, 7, 2, 5},
        {100, 25, 2, 7, 6}, {9, 9, 20, 20, 7},    {11, 30, 3, 9, 8},    {1, 50, 3, 3, 9},     {50, 1, 3, 3, 10},
        {2, 2, 1, 1, 11},   {120, 90, 10, 6, 12}, {30, 30, 15, 15, 13}, {31, 31, 15, 15, 14},
    };
    for (const Case& c : cases) {
        for (bool dilate : {true, false}) {
            SCOPED_TRACE(::testing::Message() << (dilate ? "dilate" : "erode") << " seed " << c.seed << " " << c.cols
                                              << "x" << c.rows << " extents " << c.extentX << "," << c.extentY);
            const cv::Mat mat = randomBinary(c.rows, c.cols, c.seed);
            // Odd seeds use alignment 4, so morphology is checked on padded and unpadded rows.
            Image image = fromMat(mat, c.seed % 2 ? 4 : 1);
            if (dilate)
                Image_Function::BinaryDilate(image, c.extentX, c.extentY);
            else
                Image_Function::BinaryErode(image, c.extentX, c.extentY);
            // Extents are cut to half of each side.
            const int dx = static_cast<int>(std::min<uint32_t>(c.extentX, c.cols / 2));
            // Integer halving: a 9 × 9 image with extents 20 cuts both to 4, and a 1-row image
            // cuts the vertical extent to 0.
            const int dy = static_cast<int>(std::min<uint32_t>(c.extentY, c.rows / 2));
            EXPECT_TRUE(equalMats(toMat(image), opencvMorphology(mat, dx, dy, dilate)));
        }
    }
}

TEST(ImageFunctionMorphology, RegionFormsWorkInsideTheRegionOnly) {
    for (uint64_t seed = 20; seed < 26; ++seed) {
        SCOPED_TRACE(seed);
        const cv::Mat mat = randomBinary(50, 70, seed);
        // Columns 7..46 and rows 5..34 of the 70 × 50 image.
        const cv::Rect roi(7, 5, 40, 30);
        for (bool dilate : {true, false}) {
            Image image = fromMat(mat, 4);
            if (dilate)
                Image_Function::BinaryDilate(image, roi.x, roi.y, roi.width, roi.height, 4, 3);
            else
                Image_Function::BinaryErode(image, roi.x, roi.y, roi.width, roi.height, 4, 3);
            // Pixels outside the region must keep their original values.
            cv::Mat want = mat.clone();
            // Nothing outside the region is read: the reference sees the region alone.
            opencvMorphology(mat(roi).clone(), 4, 3, dilate).copyTo(want(roi));
            EXPECT_TRUE(equalMats(toMat(image), want)) << (dilate ? "dilate" : "erode");
        }
    }
}

TEST(ImageFunctionMorphology, HandCases) {
    // One white pixel grows into an 11 x 11 square and vanishes under erosion.
    cv::Mat dot(20, 20, CV_8UC1, cv::Scalar(0));
    dot.at<uint8_t>(10, 10) = 255;
    Image image = fromMat(dot);
    Image_Function::BinaryDilate(image, 5, 5);
    cv::Mat want(20, 20, CV_8UC1, cv::Scalar(0));
    // 2 × 5 + 1 = 11, so the square covers rows and columns 5..15.
    want(cv::Rect(5, 5, 11, 11)).setTo(255);
    EXPECT_TRUE(equalMats(toMat(image), want));

    Image single = fromMat(dot);
    Image_Function::BinaryErode(single, 5, 5);
    EXPECT_EQ(cv::countNonZero(toMat(single)), 0);

    // A one-pixel-wide image has no row pass; only the column pass widens.
    cv::Mat column(9, 1, CV_8UC1, cv::Scalar(0));
    column.at<uint8_t>(4, 0) = 255;
    Image narrow = fromMat(column);
    Image_Function::BinaryDilate(narrow, 3, 1);
    cv::Mat wantColumn(9, 1, CV_8UC1, cv::Scalar(0));
    // The horizontal extent 3 is cut to 1 / 2 = 0, and the vertical extent 1 makes rows 3..5
    // white.
    wantColumn.rowRange(3, 6).setTo(255);
    EXPECT_TRUE(equalMats(toMat(narrow), wantColumn));

    // A run at the region's left edge is not widened beyond the region.
    cv::Mat row(1, 12, CV_8UC1, cv::Scalar(0));
    row.colRange(4, 6).setTo(255);
    Image regionRow = fromMat(row);
    // The region covers columns 4..9 with horizontal extent 2. The run at 4..5 grows right to
    // 4..7, while columns 2..3 lie outside and stay black.
    Image_Function::BinaryDilate(regionRow, 4, 0, 6, 1, 2, 0);
    cv::Mat wantRow(1, 12, CV_8UC1, cv::Scalar(0));
    wantRow.colRange(4, 8).setTo(255);
    EXPECT_TRUE(equalMats(toMat(regionRow), wantRow));
}

TEST(ImageFunctionMorphology, FailuresLeaveTheImageUntouched) {
    Image image = fromMat(randomBinary(10, 10, 1));
    const std::string before = allBytes(image);
    Image colour(10, 10, 3);
    // The region starts at x = 5 and is 6 wide, ending at 11 in a 10-wide image.
    EXPECT_EQ(thrownText([&] { Image_Function::BinaryDilate(image, 5, 0, 6, 10, 1, 1); }), badParameters);
    EXPECT_EQ(thrownText([&] { Image_Function::BinaryErode(image, 0, 0, 10, 0, 1, 1); }), badParameters);
    // Both rejected calls left every byte of the image as it was.
    EXPECT_EQ(allBytes(image), before);
    EXPECT_EQ(thrownText([&] { Image_Function::BinaryDilate(colour, 1, 1); }), notGrey);
    Image empty;
    EXPECT_EQ(thrownText([&] { Image_Function::BinaryErode(empty, 1, 1); }), badParameters);
}

// ---------------------------------------------------------------- the function table

TEST(ImageFunctionTable, EverySlotHoldsTheRegionFormOfItsName) {
    namespace T = Image_Function_Helper::FunctionTemplate;
    typedef Image_Function_Helper::FunctionTableHolder Table;
    // The table registered for the type of a default Image.
    const Table& registered = ImageTypeManager::instance().functionTable(Image().type());

    // Slot order as the table is documented; for each slot, the member it must be, the
    // function it must hold, and whether that is what the registered table holds.
    struct Slot {
        size_t index;
        const char* name;
        // Copies one named member into another table, to see which slot index that member
        // occupies.
        std::function<void(const Table& from, Table& to)> copyMember;
        // static_cast to the Form4 pointer type picks the matching overload, so the pointer
        // comparison is made against the region form.
        bool holdsTheRegionForm;
    };
#define SLOT(index, member, function, type)                                                            \
    Slot {                                                                                             \
        index, #member, [](const Table& from, Table& to) { to.member = from.member; },                \
            registered.member == static_cast<T::type>(&Image_Function::function)                       \
    }
    const Slot slots[] = {
        SLOT(0, AbsoluteDifference, AbsoluteDifference, AbsoluteDifferenceForm4),
        SLOT(1, Accumulate, Accumulate, AccumulateForm4),
        SLOT(2, BitwiseAnd, BitwiseAnd, BitwiseAndForm4),
        SLOT(3, BitwiseOr, BitwiseOr, BitwiseOrForm4),
        SLOT(4, BitwiseXor, BitwiseXor, BitwiseXorForm4),
        SLOT(5, ConvertToGrayScale, ConvertToGrayScale, ConvertToGrayScaleForm4),
        SLOT(6, ConvertToRgb, ConvertToRgb, ConvertToRgbForm4),
        SLOT(7, Copy, Copy, CopyForm4),
        SLOT(8, ExtractChannel, ExtractChannel, ExtractChannelForm4),
        SLOT(9, Fill, Fill, FillForm4),
        SLOT(10, Flip, Flip, FlipForm4),
        SLOT(11, GammaCorrection, GammaCorrection, GammaCorrectionForm4),
        SLOT(12, GetPixel, GetPixel, GetPixelForm4),
        SLOT(13, Histogram, Histogram, HistogramForm4),
        SLOT(14, Invert, Invert, InvertForm4),
        SLOT(15, IsEqual, IsEqual, IsEqualForm4),
        SLOT(16, LookupTable, LookupTable, LookupTableForm4),
        SLOT(17, Maximum, Maximum, MaximumForm4),
        SLOT(18, Merge, Merge, MergeForm4),
        SLOT(19, Minimum, Minimum, MinimumForm4),
        SLOT(20, Normalize, Normalize, NormalizeForm4),
        SLOT(21, ProjectionProfile, ProjectionProfile, ProjectionProfileForm4),
        SLOT(22, Resize, Resize, ResizeForm4),
        SLOT(23, RgbToBgr, RgbToBgr, RgbToBgrForm4),
        SLOT(24, SetPixel, SetPixel, SetPixelForm4),
        SLOT(25, SetPixel2, SetPixel, SetPixel2Form4),
        SLOT(26, Shift, Shift, ShiftForm4),
        SLOT(27, Split, Split, SplitForm4),
        SLOT(28, Subtract, Subtract, SubtractForm4),
        SLOT(29, Sum, Sum, SumForm4),
        SLOT(30, Threshold, Threshold, ThresholdForm4),
        SLOT(31, ThresholdDouble, Threshold, ThresholdDoubleForm4),
        SLOT(32, Transpose, Transpose, TransposeForm4),
    };
#undef SLOT
    // Every slot must be listed, so none of the table goes untested.
    ASSERT_EQ(sizeof(slots) / sizeof(slots[0]), Table::slotCount);
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.name);
        EXPECT_TRUE(registered.isSet(slot.index));
        EXPECT_TRUE(slot.holdsTheRegionForm);
        // The member sits at its documented place: a table holding it alone is set there
        // and nowhere else.
        Table alone;
        slot.copyMember(registered, alone);
        for (size_t i = 0; i < Table::slotCount; ++i) EXPECT_EQ(alone.isSet(i), i == slot.index) << "slot " << i;
    }
}

TEST(ImageFunctionTable, ASlotCalledThroughTheTableComputes) {
    // The table registered for type 0.
    const Image_Function_Helper::FunctionTableHolder& table = ImageTypeManager::instance().functionTable(0);
    const cv::Mat a = randomGrey(6, 9, 1), b = randomGrey(6, 9, 2);
    Image out(9, 6);
    table.Subtract(fromMat(a), 0, 0, fromMat(b), 0, 0, out, 0, 0, 9, 6);
    cv::Mat want;
    // cv::subtract on 8-bit data clamps negative results to 0, so the table's Subtract must clamp
    // the same way.
    cv::subtract(a, b, want);
    EXPECT_TRUE(equalMats(toMat(out), want));
    // At most 54 × 255 = 13,770, so the OpenCV double sum converts to uint32_t exactly.
    EXPECT_EQ(table.Sum(fromMat(a), 0, 0, 9, 6), static_cast<uint32_t>(cv::sum(a)[0]));
}
