// Band quantification runs: every channel, every frame, on the oriented channel image.
#include "ImageProcessing.h"

#include "ImageProcessingRunSteps.h"
#include "Util.h"

#include <algorithm>
#include <iostream>

using namespace imageprocessing_steps;

namespace {

// The two forms differ only in their log name and in the rectangle and radius they hand
// to the detector; wholeImage chooses the whole oriented image with radius 30.
void runAnalysis(const std::string& name, const std::string& dir, ImageProcessing::Frames& frames,
                 const std::vector<ImagePara>& paras, qxalgo::ImageMode mode, bool wholeImageRect,
                 const ImageProcessing::ROI& roi, int radius) {
    const std::clock_t start = std::clock();
    std::cout << "ImageProcessing::runBandLandeAnalysis " << name << " is started." << std::endl;
    std::cout << "Input: " << std::endl;
    std::cout << "image_dir: " << dir << std::endl;
    printParas(paras);
    std::cout << "image_mode: " << util::imageMode2String(mode) << std::endl;

    std::vector<int> fills;
    const std::vector<qxalgo::Image> images = loadBandRunChannels(dir, paras, mode, fills);

    // A channel is turned once for all frames: every frame's analysis reads the same
    // turned picture and none changes it.
    for (size_t i = 0; i < images.size(); ++i) {
        if (frames.empty()) break;
        const ImagePara& first = paras.at(0);
        const qxalgo::Image copy = orientedCopy(images[i], first.img_flip_h, first.img_flip_v, first.img_angle, fills[i]);
        for (size_t j = 0; j < frames.size(); ++j) {
            std::unique_ptr<qxalgo::BandLaneDetection> detector = ImageProcessing::createDetector();
            const ImageProcessing::ROI rect = wholeImageRect ? wholeImage(copy) : roi;
            detector->analyis(copy, frames[j], static_cast<int>(i), rect, radius);
        }
    }

    std::cout << "ImageProcessing::runBandLandeAnalysis " << name << " is finished." << std::endl;
    std::cout << "Time taken: " << util::secondsSince(start) << std::endl;
}

}  // namespace

void ImageProcessing::runBandLandeAnalysis(const std::string& dir, Frames& frames,
                                           const std::vector<ImagePara>& paras, qxalgo::ImageMode mode, int) {
    runAnalysis("1", dir, frames, paras, mode, true, ROI(), 30);
}

void ImageProcessing::runBandLandeAnalysis(const std::string& dir, Frames& frames,
                                           const std::vector<ImagePara>& paras, qxalgo::ImageMode mode, ROI roi,
                                           int radius, int) {
    runAnalysis("2", dir, frames, paras, mode, false, roi, std::min(radius, 50));
}
