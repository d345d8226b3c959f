// Channel background polarity and inversion, and the rolling-ball request over the
// channel images of one capture folder.
#include "RuvezAnalysis.h"

#include "ChannelPolarity.h"
#include "ImageEnhancement.h"
#include "Util.h"

#include <iostream>

namespace {

// The lines reported with these errors are fixed: they are what host logs have always
// carried for them.
constexpr int kSetRawImageBackgroundLine = 48;
constexpr int kSetRawImageDefaultBackgroundLine = 112;

}  // namespace

void RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode mode, std::vector<int>& flags, int count) {
    if (polarity::isTwoChannelMode(mode) && count < 2)
        QX_THROW_AT_LINE(-4, "ERROR in setRawImageBackground! This mode needs at least 2 channels",
                         kSetRawImageBackgroundLine);
    if (!polarity::appendModeFlags(mode, count > 0 ? static_cast<std::size_t>(count) : 0u, flags)) flags.push_back(0);
}

void RuvezAnalysis::setRawImageDefaultBackground(qxalgo::ImageMode mode, const std::vector<ImagePara>& paras,
                                                 std::vector<int>& flags) {
    flags.clear();
    if (polarity::isTwoChannelMode(mode) && paras.size() < 2)
        QX_THROW_AT_LINE(-4, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels",
                         kSetRawImageDefaultBackgroundLine);
    polarity::appendFlags(polarity::FlagList::Request, mode, paras, flags);
}

int RuvezAnalysis::getRawImageDefaultBackground(int channelType) {
    return polarity::channelTypeFlag(channelType, false);
}

void RuvezAnalysis::setOverlayImageBackground(qxalgo::ImageMode, int& flag) { flag = 1; }

void RuvezAnalysis::invert16BitRawImage(qxalgo::Image& image) {
    polarity::invertChannel(image);
}

void RuvezAnalysis::runBandLaneAnalysis(std::string dir, std::vector<std::vector<BandLane2D>>& frames,
                                        std::vector<ImagePara> paras, qxalgo::ImageMode mode, ROI frame,
                                        const std::vector<RollingBall>& balls, int) {
    std::vector<std::string> files;
    util::getSortedFileNamesWithPrefix(dir, "ch", ".tif", files);

    std::vector<int> flags;
    setRawImageDefaultBackground(mode, paras, flags);

    // Analysis works on a white signal: invert the channels whose polarity asks for it.
    // In the universal mode a channel marked as inverted by the user turns the decision
    // round.
    std::vector<qxalgo::Image> images;
    for (std::size_t c = 0; c < files.size(); ++c) {
        qxalgo::Image image(dir, files[c]);
        const int flag = flags.at(c);
        const ImagePara& para = paras.at(c);
        if (polarity::inverts(polarity::ruleOf(polarity::Run::RollingBall).reading, flag, para, mode)) {
            std::cout << "invert ch " << c << "for band lane detection " << std::endl;
            invert16BitRawImage(image);
        }
        images.push_back(image);
    }

    qxalgo::ImageEnhancement enhancement;
    for (std::size_t c = 0; c < images.size(); ++c) {
        const int channel = static_cast<int>(c);
        int radius = 30;
        for (const RollingBall& ball : balls)
            if (ball.channel == channel) radius = ball.radius;
        for (std::vector<BandLane2D>& lanes : frames) {
            // A fresh copy per frame, so that flips and rotations never accumulate.
            qxalgo::Image copy(images[c]);
            const ImagePara& first = paras.at(0);
            enhancement.runImageFlip(copy, copy, first.img_flip_h, first.img_flip_v);
            enhancement.runImageRotation(copy, copy, static_cast<float>(first.img_angle), -1);
            rollingball::analyisRBBG(copy, lanes, channel, frame, radius);
        }
    }
}
