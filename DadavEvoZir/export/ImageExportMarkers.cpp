// Molecular-weight labels: each marker weight written left of its frame at the height of
// its marker band, with a short tick pointing at the band.
#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "PixelGeometry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>

namespace Export {

namespace {

using qxalgo::pixelgeometry::truncToPixel;

// A whole number of any size as decimal digits. Weights come from requests as floats, so
// they can be far beyond the int range.
std::string wholeNumberText(double wholeValue) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0f", wholeValue);
    return digits;
}

}  // namespace

std::string getMarkerWeightText(float weight) {
    const float magnitude = std::fabs(weight);
    const std::string integerPart = wholeNumberText(std::trunc(static_cast<double>(magnitude)));
    const float fraction = weight - std::trunc(weight);
    if (fraction == 0.0f) return integerPart;

    std::ostringstream stream;
    stream << std::fabs(fraction);
    std::string word;
    std::istringstream(stream.str()) >> word;
    // Six significant digits write a tiny fraction in exponent form and round one just
    // below 1 up to "1"; cutting such a word would label 100.0001 as "100.918" and
    // 2.9999998 as "2". The nearest whole weight is what the label means then.
    if (word.compare(0, 2, "0.") != 0) return wholeNumberText(std::round(static_cast<double>(magnitude)));

    std::size_t kept = 0;
    if (word.size() < 5)
        kept = word.size() - 1;
    else
        kept = word[4] == '0' ? 3 : 4;
    return integerPart + word.substr(1, kept);
}

int markerLabelGap(double fontScale, int thickness) {
    if (!drawinglimits::drawableFontScale(fontScale)) return 0;
    return cv::getTextSize("0", cvcompat::FONT_HERSHEY_SIMPLEX, fontScale, drawinglimits::textThickness(thickness),
                           &baseline)
               .width /
           2;
}

MarkerLabelPlace markerLabelPlace(const std::string& text, MarkerPoint point, scaleRatio ratio, double fontScale,
                                  int thickness) {
    MarkerLabelPlace place;
    // A label too large for any picture is not measured: it is left out.
    if (drawinglimits::drawableFontScale(fontScale)) {
        place.textSize = calculateTextSize(text, fontScale, drawinglimits::textThickness(thickness));
    }
    const std::int64_t x = point.x;
    const std::int64_t y = point.y;
    const std::int64_t tickY = y + truncToPixel(2.0 * ratio.height);
    const std::int64_t tickFar = x - truncToPixel(13.0 * ratio.width);
    place.tickNear = drawinglimits::pixelPoint(x - truncToPixel(3.0 * ratio.width), tickY);
    place.tickFar = drawinglimits::pixelPoint(tickFar, tickY);
    // The measured width is already in pixels of this picture: it is not scaled again.
    const std::int64_t end = tickFar - markerLabelGap(fontScale, thickness);
    place.textOrigin = drawinglimits::pixelPoint(end - place.textSize.width, y + truncToPixel(5.0 * ratio.height));
    return place;
}

void drawMarkerWeights(qxalgo::Image& image, std::vector<MarkerMap> markers, scaleRatio ratio, double fontScale,
                       int fontThickness) {
    int arrived = 0;
    cv::Mat picture = pictureToDrawOn(image, arrived);
    const cv::Scalar colour = hex2bgr(annotationDefaultColor);

    // Layout can hand down any thickness and scale: OpenCV refuses strokes thinner than one
    // pixel, and a label too large for any picture is left out rather than measured.
    const int textThickness = drawinglimits::textThickness(fontThickness);
    const int tickThickness = drawinglimits::strokeThickness(fontThickness);
    const bool labelsDrawable = drawinglimits::drawableFontScale(fontScale);

    for (std::size_t k = 0; k < markers.size(); ++k) {
        int j = 0;
        for (const auto& entry : markers[k]) {
            const std::string text = getMarkerWeightText(entry.first);
            const MarkerPoint& point = entry.second.at(0);
            const MarkerLabelPlace place = markerLabelPlace(text, point, ratio, fontScale, fontThickness);
            // A label the export fitted into the picture is drawn as fitted (see
            // fitLabelsInPicture); the tick stays.
            const FittedLabel* fit = fittedLabel({LabelKind::markerWeight, static_cast<int>(k), j++});
            if (!fit) {
                if (labelsDrawable) drawText(picture, text, place.textOrigin, colour, fontScale, textThickness);
            } else if (!fit->lines.empty() && drawinglimits::drawableFontScale(fit->fontScale)) {
                const std::string& fitted = fit->lines.front();
                const MarkerLabelPlace at = markerLabelPlace(fitted, point, ratio, fit->fontScale, fit->thickness);
                drawText(picture, fitted, at.textOrigin, colour, fit->fontScale,
                         drawinglimits::textThickness(fit->thickness));
            }
            drawLine(picture, place.tickNear, place.tickFar, annotationDefaultColor, tickThickness, cvcompat::LINE_AA);
        }
    }

    storeDrawnPicture(std::move(picture), arrived, image);
}

}  // namespace Export
