// Exported picture files state the DPI the picture was scaled for. The resolution is read
// back from the bytes with the small readers below, which know the three file layouts
// and nothing of the library; the pixels are checked against OpenCV's own encoding.
#include "ImageExportEncoding.h"

#include "Exception.h"
#include "ExportRequests.h"
#include "PixelFixtures.h"
#include "zuvedo.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// ---- readers of the three layouts ----

std::uint32_t be32(const Bytes& b, std::size_t at) {
    // Reads four bytes as a big-endian unsigned value, the way PNG stores lengths and pHYs fields:
    // 00 00 0B 13 gives 2835. The at() calls throw std::out_of_range when fewer than four bytes
    // remain, so a truncated file stops the test instead of being read past its end.
    return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
           std::uint32_t{b.at(at + 3)};
}

// CRC-32 bit by bit, the reflected polynomial 0xEDB88320 one bit at a time: slow and obvious,
// so that it checks the table-driven CRC the encoder writes.
std::uint32_t referenceCrc(const Bytes& data) {
    // The register starts at all ones and the result is inverted at the end. The check value
    // 0xCBF43926 depends on both steps.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the bit shifted out is 1 and zero otherwise, so the
        // polynomial is XORed in only for a 1 bit, with no branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One chunk as stored: its four-letter type, its payload and the CRC read from the file, which is
// not checked here.
struct PngChunk {
    std::string type;
    Bytes data;
    std::uint32_t crc = 0;
};

// Splits a PNG into its chunks in file order, starting after the 8-byte signature. Each chunk is 4
// length bytes, 4 type bytes, the payload and 4 CRC bytes, hence the step of 12 + length. It reads
// on to the last byte without stopping at IEND and keeps repeated types, so physOf can count pHYs
// chunks.
std::vector<PngChunk> pngChunks(const Bytes& png) {
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin()))
        throw std::runtime_error("no PNG signature");
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    while (at < png.size()) {
        // When fewer than four bytes remain, be32 throws std::out_of_range here, before the check
        // below is reached.
        const std::uint32_t length = be32(png, at);
        // Both tests subtract from the size instead of adding to the position, so a length near
        // 2^32 cannot wrap the sum and pass. The first test keeps the second subtraction from
        // going below zero.
        if (png.size() - at < 12 || length > png.size() - at - 12) throw std::runtime_error("chunk beyond the file");
        PngChunk chunk;
        chunk.type.assign(png.begin() + at + 4, png.begin() + at + 8);
        chunk.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
        chunk.crc = be32(png, at + 8 + length);
        chunks.push_back(chunk);
        at += 12 + length;
    }
    return chunks;
}

// Fields stay at -1 when no JFIF segment is found, so they differ from any density a test expects.
struct Jfif {
    bool present = false;
    int unit = -1;
    int x = -1;
    int y = -1;
};

// The JFIF APP0 segment right after SOI, where readers look for it.
Jfif jfifAfterSoi(const Bytes& jpeg) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::runtime_error("no SOI");
    Jfif j;
    // The APP0 marker FF E0 must follow SOI at bytes 2 and 3. Its length sits at bytes 4 and 5,
    // the identifier at 6 to 10, the version at 11 and 12, the unit at 13 and the two big-endian
    // densities at 14 to 17.
    if (jpeg.size() < 20 || jpeg[2] != 0xFF || jpeg[3] != 0xE0) return j;
    // The identifier ends in a NUL byte, so the expected text is built with an explicit length of
    // 5; a plain literal would stop before the NUL.
    if (std::string(jpeg.begin() + 6, jpeg.begin() + 11) != std::string("JFIF\0", 5)) return j;
    j.present = true;
    // In JFIF, unit 1 means dots per inch, which makes the densities the DPI itself.
    j.unit = jpeg[13];
    j.x = (jpeg[14] << 8) | jpeg[15];
    j.y = (jpeg[16] << 8) | jpeg[17];
    return j;
}

// The tags of a TIFF file's first directory; a rational tag's value read from where its
// offset points.
struct TiffTag {
    // The TIFF field type: 3 is SHORT, 5 is RATIONAL, and tiffTags reads any other type as a
    // 32-bit value.
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t numerator = 0;  // SHORT and LONG values land here too
    std::uint32_t denominator = 0;
};

// Reads only the first directory: the offset to a next one is never followed, and for a tag with
// several values only the first is kept.
std::map<std::uint16_t, TiffTag> tiffTags(const Bytes& tiff) {
    if (tiff.size() < 8) throw std::runtime_error("no TIFF header");
    // II marks little-endian data and MM big-endian; u16 and u32 below read in whichever order
    // this selects.
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) throw std::runtime_error("no TIFF byte order");
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff.at(at) | (tiff.at(at + 1) << 8) : (tiff.at(at) << 8) | tiff.at(at + 1);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        // A 32-bit value is two 16-bit halves, with the low half first in little-endian files:
        // bytes 2C 01 00 00 give 300 there.
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    // Every TIFF has 42 after the byte-order mark. The four bytes after it give the offset of the
    // first directory.
    if (u16(2) != 42) throw std::runtime_error("no TIFF magic number");
    const std::uint32_t ifd = u32(4);
    std::map<std::uint16_t, TiffTag> tags;
    const std::uint32_t entries = u16(ifd);
    for (std::uint32_t k = 0; k < entries; ++k) {
        // Each directory entry is 12 bytes, following the 2-byte entry count: tag, type, count,
        // then a 4-byte value or offset.
        const std::size_t at = ifd + 2 + 12 * k;
        TiffTag tag;
        tag.type = static_cast<std::uint16_t>(u16(at + 2));
        tag.count = u32(at + 4);
        // A RATIONAL is 8 bytes and does not fit the 4-byte field, so the field holds the offset
        // of the numerator and denominator.
        if (tag.type == 5) {  // RATIONAL: two LONGs at the offset
            const std::uint32_t offset = u32(at + 8);
            tag.numerator = u32(offset);
            tag.denominator = u32(offset + 4);
        } else if (tag.type == 3) {  // SHORT, in the entry itself
            // A single SHORT sits in the first two bytes of the field in both byte orders, so it
            // is read from at + 8 either way.
            tag.numerator = u16(at + 8);
        } else {
            tag.numerator = u32(at + 8);
        }
        // A tag that appears twice keeps its later entry.
        tags[static_cast<std::uint16_t>(u16(at))] = tag;
    }
    return tags;
}

// Tag numbers from the TIFF standard. A ResolutionUnit of 2 means inches.
constexpr std::uint16_t kXResolution = 282;
constexpr std::uint16_t kYResolution = 283;
constexpr std::uint16_t kResolutionUnit = 296;

// ---- what a file states, in each format's own terms ----

// The pHYs chunk: its place among the chunks (-1 when there is none), its values and
// whether its CRC is right.
struct Phys {
    int index = -1;
    // Counts every pHYs chunk, so a file with two shows 2 while index and the values describe only
    // the first.
    int count = 0;
    std::uint32_t x = 0, y = 0;
    // In PNG, unit 1 is the metre.
    int unit = -1;
    bool crcRight = false;
};

Phys physOf(const Bytes& png) {
    Phys p;
    const std::vector<PngChunk> chunks = pngChunks(png);
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        if (chunks[k].type != "pHYs") continue;
        ++p.count;
        // Only the first pHYs chunk is decoded; later ones are only counted.
        if (p.index >= 0) continue;
        const PngChunk& c = chunks[k];
        p.index = static_cast<int>(k);
        // A pHYs payload is 9 bytes: x and y pixels per unit as big-endian 32-bit values, then the
        // unit byte.
        if (c.data.size() != 9) throw std::runtime_error("pHYs of the wrong length");
        p.x = be32(c.data, 0);
        p.y = be32(c.data, 4);
        p.unit = c.data[8];
        // The PNG CRC covers the type and the payload but not the length, so the type letters are
        // put in front before the check.
        Bytes typed = {'p', 'H', 'Y', 's'};
        typed.insert(typed.end(), c.data.begin(), c.data.end());
        p.crcRight = referenceCrc(typed) == c.crc;
    }
    return p;
}

// A TIFF resolution as a number, NaN when the tag is missing.
double tiffResolution(const std::map<std::uint16_t, TiffTag>& tags, std::uint16_t tag) {
    // A tag that is not RATIONAL or has a zero denominator also gives NaN, so no division by zero
    // happens. A stored 300/1 gives 300.0.
    const auto found = tags.find(tag);
    if (found == tags.end() || found->second.type != 5 || found->second.denominator == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(found->second.numerator) / found->second.denominator;
}

// ---- pictures ----

cv::Mat picture() {
    // A 37-wide, 23-high three-channel picture of noise with a white rectangle. The fixed seed
    // makes each call return the same pixels, so separate calls in one test compare like with
    // like.
    cv::Mat m(23, 37, CV_8UC3);
    cv::RNG rng(20240611);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::rectangle(m, cv::Rect(4, 3, 12, 9), cv::Scalar(255, 255, 255), cv::FILLED);
    return m;
}

Bytes plainEncoding(const cv::Mat& m, const std::string& extension) {
    Bytes b;
    // The leading dot turns the extension into the file suffix that imencode chooses its codec by.
    if (!cv::imencode("." + extension, m, b)) throw std::runtime_error("OpenCV cannot encode " + extension);
    return b;
}

cv::Mat decoded(const Bytes& b) { return cv::imdecode(b, cvcompat::LOAD_UNCHANGED); }

// Decodes both the exported bytes and OpenCV's own encoding of the same picture and asks for
// identical pixels. An export may therefore change what the headers state but not what the file
// shows.
void expectPixelsOfPlainEncoding(const Bytes& bytes, const cv::Mat& m, const std::string& extension,
                                 const std::string& what) {
    const cv::Mat mine = decoded(bytes);
    const cv::Mat plain = decoded(plainEncoding(m, extension));
    // A fatal assertion in a helper returns only from the helper; the caller goes on with its next
    // check.
    ASSERT_FALSE(mine.empty()) << what;
    EXPECT_TRUE(testsupport::sameBits(mine, plain)) << what;
}

// A file that cannot be opened yields an empty vector, which the end-to-end test checks before it
// reads headers.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What each format states for one DPI, worked out by hand: pixels per metre are
// dpi / 0.0254 rounded, JFIF and TIFF carry the rounded DPI.
struct Stated {
    // Worked example: 72 / 0.0254 = 2834.6, stored as 2835. 96.5 gives 3799.2, stored as 3799,
    // while JFIF and TIFF round 96.5 up to 97.
    double dpi;
    std::uint32_t perMetre;
    int jfif;
    // Compared with EXPECT_EQ against numerator / denominator, so the read-back value must match
    // exactly.
    double tiff;
};

// Encodes one picture as PNG, JPEG and TIFF at one DPI and checks both the stated resolution and
// that the pixels equal OpenCV's plain encoding.
void expectStated(const cv::Mat& m, const Stated& s) {
    const std::string what = "dpi " + exporttest::number(s.dpi);

    const Bytes png = Export::encodeExportPicture(m, "png", s.dpi);
    const Phys phys = physOf(png);
    // pHYs must be the second chunk; the next check makes sure the first is IHDR.
    EXPECT_EQ(phys.index, 1) << what << ": pHYs right after IHDR";
    EXPECT_EQ(pngChunks(png).front().type, "IHDR") << what;
    EXPECT_EQ(phys.count, 1) << what;
    EXPECT_EQ(phys.x, s.perMetre) << what;
    EXPECT_EQ(phys.y, s.perMetre) << what;
    EXPECT_EQ(phys.unit, 1) << what;
    // The CRC is recomputed with the bit-by-bit reference, which is independent of the encoder's
    // table.
    EXPECT_TRUE(phys.crcRight) << what;
    expectPixelsOfPlainEncoding(png, m, "png", what);

    const Bytes jpeg = Export::encodeExportPicture(m, "jpg", s.dpi);
    const Jfif jfif = jfifAfterSoi(jpeg);
    EXPECT_TRUE(jfif.present) << what;
    EXPECT_EQ(jfif.unit, 1) << what;
    EXPECT_EQ(jfif.x, s.jfif) << what;
    EXPECT_EQ(jfif.y, s.jfif) << what;
    expectPixelsOfPlainEncoding(jpeg, m, "jpg", what);

    const Bytes tiff = Export::encodeExportPicture(m, "tif", s.dpi);
    const auto tags = tiffTags(tiff);
    EXPECT_EQ(tiffResolution(tags, kXResolution), s.tiff) << what;
    EXPECT_EQ(tiffResolution(tags, kYResolution), s.tiff) << what;
    ASSERT_TRUE(tags.count(kResolutionUnit)) << what;
    // ResolutionUnit is a SHORT, so its value lands in numerator; 2 means inches.
    EXPECT_EQ(tags.at(kResolutionUnit).numerator, 2u) << what << ": inch";
    expectPixelsOfPlainEncoding(tiff, m, "tif", what);
}

}  // namespace

// 0xCBF43926 is the standard CRC-32 check value for these nine digits, so a match shows
// referenceCrc computes standard CRC-32.
TEST(ImageExportEncoding, TheReadersCrcIsTheStandardOne) {
    const std::string check = "123456789";
    EXPECT_EQ(referenceCrc(Bytes(check.begin(), check.end())), 0xCBF43926u);
}

TEST(ImageExportEncoding, EveryFormatStatesTheDpi) {
    const cv::Mat m = picture();
    // Columns are DPI, pHYs pixels per metre, JFIF density and TIFF resolution. 150.4 gives 150.4
    // / 0.0254 = 5921.26, stored as 5921, and rounds to 150; 2400.49 gives 94507.48, stored as
    // 94507.
    const std::vector<Stated> cases = {
        {72, 2835, 72, 72},         {96, 3780, 96, 96},           {300, 11811, 300, 300},
        {600, 23622, 600, 600},     {1200, 47244, 1200, 1200},    {96.5, 3799, 97, 97},
        {150.4, 5921, 150, 150},    {2400.49, 94507, 2400, 2400},
    };
    for (const Stated& s : cases) expectStated(m, s);
}

TEST(ImageExportEncoding, ADpiBeyondAFieldIsKeptWithinIt) {
    const cv::Mat m = picture();
    // Each field is held within its range. Every value is at least 1, and JFIF's 16-bit density
    // stops at 65535. pHYs stops at 2147483647 and TIFF at 16777216. At 65536 dpi JFIF is clamped
    // while TIFF keeps 65536. 65535.4 dpi gives 2580133.9 per metre, stored as 2580134.
    const std::vector<Stated> cases = {
        {std::numeric_limits<double>::denorm_min(), 1, 1, 1},
        {0.001, 1, 1, 1},
        {0.4, 16, 1, 1},  // 15.75 pixels per metre; JFIF and TIFF hold no DPI below 1
        {65535.4, 2580134, 65535, 65535},
        {65536, 2580157, 65535, 65536},
        {1e8, 2147483647, 65535, 16777216},
        {DBL_MAX, 2147483647, 65535, 16777216},
    };
    for (const Stated& s : cases) expectStated(m, s);
}

TEST(ImageExportEncoding, ADpiThatIsNoPositiveNumberStatesNoResolution) {
    const cv::Mat m = picture();
    // Reference headers from OpenCV's own encodings. For a DPI that is not a positive finite
    // number, the export must state just what a plain encoding states.
    const Jfif plainJfif = jfifAfterSoi(plainEncoding(m, "jpg"));
    const auto plainTags = tiffTags(plainEncoding(m, "tif"));
    for (double dpi : {0.0, -0.0, -72.0, -std::numeric_limits<double>::denorm_min(),
                       std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        const std::string what = "dpi " + exporttest::number(dpi);
        const Bytes png = Export::encodeExportPicture(m, "png", dpi);
        // PNG gets no pHYs chunk at all.
        EXPECT_EQ(physOf(png).count, 0) << what;
        expectPixelsOfPlainEncoding(png, m, "png", what);

        const Bytes jpeg = Export::encodeExportPicture(m, "jpg", dpi);
        const Jfif jfif = jfifAfterSoi(jpeg);
        EXPECT_EQ(jfif.present, plainJfif.present) << what;
        EXPECT_EQ(jfif.unit, plainJfif.unit) << what;
        EXPECT_EQ(jfif.x, plainJfif.x) << what;
        EXPECT_EQ(jfif.y, plainJfif.y) << what;
        expectPixelsOfPlainEncoding(jpeg, m, "jpg", what);

        const Bytes tiff = Export::encodeExportPicture(m, "tif", dpi);
        const auto tags = tiffTags(tiff);
        for (std::uint16_t tag : {kXResolution, kYResolution, kResolutionUnit})
            EXPECT_EQ(tags.count(tag), plainTags.count(tag)) << what << ", tag " << tag;
        expectPixelsOfPlainEncoding(tiff, m, "tif", what);
    }
}

TEST(ImageExportEncoding, APngKeepsOnePhysChunkTheLastOne) {
    const cv::Mat m = picture();
    // Records 600 dpi into a PNG that already states 300. 600 / 0.0254 = 23622.05, stored as
    // 23622, so the values checked come from the second call and the first chunk is gone.
    const Bytes twice = Export::recordPngResolution(Export::encodeExportPicture(m, "png", 300), 600);
    const Phys phys = physOf(twice);
    EXPECT_EQ(phys.count, 1);
    EXPECT_EQ(phys.index, 1);
    EXPECT_EQ(phys.x, 23622u);
    EXPECT_TRUE(phys.crcRight);
    expectPixelsOfPlainEncoding(twice, m, "png", "pHYs replaced");
}

TEST(ImageExportEncoding, AJpegWithoutJfifHeaderGetsOne) {
    const cv::Mat m = picture();
    Bytes jpeg = plainEncoding(m, "jpg");
    ASSERT_TRUE(jfifAfterSoi(jpeg).present);  // the encoder writes one; take it out
    // The APP0 length at bytes 4 and 5 counts itself and the payload but not the two marker bytes,
    // hence the added 2. The erase starts right after SOI.
    const std::size_t segment = 2 + ((jpeg[4] << 8) | jpeg[5]);
    jpeg.erase(jpeg.begin() + 2, jpeg.begin() + 2 + static_cast<std::ptrdiff_t>(segment));
    ASSERT_FALSE(jfifAfterSoi(jpeg).present);

    const Bytes recorded = Export::recordJpegResolution(jpeg, 300);
    const Jfif jfif = jfifAfterSoi(recorded);
    EXPECT_TRUE(jfif.present);
    EXPECT_EQ(jfif.unit, 1);
    EXPECT_EQ(jfif.x, 300);
    EXPECT_EQ(jfif.y, 300);
    // The new segment is 18 bytes: 2 marker bytes plus the 16 counted by its length field, a JFIF
    // APP0 with no thumbnail.
    EXPECT_EQ(recorded.size(), jpeg.size() + 18);
    expectPixelsOfPlainEncoding(recorded, m, "jpg", "JFIF put in");
}

TEST(ImageExportEncoding, BytesThatAreNoSuchFileAreRefused) {
    const cv::Mat m = picture();
    const Bytes png = plainEncoding(m, "png");
    const Bytes jpeg = plainEncoding(m, "jpg");
    struct Case {
        const char* what;
        bool asPng;
        Bytes bytes;
    };
    // 40 bytes keep the signature and the 25-byte IHDR but cut the chunk after it. Byte 12 is the
    // first letter of the first chunk's type, so writing X there renames IHDR.
    const std::vector<Case> cases = {
        {"JPEG as PNG", true, jpeg},
        {"PNG cut short", true, Bytes(png.begin(), png.begin() + 40)},
        {"PNG without IHDR first", true, [&] {
             Bytes b = png;
             b[12] = 'X';
             return b;
         }()},
        {"nothing as PNG", true, Bytes()},
        {"PNG as JPEG", false, png},
        {"nothing as JPEG", false, Bytes()},
    };
    for (const Case& k : cases) {
        // An exception other than qxalgo::Exception is not caught here and fails the test through
        // gtest.
        try {
            if (k.asPng)
                Export::recordPngResolution(k.bytes, 300);
            else
                Export::recordJpegResolution(k.bytes, 300);
            ADD_FAILURE() << k.what << " was taken";
        } catch (const qxalgo::Exception& e) {
            // Every refusal raises the same error: code -5, the name of the function that refused,
            // and a message naming the target format.
            EXPECT_EQ(e.code, -5) << k.what;
            EXPECT_EQ(e.function, k.asPng ? "recordPngResolution" : "recordJpegResolution") << k.what;
            EXPECT_EQ(e.message, std::string("ERROR! Export image could not be encoded as ") + (k.asPng ? "png" : "jpg"))
                << k.what;
        }
    }
}

TEST(ImageExportEncoding, AnotherExtensionIsEncodedAsOpenCvDoes) {
    const cv::Mat m = picture();
    // For an extension with no resolution header, only the pixels are checked.
    expectPixelsOfPlainEncoding(Export::encodeExportPicture(m, "bmp", 300), m, "bmp", "bmp");
}

TEST(ImageExportEncoding, WrittenFilesOpenAtTheirDpi) {
    // The files people open, kept in the build folder to look at.
    const cv::Mat m = picture();
    // The files are overwritten on each run and stay in place after the test.
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/export-encoding";
    fs::create_directories(dir);
    for (const std::string extension : {"png", "jpg", "tif"}) {
        const std::string path = dir + "/picture-300dpi." + extension;
        const Bytes bytes = Export::encodeExportPicture(m, extension, 300);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        // Read back from disk with imread rather than from memory, so the written file is the one
        // checked.
        const cv::Mat read = cv::imread(path, cvcompat::LOAD_UNCHANGED);
        EXPECT_TRUE(testsupport::sameBits(read, decoded(plainEncoding(m, extension)))) << path;
    }
}

// ---- end to end ----

// The files convertAndExportImage writes state the DPI the request asked for.
TEST(ImageExportEncoding, EndToEndExportedFilesStateTheirDpi) {
    struct Format {
        int code;
        const char* extension;
    };
    // The codes 1, 2 and 3 in the request's format field are paired here with the extensions the
    // output files are expected to carry.
    for (const Format f : {Format{1, "png"}, Format{2, "jpg"}, Format{3, "tif"}}) {
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
        const std::string attributes =
            R"({"exportAttribute":{"exportLayers":true,"format":)" + std::to_string(f.code) +
            R"(,"channelSelection":1,"dpi":300,"width":12,"height":9,"exportAnnotation":false,"exportMarkers":false}})";
        const std::string paras = exporttest::imageParas(2);
        int status = 0;
        {
            // Output is silenced only for this call; the scope closes before the status is
            // checked.
            testsupport::QuietStdout quiet;
            status = convertAndExportImage(dir.path().c_str(), "[]", R"({"region_list":[]})", "Chemi", nullptr,
                                           attributes.c_str(), paras.c_str(), R"({"overlayList":[0,1]})", nullptr, 0,
                                           "[]", R"({"mwMarkerFrame":[]})", nullptr, "Linux");
        }
        // A status other than 0 stops this format before any file is read.
        ASSERT_EQ(status, 0) << f.extension;
        // Each of these three output files must exist and state 300 dpi. That is 11811 pixels per
        // metre in PNG (300 / 0.0254 = 11811.02), 300 in JFIF and 300/1 with unit inches in TIFF.
        for (const char* name : {"ch0", "ch1", "overlay"}) {
            const std::string path = dir.path() + "/output/" + name + "." + f.extension;
            const Bytes bytes = fileBytes(path);
            ASSERT_FALSE(bytes.empty()) << path;
            if (std::string(f.extension) == "png") {
                const Phys phys = physOf(bytes);
                EXPECT_EQ(phys.index, 1) << path;
                EXPECT_EQ(phys.x, 11811u) << path;
                EXPECT_EQ(phys.y, 11811u) << path;
                EXPECT_EQ(phys.unit, 1) << path;
                EXPECT_TRUE(phys.crcRight) << path;
            } else if (std::string(f.extension) == "jpg") {
                const Jfif jfif = jfifAfterSoi(bytes);
                EXPECT_EQ(jfif.unit, 1) << path;
                EXPECT_EQ(jfif.x, 300) << path;
                EXPECT_EQ(jfif.y, 300) << path;
            } else {
                const auto tags = tiffTags(bytes);
                EXPECT_EQ(tiffResolution(tags, kXResolution), 300.0) << path;
                EXPECT_EQ(tiffResolution(tags, kYResolution), 300.0) << path;
                ASSERT_TRUE(tags.count(kResolutionUnit)) << path;
                EXPECT_EQ(tags.at(kResolutionUnit).numerator, 2u) << path;
            }
        }
    }
}
