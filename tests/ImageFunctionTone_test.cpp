/*
 * Checks Invert, LookupTable, GammaCorrection and Normalize against OpenCV operations or the
 * reference curves defined below, on seeded images over every region case and on grey and
 * 3-channel data. The destination-region forms write into a larger prefilled image, and whole
 * buffers are compared, so bytes outside the region must stay as they were. The last test expects
 * each invalid call to throw a given message and to leave the output image unchanged.
 */
#include "image_function.h"

#include "ImageMatFixtures.h"
#include "ImagelibFixtures.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bitmap_Image::Image;
using testsupport::allBytes;
using testsupport::imageFromMat;
using testsupport::matFromImage;
using testsupport::randomBytes;
using testsupport::RegionCase;
using testsupport::sameMats;
using testsupport::thrownText;

const char* const badParameters = "Bad input parameters in image function";
const char* const colorCountsDiffer = "Color counts of images are different";
const char* const gammaInvalid = "Gamma correction parameters are invalid";

// The gamma curve pixel by pixel: a * (v / 255)^gamma * 255, rounded half up, 255 where
// it reaches 256 or is not a number.
cv::Mat referenceGamma(const cv::Mat& in, double a, double gamma) {
    cv::Mat out(in.size(), CV_8UC1);
    for (int r = 0; r < in.rows; ++r)
        for (int k = 0; k < in.cols; ++k) {
            // For a = 1, gamma = 0.5 and v = 64: (64 / 255)^0.5 * 255 is about 127.75, plus 0.5
            // floors to 128.
            const double v = std::floor(a * std::pow(in.at<uint8_t>(r, k) / 255.0, gamma) * 255.0 + 0.5);
            out.at<uint8_t>(r, k) = v < 256 ? static_cast<uint8_t>(v) : 255;  // NaN (inf * 0) too
        }
    return out;
}

// Stretch of [min, max] onto [0, 255] pixel by pixel: (v - min) * 255 / (max - min),
// rounded half up in double precision.
cv::Mat referenceNormalize(const cv::Mat& in) {
    double low = 0, high = 0;
    // minMaxLoc needs a single channel, so reshape(1) takes the range over every channel byte
    // together.
    cv::minMaxLoc(in.reshape(1), &low, &high);
    // A uniform region would divide by zero, and one already spanning 0..255 has scale 1; both are
    // returned unchanged.
    if (low == high || (low == 0 && high == 255)) return in.clone();
    cv::Mat out(in.size(), in.type());
    // For 50..150 the scale is 2.55, so 75 gives 25 * 2.55 + 0.5 = 64.25 and becomes 64.
    const double scale = 255.0 / (high - low);
    for (int r = 0; r < in.rows; ++r)
        for (int k = 0; k < in.cols * in.channels(); ++k)
            out.ptr<uint8_t>(r)[k] = static_cast<uint8_t>(std::floor((in.ptr<uint8_t>(r)[k] - low) * scale + 0.5));
    return out;
}

}  // namespace

TEST(ImageFunctionTone, InvertAndLookupTableEqualOpenCvOnSeededImages) {
    cv::Mat table(1, 256, CV_8UC1);
    // Seed 77 makes the random table the same on every run, with entries drawn from [0, 256).
    cv::RNG(77).fill(table, cv::RNG::UNIFORM, 0, 256);
    const std::vector<uint8_t> lookup(table.begin<uint8_t>(), table.end<uint8_t>());

    for (const RegionCase& c : testsupport::regionCases()) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(c.name() + " channels " + std::to_string(channels));
            const cv::Mat in = randomBytes(c.rows, c.cols, channels, c.seed);
            const Image image = imageFromMat(in, c.alignment);
            const cv::Rect& r = c.region;
            cv::Mat inverted, looked;
            cv::bitwise_not(in, inverted);
            // cv::LUT applies the one table to every channel, so the 3-channel cases expect each
            // byte to be looked up.
            cv::LUT(in, table, looked);

            EXPECT_TRUE(sameMats(matFromImage(Image_Function::Invert(image)), inverted));
            EXPECT_TRUE(sameMats(matFromImage(Image_Function::Invert(image, r.x, r.y, r.width, r.height)), inverted(r)));

            // base has 2 more rows and 3 more columns, so at, shifted 3 right and 2 down, fits,
            // and stray writes around it show in the whole-buffer comparison.
            const cv::Mat base(c.rows + 2, c.cols + 3, CV_8UC(channels), cv::Scalar::all(77));
            const cv::Rect at(r.x + 3, r.y + 2, r.width, r.height);
            for (bool invert : {true, false}) {
                Image out = imageFromMat(base, c.alignment);
                if (invert)
                    Image_Function::Invert(image, r.x, r.y, out, at.x, at.y, r.width, r.height);
                else
                    Image_Function::LookupTable(image, r.x, r.y, out, at.x, at.y, r.width, r.height, lookup);
                cv::Mat want = base.clone();
                (invert ? inverted : looked)(r).copyTo(want(at));
                EXPECT_EQ(allBytes(out), allBytes(imageFromMat(want, c.alignment))) << (invert ? "invert" : "lookup");
            }

            // A same-size destination prefilled with 1, which form 2 must overwrite completely.
            Image same = imageFromMat(cv::Mat(c.rows, c.cols, CV_8UC(channels), cv::Scalar::all(1)), c.alignment);
            Image_Function::LookupTable(image, same, lookup);
            EXPECT_TRUE(sameMats(matFromImage(same), looked)) << "form 2";
            // The forms returning a new image are tried on grey only; the failure test expects
            // form 1 to reject colour.
            if (channels == 1) {
                EXPECT_TRUE(sameMats(matFromImage(Image_Function::LookupTable(image, lookup)), looked)) << "form 1";
                EXPECT_TRUE(sameMats(
                    matFromImage(Image_Function::LookupTable(image, r.x, r.y, r.width, r.height, lookup)), looked(r)))
                    << "form 3";
            }
        }
    }
}

TEST(ImageFunctionTone, GammaCorrectionFollowsTheCurve) {
    cv::Mat ramp(16, 16, CV_8UC1);
    // Each value 0..255 appears exactly once, so every input of the curve is checked.
    for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(i / 16, i % 16) = static_cast<uint8_t>(i);
    const Image image = imageFromMat(ramp, 4);

    // a = 1, gamma = 1 is the identity.
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::GammaCorrection(image, 1.0, 1.0)), ramp));
    // a = 2 doubles: 128 and above reach 256 and stay 255.
    const cv::Mat doubled = matFromImage(Image_Function::GammaCorrection(image, 2.0, 1.0));
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(doubled.at<uint8_t>(i / 16, i % 16), i >= 128 ? 255 : 2 * i) << "value " << i;

    struct Case {
        double a, gamma;
    };
    // The last two cases push the product past 255: with 1e300 every non-zero value goes to 255
    // while 0 stays 0, and infinity times 0 is NaN, which the reference maps to 255.
    for (const Case& c : {Case{1, 0.5}, Case{1, 2.2}, Case{0.8, 0.45}, Case{1.3, 1.7}, Case{0, 1}, Case{1, 0},
                          Case{1e300, 1}, Case{std::numeric_limits<double>::infinity(), 1}}) {
        SCOPED_TRACE(::testing::Message() << "a " << c.a << " gamma " << c.gamma);
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::GammaCorrection(image, c.a, c.gamma)),
                             referenceGamma(ramp, c.a, c.gamma)));
    }
    // gamma 0 makes 0^0 = 1: every value becomes a * 255.
    EXPECT_EQ(cv::countNonZero(matFromImage(Image_Function::GammaCorrection(image, 1, 0)) != 255), 0);

    // The region form writes only its region.
    const cv::Mat base(20, 20, CV_8UC1, cv::Scalar(5));
    Image out = imageFromMat(base, 4);
    // Source at (2, 3), destination at (4, 5), 10 wide and 9 high; the last two arguments are a =
    // 1 and gamma = 0.5, as the reference call below uses.
    Image_Function::GammaCorrection(image, 2, 3, out, 4, 5, 10, 9, 1, 0.5);
    cv::Mat want = base.clone();
    referenceGamma(ramp(cv::Rect(2, 3, 10, 9)), 1, 0.5).copyTo(want(cv::Rect(4, 5, 10, 9)));
    EXPECT_EQ(allBytes(out), allBytes(imageFromMat(want, 4)));
}

TEST(ImageFunctionTone, NormalizeStretchesTheRegionsRange) {
    // The hand case: bytes from 50 to 150.
    const cv::Mat row = (cv::Mat_<uint8_t>(1, 5) << 50, 75, 100, 125, 150);
    const cv::Mat stretched = matFromImage(Image_Function::Normalize(imageFromMat(row)));
    EXPECT_EQ(stretched.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(stretched.at<uint8_t>(0, 2), 127) << "50 * 2.55 + 0.5 is 127.99999999999999 in double";
    EXPECT_EQ(stretched.at<uint8_t>(0, 4), 255);

    // A uniform region and one that spans 0..255 already are copied.
    const cv::Mat uniform(3, 4, CV_8UC1, cv::Scalar(42));
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Normalize(imageFromMat(uniform))), uniform));
    cv::Mat full = randomBytes(9, 9, 1, 3);
    full.at<uint8_t>(0, 0) = 0;
    full.at<uint8_t>(8, 8) = 255;
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Normalize(imageFromMat(full, 4))), full));

    // Seeded regions of narrower ranges, grey and colour (the range is over all channels).
    for (const RegionCase& c : testsupport::regionCases()) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(c.name() + " channels " + std::to_string(channels));
            cv::Mat in = randomBytes(c.rows, c.cols, channels, c.seed);
            // Shrinks the range so Normalize has something to stretch: for seed 3 the scale is
            // 0.42 and the offset 21, so 0..255 maps to 21..128 after saturation.
            in.convertTo(in, -1, 0.3 + 0.04 * static_cast<double>(c.seed % 10), static_cast<double>(c.seed * 7 % 60));
            const Image image = imageFromMat(in, c.alignment);
            const cv::Rect& r = c.region;
            const cv::Mat base(c.rows + 1, c.cols + 2, CV_8UC(channels), cv::Scalar::all(9));
            Image out = imageFromMat(base, c.alignment);
            // The destination offset (2, 1) fits because base has one more row and two more
            // columns.
            Image_Function::Normalize(image, r.x, r.y, out, 2, 1, r.width, r.height);
            cv::Mat want = base.clone();
            referenceNormalize(in(r)).copyTo(want(cv::Rect(2, 1, r.width, r.height)));
            EXPECT_EQ(allBytes(out), allBytes(imageFromMat(want, c.alignment)));
            if (channels == 1) {
                EXPECT_TRUE(sameMats(matFromImage(Image_Function::Normalize(image)), referenceNormalize(in)));
            }
        }
    }
}

TEST(ImageFunctionTone, FailuresLeaveTheOutputUntouched) {
    // Every image here is 7 wide and 6 high, so failures come from the case itself and not from
    // mismatched sizes.
    const Image grey = imageFromMat(randomBytes(6, 7, 1, 1));
    const Image colour = imageFromMat(randomBytes(6, 7, 3, 2));
    Image out = imageFromMat(randomBytes(6, 7, 1, 3), 4);
    const std::string before = allBytes(out);
    const std::vector<uint8_t> table(256, 1), shortTable(255, 1);

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    // The region cases fail by one: source x 1 + width 7 passes the width of 7, and destination y
    // 1 + height 6 passes the height of 6. A negative a or gamma has its own message, as does a
    // table of 255 entries.
    const Case cases[] = {
        {"negative gamma", [&] { Image_Function::GammaCorrection(grey, out, 1.0, -0.5); }, gammaInvalid},
        {"negative a", [&] { Image_Function::GammaCorrection(grey, 0, 0, out, 0, 0, 7, 6, -1.0, 1.0); }, gammaInvalid},
        {"lookup on a colour image, form 1", [&] { Image_Function::LookupTable(colour, table); }, colorCountsDiffer},
        {"gamma on a colour image, form 1", [&] { Image_Function::GammaCorrection(colour, 1, 1); }, colorCountsDiffer},
        {"normalise a colour image, form 1", [&] { Image_Function::Normalize(colour); }, colorCountsDiffer},
        {"normalise a colour image into grey", [&] { Image_Function::Normalize(colour, out); }, colorCountsDiffer},
        {"invert a colour image into grey", [&] { Image_Function::Invert(colour, out); }, colorCountsDiffer},
        {"table of 255 entries", [&] { Image_Function::LookupTable(grey, out, shortTable); },
         "Lookup table size is not equal to 256"},
        {"region past the border", [&] { Image_Function::Invert(grey, 1, 0, out, 0, 0, 7, 6); }, badParameters},
        {"gamma region past the border", [&] { Image_Function::GammaCorrection(grey, 0, 0, out, 0, 1, 7, 6, 1, 1); },
         badParameters},
    };
    // After each throw the output must still match its snapshot, padding included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText(c.call), c.text);
        EXPECT_EQ(allBytes(out), before);
    }
}
