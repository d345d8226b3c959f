// False colour of a channel and the overlay of several channels into one picture.
#include "ImageExport.h"

#include "Exception.h"
#include "Image.h"
#include "RuvezUtil.h"
#include "ThreadShares.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <utility>

namespace Export {

namespace {


bool allEqualTo(int r, int g, int b, int v) { return r == v && g == v && b == v; }

// Blend tables indexed [top][base]: a blend depends on two 8-bit levels only, so 65536
// evaluations of the formula replace one per pixel and channel.
using BlendTable = std::vector<uint8_t>;

BlendTable screenTable() {
    BlendTable t(256 * 256);
    for (int top = 0; top < 256; ++top) {
        const double tp = static_cast<double>(static_cast<float>(top));
        for (int base = 0; base < 256; ++base) {
            const double bs = static_cast<double>(static_cast<float>(base));
            // Truncated, not rounded: level 1 screened over black stays 0.
            t[static_cast<size_t>(top * 256 + base)] =
                static_cast<uint8_t>(255.0 * (1.0 - (1.0 - bs / 255.0) * (1.0 - tp / 255.0)));
        }
    }
    return t;
}

BlendTable multiplyTable() {
    BlendTable t(256 * 256);
    for (int top = 0; top < 256; ++top) {
        const double tp = static_cast<double>(static_cast<float>(top));
        for (int base = 0; base < 256; ++base) {
            const double bs = static_cast<double>(static_cast<float>(base));
            t[static_cast<size_t>(top * 256 + base)] = static_cast<uint8_t>((bs / 255.0) * (tp / 255.0) * 255.0);
        }
    }
    return t;
}

const BlendTable& screenLevels() {
    static const BlendTable table = screenTable();
    return table;
}

const BlendTable& multiplyLevels() {
    static const BlendTable table = multiplyTable();
    return table;
}

const std::string kSizesDiffer = "ERROR! Size of images are different!";

void blend(const cv::Mat& top, cv::Mat& base, const BlendTable& table, const char* function) {
    CV_Assert(top.type() == CV_8UC3 && base.type() == CV_8UC3);
    // A layer of another size would be read or written outside the base.
    if (top.size() != base.size()) throw qxalgo::Exception(-4, kSizesDiffer, function, __FILE__, __LINE__);
    const uint8_t* levels = table.data();
    const int n = top.cols * 3;
    for (int y = 0; y < top.rows; ++y) {
        const uint8_t* t = top.ptr<uint8_t>(y);
        uint8_t* b = base.ptr<uint8_t>(y);
        for (int x = 0; x < n; ++x) b[x] = levels[t[x] * 256 + b[x]];
    }
}

// The colour of every grey level after the hue/saturation/value substitution: on a light
// background the level sets the saturation (dark signal takes the full colour), on a dark
// one it sets the value (bright signal takes the colour at its own brightness).
cv::Mat falseColourLevels(int r, int g, int b, int backgroundSign) {
    cv::Mat hsv(256, 1, CV_8UC3, cv::Scalar(b, g, r));
    cv::cvtColor(hsv, hsv, cv::COLOR_BGR2HSV);
    for (int v = 0; v < 256; ++v) {
        cv::Vec3b& p = hsv.at<cv::Vec3b>(v, 0);
        if (backgroundSign != -1) {
            p[1] = static_cast<uint8_t>(255 - v);
        } else {
            p[2] = static_cast<uint8_t>(v);
        }
    }
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    return bgr;
}

}  // namespace

bool isBlackOrWhiteFalseColor(int r, int g, int b) { return allEqualTo(r, g, b, 0) || allEqualTo(r, g, b, 255); }

bool isOppositeColor(int r, int g, int b, int backgroundSign) {
    return (allEqualTo(r, g, b, 0) && backgroundSign == 1) || (allEqualTo(r, g, b, 255) && backgroundSign == -1);
}

bool isSameColor(int r, int g, int b, int backgroundSign) {
    return (allEqualTo(r, g, b, 0) && backgroundSign == -1) || (allEqualTo(r, g, b, 255) && backgroundSign == 1);
}

void runChannelFalseColor(qxalgo::Image in, qxalgo::Image& out, qxalgo::ImageMode mode, int r, int g, int b, int,
                          int backgroundSign, bool invert, int channelType) {
    cv::Mat coloured = channelFalseColour(in, mode, r, g, b, backgroundSign, invert, channelType);
    if (coloured.empty()) return;
    cv::Mat result;
    imgConvertTo(coloured, result, 16, 3);
    coloured.release();
    saveMatToImage(std::move(result), out);
}

cv::Mat channelFalseColour(const qxalgo::Image& in, qxalgo::ImageMode mode, int r, int g, int b, int backgroundSign,
                           bool invert, int channelType, const uint16_t* contrast) {
    RuvezUtil::print("False color invert", static_cast<int>(invert));
    RuvezUtil::print("False color background", backgroundSign);

    // A chemiluminescence channel of the universal mode keeps its grey for black and
    // white; b = 999 asks for no false colour at all.
    if (mode == qxalgo::ImageMode_Universal && channelType == qxalgo::ChType_Chemi &&
        (isBlackOrWhiteFalseColor(r, g, b) || b == 999))
        return cv::Mat();
    if (b == 999) return cv::Mat();
    // Black on white or white on black is what the grey channel shows already.
    if (isOppositeColor(r, g, b, backgroundSign)) return cv::Mat();

    const cv::Mat src = qxalgo::readPixels(in);
    CV_Assert(!src.empty());
    CV_Assert(contrast == nullptr || src.type() == CV_16UC1);
    if (isSameColor(r, g, b, backgroundSign)) {
        // Signal in the background's own colour would vanish anyway: the picture is uniform.
        return cv::Mat(src.rows, src.cols, CV_8UC3, cv::Scalar(b, g, r));
    }

    const cv::Mat levels = falseColourLevels(r, g, b, backgroundSign);
    const bool light = backgroundSign != -1;
    if (src.type() == CV_16UC1) {
        // A grey channel: every 16-bit level has one colour, the steps below (down to 8-bit
        // grey, coloured, up by 255) done once per level and looked up per pixel.
        const uint8_t* eight = eightBitLevels();
        std::vector<uint8_t> colours(3 * 65536);
        for (int v = 0; v < 65536; ++v) {
            const uint8_t q = eight[contrast ? contrast[v] : v];
            const cv::Vec3b& m = levels.at<cv::Vec3b>(q, 0);
            for (int k = 0; k < 3; ++k)
                colours[static_cast<size_t>(3 * v + k)] = light ? std::max(m[k], q) : std::min(m[k], q);
        }
        cv::Mat coloured(src.size(), CV_8UC3);
        cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& band) {
            for (int y = band.start; y < band.end; ++y) {
                const uint16_t* p = src.ptr<uint16_t>(y);
                uint8_t* o = coloured.ptr<uint8_t>(y);
                for (int x = 0; x < src.cols; ++x) {
                    const uint8_t* c = colours.data() + 3 * static_cast<size_t>(p[x]);
                    o[3 * x] = c[0];
                    o[3 * x + 1] = c[1];
                    o[3 * x + 2] = c[2];
                }
            }
        }, qxalgo::pixelShares(src.rows, src.cols));
        return coloured;
    }

    cv::Mat grey;
    imgConvertTo(src, grey, 8, 3);
    // Light background: the colour's saturation follows the second channel and the result
    // keeps the brighter of colour and grey; dark background: the value follows the third
    // channel and the result keeps the darker.
    const int driver = light ? 1 : 2;
    cv::Mat coloured(grey.size(), CV_8UC3);
    for (int y = 0; y < grey.rows; ++y) {
        const cv::Vec3b* q = grey.ptr<cv::Vec3b>(y);
        cv::Vec3b* o = coloured.ptr<cv::Vec3b>(y);
        for (int x = 0; x < grey.cols; ++x) {
            const cv::Vec3b& m = levels.at<cv::Vec3b>(q[x][driver], 0);
            for (int k = 0; k < 3; ++k) o[x][k] = light ? std::max(m[k], q[x][k]) : std::min(m[k], q[x][k]);
        }
    }
    return coloured;
}

void screenBlend(cv::Mat& top, cv::Mat& base) { blend(top, base, screenLevels(), __func__); }

void multiplyBlend(cv::Mat& top, cv::Mat& base) { blend(top, base, multiplyLevels(), __func__); }

void runOverlay(std::vector<qxalgo::Image>& images, qxalgo::ImageMode, std::vector<ImagePara> paras,
                std::vector<unsigned int> overlayList, std::vector<std::string>& names, bool eightBit) {
    const unsigned int first = overlayList.at(0);
    // The first listed channel's background decides for the whole picture: layers on white
    // darken each other (multiply), layers on black brighten each other (screen).
    const bool white = RuvezUtil::isEqualIgnoreCase(paras.at(first).backgroundDetection, CONST_WHITE);

    cv::Mat accumulator;
    imgConvertTo(qxalgo::readPixels(images.at(first)), accumulator, 8, 3);
    for (size_t i = 1; i < overlayList.size(); ++i) {
        // A layer is only read: one in 8-bit colour already is blended as it is.
        cv::Mat layer = qxalgo::readPixels(images.at(overlayList[i]));
        if (layer.type() != CV_8UC3) imgConvertTo(cv::Mat(layer), layer, 8, 3);
        // Channels of one capture share a size; anything else would be blended outside
        // the accumulator.
        if (layer.size() != accumulator.size()) QX_THROW(-4, kSizesDiffer);
        if (white) {
            multiplyBlend(layer, accumulator);
        } else {
            screenBlend(layer, accumulator);
        }
    }

    cv::Mat result;
    if (eightBit) {
        result = std::move(accumulator);
    } else {
        imgConvertTo(accumulator, result, 16, 3);
        accumulator.release();
    }
    qxalgo::Image overlay;
    saveMatToImage(std::move(result), overlay);
    names.push_back(overlayImgName);
    images.push_back(overlay);
}

void addOverlayInOverlayList(std::vector<qxalgo::Image>, std::vector<unsigned int>& overlayList, int index) {
    if (index != -1) overlayList.push_back(static_cast<unsigned int>(index));
}

void removeOverlayInOverlayList(std::vector<qxalgo::Image>, std::vector<unsigned int>& overlayList, int index) {
    if (index == -1) return;
    const auto it = std::find(overlayList.begin(), overlayList.end(), static_cast<unsigned int>(index));
    if (it != overlayList.end()) overlayList.erase(it);
}

}  // namespace Export
