/*
 * Implements the 8-bit type's threshold, histogram and binary morphology operations, the public
 * argument validators and row merging, and registers this type's function table. Forms 1 to 3 pass
 * a pointer to their own form 4 to Image_Function_Helper, and the helper calls it back. Form 4
 * validates its arguments, then walks the region from pixelAt, stepping each image by its rowSize.
 * Before that, OptimiseRoi may fold the region into one row so the inner loop runs once over a
 * contiguous block. Every form-4 check here throws before the first pixel is written.
 */
#include "image_function.h"

#include "image_function_helper.h"
#include "image_function_internal.h"
#include "image_type_manager.h"

#include <algorithm>
#include <limits>

namespace {

using namespace Image_Function_Internal;

// Widens every edge between runs by `extentX` along rows and `extentY` along columns,
// writing `value` (255 grows the bright areas, 0 shrinks them). The positions of one
// row's or column's edges are collected before its fills, so the fills of one pass
// create no new edges within that pass.
void Dilate(Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t extentX, uint32_t extentY,
            uint8_t value) {
    // Validates the region and the grey format itself, so the region forms of BinaryDilate and
    // BinaryErode need no checks of their own.
    Image_Function::ParameterValidation(image, x, y, width, height);
    Image_Function::VerifyGrayScaleImage(image);

    // Each extent is cut to half of its side. Example: width 5 and extentX 4 give dX = 2. A side
    // of 1, or an extent of 0, gives 0 and skips that pass.
    const uint32_t dX = std::min(width / 2, extentX);
    const uint32_t dY = std::min(height / 2, extentY);
    const size_t rowSize = image.rowSize();

    // The row pass runs first and the column pass reads its result, so the two one-dimensional
    // passes together act as the full rectangle.
    if (dX > 0) {
        // Holds one slot per edge. A row of width pixels has at most width - 1 edges, so width
        // entries are enough.
        std::vector<uint32_t> fillStart(width);
        std::vector<uint32_t> fillEnd(width);
        for (uint32_t row = 0; row < height; ++row) {
            uint8_t* line = pixelAt(image, x, y + row);
            // run is the value of the current run. Flipping it with 255 - run at each edge needs
            // the image to hold only 0 and 255.
            uint8_t run = line[0];
            size_t count = 0;
            for (uint32_t p = 1; p < width; ++p) {
                if (line[p] != run) {
                    // An edge at p, the first pixel of a new run, fills [p - dX, p + dX), clipped
                    // to [0, width). Example: width 10, dX 2, row 0 0 0 255 255 0 0 0 0 0. The
                    // edges at 3 and 5 give [1,5) and [3,7). With value 255, pixels 1 to 6 become
                    // bright. With value 0, the same pixels are cleared and the bright run
                    // disappears.
                    fillStart[count] = p > dX ? p - dX : 0;
                    // Comparing width - p with dX avoids forming p + dX past the width. When the
                    // difference is not larger than dX, the fill ends at the row end.
                    fillEnd[count] = (width - p > dX) ? p + dX : width;
                    ++count;
                    run = static_cast<uint8_t>(255 - run);
                }
            }
            // Fills happen only after the whole row is scanned, so written pixels are never read
            // as edges of this row.
            for (size_t i = 0; i < count; ++i) std::fill(line + fillStart[i], line + fillEnd[i], value);
        }
    }

    if (dY > 0) {
        std::vector<uint32_t> fillStart(height);
        std::vector<uint32_t> fillEnd(height);
        for (uint32_t column = 0; column < width; ++column) {
            // top is the column's first pixel, and pixel p of the column is top[p * rowSize],
            // rowSize being the buffer row stride in bytes.
            uint8_t* top = pixelAt(image, x + column, y);
            uint8_t run = top[0];
            size_t count = 0;
            for (uint32_t p = 1; p < height; ++p) {
                if (top[p * rowSize] != run) {
                    fillStart[count] = p > dY ? p - dY : 0;
                    fillEnd[count] = (height - p > dY) ? p + dY : height;
                    ++count;
                    run = static_cast<uint8_t>(255 - run);
                }
            }
            // As in the row pass, the fills wait until the whole column has been scanned.
            for (size_t i = 0; i < count; ++i)
                for (uint32_t p = fillStart[i]; p < fillEnd[i]; ++p) top[p * rowSize] = value;
        }
    }
}

}  // namespace

namespace Image_Function {

// ---- validators ----

void ParameterValidation(const Image& image) {
    if (!usable(image)) throw imageException(badParameters);
}

void ParameterValidation(const Image& image1, const Image& image2) {
    // Widths and heights must match. Colour counts are not compared here.
    if (!usable(image1) || !usable(image2) || image1.width() != image2.width() || image1.height() != image2.height())
        throw imageException(badParameters);
}

// Sizes are compared only against the first image, which suffices because equality is transitive.
void ParameterValidation(const Image& image1, const Image& image2, const Image& image3) {
    if (!usable(image1) || !usable(image2) || !usable(image3) || image1.width() != image2.width() ||
        image1.height() != image2.height() || image1.width() != image3.width() || image1.height() != image3.height())
        throw imageException(badParameters);
}

void ParameterValidation(const Image& image, uint32_t startX, uint32_t startY, uint32_t width, uint32_t height) {
    // A zero width or height is rejected before regionInside is consulted.
    if (!usable(image) || width == 0 || height == 0 || !regionInside(image, startX, startY, width, height))
        throw imageException(badParameters);
}

void ParameterValidation(const Image& image1, uint32_t startX1, uint32_t startY1, const Image& image2, uint32_t startX2,
                         uint32_t startY2, uint32_t width, uint32_t height) {
    // Each region is checked against its own image, so the images themselves may differ in size.
    if (!usable(image1) || !usable(image2) || width == 0 || height == 0 ||
        !regionInside(image1, startX1, startY1, width, height) ||
        !regionInside(image2, startX2, startY2, width, height))
        throw imageException(badParameters);
}

void ParameterValidation(const Image& image1, uint32_t startX1, uint32_t startY1, const Image& image2, uint32_t startX2,
                         uint32_t startY2, const Image& image3, uint32_t startX3, uint32_t startY3, uint32_t width,
                         uint32_t height) {
    if (!usable(image1) || !usable(image2) || !usable(image3) || width == 0 || height == 0 ||
        !regionInside(image1, startX1, startY1, width, height) ||
        !regionInside(image2, startX2, startY2, width, height) ||
        !regionInside(image3, startX3, startY3, width, height))
        throw imageException(badParameters);
}

// Requires exactly one colour byte per pixel. Usability is not checked here; the operations in
// this file run ParameterValidation first.
void VerifyGrayScaleImage(const Image& image) {
    if (image.colorCount() != 1) throw imageException(notGrayScale);
}

// Checks run in argument order and stop at the first failure. Both failures carry the same text.
void VerifyGrayScaleImage(const Image& image1, const Image& image2) {
    VerifyGrayScaleImage(image1);
    VerifyGrayScaleImage(image2);
}

void VerifyGrayScaleImage(const Image& image1, const Image& image2, const Image& image3) {
    VerifyGrayScaleImage(image1);
    VerifyGrayScaleImage(image2);
    VerifyGrayScaleImage(image3);
}

// Requires exactly three colour bytes per pixel, else throws with the notRgb text.
void VerifyRGBImage(const Image& image) {
    if (image.colorCount() != 3) throw imageException(notRgb);
}

void VerifyRGBImage(const Image& image1, const Image& image2) {
    VerifyRGBImage(image1);
    VerifyRGBImage(image2);
}

// Merging needs more than one row and mergeable to accept every image for this byteWidth and
// height. Example: a grey 640 x 480 region whose rows are 640 bytes in both images becomes
// byteWidth 307200 and height 1.
void OptimiseRoi(uint32_t& byteWidth, uint32_t& height, const Image& image1, const Image& image2) {
    if (height > 1 && mergeable(byteWidth, height, image1) && mergeable(byteWidth, height, image2)) {
        // Afterwards, callers loop over byteWidth bytes per row. With height 1, the per-row
        // pointer step runs once and its result is never used.
        byteWidth *= height;
        height = 1;
    }
}

void OptimiseRoi(uint32_t& byteWidth, uint32_t& height, const Image& image1, const Image& image2, const Image& image3) {
    if (height > 1 && mergeable(byteWidth, height, image1) && mergeable(byteWidth, height, image2) &&
        mergeable(byteWidth, height, image3)) {
        byteWidth *= height;
        height = 1;
    }
}

// ---- thresholds ----

Image Threshold(const Image& in, uint8_t threshold) {
    // The cast selects, from the Threshold overload set, the form-4 overload of type
    // ThresholdForm4. The helper calls that overload after its own checks.
    return Image_Function_Helper::Threshold(
        static_cast<Image_Function_Helper::FunctionTemplate::ThresholdForm4>(Threshold), in, threshold);
}

void Threshold(const Image& in, Image& out, uint8_t threshold) {
    Image_Function_Helper::Threshold(static_cast<Image_Function_Helper::FunctionTemplate::ThresholdForm4>(Threshold),
                                     in, out, threshold);
}

Image Threshold(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height,
                uint8_t threshold) {
    return Image_Function_Helper::Threshold(
        static_cast<Image_Function_Helper::FunctionTemplate::ThresholdForm4>(Threshold), in, startXIn, startYIn, width,
        height, threshold);
}

void Threshold(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
               uint32_t startYOut, uint32_t width, uint32_t height, uint8_t threshold) {
    // All argument checks come before any write to out.
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    VerifyGrayScaleImage(in, out);

    // Grey images have one byte per pixel, so the byte width starts equal to the pixel width.
    uint32_t byteWidth = width;
    OptimiseRoi(byteWidth, height, in, out);

    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize()) {
        // Example: threshold 128 maps 127 to 0 and 128 to 255. Threshold 0 makes every pixel 255.
        for (uint32_t i = 0; i < byteWidth; ++i) outY[i] = inY[i] >= threshold ? 255 : 0;
    }
}

// ThresholdDoubleForm4 selects the min/max form-4 overload, as ThresholdForm4 does for the
// single-threshold one.
Image Threshold(const Image& in, uint8_t minThreshold, uint8_t maxThreshold) {
    return Image_Function_Helper::Threshold(
        static_cast<Image_Function_Helper::FunctionTemplate::ThresholdDoubleForm4>(Threshold), in, minThreshold,
        maxThreshold);
}

void Threshold(const Image& in, Image& out, uint8_t minThreshold, uint8_t maxThreshold) {
    Image_Function_Helper::Threshold(
        static_cast<Image_Function_Helper::FunctionTemplate::ThresholdDoubleForm4>(Threshold), in, out, minThreshold,
        maxThreshold);
}

Image Threshold(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height,
                uint8_t minThreshold, uint8_t maxThreshold) {
    return Image_Function_Helper::Threshold(
        static_cast<Image_Function_Helper::FunctionTemplate::ThresholdDoubleForm4>(Threshold), in, startXIn, startYIn,
        width, height, minThreshold, maxThreshold);
}

void Threshold(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
               uint32_t startYOut, uint32_t width, uint32_t height, uint8_t minThreshold, uint8_t maxThreshold) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    VerifyGrayScaleImage(in, out);
    // This check follows the parameter checks. A bad region therefore reports badParameters even
    // when the thresholds are also reversed.
    if (minThreshold > maxThreshold)
        throw imageException("Minimum threshold value is bigger than maximum threshold value");

    uint32_t byteWidth = width;
    OptimiseRoi(byteWidth, height, in, out);

    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize()) {
        // Both bounds are inclusive. Example: min 10 and max 20 map 9 and 21 to 0, and 10 and 20
        // to 255. Equal bounds keep a single grey value.
        for (uint32_t i = 0; i < byteWidth; ++i) outY[i] = (inY[i] >= minThreshold && inY[i] <= maxThreshold) ? 255 : 0;
    }
}

// ---- histograms ----

std::vector<uint32_t> Histogram(const Image& image) {
    return Image_Function_Helper::Histogram(
        static_cast<Image_Function_Helper::FunctionTemplate::HistogramForm4>(Histogram), image);
}

void Histogram(const Image& image, std::vector<uint32_t>& histogram) {
    Image_Function_Helper::Histogram(static_cast<Image_Function_Helper::FunctionTemplate::HistogramForm4>(Histogram),
                                     image, histogram);
}

std::vector<uint32_t> Histogram(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    return Image_Function_Helper::Histogram(
        static_cast<Image_Function_Helper::FunctionTemplate::HistogramForm4>(Histogram), image, x, y, width, height);
}

void Histogram(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
               std::vector<uint32_t>& histogram) {
    // Validation precedes the assign below, so a call that throws leaves the caller's vector
    // unchanged.
    ParameterValidation(image, x, y, width, height);
    VerifyGrayScaleImage(image);

    // assign resizes and clears in one step, so the vector's earlier size and contents never
    // matter.
    histogram.assign(256, 0u);
    // Row merging is not applied in this single-image form, so every row is walked.
    const uint8_t* imageY = pixelAt(image, x, y);
    for (uint32_t row = 0; row < height; ++row, imageY += image.rowSize()) {
        // A uint8_t index is always below 256, so the count never lands outside the 256 entries.
        for (uint32_t i = 0; i < width; ++i) ++histogram[imageY[i]];
    }
}

std::vector<uint32_t> Histogram(const Image& image, const Image& mask) {
    return Image_Function_Helper::Histogram(
        static_cast<Image_Function_Helper::FunctionTemplate::HistogramMaskForm4>(Histogram), image, mask);
}

void Histogram(const Image& image, const Image& mask, std::vector<uint32_t>& histogram) {
    Image_Function_Helper::Histogram(
        static_cast<Image_Function_Helper::FunctionTemplate::HistogramMaskForm4>(Histogram), image, mask, histogram);
}

std::vector<uint32_t> Histogram(const Image& image, uint32_t x, uint32_t y, const Image& mask, uint32_t maskX,
                                uint32_t maskY, uint32_t width, uint32_t height) {
    return Image_Function_Helper::Histogram(
        static_cast<Image_Function_Helper::FunctionTemplate::HistogramMaskForm4>(Histogram), image, x, y, mask, maskX,
        maskY, width, height);
}

void Histogram(const Image& image, uint32_t x, uint32_t y, const Image& mask, uint32_t maskX, uint32_t maskY,
               uint32_t width, uint32_t height, std::vector<uint32_t>& histogram) {
    ParameterValidation(image, x, y, mask, maskX, maskY, width, height);
    VerifyGrayScaleImage(image, mask);

    uint32_t byteWidth = width;
    // Whether rows can be merged depends on the layout of both the image buffer and the mask
    // buffer.
    OptimiseRoi(byteWidth, height, image, mask);

    histogram.assign(256, 0u);
    const uint8_t* imageY = pixelAt(image, x, y);
    // The trailing underscore keeps this name apart from the maskY parameter, the mask's start
    // row.
    const uint8_t* maskY_ = pixelAt(mask, maskX, maskY);
    for (uint32_t row = 0; row < height; ++row, imageY += image.rowSize(), maskY_ += mask.rowSize()) {
        for (uint32_t i = 0; i < byteWidth; ++i) {
            // Any nonzero mask byte counts, not only 255.
            if (maskY_[i] != 0) ++histogram[imageY[i]];
        }
    }
}

// Only delegates; the threshold is computed in Image_Function_Helper.
uint8_t GetThreshold(const std::vector<uint32_t>& histogram) { return Image_Function_Helper::GetThreshold(histogram); }

// ---- binary morphology ----

void BinaryDilate(Image& image, uint32_t dilationX, uint32_t dilationY) {
    // Validates the image before its width and height are read to form the whole-image region.
    ParameterValidation(image);
    Dilate(image, 0, 0, image.width(), image.height(), dilationX, dilationY, 255);
}

void BinaryDilate(Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t dilationX,
                  uint32_t dilationY) {
    Dilate(image, x, y, width, height, dilationX, dilationY, 255);
}

void BinaryErode(Image& image, uint32_t erosionX, uint32_t erosionY) {
    ParameterValidation(image);
    // Erosion is the same edge widening writing 0. It grows the dark runs and so shrinks the
    // bright ones.
    Dilate(image, 0, 0, image.width(), image.height(), erosionX, erosionY, 0);
}

void BinaryErode(Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t erosionX,
                 uint32_t erosionY) {
    Dilate(image, x, y, width, height, erosionX, erosionY, 0);
}

}  // namespace Image_Function

namespace {

// The table of the 8-bit type, registered while the library loads: the region form of
// every operation, in table order.
struct FunctionRegistrator {
    // Filled by the constructor. Each slot holds a pointer to the form-4 overload of one
    // operation.
    Image_Function_Helper::FunctionTableHolder table;

    // Runs during dynamic initialisation of this file's namespace-scope objects, by way of
    // functionRegistrator below.
    FunctionRegistrator() {
// Casting the overloaded name to the slot's function type picks the matching overload. The _AS
// variant fills a differently named slot, such as SetPixel2 or ThresholdDouble, from an overloaded
// name.
#define IMAGE_FUNCTION_TABLE_SLOT(name, type) \
    table.name = static_cast<Image_Function_Helper::FunctionTemplate::type>(&Image_Function::name);
#define IMAGE_FUNCTION_TABLE_SLOT_AS(member, name, type) \
    table.member = static_cast<Image_Function_Helper::FunctionTemplate::type>(&Image_Function::name);
        IMAGE_FUNCTION_TABLE_SLOT(AbsoluteDifference, AbsoluteDifferenceForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Accumulate, AccumulateForm4)
        IMAGE_FUNCTION_TABLE_SLOT(BitwiseAnd, BitwiseAndForm4)
        IMAGE_FUNCTION_TABLE_SLOT(BitwiseOr, BitwiseOrForm4)
        IMAGE_FUNCTION_TABLE_SLOT(BitwiseXor, BitwiseXorForm4)
        IMAGE_FUNCTION_TABLE_SLOT(ConvertToGrayScale, ConvertToGrayScaleForm4)
        IMAGE_FUNCTION_TABLE_SLOT(ConvertToRgb, ConvertToRgbForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Copy, CopyForm4)
        IMAGE_FUNCTION_TABLE_SLOT(ExtractChannel, ExtractChannelForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Fill, FillForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Flip, FlipForm4)
        IMAGE_FUNCTION_TABLE_SLOT(GammaCorrection, GammaCorrectionForm4)
        IMAGE_FUNCTION_TABLE_SLOT(GetPixel, GetPixelForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Histogram, HistogramForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Invert, InvertForm4)
        IMAGE_FUNCTION_TABLE_SLOT(IsEqual, IsEqualForm4)
        IMAGE_FUNCTION_TABLE_SLOT(LookupTable, LookupTableForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Maximum, MaximumForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Merge, MergeForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Minimum, MinimumForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Normalize, NormalizeForm4)
        IMAGE_FUNCTION_TABLE_SLOT(ProjectionProfile, ProjectionProfileForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Resize, ResizeForm4)
        IMAGE_FUNCTION_TABLE_SLOT(RgbToBgr, RgbToBgrForm4)
        IMAGE_FUNCTION_TABLE_SLOT(SetPixel, SetPixelForm4)
        IMAGE_FUNCTION_TABLE_SLOT_AS(SetPixel2, SetPixel, SetPixel2Form4)
        IMAGE_FUNCTION_TABLE_SLOT(Shift, ShiftForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Split, SplitForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Subtract, SubtractForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Sum, SumForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Threshold, ThresholdForm4)
        IMAGE_FUNCTION_TABLE_SLOT_AS(ThresholdDouble, Threshold, ThresholdDoubleForm4)
        IMAGE_FUNCTION_TABLE_SLOT(Transpose, TransposeForm4)
#undef IMAGE_FUNCTION_TABLE_SLOT_AS
#undef IMAGE_FUNCTION_TABLE_SLOT

        const uint8_t type = Bitmap_Image::Image().type();
        // The table is keyed by the type id that a default-constructed Image reports, so it
        // matches every image of this type.
        ImageTypeManager::instance().setFunctionTable(type, table, false);
    }
};

// Never used by name; only its construction matters, because that fills and registers the table.
const FunctionRegistrator functionRegistrator;

}  // namespace
