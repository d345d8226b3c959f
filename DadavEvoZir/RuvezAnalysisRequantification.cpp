// Band re-quantification against the rolling-ball background: every band of one channel
// is measured again on the raw 16-bit image, and its rolling-ball volume is taken on an
// 8-bit copy from which each lane's baseline was subtracted.
#include "RuvezAnalysis.h"

#include "OpenCvCompat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace {

using Band2D = qxalgo::BandLaneDetection::Band2D;

// The sub-matrix of the inclusive rectangle (x1, y1)-(x2, y2). A rectangle that does not
// lie inside the image raises OpenCV's assertion error; the arithmetic is widened so that
// no request can overflow it.
cv::Mat inclusiveRoi(const cv::Mat& m, int x1, int y1, int x2, int y2) {
    const std::int64_t width = static_cast<std::int64_t>(x2) - x1 + 1;
    const std::int64_t height = static_cast<std::int64_t>(y2) - y1 + 1;
    CV_Assert(0 <= x1 && 0 <= width && x1 + width <= m.cols && 0 <= y1 && 0 <= height && y1 + height <= m.rows);
    return m(cv::Rect(x1, y1, static_cast<int>(width), static_cast<int>(height)));
}

// The global background level over the frame: the value one place past the middle of the
// frame's pixels in descending order, at index min(N/2 + 1, N - 1); 0 for an empty frame.
double globalLevel(const cv::Mat& source, const RuvezAnalysis::ROI& frame) {
    const cv::Mat roi = inclusiveRoi(source, frame.x1, frame.y1, frame.x2, frame.y2);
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

// Sum of image (first channel) over the pixels of the filled convex polygon. Only the
// polygon's bounding box, clipped to the image, is rasterised.
double sumUnderPolygon(const cv::Mat& image, const std::vector<cv::Point>& polygon) {
    int minX = polygon[0].x, maxX = polygon[0].x, minY = polygon[0].y, maxY = polygon[0].y;
    for (const cv::Point& p : polygon) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int bx1 = std::max(minX, 0);
    const int by1 = std::max(minY, 0);
    const int bx2 = std::min(maxX, image.cols - 1);
    const int by2 = std::min(maxY, image.rows - 1);
    if (bx1 > bx2 || by1 > by2) return 0.0;
    cv::Mat mask = cv::Mat::zeros(by2 - by1 + 1, bx2 - bx1 + 1, CV_8U);
    std::vector<cv::Point> shifted;
    for (const cv::Point& p : polygon) shifted.emplace_back(p.x - bx1, p.y - by1);
    cv::fillConvexPoly(mask, shifted, cv::Scalar(255), cvcompat::LINE_8, 0);
    const cv::Mat box = image(cv::Rect(bx1, by1, mask.cols, mask.rows));
    const int cn = box.channels();
    double sum = 0.0;
    for (int y = 0; y < box.rows; ++y) {
        const float* row = box.ptr<float>(y);
        const unsigned char* m = mask.ptr<unsigned char>(y);
        for (int x = 0; x < box.cols; ++x)
            if (m[x]) sum += row[x * cn];
    }
    return sum;
}

// A polygon corner column: truncated toward zero, kept far inside int so that a
// request's lane cannot make the conversion undefined.
int cornerColumn(double x) {
    constexpr double limit = 1 << 30;
    return static_cast<int>(std::min(std::max(x, -limit), limit));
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
    const cv::Mat box = inclusiveRoi(source, band.x1, band.y1, band.x2, band.y2);
    const cv::Mat correctedBox = inclusiveRoi(corrected, band.x1, band.y1, band.x2, band.y2);

    // The ring of up to 5 pixels around the box, clipped to the image.
    const int rx1 = std::max(band.x1 - 5, 0);
    const int ry1 = std::max(band.y1 - 5, 0);
    const int rx2 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(band.x2) + 5, source.cols - 1));
    const int ry2 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(band.y2) + 5, source.rows - 1));
    const cv::Mat grown = inclusiveRoi(source, rx1, ry1, rx2, ry2);

    const double volume = cv::sum(box)[0];
    const std::int64_t boxPixels = static_cast<std::int64_t>(box.rows) * box.cols;
    const std::int64_t ringPixels = static_cast<std::int64_t>(grown.rows) * grown.cols - boxPixels;
    // A box that fills the whole image has no ring: its local level is 0.
    const double local = ringPixels > 0 ? (cv::sum(grown)[0] - volume) / static_cast<double>(ringPixels) : 0.0;

    band.median_intensity = RuvezAnalysis::medianMat(box);
    band.volume = volume;
    band.area = static_cast<double>(boxPixels);
    band.density = band.volume / band.area;
    band.local_bg_volume = sumAbove(box, local);
    band.local_bg_density = band.local_bg_volume / band.area;
    band.rolling_bg_volume = cv::sum(correctedBox)[0];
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
        const std::vector<cv::Point> polygon{{cornerColumn(l.x1 - half), l.y1},
                                             {cornerColumn(l.x1 + half), l.y1},
                                             {cornerColumn(l.x2 + half), l.y2},
                                             {cornerColumn(l.x2 - half), l.y2}};
        const float laneCorrected = static_cast<float>(sumUnderPolygon(corrected, polygon));

        for (Band2D& band : lane.bands) {
            if (band.channel != channel) continue;
            band.purity_band = laneRolling == 0.0f ? -1.0 : band.rolling_bg_volume / laneRolling;
            band.purity_lane = laneCorrected == 0.0f ? -1.0 : band.rolling_bg_volume / laneCorrected;
        }
    }
}

}  // namespace rollingball
