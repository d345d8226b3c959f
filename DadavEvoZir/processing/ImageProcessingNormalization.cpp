// Total-protein normalisation: factors per lane measured on one channel, and their
// application to the bands' normalised fields.
#include "ImageProcessing.h"

#include "ImageProcessingRunSteps.h"
#include "Util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

using namespace imageprocessing_steps;

namespace {

// The text after the first '=' that follows key on the line, when the key is there with
// at least one character after it; nullptr otherwise.
const char* valueAfterKey(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    if (at == std::string::npos || at + key.size() >= line.size()) return nullptr;
    const size_t eq = line.find('=', at + key.size());
    return eq == std::string::npos ? nullptr : line.c_str() + eq + 1;
}

// Reads "tpn.cfg" from the working directory, when it is there and not empty: a line
// with "band lane width (in %)" and '=' sets the share of the lane width that is measured
// (25 to 100 %), a line with "rolling ball size (in mm)" and '=' the rolling-ball size
// (above 0 and below the shorter image side). Other values are ignored.
void readTpnConfig(double digitalZoom, double opticalZoom, unsigned int binning, double resolution, int shorterSide,
                   double& widthRatio, int& rbRadius) {
    std::ifstream file("tpn.cfg");
    if (!file || file.peek() == std::ifstream::traits_type::eof()) return;
    std::cout << "Zoom value is " << digitalZoom << ", optical zoom is " << opticalZoom << ", binning is " << binning
              << ", resolution is " << resolution << " pixels/mm" << std::endl;
    const double sizeLimit = shorterSide / resolution;
    std::string line;
    while (std::getline(file, line)) {
        std::cout << "----- Received line : " << line << std::endl;
        if (const char* text = valueAfterKey(line, "band lane width (in %)")) {
            const long value = std::strtol(text, nullptr, 10);
            if (value >= 25 && value <= 100) {
                std::cout << "----- band lane width is " << value << std::endl;
                widthRatio = static_cast<double>(value) / 100.0;
            }
        }
        if (const char* text = valueAfterKey(line, "rolling ball size (in mm)")) {
            const double value = std::strtod(text, nullptr);
            if (value > 0.0 && value < sizeLimit) {
                std::cout << "----- rolling ball size (in mm) " << value << std::endl;
                rbRadius = static_cast<int>(value * resolution + 0.5);
            }
        }
    }
}

}  // namespace

double ImageProcessing::sensorResolution(unsigned int binning, double opticalZoom) {
    const double resolution = 2704.0 / (static_cast<double>(binning) * 184.0) * opticalZoom;
    // A binning of 0 or a zoom of 0 or less has no resolution: refuse it rather than
    // turn an infinite or negative radius into pixels.
    // Reported as the normalisation's own refusal: that is the operation the caller asked for.
    if (!(std::isfinite(resolution) && resolution > 0.0))
        throw qxalgo::Exception(-7, "ERROR! Image resolution is not valid: binning and optical zoom must be positive",
                                "computeAllNormFactor", __FILE__, __LINE__);
    return resolution;
}

void ImageProcessing::computeAllNormFactor(const std::string& dir, qxalgo::ImageMode mode,
                                           std::vector<ImagePara> paras, int normalizationChannel,
                                           std::vector<ROI>, const std::vector<std::pair<int, int>>& verticalRanges,
                                           const Frames& frames, Table& normFactors, Table& laneVolumes,
                                           Table& laneBackgroundVolumes, Table& laneAdjustedVolumes,
                                           double digitalZoom, double opticalZoom, unsigned int binning) {
    std::cout << "In computeAllNormFactor()." << std::endl;
    std::cout << "Input: " << std::endl;
    std::cout << "imageDir: " << dir << std::endl;
    std::cout << "imgMode: " << static_cast<int>(mode) << std::endl;
    printParas(paras);
    for (const std::pair<int, int>& range : verticalRanges)
        std::cout << "Vertical Range: y1 = " << range.first << ", y2 = " << range.second << std::endl;
    std::cout << "normalizationChannelIndex: " << normalizationChannel << std::endl;

    for (size_t k = 0; k < normFactors.size(); ++k) {
        normFactors[k].clear();
        laneVolumes.at(k).clear();
        laneBackgroundVolumes.at(k).clear();
        laneAdjustedVolumes.at(k).clear();
    }

    const std::clock_t start = std::clock();
    std::cout << "normalizationChannelIndex = " << normalizationChannel << std::endl;
    if (normalizationChannel < 0) throw std::out_of_range("computeAllNormFactor: negative channel index");
    const size_t channel = static_cast<size_t>(normalizationChannel);
    const std::vector<std::string> files = listChannelFiles(dir);
    qxalgo::Image image(dir, files.at(channel));

    // With forNormalization set, visible-light channels of the universal mode count as
    // dark stain on a bright membrane. The image is measured as stored: no flip, no turn.
    std::vector<int> flags;
    setRawImageDefaultBackground(mode, paras, flags, true);
    if (invertsForBands(flags.at(channel), paras.at(channel), mode)) invert16BitRawImage(image);

    std::unique_ptr<qxalgo::BandLaneDetection> detector = createDetector();

    int maxLaneWidth = 0;
    for (const std::vector<BandLane2D>& lanes : frames)
        maxLaneWidth = std::max(maxLaneWidth, lanes.empty() ? 0 : lanes[0].lane.width);
    std::cout << "maxLaneWidth = " << maxLaneWidth << std::endl;

    const int shorterSide = std::min(image.getImageCols(), image.getImageRows());
    const double resolution = sensorResolution(binning, opticalZoom);
    // A rolling ball of 4 mm, but no larger than a quarter of the shorter image side.
    const double ballPixels = 4.0 * resolution + 0.5;
    int rbRadius = shorterSide / 4;
    if (ballPixels < rbRadius) rbRadius = static_cast<int>(ballPixels);
    std::cout << "rbRadius = " << rbRadius << std::endl;

    double widthRatio = 0.9;
    readTpnConfig(digitalZoom, opticalZoom, binning, resolution, shorterSide, widthRatio, rbRadius);

    detector->computeAllNormFactor(image, verticalRanges, frames, rbRadius, widthRatio, normFactors, laneVolumes,
                                   laneBackgroundVolumes, laneAdjustedVolumes);

    std::cout << "allNormFactor.size() = " << normFactors.size() << std::endl;
    std::cout << "allLaneVolume.size() = " << laneVolumes.size() << std::endl;
    std::cout << "allLaneBackgroundVolume.size() = " << laneBackgroundVolumes.size() << std::endl;
    std::cout << "allLaneAdjustedVolume.size() = " << laneAdjustedVolumes.size() << std::endl;
    for (size_t k = 0; k < normFactors.size(); ++k) {
        std::cout << "Frame :" << k << std::endl;
        std::cout << "normFactor: " << std::endl;
        for (double v : normFactors[k]) std::cout << v << std::endl;
        std::cout << "volume: " << std::endl;
        for (double v : laneVolumes.at(k)) std::cout << v << std::endl;
        std::cout << "adjustedVolume: " << std::endl;
        for (double v : laneAdjustedVolumes.at(k)) std::cout << v << std::endl;
    }

    detector.reset();
    std::cout << "Out computeAllNormFactor()." << std::endl;
    std::cout << "Time taken: " << util::secondsSince(start) << std::endl;
}

void ImageProcessing::applyNormalization(Frames& frames, const Table& normFactors) {
    std::cout << "In applyNormalization()." << std::endl;
    const std::clock_t start = std::clock();
    std::cout << "allBandlanes.size() = " << frames.size() << std::endl;
    std::cout << "allNormFactor.size() = " << normFactors.size() << std::endl;
    if (frames.size() != normFactors.size()) QX_THROW(-7, "num of frames mismatch.");

    // Every factor is checked before any band changes, also those beyond a frame's
    // lanes. A factor that is not a finite positive number would spread NaN or infinity
    // into every normalised value of its lane.
    for (const std::vector<double>& factors : normFactors) {
        if (factors.empty()) {
            std::cout << "Warning: empty frame" << std::endl;
            continue;
        }
        for (double f : factors)
            if (!(std::isfinite(f) && f > 0.0)) QX_THROW(-7, "norm factors should be greater than 0");
    }

    for (size_t k = 0; k < frames.size(); ++k) {
        std::cout << "Normalizing frame " << k << std::endl;
        if (frames[k].empty()) {
            std::cout << "Warning: frame " << k << " is an empty frame" << std::endl;
            continue;
        }
        std::vector<BandLane2D> lanes = frames[k];
        for (size_t l = 0; l < lanes.size(); ++l) {
            const double factor = normFactors[k].at(l);
            std::cout << "lane_" << l << ", factor = " << factor << std::endl;
            if (lanes[l].bands.empty()) {
                std::cout << "Warning: lane " << l << " is an empty lane and skipped normalization." << std::endl;
                continue;
            }
            for (qxalgo::BandLaneDetection::Band2D& b : lanes[l].bands) {
                b.volume_norm = b.volume / factor;
                b.density_norm = b.density / factor;
                b.local_bg_volume_norm = b.local_bg_volume / factor;
                b.local_bg_density_norm = b.local_bg_density / factor;
                b.global_bg_volume_norm = b.global_bg_volume / factor;
                b.global_bg_density_norm = b.global_bg_density / factor;
                b.rolling_bg_volume_norm = b.rolling_bg_volume / factor;
                b.rolling_bg_density_norm = b.rolling_bg_density / factor;
                b.lane_bg_volume_norm = b.lane_bg_volume / factor;
                b.lane_bg_density_norm = b.lane_bg_density / factor;
            }
        }
        frames[k] = lanes;
    }

    std::cout << "Out applyNormalization()." << std::endl;
    std::cout << "Time taken: " << util::secondsSince(start) << std::endl;
}
