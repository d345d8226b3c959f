/*
 * Loads a capture folder's "ch" .tif channel files in sorted order, inverts each one where the
 * band-run polarity rule says so, and hands out flipped and rotated copies of them.
 * loadBandRunChannels lists the files and gets each channel's default background flag, then calls
 * loadChannelsForBands, which appends one fill per channel to the caller's fills. OrientedChannels
 * keeps references to the images, parameter sets and fills, so those vectors must outlive it.
 */
#include "ImageProcessingRunSteps.h"

#include "ChannelPolarity.h"
#include "ImageEnhancement.h"
#include "Util.h"

#include <iostream>

namespace imageprocessing_steps {

void printParas(const std::vector<ImagePara>& paras) {
    for (const ImagePara& p : paras) util::printImagePara(p);
}

std::vector<std::string> listChannelFiles(const std::string& dir) {
    std::vector<std::string> files;
    util::getSortedFileNamesWithPrefix(dir, "ch", ".tif", files);
    return files;
}

bool invertsForDetection(int flag, const ImagePara& para, qxalgo::ImageMode mode) {
    return polarity::inverts(polarity::ruleOf(polarity::Run::Detection).reading, flag, para, mode);
}

bool invertsForBands(int flag, const ImagePara& para, qxalgo::ImageMode mode) {
    return polarity::inverts(polarity::ruleOf(polarity::Run::Bands).reading, flag, para, mode);
}

std::vector<qxalgo::Image> loadChannelsForBands(const std::string& dir, const std::vector<std::string>& files,
                                                const std::vector<int>& flags, const std::vector<ImagePara>& paras,
                                                qxalgo::ImageMode mode, std::vector<int>& fills) {
    std::vector<qxalgo::Image> images;
    for (size_t i = 0; i < files.size(); ++i) {
        qxalgo::Image image(dir, files[i]);
        // flags.at and paras.at throw std::out_of_range when there are fewer flags or parameter
        // sets than files.
        if (invertsForBands(flags.at(i), paras.at(i), mode)) {
            std::cout << "invert ch " << i << "for band lane detection " << std::endl;
            invert16BitRawImage(image);
        }
        fills.push_back(-1);
        images.push_back(image);
    }
    return images;
}

std::vector<qxalgo::Image> loadBandRunChannels(const std::string& dir, const std::vector<ImagePara>& paras,
                                               qxalgo::ImageMode mode, std::vector<int>& fills) {
    const std::vector<std::string> files = listChannelFiles(dir);
    std::vector<int> flags;
    setRawImageDefaultBackground(mode, paras, flags, false);
    return loadChannelsForBands(dir, files, flags, paras, mode, fills);
}

qxalgo::Image orientedCopy(const qxalgo::Image& image, bool flipH, bool flipV, double angle, int fill) {
    qxalgo::Image copy(image);
    qxalgo::ImageEnhancement enhancement;
    enhancement.runImageFlip(copy, copy, flipH, flipV);
    enhancement.runImageRotation(copy, copy, static_cast<float>(angle), fill);
    return copy;
}

OrientedChannels::OrientedChannels(const std::vector<qxalgo::Image>& images, const std::vector<ImagePara>& paras,
                                   const std::vector<int>& fills, size_t frames)
    : images_(images), paras_(paras), fills_(fills) {
    if (frames < 2) return;
    // While the loop runs, turned_ is still shorter than c + 1, so channel(c) takes the
    // orientedCopy path and each stored copy is built fresh.
    for (size_t c = 0; c < images.size(); ++c) turned_.push_back(channel(c));
}

void OrientedChannels::letGo(size_t c) {
    // Only a precomputed copy can be dropped. Afterwards channel(c) returns this empty image
    // rather than rebuilding it, so call letGo only once channel c is finished.
    if (c < turned_.size()) turned_[c] = qxalgo::Image();
}

qxalgo::Image OrientedChannels::channel(size_t c) const {
    if (c < turned_.size()) return turned_[c];
    // Flips come from the channel's own parameter set, but the angle always comes from paras_[0].
    // Index c is not range-checked here.
    return orientedCopy(images_[c], paras_[c].img_flip_h, paras_[c].img_flip_v, paras_[0].img_angle, fills_[c]);
}

}  // namespace imageprocessing_steps
