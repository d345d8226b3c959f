#pragma once
// Small helpers for the tests of the 8-bit image library: the text an operation fails
// with, and an image's stored bytes.

#include "image_exception.h"
#include "image_template.h"

#include "ScopedState.h"

#include <cstddef>
#include <string>

namespace testsupport {

// The library's failures are told apart by their text alone, so tests compare that text;
// a call that succeeds reads as "<nothing thrown>".
template <typename F>
std::string thrownText(F f) {
    try {
        f();
    } catch (const imageException& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// Every stored byte of an image, row padding included, so that a change to any of them
// shows; empty for an image without pixels.
inline std::string allBytes(const Bitmap_Image::Image& image) {
    if (image.empty()) return std::string();
    return std::string(reinterpret_cast<const char*>(image.data()),
                       static_cast<std::size_t>(image.rowSize()) * image.height());
}

// One image type's entries in the process-wide memory table, set while the guard lives
// (declare it before the first image of the type); the entries there before come back.
class ScopedMemoryFunctions {
public:
    typedef Bitmap_Image::Image::FunctionFacade Facade;
    ScopedMemoryFunctions(uint8_t type, Facade::AllocateFunction allocate, Facade::DeallocateFunction deallocate,
                          Facade::CopyFunction copy, Facade::SetFunction set)
        : allocate_(Facade::instance().allocate[type], allocate),
          deallocate_(Facade::instance().deallocate[type], deallocate),
          copy_(Facade::instance().copy[type], copy),
          set_(Facade::instance().set[type], set) {}

private:
    ScopedValue<Facade::AllocateFunction> allocate_;
    ScopedValue<Facade::DeallocateFunction> deallocate_;
    ScopedValue<Facade::CopyFunction> copy_;
    ScopedValue<Facade::SetFunction> set_;
};

}  // namespace testsupport
