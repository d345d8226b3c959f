/*
 * Checks the test helpers against real files and descriptors. A TempDir is a fresh empty folder
 * that is removed with all it holds when the object dies. writeTiff and readUnchanged round-trip
 * one-channel 8- and 16-bit images uncompressed, and writeTiff refuses other types. StdoutCapture
 * collects what reaches standard output by any route while it lives, nests inside another capture,
 * and puts the old output back. fileBytes returns a file's exact bytes, and each scoped guard
 * restores what it changed when its scope is left early.
 */
#include "TestSupport.h"
#include "ScopedState.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::StdoutCapture;
using testsupport::TempDir;

TEST(TempDir, CreatesAnEmptyFolderAndRemovesItWithItsContents) {
    // Holds the folder's path past the TempDir's life, so its removal can be checked outside the
    // block.
    std::string kept;
    {
        TempDir dir;
        kept = dir.path();
        ASSERT_TRUE(fs::is_directory(kept));
        EXPECT_TRUE(fs::is_empty(kept));
        // file() joins the name to the folder with a single slash.
        EXPECT_EQ(dir.file("ch0.tif"), kept + "/ch0.tif");

        TempDir other;
        EXPECT_NE(other.path(), kept);

        // Nested folders and files make the removal have to work recursively, not just on an empty
        // folder.
        fs::create_directories(kept + "/sub/deeper");
        std::ofstream(dir.file("a.txt")) << "x";
        std::ofstream(kept + "/sub/deeper/b.txt") << "y";
        // A folder a test made read-only must not survive either.
        fs::permissions(kept + "/sub", fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Both folders have left scope here, and the one with a read-only subfolder must still be
    // gone.
    EXPECT_FALSE(fs::exists(kept));
}

TEST(WriteTiff, RoundTripsEightAndSixteenBitPixels) {
    TempDir dir;
    struct Case {
        int type;
        double values[4];
    };
    const Case cases[] = {
        {CV_8UC1, {0, 1, 128, 255}},
        {CV_16UC1, {0, 1, 4097, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A 3 x 5 image is 15 pixels cycling through the four values; for example k = 5 at row 1,
        // column 0 gets values[1].
        cv::Mat m(3, 5, c.type, cv::Scalar(0));
        int k = 0;
        for (int y = 0; y < m.rows; ++y) {
            for (int x = 0; x < m.cols; ++x, ++k) {
                const double v = c.values[k % 4];
                if (c.type == CV_8UC1) m.at<uchar>(y, x) = static_cast<uchar>(v);
                else m.at<ushort>(y, x) = static_cast<ushort>(v);
            }
        }
        const std::string path = dir.file("img.tif");
        testsupport::writeTiff(path, m);
        // The pixel type must come back as written, so a reader that converted 16 bits to 8 would
        // fail the next check.
        const cv::Mat back = testsupport::readUnchanged(path);
        ASSERT_EQ(back.type(), c.type);
        ASSERT_EQ(back.size(), m.size());
        // The comparison gives 255 wherever pixels differ, so zero non-zero entries means every
        // pixel matches.
        EXPECT_EQ(cv::countNonZero(back != m), 0);
    }
}

TEST(WriteTiff, WritesUncompressedFiles) {
    // A constant image compresses to almost nothing; uncompressed it holds every pixel.
    TempDir dir;
    const cv::Mat m(200, 300, CV_16UC1, cv::Scalar(1234));
    testsupport::writeTiff(dir.file("flat.tif"), m);
    // 200 x 300 pixels at 2 bytes each is 120000 bytes, which only an uncompressed file reaches.
    EXPECT_GE(fs::file_size(dir.file("flat.tif")), 200u * 300u * 2u);
}

TEST(WriteTiff, RejectsWhatIsNotOneChannelOfEightOrSixteenBits) {
    TempDir dir;
    // An empty matrix, three channels, float, and signed 16-bit are refused.
    const cv::Mat bad[] = {cv::Mat(), cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)),
                           cv::Mat(2, 2, CV_32FC1, cv::Scalar(1.5)), cv::Mat(2, 2, CV_16SC1, cv::Scalar(-1))};
    for (const cv::Mat& m : bad) {
        EXPECT_THROW(testsupport::writeTiff(dir.file("bad.tif"), m), std::invalid_argument);
    }
    // Refusal happens before any file is created.
    EXPECT_FALSE(fs::exists(dir.file("bad.tif")));
    // A missing parent folder fails too, with any std::exception accepted.
    EXPECT_THROW(testsupport::writeTiff(dir.file("missing/x.tif"), cv::Mat(2, 2, CV_8UC1, cv::Scalar(0))),
                 std::exception);
}

TEST(ReadUnchanged, MissingFileGivesAnEmptyMatrix) {
    TempDir dir;
    // A missing file gives an empty matrix rather than an exception, unlike fileBytes.
    EXPECT_TRUE(testsupport::readUnchanged(dir.file("none.tif")).empty());
}

TEST(StdoutCapture, CapturesUnflushedPrintfAndCoutInOrder) {
    StdoutCapture cap;
    // Both streams still hold this text in their buffers, so text() must flush them to return it
    // complete and in order.
    std::printf("a=%d", 1);   // no newline, no flush
    std::cout << " b=" << 2;  // no endl
    std::printf("\nline\n");
    std::cout << "tail";
    std::fputs("!", stdout);
    EXPECT_EQ(cap.text(), "a=1 b=2\nline\ntail!");
}

TEST(StdoutCapture, CapturesWritesToTheFileDescriptor) {
    StdoutCapture cap;
    // write() skips stdio entirely, so the capture has to redirect the descriptor itself.
    ASSERT_EQ(::write(STDOUT_FILENO, "raw", 3), 3);
    EXPECT_EQ(cap.text(), "raw");
}

TEST(StdoutCapture, TakesNothingFromBeforeAndRestoresStandardOutput) {
    // Device and inode name the file behind descriptor 1, and they are compared once both captures
    // have ended.
    struct stat before {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &before), 0);

    StdoutCapture outer;
    // The inner capture must flush this into the outer one before it redirects, or it would show
    // up in the inner text.
    std::printf("before ");  // unflushed when the inner capture starts
    std::string inner;
    {
        StdoutCapture cap;
        std::printf("inside");
        inner = cap.text();
        EXPECT_EQ(cap.text(), "inside");  // asking twice gives the same text
        std::printf(" after");            // stopped: goes to what was standard output before
    }
    EXPECT_EQ(inner, "inside");
    // Two spaces: the one ending "before " and the one opening " after".
    EXPECT_EQ(outer.text(), "before  after");

    struct stat after {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &after), 0);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(StdoutCapture, DestructorRestoresWithoutText) {
    StdoutCapture outer;
    { StdoutCapture cap; std::printf("lost"); }
    std::printf("kept");
    EXPECT_EQ(outer.text(), "kept");
}

TEST(FileBytes, ReturnsEveryByteAndThrowsForAMissingFile) {
    TempDir dir;
    // The explicit length keeps the NUL byte; CR LF and 0xff check that nothing is translated.
    const std::string bytes("a\0b\r\n\xff", 6);
    std::ofstream(dir.file("f.bin"), std::ios::binary) << bytes;
    EXPECT_EQ(testsupport::fileBytes(dir.file("f.bin")), bytes);
    // A zero-byte file gives an empty string, not an error.
    std::ofstream(dir.file("empty.bin"), std::ios::binary).flush();
    EXPECT_EQ(testsupport::fileBytes(dir.file("empty.bin")), "");
    EXPECT_THROW(testsupport::fileBytes(dir.file("none.bin")), std::runtime_error);
}

// Each guard is left by an early return, as a failed ASSERT leaves a test: what was there
// before must be back.
TEST(ScopedState, EveryGuardGivesBackWhatWasThereAfterAnEarlyReturn) {
    namespace fs = std::filesystem;
    const fs::path start = fs::current_path();
    testsupport::TempDir dir;
    // Static, so the capture-free lambda handed to OnScopeExit can reach them.
    static int flag = 7;
    static bool restored = false;
    setenv("ZUVEDO_TEST_GUARD_SET", "before", 1);
    unsetenv("ZUVEDO_TEST_GUARD_UNSET");
    // The lambda is called at once, and its early return leaves every guard's scope the way a
    // failed ASSERT leaves a test.
    [&] {
        testsupport::ScopedWorkingDirectory inside(dir.path());
        // Passing nullopt unsets the variable for as long as the guard lives.
        testsupport::ScopedEnvironmentVariable set("ZUVEDO_TEST_GUARD_SET", std::nullopt);
        testsupport::ScopedEnvironmentVariable unset("ZUVEDO_TEST_GUARD_UNSET", std::string("during"));
        testsupport::ScopedValue<int> value(flag, 9);
        testsupport::OnScopeExit onExit([] { restored = true; });
        // Compared in canonical form, since the reported working directory has symbolic links
        // resolved.
        EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
        EXPECT_EQ(std::getenv("ZUVEDO_TEST_GUARD_SET"), nullptr);
        EXPECT_STREQ(std::getenv("ZUVEDO_TEST_GUARD_UNSET"), "during");
        EXPECT_EQ(flag, 9);
        if (flag == 9) return;
        ADD_FAILURE() << "not reached";
    }();
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_STREQ(std::getenv("ZUVEDO_TEST_GUARD_SET"), "before");
    EXPECT_EQ(std::getenv("ZUVEDO_TEST_GUARD_UNSET"), nullptr);
    EXPECT_EQ(flag, 7);
    EXPECT_TRUE(restored);
    // Removes the variable so it does not carry over into later tests.
    unsetenv("ZUVEDO_TEST_GUARD_SET");
}
