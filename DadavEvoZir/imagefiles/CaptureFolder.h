#pragma once
// The capture folder of one exported call, opened once and used through its descriptor.
//
// A capture folder may be shared (a lab drive): others may write into it, link channel
// files into it from elsewhere, swap its files or the folder itself while a call runs, hold
// locks on it, or kill a call half way. So a call opens the folder once, the folder itself
// and never a link standing under its name (O_NOFOLLOW), lists, reads, rewrites and puts
// back its channel files only relative to that descriptor, and holds a lock on it for the
// whole call: exclusive for the analyses, which may rewrite channel files, so that two of
// them on one capture run one after the other; shared for the picture export, which only
// reads them, so that it never reads a channel half way through another call's rewrite.
//
// A channel file about to be rewritten is kept first by a second name in the same folder,
// "." + name + "." + 24 hex digits + ".original" (a hard link to it, or the file itself
// moved when the file system refuses the link), never listed as a channel. Putting it back
// is a rename: it writes no byte, so a full disk cannot stop it. A symbolic link at a
// channel's name is kept as the link itself and comes back as the link; the file it points
// to is read but never written.
//
// A call may be killed with its rewrite half done, and others may change the folder after
// it: acquire again, convert, plant names. So before its first backup a call writes a
// record of its rewrite, "." + 24 hex digits + ".rewrite" (RewriteRecord), whole and on
// disk, naming each backup and the identity of the original and of the file it commits
// under the name. The next analysis puts a backup back only when such a record names it,
// the backup is still the original it names, and the name still holds what the call
// committed (or nothing, where the original was moved aside); a channel changed since
// stays, and its stale backup goes. A record acts only where its owner could have renamed
// over the channel himself: in a sticky folder another user may create the record and
// the backup, but not replace the owner's files. A call that ends removes its backups,
// then its record.
//
// Depends on the C++ and POSIX libraries only.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace atomicfile {
class StagedFiles;
}

namespace capture {

enum class Access {
    read,     // the channel files are only read: a shared lock
    rewrite,  // the channel files may be rewritten and put back: an exclusive lock
};

class CaptureFolder {
public:
    // Made by the boundary of every exported call (and by a rewrite run outside one); it
    // becomes the current one of its thread unless one is current already, in which case
    // it is a separate one that lower layers do not see. A holder of an attachment alone
    // (see holdOnly) gives way to it.
    CaptureFolder();
    // Puts back what the call rewrote unless settle(true) came first, then closes the
    // folder, which ends the lock.
    ~CaptureFolder();
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;

    // The capture of the call running on this thread; null outside one.
    static CaptureFolder* current();
    // Marks a capture made only to hold an attachment outside any call: it never opens a
    // folder, and a call's capture made while it is current becomes the current one.
    void holdOnly() { holdOnly_ = true; }

    // Opens the folder at path for this call and takes its lock within the lock wait
    // limit (atomicfile::lockWaitLimit). A folder that does not exist, or is no folder,
    // leaves the capture closed: it has no channel and reads fail, as for an empty folder.
    // Throws std::runtime_error "capture folder is locked by another process" when the
    // lock is not had in time, and one that says so when a link stands under the folder's
    // own name. Then the records of calls that did not end are settled: with rewrite, and
    // where the caller may write the folder, their originals are put back (or their stale
    // backups removed) first, one line each. A call that may not do so (read access, no
    // write permission, a read-only file system) throws UnfinishedRewrite, with the folder
    // as it was, when a channel is still as such a call left it; otherwise it reads the
    // channels as they are. A second open of the same path does nothing; of another path
    // it throws.
    void open(const std::string& path, Access access);

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // Whether dir names this capture as the call was given it (trailing slashes aside).
    bool names(const std::string& dir) const;

    // The regular files (links to regular files included) whose names begin with prefix
    // and whose extension (from the last dot) is extension, sorted byte-wise. Empty when
    // the capture is closed.
    std::vector<std::string> list(const std::string& prefix, const std::string& extension) const;

    // Keeps each named channel file by its backup name before it is rewritten; a file
    // already kept keeps its first backup. The call's record, naming every backup and,
    // from staged (the set about to be committed, whose files for these names are staged
    // in this folder), the file each name will hold, is written and on disk first. A file
    // the caller may not replace here (a sticky folder, the file of another user; a folder
    // it may not write) fails with nothing kept, as does a file that cannot be kept; then
    // failed (if given) names it. Without staged, a later call never puts these back.
    std::error_code keepOriginals(const std::vector<std::string>& names,
                                  const atomicfile::StagedFiles* staged = nullptr, std::string* failed = nullptr);

    // Ends what the call rewrote: succeeded removes the backups (the rewrite stays),
    // otherwise every kept file is put back by renaming its backup over the name; then the
    // record goes. False when a success cannot be had: a backup that cannot be removed
    // makes the call put back every original it still can and fail, why (if given) saying
    // so, so that no later call undoes a rewrite the caller was told succeeded.
    bool settle(bool succeeded, std::string* why = nullptr) noexcept;

    // Something a higher layer keeps for the length of the call (the decoded images).
    struct Attachment {
        virtual ~Attachment() = default;
    };
    Attachment* attachment() const { return attachment_; }
    void setAttachment(Attachment* attachment) { attachment_ = attachment; }

private:
    struct Kept;
    void settleLeftRewrites(Access access);
    std::error_code writeRecord();

    std::string path_;
    int fd_ = -1;
    bool opened_ = false;
    std::vector<Kept> kept_;
    std::string record_;  // the name of this call's record once written
    Attachment* attachment_ = nullptr;
    bool registered_ = false;
    bool holdOnly_ = false;
    CaptureFolder* outer_ = nullptr;
};

// Where a file named by path lies for the running call: the capture's descriptor and the
// file's name in it when path is "<capture>/<name>", else AT_FDCWD and path itself.
struct Location {
    int folder = AT_FDCWD;
    std::string name;
};
Location locate(const std::string& path);

// Opens path for reading as locate() places it, with O_RDONLY | O_NONBLOCK | O_CLOEXEC:
// a pipe or device under the name cannot make the open wait. -1 with errno on failure.
int openForReading(const std::string& path);

// Whether name is a backup name of the pattern above, and the channel name it keeps.
bool isBackupName(const std::string& name, std::string* channel = nullptr);

// Whether name is a record name of the pattern above.
bool isRecordName(const std::string& name);

// A file as a record knows it: what lstat gives, the modification time to the nanosecond.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;

    static FileIdentity of(const struct stat& info);
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// What one call rewrites in its capture folder, as a text of lines: a first line
// "zuvedo capture rewrite 1", one line per channel (its backup's name with every byte
// outside printable ASCII, a space or '%' as %XX; "link" or "move"; the original's
// identity; the committed file's identity or "-"), and a last line "end".
struct RewriteRecord {
    struct Channel {
        std::string backup;       // a backup name, which holds the channel's name
        bool moved = false;       // the original itself went to the backup name
        FileIdentity original;
        bool committedKnown = false;
        FileIdentity committed;   // the file the call puts under the name
    };
    std::vector<Channel> channels;

    std::string text() const;
    // False for anything but a whole record of backup names, each channel once.
    static bool parse(const std::string& text, RewriteRecord& record);
};

// The failure of a call that finds a channel as a call that did not end left it and may not
// put it back; its message names the channels and what puts them back.
class UnfinishedRewrite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A test's view of a rewrite's steps: the hook, when set, is called with the step's name
// as each is reached ("record written": on disk, no backup made yet; "originals kept":
// every backup made, nothing committed yet;
// "rewrite committed": the rewritten files under their names, the call not settled), so
// that a test can stop or kill a real call exactly there. Unset, a step costs nothing.
using StepHook = void (*)(const char* step);
void setStepHook(StepHook hook);
void step(const char* name);

}  // namespace capture
