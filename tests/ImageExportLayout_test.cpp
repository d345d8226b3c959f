// Layout of the export pictures: the boxes of measured labels, margins, the export size at
// a DPI and the moving and scaling of drawn objects.

#include "CanvasReference.h"
#include "Exception.h"
#include "ImageExport.h"
#include "ScopedState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <filesystem>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

cv::Size measured(const std::string& text, double fontScale, int thickness) {
    int base = 0;
    return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &base);
}

TEST(ImageExportLayout, LabelBoxRunsAlongTheBaselineAndUpByTheTextHeight) {
    const cv::Size size = measured("Lane 12", 0.7, 2);
    const double diagonal = std::sqrt(0.5);
    struct Case {
        float angle;
        int x2, y2;
    };
    for (const Case& c : {Case{0.0f, 40 + size.width, 90 - size.height}, Case{90.0f, 40, 90 - size.width - size.height},
                          Case{45.0f, static_cast<int>(40 + size.width * diagonal),
                               static_cast<int>(90 - size.width * diagonal - size.height)}}) {
        const Export::AnnotationROIDto box = Export::getAnnotationRoi(40, 90, c.angle, "Lane 12", 0.7, 2);
        EXPECT_EQ(box.x1, 40) << c.angle;
        EXPECT_EQ(box.y1, 90) << c.angle;
        // The degree-to-radian constant lies a little above pi, so at 90 degrees the box
        // ends a hair left of x, which truncates to x - 1.
        EXPECT_NEAR(box.x2, c.x2, c.angle == 90.0f ? 1 : 0) << c.angle;
        EXPECT_EQ(box.y2, c.y2) << c.angle;
    }
}

TEST(ImageExportLayout, TextInkBoxHoldsTheInkDrawnAndLittleMore) {
    // The ink a lane name leaves (drawn and turned as lane names are) against the box the
    // margins are sized from: every ink pixel inside, and no side much further from the
    // ink than the corners of a turned line of letters stand out (well under a line's
    // height) plus the stroke and resampling.
    struct Case {
        std::string text;
        double scale;
        int thickness;
        float angle;
    };
    const std::vector<Case> cases{{"Lane 1", 0.43, 1, 45.0f},  {"gyp|Qj", 1.7, 2, 45.0f},
                                  {"Sample 16", 0.9, 1, 0.0f}, {"W", 3.3, 4, 45.0f},
                                  {"[beta]-actin", 0.6, 1, 30.0f}, {"Lane 13", 2.2, 3, 90.0f}};
    for (const Case& c : cases) {
        cv::Mat picture(600, 800, CV_8UC3, cv::Scalar());
        const cv::Point origin(300, 400);
        const Export::Annotation label = Export::getAnnotationObject(origin.x, origin.y, Export::Offset(), c.angle,
                                                                     c.text, c.scale, c.thickness);
        Export::drawAnnotationLaneList(picture, {label}, c.scale, c.thickness);
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        const cv::Rect ink = cv::boundingRect(grey > 10);  // what the overlay copies
        const cv::Rect box = Export::textInkBox(c.text, origin, c.scale, c.thickness, c.angle, origin);
        ASSERT_FALSE(ink.empty()) << c.text;
        EXPECT_EQ(ink & box, ink) << c.text << " ink " << ink << " box " << box;
        const int h = measured(c.text, c.scale, c.thickness).height;
        const int slack = (c.angle == 0.0f ? h / 4 : 4 * h / 5) + c.thickness + 3;
        EXPECT_LE(ink.x - box.x, slack) << c.text;
        EXPECT_LE(ink.y - box.y, slack) << c.text;
        EXPECT_LE(box.br().x - ink.br().x, slack) << c.text;
        EXPECT_LE(box.br().y - ink.br().y, slack) << c.text;
    }
    // A font no picture can show draws nothing and measures nothing.
    EXPECT_TRUE(Export::textInkBox("Lane", cv::Point(5, 5), 1e12, 1, 45.0f, cv::Point(5, 5)).empty());
}

TEST(ImageExportLayout, LabelObjectIsATextAnnotationInTheDefaultColour) {
    const Export::Annotation label = Export::getAnnotationObject(12, 34, Export::Offset{1, 2, 3, 4}, 45.0f, "Gel A", 0.5, 1);
    const Export::AnnotationROIDto box = Export::getAnnotationRoi(12, 34, 45.0f, "Gel A", 0.5, 1);
    EXPECT_EQ(label.angle, 45.0f);
    EXPECT_EQ(label.roi.x1, box.x1);
    EXPECT_EQ(label.roi.x2, box.x2);
    EXPECT_EQ(label.roi.y1, box.y1);
    EXPECT_EQ(label.roi.y2, box.y2);
    ASSERT_EQ(label.text.size(), 1u);
    EXPECT_EQ(label.text[0], "Gel A");
    EXPECT_EQ(label.exportTextSize, 16);
    EXPECT_EQ(label.type, "text");
    EXPECT_EQ(label.textColor, "#E408B5");
    EXPECT_EQ(label.fillColor, "");
}

TEST(ImageExportLayout, LabelBoxOfUnusableValuesStaysInTheCoordinateLimit) {
    // A font scale that no picture can hold measures nothing; far positions are limited,
    // never converted out of the int range.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double fontScale : {nan, -1.0, 1e12}) {
        const Export::AnnotationROIDto box = Export::getAnnotationRoi(5, 6, 0.0f, "x", fontScale, 1);
        EXPECT_EQ(box.x2, 5);
        EXPECT_EQ(box.y2, 6);
    }
    const Export::AnnotationROIDto far = Export::getAnnotationRoi(INT_MAX, INT_MIN, 0.0f, "far", 1.0, 1);
    EXPECT_EQ(far.x2, 1 << 20);
    EXPECT_EQ(far.y2, -(1 << 20));
    const Export::AnnotationROIDto turned =
        Export::getAnnotationRoi(0, 0, std::numeric_limits<float>::infinity(), "far", 1.0, 1);
    EXPECT_EQ(turned.x2, 0);
}

qxalgo::Image imageOf(const cv::Mat& m) {
    qxalgo::Image image;
    qxalgo::storeMat(m, image);
    return image;
}

qxalgo::Image greyPicture(int cols, int rows, int value = 1000) {
    return imageOf(cv::Mat(rows, cols, CV_16UC1, cv::Scalar(value)));
}

Export::imgDim dim(double w, double h) {
    Export::imgDim d;
    d.width = w;
    d.height = h;
    return d;
}

Export::scaleRatio ratioOf(double w, double h) {
    Export::scaleRatio r;
    r.width = w;
    r.height = h;
    return r;
}

Export::ExportAttributes sized(double widthCm, double heightCm, unsigned dpi) {
    Export::ExportAttributes a;
    a.width = static_cast<float>(widthCm);
    a.height = static_cast<float>(heightCm);
    a.dpi = dpi;
    return a;
}

Export::ROI frameAt(int x1, int y1, int x2, int y2) {
    Export::ROI f;
    f.x1 = x1;
    f.y1 = y1;
    f.x2 = x2;
    f.y2 = y2;
    f.x3 = (x1 + x2) / 2;
    f.y3 = y1;
    f.x4 = (x1 + x2) / 2;
    f.y4 = y2;
    return f;
}

TEST(ImageExportLayout, ExportSizeKeepsThePictureAspectInsideTheRequestedBox) {
    // 10 cm at 300 dpi is 1181.10 px; a 2:1 picture then fits 1181.10 x 590.55.
    double height = 10.0;
    double width = 10.0;
    Export::calculateExportImageDim(height, width, greyPicture(2000, 1000), 300);
    EXPECT_DOUBLE_EQ(width, 300 * 10.0 / 2.54);
    EXPECT_DOUBLE_EQ(height, 300 * 10.0 / 2.54 * 1000.0 / 2000.0);
    EXPECT_NEAR(width, 1181.102, 1e-3);
    EXPECT_NEAR(height, 590.551, 1e-3);

    // A tall picture in a wide box is limited by the height instead.
    height = 2.54;
    width = 25.4;
    Export::calculateExportImageDim(height, width, greyPicture(50, 100), 100);
    EXPECT_DOUBLE_EQ(height, 100.0);
    EXPECT_DOUBLE_EQ(width, 50.0);
}

TEST(ImageExportLayout, DpiScalingResizesTheListedPicturesOnlyAndReturnsTheUnroundedSize) {
    std::vector<qxalgo::Image> pictures = {greyPicture(2000, 1000), greyPicture(2000, 1000), greyPicture(30, 20)};
    const Export::imgDim size = Export::scaleImageForDPI(pictures, sized(10, 10, 300), {0, 1});
    EXPECT_NEAR(size.width, 1181.102, 1e-3);
    EXPECT_NEAR(size.height, 590.551, 1e-3);
    for (int k : {0, 1}) {
        const cv::Mat m = qxalgo::decodeImage(pictures[k], -1);
        EXPECT_EQ(m.cols, 1181);
        EXPECT_EQ(m.rows, 590);
    }
    EXPECT_EQ(qxalgo::decodeImage(pictures[2], -1).cols, 30);

    EXPECT_THROW(Export::scaleImageForDPI(pictures, sized(10, 10, 300), {3}), std::out_of_range);
    std::vector<qxalgo::Image> none;
    EXPECT_THROW(Export::scaleImageForDPI(none, sized(10, 10, 300), {}), std::out_of_range);
}

TEST(ImageExportLayout, DpiScalingTakesItsSizeFromTheFirstListedPicture) {
    // Picture 0 was not listed, so it was never turned or given margins: the listed one
    // (here twice as tall) decides the aspect.
    std::vector<qxalgo::Image> pictures = {greyPicture(200, 100), greyPicture(200, 200)};
    const Export::imgDim size = Export::scaleImageForDPI(pictures, sized(2.54, 2.54, 100), {1});
    EXPECT_NEAR(size.width, 100.0, 1e-4);
    EXPECT_DOUBLE_EQ(size.height, size.width);
    const cv::Mat m = qxalgo::decodeImage(pictures[1], -1);
    EXPECT_EQ(m.cols, static_cast<int>(size.width));
    EXPECT_EQ(m.rows, m.cols);
}

TEST(ImageExportLayout, UnusableExportSizesAreRefusedBeforeAnyPictureChanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double widthCm, heightCm;
        unsigned dpi;
    };
    for (const Case& c : {Case{10, 10, 0}, Case{0, 10, 300}, Case{10, 0, 300}, Case{-5, 10, 300}, Case{nan, 10, 300},
                          Case{10, inf, 300}, Case{0.001, 10, 300}, Case{1e9, 10, 300}}) {
        std::vector<qxalgo::Image> pictures = {greyPicture(40, 30)};
        const std::string before(pictures[0].getBuffer().begin(), pictures[0].getBuffer().end());
        const Export::ExportAttributes a = sized(c.widthCm, c.heightCm, c.dpi);
        try {
            Export::checkRequestedExportSize(a);
            FAIL() << c.widthCm << " x " << c.heightCm << " at " << c.dpi;
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -7);
            EXPECT_EQ(e.message, "ERROR! Export image size is not valid");
        }
        EXPECT_THROW(Export::scaleImageForDPI(pictures, a, {0}), qxalgo::Exception);
        EXPECT_TRUE(std::string(pictures[0].getBuffer().begin(), pictures[0].getBuffer().end()) == before);
    }
    // A picture so wide that its fitted height falls below one pixel.
    double height = 10;
    double width = 10;
    EXPECT_THROW(Export::calculateExportImageDim(height, width, greyPicture(4000, 1), 10), qxalgo::Exception);

    Export::Offset margins{1 << 20, 1 << 20, 2, 2};
    EXPECT_THROW(Export::checkMarginedSize(margins, dim(100, 100)), qxalgo::Exception);
    margins = Export::Offset{-1, 3, 2, 2};
    EXPECT_THROW(Export::checkMarginedSize(margins, dim(100, 100)), qxalgo::Exception);
    EXPECT_NO_THROW(Export::checkMarginedSize(Export::Offset{10, 10, 4, 4}, dim(100, 100)));
}

TEST(ImageExportLayout, FontFollowsTheExportArea) {
    struct Case {
        double side, scale;
        int thickness;
    };
    for (const Case& c : {Case{200, 0.2, 1}, Case{4000, 1.72, 4}, Case{1000, 0.43, 1}}) {
        double scale = 0.43;
        int thickness = 1;
        Export::updateFontScale(dim(c.side, c.side), scale, thickness);
        EXPECT_NEAR(scale, c.scale, 1e-12) << c.side;
        EXPECT_EQ(thickness, c.thickness) << c.side;
    }
    for (const auto& c : std::vector<std::pair<double, int>>{{700, 1}, {2100, 3}, {100, 1}}) {
        int a = 0, b = 0, d = 0;
        Export::updateShapeDrawFontSetting(dim(c.first, c.first), a, b, d);
        EXPECT_EQ(a, c.second);
        EXPECT_EQ(b, c.second);
        EXPECT_EQ(d, c.second);
    }
}

TEST(ImageExportLayout, OverhangsGrowByTheGapAndNormaliseToEqualBorders) {
    // A shape reaching x = 3 in a 100 px picture: 2 px short of the 5 px gap on the left.
    Export::Offset offset;
    Export::AnnotationROIDto box;
    box.x1 = 3;
    box.x2 = 50;
    box.y1 = 40;
    box.y2 = 118;  // 118 + 5 - 100 = 23 below
    Export::getMinMaxOffset(offset, box, dim(100, 100));
    EXPECT_EQ(offset.x1, -2);
    EXPECT_EQ(offset.x2, 0);
    EXPECT_EQ(offset.y1, 0);
    EXPECT_EQ(offset.y2, 23);

    // Extreme coordinates are summed in 64 bits and stay in the coordinate limit.
    Export::Offset far;
    box.x1 = INT_MIN;
    box.x2 = INT_MAX;
    Export::getMinMaxOffset(far, box, dim(100, 100));
    EXPECT_EQ(far.x1, -(1 << 20));
    EXPECT_EQ(far.x2, 1 << 20);
}

TEST(ImageExportLayout, AspectMarginsKeepThePictureShape) {
    // Hand computation: 200 x 100 with 10 + 10 asked across and nothing down: W' starts at
    // 200 and grows by 2 per step (H' by 1) until it reaches 220, after 10 steps.
    Export::Offset offset{10, 10, 0, 0};
    Export::getOffsetForAspectRatio(offset, dim(200, 100));
    EXPECT_EQ(offset.x1, 10);
    EXPECT_EQ(offset.x2, 10);
    EXPECT_EQ(offset.y1, 5);
    EXPECT_EQ(offset.y2, 5);

    // Margins down on a wide picture widen it too.
    offset = Export::Offset{0, 0, 20, 20};
    Export::getOffsetForAspectRatio(offset, dim(200, 100));
    EXPECT_EQ(offset.x1, 40);
    EXPECT_EQ(offset.y1, 20);

    // A huge margin on a very tall picture ends without taking one step per pixel.
    offset = Export::Offset{1 << 20, 1 << 20, 0, 0};
    Export::getOffsetForAspectRatio(offset, dim(1, 1 << 20));
    EXPECT_GE(offset.x1, 1 << 19);  // half of the limited width, refused later as too wide
}

TEST(ImageExportLayout, AnnotationMarginsMeasureTextLinesUpwardsAndLabelsInTheLastTextSize) {
    int base = 0;
    const int letterHeight = cv::getTextSize("A", cv::FONT_HERSHEY_SIMPLEX, 1.0, 1, &base).height;

    // A three-line text at the top edge: each line starts where the previous one's top
    // is, so the block reaches three line heights above y1.
    Export::Annotation text;
    text.type = "TEXT";  // types compare ignoring case
    text.exportTextSize = 32;
    text.roi.x1 = 20;
    text.roi.y1 = 10;
    text.text = {"one", "two", "three"};
    const double scale = 32.0 / letterHeight;
    const int thickness = static_cast<int>(std::ceil(scale));
    int top = 10;
    for (const std::string& line : text.text) top -= cv::getTextSize(line, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base).height;

    Export::Offset measured;
    Export::getTextAnnotationOffset(measured, text, dim(400, 300), scale, thickness);
    EXPECT_EQ(measured.y1, top - 5);

    // The frame label below a frame is measured in the text annotation's size, not 0.43.
    Export::Annotation onlyText = text;
    onlyText.text = {"x"};
    onlyText.roi.y1 = 150;
    Export::AnnotationGroup group;
    group.annotations = {onlyText};
    Export::ROI frame = frameAt(10, 10, 390, 280);
    frame.annotateText = "Membrane";
    const cv::Size label = cv::getTextSize("Membrane", cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
    const int below = 280 + label.height + 5 + 5 - 300;  // box y1 plus the gap beyond the edge
    Export::Offset offset;
    Export::calculateOffset({group}, {}, {frame}, offset, dim(400, 300), 0.43, 1);
    Export::Offset expected{2, 2, below + 2, below + 2};
    Export::getOffsetForAspectRatio(expected, dim(400, 300));
    EXPECT_EQ(offset.x1, expected.x1);
    EXPECT_EQ(offset.y1, expected.y1);
    EXPECT_EQ(offset.y2, expected.y2);

    // With nothing to hold, every side still gets 2.
    Export::Offset empty;
    Export::calculateOffset({}, {}, {}, empty, dim(100, 100), 0.43, 1);
    EXPECT_EQ(empty.x1, 2);
    EXPECT_EQ(empty.y2, 2);
}

TEST(ImageExportLayout, EveryFrameWidensTheFrameNameMarginsByTwo) {
    const std::vector<Export::ROI> frames = {frameAt(100, 100, 200, 200), frameAt(300, 100, 400, 200),
                                             frameAt(500, 100, 600, 200)};
    Export::Offset offset;
    Export::calculateOffsetForFrameName(frames, offset, dim(700, 700), ratioOf(1, 1), 0.43, 1);
    EXPECT_GE(offset.x1, 6);
    EXPECT_GE(offset.y1, 6);
    EXPECT_EQ(offset.x1, offset.x2);
    EXPECT_EQ(offset.y1, offset.y2);

    // A frame at the corner needs the label's own offset as margin.
    Export::Offset corner;
    const Export::Offset label = Export::getFrameNumberOffset("F88", ratioOf(1, 1), 0.43, 1);
    Export::calculateOffsetForFrameName({frameAt(0, 0, 100, 100)}, corner, dim(700, 700), ratioOf(1, 1), 0.43, 1);
    EXPECT_GE(corner.x1, label.x1 + 2);
    EXPECT_GE(corner.y1, label.y1 + 2);
}

TEST(ImageExportLayout, MarkerPointsAverageAndLeaveAWeightWithoutPoints) {
    std::vector<Export::MarkerMap> markers(1);
    markers[0][50.0f] = {Export::MarkerPoint{10, 100}, Export::MarkerPoint{12, 103}};
    markers[0][25.0f] = {};
    markers[0][10.0f] = {Export::MarkerPoint{4, -3}, Export::MarkerPoint{4, -4}};
    Export::findAverageYvalueOfMarker(markers, 0.43, 1);
    ASSERT_EQ(markers[0][50.0f].size(), 1u);
    EXPECT_EQ(markers[0][50.0f][0].x, 12);
    EXPECT_EQ(markers[0][50.0f][0].y, 101);
    EXPECT_TRUE(markers[0][25.0f].empty());
    EXPECT_EQ(markers[0][10.0f][0].y, -3);  // -7 / 2 rounds toward zero

    // The later steps still refuse a weight without a point.
    Export::Offset offset;
    EXPECT_THROW(Export::calculateMarkerOffset(offset, markers, 0.43, 1, sized(12, 9, 300), dim(100, 100)),
                 std::out_of_range);
    EXPECT_THROW(Export::scaleMarkerObject(markers, ratioOf(1, 1), offset, 0.43, 1), std::out_of_range);
}

// Where a label of the marker at (x, y) of a 400 x 300 capture lands in the export of the
// given margins, worked out step by step as the pipeline goes: the export size for the
// margined picture, the ratio, the font, the moved point; the label's left, top and bottom
// edges and the gap, in export pixels, and the export height.
struct LandedLabel {
    int left, top, bottom, gap, height;
};

LandedLabel landedLabel(const Export::Offset& offset, const Export::ExportAttributes& attributes,
                        const std::string& text, int x, int y) {
    const Export::imgDim image = dim(400, 300);
    const double width = image.width + offset.x1 + offset.x2;
    const double height = image.height + offset.y1 + offset.y2;
    // 6.2 cm (e.g.) at a DPI fitted to the margined picture's shape, by hand.
    double w = attributes.dpi * static_cast<double>(attributes.width) / 2.54;
    double h = static_cast<double>(attributes.height) * attributes.dpi / 2.54;
    if (w * height / width <= h) {
        h = w * height / width;
    } else {
        w = h * width / height;
    }
    const double rw = w / width;
    const double rh = h / height;
    const double f = std::sqrt(w * h) / 1000.0;
    const double scale = std::max(0.2, 0.43 * f);
    const int thickness = static_cast<int>(std::max(1.0, f));
    const cv::Size size = measured(text, scale, thickness);
    const int gap = measured("0", scale, thickness).width / 2;
    const int px = static_cast<int>((x + offset.x1) * rw);
    const int py = static_cast<int>((y + offset.y1) * rh);
    const int end = px - static_cast<int>(13.0 * rw) - gap;
    const int baselineY = py + static_cast<int>(5.0 * rh);
    return LandedLabel{end - size.width, baselineY - size.height, baselineY + thickness, gap, static_cast<int>(h)};
}

TEST(ImageExportLayout, MarkerMarginsHoldEveryWeightLabelAtTheExportsFont) {
    const Export::ExportAttributes attributes = sized(12, 9, 300);
    Export::Offset offset{3, 3, 3, 3};
    Export::calculateMarkerOffset(offset, {}, 0.43, 1, attributes, dim(400, 300));
    EXPECT_EQ(offset.x1, 3);  // no frame map: unchanged
    Export::calculateMarkerOffset(offset, {Export::MarkerMap{}}, 0.43, 1, attributes, dim(400, 300));
    EXPECT_EQ(offset.x1, 3);  // no weight: unchanged

    // Labels far inside the capture need nothing more.
    std::vector<Export::MarkerMap> inside(1);
    inside[0][250.0f] = {Export::MarkerPoint{300, 150}};
    Export::Offset kept{3, 3, 3, 3};
    Export::calculateMarkerOffset(kept, inside, 0.43, 1, attributes, dim(400, 300));
    EXPECT_EQ(kept.x1, 3);
    EXPECT_EQ(kept.y2, 3);

    // A wide weight at the left edge, one at the top and one at the bottom: every label
    // keeps one gap from the edges in the export those margins give.
    std::vector<Export::MarkerMap> markers(1);
    markers[0][16000.1445f] = {Export::MarkerPoint{2, 150}};
    markers[0][250.0f] = {Export::MarkerPoint{2, 0}};
    markers[0][37.5f] = {Export::MarkerPoint{2, 299}};
    for (const int dpi : {72, 300, 1200}) {
        const Export::ExportAttributes at = sized(12, 9, dpi);
        Export::Offset margins{3, 3, 3, 3};
        Export::calculateMarkerOffset(margins, markers, 0.43, 1, at, dim(400, 300));
        EXPECT_EQ(margins.x1, margins.x2);
        EXPECT_EQ(margins.y1, margins.y2);
        for (const auto& weight : markers[0]) {
            const std::string text = Export::getMarkerWeightText(weight.first);
            const Export::MarkerPoint p = weight.second[0];
            const LandedLabel l = landedLabel(margins, at, text, p.x, p.y);
            EXPECT_GE(l.left, l.gap) << dpi << " " << text;
            EXPECT_GE(l.top, l.gap) << dpi << " " << text;
            EXPECT_LE(l.bottom + l.gap, l.height) << dpi << " " << text;
        }
        // Not much more than needed: one pixel less across leaves the widest label short.
        Export::Offset less = margins;
        less.x1 = less.x2 = margins.x1 - 2;
        EXPECT_LT(landedLabel(less, at, "16000.144", 2, 150).left, landedLabel(margins, at, "16000.144", 2, 150).gap)
            << dpi;
    }
}

TEST(ImageExportLayout, MarkerMarginsDoNotDependOnTheDpi) {
    // At 12 x 9 cm the font is above its smallest scale from 150 dpi on, so the margins in
    // capture pixels are the same at every resolution but for rounding.
    std::vector<Export::MarkerMap> markers(1);
    markers[0][16000.1445f] = {Export::MarkerPoint{2, 150}};
    markers[0][250.0f] = {Export::MarkerPoint{2, 10}};
    std::vector<Export::Offset> found;
    for (const int dpi : {150, 300, 600, 1200, 2400}) {
        Export::Offset margins;
        Export::calculateMarkerOffset(margins, markers, 0.43, 1, sized(12, 9, dpi), dim(400, 300));
        found.push_back(margins);
    }
    for (const Export::Offset& o : found) {
        EXPECT_NEAR(o.x1, found.front().x1, 2);
        EXPECT_NEAR(o.y1, found.front().y1, 2);
    }
    EXPECT_GT(found.front().x1, 0);
}

TEST(ImageExportLayout, MarginsAreAWhiteBorderAroundTheUnchangedPicture) {
    cv::Mat grey(3, 4, CV_16UC1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) grey.at<uint16_t>(r, c) = static_cast<uint16_t>(255 * (10 * r + c + 1));
    qxalgo::Image picture = imageOf(grey);
    Export::scaleImageBasedOnOffset(picture, Export::Offset{2, 1, 3, 4});
    const cv::Mat out = qxalgo::decodeImage(picture, -1);
    ASSERT_EQ(out.type(), CV_16UC3);
    ASSERT_EQ(out.cols, 2 + 4 + 1);
    ASSERT_EQ(out.rows, 3 + 3 + 4);
    for (int r = 0; r < out.rows; ++r) {
        for (int c = 0; c < out.cols; ++c) {
            const bool inside = r >= 3 && r < 6 && c >= 2 && c < 6;
            const uint16_t want = inside ? static_cast<uint16_t>(255 * (10 * (r - 3) + (c - 2) + 1)) : 65025;
            const cv::Vec3w px = out.at<cv::Vec3w>(r, c);
            EXPECT_EQ(px[0], want) << r << "," << c;
            EXPECT_EQ(px[2], want) << r << "," << c;
        }
    }
}

// The margined picture as it used to be made: at the picture's own resolution, 8-bit white
// border, back to 16 bits, resized to the export size and brought to 8 bits for writing.
cv::Mat paddedAndResized(const cv::Mat& picture16, const Export::Offset& o, cv::Size target) {
    cv::Mat eight;
    picture16.convertTo(eight, CV_8U, 1.0 / 255.0);
    if (eight.channels() == 1) cv::cvtColor(eight, eight, cv::COLOR_GRAY2BGR);
    cv::Mat bordered;
    cv::copyMakeBorder(eight, bordered, o.y1, o.y2, o.x1, o.x2, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    cv::Mat wide;
    bordered.convertTo(wide, CV_16U, 255.0);
    cv::Mat resized;
    cv::resize(wide, resized, target, 0, 0, cv::INTER_LINEAR);
    cv::Mat written;
    resized.convertTo(written, CV_8U, 1.0 / 255.0);
    return written;
}

// The smallest rectangle holding every pixel that is not white.
cv::Rect notWhite(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    return cv::boundingRect(grey < 250);
}

TEST(ImageExportLayout, MarginsComposedAtTheExportSizeMatchThePaddedPicture) {
    // A colour picture with edges, noise and a ramp, at 16 bits as the channel steps leave it.
    cv::Mat colour(37, 53, CV_16UC3);
    cv::RNG rng(7);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 60000);
    cv::rectangle(colour, cv::Rect(5, 5, 20, 12), cv::Scalar(0, 65025, 300), -1);
    cv::Mat grey(40, 80, CV_16UC1);
    for (int r = 0; r < grey.rows; ++r)
        for (int c = 0; c < grey.cols; ++c) grey.at<uint16_t>(r, c) = static_cast<uint16_t>(2000 + 700 * c + 300 * r);
    struct Case {
        const cv::Mat* picture;
        Export::Offset offset;
        cv::Size target;
    };
    const std::vector<Case> cases = {
        {&colour, {12, 12, 7, 7}, {300, 190}},     // grows
        {&colour, {12, 12, 7, 7}, {39, 25}},       // shrinks
        {&colour, {0, 0, 0, 0}, {106, 74}},        // no margins, exactly twice
        {&colour, {3, 40, 0, 9}, {100, 47}},       // uneven margins
        {&colour, {400, 400, 300, 300}, {120, 90}},  // the picture a few pixels wide
        {&grey, {30, 30, 15, 15}, {157, 78}},
        {&grey, {2, 2, 2, 2}, {1000, 500}},
        {&grey, {5, 5, 5, 5}, {45, 25}},           // exactly half
    };
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/export-layout";
    std::filesystem::create_directories(dir);
    int index = 0;
    for (const Case& c : cases) {
        qxalgo::Image picture = imageOf(*c.picture);
        Export::placeOnExportCanvas(picture, c.offset, c.target);
        const cv::Mat placed = qxalgo::decodeImage(picture, -1);
        const cv::Mat expected = paddedAndResized(*c.picture, c.offset, c.target);
        cv::imwrite(dir + "/placed-" + std::to_string(index++) + ".png", placed);
        ASSERT_EQ(placed.type(), CV_8UC3);
        ASSERT_EQ(placed.size(), c.target);
        cv::Mat d;
        cv::absdiff(placed, expected, d);
        double most = 0;
        cv::minMaxLoc(d.reshape(1), nullptr, &most);
        EXPECT_EQ(most, 0.0) << c.target;
        const cv::Rect a = notWhite(placed);
        const cv::Rect b = notWhite(expected);
        EXPECT_LE(std::abs(a.x - b.x), 1) << c.target;
        EXPECT_LE(std::abs(a.y - b.y), 1) << c.target;
        EXPECT_LE(std::abs(a.br().x - b.br().x), 1) << c.target;
        EXPECT_LE(std::abs(a.br().y - b.br().y), 1) << c.target;
    }
}

TEST(ImageExportLayout, ResizedStraightToEightBitsIsTheResizedPictureWritten) {
    // What scaleImageForDPI and the writing make of a 16-bit picture: cv::resize at 16 bits,
    // then 8 bits (grey becoming colour); the one-pass resize gives the same bytes.
    cv::Mat colour(61, 83, CV_16UC3);
    cv::RNG rng(11);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 65536);
    cv::Mat grey(40, 80, CV_16UC1);
    rng.fill(grey, cv::RNG::UNIFORM, 0, 65536);
    cv::rectangle(grey, cv::Rect(10, 10, 30, 8), cv::Scalar(65535), -1);
    struct Case {
        const cv::Mat* picture;
        cv::Size target;
    };
    for (const Case& c : {Case{&colour, {200, 150}}, Case{&colour, {30, 20}}, Case{&colour, {83, 61}},
                          Case{&grey, {40, 20}}, Case{&grey, {157, 78}}, Case{&grey, {1001, 499}},
                          Case{&grey, {7, 3}}}) {
        qxalgo::Image picture = imageOf(*c.picture);
        ASSERT_TRUE(Export::resizeOntoExportCanvas(picture, c.target));
        const cv::Mat made = qxalgo::decodeImage(picture, -1);
        const cv::Mat expected = testsupport::canvasByOpenCv(*c.picture, {0, 0}, c.picture->size(), c.target);
        ASSERT_EQ(made.type(), CV_8UC3);
        ASSERT_EQ(made.size(), c.target);
        EXPECT_EQ(cv::norm(made, expected, cv::NORM_INF), 0.0) << c.target;
    }
    // An 8-bit picture is left to the ordinary resize.
    qxalgo::Image eightBit = imageOf(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
    EXPECT_FALSE(Export::resizeOntoExportCanvas(eightBit, cv::Size(8, 8)));
    EXPECT_EQ(qxalgo::decodeImage(eightBit, -1).cols, 4);
}

TEST(ImageExportLayout, EightBitColourResizedAsItsLevelsTimesTwoHundredFiftyFive) {
    // The export keeps false-coloured pictures in 8-bit colour; resized onto the canvas they
    // must give what the same levels times 255 at 16 bits give.
    cv::Mat colour(61, 83, CV_8UC3);
    cv::RNG rng(12);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    cv::Mat sixteen;
    colour.convertTo(sixteen, CV_16UC3, 255.0);
    for (const cv::Size target : {cv::Size(200, 150), cv::Size(30, 20), cv::Size(83, 61), cv::Size(41, 30)}) {
        qxalgo::Image kept = imageOf(colour);
        qxalgo::Image stored = imageOf(sixteen);
        ASSERT_TRUE(Export::resizeOntoExportCanvas(kept, target, true));
        ASSERT_TRUE(Export::resizeOntoExportCanvas(stored, target));
        const cv::Mat made = qxalgo::decodeImage(kept, -1);
        ASSERT_EQ(made.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(made, qxalgo::decodeImage(stored, -1), cv::NORM_INF), 0.0) << target;
    }
}

// What the canvas step must make of a picture, by OpenCV's own steps: an 8-bit colour
// picture (a 16-bit one brought to 8 bits first, grey becoming colour) given its white
// margins, its levels times 255 at 16 bits, cv::resize, then 8 bits as written.
cv::Mat placedByOpenCv(const cv::Mat& picture, const Export::Offset& o, cv::Size target) {
    if (picture.depth() == CV_16U) return paddedAndResized(picture, o, target);
    const cv::Size source(picture.cols + o.x1 + o.x2, picture.rows + o.y1 + o.y2);
    return testsupport::canvasByOpenCv(picture, {o.x1, o.y1}, source, target);
}

// The same without margins, a 16-bit picture taken as it is (resizeOntoExportCanvas).
cv::Mat resizedByOpenCv(const cv::Mat& picture, cv::Size target) {
    return testsupport::canvasByOpenCv(picture, {0, 0}, picture.size(), target);
}

cv::Mat randomPicture(int cols, int rows, int type, uint64 seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    // Some saturated and some black blocks, as captures have.
    if (rows > 4 && cols > 4) {
        cv::rectangle(m, cv::Rect(1, 1, cols / 3 + 1, rows / 3 + 1), cv::Scalar::all(CV_MAT_DEPTH(type) == CV_8U ? 255 : 65535), -1);
        cv::rectangle(m, cv::Rect(cols / 2, rows / 2, cols / 4 + 1, rows / 4 + 1), cv::Scalar::all(0), -1);
    }
    return m;
}

TEST(ImageExportLayout, CanvasOfManyGeometriesIsOpenCvsOnOneThreadAndOnEight) {
    // Odd widths and widths no vector width divides, one-pixel-wide and one-pixel-high
    // pictures, margins on one side only, growing and shrinking a little and a lot,
    // exactly half and exactly twice, in 8-bit colour, 16-bit grey and 16-bit colour.
    const std::vector<cv::Mat> pictures = {
        randomPicture(37, 23, CV_16UC3, 21), randomPicture(29, 17, CV_16UC1, 22), randomPicture(41, 19, CV_8UC3, 23),
        randomPicture(131, 7, CV_8UC3, 24),  randomPicture(1, 23, CV_16UC1, 25),  randomPicture(1, 15, CV_8UC3, 26),
        randomPicture(31, 1, CV_16UC3, 27),  randomPicture(18, 12, CV_8UC3, 28),
    };
    const std::vector<Export::Offset> offsets = {
        {0, 0, 0, 0}, {5, 0, 0, 0}, {0, 7, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 4}, {3, 9, 2, 6}, {1, 1, 1, 1},
    };
    int checked = 0;
    for (const cv::Mat& picture : pictures) {
        for (const Export::Offset& o : offsets) {
            const int w = o.x1 + picture.cols + o.x2;
            const int h = o.y1 + picture.rows + o.y2;
            std::vector<cv::Size> targets = {
                {w, h},                                         // the same size
                {w + 8, h + 5},                                 // a little larger
                {std::max(1, w - 3), std::max(1, h - 2)},       // a little smaller
                {w * 3 + 1, h * 2 + 3},                         // much larger
                {std::max(1, w * 3 / 7), std::max(1, h / 3)},   // much smaller
                {2 * w, 2 * h},                                 // exactly twice
                {w + 17, std::max(1, h - 1)},                   // larger across, smaller down
            };
            if (w % 2 == 0 && h % 2 == 0) targets.push_back({w / 2, h / 2});  // exactly half
            for (const cv::Size target : targets) {
                const cv::Mat expected = placedByOpenCv(picture, o, target);
                const bool margins = o.x1 || o.x2 || o.y1 || o.y2;
                const cv::Mat resized = margins ? cv::Mat() : resizedByOpenCv(picture, target);
                for (const int threads : {1, 8}) {
                    const testsupport::ScopedThreads scoped(threads);
                    const std::string what = "picture " + std::to_string(picture.cols) + "x" +
                                             std::to_string(picture.rows) + " type " + std::to_string(picture.type()) +
                                             " margins " + std::to_string(o.x1) + "," + std::to_string(o.x2) + "," +
                                             std::to_string(o.y1) + "," + std::to_string(o.y2) + " onto " +
                                             std::to_string(target.width) + "x" + std::to_string(target.height) +
                                             " threads " + std::to_string(threads);
                    qxalgo::Image placed = imageOf(picture);
                    Export::placeOnExportCanvas(placed, o, target);
                    const cv::Mat made = qxalgo::decodeImage(placed, -1);
                    ASSERT_EQ(made.type(), CV_8UC3) << what;
                    ASSERT_EQ(made.size(), target) << what;
                    EXPECT_EQ(cv::norm(made, expected, cv::NORM_INF), 0.0) << what;
                    ++checked;
                    if (margins) continue;
                    // Without margins the picture resized as it is (8-bit colour as its levels
                    // times 255).
                    qxalgo::Image straight = imageOf(picture);
                    ASSERT_TRUE(Export::resizeOntoExportCanvas(straight, target, true)) << what;
                    const cv::Mat direct = qxalgo::decodeImage(straight, -1);
                    ASSERT_EQ(direct.size(), target) << what;
                    EXPECT_EQ(cv::norm(direct, resized, cv::NORM_INF), 0.0) << what;
                }
            }
        }
    }
    EXPECT_GT(checked, 700);
}

TEST(ImageExportLayout, LargeCanvasIsTheSameOnOneThreadAndOnEight) {
    // Large enough to be cut into several bands of rows, each resampling its own rows.
    const cv::Mat colour = randomPicture(613, 457, CV_8UC3, 31);
    const cv::Mat grey = randomPicture(701, 523, CV_16UC1, 32);
    struct Case {
        const cv::Mat* picture;
        Export::Offset offset;
        cv::Size target;
    };
    for (const Case& c : {Case{&colour, {4, 4, 17, 17}, {1203, 983}}, Case{&colour, {0, 9, 30, 0}, {600, 700}},
                          Case{&grey, {0, 0, 0, 0}, {1111, 1001}}, Case{&grey, {2, 2, 2, 2}, {690, 515}}}) {
        const cv::Mat expected = placedByOpenCv(*c.picture, c.offset, c.target);
        for (const int threads : {1, 8}) {
            const testsupport::ScopedThreads scoped(threads);
            qxalgo::Image placed = imageOf(*c.picture);
            Export::placeOnExportCanvas(placed, c.offset, c.target);
            EXPECT_EQ(cv::norm(qxalgo::decodeImage(placed, -1), expected, cv::NORM_INF), 0.0)
                << c.target << " threads " << threads;
            if (c.picture->depth() != CV_16U) continue;
            qxalgo::Image straight = imageOf(*c.picture);
            ASSERT_TRUE(Export::resizeOntoExportCanvas(straight, c.target));
            EXPECT_EQ(cv::norm(qxalgo::decodeImage(straight, -1), resizedByOpenCv(*c.picture, c.target),
                               cv::NORM_INF),
                      0.0)
                << c.target << " threads " << threads;
        }
    }
}

TEST(ImageExportLayout, EverySixteenBitLevelAndEveryMidpointBroughtToEightBitsAsOpenCvBringsThem) {
    // Every level: a picture of all 65536 levels resized to its own size keeps its levels,
    // each brought to 8 bits as saturate_cast<uint8_t>(level * (1 / 255.f)).
    cv::Mat every(256, 256, CV_16UC1);
    for (int level = 0; level < 65536; ++level) every.at<uint16_t>(level / 256, level % 256) = static_cast<uint16_t>(level);
    qxalgo::Image same = imageOf(every);
    ASSERT_TRUE(Export::resizeOntoExportCanvas(same, every.size()));
    const cv::Mat made = qxalgo::decodeImage(same, -1);
    ASSERT_EQ(made.type(), CV_8UC3);
    for (int level = 0; level < 65536; ++level) {
        const uint8_t want = cv::saturate_cast<uint8_t>(static_cast<float>(level) * static_cast<float>(1.0 / 255.0));
        const cv::Vec3b got = made.at<cv::Vec3b>(level / 256, level % 256);
        ASSERT_EQ(got, cv::Vec3b(want, want, want)) << level;
    }
    // Every level halfway to the next one, across and down: shrunk to a quarter, each
    // result is the mean of the two middle pixels of four, so the 16-bit rounding meets
    // every tie (to even, as resize rounds).
    cv::Mat pairs = testsupport::everyLevelBesideTheNext();
    cv::Mat turned;
    cv::transpose(pairs, turned);
    for (const cv::Mat* picture : {&pairs, &turned}) {
        const cv::Size target(256, 256);
        qxalgo::Image shrunk = imageOf(*picture);
        ASSERT_TRUE(Export::resizeOntoExportCanvas(shrunk, target));
        EXPECT_EQ(cv::norm(qxalgo::decodeImage(shrunk, -1), resizedByOpenCv(*picture, target), cv::NORM_INF), 0.0);
    }
}

TEST(ImageExportLayout, ObjectsMoveByTheLeftAndTopMarginsAndScale) {
    const Export::Offset offset{10, 99, 20, 99};
    const Export::scaleRatio ratio = ratioOf(0.5, 2.0);
    std::vector<Export::ROI> frames = {frameAt(0, 0, 100, 50)};
    frames[0].y3 = 5;
    std::vector<std::vector<Export::BandLane2D>> lanes(1, std::vector<Export::BandLane2D>(1));
    lanes[0][0].lane.x1 = 31;
    lanes[0][0].lane.y1 = 1;
    lanes[0][0].lane.x2 = -13;
    lanes[0][0].lane.y2 = 40;
    lanes[0][0].lane.width = 7;
    lanes[0][0].bands.resize(1);
    lanes[0][0].bands[0].x1 = 25;
    lanes[0][0].bands[0].y2 = 30;
    lanes[0][0].bands[0].channel = 3;
    Export::TPNExportInfo tpn;
    tpn.referenceLane.areas.resize(1);
    tpn.referenceLane.areas[0].laneVolBottom.x2 = 1;
    tpn.excludedLanes.areas.resize(1);
    tpn.excludedLanes.areas[0].laneVolTop.y1 = 3;

    Export::scaleAnalysisObject(frames, lanes, tpn, ratio, offset);
    // x: (x + 10) * 0.5 truncated toward zero; y: (y + 20) * 2.
    EXPECT_EQ(frames[0].x1, 5);
    EXPECT_EQ(frames[0].x2, 55);
    EXPECT_EQ(frames[0].x3, 30);
    EXPECT_EQ(frames[0].y3, 50);
    EXPECT_EQ(frames[0].y4, 140);
    EXPECT_EQ(lanes[0][0].lane.x1, 20);
    EXPECT_EQ(lanes[0][0].lane.x2, -1);  // -1.5 truncates toward zero
    EXPECT_EQ(lanes[0][0].lane.y1, 42);
    EXPECT_EQ(lanes[0][0].lane.width, 7);
    EXPECT_EQ(lanes[0][0].bands[0].x1, 17);
    EXPECT_EQ(lanes[0][0].bands[0].y2, 100);
    EXPECT_EQ(lanes[0][0].bands[0].channel, 3);
    EXPECT_EQ(tpn.referenceLane.areas[0].laneVolBottom.x2, 5);
    EXPECT_EQ(tpn.excludedLanes.areas[0].laneVolTop.y1, 46);

    std::vector<Export::MarkerMap> markers(1);
    markers[0][5.0f] = {Export::MarkerPoint{4, 4}, Export::MarkerPoint{100, 100}};
    Export::scaleMarkerObject(markers, ratio, offset, 0.43, 1);
    EXPECT_EQ(markers[0][5.0f][0].x, 7);
    EXPECT_EQ(markers[0][5.0f][0].y, 48);
    EXPECT_EQ(markers[0][5.0f][1].x, 100);  // only the first point moves

    std::vector<Export::AnnotationGroup> groups(1);
    groups[0].annotations.resize(1);
    groups[0].annotations[0].roi = Export::Annotation::Roi{2, 4, 6, 8};
    Export::updateAnnotationGroupRoi(groups, offset, ratio);
    EXPECT_EQ(groups[0].annotations[0].roi.x1, 6);
    EXPECT_EQ(groups[0].annotations[0].roi.x2, 7);
    EXPECT_EQ(groups[0].annotations[0].roi.y1, 52);
    EXPECT_EQ(groups[0].annotations[0].roi.y2, 56);

    // Far request coordinates never leave the coordinate limit.
    std::vector<Export::ROI> far = {frameAt(INT_MAX, INT_MIN, 0, 0)};
    std::vector<std::vector<Export::BandLane2D>> noLanes;
    Export::TPNExportInfo noTpn;
    Export::scaleAnalysisObject(far, noLanes, noTpn, ratioOf(1, 1), Export::Offset{INT_MAX, 0, 0, 0});
    EXPECT_EQ(far[0].x1, 1 << 20);
    EXPECT_EQ(far[0].y1, -(1 << 20));
}

TEST(ImageExportLayout, CircleRadiiScaleByTheGeometricMeanOfTheRatios) {
    struct Case {
        double rw, rh;
        int radius;
    };
    for (const Case& c : {Case{1, 1, 10}, Case{2, 2, 20}, Case{2, 0.5, 10}, Case{0.5, 0.5, 5}}) {
        std::vector<Export::Region2D> regions(1);
        regions[0].circle_radius = 10;
        regions[0].x = 4;
        regions[0].y = 6;
        regions[0].x1 = 1;
        regions[0].y2 = 3;
        regions[0].channel = 2;
        Export::scaleRegions(regions, ratioOf(c.rw, c.rh), Export::Offset{1, 0, 2, 0});
        EXPECT_EQ(regions[0].circle_radius, c.radius) << c.rw << " " << c.rh;
        EXPECT_EQ(regions[0].x, static_cast<int>(5 * c.rw));
        EXPECT_EQ(regions[0].y, static_cast<int>(8 * c.rh));
        EXPECT_EQ(regions[0].x1, static_cast<int>(2 * c.rw));
        EXPECT_EQ(regions[0].y2, static_cast<int>(5 * c.rh));
        EXPECT_EQ(regions[0].channel, 2);
    }
}

TEST(ImageExportLayout, ScaleRatioFromTheMarginedPictureToTheExport) {
    const Export::scaleRatio r = Export::calculateScaleRatio(dim(300, 100), dim(140, 40), Export::Offset{5, 5, 5, 5});
    EXPECT_DOUBLE_EQ(r.width, 2.0);
    EXPECT_DOUBLE_EQ(r.height, 2.0);
}

TEST(ImageExportLayout, MarkerLabelGapIsHalfADigitAtTheLabelFont) {
    for (const auto& c : std::vector<std::pair<double, int>>{{0.2, 1}, {0.43, 1}, {1.72, 4}, {3.5, 8}})
        EXPECT_EQ(Export::markerLabelGap(c.first, c.second), measured("0", c.first, c.second).width / 2) << c.first;
    // A font no picture can show leaves no gap.
    for (const double unusable : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e9})
        EXPECT_EQ(Export::markerLabelGap(unusable, 1), 0) << unusable;
}


// One export's geometry against the hand computation: the requested box is cm x dpi / 2.54
// pixels each way, narrowed on one side to the picture's aspect, and the pictures are made
// at that size truncated; the fonts and strokes follow the export's geometric mean side s
// (font 0.43 s / 1000, at least 0.2; font stroke trunc(s / 1000) and line trunc(s / 700),
// at least 1). The picture written by the export has exactly the planned size.
TEST(ImageExportLayout, PlanHoldsTheExportSizeOfTheHandComputationAndThePictureWrittenHasIt) {
    struct Case {
        double widthCm, heightCm;
        unsigned dpi;
        int cols, rows;         // the capture
        double boxW, boxH;      // cm x dpi / 2.54
        int width, height;      // the picture
        double fontScale;
        int fontThickness, lineThickness;
    };
    const std::vector<Case> cases{
        // 12 x 9 cm at 300 dpi, a 4:3 capture fills the box.
        {12, 9, 300, 80, 60, 1417.3228346456692, 1062.992125984252, 1417, 1062, 0.5277981594717759, 1, 1},
        // One column, 8.5 cm wide at 1200 dpi: the height follows the 2:1 capture.
        {8.5, 20, 1200, 80, 40, 4015.748031496063, 9448.818897637795, 4015, 2007, 1.22101194578118, 2, 4},
        // 72 dpi: the font stops at its smallest size.
        {10, 10, 72, 80, 40, 283.46456692913387, 283.46456692913387, 283, 141, 0.2, 1, 1},
        // A wide box: the width follows the height.
        {18, 6, 300, 80, 40, 2125.984251968504, 708.6614173228346, 1417, 708, 0.4309453926286518, 1, 1},
        // A DPI beyond the int range counts as itself (the request's 2e-6 cm is the float
        // nearest to it, 1.99999999495e-6).
        {2e-6, 2e-6, 3000000000u, 80, 40, 2362.204718445455, 2362.204718445455, 2362, 1181, 0.7182423192343653, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.widthCm) + " x " + std::to_string(c.heightCm) + " cm at " +
                     std::to_string(c.dpi));
        const Export::ExportAttributes a = sized(c.widthCm, c.heightCm, c.dpi);
        const Export::imgDim box = Export::requestedExportBox(a);
        EXPECT_NEAR(box.width, c.boxW, 1e-9);
        EXPECT_NEAR(box.height, c.boxH, 1e-9);

        const Export::ExportPlan plan =
            Export::planExportOf(a, dim(c.cols, c.rows), dim(c.cols, c.rows), Export::Offset(), {});
        EXPECT_EQ(plan.canvas, cv::Size(c.width, c.height));
        EXPECT_EQ(static_cast<int>(plan.exportSize.width), c.width);
        EXPECT_EQ(static_cast<int>(plan.exportSize.height), c.height);
        EXPECT_NEAR(plan.ratio.width, plan.exportSize.width / c.cols, 1e-12);
        EXPECT_NEAR(plan.fontScale, c.fontScale, 1e-9);
        EXPECT_EQ(plan.fontThickness, c.fontThickness);
        EXPECT_EQ(plan.lineThickness, c.lineThickness);

        // The export itself, from a capture of one channel of that shape.
        testsupport::TempDir folder;
        testsupport::writeTiff(folder.file("ch0.tif"), cv::Mat(c.rows, c.cols, CV_16UC1, cv::Scalar(20000)));
        Export::ImagePara para;
        para.b = 999;
        para.backgroundDetection = "white";
        Export::ExportAttributes request = a;
        request.format = 1;
        std::vector<std::vector<Export::BandLane2D>> lanes;
        ASSERT_EQ(Export::runImageExport(folder.path(), folder.path(), lanes, {}, {para}, request,
                                         qxalgo::ImageMode_Chemi, {}, false, {0}, {}, Export::TPNExportInfo(), {},
                                         {}, "Linux"),
                  "");
        const cv::Mat written = cv::imread(folder.path() + "/output/ch0.png", cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.size(), cv::Size(c.width, c.height));
        const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/export-layout";
        std::filesystem::create_directories(dir);
        cv::imwrite(dir + "/plan-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png", written);
    }
}

}  // namespace

TEST(ImageExportLayout, LabelMarginsSettleWithinHalfThePictureAndWhatTheyLeaveOutIsFittedInside) {
    // A 200 x 150 capture at 7 x 5.5 cm, 72 dpi, a region in its bottom-right corner named
    // with 1 to 60 letters, and a marker weight of 39 digits at its left edge. The margins
    // never pass half the capture's side (the gel keeps half the picture each way); the
    // labels are then placed at the final plan and each one left outside the picture is
    // fitted in: its ink box as fitted lies inside the picture, off its outermost pixels.
    const Export::ExportAttributes attributes = sized(7.0f, 5.5f, 72);
    const Export::imgDim capture = dim(200, 150);
    int cut = 0;
    for (int length = 1; length <= 60; ++length) {
        SCOPED_TRACE(length);
        Export::ExportLabels labels;
        labels.regionNames = true;
        labels.weights = true;
        Export::Region2D region;
        region.x1 = 180;
        region.y1 = 145;
        region.x2 = 199;
        region.y2 = 149;
        region.refName = std::string(static_cast<std::size_t>(length), 'n');
        labels.regions = {region};
        labels.markers.resize(1);
        labels.markers[0][3.4e38f] = {Export::MarkerPoint{2, 75}};
        Export::Offset offset;
        Export::fitLabelsInMargins(offset, attributes, capture, capture, labels);
        EXPECT_LE(offset.x1, 100);
        EXPECT_LE(offset.x2, 100);
        EXPECT_LE(offset.y1, 75);
        EXPECT_LE(offset.y2, 75);

        Export::ExportTextCache text;
        const Export::ExportTextCache::Scope scope(&text);
        const Export::ExportPlan plan = Export::planExportAt(attributes, capture, capture, offset, {});
        Export::fitLabelsInPicture(plan, labels);
        const cv::Rect picture(1, 1, plan.canvas.width - 2, plan.canvas.height - 2);
        for (const Export::PlacedLabel& label : Export::placeLabels(plan, labels)) {
            const Export::FittedLabel* fit = Export::fittedLabel(label.id);
            ASSERT_NE(fit, nullptr);
            if (fit->lines.empty()) continue;  // left out
            const cv::Rect ink = label.inkAt(fit->lines, fit->fontScale, fit->thickness) + fit->shift;
            EXPECT_EQ(ink & picture, ink) << label.what << " " << ink;
            // What is cut ends with the ellipsis the label font can draw.
            if (fit->lines.front() != label.fit.lines.front()) {
                ++cut;
                EXPECT_EQ(fit->lines.front().substr(fit->lines.front().size() - 3), "...");
            }
        }
    }
    // The weight never fits whole at this size; the longer names do not either.
    EXPECT_GT(cut, 60);
}
