// Regions drawn onto an export picture in colours chosen against its brightness.

#include "ExportDrawingFixtures.h"
#include "ImageExport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace exportdrawing;

const cv::Vec3b kDarkOutline = bgrOf("#FABF08");
const cv::Vec3b kDarkLabel = bgrOf("#1DE9B6");
const cv::Vec3b kBrightOutline = bgrOf("#3742FA");
const cv::Vec3b kBrightLabel = bgrOf("#FF0059");

Ruvez::Region2D rectangle(int channel, int x1, int y1, int x2, int y2, const std::string& name) {
    Ruvez::Region2D r;
    r.channel = channel;
    r.x1 = x1;
    r.y1 = y1;
    r.x2 = x2;
    r.y2 = y2;
    r.refName = name;
    return r;
}

Ruvez::Region2D circle(int channel, int x, int y, int radius, const std::string& name) {
    Ruvez::Region2D r;
    r.channel = channel;
    r.circle_b = true;
    r.x = x;
    r.y = y;
    r.circle_radius = radius;
    r.refName = name;
    return r;
}

// A grey picture with `bright` pixels of value 129 and the rest 128, in reading order.
cv::Mat greyWithBright(int cols, int rows, int bright) {
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(128));
    for (int i = 0; i < bright; ++i) grey.at<unsigned char>(i / cols, i % cols) = 129;
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

TEST(ImageExportRegions, DarknessIsFewerThan45PercentBrightPixels) {
    struct Case {
        const char* what;
        int bright;  // of 400 pixels
        bool dark;
    };
    for (const Case& c : {Case{"exactly 45 % bright counts as bright", 180, false},
                          Case{"one pixel fewer is dark", 179, true}, Case{"all bright", 400, false},
                          Case{"none bright: grey 128 counts as dark", 0, true}}) {
        EXPECT_EQ(Export::isDarkImage(greyWithBright(20, 20, c.bright)), c.dark) << c.what;
    }
}

TEST(ImageExportRegions, DarknessLeavesThePictureGivenUnchanged) {
    const cv::Mat picture = greyWithBright(10, 10, 30);
    const cv::Mat before = picture.clone();
    Export::isDarkImage(picture);
    EXPECT_EQ(cv::countNonZero(picture.reshape(1) != before.reshape(1)), 0);
}

TEST(ImageExportRegions, ColourPairFollowsTheBackground) {
    struct Case {
        const char* what;
        int level16;
        cv::Vec3b outline, label;
    };
    for (const Case& c : {Case{"black picture", 0, kDarkOutline, kDarkLabel},
                          Case{"white picture", 65535, kBrightOutline, kBrightLabel}}) {
        qxalgo::Image picture = greyPicture(120, 80, c.level16);
        Export::drawRegionList(picture, {rectangle(0, 30, 30, 90, 70, "R1")}, 0, 0.5, 1, 3);
        const cv::Mat drawn = drawnPixels(picture);
        // The outline: anti-aliased, thickness 3, its middle pixels take the colour.
        EXPECT_EQ(drawn.at<cv::Vec3b>(50, 30), c.outline) << c.what;
        EXPECT_EQ(drawn.at<cv::Vec3b>(30, 60), c.outline) << c.what;
        // The label in its colour, with its baseline 5 pixels above the top-left corner, as
        // OpenCV writes it.
        cv::Mat expected(80, 120, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::putText(expected, "R1", cv::Point(30, 25), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    cv::Scalar(c.label[0], c.label[1], c.label[2]), 1, cv::LINE_8);
        const cv::Rect above(0, 0, 120, 27);
        EXPECT_EQ(boxOfColour(drawn, c.label, above), boxOfColour(expected, c.label, above)) << c.what;
        EXPECT_GT(boxOfColour(drawn, c.label, above).area(), 0) << c.what;
    }
}

TEST(ImageExportRegions, CircleLabelSitsAtTheUpperLeftDiagonal) {
    qxalgo::Image picture = greyPicture(200, 160, 0);
    Export::drawRegionList(picture, {circle(0, 110, 90, 40, "C7")}, 0, 0.5, 1, 3);
    const cv::Mat drawn = drawnPixels(picture);
    // The circle passes through (x + r, y) and (x, y - r).
    EXPECT_EQ(drawn.at<cv::Vec3b>(90, 150), kDarkOutline);
    EXPECT_EQ(drawn.at<cv::Vec3b>(50, 110), kDarkOutline);
    EXPECT_EQ(drawn.at<cv::Vec3b>(90, 110), cv::Vec3b(0, 0, 0));

    int base = 0;
    const int width = cv::getTextSize("C7", cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &base).width;
    const double d = 40 / std::sqrt(2.0);
    const cv::Point origin(static_cast<int>(std::lround(110 - d - 0.7 * width - 1.0)),
                           static_cast<int>(std::lround(90 - d - 1.0)));
    cv::Mat expected(160, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::putText(expected, "C7", origin, cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(kDarkLabel[0], kDarkLabel[1], kDarkLabel[2]), 1, cv::LINE_8);
    const cv::Rect whole(0, 0, 200, 160);
    EXPECT_EQ(boxOfColour(drawn, kDarkLabel, whole), boxOfColour(expected, kDarkLabel, whole));
}

TEST(ImageExportRegions, OnlyTheChannelsRegionsAreDrawn) {
    qxalgo::Image picture = greyPicture(120, 80, 0);
    Export::drawRegionList(picture, {rectangle(1, 10, 10, 50, 50, "A"), rectangle(2, 60, 20, 110, 70, "B")}, 2, 0.5,
                           1, 3);
    const cv::Mat drawn = drawnPixels(picture);
    EXPECT_EQ(drawn.at<cv::Vec3b>(30, 10), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(drawn.at<cv::Vec3b>(45, 60), kDarkOutline);
}

TEST(ImageExportRegions, EachRegionIsColouredAgainstThePictureAsDrawnSoFar) {
    // 45 % bright exactly: the first region takes the bright pair; its dark outline over
    // bright pixels tips the picture, and the second region takes the dark pair.
    const cv::Mat start = greyWithBright(40, 20, 360);
    qxalgo::Image picture = pictureFrom8(start);
    Export::drawRegionList(picture, {rectangle(0, 2, 2, 37, 6, ""), rectangle(0, 5, 12, 35, 17, "")}, 0, 0.5, 1, 1);
    const cv::Mat drawn = drawnPixels(picture);
    // Anti-aliased over grey, the bright pair's outline stays blue above red and the dark
    // pair's red above blue.
    const auto tinted = [&](cv::Rect box, bool blueAboveRed) {
        int n = 0;
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x) {
                const cv::Vec3b p = drawn.at<cv::Vec3b>(y, x);
                n += (blueAboveRed ? p[0] > p[2] + 40 : p[2] > p[0] + 40) ? 1 : 0;
            }
        }
        return n;
    };
    const cv::Rect first(0, 0, 40, 9);
    const cv::Rect second(0, 10, 40, 10);
    EXPECT_GT(tinted(first, true), 20);
    EXPECT_EQ(tinted(first, false), 0);
    EXPECT_GT(tinted(second, false), 20);
    EXPECT_EQ(tinted(second, true), 0);
}

TEST(ImageExportRegions, CaptureColoursHoldForEveryRegionWhateverIsDrawn) {
    // The colours come from the capture as processed, grey at 16 bits or coloured at 8:
    // 180 of 400 pixels just above mid-grey is bright by the 45 % rule, 179 dark.
    struct Case {
        const char* what;
        cv::Mat capture;
        cv::Vec3b outline, label;
    };
    // At 16 bits, levels 255 apart are one 8-bit level apart (the export divides by 255).
    const auto grey16 = [](int bright) {
        cv::Mat grey;
        cv::cvtColor(greyWithBright(20, 20, bright), grey, cv::COLOR_BGR2GRAY);
        grey.convertTo(grey, CV_16UC1, 255.0);
        return grey;
    };
    const auto vec = [](const cv::Scalar& s) {
        return cv::Vec3b(static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2]));
    };
    for (const Case& c : {Case{"colour, 45 % bright", greyWithBright(20, 20, 180), kBrightOutline, kBrightLabel},
                          Case{"colour, one pixel fewer", greyWithBright(20, 20, 179), kDarkOutline, kDarkLabel},
                          Case{"grey at 16 bits, 45 % bright", grey16(180), kBrightOutline, kBrightLabel},
                          Case{"grey at 16 bits, one pixel fewer", grey16(179), kDarkOutline, kDarkLabel}}) {
        const Export::RegionColours colours = Export::regionColoursOf(c.capture);
        EXPECT_EQ(vec(colours.outline), c.outline) << c.what;
        EXPECT_EQ(vec(colours.label), c.label) << c.what;
    }

    // The picture that tips after the first outline (see the test above): with the
    // capture's colours, both regions keep the bright pair.
    const cv::Mat start = greyWithBright(40, 20, 360);
    qxalgo::Image picture = pictureFrom8(start);
    Export::drawRegionList(picture, {rectangle(0, 2, 2, 37, 6, ""), rectangle(0, 5, 12, 35, 17, "")}, 0, 0.5, 1, 3,
                           Export::regionColoursOf(start));
    const cv::Mat drawn = drawnPixels(picture);
    EXPECT_EQ(drawn.at<cv::Vec3b>(4, 2), kBrightOutline);
    EXPECT_EQ(drawn.at<cv::Vec3b>(14, 5), kBrightOutline);
}

TEST(ImageExportRegions, EmptyNameDrawsTheOutlineOnly) {
    qxalgo::Image picture = greyPicture(80, 60, 0);
    Export::drawRegionList(picture, {rectangle(0, 20, 20, 60, 50, "")}, 0, 0.5, 1, 3);
    const cv::Mat drawn = drawnPixels(picture);
    EXPECT_EQ(drawn.at<cv::Vec3b>(35, 20), kDarkOutline);
    EXPECT_EQ(countInk(drawn, cv::Rect(0, 0, 80, 17), cv::Vec3b(0, 0, 0)), 0);
}

TEST(ImageExportRegions, CircleOfRadiusZeroAndNegativeRadius) {
    // Radius 0: a dot and the label at (round(x - 0.7 w - 1), y - 1). A negative radius is
    // no circle: the label is drawn, the outline is not, and nothing fails.
    for (const int radius : {0, -5, INT_MIN}) {
        qxalgo::Image picture = greyPicture(120, 80, 0);
        Export::drawRegionList(picture, {circle(0, 80, 50, radius, "Z")}, 0, 0.5, 1, 1);
        const cv::Mat drawn = drawnPixels(picture);
        // At radius INT_MIN the label lies far to the right, outside the picture.
        EXPECT_EQ(countColour(drawn, cv::Rect(0, 0, 120, 80), kDarkLabel) > 0, radius != INT_MIN) << radius;
        if (radius == 0) {
            EXPECT_NE(drawn.at<cv::Vec3b>(50, 80), cv::Vec3b(0, 0, 0));
        } else {
            EXPECT_EQ(countInkOf(drawn, cv::Rect(70, 40, 20, 20), kDarkOutline), 0) << radius;
        }
    }
}

TEST(ImageExportRegions, EmptyListOnlyConvertsThePicture) {
    qxalgo::Image picture = greyPicture(30, 20, 1000);
    Export::drawRegionList(picture, {rectangle(3, 1, 1, 10, 10, "x")}, 0, 0.5, 1, 1);
    const cv::Mat decoded = qxalgo::decodeImage(picture, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_16UC3);
    EXPECT_EQ(cv::countNonZero(decoded.reshape(1) != 4 * 255), 0);
}

TEST(ImageExportRegions, ExtremeRegionsDrawWithinThePicture) {
    const std::vector<Ruvez::Region2D> regions{rectangle(0, INT_MIN, INT_MIN, INT_MAX, INT_MAX, "far"),
                                               circle(0, INT_MAX, INT_MIN, INT_MAX, "far"),
                                               circle(0, INT_MIN, INT_MAX, 7, "")};
    for (const double fontScale : {0.5, -1.0, 1e300, std::nan("")}) {
        for (const int thickness : {INT_MIN, 0, INT_MAX}) {
            qxalgo::Image picture = greyPicture(40, 30, 100);
            Export::drawRegionList(picture, regions, 0, fontScale, thickness, thickness);
            EXPECT_EQ(qxalgo::decodeImage(picture, cv::IMREAD_UNCHANGED).size(), cv::Size(40, 30));
        }
    }
}

TEST(ImageExportRegions, PictureOfRegionsOnDarkAndBrightHalves) {
    // Mostly black, then mostly white: each region is coloured against the whole picture
    // as drawn so far.
    cv::Mat start(240, 480, CV_8UC3, cv::Scalar(0, 0, 0));
    start(cv::Rect(290, 0, 190, 240)).setTo(cv::Scalar(255, 255, 255));
    qxalgo::Image dark = pictureFrom8(start);
    const std::vector<Ruvez::Region2D> regions{rectangle(0, 30, 40, 200, 120, "Rect A"),
                                               circle(0, 360, 140, 60, "Circle B"),
                                               circle(0, 120, 190, 30, "Circle C")};
    Export::drawRegionList(dark, regions, 0, 0.6, 1, 2);
    writePicture("export-regions-half-dark.png", dark);

    start(cv::Rect(0, 0, 200, 240)).setTo(cv::Scalar(255, 255, 255));
    qxalgo::Image bright = pictureFrom8(start);
    Export::drawRegionList(bright, regions, 0, 0.6, 1, 2);
    writePicture("export-regions-mostly-bright.png", bright);
    EXPECT_GT(countInkOf(drawnPixels(dark), cv::Rect(0, 0, 240, 240), kDarkOutline), 100);
}

}  // namespace

TEST(ImageExportRegions, AFittedNameIsDrawnAsFittedAndOnTheMarginInTheBrightLabelColour) {
    // The export fitted the first region's name (cut, smaller, moved up, on the margin) and
    // the second's (on the gel): on a dark picture with the dark pair, the first is OpenCV's
    // text of the fitted name at its font, 24 rows higher, in the bright label colour; the
    // second keeps the dark label colour.
    qxalgo::Image picture = greyPicture(200, 100, 0);
    const std::vector<Ruvez::Region2D> regions{rectangle(0, 40, 50, 120, 90, "Region with a long name"),
                                               rectangle(0, 130, 30, 190, 60, "B")};
    Export::ExportTextCache text;
    const Export::ExportTextCache::Scope scope(&text);
    Export::FittedLabel first;
    first.lines = {"Region..."};
    first.fontScale = 0.4;
    first.thickness = 1;
    first.shift = cv::Point(0, -24);
    first.onMargin = true;
    text.fits[{Export::LabelKind::regionName, 0, 0}] = first;
    Export::FittedLabel second;
    second.lines = {"B"};
    second.fontScale = 0.5;
    second.thickness = 1;
    text.fits[{Export::LabelKind::regionName, 1, 0}] = second;
    const Export::RegionColours dark{Export::hex2bgr(Export::blackBgRegion), Export::hex2bgr(Export::blackBgRegionName)};
    Export::drawRegionList(picture, regions, 0, 0.8, 2, 1, dark);
    const cv::Mat drawn = drawnPixels(picture);
    writePicture("regions-fitted-names.png", picture);

    cv::Mat expected(100, 200, CV_8UC3, cv::Scalar::all(0));
    cv::putText(expected, "Region...", cv::Point(40, 45 - 24), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                Export::hex2bgr(Export::whiteBgRegionName), 1, cv::LINE_8);
    cv::putText(expected, "B", cv::Point(130, 25), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                Export::hex2bgr(Export::blackBgRegionName), 1, cv::LINE_8);
    // The names' rows, above the outlines.
    const cv::Rect names(0, 0, 200, 29);
    EXPECT_EQ(cv::norm(drawn(names), expected(names), cv::NORM_INF), 0.0);
    EXPECT_GT(countInkOf(drawn, cv::Rect(0, 0, 200, 40), kBrightLabel), 20);
}
