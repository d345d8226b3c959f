// Band re-quantification against the rolling-ball background: every band of one channel
// is measured again on the raw 16-bit image, and its rolling-ball volume is taken on an
// 8-bit copy from which each lane's baseline was subtracted.
#include "RuvezAnalysis.h"

#include "GreyLevelRank.h"
#include "OpenCvCompat.h"
#include "PixelGeometry.h"
#include "ThreadShares.h"
#include "Util.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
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

// Sum over the box of max(v - level, 0), the difference taken in single precision. The
// float values of a 16-bit box are its words, so either box gives the same sum.
template <typename T>
double sumAbove(const cv::Mat& box, double level) {
    const float l = static_cast<float>(level);
    const int cn = box.channels();
    double sum = 0.0;
    for (int y = 0; y < box.rows; ++y) {
        const T* row = box.ptr<T>(y);
        for (int x = 0; x < box.cols; ++x) {
            const float d = static_cast<float>(row[x * cn]) - l;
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

// The band's box with the ring of up to 5 pixels around it, clipped to the image.
cv::Mat grownBox(const cv::Mat& m, const Band2D& band) {
    const int rx1 = std::max(band.x1 - 5, 0);
    const int ry1 = std::max(band.y1 - 5, 0);
    const int rx2 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(band.x2) + 5, m.cols - 1));
    const int ry2 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(band.y2) + 5, m.rows - 1));
    return pixelgeometry::boxView(m, rx1, ry1, rx2, ry2);
}

void measureBand(Band2D& band, const qxalgo::BandLaneDetection::Lane2D& lane, const cv::Mat& source,
                 const cv::Mat& corrected, double global) {
    const cv::Mat box = pixelgeometry::boxView(source, band.x1, band.y1, band.x2, band.y2);
    const cv::Mat correctedBox = pixelgeometry::boxView(corrected, band.x1, band.y1, band.x2, band.y2);

    const cv::Mat grown = grownBox(source, band);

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
    band.local_bg_volume = sumAbove<float>(box, local);
    band.local_bg_density = band.local_bg_volume / band.area;
    band.rolling_bg_volume = pixelgeometry::sumOfPixels(correctedBox);
    band.rolling_bg_density = band.rolling_bg_volume / band.area;
    band.global_bg_volume = sumAbove<float>(box, global);
    band.global_bg_density = band.global_bg_volume / band.area;
    band.rf = relativeMigration(band, lane);
}

// ---- one-channel 16-bit images ----
// The general path measures on float copies of the whole image and of the corrected
// 8-bit image scaled by 256. From a 16-bit image every one of those values is a whole
// number, and sums of whole numbers in double are exact in any order below 2^53: integer
// sums of the pixels where they lie give the same doubles, without the copies.

template <typename T>
std::int64_t sumOf(const cv::Mat& box) {
    std::int64_t sum = 0;
    for (int y = 0; y < box.rows; ++y) {
        const T* row = box.ptr<T>(y);
        std::int64_t rowSum = 0;
        for (int x = 0; x < box.cols; ++x) rowSum += row[x];
        sum += rowSum;
    }
    return sum;
}

// What the float path's sumOfPixels gives for the corrected box: 256 times its bytes.
double correctedVolume(const cv::Mat& bytes) { return 256.0 * static_cast<double>(sumOf<unsigned char>(bytes)); }

// globalLevel on the words themselves: the same rank found by counting the 65536 levels.
double globalLevelOfWords(const cv::Mat& words, const RuvezAnalysis::ROI& frame) {
    const cv::Mat roi = pixelgeometry::boxView(words, frame.x1, frame.y1, frame.x2, frame.y2);
    const std::size_t n = roi.total();
    if (n == 0) return 0.0;
    const std::size_t index = std::min(n / 2 + 1, n - 1);
    std::vector<std::size_t> counts(65536, 0);
    for (int y = 0; y < roi.rows; ++y) {
        const std::uint16_t* row = roi.ptr<std::uint16_t>(y);
        for (int x = 0; x < roi.cols; ++x) ++counts[row[x]];
    }
    std::size_t seen = 0;
    for (int v = 65535; v > 0; --v) {
        seen += counts[static_cast<std::size_t>(v)];
        if (seen > index) return v;
    }
    return 0.0;
}

// True when boxView would give the band's box of m rather than raise.
bool boxInside(const cv::Mat& m, const Band2D& band) {
    const std::int64_t width = static_cast<std::int64_t>(band.x2) - band.x1 + 1;
    const std::int64_t height = static_cast<std::int64_t>(band.y2) - band.y1 + 1;
    return band.x1 >= 0 && band.y1 >= 0 && width >= 0 && height >= 0 && band.x1 + width <= m.cols &&
           band.y1 + height <= m.rows;
}

// measureBand on the 16-bit image and the corrected 8-bit one.
void measureBandOfWords(Band2D& band, const qxalgo::BandLaneDetection::Lane2D& lane, const cv::Mat& words,
                        const cv::Mat& corrected, double global) {
    const cv::Mat box = pixelgeometry::boxView(words, band.x1, band.y1, band.x2, band.y2);
    const cv::Mat correctedBox = pixelgeometry::boxView(corrected, band.x1, band.y1, band.x2, band.y2);

    const cv::Mat grown = grownBox(words, band);

    const double volume = static_cast<double>(sumOf<std::uint16_t>(box));
    const std::int64_t boxPixels = static_cast<std::int64_t>(box.rows) * box.cols;
    const std::int64_t ringPixels = static_cast<std::int64_t>(grown.rows) * grown.cols - boxPixels;
    const double local =
        ringPixels > 0 ? (static_cast<double>(sumOf<std::uint16_t>(grown)) - volume) / static_cast<double>(ringPixels)
                       : 0.0;

    band.median_intensity = RuvezAnalysis::medianMat(box);
    band.volume = volume;
    band.area = static_cast<double>(boxPixels);
    band.density = band.volume / band.area;
    band.local_bg_volume = sumAbove<std::uint16_t>(box, local);
    band.local_bg_density = band.local_bg_volume / band.area;
    band.rolling_bg_volume = correctedVolume(correctedBox);
    band.rolling_bg_density = band.rolling_bg_volume / band.area;
    band.global_bg_volume = sumAbove<std::uint16_t>(box, global);
    band.global_bg_density = band.global_bg_volume / band.area;
    band.rf = relativeMigration(band, lane);
}

// The lane's polygon as the purities count it.
pixelgeometry::ConvexPolygonMask lanePolygon(const qxalgo::BandLaneDetection::Lane2D& l, cv::Size size) {
    const double half = l.width * 0.5;
    const int top = pixelgeometry::clampToPixel(l.y1);
    const int bottom = pixelgeometry::clampToPixel(l.y2);
    const std::array<cv::Point, 4> corners{{{pixelgeometry::truncToPixel(l.x1 - half), top},
                                            {pixelgeometry::truncToPixel(l.x1 + half), top},
                                            {pixelgeometry::truncToPixel(l.x2 + half), bottom},
                                            {pixelgeometry::truncToPixel(l.x2 - half), bottom}}};
    return pixelgeometry::fillConvexPolygon(size, corners);
}

// Purities of the channel's bands of one lane; laneCorrected is the corrected sum over
// the lane's polygon.
void setPurities(qxalgo::BandLaneDetection::BandLane2D& lane, int channel, float laneCorrected) {
    // Bands with a negative score do not count towards the lane, but get purities.
    float laneRolling = 0.0f;
    for (const Band2D& band : lane.bands)
        if (band.channel == channel && band.band_s_x >= 0.0) laneRolling += band.rolling_bg_volume;
    for (Band2D& band : lane.bands) {
        if (band.channel != channel) continue;
        band.purity_band = laneRolling == 0.0f ? -1.0 : band.rolling_bg_volume / laneRolling;
        band.purity_lane = laneCorrected == 0.0f ? -1.0 : band.rolling_bg_volume / laneCorrected;
    }
}

// The corrected 8-bit sum over a lane's polygon, as the float path's sumUnderMask of the
// image scaled by 256 gives it.
float laneCorrectedOfBytes(const cv::Mat& corrected, const qxalgo::BandLaneDetection::Lane2D& l) {
    const pixelgeometry::ConvexPolygonMask polygon = lanePolygon(l, corrected.size());
    std::int64_t sum = 0;
    for (int r = 0; r < polygon.box.height; ++r) {
        const unsigned char* m = polygon.mask.ptr<unsigned char>(r);
        const unsigned char* v = corrected.ptr<unsigned char>(polygon.box.y + r) + polygon.box.x;
        for (int c = 0; c < polygon.box.width; ++c) sum += m[c] != 0 ? v[c] : 0;
    }
    return static_cast<float>(256.0 * static_cast<double>(sum));
}

// analyisRBBG for a one-channel 16-bit image: one 8-bit image carries the profiles and
// then, subtracted in place, the corrected values; the lanes are measured side by side.
void analyseWords(const cv::Mat& words, std::vector<qxalgo::BandLaneDetection::BandLane2D>& lanes, int channel,
                  const RuvezAnalysis::ROI& frame, int r) {
    cv::Mat grey;
    words.convertTo(grey, CV_8U, 0.00390625);
    // The profiles are all taken before the first lane is subtracted, so the picture they
    // come from may be the one the baselines are subtracted from.
    rollingball::rollingballBG(grey, grey, lanes, r);
    const double global = globalLevelOfWords(words, frame);

    bool allInside = true;
    for (const auto& lane : lanes)
        for (const Band2D& band : lane.bands)
            if (band.channel == channel && !boxInside(words, band)) allInside = false;
    if (!allInside) {
        // Some box raises: measured in order, so that the same band raises the same error
        // with the bands before it measured.
        for (auto& lane : lanes)
            for (Band2D& band : lane.bands)
                if (band.channel == channel) measureBandOfWords(band, lane.lane, words, grey, global);
        return;
    }
    std::exception_ptr error;
    qxalgo::forEachIndexInParallel(
        lanes.size(),
        [&](std::size_t k) {
            auto& lane = lanes[k];
            for (Band2D& band : lane.bands)
                if (band.channel == channel) measureBandOfWords(band, lane.lane, words, grey, global);
            setPurities(lane, channel, laneCorrectedOfBytes(grey, lane.lane));
        },
        error);
    if (error) std::rethrow_exception(error);
}

}  // namespace

float RuvezAnalysis::medianMat(const cv::Mat& m) { return util::medianOfValues(m); }

namespace rollingball {

void analyisRBBG(qxalgo::Image image, std::vector<BandLane2D>& lanes, int channel, ROI frame, int r) {
    const cv::Mat decoded = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);
    if (decoded.type() == CV_16UC1) {
        analyseWords(decoded, lanes, channel, frame, r);
        return;
    }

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
        const pixelgeometry::ConvexPolygonMask polygon = lanePolygon(lane.lane, corrected.size());
        setPurities(lane, channel, static_cast<float>(pixelgeometry::sumUnderMask(corrected, polygon)));
    }
}

}  // namespace rollingball
