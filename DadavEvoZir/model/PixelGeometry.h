#pragma once
// Integer pixel geometry shared by the quantification, normalisation and drawing code.
//
// Coordinates computed from request values (lane ends, widths, ratios) may be NaN or lie
// far outside any image. Converting such a double to int is undefined, and OpenCV's
// polygon filling and line clipping do integer arithmetic on the coordinates, so every
// computed coordinate is brought into +-2^20 first; that is far beyond any image, so
// clipping still removes everything outside the picture.

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>

namespace qxalgo {
namespace pixelgeometry {

constexpr double kCoordinateLimit = 1048576.0;  // 2^20

// Truncates toward zero; NaN gives 0, values beyond the limit give the limit.
int truncToPixel(double value);
// Nearest integer, halves away from zero; NaN gives 0, values beyond the limit give the limit.
int roundToPixel(double value);
// An integer computed in 64 bits (e.g. a row plus an offset), brought into the limit.
int clampToPixel(std::int64_t value);

// Truncation toward zero like a cast, but saturating at the int range instead of being
// undefined: lanes from a request can carry any coordinates. NaN gives 0.
int saturateToInt(double value);
int saturateToInt(long long value);

// The view of m on the inclusive box (x1, y1)-(x2, y2), as cv::Rect(x1, y1, x2-x1+1, y2-y1+1).
// A box that does not lie inside m raises OpenCV's sub-matrix assertion; the test is made
// in 64-bit arithmetic first, so that extreme coordinates cannot wrap around into a
// seemingly valid rectangle. An empty box (x2 = x1 - 1 or y2 = y1 - 1) inside m is allowed.
cv::Mat boxView(const cv::Mat& m, int x1, int y1, int x2, int y2);

// Sum of a one-channel 32-bit float matrix (a view is fine), accumulated in double
// precision pixel by pixel. cv::sum keeps partial sums of float data in single precision.
double sumOfPixels(const cv::Mat& image);

// A convex polygon as OpenCV fills it into a whole-image 8-bit mask (255 inside,
// 8-connected, boundary included, clipped to the image), kept as the part of that mask on
// the polygon's bounding box in the image.
struct ConvexPolygonMask {
    cv::Mat mask;  // of the box's size; empty when the box is
    cv::Rect box;
    cv::Size imageSize;  // of the image it was filled for
    std::int64_t pixels = 0;  // pixels of the image covered by the polygon
};

ConvexPolygonMask fillConvexPolygon(cv::Size imageSize, const std::array<cv::Point, 4>& corners);

// Sum of a one-channel float image of the size the polygon was filled for over the
// polygon, in double precision; only the bounding box is visited.
double sumUnderMask(const cv::Mat& image, const ConvexPolygonMask& polygon);

}  // namespace pixelgeometry
}  // namespace qxalgo
