// Total-protein normalisation factors: per lane the signal above a top-hat background,
// relative to the strongest lane of its frame.
#include "BandLaneDetectionImpl.h"
#include "PixelGeometry.h"
#include "SquareTopHat.h"
#include "ThreadShares.h"
#include "Util.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <ctime>
#include <iostream>
#include <vector>

namespace qxalgo {

namespace {

using Lane2D = BandLaneDetection::Lane2D;
using BandLane2D = BandLaneDetection::BandLane2D;

// The first channel of the decoded image as grey levels, and its top-hat with a square of the
// rolling-ball radius, negative values cut; both on the 0..65535 scale.
void signalAndTopHat(int rbRadius, double widthRatio, std::size_t numOfFrame, cv::Mat& src, cv::Mat& srcRb) {
    if (src.channels() > 1) cv::extractChannel(src, src, 0);
    std::cout << "numOfFrame = " << numOfFrame << '\n';

    src.convertTo(src, CV_32F, 1.0 / 65535.0, 0.0);
    std::cout << "widthRatio = " << widthRatio << '\n';
    std::cout << "rbRadius = " << rbRadius << '\n';

    squareTopHat(src, rbRadius, srcRb);

    double maxValue = 0.0, minValue = 0.0;
    cv::minMaxLoc(src, &minValue, &maxValue);
    std::cout << "src, max = " << maxValue << ", min = " << minValue << '\n';
    cv::minMaxLoc(srcRb, &minValue, &maxValue);
    std::cout << "src_rb, max = " << maxValue << ", min = " << minValue << '\n';
    cv::threshold(srcRb, srcRb, 0.0, 1.0, cvcompat::THRESH_TOZERO);
    cv::minMaxLoc(srcRb, &minValue, &maxValue);
    std::cout << "src_rb after threshold, max = " << maxValue << ", min = " << minValue << '\n';

    src.convertTo(src, CV_32F, 65535.0);
    srcRb.convertTo(srcRb, CV_32F, 65535.0);
    std::cout << "src.rows = " << src.rows << ", src.cols = " << src.cols << '\n';
    std::cout << "src_rb.rows = " << srcRb.rows << ", src_rb.cols = " << srcRb.cols << '\n';
    const double pixelCount = static_cast<double>(static_cast<std::int64_t>(src.rows) * src.cols);
    std::cout << "src.mean = " << pixelgeometry::sumOfPixels(src) / pixelCount << '\n';
    std::cout << "src_rb.mean = " << pixelgeometry::sumOfPixels(srcRb) / pixelCount << '\n';
}

// What one lane's strip over the frame's vertical range holds, and where its centre line
// meets the range's rows.
struct LaneStrip {
    double volume = 0.0;
    double adjustedVolume = 0.0;
    std::int64_t pixels = 0;
    int xTop = 0;
    int xBottom = 0;
};

// pixelgeometry::sumUnderMask of both images, reading the mask once: each sum in its own
// accumulator and in the same order, so the same values to the bit.
void sumsUnderMask(const cv::Mat& a, const cv::Mat& b, const pixelgeometry::ConvexPolygonMask& polygon, double& sumA,
                   double& sumB) {
    const cv::Rect& box = polygon.box;
    CV_Assert(a.type() == CV_32FC1 && a.size() == polygon.imageSize);
    CV_Assert(b.type() == CV_32FC1 && b.size() == polygon.imageSize);
    sumA = 0.0;
    sumB = 0.0;
    if (box.empty()) return;
    for (int r = 0; r < box.height; ++r) {
        const unsigned char* m = polygon.mask.ptr<unsigned char>(r);
        const float* va = a.ptr<float>(box.y + r) + box.x;
        const float* vb = b.ptr<float>(box.y + r) + box.x;
        for (int c = 0; c < box.width; ++c) {
            if (m[c] != 0) {
                sumA += va[c];
                sumB += vb[c];
            }
        }
    }
}

LaneStrip measureLaneStrip(const cv::Mat& src, const cv::Mat& srcRb, const Lane2D& lane, int yTop, int yBottom,
                           double widthRatio) {
    LaneStrip strip;
    // The centre line extended to the two rows of the range. A lane whose ends share
    // a row has no direction; it is taken as vertical through x1.
    const double dy = static_cast<double>(lane.y2) - lane.y1;
    const double slope = dy != 0.0 ? (static_cast<double>(lane.x2) - lane.x1) / dy : 0.0;
    strip.xTop = pixelgeometry::truncToPixel(lane.x1 + slope * (static_cast<double>(yTop) - lane.y1));
    strip.xBottom = pixelgeometry::truncToPixel(lane.x1 + slope * (static_cast<double>(yBottom) - lane.y1));

    const double half = lane.width * 0.5 * widthRatio;
    const int top = pixelgeometry::clampToPixel(yTop);
    const int bottom = pixelgeometry::clampToPixel(yBottom);
    const std::array<cv::Point, 4> corners{cv::Point(pixelgeometry::truncToPixel(strip.xTop - half), top),
                                           cv::Point(pixelgeometry::truncToPixel(strip.xTop + half), top),
                                           cv::Point(pixelgeometry::truncToPixel(strip.xBottom + half), bottom),
                                           cv::Point(pixelgeometry::truncToPixel(strip.xBottom - half), bottom)};
    const pixelgeometry::ConvexPolygonMask polygon = pixelgeometry::fillConvexPolygon(src.size(), corners);
    sumsUnderMask(src, srcRb, polygon, strip.volume, strip.adjustedVolume);
    if (!(strip.volume > 0.0)) strip.volume = 0.0;
    if (!(strip.adjustedVolume > 0.0)) strip.adjustedVolume = 0.0;
    strip.pixels = polygon.pixels;
    return strip;
}

// Every lane's strip on its own, shared among OpenCV's threads: each is summed by one
// thread in the order of one, and kept at its lane's place. A share is 32 lanes or more,
// so that a frame of a few lanes is measured on the calling thread, without waking others
// for less work than waking them costs.
std::vector<LaneStrip> measureLaneStrips(const cv::Mat& src, const cv::Mat& srcRb, const std::vector<BandLane2D>& lanes,
                                         int yTop, int yBottom, double widthRatio) {
    std::vector<LaneStrip> strips(lanes.size());
    const double shares = std::floor(static_cast<double>(lanes.size()) / 32.0);
    std::exception_ptr error;
    qxalgo::forEachIndexInParallel(
        lanes.size(),
        [&](std::size_t k) { strips[k] = measureLaneStrip(src, srcRb, lanes[k].lane, yTop, yBottom, widthRatio); },
        error, std::max(1.0, shares));
    if (error) std::rethrow_exception(error);
    return strips;
}

void writeLaneStrip(std::size_t i, const Lane2D& lane, const LaneStrip& strip) {
    std::cout << "iLane = " << i << '\n';
    std::cout << "x_top = " << strip.xTop << ", x_bottom = " << strip.xBottom << '\n';
    util::writeLane2D(std::cout, lane, false);
    std::cout << "volume = " << strip.volume << '\n';
    std::cout << "adjustedVolume = " << strip.adjustedVolume << '\n';
}

// Bring every lane to the area of the largest, so that lanes clipped by the image edge
// or narrower ones compare fairly. A lane without pixels has nothing to scale: it keeps
// volumes of 0.
void equaliseLaneAreas(const std::vector<std::int64_t>& pixels, std::int64_t maxNumOfPixel,
                       std::vector<double>& volumes, std::vector<double>& adjustedVolumes,
                       std::vector<double>& backgroundVolumes) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const double scale = pixels[i] > 0 ? static_cast<double>(maxNumOfPixel) / static_cast<double>(pixels[i]) : 0.0;
        adjustedVolumes[i] *= scale;
        volumes[i] *= scale;
        const double background = volumes[i] - adjustedVolumes[i];
        backgroundVolumes.push_back(background > 0.0 ? background : 0.0);
    }
}

// Each lane's share of the strongest lane's signal; 1.0 where there is nothing to share.
std::vector<double> laneFactors(const std::vector<double>& volumes, const std::vector<double>& adjustedVolumes) {
    double maxLaneAdjustedVolume = 0.0;
    for (double v : adjustedVolumes) maxLaneAdjustedVolume = std::max(maxLaneAdjustedVolume, v);
    std::cout << "maxLaneAdjustedVolume = " << maxLaneAdjustedVolume << '\n';
    std::vector<double> factors;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        std::cout << "volume = " << volumes[i] << '\n';
        std::cout << "adjusted volume = " << adjustedVolumes[i] << '\n';
        std::cout << "backgroud volume = " << volumes[i] - adjustedVolumes[i] << '\n';
        double factor = 1.0;
        if (maxLaneAdjustedVolume > 0.0 && adjustedVolumes[i] > 0.0) {
            factor = adjustedVolumes[i] / maxLaneAdjustedVolume;
        }
        factors.push_back(factor);
        std::cout << "norm factor = " << factor << '\n';
    }
    return factors;
}

}  // namespace

void BandLaneDetectionImpl::computeAllNormFactor(const Image& image,
                                                 const std::vector<std::pair<int, int>>& verticalRanges,
                                                 const std::vector<std::vector<BandLane2D>>& frames, int rbRadius,
                                                 double widthRatio, std::vector<std::vector<double>>& normFactors,
                                                 std::vector<std::vector<double>>& laneVolumes,
                                                 std::vector<std::vector<double>>& laneBackgroundVolumes,
                                                 std::vector<std::vector<double>>& laneAdjustedVolumes) {
    std::cout << "In computeAllNormFactor()." << '\n';
    const std::clock_t start = std::clock();

    const std::size_t numOfFrame = frames.size();
    cv::Mat src = decodeImage(image, cvcompat::LOAD_UNCHANGED);
    // Factors of an image that does not decode would all be 1.0 and look like a result.
    CV_Assert(!src.empty());
    cv::Mat srcRb;
    signalAndTopHat(rbRadius, widthRatio, numOfFrame, src, srcRb);

    for (std::size_t f = 0; f < numOfFrame; ++f) {
        const std::vector<BandLane2D>& lanes = frames[f];
        const std::pair<int, int> range = verticalRanges.at(f);
        const int yTop = range.first;
        const int yBottom = range.second;
        std::cout << "Vertical range of frame_" << f << ": " << "y1 = " << yTop << ", " << "y2 = " << yBottom
                  << '\n';

        std::vector<double> volumes, adjustedVolumes, backgroundVolumes;
        std::vector<std::int64_t> pixels;
        std::int64_t maxNumOfPixel = 0;
        const std::vector<LaneStrip> strips = measureLaneStrips(src, srcRb, lanes, yTop, yBottom, widthRatio);
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            const LaneStrip& strip = strips[i];
            writeLaneStrip(i, lanes[i].lane, strip);
            volumes.push_back(strip.volume);
            adjustedVolumes.push_back(strip.adjustedVolume);
            pixels.push_back(strip.pixels);
            maxNumOfPixel = std::max(maxNumOfPixel, strip.pixels);
        }
        std::cout << "maxNumOfPixel = " << maxNumOfPixel << '\n';

        equaliseLaneAreas(pixels, maxNumOfPixel, volumes, adjustedVolumes, backgroundVolumes);
        const std::vector<double> factors = laneFactors(volumes, adjustedVolumes);
        laneVolumes.push_back(volumes);
        laneAdjustedVolumes.push_back(adjustedVolumes);
        laneBackgroundVolumes.push_back(backgroundVolumes);
        normFactors.push_back(factors);
    }

    std::cout << "Out computeAllNormFactor()." << '\n';
    // The log is flushed here, once: a line at a time cost a write to the host's output
    // for every line, lines for every lane, and the call's time went into those writes.
    std::cout << "Time taken: " << util::secondsSince(start) << std::endl;
}

}  // namespace qxalgo
