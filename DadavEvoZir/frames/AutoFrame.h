#pragma once

#include "BandLaneDetection.h"
#include "Image.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace qxalgo {

// Finds the analysis frames of one channel image: the axis-parallel rectangles around the
// gels or membranes that lane, band and region analysis work inside.
//
// Outside ImageMode_Vis a blob step runs first: when the grey-level thresholds of four
// overlapping strips agree and the whole-image threshold separates two well-apart
// classes, the large blobs of the thresholded and opened image are the frames, returned
// as they are. Otherwise (and always in ImageMode_Vis, on the inverted image) an
// edge-and-contour pipeline on a copy scaled to 300 pixels on the longer side finds
// convex hulls of a plausible size and shape; their boxes, scaled back, pass an overlap
// filter. When nothing passes, the frame is the whole image.
class AutoFrame {
public:
    typedef BandLaneDetection::ROI ROI;

    AutoFrame() {}
    ~AutoFrame() {}

    // `angle`: the tilt of the image content in degrees; above half a degree the contour
    // pipeline straightens its edge image first, and its frames are then in the
    // coordinates of the straightened picture. `frames` is replaced, except in
    // ImageMode_Vis, where the frames found are added to the given ones before the
    // overlap filter. An image that cannot be decoded leaves `frames` untouched.
    void runAutoFrameDetection(const Image& image, std::vector<ROI>& frames, float angle, ImageMode mode);

    // Keeps the larger of any two frames that overlap by more than 90 % of the smaller
    // one, and returns the survivors in reading order (top left first). `in` is sorted
    // by area in place.
    void filterROI(std::vector<ROI>& in, std::vector<ROI>& out);

    // Larger area first. Areas do not add one to the sides.
    struct sortROIBasedArea {
        bool operator()(const ROI& a, const ROI& b) const;
    };

    // Smaller 0.5 * x1 + y1 first.
    struct sortROIBasedPosition {
        bool operator()(const ROI& a, const ROI& b) const;
    };
};

// The blob step: frames of the large blobs of an 8-bit grey image, or none when the
// image does not split into a clear object and background. Frames are blob bounding
// boxes whose right and bottom edges lie one past the blob, limited to the image.
std::vector<BandLaneDetection::ROI> findBlobFrames(const cv::Mat& image);

// The grey-level histograms (256 counts) of rectangles inside an 8-bit image, in one
// pass over the pixels they cover.
std::vector<std::vector<uint32_t>> regionHistograms(const cv::Mat& image, const std::vector<cv::Rect>& regions);

// One 8-connected blob of the non-zero pixels of a binary image: its pixel count and its
// bounding box with right and bottom one past its last column and row.
struct BinaryBlob {
    uint64_t size = 0;
    BandLaneDetection::ROI box;
};
// The blobs in the order in which a row-by-row scan meets their first pixel.
std::vector<BinaryBlob> binaryBlobs(const cv::Mat& binary);

// Turns `src` by `angle` degrees (counter-clockwise as displayed) about its centre on a
// square canvas of side sqrt(cols^2 + rows^2), then cuts the canvas back to the bounding
// box of the turned picture. Uncovered pixels are white (65536 saturated to the type)
// when `background` is 1, black otherwise. `dst` may be `src`.
void rotateImage(const cv::Mat& src, cv::Mat& dst, float angle, int background);

// The tilt of each contour in radians: the length-weighted mean angle of its segments
// within `max_angle` of horizontal, leaving out segments on the border of an image of
// `size`. 0 for a contour without such a segment.
void compute_angles(std::vector<float>& angles, const std::vector<std::vector<cv::Point>>& contours,
                    const cv::Size& size, float max_angle);

// The median grey value of channel 0 (the upper middle value for an even count), or -1
// when no value in [0, 256) reaches the middle.
double computeMedian(const cv::Mat& image);

}  // namespace qxalgo
