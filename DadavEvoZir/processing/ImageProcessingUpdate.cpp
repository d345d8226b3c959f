// The band update run: bands detected again inside given lanes, per channel, merged.
#include "ImageProcessing.h"

#include "ImageProcessingRunSteps.h"
#include "SpareImages.h"
#include "Util.h"

#include <iostream>
#include <stdexcept>

using namespace imageprocessing_steps;

void ImageProcessing::updateBandDetection(const std::string& dir, Frames& frames,
                                          const std::vector<ImagePara>& paras, qxalgo::ImageMode mode, int) {
    const std::clock_t start = std::clock();
    std::cout << "ImageProcessing::updateBandDetection is started." << std::endl;
    std::cout << "Input: " << std::endl;
    std::cout << "imageDirectory: " << dir << std::endl;
    printParas(paras);
    std::cout << "image_mode: " << util::imageMode2String(mode) << std::endl;

    std::vector<int> fills;
    const std::vector<qxalgo::Image> images = loadBandRunChannels(dir, paras, mode, fills);
    if (paras.size() != images.size())
        QX_THROW(-4, "ERROR in updateBandDetection()! Image File Number is Not Equal to Image Parameter Number");

    const OrientedChannels oriented(images, paras, fills, frames.size());
    // The searches hand their full-size images on to the next channel and frame.
    const qxalgo::SpareImages spares;
    for (size_t j = 0; j < frames.size(); ++j) {
        // One list for every channel: the detector orders it by lane position on the first
        // call, so every channel's result lists the lanes in the same order.
        std::vector<BandLane2D> given = frames[j];
        if (images.empty()) throw std::out_of_range("updateBandDetection: no channel image");
        Frames perChannel;
        for (size_t i = 0; i < images.size(); ++i) {
            const qxalgo::Image copy = oriented.channel(i);
            std::unique_ptr<qxalgo::BandLaneDetection> detector = createDetector();
            std::cout << "update bandlane in frame_" << j << ", channel_" << i << std::endl;
            std::vector<BandLane2D> result;
            detector->detect_new(copy, wholeImage(copy), given, static_cast<int>(i), result);
            for (BandLane2D& lane : result) lane.lane.update_flag = false;
            perChannel.push_back(result);
        }
        // Lanes pair by position; lane fields, num_bands included, stay channel 0's.
        std::vector<BandLane2D> merged = perChannel[0];
        for (size_t c = 1; c < perChannel.size(); ++c)
            for (size_t k = 0; k < perChannel[c].size(); ++k) {
                std::vector<qxalgo::BandLaneDetection::Band2D>& bands = merged.at(k).bands;
                bands.insert(bands.end(), perChannel[c][k].bands.begin(), perChannel[c][k].bands.end());
            }
        frames[j] = merged;
    }

    std::cout << "ImageProcessing::updateBandDetection is finished." << std::endl;
    std::cout << "Time taken: " << util::secondsSince(start) << std::endl;
}
