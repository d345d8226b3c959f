#pragma once

#include "image_exception.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace Bitmap_Image {

// A rectangle of 8-bit pixels with one or three bytes per pixel and rows padded to an
// alignment. The image owns its buffer but never allocates it itself: every allocation,
// release, copy and fill goes through the process-wide FunctionFacade entry of the
// image's type, so that images living in other kinds of memory can share this class.
template <typename TColorDepth>
class ImageTemplate {
public:
    // Per-type memory functions, one table of 256 entries per kind of function, indexed by
    // the image type. Entries start empty; the first image constructed fills type 0.
    class FunctionFacade {
    public:
        typedef TColorDepth* (*AllocateFunction)(size_t size);
        typedef void (*DeallocateFunction)(TColorDepth* data);
        typedef void (*CopyFunction)(TColorDepth* out, TColorDepth* in, size_t size);
        typedef void (*SetFunction)(TColorDepth* data, TColorDepth value, size_t size);

        static FunctionFacade& instance() {
            static FunctionFacade facade;
            return facade;
        }

        AllocateFunction allocate[256];
        DeallocateFunction deallocate[256];
        CopyFunction copy[256];
        SetFunction set[256];

    private:
        FunctionFacade() {
            for (size_t i = 0; i < 256; ++i) {
                allocate[i] = nullptr;
                deallocate[i] = nullptr;
                copy[i] = nullptr;
                set[i] = nullptr;
            }
        }
        FunctionFacade(const FunctionFacade&) = delete;
        FunctionFacade& operator=(const FunctionFacade&) = delete;
    };

    explicit ImageTemplate(uint32_t width = 0, uint32_t height = 0, uint8_t colorCount = 1, uint8_t alignment = 1) {
        _registerDefaultMemoryFunctions();
        setColorCount(colorCount);
        setAlignment(alignment);
        resize(width, height);
    }

    // A new image of the source's type holding a deep copy of its pixels.
    ImageTemplate(const ImageTemplate& image) {
        _registerDefaultMemoryFunctions();
        type_ = image.type_;
        copy(image);
    }

    // Takes over the source's buffer; the source is left empty.
    ImageTemplate(ImageTemplate&& image) noexcept
        : width_(image.width_),
          height_(image.height_),
          colorCount_(image.colorCount_),
          alignment_(image.alignment_),
          rowSize_(image.rowSize_),
          data_(image.data_),
          type_(image.type_) {
        image._forget();
    }

    ImageTemplate& operator=(const ImageTemplate& image) {
        copy(image);
        return *this;
    }

    ImageTemplate& operator=(ImageTemplate&& image) {
        if (this == &image) return *this;
        if (image.type_ != type_) throw imageException("Cannot copy image of one type to another type.");
        clear();
        width_ = image.width_;
        height_ = image.height_;
        colorCount_ = image.colorCount_;
        alignment_ = image.alignment_;
        rowSize_ = image.rowSize_;
        data_ = image.data_;
        image._forget();
        return *this;
    }

    virtual ~ImageTemplate() {
        try {
            clear();
        } catch (...) {
            // A release entry that vanished cannot be reported from a destructor.
            data_ = nullptr;
        }
    }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint8_t colorCount() const { return colorCount_; }
    uint8_t alignment() const { return alignment_; }
    uint32_t rowSize() const { return rowSize_; }
    TColorDepth* data() { return data_; }
    const TColorDepth* data() const { return data_; }
    uint8_t type() const { return type_; }
    bool empty() const { return data_ == nullptr; }

    // A changed colour count empties the image; 0 keeps the current value.
    void setColorCount(uint8_t colorCount) {
        if (colorCount > 0 && colorCount != colorCount_) {
            clear();
            colorCount_ = colorCount;
        }
    }

    // A changed alignment empties the image; 0 keeps the current value.
    void setAlignment(uint8_t alignment) {
        if (alignment > 0 && alignment != alignment_) {
            clear();
            alignment_ = alignment;
        }
    }

    // Gives the image a new size with an uninitialised buffer; a zero side empties it.
    // The new buffer is obtained before the old one is released, so a failed allocation
    // leaves the image as it was.
    void resize(uint32_t width, uint32_t height) {
        if (width == 0 || height == 0) {
            clear();
            return;
        }
        if (width == width_ && height == height_ && data_ != nullptr) return;

        const uint32_t rowSize = _computeRowSize(width);
        TColorDepth* buffer = _allocate(static_cast<size_t>(rowSize) * height);
        clear();
        width_ = width;
        height_ = height;
        rowSize_ = rowSize;
        data_ = buffer;
    }

    // Releases the buffer; the colour count, alignment and type stay.
    void clear() {
        if (data_ != nullptr) {
            TColorDepth* old = data_;
            data_ = nullptr;
            _deallocate(old);
        }
        width_ = 0;
        height_ = 0;
        rowSize_ = 0;
    }

    // Makes this image a deep copy of `image`, row padding included. Copying onto itself
    // changes nothing; the new buffer is filled before the old one is released.
    void copy(const ImageTemplate& image) {
        if (image.type_ != type_) throw imageException("Cannot copy image of one type to another type.");
        if (&image == this) return;

        TColorDepth* buffer = nullptr;
        if (image.data_ != nullptr) {
            const size_t size = static_cast<size_t>(image.rowSize_) * image.height_;
            buffer = _allocate(size);
            try {
                _copy(buffer, image.data_, size);
            } catch (...) {
                _deallocate(buffer);
                throw;
            }
        }
        clear();
        width_ = image.width_;
        height_ = image.height_;
        colorCount_ = image.colorCount_;
        alignment_ = image.alignment_;
        rowSize_ = image.rowSize_;
        data_ = buffer;
    }

    // A new image of this image's type; zero arguments keep the defaults, a zero side
    // leaves it empty.
    ImageTemplate generate(uint32_t width, uint32_t height, uint8_t colorCount = 1, uint8_t alignment = 1) const {
        ImageTemplate image(0, 0, 1, 1);
        image.type_ = type_;
        image.setColorCount(colorCount);
        image.setAlignment(alignment);
        if (width > 0 && height > 0) image.resize(width, height);
        return image;
    }

    TColorDepth* _allocate(size_t size) const {
        typename FunctionFacade::AllocateFunction f = FunctionFacade::instance().allocate[type_];
        if (f == nullptr) throw imageException("A function is not defined for this type of image");
        return f(size);
    }

    void _deallocate(TColorDepth* data) const {
        typename FunctionFacade::DeallocateFunction f = FunctionFacade::instance().deallocate[type_];
        if (f == nullptr) throw imageException("A function is not defined for this type of image");
        f(data);
    }

    void _copy(TColorDepth* out, TColorDepth* in, size_t size) const {
        typename FunctionFacade::CopyFunction f = FunctionFacade::instance().copy[type_];
        if (f == nullptr) throw imageException("A function is not defined for this type of image");
        f(out, in, size);
    }

    void _set(TColorDepth* data, TColorDepth value, size_t size) const {
        typename FunctionFacade::SetFunction f = FunctionFacade::instance().set[type_];
        if (f == nullptr) throw imageException("A function is not defined for this type of image");
        f(data, value, size);
    }

protected:
    // For image kinds that live in other memory: they construct empty and then set their
    // own type before giving the image a size. Any buffer of the old type is released.
    void setType(uint8_t type) {
        if (type != type_) {
            clear();
            type_ = type;
        }
    }

private:
    static TColorDepth* _allocateMemory(size_t size) { return new TColorDepth[size]; }
    static void _deallocateMemory(TColorDepth* data) { delete[] data; }
    static void _copyMemory(TColorDepth* out, TColorDepth* in, size_t size) {
        if (size > 0) std::memcpy(out, in, size * sizeof(TColorDepth));
    }
    static void _setMemory(TColorDepth* data, TColorDepth value, size_t size) {
        for (size_t i = 0; i < size; ++i) data[i] = value;
    }

    static void _registerDefaultMemoryFunctions() {
        FunctionFacade& facade = FunctionFacade::instance();
        if (facade.allocate[0] != nullptr) return;
        facade.allocate[0] = &_allocateMemory;
        if (facade.deallocate[0] == nullptr) facade.deallocate[0] = &_deallocateMemory;
        if (facade.copy[0] == nullptr) facade.copy[0] = &_copyMemory;
        if (facade.set[0] == nullptr) facade.set[0] = &_setMemory;
    }

    // Row length in bytes rounded up to the alignment. A row that cannot be addressed
    // with 32 bits cannot be allocated either.
    uint32_t _computeRowSize(uint32_t width) const {
        uint64_t r = static_cast<uint64_t>(width) * colorCount_;
        if (r % alignment_ != 0) r = (r / alignment_ + 1) * alignment_;
        if (r > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
        return static_cast<uint32_t>(r);
    }

    void _forget() {
        data_ = nullptr;
        width_ = 0;
        height_ = 0;
        rowSize_ = 0;
    }

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint8_t colorCount_ = 1;
    uint8_t alignment_ = 1;
    uint32_t rowSize_ = 0;
    TColorDepth* data_ = nullptr;
    uint8_t type_ = 0;
};

typedef ImageTemplate<uint8_t> Image;

}  // namespace Bitmap_Image
