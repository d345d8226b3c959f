// Lane detection inside one prepared frame: the band-width estimate, the initial lanes
// from piled-up horizontal edges, the fit of each lane through its bands, the refinement
// of the set of lanes against their typical spacing, and an angle filter.
#include "BandLaneDetectionImpl.h"

#include "CannyEdges.h"
#include "SquareTopHat.h"
#include "StripedFilters.h"
#include "Util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace qxalgo {

namespace {

// Median of sorted integers; an even count takes the truncated mean of the middle two.
int medianOfSorted(const std::vector<int>& v) {
    const size_t n = v.size();
    if (n % 2 == 1) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool fitsInt(double v) {
    return std::isfinite(v) && v > std::numeric_limits<int>::min() && v < std::numeric_limits<int>::max();
}

}  // namespace

void BandLaneDetectionImpl::detectLanes(std::vector<BandLane2D>& lanes) { detectLanes(lanes, false); }

void BandLaneDetectionImpl::detectLanes(std::vector<BandLane2D>& lanes, bool prepareGradientsWhenNeeded) {
    std::cout << "In BandLaneDetectionImpl::detectLanes()" << std::endl;
    band_width_ = 0;
    computeBandWidth(band_width_);
    if (band_width_ == 0) {
        std::cout << "No band is found, so can not define a lane!!" << std::endl;
        std::cout << "Out BandLaneDetectionImpl::detectLanes()." << std::endl;
        return;
    }
    if (prepareGradientsWhenNeeded) prepareGradients(true);

    std::vector<Lane2D> initial;
    initialDetectLanes(initial);
    if (initial.empty()) {
        lanes.clear();
        std::cout << "Initial find num of lanes is zero in current frame!!" << std::endl;
        std::cout << "Out BandLaneDetectionImpl::detectLanes()." << std::endl;
        return;
    }
    std::cout << "After step 1, detected num of lanes = " << initial.size() << std::endl;

    std::vector<BandLane2D> fitted;
    std::vector<BandLane2D> banded;
    for (size_t i = 0; i < initial.size(); ++i) {
        std::cout << "index_lane = " << i << std::endl;
        Lane2D lane = initial[i];
        std::vector<Band2D> bands;
        initialFindBandsInOneLane(lane, bands);
        BandLane2D input;
        input.lane = lane;
        input.bands = bands;
        std::cout << "Initial num of detected bands in lane_" << i << " = " << input.bands.size() << std::endl;
        std::cout << "Fit lane_" << i << " based on initial deteced bands." << std::endl;

        BandLane2D output;
        output.lane.mw = false;
        output.lane.update_flag = false;
        fitLaneBasedBands(input, output);
        fitted.push_back(output);
        if (!output.bands.empty()) {
            std::sort(output.bands.begin(), output.bands.end(), sortBandBasedYStrength());
            banded.push_back(output);
        }
    }
    std::cout << "After step 2, detected num of lanes = " << banded.size() << std::endl;

    if (banded.size() >= 2) {
        refineLanesNew(banded, lanes);
    } else if (banded.size() == 1) {
        std::cout << "detected lanes == 1. " << std::endl;
        lanes = fitted;
    } else {
        std::cout << "detected lanes == 0. " << std::endl;
        lanes.clear();
    }
    std::cout << "After step 3, detected num of lanes = " << lanes.size() << std::endl;
    std::cout << "Out BandLaneDetectionImpl::detectLanes(). " << std::endl;
}

namespace {

// The extent of the points along one coordinate: the largest minus the smallest; 0 for
// no points.
double spanOf(const std::vector<cv::Point>& points, int cv::Point::*coordinate) {
    if (points.empty()) return 0.0;
    double lo = points[0].*coordinate, hi = points[0].*coordinate;
    for (const cv::Point& p : points) {
        lo = std::min(lo, static_cast<double>(p.*coordinate));
        hi = std::max(hi, static_cast<double>(p.*coordinate));
    }
    return hi - lo;
}

}  // namespace

double BandLaneDetectionImpl::computeMaxWidthOfPoints(std::vector<cv::Point> points) {
    return spanOf(points, &cv::Point::x);
}

double BandLaneDetectionImpl::computeMaxHeightOfPoints(std::vector<cv::Point> points) {
    return spanOf(points, &cv::Point::y);
}

void BandLaneDetectionImpl::computeBandWidth(int& band_width) {
    std::cout << "In BandLaneDetectionImpl::computeBandWidth()." << std::endl;

    cv::Mat smooth = frameImageOverSpare(scaled_image_.size());
    gaussianBlurInStripes(scaled_image_, smooth, cv::Size(7, 7), 2.0);
    cv::GaussianBlur(smooth, smooth, cv::Size(3, 3), 3.0, 0.0, cvcompat::BORDER_DEFAULT);
    cv::Mat grey;
    smooth.convertTo(grey, CV_8U, 255.0, 0.0);
    // Once the 8-bit picture is made nobody reads the smoothed frame: its pages hold the
    // edge search's derivatives, and then go on as the spare image.
    cv::Mat edges = cannyEdges(grey, smooth, 0.05 * 255, 0.15 * 255);
    grey.release();
    buffers_.free = smooth;
    smooth.release();

    // Close one-pixel gaps so that the edge ring around a band becomes one closed contour.
    const cv::Mat kernel = cv::getStructuringElement(cvcompat::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
    cv::dilate(edges, edges, kernel, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
    cv::erode(edges, edges, kernel, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());

    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(edges, contours, hierarchy, cvcompat::RETR_TREE, cvcompat::CHAIN_APPROX_NONE, cv::Point(0, 0));

    const int rows = scaled_image_.rows;
    const int cols = scaled_image_.cols;
    const int min_connected_pixel = rows / 100 + cols / 100;
    std::cout << "min_connected_pixel = " << min_connected_pixel << std::endl;
    std::cout << "Num of total detected contours = " << contours.size() << std::endl;
    std::cout << "band_width_ = " << band_width << std::endl;

    if (contours.empty()) {
        std::cout << "contours.size < 1" << std::endl;
        band_width = 0;
        std::cout << "band_width_ = " << band_width << std::endl;
        std::cout << "Out BandLaneDetectionImpl::computeBandWidth()" << std::endl;
        return;
    }

    std::vector<int> band_widths;
    for (const std::vector<cv::Point>& contour : contours) {
        if (min_connected_pixel > 0 && static_cast<int>(contour.size()) < min_connected_pixel) continue;
        std::vector<cv::Point> hull;
        cv::convexHull(contour, hull, false, true);
        const cv::RotatedRect rect = cv::minAreaRect(contour);
        const double area = cv::contourArea(hull, false);
        const float rectArea = rect.size.height * rect.size.width;
        const double W = computeMaxWidthOfPoints(hull);
        const double H = computeMaxHeightOfPoints(hull);
        const float a = std::fabs(rect.angle);
        const float q = std::round(a / 90.0f);

        // Band-like: compact, at most slightly taller than wide, not a streak, nearly
        // axis-aligned, neither a speck nor as wide as the frame.
        const bool accepted = area / rectArea > 0.5 && W * 1.1 > H && H * 10.0 > W && W > cols / 100 &&
                              std::fabs(a - q * 90.0f) < 15.0f && cols / 1.5 > W;
        if (!accepted) continue;
        const float longest = std::max(rect.size.height, rect.size.width);
        band_widths.push_back(static_cast<int>(longest));
        std::cout << "valid band width = " << longest << std::endl;
    }
    std::cout << "Num of valid contours = " << band_widths.size() << std::endl;

    if (band_widths.empty()) {
        std::cout << "No valid contour is detected. band_width is set to 0." << std::endl;
        band_width = 0;
        std::cout << "Out BandLaneDetectionImpl::computeBandWidth()" << std::endl;
        return;
    }

    std::sort(band_widths.begin(), band_widths.end());
    std::cout << "band_widths.size() = " << band_widths.size() << std::endl;
    const int median = medianOfSorted(band_widths);
    std::cout << "Mediam width of all valid bands is used to estimate the band_width." << std::endl;
    const double scaled = std::round(median * scale_factor_);
    band_width = fitsInt(scaled) ? static_cast<int>(scaled) : 0;
    std::cout << "After scale, band_width_: " << band_width << std::endl;
    std::cout << "Out BandLaneDetectionImpl::computeBandWidth()." << std::endl;
}

namespace {

using Lane2D = BandLaneDetection::Lane2D;

// Lane finding's column profile from the frame's prepared vertical derivative gradY,
// which is that same smoothing and derivative. The erosion runs along rows only, so it
// is made a block of rows at a time (the kernel is a centred row: erodeAlongRows'
// running blocks), and the rows d to H - d are added in order in single precision, as the
// column sum over the whole eroded image adds them: no image of |dy| is made.
cv::Mat edgeProfileOfDerivative(const cv::Mat_<float>& gradY, int d, int H, int k) {
    cv::Mat profile;
    constexpr int kBlockRows = 64;
    cv::Mat block;
    for (int top = d; top < H - d; top += kBlockRows) {
        const int count = std::min(kBlockRows, H - d - top);
        block.create(count, gradY.cols, CV_32F);
        for (int i = 0; i < count; ++i) {
            // |gy|, which is the sum of the two parts to the bit: +0 for either zero.
            const float* g = gradY.ptr<float>(top + i);
            float* a = block.ptr<float>(i);
            for (int c = 0; c < gradY.cols; ++c) a[c] = std::fabs(g[c]);
        }
        erodeAlongRows(block, block, k);
        for (int i = 0; i < count; ++i) {
            if (profile.empty()) {
                profile = block.row(i).clone();
                continue;
            }
            float* sum = profile.ptr<float>(0);
            const float* add = block.ptr<float>(i);
            for (int c = 0; c < profile.cols; ++c) sum[c] += add[c];
        }
    }
    return profile;
}

// The same profile made from the normalised frame: smoothed, differentiated, |dy| eroded
// by kernel and summed down the columns without the top and bottom d rows.
cv::Mat edgeProfileBySmoothing(const cv::Mat& normed, const cv::Mat& kernel, int d, int W, int H) {
    cv::Mat smooth;
    cv::GaussianBlur(normed, smooth, cv::Size(5, 5), 5.0, 0.0, cvcompat::BORDER_DEFAULT);
    cv::Mat dy;
    cv::Sobel(smooth, dy, CV_32F, 0, 1, 3, 1.0, 0.0, cvcompat::BORDER_DEFAULT);
    dy = cv::abs(dy);
    // Eroded where it lies: the same pixels, one image fewer.
    cv::erode(dy, dy, kernel, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    std::cout << "G_erode.cols: " << dy.cols << std::endl;
    cv::Mat profile;
    cv::reduce(dy(cv::Rect(0, d, W, H - 2 * d)), profile, 0, cvcompat::REDUCE_SUM, -1);
    return profile;
}

// One candidate lane, the frame's height long, at every maximum of the smoothed profile
// (normalised to [0, 1] already).
std::vector<Lane2D> laneCandidates(const cv::Mat& profile, int bandWidth, int H) {
    const int k2 = static_cast<int>(bandWidth * 0.3);
    cv::Mat smoothed;
    cv::bilateralFilter(profile, smoothed, 2 * k2 + 1, 0.2, k2, cvcompat::BORDER_DEFAULT);

    std::vector<BandLaneDetectionImpl::Peak> peaks;
    BandLaneDetectionImpl::extrema(smoothed, peaks);

    std::vector<Lane2D> candidates;
    for (const BandLaneDetectionImpl::Peak& p : peaks) {
        Lane2D lane;
        lane.x1 = p.position;
        lane.x2 = p.position;
        lane.y1 = 0;
        lane.y2 = H - 1;
        lane.width = bandWidth;
        lane.lane_s = p.value;
        lane.mw = false;
        lane.update_flag = false;
        candidates.push_back(lane);
    }
    return candidates;
}

// Greedy from left to right: a candidate too close to a frame edge or to a lane already
// taken is dropped; the others are appended to lanes, held inside the W x H frame.
void acceptSpacedLanes(const std::vector<Lane2D>& candidates, int bandWidth, int W, int H, std::vector<Lane2D>& lanes) {
    std::vector<int> accepted{0, W};
    for (const Lane2D& candidate : candidates) {
        const int x = candidate.x1;
        int h_distance_min = std::numeric_limits<int>::max();
        for (int a : accepted) h_distance_min = std::min(h_distance_min, std::abs(a - x));
        std::cout << "h_distance_min = " << h_distance_min << std::endl;
        if (static_cast<double>(h_distance_min) > 0.6 * bandWidth) {
            Lane2D lane = candidate;
            lane.x1 = std::max(lane.x1, 0);
            lane.x2 = std::min(lane.x2, W - 1);
            lane.y1 = std::max(lane.y1, 0);
            lane.y2 = std::min(lane.y2, H - 1);
            lanes.push_back(lane);
            accepted.push_back(x);
        }
    }
}

}  // namespace

// In phases: the column profile of horizontal edge strength, its normalisation, the lane
// candidates at its maxima, and the greedy choice of well-spaced ones.
void BandLaneDetectionImpl::initialDetectLanes(std::vector<Lane2D>& lanes) {
    std::cout << "In BandLaneDetectionImpl::initialDetectLanes()." << std::endl;
    std::cout << "Initial lanes detection based on normed_image_(frame). " << std::endl;
    std::cout << "cols = " << normed_image_.cols << ", rows = " << normed_image_.rows << std::endl;
    double minVal = buffers_.normedMin, maxVal = buffers_.normedMax;
    if (!buffers_.normedHoldsDerivative) cv::minMaxLoc(normed_image_, &minVal, &maxVal);
    std::cout << "min = " << minVal << ", max = " << maxVal << std::endl;
    std::cout << "Apply Gaussian smooth to current frame." << std::endl;

    const int H = frame_image_.rows;
    const int W = frame_image_.cols;

    // Keep only edge strength that runs some way along a row, as along the top and
    // bottom of a band: |dy| of the smoothed frame, eroded along the rows, summed down
    // the columns without the top and bottom twentieth.
    const int k = static_cast<int>(band_width_ * 0.15);
    const cv::Mat kernel = cv::getStructuringElement(cvcompat::MORPH_RECT, cv::Size(2 * k + 1, 1), cv::Point(k, 0));
    const int d = H / 20;
    std::cout << "d: " << d << std::endl;
    std::cout << "image.cols: " << W << std::endl;
    cv::Mat profile;
    if (gradientsPrepared() && grad_y_.size() == frame_image_.size()) {
        std::cout << "G_erode.cols: " << W << std::endl;
        profile = edgeProfileOfDerivative(grad_y_, d, H, k);
    } else {
        profile = edgeProfileBySmoothing(normed_image_, kernel, d, W, H);
    }

    double tmin = 0.0, tmax = 0.0;
    cv::minMaxLoc(profile, &tmin, &tmax);
    std::cout << "normalize the 1D plot" << std::endl;
    std::cout << "tmin = " << tmin << ", tmax = " << tmax << std::endl;

    // A frame without any horizontal edge has a flat profile: there is no column to
    // prefer, so there are no lanes (instead of dividing by a zero range).
    if (tmax > tmin) {
        profile = (profile - tmin) / (tmax - tmin);
        const std::vector<Lane2D> lanes_ini = laneCandidates(profile, band_width_, H);
        std::cout << "lanes_ini.size() = " << lanes_ini.size() << std::endl;
        std::cout << "band_width_ = " << band_width_ << std::endl;
        acceptSpacedLanes(lanes_ini, band_width_, W, H, lanes);
    }

    std::cout << "Initial detected num of lanes = " << lanes.size() << std::endl;
    std::cout << "Out BandLaneDetectionImpl::initialDetectLanes()" << std::endl;
}

void BandLaneDetectionImpl::fitLaneBasedBands(BandLane2D& in, BandLane2D& out) {
    std::cout << "In BandLaneDetectionImpl::fitLaneBasedBands()" << std::endl;
    std::vector<Band2D> bands_ini = in.bands;
    std::sort(bands_ini.begin(), bands_ini.end(), sortBandBasedYStrength());
    std::cout << "bands_ini.size() = " << bands_ini.size() << std::endl;

    if (bands_ini.empty()) {
        std::cout << "num_valid_band = 0 " << std::endl;
        out.lane = in.lane;
        out.bands = in.bands;
        std::cout << "Out BandLaneDetectionImpl::fitLaneBasedBands()" << std::endl;
        return;
    }

    std::vector<Band2D> valid;
    std::vector<cv::Point_<float>> centres;
    for (const Band2D& b : bands_ini) {
        if (b.band_s_y > 0.01 && b.lane_bg_volume > 0.01) {
            valid.push_back(b);
            centres.emplace_back(static_cast<float>((b.x1 + b.x2) * 0.5), static_cast<float>((b.y1 + b.y2) * 0.5));
        }
    }
    const int n = static_cast<int>(valid.size());

    if (n >= 2) {
        std::cout << "num_valid_band = " << n << std::endl;
        std::vector<cv::Point_<float>> inliers;
        cv::Vec<float, 4> line;
        lineFittingRansac(centres, inliers, line, static_cast<double>(band_width_ / 4));
        const float vx = line[0], vy = line[1], x0 = line[2], y0 = line[3];
        float angle = cv::fastAtan2(vy, vx);
        if (angle >= 180.0f) angle -= 180.0f;
        std::cout << "angle: " << angle << std::endl;
        const float k = vx / vy;

        out.lane = in.lane;
        out.bands = valid;
        bool accepted = std::fabs(k) <= 0.3f && std::fabs(angle - 90.0f) <= 5.0f;
        if (accepted) {
            const float xTop = std::round(x0 + k * (static_cast<float>(in.lane.y1) - y0));
            const float xBottom = std::round(x0 + k * (static_cast<float>(in.lane.y2) - y0));
            accepted = fitsInt(xTop) && fitsInt(xBottom);
            if (accepted) {
                out.lane.x1 = static_cast<int>(xTop);
                out.lane.x2 = static_cast<int>(xBottom);
            }
        }
        if (!accepted) {
            int s = 0;
            for (const cv::Point_<float>& c : centres) s = static_cast<int>(static_cast<float>(s) + c.x);
            const int x = s / n;
            out.lane.x1 = x;
            out.lane.x2 = x;
            std::cout << "fabs(k) = " << std::fabs(k) << std::endl;
            std::cout << "fabs(angle - 90) = " << std::fabs(angle - 90.0f) << std::endl;
            std::cout << "b = " << x0 - k * y0 << std::endl;
            std::cout << "fabs(k) > 0.3 || fabs(angle - 90) > 3.0" << std::endl;
        }
    } else if (n == 1) {
        std::cout << "num_valid_band = 1 " << std::endl;
        const int x = (valid[0].x1 + valid[0].x2) / 2;
        out.lane = in.lane;
        out.lane.x1 = x;
        out.lane.x2 = x;
        out.bands = valid;
    } else {
        std::cout << "num_valid_band = 0 " << std::endl;
        out.lane = in.lane;
    }
    std::cout << "Out BandLaneDetectionImpl::fitLaneBasedBands()" << std::endl;
}

namespace {

using Lane2D = BandLaneDetection::Lane2D;
using Band2D = BandLaneDetection::Band2D;
using BandLane2D = BandLaneDetection::BandLane2D;

// What the lanes bring to the refinement, for the log: their bands, the most sensitive
// lane and each lane's brightest band.
void reportLanesToRefine(const std::vector<BandLane2D>& lanes, int bandWidth) {
    const size_t n = lanes.size();
    std::cout << "Before adding new lanes, bandlanes_in.size() = " << n << std::endl;
    for (size_t i = 0; i < n; ++i)
        std::cout << "num of bands in lane " << i << " = " << lanes[i].bands.size() << std::endl;
    size_t bestLane = 0;
    double highest = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (lanes[i].lane.lane_s > highest) {
            highest = lanes[i].lane.lane_s;
            bestLane = i;
        }
    }
    std::cout << "best lane index = " << bestLane << std::endl;
    std::cout << "highest_lane_sensitity = " << static_cast<float>(highest) << std::endl;
    std::cout << "band_width_: " << bandWidth << std::endl;
    for (size_t i = 0; i < n; ++i) {
        const std::vector<Band2D>& bands = lanes[i].bands;
        std::cout << "brightest band width in lane_" << i << " = " << (bands.empty() ? 0 : bands[0].x2 - bands[0].x1)
                  << std::endl;
    }
    std::cout << "band_width_: " << bandWidth << std::endl;
}

// Room on either side of each lane's centre (to the neighbour, or to the image edge for
// the outer lanes) and the median spacing between neighbouring lanes.
struct LaneSpacing {
    std::vector<int> left;
    std::vector<int> right;
    int median = 0;
};

LaneSpacing laneSpacing(const std::vector<BandLane2D>& lanes, int imageCols) {
    const size_t n = lanes.size();
    std::vector<float> cx(n);
    for (size_t i = 0; i < n; ++i) cx[i] = static_cast<float>((lanes[i].lane.x1 + lanes[i].lane.x2) / 2);
    std::vector<int> distance_all;
    LaneSpacing spacing;
    for (size_t i = 1; i < n; ++i) distance_all.push_back(static_cast<int>(cx[i] - cx[i - 1]));
    for (size_t i = 0; i < n; ++i)
        spacing.left.push_back(i == 0 ? static_cast<int>(cx[0]) : static_cast<int>(cx[i] - cx[i - 1]));
    for (size_t i = 0; i < n; ++i)
        spacing.right.push_back(i + 1 < n ? static_cast<int>(cx[i + 1] - cx[i])
                                          : static_cast<int>(static_cast<float>(imageCols - 1) - cx[n - 1]));
    std::cout << "distance_all.size() " << distance_all.size() << std::endl;
    std::cout << "lanes_dis_left.size() " << spacing.left.size() << std::endl;
    std::cout << "lanes_dis_right.size() " << spacing.right.size() << std::endl;

    std::sort(distance_all.begin(), distance_all.end());
    spacing.median = distance_all.empty() ? 0 : medianOfSorted(distance_all);
    std::cout << "medium space between lanes = " << spacing.median << std::endl;
    return spacing;
}

// Lanes crowding their left neighbour are dropped; gaps of more than one and a half
// typical spacings get lanes inserted at regular steps, and so does the room after the
// last lane.
void fillEmptySpace(const std::vector<BandLane2D>& lanes, const LaneSpacing& spacing, int bandWidth,
                    std::vector<BandLane2D>& out) {
    std::cout << "insert lanes in big empty space" << std::endl;
    const size_t n = lanes.size();
    const int m = spacing.median;
    const Lane2D& first = lanes[0].lane;
    auto newLane = [&](int x1, int x2) {
        BandLane2D added;
        added.lane = first;
        added.lane.x1 = x1;
        added.lane.x2 = x2;
        added.lane.width = bandWidth;
        return added;
    };
    for (size_t i = 0; i < n; ++i) {
        std::cout << "i_lane: " << i << std::endl;
        const Lane2D& lane = lanes[i].lane;
        const float r = static_cast<float>(static_cast<double>(spacing.left[i]) / m);
        if (i > 0 && r < 0.3f) {
            std::cout << "left_space = " << spacing.left[i] << std::endl;
            std::cout << "width_medium = " << m << std::endl;
            std::cout << "Remove current lane" << std::endl;
            continue;
        }
        if (r > 1.5f) {
            const int k = static_cast<int>(std::round(static_cast<float>(r - 1.0)));
            std::cout << "Insert " << k << " lane one the left" << std::endl;
            for (int j = k; j >= 1; --j) {
                if (k == 1 && i > 0) {
                    const Lane2D& prev = lanes[i - 1].lane;
                    out.push_back(newLane((prev.x1 + lane.x1) / 2, (prev.x2 + lane.x2) / 2));
                } else if (i == 0) {
                    out.push_back(newLane(lane.x1 - j * m, lane.x2 - j * m));
                } else {
                    const int step = spacing.left[i] / (k + 1);
                    out.push_back(newLane(lane.x1 - j * step, lane.x2 - j * step));
                }
            }
        }
        out.push_back(lanes[i]);
        if (i == n - 1) {
            const int q = spacing.right[i] / m;
            for (int j = 1; j <= q - 1; ++j) out.push_back(newLane(lane.x1 + j * m, lane.x2 + j * m));
        }
    }
}

}  // namespace

void BandLaneDetectionImpl::refineLanesNew(std::vector<BandLane2D>& bandlanes_in, std::vector<BandLane2D>& out) {
    std::cout << "In BandLaneDetectionImpl::refineLanesNew()" << std::endl;
    const size_t n = bandlanes_in.size();
    if (n < 1) {
        std::cout << "Input lanes size < 1. " << std::endl;
        std::cout << "Out BandLaneDetectionImpl::refineLanesNew()" << std::endl;
        return;
    }

    reportLanesToRefine(bandlanes_in, band_width_);
    const LaneSpacing spacing = laneSpacing(bandlanes_in, normed_image_.cols);

    const size_t before = out.size();
    if (spacing.median <= 0) {
        // Without a positive typical spacing there is nothing to measure gaps against:
        // the lanes are kept as they are.
        out.insert(out.end(), bandlanes_in.begin(), bandlanes_in.end());
    } else {
        fillEmptySpace(bandlanes_in, spacing, band_width_, out);
    }

    std::cout << "Lane profile after filling empty space." << std::endl;
    for (size_t j = before; j < out.size(); ++j) {
        std::cout << "lane_" << (j - before) << std::endl;
        util::printLane2D(out[j].lane);
    }
    std::cout << "band_width_ = " << band_width_ << std::endl;
    std::cout << "Num of input lanes = " << n << std::endl;
    std::cout << "Num of output lanes = " << out.size() << std::endl;
    std::cout << "Out BandLaneDetectionImpl::refineLanesNew()" << std::endl;
}

int BandLaneDetectionImpl::angleFiltering(std::vector<BandLane2D> in, std::vector<BandLane2D>& out, float lower,
                                          float upper, int mode) const {
    int counted = 0;
    for (const BandLane2D& bl : in) {
        float a = cv::fastAtan2(static_cast<float>(bl.lane.y2 - bl.lane.y1), static_cast<float>(bl.lane.x2 - bl.lane.x1));
        if (a >= 180.0f) a -= 180.0f;
        const bool inside = lower <= a && a <= upper;
        bool keep = false;
        if (mode == 0) {
            keep = inside;
        } else if (mode == 1) {
            keep = a < lower || a > upper;
        }
        if (keep) {
            out.push_back(bl);
        } else {
            ++counted;
        }
    }
    return counted;
}

}  // namespace qxalgo
