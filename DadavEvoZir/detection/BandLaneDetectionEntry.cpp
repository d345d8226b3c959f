// The lane and band detection entry of the detector, the mapping of its results back
// into image coordinates, and the two angle filters of the interface.
#include "BandLaneDetectionImpl.h"

#include "SpareImages.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace qxalgo {

void BandLaneDetectionImpl::detect(const Image& image, ROI frame, std::vector<BandLane2D>& lanes) {
    std::cout << "In BandLaneDetectionImpl::detect(). " << std::endl;

    // Flag 0: one channel of 8 bits (a 16-bit capture keeps its high byte).
    cv::Mat img = decodeImageIfAny(image, cvcompat::LOAD_GRAYSCALE);
    CV_Assert(!img.empty() && img.channels() == 1);

    // Lane finding reads the frame alone, and of its gradients only those prepareGradients
    // makes for it, once the band width is known; the 8-bit picture is let go once
    // normalised.
    std::cout << "In BandLaneDetectionImpl::prepareData()." << std::endl;
    buffers_.pictureSize = img.size();
    if (frame.x1 >= 0 && frame.y1 >= 0 && frame.x2 >= frame.x1 && frame.y2 >= frame.y1)
        buffers_.free = frameImageOverSpare(cv::Size(frame.x2 - frame.x1 + 1, frame.y2 - frame.y1 + 1));
    normaliseFrame(img, frame, false);
    img.release();
    std::cout << "Out BandLaneDetectionImpl::prepareData()." << std::endl;
    std::cout << "Overlay image for lane detection." << std::endl;
    std::cout << "background_: " << background_ << std::endl;

    std::vector<BandLane2D> found;
    detectLanes(found, true);
    scaleAndShiftBandLanes(found, frame, scale_factor_);
    lanes = found;
    giveBorrowedBack();

    std::cout << "Out BandLaneDetectionImpl::detect(). " << std::endl;
}

cv::Mat BandLaneDetectionImpl::frameImageOverSpare(cv::Size frame) {
    // The band searches after lane finding make whole-picture float images; lane finding's
    // frame-size ones, made in fresh memory, would leave holes too small for those, and
    // the searches would take fresh pages on top. Working in the pages of whole-picture
    // images of the run's spare ones, lane finding hands those very pages on instead.
    const cv::Size picture = buffers_.pictureSize;
    if (!SpareImages::isOpen() || frame.width <= 0 || frame.height <= 0 || frame.width > picture.width ||
        frame.height > picture.height)
        return cv::Mat();
    cv::Mat whole = SpareImages::take(picture);
    if (whole.empty()) whole.create(picture, CV_32FC1);
    buffers_.borrowed.push_back(whole);
    // Continuous at the frame's size, in the first pages of the whole-picture image.
    return cv::Mat(frame, CV_32FC1, whole.data);
}

void BandLaneDetectionImpl::giveBorrowedBack() {
    if (buffers_.borrowed.empty()) return;
    // Nothing may still look into the borrowed pages once a later search writes them.
    frame_image_.release();
    normed_image_.release();
    scaled_image_.release();
    img_norm_.release();
    grad_x_1.release();
    grad_x_2.release();
    grad_y_1.release();
    grad_y_2.release();
    blurred_image_.release();
    grad_y_.release();
    buffers_.gradientsSource.release();
    buffers_.free.release();
    buffers_.normedHoldsDerivative = false;
    for (cv::Mat& whole : buffers_.borrowed) SpareImages::give(std::move(whole));
    buffers_.borrowed.clear();
}

namespace {

// Nearest integer, halves away from zero. A value that is not finite (a scale factor of
// zero or not a number) falls back to the frame edge instead of being converted; finite
// values beyond the int range are held at its ends.
int roundToInt(double v, int fallback) {
    if (!std::isfinite(v)) return fallback;
    const double limit = static_cast<double>(std::numeric_limits<int>::max() / 2);
    v = std::max(-limit, std::min(limit, v));
    return static_cast<int>(std::round(v));
}

}  // namespace

void BandLaneDetectionImpl::scaleAndShiftBandLanes(std::vector<BandLane2D>& lanes, ROI frame, double scale) {
    std::cout << "In BandLaneDetectionImpl::scaleAndShiftBandLanes()." << std::endl;
    std::cout << "scaleFactor = " << scale << std::endl;
    if (lanes.empty()) {
        std::cout << "Input bandLane2dVec is empty." << std::endl;
        std::cout << "Out BandLaneDetectionImpl::scaleAndShiftBandLanes()." << std::endl;
        return;
    }

    const bool shiftOnly = std::fabs(scale - 1.0) < 0.0001;
    auto map = [&](int& x1, int& y1, int& x2, int& y2) {
        if (shiftOnly) {
            x1 = std::max(x1 + frame.x1, frame.x1);
            y1 = std::max(y1 + frame.y1, frame.y1);
            x2 = std::min(x2 + frame.x1, frame.x2);
            y2 = std::min(y2 + frame.y1, frame.y2);
        } else {
            // The start corner is pulled down and the end corner pushed up before rounding,
            // so that a box never shrinks in the mapping.
            x1 = std::max(frame.x1, roundToInt(x1 / scale + frame.x1 - 0.49, frame.x1));
            y1 = std::max(frame.y1, roundToInt(y1 / scale + frame.y1 - 0.49, frame.y1));
            x2 = std::min(frame.x2, roundToInt(x2 / scale + frame.x1 + 0.49, frame.x2));
            y2 = std::min(frame.y2, roundToInt(y2 / scale + frame.y1 + 0.49, frame.y2));
        }
    };

    for (BandLane2D& bl : lanes) {
        map(bl.lane.x1, bl.lane.y1, bl.lane.x2, bl.lane.y2);
        bl.lane.width = roundToInt(band_width_ / scale, 0);
        bl.lane.mw = false;
        bl.lane.update_flag = true;
        std::cout << "After rescale, lane width =  " << bl.lane.width << std::endl;
        if (bl.bands.empty()) {
            std::cout << "There is no band in current lane." << std::endl;
            continue;
        }
        for (Band2D& b : bl.bands) map(b.x1, b.y1, b.x2, b.y2);
    }
    std::cout << "Out BandLaneDetectionImpl::scaleAndShiftBandLanes()." << std::endl;
}

namespace {

// Drops the lanes whose direction lies within [lower, upper] degrees and counts them.
int dropLanesWithinAngles(const std::vector<BandLaneDetection::BandLane2D>& in,
                          std::vector<BandLaneDetection::BandLane2D>& out, float lower, float upper) {
    int counted = 0;
    // By index and by copy: the kept lanes may be the input itself.
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        const BandLaneDetection::BandLane2D bl = in[i];
        float a = cv::fastAtan2(static_cast<float>(bl.lane.y2 - bl.lane.y1), static_cast<float>(bl.lane.x2 - bl.lane.x1));
        if (a >= 180.0f) a -= 180.0f;
        if (lower <= a && a <= upper) {
            ++counted;
        } else {
            out.push_back(bl);
        }
    }
    return counted;
}

}  // namespace

int BandLaneDetectionImpl::filterOutBands(const std::vector<BandLane2D>& in, std::vector<BandLane2D>& out,
                                          float lower, float upper) {
    return dropLanesWithinAngles(in, out, lower, upper);
}

int BandLaneDetectionImpl::filterOutLanes(const std::vector<BandLane2D>& in, std::vector<BandLane2D>& out,
                                          float lower, float upper) {
    return dropLanesWithinAngles(in, out, lower, upper);
}

}  // namespace qxalgo
