/*
 * Checks the colour conversions of Image_Function against OpenCV or a direct computation on every
 * region case from testsupport. The conversions covered are to grey, to three channels, the
 * red-blue swap, channel extraction, and merge and split. For each function the whole-image forms
 * are compared with the expected picture. The region forms write into a Target, an output larger
 * than the region and prefilled with 77, and there every byte outside the written region must stay
 * as it was. The last tests check rounding by hand and show that each failing call throws a known
 * message and leaves all outputs untouched.
 */
#include "image_function.h"

#include "ImageMatFixtures.h"
#include "ImagelibFixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <functional>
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

// The texts must match exactly what thrownText reports.
const char* const badParameters = "Bad input parameters in image function";
const char* const notGrey = "Bad input parameters in image function: gray-scaled image has more than 1 color channels";
const char* const notRgb = "Bad input parameters in image function: colored image has different than 3 color channels";

// A region of a fresh output of `channels`, larger than the region and filled with 77;
// `want` written at `at` is what a region form must leave in it.
struct Target {
    // Three rows and five columns larger than the case's image, every byte 77.
    cv::Mat base;
    // The case's region moved right by five and down by three, so it always lies inside base.
    cv::Rect at;
    // Only the case's sizes and region are used, so one Target serves every conversion of a case
    // at the given channel count.
    Target(const RegionCase& c, int channels)
        : base(c.rows + 3, c.cols + 5, CV_8UC(channels), cv::Scalar::all(77)),
          at(c.region.x + 5, c.region.y + 3, c.region.width, c.region.height) {}
    // Returns the bytes, padding included, of base with want written at `at`, built at the same
    // alignment as the output under test so the two byte strings line up.
    std::string expected(const cv::Mat& want, uint8_t alignment) const {
        cv::Mat all = base.clone();
        want.copyTo(all(at));
        return allBytes(imageFromMat(all, alignment));
    }
};

// The Part's grey value, (R + G + B) / 3 rounded down, pixel by pixel.
cv::Mat meanOfChannels(const cv::Mat& colour) {
    cv::Mat grey(colour.size(), CV_8UC1);
    for (int r = 0; r < colour.rows; ++r)
        for (int k = 0; k < colour.cols; ++k) {
            const cv::Vec3b p = colour.at<cv::Vec3b>(r, k);
            // The three bytes add up as int, so the sum of three 255s is 765 and the result is 255
            // rather than a wrapped value.
            grey.at<uint8_t>(r, k) = static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
        }
    return grey;
}

}  // namespace

// Each conversion is compared on the whole image, on the region, and written into a Target, for
// every region case.
TEST(ImageFunctionColour, ConversionsEqualOpenCvAndTheMeanOnSeededImages) {
    for (const RegionCase& c : testsupport::regionCases()) {
        SCOPED_TRACE(c.name());
        const cv::Mat colour = randomBytes(c.rows, c.cols, 3, c.seed);
        const cv::Mat grey = randomBytes(c.rows, c.cols, 1, c.seed + 500);
        const Image colourImage = imageFromMat(colour, c.alignment);
        const Image greyImage = imageFromMat(grey, c.alignment);
        const cv::Rect& r = c.region;

        cv::Mat greyAsColour, swapped;
        // GRAY2BGR repeats the grey byte in all three channels, which is the expected output of
        // ConvertToRgb.
        cv::cvtColor(grey, greyAsColour, cv::COLOR_GRAY2BGR);
        // BGR2RGB exchanges channels 0 and 2 and keeps channel 1, which is what RgbToBgr must do
        // whatever the names of the orders.
        cv::cvtColor(colour, swapped, cv::COLOR_BGR2RGB);
        const cv::Mat mean = meanOfChannels(colour);

        // ConvertToGrayScale: the mean of a colour input, a copy of a grey one.
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::ConvertToGrayScale(colourImage)), mean));
        // A grey input to ConvertToGrayScale comes back unchanged.
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::ConvertToGrayScale(greyImage)), grey));
        EXPECT_TRUE(
            sameMats(matFromImage(Image_Function::ConvertToGrayScale(colourImage, r.x, r.y, r.width, r.height)),
                     mean(r)));
        {
            const Target t(c, 1);
            Image out = imageFromMat(t.base, c.alignment);
            // Form 4: the region of the colour input goes to the output at t.at; the 77s around it
            // must stay.
            Image_Function::ConvertToGrayScale(colourImage, r.x, r.y, out, t.at.x, t.at.y, r.width, r.height);
            EXPECT_EQ(allBytes(out), t.expected(mean(r), c.alignment)) << "grey form 4";
        }

        // ConvertToRgb: the grey byte three times; a colour input is copied.
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::ConvertToRgb(greyImage)), greyAsColour));
        // A colour input to ConvertToRgb comes back unchanged.
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::ConvertToRgb(colourImage)), colour));
        {
            const Target t(c, 3);
            Image out = imageFromMat(t.base, c.alignment);
            Image_Function::ConvertToRgb(greyImage, r.x, r.y, out, t.at.x, t.at.y, r.width, r.height);
            EXPECT_EQ(allBytes(out), t.expected(greyAsColour(r), c.alignment)) << "rgb form 4";
        }

        // RgbToBgr.
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::RgbToBgr(colourImage)), swapped));
        EXPECT_TRUE(
            sameMats(matFromImage(Image_Function::RgbToBgr(colourImage, r.x, r.y, r.width, r.height)), swapped(r)));
        {
            // The input and output are the same Image, so each pixel's channels are swapped where
            // they stand.
            Image inPlace = imageFromMat(colour, c.alignment);
            Image_Function::RgbToBgr(inPlace, inPlace);
            EXPECT_TRUE(sameMats(matFromImage(inPlace), swapped)) << "in place";
        }

        // ExtractChannel, every channel.
        for (uint8_t channel = 0; channel < 3; ++channel) {
            // OpenCV's single plane for this channel index is the expected result of
            // ExtractChannel.
            cv::Mat want;
            cv::extractChannel(colour, want, channel);
            EXPECT_TRUE(sameMats(matFromImage(Image_Function::ExtractChannel(colourImage, channel)), want));
            const Target t(c, 1);
            Image out = imageFromMat(t.base, c.alignment);
            Image_Function::ExtractChannel(colourImage, r.x, r.y, out, t.at.x, t.at.y, r.width, r.height, channel);
            EXPECT_EQ(allBytes(out), t.expected(want(r), c.alignment)) << "channel " << int(channel);
        }
        // Channel 0 of a one-channel image is the image itself.
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::ExtractChannel(greyImage, 0)), grey));

        // Merge and Split.
        std::vector<cv::Mat> planes;
        // The three planes, turned into grey Images, are the inputs to Merge and the expected
        // outputs of Split.
        cv::split(colour, planes);
        const Image p0 = imageFromMat(planes[0], c.alignment), p1 = imageFromMat(planes[1], c.alignment),
                    p2 = imageFromMat(planes[2], c.alignment);
        // Merging the planes of the colour image must rebuild it, byte for byte.
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::Merge(p0, p1, p2)), colour));
        EXPECT_TRUE(sameMats(
            matFromImage(Image_Function::Merge(p0, r.x, r.y, p1, r.x, r.y, p2, r.x, r.y, r.width, r.height)),
            colour(r)));
        {
            const Target t(c, 3);
            Image out = imageFromMat(t.base, c.alignment);
            Image_Function::Merge(p0, r.x, r.y, p1, r.x, r.y, p2, r.x, r.y, out, t.at.x, t.at.y, r.width, r.height);
            cv::Mat want;
            cv::merge(planes, want);
            EXPECT_EQ(allBytes(out), t.expected(want(r), c.alignment)) << "merge form 4";
        }

        // The Image constructor takes the width (columns) first, then the height, the channel
        // count and the alignment.
        Image s0(c.cols, c.rows, 1, c.alignment), s1(c.cols, c.rows, 1, c.alignment),
            s2(c.cols, c.rows, 1, c.alignment);
        Image_Function::Split(colourImage, s0, s1, s2);
        EXPECT_TRUE(sameMats(matFromImage(s0), planes[0]));
        EXPECT_TRUE(sameMats(matFromImage(s1), planes[1]));
        EXPECT_TRUE(sameMats(matFromImage(s2), planes[2]));
        {
            const Target t(c, 1);
            Image o0 = imageFromMat(t.base, c.alignment), o1 = imageFromMat(t.base, c.alignment),
                  o2 = imageFromMat(t.base, c.alignment);
            // Form 4 of Split: one input region and three output places, here all at the same
            // offset in three separate outputs.
            Image_Function::Split(colourImage, r.x, r.y, o0, t.at.x, t.at.y, o1, t.at.x, t.at.y, o2, t.at.x, t.at.y,
                                  r.width, r.height);
            EXPECT_EQ(allBytes(o0), t.expected(planes[0](r), c.alignment));
            EXPECT_EQ(allBytes(o1), t.expected(planes[1](r), c.alignment));
            EXPECT_EQ(allBytes(o2), t.expected(planes[2](r), c.alignment));
        }
    }
}

// A pixel of 10, 20, 31 gives (10 + 20 + 31) / 3 = 61 / 3, rounded down to 20.
TEST(ImageFunctionColour, HandCases) {
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(10, 20, 31));
    EXPECT_EQ(matFromImage(Image_Function::ConvertToGrayScale(imageFromMat(pixel))).at<uint8_t>(0, 0), 20);
    pixel.setTo(cv::Scalar(255, 255, 255));
    EXPECT_EQ(matFromImage(Image_Function::ConvertToGrayScale(imageFromMat(pixel))).at<uint8_t>(0, 0), 255)
        << "the sum of three bytes does not wrap";
}

// Each failing call must leave all four outputs, padding included, as they were.
TEST(ImageFunctionColour, FailuresLeaveTheOutputsUntouched) {
    const Image colour = imageFromMat(randomBytes(6, 6, 3, 1));
    const Image grey = imageFromMat(randomBytes(6, 6, 1, 2));
    Image greyOut = imageFromMat(randomBytes(6, 6, 1, 3), 4);
    Image colourOut = imageFromMat(randomBytes(6, 6, 3, 4), 4);
    Image greyOut2 = imageFromMat(randomBytes(6, 6, 1, 5));
    Image greyOut3 = imageFromMat(randomBytes(6, 6, 1, 6));
    // Snapshots taken once; every case is checked against them, so a case that writes anything
    // fails every later comparison too.
    const std::string before[] = {allBytes(greyOut), allBytes(colourOut), allBytes(greyOut2), allBytes(greyOut3)};

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    // Channel index 3 of a colour image, or index 1 of a grey one, is out of range. Outputs or
    // inputs with the wrong channel count give the grey or colour message. Regions past the
    // border, or a 0xFFFFFFFF offset that wraps to 1 when 2 is added, give the generic message.
    const Case cases[] = {
        {"channel 3 of a colour image", [&] { Image_Function::ExtractChannel(colour, 3); },
         "Channel ID for color image is greater than channel count in input image"},
        {"channel 1 of a grey image", [&] { Image_Function::ExtractChannel(grey, greyOut, 1); },
         "Channel ID for color image is greater than channel count in input image"},
        {"channel into a colour output", [&] { Image_Function::ExtractChannel(colour, colourOut, 0); }, notGrey},
        {"grey conversion into a colour output", [&] { Image_Function::ConvertToGrayScale(colour, colourOut); },
         notGrey},
        {"colour conversion into a grey output", [&] { Image_Function::ConvertToRgb(grey, greyOut); }, notRgb},
        {"swap of a grey image", [&] { Image_Function::RgbToBgr(grey, 0, 0, colourOut, 0, 0, 6, 6); }, notRgb},
        {"merge of a colour input", [&] { Image_Function::Merge(grey, grey, colour, colourOut); }, notGrey},
        {"merge into a grey output", [&] { Image_Function::Merge(grey, grey, grey, greyOut); }, notRgb},
        {"merge output region outside",
         [&] { Image_Function::Merge(grey, 0, 0, grey, 0, 0, grey, 0, 0, colourOut, 1, 0, 6, 6); }, badParameters},
        {"split of a grey image", [&] { Image_Function::Split(grey, greyOut, greyOut2, greyOut3); }, notRgb},
        {"split into a colour output", [&] { Image_Function::Split(colour, greyOut, colourOut, greyOut3); }, notGrey},
        {"split input region outside",
         [&] { Image_Function::Split(colour, 0, 1, greyOut, 0, 0, greyOut2, 0, 0, greyOut3, 0, 0, 6, 6); },
         badParameters},
        {"split output region wraps",
         [&] { Image_Function::Split(colour, 0, 0, greyOut, 0, 0, greyOut2, 0xFFFFFFFFu, 0, greyOut3, 0, 0, 2, 2); },
         badParameters},
        {"conversion region past the border",
         [&] { Image_Function::ConvertToGrayScale(colour, 0, 0, greyOut, 0, 0, 7, 6); }, badParameters},
    };
    // Checks the message first, then the four snapshots.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText(c.call), c.text);
        EXPECT_EQ(allBytes(greyOut), before[0]);
        EXPECT_EQ(allBytes(colourOut), before[1]);
        EXPECT_EQ(allBytes(greyOut2), before[2]);
        EXPECT_EQ(allBytes(greyOut3), before[3]);
    }
}
