#pragma once

#include "image_template.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Connected regions of bright pixels (blobs) in a grey 8-bit image: found, measured,
// filtered by optional ranges of their measures, and picked or ordered by one measure.
namespace Blob_Detection {

struct BlobArea {
    uint32_t left = 0;
    uint32_t right = 0;  // one past the largest x
    uint32_t top = 0;
    uint32_t bottom = 0;  // one past the largest y
};

struct BlobPoint {
    double x = 0.0;
    double y = 0.0;
};

// One blob: its pixels, its outer contour and every boundary pixel, with measures that
// are computed on first request and kept.
class BlobInfo {
public:
    const std::vector<uint32_t>& pointX() const { return pointX_; }
    const std::vector<uint32_t>& pointY() const { return pointY_; }
    const std::vector<uint32_t>& contourX() const { return contourX_; }
    const std::vector<uint32_t>& contourY() const { return contourY_; }
    const std::vector<uint32_t>& edgeX() const { return edgeX_; }
    const std::vector<uint32_t>& edgeY() const { return edgeY_; }

    // Compute the measure on first call and keep it.
    BlobArea area();
    BlobPoint center();
    double circularity();
    double elongation();
    uint32_t height();
    double length();
    uint32_t width();

    // The kept value; zero when the measure was never computed.
    BlobArea area() const { return area_.value; }
    BlobPoint center() const { return center_.value; }
    double circularity() const { return circularity_.value; }
    double elongation() const { return elongation_.value; }
    uint32_t height() const { return height_.value; }
    double length() const { return length_.value; }
    uint32_t width() const { return width_.value; }

    size_t size() const { return pointX_.size(); }

    // No inner boundary: every boundary pixel lies on the outer contour.
    bool isSolid() const { return contourX_.size() == edgeX_.size(); }

private:
    friend class BlobDetection;

    template <typename T>
    struct Cached {
        T value{};
        bool found = false;
    };

    void _getArea();
    void _getCenter();
    void _getCircularity();
    void _getElongation();
    void _getHeight();
    void _getLength();
    void _getWidth();

    std::vector<uint32_t> pointX_;
    std::vector<uint32_t> pointY_;
    std::vector<uint32_t> contourX_;
    std::vector<uint32_t> contourY_;
    std::vector<uint32_t> edgeX_;
    std::vector<uint32_t> edgeY_;

    Cached<BlobArea> area_;
    Cached<BlobPoint> center_;
    Cached<double> circularity_;
    Cached<double> elongation_;
    Cached<uint32_t> height_;
    Cached<double> length_;
    Cached<uint32_t> width_;
};

// An optional range; each bound counts only while its flag is set. Both bounds are
// inclusive.
template <typename T>
struct BlobRange {
    T low{};
    bool useLow = false;
    T high{};
    bool useHigh = false;

    void setLow(T value) {
        low = value;
        useLow = true;
    }
    void setHigh(T value) {
        high = value;
        useHigh = true;
    }
    void set(T lowValue, T highValue) {
        setLow(lowValue);
        setHigh(highValue);
    }
    bool applied() const { return useLow || useHigh; }
};

// Ranges a blob must lie in to be kept. The default applies none.
struct BlobParameters {
    BlobRange<double> circularity;
    BlobRange<double> elongation;
    BlobRange<uint32_t> height;
    BlobRange<double> length;
    BlobRange<uint32_t> size;
    BlobRange<uint32_t> width;

    // Swaps the bounds of every range whose two applied bounds are in the wrong order.
    void _verify();
};

class BlobDetection {
public:
    enum BlobCriterion {
        BY_CIRCULARITY = 0,
        BY_ELONGATION = 1,
        BY_HEIGHT = 2,
        BY_LENGTH = 3,
        BY_SIZE = 4,
        BY_WIDTH = 5
    };

    // Finds the 8-connected blobs of pixels at or above `threshold` in the whole image or
    // in a region, in the order in which a row-by-row scan meets their first pixel, and
    // keeps those inside the applied ranges. A failed check leaves the previous list.
    const std::vector<BlobInfo>& find(const Bitmap_Image::Image& image, BlobParameters parameter = BlobParameters(),
                                      uint8_t threshold = 1);
    const std::vector<BlobInfo>& find(const Bitmap_Image::Image& image, uint32_t x, uint32_t y, uint32_t width,
                                      uint32_t height, BlobParameters parameter = BlobParameters(),
                                      uint8_t threshold = 1);

    std::vector<BlobInfo>& get() { return blobs_; }
    const std::vector<BlobInfo>& get() const { return blobs_; }
    std::vector<BlobInfo>& operator()() { return blobs_; }
    const std::vector<BlobInfo>& operator()() const { return blobs_; }

    // The first blob with the largest value of the criterion. Size is always known; the
    // other measures count as they were kept (zero unless computed before). Throws on an
    // empty list.
    const BlobInfo& getBestBlob(BlobCriterion criterion) const;

    // Largest first by the same values; blobs of equal value end in no fixed order.
    void sort(BlobCriterion criterion);

private:
    std::vector<BlobInfo> blobs_;
};

}  // namespace Blob_Detection
