// The TPN image: the normalisation lanes, their measured rows and factors drawn over the
// image, written to a file for a person to check.
#include "BandLaneDetectionImpl.h"
#include "ImageFile.h"
#include "PixelGeometry.h"

#include <cstdint>
#include <iomanip>
#include <sstream>

namespace qxalgo {

namespace {

// OpenCV colours are in blue, green, red order, so the first component is blue.
const cv::Scalar kBlue(255, 0, 0);
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kRed(0, 0, 255);

// Rounds a possibly fractional x to the nearest pixel and clamps y into pixel range. It places
// marks offset from the lane line by a fraction of the lane width.
cv::Point at(double x, std::int64_t y) { return cv::Point(pixelgeometry::roundToPixel(x), pixelgeometry::clampToPixel(y)); }

// Fixed notation with one decimal, so 0.876 prints as "0.9".
std::string oneDecimal(double factor) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << factor;
    return text.str();
}

}  // namespace

void BandLaneDetectionImpl::saveTPNImage(const Image& image, const std::vector<ROI>& frames,
                                         const std::vector<std::pair<int, int>>& verticalRanges,
                                         const std::vector<std::vector<BandLane2D>>& lanes,
                                         std::vector<std::vector<double>>& normFactors, const std::string& path) {
    using pixelgeometry::clampToPixel;
    using pixelgeometry::truncToPixel;

    const cv::Mat src = decodeImage(image, cvcompat::LOAD_GRAYSCALE);
    CV_Assert(!src.empty() && (src.channels() == 1 || src.channels() == 3));
    cv::Mat picture;
    // Three copies of the grey channel make a three-channel picture, so the blue, green and red
    // marks keep their colour.
    cv::merge(std::vector<cv::Mat>{src, src, src}, picture);

    for (std::size_t f = 0; f < frames.size(); ++f) {
        const ROI& frame = frames[f];
        // The at() lookups throw std::out_of_range when verticalRanges, lanes or normFactors has
        // fewer entries than frames. Each of them is indexed by frame.
        const std::pair<int, int> range = verticalRanges.at(f);
        const std::vector<BandLane2D>& frameLanes = lanes.at(f);
        const std::vector<double>& factors = normFactors.at(f);
        const std::int64_t yTop = range.first;
        const std::int64_t yBottom = range.second;

        cv::rectangle(picture, cv::Point(clampToPixel(frame.x1), clampToPixel(frame.y1)),
                      cv::Point(clampToPixel(frame.x2), clampToPixel(frame.y2)), kBlue, 1, cvcompat::LINE_8);
        // One row outside the measured range, so that the lines do not hide what was measured.
        cv::line(picture, cv::Point(clampToPixel(frame.x1), clampToPixel(yTop - 1)),
                 cv::Point(clampToPixel(frame.x2), clampToPixel(yTop - 1)), kGreen, 1, cvcompat::LINE_8);
        cv::line(picture, cv::Point(clampToPixel(frame.x1), clampToPixel(yBottom + 1)),
                 cv::Point(clampToPixel(frame.x2), clampToPixel(yBottom + 1)), kGreen, 1, cvcompat::LINE_8);

        // The reference lane is the first with the greatest factor (lane 0 if none is above 0).
        std::size_t reference = 0;
        double best = 0.0;
        for (std::size_t i = 0; i < factors.size(); ++i) {
            if (factors[i] > best) {
                best = factors[i];
                reference = i;
            }
        }

        for (std::size_t i = 0; i < frameLanes.size(); ++i) {
            const Lane2D& lane = frameLanes[i].lane;
            // This throws std::out_of_range when the frame has fewer factors than lanes.
            const double factor = factors.at(i);
            // A lane whose ends share a row is drawn vertical through x1.
            const double dy = static_cast<double>(lane.y1) - lane.y2;
            // The slope is the change in x per row, so x = slope * y + offset along the lane. For
            // example, x1 = 100, y1 = 0, x2 = 110 and y2 = 200 give a slope of 0.05 and an offset
            // of 100. At yTop = 50 that is 102.5, which truncates to xTop = 102.
            const double slope = dy != 0.0 ? (static_cast<double>(lane.x1) - lane.x2) / dy : 0.0;
            const double offset = lane.x1 - lane.y1 * slope;
            const int xTop = truncToPixel(slope * static_cast<double>(yTop) + offset);
            const int xBottom = truncToPixel(slope * static_cast<double>(yBottom) + offset);
            // A quarter of the lane width on each side makes the top and bottom ticks half a lane
            // wide, centred on the lane line.
            const double quarter = lane.width * 0.5 * 0.5;

            cv::line(picture, at(xTop - quarter, yTop), at(xTop + quarter, yTop), kRed, 1, cvcompat::LINE_8);
            cv::line(picture, at(xBottom + quarter, yBottom), at(xBottom - quarter, yBottom), kRed, 1, cvcompat::LINE_8);
            // Only the reference lane's centre line is drawn two pixels thick.
            cv::line(picture, cv::Point(xTop, clampToPixel(yTop)), cv::Point(xBottom, clampToPixel(yBottom)), kRed,
                     i == reference ? 2 : 1, cvcompat::LINE_8);
            // Lanes are labelled from 1 upward, and the reference lane is labelled R instead of
            // its number.
            const std::string label = i == reference ? std::string("R") : std::to_string(i + 1);
            cv::putText(picture, label, at(xTop - quarter, yTop - 4), cvcompat::FONT_HERSHEY_PLAIN, 1.0, kBlue, 1,
                        cvcompat::LINE_8, false);
            // The factor is printed at half the size of the label, 8 rows below the measured range
            // and starting half a lane width left of the bottom point.
            cv::putText(picture, oneDecimal(factor), at(xBottom - lane.width * 0.5, yBottom + 8),
                        cvcompat::FONT_HERSHEY_PLAIN, 0.5, kBlue, 1, cvcompat::LINE_8, false);
        }
    }
    // Only the picture is written; normFactors is read but never changed.
    imagefile::writeImageFile(path, picture);
}

}  // namespace qxalgo
