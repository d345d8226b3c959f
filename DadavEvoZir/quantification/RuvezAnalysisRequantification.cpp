// Band re-quantification against the rolling-ball background: every band of one channel
// is measured again on the raw 16-bit image, and its rolling-ball volume is taken on an
// 8-bit copy from which each lane's baseline was subtracted.
#include "RuvezAnalysis.h"

#include "GreyLevelRank.h"
#include "OpenCvCompat.h"
#include "PixelGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace {

namespace pixelgeometry = qxalgo::pixelgeometry;
using Band2D = qxalgo::BandLaneDetection::Band2D;

// The global background level over the frame: the value one place past the middle of the
// frame's pixels in descending order, at index min(N/2 + 1, N - 1); 0 for an empty frame.
double globalLevel(const cv::Mat& source, const RuvezAnalysis::ROI& frame) {
    const cv::Mat roi = pixelgeometry::boxView(source, frame.x1, frame.y1, frame.x2, frame.y2);
    const std::size_t n = roi.total();
    if (n == 0) return 0.0;
    float level = 0.0f;
    if (qxalgo::greyLevelAtDescendingRank(roi, std::min(n / 2 + 1, n - 1), level)) return level;
    std::vector<float> values;
    values.reserve(roi.total());
    const int cn = roi.channels();
    for (int y = 0; y < roi.rows; ++y) {
        const float* row = roi.ptr<float>(y);
        for (int x = 0; x < roi.cols; ++x) values.push_back(row[x * cn]);
    }
    if (values.empty()) return 0.0;
    const std::size_t index = std::min(values.size() / 2 + 1, values.size() - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(),
                     std::greater<float>());
    return values[index];
}

// Sum over the box of max(v - level, 0), the difference taken in single precision.
double sumAbove(const cv::Mat& box, double level) {
    const float l = static_cast<float>(level);
    const int cn = box.channels();
    double sum = 0.0;
    for (int y = 0; y < box.rows; ++y) {
        const float* row = box.ptr<float>(y);
        for (int x = 0; x < box.cols; ++x) {
            const float d = row[x * cn] - l;
            if (d > 0.0f) sum += d;
        }
    }
    return sum;
}

// Position of the band's middle row between the lane's ends. A one-row lane has no
// length to be relative to: its bands get 0.
double relativeMigration(const Band2D& band, const qxalgo::BandLaneDetection::Lane2D& lane) {
    if (lane.y1 == lane.y2) return 0.0;
    const std::int64_t middle = (static_cast<std::int64_t>(band.y1) + band.y2) / 2;
    return (static_cast<float>(middle) - static_cast<float>(lane.y1)) /
           (static_cast<float>(lane.y2) - static_cast<float>(lane.y1));
}

void measureBand(Band2D& band, const qxalgo::BandLaneDetection::Lane2D& lane, const cv::Mat& source,
                 const cv::Mat& corrected, double global) {
    const cv::Mat box = pixelgeometry::boxView(source, band.x1, band.y1, band.x2, band.y2);
    const cv::Mat correctedBox = pixelgeometry::boxView(corrected, band.x1, band.y1, band.x2, band.y2);

    // The ring of up to 5 pixels around the box, clipped to the image.
    const int rx1 = std::max(band.x1 - 5, 0);
    const int ry1 = std::max(band.y1 - 5, 0);
    const int rx2 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(band.x2) + 5, source.cols - 1));
    const int ry2 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(band.y2) + 5, source.rows - 1));
    const cv::Mat grown = pixelgeometry::boxView(source, rx1, ry1, rx2, ry2);

    const double volume = pixelgeometry::sumOfPixels(box);
    const std::int64_t boxPixels = static_cast<std::int64_t>(box.rows) * box.cols;
    const std::int64_t ringPixels = static_cast<std::int64_t>(grown.rows) * grown.cols - boxPixels;
    // A box that fills the whole image has no ring: its local level is 0.
    const double local =
        ringPixels > 0 ? (pixelgeometry::sumOfPixels(grown) - volume) / static_cast<double>(ringPixels) : 0.0;

    band.median_intensity = RuvezAnalysis::medianMat(box);
    band.volume = volume;
    band.area = static_cast<double>(boxPixels);
    band.density = band.volume / band.area;
    band.local_bg_volume = sumAbove(box, local);
    band.local_bg_density = band.local_bg_volume / band.area;
    band.rolling_bg_volume = pixelgeometry::sumOfPixels(correctedBox);
    band.rolling_bg_density = band.rolling_bg_volume / band.area;
    band.global_bg_volume = sumAbove(box, global);
    band.global_bg_density = band.global_bg_volume / band.area;
    band.rf = relativeMigration(band, lane);
}

}  // namespace

float RuvezAnalysis::medianMat(const cv::Mat& m) {
    if (m.empty() || m.total() == 0) return 0.0f;
    cv::Mat f = m;
    if (m.depth() != CV_32F) m.convertTo(f, CV_32F);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(f.rows) * f.cols);
    for (int y = 0; y < f.rows; ++y) {
        const float* row = f.ptr<float>(y);
        values.insert(values.end(), row, row + f.cols);
    }
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

namespace rollingball {

void analyisRBBG(qxalgo::Image image, std::vector<BandLane2D>& lanes, int channel, ROI frame, int r) {
    const cv::Mat decoded = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);

    cv::Mat profile;
    cv::Mat corrected;
    cv::Mat source;
    decoded.convertTo(profile, CV_8U, 0.00390625);
    decoded.convertTo(corrected, CV_8U, 0.00390625);
    decoded.convertTo(source, CV_32F, 1.0);

    // Every lane takes part, whatever the channel of its bands.
    rollingballBG(profile, corrected, lanes, r);
    corrected.convertTo(corrected, CV_16U, 256.0);
    corrected.convertTo(corrected, CV_32F, 1.0);

    const double global = globalLevel(source, frame);

    for (BandLane2D& lane : lanes)
        for (Band2D& band : lane.bands)
            if (band.channel == channel) measureBand(band, lane.lane, source, corrected, global);

    for (BandLane2D& lane : lanes) {
        // Bands with a negative score do not count towards the lane, but get purities.
        float laneRolling = 0.0f;
        for (const Band2D& band : lane.bands)
            if (band.channel == channel && band.band_s_x >= 0.0) laneRolling += band.rolling_bg_volume;

        const qxalgo::BandLaneDetection::Lane2D& l = lane.lane;
        const double half = l.width * 0.5;
        const int top = pixelgeometry::clampToPixel(l.y1);
        const int bottom = pixelgeometry::clampToPixel(l.y2);
        const std::array<cv::Point, 4> corners{{{pixelgeometry::truncToPixel(l.x1 - half), top},
                                                {pixelgeometry::truncToPixel(l.x1 + half), top},
                                                {pixelgeometry::truncToPixel(l.x2 + half), bottom},
                                                {pixelgeometry::truncToPixel(l.x2 - half), bottom}}};
        const float laneCorrected = static_cast<float>(
            pixelgeometry::sumUnderMask(corrected, pixelgeometry::fillConvexPolygon(corrected.size(), corners)));

        for (Band2D& band : lane.bands) {
            if (band.channel != channel) continue;
            band.purity_band = laneRolling == 0.0f ? -1.0 : band.rolling_bg_volume / laneRolling;
            band.purity_lane = laneCorrected == 0.0f ? -1.0 : band.rolling_bg_volume / laneCorrected;
        }
    }
}

}  // namespace rollingball
