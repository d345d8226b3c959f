// Channel background polarity and inversion, and the rolling-ball request over the
// channel images of one capture folder.
#include "RuvezAnalysis.h"

#include "OpenCvCompat.h"

namespace {

// The lines reported with these errors are fixed: they are what host logs have always
// carried for them.
constexpr int kSetRawImageBackgroundLine = 48;
constexpr int kSetRawImageDefaultBackgroundLine = 112;

bool isTwoChannelMode(qxalgo::ImageMode mode) {
    return mode == qxalgo::ImageMode_Chemi || mode == qxalgo::ImageMode_Fluo;
}

}  // namespace

void RuvezAnalysis::setRawImageBackground(qxalgo::ImageMode mode, std::vector<int>& flags, int count) {
    switch (mode) {
        case qxalgo::ImageMode_Chemi:
        case qxalgo::ImageMode_Fluo:
            if (count < 2)
                throw qxalgo::Exception(-4, "ERROR in setRawImageBackground! This mode needs at least 2 channels",
                                        "setRawImageBackground", __FILE__, kSetRawImageBackgroundLine);
            flags.push_back(1);
            flags.insert(flags.end(), static_cast<std::size_t>(count - 1), -1);
            break;
        case qxalgo::ImageMode_Vis:
        case qxalgo::ImageMode_UV_WHITE:
            flags.push_back(1);
            break;
        case qxalgo::ImageMode_UV:
        case qxalgo::ImageMode_Protein:
            flags.push_back(-1);
            break;
        default:
            flags.push_back(0);
            break;
    }
}

void RuvezAnalysis::setRawImageDefaultBackground(qxalgo::ImageMode mode, const std::vector<ImagePara>& paras,
                                                 std::vector<int>& flags) {
    flags.clear();
    if (isTwoChannelMode(mode)) {
        if (paras.size() < 2)
            throw qxalgo::Exception(-4, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels",
                                    "setRawImageDefaultBackground", __FILE__, kSetRawImageDefaultBackgroundLine);
        flags.push_back(1);
        flags.insert(flags.end(), paras.size() - 1, -1);
        return;
    }
    switch (mode) {
        case qxalgo::ImageMode_Vis:
        case qxalgo::ImageMode_UV_WHITE:
            flags.push_back(1);
            break;
        case qxalgo::ImageMode_UV:
        case qxalgo::ImageMode_Protein:
            flags.push_back(-1);
            break;
        case qxalgo::ImageMode_Universal:
            // One flag per channel, then the trailing 0 that callers have always received.
            for (const ImagePara& para : paras) flags.push_back(getRawImageDefaultBackground(para.channelType));
            flags.push_back(0);
            break;
        default:
            flags.push_back(0);
            break;
    }
}

int RuvezAnalysis::getRawImageDefaultBackground(int channelType) {
    // Compared unsigned: a negative type is no live-cell or membrane channel.
    return static_cast<unsigned>(channelType) < 2u ? 1 : -1;
}

void RuvezAnalysis::setOverlayImageBackground(qxalgo::ImageMode, int& flag) { flag = 1; }

void RuvezAnalysis::invert16BitRawImage(qxalgo::Image& image) {
    const cv::Mat decoded = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);
    const cv::Mat inverted = cv::Scalar(65535) - decoded;
    std::vector<unsigned char> bytes;
    qxalgo::encodeTiff(inverted, bytes);
    image.setBuffer(bytes);
}
