/*
 * Quantifies regions on each channel file of a folder. measureChannels lists the files, gets
 * default flags from RuvezAnalysis and inverts channels by the Regions rule. It then orients each
 * channel copy with the first parameter set's flips and angle and passes it, with its channel
 * index, to a callback on a fresh detector. The three runRegionAnalysis overloads differ only in
 * that callback: the whole image with radius 30, or a user rectangle or circle as background with
 * the radius capped at 50. Every channel writes into the same regions vector.
 */
#include "RuvezImageProcessing.h"

#include "ChannelPolarity.h"
#include "ImageProcessing.h"
#include "ImageProcessingRunSteps.h"
#include "RuvezAnalysis.h"

#include <algorithm>
#include <functional>

namespace {

using Measure = std::function<void(qxalgo::BandLaneDetection&, const qxalgo::Image&,
                                   std::vector<qxalgo::BandLaneDetection::Region2D>&, int)>;

// The three forms share every step but the detector call. Channels are inverted exactly
// when their flag says so (the ruvez polarity rules; backgroundInverted plays no part),
// and every channel is oriented by the first parameter set.
void measureChannels(const std::string& dir, std::vector<qxalgo::BandLaneDetection::Region2D>& regions,
                     const std::vector<qxalgo::BandLaneDetection::ImagePara>& paras, qxalgo::ImageMode mode,
                     const Measure& measure) {
    const std::vector<std::string> files = imageprocessing_steps::listChannelFiles(dir);
    std::vector<int> flags;
    RuvezAnalysis::setRawImageDefaultBackground(mode, paras, flags);
    // The flag-only reading reads no parameter set: a channel file beyond the sets is
    // decided by its flag alone.
    const polarity::Reading reading = polarity::ruleOf(polarity::Run::Regions).reading;
    // The parameter set is default-constructed once, and static, because the Regions reading never
    // looks at it.
    static const qxalgo::BandLaneDetection::ImagePara kNoParameters;
    std::vector<qxalgo::Image> images;
    std::vector<int> fills;
    for (size_t i = 0; i < files.size(); ++i) {
        qxalgo::Image image(dir, files[i]);
        // flags.at throws when there are fewer flags than channel files.
        if (polarity::inverts(reading, flags.at(i), kNoParameters, mode)) RuvezAnalysis::invert16BitRawImage(image);
        fills.push_back(-1);
        images.push_back(image);
    }
    // Every channel image is loaded and inverted before the first measurement, so all of them are
    // held in memory together.
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        std::unique_ptr<qxalgo::BandLaneDetection> detector = ImageProcessing::createDetector();
        // With an empty paras this throws only once a file exists. An empty folder runs no
        // detector and leaves regions untouched.
        const qxalgo::BandLaneDetection::ImagePara& first = paras.at(0);
        const qxalgo::Image copy = imageprocessing_steps::orientedCopy(images[i], first.img_flip_h, first.img_flip_v,
                                                                       first.img_angle, fills[i]);
        measure(*detector, copy, regions, i);
    }
}

}  // namespace

void RuvezImageProcessing::runRegionAnalysis(std::string dir, std::vector<Region2D>& regions,
                                             std::vector<ImagePara> paras, qxalgo::ImageMode mode, int) {
    measureChannels(dir, regions, paras, mode,
                    [](qxalgo::BandLaneDetection& d, const qxalgo::Image& image, std::vector<Region2D>& r, int ch) {
                        // The whole image stands in for the background rectangle.
                        d.analyis(image, r, ch, imageprocessing_steps::wholeImage(image), 30);
                    });
}

void RuvezImageProcessing::runRegionAnalysis(std::string dir, std::vector<Region2D>& regions,
                                             std::vector<ImagePara> paras, qxalgo::ImageMode mode, ROI background,
                                             int radius, int) {
    // For example, a radius of 80 becomes 50, while smaller or negative values pass unchanged.
    const int r = std::min(radius, 50);
    measureChannels(dir, regions, paras, mode,
                    [&](qxalgo::BandLaneDetection& d, const qxalgo::Image& image, std::vector<Region2D>& rg, int ch) {
                        d.analyis(image, rg, ch, background, r);
                    });
}

void RuvezImageProcessing::runRegionAnalysis(std::string dir, std::vector<Region2D>& regions,
                                             std::vector<ImagePara> paras, qxalgo::ImageMode mode, Circle background,
                                             int radius, int) {
    const int r = std::min(radius, 50);
    measureChannels(dir, regions, paras, mode,
                    [&](qxalgo::BandLaneDetection& d, const qxalgo::Image& image, std::vector<Region2D>& rg, int ch) {
                        d.analyis(image, rg, ch, background, r);
                    });
}
