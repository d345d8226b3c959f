// Frame preparation of the detector: normalisation, polarity, crop, blur and gradients,
// and three small image statistics (histogram median, float median, percentile stretch).
#include "BandLaneDetectionImpl.h"

#include "StripedFilters.h"
#include "Util.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace qxalgo {

void BandLaneDetectionImpl::prepareData(const cv::Mat& image, ROI frame) {
    std::cout << "In BandLaneDetectionImpl::prepareData()." << std::endl;
    normaliseFrame(image, frame);
    prepareGradients();
    std::cout << "Out BandLaneDetectionImpl::prepareData()." << std::endl;
}

cv::Mat BandLaneDetectionImpl::WorkingBuffers::takeFree(cv::Size size, const cv::Mat* avoid) {
    cv::Mat taken;
    if (free.size() == size && free.type() == CV_32FC1 && free.isContinuous() &&
        (avoid == nullptr || free.data != avoid->data))
        taken = free;
    free.release();
    return taken;
}

void BandLaneDetectionImpl::normaliseFrame(const cv::Mat& image, ROI frame, bool keepWholeImage) {
    buffers_.normedHoldsDerivative = false;
    // A frame with its corners in the wrong order is as unusable as one outside the image;
    // reject both the same way instead of letting the crop fail deep inside OpenCV.
    if (frame.x1 < 0 || frame.y1 < 0 || frame.x2 >= image.cols || frame.y2 >= image.rows || frame.x1 > frame.x2 ||
        frame.y1 > frame.y2) {
        // Named after the preparation as a whole, which callers know.
        throw Exception(-4, "ERROR! In valid ROI", "prepareData", __FILE__, __LINE__);
    }

    const cv::Rect crop(frame.x1, frame.y1, frame.x2 - frame.x1 + 1, frame.y2 - frame.y1 + 1);
    const bool wholeImage = crop.size() == image.size();
    // Every step is pixel by pixel: the frame's pixels come out the same whether the
    // whole image is normalised or the frame alone. Only a polarity still to be read from
    // the image's border needs the whole image.
    const bool frameOnly = !keepWholeImage && !wholeImage && background_ != 0;

    // Grey levels over 255, in the two steps they always were (a conversion, then a
    // division that OpenCV carries out as a scaled conversion) so that every value keeps
    // its last bit, then 1 - x (what OpenCV computes for 1.0 - normed) where the polarity
    // is already known to be inverted. An 8-bit picture has 256 levels: they go through
    // these steps once, in a table, and every pixel is looked up in one pass.
    const cv::Mat source = frameOnly ? image(crop) : image;
    const bool invertNow = background_ == 1;
    // Written over a spare image of the right size where there is one: every pixel is set.
    cv::Mat_<float> normed;
    const cv::Mat free = buffers_.takeFree(source.size(), nullptr);
    if (!free.empty()) normed = free;
    if (source.type() == CV_8UC1) {
        cv::Mat grey(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v) grey.at<uchar>(0, v) = static_cast<uchar>(v);
        cv::Mat levels;
        grey.convertTo(levels, CV_32F, 1.0, 0.0);
        levels.convertTo(levels, CV_32F, 1.0 / 255.0, 0.0);
        if (invertNow) cv::subtract(cv::Scalar::all(1.0), levels, levels);
        cv::LUT(source, levels, normed);
    } else {
        source.convertTo(normed, CV_32F, 1.0, 0.0);
        normed.convertTo(normed, CV_32F, 1.0 / 255.0, 0.0);
        if (invertNow) cv::subtract(cv::Scalar::all(1.0), normed, normed);
    }

    double minVal = 0.0, maxVal = 0.0;
    cv::minMaxLoc(image, &minVal, &maxVal);
    std::cout << "min val : " << minVal << std::endl;
    std::cout << "max val: " << maxVal << std::endl;
    std::cout << "background_: " << background_ << std::endl;

    if (background_ == 0) {
        // Polarity from the border of the whole image: a bright border means dark bands
        // on a light membrane, which are inverted so that bands are always bright.
        const int rows = normed.rows, cols = normed.cols;
        double sum = cv::sum(normed.row(0))[0] + cv::sum(normed.col(0))[0] + cv::sum(normed.row(rows - 1))[0] +
                     cv::sum(normed.col(cols - 1))[0];
        double mean = sum / static_cast<double>(2 * cols + 2 * rows);
        if (mean > 0.4) {
            background_ = 1;
            cv::subtract(cv::Scalar::all(1.0), normed, normed);
        } else {
            background_ = -1;
        }
    }

    // The frame's three working images are read only, and at the scale of 1 they hold the
    // same pixels: they share one copy. A frame that is the whole image shares the
    // normalised image itself; a smaller one is copied, since OpenCV's filters would
    // otherwise read the pixels around it instead of their border rule. A scale other
    // than 1 gives frame_image_ and normed_image_ buffers of their own.
    const cv::Mat_<float> framePixels = wholeImage || frameOnly ? normed : cv::Mat_<float>(normed(crop).clone());
    frame_image_ = framePixels;
    normed_image_ = framePixels;

    scale_factor_ = 1.0;

    const cv::Size working(static_cast<int>(std::round(frame_image_.cols * scale_factor_)),
                           static_cast<int>(std::round(frame_image_.rows * scale_factor_)));
    if (working != frame_image_.size()) {
        cv::Mat resized;
        cv::resize(framePixels, resized, working, 0, 0, cvcompat::INTER_LINEAR);
        frame_image_ = resized;
    }
    std::cout << "normed_image_.cols = " << normed_image_.cols << std::endl;

    if (frameOnly) {
        img_norm_.release();
    } else {
        img_norm_ = normed;
    }
    std::cout << "Image size, img_norm.cols() = " << image.cols << std::endl;
    std::cout << "Frame size, normed_image_.cols() = " << normed_image_.cols << std::endl;

    scaled_image_ = framePixels;
    if (working != normed_image_.size()) {
        cv::Mat resized;
        cv::resize(framePixels, resized, working, 0, 0, cvcompat::INTER_LINEAR);
        normed_image_ = resized;
    }
}

void BandLaneDetectionImpl::prepareGradients(bool forLaneSearch) {
    // Written over a spare image of the frame's size where there is one: the blur sets
    // every pixel.
    cv::Mat blurred = buffers_.takeFree(normed_image_.size(), &normed_image_);
    gaussianBlurInStripes(normed_image_, blurred, cv::Size(5, 5), 5.0);

    cv::Mat gy;
    buffers_.normedHoldsDerivative = false;
    if (forLaneSearch && normed_image_.size() == frame_image_.size() && normed_image_.isContinuous() &&
        normed_image_.data != img_norm_.data && normed_image_.data != blurred.data) {
        // Past the smoothing lane finding reads the frame's pixels no more (unless they
        // are the whole normalised image, kept for the caller), only their extremes for
        // its log and the frame's size: the derivative takes their pages
        // instead of a fourth frame-size image at the busiest moment of the search.
        cv::minMaxLoc(normed_image_, &buffers_.normedMin, &buffers_.normedMax);
        gy = normed_image_;
        buffers_.normedHoldsDerivative = true;
    }
    sobelInStripes(blurred, gy, 0, 1);

    // Lane finding reads the smoothed frame no more once its vertical derivative is made:
    // the horizontal one is written over it, rather than into a third frame-size image.
    // OpenCV's filter reads each row before it writes it; the derivative is then made in
    // one call, as bands of rows side by side would read rows another band had written.
    cv::Mat gx;
    if (forLaneSearch) gx = blurred;
    sobelInStripes(blurred, gx, 1, 0);
    grad_x_1 = gx;
    if (forLaneSearch) {
        // Lane finding negates only the windows it reads (see clearlyBestEdgePair).
        grad_x_2.release();
        blurred_image_.release();
    } else {
        // 0 - x, as OpenCV evaluates the expression -gx.
        cv::Mat negX;
        cv::subtract(cv::Scalar::all(0.0), gx, negX);
        grad_x_2 = negX;
    }
    buffers_.gradientsSource = normed_image_;
    if (forLaneSearch) {
        // Lane finding reads the rising and falling parts only in the lanes' strips and
        // as their sum |gy|: it keeps the signed derivative alone.
        blurred.release();
        grad_y_ = gy;
        grad_y_1.release();
        grad_y_2.release();
    } else {
        blurred_image_ = blurred;
        grad_y_ = gy.clone();
        // The falling edges are made in the buffer of the vertical gradient itself, once
        // the rising edges have been taken from it: the values of max(gy, 0) and
        // max(-gy, 0), one image fewer.
        cv::Mat rising;
        if (!splitVerticalEdges(gy, rising)) {
            // A derivative holding -0: split by OpenCV's maxima themselves.
            gy = grad_y_.clone();
            splitVerticalEdgesByOpenCv(gy, rising);
        }
        grad_y_1 = rising;
        grad_y_2 = gy;
    }

    std::cout << "scaled_image_.cols() " << scaled_image_.cols << std::endl;
    std::cout << "normed_image_.cols() " << normed_image_.cols << std::endl;
    std::cout << "grad_x_1.cols " << grad_x_1.cols << std::endl;
    std::cout << "grad_x_1.rows " << grad_x_1.rows << std::endl;
    std::cout << "grad_y_1.cols " << grad_y_1.cols << std::endl;
    std::cout << "grad_y_1.rows " << grad_y_1.rows << std::endl;
}

bool BandLaneDetectionImpl::gradientsPrepared() const {
    const cv::Mat& source = buffers_.gradientsSource;
    return !source.empty() && source.data == normed_image_.data && source.size() == normed_image_.size() &&
           grad_y_.size() == normed_image_.size();
}

void BandLaneDetectionImpl::erodedVerticalEdgesIn(const cv::Rect& window, cv::Mat& rising, cv::Mat& falling) const {
    erodedVerticalEdgesIn(grad_y_, window, rising, falling);
}

void BandLaneDetectionImpl::erodedVerticalEdgesIn(const cv::Mat& dy, const cv::Rect& window, cv::Mat& rising,
                                                  cv::Mat& falling) {
    // As erodeLonePixelsIn: the window and the ring of pixels around it, split and eroded
    // on their own.
    const cv::Rect grown =
        cv::Rect(window.x - 1, window.y - 1, window.width + 2, window.height + 2) & cv::Rect(0, 0, dy.cols, dy.rows);
    cv::Mat down = dy(grown).clone(), up;
    if (!splitVerticalEdges(down, up)) {
        down = dy(grown).clone();
        splitVerticalEdgesByOpenCv(down, up);
    }
    erodeLonePixelsInPlace(up);
    erodeLonePixelsInPlace(down);
    const cv::Rect inner(window.x - grown.x, window.y - grown.y, window.width, window.height);
    rising = up(inner);
    falling = down(inner);
}

double BandLaneDetectionImpl::computeMedian(const cv::Mat& image) { return util::histogramMedian(image); }

float BandLaneDetectionImpl::medianMat(const cv::Mat& m) { return util::medianOfValues(m); }

void BandLaneDetectionImpl::stretchImage(const cv::Mat& in, cv::Mat& out, float low, float high, float gamma) {
    cv::Mat a = in.clone();
    if (a.empty()) {
        out = a;
        return;
    }
    cv::Mat sorted;
    a.clone().reshape(1, 1).convertTo(sorted, CV_32F);
    cv::sort(sorted, sorted, cvcompat::SORT_EVERY_ROW | cvcompat::SORT_ASCENDING);
    const int n = a.rows * a.cols;
    const int last = sorted.cols - 1;

    // Percentile indices; fractions that would point outside the values are held at the ends.
    double lowPos = static_cast<double>(low) * n;
    double highPos = static_cast<double>(1.0f - high) * n;
    int li = (std::isfinite(lowPos) && std::fabs(lowPos) < 1e9) ? static_cast<int>(lowPos) + 1 : 0;
    int hi = (std::isfinite(highPos) && std::fabs(highPos) < 1e9) ? static_cast<int>(highPos) - 1 : last;
    li = std::min(std::max(li, 0), last);
    hi = std::min(std::max(hi, 0), last);
    const float lo = sorted.at<float>(0, li);
    const float hv = sorted.at<float>(0, hi);

    if (!(hv - lo > 0.0f)) {
        // No spread between the two percentiles: everything above the low value is full scale.
        cv::Mat mask = a > lo;
        cv::Mat result = cv::Mat::zeros(a.size(), a.type());
        result.setTo(cv::Scalar::all(1), mask);
        a = result;
    } else {
        a = (a - lo) / static_cast<double>(hv - lo);
        a = cv::max(a, 0.0);
        a = cv::min(a, 1.0);
    }
    cv::pow(a, gamma, a);
    a.copyTo(out);
}

}  // namespace qxalgo
