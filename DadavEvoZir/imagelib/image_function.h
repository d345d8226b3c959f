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

}  // namespace Image_Function
