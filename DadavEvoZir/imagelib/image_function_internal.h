#pragma once
// What the units of Image_Function share and callers never see: the failure texts, the
// bound tests, pixel addressing and the per-byte loops.

#include "image_exception.h"
#include "image_template.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Image_Function_Internal {

typedef Bitmap_Image::Image Image;

const char* const badParameters = "Bad input parameters in image function";
const char* const notGrayScale =
    "Bad input parameters in image function: gray-scaled image has more than 1 color channels";
const char* const notRgb = "Bad input parameters in image function: colored image has different than 3 color channels";
const char* const colorCountsDiffer = "Color counts of images are different";

inline bool usable(const Image& image) {
    return !image.empty() && (image.colorCount() == 1 || image.colorCount() == 3);
}

// start + size <= limit, without the sum wrapping around.
inline bool fits(uint32_t start, uint32_t size, uint32_t limit) { return size <= limit && start <= limit - size; }

inline bool regionInside(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    return fits(x, width, image.width()) && fits(y, height, image.height());
}

inline bool mergeable(uint32_t byteWidth, uint32_t height, const Image& image) {
    return image.rowSize() == byteWidth && byteWidth < std::numeric_limits<uint32_t>::max() / height;
}

inline const uint8_t* pixelAt(const Image& image, uint32_t x, uint32_t y) {
    return image.data() + static_cast<size_t>(y) * image.rowSize() + static_cast<size_t>(x) * image.colorCount();
}

inline uint8_t* pixelAt(Image& image, uint32_t x, uint32_t y) {
    return image.data() + static_cast<size_t>(y) * image.rowSize() + static_cast<size_t>(x) * image.colorCount();
}

inline void requireEqualColorCounts(const Image& image1, const Image& image2) {
    if (image1.colorCount() != image2.colorCount()) throw imageException(colorCountsDiffer);
}

inline void requireEqualColorCounts(const Image& image1, const Image& image2, const Image& image3) {
    if (image1.colorCount() != image2.colorCount() || image1.colorCount() != image3.colorCount())
        throw imageException(colorCountsDiffer);
}

// The per-byte loops work on blocks of a fixed length copied into locals: a loop of
// known length over locals is vectorised at -O2 on every target without intrinsics and
// without the compiler having to prove that output and inputs do not overlap.
const size_t byteBlock = 32;

template <typename Op>
inline void perByte(const uint8_t* in, uint8_t* out, size_t count, Op op) {
    size_t i = 0;
    for (; i + byteBlock <= count; i += byteBlock) {
        uint8_t a[byteBlock], r[byteBlock];
        std::memcpy(a, in + i, byteBlock);
        for (size_t k = 0; k < byteBlock; ++k) r[k] = op(a[k]);
        std::memcpy(out + i, r, byteBlock);
    }
    for (; i < count; ++i) out[i] = op(in[i]);
}

template <typename Op>
inline void perByte(const uint8_t* in1, const uint8_t* in2, uint8_t* out, size_t count, Op op) {
    size_t i = 0;
    for (; i + byteBlock <= count; i += byteBlock) {
        uint8_t a[byteBlock], b[byteBlock], r[byteBlock];
        std::memcpy(a, in1 + i, byteBlock);
        std::memcpy(b, in2 + i, byteBlock);
        for (size_t k = 0; k < byteBlock; ++k) r[k] = op(a[k], b[k]);
        std::memcpy(out + i, r, byteBlock);
    }
    for (; i < count; ++i) out[i] = op(in1[i], in2[i]);
}

}  // namespace Image_Function_Internal
