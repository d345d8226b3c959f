/*
 * Checks seven pixel-by-pixel operations on two images against their OpenCV counterparts, in each
 * of the four call forms that Image_Function offers. A table pairs each operation's four overloads
 * with a lambda that runs the matching OpenCV call. The first test goes through every region case
 * from testsupport at one and three channels. It compares each form with the OpenCV result on the
 * whole image or on the region. Further tests cover saturation by hand, an output that is also an
 * input, and calls that must throw a known message while leaving the output's bytes as they were.
 */
#include "image_function.h"

#include "ImageMatFixtures.h"
#include "ImagelibFixtures.h"

#include <opencv2/core.hpp>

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

// Each text is compared exactly with what thrownText reports for a failing call.
const char* const badParameters = "Bad input parameters in image function";
const char* const colorCountsDiffer = "Color counts of images are different";

// Form 1 takes two whole images and returns a new image holding the result.
typedef Image (*NewForm)(const Image&, const Image&);
// Form 2 writes the result of two whole images into an existing output.
typedef void (*IntoForm)(const Image&, const Image&, Image&);
// Form 3 takes a region of each input, given as its x and y, then the shared width and height, and
// returns a new image of that size.
typedef Image (*RegionForm)(const Image&, uint32_t, uint32_t, const Image&, uint32_t, uint32_t, uint32_t, uint32_t);
// Form 4 reads a region of each input and writes into an existing output at its own x and y,
// followed by the shared width and height.
typedef void (*BodyForm)(const Image&, uint32_t, uint32_t, const Image&, uint32_t, uint32_t, Image&, uint32_t,
                         uint32_t, uint32_t, uint32_t);

// Holds one operation under test: its four Image_Function overloads and the OpenCV computation
// that serves as the truth.
struct Operation {
    const char* name;
    NewForm form1;
    IntoForm form2;
    RegionForm form3;
    BodyForm form4;
    std::function<cv::Mat(const cv::Mat&, const cv::Mat&)> opencv;
};

// Builds the table fresh on each call; every entry's OpenCV lambda writes its result into r and
// returns it.
std::vector<Operation> operations() {
// The casts pick each overload by its exact signature, so an operation that lacks one of the four
// forms fails to compile instead of binding another overload; #name gives the text used in traces.
#define OPERATION(name, opencvCall)                                                                      \
    Operation {                                                                                          \
        #name, static_cast<NewForm>(&Image_Function::name), static_cast<IntoForm>(&Image_Function::name), \
            static_cast<RegionForm>(&Image_Function::name), static_cast<BodyForm>(&Image_Function::name), \
            [](const cv::Mat& a, const cv::Mat& b) {                                                      \
                cv::Mat r;                                                                                \
                opencvCall;                                                                               \
                return r;                                                                                 \
            }                                                                                             \
    }
    return {
        OPERATION(AbsoluteDifference, cv::absdiff(a, b, r)), OPERATION(Subtract, cv::subtract(a, b, r)),
        OPERATION(BitwiseAnd, cv::bitwise_and(a, b, r)),     OPERATION(BitwiseOr, cv::bitwise_or(a, b, r)),
        OPERATION(BitwiseXor, cv::bitwise_xor(a, b, r)),     OPERATION(Maximum, cv::max(a, b, r)),
        OPERATION(Minimum, cv::min(a, b, r)),
    };
#undef OPERATION
}

}  // namespace

// Every form is compared with OpenCV on each region case, at one and at three channels.
TEST(ImageFunctionArithmetic, AllFormsEqualOpenCvOnSeededImages) {
    for (const RegionCase& c : testsupport::regionCases()) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(c.name() + " channels " + std::to_string(channels));
            // The two seeds differ, so the inputs differ almost everywhere.
            const cv::Mat a = randomBytes(c.rows, c.cols, channels, c.seed);
            const cv::Mat b = randomBytes(c.rows, c.cols, channels, c.seed + 1000);
            // Equal bytes occur in every case, so a >= b against a > b shows.
            a(cv::Rect(0, 0, 1, 1)).copyTo(b(cv::Rect(0, 0, 1, 1)));
            const Image imageA = imageFromMat(a, c.alignment);
            const Image imageB = imageFromMat(b, c.alignment);

            // The second input and the output hold their regions at other places.
            const cv::Mat bigB = randomBytes(c.rows + 2, c.cols + 1, channels, c.seed + 2000);
            // bigB is two rows and one column larger than b, so the region moved right by one and
            // down by two still fits inside it.
            const cv::Rect regionB(c.region.x + 1, c.region.y + 2, c.region.width, c.region.height);
            // The second input's region holds the same bytes as b's region, so the region forms
            // must give want(r).
            b(c.region).copyTo(bigB(regionB));
            const Image imageBigB = imageFromMat(bigB, c.alignment);
            // Every output byte starts at 77 and regionOut is moved by (5, 3) into an image five
            // columns and three rows larger, so any write outside the region shows.
            const cv::Mat outBase(c.rows + 3, c.cols + 5, CV_8UC(channels), cv::Scalar::all(77));
            const cv::Rect regionOut(c.region.x + 5, c.region.y + 3, c.region.width, c.region.height);

            for (const Operation& op : operations()) {
                SCOPED_TRACE(op.name);
                // The operations are pixel by pixel, so the result on a region equals the same
                // region of the whole result; this is why want(r) serves for forms 3 and 4.
                const cv::Mat want = op.opencv(a, b);

                EXPECT_TRUE(sameMats(matFromImage(op.form1(imageA, imageB)), want)) << "form 1";

                // The output starts filled with 3, so any pixel that form 2 skips differs from
                // want.
                Image out = imageFromMat(cv::Mat(c.rows, c.cols, CV_8UC(channels), cv::Scalar::all(3)), c.alignment);
                op.form2(imageA, imageB, out);
                // allBytes covers the whole buffer, so the output's row padding must also equal
                // that of an image freshly built from want at the same alignment.
                EXPECT_EQ(allBytes(out), allBytes(imageFromMat(want, c.alignment))) << "form 2";

                const cv::Rect& r = c.region;
                // The first input's region is at r and the second's is at regionB; both hold the
                // same pixels of a and b.
                EXPECT_TRUE(sameMats(matFromImage(op.form3(imageA, r.x, r.y, imageBigB, regionB.x, regionB.y, r.width,
                                                           r.height)),
                                     want(r)))
                    << "form 3";

                Image bigOut = imageFromMat(outBase, c.alignment);
                op.form4(imageA, r.x, r.y, imageBigB, regionB.x, regionB.y, bigOut, regionOut.x, regionOut.y, r.width,
                         r.height);
                // Expected output: the untouched 77 base with want's region copied to regionOut.
                cv::Mat wantBig = outBase.clone();
                want(r).copyTo(wantBig(regionOut));
                // Every byte outside the output region, row padding included, stays.
                EXPECT_EQ(allBytes(bigOut), allBytes(imageFromMat(wantBig, c.alignment))) << "form 4";
            }
        }
    }
}

// Subtract clamps at 0, so 10 - 20 gives 0 while 20 - 10 gives 10; AbsoluteDifference gives 10 in
// either order.
TEST(ImageFunctionArithmetic, HandCases) {
    const Image ten = imageFromMat(cv::Mat(1, 1, CV_8UC1, cv::Scalar(10)));
    const Image twenty = imageFromMat(cv::Mat(1, 1, CV_8UC1, cv::Scalar(20)));
    EXPECT_EQ(matFromImage(Image_Function::Subtract(ten, twenty)).at<uint8_t>(0, 0), 0);
    EXPECT_EQ(matFromImage(Image_Function::Subtract(twenty, ten)).at<uint8_t>(0, 0), 10);
    EXPECT_EQ(matFromImage(Image_Function::AbsoluteDifference(ten, twenty)).at<uint8_t>(0, 0), 10);
    EXPECT_EQ(matFromImage(Image_Function::AbsoluteDifference(twenty, ten)).at<uint8_t>(0, 0), 10);
}

// The same Image is passed as the first input and as the output, with identical regions, so each
// pixel is read and written in place.
TEST(ImageFunctionArithmetic, AnOutputOnItsInputIsComputedInPlace) {
    const cv::Mat a = randomBytes(21, 35, 1, 5), b = randomBytes(21, 35, 1, 6);
    Image image = imageFromMat(a, 4);
    Image_Function::Maximum(image, 0, 0, imageFromMat(b, 4), 0, 0, image, 0, 0, 35, 21);
    cv::Mat want;
    cv::max(a, b, want);
    EXPECT_TRUE(sameMats(matFromImage(image), want));
}

// Each case must throw its message before anything is written to out.
TEST(ImageFunctionArithmetic, FailuresLeaveTheOutputUntouched) {
    const Image grey = imageFromMat(randomBytes(8, 8, 1, 1));
    const Image grey2 = imageFromMat(randomBytes(8, 8, 1, 2));
    const Image colour = imageFromMat(randomBytes(8, 8, 3, 3));
    const Image small = imageFromMat(randomBytes(7, 8, 1, 4));
    // Alignment 4 on eight one-byte columns.
    Image out = imageFromMat(randomBytes(8, 8, 1, 5), 4);
    const std::string before = allBytes(out);

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    // In the wrap case, 0xFFFFFFFF + 2 is 1 in uint32_t arithmetic, so a bounds check on the sum
    // alone would pass; the call must still fail. A zero height, inputs of unequal size and an
    // empty input all count as bad parameters.
    const Case cases[] = {
        {"colour input with grey output",
         [&] { Image_Function::BitwiseAnd(colour, 0, 0, colour, 0, 0, out, 0, 0, 8, 8); }, colorCountsDiffer},
        {"grey and colour inputs", [&] { Image_Function::Subtract(grey, 0, 0, colour, 0, 0, out, 0, 0, 8, 8); },
         colorCountsDiffer},
        {"form 2 with inputs of different colours", [&] { Image_Function::Maximum(colour, grey, out); },
         colorCountsDiffer},
        {"form 1 of different colours", [&] { Image_Function::Minimum(grey, colour); }, colorCountsDiffer},
        {"output region past the right border",
         [&] { Image_Function::AbsoluteDifference(grey, 0, 0, grey2, 0, 0, out, 1, 0, 8, 8); }, badParameters},
        {"input region past the bottom",
         [&] { Image_Function::BitwiseOr(grey, 0, 1, grey2, 0, 0, out, 0, 0, 8, 8); }, badParameters},
        {"offset that wraps around",
         [&] { Image_Function::BitwiseXor(grey, 0, 0, grey2, 0xFFFFFFFFu, 0, out, 0, 0, 2, 2); }, badParameters},
        {"zero height", [&] { Image_Function::Subtract(grey, 0, 0, grey2, 0, 0, out, 0, 0, 8, 0); }, badParameters},
        {"sizes differ", [&] { Image_Function::Subtract(grey, small, out); }, badParameters},
        {"empty input", [&] { Image_Function::Subtract(Image(), grey2, out); }, badParameters},
    };
    // Each case checks the thrown text and then that every byte of out, padding included, equals
    // the snapshot taken before any case ran.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText(c.call), c.text);
        EXPECT_EQ(allBytes(out), before);
    }
}
