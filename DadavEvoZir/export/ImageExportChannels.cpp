// The per-channel steps of the picture export before colour: depth and channel changes,
// window and gamma contrast, automatic window, background correction and saturation marks.
#include "ImageExport.h"

#include "Exception.h"
#include "Image.h"
#include "ImageEnhancement.h"
#include "ThreadShares.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>

namespace Export {

namespace {

const std::string kFormatNotSupported = "ERROR! Image format not supported for export";


// The window mapping of every 16-bit level in one row, so that an image of any size is
// mapped by a table look-up with exactly the arithmetic of the mapping itself.
cv::Mat contrastTable(const ImagePara& para) {
    cv::Mat levels(1, 65536, CV_16U);
    for (int v = 0; v < 65536; ++v) levels.at<uint16_t>(0, v) = static_cast<uint16_t>(v);

    // Requests carry any int: the width must not overflow.
    const int64_t low = para.img_min;
    const int64_t high = para.img_max;
    cv::Mat table(1, 65536, CV_16U);
    if (high == low) {
        // A window of zero width is a threshold: at or below it black, above it white.
        for (int v = 0; v < 65536; ++v) table.at<uint16_t>(0, v) = static_cast<int64_t>(v) <= low ? 0 : 65535;
        return table;
    }

    cv::Mat f;
    levels.convertTo(f, CV_32F, 1.0, 0.0);
    f /= 65535.0;
    qxalgo::applyWindowAndGamma(f, low, high, para.img_gamma);
    f.convertTo(table, CV_16U, 65535.0, 0.0);
    return table;
}

// The value at index k of the ascending order of every element of a 16-bit matrix,
// counted from its histogram instead of sorting millions of values.
class SortedLevels {
public:
    explicit SortedLevels(const cv::Mat& m) : counts_(65536, 0) {
        const cv::Mat flat = m.isContinuous() ? m.reshape(1, 1) : m.clone().reshape(1, 1);
        const uint16_t* p = flat.ptr<uint16_t>(0);
        const size_t n = flat.total();
        for (size_t i = 0; i < n; ++i) ++counts_[p[i]];
        size_ = static_cast<int64_t>(n);
    }
    int at(int64_t k) const {
        if (k < 0 || k >= size_) throw std::out_of_range("sorted level index");
        int64_t seen = 0;
        for (int v = 0; v < 65536; ++v) {
            seen += counts_[v];
            if (seen > k) return v;
        }
        return 65535;
    }

private:
    std::vector<int64_t> counts_;
    int64_t size_ = 0;
};

}  // namespace

const uint8_t* eightBitLevels() {
    // The same convertTo imgConvertTo makes, once over every 16-bit level.
    static const std::vector<uint8_t> table = [] {
        cv::Mat levels(1, 65536, CV_16UC1);
        for (int v = 0; v < 65536; ++v) levels.at<uint16_t>(0, v) = static_cast<uint16_t>(v);
        cv::Mat eight;
        levels.convertTo(eight, CV_8UC1, getNormalizeValue(8), 0.0);
        return std::vector<uint8_t>(eight.ptr<uint8_t>(0), eight.ptr<uint8_t>(0) + 65536);
    }();
    return table.data();
}

// ---- conversion ----

int getImageType(int bits, int channels) {
    static const std::map<std::string, int> types{
        {"CV_16UC1", CV_16UC1}, {"CV_16UC3", CV_16UC3}, {"CV_8UC1", CV_8UC1}, {"CV_8UC3", CV_8UC3}};
    const std::string key = "CV_" + std::to_string(bits) + "UC" + std::to_string(channels);
    const auto it = types.find(key);
    if (it == types.end()) {
        std::cout << "Warn: Image type " << key << " is not supported!!" << std::endl;
        return CV_16UC1;
    }
    return it->second;
}

double getNormalizeValue(int bits) { return bits == 8 ? 1.0 / 255.0 : 255.0; }

int getColorCvtFlag(int channels) { return channels == 1 ? cv::COLOR_BGR2GRAY : cv::COLOR_GRAY2BGR; }

void imgConvertTo(cv::Mat src, cv::Mat& dst, int bits, int channels) {
    const std::string type = qxalgo::Image::type2str(src.type());
    int sourceBits = 0;
    if (type.find("16") != std::string::npos) {
        sourceBits = 16;
    } else if (type.find('8') != std::string::npos) {
        sourceBits = 8;
    } else {
        dst = src.clone();
        QX_THROW_AT_LINE(-3, kFormatNotSupported, 97);
    }
    int sourceChannels = 0;
    if (type.find("C3") != std::string::npos) {
        sourceChannels = 3;
    } else if (type.find("C1") != std::string::npos) {
        sourceChannels = 1;
    } else {
        dst = src.clone();
        QX_THROW_AT_LINE(-3, kFormatNotSupported, 107);
    }

    // Depth first, then channels: 16-bit levels go down by 255 and 8-bit levels come up by
    // 255, so white comes back as 65025.
    if (sourceBits != bits) {
        // Each element is converted on its own, so bands of rows on OpenCV's threads give
        // what one call gives.
        const int type = getImageType(bits, sourceChannels);
        const double scale = getNormalizeValue(bits);
        cv::Mat converted(src.size(), type);
        cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& band) {
            cv::Mat rows = converted.rowRange(band.start, band.end);
            src.rowRange(band.start, band.end).convertTo(rows, type, scale, 0.0);
        }, qxalgo::pixelShares(src.rows, src.cols));
        dst = converted;
    } else {
        dst = src.clone();
    }
    if (sourceChannels != channels) cv::cvtColor(dst, dst, getColorCvtFlag(channels));
}

void saveMatToImage(cv::Mat m, qxalgo::Image& img) {
    // Only the pixels change, not cols and rows: export steps take sizes from the
    // decoded bytes. The image keeps the matrix itself, so the next step reads it back
    // without an encode and a decode in between.
    const int cols = img.getImageCols();
    const int rows = img.getImageRows();
    qxalgo::storeMat(std::move(m), img);
    img.setImageCols(cols);
    img.setImageRows(rows);
}

cv::Mat pictureToDrawOn(qxalgo::Image& image, int& arrivedType) {
    {
        const cv::Mat pixels = qxalgo::readPixels(image);
        arrivedType = pixels.type();
        if (arrivedType != CV_8UC3) {
            cv::Mat picture;
            imgConvertTo(pixels, picture, 8, 3);
            return picture;
        }
    }
    // An export picture is held by its image alone: drawn on where it is, instead of on a
    // copy the size of the picture at every drawing step.
    cv::Mat picture;
    if (qxalgo::takePixels(image, picture)) return picture;
    imgConvertTo(qxalgo::readPixels(image), picture, 8, 3);
    return picture;
}

void storeDrawnPicture(cv::Mat drawn, int arrivedType, qxalgo::Image& image) {
    // The export pictures reach the drawing steps as 8-bit colour (see placeOnExportCanvas):
    // going up to 16 bits and back between two drawing steps changes no level and would
    // only double the memory every step takes.
    if (arrivedType == CV_8UC3 && drawn.type() == CV_8UC3) {
        saveMatToImage(std::move(drawn), image);
        return;
    }
    cv::Mat stored;
    imgConvertTo(drawn, stored, 16, 3);
    drawn.release();
    saveMatToImage(std::move(stored), image);
}

double scaleAxis(double value, double ratio) { return value * ratio; }

// ---- contrast ----

cv::Mat contrastLevels(const ImagePara& para) { return contrastTable(para); }

void runImageContrast(const qxalgo::Image& in, qxalgo::Image& out, ImagePara para) {
    const cv::Mat src = qxalgo::readPixels(in);
    CV_Assert(!src.empty());
    const cv::Mat table = contrastTable(para);
    const uint16_t* lut = table.ptr<uint16_t>(0);

    // A channel image as loaded is 16-bit; anything else is brought to 16-bit levels first.
    cv::Mat levels = src;
    if (levels.depth() != CV_16U) src.convertTo(levels, CV_MAKETYPE(CV_16U, src.channels()));
    cv::Mat dst(levels.size(), levels.type());
    const int n = levels.cols * levels.channels();
    cv::parallel_for_(cv::Range(0, levels.rows), [&](const cv::Range& band) {
        for (int y = band.start; y < band.end; ++y) {
            const uint16_t* s = levels.ptr<uint16_t>(y);
            uint16_t* d = dst.ptr<uint16_t>(y);
            for (int x = 0; x < n; ++x) d[x] = lut[s[x]];
        }
    }, qxalgo::pixelShares(levels.rows, levels.cols));
    saveMatToImage(std::move(dst), out);
}

double getContrastThreshold(qxalgo::ImageMode mode, int channelIndex, int channelType) {
    switch (mode) {
        case qxalgo::ImageMode_Universal:
            return channelType == qxalgo::ChType_Chemi || channelType == qxalgo::ChType_Fluo ? 0.001 : 0.0005;
        case qxalgo::ImageMode_Chemi:
        case qxalgo::ImageMode_Fluo:
            return channelIndex != 0 ? 0.001 : 0.0005;
        default:
            return 0.0005;
    }
}

void calculateAutoContrast(qxalgo::Image img, ImagePara& para, qxalgo::ImageMode mode, int channelIndex,
                           int channelType) {
    const double t = getContrastThreshold(mode, channelIndex, channelType);
    cv::Mat src = qxalgo::readPixels(img);
    CV_Assert(!src.empty());
    if (src.depth() != CV_16U) src.convertTo(src, CV_MAKETYPE(CV_16U, src.channels()));

    const SortedLevels sorted(src);
    const int64_t n = static_cast<int64_t>(src.rows) * src.cols;
    const int64_t high = std::min<int64_t>(n - 2, static_cast<int64_t>((1.0 - t) * static_cast<double>(n))) + 1;
    int64_t low = static_cast<int64_t>(t * static_cast<double>(n));
    if (low <= 0) low = 1;
    para.img_max = sorted.at(high);
    para.img_min = sorted.at(low - 1);
}

// ---- background correction ----

void runBackgroundCorrection(qxalgo::Image in, qxalgo::Image& out, qxalgo::ImageMode, unsigned int) {
    const cv::Mat img = qxalgo::readPixels(in);
    CV_Assert(!img.empty());
    const int m = std::min(img.rows, img.cols);

    // The opening spans a twentieth of the shorter side; on a copy at 0.3 of the size, with
    // the kernel scaled alike, it costs a tenth of the full-size one.
    const float scale = 0.3f;
    cv::Mat small;
    cv::resize(img, small, cv::Size(), scale, scale, cvcompat::INTER_LINEAR);
    const int k = static_cast<int>(static_cast<float>(m / 20) * scale);
    const cv::Mat kernel = cv::getStructuringElement(cvcompat::MORPH_RECT, cv::Size(2 * k + 1, 2 * k + 1),
                                                     cv::Point(k, k));
    cv::erode(small, small, kernel, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    cv::dilate(small, small, kernel, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());

    cv::Mat background;
    cv::resize(small, background, img.size(), 0, 0, cvcompat::INTER_LINEAR);
    cv::Mat result;
    cv::subtract(img, background, result);
    saveMatToImage(std::move(result), out);
}

// ---- saturation ----

void findSaturatedPixels(qxalgo::Image img, int backgroundSign, std::vector<std::vector<bool>>& mask) {
    const int low = backgroundSign == -1 ? 243 : 0;
    const int high = backgroundSign == -1 ? 255 : 12;
    const cv::Mat pixels = qxalgo::readPixels(img);
    if (pixels.type() == CV_16UC1) {
        // A channel as loaded: its 8-bit colour is its 8-bit level three times, so each
        // 16-bit level is looked up instead of making the colour picture.
        const uint8_t* eight = eightBitLevels();
        std::vector<uint8_t> marked(65536);
        for (int v = 0; v < 65536; ++v) marked[static_cast<size_t>(v)] = low <= eight[v] && eight[v] <= high;
        const size_t first = mask.size();
        mask.resize(first + static_cast<size_t>(pixels.rows));
        cv::parallel_for_(cv::Range(0, pixels.rows), [&](const cv::Range& band) {
            for (int y = band.start; y < band.end; ++y) {
                const uint16_t* p = pixels.ptr<uint16_t>(y);
                std::vector<bool> row(static_cast<size_t>(pixels.cols));
                for (int x = 0; x < pixels.cols; ++x) row[static_cast<size_t>(x)] = marked[p[x]] != 0;
                mask[first + static_cast<size_t>(y)] = std::move(row);
            }
        }, qxalgo::pixelShares(pixels.rows, pixels.cols));
        return;
    }
    cv::Mat bgr;
    imgConvertTo(pixels, bgr, 8, 3);
    for (int y = 0; y < bgr.rows; ++y) {
        const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
        std::vector<bool> row(static_cast<size_t>(bgr.cols));
        for (int x = 0; x < bgr.cols; ++x) {
            const int v = p[x][2];
            row[static_cast<size_t>(x)] = low <= v && v <= high;
        }
        mask.push_back(std::move(row));
    }
}

void markSaturatedPixels(cv::Mat& bgr, qxalgo::ImageMode mode, bool noFalseColor,
                         const std::vector<std::vector<bool>>& mask) {
    CV_Assert(bgr.type() == CV_8UC3);
    // White stands out on a false-coloured fluorescence channel; red everywhere else.
    const cv::Vec3b colour =
        mode == qxalgo::ImageMode_Fluo && !noFalseColor ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 255);
    const size_t cols = static_cast<size_t>(bgr.cols);
    for (int y = 0; y < bgr.rows; ++y) {
        const std::vector<bool>& row = mask.at(static_cast<size_t>(y));
        // One bounds test per row instead of one per pixel; extra entries are ignored.
        if (row.size() < cols) throw std::out_of_range("saturation mask row shorter than the image");
        cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
        for (size_t x = 0; x < cols; ++x) {
            if (row[x]) p[x] = colour;
        }
    }
}

void performSaturation(qxalgo::Image in, qxalgo::Image& out, qxalgo::ImageMode mode, bool noFalseColor,
                       std::vector<std::vector<bool>> mask) {
    cv::Mat bgr;
    imgConvertTo(qxalgo::readPixels(in), bgr, 8, 3);
    markSaturatedPixels(bgr, mode, noFalseColor, mask);
    cv::Mat result;
    imgConvertTo(bgr, result, 16, 3);
    saveMatToImage(std::move(result), out);
}

}  // namespace Export
