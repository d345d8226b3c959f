// Channel preparation: which channels to invert, the inversion itself and the combined
// image lanes are found on.
#include "ImageProcessing.h"

#include "OpenCvCompat.h"
#include "Util.h"

#include <utility>

namespace {

// Vis, UV, Protein and UV-white take exactly one channel image.
bool isSingleImageMode(qxalgo::ImageMode mode) {
    const int m = static_cast<int>(mode);
    return m >= 0 && m <= 10 && ((0x41C >> m) & 1) != 0;
}

// The channel stretched from its own minimum to its maximum onto 0..1. A constant
// channel has no range of its own and is read against the full 16-bit range instead.
cv::Mat normalizedChannel(const qxalgo::Image& image) {
    cv::Mat f;
    qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED).convertTo(f, CV_32F, 1.0, 0.0);
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(f, &lo, &hi);
    if (lo == hi) {
        lo = 0.0;
        hi = 65535.0;
    }
    const float low = static_cast<float>(lo);
    const float range = static_cast<float>(hi - lo);
    for (int r = 0; r < f.rows; ++r) {
        float* p = f.ptr<float>(r);
        for (int c = 0; c < f.cols; ++c) p[c] = (p[c] - low) / range;
    }
    return f;
}

}  // namespace

void invert16BitRawImage(qxalgo::Image& image) {
    const cv::Mat mat = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);
    cv::Mat inverted;
    cv::subtract(cv::Scalar::all(65535), mat, inverted);
    const int cols = image.getImageCols();
    const int rows = image.getImageRows();
    qxalgo::storeMat(std::move(inverted), image);
    // The inversion keeps the size fields as they were, like setting the bytes did.
    image.setImageCols(cols);
    image.setImageRows(rows);
}

void setRawImageDefaultBackground(qxalgo::ImageMode mode,
                                  const std::vector<qxalgo::BandLaneDetection::ImagePara>& paras,
                                  std::vector<int>& flags, bool forNormalization) {
    flags.clear();
    if (util::isTwoChannelMode(mode) && paras.size() < 2)
        QX_THROW_AT_LINE(-4, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels", 148);
    if (util::appendModePolarity(mode, paras.size(), flags)) return;
    if (mode == qxalgo::ImageMode_Universal && !paras.empty()) {
        for (const qxalgo::BandLaneDetection::ImagePara& p : paras) {
            const unsigned type = static_cast<unsigned>(p.channelType);
            const bool bright = type < 2 || (forNormalization && p.channelType == qxalgo::ChType_Vis);
            flags.push_back(bright ? 1 : -1);
        }
        return;
    }
    flags.push_back(0);
}

void computeImageForLaneDetection(const std::vector<qxalgo::Image>& images, qxalgo::ImageMode mode,
                                  const std::vector<qxalgo::BandLaneDetection::ImagePara>&, qxalgo::Image& out) {
    const cv::Mat first = qxalgo::decodeImage(images.at(0), cvcompat::LOAD_UNCHANGED);
    out.setImageCols(first.cols);
    out.setImageRows(first.rows);

    cv::Mat acc(first.rows, first.cols, CV_32F, cv::Scalar::all(1.0));
    if (isSingleImageMode(mode)) {
        if (images.size() >= 2) QX_THROW_AT_LINE(-7, "ERROR! Image mode and channel mismatch!", 83);
        cv::multiply(acc, normalizedChannel(images[0]), acc);
        acc *= 65535.0;
    } else {
        // Screen blend: a pixel is bright when any signal channel is bright there.
        for (size_t k = 1; k < images.size(); ++k) {
            cv::Mat n = normalizedChannel(images[k]);
            cv::min(cv::max(n, 0.0), 1.0, n);
            cv::Mat complement;
            cv::subtract(cv::Scalar::all(1.0), n, complement);
            cv::multiply(acc, complement, acc);
        }
        cv::subtract(cv::Scalar::all(1.0), acc, acc);
        acc *= 65535.0;
    }
    cv::Mat lane;
    acc.convertTo(lane, CV_16U);
    qxalgo::storeMat(std::move(lane), out);
}
