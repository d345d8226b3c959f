/*
 * Tests qxalgo::Image: an image held as encoded bytes, with column, row and exposure fields kept
 * beside them, and the functions that decode it. Loading reads a file by its content, not its
 * name, refuses unsupported or hostile files before any decoder runs, and turns 8-bit input into
 * 16-bit. Errors are qxalgo::Exception with code -3 and a formatted text. Stored matrices are kept
 * as uncompressed TIFF bytes and may also be kept as decoded pixels. storeMat, decodeImage,
 * readPixels, sharePixels and takePixels must all agree with OpenCV's own decoding of those bytes,
 * and kept pixels must never change through another holder. ChannelImageScope lets loads of the
 * same file within a scope reuse the first load, unless the file has changed.
 */
#include "Image.h"

#include "OpenCvCompat.h"
#include "TestSupport.h"
#include "UnprivilegedChild.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

using qxalgo::Image;
using testsupport::StdoutCapture;
using testsupport::TempDir;

namespace {

// Loads with the loader's log line captured; returns the log.
std::string load(Image& out, const std::string& path) {
    // Loading prints a log line; capturing stdout keeps it out of the test output and returns it
    // for checking.
    StdoutCapture log;
    try {
        // The image is built first and then assigned, so out is left unchanged if loading throws.
        out = Image(path);
    } catch (...) {
        // The capture is read on failure too, before the exception goes on to the caller.
        log.text();
        throw;
    }
    return log.text();
}

// Checks a load failure: code -3, the exact message, the function name _load, and a what() text
// that starts with the formatted prefix.
void expectLoadError(const std::string& path, const std::string& message) {
    StdoutCapture log;
    try {
        Image img(path);
        ADD_FAILURE() << "no exception for " << path;
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -3);
        EXPECT_EQ(e.message, message);
        EXPECT_EQ(e.function, "_load");
        // rfind(prefix, 0) == 0 is a starts-with test; the text ends with a file and line that
        // vary by build.
        EXPECT_EQ(std::string(e.what()).rfind("ridovera Error: " + message + " (code: -3) in the function _load of file ",
                                              0),
                  0u)
            << e.what();
    }
    log.text();
}

// A file refused before decoding: the format error, with the file and the reason after it.
void expectRefusal(const std::string& path, const std::string& reason) {
    // Only the start of the message is checked, since the text after the reason is not fixed here.
    const std::string message = "ERROR! Image Format is Not Supported: " + path + ": " + reason;
    StdoutCapture log;
    try {
        Image img(path);
        ADD_FAILURE() << "no exception for " << path;
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -3);
        EXPECT_EQ(e.message.rfind(message, 0), 0u) << e.message;
        EXPECT_EQ(e.function, "_load");
        EXPECT_EQ(std::string(e.what()).rfind("ridovera Error: " + message, 0), 0u) << e.what();
    }
    log.text();
}

// Flag -1 is OpenCV's unchanged mode: depth and channel count stay as stored.
cv::Mat decoded(const Image& img) { return qxalgo::decodeImage(img, -1); }

}  // namespace

// ---------- exception ----------

TEST(Exception, WhatIsTheFormattedText) {
    qxalgo::Exception e(-3, "m", "f", "x", 7);
    // The text is built from all five fields. A default exception has an empty text and zero code
    // and line.
    EXPECT_STREQ(e.what(), "ridovera Error: m (code: -3) in the function f of file x at line 7");
    EXPECT_EQ(e.code, -3);
    EXPECT_EQ(e.message, "m");
    EXPECT_EQ(e.function, "f");
    EXPECT_EQ(e.file, "x");
    EXPECT_EQ(e.line, 7);
    const qxalgo::Exception none;
    EXPECT_STREQ(none.what(), "");
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.line, 0);
}

// what() is cut to 65535 characters, while the message field keeps all 70000.
TEST(Exception, TextIsCutAt65535Characters) {
    const std::string longMessage(70000, 'a');
    qxalgo::Exception e(-4, longMessage, "f", "x", 1);
    const std::string text = e.what();
    EXPECT_EQ(text.size(), 65535u);
    EXPECT_EQ(text.rfind("ridovera Error: aaa", 0), 0u);
    EXPECT_EQ(e.message, longMessage);
}

TEST(Exception, IsAStdExceptionThrownByValue) {
    try {
        // QX_THROW records the name of the enclosing function; inside a googletest body that is
        // TestBody.
        QX_THROW(-7, "ERROR! Image mode and channel mismatch!");
    } catch (const std::exception& e) {
        const auto* qx = dynamic_cast<const qxalgo::Exception*>(&e);
        ASSERT_NE(qx, nullptr);
        EXPECT_EQ(qx->function, "TestBody");
        EXPECT_EQ(qx->code, -7);
    }
}

// ---------- image value ----------

TEST(Image, DefaultHoldsOneZeroByteAndIsNotValid) {
    // One zero byte is not a decodable image, so the default is not valid even though its size
    // fields read 1 by 1.
    qxalgo::Image img;
    ASSERT_EQ(img.getBuffer().size(), 1u);
    EXPECT_EQ(img.getBuffer()[0], 0);
    EXPECT_EQ(img.getImageCols(), 1);
    EXPECT_EQ(img.getImageRows(), 1);
    EXPECT_EQ(img.getExposureTime(), 0.0f);
    EXPECT_FALSE(img.isValid());
}

// 8-bit pixels are multiplied by 255 into 16 bits, so 1 becomes 255 and 255 becomes 65025. Loading
// also resets the exposure to 0.
TEST(Image, EightBitFileLoadsScaledBy255) {
    TempDir dir;
    const cv::Mat eight = (cv::Mat_<unsigned char>(1, 3) << 0, 1, 255);
    testsupport::writeTiff(dir.file("ch0.tif"), eight);
    Image img;
    const std::string log = load(img, dir.file("ch0.tif"));
    EXPECT_EQ(log, "Loaded Image Path is " + dir.file("ch0.tif") + "\n");
    const cv::Mat m = decoded(img);
    ASSERT_EQ(m.type(), CV_16UC1);
    ASSERT_EQ(m.cols, 3);
    EXPECT_EQ(m.at<unsigned short>(0, 0), 0);
    EXPECT_EQ(m.at<unsigned short>(0, 1), 255);
    EXPECT_EQ(m.at<unsigned short>(0, 2), 65025);
    EXPECT_EQ(img.getImageCols(), 3);
    EXPECT_EQ(img.getImageRows(), 1);
    EXPECT_EQ(img.getExposureTime(), 0.0f);
    EXPECT_TRUE(img.isValid());
}

TEST(Image, SixteenBitFileLoadsUnchanged) {
    TempDir dir;
    cv::Mat m(5, 7, CV_16UC1);
    for (int i = 0; i < 35; ++i) m.at<unsigned short>(i / 7, i % 7) = static_cast<unsigned short>(i * 1871);
    testsupport::writeTiff(dir.file("ch0.tif"), m);
    Image img;
    // This exposure is lost, because load assigns a freshly constructed image, whose exposure is
    // 0.
    img.setExpoTime(5.0f);
    load(img, dir.file("ch0.tif"));
    const cv::Mat back = decoded(img);
    ASSERT_EQ(back.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(back, m, cv::NORM_INF), 0.0);
    EXPECT_EQ(img.getImageCols(), 7);
    EXPECT_EQ(img.getImageRows(), 5);
    EXPECT_EQ(img.getExposureTime(), 0.0f);
}

TEST(Image, ColourFileIsReadAsOneGreyChannel) {
    TempDir dir;
    // A 3-channel 8-bit file ends up as a single 16-bit channel.
    cv::imwrite(dir.file("ch0.tif"), cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 200, 60)));
    Image img;
    load(img, dir.file("ch0.tif"));
    EXPECT_EQ(decoded(img).type(), CV_16UC1);
    EXPECT_EQ(img.getImageCols(), 6);
}

// A missing file and a directory both fail to load. Bytes with no known signature are refused up
// front. A float TIFF decodes but its depth is not accepted.
TEST(Image, MissingFileAndUnsupportedFormatsThrowMinusThree) {
    TempDir dir;
    cv::imwrite(dir.file("float.tif"), cv::Mat(3, 3, CV_32FC1, cv::Scalar(0.5)));
    std::ofstream(dir.file("junk.tif")) << "not an image";
    expectLoadError(dir.file("absent.tif"), "ERROR! Image File Not Sucessfully Loaded");
    expectRefusal(dir.file("junk.tif"), "not a TIFF, PNG, JPEG or BMP file");
    expectLoadError(dir.path(), "ERROR! Image File Not Sucessfully Loaded");
    expectLoadError(dir.file("float.tif"), "ERROR! Image Format is Not Supported");
}

// These files from the source tree are refused by reading their signatures and headers only; the
// JPEG is refused on the size its header declares.
TEST(Image, HostileFilesAreRefusedBeforeAnyDecoderRuns) {
    // Each of these made a decoder abort the process, allocate gigabytes or keep the file
    // open when it was handed to the image library by name.
    const std::string dir = std::string(ZUVEDO_SOURCE_DIR) + "/fuzz/regressions/images/";
    expectRefusal(dir + "dicom-signature", "not a TIFF, PNG, JPEG or BMP file");
    expectRefusal(dir + "radiance-broken-header", "not a TIFF, PNG, JPEG or BMP file");
    expectRefusal(dir + "jpeg-huge-frame", "the JPEG header declares 20000 x 20000 pixels");
}

TEST(Image, TheExtensionDecidesNothing) {
    // A PNG and a JPEG named as channel files load by what they are.
    TempDir dir;
    cv::Mat m(3, 5, CV_16UC1);
    for (int i = 0; i < 15; ++i) m.at<unsigned short>(i / 5, i % 5) = static_cast<unsigned short>(i * 4000);
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", m, png));
    // PNG bytes written under a .tif name must still load.
    std::ofstream(dir.file("ch0.tif"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    Image img;
    load(img, dir.file("ch0.tif"));
    EXPECT_EQ(cv::norm(decoded(img), m, cv::NORM_INF), 0.0);
}

TEST(Image, FilesAreReadAsStoredWhateverTheirOrientationTag) {
    // A JPEG whose EXIF orientation says "turn 90 degrees": 8 wide, 4 high as stored.
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", cv::Mat(4, 8, CV_8UC1, cv::Scalar(128)), jpeg);
    const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                                  'M',  'M',  0,    42,   0,   0,   0,   8,   // TIFF header
                                  0,    1,                                    // one entry
                                  0x01, 0x12, 0,    3,    0,   0,   0,   1,   0, 6, 0, 0,  // orientation 6
                                  0,    0,    0,    0};                       // no next directory
    // Inserted after the JPEG start-of-image marker, its first two bytes, so the segment comes
    // before everything else in the file.
    jpeg.insert(jpeg.begin() + 2, std::begin(app1), std::end(app1));
    TempDir dir;
    const std::string path = dir.file("turned.jpg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                static_cast<std::streamsize>(jpeg.size()));
    // cv::imread applies the orientation tag and reads the picture 4 wide. The library's load must
    // still give the stored 8 by 4.
    ASSERT_EQ(cv::imread(path, cv::IMREAD_ANYDEPTH).cols, 4) << "the tag is not honoured here: nothing to show";
    Image img;
    load(img, path);
    EXPECT_EQ(img.getImageCols(), 8);
    EXPECT_EQ(img.getImageRows(), 4);
}

TEST(Image, FolderAndFileAreJoinedWithASlash) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("a/b"));
    testsupport::writeTiff(dir.file("a/b/ch0.tif"), cv::Mat(2, 2, CV_16UC1, cv::Scalar(9)));
    // A slash is always added: the log for the folder with a trailing slash shows two slashes
    // before the file name.
    for (const std::string& folder : {dir.file("a/b"), dir.file("a/b/")}) {
        StdoutCapture log;
        Image img(folder, "ch0.tif");
        EXPECT_EQ(log.text(), "Loaded Image Path is " + folder + "/ch0.tif\n");
        EXPECT_EQ(decoded(img).at<unsigned short>(1, 1), 9);
    }
}

TEST(Image, CopiesAreDeepAndSelfAssignmentKeepsEverything) {
    Image a;
    // storeMat encodes the matrix into the image's bytes and sets its columns and rows.
    qxalgo::storeMat(cv::Mat(3, 4, CV_16UC1, cv::Scalar(77)), a);
    a.setExpoTime(2.0f);
    Image b(a);
    Image c;
    c = a;
    EXPECT_EQ(b.getBuffer(), a.getBuffer());
    EXPECT_EQ(c.getBuffer(), a.getBuffer());
    EXPECT_EQ(c.getImageCols(), 4);
    EXPECT_EQ(c.getImageRows(), 3);
    EXPECT_EQ(c.getExposureTime(), 2.0f);
    EXPECT_NE(b.getBuffer().data(), a.getBuffer().data());
    // Storing into the copy leaves the original's pixels at 77, so the copies share nothing.
    qxalgo::storeMat(cv::Mat(1, 1, CV_16UC1, cv::Scalar(1)), b);
    EXPECT_EQ(decoded(a).at<unsigned short>(0, 0), 77);

    const std::vector<unsigned char> before = a.getBuffer();
    Image& self = a;
    a = self;
    EXPECT_EQ(a.getBuffer(), before);
    EXPECT_EQ(a.getImageCols(), 4);
    EXPECT_EQ(a.getExposureTime(), 2.0f);
    // Passes the image's own buffer back into it; the bytes must survive that aliasing.
    a.setBuffer(a.getBuffer());
    EXPECT_EQ(a.getBuffer(), before);
}

TEST(Image, SetBufferLeavesTheOtherFields) {
    Image img;
    img.setImageCols(10);
    img.setImageRows(20);
    img.setExpoTime(0.5f);
    // setBuffer replaces only the bytes; columns, rows and exposure stay as set.
    img.setBuffer({1, 2, 3});
    EXPECT_EQ(img.getBuffer(), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(img.getImageCols(), 10);
    EXPECT_EQ(img.getImageRows(), 20);
    EXPECT_EQ(img.getExposureTime(), 0.5f);
}

TEST(Image, PrintWritesTheThreeLabelledItems) {
    Image img;
    img.setImageCols(640);
    img.setImageRows(480);
    StdoutCapture out;
    img.print();
    // A leading newline, then height before width, with each item followed by " , ".
    EXPECT_EQ(out.text(), "\nImage height: 480 , Image width: 640 , Exposure time: 0 , ");
}

TEST(Image, ValidityNeedsDecodableBytesAndNoNegativeFields) {
    Image good;
    qxalgo::storeMat(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)), good);
    EXPECT_TRUE(good.isValid());
    struct Case {
        int cols, rows;
        float exposure;
        bool valid;
    };
    // Negative columns, rows or exposure make an image invalid. NaN is not negative, so it passes.
    // A 0 by 0 size also passes, so the fields are not checked against the pixels.
    const Case cases[] = {{2, 2, 0.0f, true},
                          {-1, 2, 0.0f, false},
                          {2, -1, 0.0f, false},
                          {2, 2, -0.5f, false},
                          {2, 2, std::numeric_limits<float>::quiet_NaN(), true},
                          {0, 0, 3.0f, true}};
    for (const Case& c : cases) {
        Image img = good;
        img.setImageCols(c.cols);
        img.setImageRows(c.rows);
        img.setExpoTime(c.exposure);
        EXPECT_EQ(img.isValid(), c.valid) << c.cols << " " << c.rows << " " << c.exposure;
    }
    Image junk;
    // Starts like a little-endian TIFF header but has nothing after it, so it does not decode.
    junk.setBuffer({'I', 'I', 42, 0, 1, 2, 3});
    EXPECT_FALSE(junk.isValid());
}

TEST(Image, SaveFileWritesTheDecodedPixels) {
    TempDir dir;
    cv::Mat m(3, 5, CV_16UC1);
    for (int i = 0; i < 15; ++i) m.at<unsigned short>(i / 5, i % 5) = static_cast<unsigned short>(i * 4000);
    Image img;
    qxalgo::storeMat(m, img);
    for (const char* name : {"copy.tif", "copy.png"}) {
        const std::string path = dir.file(name);
        EXPECT_EQ(img.getSaveFile(path), path);
        const cv::Mat back = testsupport::readUnchanged(path);
        ASSERT_EQ(back.type(), CV_16UC1) << name;
        EXPECT_EQ(cv::norm(back, m, cv::NORM_INF), 0.0) << name;
    }
}

TEST(Image, TypeTexts) {
    const struct {
        int type;
        const char* text;
    } cases[] = {{0, "8UC1"},   {2, "16UC1"}, {16, "8UC3"},  {7, "UserC1"}, {CV_32FC1, "32FC1"},
                 {CV_64FC2, "64FC2"}, {CV_8SC1, "8SC1"}, {CV_16SC4, "16SC4"}, {CV_32SC1, "32SC1"}};
    // The text is the depth and channel count. 0, 2 and 16 are OpenCV's codes for 8UC1, 16UC1 and
    // 8UC3; depth 7 prints as User.
    for (const auto& c : cases) EXPECT_EQ(Image::type2str(c.type), c.text) << c.type;
}

TEST(Image, InMemoryBytesAreUncompressedTiff) {
    // A constant picture compresses to almost nothing; held uncompressed it keeps every pixel.
    Image img;
    qxalgo::storeMat(cv::Mat(100, 100, CV_16UC1, cv::Scalar(5)), img);
    // 100 by 100 pixels of 2 bytes each is 20000 bytes; compression would have shrunk a constant
    // picture far below that. II and MM are the two TIFF byte-order marks.
    EXPECT_GE(img.getBuffer().size(), 100u * 100u * 2u);
    ASSERT_GE(img.getBuffer().size(), 2u);
    EXPECT_TRUE((img.getBuffer()[0] == 'I' && img.getBuffer()[1] == 'I') ||
                (img.getBuffer()[0] == 'M' && img.getBuffer()[1] == 'M'));
}

// ---------- kept pixels ----------

namespace {

// Size and type must match first. reshape(1) turns channels into columns so every channel value is
// compared; two empty matrices count as equal.
bool sameMat(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    return a.empty() || cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF) == 0.0;
}

// Every value a pixel of the type can take, row by row.
cv::Mat everyValue(int type) {
    if (type == CV_16UC1) {
        cv::Mat m(256, 256, CV_16UC1);
        for (int i = 0; i < 65536; ++i) m.at<unsigned short>(i / 256, i % 256) = static_cast<unsigned short>(i);
        return m;
    }
    cv::Mat m(16, 16, CV_8UC1);
    for (int i = 0; i < 256; ++i) m.at<unsigned char>(i / 16, i % 16) = static_cast<unsigned char>(i);
    return m;
}

}  // namespace

TEST(Image, StoredPixelsDecodeExactlyAsTheirTiffBytes) {
    // The truth: OpenCV's own decoder on the uncompressed TIFF of the matrix, made here
    // without the image type. Kept pixels serve where their decoding is known, bytes made
    // on demand everywhere else; both must agree with it at every flag the library uses.
    cv::Mat colour(5, 7, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::Mat colour16(4, 3, CV_16UC3);
    cv::randu(colour16, 0, 65536);
    cv::Mat withAlpha(6, 5, CV_8UC4);
    cv::randu(withAlpha, 0, 256);
    cv::Mat withAlpha16(3, 5, CV_16UC4);
    cv::randu(withAlpha16, 0, 65536);
    cv::Mat real(3, 4, CV_32FC1);
    cv::randu(real, -2.0, 2.0);
    const cv::Mat mats[] = {everyValue(CV_16UC1), everyValue(CV_8UC1), colour, colour16, withAlpha, withAlpha16, real};
    for (const cv::Mat& m : mats) {
        std::vector<unsigned char> bytes;
        // TIFF compression 1 means none; this is the byte form the image is expected to hold.
        ASSERT_TRUE(cv::imencode(".tif", m, bytes, {cv::IMWRITE_TIFF_COMPRESSION, 1}));
        Image img;
        qxalgo::storeMat(m, img);
        EXPECT_EQ(img.getImageCols(), m.cols);
        EXPECT_EQ(img.getImageRows(), m.rows);
        // Flags -1, 0, 2 and 1 are OpenCV's unchanged, grayscale, any-depth and colour modes. A
        // copy is checked too, because it carries the same kept pixels.
        for (const int flags : {-1, 0, 2, 1, 0 | cv::IMREAD_IGNORE_ORIENTATION, 2 | cv::IMREAD_IGNORE_ORIENTATION}) {
            const cv::Mat want = cv::imdecode(bytes, flags);
            EXPECT_TRUE(sameMat(qxalgo::decodeImage(img, flags), want)) << Image::type2str(m.type()) << " flags "
                                                                        << flags;
            Image copy(img);
            EXPECT_TRUE(sameMat(qxalgo::decodeImage(copy, flags), want)) << "copy";
        }
        // The bytes are exactly OpenCV's uncompressed TIFF encoding of the matrix.
        EXPECT_EQ(img.getBuffer(), bytes) << Image::type2str(m.type());  // what a caller of the bytes sees
        EXPECT_TRUE(img.isValid());
    }
}

TEST(Image, SixteenBitPixelsReadAsEightBitKeepTheirHighByte) {
    // What the decoder does with flag 0, spelt out: no rounding.
    Image img;
    qxalgo::storeMat(everyValue(CV_16UC1), img);
    const cv::Mat grey = qxalgo::decodeImage(img, cvcompat::LOAD_GRAYSCALE);
    ASSERT_EQ(grey.type(), CV_8UC1);
    // Each 8-bit value is the 16-bit value divided by 256, rounded down, so 65535 gives 255.
    EXPECT_EQ(grey.at<unsigned char>(0, 255), 0);    // 255
    EXPECT_EQ(grey.at<unsigned char>(1, 0), 1);      // 256
    EXPECT_EQ(grey.at<unsigned char>(1, 255), 1);    // 511
    EXPECT_EQ(grey.at<unsigned char>(255, 255), 255);
}

TEST(Image, KeptPixelsChangeOnlyThroughTheImage) {
    cv::Mat source(2, 3, CV_16UC1, cv::Scalar(10));
    Image byCopy;
    qxalgo::storeMat(source, byCopy);
    // Storing from a named matrix copies its pixels.
    source.setTo(20);  // the caller's matrix is the caller's
    EXPECT_EQ(qxalgo::decodeImage(byCopy, -1).at<unsigned short>(0, 0), 10);

    cv::Mat shared(2, 3, CV_16UC1, cv::Scalar(30));
    cv::Mat other = shared;  // a second header on the same pixels
    Image byMove;
    // Moving in a matrix whose pixels have another header still copies them, so writes through
    // that header do not reach the image.
    qxalgo::storeMat(std::move(shared), byMove);
    other.setTo(40);
    EXPECT_EQ(qxalgo::decodeImage(byMove, -1).at<unsigned short>(1, 2), 30);

    cv::Mat sole(2, 3, CV_16UC1, cv::Scalar(50));
    Image adopted;
    qxalgo::storeMat(std::move(sole), adopted);
    cv::Mat decoded = qxalgo::decodeImage(adopted, -1);
    decoded.setTo(60);  // a decoded matrix is the caller's own
    Image copy(adopted);
    EXPECT_EQ(qxalgo::decodeImage(adopted, -1).at<unsigned short>(0, 0), 50);
    // The copy shares the adopted pixels, which still read 50. At flag 0 that is 50/256, rounded
    // down, which is 0.
    EXPECT_EQ(qxalgo::decodeImage(copy, 0).at<unsigned char>(0, 0), 0);
    // Storing into the copy gives it new pixels and leaves the adopted ones alone.
    qxalgo::storeMat(cv::Mat(1, 1, CV_16UC1, cv::Scalar(70)), copy);
    EXPECT_EQ(qxalgo::decodeImage(adopted, -1).at<unsigned short>(0, 0), 50);
}

TEST(Image, SetBufferReplacesKeptPixelsAndEmptyBytesDecodeToNothing) {
    Image img;
    qxalgo::storeMat(cv::Mat(2, 2, CV_16UC1, cv::Scalar(5)), img);
    std::vector<unsigned char> other;
    ASSERT_TRUE(cv::imencode(".tif", cv::Mat(3, 1, CV_8UC1, cv::Scalar(9)), other));
    // New bytes drop any kept pixels; decoding follows the new bytes, a 3 by 1 8-bit picture.
    img.setBuffer(other);
    EXPECT_EQ(img.getBuffer(), other);
    EXPECT_TRUE(sameMat(qxalgo::decodeImage(img, -1), cv::Mat(3, 1, CV_8UC1, cv::Scalar(9))));
    EXPECT_EQ(img.getImageCols(), 2);  // the size fields are the caller's to set

    img.setBuffer({});
    // decodeImageIfAny returns an empty matrix for no bytes and for the default single zero byte,
    // where decodeImage throws.
    EXPECT_TRUE(qxalgo::decodeImageIfAny(img, 0).empty());
    EXPECT_ANY_THROW(qxalgo::decodeImage(img, 0));  // the decoder refuses no bytes, as always
    Image none;
    EXPECT_TRUE(qxalgo::decodeImageIfAny(none, 0).empty());  // one zero byte decodes to nothing
}

TEST(Image, SharedPixelsAreWhatStoringTheDecodedPixelsGives) {
    Image kept;
    qxalgo::storeMat(cv::Mat(3, 5, CV_16UC1, cv::Scalar(123)), kept);
    kept.setImageCols(99);  // size fields that disagree with the pixels
    kept.setExpoTime(4.0f);
    Image viaStore, viaShare;
    viaShare.setExpoTime(1.5f);
    qxalgo::storeMat(qxalgo::decodeImage(kept, -1), viaStore);
    // Sharing gives the same bytes and size as storing the decoded pixels. Columns and rows come
    // from the pixels, 5 by 3 rather than 99, and the target's exposure is kept.
    ASSERT_TRUE(qxalgo::sharePixels(kept, viaShare));
    EXPECT_EQ(viaShare.getBuffer(), viaStore.getBuffer());
    EXPECT_EQ(viaShare.getImageCols(), 5);
    EXPECT_EQ(viaShare.getImageRows(), 3);
    EXPECT_EQ(viaShare.getExposureTime(), 1.5f);  // as storeMat, the exposure is the target's

    Image bytesOnly;
    bytesOnly.setBuffer(viaStore.getBuffer());
    Image untouched;
    // An image holding only bytes has no kept pixels to share, so the call fails and leaves the
    // target as a default image.
    EXPECT_FALSE(qxalgo::sharePixels(bytesOnly, untouched));
    EXPECT_EQ(untouched.getBuffer(), std::vector<unsigned char>(1, 0));
}

TEST(Image, PixelsAreTakenOnlyFromTheirSoleHolder) {
    cv::Mat colour(4, 6, CV_8UC3);
    cv::randu(colour, 0, 256);
    Image kept;
    qxalgo::storeMat(colour, kept);
    cv::Mat taken;
    {
        // A copy of the image, or a matrix read from it, shares the pixels: nothing is taken.
        const Image copy(kept);
        // The copy holds the same pixels, so taking them would change what the copy sees; the call
        // refuses.
        EXPECT_FALSE(qxalgo::takePixels(kept, taken));
    }
    {
        const cv::Mat read = qxalgo::readPixels(kept);
        EXPECT_FALSE(qxalgo::takePixels(kept, taken));
    }
    EXPECT_TRUE(taken.empty());
    // Once the copy and the read matrix are gone the image is the sole holder: the pixels move out
    // and the image drops back to its default byte.
    ASSERT_TRUE(qxalgo::takePixels(kept, taken));
    EXPECT_EQ(cv::norm(taken, colour, cv::NORM_INF), 0.0);
    EXPECT_EQ(kept.getBuffer(), std::vector<unsigned char>(1, 0));  // left as a default image
    EXPECT_FALSE(qxalgo::takePixels(kept, taken));

    Image bytesOnly;
    bytesOnly.setBuffer(Image().getBuffer());
    cv::Mat none;
    // Bytes alone give nothing to take, and the output matrix stays empty.
    EXPECT_FALSE(qxalgo::takePixels(bytesOnly, none));
    EXPECT_TRUE(none.empty());
}

TEST(Image, ReadPixelsAreTheUnchangedDecodingWithoutACopy) {
    // Kept pixels are lent, not copied; bytes-only images are decoded. Either way the
    // result equals decodeImage(image, -1), the truth being OpenCV's own decoder.
    cv::Mat colour(4, 6, CV_16UC3);
    cv::randu(colour, 0, 65536);
    Image kept;
    qxalgo::storeMat(colour, kept);
    const cv::Mat lent = qxalgo::readPixels(kept);
    EXPECT_TRUE(sameMat(lent, qxalgo::decodeImage(kept, -1)));
    // readPixels lends the kept pixels, so two calls return the same data pointer, while
    // decodeImage always builds a new matrix.
    EXPECT_EQ(lent.data, qxalgo::readPixels(kept).data);  // the same pixels, twice
    EXPECT_NE(lent.data, qxalgo::decodeImage(kept, -1).data);

    Image bytesOnly;
    bytesOnly.setBuffer(kept.getBuffer());
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".tif", colour, bytes, {cv::IMWRITE_TIFF_COMPRESSION, 1}));
    // Without kept pixels, readPixels decodes the bytes unchanged.
    EXPECT_TRUE(sameMat(qxalgo::readPixels(bytesOnly), cv::imdecode(bytes, -1)));
}

// ---------- channel images shared within a call ----------

namespace {

// The new contents are written under another name and renamed over the path, so the path switches
// to a complete new file in one step.
void writeAtomically(const std::string& path, const cv::Mat& m) {
    const std::string temp = path + ".new.tif";
    testsupport::writeTiff(temp, m);
    std::filesystem::rename(temp, path);
}

// Loads with the log swallowed and returns the unchanged decoding.
cv::Mat loadQuietly(const std::string& dir, const std::string& file) {
    StdoutCapture log;
    const Image img(dir, file);
    return qxalgo::decodeImage(img, -1);
}

}  // namespace

TEST(ChannelImageScope, AFileChangedSinceItWasLoadedIsReadAgain) {
    TempDir dir;
    testsupport::writeTiff(dir.file("ch0.tif"), cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)));
    qxalgo::ChannelImageScope scope;
    EXPECT_EQ(loadQuietly(dir.path(), "ch0.tif").at<unsigned short>(0, 0), 1);
    // A file replaced within the scope is read again rather than served from the first load.
    writeAtomically(dir.file("ch0.tif"), cv::Mat(2, 2, CV_16UC1, cv::Scalar(2)));
    EXPECT_EQ(loadQuietly(dir.path(), "ch0.tif").at<unsigned short>(0, 0), 2);
    // Overwriting in place, with the rows going from 2 to 3, is also noticed.
    testsupport::writeTiff(dir.file("ch0.tif"), cv::Mat(3, 2, CV_16UC1, cv::Scalar(3)));  // in place
    EXPECT_EQ(loadQuietly(dir.path(), "ch0.tif").rows, 3);
    std::filesystem::remove(dir.file("ch0.tif"));
    StdoutCapture log;
    // A removed file is not served from the scope either; loading it throws.
    EXPECT_THROW(Image(dir.path(), "ch0.tif"), qxalgo::Exception);
}

TEST(ChannelImageScope, AFileLoadedOnceIsNotReadAgainWithinTheScope) {
    // Shown by taking the right to read the file away after the first load: only a load
    // that does not read the file again still succeeds. Root reads every file, so the
    // check runs as an unprivileged user.
    TempDir dir;
    const cv::Mat pixels = (cv::Mat_<unsigned short>(1, 3) << 7, 8, 9);
    testsupport::writeTiff(dir.file("ch0.tif"), pixels);
    // Opens the directory and the file to everyone, so the unprivileged child can reach and read
    // them.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir.file("ch0.tif"), std::filesystem::perms::all);
    // The child must own the file to take its own right to read it.
    if (::geteuid() == 0 && ::chown(dir.file("ch0.tif").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give the file to the unprivileged user";
    int code = -1;
    ASSERT_NO_FATAL_FAILURE(testsupport::runUnprivileged(
        [&] {
            // Silences the load log inside the child; return code 3 means stdout could not be
            // redirected.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) return 3;
            try {
                qxalgo::ChannelImageScope scope;
                const Image first(dir.path(), "ch0.tif");
                // The child owns the file, so it can take its own read right away. If the file
                // still opens, the rights cannot be dropped here, and the test reports that
                // instead.
                std::filesystem::permissions(dir.file("ch0.tif"), std::filesystem::perms::none);
                if (std::FILE* f = std::fopen(dir.file("ch0.tif").c_str(), "rb")) {
                    std::fclose(f);
                    return testsupport::kCannotTestHere;
                }
                // The file is unreadable now, so this load succeeds only from the first load's
                // pixels, which must match.
                const Image second(dir.path(), "ch0.tif");
                if (!sameMat(qxalgo::decodeImage(second, -1), pixels)) return 4;
                {
                    // A scope inside another uses the outer one's loads, so this load also needs
                    // no read.
                    qxalgo::ChannelImageScope inner;  // a nested scope is the outer one's
                    const Image third(dir.path(), "ch0.tif");
                }
            } catch (...) {
                return 5;
            }
            try {
                // Outside any scope the file must be read, which fails with code -3; that is the
                // only path that returns 0.
                const Image outside(dir.path(), "ch0.tif");  // no scope: the file is read
                return 6;
            } catch (const qxalgo::Exception& e) {
                return e.code == -3 ? 0 : 7;
            }
        },
        code));
    // A child that kept its read right shows nothing, so the test is skipped rather than failed.
    if (code == testsupport::kCannotTestHere) GTEST_SKIP() << "cannot drop the rights that read every file";
    EXPECT_EQ(code, 0) << "4: other pixels, 5: read again in the scope, 6/7: read outside it";
}
