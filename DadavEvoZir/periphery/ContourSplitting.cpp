/*
 * Selects the outer contours of a binary image by area, and cuts contours of touching objects
 * apart. split_areas keeps a working list and, for each contour, finds its deepest convexity
 * defect. When that defect is deep enough, it calls split from the defect's farthest point. split
 * removes the piece bounded by a chord to the nearest suitable point, and that piece is appended
 * to the list to be examined in turn. find_areas stands apart and only filters, and nothing is
 * shared between calls except the vectors passed in.
 */
#include "ContourSplitting.h"

#include "OpenCvCompat.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <list>

namespace qxalgo {

float get_length(const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return sqrtf(dx * dx + dy * dy);
}

int split(std::vector<cv::Point>& contour, std::vector<cv::Point>& part, int start) {
    const int n = static_cast<int>(contour.size());
    if (n < 4) return -1;
    // A start outside the contour has no distances to measure from.
    if (start < 0 || start >= n) return -1;

    const cv::Point2f from(static_cast<float>(contour[start].x), static_cast<float>(contour[start].y));
    std::vector<float> dist(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        dist[i] = get_length(from, cv::Point2f(static_cast<float>(contour[i].x), static_cast<float>(contour[i].y)));

    // Local minima of the distance along the closed contour; step n is point 0.
    std::list<int> candidates;
    for (int i = 1; i <= n; ++i) {
        if (i == start) continue;
        const float cur = dist[i % n];
        const float prev = dist[i - 1];
        const float next = dist[(i + 1) % n];
        // Opposite signs of the two steps mark a turn, and a positive second difference keeps only
        // minima. For example, prev 5, cur 3, next 4 gives (-2)(1) < 0 and 5 + 4 - 6 = 3 > 0, so
        // it is kept; a peak 3, 5, 4 gives 3 + 4 - 10 < 0 and is refused.
        if ((cur - prev) * (next - cur) < 0 && prev + (next - 2 * cur) > 0) candidates.push_back(i % n);
    }
    // The nearest candidates are tried first; std::list::sort keeps equal distances in walk order.
    candidates.sort([&dist](int a, int b) { return dist[a] < dist[b]; });  // stable

    // Both areas are oriented, so their signs give the direction of travel, and a product above
    // zero means the piece runs the same way as the whole.
    const float whole = static_cast<float>(cv::contourArea(contour, true));
    for (int c : candidates) {
        const int lo = std::min(c, start);
        const int hi = std::max(c, start);
        part.assign(contour.begin() + lo, contour.begin() + hi + 1);
        const float piece = static_cast<float>(cv::contourArea(part, true));
        // A piece turning the other way lies outside the contour: the chord would cut
        // through empty space.
        if (piece * whole > 0) {
            // Erasing the points strictly between lo and hi makes those two neighbours, so the
            // rest of the contour closes along the chord.
            if (hi > lo + 1) contour.erase(contour.begin() + lo + 1, contour.begin() + hi);
            return c;
        }
    }
    return -1;
}

void find_areas(std::vector<std::vector<cv::Point>>& contours, const cv::Mat& image, float min_square,
                float max_square) {
    cv::findContours(image, contours, cvcompat::RETR_EXTERNAL, cvcompat::CHAIN_APPROX_NONE);
    std::cout << "before filter, contours.size(): " << contours.size() << std::endl;
    std::cout << "min_squre: " << min_square << std::endl;
    std::cout << "max_squre: " << max_square << std::endl;
    std::vector<std::vector<cv::Point>> kept;
    kept.reserve(contours.size());
    for (std::vector<cv::Point>& contour : contours) {
        const float area = static_cast<float>(cv::contourArea(contour, false));
        std::cout << "square: " << area << std::endl;
        // The bounds are inclusive, and the area is unoriented, so the contour's direction does
        // not matter.
        if (min_square > area || area > max_square) continue;
        kept.push_back(std::move(contour));
    }
    contours.swap(kept);
    std::cout << "after filter, contours.size(): " << contours.size() << std::endl;
}

void split_areas(std::vector<std::vector<cv::Point>>& contours, float ratio, float min_area) {
    // This is a copy: pieces are appended to it and examined by the same loop, and contours
    // changes only at the final swap.
    std::vector<std::vector<cv::Point>> work(contours);
    size_t current = 0;
    while (current < work.size()) {
        std::vector<int> hull;
        std::vector<cv::Vec4i> defects;
        cv::convexHull(work[current], hull, false, false);
        cv::convexityDefects(work[current], hull, defects);
        if (defects.empty()) {
            ++current;
            continue;
        }
        const cv::Size2f box = cv::minAreaRect(work[current]).size;
        const float shorter = std::min(box.width, box.height);
        size_t deepest = 0;
        for (size_t i = 1; i < defects.size(); ++i)
            if (defects[i][3] > defects[deepest][3]) deepest = i;
        // Defect depths are fixed-point with eight fractional bits, so 2560 is 10 pixels.
        const double depth = defects[deepest][3] / 256.0;
        const float allowed = shorter * ratio;
        // For example, a box of 20 by 40 with ratio 0.3 allows 6; a depth of 10 exceeds that, so
        // the contour is cut.
        if (static_cast<double>(allowed) >= depth) {
            ++current;
            continue;
        }
        std::vector<cv::Point> part;
        // Element 2 of a defect is the index of the contour point farthest from the hull.
        if (split(work[current], part, defects[deepest][2]) == -1) {
            ++current;
            continue;
        }
        if (std::fabs(cv::contourArea(part, false)) >= min_area) work.push_back(std::move(part));
        if (std::fabs(cv::contourArea(work[current], false)) < min_area) {
            // After an erase, the scan restarts from the first contour.
            work.erase(work.begin() + static_cast<std::ptrdiff_t>(current));
            current = 0;
        }
        // Otherwise the shortened contour is examined again.
    }
    contours.swap(work);
}

}  // namespace qxalgo
