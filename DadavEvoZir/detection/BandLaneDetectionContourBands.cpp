// Band finding in one lane of the prepared frame, contour variant: edge pairs along a
// narrow strip at the lane's column give candidate bands, and the largest Otsu blob
// (Otsu 1979) in a window around each candidate sets its box.
#include "BandLaneDetectionImpl.h"
#include "PixelGeometry.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace qxalgo {

namespace {

using Lane2D = BandLaneDetection::Lane2D;
using Band2D = BandLaneDetection::Band2D;
using Peak3 = BandLaneDetectionImpl::Peak3;

// Top- and bottom-edge profiles along the strip, lowered by half their mean and smoothed.
void stripProfiles(const cv::Mat& e1, const cv::Mat& e2, const cv::Rect& strip, cv::Mat& topProfile,
                   cv::Mat& bottomProfile) {
    cv::reduce(e1(strip), topProfile, 1, cvcompat::REDUCE_AVG, CV_32F);
    cv::reduce(e2(strip), bottomProfile, 1, cvcompat::REDUCE_AVG, CV_32F);
    for (cv::Mat* p : {&topProfile, &bottomProfile}) {
        cv::Mat clipped = cv::max(*p, 0.0);
        cv::Mat lowered = clipped - 0.5 * cv::mean(clipped)[0];
        cv::Mat again = cv::max(lowered, 0.0);
        cv::GaussianBlur(again, *p, cv::Size(1, 5), 2.0, 0.0, cvcompat::BORDER_DEFAULT);
    }
}

// Candidates: a top edge directly followed by a bottom edge, away from the frame's top
// and bottom, neither a sliver nor a quarter of the frame high, and not faint; one band
// width across the lane's column.
std::vector<Band2D> edgePairCandidates(const std::vector<Peak3>& merged, const Lane2D& lane, int bandWidth,
                                       int frameRows, int frameCols) {
    std::vector<Band2D> candidates;
    if (merged.size() < 2) return candidates;
    const int margin = frameRows / 20;
    const double half = std::round(bandWidth * 0.5);
    for (size_t i = 0; i + 1 < merged.size(); ++i) {
        const Peak3& a = merged[i];
        const Peak3& b = merged[i + 1];
        if (a.kind != 1 || b.kind != -1) continue;
        const int c = (a.position + b.position) / 2;
        if (!(margin < c && c < frameRows - margin)) continue;
        const int h = b.position - a.position;
        if (!(h >= 2 && h < frameRows / 4)) continue;
        const float strength = a.value + b.value;
        if (!(static_cast<double>(strength) > 0.01)) continue;

        Band2D band;
        band.x1 = pixelgeometry::saturateToInt(lane.x1 - half);
        if (band.x1 <= 0) band.x1 = 1;
        band.x2 = pixelgeometry::saturateToInt(lane.x1 + half);
        if (band.x2 > frameCols - 1) band.x2 = frameCols - 1;  // the last column, not one past it
        band.y1 = a.position;
        band.y2 = b.position;
        band.mw_b = false;
        band.band_s_y = 0.5 * static_cast<double>(strength);
        band.lane_bg_volume = band.band_s_y;
        candidates.push_back(band);
    }
    return candidates;
}

// Window across the lane: a quarter wider than the lane on each side, but no more than
// three quarters of the way to a neighbouring lane.
void blobWindowColumns(const Lane2D& lane, int bandWidth, int leftDist, int rightDist, int imageCols, long long& xl,
                       long long& xr) {
    const float laneWidthHalf = static_cast<float>(lane.width * 0.5);
    std::cout << "lane_width_half = " << laneWidthHalf << std::endl;
    std::cout << "band_width_ = " << bandWidth << std::endl;
    std::cout << "y_top = " << lane.y1 << std::endl;
    std::cout << "y_bot = " << lane.y2 << std::endl;
    const int r = pixelgeometry::saturateToInt(std::round(laneWidthHalf * 1.25f));
    xl = std::max<long long>(static_cast<long long>(lane.x1) - r, 0);
    xl = std::max<long long>(xl, pixelgeometry::saturateToInt(std::round(lane.x1 - leftDist * 0.75)));
    xr = static_cast<long long>(lane.x1) + r;
    xr = std::min<long long>(xr, imageCols - 1);
    xr = std::min<long long>(xr, pixelgeometry::saturateToInt(std::round(rightDist * 0.75 + lane.x1)));
}

// Each candidate's box from the largest Otsu blob of the window over its rows; a blob
// beside the lane's column drops the candidate, no blob at all keeps it as it is.
std::vector<Band2D> blobRefinedBands(const cv::Mat& blurred, const std::vector<Band2D>& candidates, const Lane2D& lane,
                                     long long xl, long long xWidth) {
    std::vector<Band2D> found;
    for (const Band2D& cand : candidates) {
        const int e = pixelgeometry::saturateToInt(std::round((cand.y2 - cand.y1) * 0.2));
        // Lane ends outside the image and windows of no width are cut to what exists.
        const int yt = std::max(std::max(cand.y1 - e, lane.y1), 0);
        const int yb = std::min(std::min(cand.y2 + e, lane.y2), blurred.rows);
        if (yb - yt <= 0) continue;
        if (xWidth <= 0 || xl >= blurred.cols) continue;

        cv::Rect box;
        if (!BandLaneDetectionImpl::largestOtsuBlob(
                blurred(cv::Rect(static_cast<int>(xl), yt, static_cast<int>(xWidth), yb - yt)), box)) {
            std::cout << "empty contour" << std::endl;
            found.push_back(cand);
            continue;
        }
        const int bx = box.x + static_cast<int>(xl);
        if (bx > lane.x1 || bx + box.width < lane.x1) continue;  // the blob must cover the lane's column
        Band2D band = cand;
        band.x1 = bx;
        band.y1 = box.y + yt;
        band.x2 = bx + box.width;
        band.y2 = band.y1 + box.height;
        found.push_back(band);
    }
    return found;
}

}  // namespace

void BandLaneDetectionImpl::initialFindBandsInOneLaneNew(Lane2D& lane, std::vector<Band2D>& bands, int left_dist,
                                                         int right_dist) {
    std::cout << "In BandLaneDetectionImpl::initialFindBandsInOneLaneNew()." << std::endl;
    const cv::Mat gaussian_img = blurred_image_;
    std::cout << "gaussian_img, cols = " << gaussian_img.cols << ", rows = " << gaussian_img.rows << std::endl;
    std::cout << "grad_y_1, cols = " << grad_y_1.cols << ", rows = " << grad_y_1.rows << std::endl;

    const cv::Mat e1 = erodeLonePixels(grad_y_1);
    const cv::Mat e2 = erodeLonePixels(grad_y_2);

    // The prepared images all have the frame's size; the smaller extent keeps every cut
    // inside them should they ever differ.
    const int frameRows = std::min(frame_image_.rows, e1.rows);
    const int frameCols = std::min(frame_image_.cols, e1.cols);

    // Strip of the middle two fifths of a band around the lane's column.
    const int d = pixelgeometry::saturateToInt(static_cast<float>(band_width_) * 0.2f);
    const long long left = std::max<long long>(static_cast<long long>(lane.x1) - d, 0);
    const long long right = std::min<long long>(static_cast<long long>(lane.x1) + d, frameCols - 1);
    const long long w = right - left;
    if (w <= 0 || frameRows <= 0) {
        std::cout << "In valid lane for band detection = " << std::endl;
        std::cout << "Out BandLaneDetectionImpl::initialFindBandsInOneLaneNew()." << std::endl;
        return;
    }
    const cv::Rect strip(static_cast<int>(left), 0, static_cast<int>(w), frameRows);

    cv::Mat topProfile, bottomProfile;
    stripProfiles(e1, e2, strip, topProfile, bottomProfile);
    const std::vector<Peak3> merged = mergedEdgePeaks(topProfile, bottomProfile);
    const std::vector<Band2D> candidates = edgePairCandidates(merged, lane, band_width_, frameRows, frameCols);

    long long xl = 0, xr = 0;
    blobWindowColumns(lane, band_width_, left_dist, right_dist, gaussian_img.cols, xl, xr);
    const long long xWidth = xr - xl;
    std::cout << "x_width = " << xWidth << std::endl;

    bands = blobRefinedBands(gaussian_img, candidates, lane, xl, xWidth);
    std::cout << "initial detected num of bands  = " << bands.size() << std::endl;
    std::cout << "Out BandLaneDetectionImpl::initialFindBandsInOneLaneNew()." << std::endl;
}

bool BandLaneDetectionImpl::largestOtsuBlob(const cv::Mat& window, cv::Rect& box) {
    cv::Mat binary;
    window.convertTo(binary, CV_8U, 255.0, 0.0);
    cv::threshold(binary, binary, 0.0, 1.0, cvcompat::THRESH_BINARY | cvcompat::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, contours, hierarchy, cvcompat::RETR_TREE, cvcompat::CHAIN_APPROX_SIMPLE,
                     cv::Point(0, 0));
    if (contours.empty()) return false;
    double best = 0.0;
    box = cv::Rect(0, 0, 0, 0);
    for (const auto& contour : contours) {
        const double area = cv::contourArea(contour, false);
        if (area > best) {
            best = area;
            box = cv::boundingRect(contour);
        }
    }
    return true;
}

}  // namespace qxalgo
