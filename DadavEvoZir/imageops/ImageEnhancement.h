#pragma once

#include "BandLaneDetection.h"
#include "Image.h"

#include <cstdint>
#include <vector>

namespace qxalgo {

// Pixel operations on one channel image. Every operation decodes the input's bytes in
// full before it writes the output, so input and output may be the same object (which is
// how every caller uses them). The exposure time is carried from input to output.
class ImageEnhancement {
public:
    ImageEnhancement() {}
    ~ImageEnhancement() {}

    // Angles (degrees) smaller than this in magnitude turn nothing: the picture stays as it is.
    static constexpr double kUnturnedAngle = 0.001;

    // Each pixel v becomes maximum - v, saturated at 0.
    void runImageInversion(const Image& in, Image& out, int maximum);

    // Turns the image by angle degrees (positive: counter-clockwise as displayed) on a
    // square canvas of the image's diagonal and cuts the canvas to the rotated outline.
    // Uncovered pixels take 65535 when fill is 1 and 0 otherwise. An angle below 0.001
    // degrees in magnitude only re-encodes the image.
    void runImageRotation(const Image& in, Image& out, float angle, int fill);

    // As above, with the mean of the image's 3-pixel border as the fill value.
    void runImageRotation(const Image& in, Image& out, float angle);

    // 3x3 median, then bilinear scaling by factor (sizes rounded half away from zero).
    void runImageResize(const Image& in, Image& out, float factor);

    // Mirrors left-right when flipH is set, then upside down when flipV is set.
    void runImageFlip(const Image& in, Image& out, bool flipH, bool flipV);

    // Maps the window [img_min, img_max] onto [0, 65535] with the gamma exponent; with
    // img_invert the window is mirrored and the exponent reciprocated.
    void runImageContrast(const Image& in, Image& out, BandLaneDetection::ImagePara para);

    // The turn of runImageRotation on a matrix: src turned by degrees on a square canvas of
    // its diagonal filled with fill, cut to the turned outline. When every pixel of src
    // outside `content` equals fill, only what content can reach is interpolated; the
    // result is the same.
    static cv::Mat turnOnCanvas(const cv::Mat& src, double degrees, double fill, cv::Rect content);

    // The size of turnOnCanvas's result for a picture of the given size.
    static cv::Size turnedSize(cv::Size size, double degrees);

    // Of turnOnCanvas(src, degrees, fill, content), when every pixel of src outside content
    // equals fill: the pixels within `limit` (the result's coordinates) that are not
    // necessarily fill, and in `at` where they stand in the result; the rest of the result
    // is fill. Only that part is made, whatever the size of the whole turned canvas.
    static cv::Mat turnContentOnCanvas(const cv::Mat& src, double degrees, double fill, cv::Rect content,
                                       cv::Rect limit, cv::Rect& at);

    // A rectangle of a turned result (`at`, in the result's coordinates) and its pixels.
    struct TurnedPart {
        cv::Rect at;
        cv::Mat pixels;
    };

    // Of turnOnCanvas(src, degrees, fill, content), when every pixel of src outside the
    // rectangles `patches` equals fill: disjoint rectangles within `limit` (the result's
    // coordinates) with their pixels, holding every pixel within limit that is not
    // necessarily fill; the rest of the result is fill. Only pixels near the turned patches are
    // made, in bands of rows, whatever the size of their bounding box or of the whole canvas.
    static std::vector<TurnedPart> turnPatchesOnCanvas(const cv::Mat& src, double degrees, double fill,
                                                      const std::vector<cv::Rect>& patches, cv::Rect limit);

private:
    void rotate(const Image& in, Image& out, float angle, bool borderMeanFill, double fill);
};

// The window and gamma of a contrast on levels already divided by 65535 (single floats):
// the window [low, high] of 16-bit levels maps to 0..1, clamped, then raised to the
// exponent; a value the exponent makes infinite or NaN (a zero, negative or NaN gamma)
// becomes a number in [0, 1] before anything turns it into an integer. high != low: a
// window of zero width is a threshold, which callers apply to the levels themselves.
void applyWindowAndGamma(cv::Mat& scaled, std::int64_t low, std::int64_t high, double exponent);

}  // namespace qxalgo
