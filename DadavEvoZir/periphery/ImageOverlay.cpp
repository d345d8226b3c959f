#include "ImageOverlay.h"

#include "OpenCvCompat.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace qxalgo {

namespace {

// (v - lo) / (hi - lo) for every element of a one-channel float matrix.
void stretchInPlace(cv::Mat& f, double lo, double hi) {
    const float low = static_cast<float>(lo);
    const float range = static_cast<float>(hi - lo);
    for (int y = 0; y < f.rows; ++y) {
        float* p = f.ptr<float>(y);
        for (int x = 0; x < f.cols; ++x) p[x] = (p[x] - low) / range;
    }
}

// The channel at its own depth, stretched to [0, 1] by its own extremes. A constant
// channel has no range of its own; it is placed in the full 16-bit range instead, so that
// a constant v maps to v / 65535.
cv::Mat stretchedChannel(const Image& image) {
    cv::Mat f;
    decodeImage(image, cvcompat::LOAD_UNCHANGED).convertTo(f, CV_32F);
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(f, &lo, &hi);
    if (lo == hi) {
        lo = 0.0;
        hi = 65535.0;
    }
    stretchInPlace(f, lo, hi);
    return f;
}

cv::Mat complementOfClamped(const cv::Mat& x) {
    cv::Mat c = cv::max(x, 0.0);
    c = cv::min(c, 1.0);
    return 1.0 - c;
}

bool isSingleChannelMode(ImageMode mode) {
    return mode == ImageMode_Vis || mode == ImageMode_UV || mode == ImageMode_Protein || mode == ImageMode_Other ||
           mode == ImageMode_UV_WHITE;
}

// The blend converted to the output depth (rounded and saturated) and stored as a TIFF.
void storeBlend(const cv::Mat& blend, int depth, Image& out) {
    cv::Mat result;
    blend.convertTo(result, depth);
    storeMat(std::move(result), out);
}

}  // namespace

void ImageOverlay::getImageOverlayData(const std::string& folder, const std::vector<std::string>& names,
                                       std::vector<Image>& images, std::vector<bool>& selection) {
    if (names.empty()) QX_THROW(-7, "ERROR! Not Enough Input Images Found");
    images.clear();
    selection.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string expected = "ch" + std::to_string(i + 1) + ".tif";
        if (std::find(names.begin(), names.end(), expected) == names.end())
            QX_THROW(-7, "ERROR! False Input Images Provided");
        images.push_back(Image(folder, names[i]));
        selection.push_back(true);
    }
}

void ImageOverlay::runImageOverlay(const std::vector<Image>& images, Image& out, ImageMode mode) {
    const cv::Mat first = decodeImage(images.at(0), cvcompat::LOAD_GRAYSCALE);
    cv::Mat acc(first.size(), CV_32F, cv::Scalar(1.0));

    std::cout << "imgMode: " << static_cast<int>(mode) << std::endl;

    if (isSingleChannelMode(mode)) {
        if (images.size() >= 2) QX_THROW(-7, "ERROR! Image mode and channel mismatch!");
        acc = acc.mul(stretchedChannel(images.at(0)));
    } else if (mode == ImageMode_Chemi) {
        acc = acc.mul(complementOfClamped(stretchedChannel(images.at(1))));
    } else if (mode == ImageMode_Fluo) {
        for (std::size_t i = 1; i < images.size(); ++i)
            acc = acc.mul(complementOfClamped(stretchedChannel(images[i])));
    } else {
        // Universal and values that name no mode have no blend: an error, rather than a
        // uniform picture that looks like a result.
        QX_THROW(-7, "ERROR! Image mode and channel mismatch!");
    }
    acc *= 65535.0;

    // The output is touched only once the blend has succeeded.
    storeBlend(acc, CV_16U, out);
}

void ImageOverlay::runImageOverlay(const std::vector<Image>& images, const std::vector<bool>& selection, Image& out,
                                   ImageMode mode) {
    (void)mode;
    const cv::Mat first = decodeImage(images.at(0), cvcompat::LOAD_ANYDEPTH);
    cv::Mat acc(first.size(), CV_32F, cv::Scalar(1.0));

    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!selection.at(i)) continue;
        cv::Mat f;
        decodeImage(images[i], cvcompat::LOAD_GRAYSCALE).convertTo(f, CV_32F);
        if (i == 0) {
            double lo = 0.0, hi = 0.0;
            cv::minMaxLoc(f, &lo, &hi);
            if (lo == hi) {
                // A constant channel has no range to stretch: at or below its level is 0.
                f.setTo(0.0);
            } else {
                stretchInPlace(f, lo, hi);
            }
            acc = acc.mul(f);
        } else {
            acc = acc.mul(1.0 - f / 255.0);
        }
    }
    acc *= 255.0;

    // An 8-bit picture: rounded to the nearest value and saturated, whatever the encoder
    // would make of float data.
    storeBlend(acc, CV_8U, out);
}

}  // namespace qxalgo
