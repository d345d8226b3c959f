/*
 * Tests the export's text primitives with GoogleTest against plain OpenCV. The areas covered are
 * colour-text lookup, Hershey-font drawing and measuring, composing a black-backed text layer onto
 * a picture, ink bounds, fitting annotation text to its box by bisection, and the Unicode path
 * with its font lookup, UTF-8 repair, per-export shaping cache and label capping. Most tests build
 * the expected result with OpenCV calls and compare pixel for pixel. The box-fit tests swap the
 * export's measurement through MeasureGuard and read back what it was asked from the global record
 * vectors, which each test clears first. Some tests write PNG pictures under the build directory
 * for viewing.
 */
#include "ImageExport.h"
#include "ImageExportTextMeasure.h"
#include "ImageExportUnicodeText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The colour hex2bgr answers for any text that is not a table key. It equals "#FABF08" read blue
// first: r 250, g 191, b 8 give (8, 191, 250, 0), as HandReadColours also expects.
const cv::Scalar kDefaultColour(8, 191, 250, 0);

// The 53 colour texts the host and the export draw with, as the instrument's colour
// list gives them.
const char* const kTableKeys[] = {
    "#92F22A", "#FD5B03", "#F7A5A7", "#BFCC5A", "#FF7416", "#FEC606", "#E3000E", "#1DABB8", "#FF6766",
    "#EB9532", "#8870FF", "#2C82C9", "#BB3658", "#64DDBB", "#3D8EB9", "#D8335B", "#5659C9", "#FF7E55",
    "#44BBFF", "#A42A15", "#AE44C8", "#5991B1", "#F31D2F", "#BB1F5C", "#702A87", "#AA99BA", "#D33257",
    "#3D8EB9", "#FABF08", "#3742FA", "#FF0059", "#1DE9B6", "#E408B5", "#18FFFF", "#25E4A4", "#25E4A4",
    "#5C6B75", "#00FFFF", "#FF5000", "#FF0000", "#00FF00", "#0000FF", "#007FFF", "#FFA500", "#E82064",
    "#ADFF2F", "#009600", "#FFFF00", "#663300", "#9933FF", "#FF00FF", "#FFFFFF", "#000000",
};

// Red, green, blue read from the text, stored blue first.
cv::Scalar colourOfText(const std::string& key) {
    // Each pair of hex digits after the '#' is parsed base 16. For "#FF7416" this gives r = 255, g
    // = 116, b = 22 and the result (22, 116, 255, 0). It is only called with table keys and the
    // export's colour constants, which are '#' and six digits.
    const double r = std::stoi(key.substr(1, 2), nullptr, 16);
    const double g = std::stoi(key.substr(3, 2), nullptr, 16);
    const double b = std::stoi(key.substr(5, 2), nullptr, 16);
    return cv::Scalar(b, g, r, 0);
}

// Drops the fourth channel and narrows each value to a byte, so a Scalar colour can be compared
// with a pixel of a CV_8UC3 picture. The values passed here are all within 0..255.
cv::Vec3b bgr(const cv::Scalar& s) {
    return cv::Vec3b(static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2]));
}

// The directory is created on every call; create_directories does nothing when it already exists,
// so tests that write pictures need no setup. The build directory comes from a compile-time
// definition.
std::string picturePath(const std::string& name) {
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

// Restores the export's own measurement when a test that replaced it ends.
struct MeasureGuard {
    // Installing in the constructor and passing nullptr in the destructor ties the replacement to
    // the guard's scope. A failed ASSERT that leaves a test early still hands the later tests the
    // export's own measurement again.
    explicit MeasureGuard(Export::TextMeasure m) { Export::setTextMeasureForBoxFit(m); }
    ~MeasureGuard() { Export::setTextMeasureForBoxFit(nullptr); }
};

// A measurement of the box fitting that also records what was measured.
std::vector<std::string> g_measuredTexts;
// Parallel to g_measuredTexts: entry i is the scale of the i-th measurement. Both grow across
// calls until resetRecord clears them, so every test that counts measurements resets first.
std::vector<double> g_measuredScales;
// Uses the same font and arguments that calculateTextSize is shown to match, so fitting results
// equal those of the unreplaced measurement while every request is logged. The baseline is
// discarded.
cv::Size recordingMeasure(const std::string& text, double fontScale, int thickness) {
    g_measuredTexts.push_back(text);
    g_measuredScales.push_back(fontScale);
    int base = 0;
    return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &base);
}

// Widths proportional to the scale, 10 px a character at scale 1, so that equal-length
// texts are equally wide and the bisection's course can be computed by hand.
cv::Size proportionalMeasure(const std::string& text, double fontScale, int) {
    // Thickness is ignored and the height is fixed at 20, so only width steers the fit. The int
    // cast truncates: 10 letters at scale 0.78125 give 78.125, which becomes 78.
    g_measuredTexts.push_back(text);
    g_measuredScales.push_back(fontScale);
    return cv::Size(static_cast<int>(10.0 * static_cast<double>(text.size()) * fontScale), 20);
}

// Countdown shared by both failing measures. The comparison reads the value before the
// post-decrement, so n lets n measurements through and throws on the next one; 0 throws on the
// very first call.
int g_callsBeforeFailure = 0;
// Throws the library's own exception type, so the export's printed report can be checked to begin
// with its what() text. Calls that pass are recorded just as recordingMeasure records them.
cv::Size failingMeasure(const std::string& text, double fontScale, int thickness) {
    if (g_callsBeforeFailure-- <= 0)
        throw qxalgo::Exception(-7, "measurement refused", "failingMeasure", "ImageExportText_test.cpp", 1);
    return recordingMeasure(text, fontScale, thickness);
}
// Throws a standard exception instead. For this one the expected report is the function line
// alone, without the message.
cv::Size failingStdMeasure(const std::string& text, double fontScale, int thickness) {
    if (g_callsBeforeFailure-- <= 0) throw std::runtime_error("measurement refused");
    return recordingMeasure(text, fontScale, thickness);
}

// Clears both record vectors together, so they keep the same length and their indices stay paired.
void resetRecord() {
    g_measuredTexts.clear();
    g_measuredScales.clear();
}

// Only the horizontal extent varies between tests; the rows are fixed at 10..60. The width the fit
// works from is x2 - x1, e.g. (0, 80) gives 80, which with a 10 px "A" gives the target 80 - 3 =
// 77.
Export::Annotation textAnnotation(std::vector<std::string> lines, int x1, int x2) {
    Export::Annotation a;
    a.type = Export::AnnotationTypeText;
    a.text = std::move(lines);
    a.roi.x1 = x1;
    a.roi.x2 = x2;
    a.roi.y1 = 10;
    a.roi.y2 = 60;
    return a;
}

// Width only, in the export's Hershey font; the baseline is dropped.
int textWidth(const std::string& text, double scale, int thickness) {
    int base = 0;
    return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base).width;
}

}  // namespace

// ---- colour table ----

TEST(Hex2Bgr, EveryTableKeyGivesItsOwnColourAndBlackIsLifted) {
    // The count catches a lost or added entry. Each key must map to its own digits, except pure
    // black, which comes back as (13, 13, 13); overlayText counts that as ink because its grey,
    // 13, is above 10.
    ASSERT_EQ(sizeof kTableKeys / sizeof kTableKeys[0], 53u);
    for (const char* key : kTableKeys) {
        const cv::Scalar expected = std::string(key) == "#000000" ? cv::Scalar(13, 13, 13, 0) : colourOfText(key);
        EXPECT_EQ(Export::hex2bgr(key), expected) << key;
    }
}

// Expected values are worked by hand rather than through colourOfText, so the helper and the
// export are not checked only against each other. For example, "#3D8EB9" gives r 61, g 142, b 185
// and the Scalar (185, 142, 61, 0).
TEST(Hex2Bgr, HandReadColours) {
    const struct {
        const char* text;
        cv::Scalar colour;
    } cases[] = {
        {"#FF7416", cv::Scalar(22, 116, 255, 0)},  {"#FABF08", cv::Scalar(8, 191, 250, 0)},
        {"#25E4A4", cv::Scalar(164, 228, 37, 0)},  {"#E408B5", cv::Scalar(181, 8, 228, 0)},
        {"#FFFFFF", cv::Scalar(255, 255, 255, 0)}, {"#000000", cv::Scalar(13, 13, 13, 0)},
        {"#3D8EB9", cv::Scalar(185, 142, 61, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(Export::hex2bgr(c.text), c.colour) << c.text;
}

// The lookup is exact text matching. Lowercase digits, surrounding spaces, a missing '#', a wrong
// length, a well-formed colour outside the table, a colour name and a short form all fall back to
// the default.
TEST(Hex2Bgr, TextsThatAreNoKeyGiveTheDefaultColour) {
    const char* const texts[] = {
        "#ffffff", "#e408b5", "#E9EBEC", "", "#FFFFFF ", " #FFFFFF", "FFFFFF", "#FFFFF", "#FFFFFFF",
        "#123456", "#25e4a4", "black",   "#000",
    };
    for (const char* t : texts) EXPECT_EQ(Export::hex2bgr(t), kDefaultColour) << '"' << t << '"';
    // The export's no-fill marker is no key either and gives the default.
    EXPECT_EQ(Export::hex2bgr(Export::NoFillColor), kDefaultColour);
    // The trailing NUL makes the string length 8, so exact comparison keeps it apart from
    // "#FFFFFF"; a lookup that stopped at the NUL would answer white.
    EXPECT_EQ(Export::hex2bgr(std::string("#FFFFFF\0", 8)), kDefaultColour);
}

TEST(Hex2Bgr, TheExportsDrawingColoursAreKeys) {
    const std::string colours[] = {Export::blackBgRegion,    Export::whiteBgRegion,      Export::whiteBgRegionName,
                                   Export::blackBgRegionName, Export::frameColor,        Export::laneColor,
                                   Export::excludedLaneColor, Export::referenceLaneColor, Export::bandColor,
                                   Export::annotationDefaultColor};
    // Each colour the export draws with must be a table key, since a miss would silently draw the
    // default. The plain reading by colourOfText also means none of them may be pure black, which
    // hex2bgr lifts to (13, 13, 13).
    for (const std::string& c : colours) EXPECT_EQ(Export::hex2bgr(c), colourOfText(c)) << c;
}

// ---- drawing and measuring ----

TEST(DrawText, DrawsOneFontWithoutBlendingFromTheBottomLeft) {
    cv::Mat picture(60, 220, CV_8UC3, cv::Scalar(40, 40, 40));
    const cv::Scalar colour = Export::hex2bgr("#E408B5");
    // drawText must equal cv::putText with FONT_HERSHEY_SIMPLEX and LINE_8 (no blending) pixel for
    // pixel, with the origin at the text's bottom-left.
    Export::drawText(picture, "SAMPLE 12", cv::Point(10, 40), colour, 1.0, 2);

    cv::Mat expected(60, 220, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::putText(expected, "SAMPLE 12", cv::Point(10, 40), cv::FONT_HERSHEY_SIMPLEX, 1.0, colour, 2, cv::LINE_8, false);
    // picture != expected yields a three-channel mask; reshape(1) makes it single-channel, which
    // countNonZero requires.
    EXPECT_EQ(cv::countNonZero(cv::Mat(picture != expected).reshape(1)), 0);

    // 8-connected text: every pixel is ink or background, nothing in between; capitals
    // stand on the origin line.
    int ink = 0;
    // -1 means no ink row was seen; the range checks below then fail, as they should.
    int lowestInkRow = -1;
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) {
            const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
            if (p == bgr(colour)) {
                ++ink;
                lowestInkRow = std::max(lowestInkRow, y);
            } else {
                EXPECT_EQ(p, cv::Vec3b(40, 40, 40)) << x << "," << y;
            }
        }
    // "SAMPLE 12" has only capitals and digits, so no descender exists. Its lowest ink must lie
    // within one row of the origin row 40, allowing for the thickness-2 stroke.
    EXPECT_GT(ink, 100);
    EXPECT_GE(lowestInkRow, 39);
    EXPECT_LE(lowestInkRow, 41);
}

TEST(DrawLine, TheLaneLineIsAntiAliasedInTheLaneColour) {
    const cv::Scalar lane(164, 228, 37, 0);  // "#25E4A4"
    for (int thickness : {1, 3}) {
        cv::Mat picture(40, 60, CV_8UC3, cv::Scalar(0, 0, 0));
        // The overload without a colour draws in the lane colour with LINE_AA, checked against
        // cv::line for a thin and a thick line.
        Export::drawLine(picture, cv::Point(5, 5), cv::Point(50, 30), thickness);
        cv::Mat expected(40, 60, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::line(expected, cv::Point(5, 5), cv::Point(50, 30), lane, thickness, cv::LINE_AA, 0);
        EXPECT_EQ(cv::countNonZero(cv::Mat(picture != expected).reshape(1)), 0) << thickness;
    }
    // The core of a thick line carries the colour itself, its edges are blended.
    cv::Mat picture(20, 60, CV_8UC3, cv::Scalar(0, 0, 0));
    // A 5-pixel horizontal line on row 10, probed at column 25, far from both ends. Row 10 is its
    // core and must hold the exact colour, row 3 is beyond its half-width, and some row between
    // must hold a blend.
    Export::drawLine(picture, cv::Point(5, 10), cv::Point(50, 10), 5);
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 25), bgr(lane));
    EXPECT_EQ(picture.at<cv::Vec3b>(3, 25), cv::Vec3b(0, 0, 0));
    bool blended = false;
    for (int y = 0; y < picture.rows; ++y) {
        const cv::Vec3b p = picture.at<cv::Vec3b>(y, 25);
        if (p != bgr(lane) && p != cv::Vec3b(0, 0, 0)) blended = true;
    }
    EXPECT_TRUE(blended);
}

TEST(DrawLine, TheColourOverloadUsesTheTableAndTheGivenLineType) {
    cv::Mat picture(40, 60, CV_8UC3, cv::Scalar(0, 0, 0));
    // "#FF0059" reads as r 255, g 0, b 89, hence the expected Scalar(89, 0, 255).
    Export::drawLine(picture, cv::Point(5, 5), cv::Point(50, 30), "#FF0059", 3, cv::LINE_8);
    cv::Mat expected(40, 60, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::line(expected, cv::Point(5, 5), cv::Point(50, 30), cv::Scalar(89, 0, 255), 3, cv::LINE_8, 0);
    EXPECT_EQ(cv::countNonZero(cv::Mat(picture != expected).reshape(1)), 0);

    // A colour text that is no key draws in the default colour.
    cv::Mat other(10, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    // Lowercase digits are no key, so this one-pixel line from x 2 to 17 on row 5 must show the
    // default colour at column 10.
    Export::drawLine(other, cv::Point(2, 5), cv::Point(17, 5), "#ff0059", 1, cv::LINE_8);
    EXPECT_EQ(other.at<cv::Vec3b>(5, 10), bgr(kDefaultColour));
}

TEST(CalculateTextSize, MeasuresInTheExportFontAndKeepsTheBaseline) {
    const struct {
        const char* text;
        double scale;
        int thickness;
    } cases[] = {{"Ag", 1.0, 1}, {"16000.144", 0.5, 1}, {"Lane 12", 2.5, 3}, {"", 1.0, 1}};
    for (const auto& c : cases) {
        // Priming the shared baseline with -7 before each call means a call that left it untouched
        // fails the second check. The empty text is included, so even it must set the baseline.
        Export::baseline = -7;
        int expectedBaseline = 0;
        const cv::Size expected =
            cv::getTextSize(c.text, cv::FONT_HERSHEY_SIMPLEX, c.scale, c.thickness, &expectedBaseline);
        EXPECT_EQ(Export::calculateTextSize(c.text, c.scale, c.thickness), expected) << c.text;
        EXPECT_EQ(Export::baseline, expectedBaseline) << c.text;
    }
}

// ---- composition of a text layer ----

TEST(OverlayText, InkTakesTheLayerColourAndTheBackgroundAddsTheLayersDarkValue) {
    // Row 0 probes each branch of the composition; row 2 of the layer stays black and must leave
    // the picture exactly as it was.
    cv::Mat image(4, 6, CV_8UC3, cv::Scalar(200, 100, 240));
    cv::Mat layer(4, 6, CV_8UC3, cv::Scalar(0, 0, 0));
    layer.at<cv::Vec3b>(0, 0) = cv::Vec3b(181, 8, 228);  // ink
    layer.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 30);     // grey 9: background, red + 30 (saturates)
    layer.at<cv::Vec3b>(0, 2) = cv::Vec3b(10, 10, 10);   // grey 10: still background
    layer.at<cv::Vec3b>(0, 3) = cv::Vec3b(11, 11, 11);   // grey 11: ink
    layer.at<cv::Vec3b>(0, 4) = bgr(Export::hex2bgr("#000000"));  // the table's black is ink
    layer.at<cv::Vec3b>(0, 5) = cv::Vec3b(0, 30, 0);     // grey 18: ink

    // From the expectations: where the layer's grey (OpenCV's BGR-to-grey) is above 10, the pixel
    // becomes the layer's colour. Elsewhere the layer is added with saturation, e.g. (200, 100,
    // 240) plus (10, 10, 10) gives (210, 110, 250).
    Export::overlayText(layer, image);
    ASSERT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(181, 8, 228));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 1), cv::Vec3b(200, 100, 255));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 2), cv::Vec3b(210, 110, 250));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 3), cv::Vec3b(11, 11, 11));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 4), cv::Vec3b(13, 13, 13));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 5), cv::Vec3b(0, 30, 0));
    // An all-black layer row adds zero, so the picture shows through unchanged.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(image.at<cv::Vec3b>(2, x), cv::Vec3b(200, 100, 240));

    // The grey values above, from OpenCV's own conversion.
    cv::Mat probe(1, 4, CV_8UC3);
    probe.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 30);
    probe.at<cv::Vec3b>(0, 1) = cv::Vec3b(10, 10, 10);
    probe.at<cv::Vec3b>(0, 2) = cv::Vec3b(11, 11, 11);
    probe.at<cv::Vec3b>(0, 3) = cv::Vec3b(13, 13, 13);
    cv::Mat grey;
    cv::cvtColor(probe, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(grey.at<uchar>(0, 0), 9);
    EXPECT_EQ(grey.at<uchar>(0, 1), 10);
    EXPECT_EQ(grey.at<uchar>(0, 2), 11);
    EXPECT_EQ(grey.at<uchar>(0, 3), 13);
}

TEST(OverlayText, BlackTextSurvivesOnAWhitePictureAndThePictureBecomesEightBit) {
    // A 16-bit picture as export steps store them: white is 65025.
    cv::Mat image(60, 200, CV_16UC3, cv::Scalar(65025, 65025, 65025));
    cv::Mat layer(60, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    Export::drawText(layer, "Black", cv::Point(10, 45), Export::hex2bgr("#000000"), 1.2, 2);
    // Reshaping to one channel and 12000 rows puts blue, green and red in columns 0, 1 and 2.
    // Column 0 then counts pixels with non-zero blue, and the table's black (13, 13, 13) has that.
    // drawText does not blend, so no partial pixels are counted.
    const int inkPixels = cv::countNonZero(cv::Mat(layer.reshape(1, 60 * 200).col(0)));
    ASSERT_GT(inkPixels, 50);

    // The 16-bit picture is divided by 255 on conversion, so 65025 becomes 255 white, while ink
    // becomes the lifted black. Every pixel must end as exactly one of the two.
    Export::overlayText(layer, image);
    ASSERT_EQ(image.type(), CV_8UC3);
    int dark = 0;
    int white = 0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            if (p == cv::Vec3b(13, 13, 13)) ++dark;
            if (p == cv::Vec3b(255, 255, 255)) ++white;
        }
    EXPECT_EQ(dark, inkPixels);
    EXPECT_EQ(dark + white, image.rows * image.cols);
    // Written for viewing only; the result of the write is not checked here.
    cv::imwrite(picturePath("overlay-text-black-on-white.png"), image);
}

TEST(OverlayText, ComposingOnlyTheInkGivesTheWholeComposition) {
    // The truth: the composition spelt out on every pixel with OpenCV's calls (grey of the
    // layer, background where it is at most 10, picture kept there and the layer added).
    // Ink in a corner, at an edge, one pixel, none; pictures 8-bit and 16-bit colour.
    cv::RNG rng(77);
    // Ink in a corner, a block inside, a single pixel, an empty rect that leaves the layer black,
    // and a rect covering the whole layer.
    const cv::Rect inks[] = {{0, 0, 5, 4}, {30, 10, 10, 20}, {17, 29, 1, 1}, {0, 0, 0, 0}, {0, 0, 40, 30}};
    for (const int type : {CV_8UC3, CV_16UC3}) {
        for (const cv::Rect& ink : inks) {
            cv::Mat picture(30, 40, type);
            // UNIFORM's upper bound is exclusive, so values span the full range of each depth.
            rng.fill(picture, cv::RNG::UNIFORM, 0, type == CV_8UC3 ? 256 : 65536);
            cv::Mat layer(30, 40, CV_8UC3, cv::Scalar::all(0));
            if (!ink.empty()) rng.fill(layer(ink), cv::RNG::UNIFORM, 0, 256);

            cv::Mat want;
            // The reference conversion to 8 bits is a straight copy for 8-bit and a division by
            // 255 for 16-bit, with convertTo saturating. For example, 65535 / 255 = 257 is clipped
            // to 255.
            picture.convertTo(want, CV_8UC3, type == CV_8UC3 ? 1.0 : 1.0 / 255.0);
            cv::Mat grey;
            cv::cvtColor(layer, grey, cv::COLOR_BGR2GRAY);
            for (int y = 0; y < want.rows; ++y)
                for (int x = 0; x < want.cols; ++x) {
                    cv::Vec3b& p = want.at<cv::Vec3b>(y, x);
                    // Ink zeroes the picture first, so the addition below yields the layer's own
                    // colour. Background keeps the picture and adds the dark layer values to it.
                    if (grey.at<uchar>(y, x) > 10) p = cv::Vec3b(0, 0, 0);
                    const cv::Vec3b l = layer.at<cv::Vec3b>(y, x);
                    for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(p[c] + l[c]);
                }
            Export::overlayText(layer, picture);
            ASSERT_EQ(picture.type(), CV_8UC3);
            // NORM_INF is the largest channel difference; 0.0 means the two are identical.
            EXPECT_EQ(cv::norm(picture, want, cv::NORM_INF), 0.0) << ink << " type " << type;
        }
    }
}

// A wrong size, depth or channel count must raise cv::Exception with StsUnmatchedSizes from
// overlayText. The picture must keep its 16-bit type and values, so the check precedes any
// conversion.
TEST(OverlayText, LayersOfAnotherSizeOrTypeRaiseOpenCvsErrorAndLeaveThePicture) {
    const cv::Mat layers[] = {cv::Mat(10, 12, CV_8UC3, cv::Scalar(0, 0, 0)), cv::Mat(10, 10, CV_16UC3, cv::Scalar(9)),
                              cv::Mat(10, 10, CV_8UC1, cv::Scalar(9))};
    for (const cv::Mat& layer : layers) {
        cv::Mat image(10, 10, CV_16UC3, cv::Scalar(1, 2, 3));
        try {
            Export::overlayText(layer, image);
            // Reached only if overlayText returned normally, which counts as a failure.
            ADD_FAILURE() << "no error for " << layer.size() << " type " << layer.type();
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsUnmatchedSizes);
            EXPECT_EQ(e.func, "overlayText");
        }
        EXPECT_EQ(image.type(), CV_16UC3);
        EXPECT_EQ(image.at<cv::Vec3w>(5, 5), cv::Vec3w(1, 2, 3));
    }
}

// ---- text blocks and font settings ----

TEST(InkBounds, TheSmallestRectangleOutsideWhichTheLayerIsBlack) {
    // Against OpenCV's bounding rectangle of the pixels with any channel set.
    auto expected = [](const cv::Mat& layer) {
        // Expected bounds: the channels are summed into one float channel, and the non-zero mask's
        // bounding rectangle encloses every pixel with any channel set.
        cv::Mat any;
        cv::transform(layer, any, cv::Matx<float, 1, 3>(1, 1, 1));
        return cv::boundingRect(any != 0);
    };
    cv::Mat dots(57, 83, CV_8UC3, cv::Scalar::all(0));
    cv::RNG rng(3);
    // Nine dots, each setting one channel to a value from 1 to 255, kept inside rows 10..39 and
    // columns 5..69.
    for (int k = 0; k < 9; ++k)
        dots.at<cv::Vec3b>(rng.uniform(10, 40), rng.uniform(5, 70))[k % 3] = static_cast<uint8_t>(rng.uniform(1, 256));
    cv::Mat corners(31, 41, CV_8UC3, cv::Scalar::all(0));
    // Opposite corners, each with one small non-zero channel, so the bounds must span the whole
    // layer.
    corners.at<cv::Vec3b>(0, 40)[2] = 1;
    corners.at<cv::Vec3b>(30, 0)[0] = 200;
    cv::Mat one(20, 20, CV_8UC3, cv::Scalar::all(0));
    one.at<cv::Vec3b>(7, 13)[1] = 5;
    cv::Mat text(60, 200, CV_8UC3, cv::Scalar::all(0));
    // Real glyph ink whose only non-zero channel is red.
    cv::putText(text, "Ink", cv::Point(30, 45), cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0, 0, 13), 2);
    const cv::Mat full(9, 13, CV_8UC3, cv::Scalar(1, 0, 0));
    // A single inked pixel near the far end of a 1000-column row.
    const cv::Mat wideRow = cv::Mat(4, 1000, CV_8UC3, cv::Scalar::all(0));
    wideRow(cv::Rect(997, 2, 1, 1)).setTo(cv::Scalar(0, 9, 0));
    for (const cv::Mat& layer : {dots, corners, one, text, full, wideRow})
        EXPECT_EQ(Export::inkBounds(layer), expected(layer)) << layer.size();
    // An all-black layer must give an empty rectangle.
    EXPECT_TRUE(Export::inkBounds(cv::Mat(30, 30, CV_8UC3, cv::Scalar::all(0))).empty());
    // Other depths are measured too.
    cv::Mat wide(10, 10, CV_16UC3, cv::Scalar::all(0));
    wide.at<cv::Vec3w>(4, 6)[2] = 300;
    // The one non-zero 16-bit value at row 4, column 6 must give the 1x1 rect at x 6, y 4.
    EXPECT_EQ(Export::inkBounds(wide), cv::Rect(6, 4, 1, 1));
}

TEST(InkBands, EachBandOfRowsGivesTheColumnsItsInkSpans) {
    // Against OpenCV's bounding rectangle of the ink within each band of rows, on layers of
    // scattered ink, ink at every edge, and rows too short for a word or wider than many.
    cv::RNG rng(77);
    for (int k = 0; k < 40; ++k) {
        const int cols = rng.uniform(1, 400), rows = rng.uniform(1, 120);
        cv::Mat layer(rows, cols, CV_8UC3, cv::Scalar::all(0));
        const int dots = rng.uniform(0, 12);
        for (int n = 0; n < dots; ++n)
            layer.at<cv::Vec3b>(rng.uniform(0, rows), rng.uniform(0, cols))[rng.uniform(0, 3)] =
                static_cast<uint8_t>(rng.uniform(1, 256));
        // Every fifth layer gets ink in the last pixel and every seventh in the first, so the edge
        // bands are covered.
        if (k % 5 == 0) layer.at<cv::Vec3b>(rows - 1, cols - 1)[2] = 1;
        if (k % 7 == 0) layer.at<cv::Vec3b>(0, 0)[0] = 1;
        for (const int band : {1, 5, 16}) {
            std::vector<cv::Rect> bands;
            const cv::Rect ink = Export::inkBands(layer, band, bands);
            // The returned rectangle is the bounds of all ink, the same as inkBounds.
            EXPECT_EQ(ink, Export::inkBounds(layer));
            std::vector<cv::Rect> want;
            // Expected bands: rows are taken in steps of band from the top, with the last band
            // shortened to what is left (23 rows in bands of 5 give heights 5, 5, 5, 5, 3). A band
            // with ink contributes its ink columns at the band's full height; a band without ink
            // is left out.
            for (int top = 0; top < rows; top += band) {
                const cv::Rect rowsOf(0, top, cols, std::min(band, rows - top));
                cv::Mat any;
                cv::transform(layer(rowsOf), any, cv::Matx<float, 1, 3>(1, 1, 1));
                const cv::Rect r = cv::boundingRect(any != 0);
                if (!r.empty()) want.emplace_back(r.x, top, r.width, rowsOf.height);
            }
            EXPECT_EQ(bands, want) << cols << "x" << rows << " bands of " << band;
        }
    }
}

TEST(GetAnnotationTextCenter, HalfTheWidestLineAndHalfTheSummedHeights) {
    const struct {
        std::vector<std::string> lines;
        double scale;
        int thickness;
    } cases[] = {
        {{"Sample A", "Lane 12 (ref)", "gyp"}, 1.0, 1},
        {{"x"}, 0.5, 1},
        {{"Wide line here", "", "Ag"}, 2.0, 3},
    };
    for (const auto& c : cases) {
        int widest = 0;
        int heights = 0;
        for (const std::string& line : c.lines) {
            // The expected half sizes use the widest line's width and the sum of every line's
            // height, each halved with integer division. Baselines are not added.
            widest = std::max(widest, textWidth(line, c.scale, c.thickness));
            int base = 0;
            heights += cv::getTextSize(line, cv::FONT_HERSHEY_SIMPLEX, c.scale, c.thickness, &base).height;
        }
        int halfWidth = -1;
        int halfHeight = -1;
        Export::getAnnotationTextCenter(c.lines, halfWidth, halfHeight, c.scale, c.thickness);
        EXPECT_EQ(halfWidth, widest / 2) << c.lines[0];
        EXPECT_EQ(halfHeight, heights / 2) << c.lines[0];
    }
    int halfWidth = 5;
    int halfHeight = 5;
    // With no lines both outputs must be set to 0, not left at their previous 5.
    Export::getAnnotationTextCenter({}, halfWidth, halfHeight, 1.0, 1);
    EXPECT_EQ(halfWidth, 0);
    EXPECT_EQ(halfHeight, 0);
}

TEST(CalculateTextAnnotationFontSetting, TheRequestedSizeIsTheHeightOfACapitalScaledVertically) {
    int base = 0;
    const double letterHeight = cv::getTextSize("A", cv::FONT_HERSHEY_SIMPLEX, 1.0, 1, &base).height;
    // 22 px is the height of "A" at scale 1 in this font; the expected scales below are computed
    // from it.
    ASSERT_EQ(letterHeight, 22.0);
    const struct {
        int size;
        double ratioWidth;
        double ratioHeight;
        double scale;
        int thickness;
    } cases[] = {
        {22, 1.0, 1.0, 1.0, 1},         {16, 1.0, 2.0, 16.0 / 22.0 * 2.0, 2}, {16, 7.0, 1.0, 16.0 / 22.0, 1},
        {44, 1.0, 0.5, 1.0, 1},         {0, 1.0, 1.0, 0.0, 0},                 {66, 3.0, 1.0, 3.0, 3},
        {-22, 1.0, 1.0, -1.0, -1},
    };
    // From the cases: scale = size / 22 * ratio.height, and ratio.width plays no part. Thickness
    // follows the scale rounded up: 16 / 22 * 2 = 1.4545 gives 2, 16 / 22 = 0.727 gives 1, and
    // -1.0 gives -1.
    for (const auto& c : cases) {
        Export::Annotation a;
        a.exportTextSize = c.size;
        Export::scaleRatio ratio;
        ratio.width = c.ratioWidth;
        ratio.height = c.ratioHeight;
        double scale = -5;
        int thickness = -5;
        Export::baseline = 4321;
        Export::calculateTextAnnotationFontSetting(a, ratio, scale, thickness);
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.size << " " << c.ratioHeight;
        EXPECT_EQ(thickness, c.thickness) << c.size << " " << c.ratioHeight;
        EXPECT_EQ(Export::baseline, 4321) << "the letter is measured into a local baseline";
    }
}

TEST(CalculateTextAnnotationFontSetting, AnUnboundedRatioGivesNoUndefinedThickness) {
    Export::Annotation a;
    a.exportTextSize = 16;
    // NaN, infinity and 1e300 make scales outside any int. The expected thickness is 0 for NaN and
    // INT_MAX for the others, so the conversion stays in range.
    for (double h : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        Export::scaleRatio ratio;
        ratio.width = 1.0;
        ratio.height = h;
        double scale = 0;
        int thickness = 0;
        Export::calculateTextAnnotationFontSetting(a, ratio, scale, thickness);
        if (std::isnan(h)) {
            EXPECT_EQ(thickness, 0);
        } else {
            EXPECT_EQ(thickness, std::numeric_limits<int>::max());
        }
    }
}

// ---- fitting text to its box ----

TEST(TextAnnotationSizeForBox, EndsWithinTwoPixelsOfTheTargetOrAfterElevenMeasurements) {
    // The fit narrows the scale until the widest line's width approaches a target: the box width
    // less 0.3 of the width of "A" at the starting scale.
    const double start = 2.0;
    const int thickness = 2;
    const std::vector<std::string> lines = {"Sample A", "Lane 12 reference", "B"};
    const int letter = textWidth("A", start, thickness);
    for (int boxWidth : {60, 120, 200, 300, 420, 560, 700}) {
        // A fresh guard each round, so the recording measure is installed only for this box.
        MeasureGuard guard(recordingMeasure);
        resetRecord();
        double scale = start;
        int t = thickness;
        Export::textAnnotationSizeForBox(textAnnotation(lines, 30, 30 + boxWidth), scale, t);
        EXPECT_EQ(t, thickness);
        // Truncated like an int assignment: for box 60 the target is 60 minus 0.3 times the
        // letter's width, rounded toward zero.
        const int target = static_cast<int>(boxWidth - 0.3 * letter);
        const int fitted = textWidth("Lane 12 reference", scale, thickness);
        // The search is preceded by one measurement and then one per line to find the widest, so
        // everything after the first 1 + lines entries is a bisection step.
        const std::size_t bisections = g_measuredTexts.size() - 1 - lines.size();
        // The search interval is [0.5 * start, start]: the fit never enlarges the text and never
        // goes below half its starting scale.
        EXPECT_LE(scale, start) << boxWidth;
        EXPECT_GE(scale, 0.5 * start) << boxWidth;
        // The fit stops when the widest line is within 2 px of the target or after 11 bisections,
        // whichever comes first.
        EXPECT_TRUE(std::abs(fitted - target) <= 2 || bisections == 11u)
            << boxWidth << ": width " << fitted << " target " << target << " after " << bisections;
        EXPECT_LE(bisections, 11u);
        // Only the widest line is measured during the search.
        for (std::size_t i = 1 + lines.size(); i < g_measuredTexts.size(); ++i)
            EXPECT_EQ(g_measuredTexts[i], "Lane 12 reference");
    }
}

TEST(TextAnnotationSizeForBox, ABisectionPathComputedByHand) {
    MeasureGuard guard(proportionalMeasure);
    // "A" is 10 px at scale 1, the line 100 px: box 80 gives the target 77.
    const struct {
        int box;
        double scale;        // where it ends
        std::size_t steps;   // bisection measurements
    } cases[] = {
        // 0.75 -> 75 (within 2 of 77)
        {80, 0.75, 1},
        // target 78: 0.75 -> 75 low, 0.875 -> 87 high, 0.8125 -> 81 high, 0.78125 -> 78
        {81, 0.78125, 4},
        // a target at or below 0: the scale falls toward half of its start
        {2, 0.5 + 0.5 / 2048, 11},
        // a box wider than the text at its start: the scale rises toward its start, never past it
        {500, 1.0 - 0.5 / 2048, 11},
    };
    // In the last two cases each bisection halves the 0.5-wide interval: the midpoints run 0.75,
    // 0.625, ... toward a bound, and after 11 steps they stand 0.5 / 2048 from it.
    for (const auto& c : cases) {
        resetRecord();
        double scale = 1.0;
        int thickness = 1;
        Export::textAnnotationSizeForBox(textAnnotation({"abcdefghij"}, 0, c.box), scale, thickness);
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.box;
        // 2 + steps: one measurement before the line, the single line itself, then one per
        // bisection.
        EXPECT_EQ(g_measuredTexts.size(), 2 + c.steps) << c.box;
    }
}

TEST(TextAnnotationSizeForBox, CasesThatLeaveTheScaleAlone) {
    MeasureGuard guard(proportionalMeasure);
    const struct {
        const char* what;
        std::vector<std::string> lines;
        int box;
        double scale;
        std::size_t measurements;
    } cases[] = {
        {"no lines", {}, 100, 1.0, 1},
        {"only empty lines", {"", ""}, 100, 1.0, 3},
        // "A" 10 px: box 103 gives the target 100, the width of the line exactly
        {"exact fit", {"abcdefghij", "abc"}, 103, 1.0, 3},
        {"negative scale", {"abcdefghij"}, 50, -1.0, 2},
    };
    // No lines stop after the first measurement; empty lines are 0 wide and stop after their own
    // measurements. An exact fit (10 letters, 100 px, target 103 - 3) stops before bisecting. A
    // negative scale is returned unchanged after its one line is measured.
    for (const auto& c : cases) {
        resetRecord();
        double scale = c.scale;
        int thickness = 1;
        Export::textAnnotationSizeForBox(textAnnotation(c.lines, 0, c.box), scale, thickness);
        // Exact equality holds because none of these cases computes a new scale.
        EXPECT_EQ(scale, c.scale) << c.what;
        EXPECT_EQ(g_measuredTexts.size(), c.measurements) << c.what;
    }
}

TEST(TextAnnotationSizeForBox, ANotANumberScaleStaysAsItIs) {
    double scale = std::numeric_limits<double>::quiet_NaN();
    int thickness = 1;
    // Runs with the export's own measurement; the NaN must come back as NaN rather than as a
    // bisection result.
    Export::textAnnotationSizeForBox(textAnnotation({"abc", "Sample"}, 0, 50), scale, thickness);
    EXPECT_TRUE(std::isnan(scale));
}

TEST(TextAnnotationSizeForBox, OfTwoEquallyWideLinesTheFirstIsFitted) {
    MeasureGuard guard(proportionalMeasure);
    resetRecord();
    double scale = 1.0;
    int thickness = 1;
    // "first line" and "second one" are both 10 characters, 100 px at scale 1. The fit follows the
    // first of them, so from the fifth measurement on (one plus four lines) only "first line" is
    // measured.
    Export::textAnnotationSizeForBox(textAnnotation({"ab", "first line", "second one", "x"}, 0, 40), scale,
                                     thickness);
    ASSERT_GT(g_measuredTexts.size(), 5u);
    for (std::size_t i = 5; i < g_measuredTexts.size(); ++i) EXPECT_EQ(g_measuredTexts[i], "first line");
}

TEST(TextAnnotationSizeForBox, AFailingMeasurementIsReportedAndTheScaleKept) {
    const struct {
        Export::TextMeasure measure;
        int callsBeforeFailure;
        bool libraryError;
    } cases[] = {
        {failingMeasure, 0, true}, {failingMeasure, 2, true}, {failingMeasure, 5, true}, {failingStdMeasure, 3, false},
    };
    // With 0 the first measurement fails and with 2 the second line's. The others fail later in
    // the run. In every case scale and thickness must come back exactly as they went in.
    for (const auto& c : cases) {
        MeasureGuard guard(c.measure);
        g_callsBeforeFailure = c.callsBeforeFailure;
        double scale = 2.0;
        int thickness = 2;
        // StdoutCapture collects what the export prints while it lives. The report is the library
        // exception's what() text, if any, followed by a line naming the function.
        testsupport::StdoutCapture out;
        Export::textAnnotationSizeForBox(textAnnotation({"Sample A", "Lane 12"}, 0, 60), scale, thickness);
        const std::string text = out.text();
        EXPECT_EQ(scale, 2.0) << c.callsBeforeFailure;
        EXPECT_EQ(thickness, 2);
        if (c.libraryError) {
            const qxalgo::Exception e(-7, "measurement refused", "failingMeasure", "ImageExportText_test.cpp", 1);
            EXPECT_EQ(text, std::string(e.what()) + "\nError in function textAnnotationSizeForBox()\n");
        } else {
            EXPECT_EQ(text, "Error in function textAnnotationSizeForBox()\n");
        }
    }
}

TEST(TextAnnotationSizeForBox, ExtremeBoxesComputeNoOverflowingWidth) {
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    // Box edges at INT_MIN and INT_MAX in both orders: x2 - x1 does not fit an int. Whatever width
    // the fit derives, the scale must stay within its search bounds.
    for (auto box : {std::pair<int, int>{small, big}, std::pair<int, int>{big, small}}) {
        double scale = 1.0;
        int thickness = 1;
        Export::textAnnotationSizeForBox(textAnnotation({"Sample"}, box.first, box.second), scale, thickness);
        EXPECT_GE(scale, 0.5);
        EXPECT_LE(scale, 1.0);
    }
}

// ---- a picture of the primitives together ----

TEST(TextPrimitives, APictureOfColoursTextAndComposition) {
    cv::Mat picture(220, 560, CV_8UC3, cv::Scalar(235, 235, 235));
    // The right half is dark, so text is shown on both a light and a dark background.
    picture(cv::Rect(280, 0, 280, 220)).setTo(cv::Scalar(20, 20, 20));
    cv::Mat layer(picture.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    for (int i = 0; i < 53; ++i) {
        // 53 swatches of 24 px on a 30 px grid, 18 to a row, giving three rows starting at y 8, 38
        // and 68.
        const cv::Point corner(8 + (i % 18) * 30, 8 + (i / 18) * 30);
        cv::rectangle(layer, cv::Rect(corner, cv::Size(24, 24)), Export::hex2bgr(kTableKeys[i]), cv::FILLED);
    }
    Export::drawText(layer, "Sample A", cv::Point(12, 140), Export::hex2bgr("#E408B5"), 1.0, 2);
    Export::drawText(layer, "Black text", cv::Point(12, 190), Export::hex2bgr("#000000"), 1.0, 2);
    Export::drawText(layer, "Lane 3", cv::Point(300, 140), Export::hex2bgr("#25E4A4"), 1.0, 2);
    Export::drawLine(layer, cv::Point(300, 170), cv::Point(540, 200), 2);
    Export::overlayText(layer, picture);
    const std::string path = picturePath("text-primitives.png");
    ASSERT_TRUE(cv::imwrite(path, picture));
    const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), picture.size());
    // The first swatch covers x and y 8..31. Pixel (20, 20) read back from the PNG, which stores
    // 8-bit colour exactly, must hold the first key's colour.
    EXPECT_EQ(back.at<cv::Vec3b>(20, 20), bgr(Export::hex2bgr(kTableKeys[0])));
}

// ---- letters beyond ASCII ----

namespace {

// Brings back the font places a test replaced, and the environment it changed.
struct FontPlacesGuard {
    // Runs when the scope ends, even after an early return from a failed ASSERT. It removes the
    // font variable and sets an empty list of places, which the test below shows makes the places
    // be looked up afresh.
    ~FontPlacesGuard() {
        unsetenv("ZUVEDO_FONT");
        Export::setUnicodeFontPlacesForTest({});
    }
};

// The ink a drawing leaves on a black picture, as 0 or 255.
cv::Mat inkOf(const std::string& text, cv::Point origin, double scale, int thickness, cv::Size size) {
    // Drawn in white on black and reduced to grey, so any pixel the drawing touched, however
    // faintly, becomes 255 in the returned 8-bit mask.
    cv::Mat layer(size, CV_8UC3, cv::Scalar(0, 0, 0));
    Export::drawText(layer, text, origin, cv::Scalar(255, 255, 255), scale, thickness);
    cv::Mat grey;
    cv::cvtColor(layer, grey, cv::COLOR_BGR2GRAY);
    return grey > 0;
}

cv::Mat hersheyInkOf(const std::string& text, cv::Point origin, double scale, int thickness, cv::Size size) {
    // The label-font reference: it already is a 0/255 mask, since LINE_8 writes 255 on its single
    // channel without blending.
    cv::Mat layer(size, CV_8UC1, cv::Scalar(0));
    cv::putText(layer, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), thickness, cv::LINE_8);
    return layer;
}

// Both masks must have the same size and type for the comparison.
int differingPixels(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b); }

// The columns of the first run of ink in a row.
int firstRunLength(const cv::Mat& ink, int row) {
    // Skips the leading background, then counts ink until the next gap or the row's end; a row
    // without ink gives 0.
    int x = 0;
    while (x < ink.cols && ink.at<uchar>(row, x) == 0) ++x;
    int run = 0;
    while (x + run < ink.cols && ink.at<uchar>(row, x + run) != 0) ++run;
    return run;
}

}  // namespace

TEST(UnicodeText, BetaActinIsNotDrawnAsQuestionMarks) {
    const cv::Size size(260, 60);
    const cv::Point origin(10, 40);
    const cv::Mat beta = inkOf("\xCE\xB2-actin", origin, 1.0, 2, size);
    const cv::Mat asked = hersheyInkOf("?\?-actin", origin, 1.0, 2, size);
    EXPECT_GT(differingPixels(beta, asked), 200);
    // Compared with the export's own drawing of the question marks as well.
    EXPECT_GT(differingPixels(beta, inkOf("?\?-actin", origin, 1.0, 2, size)), 200);

    // The letter itself: a beta reaches below the baseline, a question mark stands on it.
    const cv::Mat letter = inkOf("\xCE\xB2", origin, 1.0, 2, size);
    const cv::Mat mark = hersheyInkOf("?", origin, 1.0, 2, size);
    const cv::Rect letterInk = cv::boundingRect(letter);
    const cv::Rect markInk = cv::boundingRect(mark);
    ASSERT_FALSE(letterInk.empty());
    EXPECT_GT(differingPixels(letter, mark), 50);
    // Ink more than 3 rows below the origin can only be a descender, while a question mark ends
    // within one row of the origin.
    EXPECT_GT(letterInk.y + letterInk.height - 1, origin.y + 3) << "the beta's descender";
    EXPECT_LE(markInk.y + markInk.height - 1, origin.y + 1);
}

TEST(UnicodeText, EachLetterInksInsideItsMeasuredBoxWithItsOwnShape) {
    enum Shape { kDescends, kHighOnly, kOnTheBaseline };
    const struct {
        const char* letter;
        Shape shape;
    } letters[] = {{"\xC2\xB5", kDescends},        // micro sign
                   {"\xC2\xB0", kHighOnly},        // degree sign
                   {"\xC2\xB1", kOnTheBaseline},   // plus-minus
                   {"\xCE\x94", kOnTheBaseline},   // capital delta
                   {"\xC3\x98", kOnTheBaseline},   // capital O with stroke
                   {"\xCE\xB2", kDescends}};       // beta
    const struct {
        double scale;
        int thickness;
    } fonts[] = {{0.43, 1}, {1.0, 2}, {2.5, 3}, {6.8, 7}};
    for (const auto& font : fonts) {
        // The height of the label font's "H" at this font is the yardstick for the shape checks
        // below.
        const int capRows = cv::boundingRect(hersheyInkOf("H", cv::Point(20, 200), font.scale, font.thickness,
                                                          cv::Size(400, 260)))
                                .height;
        for (const auto& l : letters) {
            const std::string what = std::string(l.letter) + " at " + std::to_string(font.scale);
            const cv::Point origin(30, 200);
            // Primed with -1, so the checks depend on calculateTextSize having set the shared
            // baseline, read here as the rows below the origin.
            Export::baseline = -1;
            const cv::Size box = Export::calculateTextSize(l.letter, font.scale, font.thickness);
            const int below = Export::baseline;
            const cv::Rect ink = cv::boundingRect(inkOf(l.letter, origin, font.scale, font.thickness, {400, 300}));
            ASSERT_FALSE(ink.empty()) << what;
            // The box is the ink's: columns from the origin on, rows from the height above
            // the origin to the baseline below it.
            EXPECT_EQ(ink.x, origin.x) << what;
            EXPECT_EQ(ink.width, box.width) << what;
            EXPECT_EQ(ink.y, origin.y - box.height + 1) << what;
            const int bottom = ink.y + ink.height - 1;
            // If the ink stays above the origin row, the measured baseline must be 0, because max
            // then picks the origin. Otherwise it must equal the rows the ink reaches below the
            // origin.
            EXPECT_EQ(std::max(bottom, origin.y), origin.y + below) << what;
            // Descending letters reach more than a sixth of a capital below the line, and the
            // degree sign ends above the lower third of a capital. The rest end within a
            // stroke-based tolerance of the line and are at least three quarters of a capital
            // tall.
            switch (l.shape) {
                case kDescends:
                    EXPECT_GT(bottom, origin.y + capRows / 6) << what;
                    break;
                case kHighOnly:
                    EXPECT_LT(bottom, origin.y - capRows / 3) << what;
                    break;
                case kOnTheBaseline:
                    // Round letters and the stroke of an O reach a little past the line.
                    EXPECT_NEAR(bottom, origin.y, std::max(1 + font.thickness / 2, capRows / 10)) << what;
                    EXPECT_GE(ink.height, capRows * 3 / 4) << what;
                    break;
            }
        }
    }
}

TEST(UnicodeText, CapitalsAreAsTallAsTheLabelFontsAndAtLeastAsHeavy) {
    // The Greek capital eta is drawn as an H: its rows and stems against the label font's H.
    const struct {
        double scale;
        int thickness;
    } fonts[] = {{0.2, 1}, {0.43, 1}, {1.0, 1}, {1.49, 3}, {0.5, 5}, {3.0, 3}, {6.8, 7}};
    for (const auto& font : fonts) {
        const std::string what = std::to_string(font.scale) + "/" + std::to_string(font.thickness);
        const cv::Size size(500, 300);
        const cv::Point origin(20, 220);
        const cv::Mat label = hersheyInkOf("H", origin, font.scale, font.thickness, size);
        const cv::Mat eta = inkOf("\xCE\x97", origin, font.scale, font.thickness, size);
        const cv::Rect labelInk = cv::boundingRect(label);
        const cv::Rect etaInk = cv::boundingRect(eta);
        ASSERT_FALSE(etaInk.empty()) << what;
        // Height and bottom row must each be within one pixel of the label font's "H".
        EXPECT_NEAR(etaInk.height, labelInk.height, 1) << what;
        EXPECT_NEAR(etaInk.y + etaInk.height, labelInk.y + labelInk.height, 1) << what;
        // Stems at least as heavy as the label font's strokes, and no heavier than the
        // thickness or, where that is light for the size, 8 % of the capital's height.
        const int stem = firstRunLength(eta, etaInk.y + etaInk.height / 4);
        EXPECT_GE(stem, std::max(1, font.thickness)) << what;
        // The upper limit is the larger of the thickness and 8 % of the height, plus 2. For
        // example, thickness 1 with a capital 150 rows tall allows 12 + 2 = 14 columns.
        EXPECT_LE(stem, std::max(font.thickness, etaInk.height * 8 / 100) + 2) << what;
    }
}

TEST(UnicodeText, PlainAsciiKeepsTheLabelFontsPixelsAndSize) {
    // Pure ASCII, including a tab and bracket symbols, must give exactly the label font's pixels
    // and size at both a small and a thick font.
    const char* const texts[] = {"Lane 12", "16000.144", "tab\there", "~{}|"};
    for (const char* text : texts)
        for (const auto& font : std::vector<std::pair<double, int>>{{0.43, 1}, {1.7, 3}}) {
            const cv::Size size(400, 90);
            EXPECT_EQ(differingPixels(inkOf(text, {5, 60}, font.first, font.second, size),
                                      hersheyInkOf(text, {5, 60}, font.first, font.second, size)),
                      0)
                << text;
            int base = 0;
            EXPECT_EQ(Export::calculateTextSize(text, font.first, font.second),
                      cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, font.first, font.second, &base))
                << text;
        }
}

TEST(UnicodeText, MalformedBytesBecomeReplacementCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"\xCE\xB2-actin", "\xCE\xB2-actin"},                        // well formed, unchanged
        {"\xF0\x9F\x94\xAC ok", "\xF0\x9F\x94\xAC ok"},              // four bytes
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                          // never a UTF-8 byte
        {"\xB2-actin", "\xEF\xBF\xBD-actin"},                        // a stray continuation
        {"x\xCE", "x\xEF\xBF\xBD"},                                  // cut at the end
        {"\xE2\x82" "A", "\xEF\xBF\xBD\xEF\xBF\xBD" "A"},            // cut in the middle
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {std::string("\xC2\xB5g\0\n", 5), "\xC2\xB5g??"},            // control characters
        {"\xC2\x85" "x", "?x"},                                      // a C1 control
    };
    // Well-formed sequences, four-byte ones included, pass unchanged. Each byte that cannot start
    // or continue a valid sequence becomes one replacement sequence, so an overlong pair gives two
    // and a surrogate three. C0 and C1 controls each become a single '?'.
    for (const auto& c : cases) EXPECT_EQ(Export::drawableUtf8(c.in), c.out) << c.in;

    // Drawn, a malformed name inks as its repaired text and inside its measured box.
    for (const auto& c : cases) {
        // Cases whose input or output is plain ASCII are skipped; every other input must draw
        // identically to its repaired text.
        if (Export::isPlainAscii(c.in) || Export::isPlainAscii(c.out)) continue;
        const cv::Size size(400, 100);
        const cv::Point origin(10, 60);
        const cv::Mat ink = inkOf(c.in, origin, 1.0, 2, size);
        EXPECT_EQ(differingPixels(ink, inkOf(c.out, origin, 1.0, 2, size)), 0) << c.in;
        const cv::Size box = Export::calculateTextSize(c.in, 1.0, 2);
        // The measured box runs from box.height - 1 rows above the origin down to baseline rows
        // below it, and all ink must fall inside.
        const cv::Rect measured(origin.x, origin.y - box.height + 1, box.width, box.height + Export::baseline);
        const cv::Rect inked = cv::boundingRect(ink);
        EXPECT_EQ(inked & measured, inked) << c.in;
    }
}

TEST(UnicodeText, TextFarOutsideThePictureOrAtAbsurdSizesDrawsSafely) {
    cv::Mat picture(50, 80, CV_8UC3, cv::Scalar(0, 0, 0));
    const std::string text = "\xCE\xB2-actin";
    // Origins far outside the picture, one near half of INT_MAX in each direction, must draw
    // without failing. Only the last origin, partly inside, may leave ink.
    for (const cv::Point origin : {cv::Point(-1000000, 20), cv::Point(40, 1000000), cv::Point(INT_MAX / 2, -INT_MAX / 2),
                                   cv::Point(-30, 45)})
        Export::drawText(picture, text, origin, cv::Scalar(255, 255, 255), 1.0, 2);
    // White ink sets all three channels, hence the single-channel mask count times 3.
    EXPECT_EQ(cv::countNonZero(picture.reshape(1)), cv::countNonZero(inkOf(text, {-30, 45}, 1.0, 2, picture.size())) * 3);
    // Scales and thicknesses no font size can show are left to the label font.
    for (const auto& font : std::vector<std::pair<double, int>>{{500.0, 1}, {1.0, 5000}}) {
        int base = 0;
        EXPECT_EQ(Export::calculateTextSize(text, font.first, font.second),
                  cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, font.first, font.second, &base));
    }
    // Any picture type takes the ink in the given colour, as the label font writes it.
    cv::Mat deep(60, 200, CV_16UC3, cv::Scalar(0, 0, 0));
    // A 16-bit picture takes the given values as they are: red is 3000 exactly where the 8-bit
    // mask has ink, and the beta still descends.
    Export::drawText(deep, text, {5, 40}, cv::Scalar(1000, 2000, 3000), 1.0, 2);
    cv::Mat deepInk;
    cv::extractChannel(deep, deepInk, 2);
    EXPECT_EQ(cv::countNonZero(deepInk == 3000), cv::countNonZero(inkOf(text, {5, 40}, 1.0, 2, deep.size())));
    const cv::Rect deepBox = cv::boundingRect(cv::Mat(deepInk == 3000));
    EXPECT_GT(deepBox.y + deepBox.height - 1, 40 + 3) << "the beta's descender";
}

TEST(UnicodeText, ThreadsDrawingAtOnceDrawAsOneThreadAlone) {
    const cv::Size size(420, 80);
    const std::string text = "Drug 10 \xC2\xB5M \xC2\xB1 \xCE\x94";
    // The single-threaded drawing is the reference; it must differ from the label font, proving
    // the Unicode font is in use.
    const cv::Mat alone = inkOf(text, {5, 50}, 1.2, 2, size);
    ASSERT_GT(differingPixels(alone, hersheyInkOf(text, {5, 50}, 1.2, 2, size)), 100) << "drawn in the Unicode font";
    std::vector<int> differing(6, -1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < differing.size(); ++t)
        threads.emplace_back([&, t] {
            int worst = 0;
            for (int round = 0; round < 20; ++round)
                worst = std::max(worst, differingPixels(inkOf(text, {5, 50}, 1.2, 2, size), alone));
            differing[t] = worst;
        });
    for (std::thread& thread : threads) thread.join();
    for (int d : differing) EXPECT_EQ(d, 0);
}

TEST(UnicodeText, WithoutAFontTheLabelFontDrawsAndOneLineSaysSo) {
    FontPlacesGuard guard;
    // A path that does not exist and a file that is not a font: the lookup must fail on both and
    // fall back.
    const std::string missing = "/nonexistent/fonts/DejaVuSans.ttf";
    const std::string notAFont = std::string(ZUVEDO_SOURCE_DIR) + "/README.md";
    Export::setUnicodeFontPlacesForTest({missing, notAFont});
    const std::string text = "\xCE\xB2-actin";
    const cv::Size size(300, 70);
    testsupport::StdoutCapture out;
    std::vector<int> differing;
    // Two rounds here and one in another thread must each match the label font, and the message
    // must appear exactly once in all.
    for (int round = 0; round < 2; ++round)
        differing.push_back(differingPixels(inkOf(text, {5, 50}, 1.0, 2, size), hersheyInkOf(text, {5, 50}, 1.0, 2, size)));
    std::thread other([&] {
        differing.push_back(
            differingPixels(inkOf(text, {5, 50}, 1.0, 2, size), hersheyInkOf(text, {5, 50}, 1.0, 2, size)));
    });
    other.join();
    int base = 0;
    // Measuring falls back too and gives the label font's size.
    EXPECT_EQ(Export::calculateTextSize(text, 1.0, 2), cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 1.0, 2, &base));
    const std::string told = out.text();
    for (int d : differing) EXPECT_EQ(d, 0);
    const std::string line = "Unicode font not found (looked for " + missing + ", " + notAFont +
                             "): letters beyond ASCII are drawn as ?\n";
    // The message lists every place tried, in order, separated by commas.
    EXPECT_EQ(told, line);

    // A font named by ZUVEDO_FONT comes first: a bold face inks more.
    const std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    // Clearing the places makes the next drawing look them up again; with no variable set this
    // gives the default places.
    Export::setUnicodeFontPlacesForTest({});
    const int regular = cv::countNonZero(inkOf("\xCE\x94\xCE\x94", {5, 50}, 1.5, 1, size));
    // Once the variable is set and the places cleared again, the named file must be the first
    // place tried.
    setenv("ZUVEDO_FONT", bold.c_str(), 1);
    Export::setUnicodeFontPlacesForTest({});
    EXPECT_EQ(Export::unicodeFontPlaces().front(), bold);
    // The bold face must ink more than a quarter more than the default one.
    EXPECT_GT(cv::countNonZero(inkOf("\xCE\x94\xCE\x94", {5, 50}, 1.5, 1, size)), regular * 5 / 4);
}

TEST(UnicodeText, APictureOfNamesBeyondAscii) {
    cv::Mat picture(330, 620, CV_8UC3, cv::Scalar(235, 235, 235));
    picture(cv::Rect(310, 0, 310, 330)).setTo(cv::Scalar(20, 20, 20));
    cv::Mat layer(picture.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    const char* const names[] = {"\xCE\xB2-actin", "siRNA-1", "Drug 10 \xC2\xB5M", "37 \xC2\xB0" "C \xC2\xB1 2",
                                 "\xCE\x94N \xC3\x98 5 mm", "\xCE\xB1-tubulin \xE2\x80\x94 \xCE\xBCg"};
    int y = 40;
    for (const char* name : names) {
        for (int side = 0; side < 2; ++side) {
            const cv::Point origin(12 + side * 310, y);
            const double scale = 0.9;
            const int thickness = 2;
            // Each name is framed by its measured box, from box.height - 1 above the origin to
            // baseline rows below it, so the picture shows ink and box together. The frame colour
            // is a table key and composes as ink.
            const cv::Size box = Export::calculateTextSize(name, scale, thickness);
            cv::rectangle(layer, cv::Rect(origin.x, origin.y - box.height + 1, box.width, box.height + Export::baseline),
                          Export::hex2bgr("#5C6B75"), 1);
            Export::drawText(layer, name, origin, Export::hex2bgr(side ? "#25E4A4" : "#E408B5"), scale, thickness);
        }
        y += 48;
    }
    Export::overlayText(layer, picture);
    const std::string path = picturePath("text-beyond-ascii.png");
    ASSERT_TRUE(cv::imwrite(path, picture));
    EXPECT_FALSE(cv::imread(path).empty());
}

TEST(ExportTextCache, AnAsciiTextMeasuredOnceGivesOpenCvsSizeAndBaselineAtEveryFont) {
    // Within an export the label font's size of a text comes from its advances, looked up
    // once: at every scale and thickness it must be what OpenCV's getTextSize answers, and
    // the text goes through the font once however often it is measured.
    Export::ExportTextCache cache;
    // The Scope makes the cache current for the calls within this block; textShapingCount counts
    // the passes of a text through the font.
    const Export::ExportTextCache::Scope scope(&cache);
    const std::vector<std::string> texts{"", "Lane 1", "Western blot: 55 kDa, 12 lanes", std::string("a\tb\x7f"),
                                         std::string(256, 'W'), "iiiiiiiiii..........!!!!"};
    const std::uint64_t before = Export::textShapingCount();
    for (const std::string& text : texts) {
        // Scales that differ only in the tenth decimal place must each still give OpenCV's exact
        // answer.
        for (double scale : {0.2, 0.43, 0.4300000001, 0.777, 1.0, 1.72, 3.3333, 17.5}) {
            for (int thickness : {0, 1, 2, 5, 31}) {
                int expectedBaseline = 0;
                const cv::Size expected =
                    cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &expectedBaseline);
                Export::baseline = -99;
                EXPECT_EQ(Export::calculateTextSize(text, scale, thickness), expected) << text << " " << scale;
                EXPECT_EQ(Export::baseline, expectedBaseline) << text << " " << scale;
            }
        }
    }
    // Eight scales by five thicknesses, 40 measurements of each text, yet only one shaping per
    // text, the empty one included.
    EXPECT_EQ(Export::textShapingCount() - before, texts.size());
}

TEST(ExportTextCache, ATextBeyondAsciiIsRenderedOnceAtItsFontAndDrawnFromThatRendering) {
    // Measured twice, measured by the annotation box fit and drawn at one font, a text
    // beyond ASCII is rendered once in an export; outside any export each use renders it.
    const std::string text = "\xCE\xB2-actin \xE0\xB8\x81\xE0\xB8\x82 a\xCC\x81\xCC\x88\xCC\x81";
    auto useThreeTimes = [&text](cv::Mat& picture) {
        const cv::Size first = Export::calculateTextSize(text, 0.8, 1);
        const cv::Size second = Export::calculateTextSize(text, 0.8, 1);
        EXPECT_EQ(first, second);
        Export::drawText(picture, text, cv::Point(5, 40), cv::Scalar(255, 255, 255), 0.8, 1);
    };
    cv::Mat alone(60, 400, CV_8UC3, cv::Scalar::all(0));
    std::uint64_t before = Export::textShapingCount();
    useThreeTimes(alone);
    // Outside any cache, each of the two measurements and the drawing shapes the text afresh,
    // which makes three.
    const std::uint64_t plain = Export::textShapingCount() - before;
    EXPECT_EQ(plain, 3u);

    Export::ExportTextCache cache;
    const Export::ExportTextCache::Scope scope(&cache);
    cv::Mat cached(60, 400, CV_8UC3, cv::Scalar::all(0));
    before = Export::textShapingCount();
    useThreeTimes(cached);
    // Inside the cache the three uses shape once, and drawing from the cached rendering must give
    // the very same pixels.
    EXPECT_EQ(Export::textShapingCount() - before, 1u);
    EXPECT_EQ(cv::norm(alone, cached, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::countNonZero(cached.reshape(1)), 50);
}

TEST(LabelText, LongerThan256CodePointsIsCutWithAnEllipsisCounted) {
    // By hand: an ASCII name keeps 253 letters and "..." (the label font has no U+2026);
    // a name beyond ASCII keeps 255 code points and U+2026; 256 code points stay whole.
    bool cut = false;
    const std::string ascii(300, 'x');
    const std::string cappedAscii = Export::capLabelText(ascii, cut);
    EXPECT_TRUE(cut);
    // Capped at 256 in all: 253 letters plus the three dots.
    EXPECT_EQ(cappedAscii, std::string(253, 'x') + "...");
    std::string thai;
    for (int i = 0; i < 300; ++i) thai += "\xE0\xB8\x81";  // U+0E01, three bytes
    const std::string cappedThai = Export::capLabelText(thai, cut);
    EXPECT_TRUE(cut);
    // 255 three-byte code points plus the three-byte U+2026.
    EXPECT_EQ(cappedThai.size(), 255u * 3u + 3u);
    EXPECT_EQ(cappedThai.substr(cappedThai.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(Export::codePointCount(cappedThai), 256u);
    const std::string whole(256, 'y');
    // Exactly 256 code points are kept whole, and the flag is cleared.
    EXPECT_EQ(Export::capLabelText(whole, cut), whole);
    EXPECT_FALSE(cut);
    // A combining mark is a code point of its own, and the cut never splits a sequence.
    std::string marks = "a";
    // A single base letter followed by 100000 combining marks, each two bytes.
    for (int i = 0; i < 100000; ++i) marks += "\xCC\x81";
    const std::string cappedMarks = Export::capLabelText(marks, cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(Export::codePointCount(cappedMarks), 256u);
    // The base letter, 254 two-byte marks and the three-byte ellipsis make 256 code points, with
    // the cut falling between whole marks.
    EXPECT_EQ(cappedMarks.size(), 1u + 254u * 2u + 3u);
}
