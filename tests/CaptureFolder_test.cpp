// The capture folder one call works in: opened once, listed and read through its
// descriptor, its rewritten channels kept by second names and put back by renames.
#include "CaptureFolder.h"

#include "AtomicFile.h"
#include "ImageFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::StdoutCapture;
using testsupport::TempDir;

namespace {

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(CaptureFolder, BackupNamesAreKnownAndNamedTheirChannel) {
    const std::string hex = "0123456789abcdef01234567";
    const struct {
        std::string name;
        bool backup;
        const char* channel;
    } cases[] = {
        {".ch0.tif." + hex + ".original", true, "ch0.tif"},
        {".ch12.tif." + hex + ".original", true, "ch12.tif"},
        {".ch0.tif." + hex.substr(1) + ".original", false, ""},              // 23 digits
        {".ch0.tif." + hex + "8.original", false, ""},                       // 25 digits
        {".ch0.tif.0123456789ABCDEF01234567.original", false, ""},           // upper case
        {".ch0.tif.0123456789abcdefg1234567.original", false, ""},           // not hex
        {"ch0.tif." + hex + ".original", false, ""},                         // not hidden
        {"." + hex + ".partial", false, ""},                                 // a staged file
        {".ch0.tif." + hex + ".originals", false, ""},
        {".." + hex + ".original", false, ""},                               // no channel name
        {"ch0.tif", false, ""},
    };
    for (const auto& c : cases) {
        std::string channel;
        EXPECT_EQ(capture::isBackupName(c.name, &channel), c.backup) << c.name;
        if (c.backup) {
            EXPECT_EQ(channel, c.channel) << c.name;
        }
    }
}

// The listing sees what a call may read as a channel: regular files and links to regular
// files of the pattern, never backups, staged files, folders, pipes or dangling links.
TEST(CaptureFolder, ListsRegularChannelFilesOnly) {
    TempDir dir, elsewhere;
    for (const char* name : {"ch1.tif", "ch0.tif", "ch10.tif", "ch2.TIF", "chx.tiff", "notes.tif", "ch3.tif.bak"})
        writeText(dir.file(name), "x");
    writeText(elsewhere.file("data"), "x");
    fs::create_symlink(elsewhere.file("data"), dir.file("ch4.tif"));
    fs::create_symlink(elsewhere.file("missing"), dir.file("ch5.tif"));
    fs::create_directory(dir.file("ch6.tif"));
    ASSERT_EQ(::mkfifo(dir.file("ch7.tif").c_str(), 0644), 0);
    writeText(dir.file(".ch0.tif.0123456789abcdef01234567.original"), "x");
    writeText(dir.file(".0123456789abcdef01234567.partial"), "x");

    capture::CaptureFolder call;
    call.open(dir.path(), capture::Access::read);
    EXPECT_EQ(call.list("ch", ".tif"), (std::vector<std::string>{"ch0.tif", "ch1.tif", "ch10.tif", "ch4.tif"}));
}

// Once open, the call's capture is the folder it opened: swapping the name for a link to
// another folder changes nothing the call reads or writes.
TEST(CaptureFolder, AFolderSwappedAfterTheOpenIsNotTheCalls) {
    TempDir root;
    const std::string dir = root.file("capture"), other = root.file("other");
    fs::create_directory(dir);
    fs::create_directory(other);
    writeText(dir + "/ch0.tif", "mine");
    writeText(other + "/ch0.tif", "theirs");
    writeText(other + "/ch1.tif", "theirs");

    capture::CaptureFolder call;
    call.open(dir, capture::Access::rewrite);
    fs::rename(dir, root.file("moved"));
    fs::create_directory_symlink(other, dir);

    EXPECT_EQ(call.list("ch", ".tif"), std::vector<std::string>{"ch0.tif"});
    // A read by the path the call was given goes to the folder it opened.
    const int fd = capture::openForReading(dir + "/ch0.tif");
    ASSERT_GE(fd, 0);
    char bytes[16] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof(bytes)), 4);
    ::close(fd);
    EXPECT_EQ(std::string(bytes), "mine");
    // A rewrite and its backup land there too.
    ASSERT_FALSE(call.keepOriginals({"ch0.tif"}));
    atomicfile::StagedFiles staged;
    ASSERT_FALSE(staged.stageAt(call.descriptor(), "ch0.tif", dir + "/ch0.tif", "new", 3));
    ASSERT_FALSE(staged.commit());
    call.settle(false);
    EXPECT_EQ(testsupport::fileBytes(root.file("moved") + "/ch0.tif"), "mine");
    EXPECT_EQ(namesIn(root.file("moved")), std::vector<std::string>{"ch0.tif"});
    EXPECT_EQ(testsupport::fileBytes(other + "/ch0.tif"), "theirs");
    EXPECT_EQ(namesIn(other), (std::vector<std::string>{"ch0.tif", "ch1.tif"}));
}

// A link standing under the capture folder's own name is refused with a message that says
// so; a folder that does not exist is an empty capture, as before.
TEST(CaptureFolder, ALinkUnderTheFoldersNameIsRefused) {
    TempDir root;
    fs::create_directory(root.file("real"));
    writeText(root.file("real") + "/ch0.tif", "x");
    fs::create_directory_symlink(root.file("real"), root.file("capture"));
    {
        capture::CaptureFolder call;
        try {
            call.open(root.file("capture"), capture::Access::rewrite);
            ADD_FAILURE() << "a link was opened as the capture";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "capture folder " + root.file("capture") +
                                                 " is a link: the library works only in the folder itself");
        }
    }
    capture::CaptureFolder absent;
    absent.open(root.file("absent"), capture::Access::rewrite);
    EXPECT_FALSE(absent.isOpen());
    EXPECT_TRUE(absent.list("ch", ".tif").empty());
}

// A backup is a second name of the file (of the link itself for a link), so putting it
// back restores the very file, link or mode, and a success leaves only the rewrite.
TEST(CaptureFolder, SettlingPutsBackOrDropsTheBackups) {
    for (const bool succeeded : {false, true}) {
        SCOPED_TRACE(succeeded ? "success" : "failure");
        TempDir dir, elsewhere;
        writeText(dir.file("ch0.tif"), "zero");
        ASSERT_EQ(::chmod(dir.file("ch0.tif").c_str(), 0604), 0);
        writeText(elsewhere.file("linked"), "one");
        fs::create_symlink(elsewhere.file("linked"), dir.file("ch1.tif"));
        {
            capture::CaptureFolder call;
            call.open(dir.path(), capture::Access::rewrite);
            ASSERT_FALSE(call.keepOriginals({"ch0.tif", "ch1.tif"}));
            ASSERT_FALSE(call.keepOriginals({"ch0.tif"}));  // kept once
            EXPECT_EQ(namesIn(dir.path()).size(), 4u);
            atomicfile::StagedFiles staged;
            ASSERT_FALSE(staged.stageAt(call.descriptor(), "ch0.tif", "ch0.tif", "ZERO", 4));
            ASSERT_FALSE(staged.stageAt(call.descriptor(), "ch1.tif", "ch1.tif", "ONE", 3));
            ASSERT_FALSE(staged.commit());
            call.settle(succeeded);
        }
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"ch0.tif", "ch1.tif"}));
        EXPECT_EQ(testsupport::fileBytes(elsewhere.file("linked")), "one");
        if (succeeded) {
            EXPECT_EQ(testsupport::fileBytes(dir.file("ch0.tif")), "ZERO");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("ch1.tif"))));
            EXPECT_EQ(testsupport::fileBytes(dir.file("ch1.tif")), "ONE");
        } else {
            EXPECT_EQ(testsupport::fileBytes(dir.file("ch0.tif")), "zero");
            EXPECT_EQ(fs::status(dir.file("ch0.tif")).permissions(), fs::perms(0604));
            ASSERT_TRUE(fs::is_symlink(dir.file("ch1.tif")));
            EXPECT_EQ(fs::read_symlink(dir.file("ch1.tif")), fs::path(elsewhere.file("linked")));
        }
    }
}

// Backups a killed call left are put back when the next call that may rewrite opens the
// folder, one line each; a call that only reads leaves them, since it cannot know that
// their call has ended.
TEST(CaptureFolder, BackupsLeftBehindArePutBackByTheNextRewritingCall) {
    TempDir dir;
    writeText(dir.file("ch0.tif"), "turned");
    writeText(dir.file("ch1.tif"), "untouched");
    writeText(dir.file(".ch0.tif.00112233445566778899aabb.original"), "as given");
    {
        capture::CaptureFolder reader;
        reader.open(dir.path(), capture::Access::read);
    }
    EXPECT_EQ(testsupport::fileBytes(dir.file("ch0.tif")), "turned");
    StdoutCapture out;
    {
        capture::CaptureFolder call;
        call.open(dir.path(), capture::Access::rewrite);
    }
    EXPECT_EQ(out.text(), "Capture folder " + dir.path() + ": ch0.tif put back as it was before an analysis that did not end\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"ch0.tif", "ch1.tif"}));
    EXPECT_EQ(testsupport::fileBytes(dir.file("ch0.tif")), "as given");
    EXPECT_EQ(testsupport::fileBytes(dir.file("ch1.tif")), "untouched");
}

// Two captures of one folder in one process wait for each other like two processes do:
// the second open fails once the limit has passed, and the first is not disturbed.
TEST(CaptureFolder, ASecondCallOnALockedFolderFailsAfterTheLimit) {
    TempDir dir;
    const auto old = atomicfile::lockWaitLimit();
    atomicfile::setLockWaitLimit(std::chrono::milliseconds(50));
    {
        capture::CaptureFolder first;
        first.open(dir.path(), capture::Access::read);
        const struct {
            capture::Access access;
            bool opens;
        } cases[] = {{capture::Access::read, true}, {capture::Access::rewrite, false}};
        for (const auto& c : cases) {
            capture::CaptureFolder second;  // not the thread's current one: the first is
            bool opened = true;
            try {
                second.open(dir.path(), c.access);
            } catch (const std::runtime_error& e) {
                opened = false;
                EXPECT_EQ(std::string(e.what()), "capture folder is locked by another process");
            }
            EXPECT_EQ(opened, c.opens);
        }
    }
    atomicfile::setLockWaitLimit(old);
}
