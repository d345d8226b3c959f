// Tone operations: inversion, lookup tables, gamma correction and normalisation. Gamma
// and normalisation build a 256-entry table once and make one lookup pass.
#include "image_function.h"

#include "image_function_helper.h"
#include "image_function_internal.h"

#include <cmath>
#include <cstring>

namespace {

using namespace Image_Function_Internal;
namespace Helper = Image_Function_Helper;
namespace Form4 = Image_Function_Helper::FunctionTemplate;

struct InvertOp {
    // This maps 0 to 255 and 100 to 155; the result stays in 0..255, so the cast never truncates.
    uint8_t operator()(uint8_t a) const { return static_cast<uint8_t>(255 - a); }
};

// Widens [minimum, maximum] to the bytes of `data`; blocks of locals vectorise.
void byteRange(const uint8_t* data, size_t count, uint8_t& minimum, uint8_t& maximum) {
    size_t i = 0;
    for (; i + byteBlock <= count; i += byteBlock) {
        uint8_t block[byteBlock];
        std::memcpy(block, data + i, byteBlock);
        // Starting from the current bounds lets successive rows widen one shared range.
        uint8_t low = minimum, high = maximum;
        for (size_t k = 0; k < byteBlock; ++k) {
            low = block[k] < low ? block[k] : low;
            high = block[k] > high ? block[k] : high;
        }
        minimum = low;
        maximum = high;
    }
    for (; i < count; ++i) {
        if (data[i] < minimum) minimum = data[i];
        if (data[i] > maximum) maximum = data[i];
    }
}

}  // namespace

namespace Image_Function {

// ---- Invert ----

Image Invert(const Image& in) { return Helper::Invert(static_cast<Form4::InvertForm4>(Invert), in); }

void Invert(const Image& in, Image& out) { Helper::Invert(static_cast<Form4::InvertForm4>(Invert), in, out); }

Image Invert(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height) {
    return Helper::Invert(static_cast<Form4::InvertForm4>(Invert), in, startXIn, startYIn, width, height);
}

void Invert(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut, uint32_t startYOut,
            uint32_t width, uint32_t height) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    requireEqualColorCounts(in, out);

    uint32_t byteWidth = width * in.colorCount();
    OptimiseRoi(byteWidth, height, in, out);

    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    // Rows are inverted one at a time because only byteWidth bytes of each row belong to the
    // region.
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize())
        perByte(inY, outY, byteWidth, InvertOp());
}

// ---- LookupTable ----

Image LookupTable(const Image& in, const std::vector<uint8_t>& table) {
    return Helper::LookupTable(static_cast<Form4::LookupTableForm4>(LookupTable), in, table);
}

void LookupTable(const Image& in, Image& out, const std::vector<uint8_t>& table) {
    Helper::LookupTable(static_cast<Form4::LookupTableForm4>(LookupTable), in, out, table);
}

Image LookupTable(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& table) {
    return Helper::LookupTable(static_cast<Form4::LookupTableForm4>(LookupTable), in, startXIn, startYIn, width,
                               height, table);
}

void LookupTable(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                 uint32_t startYOut, uint32_t width, uint32_t height, const std::vector<uint8_t>& table) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    // With exactly 256 entries, every byte value is a valid index into the table.
    if (table.size() != 256) throw imageException("Lookup table size is not equal to 256");
    requireEqualColorCounts(in, out);

    uint32_t byteWidth = width * in.colorCount();
    OptimiseRoi(byteWidth, height, in, out);

    const uint8_t* lookup = table.data();
    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    uint8_t* outY = pixelAt(out, startXOut, startYOut);
    for (uint32_t row = 0; row < height; ++row, inY += in.rowSize(), outY += out.rowSize()) {
        // Each output byte is the table entry at the input byte, so the table is applied per
        // channel byte.
        for (uint32_t i = 0; i < byteWidth; ++i) outY[i] = lookup[inY[i]];
    }
}

// ---- GammaCorrection ----

Image GammaCorrection(const Image& in, double a, double gamma) {
    return Helper::GammaCorrection(static_cast<Form4::GammaCorrectionForm4>(GammaCorrection), in, a, gamma);
}

void GammaCorrection(const Image& in, Image& out, double a, double gamma) {
    Helper::GammaCorrection(static_cast<Form4::GammaCorrectionForm4>(GammaCorrection), in, out, a, gamma);
}

Image GammaCorrection(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height, double a,
                      double gamma) {
    return Helper::GammaCorrection(static_cast<Form4::GammaCorrectionForm4>(GammaCorrection), in, startXIn, startYIn,
                                   width, height, a, gamma);
}

void GammaCorrection(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
                     uint32_t startYOut, uint32_t width, uint32_t height, double a, double gamma) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    // Negative values are rejected here, but NaN passes, because comparisons with NaN are false.
    if (a < 0 || gamma < 0) throw imageException("Gamma correction parameters are invalid");

    // An entry whose value reaches 256 (or is NaN) keeps 255, so no out-of-range double is
    // ever converted.
    std::vector<uint8_t> table(256, 255);
    for (int i = 0; i < 256; ++i) {
        // The + 0.5 turns the truncating cast below into rounding. For a = 1, gamma = 0.5 and i =
        // 64: sqrt(64/255) * 255 is about 127.75, and + 0.5 gives 128.25, stored as 128.
        const double value = a * std::pow(i / 255.0, gamma) * 255.0 + 0.5;
        // With a = 2, i = 255 gives 510.5, so that entry keeps 255.
        if (value < 256) table[i] = static_cast<uint8_t>(value);
    }
    // LookupTable validates the regions again and checks that the colour counts match.
    LookupTable(in, startXIn, startYIn, out, startXOut, startYOut, width, height, table);
}

// ---- Normalize ----

Image Normalize(const Image& in) { return Helper::Normalize(static_cast<Form4::NormalizeForm4>(Normalize), in); }

void Normalize(const Image& in, Image& out) { Helper::Normalize(static_cast<Form4::NormalizeForm4>(Normalize), in, out); }

Image Normalize(const Image& in, uint32_t startXIn, uint32_t startYIn, uint32_t width, uint32_t height) {
    return Helper::Normalize(static_cast<Form4::NormalizeForm4>(Normalize), in, startXIn, startYIn, width, height);
}

void Normalize(const Image& in, uint32_t startXIn, uint32_t startYIn, Image& out, uint32_t startXOut,
               uint32_t startYOut, uint32_t width, uint32_t height) {
    ParameterValidation(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
    requireEqualColorCounts(in, out);

    uint32_t byteWidth = width * in.colorCount();
    uint32_t rows = height;
    // rows, not height, goes to OptimiseRoi, so height stays as given for the later Copy or
    // LookupTable call.
    OptimiseRoi(byteWidth, rows, in, out);

    // These bounds are inverted at the start, so the first byte read sets both of them.
    uint8_t minimum = 255, maximum = 0;
    const uint8_t* inY = pixelAt(in, startXIn, startYIn);
    for (uint32_t row = 0; row < rows; ++row, inY += in.rowSize()) byteRange(inY, byteWidth, minimum, maximum);

    // A flat region would divide by zero below, and a region that already spans 0..255 would map
    // to itself, so both cases are plain copies.
    if (maximum == minimum || (minimum == 0 && maximum == 255)) {
        Copy(in, startXIn, startYIn, out, startXOut, startYOut, width, height);
        return;
    }

    // Entries outside [minimum, maximum] are never looked up; they keep the low 8 bits of
    // the same expression, which stays well inside int.
    const double scale = 255.0 / (maximum - minimum);
    std::vector<uint8_t> table(256);
    // With minimum 50 and maximum 150, the scale is 2.55: 50 maps to 0, 100 gives 127.5 + 0.5 and
    // so 128, and 150 gives 255.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(static_cast<int>((i - minimum) * scale + 0.5) & 0xFF);
    LookupTable(in, startXIn, startYIn, out, startXOut, startYOut, width, height, table);
}

}  // namespace Image_Function
