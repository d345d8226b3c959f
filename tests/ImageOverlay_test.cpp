/*
 * Checks ImageOverlay's loading of named channel files and its two blends: one chosen by image
 * mode and one multiplying selected channels. Inputs are built from small Mats with storeMat and
 * decoded back with decodeImage, so outputs are compared pixel by pixel against hand-computed
 * values. expectException checks every field of a qxalgo::Exception as well as its what() text.
 * StdoutCapture collects the mode line that runImageOverlay prints, so tests can compare it and
 * keep it out of the test output.
 */
#include "ImageOverlay.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using qxalgo::Image;
using qxalgo::ImageOverlay;
using testsupport::StdoutCapture;
using testsupport::TempDir;

namespace {

Image imageOf(const cv::Mat& mat) {
    Image img;
    qxalgo::storeMat(mat, img);
    return img;
}

// Tests check both CV_16UC1 and CV_8UC1 results, so decoding keeps the stored depth.
cv::Mat pixels(const Image& img) { return qxalgo::decodeImage(img, -1); }

cv::Mat row16(std::initializer_list<int> values) {
    cv::Mat m(1, static_cast<int>(values.size()), CV_16UC1);
    int i = 0;
    for (int v : values) m.at<unsigned short>(0, i++) = static_cast<unsigned short>(v);
    return m;
}

cv::Mat row8(std::initializer_list<int> values) {
    cv::Mat m(1, static_cast<int>(values.size()), CV_8UC1);
    int i = 0;
    for (int v : values) m.at<unsigned char>(0, i++) = static_cast<unsigned char>(v);
    return m;
}

// Fails if the call returns normally. Any exception other than qxalgo::Exception escapes and fails
// the test on its own.
void expectException(const std::function<void()>& call, int code, const std::string& message,
                     const std::string& function) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.message, message);
        EXPECT_EQ(e.function, function);
        // what() must contain the fixed prefix followed by the message.
        EXPECT_NE(std::string(e.what()).find("ridovera Error: " + message), std::string::npos);
    }
}

// Runs the mode blend with its log line captured; returns the log.
std::string blend(const std::vector<Image>& images, Image& out, qxalgo::ImageMode mode) {
    StdoutCapture log;
    try {
        ImageOverlay().runImageOverlay(images, out, mode);
    } catch (...) {
        log.text();
        throw;
    }
    return log.text();
}

}  // namespace

// ---------- loading ----------

class OverlayLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // ch0..ch3 hold constant 4 × 6 16-bit levels 1000, 2000, 3000 and 4000, so a loaded
        // image's level shows which file it came from.
        for (int i = 0; i <= 3; ++i)
            testsupport::writeTiff(dir.file("ch" + std::to_string(i) + ".tif"),
                                   cv::Mat(4, 6, CV_16UC1, cv::Scalar(1000 * (i + 1))));
    }
    // Every pixel of a file has the same level, so pixel (0,0) is enough.
    static int level(const Image& img) { return pixels(img).at<unsigned short>(0, 0); }
    TempDir dir;
};

TEST_F(OverlayLoading, LoadsEveryNamedChannelWithOneTrueFlagEach) {
    std::vector<Image> images(5);
    std::vector<bool> selection(7, false);
    StdoutCapture log;
    // The outputs arrive holding 5 images and 7 flags. Afterwards they hold only the two loaded
    // names, each with a true flag.
    ImageOverlay().getImageOverlayData(dir.path(), {"ch1.tif", "ch2.tif"}, images, selection);
    log.text();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(selection, (std::vector<bool>{true, true}));
    EXPECT_EQ(level(images[0]), 2000);
    EXPECT_EQ(level(images[1]), 3000);
    // Mat(4, 6) is 4 rows by 6 columns.
    EXPECT_EQ(images[0].getImageCols(), 6);
    EXPECT_EQ(images[0].getImageRows(), 4);
}

TEST_F(OverlayLoading, LoadsInTheListsOwnOrder) {
    std::vector<Image> images;
    std::vector<bool> selection;
    StdoutCapture log;
    ImageOverlay().getImageOverlayData(dir.path(), {"ch2.tif", "ch1.tif"}, images, selection);
    log.text();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(level(images[0]), 3000);
    EXPECT_EQ(level(images[1]), 2000);
}

TEST_F(OverlayLoading, ListWithoutChNThrowsAfterLoadingTheEarlierNames) {
    std::vector<Image> images;
    std::vector<bool> selection;
    StdoutCapture log;
    expectException([&] { ImageOverlay().getImageOverlayData(dir.path(), {"ch0.tif", "ch1.tif"}, images, selection); },
                    -7, "ERROR! False Input Images Provided", "getImageOverlayData");
    // The error comes after ch0.tif has already been appended, so on failure the outputs can hold
    // partial results.
    log.text();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(level(images[0]), 1000);  // ch0.tif
    EXPECT_EQ(selection, (std::vector<bool>{true}));
}

TEST_F(OverlayLoading, EmptyListThrowsAndLeavesTheOutputsAlone) {
    std::vector<Image> images(3);
    std::vector<bool> selection{false, true};
    expectException([&] { ImageOverlay().getImageOverlayData(dir.path(), {}, images, selection); }, -7,
                    "ERROR! Not Enough Input Images Found", "getImageOverlayData");
    // An empty list is rejected before either output is touched.
    EXPECT_EQ(images.size(), 3u);
    EXPECT_EQ(selection, (std::vector<bool>{false, true}));
}

TEST_F(OverlayLoading, AFileThatIsNotThereIsTheLoadersError) {
    std::vector<Image> images;
    std::vector<bool> selection;
    TempDir empty;
    StdoutCapture log;
    expectException([&] { ImageOverlay().getImageOverlayData(empty.path(), {"ch1.tif"}, images, selection); }, -3,
                    "ERROR! Image File Not Sucessfully Loaded", "_load");
    log.text();
}

// ---------- blend by mode ----------

TEST(OverlayByMode, SingleChannelModesStretchChannelZero) {
    const cv::Mat src = row16({100, 150, 200, 250, 300});
    for (qxalgo::ImageMode mode : {qxalgo::ImageMode_Vis, qxalgo::ImageMode_UV, qxalgo::ImageMode_Protein,
                                   qxalgo::ImageMode_Other, qxalgo::ImageMode_UV_WHITE}) {
        Image out;
        out.setExpoTime(3.0f);
        const std::string log = blend({imageOf(src)}, out, mode);
        // Each run prints the mode's numeric value before blending.
        EXPECT_EQ(log, "imgMode: " + std::to_string(static_cast<int>(mode)) + "\n");
        const cv::Mat got = pixels(out);
        ASSERT_EQ(got.type(), CV_16UC1);
        EXPECT_EQ(out.getImageCols(), 5);
        EXPECT_EQ(out.getImageRows(), 1);
        EXPECT_EQ(out.getExposureTime(), 3.0f);  // not the overlay's business
        // A linear stretch from 100..300 to 0..65535: 150 gives 50/200 × 65535 = 16383.75, which
        // rounds to 16384, and 250 gives 49151.25, which rounds to 49151.
        const int want[5] = {0, 16384, 32768, 49151, 65535};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(got.at<unsigned short>(0, i), want[i]) << mode << " at " << i;
    }
}

TEST(OverlayByMode, ConstantChannelIsPlacedInTheFullRange) {
    Image out;
    blend({imageOf(cv::Mat(3, 4, CV_16UC1, cv::Scalar(1000)))}, out, qxalgo::ImageMode_Vis);
    const cv::Mat got = pixels(out);
    // With a zero range nothing is stretched; the constant 1000 comes out unchanged.
    EXPECT_EQ(cv::countNonZero(got != 1000), 0);
}

TEST(OverlayByMode, ChemiIsTheInvertedStretchOfChannelOne) {
    const cv::Mat marker = row16({65535, 0, 7, 9000});  // channel 0 plays no part
    const cv::Mat signal = row16({100, 150, 250, 300});
    Image out;
    blend({imageOf(marker), imageOf(signal)}, out, qxalgo::ImageMode_Chemi);
    const cv::Mat got = pixels(out);
    // The channel-1 stretch inverted: 100 → 65535, 150 → 65535 − 16384 = 49151, 300 → 0.
    const int want[4] = {65535, 49151, 16384, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.at<unsigned short>(0, i), want[i]) << i;
}

TEST(OverlayByMode, FluoIsTheComplementOfTheProbabilisticOr) {
    const cv::Mat ch1 = row16({0, 1000, 2000, 3000, 4000, 500});
    const cv::Mat ch2 = row16({50000, 60000, 10000, 20000, 30000, 45000});
    for (int marker : {0, 40000}) {
        Image out;
        blend({imageOf(cv::Mat(1, 6, CV_16UC1, cv::Scalar(marker))), imageOf(ch1), imageOf(ch2)}, out,
              qxalgo::ImageMode_Fluo);
        const cv::Mat got = pixels(out);
        for (int i = 0; i < 6; ++i) {
            // Channel 1 is normalised by its own range 0..4000 and channel 2 by 10000..60000. For
            // i = 1, x2 = 1, so the output is 0.
            const double x1 = (ch1.at<unsigned short>(0, i) - 0.0) / 4000.0;
            const double x2 = (ch2.at<unsigned short>(0, i) - 10000.0) / 50000.0;
            // The 0.51 tolerance allows for rounding to the nearest integer.
            EXPECT_NEAR(got.at<unsigned short>(0, i), 65535.0 * (1 - x1) * (1 - x2), 0.51) << i;
        }
    }
}

TEST(OverlayByMode, FluoWithOnlyTheFirstChannelIsWhite) {
    Image out;
    blend({imageOf(row16({5, 60000, 300}))}, out, qxalgo::ImageMode_Fluo);
    const cv::Mat got = pixels(out);
    EXPECT_EQ(cv::countNonZero(got != 65535), 0);
    EXPECT_EQ(got.cols, 3);
}

TEST(OverlayByMode, SingleChannelModeWithTwoImagesIsAMismatch) {
    Image out;
    out.setImageCols(77);
    out.setImageRows(88);
    StdoutCapture log;
    expectException(
        [&] { ImageOverlay().runImageOverlay({imageOf(row16({1, 2})), imageOf(row16({1, 2}))}, out, qxalgo::ImageMode_Vis); },
        -7, "ERROR! Image mode and channel mismatch!", "runImageOverlay");
    // The mode line (2 for Vis) is printed before the mismatch is detected.
    EXPECT_EQ(log.text(), "imgMode: 2\n");
    // The output is left as it was.
    EXPECT_EQ(out.getImageCols(), 77);
    EXPECT_EQ(out.getImageRows(), 88);
    // A fresh Image holds one buffer entry, as the next test shows, so a count of 1 means no
    // buffer was added.
    EXPECT_EQ(out.getBuffer().size(), 1u);
}

TEST(OverlayByMode, ModesWithoutABlendAreAMismatch) {
    // 5, 7, 9, 11 and the out-of-range −1 all print their value and then throw the mismatch.
    for (int mode : {5, 7, 9, 11, -1}) {
        Image out;
        StdoutCapture log;
        expectException(
            [&] { ImageOverlay().runImageOverlay({imageOf(row16({1, 2}))}, out, static_cast<qxalgo::ImageMode>(mode)); },
            -7, "ERROR! Image mode and channel mismatch!", "runImageOverlay");
        EXPECT_EQ(log.text(), "imgMode: " + std::to_string(mode) + "\n");
        EXPECT_EQ(out.getBuffer().size(), 1u);
    }
}

TEST(OverlayByMode, MissingChannelsAndMismatchedSizes) {
    Image out;
    StdoutCapture log;
    // An empty list in Fluo mode and a single image in Chemi mode both fail with
    // std::out_of_range.
    EXPECT_THROW(ImageOverlay().runImageOverlay({}, out, qxalgo::ImageMode_Fluo), std::out_of_range);
    EXPECT_THROW(ImageOverlay().runImageOverlay({imageOf(row16({1, 2}))}, out, qxalgo::ImageMode_Chemi),
                 std::out_of_range);
    // Channels of different sizes fail inside OpenCV with a cv::Exception.
    EXPECT_THROW(ImageOverlay().runImageOverlay({imageOf(row16({1, 2})), imageOf(row16({1, 2, 3}))}, out,
                                                qxalgo::ImageMode_Chemi),
                 cv::Exception);
    log.text();
    EXPECT_EQ(out.getBuffer().size(), 1u);
}

// ---------- blend of selected channels ----------

TEST(OverlayBySelection, NothingSelectedIsWhite) {
    Image out;
    ImageOverlay().runImageOverlay({imageOf(row8({1, 2, 3})), imageOf(row8({9, 8, 7}))}, {false, false}, out,
                                   qxalgo::ImageMode_Chemi);
    const cv::Mat got = pixels(out);
    ASSERT_EQ(got.type(), CV_8UC1);
    // With no channel selected the 8-bit result is white everywhere, at the input's size.
    EXPECT_EQ(cv::countNonZero(got != 255), 0);
    EXPECT_EQ(out.getImageCols(), 3);
    EXPECT_EQ(out.getImageRows(), 1);
}

TEST(OverlayBySelection, SelectedChannelsMultiplyAndRound) {
    const cv::Mat ch0 = row8({10, 60, 85, 130, 210, 111});
    const cv::Mat ch1 = row8({0, 100, 255, 17, 3, 200});
    const cv::Mat ch2 = row8({90, 0, 40, 250, 128, 33});
    const std::vector<Image> images{imageOf(ch0), imageOf(ch1), imageOf(ch2)};
    const std::vector<std::vector<bool>> selections{
        {true, false, false}, {false, true, false}, {true, true, true}, {false, true, true}, {true, false, true}};
    for (const auto& sel : selections) {
        Image out;
        ImageOverlay().runImageOverlay(images, sel, out, qxalgo::ImageMode_Fluo);
        const cv::Mat got = pixels(out);
        ASSERT_EQ(got.type(), CV_8UC1);
        for (int i = 0; i < 6; ++i) {
            double want = 255.0;
            // Channel 0's factor is (v − 10) / 200, its own range 10..210. Channels 1 and 2 use 1
            // − v / 255. For example, only channel 1 at i = 1 gives 255 × (1 − 100/255) = 155.
            if (sel[0]) want *= (ch0.at<unsigned char>(0, i) - 10.0) / 200.0;
            if (sel[1]) want *= 1.0 - ch1.at<unsigned char>(0, i) / 255.0;
            if (sel[2]) want *= 1.0 - ch2.at<unsigned char>(0, i) / 255.0;
            // Rounded, not truncated.
            EXPECT_LE(std::fabs(got.at<unsigned char>(0, i) - want), 0.501)
                << sel[0] << sel[1] << sel[2] << " at " << i << " want " << want;
        }
    }
}

TEST(OverlayBySelection, SixteenBitChannelsAreReadAsEightBit) {
    // 25600 reads as 100 in 8 bits: 255 x (1 - 100/255) = 155.
    Image out;
    ImageOverlay().runImageOverlay({imageOf(row16({0, 0})), imageOf(row16({25600, 65535}))}, {false, true}, out,
                                   qxalgo::ImageMode_Fluo);
    const cv::Mat got = pixels(out);
    EXPECT_EQ(got.at<unsigned char>(0, 0), 155);
    // 65535 reads as 255, so the factor is 0.
    EXPECT_EQ(got.at<unsigned char>(0, 1), 0);
}

TEST(OverlayBySelection, ConstantChannelZeroGivesBlackNotNumbersFromZeroOverZero) {
    Image out;
    ImageOverlay().runImageOverlay({imageOf(cv::Mat(2, 3, CV_8UC1, cv::Scalar(77)))}, {true}, out,
                                   qxalgo::ImageMode_Fluo);
    const cv::Mat got = pixels(out);
    ASSERT_EQ(got.type(), CV_8UC1);
    // A constant channel has zero range; the result is 0 everywhere rather than values from
    // dividing 0 by 0.
    EXPECT_EQ(cv::countNonZero(got), 0);
}

TEST(OverlayBySelection, ShortSelectionOrNoImagesAreOutOfRange) {
    Image out;
    // Two images with a one-flag selection fail, and so does an empty image list.
    EXPECT_THROW(ImageOverlay().runImageOverlay({imageOf(row8({1})), imageOf(row8({2}))}, {true}, out,
                                                qxalgo::ImageMode_Fluo),
                 std::out_of_range);
    EXPECT_THROW(ImageOverlay().runImageOverlay({}, {true}, out, qxalgo::ImageMode_Fluo), std::out_of_range);
    // After both failures the output still holds only its initial buffer entry.
    EXPECT_EQ(out.getBuffer().size(), 1u);
}
