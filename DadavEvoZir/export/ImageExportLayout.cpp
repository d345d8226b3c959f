// Layout of the export pictures: text boxes of labels.

#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "PixelGeometry.h"

#include <cmath>
#include <cstdint>

namespace Export {

AnnotationROIDto getAnnotationRoi(int x, int y, float angle, std::string text, double fontScale, int thickness) {
    cv::Size size(0, 0);
    if (drawinglimits::drawableFontScale(fontScale)) {
        size = cv::getTextSize(text, cvcompat::FONT_HERSHEY_SIMPLEX, fontScale, drawinglimits::textThickness(thickness),
                               &baseline);
    }
    const double theta = static_cast<double>(angle) * 3.14159265359 / 180.0;
    // The box runs along the baseline from (x, y) and up by the text height at its end;
    // positive angles rise to the right because y grows downwards.
    AnnotationROIDto box;
    box.x1 = x;
    box.y1 = y;
    box.x2 = qxalgo::pixelgeometry::truncToPixel(x + size.width * std::cos(theta));
    box.y2 = qxalgo::pixelgeometry::truncToPixel(y - size.width * std::sin(theta) - size.height);
    return box;
}

Annotation getAnnotationObject(int x, int y, Offset /*offset*/, float angle, std::string text, double fontScale,
                               int thickness) {
    const AnnotationROIDto box = getAnnotationRoi(x, y, angle, text, fontScale, thickness);
    Annotation label;
    label.angle = angle;
    label.roi.x1 = box.x1;
    label.roi.x2 = box.x2;
    label.roi.y1 = box.y1;
    label.roi.y2 = box.y2;
    label.text = {text};
    label.exportTextSize = 16;
    label.type = AnnotationTypeText;
    label.textColor = annotationDefaultColor;
    return label;
}

}  // namespace Export
