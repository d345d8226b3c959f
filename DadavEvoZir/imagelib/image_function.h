#pragma once

#include "image_exception.h"
#include "image_template.h"

#include <cstdint>
#include <vector>

// Operations on 8-bit images. Every operation comes in up to four forms:
//   1. whole image, returning a new result;
//   2. whole image into a given output;
//   3. a region (top-left x, y and width, height), returning a new result;
//   4. regions of every image into a given output: the one form that computes.
// Forms 1 to 3 check their arguments in Image_Function_Helper and call form 4. Every
// form checks all arguments before it writes a pixel, and reports every failure as an
// imageException with a fixed text.
namespace Image_Function {

typedef Bitmap_Image::Image Image;

// ---- validators ----

// The image has a buffer and one or three colour channels.
void ParameterValidation(const Image& image);
// Both images are usable and of one size.
void ParameterValidation(const Image& image1, const Image& image2);
// All three images are usable and of the first one's size.
void ParameterValidation(const Image& image1, const Image& image2, const Image& image3);
// The image is usable, the region is not empty and lies inside the image.
void ParameterValidation(const Image& image, uint32_t startX, uint32_t startY, uint32_t width, uint32_t height);
void ParameterValidation(const Image& image1, uint32_t startX1, uint32_t startY1, const Image& image2, uint32_t startX2,
                         uint32_t startY2, uint32_t width, uint32_t height);
void ParameterValidation(const Image& image1, uint32_t startX1, uint32_t startY1, const Image& image2, uint32_t startX2,
                         uint32_t startY2, const Image& image3, uint32_t startX3, uint32_t startY3, uint32_t width,
                         uint32_t height);

void VerifyGrayScaleImage(const Image& image);
void VerifyGrayScaleImage(const Image& image1, const Image& image2);
void VerifyGrayScaleImage(const Image& image1, const Image& image2, const Image& image3);
void VerifyRGBImage(const Image& image);
void VerifyRGBImage(const Image& image1, const Image& image2);

// Row merging: when every image's rows hold exactly the region's bytes, so that the
// region is one block in every buffer, the region is treated as a single row.
// `byteWidth` is the region width in bytes (width x colour count).
void OptimiseRoi(uint32_t& byteWidth, uint32_t& height, const Image& image1, const Image& image2);
void OptimiseRoi(uint32_t& byteWidth, uint32_t& height, const Image& image1, const Image& image2, const Image& image3);

// ---- thresholds ----

// 255 where the input is at or above the threshold, 0 elsewhere.
Image Threshold(const Image& in, uint8_t threshold);
void Threshold(const Image& in, Image& out, uint8_t threshold);
Image Threshold(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height,
                uint8_t threshold);
void Threshold(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
               uint32_t startYOut, uint32_t width, uint32_t height, uint8_t threshold);

// 255 where minThreshold <= input <= maxThreshold, 0 elsewhere.
Image Threshold(const Image& in, uint8_t minThreshold, uint8_t maxThreshold);
void Threshold(const Image& in, Image& out, uint8_t minThreshold, uint8_t maxThreshold);
Image Threshold(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height,
                uint8_t minThreshold, uint8_t maxThreshold);
void Threshold(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
               uint32_t startYOut, uint32_t width, uint32_t height, uint8_t minThreshold, uint8_t maxThreshold);

// ---- histograms ----

// 256 counts indexed by grey value; a given vector is resized to 256 and cleared first.
std::vector<uint32_t> Histogram(const Image& image);
void Histogram(const Image& image, std::vector<uint32_t>& histogram);
std::vector<uint32_t> Histogram(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void Histogram(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
               std::vector<uint32_t>& histogram);

// Counts only the pixels whose mask pixel is not 0.
std::vector<uint32_t> Histogram(const Image& image, const Image& mask);
void Histogram(const Image& image, const Image& mask, std::vector<uint32_t>& histogram);
std::vector<uint32_t> Histogram(const Image& image, uint32_t x, uint32_t y, const Image& mask, uint32_t maskX,
                                uint32_t maskY, uint32_t width, uint32_t height);
void Histogram(const Image& image, uint32_t x, uint32_t y, const Image& mask, uint32_t maskX, uint32_t maskY,
               uint32_t width, uint32_t height, std::vector<uint32_t>& histogram);

// The between-class-variance threshold of a 256-entry histogram (Otsu 1979): the last
// value of the lower class.
uint8_t GetThreshold(const std::vector<uint32_t>& histogram);

// ---- binary morphology, in place ----

// Grows the 255 areas of a binary grey image by the extents on each side, as a
// rectangle of (2 * dilationX + 1) x (2 * dilationY + 1) would; each extent is cut to
// half of the region's side.
void BinaryDilate(Image& image, uint32_t dilationX, uint32_t dilationY);
void BinaryDilate(Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t dilationX,
                  uint32_t dilationY);

// Shrinks the 255 areas the same way.
void BinaryErode(Image& image, uint32_t erosionX, uint32_t erosionY);
void BinaryErode(Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t erosionX,
                 uint32_t erosionY);

// ---- arithmetic and bitwise, per byte (image_function_arithmetic.cpp) ----
// All images of a call have one colour count; the channels of a pixel are consecutive
// bytes and are treated alike.
#define IMAGE_FUNCTION_TWO_INPUT(name)                                                                         \
    Image name(const Image& in1, const Image& in2);                                                            \
    void name(const Image& in1, const Image& in2, Image& out);                                                 \
    Image name(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,        \
               uint32_t startY2, uint32_t width, uint32_t height);                                             \
    void name(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,         \
              uint32_t startY2, Image& out, uint32_t startXOut, uint32_t startYOut, uint32_t width, uint32_t height);
IMAGE_FUNCTION_TWO_INPUT(AbsoluteDifference)  // |a - b|
IMAGE_FUNCTION_TWO_INPUT(BitwiseAnd)
IMAGE_FUNCTION_TWO_INPUT(BitwiseOr)
IMAGE_FUNCTION_TWO_INPUT(BitwiseXor)
IMAGE_FUNCTION_TWO_INPUT(Maximum)
IMAGE_FUNCTION_TWO_INPUT(Minimum)
IMAGE_FUNCTION_TWO_INPUT(Subtract)  // a - b, 0 where b > a
#undef IMAGE_FUNCTION_TWO_INPUT

// ---- colour and channels (image_function_colour.cpp) ----

// (R + G + B) / 3 of a three-colour input; a grey input is copied.
Image ConvertToGrayScale(const Image& in);
void ConvertToGrayScale(const Image& in, Image& out);
Image ConvertToGrayScale(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height);
void ConvertToGrayScale(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                        uint32_t startYOut, uint32_t width, uint32_t height);

// The grey byte in all three bytes of the output pixel; a three-colour input is copied.
Image ConvertToRgb(const Image& in);
void ConvertToRgb(const Image& in, Image& out);
Image ConvertToRgb(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height);
void ConvertToRgb(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                  uint32_t startYOut, uint32_t width, uint32_t height);

// Swaps the first and the third byte of every pixel.
Image RgbToBgr(const Image& in);
void RgbToBgr(const Image& in, Image& out);
Image RgbToBgr(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height);
void RgbToBgr(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
              uint32_t startYOut, uint32_t width, uint32_t height);

// Byte `channelId` of every input pixel, as a grey image.
Image ExtractChannel(const Image& in, uint8_t channelId);
void ExtractChannel(const Image& in, Image& out, uint8_t channelId);
Image ExtractChannel(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height,
                     uint8_t channelId);
void ExtractChannel(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                    uint32_t startYOut, uint32_t width, uint32_t height, uint8_t channelId);

// Three grey images as the bytes 0, 1 and 2 of a three-colour image.
Image Merge(const Image& in1, const Image& in2, const Image& in3);
void Merge(const Image& in1, const Image& in2, const Image& in3, Image& out);
Image Merge(const Image& in1, uint32_t startXIn1, uint32_t startYIn1, const Image& in2, uint32_t startXIn2,
            uint32_t startYIn2, const Image& in3, uint32_t startXIn3, uint32_t startYIn3, uint32_t width,
            uint32_t height);
void Merge(const Image& in1, uint32_t startXIn1, uint32_t startYIn1, const Image& in2, uint32_t startXIn2,
           uint32_t startYIn2, const Image& in3, uint32_t startXIn3, uint32_t startYIn3, Image& out,
           uint32_t startXOut, uint32_t startYOut, uint32_t width, uint32_t height);

// The bytes 0, 1 and 2 of a three-colour image into three grey images.
void Split(const Image& in, Image& out1, Image& out2, Image& out3);
void Split(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out1, uint32_t startXOut1,
           uint32_t startYOut1, Image& out2, uint32_t startXOut2, uint32_t startYOut2, Image& out3,
           uint32_t startXOut3, uint32_t startYOut3, uint32_t width, uint32_t height);

// ---- geometry (image_function_geometry.cpp) ----

// Mirrors a grey region left-right, upside down, or both.
Image Flip(const Image& in, bool horizontal, bool vertical);
void Flip(const Image& in, Image& out, bool horizontal, bool vertical);
Image Flip(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height, bool horizontal,
           bool vertical);
void Flip(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut, uint32_t startYOut,
          uint32_t width, uint32_t height, bool horizontal, bool vertical);

// out(j, i) = in(i, j) for a grey width x height region; the output region is height x width.
Image Transpose(const Image& in);
void Transpose(const Image& in, Image& out);
Image Transpose(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height);
void Transpose(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
               uint32_t startYOut, uint32_t width, uint32_t height);

// Nearest neighbour: output column i takes input column i * widthIn / widthOut (rounded
// down), rows alike.
Image Resize(const Image& in, uint32_t widthOut, uint32_t heightOut);
void Resize(const Image& in, Image& out);
Image Resize(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t widthIn, uint32_t heightIn,
             uint32_t widthOut, uint32_t heightOut);
void Resize(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t widthIn, uint32_t heightIn, Image& out,
            uint32_t startXOut, uint32_t startYOut, uint32_t widthOut, uint32_t heightOut);

// Bilinear rotation by `angle` radians of a grey image into one of its size, the input
// centre mapped onto the output centre. Output pixels whose source lies outside the
// input, or whose source square would need the last row or column, are 0.
void Rotate(const Image& in, double inCenterX, double inCenterY, Image& out, double outCenterX, double outCenterY,
            double angle);

// Sub-pixel translation of a grey region by (shiftX, shiftY) with bilinear weights in
// 1/16384 steps; output pixels whose source lies outside the input are 0.
Image Shift(const Image& in, double shiftX, double shiftY);
void Shift(const Image& in, Image& out, double shiftX, double shiftY);
Image Shift(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height, double shiftX,
            double shiftY);
void Shift(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut, uint32_t startYOut,
           uint32_t width, uint32_t height, double shiftX, double shiftY);

// ---- tone (image_function_tone.cpp) ----

// 255 - a, per byte.
Image Invert(const Image& in);
void Invert(const Image& in, Image& out);
Image Invert(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height);
void Invert(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
            uint32_t startYOut, uint32_t width, uint32_t height);

// table[a], per byte; the table has exactly 256 entries.
Image LookupTable(const Image& in, const std::vector<uint8_t>& table);
void LookupTable(const Image& in, Image& out, const std::vector<uint8_t>& table);
Image LookupTable(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& table);
void LookupTable(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                 uint32_t startYOut, uint32_t width, uint32_t height, const std::vector<uint8_t>& table);

// a * (v / 255)^gamma * 255, rounded, 255 where that reaches 256.
Image GammaCorrection(const Image& in, double a, double gamma);
void GammaCorrection(const Image& in, Image& out, double a, double gamma);
Image GammaCorrection(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height, double a,
                      double gamma);
void GammaCorrection(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                     uint32_t startYOut, uint32_t width, uint32_t height, double a, double gamma);

// Stretches the region's byte range [min, max] onto [0, 255].
Image Normalize(const Image& in);
void Normalize(const Image& in, Image& out);
Image Normalize(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height);
void Normalize(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
               uint32_t startYOut, uint32_t width, uint32_t height);

// ---- pixels and measurements (image_function_pixels.cpp) ----

// Form 2 makes `out` a deep copy of `in`; the region forms copy the region's bytes.
void Copy(const Image& in, Image& out);
Image Copy(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height);
void Copy(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut, uint32_t startYOut,
          uint32_t width, uint32_t height);

// The whole buffer, row padding included; nothing for an image without pixels.
void Fill(Image& image, uint8_t value);
void Fill(Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint8_t value);

uint8_t GetPixel(const Image& image, uint32_t x, uint32_t y);
void SetPixel(Image& image, uint32_t x, uint32_t y, uint8_t value);
// Every point is checked before the first is written.
void SetPixel(Image& image, const std::vector<uint32_t>& X, const std::vector<uint32_t>& Y, uint8_t value);

// Adds byte k of the region (rows top to bottom) to entry k; the vector has exactly one
// entry per byte. Sums wrap at 2^32.
void Accumulate(const Image& image, std::vector<uint32_t>& result);
void Accumulate(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                std::vector<uint32_t>& result);

// Sum of a grey region's pixels, wrapping at 2^32.
uint32_t Sum(const Image& image);
uint32_t Sum(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// `horizontal`: one sum per byte column over the rows; else one sum per row. Sums wrap
// at 2^32.
std::vector<uint32_t> ProjectionProfile(const Image& image, bool horizontal);
void ProjectionProfile(const Image& image, bool horizontal, std::vector<uint32_t>& projection);
std::vector<uint32_t> ProjectionProfile(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                        bool horizontal);
void ProjectionProfile(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, bool horizontal,
                       std::vector<uint32_t>& projection);

// Every byte of the two regions equal.
bool IsEqual(const Image& in1, const Image& in2);
bool IsEqual(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,
             uint32_t startY2, uint32_t width, uint32_t height);

// A grey region with at most two distinct values, whatever they are.
bool IsBinary(const Image& image);
bool IsBinary(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

}  // namespace Image_Function
