// Layout of the export pictures: text boxes of labels, the margins that labels, annotations
// and marker weights need, the white border, the size in centimetres at a DPI, and the
// moving and scaling of every drawn object into the export picture.

#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "Exception.h"
#include "Image.h"
#include "PixelGeometry.h"
#include "RuvezUtil.h"
#include "ThreadShares.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

}  // namespace

void checkExportImageSize(double width, double height) {
    // Every comparison is false for NaN, so it fails the test too.
    const bool valid = width >= 1.0 && height >= 1.0 && width <= kCoordinateLimit && height <= kCoordinateLimit;
    if (!valid) QX_THROW(-7, kSizeNotValid);
}

void checkRequestedExportSize(const ExportAttributes& attributes) {
    double height = static_cast<double>(attributes.height) * attributes.dpi / 2.54;
    double width = attributes.dpi * static_cast<double>(attributes.width) / 2.54;
    checkExportImageSize(width, height);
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
        if (shortAcross > 0) across += static_cast<std::int64_t>(std::ceil(shortAcross / ratio.width));
        if (shortDown > 0) down += static_cast<std::int64_t>(std::ceil(shortDown / ratio.height));
        across = clampToPixel(across);
        down = clampToPixel(down);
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

namespace {

// cv::resize's bilinear interpolation along one axis, from a source of `from` samples to
// `to`: per destination index the two source indices and their weights, worked out as
// resize works them out (single-precision positions, the same clamping at the ends).
struct LinearTaps {
    std::vector<int> first, second;
    std::vector<float> w0, w1;
};

LinearTaps linearTaps(int from, int to, bool clampWeights) {
    LinearTaps taps;
    taps.first.resize(static_cast<std::size_t>(to));
    taps.second.resize(static_cast<std::size_t>(to));
    taps.w0.resize(static_cast<std::size_t>(to));
    taps.w1.resize(static_cast<std::size_t>(to));
    const double scale = 1.0 / (static_cast<double>(to) / from);
    for (int d = 0; d < to; ++d) {
        float f = static_cast<float>((d + 0.5) * scale - 0.5);
        int s = cvFloor(f);
        f -= static_cast<float>(s);
        int next = s + 1;
        if (clampWeights) {
            // Columns: beyond either end the nearest source column alone.
            if (s < 0) f = 0.0f, s = 0, next = 1;
            if (s >= from - 1) f = 0.0f, s = from - 1, next = -1;
            if (next >= from) next = -1;
        } else {
            // Rows: the weights stay, the rows are clamped into the source.
            s = std::min(std::max(s, 0), from - 1);
            next = std::min(std::max(next, 0), from - 1);
        }
        const std::size_t k = static_cast<std::size_t>(d);
        taps.first[k] = s;
        taps.second[k] = next;
        taps.w0[k] = 1.0f - f;
        taps.w1[k] = f;
    }
    return taps;
}

// The destination range [begin, end) whose taps reach the source range [lo, hi).
std::pair<int, int> reachingRange(const LinearTaps& taps, int lo, int hi) {
    const int n = static_cast<int>(taps.first.size());
    auto reaches = [&](int d) {
        const std::size_t k = static_cast<std::size_t>(d);
        const int a = taps.first[k];
        const int b = taps.second[k] < 0 ? a : taps.second[k];
        return (a >= lo && a < hi) || (b >= lo && b < hi);
    };
    int begin = 0;
    while (begin < n && !reaches(begin)) ++begin;
    int end = n;
    while (end > begin && !reaches(end - 1)) --end;
    return {begin, end};
}

constexpr float kWhite16 = 65025.0f;  // white of an 8-bit level kept at 16 bits

// The picture a resize reads, at 16-bit levels: either an 8-bit colour picture brought up
// by 255 with white margins around it (the margined picture, never made), or a 16-bit
// picture as it is.
struct LevelSource {
    const cv::Mat* pixels = nullptr;
    bool eightBit = false;
    int x1 = 0, y1 = 0;       // where the pixels stand in the source
    int cols = 0, rows = 0;   // the source's size, margins included
    int channels = 3;

    bool insideRow(int r) const { return r >= y1 && r < y1 + pixels->rows; }
    float level(int r, int c, int k) const {
        const int x = c - x1;
        const int y = r - y1;
        if (y < 0 || y >= pixels->rows || x < 0 || x >= pixels->cols) return kWhite16;
        if (eightBit) return static_cast<float>(pixels->ptr<uint8_t>(y)[x * channels + k]) * 255.0f;
        return static_cast<float>(pixels->ptr<uint16_t>(y)[x * channels + k]);
    }
};

uint8_t toEightBits(uint16_t level) {
    // The 16-bit level divided by 255 and rounded, in single precision as convertTo does.
    return cv::saturate_cast<uint8_t>(static_cast<float>(level) * static_cast<float>(1.0 / 255.0));
}

void writeLevel(uint8_t* out, int x, int k, int channels, uint16_t level) {
    const uint8_t v = toEightBits(level);
    if (channels == 3) {
        out[x * 3 + k] = v;
    } else {
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = v;  // grey becomes colour as GRAY2BGR makes it
    }
}

// Everything of an 8-bit colour canvas outside columns [x0, x1) of rows [y0, y1) made
// white, in bands of rows: the canvas is written once, instead of filled white first and
// then mostly written over.
void whiteOutside(cv::Mat& canvas, int x0, int x1, int y0, int y1) {
    const std::size_t rowBytes = static_cast<std::size_t>(canvas.cols) * 3;
    x0 = std::min(std::max(0, x0), canvas.cols);
    x1 = std::min(std::max(x0, x1), canvas.cols);
    const std::size_t left = static_cast<std::size_t>(x0) * 3;
    const std::size_t right = static_cast<std::size_t>(x1) * 3;
    cv::parallel_for_(cv::Range(0, canvas.rows), [&](const cv::Range& band) {
        for (int y = band.start; y < band.end; ++y) {
            uint8_t* row = canvas.ptr<uint8_t>(y);
            if (y < y0 || y >= y1 || x0 >= x1) {
                std::memset(row, 255, rowBytes);
            } else {
                std::memset(row, 255, left);
                std::memset(row + right, 255, rowBytes - right);
            }
        }
    }, qxalgo::pixelShares(canvas.rows, canvas.cols));
}

// resize's shrink to exactly half: each canvas pixel the average of a 2 x 2 block, in
// integers; the canvas pixels no block of the pixels reaches are made white.
void resampleHalves(const LevelSource& src, cv::Mat& canvas) {
    const int cn = src.channels;
    const int xa = std::max(0, src.x1 / 2), xb = std::min(canvas.cols, (src.x1 + src.pixels->cols + 1) / 2);
    const int ya = std::max(0, src.y1 / 2), yb = std::min(canvas.rows, (src.y1 + src.pixels->rows + 1) / 2);
    whiteOutside(canvas, xa, xb, ya, yb);
    for (int y = ya; y < yb; ++y) {
        uint8_t* out = canvas.ptr<uint8_t>(y);
        for (int x = xa; x < xb; ++x) {
            for (int k = 0; k < cn; ++k) {
                const double sum = static_cast<double>(src.level(2 * y, 2 * x, k)) + src.level(2 * y, 2 * x + 1, k) +
                                   src.level(2 * y + 1, 2 * x, k) + src.level(2 * y + 1, 2 * x + 1, k);
                writeLevel(out, x, k, cn, static_cast<uint16_t>((static_cast<int>(sum) + 2) >> 2));
            }
        }
    }
}

// Per canvas column of a span starting at column `first`: where its taps stand in a row of
// the pixels (in samples; -1 for the white margin), whether it has a second tap, and its
// weights. The columns [inner, innerEnd) (counted from `first`) have both taps in the
// pixels, the second one pixel after the first: the run the fast loops take; the few
// columns on either side of it (white margin, a single tap) take the general one.
struct ColumnTaps {
    int first = 0;
    std::vector<int> a, b;
    std::vector<uint8_t> single;
    std::vector<float> weights;  // w0, w1 of each column in turn
    float w0(std::size_t d) const { return weights[2 * d]; }
    float w1(std::size_t d) const { return weights[2 * d + 1]; }
    std::size_t inner = 0, innerEnd = 0;
};

ColumnTaps columnTaps(const LevelSource& src, const LinearTaps& across, std::pair<int, int> xs) {
    const int cn = src.channels;
    const std::size_t span = static_cast<std::size_t>(xs.second - xs.first);
    ColumnTaps taps;
    taps.first = xs.first;
    taps.a.resize(span);
    taps.b.resize(span);
    taps.single.resize(span);
    taps.weights.resize(2 * span);
    auto sampleAt = [&](int c) {
        const int x = c - src.x1;
        return x >= 0 && x < src.pixels->cols ? x * cn : -1;
    };
    std::vector<uint8_t> inner(span);
    for (std::size_t d = 0; d < span; ++d) {
        const std::size_t t = static_cast<std::size_t>(xs.first) + d;
        taps.a[d] = sampleAt(across.first[t]);
        taps.single[d] = across.second[t] < 0;
        taps.b[d] = taps.single[d] ? -1 : sampleAt(across.second[t]);
        taps.weights[2 * d] = across.w0[t];
        taps.weights[2 * d + 1] = across.w1[t];
        inner[d] = !taps.single[d] && taps.a[d] >= 0 && taps.b[d] == taps.a[d] + cn;
    }
    // The taps only move right from column to column, so the inner columns are one run;
    // were they not, every column would take the general loop.
    std::size_t begin = 0;
    while (begin < span && !inner[begin]) ++begin;
    std::size_t end = begin;
    while (end < span && inner[end]) ++end;
    bool run = true;
    for (std::size_t d = end; d < span; ++d) run = run && !inner[d];
    taps.inner = run ? begin : 0;
    taps.innerEnd = run ? end : 0;
    return taps;
}

// The samples of the row of the pixels `y` as 16-bit levels in single precision: an 8-bit
// level times 255 (exact in a float, as is every 16-bit level).
void rowLevels(const LevelSource& src, int y, float* levels) {
    const std::size_t n = static_cast<std::size_t>(src.pixels->cols) * static_cast<std::size_t>(src.channels);
    std::size_t i = 0;
    if (src.eightBit) {
        const uint8_t* bytes = src.pixels->ptr<uint8_t>(y);
#if CV_SIMD128
        // Eight bytes at a time (v_load_expand_q would read four through a misaligned int).
        const cv::v_float32x4 unit = cv::v_setall_f32(255.0f);
        for (; i + 8 <= n; i += 8) {
            cv::v_uint32x4 lo, hi;
            cv::v_expand(cv::v_load_expand(bytes + i), lo, hi);
            cv::v_store(levels + i, cv::v_cvt_f32(cv::v_reinterpret_as_s32(lo)) * unit);
            cv::v_store(levels + i + 4, cv::v_cvt_f32(cv::v_reinterpret_as_s32(hi)) * unit);
        }
#endif
        for (; i < n; ++i) levels[i] = static_cast<float>(bytes[i]) * 255.0f;
    } else {
        const uint16_t* words = src.pixels->ptr<uint16_t>(y);
#if CV_SIMD128
        for (; i + 4 <= n; i += 4)
            cv::v_store(levels + i, cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand(words + i))));
#endif
        for (; i < n; ++i) levels[i] = static_cast<float>(words[i]);
    }
}

// One source row r resampled across the span, as resize's first pass makes it: per sample
// p = level_a * w0, q = level_b * w1, p + q (or level_a * 1 for a single tap), with white
// for the margin. `levels` holds room for the row's samples and 4 more; `line` for the
// span's samples and 4 more (the colour loop writes a fourth sample, the next column's
// first, before that column is written).
void resampleRowAcross(const LevelSource& src, const ColumnTaps& taps, int r, float* levels, float* line) {
    const int cn = src.channels;
    const int y = r - src.y1;
    const bool margin = y < 0 || y >= src.pixels->rows;
    const std::size_t span = taps.a.size();
    auto general = [&](std::size_t from, std::size_t to) {
        auto level = [&](int at) { return margin || at < 0 ? kWhite16 : levels[at]; };
        for (std::size_t d = from; d < to; ++d) {
            const int a = taps.a[d];
            const int b = taps.b[d];
            float* out = line + d * static_cast<std::size_t>(cn);
            if (taps.single[d]) {
                for (int k = 0; k < cn; ++k) out[k] = level(a < 0 ? -1 : a + k) * 1.0f;
                continue;
            }
            const float w0 = taps.w0(d);
            const float w1 = taps.w1(d);
            for (int k = 0; k < cn; ++k) {
                const float p = level(a < 0 ? -1 : a + k) * w0;
                const float q = level(b < 0 ? -1 : b + k) * w1;
                out[k] = p + q;
            }
        }
    };
    if (margin) {
        general(0, span);
        return;
    }
    rowLevels(src, y, levels);
    const std::size_t begin = taps.inner;
    const std::size_t end = taps.innerEnd;
    general(0, begin);
    std::size_t d = begin;
    if (cn == 3) {
#if CV_SIMD128
        // Both taps' three samples at once (and one sample more, written over later).
        for (; d < end; ++d) {
            const float* at = levels + taps.a[d];
            const cv::v_float32x4 p = cv::v_load(at) * cv::v_setall_f32(taps.w0(d));
            const cv::v_float32x4 q = cv::v_load(at + 3) * cv::v_setall_f32(taps.w1(d));
            cv::v_store(line + 3 * d, p + q);
        }
#endif
        for (; d < end; ++d) {
            const float* at = levels + taps.a[d];
            const float w0 = taps.w0(d);
            const float w1 = taps.w1(d);
            for (int k = 0; k < 3; ++k) {
                const float p = at[k] * w0;
                const float q = at[k + 3] * w1;
                line[3 * d + k] = p + q;
            }
        }
    } else {
#if CV_SIMD128
        // Four columns at once: the two taps of two columns in each vector, times their
        // weights, then the first products and the second products gathered and added.
        for (; d + 4 <= end; d += 4) {
            const cv::v_float32x4 x =
                cv::v_load_halves(levels + taps.a[d], levels + taps.a[d + 1]) * cv::v_load(&taps.weights[2 * d]);
            const cv::v_float32x4 z =
                cv::v_load_halves(levels + taps.a[d + 2], levels + taps.a[d + 3]) * cv::v_load(&taps.weights[2 * d + 4]);
            cv::v_float32x4 lo, hi, p, q;
            cv::v_zip(x, z, lo, hi);
            cv::v_zip(lo, hi, p, q);
            cv::v_store(line + d, p + q);
        }
#endif
        for (; d < end; ++d) {
            const float* at = levels + taps.a[d];
            const float p = at[0] * taps.w0(d);
            const float q = at[1] * taps.w1(d);
            line[d] = p + q;
        }
    }
    general(end, span);
}

// One canvas row from its two resampled source rows, as resize's second pass and the
// conversion to 8 bits make it: level = saturate_cast<uint16_t>(top * b0 + bottom * b1),
// then saturate_cast<uint8_t>(level * (1 / 255.f)), written as colour (grey repeated).
template <int Channels>
void resampleRowDown(const float* top, const float* bottom, float b0, float b1, std::size_t n, uint8_t* out) {
    const float toEight = static_cast<float>(1.0 / 255.0);
    std::size_t i = 0;
#if CV_SIMD128
    // Rounding after clamping to [0, 65535] is clamping after rounding, as 0 and 65535 are
    // whole: the level saturate_cast gives (the sums are far below where cvRound fails).
    const cv::v_float32x4 vb0 = cv::v_setall_f32(b0), vb1 = cv::v_setall_f32(b1);
    const cv::v_float32x4 zero = cv::v_setzero_f32(), most = cv::v_setall_f32(65535.0f);
    const cv::v_float32x4 scale = cv::v_setall_f32(toEight);
    auto eightOf = [&](std::size_t at) {
        const cv::v_float32x4 p = cv::v_load(top + at) * vb0;
        const cv::v_float32x4 q = cv::v_load(bottom + at) * vb1;
        const cv::v_int32x4 level = cv::v_round(cv::v_min(cv::v_max(p + q, zero), most));
        return cv::v_round(cv::v_cvt_f32(level) * scale);
    };
    for (; i + 16 <= n; i += 16) {
        const cv::v_int16x8 lo = cv::v_pack(eightOf(i), eightOf(i + 4));
        const cv::v_int16x8 hi = cv::v_pack(eightOf(i + 8), eightOf(i + 12));
        const cv::v_uint8x16 eight = cv::v_pack_u(lo, hi);
        if (Channels == 3) {
            cv::v_store(out + i, eight);
        } else {
            cv::v_store_interleave(out + 3 * i, eight, eight, eight);
        }
    }
#endif
    for (; i < n; ++i) {
        const float p = top[i] * b0;
        const float q = bottom[i] * b1;
        const uint16_t level = cv::saturate_cast<uint16_t>(p + q);
        const uint8_t eight = cv::saturate_cast<uint8_t>(static_cast<float>(level) * toEight);
        if (Channels == 3) {
            out[i] = eight;
        } else {
            out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = eight;
        }
    }
}

// cv::resize of the source to the canvas's size with bilinear interpolation, at 16-bit
// levels, each result brought to 8 bits: only the canvas pixels whose interpolation reaches
// the pixels are computed, the rest is made white (the canvas comes unfilled, 8-bit colour).
void resampleInto(const LevelSource& src, cv::Mat& canvas) {
    CV_Assert(canvas.type() == CV_8UC3);
    CV_Assert(src.channels == 1 || src.channels == 3);
    const int width = canvas.cols;
    const int height = canvas.rows;
    const int cn = src.channels;
    const double scaleX = 1.0 / (static_cast<double>(width) / src.cols);
    const double scaleY = 1.0 / (static_cast<double>(height) / src.rows);
    if (std::abs(scaleX - 2.0) < DBL_EPSILON && std::abs(scaleY - 2.0) < DBL_EPSILON) {
        resampleHalves(src, canvas);
        return;
    }

    const LinearTaps across = linearTaps(src.cols, width, true);
    const LinearTaps down = linearTaps(src.rows, height, false);
    const std::pair<int, int> xs = reachingRange(across, src.x1, src.x1 + src.pixels->cols);
    const std::pair<int, int> ys = reachingRange(down, src.y1, src.y1 + src.pixels->rows);
    if (xs.first >= xs.second || ys.first >= ys.second) {
        whiteOutside(canvas, 0, 0, 0, 0);
        return;
    }
    whiteOutside(canvas, xs.first, xs.second, ys.first, ys.second);
    const int span = xs.second - xs.first;
    const std::size_t lineLength = static_cast<std::size_t>(span) * static_cast<std::size_t>(cn);
    const std::size_t rowLength = static_cast<std::size_t>(src.pixels->cols) * static_cast<std::size_t>(cn);
    const ColumnTaps taps = columnTaps(src, across, xs);

    // Bands of rows on OpenCV's threads; every pixel is computed as on one thread.
    const double shares = qxalgo::pixelShares(ys.second - ys.first, span);
    cv::parallel_for_(cv::Range(ys.first, ys.second), [&](const cv::Range& band) {
        // Each source row is resampled once per band: the two highest rows fetched are
        // kept, and the second row of a destination row is its first or the one below.
        // One buffer: the two lines, then the levels of the row being resampled, each
        // with room for 4 samples more.
        std::vector<float> buffer(2 * (lineLength + 4) + rowLength + 4, 0.0f);
        float* lines[2] = {buffer.data(), buffer.data() + lineLength + 4};
        float* levels = buffer.data() + 2 * (lineLength + 4);
        int held[2] = {-1, -1};
        auto row = [&](int r) -> const float* {
            for (int b = 0; b < 2; ++b)
                if (held[b] == r) return lines[b];
            const int b = held[0] < held[1] ? 0 : 1;
            resampleRowAcross(src, taps, r, levels, lines[b]);
            held[b] = r;
            return lines[b];
        };
        for (int y = band.start; y < band.end; ++y) {
            const std::size_t t = static_cast<std::size_t>(y);
            const float* top = row(down.first[t]);
            const float* bottom = row(down.second[t]);
            uint8_t* out = canvas.ptr<uint8_t>(y) + static_cast<std::size_t>(xs.first) * 3;
            if (cn == 3) {
                resampleRowDown<3>(top, bottom, down.w0[t], down.w1[t], lineLength, out);
            } else {
                resampleRowDown<1>(top, bottom, down.w0[t], down.w1[t], lineLength, out);
            }
        }
    }, shares);
}

}  // namespace

void placeOnExportCanvas(qxalgo::Image& picture, Offset offset, cv::Size exportSize) {
    // Only read: a picture in 8-bit colour already is used as it is.
    cv::Mat source = qxalgo::readPixels(picture);
    if (source.type() != CV_8UC3) imgConvertTo(cv::Mat(source), source, 8, 3);
    LevelSource levels;
    levels.pixels = &source;
    levels.eightBit = true;
    levels.x1 = offset.x1;
    levels.y1 = offset.y1;
    levels.cols = offset.x1 + source.cols + offset.x2;
    levels.rows = offset.y1 + source.rows + offset.y2;
    levels.channels = 3;
    cv::Mat canvas(exportSize, CV_8UC3);  // made white where no pixel reaches by resampleInto
    resampleInto(levels, canvas);
    saveMatToImage(std::move(canvas), picture);
}

bool resizeOntoExportCanvas(qxalgo::Image& picture, cv::Size exportSize, bool eightBitColour) {
    const cv::Mat pixels = qxalgo::readPixels(picture);
    const bool eightBit = eightBitColour && pixels.type() == CV_8UC3;
    if (pixels.empty() ||
        (!eightBit && (pixels.depth() != CV_16U || (pixels.channels() != 1 && pixels.channels() != 3))))
        return false;
    LevelSource levels;
    levels.pixels = &pixels;
    levels.eightBit = eightBit;
    levels.cols = pixels.cols;
    levels.rows = pixels.rows;
    levels.channels = pixels.channels();
    cv::Mat canvas(exportSize, CV_8UC3);  // made white where no pixel reaches by resampleInto
    resampleInto(levels, canvas);
    saveMatToImage(std::move(canvas), picture);
    return true;
}

void calculateExportImageDim(double& height, double& width, qxalgo::Image image, int dpi) {
    const cv::Mat picture = qxalgo::readPixels(image);
    exportDimOfSize(height, width, imgDim{static_cast<double>(picture.cols), static_cast<double>(picture.rows)}, dpi);
}

void exportDimOfSize(double& height, double& width, imgDim pictureSize, int dpi) {
    height = height * dpi / 2.54;
    width = dpi * width / 2.54;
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
}

imgDim calculateExportImageDim(const ExportAttributes& attributes, imgDim pictureSize) {
    double height = attributes.height;
    double width = attributes.width;
    exportDimOfSize(height, width, pictureSize, static_cast<int>(attributes.dpi));
    return imgDim{width, height};
}

imgDim scaleImageForDPI(std::vector<qxalgo::Image>& images, ExportAttributes attributes,
                        std::vector<unsigned int> list) {
    double height = attributes.height;
    double width = attributes.width;
    // The first listed picture has the size of every listed one; picture 0 may be an
    // unlisted channel that was never rotated or given margins.
    const std::size_t sizing = list.empty() ? 0 : list.front();
    calculateExportImageDim(height, width, images.at(sizing), static_cast<int>(attributes.dpi));
    checkExportPictureSize(imgDim{width, height});
    const cv::Size target(static_cast<int>(width), static_cast<int>(height));
    for (int k = 0; k < static_cast<int>(list.size()); ++k) {
        qxalgo::Image& picture = images.at(list[k]);
        cv::Mat resized;
        cv::resize(qxalgo::readPixels(picture), resized, target, 0.0, 0.0, cv::INTER_LINEAR);
        saveMatToImage(std::move(resized), picture);
    }
    return imgDim{width, height};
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

void updateShapeDrawFontSetting(imgDim exportSize, int& a, int& b, int& c) {
    const double s = std::sqrt(exportSize.width * exportSize.height);
    const int t = truncToPixel(std::max(1.0, s / 700.0));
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
    ExportPlan plan;
    plan.offset = offset;
    const imgDim margined{sizing.width + offset.x1 + offset.x2, sizing.height + offset.y1 + offset.y2};
    plan.exportSize = calculateExportImageDim(attributes, margined);
    plan.ratio = calculateScaleRatio(plan.exportSize, imageSize, offset);
    exportFontScale(plan.exportSize, plan.fontScale, plan.fontThickness);
    plan.labelScale = plan.fontScale;
    plan.labelThickness = plan.fontThickness;
    laneLabelFont(groups, plan.ratio, plan.labelScale, plan.labelThickness);
    return plan;
}

std::vector<cv::Rect> labelInkBoxes(const ExportPlan& plan, const ExportLabels& labels) {
    std::vector<cv::Rect> boxes;
    const Offset& o = plan.offset;
    const scaleRatio& r = plan.ratio;
    auto add = [&boxes](const cv::Rect& box) {
        if (!box.empty()) boxes.push_back(box);
    };
    if (labels.names) {
        for (ROI frame : labels.frames) {
            if (findInVector(labels.hiddenLabels, frame.uid).first) continue;
            moveBox(frame, r, o);
            const cv::Point origin = frameNameOrigin(frame, frame.annotateText, plan.labelScale, plan.labelThickness);
            add(textInkBox(frame.annotateText, origin, plan.labelScale, plan.labelThickness, 0.0f, origin));
        }
        for (const std::vector<BandLane2D>& lanes : labels.frameLanes) {
            for (const BandLane2D& lane : lanes) {
                if (findInVector(labels.hiddenLabels, lane.lane.uid).first) continue;
                const cv::Point anchor(moveAndScale(lane.lane.x1, o.x1, r.width),
                                       moveAndScale(lane.lane.y1, o.y1, r.height));
                add(textInkBox(lane.lane.annotateText, anchor, plan.labelScale, plan.labelThickness, kLaneNameAngle,
                               anchor));
            }
        }
        for (const AnnotationGroup& group : labels.groups) {
            for (Annotation annotation : group.annotations) {
                if (!RuvezUtil::isEqualIgnoreCase(annotation.type, AnnotationTypeText)) continue;
                moveBox(annotation.roi, r, o);
                add(textAnnotationInk(annotation, r, plan.labelScale, plan.labelThickness));
            }
        }
    }
    if (labels.regionNames) {
        for (Region2D region : labels.regions) {
            moveBox(region, r, o);
            region.x = moveAndScale(region.x, o.x1, r.width);
            region.y = moveAndScale(region.y, o.y1, r.height);
            region.circle_radius = truncToPixel(region.circle_radius * std::sqrt(r.width * r.height));
            const cv::Point origin = regionNameOrigin(region, plan.fontScale, plan.fontThickness);
            add(textInkBox(region.refName, origin, plan.fontScale, plan.fontThickness, 0.0f, origin));
        }
    }
    if (labels.weights) {
        for (const MarkerMap& frame : labels.markers) {
            for (const auto& weight : frame) {
                if (weight.second.empty()) continue;
                MarkerPoint moved;
                moved.x = moveAndScale(weight.second.front().x, o.x1, r.width);
                moved.y = moveAndScale(weight.second.front().y, o.y1, r.height);
                const std::string text = getMarkerWeightText(weight.first);
                const MarkerLabelPlace place = markerLabelPlace(text, moved, r, plan.fontScale, plan.fontThickness);
                add(textInkBox(text, place.textOrigin, plan.fontScale, plan.fontThickness, 0.0f, place.textOrigin));
            }
        }
    }
    return boxes;
}

void fitLabelsInMargins(Offset& offset, const ExportAttributes& attributes, imgDim imageSize, imgDim sizing,
                        const ExportLabels& labels) {
    // As calculateMarkerOffset: the labels are placed in the export picture at the export's
    // fonts, which follow the export size, which follows the margins; each round widens the
    // margins by the shortfall in capture pixels and places the labels again. A label that
    // no margin can fit (larger than the picture itself) does not widen them.
    constexpr std::int64_t kEdge = 1;  // ink keeps off the picture's outermost pixels
    std::int64_t across = std::max(magnitude(offset.x1), magnitude(offset.x2));
    std::int64_t down = std::max(magnitude(offset.y1), magnitude(offset.y2));
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; ++round) {
        const Offset trial =
            round == 0 ? offset : Offset{clampToPixel(across), clampToPixel(across), clampToPixel(down), clampToPixel(down)};
        ExportPlan plan;
        try {
            plan = planExportAt(attributes, imageSize, sizing, trial, labels.groups);
        } catch (const qxalgo::Exception&) {
            return;  // the margins so far are refused later with the export's own message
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
        if (shortAcross <= 0 && shortDown <= 0) {
            offset = trial;
            return;
        }
        if (!(plan.ratio.width > 0.0 && plan.ratio.height > 0.0)) return;
        if (round == 0) {
            across = std::max(magnitude(offset.x1), magnitude(offset.x2));
            down = std::max(magnitude(offset.y1), magnitude(offset.y2));
        }
        if (shortAcross > 0) across += static_cast<std::int64_t>(std::ceil(shortAcross / plan.ratio.width));
        if (shortDown > 0) down += static_cast<std::int64_t>(std::ceil(shortDown / plan.ratio.height));
        across = clampToPixel(across);
        down = clampToPixel(down);
    }
    offset = Offset{clampToPixel(across), clampToPixel(across), clampToPixel(down), clampToPixel(down)};
}

}  // namespace Export
