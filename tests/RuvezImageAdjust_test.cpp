/*
 * Checks RuvezImageAdjust::adjustImages, which rewrites the chN.tif channel files of a capture
 * folder with one ImagePara per file, and resetImageAdjustPara, which clears the orientation
 * fields. The tests build folders of 16-bit TIFFs whose values change with both x and y. Each run
 * of the adjustment has its log captured, and what comes back is compared with OpenCV's own flip
 * and rotate of the stored pixels. The failure cases are a short parameter list, an unreadable
 * file, a refused angle, a read-only folder and a size-limited write; each must leave every file
 * byte for byte as it was, with no extra entry beside it. The later tests watch the callback that
 * receives the names about to be rewritten, and check that files whose pixels would not change
 * keep their bytes and time stamp.
 */
#include "RuvezImageAdjust.h"

#include "Exception.h"
#include "ScopedState.h"
#include "TestSupport.h"
#include "UnprivilegedChild.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using Para = qxalgo::BandLaneDetection::ImagePara;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::kCannotTestHere;
using testsupport::runUnprivileged;

namespace {

// The value grows by 97 per column and 1009 per row, so any flip or quarter turn moves some value
// and the comparison notices it; seed 100 gives 100 at (0,0), 197 at x=1 and 1109 at y=1. The cast
// wraps the sum modulo 65536, which the sizes used here never reach: the largest, 64×48 with seed
// 200, peaks at 200+63·97+47·1009 = 53734.
cv::Mat asymmetric16(int cols, int rows, int seed) {
    cv::Mat m(rows, cols, CV_16UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            m.at<unsigned short>(y, x) = static_cast<unsigned short>(seed + x * 97 + y * 1009);
    return m;
}

// Two pictures match only with the same size and element type and a largest absolute difference of
// zero; the && short-circuits, so cv::norm only sees matrices that agree in size and type.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Only the angle and the two flips are set; every other field keeps the default of a fresh
// ImagePara.
Para para(double angle, bool flipH = false, bool flipV = false) {
    Para p;
    p.img_angle = angle;
    p.img_flip_h = flipH;
    p.img_flip_v = flipV;
    return p;
}

// Runs the adjustment with the loader's log lines out of the test output.
void adjust(const std::string& dir, const std::vector<Para>& paras) {
    StdoutCapture log;
    try {
        RuvezImageAdjust::adjustImages(dir, paras);
    } catch (...) {
        // The captured text is read and dropped before the exception goes on, the same as on the
        // success path below.
        log.text();
        throw;
    }
    log.text();
}

// A capture folder of 16-bit channel files, with their bytes kept for identity checks.
struct Capture {
    // Writes ch0.tif to ch<n-1>.tif with seeds 100, 200 and so on, so each channel holds different
    // values, and keeps both the matrix and the file's bytes for later checks.
    explicit Capture(int channels, cv::Size size = {12, 8}) {
        for (int i = 0; i < channels; ++i) {
            mats.push_back(asymmetric16(size.width, size.height, 100 * (i + 1)));
            testsupport::writeTiff(file(i), mats.back());
            bytes.push_back(testsupport::fileBytes(file(i)));
        }
    }
    std::string file(int i) const { return dir.file("ch" + std::to_string(i) + ".tif"); }
    // True while every file still has the bytes recorded at construction, or the bytes a test
    // later stored in its place.
    bool untouched() const {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (testsupport::fileBytes(file(static_cast<int>(i))) != bytes[i]) return false;
        return true;
    }
    // Sorted, so comparisons do not depend on directory order and any leftover backup or temporary
    // shows up as an extra name.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
    std::vector<cv::Mat> mats;
    std::vector<std::string> bytes;
};

}  // namespace

// The 16-bit channel must come back unchanged, while the 8-bit one must come back as 16-bit with
// each value multiplied by 255: pixel (0,1) holds 1·4 = 4 and reads back as 1020.
TEST(AdjustImages, NoAdjustmentKeepsSixteenBitValuesAndScalesEightBit) {
    TempDir dir;
    const cv::Mat sixteen = asymmetric16(10, 6, 7);
    cv::Mat eight(6, 10, CV_8UC1);
    // Value i·4 for i from 0 to 59, at most 236, so the ×255 scaling tops out at 60180 and stays
    // within 16 bits.
    for (int i = 0; i < 60; ++i) eight.at<unsigned char>(i / 10, i % 10) = static_cast<unsigned char>(i * 4);
    testsupport::writeTiff(dir.file("ch0.tif"), sixteen);
    testsupport::writeTiff(dir.file("ch1.tif"), eight);
    adjust(dir.path(), {para(0), para(0)});
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(dir.file("ch0.tif")), sixteen));
    cv::Mat scaled;
    eight.convertTo(scaled, CV_16U, 255.0);
    const cv::Mat back = testsupport::readUnchanged(dir.file("ch1.tif"));
    ASSERT_EQ(back.type(), CV_16UC1);
    EXPECT_TRUE(samePixels(back, scaled));
    EXPECT_EQ(back.at<unsigned short>(0, 1), 4 * 255);
}

// A positive 90 must give OpenCV's counterclockwise quarter turn, which also swaps the 40×30 size
// to 30×40.
TEST(AdjustImages, QuarterTurnRewritesEveryFileExactlyRotated) {
    Capture capture(3, {40, 30});
    adjust(capture.dir.path(), {para(90), para(90), para(90)});
    for (int i = 0; i < 3; ++i) {
        cv::Mat want;
        cv::rotate(capture.mats[i], want, cv::ROTATE_90_COUNTERCLOCKWISE);
        EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(i)), want)) << i;
    }
}

// Each file takes its own set, and the expected image is flipped first and turned second.
// img_flip_h maps to cv::flip code 1 (mirror across the vertical axis), img_flip_v to code 0, both
// flips to -1, and -90 to a clockwise turn.
TEST(AdjustImages, EachFileTakesItsOwnParametersFlipBeforeTurn) {
    Capture capture(3);
    adjust(capture.dir.path(), {para(90, true), para(0, false, true), para(-90, true, true)});
    cv::Mat want0, want1, want2;
    cv::flip(capture.mats[0], want0, 1);
    cv::rotate(want0, want0, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::flip(capture.mats[1], want1, 0);
    cv::flip(capture.mats[2], want2, -1);
    cv::rotate(want2, want2, cv::ROTATE_90_CLOCKWISE);
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(0)), want0));
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(1)), want1));
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(2)), want2));
}

// A 10° turn grows the canvas to the bounding box of the turned rectangle: 400·cos10°+300·sin10° ≈
// 446.02 wide and 400·sin10°+300·cos10° ≈ 364.90 tall, expected as 447×365. The corners lie
// outside the turned picture and must be 0, while the centre keeps the fill value.
TEST(AdjustImages, OddAngleLeavesUncoveredCornersBlack) {
    TempDir dir;
    testsupport::writeTiff(dir.file("ch0.tif"), cv::Mat(300, 400, CV_16UC1, cv::Scalar(30000)));
    adjust(dir.path(), {para(10)});
    const cv::Mat back = testsupport::readUnchanged(dir.file("ch0.tif"));
    ASSERT_EQ(back.cols, 447);
    ASSERT_EQ(back.rows, 365);
    EXPECT_EQ(back.at<unsigned short>(0, 0), 0);
    EXPECT_EQ(back.at<unsigned short>(364, 446), 0);
    EXPECT_EQ(back.at<unsigned short>(182, 223), 30000);
}

// Three files and two sets: the std::out_of_range must come before any write, because no file may
// change and no extra entry may appear.
TEST(AdjustImages, FewerParameterSetsThanFilesTouchesNoFile) {
    Capture capture(3);
    EXPECT_THROW(adjust(capture.dir.path(), {para(90, true), para(90, true)}), std::out_of_range);
    EXPECT_TRUE(capture.untouched());
    EXPECT_EQ(capture.entries(), (std::vector<std::string>{"ch0.tif", "ch1.tif", "ch2.tif"}));
}

TEST(AdjustImages, UnreadableFileTouchesNoFile) {
    Capture capture(3);
    // ch1.tif is overwritten with text and its new bytes are recorded, so untouched() compares
    // against the broken file.
    std::ofstream(capture.dir.file("ch1.tif"), std::ios::trunc) << "not an image";
    capture.bytes[1] = testsupport::fileBytes(capture.file(1));
    try {
        // ch0.tif comes before the broken file yet must stay unchanged, so every file has to be
        // read before the first one is written.
        adjust(capture.dir.path(), {para(90), para(90), para(90)});
        ADD_FAILURE() << "no exception";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -3);
        EXPECT_EQ(e.message, "ERROR! Image Format is Not Supported: " + capture.file(1) +
                                 ": not a TIFF, PNG, JPEG or BMP file (unknown signature)");
    }
    EXPECT_TRUE(capture.untouched());
}

TEST(AdjustImages, NonFiniteAngleTouchesNoFile) {
    // The second file's angle is NaN, infinity or 1e300, and any exception is accepted. The first
    // file, whose set asks for nothing, must also be left alone. A fresh capture for each value
    // keeps the runs apart.
    for (double angle : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        Capture capture(2);
        EXPECT_ANY_THROW(adjust(capture.dir.path(), {para(0), para(angle)})) << angle;
        EXPECT_TRUE(capture.untouched()) << angle;
    }
}

TEST(AdjustImages, ExtraParameterSetsAreIgnoredAndNoTemporaryFileStays) {
    Capture capture(2);
    // Four sets for two files: only the first two apply, the 90 and 45 go unused, and the folder
    // holds just the two channels afterwards.
    adjust(capture.dir.path(), {para(180), para(0, true), para(90), para(45)});
    cv::Mat want0, want1;
    cv::rotate(capture.mats[0], want0, cv::ROTATE_180);
    cv::flip(capture.mats[1], want1, 1);
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(0)), want0));
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(1)), want1));
    EXPECT_EQ(capture.entries(), (std::vector<std::string>{"ch0.tif", "ch1.tif"}));
}

TEST(AdjustImages, OnlyChannelFilesAreRewritten) {
    Capture capture(1);
    testsupport::writeTiff(capture.dir.file("other.tif"), capture.mats[0]);
    testsupport::writeTiff(capture.dir.file("ch1.TIF"), capture.mats[0]);
    const std::string otherBytes = testsupport::fileBytes(capture.dir.file("other.tif"));
    const std::string upperBytes = testsupport::fileBytes(capture.dir.file("ch1.TIF"));
    // With a single parameter set, counting ch1.TIF as a channel would have raised
    // std::out_of_range, so the run passing and both extra files keeping their bytes shows that
    // only lower-case channel names are taken.
    adjust(capture.dir.path(), {para(90)});
    EXPECT_EQ(testsupport::fileBytes(capture.dir.file("other.tif")), otherBytes);
    EXPECT_EQ(testsupport::fileBytes(capture.dir.file("ch1.TIF")), upperBytes);
}

TEST(AdjustImages, FolderWithoutChannelsOrNoFolderIsNoError) {
    TempDir dir;
    std::ofstream(dir.file("notes.txt")) << "x";
    // A folder with no channel file runs without error even with an empty list, and so does a
    // folder that does not exist; notes.txt keeps its content.
    EXPECT_NO_THROW(adjust(dir.path(), {}));
    EXPECT_NO_THROW(adjust(dir.file("absent"), {para(90)}));
    EXPECT_EQ(testsupport::fileBytes(dir.file("notes.txt")), "x");
}

// A channel linked into the capture from elsewhere (another experiment's raw file, a
// user's picture) is read through the link, but a rewrite puts a file of its own under the
// channel's name: the file the link points to never changes.
TEST(AdjustImages, ALinkedChannelIsReadButWhatItPointsToIsNeverWritten) {
    const cv::Mat grey = asymmetric16(12, 8, 300);
    cv::Mat colour(8, 12, CV_8UC3);
    for (int y = 0; y < colour.rows; ++y)
        for (int x = 0; x < colour.cols; ++x) colour.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 20, y * 30, 200 - x);
    cv::Mat greyFlipped;
    cv::flip(grey, greyFlipped, 1);
    // rewritten is true where the linked content needs a change: the flip, or the colour picture
    // that must become 16-bit grey. The raw file with nothing asked keeps the link in place.
    const struct {
        const char* what;
        const char* outsideName;
        bool colourFile;
        bool flip;
        bool rewritten;  // whether the capture's ch0.tif becomes a file of its own
    } cases[] = {
        {"a raw 16-bit channel of another capture, flipped", "raw.tif", false, true, true},
        {"a user's colour picture, no flip asked", "figure.png", true, false, true},
        {"a raw 16-bit channel, nothing asked", "raw.tif", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Capture capture(1);
        TempDir elsewhere;
        const std::string outside = elsewhere.file(c.outsideName);
        if (c.colourFile)
            ASSERT_TRUE(cv::imwrite(outside, colour));
        else
            testsupport::writeTiff(outside, grey);
        const std::string outsideBytes = testsupport::fileBytes(outside);
        // The channel file is replaced by a symbolic link to the file outside the capture.
        fs::remove(capture.file(0));
        fs::create_symlink(outside, capture.file(0));

        adjust(capture.dir.path(), {para(0, c.flip)});

        // The target keeps its bytes in every case, and the link survives only when no rewrite
        // happens.
        EXPECT_EQ(testsupport::fileBytes(outside), outsideBytes);
        EXPECT_EQ(fs::is_symlink(capture.file(0)), !c.rewritten);
        cv::Mat want = c.flip ? greyFlipped : grey;
        if (c.colourFile)  // what OpenCV reads of the picture as grey, scaled up to 16 bits
            cv::imread(outside, cv::IMREAD_ANYDEPTH).convertTo(want, CV_16U, 255.0);
        EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(0)), want));
        EXPECT_EQ(capture.entries(), (std::vector<std::string>{"ch0.tif"}));  // no backup or temporary stays
    }
}

TEST(AdjustImages, AfterResetASecondRunMovesNoPixel) {
    Capture capture(2);
    std::vector<Para> paras{para(90, true), para(33.5, false, true)};
    // img_invert survives the reset, so the second run, with only that flag left, must give back
    // the first run's pixels: inversion alone moves no pixel in the files.
    paras[1].img_invert = true;
    adjust(capture.dir.path(), paras);
    const cv::Mat first0 = testsupport::readUnchanged(capture.file(0));
    const cv::Mat first1 = testsupport::readUnchanged(capture.file(1));
    RuvezImageAdjust::resetImageAdjustPara(paras);
    adjust(capture.dir.path(), paras);
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(0)), first0));
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(1)), first1));
}

TEST(AdjustImages, ReadOnlyFolderIsAnErrorAndEveryFileStaysAsItWas) {
    Capture capture(2);
    // Root writes into any folder whatever its mode, so the adjustment runs in a child that
    // has dropped to an unprivileged user.
    fs::permissions(capture.dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // The folder loses every write bit, while the files keep an owner write bit.
    for (int i = 0; i < 2; ++i)
        fs::permissions(capture.file(i), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read);
    int code = -1;
    ASSERT_NO_FATAL_FAILURE(runUnprivileged(
        [&] {
            const std::string probe = capture.dir.file("probe");
            // If the child can still create a file, the mode does not bind it, and the test is
            // skipped rather than failed.
            if (std::FILE* f = std::fopen(probe.c_str(), "w")) {  // still writable
                std::fclose(f);
                std::remove(probe.c_str());
                return kCannotTestHere;
            }
            // The child's stdout goes to /dev/null to keep the log out of the test output; code 3
            // reports that this failed.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) return 3;
            try {
                RuvezImageAdjust::adjustImages(capture.dir.path(), {para(90), para(90)});
            } catch (const qxalgo::Exception& e) {
                // Success is the adjustment's own error, with code -5 and a message that begins
                // with the not-written text.
                return e.code == -5 && e.message.find("ERROR! Adjusted Image File Not Written") == 0 ? 0 : 4;
            } catch (...) {
                return 2;
            }
            return 1;
        },
        code));
    if (code == kCannotTestHere) GTEST_SKIP() << "cannot drop the privileges that write into every folder";
    EXPECT_EQ(code, 0) << "1: silence, 2: another exception, 4: wrong code or message";
    // These checks run in the parent after the child has ended: both files and the folder listing
    // must be as before.
    EXPECT_TRUE(capture.untouched());
    EXPECT_EQ(capture.entries(), (std::vector<std::string>{"ch0.tif", "ch1.tif"}));
}

TEST(AdjustImages, RewrittenFilesKeepTheirModeAndAFullDiskChangesNoFile) {
    Capture capture(2, {64, 48});
    // After a rewrite each file must keep the mode it had (0640 and 0604) and be a regular file,
    // not a link.
    ASSERT_EQ(::chmod(capture.file(0).c_str(), 0640), 0);
    ASSERT_EQ(::chmod(capture.file(1).c_str(), 0604), 0);
    adjust(capture.dir.path(), {para(90), para(0, true)});
    EXPECT_EQ(fs::status(capture.file(0)).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(capture.file(1)).permissions(), fs::perms(0604));
    EXPECT_FALSE(fs::is_symlink(capture.file(0)));
    cv::Mat want;
    cv::rotate(capture.mats[0], want, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(0)), want));

    // A full disk: no file is replaced, and no temporary stays.
    const std::string turned0 = testsupport::fileBytes(capture.file(0));
    const std::string turned1 = testsupport::fileBytes(capture.file(1));
    std::string message;
    {
        testsupport::QuietStdout quiet;
        // Under this size limit the 180° pass must fail at ch0.tif. Neither file may change, so
        // ch1.tif, which comes later, is never replaced either, and no temporary may remain.
        testsupport::ScopedFileSizeLimit limit(64);
        try {
            RuvezImageAdjust::adjustImages(capture.dir.path(), {para(180), para(180)});
        } catch (const qxalgo::Exception& e) {
            message = e.message;
        }
    }
    EXPECT_EQ(message, "ERROR! Adjusted Image File Not Written: " + capture.file(0));
    EXPECT_EQ(testsupport::fileBytes(capture.file(0)), turned0);
    EXPECT_EQ(testsupport::fileBytes(capture.file(1)), turned1);
    EXPECT_EQ(capture.entries(), (std::vector<std::string>{"ch0.tif", "ch1.tif"}));
}

TEST(AdjustImages, CallersListIsNotChanged) {
    Capture capture(1);
    const std::vector<Para> paras{para(90, true, true)};
    std::vector<Para> copy = paras;
    adjust(capture.dir.path(), copy);
    // The values read back from the list that was handed in must be the ones set before the run.
    EXPECT_EQ(copy[0].img_angle, 90.0);
    EXPECT_TRUE(copy[0].img_flip_h);
    EXPECT_TRUE(copy[0].img_flip_v);
}

TEST(ResetImageAdjustPara, ClearsOnlyAngleAndFlips) {
    // An empty list stays empty.
    std::vector<Para> empty;
    RuvezImageAdjust::resetImageAdjustPara(empty);
    EXPECT_TRUE(empty.empty());

    Para p = para(12.5, true, true);
    p.img_invert = true;
    p.img_min = 10;
    p.img_max = 200;
    p.img_gamma = 0.5f;
    p.channelType = qxalgo::ChType_Fluo;
    p.backgroundInverted = 1;
    // Only the angle and the two flips are cleared. img_invert, min, max, gamma, channel type and
    // backgroundInverted keep their values, and the second set, whose img_invert was never set,
    // stays false.
    std::vector<Para> paras{p, para(-3)};
    RuvezImageAdjust::resetImageAdjustPara(paras);
    for (const Para& q : paras) {
        EXPECT_EQ(q.img_angle, 0.0);
        EXPECT_FALSE(q.img_flip_h);
        EXPECT_FALSE(q.img_flip_v);
    }
    EXPECT_TRUE(paras[0].img_invert);
    EXPECT_EQ(paras[0].img_min, 10);
    EXPECT_EQ(paras[0].img_max, 200);
    EXPECT_EQ(paras[0].img_gamma, 0.5f);
    EXPECT_EQ(paras[0].channelType, qxalgo::ChType_Fluo);
    EXPECT_EQ(paras[0].backgroundInverted, 1);
    EXPECT_FALSE(paras[1].img_invert);
}

// ---------- files the adjustment leaves alone ----------

namespace {

// A time stamp far in the past, so that any write shows in the file's time.
const fs::file_time_type kOldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

struct Written {
    std::string bytes;
    fs::file_time_type time;
};

// Writes with the given encoder settings, backdates the file and reads the time back, so later
// comparisons use the value the file system actually stored. A failed write throws, so a case
// never runs without its file.
Written writeOld(const std::string& path, const cv::Mat& m, const std::vector<int>& params) {
    if (!cv::imwrite(path, m, params)) throw std::runtime_error("cannot write " + path);
    fs::last_write_time(path, kOldTime);
    return {testsupport::fileBytes(path), fs::last_write_time(path)};
}

// The adjustment with the names it announces before writing, and what the files were
// when it announced them.
std::vector<std::string> adjustAnnouncing(const std::string& dir, const std::vector<Para>& paras,
                                          std::vector<std::string>* bytesAtAnnouncement = nullptr,
                                          const std::vector<std::string>& files = {}) {
    std::vector<std::string> announced;
    StdoutCapture log;
    // The callback keeps the announced names and, when asked, the bytes of the listed files at
    // that moment, which shows whether anything was written before the announcement.
    RuvezImageAdjust::adjustImages(dir, paras, [&](const std::vector<std::string>& names) {
        announced = names;
        if (bytesAtAnnouncement)
            for (const std::string& f : files) bytesAtAnnouncement->push_back(testsupport::fileBytes(f));
    });
    log.text();
    return announced;
}

}  // namespace

// Every case is a file the adjustment must leave alone: nothing is announced, and the bytes, the
// time stamp and the folder listing stay the same. Whole turns such as 360 and -720, an angle of
// 0.0004, and both flips plus 180° on a constant picture all count as no change, whether the file
// is stored uncompressed or with the default settings.
TEST(AdjustImages, SixteenBitGreyFilesThatWouldNotChangeKeepTheirBytesAndTime) {
    const cv::Mat pixels = asymmetric16(12, 8, 5);
    cv::Mat symmetric(8, 12, CV_16UC1, cv::Scalar(4242));
    const struct {
        const char* what;
        cv::Mat mat;
        std::vector<int> params;
        Para para;
    } cases[] = {
        {"uncompressed, angle 0", pixels, {cv::IMWRITE_TIFF_COMPRESSION, 1}, para(0)},
        {"LZW as instruments write", pixels, {}, para(0)},
        {"a whole turn", pixels, {}, para(360)},
        {"two turns back", pixels, {cv::IMWRITE_TIFF_COMPRESSION, 1}, para(-720)},
        {"below the rotation's threshold", pixels, {}, para(0.0004)},
        {"a flip that moves no value", symmetric, {}, para(180, true, true)},
    };
    for (const auto& c : cases) {
        // A fresh folder per case, so one case's leftovers cannot hide another's.
        TempDir dir;
        const Written before = writeOld(dir.file("ch0.tif"), c.mat, c.params);
        const std::vector<std::string> announced = adjustAnnouncing(dir.path(), {c.para});
        EXPECT_TRUE(announced.empty()) << c.what;
        EXPECT_EQ(testsupport::fileBytes(dir.file("ch0.tif")), before.bytes) << c.what;
        EXPECT_EQ(fs::last_write_time(dir.file("ch0.tif")), before.time) << c.what;
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(dir.path())) entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{"ch0.tif"}) << c.what;  // nothing left beside it
    }
}

TEST(AdjustImages, FilesThatChangeAreRewrittenAsSixteenBitGreyTiff) {
    // The truth for "as always": the encoder's own file of the pixels the adjustment must
    // give, written with the same default settings.
    const cv::Mat pixels = asymmetric16(12, 8, 5);
    cv::Mat eight(8, 12, CV_8UC1);
    // randu's upper bound is exclusive, so the 8-bit values span 0–255 and the colour ones
    // 0–65535.
    cv::randu(eight, 0, 256);
    cv::Mat eightScaled;
    eight.convertTo(eightScaled, CV_16U, 255.0);
    cv::Mat colour(8, 12, CV_16UC3);
    cv::randu(colour, 0, 65536);
    TempDir probe;
    ASSERT_TRUE(cv::imwrite(probe.file("c.tif"), colour));
    // The expected grey of a 16-bit colour file is what OpenCV makes of it when read with
    // IMREAD_ANYDEPTH alone: one channel at the stored depth.
    const cv::Mat colourAsGrey = cv::imread(probe.file("c.tif"), cv::IMREAD_ANYDEPTH);
    cv::Mat flipped, turned;
    cv::flip(pixels, flipped, 1);
    cv::rotate(pixels, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    const struct {
        const char* what;
        cv::Mat stored;
        Para para;
        cv::Mat want;
    } cases[] = {
        {"8-bit, angle 0", eight, para(0), eightScaled},
        {"16-bit colour, angle 0", colour, para(0), colourAsGrey},
        {"flipped", pixels, para(0, true), flipped},
        {"a quarter turn", pixels, para(90), turned},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Each source is stored uncompressed and backdated; all four must be announced and must
        // end with a newer time stamp.
        writeOld(dir.file("ch0.tif"), c.stored, {cv::IMWRITE_TIFF_COMPRESSION, 1});
        ASSERT_TRUE(cv::imwrite(probe.file("want.tif"), c.want));
        const std::vector<std::string> announced = adjustAnnouncing(dir.path(), {c.para});
        EXPECT_EQ(announced, std::vector<std::string>{"ch0.tif"}) << c.what;
        EXPECT_EQ(testsupport::fileBytes(dir.file("ch0.tif")), testsupport::fileBytes(probe.file("want.tif")))
            << c.what;
        EXPECT_NE(fs::last_write_time(dir.file("ch0.tif")), kOldTime) << c.what;
    }
}

TEST(AdjustImages, AMultiPageFileIsRewrittenToItsFirstPage) {
    TempDir dir;
    const cv::Mat first = asymmetric16(6, 4, 1);
    // Two pages go in. The rewrite must hold only the first, and the file is announced even at
    // angle 0.
    ASSERT_TRUE(cv::imwritemulti(dir.file("ch0.tif"), std::vector<cv::Mat>{first, asymmetric16(6, 4, 2)}));
    const std::vector<std::string> announced = adjustAnnouncing(dir.path(), {para(0)});
    EXPECT_EQ(announced, std::vector<std::string>{"ch0.tif"});
    std::vector<cv::Mat> pages;
    ASSERT_TRUE(cv::imreadmulti(dir.file("ch0.tif"), pages, cv::IMREAD_UNCHANGED));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(samePixels(pages[0], first));
}

TEST(AdjustImages, OnlyTheFilesToRewriteAreAnnouncedBeforeAnyChanges) {
    Capture capture(3);
    std::vector<std::string> atAnnouncement;
    // ch0 asks for nothing and is neither announced nor changed. The bytes taken inside the
    // callback equal the originals for all three files, so the announcement comes before any
    // write.
    const std::vector<std::string> announced = adjustAnnouncing(
        capture.dir.path(), {para(0), para(90), para(0, false, true)}, &atAnnouncement,
        {capture.file(0), capture.file(1), capture.file(2)});
    EXPECT_EQ(announced, (std::vector<std::string>{"ch1.tif", "ch2.tif"}));
    EXPECT_EQ(atAnnouncement, capture.bytes);
    EXPECT_EQ(testsupport::fileBytes(capture.file(0)), capture.bytes[0]);
    cv::Mat want2;
    cv::flip(capture.mats[2], want2, 0);
    EXPECT_TRUE(samePixels(testsupport::readUnchanged(capture.file(2)), want2));
}
