// Files written whole or not at all, through nothing planted in their folder.
#include "AtomicFile.h"

#include "ScopedState.h"
#include "TestSupport.h"
#include "UnprivilegedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

std::error_code write(const std::string& target, const std::string& bytes) {
    return atomicfile::writeFile(target, bytes.data(), bytes.size());
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

mode_t permissionsOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void makeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The mode a plain create of a 0666 file gives in this process.
mode_t plainCreateMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A file outside the folder written to, and links to it planted in that folder.
struct Planted {
    TempDir outside;
    std::string victim = outside.file("victim.txt");
    std::string bytes = "bytes nobody may overwrite\n";
    Planted() { makeFile(victim, bytes); }
    void link(const std::string& at) const { fs::create_symlink(victim, at); }
    bool untouched() const { return isRegularFile(victim) && testsupport::fileBytes(victim) == bytes; }
};

}  // namespace

TEST(AtomicFile, WritesTheBytesAsANewRegularFileAndLeavesNothingElse) {
    TempDir dir;
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    EXPECT_FALSE(write(dir.file("a.bin"), bytes));
    EXPECT_FALSE(write(dir.file("empty.bin"), ""));
    EXPECT_TRUE(isRegularFile(dir.file("a.bin")));
    EXPECT_TRUE(testsupport::fileBytes(dir.file("a.bin")) == bytes);
    EXPECT_EQ(testsupport::fileBytes(dir.file("empty.bin")), "");
    EXPECT_EQ(permissionsOf(dir.file("a.bin")), plainCreateMode());
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.bin", "empty.bin"}));

    // A relative target is written in the working directory.
    testsupport::ScopedWorkingDirectory here(dir.path());
    EXPECT_FALSE(write("relative.bin", "r"));
    EXPECT_EQ(testsupport::fileBytes(dir.file("relative.bin")), "r");
}

TEST(AtomicFile, ALinkAtTheTargetIsReplacedAndWhatItPointsAtStaysAsItWas) {
    for (const bool dangling : {false, true}) {
        TempDir dir;
        Planted planted;
        const std::string target = dir.file("out.png");
        if (dangling) {
            fs::create_symlink(planted.outside.file("not-yet-there"), target);
        } else {
            planted.link(target);
        }
        EXPECT_FALSE(write(target, "new picture")) << dangling;
        EXPECT_TRUE(isRegularFile(target)) << dangling;
        EXPECT_EQ(testsupport::fileBytes(target), "new picture");
        EXPECT_TRUE(planted.untouched()) << dangling;
        EXPECT_FALSE(fs::exists(planted.outside.file("not-yet-there")));
        // The link lends no mode: the new file has a plain create's.
        EXPECT_EQ(permissionsOf(target), plainCreateMode());
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.png"});
    }
}

TEST(AtomicFile, TheReplacedFilesModeIsKeptAndAGivenModeWins) {
    TempDir dir;
    const std::string target = dir.file("kept.tif");
    makeFile(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    EXPECT_FALSE(write(target, "new"));
    EXPECT_EQ(permissionsOf(target), 0640u);
    // Read-only stays read-only; set-id bits never pass to the new file.
    ASSERT_EQ(::chmod(target.c_str(), 0444 | S_ISUID | S_ISGID), 0);
    EXPECT_FALSE(write(target, "newer"));
    EXPECT_EQ(permissionsOf(target), 0444u);
    EXPECT_EQ(testsupport::fileBytes(target), "newer");

    const std::string given = dir.file("given.tif");
    makeFile(given, "old");
    EXPECT_FALSE(atomicfile::writeFile(given, "g", 1, mode_t(0600)));
    EXPECT_EQ(permissionsOf(given), 0600u);
    // The given mode is meant as it is, whatever the umask.
    EXPECT_FALSE(atomicfile::writeFile(dir.file("wide.tif"), "w", 1, mode_t(0666)));
    EXPECT_EQ(permissionsOf(dir.file("wide.tif")), 0666u);
}

TEST(AtomicFile, FailuresNameTheirCauseAndLeaveTheFolderAsItWas) {
    TempDir dir;
    Planted planted;
    fs::create_directories(dir.file("sub"));
    makeFile(dir.file("sub/inside.txt"), "inside");
    makeFile(dir.file("plain.txt"), "plain");
    fs::create_symlink(planted.outside.path(), dir.file("linked-folder"));
    const struct {
        const char* what;
        std::string target;
        atomicfile::FolderLink folderLink;
        int error;
    } cases[] = {
        {"a folder under the name", dir.file("sub"), atomicfile::FolderLink::follow, EISDIR},
        {"a name that is a folder's", dir.file("sub/"), atomicfile::FolderLink::follow, EISDIR},
        {"a name that is ..", dir.file("sub/.."), atomicfile::FolderLink::follow, EISDIR},
        {"no name at all", "", atomicfile::FolderLink::follow, ENOENT},
        {"a missing folder", dir.file("missing/x.png"), atomicfile::FolderLink::follow, ENOENT},
        {"a file where the folder would be", dir.file("plain.txt/x.png"), atomicfile::FolderLink::follow, ENOTDIR},
        {"a linked folder where links are refused", dir.file("linked-folder/x.png"), atomicfile::FolderLink::refuse,
         ENOTDIR},
        {"the same with a doubled separator", dir.file("linked-folder//x.png"), atomicfile::FolderLink::refuse,
         ENOTDIR},
    };
    const std::set<std::string> before = entries(dir.path());
    for (const auto& c : cases) {
        const std::error_code error = atomicfile::writeFile(c.target, "x", 1, std::nullopt, c.folderLink);
        EXPECT_EQ(error, std::error_code(c.error, std::system_category())) << c.what << ": " << error.message();
        EXPECT_EQ(entries(dir.path()), before) << c.what;
        EXPECT_EQ(entries(dir.file("sub")), std::set<std::string>{"inside.txt"}) << c.what;
        EXPECT_EQ(entries(planted.outside.path()), std::set<std::string>{"victim.txt"}) << c.what;
    }
    // Followed where the caller's path passes through a link of the caller's making.
    EXPECT_FALSE(write(dir.file("linked-folder/x.png"), "x"));
    EXPECT_EQ(testsupport::fileBytes(planted.outside.file("x.png")), "x");
}

TEST(AtomicFile, AWriteThatFailsHalfwayLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string target = dir.file("picture.png");
    makeFile(target, "the old picture");
    const std::string big(64 * 1024, 'b');
    std::error_code error;
    {
        testsupport::ScopedFileSizeLimit limit(4096);  // a disk that is full after 4 KiB
        error = write(target, big);
    }
    EXPECT_EQ(error, std::error_code(EFBIG, std::system_category())) << error.message();
    EXPECT_EQ(testsupport::fileBytes(target), "the old picture");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"picture.png"});
}

TEST(AtomicFile, AFolderTheProcessMayNotWriteIsRefusedAndKeepsItsFiles) {
    TempDir dir;
    makeFile(dir.file("old.png"), "old");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.file("old.png"), fs::perms::all);
    int code = -1;
    ASSERT_NO_FATAL_FAILURE(testsupport::runUnprivileged(
        [&] {
            if (::access(dir.path().c_str(), W_OK) == 0) return testsupport::kCannotTestHere;
            const std::error_code error = write(dir.file("old.png"), "new");
            return error == std::error_code(EACCES, std::system_category()) ? 0 : 1;
        },
        code));
    if (code == testsupport::kCannotTestHere) GTEST_SKIP() << "cannot drop the privileges that write everywhere";
    EXPECT_EQ(code, 0) << "1: not refused with EACCES";
    EXPECT_EQ(testsupport::fileBytes(dir.file("old.png")), "old");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"old.png"});
}

TEST(AtomicFile, StagedFilesTakeTheirNamesOnlyOnCommit) {
    TempDir dir;
    makeFile(dir.file("a.png"), "old a");
    {
        atomicfile::StagedFiles set;
        EXPECT_TRUE(set.empty());
        EXPECT_FALSE(set.stage(dir.file("a.png"), "first a", 7));
        EXPECT_FALSE(set.stage(dir.file("b.png"), "b", 1));
        EXPECT_FALSE(set.stage(dir.file("a.png"), "new a", 5));  // staged again: the last bytes count
        EXPECT_FALSE(set.empty());
        // Staged under hidden names of their own, the targets as they were.
        const std::set<std::string> staged = entries(dir.path());
        ASSERT_EQ(staged.size(), 3u);
        for (const std::string& name : staged) {
            if (name == "a.png") continue;
            EXPECT_EQ(name[0], '.') << name;
            EXPECT_EQ(name.find("a.png"), std::string::npos) << name;
            EXPECT_EQ(name.find("b.png"), std::string::npos) << name;
        }
        EXPECT_EQ(testsupport::fileBytes(dir.file("a.png")), "old a");
        std::string failed = "unchanged";
        EXPECT_FALSE(set.commit(&failed));
        EXPECT_EQ(failed, "");
        EXPECT_TRUE(set.empty());
    }
    EXPECT_EQ(testsupport::fileBytes(dir.file("a.png")), "new a");
    EXPECT_EQ(testsupport::fileBytes(dir.file("b.png")), "b");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.png", "b.png"}));

    // Discarded, or gone without a commit: nothing changes.
    {
        atomicfile::StagedFiles set;
        EXPECT_FALSE(set.stage(dir.file("a.png"), "x", 1));
        set.discard();
        EXPECT_TRUE(set.empty());
        EXPECT_FALSE(set.commit());
        atomicfile::StagedFiles forgotten;
        EXPECT_FALSE(forgotten.stage(dir.file("c.png"), "c", 1));
    }
    EXPECT_EQ(testsupport::fileBytes(dir.file("a.png")), "new a");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.png", "b.png"}));
}

TEST(AtomicFile, AFolderUnderOneTargetsNameFailsTheCommitBeforeAnyRename) {
    TempDir dir;
    Planted planted;
    planted.link(dir.file("a.png"));
    fs::create_directories(dir.file("b.png"));
    atomicfile::StagedFiles set;
    ASSERT_FALSE(set.stage(dir.file("a.png"), "a", 1));
    ASSERT_FALSE(set.stage(dir.file("b.png"), "b", 1));
    std::string failed;
    EXPECT_EQ(set.commit(&failed), std::error_code(EISDIR, std::system_category()));
    EXPECT_EQ(failed, dir.file("b.png"));
    EXPECT_TRUE(fs::is_symlink(dir.file("a.png")));  // not replaced either
    EXPECT_TRUE(planted.untouched());
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.png", "b.png"}));
}

TEST(AtomicFile, TheCommitWaitsForAnotherWritersLockOnTheFolder) {
    TempDir dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    std::atomic<bool> staged{false};
    std::error_code error;
    std::thread writer([&] {
        atomicfile::StagedFiles set;
        error = set.stage(dir.file("a.png"), "a", 1);
        staged = true;
        if (!error) error = set.commit();
    });
    while (!staged) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir.file("a.png")));  // staged, but not renamed while the lock is held
    ::flock(folder, LOCK_UN);
    writer.join();
    ::close(folder);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(testsupport::fileBytes(dir.file("a.png")), "a");
    // The lock is the folder's own: no lock file is left.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"a.png"});
}

// A lock that is never given up (a reader of a shared folder holding even a shared one)
// stops the commit only for the wait limit: it then fails with folderLocked, renames
// nothing and leaves no staged file. A set staged in a folder whose descriptor the caller
// holds locked commits without waiting for that lock.
TEST(AtomicFile, TheCommitWaitsAtMostTheLimitAndNotForTheCallersOwnLock) {
    const auto old = atomicfile::lockWaitLimit();
    atomicfile::setLockWaitLimit(std::chrono::milliseconds(200));
    for (const int operation : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(operation == LOCK_SH ? "shared lock" : "exclusive lock");
        TempDir dir;
        { std::ofstream(dir.file("a.png")) << "old"; }
        const int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, operation), 0);
        std::error_code error;
        std::string failed;
        std::thread writer([&] {
            atomicfile::StagedFiles set;
            error = set.stage(dir.file("a.png"), "new", 3);
            if (!error) error = set.commit(&failed);
        });
        writer.join();
        EXPECT_EQ(error, atomicfile::folderLocked());
        EXPECT_EQ(error.message(), "the folder is locked by another process");
        EXPECT_EQ(failed, dir.file("a.png"));
        EXPECT_EQ(testsupport::fileBytes(dir.file("a.png")), "old");
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"a.png"});

        // The lock's holder writes into the folder it holds.
        ::flock(other, LOCK_UN);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        {
            atomicfile::StagedFiles set;
            ASSERT_FALSE(set.stageAt(other, "a.png", dir.file("a.png"), "new", 3));
            EXPECT_FALSE(set.commit());
        }
        EXPECT_EQ(testsupport::fileBytes(dir.file("a.png")), "new");
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"a.png"});
        // The set neither unlocked nor closed the caller's descriptor.
        struct stat info {};
        EXPECT_EQ(::fstat(other, &info), 0);
        const int probe = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0);
        ::close(probe);
        ::close(other);
    }
    atomicfile::setLockWaitLimit(old);
}

TEST(AtomicFile, TwoWritersOfOneSetNeverMixIt) {
    TempDir dir;
    const std::vector<std::string> names = {"ch0.png", "ch1.png", "overlay.png"};
    auto writeSet = [&](const std::string& tag, int rounds) {
        for (int r = 0; r < rounds; ++r) {
            atomicfile::StagedFiles set(atomicfile::FolderLink::refuse);
            for (const std::string& name : names) ASSERT_FALSE(set.stage(dir.file(name), tag.data(), tag.size()));
            ASSERT_FALSE(set.commit());
        }
    };
    for (int round = 0; round < 20; ++round) {
        std::thread a(writeSet, "A", 2);
        std::thread b(writeSet, "B", 2);
        a.join();
        b.join();
        const std::string first = testsupport::fileBytes(dir.file(names[0]));
        ASSERT_TRUE(first == "A" || first == "B") << first;
        for (const std::string& name : names) ASSERT_EQ(testsupport::fileBytes(dir.file(name)), first) << round;
        ASSERT_EQ(entries(dir.path()), std::set<std::string>(names.begin(), names.end()));
    }
}

TEST(AtomicFile, NoCallLeavesADescriptorOpen) {
    TempDir dir;
    const int before = testsupport::openDescriptorCount();
    for (int k = 0; k < 20; ++k) {
        EXPECT_FALSE(write(dir.file("a.png"), "a"));
        EXPECT_TRUE(write(dir.file("missing/a.png"), "a"));
        atomicfile::StagedFiles set;
        EXPECT_FALSE(set.stage(dir.file("b.png"), "b", 1));
        EXPECT_FALSE(set.stage(dir.path() + "/./c.png", "c", 1));  // the same folder by another name
    }
    EXPECT_EQ(testsupport::openDescriptorCount(), before);
}

namespace {

// Sets the last-written time of path (not of what a link points at) to age ago.
void makeOld(const std::string& path, std::chrono::seconds age) {
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Another process that holds path open and locked as a writer does while it writes, until
// it is let go.
class LiveWriter {
public:
    explicit LiveWriter(const std::string& path) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
            char wait = 0;
            (void)::read(release[0], &wait, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char answer = 0;
        locked_ = ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~LiveWriter() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    LiveWriter(const LiveWriter&) = delete;
    LiveWriter& operator=(const LiveWriter&) = delete;
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

}  // namespace

// A writer that died between create and rename left its staged file; the next write into
// the folder removes it once it is an hour old and no writer holds it. Nothing else that
// looks alike goes, and nothing is followed.
TEST(AtomicFile, AWriteRemovesOnlyTheStagedFilesLeftForAnHour) {
    enum class Kind { file, link, folder, fifo };
    const struct {
        const char* name;
        Kind kind;
        std::chrono::seconds age;
        bool held;
        bool removed;
    } cases[] = {
        {".0123456789abcdef01234567.partial", Kind::file, std::chrono::hours(2), false, true},
        {".ffffffffffffffffffffffff.partial", Kind::file, std::chrono::hours(24 * 30), false, true},
        {".000000000000000000000000.partial", Kind::file, std::chrono::seconds(3600 + 5), false, true},
        {".aaaaaaaaaaaaaaaaaaaaaaaa.partial", Kind::file, std::chrono::seconds(0), false, false},
        {".bbbbbbbbbbbbbbbbbbbbbbbb.partial", Kind::file, std::chrono::minutes(59), false, false},
        {".cccccccccccccccccccccccc.partial", Kind::file, std::chrono::hours(2), true, false},
        {".abc.partial", Kind::file, std::chrono::hours(2), false, false},
        {"x.partial", Kind::file, std::chrono::hours(2), false, false},
        {".0123456789abcdef0123456.partial", Kind::file, std::chrono::hours(2), false, false},    // 23 digits
        {".0123456789abcdef012345678.partial", Kind::file, std::chrono::hours(2), false, false},  // 25 digits
        {".0123456789ABCDEF01234567.partial", Kind::file, std::chrono::hours(2), false, false},
        {".0123456789abcdef0123456g.partial", Kind::file, std::chrono::hours(2), false, false},
        {".0123456789abcdef01234567.partial.png", Kind::file, std::chrono::hours(2), false, false},
        {"0123456789abcdef01234567.partial", Kind::file, std::chrono::hours(2), false, false},
        {".dddddddddddddddddddddddd.partial", Kind::link, std::chrono::hours(2), false, false},
        {".eeeeeeeeeeeeeeeeeeeeeeee.partial", Kind::folder, std::chrono::hours(2), false, false},
        {".111111111111111111111111.partial", Kind::fifo, std::chrono::hours(2), false, false},
    };
    TempDir dir;
    Planted planted;  // what the link points at: an old file of the staged form elsewhere
    const std::string outsideStaged = planted.outside.file(".222222222222222222222222.partial");
    makeFile(outsideStaged, "elsewhere");
    makeOld(outsideStaged, std::chrono::hours(2));
    std::vector<std::unique_ptr<LiveWriter>> writers;
    std::set<std::string> expected = {"new.png"};
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        switch (c.kind) {
            case Kind::file: makeFile(path, "staged bytes"); break;
            case Kind::link: fs::create_symlink(outsideStaged, path); break;
            case Kind::folder: fs::create_directory(path); break;
            case Kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        }
        makeOld(path, c.age);
        if (c.held) {
            writers.push_back(std::make_unique<LiveWriter>(path));
            ASSERT_TRUE(writers.back()->locked()) << c.name;
        }
        if (!c.removed) expected.insert(c.name);
    }
    EXPECT_FALSE(write(dir.file("new.png"), "new"));
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_EQ(testsupport::fileBytes(outsideStaged), "elsewhere");
    EXPECT_EQ(entries(planted.outside.path()),
              (std::set<std::string>{"victim.txt", ".222222222222222222222222.partial"}));

    // Once its writer is gone, the held one goes with the next write too.
    writers.clear();
    EXPECT_FALSE(write(dir.file("new.png"), "newer"));
    expected.erase(".cccccccccccccccccccccccc.partial");
    EXPECT_EQ(entries(dir.path()), expected);
}

// A failed writer takes away the empty folder it made only under the folder's lock: a
// folder another writer holds while it stages its first file stays, with that file.
TEST(AtomicFile, AnEmptyFolderGoesOnlyWhenNoWriterHoldsIt) {
    TempDir dir;
    const std::string folder = dir.file("output");

    fs::create_directory(folder);
    EXPECT_TRUE(atomicfile::removeEmptyFolder(folder));
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directory(folder);
    makeFile(folder + "/notes.txt", "notes");
    EXPECT_FALSE(atomicfile::removeEmptyFolder(folder));
    EXPECT_EQ(testsupport::fileBytes(folder + "/notes.txt"), "notes");

    TempDir elsewhere;
    const std::string link = dir.file("link");
    fs::create_directory_symlink(elsewhere.path(), link);
    EXPECT_FALSE(atomicfile::removeEmptyFolder(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(elsewhere.path()));

    const std::string held = dir.file("held");
    for (int round = 0; round < 10; ++round) {
        fs::create_directory(held);
        atomicfile::StagedFiles set;
        auto hold = std::make_unique<atomicfile::FolderHold>(held);
        std::atomic<bool> removed{true};
        std::thread remover([&] { removed = atomicfile::removeEmptyFolder(held); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(set.stage(held + "/a.png", "a", 1)) << round;
        hold.reset();
        remover.join();
        EXPECT_FALSE(removed);
        ASSERT_FALSE(set.commit());
        EXPECT_EQ(entries(held), std::set<std::string>{"a.png"});
        fs::remove_all(held);
    }
}

// The lock waits of one call draw on one limit, whatever they lock: once the call has
// waited the limit, a lock another holds is tried once and refused at once, a free one is
// still had, and a capture opened inside the call (a second begin) neither renews nor ends
// the call's allowance. The next call has the whole limit again; outside a call every wait
// has it to itself.
TEST(AtomicFile, TheLockWaitsOfOneCallShareOneLimit) {
    using std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(200);
    const auto old = atomicfile::lockWaitLimit();
    atomicfile::setLockWaitLimit(limit);
    testsupport::OnScopeExit restore([&] { atomicfile::setLockWaitLimit(old); });
    TempDir dir;
    TempDir free;
    // flock belongs to the open file description: the second descriptor waits for the first.
    const int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int mine = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int unheld = ::open(free.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_GE(mine, 0);
    ASSERT_GE(unheld, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    int call = 0, inner = 0, next = 0;
    atomicfile::beginCallLockWaits(&call);
    EXPECT_EQ(atomicfile::lockWithin(mine, LOCK_SH), atomicfile::folderLocked());
    EXPECT_EQ(atomicfile::lockWithin(mine, LOCK_EX), atomicfile::folderLocked());
    atomicfile::beginCallLockWaits(&inner);
    EXPECT_EQ(atomicfile::lockWithin(mine, LOCK_SH), atomicfile::folderLocked());
    atomicfile::endCallLockWaits(&inner);
    EXPECT_EQ(atomicfile::lockWithin(mine, LOCK_EX), atomicfile::folderLocked());
    EXPECT_FALSE(atomicfile::lockWithin(unheld, LOCK_EX));
    ::flock(unheld, LOCK_UN);
    atomicfile::endCallLockWaits(&call);
    // Four waits, one limit: each wait of its own would make it four.
    EXPECT_GE(atomicfile::lastCallLockWait(), limit);
    EXPECT_LT(atomicfile::lastCallLockWait(), 2 * limit);

    atomicfile::beginCallLockWaits(&next);
    EXPECT_EQ(atomicfile::lockWithin(mine, LOCK_EX), atomicfile::folderLocked());
    atomicfile::endCallLockWaits(&next);
    EXPECT_GE(atomicfile::lastCallLockWait(), limit);
    EXPECT_LT(atomicfile::lastCallLockWait(), 2 * limit);

    for (int wait = 0; wait < 2; ++wait) {
        const auto start = steady_clock::now();
        EXPECT_EQ(atomicfile::lockWithin(mine, LOCK_EX), atomicfile::folderLocked());
        EXPECT_GE(steady_clock::now() - start, limit) << "wait " << wait;
    }
    ::close(unheld);
    ::close(mine);
    ::close(other);
}
