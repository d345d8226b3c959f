/*
 * Supplies the shared wrappers that turn the short overloads of each image operation into a call
 * to its full region form. Each wrapper checks its inputs, creates an output of the needed size
 * and colour count when it returns one, and passes the request back through the given function
 * pointer, using origin 0, 0 and either the whole image or the requested area. Three templates
 * serve the one-input operations and three the two-input ones. Transposition, resizing, merging
 * and the vector results have their own bodies because their outputs are shaped differently. The
 * file also probes for SSE2 once at load time, lets function-table slots be tested and merged, and
 * picks a threshold from a 256-bin histogram by maximising the between-class variance.
 */
#include "image_function_helper.h"

#include "simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

using Image_Function::ParameterValidation;
typedef Bitmap_Image::Image Image;

// Colour count of a created output: a fixed count, or the first input's.
const uint8_t inputColorCount = 0;

// A zero colourCount means "take the input's count", so Copy and Invert keep a three-colour image
// three-colour. Conversions pass 1 or 3 explicitly.
uint8_t outputColorCount(uint8_t colorCount, const Image& in) {
    return colorCount == inputColorCount ? in.colorCount() : colorCount;
}

// The new image has the input's size, so the input alone is validated. Extra arguments such as a
// channel id, flags or a table are forwarded after the region, in the order of the Form4
// parameters.
template <typename TFn, typename... TArgs>
Image newOneInput(TFn fn, uint8_t colorCount, const Image& in, const TArgs&... args) {
    ParameterValidation(in);
    Image out = in.generate(in.width(), in.height(), outputColorCount(colorCount, in), 1);
    fn(in, 0, 0, out, 0, 0, out.width(), out.height(), args...);
    return out;
}

// The region passed on is the input's full size; whether out can hold it is left to the pair check
// and to fn's own checks.
template <typename TFn, typename... TArgs>
void intoOneInput(TFn fn, const Image& in, Image& out, const TArgs&... args) {
    ParameterValidation(in, out);
    fn(in, 0, 0, out, 0, 0, in.width(), in.height(), args...);
}

// Only the input region is checked. The created output is exactly width x height, and the region
// lands at its 0, 0.
template <typename TFn, typename... TArgs>
Image regionOneInput(TFn fn, uint8_t colorCount, const Image& in, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, const TArgs&... args) {
    ParameterValidation(in, x, y, width, height);
    Image out = in.generate(width, height, outputColorCount(colorCount, in), 1);
    fn(in, x, y, out, 0, 0, width, height, args...);
    return out;
}

// The output copies in1's size and colour count. twoInput's colour-count check then requires in2
// to match.
template <typename TFn>
Image newTwoInput(TFn fn, const Image& in1, const Image& in2) {
    ParameterValidation(in1, in2);
    Image out = in1.generate(in1.width(), in1.height(), in1.colorCount(), 1);
    fn(in1, 0, 0, in2, 0, 0, out, 0, 0, out.width(), out.height());
    return out;
}

// Unlike intoOneInput, the region here takes its size from out rather than from the inputs.
template <typename TFn>
void intoTwoInput(TFn fn, const Image& in1, const Image& in2, Image& out) {
    ParameterValidation(in1, in2, out);
    fn(in1, 0, 0, in2, 0, 0, out, 0, 0, out.width(), out.height());
}

template <typename TFn>
Image regionTwoInput(TFn fn, const Image& in1, uint32_t x1, uint32_t y1, const Image& in2, uint32_t x2, uint32_t y2,
                     uint32_t width, uint32_t height) {
    ParameterValidation(in1, x1, y1, in2, x2, y2, width, height);
    Image out = in1.generate(width, height, in1.colorCount(), 1);
    fn(in1, x1, y1, in2, x2, y2, out, 0, 0, width, height);
    return out;
}

// Leaf 1 is queried only when leaf 0 reports it exists. Bit 26 of EDX from leaf 1 is the SSE2
// flag. Builds for other architectures always report false.
bool probeSse2() {
#if defined(__x86_64__) || defined(__i386__)
    const unsigned int highestLeaf = __get_cpuid_max(0, nullptr);
    if (highestLeaf == 0) return false;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return (edx & (1u << 26)) != 0;
#else
    return false;
#endif
}

}  // namespace

// Probed while the library loads, before any request.
bool simd::isSseAvailable = probeSse2();

namespace Image_Function_Helper {

// The slot macro expands to one test per slot in declaration order, so index 0 is the first slot.
// Any index past the last slot falls through to false.
bool FunctionTableHolder::isSet(size_t index) const {
    size_t i = 0;
#define IMAGE_FUNCTION_TABLE_IS_SET(name, type) \
    if (i++ == index) return name != nullptr;
    IMAGE_FUNCTION_TABLE_SLOTS(IMAGE_FUNCTION_TABLE_IS_SET)
#undef IMAGE_FUNCTION_TABLE_IS_SET
    return false;
}

// An empty slot always takes other's entry, even a null one. A filled slot is replaced only when
// overwrite is set and other's entry is non-null, so a merge never empties a filled slot.
void FunctionTableHolder::merge(const FunctionTableHolder& other, bool overwrite) {
#define IMAGE_FUNCTION_TABLE_MERGE(name, type)   \
    if (name == nullptr)                         \
        name = other.name;                       \
    else if (other.name != nullptr && overwrite) \
        name = other.name;
    IMAGE_FUNCTION_TABLE_SLOTS(IMAGE_FUNCTION_TABLE_MERGE)
#undef IMAGE_FUNCTION_TABLE_MERGE
}

// ---- one-input operations ----

Image ConvertToGrayScale(FunctionTemplate::ConvertToGrayScaleForm4 fn, const Image& in) {
    // Grey conversion always creates a one-colour output of the input's size.
    return newOneInput(fn, 1, in);
}
void ConvertToGrayScale(FunctionTemplate::ConvertToGrayScaleForm4 fn, const Image& in, Image& out) {
    intoOneInput(fn, in, out);
}
Image ConvertToGrayScale(FunctionTemplate::ConvertToGrayScaleForm4 fn, const Image& in, uint32_t startXIn,
                         uint32_t startYIn, uint32_t width, uint32_t height) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height);
}

// RGB conversion creates a three-colour output, whatever the input's count.
Image ConvertToRgb(FunctionTemplate::ConvertToRgbForm4 fn, const Image& in) { return newOneInput(fn, 3, in); }
void ConvertToRgb(FunctionTemplate::ConvertToRgbForm4 fn, const Image& in, Image& out) { intoOneInput(fn, in, out); }
Image ConvertToRgb(FunctionTemplate::ConvertToRgbForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                   uint32_t width, uint32_t height) {
    return regionOneInput(fn, 3, in, startXIn, startYIn, width, height);
}

Image Copy(FunctionTemplate::CopyForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width,
           uint32_t height) {
    // Copy keeps the input's colour count by passing inputColorCount.
    return regionOneInput(fn, inputColorCount, in, startXIn, startYIn, width, height);
}

Image ExtractChannel(FunctionTemplate::ExtractChannelForm4 fn, const Image& in, uint8_t channelId) {
    return newOneInput(fn, 1, in, channelId);
}
void ExtractChannel(FunctionTemplate::ExtractChannelForm4 fn, const Image& in, Image& out, uint8_t channelId) {
    intoOneInput(fn, in, out, channelId);
}
Image ExtractChannel(FunctionTemplate::ExtractChannelForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                     uint32_t width, uint32_t height, uint8_t channelId) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height, channelId);
}

Image Flip(FunctionTemplate::FlipForm4 fn, const Image& in, bool horizontal, bool vertical) {
    // Flip, gamma, lookup, normalise, shift and threshold all create one-colour outputs here.
    return newOneInput(fn, 1, in, horizontal, vertical);
}
void Flip(FunctionTemplate::FlipForm4 fn, const Image& in, Image& out, bool horizontal, bool vertical) {
    intoOneInput(fn, in, out, horizontal, vertical);
}
Image Flip(FunctionTemplate::FlipForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width,
           uint32_t height, bool horizontal, bool vertical) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height, horizontal, vertical);
}

Image GammaCorrection(FunctionTemplate::GammaCorrectionForm4 fn, const Image& in, double a, double gamma) {
    return newOneInput(fn, 1, in, a, gamma);
}
void GammaCorrection(FunctionTemplate::GammaCorrectionForm4 fn, const Image& in, Image& out, double a, double gamma) {
    intoOneInput(fn, in, out, a, gamma);
}
Image GammaCorrection(FunctionTemplate::GammaCorrectionForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                      uint32_t width, uint32_t height, double a, double gamma) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height, a, gamma);
}

// Invert keeps the input's colour count, like Copy.
Image Invert(FunctionTemplate::InvertForm4 fn, const Image& in) { return newOneInput(fn, inputColorCount, in); }
void Invert(FunctionTemplate::InvertForm4 fn, const Image& in, Image& out) { intoOneInput(fn, in, out); }
Image Invert(FunctionTemplate::InvertForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width,
             uint32_t height) {
    return regionOneInput(fn, inputColorCount, in, startXIn, startYIn, width, height);
}

Image LookupTable(FunctionTemplate::LookupTableForm4 fn, const Image& in, const std::vector<uint8_t>& table) {
    return newOneInput(fn, 1, in, table);
}
void LookupTable(FunctionTemplate::LookupTableForm4 fn, const Image& in, Image& out,
                 const std::vector<uint8_t>& table) {
    intoOneInput(fn, in, out, table);
}
Image LookupTable(FunctionTemplate::LookupTableForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                  uint32_t width, uint32_t height, const std::vector<uint8_t>& table) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height, table);
}

Image Normalize(FunctionTemplate::NormalizeForm4 fn, const Image& in) { return newOneInput(fn, 1, in); }
void Normalize(FunctionTemplate::NormalizeForm4 fn, const Image& in, Image& out) { intoOneInput(fn, in, out); }
Image Normalize(FunctionTemplate::NormalizeForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                uint32_t width, uint32_t height) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height);
}

// The channel swap always creates a three-colour output.
Image RgbToBgr(FunctionTemplate::RgbToBgrForm4 fn, const Image& in) { return newOneInput(fn, 3, in); }
void RgbToBgr(FunctionTemplate::RgbToBgrForm4 fn, const Image& in, Image& out) { intoOneInput(fn, in, out); }
Image RgbToBgr(FunctionTemplate::RgbToBgrForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
               uint32_t width, uint32_t height) {
    return regionOneInput(fn, 3, in, startXIn, startYIn, width, height);
}

Image Shift(FunctionTemplate::ShiftForm4 fn, const Image& in, double shiftX, double shiftY) {
    return newOneInput(fn, 1, in, shiftX, shiftY);
}
void Shift(FunctionTemplate::ShiftForm4 fn, const Image& in, Image& out, double shiftX, double shiftY) {
    intoOneInput(fn, in, out, shiftX, shiftY);
}
Image Shift(FunctionTemplate::ShiftForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width,
            uint32_t height, double shiftX, double shiftY) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height, shiftX, shiftY);
}

Image Threshold(FunctionTemplate::ThresholdForm4 fn, const Image& in, uint8_t threshold) {
    return newOneInput(fn, 1, in, threshold);
}
void Threshold(FunctionTemplate::ThresholdForm4 fn, const Image& in, Image& out, uint8_t threshold) {
    intoOneInput(fn, in, out, threshold);
}
Image Threshold(FunctionTemplate::ThresholdForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                uint32_t width, uint32_t height, uint8_t threshold) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height, threshold);
}

Image Threshold(FunctionTemplate::ThresholdDoubleForm4 fn, const Image& in, uint8_t minThreshold,
                uint8_t maxThreshold) {
    return newOneInput(fn, 1, in, minThreshold, maxThreshold);
}
void Threshold(FunctionTemplate::ThresholdDoubleForm4 fn, const Image& in, Image& out, uint8_t minThreshold,
               uint8_t maxThreshold) {
    intoOneInput(fn, in, out, minThreshold, maxThreshold);
}
Image Threshold(FunctionTemplate::ThresholdDoubleForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                uint32_t width, uint32_t height, uint8_t minThreshold, uint8_t maxThreshold) {
    return regionOneInput(fn, 1, in, startXIn, startYIn, width, height, minThreshold, maxThreshold);
}

// The output of a transposition has the input's sides swapped, so only each image on
// its own is checked.
Image Transpose(FunctionTemplate::TransposeForm4 fn, const Image& in) {
    // The new output swaps the sides, so a 640 x 480 input gives a 480 x 640 output, always with
    // one colour.
    ParameterValidation(in);
    Image out = in.generate(in.height(), in.width(), 1, 1);
    fn(in, 0, 0, out, 0, 0, in.width(), in.height());
    return out;
}
// Each image is checked on its own; fn's full form then tests that out holds the swapped region.
void Transpose(FunctionTemplate::TransposeForm4 fn, const Image& in, Image& out) {
    ParameterValidation(in);
    ParameterValidation(out);
    fn(in, 0, 0, out, 0, 0, in.width(), in.height());
}
Image Transpose(FunctionTemplate::TransposeForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                uint32_t width, uint32_t height) {
    ParameterValidation(in, startXIn, startYIn, width, height);
    Image out = in.generate(height, width, 1, 1);
    fn(in, startXIn, startYIn, out, 0, 0, width, height);
    return out;
}

// Resizing takes any output size.
Image Resize(FunctionTemplate::ResizeForm4 fn, const Image& in, uint32_t widthOut, uint32_t heightOut) {
    // The output may be any size. The input and output areas go to fn independently, so fn alone
    // sets the scale.
    ParameterValidation(in);
    Image out = in.generate(widthOut, heightOut, 1, 1);
    fn(in, 0, 0, in.width(), in.height(), out, 0, 0, widthOut, heightOut);
    return out;
}
void Resize(FunctionTemplate::ResizeForm4 fn, const Image& in, Image& out) {
    ParameterValidation(in);
    ParameterValidation(out);
    fn(in, 0, 0, in.width(), in.height(), out, 0, 0, out.width(), out.height());
}
Image Resize(FunctionTemplate::ResizeForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t widthIn,
             uint32_t heightIn, uint32_t widthOut, uint32_t heightOut) {
    ParameterValidation(in, startXIn, startYIn, widthIn, heightIn);
    Image out = in.generate(widthOut, heightOut, 1, 1);
    fn(in, startXIn, startYIn, widthIn, heightIn, out, 0, 0, widthOut, heightOut);
    return out;
}

// ---- two-input operations ----

#define IMAGE_FUNCTION_HELPER_TWO_INPUT(name)                                                           \
    Image name(FunctionTemplate::name##Form4 fn, const Image& in1, const Image& in2) {                  \
        return newTwoInput(fn, in1, in2);                                                               \
    }                                                                                                   \
    void name(FunctionTemplate::name##Form4 fn, const Image& in1, const Image& in2, Image& out) {       \
        intoTwoInput(fn, in1, in2, out);                                                                \
    }                                                                                                   \
    Image name(FunctionTemplate::name##Form4 fn, const Image& in1, uint32_t startX1, uint32_t startY1,  \
               const Image& in2, uint32_t startX2, uint32_t startY2, uint32_t width, uint32_t height) { \
        return regionTwoInput(fn, in1, startX1, startY1, in2, startX2, startY2, width, height);         \
    }
// Each line expands the three short forms of one two-input operation. Each one needs a matching
// name##Form4 type.
IMAGE_FUNCTION_HELPER_TWO_INPUT(AbsoluteDifference)
IMAGE_FUNCTION_HELPER_TWO_INPUT(BitwiseAnd)
IMAGE_FUNCTION_HELPER_TWO_INPUT(BitwiseOr)
IMAGE_FUNCTION_HELPER_TWO_INPUT(BitwiseXor)
IMAGE_FUNCTION_HELPER_TWO_INPUT(Maximum)
IMAGE_FUNCTION_HELPER_TWO_INPUT(Minimum)
IMAGE_FUNCTION_HELPER_TWO_INPUT(Subtract)
#undef IMAGE_FUNCTION_HELPER_TWO_INPUT

// ---- three inputs ----

Image Merge(FunctionTemplate::MergeForm4 fn, const Image& in1, const Image& in2, const Image& in3) {
    // in1 sets the output size, and the output always has three colours.
    ParameterValidation(in1, in2, in3);
    Image out = in1.generate(in1.width(), in1.height(), 3, 1);
    fn(in1, 0, 0, in2, 0, 0, in3, 0, 0, out, 0, 0, out.width(), out.height());
    return out;
}
void Merge(FunctionTemplate::MergeForm4 fn, const Image& in1, const Image& in2, const Image& in3, Image& out) {
    ParameterValidation(in1, in2, in3);
    // Checking the output against in1 ties all four images to one size, since the region passed on
    // is out's full size.
    ParameterValidation(in1, out);
    fn(in1, 0, 0, in2, 0, 0, in3, 0, 0, out, 0, 0, out.width(), out.height());
}
Image Merge(FunctionTemplate::MergeForm4 fn, const Image& in1, uint32_t startXIn1, uint32_t startYIn1, const Image& in2,
            uint32_t startXIn2, uint32_t startYIn2, const Image& in3, uint32_t startXIn3, uint32_t startYIn3,
            uint32_t width, uint32_t height) {
    ParameterValidation(in1, startXIn1, startYIn1, in2, startXIn2, startYIn2, in3, startXIn3, startYIn3, width, height);
    Image out = in1.generate(width, height, 3, 1);
    fn(in1, startXIn1, startYIn1, in2, startXIn2, startYIn2, in3, startXIn3, startYIn3, out, 0, 0, width, height);
    return out;
}

// ---- vector results ----

void Accumulate(FunctionTemplate::AccumulateForm4 fn, const Image& image, std::vector<uint32_t>& result) {
    // The result vector is handed to fn as is; filling it is left to fn.
    ParameterValidation(image);
    fn(image, 0, 0, image.width(), image.height(), result);
}

// fn receives an empty vector and the whole image, and its result is returned.
std::vector<uint32_t> Histogram(FunctionTemplate::HistogramForm4 fn, const Image& image) {
    std::vector<uint32_t> histogram;
    fn(image, 0, 0, image.width(), image.height(), histogram);
    return histogram;
}
void Histogram(FunctionTemplate::HistogramForm4 fn, const Image& image, std::vector<uint32_t>& histogram) {
    ParameterValidation(image);
    fn(image, 0, 0, image.width(), image.height(), histogram);
}
std::vector<uint32_t> Histogram(FunctionTemplate::HistogramForm4 fn, const Image& image, uint32_t x, uint32_t y,
                                uint32_t width, uint32_t height) {
    ParameterValidation(image, x, y, width, height);
    std::vector<uint32_t> histogram;
    fn(image, x, y, width, height, histogram);
    return histogram;
}

// The image and the mask are checked as a pair, and the whole image size is used as the region for
// both.
std::vector<uint32_t> Histogram(FunctionTemplate::HistogramMaskForm4 fn, const Image& image, const Image& mask) {
    ParameterValidation(image, mask);
    std::vector<uint32_t> histogram;
    fn(image, 0, 0, mask, 0, 0, image.width(), image.height(), histogram);
    return histogram;
}
void Histogram(FunctionTemplate::HistogramMaskForm4 fn, const Image& image, const Image& mask,
               std::vector<uint32_t>& histogram) {
    ParameterValidation(image, mask);
    fn(image, 0, 0, mask, 0, 0, image.width(), image.height(), histogram);
}
std::vector<uint32_t> Histogram(FunctionTemplate::HistogramMaskForm4 fn, const Image& image, uint32_t x, uint32_t y,
                                const Image& mask, uint32_t maskX, uint32_t maskY, uint32_t width, uint32_t height) {
    ParameterValidation(image, x, y, mask, maskX, maskY, width, height);
    std::vector<uint32_t> histogram;
    fn(image, x, y, mask, maskX, maskY, width, height, histogram);
    return histogram;
}

std::vector<uint32_t> ProjectionProfile(FunctionTemplate::ProjectionProfileForm4 fn, const Image& image,
                                        bool horizontal) {
    // The image's whole area is passed, and fn alone decides the profile's direction and length.
    std::vector<uint32_t> projection;
    fn(image, 0, 0, image.width(), image.height(), horizontal, projection);
    return projection;
}
void ProjectionProfile(FunctionTemplate::ProjectionProfileForm4 fn, const Image& image, bool horizontal,
                       std::vector<uint32_t>& projection) {
    fn(image, 0, 0, image.width(), image.height(), horizontal, projection);
}
std::vector<uint32_t> ProjectionProfile(FunctionTemplate::ProjectionProfileForm4 fn, const Image& image, uint32_t x,
                                        uint32_t y, uint32_t width, uint32_t height, bool horizontal) {
    std::vector<uint32_t> projection;
    fn(image, x, y, width, height, horizontal, projection);
    return projection;
}

// ---- threshold selection ----

uint8_t GetThreshold(const std::vector<uint32_t>& histogram) {
    // Exactly one bin per byte value is required; any other size throws before anything is summed.
    if (histogram.size() != 256) throw imageException("Histogram size is not 256");

    // 64-bit sums: a 32-bit weighted sum overflows from about 16.8 megapixels of 255.
    uint64_t pixelCount = 0;
    uint64_t valueSum = 0;
    for (size_t i = 0; i < 256; ++i) {
        pixelCount += histogram[i];
        valueSum += static_cast<uint64_t>(i) * histogram[i];
    }
    // With every pixel in bin 0 there is nothing to separate, so 0 is returned. This also covers
    // an all-zero histogram, where both sides are 0.
    if (pixelCount == histogram[0]) return 0;

    // Starting below any real variance lets the first valid split win even at variance 0, as when
    // both class means are equal.
    double bestVariance = -1.0;
    uint8_t threshold = 0;
    uint64_t lowerCount = 0;
    uint64_t lowerSum = 0;
    // Candidate i puts bins 0 to i in the lower class. The loop stops once the upper class would
    // be empty, so m1 never divides by zero, and it skips splits whose lower class is still empty.
    for (size_t i = 0; i < 256; ++i) {
        lowerCount += histogram[i];
        lowerSum += static_cast<uint64_t>(i) * histogram[i];
        if (lowerCount == pixelCount) break;
        if (lowerCount == 0) continue;

        const double w = static_cast<double>(lowerCount) / static_cast<double>(pixelCount);
        const double m0 = static_cast<double>(lowerSum) / static_cast<double>(lowerCount);
        const double m1 = static_cast<double>(valueSum - lowerSum) / static_cast<double>(pixelCount - lowerCount);
        const double d = m0 - m1;
        // Example: half the pixels at 0 and half at 200. At i = 0, w = 0.5, m0 = 0, m1 = 200, so
        // the variance is 0.25 * 40000 = 10000. Every i up to 199 gives the same value, and the
        // loop stops at 200.
        const double variance = (1 - w) * w * (d * d);
        // Strict comparison keeps the lowest of equal maxima, so the example above returns 0.
        if (variance > bestVariance) {
            bestVariance = variance;
            threshold = static_cast<uint8_t>(i);
        }
    }
    return threshold;
}

}  // namespace Image_Function_Helper
