// Flipping, transposing, nearest-neighbour scaling, bilinear rotation and sub-pixel
// shifting of grey images.
#include "image_function.h"

#include "image_function_helper.h"
#include "image_function_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace Image_Function_Internal;
namespace Helper = Image_Function_Helper;
namespace Form4 = Image_Function_Helper::FunctionTemplate;

// Shift weights are fixed point with 14 fractional bits, so that the inner loop is
// integer only and four weights of at most 16384 times 255 stay far below 2^32.
const uint32_t shiftOne = 16384;
const uint32_t shiftHalf = 8192;
const int shiftBits = 14;

uint32_t shiftWeight(double weight) { return static_cast<uint32_t>(weight * shiftOne + 0.5); }

// These operations read pixels of the input after they have written pixels of the
// output, so an output on the input's own pixels would read its own results: such a
// call works from a copy of the input instead.
bool samePixels(const Image& in, const Image& out) { return in.data() == out.data(); }

}  // namespace

namespace Image_Function {

// ---- Flip ----

Image Flip(const Image& in, bool horizontal, bool vertical) {
    return Helper::Flip(static_cast<Form4::FlipForm4>(Flip), in, horizontal, vertical);
}

void Flip(const Image& in, Image& out, bool horizontal, bool vertical) {
    Helper::Flip(static_cast<Form4::FlipForm4>(Flip), in, out, horizontal, vertical);
}

Image Flip(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height, bool horizontal,
           bool vertical) {
    return Helper::Flip(static_cast<Form4::FlipForm4>(Flip), in, startXIn, startYIn, width, height, horizontal,
                        vertical);
}

void Flip(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut, uint32_t startYOut,
          uint32_t width, uint32_t height, bool horizontal, bool vertical) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    VerifyGrayScaleImage(in, out);

    if (!horizontal && !vertical) {
        Copy(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
        return;
    }
    if (samePixels(in, out)) {
        const Image source(in);
        Flip(source, startXIn, startYIn, out, startXOut, startYOut, width, height, horizontal, vertical);
        return;
    }

    for (uint32_t j = 0; j < height; ++j) {
        const uint8_t* source = pixelAt(in, startXIn, startYIn + j);
        uint8_t* target = pixelAt(out, startXOut, startYOut + (vertical ? height - 1 - j : j));
        if (horizontal) {
            for (uint32_t i = 0; i < width; ++i) target[width - 1 - i] = source[i];
        } else {
            std::memcpy(target, source, width);
        }
    }
}

// ---- Transpose ----

Image Transpose(const Image& in) { return Helper::Transpose(static_cast<Form4::TransposeForm4>(Transpose), in); }

void Transpose(const Image& in, Image& out) {
    Helper::Transpose(static_cast<Form4::TransposeForm4>(Transpose), in, out);
}

Image Transpose(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height) {
    return Helper::Transpose(static_cast<Form4::TransposeForm4>(Transpose), in, startXIn, startYIn, width, height);
}

void Transpose(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
               uint32_t startYOut, uint32_t width, uint32_t height) {
    ParameterValidation(in, startXIn, startYIn, width, height);
    // The output region is height x width.
    if (!usable(out) || !fits(startXOut, height, out.width()) || !fits(startYOut, width, out.height()))
        throw imageException(badParameters);
    VerifyGrayScaleImage(in, out);
    if (samePixels(in, out)) {
        const Image source(in);
        Transpose(source, startXIn, startYIn, out, startXOut, startYOut, width, height);
        return;
    }

    // Tiles keep the rows read and the rows written of one tile in the cache together.
    const uint32_t tile = 32;
    for (uint32_t tileY = 0; tileY < height; tileY += tile) {
        const uint32_t endY = std::min(height, tileY + tile);
        for (uint32_t tileX = 0; tileX < width; tileX += tile) {
            const uint32_t endX = std::min(width, tileX + tile);
            for (uint32_t j = tileY; j < endY; ++j) {
                const uint8_t* source = pixelAt(in, startXIn, startYIn + j);
                uint8_t* target = pixelAt(out, startXOut + j, startYOut);
                for (uint32_t i = tileX; i < endX; ++i) target[static_cast<size_t>(i) * out.rowSize()] = source[i];
            }
        }
    }
}

// ---- Resize ----

Image Resize(const Image& in, uint32_t widthOut, uint32_t heightOut) {
    return Helper::Resize(static_cast<Form4::ResizeForm4>(Resize), in, widthOut, heightOut);
}

void Resize(const Image& in, Image& out) { Helper::Resize(static_cast<Form4::ResizeForm4>(Resize), in, out); }

Image Resize(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t widthIn, uint32_t heightIn,
             uint32_t widthOut, uint32_t heightOut) {
    return Helper::Resize(static_cast<Form4::ResizeForm4>(Resize), in, startXIn, startYIn, widthIn, heightIn, widthOut,
                          heightOut);
}

void Resize(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t widthIn, uint32_t heightIn, Image& out,
            uint32_t startXOut, uint32_t startYOut, uint32_t widthOut, uint32_t heightOut) {
    ParameterValidation(in, startXIn, startYIn, widthIn, heightIn);
    ParameterValidation(out, startXOut, startYOut, widthOut, heightOut);
    VerifyGrayScaleImage(in, out);

    // i * widthIn passes 32 bits from 65536 x 65536 on; the quotient is below widthIn.
    std::vector<uint32_t> columns(widthOut);
    for (uint32_t i = 0; i < widthOut; ++i)
        columns[i] = static_cast<uint32_t>(static_cast<uint64_t>(i) * widthIn / widthOut);

    for (uint32_t j = 0; j < heightOut; ++j) {
        const uint32_t sourceRow = static_cast<uint32_t>(static_cast<uint64_t>(j) * heightIn / heightOut);
        const uint8_t* source = pixelAt(in, startXIn, startYIn + sourceRow);
        uint8_t* target = pixelAt(out, startXOut, startYOut + j);
        for (uint32_t i = 0; i < widthOut; ++i) target[i] = source[columns[i]];
    }
}

// ---- Rotate ----

void Rotate(const Image& in, double inCenterX, double inCenterY, Image& out, double outCenterX, double outCenterY,
            double angle) {
    ParameterValidation(in, out);
    VerifyGrayScaleImage(in, out);
    if (samePixels(in, out)) {
        const Image source(in);
        Rotate(source, inCenterX, inCenterY, out, outCenterX, outCenterY, angle);
        return;
    }

    const double s = std::sin(angle);
    const double c = std::cos(angle);
    // The source square of (sx, sy) needs the next column and row, so the last ones are
    // never a top-left corner. The bounds are tested in double before any conversion,
    // so a NaN or a huge position gives 0 instead of an undefined integer.
    const double lastX = static_cast<double>(in.width()) - 1.0;
    const double lastY = static_cast<double>(in.height()) - 1.0;
    const size_t rowSize = in.rowSize();

    for (uint32_t y = 0; y < out.height(); ++y) {
        uint8_t* target = pixelAt(out, 0, y);
        const double rowY = static_cast<double>(y) - outCenterY;
        for (uint32_t x = 0; x < out.width(); ++x) {
            const double columnX = static_cast<double>(x) - outCenterX;
            const double sx = inCenterX + columnX * c + rowY * s;
            const double sy = inCenterY - columnX * s + rowY * c;
            if (!(sx >= 0.0 && sy >= 0.0 && sx < lastX && sy < lastY)) {
                target[x] = 0;
                continue;
            }
            const uint32_t x0 = static_cast<uint32_t>(sx);
            const uint32_t y0 = static_cast<uint32_t>(sy);
            const double dx = sx - x0;
            const double dy = sy - y0;
            const uint8_t* p = in.data() + y0 * rowSize + x0;
            const double value = p[0] * (1 - dx) * (1 - dy) + p[1] * dx * (1 - dy) + p[rowSize] * (1 - dx) * dy +
                                 p[rowSize + 1] * dx * dy + 0.5;
            target[x] = static_cast<uint8_t>(value);
        }
    }
}

// ---- Shift ----

Image Shift(const Image& in, double shiftX, double shiftY) {
    return Helper::Shift(static_cast<Form4::ShiftForm4>(Shift), in, shiftX, shiftY);
}

void Shift(const Image& in, Image& out, double shiftX, double shiftY) {
    Helper::Shift(static_cast<Form4::ShiftForm4>(Shift), in, out, shiftX, shiftY);
}

Image Shift(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height, double shiftX,
            double shiftY) {
    return Helper::Shift(static_cast<Form4::ShiftForm4>(Shift), in, startXIn, startYIn, width, height, shiftX, shiftY);
}

void Shift(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut, uint32_t startYOut,
           uint32_t width, uint32_t height, double shiftX, double shiftY) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    VerifyGrayScaleImage(in, out);
    // Written so that a NaN shift fails as well.
    if (!(std::fabs(shiftX) <= width - 1.0) || !(std::fabs(shiftY) <= height - 1.0))
        throw imageException("Shift value by value bigger than ROI");
    if (samePixels(in, out)) {
        const Image source(in);
        Shift(source, startXIn, startYIn, out, startXOut, startYOut, width, height, shiftX, shiftY);
        return;
    }

    // Output pixel (i, j) blends the source square whose top-left corner is
    // (startXIn + i + offX, startYIn + j + offY), offX = -ceil(shiftX).
    const double truncX = std::trunc(shiftX);
    const double truncY = std::trunc(shiftY);
    const int64_t offX = -static_cast<int64_t>(truncX) - (shiftX - truncX > 0 ? 1 : 0);
    const int64_t offY = -static_cast<int64_t>(truncY) - (shiftY - truncY > 0 ? 1 : 0);
    double fX = shiftX - truncX;
    if (fX < 0) fX += 1;
    if (shiftX == truncX) fX = 1;
    double fY = shiftY - truncY;
    if (fY < 0) fY += 1;
    if (shiftY == truncY) fY = 1;

    const uint32_t wTopLeft = shiftWeight(fX * fY);
    const uint32_t wBottomLeft = shiftWeight(fX * (1 - fY));
    const uint32_t wTopRight = shiftWeight((1 - fX) * fY);
    const uint32_t wBottomRight = shiftWeight((1 - fX) * (1 - fY));

    // Bands of the output region whose source square leaves the input, in signed
    // arithmetic and cut to the region: a region away from the input's edges has none.
    const int64_t x = startXIn, y = startYIn, w = width, h = height;
    const int64_t inWidth = in.width(), inHeight = in.height();
    const int64_t left = std::min(w, offX < 0 ? std::max<int64_t>(0, -offX - x) : 0);
    const int64_t right = std::min(w - left, offX > 0 ? std::max<int64_t>(0, x + w + offX - (inWidth - 1)) : 0);
    const int64_t top = std::min(h, offY < 0 ? std::max<int64_t>(0, -offY - y) : 0);
    const int64_t bottom = std::min(h - top, offY > 0 ? std::max<int64_t>(0, y + h + offY - (inHeight - 1)) : 0);

    // With offX = 0 (offY = 0) a region at the input's right (bottom) edge has its last
    // column's right neighbours (last row's lower neighbours) outside the input; they
    // count as 0, like the bands, and are never read.
    const int64_t firstColumn = left;
    const int64_t endColumn = w - right;
    const bool lastColumnAtEdge = endColumn > firstColumn && x + (endColumn - 1) + offX + 1 >= inWidth;
    const int64_t endFullColumn = lastColumnAtEdge ? endColumn - 1 : endColumn;

    for (int64_t j = 0; j < h; ++j) {
        uint8_t* target = pixelAt(out, startXOut, startYOut + static_cast<uint32_t>(j));
        if (j < top || j >= h - bottom) {
            std::memset(target, 0, width);
            continue;
        }
        std::memset(target, 0, static_cast<size_t>(firstColumn));
        std::memset(target + endColumn, 0, static_cast<size_t>(right));

        const int64_t sourceY = y + j + offY;
        const bool hasBelow = sourceY + 1 < inHeight;
        const uint8_t* upper = in.data() + static_cast<size_t>(sourceY) * in.rowSize();
        const uint8_t* lower = hasBelow ? upper + in.rowSize() : upper;
        const uint32_t wBL = hasBelow ? wBottomLeft : 0;
        const uint32_t wBR = hasBelow ? wBottomRight : 0;

        for (int64_t i = firstColumn; i < endFullColumn; ++i) {
            const size_t sourceX = static_cast<size_t>(x + i + offX);
            const uint32_t value = upper[sourceX] * wTopLeft + lower[sourceX] * wBL + upper[sourceX + 1] * wTopRight +
                                   lower[sourceX + 1] * wBR + shiftHalf;
            target[i] = static_cast<uint8_t>(value >> shiftBits);
        }
        if (lastColumnAtEdge) {
            const size_t sourceX = static_cast<size_t>(x + endFullColumn + offX);
            const uint32_t value = upper[sourceX] * wTopLeft + lower[sourceX] * wBL + shiftHalf;
            target[endFullColumn] = static_cast<uint8_t>(value >> shiftBits);
        }
    }
}

}  // namespace Image_Function
