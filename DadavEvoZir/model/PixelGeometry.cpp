/*
 * Turns computed doubles and 64-bit integers into int pixel coordinates without undefined casts,
 * takes bounds-checked views on inclusive boxes, and sums float pixels in double precision.
 * fillConvexPolygon fills a four-cornered polygon into a mask that covers only its bounding box
 * clipped to the image, and records that box, the image size and the covered pixel count.
 * sumUnderMask then reads that mask against an image, and it asserts that the image has the
 * recorded size.
 */
#include "PixelGeometry.h"

#include "OpenCvCompat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qxalgo {
namespace pixelgeometry {

int truncToPixel(double value) {
    if (std::isnan(value)) return 0;
    // Clamping before the cast keeps the cast defined: 3e9 becomes 1048576 and -3e9 becomes
    // -1048576.
    const double clamped = std::min(std::max(value, -kCoordinateLimit), kCoordinateLimit);
    return static_cast<int>(clamped);
}

int roundToPixel(double value) {
    if (std::isnan(value)) return 0;
    // Rounding happens before the clamp, so -2.5 becomes -3.0 and then truncates to -3.
    return truncToPixel(std::round(value));
}

int clampToPixel(std::int64_t value) {
    const auto limit = static_cast<std::int64_t>(kCoordinateLimit);
    return static_cast<int>(std::min(std::max(value, -limit), limit));
}

int saturateToInt(double value) {
    if (std::isnan(value)) return 0;
    // INT_MAX is exactly representable as a double, so any value at or above it saturates rather
    // than overflowing the cast.
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int saturateToInt(long long value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

cv::Mat boxView(const cv::Mat& m, int x1, int y1, int x2, int y2) {
    const std::int64_t width = static_cast<std::int64_t>(x2) - x1 + 1;
    const std::int64_t height = static_cast<std::int64_t>(y2) - y1 + 1;
    // width is 64-bit, so x1 + width is computed in 64 bits and cannot wrap. For example, x1 = 0
    // and x2 = -1 give width 0, which is accepted.
    const bool inside = x1 >= 0 && y1 >= 0 && width >= 0 && height >= 0 && x1 + width <= m.cols &&
                        y1 + height <= m.rows;
    if (!inside) {
        // Let OpenCV raise its own sub-matrix assertion, with a rectangle that cannot overflow.
        return m(cv::Rect(-1, -1, 0, 0));
    }
    return m(cv::Rect(x1, y1, static_cast<int>(width), static_cast<int>(height)));
}

double sumOfPixels(const cv::Mat& image) {
    // An empty matrix of any type passes the assertion and sums to 0.
    CV_Assert(image.empty() || image.type() == CV_32FC1);
    double sum = 0.0;
    for (int r = 0; r < image.rows; ++r) {
        const float* row = image.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c) sum += row[c];
    }
    return sum;
}

ConvexPolygonMask fillConvexPolygon(cv::Size imageSize, const std::array<cv::Point, 4>& corners) {
    ConvexPolygonMask polygon;
    polygon.imageSize = imageSize;
    if (imageSize.width <= 0 || imageSize.height <= 0) return polygon;
    int minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const cv::Point& p : corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The +1 makes the corners inclusive: corners spanning x 2..5 give a box 4 pixels wide.
    polygon.box = cv::Rect(cv::Point(minX, minY), cv::Point(maxX + 1, maxY + 1)) &
                  cv::Rect(0, 0, imageSize.width, imageSize.height);
    // A polygon lying wholly outside the image stops here with an empty mask and 0 pixels.
    if (polygon.box.empty()) return polygon;
    // Filled into a mask of the box alone, corners moved by the box's corner: a lane then
    // costs its own pixels, not a whole image. The box's sides are either the image's
    // sides or lie beyond every corner, so OpenCV clips exactly as in a whole-image mask.
    polygon.mask = cv::Mat::zeros(polygon.box.size(), CV_8UC1);
    std::array<cv::Point, 4> moved;
    for (std::size_t i = 0; i < corners.size(); ++i) moved[i] = corners[i] - polygon.box.tl();
    cv::fillConvexPoly(polygon.mask, moved.data(), static_cast<int>(moved.size()), cv::Scalar(255), cvcompat::LINE_8,
                       0);
    polygon.pixels = cv::countNonZero(polygon.mask);
    return polygon;
}

double sumUnderMask(const cv::Mat& image, const ConvexPolygonMask& polygon) {
    const cv::Rect& box = polygon.box;
    CV_Assert(image.type() == CV_32FC1 && image.size() == polygon.imageSize);
    if (box.empty()) return 0.0;
    double sum = 0.0;
    for (int r = 0; r < box.height; ++r) {
        const unsigned char* m = polygon.mask.ptr<unsigned char>(r);
        // Offsetting the row pointer by box.x aligns mask column c with image column box.x + c.
        const float* v = image.ptr<float>(box.y + r) + box.x;
        for (int c = 0; c < box.width; ++c) {
            if (m[c] != 0) sum += v[c];
        }
    }
    return sum;
}

}  // namespace pixelgeometry
}  // namespace qxalgo
