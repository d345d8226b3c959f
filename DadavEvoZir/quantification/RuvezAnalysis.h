#pragma once
// Channel background polarity and inversion, and the re-quantification of analysed bands
// against a rolling-ball background rolled under each lane's profile.

#include "BandLaneDetection.h"
#include "RuvezBandLaneDetection.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Processing steps of the ruvez side of the analysis. The class has no state.
class RuvezAnalysis {
public:
    using ImagePara = qxalgo::BandLaneDetection::ImagePara;
    using BandLane2D = qxalgo::BandLaneDetection::BandLane2D;
    using ROI = qxalgo::BandLaneDetection::ROI;
    using RollingBall = ruvez_qxalgo::RuvezBandLaneDetection::RollingBall;

    // ---- channel background polarity (RuvezAnalysis.cpp) ----
    // Background flags, one per channel: 1 invert before analysis so that the signal is
    // white, -1 use as loaded, 0 the mode gives no decision.

    // Clears flags, then fills them from the mode and the channel types. The universal
    // mode gives one flag per parameter set followed by one 0.
    static void setRawImageDefaultBackground(qxalgo::ImageMode mode, const std::vector<ImagePara>& paras,
                                             std::vector<int>& flags);
    // Appends the flags of count channels, from the mode alone.
    static void setRawImageBackground(qxalgo::ImageMode mode, std::vector<int>& flags, int count);
    // 1 for live-cell and membrane channels, -1 for every other channel type.
    static int getRawImageDefaultBackground(int channelType);
    // Overlays are always inverted.
    static void setOverlayImageBackground(qxalgo::ImageMode mode, int& flag);
    // Every pixel v becomes 65535 - v; size and exposure time are kept.
    static void invert16BitRawImage(qxalgo::Image& image);

    // ---- rolling-ball request (RuvezAnalysis.cpp) ----
    // Measures again, in place, the bands of every channel image of the folder dir in the
    // lanes of every frame, each channel with its own ball radius (30 unless balls names
    // one). The trailing int is not used.
    static void runBandLaneAnalysis(std::string dir, std::vector<std::vector<BandLane2D>>& frames,
                                    std::vector<ImagePara> paras, qxalgo::ImageMode mode, ROI frame,
                                    const std::vector<RollingBall>& balls, int unused);

    // ---- band measurement (RuvezAnalysisRequantification.cpp) ----
    // The median of a one-channel float matrix: the element at index n / 2 of its values
    // in ascending order (the upper middle value for an even count); 0 when empty.
    static float medianMat(const cv::Mat& m);

    // ---- image conversion (RuvezAnalysisConversion.cpp) ----
    // Rewrites the image file source, of any depth and channel count, as an 8-bit image at
    // destination, whose extension selects the format: 16-bit data is divided by 255
    // (rounded, saturated), three-channel data is then turned grey. Any failure, a missing
    // source or a refused write included, throws qxalgo::Exception -5.
    static void convertImage(std::string source, std::string destination);
};

// The rolling-ball background under lane profiles (Sternberg 1983, "Biomedical image
// processing", adapted to one-dimensional lane profiles) and the band measurement that
// uses it. Profiles are in 8-bit intensity units; index k of a lane's profile or baseline
// stands for image row y1 + k. Every function that fills a list appends to it.
namespace rollingball {

using BandLane2D = qxalgo::BandLaneDetection::BandLane2D;
using ROI = qxalgo::BandLaneDetection::ROI;
using PointSt = ruvez_qxalgo::RuvezBandLaneDetection::PointSt;

// Measures every band of the given channel again on a 16-bit image: volume, area,
// density, median, rf, local, global and rolling-ball background pairs and purities. The
// global level is taken over frame (corners inclusive); r is the ball radius. Bands of
// other channels are left as they are, but every lane takes part in the rolling ball.
void analyisRBBG(qxalgo::Image image, std::vector<BandLane2D>& lanes, int channel, ROI frame, int r);

// Rolls the ball under the lane profiles of src and subtracts the baselines from dst
// inside the lanes. Both are converted to 8-bit first; src keeps its caller's pixels.
void rollingballBG(cv::Mat src, cv::Mat& dst, const std::vector<BandLane2D>& lanes, int r);
void processImage(cv::Mat src, cv::Mat& dst, const std::vector<BandLane2D>& lanes, int r);

// Profiles: the mean of each lane row over its columns, rounded to two decimals. Rows
// and columns outside the image add 0; the divisor is always the lane's column count.
void extractLanes(cv::Mat image, const std::vector<BandLane2D>& lanes, std::vector<std::vector<double>>& profiles);
void extractOneLane(cv::Mat image, const BandLane2D& lane, std::vector<double>& profile);
// A lane row covers the columns centre - left to centre + right.
void getLeftRightLaneWidth(const BandLane2D& lane, int& left, int& right);

// One baseline per profile. A baseline starts at the profile's first value and ends at
// the last index where the ball touched; it never covers the profile's last index. An
// empty profile raises std::out_of_range.
void findBaseLine(std::vector<std::vector<double>>& baselines, const std::vector<std::vector<double>>& profiles,
                  int r);
// Distance of (x, cur) from the line through (x - 1, prev) and (x + 1, next).
double distanceFromLine(double prev, double cur, double next, double x);
// The intercept of the line of slope m through (x, y).
double pointSlopeLineEquation(double y, int x, double m);
// The two intersections, in ascending x, of the circle of centre (h, k) and radius r with
// the line y = m x + c; NaN coordinates when the line misses the circle.
std::vector<PointSt> quadRoots(int h, double k, int r, double m, double c);
// The first point with the smallest y; an empty list raises std::out_of_range.
PointSt getLowestPoint(const std::vector<PointSt>& points);
// True when a ball of radius r centred at centre (its x truncated) cuts no profile
// segment within 2r of idx, the segment starting at idx excepted.
bool isBaselinePoint(const std::vector<double>& profile, PointSt centre, int r, int idx);
// Joins baseline[a] and baseline[b] by a straight line rounded to two decimals, never
// above the profile. An index past the baseline raises std::out_of_range.
void linearInterpolate(int a, int b, std::vector<double>& baseline, const std::vector<double>& profile);

// Converts image to 8-bit and subtracts each lane's baseline from the lane's pixels row by
// row (truncated toward zero, clamped to 0..255). A missing baseline raises
// std::out_of_range.
void subtractBackground(cv::Mat& image, const std::vector<BandLane2D>& lanes,
                        const std::vector<std::vector<double>>& baselines);
void subtractBackgroundOneLane(cv::Mat& image, const BandLane2D& lane, const std::vector<double>& baseline);

// round(x * 10^n) / 10^n, halves away from zero.
double decimalRound(double x, int n);

}  // namespace rollingball
