// The user's quantification regions drawn onto one channel's export picture, in colours
// chosen against the picture's brightness so that they stay visible on black and on white.

#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "PixelGeometry.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace Export {

namespace {

using drawinglimits::drawableFontScale;
using drawinglimits::pixelPoint;
using drawinglimits::strokeThickness;
using drawinglimits::textThickness;
using qxalgo::pixelgeometry::clampToPixel;
using qxalgo::pixelgeometry::roundToPixel;

constexpr int kLineAntiAliased = 16;
constexpr double kBrightGrey = 128.0;
constexpr double kDarknessMargin = 0.1;

void drawRegionLabel(cv::Mat& picture, const std::string& text, cv::Point origin, const cv::Scalar& colour,
                     double fontScale, int thickness) {
    if (text.empty() || !drawableFontScale(fontScale)) return;
    drawText(picture, text, origin, colour, fontScale, textThickness(thickness));
}

// The regions of the channel, each in the given colours or, without them, in those
// chosen from the picture as drawn so far.
void drawRegions(qxalgo::Image& image, const std::vector<Region2D>& regions, int channel, double fontScale,
                 int fontThickness, int lineThickness, const RegionColours* colours) {
    int arrived = 0;
    cv::Mat picture = pictureToDrawOn(image, arrived);

    const int thickness = strokeThickness(lineThickness);
    for (std::size_t k = 0; k < regions.size(); ++k) {
        const Region2D& region = regions[k];
        if (region.channel != channel) continue;
        cv::Scalar outline;
        cv::Scalar label;
        if (colours) {
            outline = colours->outline;
            label = colours->label;
        } else {
            getRegionColor(picture, outline, label);
        }
        // A name the export fitted into the picture is drawn as fitted (see
        // fitLabelsInPicture); one on the white margin in the colour for bright pictures.
        const FittedLabel* fit = fittedLabel({LabelKind::regionName, static_cast<int>(k), 0});
        if (!fit) {
            drawRegionLabel(picture, region.refName, regionNameOrigin(region, fontScale, fontThickness), label,
                            fontScale, fontThickness);
        } else if (!fit->lines.empty()) {
            Region2D named = region;
            named.refName = fit->lines.front();
            drawRegionLabel(picture, named.refName,
                            regionNameOrigin(named, fit->fontScale, fit->thickness) + fit->shift,
                            fit->onMargin ? hex2bgr(whiteBgRegionName) : label, fit->fontScale, fit->thickness);
        }
        if (!region.circle_b) {
            cv::rectangle(picture, pixelPoint(region.x1, region.y1), pixelPoint(region.x2, region.y2), outline,
                          thickness, kLineAntiAliased, 0);
            continue;
        }
        // A negative radius describes no circle; OpenCV would refuse it.
        if (region.circle_radius >= 0) {
            cv::circle(picture, pixelPoint(region.x, region.y), clampToPixel(region.circle_radius), outline,
                       thickness, kLineAntiAliased, 0);
        }
    }

    storeDrawnPicture(std::move(picture), arrived, image);
}

}  // namespace

void drawRegionList(qxalgo::Image& image, std::vector<Region2D> regions, int channel, double fontScale,
                    int fontThickness, int lineThickness) {
    drawRegions(image, regions, channel, fontScale, fontThickness, lineThickness, nullptr);
}

void drawRegionList(qxalgo::Image& image, const std::vector<Region2D>& regions, int channel, double fontScale,
                    int fontThickness, int lineThickness, const RegionColours& colours) {
    drawRegions(image, regions, channel, fontScale, fontThickness, lineThickness, &colours);
}

RegionColours regionColoursOf(const cv::Mat& capture) {
    // The outline stands on the gel, and a gel is mostly its background: the whole
    // capture's darkness is that of the background the outlines are seen against. The
    // white margins and the lines drawn on the export picture are no part of it.
    RegionColours colours;
    getRegionColor(capture, colours.outline, colours.label);
    return colours;
}

cv::Point regionNameOrigin(const Region2D& region, double fontScale, int thickness) {
    // A rectangle's name stands on its top-left corner, five pixels above the edge.
    if (!region.circle_b) return pixelPoint(clampToPixel(region.x1), static_cast<std::int64_t>(clampToPixel(region.y1)) - 5);
    int textWidth = 0;
    if (drawableFontScale(fontScale)) textWidth = calculateTextSize(region.refName, fontScale, textThickness(thickness)).width;
    const double x = clampToPixel(region.x);
    const double y = clampToPixel(region.y);
    // (x - d, y - d) is the circle's upper-left point on the diagonal; the label's
    // baseline sits one pixel above it, most of the label to its left.
    const double d = static_cast<double>(region.circle_radius) / 1.4142135623730951;
    return cv::Point(roundToPixel(x - d - 0.7 * textWidth - 1.0), roundToPixel(y - d - 1.0));
}

void getRegionColor(cv::Mat picture, cv::Scalar& outline, cv::Scalar& label) {
    if (isDarkImage(picture)) {
        outline = hex2bgr(blackBgRegion);
        label = hex2bgr(blackBgRegionName);
    } else {
        outline = hex2bgr(whiteBgRegion);
        label = hex2bgr(whiteBgRegionName);
    }
}

bool isDarkImage(cv::Mat picture) {
    cv::Mat grey;
    imgConvertTo(picture, grey, 8, 1);
    const double n = static_cast<double>(static_cast<std::int64_t>(grey.rows) * grey.cols);
    cv::Mat bright;
    cv::threshold(grey, bright, kBrightGrey, 255.0, cvcompat::THRESH_BINARY);
    const double b = static_cast<double>(cv::countNonZero(bright));
    // Dark when fewer than 45 % of the pixels are brighter than mid-grey.
    return (b - (n - b)) / n + kDarknessMargin < 0.0;
}

}  // namespace Export
