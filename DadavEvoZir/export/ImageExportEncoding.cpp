// Exported picture files that state their print resolution. The encoder's bytes stay as
// they are except for the resolution fields: PNG gets a pHYs chunk, JPEG's JFIF header
// its density, TIFF its resolution tags through the encoder's own parameters.
#include "ImageExportEncoding.h"

#include "Exception.h"
#include "ImageExport.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Export {

namespace {

const std::string kEncodingFailed = "ERROR! Export image could not be encoded as ";

bool statesResolution(double dpi) { return std::isfinite(dpi) && dpi > 0.0; }

// A field's whole number nearest to value, kept within [low, high]; value is finite, so
// the conversion never sees a NaN or a number beyond the field.
std::uint32_t fieldValue(double value, double low, double high) {
    return static_cast<std::uint32_t>(std::clamp(std::round(value), low, high));
}

void putBigEndian32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// ---- PNG ----

// CRC-32 of PNG chunks (ISO 3309, reflected polynomial 0xEDB88320), one table lookup a
// byte; the table is made once.
const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    const auto& table = crcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < size; ++k) c = table[(c ^ data[k]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr double kMetresPerInch = 0.0254;

// The chunks after the signature, each as its offset and whole size; an empty list when
// the bytes are no PNG file.
std::vector<std::pair<std::size_t, std::size_t>> pngChunks(const std::vector<unsigned char>& png) {
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    if (png.size() < sizeof kPngSignature || std::memcmp(png.data(), kPngSignature, sizeof kPngSignature) != 0)
        return {};
    std::size_t at = sizeof kPngSignature;
    while (at < png.size()) {
        if (png.size() - at < kChunkOverhead) return {};
        const std::uint64_t size = std::uint64_t{bigEndian32(&png[at])} + kChunkOverhead;
        if (size > png.size() - at) return {};
        chunks.emplace_back(at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
    }
    return chunks;
}

bool chunkIs(const std::vector<unsigned char>& png, std::size_t at, const char* type) {
    return std::memcmp(&png[at + 4], type, 4) == 0;
}

// ---- JPEG ----

// JFIF 1.01 header: "JFIF\0", version, unit, X and Y density, no thumbnail.
constexpr unsigned char kJfifLength = 16;  // the segment's length field counts itself
constexpr unsigned char kJfifIdentifier[5] = {'J', 'F', 'I', 'F', 0};
constexpr unsigned char kDotsPerInch = 1;

// ---- TIFF ----

// OpenCV hands the resolution to libtiff as a float, which holds every whole number up
// to 2^24.
constexpr double kTiffLargestDpi = 16777216.0;

std::vector<int> tiffResolutionParams(double dpi) {
    const int whole = static_cast<int>(fieldValue(dpi, 1.0, kTiffLargestDpi));
    return {cvcompat::TIFF_RESUNIT, cvcompat::TIFF_RESUNIT_INCH, cvcompat::TIFF_XDPI, whole, cvcompat::TIFF_YDPI,
            whole};
}

}  // namespace

// The pHYs chunk goes right after IHDR, where every reader looks before the pixel data;
// a pHYs the encoder may have written itself is left out, since a second one is invalid.
std::vector<unsigned char> recordPngResolution(std::vector<unsigned char> png, double dpi) {
    if (!statesResolution(dpi)) return png;
    const auto chunks = pngChunks(png);
    if (chunks.empty() || !chunkIs(png, chunks.front().first, "IHDR")) QX_THROW(-5, kEncodingFailed + CONST_PNG);
    const std::uint32_t perMetre = fieldValue(dpi / kMetresPerInch, 1.0, 2147483647.0);

    std::vector<unsigned char> phys;
    putBigEndian32(phys, 9);
    for (char c : {'p', 'H', 'Y', 's'}) phys.push_back(static_cast<unsigned char>(c));
    putBigEndian32(phys, perMetre);
    putBigEndian32(phys, perMetre);
    phys.push_back(1);  // the unit is the metre
    putBigEndian32(phys, crc32(&phys[4], phys.size() - 4));

    std::vector<unsigned char> out(png.begin(), png.begin() + sizeof kPngSignature);
    out.reserve(png.size() + phys.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const auto& chunk = chunks[k];
        if (chunkIs(png, chunk.first, "pHYs")) continue;
        out.insert(out.end(), png.begin() + chunk.first, png.begin() + chunk.first + chunk.second);
        if (k == 0) out.insert(out.end(), phys.begin(), phys.end());
    }
    return out;
}

// The density sits at a fixed place in the APP0 segment right after SOI; when the
// encoder wrote no JFIF header there, one is put in.
std::vector<unsigned char> recordJpegResolution(std::vector<unsigned char> jpeg, double dpi) {
    if (!statesResolution(dpi)) return jpeg;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) QX_THROW(-5, kEncodingFailed + CONST_JPG);
    const auto density = static_cast<std::uint16_t>(fieldValue(dpi, 1.0, 65535.0));

    const bool hasJfif = jpeg.size() >= 4 + kJfifLength && jpeg[2] == 0xFF && jpeg[3] == 0xE0 &&
                         ((std::size_t{jpeg[4]} << 8) | jpeg[5]) >= kJfifLength &&
                         std::memcmp(&jpeg[6], kJfifIdentifier, sizeof kJfifIdentifier) == 0;
    if (!hasJfif) {
        const unsigned char header[] = {0xFF, 0xE0, 0, kJfifLength, 'J', 'F', 'I', 'F', 0, 1, 1,  // up to the version
                                        0, 0, 1, 0, 1, 0, 0};  // unit, densities 1:1, no thumbnail
        jpeg.insert(jpeg.begin() + 2, std::begin(header), std::end(header));
    }
    // SOI, marker, length, identifier and version come first.
    const std::size_t unit = 2 + 2 + 2 + sizeof kJfifIdentifier + 2;
    jpeg[unit] = kDotsPerInch;
    for (std::size_t axis = 0; axis < 2; ++axis) {
        jpeg[unit + 1 + 2 * axis] = static_cast<unsigned char>(density >> 8);
        jpeg[unit + 2 + 2 * axis] = static_cast<unsigned char>(density & 0xFF);
    }
    return jpeg;
}

std::vector<unsigned char> encodeExportPicture(const cv::Mat& picture, const std::string& extension, double dpi) {
    const bool tiff = extension == CONST_TIF;
    std::vector<unsigned char> bytes;
    const std::vector<int> params = tiff && statesResolution(dpi) ? tiffResolutionParams(dpi) : std::vector<int>();
    if (!cv::imencode("." + extension, picture, bytes, params) || bytes.empty())
        QX_THROW(-5, kEncodingFailed + extension);
    if (extension == CONST_PNG) return recordPngResolution(std::move(bytes), dpi);
    if (extension == CONST_JPG) return recordJpegResolution(std::move(bytes), dpi);
    return bytes;
}

}  // namespace Export
