// Frames, lanes and bands drawn onto one channel's export picture.

#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "PixelGeometry.h"
#include "RuvezUtil.h"

#include <cstdint>
#include <string>
#include <vector>
#include <utility>

namespace Export {

namespace {

using drawinglimits::drawableFontScale;
using drawinglimits::pixelPoint;
using drawinglimits::strokeThickness;
using drawinglimits::textThickness;
using qxalgo::pixelgeometry::clampToPixel;
using qxalgo::pixelgeometry::truncToPixel;

// The line type handed to OpenCV's line, polyline and rectangle calls; 16 is OpenCV's anti-aliased
// line type.
constexpr int kLineAntiAliased = 16;

// Request coordinates are brought into the coordinate limit once, so that every product
// and difference below fits in 64 bits.
std::int64_t coord(int value) { return clampToPixel(value); }

// A font scale that cannot be drawn measures as zero, matching drawLabel, which then draws
// nothing. Offsets built from this size then hold only their padding.
cv::Size measureText(const std::string& text, double fontScale, int thickness) {
    if (!drawableFontScale(fontScale)) return cv::Size(0, 0);
    return calculateTextSize(text, fontScale, textThickness(thickness));
}

// Empty text and undrawable scales are skipped. The thickness is brought into 0 .. kMaxThickness
// before OpenCV sees it.
void drawLabel(cv::Mat& picture, const std::string& text, cv::Point origin, const cv::Scalar& colour,
               double fontScale, int thickness) {
    if (text.empty() || !drawableFontScale(fontScale)) return;
    drawText(picture, text, origin, colour, fontScale, textThickness(thickness));
}

// A band counts when it belongs to this channel and 1 - band_s_x is at most the threshold. For
// example, threshold 0.5 keeps bands with band_s_x of 0.5 or more. Both channel numbers are
// compared as 64-bit values.
bool isCounted(const Band2D& band, unsigned int channel, float threshold) {
    return static_cast<std::int64_t>(band.channel) == static_cast<std::int64_t>(channel) &&
           1.0 - band.band_s_x <= static_cast<double>(threshold);
}

// A quadratic Bezier curve from p0 to p2 that passes through `middle` at its half: the
// control point is 2 * middle - (p0 + p2) / 2.
void drawBentEdge(cv::Mat& picture, std::int64_t x1, std::int64_t x2, std::int64_t y, std::int64_t middleX,
                  std::int64_t middleY, const cv::Scalar& colour, int thickness) {
    const cv::Point p0 = pixelPoint(x1, y);
    const cv::Point p2 = pixelPoint(x2, y);
    // Both ends share y, so their midpoint's y is y itself. For example, ends (0, 10) and (100,
    // 10) with middle (50, 30) give q = (50, 50). At t = 0.5 the curve's y is 0.25*10 + 0.5*50 +
    // 0.25*10 = 30, the middle.
    const cv::Point q = pixelPoint(2 * middleX - (x1 + x2) / 2, 2 * middleY - y);

    std::vector<cv::Point2f> samples;
    samples.reserve(1001);
    // t advances in double and is stored back as float, giving about the 1001 samples reserved for
    // t = 0, 0.001, ..., 1.
    for (float t = 0.0f; t <= 1.0f; t = static_cast<float>(static_cast<double>(t) + 0.001)) {
        const float a = (1.0f - t) * (1.0f - t);
        const float b = 2.0f * (1.0f - t) * t;
        const float c = t * t;
        samples.emplace_back(a * static_cast<float>(p0.x) + b * static_cast<float>(q.x) + c * static_cast<float>(p2.x),
                             a * static_cast<float>(p0.y) + b * static_cast<float>(q.y) + c * static_cast<float>(p2.y));
    }
    cv::Mat rounded;
    // The samples, seen as a two-channel float matrix, are rounded to whole pixels. They are then
    // read back as cv::Point for polylines.
    cv::Mat(samples).convertTo(rounded, CV_32S);
    std::vector<cv::Point> points(rounded.begin<cv::Point>(), rounded.end<cv::Point>());
    // Open curve: the last sample is not joined back to the first.
    cv::polylines(picture, points, false, colour, thickness, kLineAntiAliased, 0);
}

// The frame's left and right sides are straight verticals from y1 to y2. The top edge runs at y1
// and bends through (x3, y3) unless y3 equals y1; the bottom edge does the same at y2 through (x4,
// y4). The label "F<index + 1>" goes above and to the left of the frame's top-left corner.
void drawFrame(cv::Mat& picture, ROI frame, size_t index, scaleRatio ratio, double fontScale, int fontThickness,
               int lineThickness) {
    // Outlines stay two pixels inside the left and top and four inside the right and bottom
    // border, so that a frame covering the whole picture remains visible.
    const std::int64_t x1 = std::max<std::int64_t>(coord(frame.x1), 2);
    const std::int64_t y1 = std::max<std::int64_t>(coord(frame.y1), 2);
    const std::int64_t y3 = std::max<std::int64_t>(coord(frame.y3), 2);
    const std::int64_t x2 = std::min<std::int64_t>(coord(frame.x2), static_cast<std::int64_t>(picture.cols) - 4);
    const std::int64_t y2 = std::min<std::int64_t>(coord(frame.y2), static_cast<std::int64_t>(picture.rows) - 4);
    const std::int64_t y4 = std::min<std::int64_t>(coord(frame.y4), static_cast<std::int64_t>(picture.rows) - 4);
    // x3 and x4 only steer the curves' middles, so they are not kept off the border.
    const std::int64_t x3 = coord(frame.x3);
    const std::int64_t x4 = coord(frame.x4);

    const cv::Scalar colour = hex2bgr(frameColor);
    const std::string label = "F" + std::to_string(index + 1);
    const Offset off = getFrameNumberOffset(label, ratio, fontScale, fontThickness);
    const cv::Size textSize = measureText(label, fontScale, fontThickness);
    // The offset is the padding plus the text size, so the label ends 5 * ratio.width left of x1,
    // with its baseline 5 * ratio.height above y1. At ratio 1 and a text 30 wide, it spans x1 - 35
    // .. x1 - 5.
    const cv::Point labelAt = pixelPoint(x1 - off.x1, y1 - off.y1 + textSize.height);
    drawLabel(picture, label, labelAt, colour, fontScale, fontThickness);

    RuvezUtil::print("drawLaneBands::FrameNumberOffset.x1", off.x1);
    RuvezUtil::print("drawLaneBands::FrameNumberOffset.y1", off.y1);
    RuvezUtil::print("drawLaneBands::textSize.width", textSize.width);
    RuvezUtil::print("drawLaneBands::textSize.height", textSize.height);
    RuvezUtil::print("drawLaneBands::text position x", labelAt.x);
    RuvezUtil::print("drawLaneBands::text position y", labelAt.y);
    RuvezUtil::print("drawLaneBands::roi.x1", static_cast<int>(x1));

    const int thickness = strokeThickness(lineThickness);
    cv::line(picture, pixelPoint(x1, y1), pixelPoint(x1, y2), colour, thickness, kLineAntiAliased, 0);
    cv::line(picture, pixelPoint(x2, y1), pixelPoint(x2, y2), colour, thickness, kLineAntiAliased, 0);
    // Equal heights mean a straight edge; otherwise the edge bends through the frame's middle
    // point.
    if (y3 == y1) {
        cv::line(picture, pixelPoint(x1, y3), pixelPoint(x2, y3), colour, thickness, kLineAntiAliased, 0);
    } else {
        drawBentEdge(picture, x1, x2, y1, x3, y3, colour, thickness);
    }
    if (y4 == y2) {
        cv::line(picture, pixelPoint(x1, y4), pixelPoint(x2, y4), colour, thickness, kLineAntiAliased, 0);
    } else {
        drawBentEdge(picture, x1, x2, y2, x4, y4, colour, thickness);
    }
}

// The shown number is one-based and summed in 64 bits. It is placed 2 * ratio.width right of and
// 15 * ratio.height below the lane's top point.
void drawLaneNumber(cv::Mat& picture, cv::Point top, int laneIndex, scaleRatio ratio, double fontScale,
                    int fontThickness) {
    const std::string number = std::to_string(static_cast<std::int64_t>(laneIndex) + 1);
    const cv::Point at = pixelPoint(static_cast<std::int64_t>(top.x) + truncToPixel(2.0 * ratio.width),
                                    static_cast<std::int64_t>(top.y) + truncToPixel(15.0 * ratio.height));
    drawLabel(picture, number, at, hex2bgr(laneColor), fontScale, fontThickness);
}

// Only counted bands are numbered, from 1, so the numbers skip filtered bands. Each number's
// baseline sits 2 * ratio.height above its box.
void drawBandBoxes(cv::Mat& picture, const std::vector<Band2D>& bands, unsigned int channel, float threshold,
                   scaleRatio ratio, double fontScale, int fontThickness, int lineThickness) {
    const cv::Scalar colour = hex2bgr(bandColor);
    const int above = truncToPixel(2.0 * ratio.height);
    int n = 1;
    for (const Band2D& band : bands) {
        if (!isCounted(band, channel, threshold)) continue;
        drawLabel(picture, std::to_string(n), pixelPoint(coord(band.x1), coord(band.y1) - above), colour,
                  fontScale, fontThickness);
        cv::rectangle(picture, pixelPoint(coord(band.x1), coord(band.y1)), pixelPoint(coord(band.x2), coord(band.y2)),
                      colour, strokeThickness(lineThickness), kLineAntiAliased, 0);
        ++n;
    }
}

}  // namespace

void drawLaneBands(qxalgo::Image& image, std::vector<std::vector<BandLane2D>> frameLanes, std::vector<ROI> frames,
                   unsigned int channel, scaleRatio ratio, TPNExportInfo tpn, double fontScale, int fontThickness,
                   int lineThickness) {
    // `arrived` is set by pictureToDrawOn and must reach storeDrawnPicture unchanged, which writes
    // the drawn picture back into image.
    int arrived = 0;
    cv::Mat picture = pictureToDrawOn(image, arrived);

    // Frames are drawn first, so lanes and bands are drawn over them.
    for (size_t i = 0; i < frames.size(); ++i) {
        drawFrame(picture, frames[i], i, ratio, fontScale, fontThickness, lineThickness);
    }

    bool tpnChannel = false;
    for (const int32_t c : tpn.channels) {
        if (static_cast<std::int64_t>(c) == static_cast<std::int64_t>(channel)) tpnChannel = true;
    }

    for (size_t f = 0; f < frameLanes.size(); ++f) {
        // at() throws std::out_of_range when there are more lane lists than frames.
        const ROI& frame = frames.at(f);
        // Without a sensitivity for this channel the threshold is 0.5. Otherwise the sensitivity
        // is read as a percentage: 70 gives 0.7.
        float threshold = 0.5f;
        if (channel < frame.sensitivity.size()) {
            threshold = static_cast<float>(frame.sensitivity[channel].value) / 100.0f;
        }
        const std::vector<BandLane2D>& lanes = frameLanes[f];
        for (size_t l = 0; l < lanes.size(); ++l) {
            const BandLane2D& bandLane = lanes[l];
            const cv::Point top = pixelPoint(coord(bandLane.lane.x1), coord(bandLane.lane.y1));
            const cv::Point bottom = pixelPoint(coord(bandLane.lane.x2), coord(bandLane.lane.y2));
            const int laneIndex = static_cast<int>(l);
            // A lane's TPN role is checked as normalised, then reference, then excluded; the first
            // match decides. The found index selects that role's area, and at() throws if the
            // areas list is shorter. Roles apply only on a channel listed in tpn.channels; every
            // other lane is drawn with its bands.
            const std::pair<bool, int> normalised = findInVector(tpn.normalizeLanes.uids, bandLane.lane.uid);
            const std::pair<bool, int> reference = findInVector(tpn.referenceLane.uids, bandLane.lane.uid);
            const std::pair<bool, int> excluded = findInVector(tpn.excludedLanes.uids, bandLane.lane.uid);
            if (tpnChannel && normalised.first) {
                drawLVALane(picture, top, bottom, laneIndex, ratio,
                            tpn.normalizeLanes.areas.at(static_cast<size_t>(normalised.second)), fontScale,
                            fontThickness, "normalized", lineThickness);
            } else if (tpnChannel && reference.first) {
                drawLVALane(picture, top, bottom, laneIndex, ratio,
                            tpn.referenceLane.areas.at(static_cast<size_t>(reference.second)), fontScale,
                            fontThickness, "reference", lineThickness);
            } else if (tpnChannel && excluded.first) {
                drawLVALane(picture, top, bottom, laneIndex, ratio,
                            tpn.excludedLanes.areas.at(static_cast<size_t>(excluded.second)), fontScale,
                            fontThickness, "excluded", lineThickness);
            } else {
                drawLane(picture, bandLane.bands, top, bottom, channel, threshold, laneIndex, ratio, fontScale,
                         fontThickness, lineThickness);
                drawBandBoxes(picture, bandLane.bands, channel, threshold, ratio, fontScale, fontThickness,
                              lineThickness);
            }
        }
    }

    storeDrawnPicture(std::move(picture), arrived, image);
}

// The lane line is drawn in pieces that stop at each counted band's top and resume at its bottom,
// so the line does not cross the band boxes.
void drawLane(cv::Mat& picture, std::vector<Band2D> bands, cv::Point top, cv::Point bottom, unsigned int channel,
              float threshold, int laneIndex, scaleRatio ratio, double fontScale, int fontThickness,
              int lineThickness) {
    drawLaneNumber(picture, top, laneIndex, ratio, fontScale, fontThickness);

    const std::int64_t topX = coord(top.x);
    const std::int64_t topY = coord(top.y);
    const std::int64_t bottomX = coord(bottom.x);
    const std::int64_t bottomY = coord(bottom.y);

    // A lane whose ends lie at one height gives no x for a band's height: it is one line.
    if (bottomY == topY) {
        drawLine(picture, pixelPoint(topX, topY), pixelPoint(bottomX, bottomY), strokeThickness(lineThickness));
        return;
    }
    // The lane's x at height y, by 64-bit integer interpolation that truncates toward zero. Top
    // (10, 0) and bottom (20, 100) give xAt(40) = 14.
    const auto xAt = [&](std::int64_t y) { return topX + (bottomX - topX) * (y - topY) / (bottomY - topY); };

    std::int64_t penX = topX;
    std::int64_t penY = topY;
    // Bands are taken in list order. A band whose top is not below the pen draws nothing but still
    // moves the pen to its bottom. For the lane above and one band from 40 to 60, the pieces are
    // (10, 0)-(14, 40) and then (16, 60)-(20, 100).
    for (const Band2D& band : bands) {
        if (!isCounted(band, channel, threshold)) continue;
        const std::int64_t bandTop = coord(band.y1);
        const std::int64_t bandBottom = coord(band.y2);
        if (bandTop > penY) {
            drawLine(picture, pixelPoint(penX, penY), pixelPoint(xAt(bandTop), bandTop), strokeThickness(lineThickness));
        }
        penX = xAt(bandBottom);
        penY = bandBottom;
    }
    if (penY < bottomY) {
        drawLine(picture, pixelPoint(penX, penY), pixelPoint(bottomX, bottomY), strokeThickness(lineThickness));
    }
}

// An excluded lane is only a grey line. A normalised or reference lane also gets two brackets from
// its area: the upper bar with ticks pointing down and the lower bar with ticks pointing up.
void drawLVALane(cv::Mat& picture, cv::Point top, cv::Point bottom, int laneIndex, scaleRatio ratio, LVA area,
                 double fontScale, int fontThickness, std::string laneKind, int lineThickness) {
    drawLaneNumber(picture, top, laneIndex, ratio, fontScale, fontThickness);

    if (laneKind == "excluded") {
        drawLine(picture, top, bottom, excludedLaneColor, strokeThickness(lineThickness), kLineAntiAliased);
        return;
    }
    const std::string& colour = laneKind == "reference" ? referenceLaneColor : laneColor;
    drawLine(picture, top, bottom, colour, strokeThickness(lineThickness), kLineAntiAliased);

    // Brackets are one pixel thicker than the lane line and still within the stroke limits.
    const int bracket = strokeThickness(static_cast<std::int64_t>(lineThickness) + 1);
    // The ticks are vertical but follow the horizontal ratio, as they always have.
    const std::int64_t d = truncToPixel(5.0 * ratio.width);
    const auto& upper = area.laneVolTop;
    const auto& lower = area.laneVolBottom;
    drawLine(picture, pixelPoint(coord(upper.x1), coord(upper.y1)), pixelPoint(coord(upper.x2), coord(upper.y2)),
             colour, bracket, kLineAntiAliased);
    drawLine(picture, pixelPoint(coord(upper.x1), coord(upper.y1)), pixelPoint(coord(upper.x1), coord(upper.y1) + d),
             colour, bracket, kLineAntiAliased);
    drawLine(picture, pixelPoint(coord(upper.x2), coord(upper.y2)), pixelPoint(coord(upper.x2), coord(upper.y2) + d),
             colour, bracket, kLineAntiAliased);
    drawLine(picture, pixelPoint(coord(lower.x1), coord(lower.y1)), pixelPoint(coord(lower.x2), coord(lower.y2)),
             colour, bracket, kLineAntiAliased);
    drawLine(picture, pixelPoint(coord(lower.x1), coord(lower.y1)), pixelPoint(coord(lower.x1), coord(lower.y1) - d),
             colour, bracket, kLineAntiAliased);
    drawLine(picture, pixelPoint(coord(lower.x2), coord(lower.y2)), pixelPoint(coord(lower.x2), coord(lower.y2) - d),
             colour, bracket, kLineAntiAliased);
}

// Returns how far the frame label reaches left of and above the frame's corner, in export pixels:
// a padding of 5 scaled pixels plus the measured text size. calculateOffsetForFrameName divides it
// by the ratio to get capture pixels. An undrawable scale leaves only the padding.
Offset getFrameNumberOffset(std::string label, scaleRatio ratio, double fontScale, int thickness) {
    const cv::Size size = measureText(label, fontScale, thickness);
    const int across = truncToPixel(5.0 * ratio.width);
    const int down = truncToPixel(5.0 * ratio.height);
    RuvezUtil::print("scaleAxis(5, scale_ratio.width )", across);
    RuvezUtil::print("scaleAxis(5, scale_ratio.height)", down);
    RuvezUtil::print("scale_ratio.width", ratio.width);
    RuvezUtil::print("scale_ratio.height", ratio.height);
    Offset offset;
    // Sums are made in 64 bits and clamped, so a huge text size cannot overflow the int fields.
    offset.x1 = clampToPixel(static_cast<std::int64_t>(across) + size.width);
    offset.y1 = clampToPixel(static_cast<std::int64_t>(down) + size.height);
    return offset;
}

}  // namespace Export
