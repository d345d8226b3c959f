// The capture folder one call works in: opened once, listed and read through its
// descriptor, its rewritten channels kept by second names and put back by renames.
#include "CaptureFolder.h"

#include "AtomicFile.h"
#include "ChildAtStep.h"
#include "ImageFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
            const std::vector<std::string> names = namesIn(dir.path());
            EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return capture::isBackupName(n); }), 2);
            EXPECT_EQ(std::count_if(names.begin(), names.end(), capture::isRecordName), 1);
            EXPECT_EQ(names.size(), 5u);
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

// ---- what a call that did not end leaves, and who may settle it ----

namespace {

// Rewrites the named channels of dir as an analysis does (record, backups, commit), each to
// "rewritten " + its name, in a child process that kills itself (SIGKILL) at the step named
// killAt. True when the child died there.
bool rewriteKilledAt(const std::string& dir, const std::vector<std::string>& names, const char* killAt) {
    return testsupport::killedAtStep(killAt, [&] {
        capture::CaptureFolder call;
        call.open(dir, capture::Access::rewrite);
        atomicfile::StagedFiles staged;
        for (const std::string& name : names) {
            const std::string text = "rewritten " + name;
            if (staged.stageAt(call.descriptor(), name, dir + "/" + name, text.data(), text.size())) ::_exit(2);
        }
        if (call.keepOriginals(names, &staged)) ::_exit(3);
        if (staged.commit()) ::_exit(4);
        capture::step("rewrite committed");
        ::_exit(5);
    });
}

// Runs body in a child process as the given user, in the given group and no other, which
// ends with body's answer. Only root can become another user: callers skip otherwise.
template <class Body>
int asUser(uid_t uid, gid_t gid, Body body) {
    return testsupport::inChild(body, 60, uid, gid);
}

// Users of a shared drive: the owner of a capture and a colleague, both of one group.
constexpr gid_t kLab = 47100;
constexpr uid_t kOwner = 47101, kColleague = 47102;

// A folder under a root-made temporary folder that every user may pass through, with the
// given owner and mode (set after the umask), as a lab's shared drive has it.
std::string sharedFolder(const TempDir& root, const std::string& name, uid_t owner, mode_t mode) {
    ::chmod(root.path().c_str(), 0755);
    const std::string dir = root.file(name);
    fs::create_directory(dir);
    if (::chown(dir.c_str(), owner, kLab) != 0 || ::chmod(dir.c_str(), mode) != 0) return "";
    return dir;
}

void writeOwned(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
    writeText(path, text);
    (void)!::chown(path.c_str(), owner, kLab);
    ::chmod(path.c_str(), mode);
}

std::string backupOf(const std::string& dir, const std::string& channel) {
    for (const std::string& name : namesIn(dir)) {
        std::string kept;
        if (capture::isBackupName(name, &kept) && kept == channel) return name;
    }
    return "";
}

std::string putBackLine(const std::string& dir, const std::string& channel) {
    return "Capture folder " + dir + ": " + channel + " put back as it was before an analysis that did not end\n";
}

std::string keptLine(const std::string& dir, const std::string& channel) {
    return "Capture folder " + dir + ": " + channel +
           " kept as it is: it changed after an analysis that did not end, whose backup of it is removed\n";
}

}  // namespace

// The next analysis of a folder settles what a killed call left by its record: a channel
// that still holds what the call committed (or is still the original) gets its original
// back; one changed since (written in place, replaced, removed) stays and its stale backup
// goes, one line each; a backup-form name that no record names, or that is no longer the
// file the record names, is put nowhere. A call that only reads changes nothing.
TEST(CaptureFolder, TheNextAnalysisPutsBackOnlyWhatItsRecordNamesAndNothingChangedSince) {
    const std::string stray = ".ch0.tif.00112233445566778899aabb.original";
    const struct {
        const char* what;
        const char* killAt;  // null: no call before
        std::function<void(const std::string& dir)> change;
        const char* ch0;  // null: no such file
        const char* ch1;
        std::vector<std::string> lines;  // channels: "+" put back, "=" kept as it is
        std::vector<std::string> leftOver;
    } cases[] = {
        {"killed after the commit, nothing changed", "rewrite committed", [](const std::string&) {}, "zero", "one",
         {"+ch0.tif", "+ch1.tif"}, {}},
        {"killed with the originals kept, before the commit", "originals kept", [](const std::string&) {}, "zero", "one",
         {}, {}},
        {"killed with only the record written", "record written", [](const std::string&) {}, "zero", "one", {}, {}},
        // Before the commit the backup is a second name of the channel's own file, so a
        // rewrite in place changes both: the channel is kept and only the second name goes.
        {"killed before the commit, ch0 acquired again in place", "originals kept",
         [](const std::string& dir) { writeText(dir + "/ch0.tif", "new ch0.tif"); }, "new ch0.tif", "one",
         {"=ch0.tif"}, {}},
        {"both acquired again in place", "rewrite committed",
         [](const std::string& dir) {
             for (const char* name : {"ch0.tif", "ch1.tif"}) writeText(dir + "/" + name, std::string("new ") + name);
         },
         "new ch0.tif", "new ch1.tif", {"=ch0.tif", "=ch1.tif"}, {}},
        {"both replaced by new files", "rewrite committed",
         [](const std::string& dir) {
             for (const char* name : {"ch0.tif", "ch1.tif"}) {
                 writeText(dir + "/new", std::string("new ") + name);
                 fs::rename(dir + "/new", dir + "/" + name);
             }
         },
         "new ch0.tif", "new ch1.tif", {"=ch0.tif", "=ch1.tif"}, {}},
        {"only ch1 acquired again", "rewrite committed",
         [](const std::string& dir) { writeText(dir + "/ch1.tif", "new ch1.tif"); }, "zero", "new ch1.tif",
         {"+ch0.tif", "=ch1.tif"}, {}},
        {"ch0 removed since", "rewrite committed", [](const std::string& dir) { fs::remove(dir + "/ch0.tif"); },
         nullptr, "one", {"=ch0.tif", "+ch1.tif"}, {}},
        {"ch0's backup swapped for another file", "rewrite committed",
         [](const std::string& dir) {
             writeText(dir + "/new", "planted");
             fs::rename(dir + "/new", dir + "/" + backupOf(dir, "ch0.tif"));
         },
         "rewritten ch0.tif", "one", {"+ch1.tif"}, {"planted"}},
        {"a backup name no record names", nullptr,
         [&](const std::string& dir) { writeText(dir + "/" + stray, "planted"); }, "zero", "one", {}, {"planted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeText(dir.file("ch0.tif"), "zero");
        writeText(dir.file("ch1.tif"), "one");
        if (c.killAt) {
            ASSERT_TRUE(rewriteKilledAt(dir.path(), {"ch0.tif", "ch1.tif"}, c.killAt));
        }
        c.change(dir.path());
        // A reader changes nothing; it refuses to read a channel that is to be put back.
        const std::vector<std::string> left = namesIn(dir.path());
        bool declined = false;
        try {
            capture::CaptureFolder reader;
            reader.open(dir.path(), capture::Access::read);
        } catch (const capture::UnfinishedRewrite&) {
            declined = true;
        }
        EXPECT_EQ(declined, std::any_of(c.lines.begin(), c.lines.end(), [](const std::string& l) { return l[0] == '+'; }));
        EXPECT_EQ(namesIn(dir.path()), left);
        StdoutCapture out;
        {
            capture::CaptureFolder call;
            call.open(dir.path(), capture::Access::rewrite);
        }
        std::string lines;
        for (const std::string& line : c.lines)
            lines += line[0] == '+' ? putBackLine(dir.path(), line.substr(1)) : keptLine(dir.path(), line.substr(1));
        EXPECT_EQ(out.text(), lines);
        std::vector<std::string> names;
        if (c.ch0) names.push_back("ch0.tif");
        names.push_back("ch1.tif");
        std::vector<std::string> leftOver;
        for (const std::string& name : namesIn(dir.path())) {
            // Staged files a killed call left go once an hour old, by another rule.
            if (name == "ch0.tif" || name == "ch1.tif" || (name.size() > 8 && name.substr(name.size() - 8) == ".partial"))
                continue;
            EXPECT_TRUE(capture::isBackupName(name)) << name;  // no record
            leftOver.push_back(testsupport::fileBytes(dir.file(name)));
        }
        EXPECT_EQ(leftOver, c.leftOver);
        if (c.ch0) {
            EXPECT_EQ(testsupport::fileBytes(dir.file("ch0.tif")), c.ch0);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("ch0.tif"))));
        }
        EXPECT_EQ(testsupport::fileBytes(dir.file("ch1.tif")), c.ch1);
    }
}

// In a shared drop folder (group-writable, setgid and sticky, 3775) a colleague may create
// names but not replace the owner's files: what he plants under a backup name, a record of
// his included, is never put over her channel; her own killed rewrite still comes back.
TEST(CaptureFolder, WhatAnotherUserCouldPlantIsNeverPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users of a shared folder";
    const struct {
        const char* what;
        std::function<int(const std::string& dir, const std::string& secret)> plant;  // as the colleague
        bool herKilledRewrite;
        const char* ch0;
    } cases[] = {
        {"a file of his under a backup name",
         [](const std::string& dir, const std::string&) {
             writeText(dir + "/.ch0.tif.00112233445566778899aabb.original", "his");
             return 0;
         },
         false, "hers"},
        {"a link under a backup name to a picture only she may read",
         [](const std::string& dir, const std::string& secret) {
             return ::symlink(secret.c_str(), (dir + "/.ch0.tif.00112233445566778899aabb.original").c_str());
         },
         false, "hers"},
        {"a record of his naming his file and her channel as committed",
         [](const std::string& dir, const std::string&) {
             const std::string backup = ".ch0.tif.00112233445566778899aabb.original";
             writeText(dir + "/" + backup, "his");
             struct stat kept {}, now {};
             if (::lstat((dir + "/" + backup).c_str(), &kept) != 0 || ::lstat((dir + "/ch0.tif").c_str(), &now) != 0)
                 return 1;
             capture::RewriteRecord record;
             capture::RewriteRecord::Channel channel;
             channel.backup = backup;
             channel.original = capture::FileIdentity::of(kept);
             channel.committedKnown = true;
             channel.committed = capture::FileIdentity::of(now);
             record.channels.push_back(channel);
             writeText(dir + "/.00112233445566778899aabb.rewrite", record.text());
             return 0;
         },
         false, "hers"},
        {"her own rewrite, killed after its commit", nullptr, true, "hers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string dir = sharedFolder(root, "drop", kOwner, 03775);
        const std::string home = sharedFolder(root, "home", kOwner, 0700);
        ASSERT_FALSE(dir.empty());
        writeOwned(home + "/secret.tif", "secret", kOwner, 0600);
        writeOwned(dir + "/ch0.tif", "hers", kOwner, 0644);
        if (c.plant) {
            ASSERT_EQ(asUser(kColleague, kLab, [&] { return c.plant(dir, home + "/secret.tif"); }), 0);
        }
        if (c.herKilledRewrite) {
            ASSERT_EQ(asUser(kOwner, kLab, [&] { return rewriteKilledAt(dir, {"ch0.tif"}, "rewrite committed") ? 0 : 1; }),
                      0);
        }
        const std::vector<std::string> planted = namesIn(dir);
        const int code = asUser(kOwner, kLab, [&] {
            StdoutCapture out;
            {
                capture::CaptureFolder call;
                call.open(dir, capture::Access::rewrite);
            }
            const std::string printed = out.text();
            return printed == (c.herKilledRewrite ? putBackLine(dir, "ch0.tif") : "") ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << "1: wrong lines";
        EXPECT_EQ(testsupport::fileBytes(dir + "/ch0.tif"), c.ch0);
        struct stat info {};
        ASSERT_EQ(::lstat((dir + "/ch0.tif").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, kOwner);
        if (c.herKilledRewrite) {
            EXPECT_EQ(namesIn(dir), std::vector<std::string>{"ch0.tif"});
        } else {
            EXPECT_EQ(namesIn(dir), planted);  // his names stay where he put them
        }
    }
}

// A rewrite the folder will not let the caller commit fails before it keeps anything: a
// colleague's in the owner's sticky folder, whether her channel is group-writable (a hard
// link to it would be made, and then could not be removed) or not; the folder stays as it
// was.
TEST(CaptureFolder, ARewriteTheFolderWillNotLetTheCallerCommitFailsBeforeAnyBackup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users of a shared folder";
    const struct {
        const char* what;
        mode_t folder;
        mode_t channel;
        const char* reason;
    } cases[] = {
        {"sticky folder, group-writable channel", 03775, 0664, "sticky"},
        {"sticky folder, channel only she may write", 03775, 0644, "sticky"},
        {"a folder he may not write", 0755, 0664, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string dir = sharedFolder(root, "drop", kOwner, c.folder);
        ASSERT_FALSE(dir.empty());
        writeOwned(dir + "/ch0.tif", "hers", kOwner, c.channel);
        const std::vector<std::string> before = namesIn(dir);
        const int code = asUser(kColleague, kLab, [&] {
            capture::CaptureFolder call;
            call.open(dir, capture::Access::rewrite);
            std::string failed;
            const std::error_code error = call.keepOriginals({"ch0.tif"}, nullptr, &failed);
            if (!error) return 1;
            if (failed != "ch0.tif" || error.message().find(c.reason) == std::string::npos) return 2;
            return 0;
        });
        EXPECT_EQ(code, 0) << "1: kept, 2: wrong name or reason";
        EXPECT_EQ(namesIn(dir), before);
        EXPECT_EQ(testsupport::fileBytes(dir + "/ch0.tif"), "hers");
    }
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
