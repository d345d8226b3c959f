// Total-protein normalisation factors: per lane the signal above a top-hat background,
// relative to the strongest lane of its frame.
#include "BandLaneDetectionImpl.h"
#include "PixelGeometry.h"
#include "SquareTopHat.h"
#include "Util.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <iostream>

namespace qxalgo {

namespace {

using Lane2D = BandLaneDetection::Lane2D;
using BandLane2D = BandLaneDetection::BandLane2D;

// The first channel of the decoded image as grey levels, and its top-hat with a square of the
// rolling-ball radius, negative values cut; both on the 0..65535 scale.
void signalAndTopHat(int rbRadius, double widthRatio, std::size_t numOfFrame, cv::Mat& src, cv::Mat& srcRb) {
    if (src.channels() > 1) cv::extractChannel(src, src, 0);
    std::cout << "numOfFrame = " << numOfFrame << std::endl;

    src.convertTo(src, CV_32F, 1.0 / 65535.0, 0.0);
    std::cout << "widthRatio = " << widthRatio << std::endl;
    std::cout << "rbRadius = " << rbRadius << std::endl;

    squareTopHat(src, rbRadius, srcRb);

    double maxValue = 0.0, minValue = 0.0;
    cv::minMaxLoc(src, &minValue, &maxValue);
    std::cout << "src, max = " << maxValue << ", min = " << minValue << std::endl;
    cv::minMaxLoc(srcRb, &minValue, &maxValue);
    std::cout << "src_rb, max = " << maxValue << ", min = " << minValue << std::endl;
    cv::threshold(srcRb, srcRb, 0.0, 1.0, cvcompat::THRESH_TOZERO);
    cv::minMaxLoc(srcRb, &minValue, &maxValue);
    std::cout << "src_rb after threshold, max = " << maxValue << ", min = " << minValue << std::endl;

    src.convertTo(src, CV_32F, 65535.0);
    srcRb.convertTo(srcRb, CV_32F, 65535.0);
    std::cout << "src.rows = " << src.rows << ", src.cols = " << src.cols << std::endl;
    std::cout << "src_rb.rows = " << srcRb.rows << ", src_rb.cols = " << srcRb.cols << std::endl;
    const double pixelCount = static_cast<double>(static_cast<std::int64_t>(src.rows) * src.cols);
    std::cout << "src.mean = " << pixelgeometry::sumOfPixels(src) / pixelCount << std::endl;
    std::cout << "src_rb.mean = " << pixelgeometry::sumOfPixels(srcRb) / pixelCount << std::endl;
}

// What one lane's strip over the frame's vertical range holds.
struct LaneStrip {
    double volume = 0.0;
    double adjustedVolume = 0.0;
    std::int64_t pixels = 0;
};

LaneStrip measureLaneStrip(const cv::Mat& src, const cv::Mat& srcRb, const Lane2D& lane, int yTop, int yBottom,
                           double widthRatio) {
    // The centre line extended to the two rows of the range. A lane whose ends share
    // a row has no direction; it is taken as vertical through x1.
    const double dy = static_cast<double>(lane.y2) - lane.y1;
    const double slope = dy != 0.0 ? (static_cast<double>(lane.x2) - lane.x1) / dy : 0.0;
    const int xTop = pixelgeometry::truncToPixel(lane.x1 + slope * (static_cast<double>(yTop) - lane.y1));
    const int xBottom = pixelgeometry::truncToPixel(lane.x1 + slope * (static_cast<double>(yBottom) - lane.y1));
    std::cout << "x_top = " << xTop << ", x_bottom = " << xBottom << std::endl;
    util::printLane2D(lane);

    const double half = lane.width * 0.5 * widthRatio;
    const int top = pixelgeometry::clampToPixel(yTop);
    const int bottom = pixelgeometry::clampToPixel(yBottom);
    const std::array<cv::Point, 4> corners{cv::Point(pixelgeometry::truncToPixel(xTop - half), top),
                                           cv::Point(pixelgeometry::truncToPixel(xTop + half), top),
                                           cv::Point(pixelgeometry::truncToPixel(xBottom + half), bottom),
                                           cv::Point(pixelgeometry::truncToPixel(xBottom - half), bottom)};
    const pixelgeometry::ConvexPolygonMask polygon = pixelgeometry::fillConvexPolygon(src.size(), corners);
    LaneStrip strip;
    strip.volume = pixelgeometry::sumUnderMask(src, polygon);
    strip.adjustedVolume = pixelgeometry::sumUnderMask(srcRb, polygon);
    if (!(strip.volume > 0.0)) strip.volume = 0.0;
    if (!(strip.adjustedVolume > 0.0)) strip.adjustedVolume = 0.0;
    std::cout << "volume = " << strip.volume << std::endl;
    std::cout << "adjustedVolume = " << strip.adjustedVolume << std::endl;
    strip.pixels = polygon.pixels;
    return strip;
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
    std::cout << "maxLaneAdjustedVolume = " << maxLaneAdjustedVolume << std::endl;
    std::vector<double> factors;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        std::cout << "volume = " << volumes[i] << std::endl;
        std::cout << "adjusted volume = " << adjustedVolumes[i] << std::endl;
        std::cout << "backgroud volume = " << volumes[i] - adjustedVolumes[i] << std::endl;
        double factor = 1.0;
        if (maxLaneAdjustedVolume > 0.0 && adjustedVolumes[i] > 0.0) {
            factor = adjustedVolumes[i] / maxLaneAdjustedVolume;
        }
        factors.push_back(factor);
        std::cout << "norm factor = " << factor << std::endl;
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
    std::cout << "In computeAllNormFactor()." << std::endl;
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
                  << std::endl;

        std::vector<double> volumes, adjustedVolumes, backgroundVolumes;
        std::vector<std::int64_t> pixels;
        std::int64_t maxNumOfPixel = 0;
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            std::cout << "iLane = " << i << std::endl;
            const LaneStrip strip = measureLaneStrip(src, srcRb, lanes[i].lane, yTop, yBottom, widthRatio);
            volumes.push_back(strip.volume);
            adjustedVolumes.push_back(strip.adjustedVolume);
            pixels.push_back(strip.pixels);
            maxNumOfPixel = std::max(maxNumOfPixel, strip.pixels);
        }
        std::cout << "maxNumOfPixel = " << maxNumOfPixel << std::endl;

        equaliseLaneAreas(pixels, maxNumOfPixel, volumes, adjustedVolumes, backgroundVolumes);
        const std::vector<double> factors = laneFactors(volumes, adjustedVolumes);
        laneVolumes.push_back(volumes);
        laneAdjustedVolumes.push_back(adjustedVolumes);
        laneBackgroundVolumes.push_back(backgroundVolumes);
        normFactors.push_back(factors);
    }

    std::cout << "Out computeAllNormFactor()." << std::endl;
    std::cout << "Time taken: " << static_cast<double>(std::clock() - start) / 1000000.0 << std::endl;
}

}  // namespace qxalgo
