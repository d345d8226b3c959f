#include "CaptureFolder.h"

#include "AtomicFile.h"

#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <stdexcept>

namespace capture {

namespace {

thread_local CaptureFolder* currentCapture = nullptr;

std::atomic<StepHook> stepHook{nullptr};

std::error_code systemError(int code) { return std::error_code(code, std::system_category()); }

// "a/b//" and "a/b" name the same folder; "/" stays "/".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}


const char kBackupSuffix[] = ".original";
constexpr std::size_t kHexDigits = 24;

// The names in the folder open at fd, in no order; "." and ".." left out.
std::vector<std::string> entriesOf(int fd) {
    std::vector<std::string> names;
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Puts the backup back under name by a rename. When name is still the very file (no
// rewrite reached it), rename would leave both names: the backup is then only removed.
// False when there was nothing to put back.
bool putBack(int fd, const std::string& backup, const std::string& name) {
    struct stat kept {}, now {};
    if (::fstatat(fd, backup.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (::fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == kept.st_dev &&
        now.st_ino == kept.st_ino) {
        ::unlinkat(fd, backup.c_str(), 0);
        return false;
    }
    return ::renameat(fd, backup.c_str(), fd, name.c_str()) == 0;
}

}  // namespace

bool isBackupName(const std::string& name, std::string* channel) {
    const std::size_t suffix = sizeof(kBackupSuffix) - 1;
    // "." + channel + "." + hex + ".original", with a channel of one character at least.
    if (name.size() < 1 + 1 + 1 + kHexDigits + suffix || name[0] != '.') return false;
    if (name.compare(name.size() - suffix, suffix, kBackupSuffix) != 0) return false;
    const std::size_t hexStart = name.size() - suffix - kHexDigits;
    if (name[hexStart - 1] != '.') return false;
    for (std::size_t k = hexStart; k < hexStart + kHexDigits; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(name[k])) || std::isupper(static_cast<unsigned char>(name[k])))
            return false;
    const std::string kept = name.substr(1, hexStart - 2);
    if (kept.empty() || kept == "." || kept == "..") return false;
    if (channel) *channel = kept;
    return true;
}

CaptureFolder::CaptureFolder() : outer_(currentCapture) {
    if (!currentCapture || currentCapture->holdOnly_) {
        currentCapture = this;
        registered_ = true;
    }
}

CaptureFolder::~CaptureFolder() {
    settle(false);
    if (fd_ >= 0) ::close(fd_);
    if (registered_) currentCapture = outer_;
}

CaptureFolder* CaptureFolder::current() { return currentCapture; }

bool CaptureFolder::names(const std::string& dir) const {
    return opened_ && !dir.empty() && withoutTrailingSlashes(dir) == path_;
}

void CaptureFolder::open(const std::string& path, Access access) {
    const std::string folder = withoutTrailingSlashes(path);
    if (holdOnly_) throw std::logic_error("a capture that only holds an attachment opens no folder");
    if (opened_) {
        if (folder == path_) return;
        throw std::runtime_error("one call works in one capture folder: " + path_ + ", not " + path);
    }
    opened_ = true;
    path_ = folder;
    // An empty name is no folder: it must not stand for the working directory.
    if (folder.empty()) return;
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // O_NOFOLLOW answers ELOOP, or ENOTDIR beside O_DIRECTORY, for a link under the
        // folder's own name.
        struct stat info {};
        if ((errno == ELOOP || errno == ENOTDIR) && ::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            throw std::runtime_error("capture folder " + path +
                                     " is a link: the library works only in the folder itself");
        return;
    }
    if (atomicfile::lockWithin(fd, access == Access::rewrite ? LOCK_EX : LOCK_SH)) {
        ::close(fd);
        throw std::runtime_error("capture folder is locked by another process");
    }
    fd_ = fd;
    // Under the exclusive lock no other call of the folder runs: a backup found now was
    // left by a call that did not end.
    if (access == Access::rewrite) putBackLeftBackups();
}

void CaptureFolder::putBackLeftBackups() {
    std::vector<std::string> names = entriesOf(fd_);
    std::sort(names.begin(), names.end());
    bool anyPutBack = false;
    for (const std::string& name : names) {
        std::string channel;
        if (!isBackupName(name, &channel)) continue;
        if (!putBack(fd_, name, channel)) continue;
        std::cout << "Capture folder " << path_ << ": " << channel
                  << " put back as it was before an analysis that did not end" << std::endl;
        anyPutBack = true;
    }
    if (anyPutBack) (void)::fsync(fd_);
}

std::vector<std::string> CaptureFolder::list(const std::string& prefix, const std::string& extension) const {
    std::vector<std::string> kept;
    if (fd_ < 0) return kept;
    for (const std::string& name : entriesOf(fd_)) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::size_t dot = name.rfind('.');
        // The extension is from the last dot on; a name that is only its extension has none.
        const std::string ext = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot);
        if (ext != extension) continue;
        // A link to a regular file counts as one; the link is followed from this folder.
        struct stat info {};
        if (::fstatat(fd_, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
        kept.push_back(name);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::error_code CaptureFolder::keepOriginals(const std::vector<std::string>& names) {
    if (fd_ < 0) return systemError(EBADF);
    bool added = false;
    for (const std::string& name : names) {
        bool known = false;
        for (const Kept& k : kept_) known = known || k.name == name;
        if (known) continue;
        Kept kept;
        kept.name = name;
        int error = EEXIST;
        for (int attempt = 0; attempt < 32 && error == EEXIST; ++attempt) {
            kept.backup = "." + name + "." + atomicfile::randomHexDigits() + kBackupSuffix;
            // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself, not its file.
            error = ::linkat(fd_, name.c_str(), fd_, kept.backup.c_str(), 0) == 0 ? 0 : errno;
            // A file system without hard links, or a file of another user that the system
            // does not let us link: the original itself moves to the backup name, and the
            // rewrite puts a new file under the name.
            if (error != 0 && error != EEXIST && error != ENOENT) {
                struct stat info {};
                if (::fstatat(fd_, kept.backup.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                    error = EEXIST;
                    continue;
                }
                error = ::renameat(fd_, name.c_str(), fd_, kept.backup.c_str()) == 0 ? 0 : errno;
            }
        }
        if (error != 0) return systemError(error);
        kept_.push_back(std::move(kept));
        added = true;
    }
    // The backups reach the disk before any rewrite does, so that a crash finds them.
    if (added) (void)::fsync(fd_);
    step("originals kept");
    return {};
}

void CaptureFolder::settle(bool succeeded) noexcept {
    if (kept_.empty() || fd_ < 0) {
        kept_.clear();
        return;
    }
    for (const Kept& k : kept_) {
        if (succeeded)
            ::unlinkat(fd_, k.backup.c_str(), 0);
        else
            (void)putBack(fd_, k.backup, k.name);
    }
    (void)::fsync(fd_);
    kept_.clear();
}

void setStepHook(StepHook hook) { stepHook.store(hook); }

void step(const char* name) {
    if (const StepHook hook = stepHook.load()) hook(name);
}

Location locate(const std::string& path) {
    Location location;
    location.name = path;
    const CaptureFolder* capture = CaptureFolder::current();
    if (!capture || !capture->isOpen()) return location;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return location;
    if (!capture->names(path.substr(0, slash))) return location;
    location.folder = capture->descriptor();
    location.name = path.substr(slash + 1);
    return location;
}

int openForReading(const std::string& path) {
    const Location location = locate(path);
    int fd;
    do {
        fd = ::openat(location.folder, location.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace capture
