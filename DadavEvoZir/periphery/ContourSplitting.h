#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace qxalgo {

// Picks the outer contours of a binary image by area, and cuts contours of touching
// objects apart at their deepest notches. Contours are closed: the last point joins the
// first. No state is kept between calls.

// Euclidean distance, in float.
float get_length(const cv::Point2f& a, const cv::Point2f& b);

// One cut from point `start` to the nearest local minimum of the distance from it along
// the contour whose piece keeps the orientation of the whole contour. On success the piece
// (from the lower to the higher of the two indices, both included) is left in `part`, its
// inner points are removed from `contour`, and the index of the cut point is returned.
// Returns -1 without a cut: for fewer than four points or a start outside the contour
// nothing changes; when every candidate is refused `part` holds the last piece tried.
int split(std::vector<cv::Point>& contour, std::vector<cv::Point>& part, int start);

// Replaces `contours` with the outer contours of the 8-bit one-channel image (non-zero
// pixels are objects) whose unoriented area lies in [min_square, max_square], and prints
// the counts and every area.
void find_areas(std::vector<std::vector<cv::Point>>& contours, const cv::Mat& image, float min_square,
                float max_square);

// Cuts every contour at its deepest convexity defect while that defect is deeper than
// `ratio` times the shorter side of the contour's minimum-area rectangle; pieces whose
// area is below `min_area` are dropped.
void split_areas(std::vector<std::vector<cv::Point>>& contours, float ratio, float min_area);

}  // namespace qxalgo
