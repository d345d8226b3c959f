/*
 * Finds bright blobs in a grey image region, measures them, filters them and ranks them. find
 * thresholds the region into a byte map that has a one-cell background border. For each untouched
 * foreground cell, in raster order, it grows an 8-connected blob breadth first and marks the
 * blob's boundary pixels. It then walks the boundary pixels connected to the seed to get the outer
 * contour. Each applied range computes its measure on every remaining blob and drops the misfits.
 * The survivors move into blobs_, which getBestBlob and sort rank by the values each blob has
 * kept.
 */
#include "blob_detection.h"

#include "image_exception.h"
#include "image_function.h"

#include <algorithm>
#include <cmath>
#include <list>

namespace {

// Used only for the radius of the disc with the blob's pixel count.
const double pi = 3.141592653589793;

// Cells of the search map.
const uint8_t cellBackground = 0;
// A pixel at or above the threshold that no blob has reached yet; the scan starts a new blob only
// on this state.
const uint8_t cellForeground = 1;
// Reached by a blob's growth and not on its boundary.
const uint8_t cellTaken = 2;
// A blob pixel with at least one background neighbour, which is a boundary pixel of either the
// outer or an inner boundary.
const uint8_t cellEdge = 3;
// A boundary pixel reached by the contour walk from the seed.
const uint8_t cellContour = 4;

// The vector must not be empty, since both iterators are dereferenced; every caller tests
// contourX_ first, and contourY_ has the same length.
template <typename T>
void minMax(const std::vector<T>& values, T& minimum, T& maximum) {
    const auto range = std::minmax_element(values.begin(), values.end());
    minimum = *range.first;
    maximum = *range.second;
}

// The blob is const, so the const overloads are called: size is the point count, and the other
// measures are what was kept (zero if never computed).
double criterionValue(const Blob_Detection::BlobInfo& blob, Blob_Detection::BlobDetection::BlobCriterion criterion) {
    switch (criterion) {
        case Blob_Detection::BlobDetection::BY_CIRCULARITY:
            return blob.circularity();
        case Blob_Detection::BlobDetection::BY_ELONGATION:
            return blob.elongation();
        case Blob_Detection::BlobDetection::BY_HEIGHT:
            return blob.height();
        case Blob_Detection::BlobDetection::BY_LENGTH:
            return blob.length();
        case Blob_Detection::BlobDetection::BY_SIZE:
            return static_cast<double>(blob.size());
        case Blob_Detection::BlobDetection::BY_WIDTH:
            return blob.width();
    }
    // Reached only for values outside the enumerators, which both callers reject first.
    return 0.0;
}

template <typename T>
bool outside(const Blob_Detection::BlobRange<T>& range, T value) {
    // Both bounds are inclusive: with high 10, a value of 10 is kept and 10.5 is dropped.
    return (range.useHigh && value > range.high) || (range.useLow && value < range.low);
}

// Computes one measure for every blob of the list, then drops the blobs outside the range.
template <typename T, typename TMeasure>
void filter(std::list<Blob_Detection::BlobInfo>& blobs, const Blob_Detection::BlobRange<T>& range, TMeasure measure) {
    // An unapplied range computes nothing, so that measure stays zero for the const reads in
    // getBestBlob and sort.
    if (!range.applied()) return;
    for (Blob_Detection::BlobInfo& blob : blobs) measure(blob);
    for (auto blob = blobs.begin(); blob != blobs.end();) {
        // This second call of the measure returns the value that was kept by the first loop.
        if (outside(range, static_cast<T>(measure(*blob))))
            blob = blobs.erase(blob);
        else
            ++blob;
    }
}

template <typename T>
void verifyRange(Blob_Detection::BlobRange<T>& range) {
    // Swaps only when both bounds are applied: low 10 and high 3 become 3 to 10.
    if (range.useLow && range.useHigh && range.low > range.high) std::swap(range.low, range.high);
}

}  // namespace

namespace Blob_Detection {

// ---- measures ----

BlobArea BlobInfo::area() {
    _getArea();
    return area_.value;
}

BlobPoint BlobInfo::center() {
    _getCenter();
    return center_.value;
}

double BlobInfo::circularity() {
    _getCircularity();
    return circularity_.value;
}

double BlobInfo::elongation() {
    _getElongation();
    return elongation_.value;
}

uint32_t BlobInfo::height() {
    _getHeight();
    return height_.value;
}

double BlobInfo::length() {
    _getLength();
    return length_.value;
}

uint32_t BlobInfo::width() {
    _getWidth();
    return width_.value;
}

void BlobInfo::_getArea() {
    // Taken from contour coordinates; right and bottom end one past the extreme pixel, so right -
    // left is the width.
    if (area_.found || contourX_.empty()) return;
    minMax(contourX_, area_.value.left, area_.value.right);
    minMax(contourY_, area_.value.top, area_.value.bottom);
    ++area_.value.right;
    ++area_.value.bottom;
    area_.found = true;
}

void BlobInfo::_getCenter() {
    if (center_.found || pointX_.empty()) return;
    double sumX = 0.0;
    double sumY = 0.0;
    for (size_t i = 0; i < pointX_.size(); ++i) {
        sumX += pointX_[i];
        sumY += pointY_[i];
    }
    center_.value.x = sumX / static_cast<double>(pointX_.size());
    center_.value.y = sumY / static_cast<double>(pointY_.size());
    center_.found = true;
}

// 1 - mean |distance to centre - r| / r, with r the radius of a disc of the same pixel
// count: close to 1 for a round blob, smaller (possibly negative) for ragged ones.
void BlobInfo::_getCircularity() {
    if (circularity_.found || contourX_.empty()) return;
    _getCenter();
    // Radius of a disc of equal area; for a single pixel r ≈ 0.564, its distance to the centre is
    // 0, so the deviation is r and the circularity is 1 - r/r = 0.
    const double radius = std::sqrt(static_cast<double>(pointX_.size()) / pi);
    double deviation = 0.0;
    for (size_t i = 0; i < contourX_.size(); ++i) {
        const double dx = contourX_[i] - center_.value.x;
        const double dy = contourY_[i] - center_.value.y;
        deviation += std::fabs(std::sqrt(dx * dx + dy * dy) - radius);
    }
    circularity_.value = 1.0 - deviation / (radius * static_cast<double>(contourX_.size()));
    circularity_.found = true;
}

// Longest contour chord divided by the blob's extent across that chord.
void BlobInfo::_getElongation() {
    if (elongation_.found || contourX_.empty()) return;
    // A single contour pixel has no chord, so it counts as not elongated.
    if (contourX_.size() < 2) {
        elongation_.value = 1.0;
        elongation_.found = true;
        return;
    }

    size_t bestI = 0;
    size_t bestJ = 0;
    int64_t bestDistance = -1;
    // Compares all pairs, O(n²) in contour length, on squared int64 distances so that uint32
    // differences cannot overflow; strict > keeps the first longest pair.
    for (size_t i = 0; i + 1 < contourX_.size(); ++i) {
        for (size_t j = i + 1; j < contourX_.size(); ++j) {
            const int64_t dx = static_cast<int64_t>(contourX_[j]) - contourX_[i];
            const int64_t dy = static_cast<int64_t>(contourY_[j]) - contourY_[i];
            const int64_t distance = dx * dx + dy * dy;
            if (distance > bestDistance) {
                bestDistance = distance;
                bestI = i;
                bestJ = j;
            }
        }
    }

    const double x0 = contourX_[bestI];
    const double y0 = contourY_[bestI];
    const double angle =
        std::atan2(static_cast<double>(contourY_[bestJ]) - y0, static_cast<double>(contourX_[bestJ]) - x0);
    const double cosAngle = std::cos(angle);
    const double sinAngle = std::sin(angle);
    double minDistance = 0.0;
    double maxDistance = 0.0;
    for (size_t k = 0; k < contourX_.size(); ++k) {
        // Signed perpendicular distance of point k from the chord line through point bestI, taken
        // from the cross product with the chord's unit direction.
        const double d = (contourY_[k] - y0) * cosAngle - (contourX_[k] - x0) * sinAngle;
        if (k == 0 || d < minDistance) minDistance = d;
        if (k == 0 || d > maxDistance) maxDistance = d;
    }
    // The width across is floored at 1: a horizontal run of 5 pixels has a chord of 4 and zero
    // width across, so it gives 4 / 1 = 4.
    elongation_.value = std::sqrt(static_cast<double>(bestDistance)) / std::max(1.0, maxDistance - minDistance);
    elongation_.found = true;
}

void BlobInfo::_getHeight() {
    if (height_.found || contourY_.empty()) return;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    minMax(contourY_, minimum, maximum);
    // Inclusive extent: contour rows 3 to 7 give 5.
    height_.value = maximum - minimum + 1;
    height_.found = true;
}

void BlobInfo::_getLength() {
    if (length_.found || contourX_.empty()) return;
    int64_t best = 0;
    for (size_t i = 0; i + 1 < contourX_.size(); ++i) {
        for (size_t j = i + 1; j < contourX_.size(); ++j) {
            const int64_t dx = static_cast<int64_t>(contourX_[j]) - contourX_[i];
            const int64_t dy = static_cast<int64_t>(contourY_[j]) - contourY_[i];
            best = std::max(best, dx * dx + dy * dy);
        }
    }
    // Same longest chord as the numerator of the elongation, computed again.
    length_.value = std::sqrt(static_cast<double>(best));
    length_.found = true;
}

void BlobInfo::_getWidth() {
    if (width_.found || contourX_.empty()) return;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    minMax(contourX_, minimum, maximum);
    width_.value = maximum - minimum + 1;
    width_.found = true;
}

void BlobParameters::_verify() {
    verifyRange(circularity);
    verifyRange(elongation);
    verifyRange(height);
    verifyRange(length);
    verifyRange(size);
    verifyRange(width);
}

// ---- search ----

const std::vector<BlobInfo>& BlobDetection::find(const Bitmap_Image::Image& image, BlobParameters parameter,
                                                 uint8_t threshold) {
    return find(image, 0, 0, image.width(), image.height(), parameter, threshold);
}

const std::vector<BlobInfo>& BlobDetection::find(const Bitmap_Image::Image& image, uint32_t x, uint32_t y,
                                                 uint32_t width, uint32_t height, BlobParameters parameter,
                                                 uint8_t threshold) {
    Image_Function::ParameterValidation(image, x, y, width, height);
    Image_Function::VerifyGrayScaleImage(image);

    // parameter is a copy, so the caller's ranges keep their order.
    parameter._verify();
    blobs_.clear();

    // The map has a background border one cell wide, so that every neighbour visit of a
    // region pixel stays inside the map without a bounds test.
    const size_t mapWidth = static_cast<size_t>(width) + 2;
    const size_t mapHeight = static_cast<size_t>(height) + 2;
    // Example: a 4 × 3 region gives a 6 × 5 map of 30 cells, with the image pixel (x + c, y + r)
    // at map cell (r + 1, c + 1).
    std::vector<uint8_t> map(mapWidth * mapHeight, cellBackground);

    for (uint32_t row = 0; row < height; ++row) {
        // Region rows are read rowSize() bytes apart, starting at column x of row y + row.
        const uint8_t* line = image.data() + static_cast<size_t>(y + row) * image.rowSize() + x;
        uint8_t* cell = map.data() + (row + 1) * mapWidth + 1;
        for (uint32_t column = 0; column < width; ++column)
            if (line[column] >= threshold) cell[column] = cellForeground;
    }

    const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(mapWidth);
    // Map-index offsets in the same order as neighbourX and neighbourY; the three arrays must stay
    // aligned, since the same n indexes all of them.
    const std::ptrdiff_t neighbour[8] = {-w - 1, -w, -w + 1, -1, +1, w - 1, w, w + 1};
    const int64_t neighbourX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    const int64_t neighbourY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

    std::list<BlobInfo> found;
    // Only interior cells are scanned; the border stays background.
    for (size_t row = 1; row + 1 < mapHeight; ++row) {
        for (size_t column = 1; column + 1 < mapWidth; ++column) {
            if (map[row * mapWidth + column] != cellForeground) continue;

            // A list keeps each blob in place while later blobs are added, and lets filter erase
            // blobs cheaply.
            found.emplace_back();
            BlobInfo& blob = found.back();

            // Growth, breadth first: the point lists are the queue.
            blob.pointX_.push_back(static_cast<uint32_t>(column - 1 + x));
            blob.pointY_.push_back(static_cast<uint32_t>(row - 1 + y));
            map[row * mapWidth + column] = cellTaken;
            // Indexed rather than iterated, because push_back on the same vector may reallocate;
            // px and py are copied before any push for the same reason.
            for (size_t i = 0; i < blob.pointX_.size(); ++i) {
                const uint32_t px = blob.pointX_[i];
                const uint32_t py = blob.pointY_[i];
                // Converts the image coordinates back to the map index, adding 1 for the border.
                const size_t position = (static_cast<size_t>(py - y) + 1) * mapWidth + (px - x) + 1;
                int occupied = 0;
                for (int n = 0; n < 8; ++n) {
                    uint8_t& cell = map[position + neighbour[n]];
                    if (cell == cellForeground) {
                        blob.pointX_.push_back(static_cast<uint32_t>(px + neighbourX[n]));
                        blob.pointY_.push_back(static_cast<uint32_t>(py + neighbourY[n]));
                        cell = cellTaken;
                    }
                    // Newly taken neighbours count too, so only background cells, including the
                    // border beyond the region, make a pixel a boundary pixel.
                    if (cell != cellBackground) ++occupied;
                }
                if (occupied < 8) {
                    blob.edgeX_.push_back(px);
                    blob.edgeY_.push_back(py);
                    map[position] = cellEdge;
                }
            }

            // Outer contour: the edge pixels reachable from the seed through edge pixels.
            // The seed always is one, since nothing of the blob lies above it.
            blob.contourX_.push_back(blob.pointX_[0]);
            blob.contourY_.push_back(blob.pointY_[0]);
            map[row * mapWidth + column] = cellContour;
            for (size_t i = 0; i < blob.contourX_.size(); ++i) {
                const uint32_t px = blob.contourX_[i];
                const uint32_t py = blob.contourY_[i];
                const size_t position = (static_cast<size_t>(py - y) + 1) * mapWidth + (px - x) + 1;
                for (int n = 0; n < 8; ++n) {
                    uint8_t& cell = map[position + neighbour[n]];
                    // Only boundary cells not yet on the contour are taken, so inner boundaries
                    // that are not 8-connected to the seed keep cellEdge and make isSolid false.
                    if (cell == cellEdge) {
                        blob.contourX_.push_back(static_cast<uint32_t>(px + neighbourX[n]));
                        blob.contourY_.push_back(static_cast<uint32_t>(py + neighbourY[n]));
                        cell = cellContour;
                    }
                }
            }
        }
    }

    // Each filter runs on the survivors of the previous one, so later measures are computed only
    // for blobs that are still kept.
    filter(found, parameter.circularity, [](BlobInfo& blob) { return blob.circularity(); });
    filter(found, parameter.elongation, [](BlobInfo& blob) { return blob.elongation(); });
    filter(found, parameter.height, [](BlobInfo& blob) { return blob.height(); });
    filter(found, parameter.length, [](BlobInfo& blob) { return blob.length(); });
    filter(found, parameter.size, [](BlobInfo& blob) { return static_cast<uint32_t>(blob.size()); });
    filter(found, parameter.width, [](BlobInfo& blob) { return blob.width(); });

    blobs_.reserve(found.size());
    // The moved-from list entries are discarded with the list when the function returns.
    for (BlobInfo& blob : found) blobs_.push_back(std::move(blob));
    return blobs_;
}

const BlobInfo& BlobDetection::getBestBlob(BlobCriterion criterion) const {
    // Casts to int so that any value outside the enumerators is rejected before criterionValue.
    if (static_cast<int>(criterion) < 0 || static_cast<int>(criterion) > BY_WIDTH)
        throw imageException("Bad criterion for blob finding");
    if (blobs_.empty()) throw imageException("No blobs to choose from");

    size_t best = 0;
    // Starts from blob 0; strict > below keeps the earliest of equal maxima.
    double bestValue = criterionValue(blobs_[0], criterion);
    for (size_t i = 1; i < blobs_.size(); ++i) {
        const double value = criterionValue(blobs_[i], criterion);
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return blobs_[best];
}

void BlobDetection::sort(BlobCriterion criterion) {
    if (static_cast<int>(criterion) < 0 || static_cast<int>(criterion) > BY_WIDTH)
        throw imageException("Bad criterion for blob sorting");
    // Descending order; std::sort is not stable, so blobs with equal values may swap.
    std::sort(blobs_.begin(), blobs_.end(), [criterion](const BlobInfo& a, const BlobInfo& b) {
        return criterionValue(a, criterion) > criterionValue(b, criterion);
    });
}

}  // namespace Blob_Detection
