// Copying, filling, single pixels, and measurements: sums, projections, equality and
// the binary test.
#include "image_function.h"

#include "image_function_helper.h"
#include "image_function_internal.h"

#include <cstring>

namespace {

using namespace Image_Function_Internal;
namespace Helper = Image_Function_Helper;
namespace Form4 = Image_Function_Helper::FunctionTemplate;

// This text is thrown for an empty image and for a colour count other than 1 too, not only for a
// point past the edges.
const char* const pointOutside = "Position of point [x, y] is out of image";

// The bounds are strict, so x equal to the width is already outside; unsigned coordinates cannot
// be negative, so no lower bound is tested.
bool pointInside(const Image& image, uint32_t x, uint32_t y) { return x < image.width() && y < image.height(); }

// Sum of `count` bytes, wrapping at 2^32. Lanes of 16-bit partial sums take up to 257
// blocks (257 x 255 = 65535) before they are folded into the total, so the inner loop
// is a plain vertical addition that vectorises.
uint32_t sumBytes(const uint8_t* data, size_t count) {
    const size_t blocksPerFold = 257;
    uint32_t sum = 0;
    size_t i = 0;
    while (i + byteBlock <= count) {
        // The lanes restart at zero for each fold, so no lane ever carries more than 257 blocks.
        uint16_t lanes[byteBlock] = {};
        for (size_t blocks = 0; blocks < blocksPerFold && i + byteBlock <= count; ++blocks, i += byteBlock) {
            uint8_t block[byteBlock];
            std::memcpy(block, data + i, byteBlock);
            for (size_t k = 0; k < byteBlock; ++k) lanes[k] = static_cast<uint16_t>(lanes[k] + block[k]);
        }
        // Each fold adds 32 partial sums into the 32-bit total. For count 70, the inner loop takes
        // two blocks (64 bytes) before the outer test fails, and the last 6 bytes fall to the tail
        // loop below.
        for (size_t k = 0; k < byteBlock; ++k) sum += lanes[k];
    }
    for (; i < count; ++i) sum += data[i];
    return sum;
}

// sums[k] += data[k], wrapping at 2^32.
void addBytes(const uint8_t* data, uint32_t* sums, size_t count) {
    size_t i = 0;
    for (; i + byteBlock <= count; i += byteBlock) {
        uint8_t block[byteBlock];
        uint32_t partial[byteBlock];
        std::memcpy(block, data + i, byteBlock);
        // The running sums are copied into locals as well, so the add loop never touches memory
        // that could alias `data`.
        std::memcpy(partial, sums + i, sizeof(partial));
        for (size_t k = 0; k < byteBlock; ++k) partial[k] += block[k];
        std::memcpy(sums + i, partial, sizeof(partial));
    }
    for (; i < count; ++i) sums[i] += data[i];
}

}  // namespace

namespace Image_Function {

// ---- Copy ----

void Copy(const Image& in, Image& out) {
    ParameterValidation(in, out);
    // Because copy() takes over the source's size, colour count, alignment and row padding, `out`
    // ends up shaped like `in`. It throws if the two image types differ.
    out.copy(in);
}

Image Copy(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height) {
    // The cast picks the overload of the overloaded name Copy that matches CopyForm4; without it
    // the name would be ambiguous.
    return Helper::Copy(static_cast<Form4::CopyForm4>(Copy), in, startXIn, startYIn, width, height);
}

void Copy(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut, uint32_t startYOut,
          uint32_t width, uint32_t height) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    requireEqualColorCounts(in, out);

    // This is the region width in bytes, not pixels: 10 pixels of a 3-channel image give 30.
    uint32_t byteWidth = width * in.colorCount();
    OptimiseRoi(byteWidth, height, in, out);

    // pixelAt multiplies in size_t, so the start offset does not wrap at 32 bits on large images.
    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    // memmove: a region copied onto itself, or onto an overlapping region of the same
    // image, stays defined.
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize())
        std::memmove(outY, inY, byteWidth);
}

// ---- Fill ----

void Fill(Image& image, uint8_t value) {
    // An empty image is left alone here, while the region form below validates its parameters.
    if (image.empty()) return;
    // The fill goes through the image type's memory entry and covers the whole buffer, row padding
    // included; the size is computed in size_t.
    image._set(image.data(), value, static_cast<size_t>(image.rowSize()) * image.height());
}

void Fill(Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint8_t value) {
    ParameterValidation(image, x, y, width, height);

    uint32_t byteWidth = width * image.colorCount();
    OptimiseRoi(byteWidth, height, image, image);

    uint8_t* imageY = pixelAt(image, x, y);
    // Only the region's bytes are set on each row, so padding and pixels beside the region keep
    // their values.
    for (uint32_t row = 0; row < height; ++row, imageY += image.rowSize()) std::memset(imageY, value, byteWidth);
}

// ---- single pixels ----

uint8_t GetPixel(const Image& image, uint32_t x, uint32_t y) {
    // Only gray-scale images are accepted; a 3-channel image throws the same out-of-image text.
    if (image.empty() || !pointInside(image, x, y) || image.colorCount() != 1) throw imageException(pointOutside);
    return *pixelAt(image, x, y);
}

void SetPixel(Image& image, uint32_t x, uint32_t y, uint8_t value) {
    if (image.empty() || !pointInside(image, x, y) || image.colorCount() != 1) throw imageException(pointOutside);
    *pixelAt(image, x, y) = value;
}

void SetPixel(Image& image, const std::vector<uint32_t>& X, const std::vector<uint32_t>& Y, uint8_t value) {
    // An empty list, or lists of unequal length, are rejected before any point is looked at.
    if (image.empty() || X.empty() || X.size() != Y.size() || image.colorCount() != 1)
        throw imageException(badParameters);
    // Every point is checked before the first is written, as everywhere else in the
    // library: a bad point leaves the image as it was.
    for (size_t i = 0; i < X.size(); ++i) {
        if (!pointInside(image, X[i], Y[i])) throw imageException(pointOutside);
    }
    for (size_t i = 0; i < X.size(); ++i) *pixelAt(image, X[i], Y[i]) = value;
}

// ---- Accumulate ----

void Accumulate(const Image& image, std::vector<uint32_t>& result) {
    Helper::Accumulate(static_cast<Form4::AccumulateForm4>(Accumulate), image, result);
}

void Accumulate(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                std::vector<uint32_t>& result) {
    ParameterValidation(image, x, y, width, height);

    uint32_t byteWidth = width * image.colorCount();
    OptimiseRoi(byteWidth, height, image, image);
    // The caller must size `result` to byteWidth * height beforehand. The product is taken in 64
    // bits so that it cannot wrap and match a wrong size by accident.
    if (result.size() != static_cast<uint64_t>(byteWidth) * height)
        throw imageException("Array size is not equal to image ROI (width * height) size");

    const uint8_t* imageY = pixelAt(image, x, y);
    uint32_t* sums = result.data();
    // `sums` advances by byteWidth per row, so `result` holds the region in row order with one
    // entry per byte: a 3-channel region 4 pixels wide uses 12 entries per row.
    for (uint32_t row = 0; row < height; ++row, imageY += image.rowSize(), sums += byteWidth)
        addBytes(imageY, sums, byteWidth);
}

// ---- Sum ----

uint32_t Sum(const Image& image) { return Sum(image, 0, 0, image.width(), image.height()); }

uint32_t Sum(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    ParameterValidation(image, x, y, width, height);
    VerifyGrayScaleImage(image);

    // The gray-scale check above makes the width in bytes equal the width in pixels.
    uint32_t byteWidth = width;
    OptimiseRoi(byteWidth, height, image, image);

    uint32_t sum = 0;
    const uint8_t* imageY = pixelAt(image, x, y);
    // The total wraps at 2^32. A 4096 x 4096 region of 255 gives 4278190080, which still fits;
    // anything larger may wrap.
    for (uint32_t row = 0; row < height; ++row, imageY += image.rowSize()) sum += sumBytes(imageY, byteWidth);
    return sum;
}

// ---- ProjectionProfile ----

std::vector<uint32_t> ProjectionProfile(const Image& image, bool horizontal) {
    return Helper::ProjectionProfile(static_cast<Form4::ProjectionProfileForm4>(ProjectionProfile), image,
                                     horizontal);
}

void ProjectionProfile(const Image& image, bool horizontal, std::vector<uint32_t>& projection) {
    Helper::ProjectionProfile(static_cast<Form4::ProjectionProfileForm4>(ProjectionProfile), image, horizontal,
                              projection);
}

std::vector<uint32_t> ProjectionProfile(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                        bool horizontal) {
    return Helper::ProjectionProfile(static_cast<Form4::ProjectionProfileForm4>(ProjectionProfile), image, x, y,
                                     width, height, horizontal);
}

void ProjectionProfile(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, bool horizontal,
                       std::vector<uint32_t>& projection) {
    ParameterValidation(image, x, y, width, height);

    const uint32_t byteWidth = width * image.colorCount();
    // assign() zeroes the vector first, which horizontal accumulation relies on. A horizontal
    // profile has one entry per byte column, so a 3-channel region gives three per pixel; a
    // vertical one has one entry per row.
    projection.assign(horizontal ? byteWidth : height, 0u);

    const uint8_t* imageY = pixelAt(image, x, y);
    for (uint32_t row = 0; row < height; ++row, imageY += image.rowSize()) {
        // Horizontal mode adds each row into the column totals, while vertical mode writes one row
        // sum per entry. Neither mode restricts the colour count.
        if (horizontal)
            addBytes(imageY, projection.data(), byteWidth);
        else
            projection[row] = sumBytes(imageY, byteWidth);
    }
}

// ---- IsEqual ----

bool IsEqual(const Image& in1, const Image& in2) {
    ParameterValidation(in1, in2);
    // The whole-image form compares from both origins over in1's width and height.
    return IsEqual(in1, 0, 0, in2, 0, 0, in1.width(), in1.height());
}

bool IsEqual(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,
             uint32_t startY2, uint32_t width, uint32_t height) {
    ParameterValidation(in1, startX1, startY1, in2, startX2, startY2, width, height);
    requireEqualColorCounts(in1, in2);

    uint32_t byteWidth = width * in1.colorCount();
    OptimiseRoi(byteWidth, height, in1, in2);

    const uint8_t* in1Y = pixelAt(in1, startX1, startY1);
    const uint8_t* in2Y = pixelAt(in2, startX2, startY2);
    for (uint32_t row = 0; row < height; ++row, in1Y += in1.rowSize(), in2Y += in2.rowSize()) {
        // Only byteWidth bytes are compared per row, so row padding never affects the result. The
        // loop stops at the first row that differs.
        if (std::memcmp(in1Y, in2Y, byteWidth) != 0) return false;
    }
    return true;
}

// ---- IsBinary ----

bool IsBinary(const Image& image) {
    ParameterValidation(image);
    return IsBinary(image, 0, 0, image.width(), image.height());
}

bool IsBinary(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    ParameterValidation(image, x, y, width, height);
    VerifyGrayScaleImage(image);

    std::vector<uint32_t> histogram;
    Histogram(image, x, y, width, height, histogram);
    int values = 0;
    for (uint32_t count : histogram) {
        if (count != 0) ++values;
    }
    // Binary here means at most two distinct values, whatever they are: a region holding only 7
    // and 200 counts, and so does a uniform region.
    return values < 3;
}

}  // namespace Image_Function
