// Conversion of one image file under the destination name the caller gives.
#include "ExportRequests.h"
#include "ZuvedoExports.h"

#include "ScopedState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using testsupport::StdoutCapture;

namespace {

// Tests vitToTiff, which reads one image file and writes it to a destination path whose extension
// picks the format. It returns 1 on success, or -1 after printing exactly one line. Helpers make
// seeded random images, compare pixels exactly, and list a folder's file names in sorted order, so
// each test can check both the written pixels and that no stray file is left. The cases cover
// ordinary conversions, refused sources and destinations, crafted files under fuzz/regressions,
// symbolic links at or beside the destination, keeping a replaced file's permissions, and the
// count of open descriptors.
cv::Mat ramp(int type, int rows, int cols) {
    cv::Mat m(rows, cols, type);
    // The fixed seed 7 makes equal arguments give equal pixels, which lets the permissions test
    // rebuild its expected image instead of keeping it.
    cv::RNG rng(7);
    // The upper bound is exclusive, so 65536 covers every 16-bit value and 256 every 8-bit value.
    // CV_8UC3 also takes 256.
    rng.fill(m, cv::RNG::UNIFORM, 0, type == CV_16UC1 ? 65536 : 256);
    return m;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    // The size and type are compared first, because cv::norm needs matching inputs. A NORM_INF of
    // 0 then means every element is equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    // The iteration order of a directory is unspecified, so the names are sorted before lists are
    // compared.
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(VitToTiff, WritesTheSourcePixelsInTheDestinationFormat) {
    testsupport::TempDir dir;
    const cv::Mat grey8 = ramp(CV_8UC1, 37, 53);
    const cv::Mat grey16 = ramp(CV_16UC1, 41, 29);
    const cv::Mat colour = ramp(CV_8UC3, 20, 30);
    ASSERT_TRUE(cv::imwrite(dir.file("grey8.png"), grey8));
    ASSERT_TRUE(cv::imwrite(dir.file("grey16.tif"), grey16));
    ASSERT_TRUE(cv::imwrite(dir.file("colour.png"), colour));
    // A colour source is expected back as greyscale, so its expected pixels are the PNG read with
    // IMREAD_GRAYSCALE.
    cv::Mat colourAsGrey = cv::imread(dir.file("colour.png"), cv::IMREAD_GRAYSCALE);

    const struct {
        const char* src;
        const char* dst;
        cv::Mat want;
    } cases[] = {
        {"grey8.png", "grey8.tif", grey8},
        {"grey16.tif", "grey16-copy.tif", grey16},
        {"colour.png", "colour.tif", colourAsGrey},
        {"grey16.tif", "grey16.png", grey16},  // the extension chooses the format
        {"grey8.png", "grey8.png", grey8},      // the source itself may be the destination
    };
    for (const auto& c : cases) {
        StdoutCapture out;
        // A success both returns 1 and prints nothing.
        EXPECT_EQ(vitToTiff(dir.file(c.src).c_str(), dir.file(c.dst).c_str()), 1) << c.dst;
        EXPECT_EQ(out.text(), "");
        const cv::Mat written = cv::imread(dir.file(c.dst), cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(samePixels(written, c.want)) << c.dst;
    }
    // The written TIFF is a TIFF (its magic number), with nothing else left beside it.
    const std::string bytes = testsupport::fileBytes(dir.file("grey8.tif"));
    EXPECT_TRUE(bytes.rfind("II*", 0) == 0 || bytes.rfind("MM", 0) == 0);
    // Exactly the three sources and four new destinations: any leftover temporary file would make
    // this list longer.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"colour.png", "colour.tif", "grey16-copy.tif",
                                                             "grey16.png", "grey16.tif", "grey8.png", "grey8.tif"}));
}

TEST(VitToTiff, FailuresPrintOneLineAnswerMinusOneAndLeaveNoDestination) {
    testsupport::TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("src.png"), ramp(CV_8UC1, 10, 10)));
    {
        // A file named .tif that holds plain text, to show the extension does not make it
        // readable.
        std::ofstream junk(dir.file("junk.tif"), std::ios::binary);
        junk << "not an image";
    }
    const struct {
        const char* what;
        std::string src, dst;
    } cases[] = {
        {"a missing source", dir.file("missing.png"), dir.file("out.tif")},
        {"a source that is no image", dir.file("junk.tif"), dir.file("out.tif")},
        {"a source that is a folder", dir.path(), dir.file("out.tif")},
        {"a destination in a missing folder", dir.file("src.png"), dir.file("no/such/folder/out.tif")},
        {"a destination without a known extension", dir.file("src.png"), dir.file("out.unknown")},
        {"a destination without extension", dir.file("src.png"), dir.file("out")},
    };
    // Every failure must leave the listing exactly as it was: no destination and no temporary
    // file.
    const std::vector<std::string> before = filesIn(dir.path());
    for (const auto& c : cases) {
        StdoutCapture out;
        EXPECT_EQ(vitToTiff(c.src.c_str(), c.dst.c_str()), -1) << c.what;
        const std::string text = out.text();
        // The message must start at position 0, and the next line checks it is the only line.
        EXPECT_EQ(text.rfind("Exception converting image to TIFF format: ", 0), 0u) << c.what << ": " << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.what << ": " << text;
        EXPECT_EQ(filesIn(dir.path()), before) << c.what;
    }
}

namespace {

// ZUVEDO_SOURCE_DIR is a build-time macro, so the crafted files are read from the source tree and
// not copied.
std::string regression(const std::string& name) {
    return std::string(ZUVEDO_SOURCE_DIR) + "/fuzz/regressions/images/" + name;
}

}  // namespace

TEST(VitToTiff, HostileSourcesAreRefusedWithTheirReasonAndLeaveNothing) {
    // Before any decoder ran: one of these aborted the process, one made it allocate
    // hundreds of megabytes and write them, one left the file open.
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"dicom-signature", "not a TIFF, PNG, JPEG or BMP file"},
        {"radiance-broken-header", "not a TIFF, PNG, JPEG or BMP file"},
        {"jpeg-huge-frame", "the JPEG header declares 20000 x 20000 pixels"},
    };
    // Each crafted source is tried with both a TIFF and a PNG destination, so the refusal does not
    // depend on the output format.
    for (const char* extension : {".tif", ".png"}) {
        for (const auto& c : cases) {
            // A fresh folder per case means the emptiness check sees only this case's output.
            testsupport::TempDir dir;
            const std::string dst = dir.file(std::string("out") + extension);
            StdoutCapture out;
            EXPECT_EQ(vitToTiff(regression(c.name).c_str(), dst.c_str()), -1) << c.name;
            const std::string text = out.text();
            const std::string line =
                "Exception converting image to TIFF format: cannot read the image " + regression(c.name) + ": " + c.reason;
            // The whole expected line, reason included, must begin the output.
            EXPECT_EQ(text.rfind(line, 0), 0u) << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
            EXPECT_TRUE(filesIn(dir.path()).empty()) << c.name;
        }
    }
}

TEST(VitToTiff, WritesOnlyTheFourFormatsAndRefusesAnyOtherDestinationBeforeReading) {
    testsupport::TempDir dir;
    const cv::Mat grey8 = ramp(CV_8UC1, 12, 9);
    ASSERT_TRUE(cv::imwrite(dir.file("src.png"), grey8));
    const struct {
        const char* extension;
        bool lossless;
    } written[] = {{".tif", true}, {".TIFF", true}, {".Tiff", true}, {".png", true}, {".PNG", true},
                   {".bmp", true}, {".BMP", true},  {".jpg", false}, {".JPEG", false}};
    for (const auto& w : written) {
        const std::string dst = dir.file(std::string("out") + w.extension);
        StdoutCapture out;
        EXPECT_EQ(vitToTiff(dir.file("src.png").c_str(), dst.c_str()), 1) << w.extension;
        EXPECT_EQ(out.text(), "");
        const cv::Mat back = cv::imread(dst, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.size(), grey8.size()) << w.extension;
        if (w.lossless) {
            EXPECT_TRUE(samePixels(back, grey8)) << w.extension;
        }
        // Removing each output keeps the later listing at only src.png.
        std::filesystem::remove(dst);
    }
    // Every other encoder of the image library is out of reach. The source is a file
    // that would abort the process if any decoder read it: the refusal comes first.
    for (const char* extension : {".hdr", ".pic", ".jp2", ".exr", ".pfm", ".webp", ".ppm", ".pgm", ".pbm", ".pnm",
                                  ".pam", ".pxm", ".sr", ".ras", ".dib", ".jpe", ".tif.hdr", ".tif ", ""}) {
        const std::string dst = dir.file(std::string("out") + extension);
        StdoutCapture out;
        // The message names the destination and not a read error, which shows the destination was
        // refused before the source was opened.
        EXPECT_EQ(vitToTiff(regression("dicom-signature").c_str(), dst.c_str()), -1) << extension;
        EXPECT_EQ(out.text(), "Exception converting image to TIFF format: the destination " + dst +
                                  " does not end in .tif, .tiff, .png, .jpg, .jpeg or .bmp\n");
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"src.png"}) << extension;
    }
}

// Links planted where the destination was once written before taking its name
// (".<stem>.partial.<ext>") and at the destination itself, pointing outside the folder.
TEST(VitToTiff, LinksPlantedBesideOrAtTheDestinationRedirectNoWrite) {
    // 200 × 200 pixels is far above the 4096-byte limit set in the failing pass, so the write must
    // fail there.
    const cv::Mat grey8 = ramp(CV_8UC1, 200, 200);  // tens of kilobytes in any format
    // Each extension runs twice: once normally, and once under a file-size limit that makes the
    // write fail.
    for (const bool failing : {false, true}) {
        for (const char* extension : {".tif", ".png"}) {
            SCOPED_TRACE(std::string(failing ? "a full disk, " : "") + extension);
            testsupport::TempDir dir;
            testsupport::TempDir outside;
            const std::string victim = outside.file("victim.txt");
            const std::string victimBytes = "a file the conversion may never write\n";
            std::ofstream(victim, std::ios::binary) << victimBytes;
            ASSERT_TRUE(cv::imwrite(dir.file("src.png"), grey8));
            const std::string dst = dir.file(std::string("out") + extension);
            const std::string formerTemporary = dir.file(std::string(".out.partial") + extension);
            // Both links point at a file outside the folder, so any write through them would
            // change the victim's bytes.
            std::filesystem::create_symlink(victim, formerTemporary);
            std::filesystem::create_symlink(victim, dst);
            const std::vector<std::string> before = filesIn(dir.path());

            StdoutCapture out;
            int answer = 0;
            {
                // The unique_ptr sets the limit only in the failing pass, and releases it at the
                // closing brace, before the checks read files.
                std::unique_ptr<testsupport::ScopedFileSizeLimit> limit;
                if (failing) limit = std::make_unique<testsupport::ScopedFileSizeLimit>(4096);
                answer = vitToTiff(dir.file("src.png").c_str(), dst.c_str());
            }
            const std::string text = out.text();
            // The victim must still be a regular file with its old bytes, whichever pass ran.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(victim)));
            EXPECT_EQ(testsupport::fileBytes(victim), victimBytes);
            EXPECT_EQ(filesIn(dir.path()), before);  // no temporary left
            // The link at the old temporary name is left as it was, neither followed nor removed.
            EXPECT_EQ(std::filesystem::read_symlink(formerTemporary), victim);
            if (failing) {
                EXPECT_EQ(answer, -1);
                // "File too large" is the system's text for a write beyond the file-size limit.
                EXPECT_EQ(text, "Exception converting image to TIFF format: cannot write the image " + dst +
                                    ": File too large\n");
                // On failure the destination link itself is kept, so it is replaced only by a
                // successful write.
                EXPECT_EQ(std::filesystem::read_symlink(dst), victim);
            } else {
                EXPECT_EQ(answer, 1);
                EXPECT_EQ(text, "");
                // On success the link is replaced by a regular file holding the image, instead of
                // being written through.
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dst)));
                EXPECT_TRUE(samePixels(cv::imread(dst, cv::IMREAD_UNCHANGED), grey8));
            }
        }
    }
}

TEST(VitToTiff, AReplacedDestinationKeepsItsPermissions) {
    testsupport::TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("src.png"), ramp(CV_8UC1, 8, 8)));
    std::ofstream(dir.file("out.tif")) << "old";
    // Owner read and write plus group read, which differs from a usual default, so a reset would
    // show.
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read;
    std::filesystem::permissions(dir.file("out.tif"), mode);
    StdoutCapture out;
    EXPECT_EQ(vitToTiff(dir.file("src.png").c_str(), dir.file("out.tif").c_str()), 1);
    // The output is read only to empty the capture, since this test checks the file and not the
    // message.
    out.text();
    EXPECT_EQ(std::filesystem::status(dir.file("out.tif")).permissions(), mode);
    EXPECT_TRUE(samePixels(cv::imread(dir.file("out.tif"), cv::IMREAD_UNCHANGED), ramp(CV_8UC1, 8, 8)));
}

TEST(VitToTiff, NoCallLeavesADescriptorOpen) {
    testsupport::TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("src.tif"), ramp(CV_16UC1, 8, 8)));
    const std::pair<std::string, std::string> calls[] = {
        {dir.file("src.tif"), dir.file("out.png")},
        {regression("radiance-broken-header"), dir.file("out.tif")},
        {regression("jpeg-huge-frame"), dir.file("out.tif")},
        {dir.file("missing.tif"), dir.file("out.tif")},
        {dir.file("src.tif"), dir.file("no/such/folder/out.tif")},
    };
    StdoutCapture out;
    // A first round runs before counting, so that anything each decoder opens once for good is not
    // taken for a leak.
    for (const auto& c : calls) vitToTiff(c.first.c_str(), c.second.c_str());  // first use of each decoder
    // 50 rounds of the 5 calls make 250 calls, which successes and failures share, and the count
    // must stay the same.
    const int before = testsupport::openDescriptorCount();
    for (int k = 0; k < 50; ++k)
        for (const auto& c : calls) vitToTiff(c.first.c_str(), c.second.c_str());
    EXPECT_EQ(testsupport::openDescriptorCount(), before);
    out.text();
}
