#include "ImageFile.h"

#include "AtomicFile.h"
#include "CaptureFolder.h"
#include "OpenCvCompat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

namespace imagefile {

namespace {

// Larger than any picture within the limits at 16 bits and four samples, uncompressed.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(1) << 31;

Limits currentLimits;

bool startsWith(const unsigned char* data, std::size_t size, const char* signature, std::size_t length) {
    return size >= length && std::memcmp(data, signature, length) == 0;
}

// Reads of a header that may be cut anywhere: each answers false instead of reading past
// the end.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size, bool bigEndian = false)
        : data_(data), size_(size), bigEndian_(bigEndian) {}

    bool u8(std::uint64_t at, std::uint32_t& v) const {
        if (at >= size_) return false;
        v = data_[at];
        return true;
    }
    bool u16(std::uint64_t at, std::uint32_t& v) const { return read(at, 2, v); }
    bool u32(std::uint64_t at, std::uint32_t& v) const { return read(at, 4, v); }
    bool u64(std::uint64_t at, std::uint64_t& v) const {
        std::uint32_t a = 0, b = 0;
        if (!u32(at, a) || !u32(at + 4, b)) return false;
        v = bigEndian_ ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
        return true;
    }

private:
    bool read(std::uint64_t at, unsigned length, std::uint32_t& v) const {
        if (at > size_ || size_ - at < length) return false;
        v = 0;
        for (unsigned k = 0; k < length; ++k) {
            const std::uint32_t byte = data_[at + k];
            v |= bigEndian_ ? byte << (8 * (length - 1 - k)) : byte << (8 * k);
        }
        return true;
    }

    const unsigned char* data_;
    std::size_t size_;
    bool bigEndian_;
};

// What the first directory of a TIFF declares about the picture's extent.
struct TiffLayout {
    std::uint64_t width = 0, height = 0;          // ImageWidth (256), ImageLength (257)
    std::uint64_t tileWidth = 0, tileLength = 0;  // TileWidth (322), TileLength (323); 0 when not tiled
};

// TIFF 6.0, section 2 (classic) and the BigTIFF extension: the first directory's SHORT,
// LONG or LONG8 values held in the entry itself.
bool tiffLayout(const unsigned char* data, std::size_t size, bool big, TiffLayout& layout) {
    const Bytes in(data, size, data[0] == 'M');
    std::uint64_t count = 0;
    std::uint64_t entrySize = 12;
    std::uint64_t first = 0;
    if (big) {
        std::uint32_t offsetSize = 0;
        std::uint64_t ifd = 0;
        if (!in.u16(4, offsetSize) || offsetSize != 8 || !in.u64(8, ifd) || !in.u64(ifd, count)) return false;
        entrySize = 20;
        first = ifd + 8;
    } else {
        std::uint32_t offset = 0, n = 0;
        if (!in.u32(4, offset) || !in.u16(offset, n)) return false;
        count = n;
        first = std::uint64_t(offset) + 2;
    }
    bool haveWidth = false, haveHeight = false;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t entry = first + k * entrySize;
        std::uint32_t tag = 0, type = 0;
        if (!in.u16(entry, tag) || !in.u16(entry + 2, type)) return false;
        if (tag != 256 && tag != 257 && tag != 322 && tag != 323) continue;
        const std::uint64_t value = entry + (big ? 12 : 8);
        std::uint64_t v = 0;
        std::uint32_t v32 = 0;
        if (type == 3) {  // SHORT
            if (!in.u16(value, v32)) return false;
            v = v32;
        } else if (type == 4) {  // LONG
            if (!in.u32(value, v32)) return false;
            v = v32;
        } else if (type == 16 && big) {  // LONG8
            if (!in.u64(value, v)) return false;
        } else {
            return false;
        }
        switch (tag) {
            case 256: layout.width = v; haveWidth = true; break;
            case 257: layout.height = v; haveHeight = true; break;
            case 322: layout.tileWidth = v; break;
            default: layout.tileLength = v; break;
        }
    }
    return haveWidth && haveHeight;
}

bool tiffSize(const unsigned char* data, std::size_t size, bool big, std::uint64_t& width, std::uint64_t& height) {
    TiffLayout layout;
    if (!tiffLayout(data, size, big, layout)) return false;
    width = layout.width;
    height = layout.height;
    return true;
}

// The decoder holds one whole tile of four samples at a time, however small the picture:
// a tile is refused when it is larger than the picture and than a generous tile (1024 x
// 1024; TIFF writers use 256 x 256 or less).
std::string tiffTileRefusal(const unsigned char* data, std::size_t size, const Limits& limit) {
    TiffLayout layout;
    if (!tiffLayout(data, size, false, layout) || (layout.tileWidth == 0 && layout.tileLength == 0)) return "";
    // A tile side of 0 is read as the picture's side.
    const std::uint64_t tileWidth = layout.tileWidth ? layout.tileWidth : layout.width;
    const std::uint64_t tileLength = layout.tileLength ? layout.tileLength : layout.height;
    const std::uint64_t generous = std::uint64_t(1) << 20;
    const std::uint64_t allowed = std::max(layout.width * layout.height, std::min(generous, limit.maxPixels));
    if (tileWidth <= limit.maxSide && tileLength <= limit.maxSide && tileWidth * tileLength <= allowed) return "";
    std::ostringstream why;
    why << "the TIFF header declares tiles of " << layout.tileWidth << " x " << layout.tileLength
        << " pixels for a picture of " << layout.width << " x " << layout.height << " pixels";
    return why.str();
}

// PNG (ISO/IEC 15948): the IHDR chunk follows the signature at once.
bool pngSize(const unsigned char* data, std::size_t size, std::uint64_t& width, std::uint64_t& height) {
    const Bytes in(data, size, true);
    std::uint32_t w = 0, h = 0;
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0 || !in.u32(16, w) || !in.u32(20, h)) return false;
    width = w;
    height = h;
    return true;
}

// JPEG (ITU T.81, annex B): the markers up to the first start of frame. A frame whose
// height is left to a later DNL marker is not read by the decoder either.
bool jpegSize(const unsigned char* data, std::size_t size, std::uint64_t& width, std::uint64_t& height) {
    const Bytes in(data, size, true);
    std::uint64_t at = 2;
    for (;;) {
        std::uint32_t byte = 0;
        if (!in.u8(at, byte) || byte != 0xFF) return false;
        while (in.u8(at, byte) && byte == 0xFF) ++at;  // fill bytes
        std::uint32_t marker = 0;
        if (!in.u8(at, marker)) return false;
        ++at;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return false;                 // no frame before the data
        std::uint32_t length = 0;
        if (!in.u16(at, length) || length < 2) return false;
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            std::uint32_t h = 0, w = 0;
            if (!in.u16(at + 3, h) || !in.u16(at + 5, w)) return false;
            width = w;
            height = h;
            return true;
        }
        at += length;
    }
}

// BMP: the 12-byte core header holds 16-bit sizes, every later header 32-bit ones; a
// negative height is a picture stored top-down.
bool bmpSize(const unsigned char* data, std::size_t size, std::uint64_t& width, std::uint64_t& height) {
    const Bytes in(data, size, false);
    std::uint32_t headerSize = 0;
    if (!in.u32(14, headerSize)) return false;
    if (headerSize == 12) {
        std::uint32_t w = 0, h = 0;
        if (!in.u16(18, w) || !in.u16(20, h)) return false;
        width = w;
        height = h;
        return true;
    }
    std::uint32_t w = 0, h = 0;
    if (headerSize < 16 || !in.u32(18, w) || !in.u32(22, h)) return false;
    const std::int64_t sw = static_cast<std::int32_t>(w);
    const std::int64_t sh = static_cast<std::int32_t>(h);
    if (sw < 0) return false;
    width = static_cast<std::uint64_t>(sw);
    height = static_cast<std::uint64_t>(sh < 0 ? -sh : sh);
    return true;
}

std::string readRefusal(const std::string& path, const std::string& why) { return path + ": " + why; }

}  // namespace

const char* formatName(Format format) {
    switch (format) {
        case Format::Tiff: return "TIFF";
        case Format::BigTiff: return "BigTIFF";
        case Format::Png: return "PNG";
        case Format::Jpeg: return "JPEG";
        case Format::Bmp: return "BMP";
        case Format::Unknown: break;
    }
    return "unknown";
}

Format formatOf(const unsigned char* data, std::size_t size) {
    if (!data) return Format::Unknown;
    if (startsWith(data, size, "II\x2A\x00", 4) || startsWith(data, size, "MM\x00\x2A", 4)) return Format::Tiff;
    if (startsWith(data, size, "II\x2B\x00", 4) || startsWith(data, size, "MM\x00\x2B", 4)) return Format::BigTiff;
    if (startsWith(data, size, "\x89PNG\r\n\x1A\n", 8)) return Format::Png;
    if (startsWith(data, size, "\xFF\xD8\xFF", 3)) return Format::Jpeg;
    if (startsWith(data, size, "BM", 2)) return Format::Bmp;
    return Format::Unknown;
}

bool declaredSize(const unsigned char* data, std::size_t size, Format format, std::uint64_t& width,
                  std::uint64_t& height) {
    width = height = 0;
    bool known = false;
    switch (format) {
        case Format::Tiff: known = tiffSize(data, size, false, width, height); break;
        case Format::BigTiff: known = tiffSize(data, size, true, width, height); break;
        case Format::Png: known = pngSize(data, size, width, height); break;
        case Format::Jpeg: known = jpegSize(data, size, width, height); break;
        case Format::Bmp: known = bmpSize(data, size, width, height); break;
        case Format::Unknown: break;
    }
    return known && width > 0 && height > 0;
}

const Limits& limits() { return currentLimits; }

void setLimits(const Limits& limits) { currentLimits = limits; }

std::string refusalOf(const unsigned char* data, std::size_t size) {
    const Format format = formatOf(data, size);
    // The image library of this build reads classic TIFF only; a BigTIFF is refused
    // here rather than handed to whatever other decoder would take it.
    if (format == Format::Unknown || format == Format::BigTiff)
        return std::string("not a TIFF, PNG, JPEG or BMP file (") +
               (format == Format::BigTiff ? "a BigTIFF file" : "unknown signature") + ")";
    std::uint64_t width = 0, height = 0;
    if (!declaredSize(data, size, format, width, height))
        return std::string("the ") + formatName(format) + " header is cut short or malformed";
    const Limits& limit = limits();
    // Both factors are at most 2^32 - 1 here, so the product cannot wrap.
    if (width > limit.maxSide || height > limit.maxSide || width * height > limit.maxPixels) {
        std::ostringstream why;
        why << "the " << formatName(format) << " header declares " << width << " x " << height
            << " pixels, more than the " << limit.maxPixels << " pixels or " << limit.maxSide
            << " pixels a side this library reads";
        return why.str();
    }
    if (format == Format::Tiff) return tiffTileRefusal(data, size, limit);
    return std::string();
}

cv::Mat decodeBytes(const std::vector<unsigned char>& bytes, int flags, std::string& refusal) {
    refusal = refusalOf(bytes.data(), bytes.size());
    if (!refusal.empty()) return cv::Mat();
    try {
        return cv::imdecode(bytes, flags);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

cv::Mat readImageFile(const std::string& path, int flags, std::string& refusal) {
    refusal.clear();
    // One open, never waiting (a pipe under the name answers at once), and every check and
    // read on that descriptor: what is checked is what is read. Within a call a channel is
    // opened relative to the capture folder the call opened.
    const int fd = capture::openForReading(path);
    if (fd < 0) return cv::Mat();
    std::vector<unsigned char> bytes;
    bool ok = false;
    {
        struct stat info {};
        // Not a folder, a device or a pipe: only a regular file can be read to its end.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
            if (fileSize > kMaxFileBytes) {
                ::close(fd);
                refusal = readRefusal(path, "the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
                return cv::Mat();
            }
            try {
                bytes.resize(static_cast<std::size_t>(fileSize));
                std::size_t got = 0;
                ok = true;
                while (got < bytes.size()) {
                    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) {
                        ok = false;
                        break;
                    }
                    if (n == 0) break;  // a file that shrank while it was read is read as far as it went
                    got += static_cast<std::size_t>(n);
                }
                bytes.resize(got);
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
    }
    ::close(fd);
    if (!ok) return cv::Mat();
    cv::Mat mat = decodeBytes(bytes, flags, refusal);
    if (!refusal.empty()) refusal = readRefusal(path, refusal);
    return mat;
}

bool writeImageFile(const std::string& path, const cv::Mat& picture, const std::vector<int>& params) {
    // cv::imwrite's own checks, which throw; what fails in its encoder is a false answer.
    CV_Assert(!picture.empty());
    CV_Assert(picture.channels() == 1 || picture.channels() == 3 || picture.channels() == 4);
    if (!cv::haveImageWriter(path)) CV_Error(cv::Error::StsError, "could not find a writer for the specified extension");
    // The encoder is found by the text after the last dot, as cv::imwrite finds it.
    const std::size_t dot = path.rfind('.');
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(path.substr(dot == std::string::npos ? 0 : dot), picture, bytes, params)) return false;
    } catch (const cv::Exception&) {
        return false;
    }
    return !atomicfile::writeFile(path, bytes.data(), bytes.size());
}

}  // namespace imagefile
