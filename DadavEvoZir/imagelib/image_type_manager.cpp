/*
 * Keeps one process-wide registry, reached through instance(), that maps a type to its function
 * table, an ordered pair of types to a conversion function, and a type to a one-pixel sample
 * image; each lookup throws imageException for an unregistered key.
 */
#include "image_type_manager.h"

ImageTypeManager& ImageTypeManager::instance() {
    // Built on the first call; every later call returns the same object.
    static ImageTypeManager manager;
    return manager;
}

void ImageTypeManager::setFunctionTable(uint8_t type, const Image_Function_Helper::FunctionTableHolder& table,
                                        bool overwrite) {
    auto found = functionTables_.find(type);
    // The first table for a type is copied in; later ones are merged into it, passing overwrite on
    // to merge.
    if (found == functionTables_.end())
        functionTables_.emplace(type, table);
    else
        found->second.merge(table, overwrite);
}

const Image_Function_Helper::FunctionTableHolder& ImageTypeManager::functionTable(uint8_t type) const {
    auto found = functionTables_.find(type);
    if (found == functionTables_.end()) throw imageException("Function table is not initialised");
    return found->second;
}

void ImageTypeManager::setConvertFunction(ConvertFunction fn, const Bitmap_Image::Image& in,
                                          const Bitmap_Image::Image& out) {
    if (in.type() == out.type()) throw imageException("Cannot register same type images for intertype copy");

    // Both samples are made before anything is stored, so a failure leaves the registry
    // as it was.
    Bitmap_Image::Image sampleIn = in.generate(0, 0, 1, 1);
    Bitmap_Image::Image sampleOut = out.generate(0, 0, 1, 1);

    // Keyed by the ordered pair, so registering A to B does not register B to A.
    convertFunctions_[std::make_pair(in.type(), out.type())] = fn;
    // emplace leaves an existing key untouched, so the old sample is erased first to let the new
    // one replace it.
    images_.erase(in.type());
    images_.emplace(in.type(), std::move(sampleIn));
    images_.erase(out.type());
    images_.emplace(out.type(), std::move(sampleOut));
}

ImageTypeManager::ConvertFunction ImageTypeManager::convert(uint8_t typeIn, uint8_t typeOut) const {
    auto found = convertFunctions_.find(std::make_pair(typeIn, typeOut));
    if (found == convertFunctions_.end())
        throw imageException("Copy function between different image types is not registered");
    return found->second;
}

Bitmap_Image::Image ImageTypeManager::image(uint8_t type) const {
    auto found = images_.find(type);
    if (found == images_.end()) throw imageException("Image is not registered");
    return Bitmap_Image::Image(found->second);
}

std::vector<uint8_t> ImageTypeManager::imageTypes() const {
    std::vector<uint8_t> types;
    // Only types with a function table are listed; a type known just from a conversion sample is
    // not.
    for (const auto& entry : functionTables_) types.push_back(entry.first);
    return types;
}
