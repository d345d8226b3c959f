// The one opener of image files: which signatures it lets through, the size it reads from
// each header, what it refuses before any decoder runs, and that it decodes what it
// accepts as OpenCV does from the file.
#include "ImageFile.h"
#include "TestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using imagefile::Format;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// Copies each character of s as one byte; building the std::string with an explicit length keeps
// the embedded zero bytes that the TIFF signatures need.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends the low 16 bits of v, high byte first when big is true and low byte first otherwise;
// 0x0102 gives 01 02 or 02 01, and the casts drop any higher bits.
void put16(Bytes& b, std::uint32_t v, bool big) {
    if (big) {
        b.push_back(static_cast<unsigned char>(v >> 8));
        b.push_back(static_cast<unsigned char>(v));
    } else {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    }
}

// Splits v into two 16-bit halves written in the requested order, so 0x00010002 becomes 00 01 00
// 02 when big and 02 00 01 00 when not.
void put32(Bytes& b, std::uint32_t v, bool big) {
    if (big) {
        put16(b, v >> 16, true);
        put16(b, v & 0xFFFF, true);
    } else {
        put16(b, v & 0xFFFF, false);
        put16(b, v >> 16, false);
    }
}

// A classic TIFF header with a first directory of ImageWidth and ImageLength only, as
// TIFF 6.0 lays it out: the directory right after the 8-byte header.
Bytes tiffHeader(std::uint32_t width, std::uint32_t height, bool big, bool longValues) {
    Bytes b = big ? text(std::string("MM\0*", 4)) : text(std::string("II*\0", 4));
    // The first directory offset of 8 points just past the signature and this offset itself.
    put32(b, 8, big);
    // The directory entry count, matching the two entries the loop writes; each entry is 12 bytes,
    // so the whole buffer is 8 + 2 + 24 + 4 = 38 bytes.
    put16(b, 2, big);
    for (const auto& [tag, value] : {std::pair<std::uint32_t, std::uint32_t>{256, width}, {257, height}}) {
        put16(b, tag, big);
        // Field type 4 is LONG and 3 is SHORT, each with a count of one value.
        put16(b, longValues ? 4 : 3, big);
        put32(b, 1, big);
        if (longValues) {
            put32(b, value, big);
        } else {
            put16(b, value, big);
            put16(b, 0, big);
        }
    }
    // A zero next-directory offset ends the directory chain.
    put32(b, 0, big);
    return b;
}

// A classic TIFF directory that also declares tiles.
Bytes tiledTiffHeader(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth, std::uint32_t tileLength) {
    // Always little-endian with LONG values; tags 322 and 323 add the tile width and length,
    // giving 8 + 2 + 48 + 4 = 62 bytes.
    Bytes b = text(std::string("II*\0", 4));
    put32(b, 8, false);
    put16(b, 4, false);
    for (const auto& [tag, value] : {std::pair<std::uint32_t, std::uint32_t>{256, width},
                                     {257, height},
                                     {322, tileWidth},
                                     {323, tileLength}}) {
        put16(b, tag, false);
        put16(b, 4, false);
        put32(b, 1, false);
        put32(b, value, false);
    }
    put32(b, 0, false);
    return b;
}

Bytes pngHeader(std::uint32_t width, std::uint32_t height) {
    // Signature, then the IHDR chunk: length 13, type, big-endian width and height, bit depth 8
    // and four zero fields; no CRC is appended, so the buffer ends after 29 bytes.
    Bytes b = text("\x89PNG\r\n\x1A\n");
    put32(b, 13, true);
    for (char c : std::string("IHDR")) b.push_back(static_cast<unsigned char>(c));
    put32(b, width, true);
    put32(b, height, true);
    for (unsigned char c : {8, 0, 0, 0, 0}) b.push_back(c);
    return b;
}

// A JPEG start, an application segment to step over, then a baseline frame header.
Bytes jpegHeader(std::uint32_t width, std::uint32_t height) {
    // Start-of-image marker followed by an APP0 marker whose segment must be skipped to reach the
    // frame.
    Bytes b{0xFF, 0xD8, 0xFF, 0xE0};
    // The segment length counts its own two bytes plus the four payload bytes written next.
    put16(b, 6, true);
    for (char c : std::string("ABCD")) b.push_back(static_cast<unsigned char>(c));
    for (unsigned char c : {0xFF, 0xFF, 0xC0}) b.push_back(c);  // one fill byte before the marker
    // Length 11 is 2 length bytes, 1 precision byte, 2 for height, 2 for width, 1 component count
    // and 3 bytes of component spec; height comes before width in a frame header.
    put16(b, 11, true);
    b.push_back(8);
    put16(b, height, true);
    put16(b, width, true);
    // One component: id 1, sampling 0x11, quantisation table 0; the whole buffer is 24 bytes.
    for (unsigned char c : {1, 1, 0x11, 0}) b.push_back(c);
    return b;
}

// File header with zero file size and reserved fields and a pixel offset of 54, then an info
// header of size 12 (core, 16-bit sizes) or 40 (32-bit sizes), one plane and 8 bits per pixel; the
// casts keep the two's-complement bits of negative sizes, and the core form keeps only their low
// 16 bits.
Bytes bmpHeader(std::int32_t width, std::int32_t height, bool core) {
    Bytes b = text("BM");
    put32(b, 0, false);
    put32(b, 0, false);
    put32(b, 54, false);
    if (core) {
        put32(b, 12, false);
        put16(b, static_cast<std::uint32_t>(width), false);
        put16(b, static_cast<std::uint32_t>(height), false);
    } else {
        put32(b, 40, false);
        put32(b, static_cast<std::uint32_t>(width), false);
        put32(b, static_cast<std::uint32_t>(height), false);
    }
    put16(b, 1, false);
    put16(b, 8, false);
    return b;
}

// Truncates, or zero-pads when length exceeds the size, to make a header end early.
Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

Bytes fileBytes(const std::string& path) {
    // A file that cannot be opened yields an empty vector, since the iterator starts at end of
    // stream.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    // The temporary stream writes and closes at the end of the statement; a failure to open is not
    // reported.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string regression(const std::string& name) {
    // Resolves a file in the fuzz regression corpus under the source tree.
    return std::string(ZUVEDO_SOURCE_DIR) + "/fuzz/regressions/images/" + name;
}

}  // namespace

// Each case's bytes go through formatOf alone, and the case label is printed on mismatch; the
// empty vector checks that a zero size, whatever data() returns, gives Unknown.
TEST(ImageFile, OnlyTheFourFormatsAreKnownByTheirSignature) {
    const struct {
        const char* what;
        Bytes bytes;
        Format format;
    } cases[] = {
        {"TIFF, Intel order", tiffHeader(3, 2, false, false), Format::Tiff},
        {"TIFF, Motorola order", tiffHeader(3, 2, true, false), Format::Tiff},
        {"BigTIFF, Intel order", text(std::string("II+\0\x08\0\0\0", 8)), Format::BigTiff},
        {"BigTIFF, Motorola order", text(std::string("MM\0+\0\x08\0\0", 8)), Format::BigTiff},
        {"PNG", pngHeader(3, 2), Format::Png},
        {"JPEG", jpegHeader(3, 2), Format::Jpeg},
        {"BMP", bmpHeader(3, 2, false), Format::Bmp},
        {"DICOM: the signature after a 128-byte preamble", fileBytes(regression("dicom-signature")), Format::Unknown},
        {"Radiance", fileBytes(regression("radiance-broken-header")), Format::Unknown},
        {"JPEG 2000 codestream", Bytes{0xFF, 0x4F, 0xFF, 0x51}, Format::Unknown},
        {"portable grey map", text("P5\n2 2\n255\n"), Format::Unknown},
        {"TIFF cut after two bytes", text("II"), Format::Unknown},
        {"nothing", Bytes{}, Format::Unknown},
        {"PNG signature with one byte wrong", text("\x89PNG\r\n\x1A\r"), Format::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imagefile::formatOf(c.bytes.data(), c.bytes.size()), c.format) << c.what;
}

// Seven encoder and type pairs times three sizes give 21 in-memory encodings; each must be
// recognised by signature and report exactly the size written, with the ASSERTs stopping the test
// at the first mismatch.
TEST(ImageFile, TheDeclaredSizeIsTheSizeOpenCvWrote) {
    // Sizes with different width and height, odd and even, so that a swap shows.
    const cv::Size sizes[] = {{13, 7}, {1, 300}, {257, 2}};
    const struct {
        const char* extension;
        Format format;
        int type;
    } encoders[] = {{".tif", Format::Tiff, CV_16UC1}, {".tif", Format::Tiff, CV_8UC3}, {".png", Format::Png, CV_16UC1},
                    {".jpg", Format::Jpeg, CV_8UC1},   {".jpg", Format::Jpeg, CV_8UC3}, {".bmp", Format::Bmp, CV_8UC1},
                    {".bmp", Format::Bmp, CV_8UC3}};
    for (const auto& e : encoders) {
        for (const cv::Size& size : sizes) {
            SCOPED_TRACE(std::string(e.extension) + " " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            Bytes bytes;
            ASSERT_TRUE(cv::imencode(e.extension, cv::Mat(size, e.type, cv::Scalar::all(90)), bytes));
            ASSERT_EQ(imagefile::formatOf(bytes.data(), bytes.size()), e.format);
            std::uint64_t width = 0, height = 0;
            ASSERT_TRUE(imagefile::declaredSize(bytes.data(), bytes.size(), e.format, width, height));
            EXPECT_EQ(width, static_cast<std::uint64_t>(size.width));
            EXPECT_EQ(height, static_cast<std::uint64_t>(size.height));
        }
    }
}

// The format passed to declaredSize comes from formatOf, so a wrong signature result also fails
// these cases.
TEST(ImageFile, HandMadeHeadersGiveTheirSize) {
    const struct {
        const char* what;
        Bytes bytes;
        std::uint64_t width, height;
    } cases[] = {
        {"TIFF, Motorola order, SHORT values", tiffHeader(300, 20, true, false), 300, 20},
        {"TIFF, Intel order, LONG values", tiffHeader(70000, 3, false, true), 70000, 3},
        {"BMP core header, 16-bit sizes", bmpHeader(640, 480, true), 640, 480},
        {"BMP stored top-down (negative height)", bmpHeader(5, -9, false), 5, 9},
        {"JPEG after a segment and a fill byte", jpegHeader(1024, 768), 1024, 768},
    };
    for (const auto& c : cases) {
        std::uint64_t width = 0, height = 0;
        const Format format = imagefile::formatOf(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(imagefile::declaredSize(c.bytes.data(), c.bytes.size(), format, width, height)) << c.what;
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
    }
}

TEST(ImageFile, SizesBeyondTheLimitsAndBrokenHeadersAreRefused) {
    // 2^20 is the side length tested on both sides of the limit below.
    const std::uint64_t side = std::uint64_t(1) << 20;
    const struct {
        const char* what;
        Bytes bytes;
        bool refused;
    } cases[] = {
        {"2^28 pixels exactly", pngHeader(16384, 16384), false},
        {"one row more than 2^28 pixels", pngHeader(16384, 16385), true},
        {"a side of 2^20", pngHeader(static_cast<std::uint32_t>(side), 1), false},
        {"a side of 2^20 + 1", pngHeader(static_cast<std::uint32_t>(side + 1), 1), true},
        {"the largest sizes a TIFF can declare", tiffHeader(0xFFFFFFFFu, 0xFFFFFFFFu, false, true), true},
        {"a JPEG claiming 20000 x 20000", fileBytes(regression("jpeg-huge-frame")), true},
        {"a BMP 2^21 wide", bmpHeader(1 << 21, 1, false), true},
        {"a BMP whose width is negative", bmpHeader(-5, 5, false), true},
        {"a BMP whose height is the most negative", bmpHeader(5, INT32_MIN, false), true},
        {"a TIFF cut inside its directory", cut(tiffHeader(3, 2, false, false), 22), true},
        {"a TIFF whose directory lies past its end",
         [] {
             Bytes b = tiffHeader(3, 2, false, false);
             // Byte 4 is the low byte of the little-endian directory offset, turning 8 into 240,
             // past the 38-byte buffer.
             b[4] = 0xF0;
             return b;
         }(),
         true},
        {"a PNG of zero width", pngHeader(0, 5), true},
        {"a JPEG whose data starts before any frame", Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, true},
        {"a JPEG cut inside its frame header", cut(jpegHeader(4, 4), 18), true},
        {"a BigTIFF", text(std::string("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16)), true},
        {"a DICOM file", fileBytes(regression("dicom-signature")), true},
        // The decoder allocates a whole tile however small the picture is.
        {"tiles of 256 x 256 for a picture of 100 x 30", tiledTiffHeader(100, 30, 256, 256), false},
        {"tiles of 1024 x 1024 for a picture of 64 x 1", tiledTiffHeader(64, 1, 1024, 1024), false},
        {"tiles of 16384 x 16384 for a picture of 64 x 1", tiledTiffHeader(64, 1, 16384, 16384), true},
        {"tiles of 2048 x 1024 for a picture of 4096 x 4096", tiledTiffHeader(4096, 4096, 2048, 1024), false},
        {"tiles as wide as 2^20 + 1", tiledTiffHeader(64, 64, (1u << 20) + 1, 1), true},
        {"tiles of no width and 2^20 rows for a picture 1000 wide", tiledTiffHeader(1000, 4, 0, 1u << 20), true},
    };
    for (const auto& c : cases) {
        // An empty string means accepted; otherwise the reason is printed next to the case label.
        const std::string why = imagefile::refusalOf(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(!why.empty(), c.refused) << c.what << ": " << why;
    }
}

TEST(ImageFile, AcceptedFilesDecodeAsOpenCvReadsThem) {
    // The generator is seeded with 11 so the pixel data repeats from run to run; the UNIFORM upper
    // bound is exclusive, giving 0 to 65535 for 16-bit and 0 to 255 for 8-bit.
    TempDir dir;
    cv::Mat grey16(9, 11, CV_16UC1), colour(6, 5, CV_8UC3);
    cv::RNG rng(11);
    rng.fill(grey16, cv::RNG::UNIFORM, 0, 65536);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    ASSERT_TRUE(cv::imwrite(dir.file("a.tif"), grey16));
    ASSERT_TRUE(cv::imwrite(dir.file("a.png"), grey16));
    ASSERT_TRUE(cv::imwrite(dir.file("a.jpg"), colour));
    ASSERT_TRUE(cv::imwrite(dir.file("a.bmp"), colour));
    // The name never decides: a PNG called .tif is a PNG.
    ASSERT_TRUE(cv::imwrite(dir.file("png.png"), colour));
    // The renamed file checks that the format comes from content, not from the extension.
    std::filesystem::rename(dir.file("png.png"), dir.file("png-named.tif"));
    for (const char* name : {"a.tif", "a.png", "a.jpg", "a.bmp", "png-named.tif"}) {
        for (int flags : {cv::IMREAD_UNCHANGED, cv::IMREAD_ANYDEPTH, cv::IMREAD_GRAYSCALE}) {
            // Preset to a non-empty value so the test proves readImageFile clears it on success.
            std::string refusal = "not cleared";
            const cv::Mat read = imagefile::readImageFile(dir.file(name), flags, refusal);
            const cv::Mat want = cv::imread(dir.file(name), flags);
            EXPECT_EQ(refusal, "") << name;
            ASSERT_EQ(read.size(), want.size()) << name;
            ASSERT_EQ(read.type(), want.type()) << name;
            // NORM_INF of the difference is zero only if every element matches, which is stricter
            // than comparing sizes and types alone.
            EXPECT_EQ(cv::norm(read, want, cv::NORM_INF), 0.0) << name << " flags " << flags;
        }
    }
}

TEST(ImageFile, WhatCannotBeReadIsEmptyAndARefusalNamesTheFileAndWhy) {
    TempDir dir;
    // Holds only the 29-byte header, so it passes the header checks but cannot be decoded.
    writeBytes(dir.file("broken.png"), pngHeader(4, 4));  // a header and no pixels
    writeBytes(dir.file("empty.tif"), Bytes{});
    const struct {
        std::string path;
        std::string refusal;  // empty: not refused, just unreadable
    } cases[] = {
        {dir.file("absent.tif"), ""},
        {dir.path(), ""},
        {dir.file("broken.png"), ""},
        {regression("dicom-signature"), regression("dicom-signature") + ": not a TIFF, PNG, JPEG or BMP file"},
        {regression("radiance-broken-header"),
         regression("radiance-broken-header") + ": not a TIFF, PNG, JPEG or BMP file"},
        {regression("jpeg-huge-frame"), regression("jpeg-huge-frame") + ": the JPEG header declares 20000 x 20000"},
        {dir.file("empty.tif"), dir.file("empty.tif") + ": not a TIFF, PNG, JPEG or BMP file"},
    };
    for (const auto& c : cases) {
        std::string refusal;
        const cv::Mat mat = imagefile::readImageFile(c.path, cv::IMREAD_UNCHANGED, refusal);
        EXPECT_TRUE(mat.empty()) << c.path;
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "") << c.path;
        } else {
            // rfind at position 0 is a prefix test: the refusal must start with the path and
            // reason, and more text may follow.
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
        }
    }
}

TEST(ImageFile, NoReadLeavesADescriptorOpen) {
    TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("good.tif"), cv::Mat(4, 4, CV_16UC1, cv::Scalar(9))));
    writeBytes(dir.file("cut.tif"), tiffHeader(4, 4, false, false));
    const std::string files[] = {dir.file("good.tif"), dir.file("cut.tif"), regression("radiance-broken-header"),
                                 regression("dicom-signature"), regression("jpeg-huge-frame")};
    std::string refusal;
    // A warm-up pass lets any descriptors that libraries keep open after first use enter the
    // baseline count.
    for (const std::string& f : files) imagefile::readImageFile(f, cv::IMREAD_ANYDEPTH, refusal);  // first use
    const int before = testsupport::openDescriptorCount();
    // 50 rounds over five files make 250 reads, covering success, a header-only TIFF and three
    // refusals; any leak per read would show as a higher count.
    for (int k = 0; k < 50; ++k)
        for (const std::string& f : files) imagefile::readImageFile(f, cv::IMREAD_ANYDEPTH, refusal);
    EXPECT_EQ(testsupport::openDescriptorCount(), before);
}
