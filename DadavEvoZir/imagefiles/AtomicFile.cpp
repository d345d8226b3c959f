#include "AtomicFile.h"

#include "CaptureFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <numeric>
#include <random>
#include <thread>
#include <tuple>

namespace atomicfile {

std::string randomHexDigits() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint32_t words[3] = {0, 0, 0};
    try {
        std::random_device device;
        for (std::uint32_t& word : words) word = device();
    } catch (...) {
        const std::uint64_t time =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const std::uint64_t n = counter.fetch_add(1) + 1;
        words[0] = static_cast<std::uint32_t>(time ^ (time >> 32));
        words[1] = static_cast<std::uint32_t>(n * 0x9E3779B97F4A7C15ull >> 32);
        words[2] = static_cast<std::uint32_t>(getpid());
    }
    static const char hex[] = "0123456789abcdef";
    std::string digits;
    for (std::uint32_t word : words)
        for (int shift = 28; shift >= 0; shift -= 4) digits += hex[(word >> shift) & 0xF];
    return digits;
}

namespace {

std::error_code systemError(int code) { return std::error_code(code, std::system_category()); }

// The folder and the name of a target. A target that names a folder ("x/", ".", "..")
// has no name a file could take.
std::error_code splitTarget(const std::string& target, std::string& folder, std::string& name) {
    if (target.empty()) return systemError(ENOENT);
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = target;
    } else {
        folder = target.substr(0, slash);
        name = target.substr(slash + 1);
        // "a/b/" would be resolved through a link at b whatever the open flags say.
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder.empty()) folder = "/";
    }
    if (name.empty() || name == "." || name == "..") return systemError(EISDIR);
    return {};
}

std::string randomName() { return "." + randomHexDigits() + ".partial"; }

int createExclusive(int folder, std::string& name, mode_t mode) {
    for (int attempt = 0; attempt < 32; ++attempt) {
        name = randomName();
        int fd;
        do {
            fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const std::size_t chunk = std::min<std::size_t>(size, std::size_t(1) << 30);
        const ssize_t written = ::write(fd, bytes, chunk);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool syncFile(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        return errno == EINVAL;  // a file system that cannot sync has nothing to report
    }
    return true;
}

// Linux closes the descriptor even when close is interrupted.
bool closeFile(int fd) { return ::close(fd) == 0 || errno == EINTR; }

void removeQuietly(int folder, const std::string& name) noexcept { ::unlinkat(folder, name.c_str(), 0); }

std::atomic<long long> lockWaitMilliseconds{kLockWaitLimit.count()};

class LockCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "folder lock"; }
    std::string message(int) const override { return "the folder is locked by another process"; }
};

// The lock waits of the call running on this thread (see beginCallLockWaits).
struct CallLockWaits {
    const void* call = nullptr;  // what began the allowance; null outside a call
    std::chrono::steady_clock::duration waited{};
};
thread_local CallLockWaits callLockWaits;
thread_local std::chrono::steady_clock::duration lastCallWaited{};

}  // namespace

std::chrono::milliseconds lockWaitLimit() { return std::chrono::milliseconds(lockWaitMilliseconds.load()); }

void setLockWaitLimit(std::chrono::milliseconds limit) { lockWaitMilliseconds.store(limit.count()); }

std::error_code folderLocked() {
    static const LockCategory category;
    return std::error_code(1, category);
}

void beginCallLockWaits(const void* call) noexcept {
    if (callLockWaits.call || !call) return;
    callLockWaits.call = call;
    callLockWaits.waited = {};
}

void endCallLockWaits(const void* call) noexcept {
    if (!call || callLockWaits.call != call) return;
    lastCallWaited = callLockWaits.waited;
    callLockWaits = CallLockWaits();
}

std::chrono::steady_clock::duration lastCallLockWait() noexcept { return lastCallWaited; }

std::error_code lockWithin(int fd, int operation) {
    using Clock = std::chrono::steady_clock;
    // A lock nobody holds costs no wait.
    if (::flock(fd, operation | LOCK_NB) == 0) return {};
    // Some network file systems refuse flock on a folder; the renames then go unlocked, as
    // they would on a system without locks.
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    const auto start = Clock::now();
    Clock::duration allowance = lockWaitLimit();
    if (callLockWaits.call) allowance = std::max(allowance - callLockWaits.waited, Clock::duration::zero());
    const auto deadline = start + allowance;
    // Short pauses first: the lock of another call of this library is mostly held briefly.
    auto pause = std::chrono::milliseconds(1);
    std::error_code result;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            result = folderLocked();
            break;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
        if (::flock(fd, operation | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
    }
    if (callLockWaits.call) callLockWaits.waited += Clock::now() - start;
    return result;
}

StagedFiles::StagedFiles(FolderLink folderLink) : folderLink_(folderLink) {}

StagedFiles::~StagedFiles() { discard(); }

std::error_code StagedFiles::folderOf(const std::string& path, std::size_t& index) {
    folders_.reserve(folders_.size() + 1);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (folderLink_ == FolderLink::refuse) flags |= O_NOFOLLOW;
    // A folder inside the running call's capture (its "output") is opened from the
    // capture's descriptor: a capture folder swapped for a link since the call opened it
    // does not redirect the call's files.
    const capture::Location where = capture::locate(path);
    int fd;
    do {
        fd = ::openat(where.folder, where.name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return systemError(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return systemError(error);
    }
    // The running call's capture folder is written through the call's own descriptor,
    // which the call holds locked: a lock on a second descriptor would wait for it.
    bool held = false;
    if (const capture::CaptureFolder* call = capture::CaptureFolder::current(); call && call->isOpen()) {
        struct stat capture {};
        if (::fstat(call->descriptor(), &capture) == 0 && capture.st_dev == info.st_dev &&
            capture.st_ino == info.st_ino) {
            ::close(fd);
            fd = call->descriptor();
            held = true;
        }
    }
    index = addFolder(fd, info.st_dev, info.st_ino, held);
    return {};
}

// One descriptor per folder however it is named: flock on a second one of the same folder
// would wait for this process's own lock. A held descriptor (the caller's, locked by the
// caller) takes the place of one of this set's own. The first write into a folder removes
// the staged files killed writers left there, the capture folder's included.
std::size_t StagedFiles::addFolder(int fd, dev_t device, ino_t inode, bool held) {
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        Folder& folder = folders_[i];
        if (folder.device != device || folder.inode != inode) continue;
        if (held && !folder.held) {
            ::close(folder.fd);
            folder.fd = fd;
            folder.held = true;
        } else if (!held) {
            ::close(fd);
        }
        return i;
    }
    Folder folder;
    folder.fd = fd;
    folder.device = device;
    folder.inode = inode;
    folder.held = held;
    folders_.push_back(folder);
    removeStaleStagedFiles(fd);
    return folders_.size() - 1;
}

std::error_code StagedFiles::stage(const std::string& target, const void* data, std::size_t size,
                                   std::optional<mode_t> mode) {
    std::string folderPath, name;
    if (const std::error_code error = splitTarget(target, folderPath, name)) return error;
    std::size_t folderIndex = 0;
    if (const std::error_code error = folderOf(folderPath, folderIndex)) return error;
    return stageIn(folderIndex, std::move(name), target, data, size, mode);
}

std::error_code StagedFiles::stageAt(int heldFolder, const std::string& name, const std::string& target,
                                     const void* data, std::size_t size, std::optional<mode_t> mode) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return systemError(EISDIR);
    struct stat info {};
    if (::fstat(heldFolder, &info) != 0) return systemError(errno);
    const std::size_t folderIndex = addFolder(heldFolder, info.st_dev, info.st_ino, true);
    return stageIn(folderIndex, name, target, data, size, mode);
}

std::error_code StagedFiles::stageIn(std::size_t folderIndex, std::string name, const std::string& target,
                                     const void* data, std::size_t size, std::optional<mode_t> mode) {
    const int folder = folders_[folderIndex].fd;
    staged_.reserve(staged_.size() + 1);

    // Set-id bits never pass to a new file; a link under the target's name lends no mode.
    if (!mode) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            mode = info.st_mode;
    }
    const mode_t bits = mode ? (*mode & 0777) : 0666;

    std::string temporary;
    const int fd = createExclusive(folder, temporary, bits);
    if (fd < 0) return systemError(errno);
    (void)::flock(fd, LOCK_EX | LOCK_NB);  // while it is written: see removeStaleStagedFiles
    // The create's mode passes through the umask; a kept mode is meant as it is. A file
    // system without modes keeps its own, as a plain create would.
    if (mode) (void)::fchmod(fd, bits);
    bool ok = writeAll(fd, static_cast<const unsigned char*>(data), size) && syncFile(fd);
    int error = ok ? 0 : errno;
    if (!closeFile(fd) && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        removeQuietly(folder, temporary);
        return systemError(error);
    }

    for (Staged& earlier : staged_) {
        if (earlier.folder == folderIndex && earlier.name == name) {
            removeQuietly(folder, earlier.temporary);
            earlier.temporary = std::move(temporary);
            earlier.target = target;
            return {};
        }
    }
    Staged staged;
    staged.folder = folderIndex;
    staged.name = std::move(name);
    staged.temporary = std::move(temporary);
    staged.target = target;
    staged_.push_back(std::move(staged));
    return {};
}

std::error_code StagedFiles::commit(std::string* failedTarget) {
    if (failedTarget) failedTarget->clear();
    // Locks are taken in one order (device, inode) by every writer, so that two writers
    // of the same folders never wait for each other in a circle.
    std::vector<std::size_t> order(folders_.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return std::tie(folders_[a].device, folders_[a].inode) < std::tie(folders_[b].device, folders_[b].inode);
    });
    std::error_code error;
    std::string failed;
    std::vector<std::size_t> locked;
    for (std::size_t i : order) {
        if (folders_[i].held) continue;
        error = lockWithin(folders_[i].fd, LOCK_EX);
        if (error) {
            if (!staged_.empty()) failed = staged_.front().target;
            break;
        }
        locked.push_back(i);
    }
    // A folder under a target's name would stop the renames halfway through.
    for (const Staged& s : staged_) {
        if (error) break;
        struct stat info {};
        if (::fstatat(folders_[s.folder].fd, s.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            error = systemError(EISDIR);
            failed = s.target;
            break;
        }
    }
    std::size_t renamed = 0;
    if (!error) {
        for (; renamed < staged_.size(); ++renamed) {
            const Staged& s = staged_[renamed];
            const int folder = folders_[s.folder].fd;
            if (::renameat(folder, s.temporary.c_str(), folder, s.name.c_str()) != 0) {
                error = systemError(errno);
                failed = s.target;
                break;
            }
        }
    }
    // The renames themselves reach the disk with the folder's entries.
    if (renamed > 0)
        for (const Folder& folder : folders_) (void)::fsync(folder.fd);
    for (std::size_t i : locked) ::flock(folders_[i].fd, LOCK_UN);
    for (std::size_t k = renamed; k < staged_.size(); ++k)
        removeQuietly(folders_[staged_[k].folder].fd, staged_[k].temporary);
    staged_.clear();
    closeFolders();
    if (error && failedTarget) *failedTarget = failed;
    return error;
}

void StagedFiles::discard() noexcept {
    for (const Staged& s : staged_) removeQuietly(folders_[s.folder].fd, s.temporary);
    staged_.clear();
    closeFolders();
}

bool StagedFiles::stagedFile(int heldFolder, const std::string& name, struct stat& info) const {
    for (const Staged& s : staged_) {
        const Folder& folder = folders_[s.folder];
        if (folder.held && folder.fd == heldFolder && s.name == name)
            return ::fstatat(folder.fd, s.temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return false;
}

void StagedFiles::closeFolders() noexcept {
    for (const Folder& folder : folders_)
        if (!folder.held) ::close(folder.fd);
    folders_.clear();
}

std::error_code writeFile(const std::string& target, const void* data, std::size_t size, std::optional<mode_t> mode,
                          FolderLink folderLink) {
    StagedFiles file(folderLink);
    if (const std::error_code error = file.stage(target, data, size, mode)) return error;
    return file.commit();
}


// ---- What other writers left or still use ----

namespace {

constexpr std::size_t kStagedNameLength = 1 + 24 + 8;  // ".", 96 bits in hex, ".partial"

// Exactly the names randomName gives: nobody else's file looks like one by chance.
bool isStagedName(const char* name) noexcept {
    static const char suffix[] = ".partial";
    std::size_t length = 0;
    while (name[length] != '\0') {
        if (++length > kStagedNameLength) return false;
    }
    if (length != kStagedNameLength || name[0] != '.') return false;
    for (std::size_t i = 1; i <= 24; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    for (std::size_t i = 0; i < 8; ++i)
        if (name[25 + i] != suffix[i]) return false;
    return true;
}

// A staged file is renamed moments after its last byte (the commit follows the staging of
// the set), so one untouched for an hour belongs to a writer that is gone or stuck.
bool stale(const struct stat& info, const struct timespec& now) noexcept {
    return now.tv_sec - info.st_mtim.tv_sec > 3600;
}

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Whether a writer still lives: each writer holds an exclusive flock on its staged file
// while it writes it (stage), and the lock goes with the writer's descriptor, also when the
// process dies. The clean-up tries the same lock without waiting on a descriptor of its own:
// a file it gets the lock of has no writer. The name is looked at without following links,
// only a regular file is opened (O_NONBLOCK all the same, should a FIFO be swapped in), and
// the name must still be that file when it is removed.
void removeStaleStagedFiles(int folder) noexcept {
    int listing;
    do {
        listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (listing < 0 && errno == EINTR);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (const struct dirent* entry = ::readdir(dir)) {
        if (!isStagedName(entry->d_name)) continue;
        const char* const name = entry->d_name;  // nothing here may throw
        struct stat seen {};
        if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            !stale(seen, now))
            continue;
        const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat still {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && sameFile(opened, seen) && stale(opened, now) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name, &still, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(still, opened))
            ::unlinkat(folder, name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

FolderHold::FolderHold(const std::string& path) noexcept {
    // Opened as the commit opens it: a folder of the running call's capture from the
    // capture's own descriptor.
    int fd = -1;
    try {
        const capture::Location where = capture::locate(path);
        do {
            fd = ::openat(where.folder, where.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    } catch (...) {
        return;
    }
    if (fd < 0) return;
    // A folder without locks (some network file systems) is written unheld, as its commit
    // is; a lock held past the wait limit is not waited for.
    if (lockWithin(fd, LOCK_SH)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

void FolderHold::release() noexcept {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
    fd_ = -1;
}

bool removeEmptyFolder(const std::string& path) noexcept {
    capture::Location where;
    try {
        where = capture::locate(path);
    } catch (...) {
        return false;
    }
    int fd;
    do {
        fd = ::openat(where.folder, where.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // A lock another holds past the wait limit keeps the folder; a folder that takes no
    // locks at all is removed unlocked, as its commit renames unlocked.
    const bool held = !lockWithin(fd, LOCK_EX);
    struct stat opened {};
    struct stat named {};
    const bool removed = held && ::fstat(fd, &opened) == 0 &&
                         ::fstatat(where.folder, where.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(named.st_mode) && sameFile(opened, named) &&
                         ::unlinkat(where.folder, where.name.c_str(), AT_REMOVEDIR) == 0;
    ::close(fd);
    return removed;
}

}  // namespace atomicfile
