#pragma once
// Small builders for the detector's records and images, and the comparison of what a
// detector reports with the truth of a generated capture. Header-only on purpose: the
// tests that use them link nothing more than before.

#include "BandLaneDetection.h"
#include "Image.h"
#include "SyntheticCapture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

// The colours the detector draws its marks in (BGR), on the grey of greyImage().
inline const cv::Vec3b kGrey(100, 100, 100);
inline const cv::Vec3b kBlue(255, 0, 0);
inline const cv::Vec3b kGreen(0, 255, 0);
inline const cv::Vec3b kRed(0, 0, 255);

// A matrix as the library receives it from a caller.
inline qxalgo::Image imageOf(const cv::Mat& mat) {
    qxalgo::Image image;
    qxalgo::storeMat(mat, image);
    return image;
}

// A 16-bit image whose 8-bit reading is grey 100 everywhere.
inline qxalgo::Image greyImage(int rows = 80, int cols = 100) {
    return imageOf(cv::Mat(rows, cols, CV_16UC1, cv::Scalar(100 * 257)));
}

inline qxalgo::BandLaneDetection::ROI roi(int x1, int y1, int x2, int y2) {
    qxalgo::BandLaneDetection::ROI r;
    r.x1 = x1;
    r.y1 = y1;
    r.x2 = x2;
    r.y2 = y2;
    return r;
}

inline qxalgo::BandLaneDetection::ROI wholeImage(const cv::Mat& m) { return roi(0, 0, m.cols - 1, m.rows - 1); }

// A band box with every measure left at zero.
inline qxalgo::BandLaneDetection::Band2D bandAt(int x1, int y1, int x2, int y2, int channel = 0) {
    qxalgo::BandLaneDetection::Band2D b;
    b.channel = channel;
    b.x1 = x1;
    b.y1 = y1;
    b.x2 = x2;
    b.y2 = y2;
    return b;
}

// A lane along its centre line, not marked for update.
inline qxalgo::BandLaneDetection::BandLane2D lane(int x1, int y1, int x2, int y2, int width,
                                                  std::vector<qxalgo::BandLaneDetection::Band2D> bands = {}) {
    qxalgo::BandLaneDetection::BandLane2D l;
    l.lane.x1 = x1;
    l.lane.y1 = y1;
    l.lane.x2 = x2;
    l.lane.y2 = y2;
    l.lane.width = width;
    l.bands = std::move(bands);
    return l;
}

// Whether the box, both corners inclusive, holds the point.
inline bool contains(const qxalgo::BandLaneDetection::Band2D& b, double x, double y) {
    return b.x1 <= x && x <= b.x2 && b.y1 <= y && y <= b.y2;
}

// Whether the box lies inside an image of that size.
inline ::testing::AssertionResult insideImage(const qxalgo::BandLaneDetection::Band2D& b, int cols, int rows) {
    if (b.x1 >= 0 && b.y1 >= 0 && b.x2 < cols && b.y2 < rows) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "box " << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2
                                         << " outside " << cols << " x " << rows;
}

// ---- generated gels against what was found in them ----

// A gel of evenly spaced lanes of evenly spaced bands.
struct EvenGel {
    int lanes;
    int bands;
    double noise;
    double tilt;
    double smile;
};

// Lanes spaced evenly over the whole W x H image with half a spacing to spare at each
// side; the bands fill the rows from 12 % to 92 % of the height.
inline Capture evenGel(const EvenGel& c, int W, int H, std::uint64_t seed) {
    CapturePlan plan;
    plan.width = W;
    plan.height = H;
    plan.noise = c.noise;
    plan.tiltDeg = c.tilt;
    plan.smile = c.smile;
    plan.background = 1500.0;
    plan.seed = seed;
    FramePlan f;
    f.width = W;
    f.height = H;
    const double pitch = static_cast<double>(W) / (c.lanes + 1);
    const double spacing = 0.80 * H / c.bands;
    for (int i = 0; i < c.lanes; ++i) {
        LanePlan lane;
        lane.centre = pitch * (i + 1);
        lane.width = 0.65 * pitch;
        for (int j = 0; j < c.bands; ++j) {
            BandPlan b;
            b.row = 0.12 * H + spacing * (j + 0.5);
            b.height = std::min(16.0, std::max(3.0, spacing / 5.0));
            lane.bands.push_back(b);
        }
        f.lanes.push_back(lane);
    }
    plan.frames = {f};
    return generateCapture(plan);
}

inline std::size_t trueBandCount(const TrueFrame& truth) {
    std::size_t n = 0;
    for (const TrueLane& tl : truth.lanes) n += tl.bands.size();
    return n;
}

// True bands whose centre lies in some reported box, whatever lane holds it.
inline std::size_t trueBandsFound(const TrueFrame& truth,
                                  const std::vector<qxalgo::BandLaneDetection::BandLane2D>& found) {
    std::size_t n = 0;
    for (const TrueLane& tl : truth.lanes)
        for (const TrueBand& t : tl.bands) {
            bool hit = false;
            for (const auto& l : found)
                for (const auto& b : l.bands) hit = hit || contains(b, t.centreX, t.centreY);
            n += hit;
        }
    return n;
}

// Whether the box holds the centre of some true band of the frame.
inline bool holdsATrueBand(const qxalgo::BandLaneDetection::Band2D& b, const TrueFrame& truth) {
    for (const TrueLane& tl : truth.lanes)
        for (const TrueBand& t : tl.bands)
            if (contains(b, t.centreX, t.centreY)) return true;
    return false;
}

}  // namespace testsupport
