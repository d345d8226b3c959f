#pragma once
// Files that appear whole under their names or not at all, and that nothing planted in
// their folder can redirect. Every file the library writes goes through here.
//
// A file's bytes go into a new file of the target's folder under a random hidden name,
// created exclusively and never through a link (O_EXCL | O_NOFOLLOW), and are flushed to
// disk; only then does the new file take the target's name by a rename. A rename replaces
// whatever stands under the name, a link included: it never writes through one. A failure
// removes the new file and nothing else.
//
// Depends on the C++ and POSIX libraries only.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace atomicfile {

// 24 hex digits (96 random bits) for a hidden name nobody can foresee and plant something
// under; should the system have no random source, they are merely unlikely, which the
// exclusive create or link of such a name makes safe all the same.
std::string randomHexDigits();

// The longest any call waits for a folder's lock (flock) that another holds: a reader who
// holds a lock on a shared folder, even a shared one, must not stop every call for ever.
// Past it the call fails with folderLocked() and leaves the files as they were.
constexpr std::chrono::milliseconds kLockWaitLimit{10000};

// The limit in force: kLockWaitLimit, unless a test has set a shorter one so that it
// need not wait the whole limit for every case.
std::chrono::milliseconds lockWaitLimit();
void setLockWaitLimit(std::chrono::milliseconds limit);

// The error of a lock that was not had within the limit ("the folder is locked by
// another process").
std::error_code folderLocked();

// One call waits for locks at most the limit in all, whatever it locks (its capture
// folder, "output", the folder of a file it writes): a host told that a call gives up
// after 10 s must not see it wait 10 s for each lock in turn. The call's capture
// (capture::CaptureFolder) begins the allowance when it opens its folder and ends it when
// it goes; every wait on the thread meanwhile draws on it. A capture opened inside a call
// draws on the call's allowance (begin and end do nothing for it). Outside a call each
// wait has the whole limit to itself.
void beginCallLockWaits(const void* call) noexcept;
void endCallLockWaits(const void* call) noexcept;

// How long the last call ended on this thread waited for locks in all.
std::chrono::steady_clock::duration lastCallLockWait() noexcept;

// Takes flock(operation) (LOCK_EX or LOCK_SH) on the descriptor, trying without blocking
// until the limit passes, or what is left of the running call's allowance (once that is
// spent: one try). Empty when it is held, and also when the file system refuses locks
// (ENOLCK, EOPNOTSUPP, EINVAL ...): the caller then goes on unlocked, as on a system
// without locks. folderLocked() when another holds it all the time.
std::error_code lockWithin(int fd, int operation);

// How the target's folder is opened when its own name is a link: a path the caller gave
// may pass through links of the caller's making; a folder the library makes and names
// itself (the export's "output") is refused when it is a link, since the library never
// made one there.
enum class FolderLink { follow, refuse };

// Several files written together: each is staged (written under its hidden name), then
// all take their names in one commit, or all are discarded. A set that is discarded, or
// destroyed before it is committed, leaves every target as it was.
//
// The commit renames under an exclusive advisory lock (flock) on each folder's own
// descriptor, so that two writers of the same names, in threads or processes, never
// interleave their renames: the folder holds one writer's whole set. Nothing is written
// under the lock. The lock leaves no file behind. The capture folder of the call running
// on the thread (capture::CaptureFolder) is the exception: the call holds its lock already
// and the set writes through the call's descriptor, whatever path names the folder.
class StagedFiles {
public:
    explicit StagedFiles(FolderLink folderLink = FolderLink::follow);
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // Writes size bytes from data to a new file beside target; target itself is not
    // touched. The new file's permission bits are mode where given, else those of the
    // regular file it will replace, else what a plain create gives (0666 less the umask).
    // Staging a target again replaces what was staged for it. Empty on success.
    std::error_code stage(const std::string& target, const void* data, std::size_t size,
                          std::optional<mode_t> mode = std::nullopt);

    // The same for the file name in the folder open at heldFolder, a descriptor the caller
    // keeps open and holds locked for as long as the set lives (a capture folder one call
    // works in): nothing resolves the folder's path again, and the commit takes no lock of
    // its own on it, which would wait for the caller's. target names the file in reports.
    std::error_code stageAt(int heldFolder, const std::string& name, const std::string& target, const void* data,
                            std::size_t size, std::optional<mode_t> mode = std::nullopt);

    // Gives every staged file its target's name, in staging order. A folder standing under
    // a target's name fails the commit before any rename. On failure failedTarget (if
    // given) names the target that could not be written, and every file not yet renamed is
    // removed; the renames done stay. Empty on success. The set is empty afterwards.
    std::error_code commit(std::string* failedTarget = nullptr);

    // Removes every staged file; the targets stay as they are.
    void discard() noexcept;

    // The file staged for name in the folder open at heldFolder (stageAt), as lstat sees
    // it now: the file the commit will put under the name. False when none is staged.
    bool stagedFile(int heldFolder, const std::string& name, struct stat& info) const;

    bool empty() const { return staged_.empty(); }

private:
    struct Folder {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        bool held = false;  // the caller's descriptor: neither locked nor closed here
    };
    struct Staged {
        std::size_t folder = 0;
        std::string name;       // the target's name in its folder
        std::string temporary;  // the staged file's name in the same folder
        std::string target;     // as the caller gave it, for reports
    };

    std::error_code folderOf(const std::string& path, std::size_t& index);
    std::size_t addFolder(int fd, dev_t device, ino_t inode, bool held);
    std::error_code stageIn(std::size_t folderIndex, std::string name, const std::string& target, const void* data,
                            std::size_t size, std::optional<mode_t> mode);
    void closeFolders() noexcept;

    FolderLink folderLink_;
    std::vector<Folder> folders_;
    std::vector<Staged> staged_;
};

// One file written as a set of one.
std::error_code writeFile(const std::string& target, const void* data, std::size_t size,
                          std::optional<mode_t> mode = std::nullopt, FolderLink folderLink = FolderLink::follow);


// ---- What other writers left or still use ----

// Removes from a folder (a descriptor of it) the staged files a writer of this library left
// behind when it died between create and rename: names of exactly the staged form (a dot,
// 24 lowercase hexadecimal digits, ".partial"), regular files last written more than an
// hour ago that no writer holds. Anything else stays, links and folders of that name
// included; nothing is followed and nothing waits. Every set of staged files calls it on
// each folder it writes into, the capture folder of a call included, and the export on
// the capture folder it makes its "output" in.
void removeStaleStagedFiles(int folder) noexcept;

// A writer's hold on a folder it is about to stage into and that another writer may take
// away when it finds it empty (a failed export removes the output folder it made): a
// shared lock on the folder, which removeEmptyFolder waits for. Once a first file is
// staged the folder is not empty, and the hold may go. No hold is taken on a link, or when
// the lock cannot be had within the wait limit; the writer then goes on without one.
class FolderHold {
public:
    explicit FolderHold(const std::string& path) noexcept;
    ~FolderHold() { release(); }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    void release() noexcept;

private:
    int fd_ = -1;
};

// Removes the folder at path when it is empty, under its exclusive lock (the one the
// commit takes), so that a folder another writer holds or commits into stays: such a
// writer's files are in it when the lock comes. A link stays. True when it went.
bool removeEmptyFolder(const std::string& path) noexcept;

}  // namespace atomicfile
