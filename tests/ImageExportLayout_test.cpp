// Layout of the export pictures: the boxes of measured labels.

#include "ImageExport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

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

}  // namespace
