// Channel preparation: which channels to invert, the inversion itself and the combined
// image lanes are found on.
#include "ImageProcessing.h"

#include "ChannelPolarity.h"
#include "OpenCvCompat.h"
#include "ThreadShares.h"

#include <algorithm>
#include <utility>

namespace {

// Vis, UV, Protein and UV-white take exactly one channel image.
bool isSingleImageMode(qxalgo::ImageMode mode) {
    const int m = static_cast<int>(mode);
    return m >= 0 && m <= 10 && ((0x41C >> m) & 1) != 0;
}

// The channel's own stretch onto 0..1: from its minimum over the width of its range. A
// constant channel has no range of its own and is read against the full 16-bit range.
struct Stretch {
    float low = 0.0f;
    float range = 65535.0f;
};
Stretch stretchOf(const cv::Mat& channel) {
    // The extremes of the 16-bit values are those of their float conversions.
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(channel, &lo, &hi);
    if (lo == hi) {
        lo = 0.0;
        hi = 65535.0;
    }
    Stretch s;
    s.low = static_cast<float>(lo);
    s.range = static_cast<float>(hi - lo);
    return s;
}

// Walks a 16-bit channel and an image of its size pixel by pixel, handing each pixel of
// the image with the channel's stretched value (float, as the whole-image steps had it).
// Every pixel is its own: rows are shared among OpenCV's threads.
template <class T, class F>
void forEachStretched(const cv::Mat& channel, const Stretch& st, cv::Mat& image, F f) {
    cv::parallel_for_(
        cv::Range(0, channel.rows),
        [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                const unsigned short* p = channel.ptr<unsigned short>(r);
                T* o = image.ptr<T>(r);
                for (int c = 0; c < channel.cols; ++c) f(o[c], (static_cast<float>(p[c]) - st.low) / st.range);
            }
        },
        qxalgo::pixelShares(channel.rows, channel.cols));
}

// A 16-bit channel image as stored, as one-channel 16-bit pixels, read where it keeps
// them (every caller only reads).
cv::Mat channelPixels(const qxalgo::Image& image) {
    cv::Mat m = qxalgo::readPixels(image);
    CV_Assert(m.channels() == 1);
    if (m.type() != CV_16UC1) {
        cv::Mat converted;
        m.convertTo(converted, CV_16U);
        m = converted;
    }
    return m;
}

}  // namespace

void invert16BitRawImage(qxalgo::Image& image) {
    polarity::invertChannel(image);
}

void setRawImageDefaultBackground(qxalgo::ImageMode mode,
                                  const std::vector<qxalgo::BandLaneDetection::ImagePara>& paras,
                                  std::vector<int>& flags, bool forNormalization) {
    flags.clear();
    if (polarity::isTwoChannelMode(mode) && paras.size() < 2)
        QX_THROW_AT_LINE(-4, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels", 148);
    polarity::appendFlags(forNormalization ? polarity::FlagList::DetectorVisibleBright : polarity::FlagList::Detector,
                          mode, paras, flags);
}

void computeImageForLaneDetection(const std::vector<qxalgo::Image>& images, qxalgo::ImageMode mode,
                                  const std::vector<qxalgo::BandLaneDetection::ImagePara>&, qxalgo::Image& out) {
    // Channel 0's size: from the pixels it keeps where it keeps them, without a copy.
    cv::Size size;
    qxalgo::Image kept;
    if (qxalgo::sharePixels(images.at(0), kept)) {
        size = cv::Size(kept.getImageCols(), kept.getImageRows());
    } else {
        size = qxalgo::decodeImage(images.at(0), cvcompat::LOAD_UNCHANGED).size();
    }
    out.setImageCols(size.width);
    out.setImageRows(size.height);

    // Every pixel goes through the float steps the image operations took one whole image
    // at a time (stretch, clamp to 0..1, screen blend, scale to 65535, rounding to 16
    // bits), in the same order and precision: the same values without the five
    // full-size float images between them.
    cv::Mat lane(size, CV_16U);
    if (isSingleImageMode(mode)) {
        if (images.size() >= 2) QX_THROW_AT_LINE(-7, "ERROR! Image mode and channel mismatch!", 83);
        const cv::Mat ch = channelPixels(images[0]);
        forEachStretched<unsigned short>(ch, stretchOf(ch), lane, [](unsigned short& o, float n) {
            o = cv::saturate_cast<unsigned short>((1.0f * n) * 65535.0f);
        });
    } else {
        // Screen blend: a pixel is bright when any signal channel is bright there. With one
        // signal channel the running product is 1 times that channel's complement, which
        // is the complement itself: it needs no image of its own.
        if (images.size() == 2) {
            const cv::Mat ch = channelPixels(images[1]);
            CV_Assert(ch.size() == size);
            forEachStretched<unsigned short>(ch, stretchOf(ch), lane, [](unsigned short& o, float n) {
                const float clamped = std::min(std::max(n, 0.0f), 1.0f);
                o = cv::saturate_cast<unsigned short>((1.0f - 1.0f * (1.0f - clamped)) * 65535.0f);
            });
            qxalgo::storeMat(std::move(lane), out);
            return;
        }
        cv::Mat acc(size, CV_32F, cv::Scalar::all(1.0));
        for (size_t k = 1; k < images.size(); ++k) {
            const cv::Mat ch = channelPixels(images[k]);
            CV_Assert(ch.size() == size);
            forEachStretched<float>(ch, stretchOf(ch), acc, [](float& a, float n) {
                const float clamped = std::min(std::max(n, 0.0f), 1.0f);
                a = a * (1.0f - clamped);
            });
        }
        cv::parallel_for_(
            cv::Range(0, size.height),
            [&](const cv::Range& rows) {
                for (int r = rows.start; r < rows.end; ++r) {
                    const float* a = acc.ptr<float>(r);
                    unsigned short* o = lane.ptr<unsigned short>(r);
                    for (int c = 0; c < size.width; ++c)
                        o[c] = cv::saturate_cast<unsigned short>((1.0f - a[c]) * 65535.0f);
                }
            },
            qxalgo::pixelShares(size.height, size.width));
    }
    qxalgo::storeMat(std::move(lane), out);
}
