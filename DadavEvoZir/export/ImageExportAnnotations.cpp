// Frame and lane name labels and the user's text, box, arrow and line annotations, drawn
// onto an export picture after the layout has widened and scaled it.
//
// Text is drawn on a separate black layer the size of the picture, turned about the text's
// centre and laid over the picture, so that a turned text keeps its letters upright
// relative to its own baseline.

#include "ImageEnhancement.h"
#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "PixelGeometry.h"
#include "RuvezUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace Export {

namespace {

using drawinglimits::drawableFontScale;
using drawinglimits::pixelPoint;
using drawinglimits::strokeThickness;
using drawinglimits::textThickness;
using qxalgo::pixelgeometry::clampToPixel;
using qxalgo::pixelgeometry::truncToPixel;

constexpr int kLineAntiAliased = 16;

// A name whose layer would be longer than this is longer than any picture holds.
constexpr std::int64_t kMaxLaneLayerSide = std::int64_t(1) << 15;

bool hasFill(const std::string& fillColor) {
    return !fillColor.empty() && !RuvezUtil::isEqualIgnoreCase(fillColor, NoFillColor);
}

void drawLabelText(cv::Mat& picture, const std::string& text, cv::Point origin, const cv::Scalar& colour,
                   double fontScale, int thickness) {
    if (!drawableFontScale(fontScale)) return;
    drawText(picture, text, origin, colour, fontScale, textThickness(thickness));
}

}  // namespace

// Turns the text layer about its centre and moves that centre to `centre` of the picture.
namespace {

// The layer turned by angle about its centre, and the rectangle of a picture of the given
// size its pixels land on when that centre moves to (centreX, centreY).
struct TurnedLayer {
    cv::Mat pixels;
    cv::Point origin;  // where the turned layer's pixel (0, 0) lands
    cv::Rect target;   // the part of the picture it covers
};

TurnedLayer turnLayer(const cv::Mat& layer, cv::Rect ink, float angle, std::int64_t centreX, std::int64_t centreY,
                      cv::Size size) {
    // The layer is black but for its text, and black turns into black and adds nothing to
    // the picture: only the ink and its surroundings are worth turning and composing (the
    // result is the same as turning and composing it all).
    TurnedLayer turned;
    const cv::Rect picture(0, 0, size.width, size.height);
    if (std::fabs(static_cast<double>(angle)) < qxalgo::ImageEnhancement::kUnturnedAngle) {
        // The turned layer moves by whole pixels, where the bilinear weights of a warp are
        // exactly 1 and 0: the move is a copy.
        const cv::Point origin(clampToPixel(centreX - layer.cols / 2), clampToPixel(centreY - layer.rows / 2));
        turned.pixels = layer(ink);
        turned.origin = origin + ink.tl();
        turned.target = cv::Rect(turned.origin, ink.size()) & picture;
        return turned;
    }
    // Turned, the layer is larger than the picture; of it only the part around the ink
    // that lands on the picture is made.
    const cv::Size whole = qxalgo::ImageEnhancement::turnedSize(layer.size(), static_cast<double>(angle));
    const cv::Point origin(clampToPixel(centreX - whole.width / 2), clampToPixel(centreY - whole.height / 2));
    const cv::Rect onPicture = (picture - origin) & cv::Rect(cv::Point(0, 0), whole);
    cv::Rect at;
    turned.pixels =
        qxalgo::ImageEnhancement::turnContentOnCanvas(layer, static_cast<double>(angle), 0.0, ink, onPicture, at);
    turned.origin = origin + at.tl();
    turned.target = cv::Rect(turned.origin, turned.pixels.size()) & picture;
    return turned;
}

}  // namespace

cv::Rect overlayTurnedText(const cv::Mat& layer, float angle, std::int64_t centreX, std::int64_t centreY,
                           cv::Mat& picture) {
    if (std::fabs(static_cast<double>(angle)) < qxalgo::ImageEnhancement::kUnturnedAngle ||
        picture.type() != CV_8UC3) {
        const cv::Rect ink = inkBounds(layer);
        const TurnedLayer turned = turnLayer(layer, ink, angle, centreX, centreY, picture.size());
        if (!turned.target.empty())
            overlayTextPart(turned.pixels(turned.target - turned.origin), picture, turned.target);
        return ink;
    }
    // The turned ink's bounding box is mostly black (a row of names along a diagonal turns
    // into a large square): only the pixels near the turned bands of ink are made and
    // composed, in disjoint rectangles. A black pixel of the turned layer leaves the picture
    // as it is, so the picture is the same as with the whole turned layer composed.
    constexpr int kInkBand = 16;
    std::vector<cv::Rect> bands;
    const cv::Rect ink = inkBands(layer, kInkBand, bands);
    // (An angle that is no number is rejected here, ink or not.)
    const cv::Size whole = qxalgo::ImageEnhancement::turnedSize(layer.size(), static_cast<double>(angle));
    if (ink.empty()) return ink;
    const cv::Point origin(clampToPixel(centreX - whole.width / 2), clampToPixel(centreY - whole.height / 2));
    const cv::Rect onPicture = (cv::Rect(0, 0, picture.cols, picture.rows) - origin) & cv::Rect(cv::Point(0, 0), whole);
    for (const qxalgo::ImageEnhancement::TurnedPart& part : qxalgo::ImageEnhancement::turnPatchesOnCanvas(
             layer, static_cast<double>(angle), 0.0, bands, onPicture)) {
        overlayTextPart(part.pixels, picture, part.at + origin);
    }
    return ink;
}

namespace {

// The black layers the texts of one drawAllAnnotation call are drawn on: one layer of the
// picture's size, made once and cleared after each text where that text left ink, instead
// of a fresh picture-sized layer for every text.
class TextLayers {
public:
    TextLayers() : outer_(current_) { current_ = this; }
    ~TextLayers() { current_ = outer_; }
    TextLayers(const TextLayers&) = delete;
    TextLayers& operator=(const TextLayers&) = delete;

    // A black layer of the given size: the spare one within a call, else a new one.
    static cv::Mat black(cv::Size size) {
        if (!current_) return cv::Mat(size, CV_8UC3, cv::Scalar());
        cv::Mat& spare = current_->spare_;
        if (spare.size() != size || spare.type() != CV_8UC3) spare = cv::Mat(size, CV_8UC3, cv::Scalar());
        return spare;
    }
    // The layer is black again once its ink is cleared.
    static void done(cv::Mat& layer, cv::Rect ink) {
        if (current_ && layer.data == current_->spare_.data && !ink.empty()) layer(ink).setTo(cv::Scalar());
    }

private:
    static thread_local TextLayers* current_;
    TextLayers* outer_;
    cv::Mat spare_;
};

thread_local TextLayers* TextLayers::current_ = nullptr;

}  // namespace

namespace {

// Where the lines of a text annotation and its fill stand when its block's unturned
// top-left corner is at (left, top); the block turns about (left + halfW, top + halfH).
struct TextBlock {
    int halfW = 0;
    int halfH = 0;
    std::vector<cv::Point> origins;  // of each line's baseline
};

TextBlock layOutTextBlock(const std::vector<std::string>& lines, std::int64_t left, std::int64_t top,
                          double fontScale, int thickness) {
    TextBlock block;
    const cv::Size letter = cv::getTextSize("A", cvcompat::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &baseline);
    getAnnotationTextCenter(lines, block.halfW, block.halfH, fontScale, thickness);
    const int x = truncToPixel(static_cast<double>(left) + 0.3 * letter.width);
    double y = static_cast<double>(top + letter.height) + 0.6 * letter.height;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const int baselineY = truncToPixel(y);
        block.origins.emplace_back(x, baselineY);
        y = static_cast<double>(baselineY) + letter.height + 5.0 * fontScale;
    }
    return block;
}

}  // namespace

bool textAnnotationFont(const Annotation& annotation, scaleRatio ratio, double& fontScale, int& thickness) {
    if (hasUsableTextSize(annotation, ratio)) calculateTextAnnotationFontSetting(annotation, ratio, fontScale, thickness);
    // A text size no picture can hold is not measured either: OpenCV's measurement
    // overflows for it.
    if (!drawableFontScale(fontScale)) return false;
    textAnnotationSizeForBox(annotation, fontScale, thickness);
    return true;
}

cv::Mat placeTextLayer(const cv::Mat& layer, float angle, std::int64_t centreX, std::int64_t centreY, cv::Size size) {
    const TurnedLayer turned = turnLayer(layer, inkBounds(layer), angle, centreX, centreY, size);
    cv::Mat placed(size, turned.pixels.type(), cv::Scalar::all(0));
    if (!turned.target.empty()) turned.pixels(turned.target - turned.origin).copyTo(placed(turned.target));
    return placed;
}

namespace {

// Every frame name, lane name and annotation of one picture, the names at the label font.
void drawAnnotationsAt(qxalgo::Image& picture, const std::vector<AnnotationGroup>& groups,
                       const std::vector<std::vector<BandLane2D>>& frameLanes, const std::vector<ROI>& frames,
                       int channel, scaleRatio ratio, double labelScale, int labelThickness, int lineThickness,
                       const std::vector<std::string>& hiddenLabels) {
    int arrived = 0;
    cv::Mat mat = pictureToDrawOn(picture, arrived);
    const TextLayers layers;
    RuvezUtil::print("roi_list.size", static_cast<int>(frames.size()));

    // A label the export fitted into the picture is drawn as fitted (see fitLabelsInPicture).
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const ROI& frame = frames[k];
        if (findInVector(hiddenLabels, frame.uid).first) continue;
        const FittedLabel* fit = fittedLabel({LabelKind::frameName, static_cast<int>(k), 0});
        if (fit && fit->lines.empty()) continue;
        const std::string& text = fit ? fit->lines.front() : frame.annotateText;
        const double scale = fit ? fit->fontScale : labelScale;
        const int thickness = fit ? fit->thickness : labelThickness;
        drawLabelText(mat, text, frameNameOrigin(frame, text, scale, thickness), hex2bgr(annotationDefaultColor),
                      scale, thickness);
    }

    for (std::size_t k = 0; k < frameLanes.size(); ++k) {
        // Each name is drawn on its own (see drawAnnotationLaneList), in its own font.
        for (std::size_t j = 0; j < frameLanes[k].size(); ++j) {
            const BandLane2D& bandLane = frameLanes[k][j];
            if (findInVector(hiddenLabels, bandLane.lane.uid).first) continue;
            const FittedLabel* fit =
                fittedLabel({LabelKind::laneName, static_cast<int>(k), static_cast<int>(j)});
            if (fit && fit->lines.empty()) continue;
            const std::string& text = fit ? fit->lines.front() : bandLane.lane.annotateText;
            const double scale = fit ? fit->fontScale : labelScale;
            const int thickness = fit ? fit->thickness : labelThickness;
            drawAnnotationLaneList(mat,
                                   {getAnnotationObject(bandLane.lane.x1, bandLane.lane.y1, Offset(), kLaneNameAngle,
                                                        text, scale, thickness)},
                                   scale, thickness);
        }
    }

    for (std::size_t k = 0; k < groups.size(); ++k) {
        const AnnotationGroup& group = groups[k];
        if (channel != -1 && group.channel != channel) continue;
        for (std::size_t j = 0; j < group.annotations.size(); ++j) {
            const Annotation& annotation = group.annotations[j];
            const FittedLabel* fit =
                RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeText)
                    ? fittedLabel({LabelKind::textAnnotation, static_cast<int>(k), static_cast<int>(j)})
                    : nullptr;
            if (!fit) {
                drawAnnotation(mat, annotation, ratio, lineThickness, labelScale, labelThickness);
                continue;
            }
            if (fit->lines.empty()) continue;
            Annotation written = annotation;
            written.text = fit->lines;
            drawAnnotationText(mat, written, ratio, fit->fontScale, fit->thickness);
        }
    }

    storeDrawnPicture(std::move(mat), arrived, picture);
}

}  // namespace

void drawAllAnnotation(qxalgo::Image& picture, std::vector<AnnotationGroup> groups,
                       std::vector<std::vector<BandLane2D>> frameLanes, std::vector<ROI> frames, Offset /*offset*/,
                       int channel, scaleRatio ratio, double fontScale, int fontThickness, int lineThickness,
                       std::vector<std::string> hiddenLabels) {
    // Labels follow the text size the user chose for annotations.
    double labelScale = fontScale;
    int labelThickness = fontThickness;
    laneLabelFont(groups, ratio, labelScale, labelThickness);
    drawAnnotationsAt(picture, groups, frameLanes, frames, channel, ratio, labelScale, labelThickness, lineThickness,
                      hiddenLabels);
}

void drawAllAnnotation(qxalgo::Image& picture, const std::vector<AnnotationGroup>& groups,
                       const std::vector<std::vector<BandLane2D>>& frameLanes, const std::vector<ROI>& frames,
                       int channel, const ExportPlan& plan, const std::vector<std::string>& hiddenLabels) {
    drawAnnotationsAt(picture, groups, frameLanes, frames, channel, plan.ratio, plan.labelScale, plan.labelThickness,
                      plan.lineThickness, hiddenLabels);
}

void drawAnnotation(cv::Mat& picture, Annotation annotation, scaleRatio ratio, int lineThickness, double labelScale,
                    int labelThickness) {
    if (RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeText)) {
        double fontScale = labelScale;
        int thickness = labelThickness;
        if (!textAnnotationFont(annotation, ratio, fontScale, thickness)) return;
        drawAnnotationText(picture, annotation, ratio, fontScale, thickness);
    } else if (RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeShape)) {
        drawAnnotationBox(picture, annotation, lineThickness);
    } else if (RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeArrow)) {
        drawAnnotationArrow(picture, annotation, lineThickness, arrowHeadLength(picture.size()));
    } else if (RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeLine)) {
        drawAnnotationLine(picture, annotation, lineThickness);
    }
}

cv::Rect textAnnotationInk(Annotation annotation, scaleRatio ratio, double labelScale, int labelThickness) {
    double fontScale = labelScale;
    int thickness = labelThickness;
    if (!textAnnotationFont(annotation, ratio, fontScale, thickness)) return cv::Rect();
    return textBlockInk(annotation, fontScale, thickness);
}

cv::Rect textBlockInk(const Annotation& annotation, double fontScale, int thickness) {
    if (annotation.text.empty() || !drawableFontScale(fontScale)) return cv::Rect();
    thickness = textThickness(thickness);
    const std::int64_t left = annotation.roi.x1;
    const std::int64_t top = annotation.roi.y1;
    const TextBlock block = layOutTextBlock(annotation.text, left, top, fontScale, thickness);
    const cv::Point pivot = pixelPoint(left + block.halfW, top + block.halfH);
    cv::Rect ink;
    for (std::size_t k = 0; k < annotation.text.size(); ++k) {
        ink |= textInkBox(annotation.text[k], block.origins[k], fontScale, thickness, annotation.angle, pivot);
    }
    return ink;
}

void drawAnnotationText(cv::Mat& picture, Annotation annotation, scaleRatio /*ratio*/, double fontScale,
                        int thickness) {
    if (annotation.text.empty() || !drawableFontScale(fontScale)) return;
    thickness = textThickness(thickness);

    cv::Mat layer = TextLayers::black(picture.size());
    const std::int64_t halfLayerW = layer.cols / 2;
    const std::int64_t halfLayerH = layer.rows / 2;

    // The block is laid out around the layer's centre, then moved so that its unturned
    // top-left corner lies on the annotation's (x1, y1).
    int halfW = 0;
    int halfH = 0;
    getAnnotationTextCenter(annotation.text, halfW, halfH, fontScale, thickness);
    const std::int64_t left = halfLayerW - halfW;
    const std::int64_t top = halfLayerH - halfH;
    if (hasFill(annotation.fillColor)) {
        const std::int64_t boxW = static_cast<std::int64_t>(annotation.roi.x2) - annotation.roi.x1;
        const std::int64_t boxH = static_cast<std::int64_t>(annotation.roi.y2) - annotation.roi.y1;
        cv::rectangle(layer, pixelPoint(left, top), pixelPoint(left + boxW, top + boxH),
                      hex2bgr(annotation.fillColor), -1, cvcompat::LINE_8, 0);
    }

    const cv::Scalar colour = hex2bgr(annotation.textColor);
    const TextBlock block = layOutTextBlock(annotation.text, left, top, fontScale, thickness);
    for (std::size_t k = 0; k < annotation.text.size(); ++k) {
        drawText(layer, annotation.text[k], block.origins[k], colour, fontScale, thickness);
    }

    const cv::Rect ink = overlayTurnedText(layer, annotation.angle, static_cast<std::int64_t>(halfW) + annotation.roi.x1,
                                           static_cast<std::int64_t>(halfH) + annotation.roi.y1, picture);
    TextLayers::done(layer, ink);
}

void drawAnnotationBox(cv::Mat& picture, Annotation annotation, int thickness) {
    const cv::Point from = pixelPoint(annotation.roi.x1, annotation.roi.y1);
    const cv::Point to = pixelPoint(annotation.roi.x2, annotation.roi.y2);
    if (hasFill(annotation.fillColor)) {
        cv::rectangle(picture, from, to, hex2bgr(annotation.fillColor), -1, kLineAntiAliased, 0);
    }
    cv::rectangle(picture, from, to, hex2bgr(annotation.textColor), strokeThickness(thickness), kLineAntiAliased, 0);
}

double arrowHeadLength(cv::Size picture) {
    // The strokes are one pixel per 700 of the picture's geometric mean size (the line
    // thickness of the export), the head 18 strokes long.
    constexpr double kHead = 18.0;
    constexpr double kStrokeEvery = 700.0;
    constexpr double kShortest = 5.0;
    const double size = std::sqrt(static_cast<double>(picture.width) * static_cast<double>(picture.height));
    return std::max(kShortest, kHead * size / kStrokeEvery);
}

void drawAnnotationArrow(cv::Mat& picture, Annotation annotation, int thickness, double headLength) {
    const cv::Scalar colour = hex2bgr(annotation.textColor);
    const int stroke = strokeThickness(thickness);
    const std::int64_t x1 = clampToPixel(annotation.roi.x1);
    const std::int64_t y1 = clampToPixel(annotation.roi.y1);
    const std::int64_t x2 = clampToPixel(annotation.roi.x2);
    const std::int64_t y2 = clampToPixel(annotation.roi.y2);
    const cv::Point tip = pixelPoint(x2, y2);
    cv::line(picture, pixelPoint(x1, y1), tip, colour, stroke, kLineAntiAliased, 0);

    const double theta = static_cast<double>(std::atan2(static_cast<float>(y2 - y1), static_cast<float>(x2 - x1)));
    // A length that is no number draws no head, as a head of length 0 would.
    const double length = std::isfinite(headLength) ? headLength : 0.0;
    const double halfAngle = 0.628318530718;  // 36 degrees
    const cv::Point first = pixelPoint(x2 - truncToPixel(length * std::cos(theta - halfAngle)),
                                       y2 - truncToPixel(length * std::sin(theta - halfAngle)));
    // The second stroke truncates after the subtraction, unlike the first.
    const cv::Point second = pixelPoint(x2 - truncToPixel(length * std::cos(theta + halfAngle)),
                                        truncToPixel(static_cast<double>(y2) - length * std::sin(theta + halfAngle)));
    cv::line(picture, first, tip, colour, stroke, kLineAntiAliased, 0);
    cv::line(picture, second, tip, colour, stroke, kLineAntiAliased, 0);
}

void drawAnnotationLine(cv::Mat& picture, Annotation annotation, int thickness) {
    cv::line(picture, pixelPoint(annotation.roi.x1, annotation.roi.y1), pixelPoint(annotation.roi.x2, annotation.roi.y2),
             hex2bgr(annotation.textColor), strokeThickness(thickness), kLineAntiAliased, 0);
}

void drawAnnotationLaneList(cv::Mat& picture, std::vector<Annotation> labels, double fontScale, int thickness) {
    if (!drawableFontScale(fontScale)) return;
    const int t = textThickness(thickness);
    // Each name is written on a layer of its own, just large enough to hold it with its
    // start at the layer's centre, and turned about that start on its lane's corner: a
    // name is placed the same way however far its lane is from any other, and the layers
    // stay the size of one name.
    for (const Annotation& label : labels) {
        const std::string& text = label.text.at(0);  // a label without a line is refused
        if (text.empty()) continue;
        const cv::Size size = calculateTextSize(text, fontScale, t);
        const std::int64_t descent = std::max(baseline, 0);
        const std::int64_t pad = 2 * static_cast<std::int64_t>(t) + 4;
        const std::int64_t halfW = static_cast<std::int64_t>(size.width) + pad;
        const std::int64_t halfH = std::max<std::int64_t>(size.height + (size.height + 3) / 4, descent) + pad;
        if (2 * halfW > kMaxLaneLayerSide || 2 * halfH > kMaxLaneLayerSide) continue;
        cv::Mat layer(static_cast<int>(2 * halfH), static_cast<int>(2 * halfW), CV_8UC3, cv::Scalar());
        drawText(layer, text, cv::Point(layer.cols / 2, layer.rows / 2), hex2bgr(label.textColor), fontScale, t);
        overlayTurnedText(layer, label.angle, label.roi.x1, label.roi.y1, picture);
    }
}

}  // namespace Export
