// Conversion of image files to 8 bits, checked on decoded pixels.
#include "RuvezAnalysis.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

// Runs a conversion that must fail and checks every field of the thrown error. A conversion that
// returns normally is recorded as a test failure rather than ending the test.
void expectConversionError(const std::string& source, const std::string& destination) {
    testsupport::StdoutCapture out;
    try {
        RuvezAnalysis::convertImage(source, destination);
        ADD_FAILURE() << "no error for " << source << " -> " << destination;
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -5);
        EXPECT_EQ(e.message, "ERROR! Error in image convertion");
        EXPECT_EQ(e.function, "convertImage");
        EXPECT_EQ(e.line, 595);  // the line host logs have always shown for this error
    }
    // Sits outside the try, so stdout must lack the success message whether or not an error was
    // thrown.
    EXPECT_EQ(out.text().find("Image is converted"), std::string::npos);
}

TEST(ImageConversion, SixteenBitGreyIsDividedBy255Rounded) {
    testsupport::TempDir dir;
    // The inputs sit on both sides of each rounding halfway point: 127 / 255 = 0.498 gives 0 and
    // 128 / 255 = 0.502 gives 1, while 382 / 255 = 1.498 gives 1 and 383 / 255 = 1.502 gives 2.
    const std::uint16_t in[] = {0, 255, 510, 65535, 127, 128, 382, 383, 65280};
    const std::uint8_t want[] = {0, 1, 2, 255, 0, 1, 1, 2, 255};  // 65280 / 255 = 256, saturated
    cv::Mat raw(1, 9, CV_16UC1);
    for (int i = 0; i < 9; ++i) raw.at<std::uint16_t>(0, i) = in[i];
    testsupport::writeTiff(dir.file("in.tif"), raw);
    testsupport::StdoutCapture out;
    RuvezAnalysis::convertImage(dir.file("in.tif"), dir.file("out.tif"));
    // The success message names the destination path and ends in exactly one newline.
    EXPECT_EQ(out.text(), "Image is converted and written into location : " + dir.file("out.tif") + "\n");
    const cv::Mat got = testsupport::readUnchanged(dir.file("out.tif"));
    ASSERT_EQ(got.type(), CV_8UC1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got.at<std::uint8_t>(0, i), want[i]) << in[i];
}

TEST(ImageConversion, ColourBecomesGreyFourChannelsStay) {
    testsupport::TempDir dir;
    // Weights 0.299, 0.587, 0.114 on the channels in file order: (200, 100, 50) -> 124.2.
    cv::Mat colour(2, 3, CV_8UC3, cv::Scalar(200, 100, 50));
    ASSERT_TRUE(cv::imwrite(dir.file("colour.tif"), colour));
    RuvezAnalysis::convertImage(dir.file("colour.tif"), dir.file("grey.tif"));
    cv::Mat got = testsupport::readUnchanged(dir.file("grey.tif"));
    ASSERT_EQ(got.type(), CV_8UC1);
    EXPECT_EQ(got.at<std::uint8_t>(1, 2), 124);

    // Each channel is its 8-bit counterpart times 255, so after dividing by 255 the grey value
    // must equal the 8-bit result, 124.
    cv::Mat wide(2, 3, CV_16UC3, cv::Scalar(200 * 255, 100 * 255, 50 * 255));
    ASSERT_TRUE(cv::imwrite(dir.file("wide.tif"), wide));
    RuvezAnalysis::convertImage(dir.file("wide.tif"), dir.file("wide8.png"));
    got = testsupport::readUnchanged(dir.file("wide8.png"));
    ASSERT_EQ(got.type(), CV_8UC1);
    EXPECT_EQ(got.at<std::uint8_t>(0, 0), 124);

    // Four-channel input passes through with its channel values unchanged and no grey conversion.
    cv::Mat four(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    ASSERT_TRUE(cv::imwrite(dir.file("four.png"), four));
    RuvezAnalysis::convertImage(dir.file("four.png"), dir.file("four.tif"));
    got = testsupport::readUnchanged(dir.file("four.tif"));
    ASSERT_EQ(got.type(), CV_8UC4);
    EXPECT_EQ(got.at<cv::Vec4b>(1, 1), cv::Vec4b(10, 20, 30, 40));
}

// Covers an extension the encoder does not know, a source file that does not exist, and a
// destination folder that does not exist.
TEST(ImageConversion, FailuresAreReportedAsMinusFive) {
    testsupport::TempDir dir;
    testsupport::writeTiff(dir.file("in.tif"), cv::Mat(4, 4, CV_16UC1, cv::Scalar(1000)));
    expectConversionError(dir.file("in.tif"), dir.file("out.unknownextension"));
    expectConversionError(dir.file("missing.tif"), dir.file("out.tif"));
    expectConversionError(dir.file("in.tif"), dir.file("no/such/folder/out.tif"));
    // The missing-source case must not leave an out.tif behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.tif")));
}

}  // namespace
