// Conversions between grey and three-colour images, channel extraction, merging and
// splitting.
#include "image_function.h"

#include "image_function_helper.h"
#include "image_function_internal.h"

namespace {

using namespace Image_Function_Internal;
namespace Helper = Image_Function_Helper;
namespace Form4 = Image_Function_Helper::FunctionTemplate;

}  // namespace

namespace Image_Function {

// ---- ConvertToGrayScale ----

Image ConvertToGrayScale(const Image& in) {
    // The cast picks the full region overload from the overload set. The helper creates a
    // one-colour output of the input's size and calls back into it.
    return Helper::ConvertToGrayScale(static_cast<Form4::ConvertToGrayScaleForm4>(ConvertToGrayScale), in);
}

void ConvertToGrayScale(const Image& in, Image& out) {
    Helper::ConvertToGrayScale(static_cast<Form4::ConvertToGrayScaleForm4>(ConvertToGrayScale), in, out);
}

// The helper creates a width x height grey output and converts the input region into it at 0, 0.
Image ConvertToGrayScale(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height) {
    return Helper::ConvertToGrayScale(static_cast<Form4::ConvertToGrayScaleForm4>(ConvertToGrayScale), in, startXIn,
                                      startYIn, width, height);
}

void ConvertToGrayScale(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                        uint32_t startYOut, uint32_t width, uint32_t height) {
    // Only the output's colour count is checked here; the input's count decides which path runs
    // below.
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    VerifyGrayScaleImage(out);

    // A grey input needs no conversion, so the region is copied unchanged.
    if (in.colorCount() == 1) {
        Copy(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
        return;
    }

    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize()) {
        const uint8_t* pixel = inY;
        // Each grey byte is the plain mean of the three channel bytes, summed in 32 bits so that
        // 765 does not wrap before the division: 10, 20 and 31 give 61 / 3 = 20, truncated.
        for (uint32_t i = 0; i < width; ++i, pixel += 3)
            outY[i] = static_cast<uint8_t>((static_cast<uint32_t>(pixel[0]) + pixel[1] + pixel[2]) / 3);
    }
}

// ---- ConvertToRgb ----

Image ConvertToRgb(const Image& in) {
    // The helper creates a three-colour output of the input's size and calls back into the full
    // region form.
    return Helper::ConvertToRgb(static_cast<Form4::ConvertToRgbForm4>(ConvertToRgb), in);
}

void ConvertToRgb(const Image& in, Image& out) {
    Helper::ConvertToRgb(static_cast<Form4::ConvertToRgbForm4>(ConvertToRgb), in, out);
}

Image ConvertToRgb(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height) {
    return Helper::ConvertToRgb(static_cast<Form4::ConvertToRgbForm4>(ConvertToRgb), in, startXIn, startYIn, width,
                                height);
}

void ConvertToRgb(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                  uint32_t startYOut, uint32_t width, uint32_t height) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    VerifyRGBImage(out);

    // A three-colour input is copied as is.
    if (in.colorCount() == 3) {
        Copy(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
        return;
    }

    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize()) {
        // Each grey byte is written to all three channels of its output pixel, so 77 becomes 77,
        // 77, 77.
        uint8_t* pixel = outY;
        for (uint32_t i = 0; i < width; ++i, pixel += 3) pixel[0] = pixel[1] = pixel[2] = inY[i];
    }
}

// ---- RgbToBgr ----

Image RgbToBgr(const Image& in) { return Helper::RgbToBgr(static_cast<Form4::RgbToBgrForm4>(RgbToBgr), in); }

void RgbToBgr(const Image& in, Image& out) {
    Helper::RgbToBgr(static_cast<Form4::RgbToBgrForm4>(RgbToBgr), in, out);
}

Image RgbToBgr(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height) {
    return Helper::RgbToBgr(static_cast<Form4::RgbToBgrForm4>(RgbToBgr), in, startXIn, startYIn, width, height);
}

void RgbToBgr(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
              uint32_t startYOut, uint32_t width, uint32_t height) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    // Both images must have three colours; each pixel's bytes 0 and 2 trade places, and byte 1
    // stays.
    VerifyRGBImage(in, out);

    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize()) {
        const uint8_t* source = inY;
        uint8_t* target = outY;
        for (uint32_t i = 0; i < width; ++i, source += 3, target += 3) {
            // Through locals, so that a call with the output on the input swaps correctly.
            const uint8_t first = source[0], second = source[1], third = source[2];
            target[0] = third;
            target[1] = second;
            target[2] = first;
        }
    }
}

// ---- ExtractChannel ----

Image ExtractChannel(const Image& in, uint8_t channelId) {
    // channelId is forwarded unchanged, and the helper creates a grey output of the input's size.
    return Helper::ExtractChannel(static_cast<Form4::ExtractChannelForm4>(ExtractChannel), in, channelId);
}

void ExtractChannel(const Image& in, Image& out, uint8_t channelId) {
    Helper::ExtractChannel(static_cast<Form4::ExtractChannelForm4>(ExtractChannel), in, out, channelId);
}

Image ExtractChannel(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height,
                     uint8_t channelId) {
    return Helper::ExtractChannel(static_cast<Form4::ExtractChannelForm4>(ExtractChannel), in, startXIn, startYIn,
                                  width, height, channelId);
}

void ExtractChannel(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                    uint32_t startYOut, uint32_t width, uint32_t height, uint8_t channelId) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    VerifyGrayScaleImage(out);
    // Channel IDs count from 0, so a three-colour input accepts 0 to 2 and a grey one only 0.
    if (channelId >= in.colorCount())
        throw imageException("Channel ID for color image is greater than channel count in input image");

    // The start pointer is offset by channelId once and then steps by the colour count, so the
    // same channel of each pixel is read: for channel 1 of a three-colour row, bytes 1, 4, 7 and
    // so on.
    const uint32_t step = in.colorCount();
    const uint8_t* inY = pixelAt(in, startXIn, startYIn) + channelId;
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize()) {
        const uint8_t* source = inY;
        for (uint32_t i = 0; i < width; ++i, source += step) outY[i] = *source;
    }
}

// ---- Merge ----

Image Merge(const Image& in1, const Image& in2, const Image& in3) {
    // The helper creates a three-colour output sized like in1.
    return Helper::Merge(static_cast<Form4::MergeForm4>(Merge), in1, in2, in3);
}

void Merge(const Image& in1, const Image& in2, const Image& in3, Image& out) {
    Helper::Merge(static_cast<Form4::MergeForm4>(Merge), in1, in2, in3, out);
}

Image Merge(const Image& in1, uint32_t startXIn1, uint32_t startYIn1, const Image& in2, uint32_t startXIn2,
            uint32_t startYIn2, const Image& in3, uint32_t startXIn3, uint32_t startYIn3, uint32_t width,
            uint32_t height) {
    return Helper::Merge(static_cast<Form4::MergeForm4>(Merge), in1, startXIn1, startYIn1, in2, startXIn2, startYIn2,
                         in3, startXIn3, startYIn3, width, height);
}

void Merge(const Image& in1, uint32_t startXIn1, uint32_t startYIn1, const Image& in2, uint32_t startXIn2,
           uint32_t startYIn2, const Image& in3, uint32_t startXIn3, uint32_t startYIn3, Image& out,
           uint32_t startXOut, uint32_t startYOut, uint32_t width, uint32_t height) {
    // The three inputs are checked together over one region and the output on its own, since the
    // output has a different colour count.
    ParameterValidation(in1, startXIn1, startYIn1, in2, startXIn2, startYIn2, in3, startXIn3, startYIn3, width, height);
    ParameterValidation(out, startXOut, startYOut, width, height);
    VerifyGrayScaleImage(in1, in2, in3);
    VerifyRGBImage(out);

    const uint8_t* in1Y = pixelAt(in1, startXIn1, startYIn1);
    const uint8_t* in2Y = pixelAt(in2, startXIn2, startYIn2);
    const uint8_t* in3Y = pixelAt(in3, startXIn3, startYIn3);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height;
         ++row, in1Y += in1.rowSize(), in2Y += in2.rowSize(), in3Y += in3.rowSize(), outY += out.rowSize()) {
        uint8_t* pixel = outY;
        // in1 becomes channel 0, in2 channel 1 and in3 channel 2 of each output pixel.
        for (uint32_t i = 0; i < width; ++i, pixel += 3) {
            pixel[0] = in1Y[i];
            pixel[1] = in2Y[i];
            pixel[2] = in3Y[i];
        }
    }
}

// ---- Split ----

void Split(const Image& in, Image& out1, Image& out2, Image& out3) {
    // in is checked against out1 and the three outputs against one another; then the whole input
    // area is split, starting from 0, 0 everywhere.
    ParameterValidation(in, out1);
    ParameterValidation(out1, out2, out3);
    Split(in, 0, 0, out1, 0, 0, out2, 0, 0, out3, 0, 0, in.width(), in.height());
}

void Split(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out1, uint32_t startXOut1,
           uint32_t startYOut1, Image& out2, uint32_t startXOut2, uint32_t startYOut2, Image& out3,
           uint32_t startXOut3, uint32_t startYOut3, uint32_t width, uint32_t height) {
    // The input and the outputs are checked separately, since the input has three colours and each
    // output has one.
    ParameterValidation(in, startXIn, startYIn, width, height);
    ParameterValidation(out1, startXOut1, startYOut1, out2, startXOut2, startYOut2, out3, startXOut3, startYOut3, width,
                        height);
    VerifyRGBImage(in);
    VerifyGrayScaleImage(out1, out2, out3);

    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* out1Y = pixelAt(out1, startXOut1, startYOut1);
    uint8_t* out2Y = pixelAt(out2, startXOut2, startYOut2);
    uint8_t* out3Y = pixelAt(out3, startXOut3, startYOut3);
    for (uint32_t row = 0; row < height;
         ++row, inY += in.rowSize(), out1Y += out1.rowSize(), out2Y += out2.rowSize(), out3Y += out3.rowSize()) {
        const uint8_t* pixel = inY;
        // Channel 0 goes to out1, channel 1 to out2 and channel 2 to out3, the reverse of Merge.
        for (uint32_t i = 0; i < width; ++i, pixel += 3) {
            out1Y[i] = pixel[0];
            out2Y[i] = pixel[1];
            out3Y[i] = pixel[2];
        }
    }
}

}  // namespace Image_Function
