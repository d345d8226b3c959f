// Arithmetic and bitwise operations of two images, byte by byte.
#include "image_function.h"

#include "image_function_helper.h"
#include "image_function_internal.h"

namespace {

using namespace Image_Function_Internal;

// The one body of every two-input operation: checks, row merging, then `op` on each
// byte pair of the regions.
template <typename Op>
void twoInput(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,
              uint32_t startY2, Image& out, uint32_t startXOut, uint32_t startYOut, uint32_t width, uint32_t height,
              Op op) {
    // Both checks run before any pixel pointer is formed.
    Image_Function::ParameterValidation(in1, startX1, startY1, in2, startX2, startY2, out, startXOut, startYOut, width,
                                        height);
    // The byte width below comes from in1 alone, so in2 and out must hold the same number of bytes
    // per pixel for their rows to be walked at that width.
    requireEqualColorCounts(in1, in2, out);

    // The operations work on bytes, not pixels: a width of 10 on a three-colour image gives 30
    // bytes per row, and each channel is combined on its own.
    uint32_t byteWidth = width * in1.colorCount();
    // Row merging may rewrite byteWidth and height, which is why the loop below uses their values
    // after this call rather than width and height.
    Image_Function::OptimiseRoi(byteWidth, height, in1, in2, out);

    // Each image starts at its own origin and then advances by its own rowSize, so regions in
    // images of different widths line up row by row.
    const uint8_t* row1 = pixelAt(in1, startX1, startY1);
    const uint8_t* row2 = pixelAt(in2, startX2, startY2);
    uint8_t* rowOut = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height;
         ++row, row1 += in1.rowSize(), row2 += in2.rowSize(), rowOut += out.rowSize())
        perByte(row1, row2, rowOut, byteWidth, op);
}

// The comparison comes first so the unsigned subtraction never wraps: 10 and 250 give 240 in
// either order.
struct AbsoluteDifferenceOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return static_cast<uint8_t>(a > b ? a - b : b - a); }
};
struct BitwiseAndOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return static_cast<uint8_t>(a & b); }
};
struct BitwiseOrOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return static_cast<uint8_t>(a | b); }
};
struct BitwiseXorOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return static_cast<uint8_t>(a ^ b); }
};
struct MaximumOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return a > b ? a : b; }
};
struct MinimumOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return a < b ? a : b; }
};
// Saturates at zero instead of wrapping: 10 - 250 gives 0, and 250 - 10 gives 240.
struct SubtractOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return static_cast<uint8_t>(a >= b ? a - b : 0); }
};

}  // namespace

namespace Image_Function {

// Expands the four public overloads of one operation. The first three pass their own name, cast to
// the name##Form4 pointer type, to pick the full region overload from the overload set. The helper
// then creates or checks the output and calls back into that fourth overload, which runs twoInput
// with the name##Op functor. Each name therefore needs a name##Op struct above and a helper entry.
#define IMAGE_FUNCTION_TWO_INPUT(name)                                                                             \
    Image name(const Image& in1, const Image& in2) {                                                               \
        return Image_Function_Helper::name(static_cast<Image_Function_Helper::FunctionTemplate::name##Form4>(name), \
                                           in1, in2);                                                              \
    }                                                                                                              \
    void name(const Image& in1, const Image& in2, Image& out) {                                                    \
        Image_Function_Helper::name(static_cast<Image_Function_Helper::FunctionTemplate::name##Form4>(name), in1,   \
                                    in2, out);                                                                     \
    }                                                                                                              \
    Image name(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,            \
               uint32_t startY2, uint32_t width, uint32_t height) {                                                \
        return Image_Function_Helper::name(static_cast<Image_Function_Helper::FunctionTemplate::name##Form4>(name), \
                                           in1, startX1, startY1, in2, startX2, startY2, width, height);           \
    }                                                                                                              \
    void name(const Image& in1, uint32_t startX1, uint32_t startY1, const Image& in2, uint32_t startX2,             \
              uint32_t startY2, Image& out, uint32_t startXOut, uint32_t startYOut, uint32_t width,                \
              uint32_t height) {                                                                                   \
        twoInput(in1, startX1, startY1, in2, startX2, startY2, out, startXOut, startYOut, width, height,           \
                 name##Op());                                                                                      \
    }
// Each expansion needs a matching name##Op functor above and a helper function of the same name.
IMAGE_FUNCTION_TWO_INPUT(AbsoluteDifference)
IMAGE_FUNCTION_TWO_INPUT(BitwiseAnd)
IMAGE_FUNCTION_TWO_INPUT(BitwiseOr)
IMAGE_FUNCTION_TWO_INPUT(BitwiseXor)
IMAGE_FUNCTION_TWO_INPUT(Maximum)
IMAGE_FUNCTION_TWO_INPUT(Minimum)
IMAGE_FUNCTION_TWO_INPUT(Subtract)
#undef IMAGE_FUNCTION_TWO_INPUT

}  // namespace Image_Function
