// Debug pictures of the detector: frame, lanes and bands over a channel image or over the
// working image of a detection, and a plot of a profile. Windows go through the debug
// display, which shows nothing where there is no display.
#include "BandLaneDetectionImpl.h"
#include "DebugDisplay.h"
#include "ImageFile.h"
#include "PixelGeometry.h"

#include <cmath>
#include <cstdint>

namespace qxalgo {

namespace {

const cv::Scalar kBlue(255, 0, 0);
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kRed(0, 0, 255);

cv::Point pointOf(int x, int y) {
    return cv::Point(pixelgeometry::clampToPixel(x), pixelgeometry::clampToPixel(y));
}

// Three copies of the grey source, turned grey first if it came in colour.
cv::Mat overlayOf(const cv::Mat& source) {
    cv::Mat grey = source;
    if (grey.channels() == 3) cv::cvtColor(grey, grey, cvcompat::BGR2GRAY);
    cv::Mat picture;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, picture);
    return picture;
}

// A score is drawn unless the threshold is greater: equal scores and NaN scores are drawn.
bool shown(double score, double threshold) { return !(threshold > score); }

void drawBox(cv::Mat& picture, const BandLaneDetection::Band2D& band) {
    cv::rectangle(picture, pointOf(band.x1, band.y1), pointOf(band.x2, band.y2), kRed, 1, cvcompat::LINE_8);
}

// The frame in blue, every lane in green and the bands that pass the threshold in red,
// over the grey source.
cv::Mat frameLanesBandsPicture(const cv::Mat& source, const BandLaneDetection::ROI& frame,
                               const std::vector<BandLaneDetection::BandLane2D>& lanes, double bandThreshold) {
    cv::Mat picture = overlayOf(source);
    cv::rectangle(picture, pointOf(frame.x1, frame.y1), pointOf(frame.x2, frame.y2), kBlue, 1, cvcompat::LINE_8);
    for (const auto& lane : lanes) {
        cv::line(picture, pointOf(lane.lane.x1, lane.lane.y1), pointOf(lane.lane.x2, lane.lane.y2), kGreen, 1,
                 cvcompat::LINE_8);
        for (const auto& band : lane.bands) {
            if (shown(band.band_s_x, bandThreshold)) drawBox(picture, band);
        }
    }
    return picture;
}

}  // namespace

// Each entry decodes and checks its image itself, so that a failed check names the
// entry the caller called.
void BandLaneDetectionImpl::drawLaneBands(const Image& image, ROI frame, const std::vector<BandLane2D>& lanes,
                                          double /*laneThreshold: every lane is drawn*/, double bandThreshold,
                                          const std::string& path) {
    const cv::Mat src = decodeImage(image, cvcompat::LOAD_GRAYSCALE);
    CV_Assert(!src.empty() && (src.channels() == 1 || src.channels() == 3));
    debugdisplay::showAndWait(path, frameLanesBandsPicture(src, frame, lanes, bandThreshold));
}

void BandLaneDetectionImpl::saveLaneBands(const Image& image, ROI frame, const std::vector<BandLane2D>& lanes,
                                          double /*laneThreshold: every lane is drawn*/, double bandThreshold,
                                          const std::string& path) {
    const cv::Mat src = decodeImage(image, cvcompat::LOAD_GRAYSCALE);
    CV_Assert(!src.empty() && (src.channels() == 1 || src.channels() == 3));
    imagefile::writeImageFile(path, frameLanesBandsPicture(src, frame, lanes, bandThreshold));
}

void BandLaneDetectionImpl::drawLaneBands(const Image& image, const std::vector<BandLane2D>& lanes,
                                          double laneThreshold, double bandThreshold, int channel,
                                          const std::string& path) {
    const cv::Mat src = decodeImage(image, cvcompat::LOAD_GRAYSCALE);
    CV_Assert(!src.empty() && (src.channels() == 1 || src.channels() == 3));
    cv::Mat picture = overlayOf(src);
    for (const BandLane2D& lane : lanes) {
        // A lane below the threshold hides its bands too.
        if (!shown(lane.lane.lane_s, laneThreshold)) continue;
        cv::line(picture, pointOf(lane.lane.x1, lane.lane.y1), pointOf(lane.lane.x2, lane.lane.y2), kRed, 1,
                 cvcompat::LINE_8);
        for (const Band2D& band : lane.bands) {
            if (band.channel == channel && shown(band.band_s_x, bandThreshold)) drawBox(picture, band);
        }
    }
    debugdisplay::showAndWait(path, picture);
}

void BandLaneDetectionImpl::drawBands(std::vector<Band2D> bands, const std::string& /*name*/) {
    const cv::Mat source = normed_image_.clone();
    if (source.empty()) return;  // nothing to draw on before a detection
    cv::Mat picture = overlayOf(source);
    for (const Band2D& band : bands) drawBox(picture, band);
    // Built for inspection in a debugger; nothing is shown or written.
}

void BandLaneDetectionImpl::drawLanes(std::vector<Lane2D> lanes, const std::string& /*name*/) {
    const cv::Mat gray = normed_image_.clone();
    CV_Assert(!gray.empty() && (gray.channels() == 1 || gray.channels() == 3));
    cv::Mat picture = overlayOf(gray);
    for (const Lane2D& lane : lanes) {
        cv::line(picture, pointOf(lane.x1, lane.y1), pointOf(lane.x2, lane.y2), kRed, 1, cvcompat::LINE_8);
    }
    // Built for inspection in a debugger; nothing is shown or written.
}

void BandLaneDetectionImpl::plotCurve(const cv::Mat& curve, const std::string& name) {
    cv::Mat row = profileAsRow(curve);
    if (row.empty()) return;
    if (row.channels() > 1) cv::extractChannel(row, row, 0);
    row.convertTo(row, CV_32F);

    double minValue = 0.0, maxValue = 0.0;
    cv::minMaxLoc(row, &minValue, &maxValue);
    // A flat curve has no scale: every dot goes to the bottom.
    const float low = static_cast<float>(minValue);
    const float span = static_cast<float>(maxValue - minValue);
    const bool scaled = span > 0.0f && std::isfinite(span);

    cv::Mat canvas = cv::Mat::zeros(256, row.cols, CV_8UC3);
    for (int x = 0; x < row.cols; ++x) {
        const float value = scaled ? (row.at<float>(0, x) - low) / span : 0.0f;
        const int k = pixelgeometry::truncToPixel(static_cast<double>(value * 256.0f));
        cv::circle(canvas, cv::Point(x, pixelgeometry::clampToPixel(256 - static_cast<std::int64_t>(k))), 1, kRed, 3);
    }
    debugdisplay::showAndWait(name, canvas);
}

}  // namespace qxalgo
