#include "ImageEnhancement.h"

#include "ExactWarp.h"
#include "OpenCvCompat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

namespace qxalgo {

namespace {

cv::Mat decodeUnchanged(const Image& in) { return decodeImage(in, cvcompat::LOAD_UNCHANGED); }

void storeResult(const cv::Mat& mat, Image& out, float exposure) {
    storeMat(mat, out);
    out.setExpoTime(exposure);
}

// Transformed corner coordinates of a turn by a multiple of 90 degrees come out a few
// ulps off the integer they stand for (cos 90 is not 0 in double); truncating 449.999...
// would cut a row off the result.
int snapAndTruncate(double v) {
    const double nearest = std::round(v);
    if (std::fabs(v - nearest) < 1e-6) v = nearest;
    return static_cast<int>(v);
}

}  // namespace

void ImageEnhancement::runImageInversion(const Image& in, Image& out, int maximum) {
    const float exposure = in.getExposureTime();
    cv::Mat src = decodeUnchanged(in);
    cv::Mat dst;
    cv::subtract(cv::Scalar(maximum, 0, 0, 0), src, dst);
    storeResult(dst, out, exposure);
}

void ImageEnhancement::runImageFlip(const Image& in, Image& out, bool flipH, bool flipV) {
    const float exposure = in.getExposureTime();
    // Every pass of an analysis asks for its orientation; mostly there is nothing to do.
    if (!flipH && !flipV && sharePixels(in, out)) {
        out.setExpoTime(exposure);
        return;
    }
    cv::Mat mat = decodeUnchanged(in);
    if (flipH) cv::flip(mat, mat, 1);
    if (flipV) cv::flip(mat, mat, 0);
    storeResult(mat, out, exposure);
}

void ImageEnhancement::runImageResize(const Image& in, Image& out, float factor) {
    const float exposure = in.getExposureTime();
    cv::Mat mat = decodeUnchanged(in);
    cv::medianBlur(mat, mat, 3);
    const float width = std::round(static_cast<float>(mat.cols) * factor);
    const float height = std::round(static_cast<float>(mat.rows) * factor);
    // A size of 0 is left for cv::resize to reject; what cannot even be held as an int
    // (negative, NaN, infinite or huge factors) is rejected here.
    if (!(width >= 0.0f && width < 2147483648.0f && height >= 0.0f && height < 2147483648.0f))
        CV_Error(cv::Error::StsOutOfRange, "resize factor gives no representable image size");
    cv::Mat dst;
    cv::resize(mat, dst, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0,
               cvcompat::INTER_LINEAR);
    storeResult(dst, out, exposure);
}

void ImageEnhancement::runImageContrast(const Image& in, Image& out, BandLaneDetection::ImagePara para) {
    const float exposure = in.getExposureTime();
    cv::Mat src = decodeUnchanged(in);

    // The window in 64-bit: 65535 - img_max must not overflow for any request value.
    std::int64_t low = para.img_min;
    std::int64_t high = para.img_max;
    float exponent = para.img_gamma;
    if (para.img_invert) {
        low = 65535 - static_cast<std::int64_t>(para.img_max);
        high = 65535 - static_cast<std::int64_t>(para.img_min);
        exponent = 1.0f / para.img_gamma;
    }

    cv::Mat f;
    src.convertTo(f, CV_32F, 1.0, 0.0);
    f /= 65535.0;

    cv::Mat flat = f.reshape(1);
    if (high == low) {
        // A window of zero width is a threshold: at or below it black, above it white.
        const cv::Mat raw = src.reshape(1);
        cv::Mat rawF;
        raw.convertTo(rawF, CV_64F);
        for (int y = 0; y < flat.rows; ++y) {
            float* p = flat.ptr<float>(y);
            const double* v = rawF.ptr<double>(y);
            for (int x = 0; x < flat.cols; ++x) p[x] = v[x] <= static_cast<double>(low) ? 0.0f : 1.0f;
        }
    } else {
        applyWindowAndGamma(f, low, high, static_cast<double>(exponent));
    }

    cv::Mat dst;
    f.convertTo(dst, CV_16U, 65535.0, 0.0);
    storeResult(dst, out, exposure);
}

namespace {

// Where a turn by degrees puts a picture of c x r: a square canvas of side d (the truncated
// diagonal) holds it at (c0, r0); the result is the canvas cut to the turned outline.
struct TurnGeometry {
    int d = 0, c0 = 0, r0 = 0;
    cv::Mat warp;  // the turn of the canvas's pixels
    cv::Rect crop;  // the outline in the canvas
};

TurnGeometry turnGeometry(int c, int r, double degrees) {
    if (!std::isfinite(degrees)) CV_Error(cv::Error::StsBadArg, "rotation angle is not a finite number");
    TurnGeometry g;
    const std::int64_t squares = static_cast<std::int64_t>(c) * c + static_cast<std::int64_t>(r) * r;
    const int d = static_cast<int>(std::sqrt(static_cast<double>(squares)));
    g.d = d;
    g.c0 = (d - c) / 2;
    g.r0 = (d - r) / 2;

    // The outline is measured on pixel edges, where the canvas spans [0, d] and its centre
    // is d/2. warpAffine addresses pixel centres, where the same point is (d-1)/2. Turning
    // the pixels about that point keeps the picture exactly inside its outline, so a turn
    // by 90, 180 or 270 degrees moves every pixel without loss or interpolation.
    const cv::Mat outline = cv::getRotationMatrix2D(cv::Point2f(d * 0.5f, d * 0.5f), degrees, 1.0);
    g.warp = cv::getRotationMatrix2D(cv::Point2f((d - 1) * 0.5f, (d - 1) * 0.5f), degrees, 1.0);

    const double cornersX[4] = {static_cast<double>(g.c0), static_cast<double>(g.c0 + c), static_cast<double>(g.c0),
                                static_cast<double>(g.c0 + c)};
    const double cornersY[4] = {static_cast<double>(g.r0), static_cast<double>(g.r0), static_cast<double>(g.r0 + r),
                                static_cast<double>(g.r0 + r)};
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (int k = 0; k < 4; ++k) {
        const double x = outline.at<double>(0, 0) * cornersX[k] + outline.at<double>(0, 1) * cornersY[k] +
                         outline.at<double>(0, 2);
        const double y = outline.at<double>(1, 0) * cornersX[k] + outline.at<double>(1, 1) * cornersY[k] +
                         outline.at<double>(1, 2);
        const int tx = snapAndTruncate(x);
        const int ty = snapAndTruncate(y);
        minX = std::min(minX, tx);
        maxX = std::max(maxX, tx);
        minY = std::min(minY, ty);
        maxY = std::max(maxY, ty);
    }
    // The outline's corners can reach a pixel past the canvas (its side is the truncated
    // diagonal); never read outside it.
    g.crop = cv::Rect(minX, minY, maxX - minX, maxY - minY) & cv::Rect(0, 0, d, d);
    return g;
}

// The part of the turned result (in the result's coordinates, within `limit`) that the
// content of src can reach, and its pixels; everything else of the result is fill.
cv::Mat turnedContent(const cv::Mat& src, const TurnGeometry& g, double fill, cv::Rect content, cv::Rect limit,
                      cv::Rect& at) {
    at = cv::Rect();
    if (content.empty()) return cv::Mat();
    // A cubic weight of fill alone gives fill: only the pixels whose 4x4 source square can
    // reach content need interpolating. That square reaches under 2.9 pixels beyond the
    // turned content's bounds; 4 leave room for the rounding.
    const cv::Rect placed = content + cv::Point(g.c0, g.r0);
    std::vector<cv::Point2f> corners = {cv::Point2f(static_cast<float>(placed.x), static_cast<float>(placed.y)),
                                        cv::Point2f(static_cast<float>(placed.br().x), static_cast<float>(placed.y)),
                                        cv::Point2f(static_cast<float>(placed.x), static_cast<float>(placed.br().y)),
                                        cv::Point2f(static_cast<float>(placed.br().x), static_cast<float>(placed.br().y))};
    cv::transform(corners, corners, g.warp);
    const cv::Rect reach = cv::boundingRect(corners);
    const cv::Rect part =
        cv::Rect(reach.x - 4, reach.y - 4, reach.width + 8, reach.height + 8) & g.crop & (limit + g.crop.tl());
    if (part.empty()) return cv::Mat();
    // The warp's source is the canvas around content, 4 pixels wider each way where the
    // canvas allows: interpolation takes the same path (inside the source or across its
    // border) for every pixel it takes in the whole canvas, and the paths of 16-bit pictures
    // round differently.
    const cv::Rect around =
        cv::Rect(placed.x - 4, placed.y - 4, placed.width + 8, placed.height + 8) & cv::Rect(0, 0, g.d, g.d);
    cv::Mat source(around.size(), src.type(), cv::Scalar::all(fill));
    src(content).copyTo(source(placed - around.tl()));
    at = part - g.crop.tl();
    return warpAffinePart(source, around.tl(), g.warp, part, cvcompat::INTER_CUBIC, fill);
}

// Source pixels around a patch whose 4x4 interpolation square an output pixel can reach
// from: the square of position s starts at floor(s) - 1 and ends at floor(s) + 2, so it
// reaches a pixel p from s in [p - 2, p + 2); the fixed-point positions stray less than a
// tenth of a pixel from the exact ones, and the rest is room for rounding.
constexpr int kTurnReach = 4;
// Rows of the result a band of turnPatchesOnCanvas's rectangles spans.
constexpr int kTurnBand = 16;
// Column gaps up to this many pixels between two rectangles of one band are made too: a
// few pixels more cost less than one more warp and one more composition.
constexpr int kTurnGap = 16;

struct Span {
    int lo, hi;  // inclusive
};

// The columns of the convex quadrilateral q (corners in order) between rows a and b.
bool slabColumns(const cv::Point2d q[4], double a, double b, double& lo, double& hi) {
    lo = HUGE_VAL;
    hi = -HUGE_VAL;
    auto take = [&](double x) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    };
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d p = q[k];
        const cv::Point2d r = q[(k + 1) % 4];
        if (p.y >= a && p.y <= b) take(p.x);
        if (p.y == r.y) continue;
        for (const double at : {a, b}) {
            if ((p.y - at) * (r.y - at) <= 0) take(p.x + (at - p.y) * (r.x - p.x) / (r.y - p.y));
        }
    }
    return lo <= hi;
}

// For each band of kTurnBand rows of region (the result's pixels wanted, in the canvas's
// coordinates), the columns each turned patch can reach there, unsorted and possibly
// overlapping: a pixel is made when its interpolation square can reach a patch (a cubic
// weight of fill alone gives fill), that is, when its source position lies within
// kTurnReach of it.
std::vector<std::vector<Span>> reachedSpans(const std::vector<cv::Rect>& patches, const TurnGeometry& g,
                                            cv::Rect region) {
    const int bandCount = (region.height + kTurnBand - 1) / kTurnBand;
    std::vector<std::vector<Span>> spans(static_cast<std::size_t>(bandCount));
    const double* w = g.warp.ptr<double>(0);
    const double* w1 = g.warp.ptr<double>(1);
    for (const cv::Rect& patch : patches) {
        const cv::Rect placed = patch + cv::Point(g.c0, g.r0);
        const double x0 = placed.x - kTurnReach, x1 = placed.br().x - 1 + kTurnReach;
        const double y0 = placed.y - kTurnReach, y1 = placed.br().y - 1 + kTurnReach;
        const double sx[4] = {x0, x1, x1, x0};
        const double sy[4] = {y0, y0, y1, y1};
        cv::Point2d q[4];
        double top = HUGE_VAL, bottom = -HUGE_VAL;
        for (int k = 0; k < 4; ++k) {
            q[k] = cv::Point2d(w[0] * sx[k] + w[1] * sy[k] + w[2], w1[0] * sx[k] + w1[1] * sy[k] + w1[2]);
            top = std::min(top, q[k].y);
            bottom = std::max(bottom, q[k].y);
        }
        const int firstRow = std::max(region.y, static_cast<int>(std::ceil(top)));
        const int lastRow = std::min(region.br().y - 1, static_cast<int>(std::floor(bottom)));
        if (firstRow > lastRow) continue;
        for (int b = (firstRow - region.y) / kTurnBand; b <= (lastRow - region.y) / kTurnBand; ++b) {
            const int rowA = region.y + b * kTurnBand;
            const int rowB = std::min(rowA + kTurnBand, region.br().y) - 1;
            double lo = 0.0, hi = 0.0;
            if (!slabColumns(q, rowA, rowB, lo, hi)) continue;
            const int from = std::max(region.x, static_cast<int>(std::ceil(lo)));
            const int to = std::min(region.br().x - 1, static_cast<int>(std::floor(hi)));
            if (from <= to) spans[static_cast<std::size_t>(b)].push_back({from, to});
        }
    }
    return spans;
}

}  // namespace

std::vector<ImageEnhancement::TurnedPart> ImageEnhancement::turnPatchesOnCanvas(const cv::Mat& src, double degrees,
                                                                               double fill,
                                                                               const std::vector<cv::Rect>& patches,
                                                                               cv::Rect limit) {
    std::vector<TurnedPart> parts;
    const cv::Rect inside(0, 0, src.cols, src.rows);
    cv::Rect content;
    std::vector<cv::Rect> kept;
    for (const cv::Rect& patch : patches) {
        const cv::Rect p = patch & inside;
        if (p.empty()) continue;
        kept.push_back(p);
        content = content.empty() ? p : (content | p);
    }
    const TurnGeometry g = turnGeometry(src.cols, src.rows, degrees);
    if (kept.empty()) return parts;
    // Canvases beyond the warp's coordinate range take the whole turn, as turnOnCanvas does.
    if (g.d > SHRT_MAX) {
        const cv::Mat whole = turnOnCanvas(src, degrees, fill, inside);
        const cv::Rect at = limit & cv::Rect(0, 0, whole.cols, whole.rows);
        if (!at.empty()) parts.push_back({at, whole(at).clone()});
        return parts;
    }
    // The result's pixels within limit, in the canvas's coordinates.
    const cv::Rect region = g.crop & (limit + g.crop.tl());
    if (region.empty()) return parts;

    std::vector<std::vector<Span>> spans = reachedSpans(kept, g, region);

    // The warp's source. An 8-bit warp with fill 0 sums integer weights of the pixels its
    // square finds inside the source, fill adding nothing, whether the square lies inside the
    // source or crosses its border: the layer itself serves, placed on the canvas. Otherwise
    // the canvas around content, as turnedContent makes it.
    cv::Mat source = src;
    cv::Point origin(g.c0, g.r0);
    if (src.depth() != CV_8U || fill != 0.0) {
        const cv::Rect placed = content + cv::Point(g.c0, g.r0);
        const cv::Rect around = cv::Rect(placed.x - 4, placed.y - 4, placed.width + 8, placed.height + 8) &
                                cv::Rect(0, 0, g.d, g.d);
        source = cv::Mat(around.size(), src.type(), cv::Scalar::all(fill));
        src(content).copyTo(source(placed - around.tl()));
        origin = around.tl();
    }

    // Each band's spans, sorted and joined into disjoint ones, are the rectangles made.
    for (std::size_t b = 0; b < spans.size(); ++b) {
        std::vector<Span>& band = spans[b];
        if (band.empty()) continue;
        std::sort(band.begin(), band.end(), [](const Span& l, const Span& r) { return l.lo < r.lo; });
        const int rowA = region.y + static_cast<int>(b) * kTurnBand;
        const int rows = std::min(rowA + kTurnBand, region.br().y) - rowA;
        std::size_t k = 0;
        while (k < band.size()) {
            Span joined = band[k++];
            while (k < band.size() && band[k].lo <= joined.hi + 1 + kTurnGap) joined.hi = std::max(joined.hi, band[k++].hi);
            const cv::Rect part(joined.lo, rowA, joined.hi - joined.lo + 1, rows);
            parts.push_back(
                {part - g.crop.tl(), warpAffinePart(source, origin, g.warp, part, cvcompat::INTER_CUBIC, fill)});
        }
    }
    return parts;
}

cv::Mat ImageEnhancement::turnOnCanvas(const cv::Mat& src, double degrees, double fill, cv::Rect content) {
    const int c = src.cols;
    const int r = src.rows;
    const TurnGeometry g = turnGeometry(c, r, degrees);

    content &= cv::Rect(0, 0, c, r);
    const bool whole = content == cv::Rect(0, 0, c, r);
    if (whole || g.d > SHRT_MAX) {
        // Every channel of the canvas and of the border takes the fill value.
        cv::Mat canvas(g.d, g.d, src.type(), cv::Scalar::all(fill));
        src.copyTo(canvas(cv::Rect(g.c0, g.r0, c, r)));
        cv::Mat rotated;
        cv::warpAffine(canvas, rotated, g.warp, cv::Size(g.d, g.d), cvcompat::INTER_CUBIC, cvcompat::BORDER_CONSTANT,
                       cv::Scalar::all(fill));
        return rotated(g.crop).clone();
    }

    cv::Mat result(g.crop.size(), src.type(), cv::Scalar::all(fill));
    cv::Rect at;
    const cv::Mat part = turnedContent(src, g, fill, content, cv::Rect(cv::Point(0, 0), g.crop.size()), at);
    if (!part.empty()) part.copyTo(result(at));
    return result;
}

cv::Size ImageEnhancement::turnedSize(cv::Size size, double degrees) {
    return turnGeometry(size.width, size.height, degrees).crop.size();
}

cv::Mat ImageEnhancement::turnContentOnCanvas(const cv::Mat& src, double degrees, double fill, cv::Rect content,
                                              cv::Rect limit, cv::Rect& at) {
    const TurnGeometry g = turnGeometry(src.cols, src.rows, degrees);
    at = cv::Rect();
    // Canvases beyond the warp's coordinate range take the whole turn, as turnOnCanvas does.
    if (g.d > SHRT_MAX) {
        const cv::Mat whole = turnOnCanvas(src, degrees, fill, cv::Rect(0, 0, src.cols, src.rows));
        at = limit & cv::Rect(0, 0, whole.cols, whole.rows);
        return at.empty() ? cv::Mat() : whole(at).clone();
    }
    return turnedContent(src, g, fill, content & cv::Rect(0, 0, src.cols, src.rows), limit, at);
}

void ImageEnhancement::runImageRotation(const Image& in, Image& out, float angle, int fill) {
    rotate(in, out, angle, false, fill == 1 ? 65535.0 : 0.0);
}

void ImageEnhancement::runImageRotation(const Image& in, Image& out, float angle) {
    std::cout << "ImageEnhancement::runImageRotation is started." << std::endl;
    rotate(in, out, angle, true, 0.0);
}

void ImageEnhancement::rotate(const Image& in, Image& out, float angle, bool borderMeanFill, double fill) {
    const float exposure = in.getExposureTime();
    if (std::fabs(static_cast<double>(angle)) < kUnturnedAngle && sharePixels(in, out)) {
        out.setExpoTime(exposure);
        return;
    }
    cv::Mat src = decodeUnchanged(in);

    if (std::fabs(static_cast<double>(angle)) < kUnturnedAngle) {
        storeResult(src, out, exposure);
        return;
    }
    const int c = src.cols;
    const int r = src.rows;
    if (borderMeanFill) {
        // Mean of the four 3-pixel border strips of the first channel; corner pixels count twice.
        const double sum = cv::sum(src(cv::Rect(0, 0, c, 3)))[0] + cv::sum(src(cv::Rect(0, 0, 3, r)))[0] +
                           cv::sum(src(cv::Rect(0, r - 3, c, 3)))[0] + cv::sum(src(cv::Rect(c - 3, 0, 3, r)))[0];
        const int count = 3 * c + 3 * r + 3 * c + 3 * r;
        fill = sum / count;
    }

    const cv::Mat result = turnOnCanvas(src, static_cast<double>(angle), fill, cv::Rect(0, 0, c, r));
    storeResult(result, out, exposure);

    if (borderMeanFill) std::cout << "ImageEnhancement::runImageRotation is finished." << std::endl;
}

void applyWindowAndGamma(cv::Mat& scaled, std::int64_t low, std::int64_t high, double exponent) {
    CV_Assert(scaled.depth() == CV_32F && high != low);
    const double lowScaled = static_cast<double>(static_cast<float>(low)) / 65535.0;
    const double widthScaled = static_cast<double>(static_cast<float>(high - low)) / 65535.0;
    cv::subtract(scaled, cv::Scalar::all(lowScaled), scaled);
    scaled /= widthScaled;
    cv::max(scaled, 0.0, scaled);
    cv::min(scaled, 1.0, scaled);
    cv::pow(scaled, exponent, scaled);
    cv::Mat flat = scaled.reshape(1);
    for (int y = 0; y < flat.rows; ++y) {
        float* p = flat.ptr<float>(y);
        for (int x = 0; x < flat.cols; ++x) p[x] = p[x] >= 0.0f ? std::min(p[x], 1.0f) : 0.0f;
    }
}

}  // namespace qxalgo
