// Band, lane and region quantification of the detector: volumes, medians and the local,
// global and top-hat backgrounds, relative migration and purities.
#include "BandLaneDetectionImpl.h"
#include "GreyLevelRank.h"
#include "PixelGeometry.h"
#include "SquareTopHat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace qxalgo {

namespace {

using pixelgeometry::boxView;

// Width of the ring around a box from which its local background is taken.
constexpr int kRingWidth = 5;

// Descending order with NaN last, a strict weak order even for float files holding NaN.
bool descending(float a, float b) { return a > b || (!std::isnan(a) && std::isnan(b)); }

// A truncated, clamped-at-zero difference as a circle region adds it to its corrected sums.
double positiveTruncatedDifference(double value, double level) {
    const double difference = value - level;
    if (!(difference > 0.0)) return 0.0;  // also NaN
    if (difference >= 2147483647.0) return 2147483647.0;
    return static_cast<double>(static_cast<std::int32_t>(difference));
}

// Visits the pixels (row, column) of m strictly inside the circle of the given centre and
// radius, rows from top to bottom and columns from left to right. Only the circle's
// bounding box is scanned; distances are exact in 64-bit unsigned arithmetic.
template <typename Visit>
void forEachPixelInCircle(const cv::Mat& m, std::int64_t cx, std::int64_t cy, std::int64_t radius, Visit visit) {
    const std::uint64_t r = static_cast<std::uint64_t>(radius < 0 ? -radius : radius);
    const std::uint64_t r2 = r * r;
    const std::int64_t reach = static_cast<std::int64_t>(r);
    const std::int64_t rowFirst = std::max<std::int64_t>(0, cy - reach);
    const std::int64_t rowLast = std::min<std::int64_t>(m.rows - 1, cy + reach);
    const std::int64_t colFirst = std::max<std::int64_t>(0, cx - reach);
    const std::int64_t colLast = std::min<std::int64_t>(m.cols - 1, cx + reach);
    for (std::int64_t w = rowFirst; w <= rowLast; ++w) {
        const std::uint64_t dy = static_cast<std::uint64_t>(w > cy ? w - cy : cy - w);
        const float* row = m.ptr<float>(static_cast<int>(w));
        for (std::int64_t c = colFirst; c <= colLast; ++c) {
            const std::uint64_t dx = static_cast<std::uint64_t>(c > cx ? c - cx : cx - c);
            if (dx * dx + dy * dy < r2) visit(static_cast<int>(w), static_cast<int>(c), row[c]);
        }
    }
}

// A box of this many pixels or more has its median counted in a histogram of the grey
// levels: below it, ordering the values costs less than clearing and reading the 65537 bins.
constexpr std::size_t kCountedMedianPixels = 16384;

}  // namespace

void BandLaneDetectionImpl::buildMeasurementImages(const Image& image, int radius, cv::Mat& measured,
                                                   cv::Mat& topHat) const {
    cv::Mat decoded = decodeImage(image, cvcompat::LOAD_UNCHANGED);
    if (decoded.empty()) {
        // Nothing to measure; the first box or background rectangle reports it.
        measured = cv::Mat(0, 0, CV_32FC1);
        topHat = cv::Mat(0, 0, CV_32FC1);
        return;
    }
    if (decoded.channels() > 1) cv::extractChannel(decoded, decoded, 0);

    if (decoded.depth() == CV_8U || decoded.depth() == CV_16U) {
        // The grey levels of 8- and 16-bit files, inverted or not, are whole numbers up to
        // 65536, and so are their opening and top-hat: the scaling to [0, 1) and back below
        // is exact for them, and they are measured without it, in one pass instead of four.
        if (background_ > 0) decoded.convertTo(measured, CV_32F, -1.0, 65536.0);
        else decoded.convertTo(measured, CV_32F);
        decoded.release();
        squareTopHat(measured, radius, topHat);
        return;
    }

    // Work in [0, 1) so that the inversion is 1 - v; the power-of-two scale keeps 16-bit
    // grey levels exact through the round trip.
    cv::Mat scaled;
    decoded.convertTo(scaled, CV_32F, 1.0 / 65536.0, 0.0);
    decoded.release();  // not needed past here; the opening below needs room of its own
    if (background_ > 0) cv::subtract(cv::Scalar::all(1.0), scaled, scaled);

    squareTopHat(scaled, radius, topHat);
    // Scaled back in place: the scaled image is not needed once it is the measured one.
    scaled.convertTo(scaled, CV_32F, 65536.0);
    measured = scaled;
    topHat.convertTo(topHat, CV_32F, 65536.0);
}

float BandLaneDetectionImpl::globalLevel(const cv::Mat& backgroundPixels) {
    const std::size_t n = static_cast<std::size_t>(backgroundPixels.rows) * static_cast<std::size_t>(backgroundPixels.cols);
    if (n == 0) return 0.0f;
    // One place past the middle of the descending order; for one or two pixels the last one.
    const std::size_t index = std::min(n / 2 + 1, n - 1);
    float level = 0.0f;
    if (greyLevelAtDescendingRank(backgroundPixels, index, level)) return level;
    std::vector<float> values;
    values.reserve(n);
    for (int r = 0; r < backgroundPixels.rows; ++r) {
        const float* row = backgroundPixels.ptr<float>(r);
        values.insert(values.end(), row, row + backgroundPixels.cols);
    }
    auto at = values.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(values.begin(), at, values.end(), descending);
    return *at;
}

double BandLaneDetectionImpl::globalLevelInCircle(const cv::Mat& measured, const Circle& circle) {
    double sum = 0.0;
    std::int64_t count = 0;
    forEachPixelInCircle(measured, circle.x, circle.y, circle.circle_radius, [&](int, int, float v) {
        sum += v;
        ++count;
    });
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

BandLaneDetectionImpl::BoxMeasurement BandLaneDetectionImpl::measureBox(const cv::Mat& measured,
                                                                        const cv::Mat& topHat, double globalLevel,
                                                                        int x1, int y1, int x2, int y2) {
    const cv::Mat box = boxView(measured, x1, y1, x2, y2);
    const cv::Mat topHatBox = boxView(topHat, x1, y1, x2, y2);

    const int gx1 = std::max(x1 - kRingWidth, 0);
    const int gy1 = std::max(y1 - kRingWidth, 0);
    const int gx2 = std::min(x2 + kRingWidth, measured.cols - 1);
    const int gy2 = std::min(y2 + kRingWidth, measured.rows - 1);
    const cv::Mat grown = boxView(measured, gx1, gy1, gx2, gy2);

    BoxMeasurement m;
    const double boxSum = pixelgeometry::sumOfPixels(box);
    const double grownSum = pixelgeometry::sumOfPixels(grown);
    const std::int64_t boxPixels = static_cast<std::int64_t>(box.rows) * box.cols;
    const std::int64_t ringPixels = static_cast<std::int64_t>(grown.rows) * grown.cols - boxPixels;
    // A box covering the whole image has no ring and so no local background.
    m.localLevel = ringPixels > 0 ? (grownSum - boxSum) / static_cast<double>(ringPixels) : 0.0;

    m.volume = boxSum;
    m.area = static_cast<double>(boxPixels);
    m.density = m.volume / m.area;
    // medianMat's value: place n / 2 of the ascending order, n - 1 - n / 2 of the descending
    // one; counted where every value is a whole grey level, where equal values are equal to
    // the bit.
    const std::size_t n = static_cast<std::size_t>(boxPixels);
    float median = 0.0f;
    if (!(n >= kCountedMedianPixels && greyLevelAtDescendingRank(box, n - 1 - n / 2, median))) median = medianMat(box);
    m.median = static_cast<double>(median);

    // Differences and clamping per pixel in single precision, as the float image holds
    // the values; the sums in double.
    const float localLevel = static_cast<float>(m.localLevel);
    const float level = static_cast<float>(globalLevel);
    for (int r = 0; r < box.rows; ++r) {
        const float* row = box.ptr<float>(r);
        for (int c = 0; c < box.cols; ++c) {
            const float aboveLocal = row[c] - localLevel;
            const float aboveGlobal = row[c] - level;
            if (aboveLocal > 0.0f) m.localVolume += aboveLocal;
            if (aboveGlobal > 0.0f) m.globalVolume += aboveGlobal;
        }
    }
    m.topHatVolume = pixelgeometry::sumOfPixels(topHatBox);
    m.localDensity = m.localVolume / m.area;
    m.globalDensity = m.globalVolume / m.area;
    m.topHatDensity = m.topHatVolume / m.area;
    return m;
}

void BandLaneDetectionImpl::quantifyLaneBands(const cv::Mat& measured, const cv::Mat& topHat, double globalLevel,
                                              std::vector<BandLane2D>& lanes, int channel, bool verbose) {
    // Lines for every lane and band, flushed with the caller's last line rather than one
    // by one: the same text, without a write to the host's output for each line.
    if (verbose) {
        std::cout << "channel_= " << channel << '\n';
        std::cout << "numOfLane = " << lanes.size() << '\n';
    }
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const Lane2D& lane = lanes[i].lane;
        if (verbose) {
            std::cout << "lane_" << i << '\n';
            std::cout << "x1 = " << lane.x1 << ", " << "y1 = " << lane.y1 << ", " << "x2 = " << lane.x2 << ", "
                      << "y2 = " << lane.y2 << ", " << "lanewidth = " << lane.width << '\n';
        }
        const std::vector<Band2D> bands = lanes[i].bands;
        if (verbose) std::cout << "numOfBands = " << bands.size() << '\n';
        const float top = static_cast<float>(lane.y1);
        const float length = static_cast<float>(lane.y2) - static_cast<float>(lane.y1);
        for (std::size_t j = 0; j < bands.size(); ++j) {
            const Band2D& band = bands[j];
            if (verbose) std::cout << "band_" << j << '\n';
            if (band.channel != channel) continue;
            if (verbose) {
                std::cout << "x1 = " << band.x1 << ", " << "y1 = " << band.y1 << ", " << "x2 = " << band.x2 << ", "
                          << "y2 = " << band.y2 << '\n';
            }
            const BoxMeasurement m = measureBox(measured, topHat, globalLevel, band.x1, band.y1, band.x2, band.y2);
            Band2D& out = lanes[i].bands[j];
            out.volume = m.volume;
            out.area = m.area;
            out.density = m.density;
            out.median_intensity = m.median;
            out.local_bg_volume = m.localVolume;
            if (verbose) std::cout << "local_bg_volume = " << out.local_bg_volume << '\n';
            out.local_bg_density = m.localDensity;
            out.rolling_bg_volume = m.topHatVolume;
            out.rolling_bg_density = m.topHatDensity;
            out.global_bg_volume = m.globalVolume;
            out.global_bg_density = m.globalDensity;
            // The box lies inside the image here, so the sum cannot overflow.
            const int centre = (band.y1 + band.y2) / 2;
            // A lane whose ends share a row has no length: the quotient is +-inf or NaN.
            out.rf = static_cast<double>((static_cast<float>(centre) - top) / length);
        }
    }

    for (BandLane2D& laneBands : lanes) {
        const Lane2D lane = laneBands.lane;
        float localSum = 0.0f;
        for (const Band2D& band : laneBands.bands) {
            localSum = static_cast<float>(static_cast<double>(localSum) + band.local_bg_volume);
        }
        const double half = 0.5 * lane.width;
        const std::array<cv::Point, 4> corners{
            cv::Point(pixelgeometry::truncToPixel(lane.x1 - half), pixelgeometry::clampToPixel(lane.y1)),
            cv::Point(pixelgeometry::truncToPixel(lane.x1 + half), pixelgeometry::clampToPixel(lane.y1)),
            cv::Point(pixelgeometry::truncToPixel(lane.x2 + half), pixelgeometry::clampToPixel(lane.y2)),
            cv::Point(pixelgeometry::truncToPixel(lane.x2 - half), pixelgeometry::clampToPixel(lane.y2))};
        const float laneVolume =
            measured.empty()
                ? 0.0f
                : static_cast<float>(pixelgeometry::sumUnderMask(
                      measured, pixelgeometry::fillConvexPolygon(measured.size(), corners)));
        for (Band2D& band : laneBands.bands) {
            if (band.channel != channel) continue;
            band.purity_band = band.local_bg_volume / static_cast<double>(localSum);
            band.purity_lane = band.volume / static_cast<double>(laneVolume);
        }
    }
}

void BandLaneDetectionImpl::analyis(const Image& image, std::vector<BandLane2D>& lanes, int channel, ROI rect,
                                    int radius) {
    std::cout << "In BandLaneDetectionImpl::analyis()." << std::endl;
    cv::Mat measured, topHat;
    buildMeasurementImages(image, radius, measured, topHat);
    const cv::Mat gbRoi = boxView(measured, rect.x1, rect.y1, rect.x2, rect.y2);
    std::cout << "src.rows = " << measured.rows << std::endl;
    std::cout << "src.cols = " << measured.cols << std::endl;
    std::cout << "gb_roi.rows = " << gbRoi.rows << std::endl;
    std::cout << "gb_roi.cols = " << gbRoi.cols << std::endl;
    const float level = globalLevel(gbRoi);
    quantifyLaneBands(measured, topHat, level, lanes, channel, true);
    std::cout << "Out BandLaneDetectionImpl::analyis()." << std::endl;
}

void BandLaneDetectionImpl::analyis(const Image& image, std::vector<BandLane2D>& lanes, int channel, Circle circle,
                                    int radius) {
    std::cout << "In BandLaneDetectionImpl::analyis()." << std::endl;
    cv::Mat measured, topHat;
    buildMeasurementImages(image, radius, measured, topHat);
    const double level = globalLevelInCircle(measured, circle);
    quantifyLaneBands(measured, topHat, level, lanes, channel, false);
    std::cout << "Out BandLaneDetectionImpl::analyis()." << std::endl;
}

// ---- regions ----

void BandLaneDetectionImpl::measureCircleRegion(const cv::Mat& measured, const cv::Mat& topHat, double globalLevel,
                                                Region2D& region) {
    const std::int64_t cx = region.x;
    const std::int64_t cy = region.y;
    const std::int64_t radius = region.circle_radius;

    // The disk level is the mean over a disk 5 pixels larger than the region, the region
    // included. A disk without pixels (only possible for a negative radius) has level 0.
    double diskSum = 0.0;
    std::int64_t diskCount = 0;
    forEachPixelInCircle(measured, cx, cy, radius + kRingWidth, [&](int, int, float v) {
        diskSum += v;
        ++diskCount;
    });
    const double diskLevel = diskCount > 0 ? diskSum / static_cast<double>(diskCount) : 0.0;

    double volume = 0.0, globalSum = 0.0, localSum = 0.0, topHatSum = 0.0;
    std::vector<float> values;
    forEachPixelInCircle(measured, cx, cy, radius, [&](int w, int c, float v) {
        volume += v;
        globalSum += positiveTruncatedDifference(v, globalLevel);
        localSum += positiveTruncatedDifference(v, diskLevel);
        topHatSum += topHat.at<float>(w, c);
        values.push_back(v);
    });
    // Place n / 2 of the ascending order (NaN first); counted, as for boxes, in a large
    // circle of whole grey levels. A circle without pixels has no median: the checked
    // access reports it.
    const std::size_t n = values.size();
    float median = 0.0f;
    if (!(n >= kCountedMedianPixels && n <= static_cast<std::size_t>(INT_MAX) &&
          greyLevelAtDescendingRank(cv::Mat(1, static_cast<int>(n), CV_32FC1, values.data()), n - 1 - n / 2,
                                    median))) {
        std::sort(values.begin(), values.end(), [](float a, float b) { return descending(b, a); });
        median = values.at(values.size() / 2);
    }

    const double count = static_cast<double>(values.size());
    region.volume = volume;
    region.area = count;
    region.density = volume / count;
    region.median_intensity = static_cast<double>(median);
    region.local_bg_volume = localSum;
    region.local_bg_density = localSum / count;
    region.global_bg_volume = globalSum;
    region.global_bg_density = globalSum / count;
    region.rolling_bg_volume = topHatSum;
    region.rolling_bg_density = topHatSum / count;
}

void BandLaneDetectionImpl::quantifyRegions(const cv::Mat& measured, const cv::Mat& topHat, double globalLevel,
                                            std::vector<Region2D>& regions, int channel) {
    bool measuredAny = false;
    for (Region2D& region : regions) {
        if (region.channel != channel) continue;
        if (region.circle_b) {
            measureCircleRegion(measured, topHat, globalLevel, region);
        } else {
            const BoxMeasurement m = measureBox(measured, topHat, globalLevel, region.x1, region.y1, region.x2, region.y2);
            region.volume = m.volume;
            region.area = m.area;
            region.density = m.density;
            region.median_intensity = m.median;
            region.local_bg_volume = m.localVolume;
            region.local_bg_density = m.localDensity;
            region.global_bg_volume = m.globalVolume;
            region.global_bg_density = m.globalDensity;
            region.rolling_bg_volume = m.topHatVolume;
            region.rolling_bg_density = m.topHatDensity;
        }
        measuredAny = true;
    }
    if (!measuredAny) return;

    // The channel's purities are shares of its summed local-corrected volume, summed in
    // single precision; a sum that is practically zero gives every region purity 0.
    float sum = 0.0f;
    for (const Region2D& region : regions) {
        if (region.channel == channel) sum = static_cast<float>(static_cast<double>(sum) + region.local_bg_volume);
    }
    for (Region2D& region : regions) {
        if (region.channel != channel) continue;
        region.purity = std::fabs(static_cast<double>(sum)) >= 1e-4 ? region.local_bg_volume / static_cast<double>(sum) : 0.0;
    }
}

void BandLaneDetectionImpl::analyis(const Image& image, std::vector<Region2D>& regions, int channel, ROI rect,
                                    int radius) {
    std::cout << "In BandLaneDetectionImpl::analyis()." << std::endl;
    cv::Mat measured, topHat;
    buildMeasurementImages(image, radius, measured, topHat);
    if (!regions.empty()) {
        const cv::Mat gbRoi = boxView(measured, rect.x1, rect.y1, rect.x2, rect.y2);
        quantifyRegions(measured, topHat, globalLevel(gbRoi), regions, channel);
    }
    std::cout << "Out BandLaneDetectionImpl::analyis()." << std::endl;
}

void BandLaneDetectionImpl::analyis(const Image& image, std::vector<Region2D>& regions, int channel, Circle circle,
                                    int radius) {
    std::cout << "In BandLaneDetectionImpl::analyis()." << std::endl;
    cv::Mat measured, topHat;
    buildMeasurementImages(image, radius, measured, topHat);
    if (!regions.empty()) quantifyRegions(measured, topHat, globalLevelInCircle(measured, circle), regions, channel);
    std::cout << "Out BandLaneDetectionImpl::analyis()." << std::endl;
}

}  // namespace qxalgo
