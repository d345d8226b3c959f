// False colour, blends and the overlay picture of the export, and the pictures of the whole
// colour chain on a generated capture.
#include "ImageExport.h"

#include "Exception.h"
#include "Image.h"
#include "ImageEnhancement.h"
#include "SyntheticCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

qxalgo::Image imageOf(const cv::Mat& m) {
    qxalgo::Image img;
    qxalgo::storeMat(m, img);
    return img;
}

cv::Mat decoded(const qxalgo::Image& img) { return qxalgo::decodeImage(img, -1); }

// 16-bit levels 255 * v for v = 0..255, so that every 8-bit level appears exactly once.
cv::Mat greyRamp() {
    // Fills one pixel row with 255 * v, so the top level is 65025 rather than 65535. Dividing any
    // level by 255 gives its 8-bit value v with no remainder, for example 128 is stored as 32640.
    cv::Mat m(1, 256, CV_16U);
    for (int v = 0; v < 256; ++v) m.at<uint16_t>(0, v) = static_cast<uint16_t>(255 * v);
    return m;
}

// ---- predicates and the decision table ----

TEST(ImageExportFalseColour, Predicates) {
    // Reading the rows: sign 1 makes black the opposite colour and white the same colour, and sign
    // -1 does the reverse. Sign 0 makes neither. Only exact (0,0,0) and (255,255,255) count as
    // black or white, so (255,255,254) with sign -1 is neither opposite nor same.
    const struct {
        int r, g, b, sign;
        bool blackOrWhite, opposite, same;
    } cases[] = {
        {0, 0, 0, 1, true, true, false},        {0, 0, 0, -1, true, false, true},
        {255, 255, 255, -1, true, true, false}, {255, 255, 255, 1, true, false, true},
        {255, 255, 255, 0, true, false, false}, {0, 0, 0, 0, true, false, false},
        {0, 255, 0, 1, false, false, false},    {255, 255, 254, -1, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Export::isBlackOrWhiteFalseColor(c.r, c.g, c.b), c.blackOrWhite);
        EXPECT_EQ(Export::isOppositeColor(c.r, c.g, c.b, c.sign), c.opposite) << c.r << c.g << c.b << c.sign;
        EXPECT_EQ(Export::isSameColor(c.r, c.g, c.b, c.sign), c.same) << c.r << c.g << c.b << c.sign;
    }
}

// What runChannelFalseColor must do to the output in the decision table: leave it as it was,
// replace it by uniform black or white colour, or replace it by colour whose levels are checked
// elsewhere.
enum class Outcome { Untouched, AllBlack, AllWhite, Coloured };

// Each row false-colours the 256-level ramp and classifies the result. The starting output is 3x3
// filled with 4242, a different size from the ramp, so an output of the ramp's size proves it was
// replaced.
TEST(ImageExportFalseColour, DecisionTable) {
    using qxalgo::ImageMode;
    const struct {
        ImageMode mode;
        int type;
        int r, g, b, sign;
        Outcome outcome;
    } cases[] = {
        // No false colour, whatever r and g are.
        {qxalgo::ImageMode_Chemi, qxalgo::ChType_Chemi, 10, 200, 999, -1, Outcome::Untouched},
        {qxalgo::ImageMode_Fluo, qxalgo::ChType_Fluo, 255, 0, 999, 1, Outcome::Untouched},
        // A universal-mode chemiluminescence channel keeps black and white as grey ...
        {qxalgo::ImageMode_Universal, qxalgo::ChType_Chemi, 0, 0, 0, -1, Outcome::Untouched},
        {qxalgo::ImageMode_Universal, qxalgo::ChType_Chemi, 255, 255, 255, 1, Outcome::Untouched},
        // ... which every other channel turns uniform when it matches the background.
        {qxalgo::ImageMode_Universal, qxalgo::ChType_Fluo, 0, 0, 0, -1, Outcome::AllBlack},
        {qxalgo::ImageMode_Chemi, qxalgo::ChType_Chemi, 0, 0, 0, -1, Outcome::AllBlack},
        {qxalgo::ImageMode_Fluo, qxalgo::ChType_Fluo, 255, 255, 255, 1, Outcome::AllWhite},
        // Black on white and white on black: grey already shows it.
        {qxalgo::ImageMode_Chemi, qxalgo::ChType_Chemi, 0, 0, 0, 1, Outcome::Untouched},
        {qxalgo::ImageMode_Fluo, qxalgo::ChType_Fluo, 255, 255, 255, -1, Outcome::Untouched},
        {qxalgo::ImageMode_Universal, qxalgo::ChType_Chemi, 0, 255, 0, -1, Outcome::Coloured},
        {qxalgo::ImageMode_Fluo, qxalgo::ChType_Fluo, 0, 255, 0, 1, Outcome::Coloured},
    };
    const cv::Mat ramp = greyRamp();
    for (const auto& c : cases) {
        // A fresh output for each row, so one row's result cannot leak into the next row's
        // Untouched check.
        qxalgo::Image out = imageOf(cv::Mat(3, 3, CV_16U, cv::Scalar(4242)));
        const std::vector<unsigned char> before = out.getBuffer();
        Export::runChannelFalseColor(imageOf(ramp), out, c.mode, c.r, c.g, c.b, 0, c.sign, false, c.type);
        const cv::Mat m = decoded(out);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rgb " << c.r << "," << c.g << "," << c.b
                                        << " sign " << c.sign);
        switch (c.outcome) {
            case Outcome::Untouched:
                // Untouched compares the raw stored buffer, so the call must leave the output
                // unwritten, not merely equal in pixels.
                EXPECT_EQ(out.getBuffer(), before);
                break;
            case Outcome::AllBlack:
                ASSERT_EQ(m.type(), CV_16UC3);
                EXPECT_EQ(m.size(), ramp.size());
                // reshape(1) turns the three-channel image into one channel so that countNonZero,
                // which takes a single channel, counts every component.
                EXPECT_EQ(cv::countNonZero(m.reshape(1)), 0);
                break;
            case Outcome::AllWhite:
                ASSERT_EQ(m.type(), CV_16UC3);
                EXPECT_EQ(m.size(), ramp.size());
                // White is 255 * 255 = 65025 in every component, the 8-bit white scaled by 255
                // like the ramp, not 65535.
                EXPECT_EQ(cv::countNonZero(m.reshape(1) != 65025), 0);
                break;
            case Outcome::Coloured:
                ASSERT_EQ(m.type(), CV_16UC3);
                // Coloured only checks type and size; PrimariesMapEveryLevel pins the actual
                // levels.
                EXPECT_EQ(m.size(), ramp.size());
                break;
        }
    }
}

// Pure primaries survive the hue/saturation/value round trip exactly, so every grey level
// has a hand-computable colour.
TEST(ImageExportFalseColour, PrimariesMapEveryLevel) {
    // The expected colours are in OpenCV's B, G, R order: red on black puts v in component 2, and
    // blue on white keeps component 0 at 255. On black the grey level v scales the chosen colour.
    // On white the components that are 0 in the colour follow v, while those that are 255 stay at
    // 255.
    const struct {
        int r, g, b, sign;
        cv::Vec3b (*expected)(int v);
    } cases[] = {
        {0, 255, 0, -1, [](int v) { return cv::Vec3b(0, v, 0); }},      // green on black
        {0, 255, 0, 1, [](int v) { return cv::Vec3b(v, 255, v); }},     // green on white
        {255, 0, 0, -1, [](int v) { return cv::Vec3b(0, 0, v); }},      // red on black
        {0, 0, 255, 1, [](int v) { return cv::Vec3b(255, v, v); }},     // blue on white
        {255, 0, 255, -1, [](int v) { return cv::Vec3b(v, 0, v); }},    // magenta on black
    };
    for (const auto& c : cases) {
        qxalgo::Image out;
        Export::runChannelFalseColor(imageOf(greyRamp()), out, qxalgo::ImageMode_Fluo, c.r, c.g, c.b, 0, c.sign, false,
                                     qxalgo::ChType_Fluo);
        const cv::Mat m = decoded(out);
        ASSERT_EQ(m.type(), CV_16UC3);
        for (int v = 0; v < 256; ++v) {
            const cv::Vec3b e = c.expected(v);
            // The false-coloured output holds 8-bit colours times 255, so the hand-computed bytes
            // are scaled the same way before comparing. For example, level 128 of green on black
            // must read (0, 32640, 0).
            const cv::Vec3w want(static_cast<uint16_t>(255 * e[0]), static_cast<uint16_t>(255 * e[1]),
                                 static_cast<uint16_t>(255 * e[2]));
            ASSERT_EQ(m.at<cv::Vec3w>(0, v), want) << "rgb " << c.r << "," << c.g << "," << c.b << " sign " << c.sign
                                                  << " level " << v;
        }
    }
}

TEST(ImageExportFalseColour, ComponentsOutsideTheByteSaturate) {
    qxalgo::Image a;
    qxalgo::Image b;
    // Components -40 and 300 must give exactly the picture of (0, 255, 0), so they are clamped to
    // 0..255 before use.
    Export::runChannelFalseColor(imageOf(greyRamp()), a, qxalgo::ImageMode_Fluo, -40, 300, 0, 0, -1, false, 3);
    Export::runChannelFalseColor(imageOf(greyRamp()), b, qxalgo::ImageMode_Fluo, 0, 255, 0, 0, -1, false, 3);
    EXPECT_EQ(cv::norm(decoded(a), decoded(b), cv::NORM_INF), 0.0);
}

// ---- blends ----

uint8_t screened(int top, int base) {
    // Fills both 1x1 pictures with one grey level. screenBlend writes its result into its second
    // argument, and because all three components are equal, component 1 stands for each of them.
    cv::Mat t(1, 1, CV_8UC3, cv::Scalar::all(top));
    cv::Mat b(1, 1, CV_8UC3, cv::Scalar::all(base));
    Export::screenBlend(t, b);
    return b.at<cv::Vec3b>(0, 0)[1];
}

// Same as screened, but through multiplyBlend, which also writes into its second argument.
uint8_t multiplied(int top, int base) {
    cv::Mat t(1, 1, CV_8UC3, cv::Scalar::all(top));
    cv::Mat b(1, 1, CV_8UC3, cv::Scalar::all(base));
    Export::multiplyBlend(t, b);
    return b.at<cv::Vec3b>(0, 0)[1];
}

// Both blends truncate toward zero: 191.75 becomes 191 and 78.43 becomes 78. Screening with a top
// of 255 gives 255, and multiplying with a top of 0 gives 0, whatever the base.
TEST(ImageExportBlend, HandComputedLevels) {
    EXPECT_EQ(screened(128, 128), 191);  // 255 * (1 - (127/255)^2) = 191.75
    EXPECT_EQ(multiplied(128, 128), 64);  // 128 * 128 / 255 = 64.25
    EXPECT_EQ(screened(1, 0), 0);         // truncated: 0.99999...
    EXPECT_EQ(screened(255, 0), 255);
    EXPECT_EQ(screened(0, 0), 0);
    EXPECT_EQ(multiplied(0, 200), 0);
    EXPECT_EQ(multiplied(255, 255), 255);
    EXPECT_EQ(screened(100, 200), 221);  // 255 * (1 - 55/255 * 155/255) = 221.568...
    EXPECT_EQ(multiplied(100, 200), 78);  // 100 * 200 / 255 = 78.43
}

TEST(ImageExportBlend, ChannelsBlendSeparately) {
    // Per component: 0 screened over 128 keeps 128, 128 over 128 gives 191, and 255 over 10 gives
    // 255. So each component blends only with the same component of the other picture.
    cv::Mat top(1, 1, CV_8UC3, cv::Scalar(0, 128, 255));
    cv::Mat base(1, 1, CV_8UC3, cv::Scalar(128, 128, 10));
    Export::screenBlend(top, base);
    EXPECT_EQ(base.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 191, 255));
}

TEST(ImageExportBlend, SizesMustAgree) {
    // The heights 4 and 3 differ while the widths match. Each blend must throw qxalgo::Exception
    // with code -4 before touching base, and the last check finds every base component still at 9.
    cv::Mat top(4, 5, CV_8UC3, cv::Scalar::all(9));
    cv::Mat base(3, 5, CV_8UC3, cv::Scalar::all(9));
    // Iterating over both function pointers gives each blend the same checks. base is not refilled
    // between them, so the second check also depends on the first blend leaving it untouched on
    // failure.
    for (auto blend : {&Export::screenBlend, &Export::multiplyBlend}) {
        try {
            blend(top, base);
            ADD_FAILURE() << "no error";
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -4);
            EXPECT_EQ(e.message, "ERROR! Size of images are different!");
        }
        EXPECT_EQ(cv::countNonZero(base.reshape(1) != 9), 0);
    }
}

// ---- overlay ----

Export::ImagePara backgroundOf(const std::string& text) {
    // An ImagePara with only backgroundDetection set; the other fields keep their defaults.
    Export::ImagePara p;
    p.backgroundDetection = text;
    return p;
}

// Channel a is single-channel grey at 8-bit level 128 and is blended as that grey in all three
// components with b's (128, 0, 255). Screening gives (191, 128, 255) and multiplying gives (64, 0,
// 128), each times 255. The ImagePara list is indexed by channel, and only the entry of the first
// listed channel picks the blend. "white" in any letter case multiplies, while "black" and the
// empty string screen.
TEST(ImageExportOverlay, ScreensOnBlackMultipliesOnWhite) {
    const cv::Mat a(2, 3, CV_16U, cv::Scalar(128 * 255));
    const cv::Mat b(2, 3, CV_16UC3, cv::Scalar(128 * 255, 0, 255 * 255));
    const struct {
        std::string first, second;
        cv::Vec3w expected;
    } cases[] = {
        {"black", "black", {191 * 255, 128 * 255, 255 * 255}},
        {"", "white", {191 * 255, 128 * 255, 255 * 255}},          // only the first listed decides
        {"White", "black", {64 * 255, 0, 128 * 255}},              // "White" multiplies everything
        {"WHITE", "", {64 * 255, 0, 128 * 255}},
    };
    for (const auto& c : cases) {
        std::vector<qxalgo::Image> images{imageOf(a), imageOf(b)};
        std::vector<std::string> names{"ch0", "ch1"};
        // runOverlay appends the overlay to images and the name "overlay" to names, so each case
        // starts again from two fresh elements.
        Export::runOverlay(images, qxalgo::ImageMode_Chemi, {backgroundOf(c.first), backgroundOf(c.second)}, {0, 1},
                           names);
        ASSERT_EQ(images.size(), 3u);
        EXPECT_EQ(names, (std::vector<std::string>{"ch0", "ch1", "overlay"}));
        const cv::Mat m = decoded(images[2]);
        ASSERT_EQ(m.type(), CV_16UC3);
        EXPECT_EQ(m.at<cv::Vec3w>(1, 2), c.expected) << c.first << " / " << c.second;
        EXPECT_EQ(images[2].getImageCols(), 1) << "a fresh image keeps its default size fields";
    }
}

// At 8 bits, channel 1 at 51000 is exactly 200 and channel 0 at 1000 is 3.92. Multiplying gives
// 765 only if that 3.92 becomes 4 (3 would give 2 * 255 = 510), so the conversion to 8 bits
// rounds.
TEST(ImageExportOverlay, ListOrderAndSingleEntry) {
    const cv::Mat a(2, 2, CV_16U, cv::Scalar(1000));
    std::vector<qxalgo::Image> images{imageOf(a), imageOf(cv::Mat(2, 2, CV_16U, cv::Scalar(255 * 200)))};
    std::vector<std::string> names{"ch0", "ch1"};
    // One entry: that channel at 8-bit precision as 16-bit three channels.
    Export::runOverlay(images, qxalgo::ImageMode_Universal, {backgroundOf("black"), backgroundOf("white")}, {1},
                       names);
    EXPECT_EQ(decoded(images[2]).at<cv::Vec3w>(0, 0), cv::Vec3w(51000, 51000, 51000));
    // The first listed entry is channel 1: white, so channel 0 (4 after 8 bits) multiplies in.
    Export::runOverlay(images, qxalgo::ImageMode_Universal, {backgroundOf("black"), backgroundOf("white")}, {1, 0},
                       names);
    EXPECT_EQ(decoded(images[3]).at<cv::Vec3w>(0, 0), cv::Vec3w(765, 765, 765));  // 200 * 4 / 255 = 3.1
}

TEST(ImageExportOverlay, LayersOfAnotherSizeAreRejected) {
    // 20x30 and 30x20 have the same pixel count but still count as different sizes. In the list
    // {0, 0, 2}, only channel 2 differs from channel 0.
    std::vector<qxalgo::Image> images{imageOf(cv::Mat(20, 30, CV_16U, cv::Scalar(1))),
                                      imageOf(cv::Mat(30, 20, CV_16U, cv::Scalar(1))),
                                      imageOf(cv::Mat(10, 10, CV_16U, cv::Scalar(1)))};
    std::vector<std::string> names{"ch0", "ch1", "ch2"};
    for (const std::vector<unsigned int>& list : {std::vector<unsigned int>{0, 1}, {1, 2}, {0, 0, 2}}) {
        try {
            // Three default ImageParas cover every index, so the failure can only come from the
            // sizes.
            Export::runOverlay(images, qxalgo::ImageMode_Fluo, std::vector<Export::ImagePara>(3), list, names);
            ADD_FAILURE() << "no error";
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -4);
            EXPECT_EQ(e.message, "ERROR! Size of images are different!");
            EXPECT_EQ(e.function, "runOverlay");
        }
        // A rejected overlay appends neither an image nor a name.
        EXPECT_EQ(images.size(), 3u);
        EXPECT_EQ(names.size(), 3u);
    }
}

// Three inputs each raise std::out_of_range: an empty list, an index past the single image, and an
// empty ImagePara list. None of the calls appends anything.
TEST(ImageExportOverlay, MissingEntriesRaiseOutOfRange) {
    std::vector<qxalgo::Image> images{imageOf(cv::Mat(2, 2, CV_16U, cv::Scalar(1)))};
    std::vector<std::string> names{"ch0"};
    EXPECT_THROW(Export::runOverlay(images, qxalgo::ImageMode_Fluo, {Export::ImagePara()}, {}, names),
                 std::out_of_range);
    EXPECT_THROW(Export::runOverlay(images, qxalgo::ImageMode_Fluo, {Export::ImagePara()}, {0, 3}, names),
                 std::out_of_range);
    EXPECT_THROW(Export::runOverlay(images, qxalgo::ImageMode_Fluo, {}, {0}, names), std::out_of_range);
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(names.size(), 1u);
}

TEST(ImageExportOverlay, OverlayIndexInTheList) {
    // Both list helpers get an empty image vector, so in these cases their results follow from the
    // list and the index alone.
    const std::vector<qxalgo::Image> none;
    const struct {
        std::vector<unsigned int> list;
        int index;
        std::vector<unsigned int> added, removed;
    } cases[] = {
        {{0, 2}, 3, {0, 2, 3}, {0, 2}},
        {{0, 2}, -1, {0, 2}, {0, 2}},
        {{}, 1, {1}, {}},
        {{3, 1, 3}, 3, {3, 1, 3, 3}, {1, 3}},  // only the first occurrence goes
        {{4, 5}, 7, {4, 5, 7}, {4, 5}},
    };
    // Reading the rows: adding appends the index even when it is already listed, and -1 adds
    // nothing. Removing drops only the first occurrence. An absent index (7 in {4, 5}) or -1
    // leaves the list as it was.
    for (const auto& c : cases) {
        std::vector<unsigned int> l = c.list;
        Export::addOverlayInOverlayList(none, l, c.index);
        EXPECT_EQ(l, c.added);
        // l is reset so that the removal starts from the same list as the addition.
        l = c.list;
        Export::removeOverlayInOverlayList(none, l, c.index);
        EXPECT_EQ(l, c.removed);
    }
}

// ---- the chain's pictures ----

cv::Mat to8(const qxalgo::Image& img) {
    // Converts a stored picture to the 8-bit form the pictures are written and inspected in.
    // Callers read the result as three-channel bytes, grey channels included.
    cv::Mat out;
    Export::imgConvertTo(decoded(img), out, 8, 3);
    return out;
}

std::string pictureDir() {
    // ZUVEDO_BINARY_DIR must expand to a C string from the build. create_directories does nothing
    // when the directory already exists, so repeated runs are fine.
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/export-chain";
    std::filesystem::create_directories(dir);
    return dir;
}

// A two-channel capture with bands bright enough to saturate in channel 0, through the
// steps of the export's per-channel chain and the overlay, written as PNG to look at.
TEST(ImageExportPictures, ChainOfAGeneratedCapture) {
    testsupport::CapturePlan plan;
    plan.width = 640;
    plan.height = 420;
    plan.frames = testsupport::layoutMembranes(640, 420, 2, 5, 4);
    // Lane 1 only in channel 0 and lane 3 only in channel 1, so the overlay shows both
    // colours apart and together.
    for (testsupport::FramePlan& frame : plan.frames) {
        // The lane edits below index lanes 1 and 3, so each frame needs at least four automatic
        // lanes.
        frame.lanes = testsupport::automaticLanes(frame, 0.0);
        frame.lanes[1].channelGain = {1.0, 0.0};
        // 1.0 / 0.35 is the reciprocal of the plan's channel-1 gain of 0.35 set below; the product
        // of the two is 1.
        frame.lanes[3].channelGain = {0.0, 1.0 / 0.35};
    }
    plan.channels = {testsupport::Polarity::LightOnDark, testsupport::Polarity::LightOnDark};
    plan.channelGain = {1.0, 0.35};
    plan.background = 4000;
    plan.surroundings = 600;
    plan.bandPeak = 60000;
    plan.noise = 0.5;
    plan.gradientX = 3.0;
    const testsupport::Capture capture = testsupport::generateCapture(plan);
    const std::string dir = pictureDir();

    const qxalgo::Image ch0 = imageOf(capture.channels[0]);
    const qxalgo::Image ch1 = imageOf(capture.channels[1]);
    // Band 1 of lane 0 in frame 0 appears in both channels. cv::Point takes x first, so
    // at<>(bandCentre) reads row centreY and column centreX, the same pixel that later reads
    // address as (row, column).
    const testsupport::TrueBand& band = capture.frames[0].lanes[0].bands[1];
    const cv::Point bandCentre(static_cast<int>(band.centreX), static_cast<int>(band.centreY));
    // A point 3 pixels inside frame 0 from x1 and y2, where the checks below expect plain membrane
    // background.
    const cv::Point membrane(capture.frames[0].x1 + 3, capture.frames[0].y2 - 3);

    // Manual window.
    Export::ImagePara manual;
    manual.img_min = 3000;
    manual.img_max = 30000;
    qxalgo::Image contrast = ch1;
    // Input and output may be the same Image, as in most calls below.
    Export::runImageContrast(contrast, contrast, manual);
    cv::imwrite(dir + "/contrast.png", to8(contrast));

    // Automatic window on channel 1 of a chemiluminescence capture.
    Export::ImagePara automatic;
    // The automatic window must open below the plan's background of 4000 and reach above 10000.
    Export::calculateAutoContrast(ch1, automatic, qxalgo::ImageMode_Chemi, 1, qxalgo::ChType_Chemi);
    EXPECT_LT(automatic.img_min, 4000);
    EXPECT_GT(automatic.img_max, 10000);
    qxalgo::Image autoContrast = ch1;
    Export::runImageContrast(autoContrast, autoContrast, automatic);
    cv::imwrite(dir + "/auto-contrast.png", to8(autoContrast));
    // The band is brighter than the membrane's background after either window.
    EXPECT_GT(to8(autoContrast).at<cv::Vec3b>(bandCentre)[0], to8(autoContrast).at<cv::Vec3b>(membrane)[0] + 50);

    // Green on black, after a window and a background correction, as a fluorescence channel.
    qxalgo::Image green = ch0;
    // A window from 500 to full scale, used again for channel 0 of the overlay.
    Export::ImagePara wide;
    wide.img_min = 500;
    wide.img_max = 65535;
    Export::runImageContrast(green, green, wide);
    qxalgo::Image corrected = green;
    // The correction reads the windowed green and writes corrected, which the false colour then
    // changes in place.
    Export::runBackgroundCorrection(green, corrected, qxalgo::ImageMode_Fluo, 0);
    Export::runChannelFalseColor(corrected, corrected, qxalgo::ImageMode_Fluo, 0, 255, 0, 0, -1, false,
                                 qxalgo::ChType_Fluo);
    const cv::Mat greenPicture = to8(corrected);
    cv::imwrite(dir + "/false-colour-green-on-black.png", greenPicture);
    // Green on black leaves blue and red at exactly 0 at the band, so only component 1 carries the
    // level.
    EXPECT_EQ(greenPicture.at<cv::Vec3b>(bandCentre)[0], 0);
    EXPECT_EQ(greenPicture.at<cv::Vec3b>(bandCentre)[2], 0);
    EXPECT_GT(greenPicture.at<cv::Vec3b>(bandCentre)[1], 150);
    EXPECT_LT(greenPicture.at<cv::Vec3b>(membrane)[1], 20) << "background corrected to near black";

    // Magenta on white: the channel seen dark-on-light, inverted as the pipeline would.
    qxalgo::Image onWhite = ch1;
    // Inverting about 65535 turns the light-on-dark channel into dark-on-light, so the band is
    // dark when magenta on white (sign 1) paints it.
    qxalgo::ImageEnhancement().runImageInversion(onWhite, onWhite, 65535);
    Export::ImagePara whiteWindow;
    whiteWindow.img_min = 40000;
    whiteWindow.img_max = 62000;
    Export::runImageContrast(onWhite, onWhite, whiteWindow);
    Export::runChannelFalseColor(onWhite, onWhite, qxalgo::ImageMode_Chemi, 255, 0, 255, 0, 1, false,
                                 qxalgo::ChType_Chemi);
    const cv::Mat magentaPicture = to8(onWhite);
    cv::imwrite(dir + "/false-colour-magenta-on-white.png", magentaPicture);
    // On white, components 0 and 2 (magenta's 255s) stay at 255, and only component 1 follows the
    // dark band.
    EXPECT_EQ(magentaPicture.at<cv::Vec3b>(bandCentre)[0], 255);
    EXPECT_EQ(magentaPicture.at<cv::Vec3b>(bandCentre)[2], 255);
    EXPECT_LT(magentaPicture.at<cv::Vec3b>(bandCentre)[1], 100);
    EXPECT_EQ(magentaPicture.at<cv::Vec3b>(membrane), cv::Vec3b(255, 255, 255)) << "background stays white";

    // Saturation found on the raw channel 0, painted on its contrast picture.
    std::vector<std::vector<bool>> mask;
    // The mask is found on the raw levels before any window and is then painted onto a windowed
    // copy. In Chemi mode the marks are (0, 0, 255), which is red in B, G, R order.
    Export::findSaturatedPixels(ch0, -1, mask);
    qxalgo::Image saturated = ch0;
    Export::runImageContrast(saturated, saturated, manual);
    Export::performSaturation(saturated, saturated, qxalgo::ImageMode_Chemi, true, mask);
    const cv::Mat saturationPicture = to8(saturated);
    cv::imwrite(dir + "/saturation.png", saturationPicture);
    const cv::Mat raw8 = to8(ch0);
    // Only one direction is checked: every pixel whose raw 8-bit level is at least 243 must be
    // red. Red pixels below that level are allowed.
    int marked = 0;
    for (int y = 0; y < raw8.rows; ++y)
        for (int x = 0; x < raw8.cols; ++x) {
            const bool hot = raw8.at<cv::Vec3b>(y, x)[2] >= 243;
            const bool red = saturationPicture.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 255);
            if (hot) {
                ++marked;
                ASSERT_TRUE(red) << "saturated pixel not marked at " << x << "," << y;
            }
        }
    EXPECT_GT(marked, 100) << "the plan saturates some bands";

    // Overlay of green channel 0 and magenta channel 1, both on black.
    std::vector<qxalgo::Image> images{ch0, ch1};
    std::vector<std::string> names{"ch0", "ch1"};
    // Both layers are windowed and false-coloured before the overlay. Both ImageParas say black,
    // so the overlay screens green over magenta.
    Export::runImageContrast(images[0], images[0], wide);
    Export::runChannelFalseColor(images[0], images[0], qxalgo::ImageMode_Fluo, 0, 255, 0, 0, -1, false, 3);
    Export::runImageContrast(images[1], images[1], manual);
    Export::runChannelFalseColor(images[1], images[1], qxalgo::ImageMode_Fluo, 255, 0, 255, 0, -1, false, 3);
    Export::runOverlay(images, qxalgo::ImageMode_Fluo, {backgroundOf("black"), backgroundOf("black")}, {0, 1}, names);
    const cv::Mat overlay = to8(images.back());
    cv::imwrite(dir + "/overlay.png", overlay);
    // Where both channels have a band, screening keeps green's bright component 1 and magenta's
    // bright components 0 and 2, so all three are high.
    const cv::Vec3b both = overlay.at<cv::Vec3b>(bandCentre);
    EXPECT_GT(both[1], 150) << "green of channel 0";
    EXPECT_GT(both[0], 100) << "magenta of channel 1";
    EXPECT_GT(both[2], 100);
    // Row 5, column 5 lies in the surroundings, whose planned level is 600.
    const cv::Vec3b outside = overlay.at<cv::Vec3b>(5, 5);
    EXPECT_LT(outside[0] + outside[1] + outside[2], 30) << "surroundings stay dark";
    // Lanes 1 and 3 each carry one channel only, so their bands check that each colour appears
    // without the other.
    const testsupport::TrueBand& greenOnly = capture.frames[0].lanes[1].bands[0];
    const cv::Vec3b g = overlay.at<cv::Vec3b>(static_cast<int>(greenOnly.centreY), static_cast<int>(greenOnly.centreX));
    EXPECT_GT(g[1], 100);
    EXPECT_LT(g[0], 60);
    const testsupport::TrueBand& magentaOnly = capture.frames[0].lanes[3].bands[0];
    const cv::Vec3b mg =
        overlay.at<cv::Vec3b>(static_cast<int>(magentaOnly.centreY), static_cast<int>(magentaOnly.centreX));
    EXPECT_GT(mg[0], 100);
    EXPECT_GT(mg[2], 100);
    EXPECT_LT(mg[1], 60);
}

// ---- the 8-bit colour the export keeps between its channel steps ----

cv::Mat randomGrey(int rows, int cols, uint64 seed) {
    // Uniform over [0, 65536), so any 16-bit level can occur. Pinning 0 and 65535 into the first
    // two pixels ensures that levels at and beyond both ends of every window are present.
    cv::Mat m(rows, cols, CV_16UC1);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
    m.at<uint16_t>(0, 0) = 0;
    m.at<uint16_t>(0, 1) = 65535;
    return m;
}

cv::Mat timesTwoHundredFiftyFive(const cv::Mat& eight) {
    cv::Mat m;
    // 8-bit levels times 255 reach at most 65025, which is inside the 16-bit range, so convertTo
    // never saturates here.
    eight.convertTo(m, CV_16UC3, 255.0);
    return m;
}

TEST(ImageExportFalseColour, EightBitColourWithContrastIsTheStoredPictureOverTwoHundredFiftyFive) {
    // The export colours a grey channel straight from its raw levels; the stored picture of
    // contrast and false colour step by step must be that picture times 255, level for level.
    const cv::Mat raw = randomGrey(37, 53, 5);
    struct Window {
        int low, high;
        double gamma;
    };
    struct Colour {
        qxalgo::ImageMode mode;
        int r, g, b, sign, type;
    };
    // The windows cover four cases: the identity, a gamma below 1, a zero-width window at 30000,
    // and limits outside 0..65535 with a gamma above 1.
    for (const Window& w : {Window{0, 65535, 1.0}, Window{1000, 40000, 0.7}, Window{30000, 30000, 1.0},
                            Window{-5, 70000, 2.2}}) {
        for (const Colour& c : {Colour{qxalgo::ImageMode_Chemi, 255, 0, 255, -1, 0},
                                Colour{qxalgo::ImageMode_Fluo, 0, 255, 0, 1, 3},
                                Colour{qxalgo::ImageMode_Fluo, 40, 90, 200, -1, 3},
                                Colour{qxalgo::ImageMode_Chemi, 255, 255, 255, -1, 0},  // background's own colour
                                Colour{qxalgo::ImageMode_Chemi, 0, 0, 0, -1, 0},        // keeps its grey
                                Colour{qxalgo::ImageMode_Fluo, 0, 0, 999, 1, 3}}) {      // no false colour
            Export::ImagePara p;
            p.img_min = w.low;
            p.img_max = w.high;
            p.img_gamma = w.gamma;
            qxalgo::Image stepwise = imageOf(raw);
            Export::runImageContrast(stepwise, stepwise, p);
            const cv::Mat contrasted = decoded(stepwise);
            Export::runChannelFalseColor(stepwise, stepwise, c.mode, c.r, c.g, c.b, 0, c.sign, false, c.type);
            const cv::Mat expected = decoded(stepwise);

            // contrastLevels builds a Mat from the window alone, and its row 0 is handed over as a
            // uint16_t pointer. channelFalseColour uses it on the raw levels instead of a separate
            // contrast step.
            const cv::Mat contrast = Export::contrastLevels(p);
            const cv::Mat fused = Export::channelFalseColour(imageOf(raw), c.mode, c.r, c.g, c.b, c.sign, false,
                                                             c.type, contrast.ptr<uint16_t>(0));
            const std::string label = std::to_string(w.low) + ".." + std::to_string(w.high) + " colour " +
                                      std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
            // When runChannelFalseColor leaves the channel as one grey channel, channelFalseColour
            // must return an empty Mat, and the stored picture must be the windowed grey alone.
            if (expected.type() == CV_16UC1) {
                EXPECT_TRUE(fused.empty()) << label;
                EXPECT_EQ(cv::norm(expected, contrasted, cv::NORM_INF), 0.0) << label;
                continue;
            }
            // Otherwise, the fused 8-bit colour scaled by 255 must equal the stepwise 16-bit
            // picture with no difference at all.
            ASSERT_EQ(fused.type(), CV_8UC3) << label;
            EXPECT_EQ(cv::norm(timesTwoHundredFiftyFive(fused), expected, cv::NORM_INF), 0.0) << label;
        }
    }
}

TEST(ImageExportSaturation, MarksInEightBitColourAreTheStoredMarksOverTwoHundredFiftyFive) {
    cv::Mat colour(9, 11, CV_8UC3);
    cv::RNG rng(8);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    // The mask is indexed [row][column] and has one more column than the 11-column picture. A mark
    // in that extra column must be ignored.
    std::vector<std::vector<bool>> mask(9, std::vector<bool>(12, false));
    mask[0][0] = mask[4][7] = mask[8][10] = true;
    mask[3][11] = true;  // beyond the picture: ignored
    for (const auto mode : {qxalgo::ImageMode_Chemi, qxalgo::ImageMode_Fluo}) {
        for (const bool noFalseColour : {false, true}) {
            qxalgo::Image stored = imageOf(timesTwoHundredFiftyFive(colour));
            // Both paths mark the same picture: performSaturation marks the stored 16-bit one and
            // markSaturatedPixels the 8-bit copy. They must agree after scaling by 255.
            Export::performSaturation(stored, stored, mode, noFalseColour, mask);
            cv::Mat marked = colour.clone();
            Export::markSaturatedPixels(marked, mode, noFalseColour, mask);
            EXPECT_EQ(cv::norm(timesTwoHundredFiftyFive(marked), decoded(stored), cv::NORM_INF), 0.0);
            // Marks are white only in Fluo mode with the flag false. Every other combination
            // paints red, (0, 0, 255) in B, G, R order.
            const cv::Vec3b expected = mode == qxalgo::ImageMode_Fluo && !noFalseColour ? cv::Vec3b(255, 255, 255)
                                                                                        : cv::Vec3b(0, 0, 255);
            EXPECT_EQ(marked.at<cv::Vec3b>(4, 7), expected);
            // An unmarked neighbour keeps its colour.
            EXPECT_EQ(marked.at<cv::Vec3b>(4, 6), colour.at<cv::Vec3b>(4, 6));
        }
    }
    cv::Mat picture = colour.clone();
    // A mask row shorter than the picture, or no rows at all, raises std::out_of_range, unlike the
    // extra column, which is ignored.
    std::vector<std::vector<bool>> short_(9, std::vector<bool>(10, false));
    EXPECT_THROW(Export::markSaturatedPixels(picture, qxalgo::ImageMode_Chemi, false, short_), std::out_of_range);
    EXPECT_THROW(Export::markSaturatedPixels(picture, qxalgo::ImageMode_Chemi, false, {}), std::out_of_range);
}

TEST(ImageExportOverlay, EightBitOverlayIsTheSixteenBitOneOverTwoHundredFiftyFive) {
    // Random 8-bit colour layers. The same layers scaled by 255 form the 16-bit stack.
    cv::Mat a(7, 5, CV_8UC3), b(7, 5, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(a, cv::RNG::UNIFORM, 0, 256);
    rng.fill(b, cv::RNG::UNIFORM, 0, 256);
    for (const std::string background : {"black", "white"}) {
        // The layers as the export keeps them (8-bit colour) and as the channel steps store them.
        std::vector<qxalgo::Image> eight{imageOf(a), imageOf(b)};
        std::vector<qxalgo::Image> sixteen{imageOf(timesTwoHundredFiftyFive(a)), imageOf(timesTwoHundredFiftyFive(b))};
        // names is shared by both runs, so it ends with two "overlay" entries. It is rebuilt for
        // each background.
        std::vector<std::string> names{"ch0", "ch1"};
        // The trailing true keeps this run in 8-bit colour. Its overlay must decode as CV_8UC3
        // and, times 255, match the default 16-bit run exactly for both blends.
        Export::runOverlay(eight, qxalgo::ImageMode_Fluo, {backgroundOf(background), backgroundOf(background)},
                           {0, 1}, names, true);
        Export::runOverlay(sixteen, qxalgo::ImageMode_Fluo, {backgroundOf(background), backgroundOf(background)},
                           {0, 1}, names);
        const cv::Mat kept = decoded(eight.back());
        ASSERT_EQ(kept.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(timesTwoHundredFiftyFive(kept), decoded(sixteen.back()), cv::NORM_INF), 0.0)
            << background;
        // The overlay must leave its input layers unchanged.
        EXPECT_EQ(cv::norm(decoded(eight[0]), a, cv::NORM_INF), 0.0) << "the layers stay as they were";
    }
}

}  // namespace
