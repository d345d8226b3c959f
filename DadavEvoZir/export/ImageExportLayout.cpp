// Layout of the export pictures: text boxes of labels, the margins that labels, annotations
// and marker weights need, the white border, the size in centimetres at a DPI, and the
// moving and scaling of every drawn object into the export picture.

#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "ImageExportUnicodeText.h"
#include "ExactResample.h"
#include "Exception.h"
#include "Image.h"
#include "PixelGeometry.h"
#include "RuvezUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Export {

namespace {

using qxalgo::pixelgeometry::clampToPixel;
using qxalgo::pixelgeometry::kCoordinateLimit;
using qxalgo::pixelgeometry::truncToPixel;

// Text at a font scale no picture can hold measures nothing, as it is never drawn.
cv::Size measureLabel(const std::string& text, double fontScale, int thickness) {
    if (!drawinglimits::drawableFontScale(fontScale)) return cv::Size(0, 0);
    return calculateTextSize(text, fontScale, drawinglimits::textThickness(thickness));
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// A request coordinate moved by a margin and scaled into the export picture.
int moveAndScale(int value, int margin, double ratio) {
    const std::int64_t moved = static_cast<std::int64_t>(value) + margin;
    return truncToPixel(static_cast<double>(moved) * ratio);
}


const std::string kSizeNotValid = "ERROR! Export image size is not valid";

// The widest margin on each side of a picture side that keeps the gel at least half the
// export picture along it.
std::int64_t halfSide(double side) {
    if (!(side >= 0.0)) return 0;
    return static_cast<std::int64_t>(std::min(std::floor(side / 2.0), static_cast<double>(kCoordinateLimit)));
}

}  // namespace

void checkExportImageSize(double width, double height) {
    // Every comparison is false for NaN, so it fails the test too.
    const bool valid = width >= 1.0 && height >= 1.0 && width <= kCoordinateLimit && height <= kCoordinateLimit;
    if (!valid) QX_THROW(-7, kSizeNotValid);
}

imgDim centimetresAtDpi(double widthCm, double heightCm, double dpi) {
    // An inch is 2.54 cm by definition.
    return imgDim{dpi * widthCm / 2.54, heightCm * dpi / 2.54};
}

imgDim requestedExportBox(const ExportAttributes& attributes) {
    return centimetresAtDpi(attributes.width, attributes.height, attributes.dpi);
}

void checkRequestedExportSize(const ExportAttributes& attributes) {
    const imgDim box = requestedExportBox(attributes);
    checkExportImageSize(box.width, box.height);
}

void checkExportPictureSize(imgDim exportSize) {
    // The pictures are made at the truncated size; their pixel count is bounded like that
    // of a picture file, so that no export asks for more memory than a capture may take.
    const double pixels = std::trunc(exportSize.width) * std::trunc(exportSize.height);
    if (!(pixels <= static_cast<double>(kMaxExportPixels))) QX_THROW(-7, kSizeNotValid);
}

void checkMarginedSize(const Offset& offset, imgDim imageSize) {
    const bool margins = offset.x1 >= 0 && offset.x2 >= 0 && offset.y1 >= 0 && offset.y2 >= 0;
    const double width = static_cast<double>(offset.x1) + imageSize.width + offset.x2;
    const double height = static_cast<double>(offset.y1) + imageSize.height + offset.y2;
    if (!margins) QX_THROW(-7, kSizeNotValid);
    checkExportImageSize(width, height);
}

AnnotationROIDto getAnnotationRoi(int x, int y, float angle, std::string text, double fontScale, int thickness) {
    const cv::Size size = measureLabel(text, fontScale, thickness);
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


void getMinMaxOffset(Offset& offset, AnnotationROIDto box, imgDim imageSize) {
    const std::int64_t width = truncToPixel(imageSize.width);
    const std::int64_t height = truncToPixel(imageSize.height);
    const std::int64_t left = std::min<std::int64_t>(box.x1, box.x2) - 5;
    const std::int64_t top = std::min<std::int64_t>(box.y1, box.y2) - 5;
    const std::int64_t right = std::max<std::int64_t>(box.x1, box.x2) + 5 - width;
    const std::int64_t bottom = std::max<std::int64_t>(box.y1, box.y2) + 5 - height;
    offset.x1 = clampToPixel(std::min<std::int64_t>(offset.x1, left));
    offset.y1 = clampToPixel(std::min<std::int64_t>(offset.y1, top));
    offset.x2 = clampToPixel(std::max<std::int64_t>(offset.x2, right));
    offset.y2 = clampToPixel(std::max<std::int64_t>(offset.y2, bottom));
}

void getTextAnnotationOffset(Offset& offset, Annotation annotation, imgDim imageSize, double fontScale,
                             int thickness) {
    int x = annotation.roi.x1;
    int y = annotation.roi.y1;
    for (const std::string& line : annotation.text) {
        const AnnotationROIDto box = getAnnotationRoi(x, y, annotation.angle, line, fontScale, thickness);
        getMinMaxOffset(offset, box, imageSize);
        // The next line sits on top of this one.
        y = box.y2;
    }
}

namespace {

// Overhangs become a border of equal width on both sides of each axis, 2 pixels wider.
void normaliseOffset(Offset& offset) {
    const std::int64_t m = std::max(magnitude(offset.x1), magnitude(offset.x2)) + 2;
    const std::int64_t n = std::max(magnitude(offset.y1), magnitude(offset.y2)) + 2;
    offset.x1 = offset.x2 = clampToPixel(m);
    offset.y1 = offset.y2 = clampToPixel(n);
}

}  // namespace

void getOffsetForAspectRatio(Offset& offset, imgDim imageSize) {
    const double w = imageSize.width;
    const double h = imageSize.height;
    if (!(w > 0.0 && h > 0.0 && std::isfinite(w) && std::isfinite(h))) return;
    const double step = w / h;
    const double needed = static_cast<double>(offset.x1) + offset.x2 + w;
    double height = std::max(h, static_cast<double>(offset.y1) + offset.y2 + h);
    double width = step * height;
    // Margins near the coordinate limit on a very tall picture would take billions of
    // single steps; jump most of the way, the last steps are taken one by one as usual.
    const double target = std::max(needed, w);
    const double remaining = (target - width) / step;
    if (remaining > 1e6) {
        const double jump = std::floor(remaining) - 2.0;
        width += jump * step;
        height += jump;
    }
    while (width < needed || width < w) {
        width += step;
        height += 1.0;
    }
    offset.x1 = offset.x2 = truncToPixel(width - w) / 2;
    offset.y1 = offset.y2 = truncToPixel(height - h) / 2;
}

void calculateOffset(std::vector<AnnotationGroup> groups, std::vector<std::vector<BandLane2D>> frameLanes,
                     std::vector<ROI> frames, Offset& offset, imgDim imageSize, double fontScale, int thickness) {
    for (const AnnotationGroup& group : groups) {
        for (const Annotation& annotation : group.annotations) {
            if (RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeText)) {
                // The last text annotation's size is the one the labels below are measured
                // in; a text without a usable size is written, and measured, in theirs.
                if (hasUsableTextSize(annotation, scaleRatio{1.0, 1.0})) {
                    int base = 0;
                    const cv::Size letter = cv::getTextSize("A", cvcompat::FONT_HERSHEY_SIMPLEX, 1.0, 1, &base);
                    fontScale = static_cast<double>(annotation.exportTextSize) / letter.height;
                    thickness = qxalgo::pixelgeometry::saturateToInt(std::ceil(fontScale));
                }
                getTextAnnotationOffset(offset, annotation, imageSize, fontScale, thickness);
            } else if (RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeShape) ||
                       RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeArrow) ||
                       RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeLine)) {
                AnnotationROIDto box;
                box.x1 = annotation.roi.x1;
                box.x2 = annotation.roi.x2;
                box.y1 = annotation.roi.y1;
                box.y2 = annotation.roi.y2;
                getMinMaxOffset(offset, box, imageSize);
            }
        }
    }
    for (const ROI& frame : frames) {
        const cv::Size size = measureLabel(frame.annotateText, fontScale, thickness);
        const int below = clampToPixel(static_cast<std::int64_t>(frame.y2) + size.height + 5);
        getMinMaxOffset(offset, getAnnotationRoi(frame.x1, below, 0.0f, frame.annotateText, fontScale, thickness),
                        imageSize);
    }
    for (const std::vector<BandLane2D>& lanes : frameLanes) {
        for (const BandLane2D& lane : lanes) {
            getMinMaxOffset(offset,
                            getAnnotationRoi(lane.lane.x1, lane.lane.y1, 45.0f, lane.lane.annotateText, fontScale,
                                             thickness),
                            imageSize);
        }
    }
    normaliseOffset(offset);
    getOffsetForAspectRatio(offset, imageSize);
}

void calculateOffsetForFrameName(std::vector<ROI> frames, Offset& offset, imgDim imageSize, scaleRatio ratio,
                                 double fontScale, int thickness) {
    RuvezUtil::print("calculating frame name offset");
    for (const ROI& frame : frames) {
        const Offset label = getFrameNumberOffset("F88", ratio, fontScale, thickness);
        const std::int64_t left = static_cast<std::int64_t>(frame.x1) - truncToPixel(label.x1 / ratio.width);
        const std::int64_t top = static_cast<std::int64_t>(frame.y1) - truncToPixel(label.y1 / ratio.height);
        const std::int64_t overLeft = left < 0 ? -left : 0;
        const std::int64_t overTop = top < 0 ? -top : 0;
        // Every frame widens the border by 2 more on each side, as host layouts always have.
        offset.x1 = offset.x2 = clampToPixel(std::max(magnitude(offset.x2), overLeft) + 2);
        offset.y1 = offset.y2 = clampToPixel(std::max(magnitude(offset.y2), overTop) + 2);
        getOffsetForAspectRatio(offset, imageSize);
        RuvezUtil::print("Extra space added for frame name: offset.x1", offset.x1);
        RuvezUtil::print("offset.y1", offset.y1);
    }
}

void findAverageYvalueOfMarker(std::vector<MarkerMap>& markers, double, int) {
    for (MarkerMap& frame : markers) {
        for (auto& weight : frame) {
            std::vector<MarkerPoint>& points = weight.second;
            // No point, no average: the weight is left for the later steps to refuse.
            if (points.empty()) continue;
            std::int64_t sum = 0;
            for (const MarkerPoint& p : points) sum += p.y;
            const std::int64_t n = static_cast<std::int64_t>(points.size());
            MarkerPoint averaged;
            averaged.x = points.back().x;
            averaged.y = static_cast<int32_t>(sum / n);
            points.assign(1, averaged);
        }
    }
}

void calculateMarkerOffset(Offset& offset, std::vector<MarkerMap> markers, double fontScale, int thickness,
                           ExportAttributes attributes, imgDim imageSize) {
    struct Label {
        std::string text;
        MarkerPoint point;
    };
    std::vector<Label> labels;
    for (const MarkerMap& frame : markers) {
        for (const auto& weight : frame) labels.push_back({getMarkerWeightText(weight.first), weight.second.at(0)});
    }
    if (labels.empty()) return;

    // The labels are drawn in the export picture (markerLabelPlace) at the export's font;
    // the margins are capture pixels. A shortfall of s export pixels is s / r capture
    // pixels at the scale ratio r, but r and the font follow the export size, which
    // follows the margins. So, from the margins so far (m, n across and down):
    //   export size E = calculateExportImageDim(request, (w + 2m) x (h + 2n)),
    //   r = calculateScaleRatio(E, image size, m, n), font = updateFontScale(E, 0.43, 1),
    //   each label placed as drawn; a label must keep one label gap from every edge;
    //   m += ceil(shortfall across / r.width), n += ceil(shortfall down / r.height);
    // until nothing falls short. Each round changes r and the font by the margin's share
    // of the picture only, so two or three rounds settle; the rounds are bounded.
    std::int64_t across = std::max(magnitude(offset.x1), magnitude(offset.x2));
    std::int64_t down = std::max(magnitude(offset.y1), magnitude(offset.y2));
    // A label that no margin can hold (wider than half the picture, say) would widen them
    // round after round: they grow no further than half the picture's side (see
    // fitLabelsInMargins), and such a label is fitted into the picture afterwards.
    const std::int64_t mostAcross = std::max(across, halfSide(imageSize.width));
    const std::int64_t mostDown = std::max(down, halfSide(imageSize.height));
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; ++round) {
        const Offset trial{clampToPixel(across), clampToPixel(across), clampToPixel(down), clampToPixel(down)};
        const imgDim margined{imageSize.width + 2.0 * trial.x1, imageSize.height + 2.0 * trial.y1};
        const imgDim exportSize = calculateExportImageDim(attributes, margined);
        const scaleRatio ratio = calculateScaleRatio(exportSize, imageSize, trial);
        double scale = fontScale;
        int thick = thickness;
        updateFontScale(exportSize, scale, thick);
        const std::int64_t gap = markerLabelGap(scale, thick);
        const std::int64_t height = truncToPixel(exportSize.height);
        std::int64_t shortAcross = 0;
        std::int64_t shortDown = 0;
        for (const Label& label : labels) {
            MarkerPoint moved;
            moved.x = moveAndScale(label.point.x, trial.x1, ratio.width);
            moved.y = moveAndScale(label.point.y, trial.y1, ratio.height);
            const MarkerLabelPlace place = markerLabelPlace(label.text, moved, ratio, scale, thick);
            const std::int64_t top = static_cast<std::int64_t>(place.textOrigin.y) - place.textSize.height;
            const std::int64_t bottom = static_cast<std::int64_t>(place.textOrigin.y) + thick;
            shortAcross = std::max(shortAcross, gap - place.textOrigin.x);
            shortDown = std::max({shortDown, gap - top, bottom + gap - height});
        }
        if (shortAcross <= 0 && shortDown <= 0) break;
        const std::int64_t wasAcross = across;
        const std::int64_t wasDown = down;
        if (shortAcross > 0) across += static_cast<std::int64_t>(std::ceil(shortAcross / ratio.width));
        if (shortDown > 0) down += static_cast<std::int64_t>(std::ceil(shortDown / ratio.height));
        across = std::min<std::int64_t>(clampToPixel(across), mostAcross);
        down = std::min<std::int64_t>(clampToPixel(down), mostDown);
        if (across == wasAcross && down == wasDown) break;
    }
    offset.x1 = offset.x2 = clampToPixel(across);
    offset.y1 = offset.y2 = clampToPixel(down);
}

void scaleImageBasedOnOffset(qxalgo::Image& image, Offset offset) {
    cv::Mat picture;
    imgConvertTo(qxalgo::readPixels(image), picture, 8, 3);
    cv::Mat bordered;
    cv::copyMakeBorder(picture, bordered, offset.y1, offset.y2, offset.x1, offset.x2, cv::BORDER_CONSTANT,
                       cv::Scalar(255, 255, 255));
    cv::Mat wide;
    imgConvertTo(bordered, wide, 16, 3);
    saveMatToImage(std::move(wide), image);
}

void placeOnExportCanvas(qxalgo::Image& picture, Offset offset, cv::Size exportSize) {
    // Only read: a picture in 8-bit colour already is used as it is.
    cv::Mat source = qxalgo::readPixels(picture);
    if (source.type() != CV_8UC3) imgConvertTo(cv::Mat(source), source, 8, 3);
    const cv::Size margined(offset.x1 + source.cols + offset.x2, offset.y1 + source.rows + offset.y2);
    cv::Mat canvas(exportSize, CV_8UC3);  // made white where no pixel reaches by the resize
    qxalgo::resizeOntoEightBitCanvas(source, cv::Point(offset.x1, offset.y1), margined, canvas);
    saveMatToImage(std::move(canvas), picture);
}

bool resizeOntoExportCanvas(qxalgo::Image& picture, cv::Size exportSize, bool eightBitColour) {
    const cv::Mat pixels = qxalgo::readPixels(picture);
    const bool eightBit = eightBitColour && pixels.type() == CV_8UC3;
    if (pixels.empty() ||
        (!eightBit && (pixels.depth() != CV_16U || (pixels.channels() != 1 && pixels.channels() != 3))))
        return false;
    cv::Mat canvas(exportSize, CV_8UC3);  // made white where no pixel reaches by the resize
    qxalgo::resizeOntoEightBitCanvas(pixels, cv::Point(0, 0), pixels.size(), canvas);
    saveMatToImage(std::move(canvas), picture);
    return true;
}

void calculateExportImageDim(double& height, double& width, qxalgo::Image image, int dpi) {
    const cv::Mat picture = qxalgo::readPixels(image);
    exportDimOfSize(height, width, imgDim{static_cast<double>(picture.cols), static_cast<double>(picture.rows)}, dpi);
}

void exportDimOfSize(double& height, double& width, imgDim pictureSize, int dpi) {
    const imgDim size = fitExportSize(centimetresAtDpi(width, height, dpi), pictureSize);
    height = size.height;
    width = size.width;
}

imgDim fitExportSize(imgDim box, imgDim pictureSize) {
    double width = box.width;
    double height = box.height;
    // A zero or infinite size would divide the layout by zero or overflow it later.
    checkExportImageSize(width, height);
    const double rows = pictureSize.height;
    const double cols = pictureSize.width;
    const double fittedHeight = width * rows / cols;
    if (fittedHeight <= height) {
        height = fittedHeight;
    } else {
        const double fittedWidth = height * cols / rows;
        if (fittedWidth <= width) width = fittedWidth;
    }
    // Fitting a very thin picture can leave less than a pixel across.
    checkExportImageSize(width, height);
    return imgDim{width, height};
}

imgDim calculateExportImageDim(const ExportAttributes& attributes, imgDim pictureSize) {
    return fitExportSize(requestedExportBox(attributes), pictureSize);
}

cv::Size exportCanvasSize(imgDim exportSize) {
    return cv::Size(static_cast<int>(exportSize.width), static_cast<int>(exportSize.height));
}

imgDim scaleImageForDPI(std::vector<qxalgo::Image>& images, ExportAttributes attributes,
                        std::vector<unsigned int> list) {
    // The first listed picture has the size of every listed one; picture 0 may be an
    // unlisted channel that was never rotated or given margins.
    const std::size_t sizing = list.empty() ? 0 : list.front();
    const cv::Mat sizingPixels = qxalgo::readPixels(images.at(sizing));
    const imgDim size = calculateExportImageDim(
        attributes, imgDim{static_cast<double>(sizingPixels.cols), static_cast<double>(sizingPixels.rows)});
    checkExportPictureSize(size);
    const cv::Size target = exportCanvasSize(size);
    for (int k = 0; k < static_cast<int>(list.size()); ++k) {
        qxalgo::Image& picture = images.at(list[k]);
        cv::Mat resized;
        cv::resize(qxalgo::readPixels(picture), resized, target, 0.0, 0.0, cv::INTER_LINEAR);
        saveMatToImage(std::move(resized), picture);
    }
    return size;
}

scaleRatio calculateScaleRatio(imgDim exportSize, imgDim imageSize, Offset offset) {
    scaleRatio ratio;
    ratio.width = exportSize.width / (offset.x1 + imageSize.width + offset.x2);
    ratio.height = exportSize.height / (offset.y1 + imageSize.height + offset.y2);
    return ratio;
}

namespace {

template <class Box>
void moveBox(Box& box, scaleRatio ratio, Offset offset) {
    box.x1 = moveAndScale(box.x1, offset.x1, ratio.width);
    box.x2 = moveAndScale(box.x2, offset.x1, ratio.width);
    box.y1 = moveAndScale(box.y1, offset.y1, ratio.height);
    box.y2 = moveAndScale(box.y2, offset.y1, ratio.height);
}

void moveLaneAreas(TPNLane& lanes, scaleRatio ratio, Offset offset) {
    for (LVA& area : lanes.areas) {
        moveBox(area.laneVolTop, ratio, offset);
        moveBox(area.laneVolBottom, ratio, offset);
    }
}

}  // namespace

void scaleAnalysisObject(std::vector<ROI>& frames, std::vector<std::vector<BandLane2D>>& frameLanes,
                         TPNExportInfo& tpn, scaleRatio ratio, Offset offset) {
    for (ROI& frame : frames) {
        moveBox(frame, ratio, offset);
        frame.x3 = moveAndScale(frame.x3, offset.x1, ratio.width);
        frame.x4 = moveAndScale(frame.x4, offset.x1, ratio.width);
        frame.y3 = moveAndScale(frame.y3, offset.y1, ratio.height);
        frame.y4 = moveAndScale(frame.y4, offset.y1, ratio.height);
    }
    for (std::vector<BandLane2D>& lanes : frameLanes) {
        for (BandLane2D& lane : lanes) {
            moveBox(lane.lane, ratio, offset);
            for (Band2D& band : lane.bands) moveBox(band, ratio, offset);
        }
    }
    moveLaneAreas(tpn.normalizeLanes, ratio, offset);
    moveLaneAreas(tpn.referenceLane, ratio, offset);
    moveLaneAreas(tpn.excludedLanes, ratio, offset);
    RuvezUtil::print("Analysis object scaled");
}

void scaleRegions(std::vector<Region2D>& regions, scaleRatio ratio, Offset offset) {
    // A circle scales by the geometric mean of the two ratios, so that equal ratios r
    // scale its radius by r as they scale every distance.
    const double radiusRatio = std::sqrt(ratio.width * ratio.height);
    for (Region2D& region : regions) {
        moveBox(region, ratio, offset);
        region.x = moveAndScale(region.x, offset.x1, ratio.width);
        region.y = moveAndScale(region.y, offset.y1, ratio.height);
        region.circle_radius = truncToPixel(region.circle_radius * radiusRatio);
    }
}

void scaleMarkerObject(std::vector<MarkerMap>& markers, scaleRatio ratio, Offset offset, double, int) {
    for (MarkerMap& frame : markers) {
        for (auto& weight : frame) {
            MarkerPoint& p = weight.second.at(0);
            p.x = moveAndScale(p.x, offset.x1, ratio.width);
            p.y = moveAndScale(p.y, offset.y1, ratio.height);
        }
    }
}

void updateAnnotationGroupRoi(std::vector<AnnotationGroup>& groups, Offset offset, scaleRatio ratio) {
    for (AnnotationGroup& group : groups) {
        for (Annotation& annotation : group.annotations) moveBox(annotation.roi, ratio, offset);
    }
}

void exportFontScale(imgDim exportSize, double& fontScale, int& thickness) {
    const double f = std::sqrt(exportSize.width * exportSize.height) / 1000.0;
    fontScale = fontScale * f;
    if (fontScale < 0.2) fontScale = 0.2;
    thickness = truncToPixel(std::max(1.0, thickness * f));
}

void updateFontScale(imgDim exportSize, double& fontScale, int& thickness) {
    const double s = std::sqrt(exportSize.width * exportSize.height);
    exportFontScale(exportSize, fontScale, thickness);
    RuvezUtil::print("scaled imgArea", s);
    RuvezUtil::print("font scale", fontScale);
    RuvezUtil::print("font thickness", thickness);
}

int exportLineThickness(imgDim exportSize) {
    const double s = std::sqrt(exportSize.width * exportSize.height);
    return truncToPixel(std::max(1.0, s / 700.0));
}

void updateShapeDrawFontSetting(imgDim exportSize, int& a, int& b, int& c) {
    const int t = exportLineThickness(exportSize);
    a = b = c = t;
    RuvezUtil::print("shape annotation thickness", t);
}

cv::Rect textInkBox(const std::string& text, cv::Point origin, double fontScale, int thickness, float angle,
                    cv::Point pivot) {
    if (text.empty() || !drawinglimits::drawableFontScale(fontScale)) return cv::Rect();
    const int t = drawinglimits::textThickness(thickness);
    const cv::Size size = calculateTextSize(text, fontScale, t);
    const int descent = std::max(baseline, 0);
    // The measured box holds the capitals; bars, brackets and accents reach above it by up
    // to a quarter of its height, and strokes spread half their thickness to the left.
    const double left = static_cast<double>(origin.x) - t;
    const double right = static_cast<double>(origin.x) + size.width + 1.0;
    const double top = static_cast<double>(origin.y) - size.height - std::ceil(0.25 * size.height) - t;
    const double bottom = static_cast<double>(origin.y) + descent + 1.0;
    const double theta = static_cast<double>(angle) * 3.14159265359 / 180.0;
    const double c = std::cos(theta);
    const double sn = std::sin(theta);
    double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
    for (double x : {left, right}) {
        for (double y : {top, bottom}) {
            // Counter-clockwise as displayed, with y growing downwards.
            const double dx = x - pivot.x;
            const double dy = y - pivot.y;
            const double tx = pivot.x + dx * c + dy * sn;
            const double ty = pivot.y - dx * sn + dy * c;
            x0 = std::min(x0, tx), x1 = std::max(x1, tx);
            y0 = std::min(y0, ty), y1 = std::max(y1, ty);
        }
    }
    // A turned text is resampled: its ink spreads one pixel further.
    const bool turned = std::fabs(static_cast<double>(angle)) >= 0.001;
    const double spread = turned ? 1.0 : 0.0;
    const int ix0 = clampToPixel(static_cast<std::int64_t>(std::floor(x0 - spread)));
    const int iy0 = clampToPixel(static_cast<std::int64_t>(std::floor(y0 - spread)));
    const int ix1 = clampToPixel(static_cast<std::int64_t>(std::ceil(x1 + spread)));
    const int iy1 = clampToPixel(static_cast<std::int64_t>(std::ceil(y1 + spread)));
    return cv::Rect(cv::Point(ix0, iy0), cv::Point(ix1, iy1));
}

void laneLabelFont(const std::vector<AnnotationGroup>& groups, scaleRatio ratio, double& fontScale, int& thickness) {
    for (const AnnotationGroup& group : groups) {
        for (const Annotation& annotation : group.annotations) {
            if (RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeText) &&
                hasUsableTextSize(annotation, ratio)) {
                calculateTextAnnotationFontSetting(annotation, ratio, fontScale, thickness);
                break;  // the first of its group; a later group decides again
            }
        }
    }
}

cv::Point frameNameOrigin(const ROI& frame, const std::string& text, double fontScale, int thickness) {
    const int height = measureLabel(text, fontScale, thickness).height;
    return cv::Point(frame.x1, clampToPixel(static_cast<std::int64_t>(frame.y2) + height + 2));
}

ExportPlan planExportAt(const ExportAttributes& attributes, imgDim imageSize, imgDim sizing, Offset offset,
                        const std::vector<AnnotationGroup>& groups) {
    const imgDim margined{sizing.width + offset.x1 + offset.x2, sizing.height + offset.y1 + offset.y2};
    return planExportOf(attributes, imageSize, margined, offset, groups);
}

ExportPlan planExportOf(const ExportAttributes& attributes, imgDim imageSize, imgDim canvasPicture, Offset offset,
                        const std::vector<AnnotationGroup>& groups) {
    ExportPlan plan;
    plan.offset = offset;
    plan.exportSize = calculateExportImageDim(attributes, canvasPicture);
    plan.canvas = exportCanvasSize(plan.exportSize);
    plan.ratio = calculateScaleRatio(plan.exportSize, imageSize, offset);
    exportFontScale(plan.exportSize, plan.fontScale, plan.fontThickness);
    plan.lineThickness = exportLineThickness(plan.exportSize);
    plan.labelScale = plan.fontScale;
    plan.labelThickness = plan.fontThickness;
    laneLabelFont(groups, plan.ratio, plan.labelScale, plan.labelThickness);
    return plan;
}

void printExportPlan(const ExportPlan& plan) {
    const imgDim& size = plan.exportSize;
    RuvezUtil::print("scaled imgArea", std::sqrt(size.width * size.height));
    RuvezUtil::print("font scale", plan.fontScale);
    RuvezUtil::print("font thickness", plan.fontThickness);
}

namespace {

// Ink keeps off the picture's outermost pixels.
constexpr std::int64_t kEdge = 1;

bool insidePicture(const cv::Rect& box, std::int64_t width, std::int64_t height) {
    return box.x >= kEdge && box.y >= kEdge && static_cast<std::int64_t>(box.x) + box.width + kEdge <= width &&
           static_cast<std::int64_t>(box.y) + box.height + kEdge <= height;
}

// The byte where the code point `index` starts (the text's size past its last).
std::size_t codePointStart(const std::string& text, std::size_t index) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (n == index) return i;
        ++n;
    }
    return text.size();
}

// A label as a log line names it: its kind and the start of its text.
std::string labelWho(const std::string& what, const std::string& text) {
    constexpr std::size_t kShown = 40;
    std::string shown = drawableUtf8(text.substr(0, codePointStart(text, kShown)));
    if (codePointCount(text) > kShown) shown += "...";
    return what + " \"" + shown + "\"";
}

// The gel's part of the export picture at the plan: what is not margin.
cv::Rect2d gelArea(const ExportPlan& plan) {
    const double left = plan.offset.x1 * plan.ratio.width;
    const double top = plan.offset.y1 * plan.ratio.height;
    const double right = plan.exportSize.width - plan.offset.x2 * plan.ratio.width;
    const double bottom = plan.exportSize.height - plan.offset.y2 * plan.ratio.height;
    return cv::Rect2d(left, top, std::max(0.0, right - left), std::max(0.0, bottom - top));
}

bool mostlyOnMargin(const cv::Rect& box, const cv::Rect2d& gel) {
    const cv::Rect2d ink(box.x, box.y, box.width, box.height);
    return 2.0 * (ink & gel).area() < ink.area();
}

}  // namespace

std::size_t codePointCount(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string labelEllipsis(const std::string& text) {
    return isPlainAscii(text) || !unicodeFontFound() ? "..." : "\u2026";
}

std::string cutLabelText(const std::string& text, std::size_t keep) {
    return text.substr(0, codePointStart(text, keep)) + labelEllipsis(text);
}

std::string capLabelText(const std::string& text, bool& cut) {
    cut = codePointCount(text) > kMaxLabelCodePoints;
    if (!cut) return text;
    return cutLabelText(text, kMaxLabelCodePoints - codePointCount(labelEllipsis(text)));
}

void capLabelTexts(std::vector<ROI>& frames, std::vector<std::vector<BandLane2D>>& frameLanes,
                   std::vector<Region2D>& regions, std::vector<AnnotationGroup>& groups) {
    const std::string limit = std::to_string(kMaxLabelCodePoints);
    auto cap = [&limit](std::string& text, const std::string& what) {
        bool cut = false;
        std::string capped = capLabelText(text, cut);
        if (!cut) return;
        tellDrawingLine("Label shortened to " + limit + " characters: " + labelWho(what, text));
        text = std::move(capped);
    };
    for (ROI& frame : frames) cap(frame.annotateText, "frame name");
    for (std::vector<BandLane2D>& lanes : frameLanes)
        for (BandLane2D& lane : lanes) cap(lane.lane.annotateText, "lane name");
    for (Region2D& region : regions) cap(region.refName, "region name");
    for (AnnotationGroup& group : groups)
        for (Annotation& annotation : group.annotations)
            for (std::string& line : annotation.text) cap(line, "annotation text");
}

std::vector<PlacedLabel> placeLabels(const ExportPlan& plan, const ExportLabels& labels) {
    std::vector<PlacedLabel> placed;
    const Offset& o = plan.offset;
    const scaleRatio r = plan.ratio;
    auto add = [&placed](LabelId id, const char* what, std::vector<std::string> lines, double fontScale,
                         int thickness,
                         std::function<cv::Rect(const std::vector<std::string>&, double, int)> inkAt) {
        PlacedLabel label;
        label.id = id;
        label.what = what;
        label.fit.lines = std::move(lines);
        label.fit.fontScale = fontScale;
        label.fit.thickness = thickness;
        label.inkAt = std::move(inkAt);
        label.ink = label.inkAt(label.fit.lines, fontScale, thickness);
        placed.push_back(std::move(label));
    };
    if (labels.names) {
        for (std::size_t k = 0; k < labels.frames.size(); ++k) {
            ROI frame = labels.frames[k];
            if (findInVector(labels.hiddenLabels, frame.uid).first) continue;
            moveBox(frame, r, o);
            add({LabelKind::frameName, static_cast<int>(k), 0}, "frame name", {frame.annotateText}, plan.labelScale,
                plan.labelThickness, [frame](const std::vector<std::string>& lines, double s, int t) {
                    const cv::Point origin = frameNameOrigin(frame, lines.at(0), s, t);
                    return textInkBox(lines.at(0), origin, s, t, 0.0f, origin);
                });
        }
        for (std::size_t k = 0; k < labels.frameLanes.size(); ++k) {
            for (std::size_t j = 0; j < labels.frameLanes[k].size(); ++j) {
                const auto& lane = labels.frameLanes[k][j].lane;
                if (findInVector(labels.hiddenLabels, lane.uid).first) continue;
                const cv::Point anchor(moveAndScale(lane.x1, o.x1, r.width), moveAndScale(lane.y1, o.y1, r.height));
                add({LabelKind::laneName, static_cast<int>(k), static_cast<int>(j)}, "lane name", {lane.annotateText},
                    plan.labelScale, plan.labelThickness,
                    [anchor](const std::vector<std::string>& lines, double s, int t) {
                        return textInkBox(lines.at(0), anchor, s, t, kLaneNameAngle, anchor);
                    });
            }
        }
        for (std::size_t k = 0; k < labels.groups.size(); ++k) {
            for (std::size_t j = 0; j < labels.groups[k].annotations.size(); ++j) {
                Annotation annotation = labels.groups[k].annotations[j];
                if (!RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeText)) continue;
                moveBox(annotation.roi, r, o);
                double fontScale = plan.labelScale;
                int thickness = plan.labelThickness;
                if (!textAnnotationFont(annotation, r, fontScale, thickness)) continue;
                add({LabelKind::textAnnotation, static_cast<int>(k), static_cast<int>(j)}, "annotation text",
                    annotation.text, fontScale, thickness,
                    [annotation](const std::vector<std::string>& lines, double s, int t) {
                        Annotation written = annotation;
                        written.text = lines;
                        return textBlockInk(written, s, t);
                    });
            }
        }
    }
    if (labels.regionNames) {
        const cv::Rect2d gel = gelArea(plan);
        std::vector<std::size_t> stacked;  // places in `placed` of the region names on the margin
        for (std::size_t k = 0; k < labels.regions.size(); ++k) {
            Region2D region = labels.regions[k];
            moveBox(region, r, o);
            region.x = moveAndScale(region.x, o.x1, r.width);
            region.y = moveAndScale(region.y, o.y1, r.height);
            region.circle_radius = truncToPixel(region.circle_radius * std::sqrt(r.width * r.height));
            add({LabelKind::regionName, static_cast<int>(k), 0}, "region name", {region.refName}, plan.fontScale,
                plan.fontThickness, [region](const std::vector<std::string>& lines, double s, int t) {
                    Region2D named = region;
                    named.refName = lines.at(0);
                    const cv::Point origin = regionNameOrigin(named, s, t);
                    return textInkBox(lines.at(0), origin, s, t, 0.0f, origin);
                });
            PlacedLabel& label = placed.back();
            if (label.ink.empty() || !mostlyOnMargin(label.ink, gel)) continue;
            label.fit.onMargin = true;
            // Names on the margin of one picture stand above each other where they would
            // overlap: each moves up past every earlier one it meets.
            for (bool moved = true; moved;) {
                moved = false;
                for (std::size_t earlier : stacked) {
                    const PlacedLabel& other = placed[earlier];
                    if (labels.regions[static_cast<std::size_t>(other.id.first)].channel != region.channel) continue;
                    if ((label.ink & other.ink).empty()) continue;
                    const int up = label.ink.y + label.ink.height + 1 - other.ink.y;
                    label.ink.y -= up;
                    label.fit.shift.y -= up;
                    moved = true;
                }
            }
            stacked.push_back(placed.size() - 1);
        }
    }
    if (labels.weights) {
        for (std::size_t k = 0; k < labels.markers.size(); ++k) {
            int j = 0;
            for (const auto& weight : labels.markers[k]) {
                const int index = j++;
                if (weight.second.empty()) continue;
                MarkerPoint moved;
                moved.x = moveAndScale(weight.second.front().x, o.x1, r.width);
                moved.y = moveAndScale(weight.second.front().y, o.y1, r.height);
                add({LabelKind::markerWeight, static_cast<int>(k), index}, "marker weight",
                    {getMarkerWeightText(weight.first)}, plan.fontScale, plan.fontThickness,
                    [moved, r](const std::vector<std::string>& lines, double s, int t) {
                        const MarkerLabelPlace place = markerLabelPlace(lines.at(0), moved, r, s, t);
                        return textInkBox(lines.at(0), place.textOrigin, s, t, 0.0f, place.textOrigin);
                    });
            }
        }
    }
    return placed;
}

std::vector<cv::Rect> labelInkBoxes(const ExportPlan& plan, const ExportLabels& labels) {
    std::vector<cv::Rect> boxes;
    for (const PlacedLabel& label : placeLabels(plan, labels))
        if (!label.ink.empty()) boxes.push_back(label.ink);
    return boxes;
}

namespace {

// The font scale no label is made smaller than: capitals about nine pixels tall, or half
// the label's own font, whichever is larger (and never above the label's own).
constexpr double kLegibleScale = 0.4;

enum class Fitting { whole, smaller, cut, leftOut };

Fitting fitLabel(const PlacedLabel& label, FittedLabel& fit, std::int64_t width, std::int64_t height) {
    auto fits = [&](const std::vector<std::string>& lines, double s, int t) {
        const cv::Rect box = label.inkAt(lines, s, t) + fit.shift;
        return box.empty() || insidePicture(box, width, height);
    };
    const double own = fit.fontScale;
    const int ownThickness = fit.thickness;
    auto thicknessAt = [&](double s) {
        if (ownThickness <= 1) return ownThickness;
        return std::max(1, static_cast<int>(std::lround(ownThickness * s / own)));
    };
    const double least = std::max(0.5 * own, std::min(own, kLegibleScale));
    if (least < own && fits(fit.lines, least, thicknessAt(least))) {
        double good = least;
        double bad = own;
        for (int step = 0; step < 6; ++step) {
            const double mid = 0.5 * (good + bad);
            (fits(fit.lines, mid, thicknessAt(mid)) ? good : bad) = mid;
        }
        fit.fontScale = good;
        fit.thickness = thicknessAt(good);
        return Fitting::smaller;
    }
    const double s = least;
    const int t = thicknessAt(least);
    auto cutTo = [&](std::size_t keep) {
        std::vector<std::string> lines = fit.lines;
        for (std::string& line : lines)
            if (codePointCount(line) > keep) line = cutLabelText(line, keep);
        return lines;
    };
    std::size_t longest = 0;
    for (const std::string& line : fit.lines) longest = std::max(longest, codePointCount(line));
    if (longest == 0 || !fits(cutTo(0), s, t)) {
        fit.lines.clear();
        return Fitting::leftOut;
    }
    // The most code points every line keeps: keeping `good` fits, keeping `bad` does not.
    std::size_t good = 0;
    std::size_t bad = longest;
    while (bad - good > 1) {
        const std::size_t mid = good + (bad - good) / 2;
        (fits(cutTo(mid), s, t) ? good : bad) = mid;
    }
    fit.lines = cutTo(good);
    fit.fontScale = s;
    fit.thickness = t;
    return Fitting::cut;
}

}  // namespace

void fitLabelsInPicture(const ExportPlan& plan, const ExportLabels& labels) {
    ExportTextCache* cache = ExportTextCache::current();
    const std::int64_t width = truncToPixel(plan.exportSize.width);
    const std::int64_t height = truncToPixel(plan.exportSize.height);
    for (const PlacedLabel& label : placeLabels(plan, labels)) {
        FittedLabel fit = label.fit;
        if (!label.ink.empty() && !insidePicture(label.ink, width, height)) {
            const std::string who = labelWho(label.what, label.fit.lines.empty() ? "" : label.fit.lines.front());
            switch (fitLabel(label, fit, width, height)) {
                case Fitting::smaller:
                    tellDrawingLine("Label drawn smaller to fit the picture: " + who);
                    break;
                case Fitting::cut:
                    tellDrawingLine("Label cut to fit the picture: " + who);
                    break;
                case Fitting::leftOut:
                    tellDrawingLine("Label left out, no part of it fits the picture: " + who);
                    break;
                case Fitting::whole:
                    break;
            }
        }
        if (!cache) continue;
        std::lock_guard<std::mutex> lock(cache->mutex);
        cache->fits[label.id] = std::move(fit);
    }
}

Offset marginsWithinHalf(Offset offset, imgDim imageSize) {
    const std::int64_t across = halfSide(imageSize.width);
    const std::int64_t down = halfSide(imageSize.height);
    offset.x1 = static_cast<int>(std::min<std::int64_t>(offset.x1, across));
    offset.x2 = static_cast<int>(std::min<std::int64_t>(offset.x2, across));
    offset.y1 = static_cast<int>(std::min<std::int64_t>(offset.y1, down));
    offset.y2 = static_cast<int>(std::min<std::int64_t>(offset.y2, down));
    return offset;
}

void fitLabelsInMargins(Offset& offset, const ExportAttributes& attributes, imgDim imageSize, imgDim sizing,
                        const ExportLabels& labels) {
    // As calculateMarkerOffset: the labels are placed in the export picture at the export's
    // fonts, which follow the export size, which follows the margins; each round widens the
    // margins by the shortfall in capture pixels and places the labels again. A label that
    // no margin can fit (larger than the picture itself) does not widen them. A margin
    // grows to half the picture's side at most, and the rounds stop as soon as one brings
    // the labels no nearer (a label starting left of the middle moves right as the margins
    // grow, and would widen them without end): the margins are then those of the round
    // that came nearest. Each round measures no text again (see ExportTextCache).
    const std::int64_t mostAcross = halfSide(imageSize.width);
    const std::int64_t mostDown = halfSide(imageSize.height);
    offset = marginsWithinHalf(offset, imageSize);
    std::int64_t across = std::max(magnitude(offset.x1), magnitude(offset.x2));
    std::int64_t down = std::max(magnitude(offset.y1), magnitude(offset.y2));
    Offset nearest = offset;
    std::int64_t nearestShort = -1;
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; ++round) {
        const Offset trial =
            round == 0 ? offset : Offset{clampToPixel(across), clampToPixel(across), clampToPixel(down), clampToPixel(down)};
        ExportPlan plan;
        try {
            plan = planExportAt(attributes, imageSize, sizing, trial, labels.groups);
        } catch (const qxalgo::Exception&) {
            break;  // the margins so far are refused later with the export's own message
        }
        const std::int64_t width = truncToPixel(plan.exportSize.width);
        const std::int64_t height = truncToPixel(plan.exportSize.height);
        std::int64_t shortAcross = 0;
        std::int64_t shortDown = 0;
        for (const cv::Rect& box : labelInkBoxes(plan, labels)) {
            if (box.width + 2 * kEdge <= width) {
                shortAcross = std::max({shortAcross, kEdge - box.x,
                                        static_cast<std::int64_t>(box.x) + box.width + kEdge - width});
            }
            if (box.height + 2 * kEdge <= height) {
                shortDown = std::max({shortDown, kEdge - box.y,
                                      static_cast<std::int64_t>(box.y) + box.height + kEdge - height});
            }
        }
        const std::int64_t shortfall = shortAcross + shortDown;
        if (nearestShort >= 0 && shortfall >= nearestShort) break;
        nearest = trial;
        nearestShort = shortfall;
        if (shortfall == 0) break;
        if (!(plan.ratio.width > 0.0 && plan.ratio.height > 0.0)) break;
        if (round == 0) {
            across = std::max(magnitude(offset.x1), magnitude(offset.x2));
            down = std::max(magnitude(offset.y1), magnitude(offset.y2));
        }
        const std::int64_t wasAcross = across;
        const std::int64_t wasDown = down;
        if (shortAcross > 0) across += static_cast<std::int64_t>(std::ceil(shortAcross / plan.ratio.width));
        if (shortDown > 0) down += static_cast<std::int64_t>(std::ceil(shortDown / plan.ratio.height));
        across = std::min<std::int64_t>(clampToPixel(across), mostAcross);
        down = std::min<std::int64_t>(clampToPixel(down), mostDown);
        if (across == wasAcross && down == wasDown && round > 0) break;
    }
    offset = nearest;
}

}  // namespace Export
