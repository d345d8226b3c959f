#pragma once

#include "image_function_helper.h"
#include "image_template.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// The registry of image types: one table of image functions per type, conversion
// functions between types and one sample image per type. The 8-bit type 0 registers its
// table while the library loads; the library itself always calls its functions directly.
class ImageTypeManager {
public:
    typedef void (*ConvertFunction)(const Bitmap_Image::Image& in, Bitmap_Image::Image& out);

    static ImageTypeManager& instance();

    // Stores a copy of `table`, or merges it slot by slot into the stored one (see
    // FunctionTableHolder::merge).
    void setFunctionTable(uint8_t type, const Image_Function_Helper::FunctionTableHolder& table,
                          bool overwrite = false);
    const Image_Function_Helper::FunctionTableHolder& functionTable(uint8_t type) const;

    // Registers `fn` as the conversion from `in`'s type to `out`'s and keeps an empty image
    // of each of the two types as that type's sample.
    void setConvertFunction(ConvertFunction fn, const Bitmap_Image::Image& in, const Bitmap_Image::Image& out);
    ConvertFunction convert(uint8_t typeIn, uint8_t typeOut) const;

    // A deep copy of the sample image of `type`.
    Bitmap_Image::Image image(uint8_t type) const;

    // The types that have a function table, ascending.
    std::vector<uint8_t> imageTypes() const;

    void enableIntertypeConversion(bool enable) { intertypeConversionEnabled_ = enable; }
    bool isIntertypeConversionEnabled() const { return intertypeConversionEnabled_; }

private:
    ImageTypeManager() = default;
    ImageTypeManager(const ImageTypeManager&) = delete;
    ImageTypeManager& operator=(const ImageTypeManager&) = delete;

    std::map<uint8_t, Image_Function_Helper::FunctionTableHolder> functionTables_;
    std::map<std::pair<uint8_t, uint8_t>, ConvertFunction> convertFunctions_;
    std::map<uint8_t, Bitmap_Image::Image> images_;
    bool intertypeConversionEnabled_ = false;
};
