/*
 * Per image operation, this header declares up to three calling shapes, each taking as its first
 * argument the region form that does the pixel work. The shapes are a whole image returning a new
 * output, a whole image written into a caller's output, and a region returning a new output. The
 * FunctionTemplate signatures fix one parameter order for those region forms: input image and
 * origin, then output image and origin, then the shared width and height, then any
 * operation-specific values. FunctionTableHolder keeps one image type's region forms as nullable
 * pointers generated from IMAGE_FUNCTION_TABLE_SLOTS, so member order and table order come from
 * one list. Its merge method combines two such tables slot by slot.
 */
#pragma once

#include "image_function.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The checking layer between the convenience forms of Image_Function and the one region
// form per operation that computes. Each overload takes that region form as its first
// argument, checks the images and regions of its calling shape, creates the output where
// the shape returns one, and calls the region form. Nothing is created before every
// check has passed; an output created for a call that throws is released on the way out.
namespace Image_Function_Helper {

// Every declaration below uses this alias, so the helpers work on exactly the image type of
// Bitmap_Image and on no other.
typedef Bitmap_Image::Image Image;

// Signatures of the region forms.
namespace FunctionTemplate {
// Each of the three images has its own origin, but one width and height apply to all three
// regions. Input and output regions are therefore always the same size, for example a 10 by 5
// region at (0, 0) in in1, at (3, 4) in in2 and at (0, 0) in out.
typedef void (*TwoInput)(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,
                         uint32_t startY2, Image& out, uint32_t startXOut, uint32_t startYOut, uint32_t width,
                         uint32_t height);
// One width and height cover both regions while the origins are separate, so a region can be read
// from one place and written anywhere inside a larger output.
typedef void (*OneInput)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                         uint32_t startYOut, uint32_t width, uint32_t height);

// The alias lets the slot list name each operation by its own type even though the seven two-input
// operations share the TwoInput signature.
typedef TwoInput AbsoluteDifferenceForm4;
// Has no output image: the caller's vector is the only result, and the region is given by one
// origin and size.
typedef void (*AccumulateForm4)(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                std::vector<uint32_t>& result);
typedef TwoInput BitwiseAndForm4;
typedef TwoInput BitwiseOrForm4;
typedef TwoInput BitwiseXorForm4;
// Colour conversion uses the plain one-input signature, so any difference in channel count between
// in and out is not visible in the parameters.
typedef OneInput ConvertToGrayScaleForm4;
typedef OneInput ConvertToRgbForm4;
typedef OneInput CopyForm4;
// channelId comes after the region, so the same width and height describe both the read region and
// the written region.
typedef void (*ExtractChannelForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out,
                                    uint32_t startXOut, uint32_t startYOut, uint32_t width, uint32_t height,
                                    uint8_t channelId);
// Works in place on a single non-const image, which is why there is only one origin and no input
// image.
typedef void (*FillForm4)(Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint8_t value);
// The two flags are independent: true for both flips along both axes, and false for both still
// passes the region through this form.
typedef void (*FlipForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                          uint32_t startYOut, uint32_t width, uint32_t height, bool horizontal, bool vertical);
// a and gamma are passed straight through as doubles; the signature puts no range on them.
typedef void (*GammaCorrectionForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out,
                                     uint32_t startXOut, uint32_t startYOut, uint32_t width, uint32_t height, double a,
                                     double gamma);
// Reads one value at (x, y) and returns it as a byte; there is no region and no output image.
typedef uint8_t (*GetPixelForm4)(const Image& image, uint32_t x, uint32_t y);
typedef void (*HistogramForm4)(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                               std::vector<uint32_t>& histogram);
// This form has no slot in the function table, so it can only reach the helpers as an explicit
// argument. The mask has its own origin but shares width and height with the image region.
typedef void (*HistogramMaskForm4)(const Image& image, uint32_t x, uint32_t y, const Image& mask, uint32_t maskX,
                                   uint32_t maskY, uint32_t width, uint32_t height, std::vector<uint32_t>& histogram);
typedef OneInput InvertForm4;
// Compares two equally sized regions and returns the answer instead of writing an image.
typedef bool (*IsEqualForm4)(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,
                             uint32_t startY2, uint32_t width, uint32_t height);
// The table is taken by const reference, so the helpers pass the caller's vector on to the region
// form.
typedef void (*LookupTableForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                                 uint32_t startYOut, uint32_t width, uint32_t height,
                                 const std::vector<uint8_t>& table);
typedef TwoInput MaximumForm4;
// Three inputs, each with its own origin, feed one output region. All four regions share width and
// height.
typedef void (*MergeForm4)(const Image& in1, uint32_t startXIn1, uint32_t startYIn1, const Image& in2,
                           uint32_t startXIn2, uint32_t startYIn2, const Image& in3, uint32_t startXIn3,
                           uint32_t startYIn3, Image& out, uint32_t startXOut, uint32_t startYOut, uint32_t width,
                           uint32_t height);
typedef TwoInput MinimumForm4;
typedef OneInput NormalizeForm4;
// The horizontal flag comes before the result vector here, while the helpers take it after the
// region.
typedef void (*ProjectionProfileForm4)(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                       bool horizontal, std::vector<uint32_t>& projection);
// This is the only region form with separate input and output sizes: a widthIn by heightIn region
// is mapped to a widthOut by heightOut region, for example 100 by 50 to 25 by 10.
typedef void (*ResizeForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t widthIn, uint32_t heightIn,
                            Image& out, uint32_t startXOut, uint32_t startYOut, uint32_t widthOut, uint32_t heightOut);
typedef OneInput RgbToBgrForm4;
typedef void (*SetPixelForm4)(Image& image, uint32_t x, uint32_t y, uint8_t value);
// Coordinates arrive as two vectors, X and Y, and one value serves every listed position.
typedef void (*SetPixel2Form4)(Image& image, const std::vector<uint32_t>& X, const std::vector<uint32_t>& Y,
                               uint8_t value);
// The shifts are doubles, so they are not limited to whole pixels by the signature.
typedef void (*ShiftForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                           uint32_t startYOut, uint32_t width, uint32_t height, double shiftX, double shiftY);
// The reverse of Merge's shape: one input region is written to three outputs, each with its own
// origin and all the same size.
typedef void (*SplitForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out1, uint32_t startXOut1,
                           uint32_t startYOut1, Image& out2, uint32_t startXOut2, uint32_t startYOut2, Image& out3,
                           uint32_t startXOut3, uint32_t startYOut3, uint32_t width, uint32_t height);
typedef TwoInput SubtractForm4;
// The result comes back as a 32-bit count rather than through a vector or image.
typedef uint32_t (*SumForm4)(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
typedef void (*ThresholdForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                               uint32_t startYOut, uint32_t width, uint32_t height, uint8_t threshold);
// Two levels replace the single threshold, in the order minThreshold then maxThreshold.
typedef void (*ThresholdDoubleForm4)(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out,
                                     uint32_t startXOut, uint32_t startYOut, uint32_t width, uint32_t height,
                                     uint8_t minThreshold, uint8_t maxThreshold);
// Uses OneInput, whose single width and height apply to both regions, even though transposing
// swaps the axes of the data.
typedef OneInput TransposeForm4;
}  // namespace FunctionTemplate

// The slots of the function table, in table order: X(member, type).
#define IMAGE_FUNCTION_TABLE_SLOTS(X)              \
    X(AbsoluteDifference, AbsoluteDifferenceForm4) \
    X(Accumulate, AccumulateForm4)                 \
    X(BitwiseAnd, BitwiseAndForm4)                 \
    X(BitwiseOr, BitwiseOrForm4)                   \
    X(BitwiseXor, BitwiseXorForm4)                 \
    X(ConvertToGrayScale, ConvertToGrayScaleForm4) \
    X(ConvertToRgb, ConvertToRgbForm4)             \
    X(Copy, CopyForm4)                             \
    X(ExtractChannel, ExtractChannelForm4)         \
    X(Fill, FillForm4)                             \
    X(Flip, FlipForm4)                             \
    X(GammaCorrection, GammaCorrectionForm4)       \
    X(GetPixel, GetPixelForm4)                     \
    X(Histogram, HistogramForm4)                   \
    X(Invert, InvertForm4)                         \
    X(IsEqual, IsEqualForm4)                       \
    X(LookupTable, LookupTableForm4)               \
    X(Maximum, MaximumForm4)                       \
    X(Merge, MergeForm4)                           \
    X(Minimum, MinimumForm4)                       \
    X(Normalize, NormalizeForm4)                   \
    X(ProjectionProfile, ProjectionProfileForm4)   \
    X(Resize, ResizeForm4)                         \
    X(RgbToBgr, RgbToBgrForm4)                     \
    X(SetPixel, SetPixelForm4)                     \
    X(SetPixel2, SetPixel2Form4)                   \
    X(Shift, ShiftForm4)                           \
    X(Split, SplitForm4)                           \
    X(Subtract, SubtractForm4)                     \
    X(Sum, SumForm4)                               \
    X(Threshold, ThresholdForm4)                   \
    X(ThresholdDouble, ThresholdDoubleForm4)       \
    X(Transpose, TransposeForm4)

// One image type's table of region forms; a null slot is an operation the type lacks.
struct FunctionTableHolder {
// Each slot becomes a pointer member set to nullptr, so a default-constructed holder lists no
// operations. The list has 33 entries and slotCount is a literal, so adding or removing a slot
// means changing slotCount to match.
#define IMAGE_FUNCTION_TABLE_MEMBER(name, type) FunctionTemplate::type name = nullptr;
    IMAGE_FUNCTION_TABLE_SLOTS(IMAGE_FUNCTION_TABLE_MEMBER)
#undef IMAGE_FUNCTION_TABLE_MEMBER

    static constexpr size_t slotCount = 33;

    // Whether slot `index` (table order) is set; false past the last slot.
    bool isSet(size_t index) const;

    // Slot-by-slot merge: an empty slot here takes `other`'s (even an empty one); a set
    // slot is replaced only by a set slot of `other` and only when `overwrite` is true.
    void merge(const FunctionTableHolder& other, bool overwrite);
};

// ---- one-input operations ----
Image ConvertToGrayScale(FunctionTemplate::ConvertToGrayScaleForm4 fn, const Image& in);
// This into-out shape creates nothing: the caller's out receives fn's result over the whole of in,
// so out must already exist.
void ConvertToGrayScale(FunctionTemplate::ConvertToGrayScaleForm4 fn, const Image& in, Image& out);
// The region shape reads only the width by height block starting at (startXIn, startYIn) and
// returns a newly created image.
Image ConvertToGrayScale(FunctionTemplate::ConvertToGrayScaleForm4 fn, const Image& in, uint32_t startXIn,
                         uint32_t startYIn, uint32_t width, uint32_t height);

Image ConvertToRgb(FunctionTemplate::ConvertToRgbForm4 fn, const Image& in);
void ConvertToRgb(FunctionTemplate::ConvertToRgbForm4 fn, const Image& in, Image& out);
Image ConvertToRgb(FunctionTemplate::ConvertToRgbForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                   uint32_t width, uint32_t height);

// Copy has only the region shape among these helpers; the other one-input operations here also
// have whole-image shapes.
Image Copy(FunctionTemplate::CopyForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width,
           uint32_t height);

// channelId stays last in all three ExtractChannel shapes, matching its place in the region form.
Image ExtractChannel(FunctionTemplate::ExtractChannelForm4 fn, const Image& in, uint8_t channelId);
void ExtractChannel(FunctionTemplate::ExtractChannelForm4 fn, const Image& in, Image& out, uint8_t channelId);
Image ExtractChannel(FunctionTemplate::ExtractChannelForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                     uint32_t width, uint32_t height, uint8_t channelId);

// Both flip flags are passed through unchanged by each shape, after the image and region
// arguments.
Image Flip(FunctionTemplate::FlipForm4 fn, const Image& in, bool horizontal, bool vertical);
void Flip(FunctionTemplate::FlipForm4 fn, const Image& in, Image& out, bool horizontal, bool vertical);
Image Flip(FunctionTemplate::FlipForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width,
           uint32_t height, bool horizontal, bool vertical);

// a and gamma reach fn unchanged in every shape; the helpers add no parameters of their own.
Image GammaCorrection(FunctionTemplate::GammaCorrectionForm4 fn, const Image& in, double a, double gamma);
void GammaCorrection(FunctionTemplate::GammaCorrectionForm4 fn, const Image& in, Image& out, double a, double gamma);
Image GammaCorrection(FunctionTemplate::GammaCorrectionForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                      uint32_t width, uint32_t height, double a, double gamma);

Image Invert(FunctionTemplate::InvertForm4 fn, const Image& in);
void Invert(FunctionTemplate::InvertForm4 fn, const Image& in, Image& out);
Image Invert(FunctionTemplate::InvertForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width,
             uint32_t height);

// In all three shapes the table is the caller's vector, taken by reference and not copied by the
// signature.
Image LookupTable(FunctionTemplate::LookupTableForm4 fn, const Image& in, const std::vector<uint8_t>& table);
void LookupTable(FunctionTemplate::LookupTableForm4 fn, const Image& in, Image& out, const std::vector<uint8_t>& table);
Image LookupTable(FunctionTemplate::LookupTableForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                  uint32_t width, uint32_t height, const std::vector<uint8_t>& table);

Image Normalize(FunctionTemplate::NormalizeForm4 fn, const Image& in);
void Normalize(FunctionTemplate::NormalizeForm4 fn, const Image& in, Image& out);
Image Normalize(FunctionTemplate::NormalizeForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                uint32_t width, uint32_t height);

Image RgbToBgr(FunctionTemplate::RgbToBgrForm4 fn, const Image& in);
void RgbToBgr(FunctionTemplate::RgbToBgrForm4 fn, const Image& in, Image& out);
Image RgbToBgr(FunctionTemplate::RgbToBgrForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
               uint32_t width, uint32_t height);

Image Shift(FunctionTemplate::ShiftForm4 fn, const Image& in, double shiftX, double shiftY);
void Shift(FunctionTemplate::ShiftForm4 fn, const Image& in, Image& out, double shiftX, double shiftY);
Image Shift(FunctionTemplate::ShiftForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width,
            uint32_t height, double shiftX, double shiftY);

// Threshold is overloaded on fn's type. A ThresholdForm4 pointer picks these single-level shapes,
// and a ThresholdDoubleForm4 pointer picks the two-level shapes below.
Image Threshold(FunctionTemplate::ThresholdForm4 fn, const Image& in, uint8_t threshold);
void Threshold(FunctionTemplate::ThresholdForm4 fn, const Image& in, Image& out, uint8_t threshold);
Image Threshold(FunctionTemplate::ThresholdForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                uint32_t width, uint32_t height, uint8_t threshold);

// These shapes take minThreshold and maxThreshold in the same order as ThresholdDoubleForm4.
Image Threshold(FunctionTemplate::ThresholdDoubleForm4 fn, const Image& in, uint8_t minThreshold, uint8_t maxThreshold);
void Threshold(FunctionTemplate::ThresholdDoubleForm4 fn, const Image& in, Image& out, uint8_t minThreshold,
               uint8_t maxThreshold);
Image Threshold(FunctionTemplate::ThresholdDoubleForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                uint32_t width, uint32_t height, uint8_t minThreshold, uint8_t maxThreshold);

// In the region shape below, width and height name the input region; the swapped axes are a matter
// for the region form.
Image Transpose(FunctionTemplate::TransposeForm4 fn, const Image& in);
void Transpose(FunctionTemplate::TransposeForm4 fn, const Image& in, Image& out);
Image Transpose(FunctionTemplate::TransposeForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn,
                uint32_t width, uint32_t height);

// The whole-image shape needs widthOut and heightOut, because in's own size does not settle the
// output size for a resize.
Image Resize(FunctionTemplate::ResizeForm4 fn, const Image& in, uint32_t widthOut, uint32_t heightOut);
// Takes no sizes at all, so the sizes passed to fn can come only from in and out.
void Resize(FunctionTemplate::ResizeForm4 fn, const Image& in, Image& out);
// The region shape carries both sizes: widthIn by heightIn is read at (startXIn, startYIn), and
// the returned image is built for widthOut by heightOut.
Image Resize(FunctionTemplate::ResizeForm4 fn, const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t widthIn,
             uint32_t heightIn, uint32_t widthOut, uint32_t heightOut);

// ---- two-input operations ----
#define IMAGE_FUNCTION_HELPER_TWO_INPUT(name)                                                          \
    Image name(FunctionTemplate::name##Form4 fn, const Image& in1, const Image& in2);                  \
    void name(FunctionTemplate::name##Form4 fn, const Image& in1, const Image& in2, Image& out);       \
    Image name(FunctionTemplate::name##Form4 fn, const Image& in1, uint32_t startX1, uint32_t startY1, \
               const Image& in2, uint32_t startX2, uint32_t startY2, uint32_t width, uint32_t height);
// Each use expands to the three shapes for one TwoInput operation. In the region shape, both
// inputs have their own origin but share one width and height, for example a 4 by 4 block at (2,
// 2) in in1 and at (0, 0) in in2.
IMAGE_FUNCTION_HELPER_TWO_INPUT(AbsoluteDifference)
IMAGE_FUNCTION_HELPER_TWO_INPUT(BitwiseAnd)
IMAGE_FUNCTION_HELPER_TWO_INPUT(BitwiseOr)
IMAGE_FUNCTION_HELPER_TWO_INPUT(BitwiseXor)
IMAGE_FUNCTION_HELPER_TWO_INPUT(Maximum)
IMAGE_FUNCTION_HELPER_TWO_INPUT(Minimum)
IMAGE_FUNCTION_HELPER_TWO_INPUT(Subtract)
#undef IMAGE_FUNCTION_HELPER_TWO_INPUT

// ---- three inputs into one three-colour image ----
Image Merge(FunctionTemplate::MergeForm4 fn, const Image& in1, const Image& in2, const Image& in3);
// The into-out Merge writes three whole inputs into the caller's out, which must already exist.
void Merge(FunctionTemplate::MergeForm4 fn, const Image& in1, const Image& in2, const Image& in3, Image& out);
// Each input's origin is given next to that input, and one width and height, given last, serve all
// three inputs and the output.
Image Merge(FunctionTemplate::MergeForm4 fn, const Image& in1, uint32_t startXIn1, uint32_t startYIn1, const Image& in2,
            uint32_t startXIn2, uint32_t startYIn2, const Image& in3, uint32_t startXIn3, uint32_t startYIn3,
            uint32_t width, uint32_t height);

// ---- vector results ----
void Accumulate(FunctionTemplate::AccumulateForm4 fn, const Image& image, std::vector<uint32_t>& result);

// Returns the histogram of the whole image as a new vector.
std::vector<uint32_t> Histogram(FunctionTemplate::HistogramForm4 fn, const Image& image);
// Fills the caller's vector instead of returning one, which lets a vector be reused across calls.
void Histogram(FunctionTemplate::HistogramForm4 fn, const Image& image, std::vector<uint32_t>& histogram);
// The region shape returns the histogram of the width by height block at (x, y) only.
std::vector<uint32_t> Histogram(FunctionTemplate::HistogramForm4 fn, const Image& image, uint32_t x, uint32_t y,
                                uint32_t width, uint32_t height);

// These overloads are chosen by the HistogramMaskForm4 type of fn and take the mask image in
// addition to the image.
std::vector<uint32_t> Histogram(FunctionTemplate::HistogramMaskForm4 fn, const Image& image, const Image& mask);
void Histogram(FunctionTemplate::HistogramMaskForm4 fn, const Image& image, const Image& mask,
               std::vector<uint32_t>& histogram);
// The mask's origin (maskX, maskY) is separate from the image's origin (x, y), while width and
// height are shared by both blocks.
std::vector<uint32_t> Histogram(FunctionTemplate::HistogramMaskForm4 fn, const Image& image, uint32_t x, uint32_t y,
                                const Image& mask, uint32_t maskX, uint32_t maskY, uint32_t width, uint32_t height);

// Unlike the region form, the helper shapes put horizontal after the image and region and before
// any output vector.
std::vector<uint32_t> ProjectionProfile(FunctionTemplate::ProjectionProfileForm4 fn, const Image& image,
                                        bool horizontal);
// Fills the caller's projection vector for the whole image.
void ProjectionProfile(FunctionTemplate::ProjectionProfileForm4 fn, const Image& image, bool horizontal,
                       std::vector<uint32_t>& projection);
// The region shape returns the profile of the width by height block at (x, y) as a new vector.
std::vector<uint32_t> ProjectionProfile(FunctionTemplate::ProjectionProfileForm4 fn, const Image& image, uint32_t x,
                                        uint32_t y, uint32_t width, uint32_t height, bool horizontal);

// The between-class-variance threshold (Otsu 1979) of a 256-entry histogram: the level
// t that maximises w0 * w1 * (m0 - m1)^2 for the classes [0, t] and [t + 1, 255], the
// lowest such level on ties. 0 when every counted pixel is 0 or no level splits the
// histogram. Sums are exact 64-bit integers.
uint8_t GetThreshold(const std::vector<uint32_t>& histogram);

}  // namespace Image_Function_Helper
