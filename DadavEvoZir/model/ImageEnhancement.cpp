#include "ImageEnhancement.h"

#include "OpenCvCompat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>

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
        const double lowScaled = static_cast<double>(static_cast<float>(low)) / 65535.0;
        const double widthScaled = static_cast<double>(static_cast<float>(high - low)) / 65535.0;
        cv::subtract(f, cv::Scalar::all(lowScaled), f);
        f /= widthScaled;
        cv::max(f, 0.0, f);
        cv::min(f, 1.0, f);
        cv::pow(f, static_cast<double>(exponent), f);
        for (int y = 0; y < flat.rows; ++y) {
            float* p = flat.ptr<float>(y);
            for (int x = 0; x < flat.cols; ++x) {
                // A zero or negative gamma sends 0 to infinity and a NaN gamma gives NaN:
                // keep every value a number in [0, 1] before it becomes an integer.
                p[x] = p[x] >= 0.0f ? std::min(p[x], 1.0f) : 0.0f;
            }
        }
    }

    cv::Mat dst;
    f.convertTo(dst, CV_16U, 65535.0, 0.0);
    storeResult(dst, out, exposure);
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
    if (std::fabs(static_cast<double>(angle)) < 0.001 && sharePixels(in, out)) {
        out.setExpoTime(exposure);
        return;
    }
    cv::Mat src = decodeUnchanged(in);

    if (std::fabs(static_cast<double>(angle)) < 0.001) {
        storeResult(src, out, exposure);
        return;
    }
    if (!std::isfinite(angle)) CV_Error(cv::Error::StsBadArg, "rotation angle is not a finite number");

    const int c = src.cols;
    const int r = src.rows;
    if (borderMeanFill) {
        // Mean of the four 3-pixel border strips of the first channel; corner pixels count twice.
        const double sum = cv::sum(src(cv::Rect(0, 0, c, 3)))[0] + cv::sum(src(cv::Rect(0, 0, 3, r)))[0] +
                           cv::sum(src(cv::Rect(0, r - 3, c, 3)))[0] + cv::sum(src(cv::Rect(c - 3, 0, 3, r)))[0];
        const int count = 3 * c + 3 * r + 3 * c + 3 * r;
        fill = sum / count;
    }

    const std::int64_t squares = static_cast<std::int64_t>(c) * c + static_cast<std::int64_t>(r) * r;
    const int d = static_cast<int>(std::sqrt(static_cast<double>(squares)));

    // Every channel of the canvas and of the border takes the fill value.
    cv::Mat canvas(d, d, src.type(), cv::Scalar::all(fill));
    const int c0 = (d - c) / 2;
    const int r0 = (d - r) / 2;
    src.copyTo(canvas(cv::Rect(c0, r0, c, r)));

    // The outline is measured on pixel edges, where the canvas spans [0, d] and its centre
    // is d/2. warpAffine addresses pixel centres, where the same point is (d-1)/2. Turning
    // the pixels about that point keeps the picture exactly inside its outline, so a turn
    // by 90, 180 or 270 degrees moves every pixel without loss or interpolation.
    const double degrees = static_cast<double>(angle);
    const cv::Mat outline = cv::getRotationMatrix2D(cv::Point2f(canvas.cols * 0.5f, canvas.rows * 0.5f), degrees, 1.0);
    const cv::Mat warp =
        cv::getRotationMatrix2D(cv::Point2f((canvas.cols - 1) * 0.5f, (canvas.rows - 1) * 0.5f), degrees, 1.0);

    cv::Mat rotated;
    cv::warpAffine(canvas, rotated, warp, cv::Size(d, d), cvcompat::INTER_CUBIC, cvcompat::BORDER_CONSTANT,
                   cv::Scalar::all(fill));

    const double cornersX[4] = {static_cast<double>(c0), static_cast<double>(c0 + c), static_cast<double>(c0),
                                static_cast<double>(c0 + c)};
    const double cornersY[4] = {static_cast<double>(r0), static_cast<double>(r0), static_cast<double>(r0 + r),
                                static_cast<double>(r0 + r)};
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
    const cv::Rect crop = cv::Rect(minX, minY, maxX - minX, maxY - minY) & cv::Rect(0, 0, d, d);
    cv::Mat result = rotated(crop).clone();
    storeResult(result, out, exposure);

    if (borderMeanFill) std::cout << "ImageEnhancement::runImageRotation is finished." << std::endl;
}

}  // namespace qxalgo
