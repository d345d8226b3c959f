// The lane and band detection run, and the detector factory every runner goes through.
#include "ImageProcessing.h"

#include "ImageEnhancement.h"
#include "ImageProcessingRunSteps.h"
#include "SpareImages.h"
#include "Util.h"

#include <algorithm>
#include <ctime>
#include <iostream>

using namespace imageprocessing_steps;

namespace {

ImageProcessing::DetectorFactory& factorySlot() {
    static ImageProcessing::DetectorFactory factory = nullptr;
    return factory;
}

// Lanes and bands may not reach outside their frame.
template <class Box>
void clampToFrame(Box& b, const ImageProcessing::ROI& frame) {
    b.x1 = std::max(b.x1, frame.x1);
    b.y1 = std::max(b.y1, frame.y1);
    b.x2 = std::min(b.x2, frame.x2);
    b.y2 = std::min(b.y2, frame.y2);
}

}  // namespace

void ImageProcessing::setDetectorFactory(DetectorFactory factory) { factorySlot() = factory; }

std::unique_ptr<qxalgo::BandLaneDetection> ImageProcessing::createDetector() {
    const DetectorFactory factory = factorySlot();
    return std::unique_ptr<qxalgo::BandLaneDetection>(factory ? factory() : qxalgo::createBandLaneDetectorPtr());
}

namespace {

using ImagePara = ImageProcessing::ImagePara;
using ROI = ImageProcessing::ROI;
using BandLane2D = ImageProcessing::BandLane2D;
using Frames = ImageProcessing::Frames;

// One image that shows the signal of every channel, turned as the first channel is shown.
qxalgo::Image orientedLaneImage(const std::vector<qxalgo::Image>& images, qxalgo::ImageMode mode,
                                const std::vector<ImagePara>& paras) {
    qxalgo::Image laneImage;
    computeImageForLaneDetection(images, mode, paras, laneImage);
    std::cout << "Image overlay is done." << std::endl;
    std::cout << "img_overlay parameters: " << std::endl;
    laneImage.print();
    qxalgo::ImageEnhancement enhancement;
    enhancement.runImageFlip(laneImage, laneImage, paras[0].img_flip_h, paras[0].img_flip_v);
    enhancement.runImageRotation(laneImage, laneImage, static_cast<float>(paras[0].img_angle), -1);
    return laneImage;
}

// Lanes are found once per frame, on the lane image.
Frames lanesOfEveryFrame(const qxalgo::Image& laneImage, const std::vector<ROI>& frames) {
    const int lastCol = laneImage.getImageCols() - 1;
    const int lastRow = laneImage.getImageRows() - 1;
    std::cout << "lane detections for all frames is started" << std::endl;
    Frames lanesPerFrame;
    for (size_t f = 0; f < frames.size(); ++f) {
        std::unique_ptr<qxalgo::BandLaneDetection> detector = ImageProcessing::createDetector();
        std::cout << "lane detection for frame " << f << std::endl;
        // A frame drawn beyond the picture is cut to its last column and row: the detector
        // takes only rectangles inside the image.
        ROI clamped = frames[f];
        if (clamped.x1 <= 0) clamped.x1 = 0;
        if (clamped.y1 <= 0) clamped.y1 = 0;
        if (clamped.x2 >= lastCol) clamped.x2 = lastCol;
        if (clamped.y2 >= lastRow) clamped.y2 = lastRow;
        util::printROI(clamped);
        std::vector<BandLane2D> lanes;
        detector->detect(laneImage, clamped, lanes);
        lanesPerFrame.push_back(lanes);
    }
    std::cout << "lane detection for all frames is finished" << std::endl;
    return lanesPerFrame;
}

// Bands of one channel inside the frame's lanes, every lane and band kept inside the frame.
std::vector<BandLane2D> bandsOfChannel(const qxalgo::Image& oriented, const ROI& frame,
                                       std::vector<BandLane2D>& frameLanes, int channel) {
    std::unique_ptr<qxalgo::BandLaneDetection> detector = ImageProcessing::createDetector();
    std::vector<BandLane2D> result;
    detector->detect_new(oriented, frame, frameLanes, channel, result);
    for (size_t j = 0; j < result.size(); ++j) {
        clampToFrame(result[j].lane, frame);
        std::cout << "lane_" << j << "_final: " << std::endl;
        util::printLane2D(result[j].lane);
        for (size_t k = 0; k < result[j].bands.size(); ++k) {
            clampToFrame(result[j].bands[k], frame);
            std::cout << "band_" << k << "_final: " << std::endl;
            util::printBand2D(result[j].bands[k]);
        }
    }
    return result;
}

// Lane j gathers the bands of every channel, channel 0's first; the lane's own fields
// stay those of channel 0.
std::vector<BandLane2D> mergedChannels(const Frames& perChannel) {
    std::vector<BandLane2D> merged = perChannel.at(0);
    for (size_t k = 1; k < perChannel.size(); ++k)
        for (size_t j = 0; j < perChannel[k].size(); ++j) {
            std::vector<qxalgo::BandLaneDetection::Band2D>& bands = merged.at(j).bands;
            bands.insert(bands.end(), perChannel[k][j].bands.begin(), perChannel[k][j].bands.end());
        }
    return merged;
}

}  // namespace

void ImageProcessing::runBandLandeDetection(const std::string& dir, Frames& out, const std::vector<ROI>& frames,
                                            const std::vector<ImagePara>& paras, qxalgo::ImageMode mode, int) {
    std::cout << "In ImageProcessing::runBandLandeDetection()." << std::endl;
    const std::clock_t start = std::clock();
    std::cout << "Input: " << std::endl;
    std::cout << "image_dir: " << dir << std::endl;
    printParas(paras);
    for (const ROI& frame : frames) util::printROI(frame);
    std::cout << "image_mode: " << util::imageMode2String(mode) << std::endl;
    out.clear();

    const std::vector<std::string> files = listChannelFiles(dir);
    std::cout << "Num of raw images = " << files.size() << std::endl;
    if (files.size() != paras.size())
        QX_THROW_AT_LINE(-4, "ERROR! Number of image files is not equal to number of image parameter set", 313);
    const qxalgo::Image reference(dir, files.at(0));
    const int refCols = reference.getImageCols();
    const int refRows = reference.getImageRows();

    // Every channel inverted where the detection wants white signal on a dark ground.
    std::vector<int> flags;
    setRawImageDefaultBackground(mode, paras, flags, false);
    std::vector<int> fills;
    std::vector<qxalgo::Image> images;
    // With two channels or more the lane image takes only the size of channel 0, the
    // marker picture: its inverted copy is made once the lanes are found, when the lane
    // finding's images are gone.
    bool invertFirstLater = false;
    for (size_t i = 0; i < files.size(); ++i) {
        qxalgo::Image image(dir, files[i]);
        if (invertsForDetection(flags.at(i), paras[i], mode)) {
            std::cout << "invert ch " << i << " to get white signal for band lane detection " << std::endl;
            if (i == 0 && files.size() >= 2) {
                invertFirstLater = true;
            } else {
                invert16BitRawImage(image);
            }
        }
        std::cout << "image_temp parameter: " << std::endl;
        fills.push_back(-1);
        image.print();
        if (image.getImageCols() != refCols || image.getImageRows() != refRows)
            QX_THROW_AT_LINE(-4, "ERROR! Size of images are different!", 353);
        images.push_back(image);
    }

    // The lane image is let go as soon as the lanes are found; the bands are searched
    // on the channels.
    // Lane finding and the band searches after it hand their full-size images on to the
    // next frame and channel.
    const qxalgo::SpareImages spares;
    const Frames lanesPerFrame = lanesOfEveryFrame(orientedLaneImage(images, mode, paras), frames);
    if (invertFirstLater) invert16BitRawImage(images[0]);

    OrientedChannels oriented(images, paras, fills, frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        const bool lastFrame = f + 1 == frames.size();
        const ROI& frame = frames[f];
        // One list for every channel: the detector orders it by lane position on the first
        // call, so every channel's result lists the lanes in the same order.
        std::vector<BandLane2D> frameLanes = lanesPerFrame[f];
        std::cout << "lines_h_current_frame_temp.size(): " << frameLanes.size() << std::endl;
        Frames perChannel;
        for (size_t c = 0; c < images.size(); ++c) {
            std::cout << "Band detection for frame_" << f << ", channel_" << c << std::endl;
            qxalgo::Image channel = oriented.channel(c);
            if (lastFrame) {
                // Past its last frame a channel's own pixels (an inverted or turned copy of
                // the file's) are held by its search alone, and go with it.
                images[c] = qxalgo::Image();
                oriented.letGo(c);
            }
            perChannel.push_back(bandsOfChannel(channel, frame, frameLanes, static_cast<int>(c)));
        }
        out.push_back(mergedChannels(perChannel));
    }

    std::cout << "In ImageProcessing::runBandLandeDetection()." << std::endl;
    std::cout << "Time taken: " << util::secondsSince(start) << std::endl;
}
