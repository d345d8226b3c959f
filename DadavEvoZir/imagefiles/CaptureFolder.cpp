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
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace capture {

struct CaptureFolder::Kept {
    std::string name;
    RewriteRecord::Channel record;
};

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
const char kRecordSuffix[] = ".rewrite";
const char kRecordHeader[] = "zuvedo capture rewrite 1";
constexpr std::size_t kHexDigits = 24;
// A record of a few channels is a few hundred bytes; anything much larger is none.
constexpr off_t kRecordLimit = 1 << 20;

bool lowerHexDigits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t k = from; k < from + count; ++k) {
        const char c = text[k];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

class ReplaceCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "capture folder"; }
    std::string message(int) const override {
        return "the capture folder is sticky: only the file's owner or the folder's may replace it";
    }
};

// The error of a channel that the folder lets only another user replace.
std::error_code notReplaceable() {
    static const ReplaceCategory category;
    return std::error_code(1, category);
}

// Whether uid may rename over (or remove) file in the folder, as far as ownership decides:
// in a sticky folder only root, the folder's owner and the file's owner may. A null file
// is an empty name, which whoever may write the folder may take.
bool mayReplace(uid_t uid, const struct stat& folder, const struct stat* file) {
    if (uid == 0 || !(folder.st_mode & S_ISVTX)) return true;
    return uid == folder.st_uid || !file || file->st_uid == uid;
}

// Whether this process may change names in the folder at all: its permission, and a file
// system mounted read-only (EROFS).
bool mayWrite(int fd) { return ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0; }

bool lstatAt(int fd, const std::string& name, struct stat& info) {
    return ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A record's text and its file's owner: only a small regular file, never read through a
// link, and never waited on (a pipe put under the name).
bool readRecord(int fd, const std::string& name, std::string& text, struct stat& info) {
    int file;
    do {
        file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return false;
    bool ok = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kRecordLimit;
    text.clear();
    char buffer[4096];
    while (ok) {
        const ssize_t got = ::read(file, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        ok = text.size() <= static_cast<std::size_t>(kRecordLimit);
    }
    ::close(file);
    return ok;
}

// A name as one token of a record line: printable ASCII but '%' as it is, all else %XX.
std::string escaped(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : name) {
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

bool unescaped(const std::string& token, std::string& name) {
    name.clear();
    for (std::size_t k = 0; k < token.size(); ++k) {
        if (token[k] != '%') {
            name += token[k];
            continue;
        }
        if (k + 2 >= token.size() || !std::isxdigit(static_cast<unsigned char>(token[k + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(token[k + 2])))
            return false;
        name += static_cast<char>(std::stoi(token.substr(k + 1, 2), nullptr, 16));
        k += 2;
    }
    return true;
}

bool parseUnsigned(const std::string& token, std::uint64_t& value) {
    if (token.empty() || token.size() > 20 || token.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(token.c_str(), nullptr, 10);
    if (errno != 0) return false;
    value = parsed;
    return true;
}

bool parseSigned(const std::string& token, std::int64_t& value) {
    const bool negative = !token.empty() && token[0] == '-';
    std::uint64_t magnitude = 0;
    if (!parseUnsigned(negative ? token.substr(1) : token, magnitude)) return false;
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::string identityText(const FileIdentity& id) {
    return std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.size) + " " +
           std::to_string(id.modifiedNs);
}

bool parseIdentity(const std::vector<std::string>& tokens, std::size_t at, FileIdentity& id) {
    return at + 4 <= tokens.size() && parseUnsigned(tokens[at], id.device) && parseUnsigned(tokens[at + 1], id.inode) &&
           parseUnsigned(tokens[at + 2], id.size) && parseSigned(tokens[at + 3], id.modifiedNs);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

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
// True when name holds the original and the backup name is gone.
bool putBack(int fd, const std::string& backup, const std::string& name) {
    struct stat kept {}, now {};
    if (!lstatAt(fd, backup, kept)) return false;
    if (lstatAt(fd, name, now) && now.st_dev == kept.st_dev && now.st_ino == kept.st_ino)
        return ::unlinkat(fd, backup.c_str(), 0) == 0;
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

bool isRecordName(const std::string& name) {
    const std::size_t suffix = sizeof(kRecordSuffix) - 1;
    return name.size() == 1 + kHexDigits + suffix && name[0] == '.' && lowerHexDigits(name, 1, kHexDigits) &&
           name.compare(1 + kHexDigits, suffix, kRecordSuffix) == 0;
}

FileIdentity FileIdentity::of(const struct stat& info) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.inode = static_cast<std::uint64_t>(info.st_ino);
    id.size = static_cast<std::uint64_t>(info.st_size);
    id.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return id;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
}

std::string RewriteRecord::text() const {
    std::string text = std::string(kRecordHeader) + "\n";
    for (const Channel& c : channels) {
        text += escaped(c.backup) + (c.moved ? " move " : " link ") + identityText(c.original) + " " +
                (c.committedKnown ? identityText(c.committed) : std::string("-")) + "\n";
    }
    return text + "end\n";
}

bool RewriteRecord::parse(const std::string& text, RewriteRecord& record) {
    record.channels.clear();
    std::vector<std::string> lines = split(text, '\n');
    // Whole: the header first, "end" last, and nothing after its line break.
    if (lines.size() < 3 || lines.front() != kRecordHeader || !lines.back().empty() ||
        lines[lines.size() - 2] != "end")
        return false;
    std::vector<std::string> seen;
    for (std::size_t k = 1; k + 2 < lines.size(); ++k) {
        const std::vector<std::string> tokens = split(lines[k], ' ');
        Channel c;
        std::string channel;
        if ((tokens.size() != 7 && tokens.size() != 10) || !unescaped(tokens[0], c.backup) ||
            !isBackupName(c.backup, &channel) || (tokens[1] != "link" && tokens[1] != "move") ||
            !parseIdentity(tokens, 2, c.original))
            return false;
        c.moved = tokens[1] == "move";
        if (tokens.size() == 7 ? tokens[6] != "-" : !parseIdentity(tokens, 6, c.committed)) return false;
        c.committedKnown = tokens.size() == 10;
        if (std::find(seen.begin(), seen.end(), channel) != seen.end()) return false;
        seen.push_back(channel);
        record.channels.push_back(std::move(c));
    }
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
    atomicfile::endCallLockWaits(this);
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
    // From here every lock the call waits for shares one wait limit.
    atomicfile::beginCallLockWaits(this);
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
    // Under either lock no analysis of the folder runs: a record found now was left by a
    // call that did not end.
    settleLeftRewrites(access);
}

void CaptureFolder::settleLeftRewrites(Access access) {
    enum class Kind { drop, putBack, keep };
    struct Step {
        Kind kind;
        std::string channel;
        std::string backup;
    };
    struct Plan {
        std::string record;
        std::vector<Step> steps;
    };
    struct stat folder {};
    if (::fstat(fd_, &folder) != 0) return;
    std::vector<std::string> names = entriesOf(fd_);
    std::sort(names.begin(), names.end());
    const uid_t caller = ::geteuid();
    const bool writable = access == Access::rewrite && mayWrite(fd_);
    std::vector<Plan> plans;
    std::vector<std::string> declined;
    for (const std::string& name : names) {
        std::string text;
        struct stat owner {};
        RewriteRecord record;
        if (!isRecordName(name) || !readRecord(fd_, name, text, owner) || !RewriteRecord::parse(text, record))
            continue;
        Plan plan;
        plan.record = name;
        bool trusted = true, mayAct = writable;
        for (const RewriteRecord::Channel& c : record.channels) {
            std::string channel;
            isBackupName(c.backup, &channel);
            // A backup that is gone, or is no longer the original the record names, is
            // put nowhere.
            struct stat kept {}, now {};
            if (!lstatAt(fd_, c.backup, kept)) continue;
            const bool present = lstatAt(fd_, channel, now);
            const struct stat* const current = present ? &now : nullptr;
            // Before the commit a linked backup is a second name of the channel's own file:
            // written in place since (a camera saving again), both changed, and the backup
            // is only that second name.
            const bool channelsOwnFile = present && !c.moved && kept.st_dev == now.st_dev &&
                                         kept.st_ino == now.st_ino && kept.st_dev == c.original.device &&
                                         kept.st_ino == c.original.inode;
            if (FileIdentity::of(kept) != c.original && !channelsOwnFile) continue;
            // A record another user could plant acts only where its owner could have
            // renamed over the channel himself.
            if (!mayReplace(owner.st_uid, folder, current) || !mayReplace(owner.st_uid, folder, &kept)) {
                trusted = false;
                break;
            }
            Step step{Kind::keep, channel, c.backup};
            if (present && FileIdentity::of(now) == c.original)
                step.kind = Kind::drop;  // killed before its commit reached the name
            else if (channelsOwnFile)
                step.kind = Kind::keep;
            else if (present ? c.committedKnown && FileIdentity::of(now) == c.committed : c.moved)
                step.kind = Kind::putBack;
            if (!mayReplace(caller, folder, &kept) || (step.kind == Kind::putBack && !mayReplace(caller, folder, current)))
                mayAct = false;
            plan.steps.push_back(step);
        }
        if (!trusted) continue;
        if (mayAct) {
            plans.push_back(std::move(plan));
            continue;
        }
        for (const Step& step : plan.steps)
            if (step.kind == Kind::putBack) declined.push_back(step.channel);
    }
    // A call that may not put the originals back must not answer on what an unfinished
    // call left in their place; one that only finds stale backups reads the channels as
    // they are.
    if (!declined.empty())
        throw UnfinishedRewrite("capture folder " + path_ + " holds " + joined(declined) +
                                " as an analysis that did not end left them: the next analysis by a user who may "
                                "write the folder puts back the originals");
    for (const Plan& plan : plans) {
        bool settled = true;
        for (const Step& step : plan.steps) {
            if (step.kind == Kind::putBack) {
                if (::renameat(fd_, step.backup.c_str(), fd_, step.channel.c_str()) != 0) {
                    settled = false;
                    continue;
                }
                std::cout << "Capture folder " << path_ << ": " << step.channel
                          << " put back as it was before an analysis that did not end" << std::endl;
            } else if (::unlinkat(fd_, step.backup.c_str(), 0) != 0 && errno != ENOENT) {
                settled = false;
            } else if (step.kind == Kind::keep) {
                std::cout << "Capture folder " << path_ << ": " << step.channel
                          << " kept as it is: it changed after an analysis that did not end, whose backup of it is "
                             "removed"
                          << std::endl;
            }
        }
        // The record goes only after what it names, so that a crash in between finds it.
        (void)::fsync(fd_);
        if (settled) ::unlinkat(fd_, plan.record.c_str(), 0);
    }
    if (!plans.empty()) (void)::fsync(fd_);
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

std::error_code CaptureFolder::writeRecord() {
    RewriteRecord record;
    for (const Kept& k : kept_) record.channels.push_back(k.record);
    if (record_.empty()) record_ = "." + atomicfile::randomHexDigits() + kRecordSuffix;
    const std::string text = record.text();
    // Readable by all who may read the capture: a reader must see that a call did not end.
    atomicfile::StagedFiles file;
    if (const std::error_code error = file.stageAt(fd_, record_, path_ + "/" + record_, text.data(), text.size(),
                                                   mode_t(0644)))
        return error;
    return file.commit();  // the file is synced, then its name with the folder
}

std::error_code CaptureFolder::keepOriginals(const std::vector<std::string>& names,
                                             const atomicfile::StagedFiles* staged, std::string* failed) {
    if (failed) failed->clear();
    if (fd_ < 0) return systemError(EBADF);
    struct stat folder {};
    if (::fstat(fd_, &folder) != 0) return systemError(errno);
    const uid_t caller = ::geteuid();
    const std::size_t before = kept_.size();
    bool recordChanged = false;
    std::error_code error;
    for (const std::string& name : names) {
        struct stat stagedInfo {};
        const bool stagedKnown = staged && staged->stagedFile(fd_, name, stagedInfo);
        auto known = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.name == name; });
        if (known != kept_.end()) {
            // Staged again: the record names the file the name will hold now.
            if (stagedKnown && (!known->record.committedKnown ||
                                known->record.committed != FileIdentity::of(stagedInfo))) {
                known->record.committedKnown = true;
                known->record.committed = FileIdentity::of(stagedInfo);
                recordChanged = true;
            }
            continue;
        }
        // A rewrite the folder will not let this call commit fails here, before any
        // backup that it then could not remove either.
        struct stat info {};
        if (!lstatAt(fd_, name, info))
            error = systemError(errno);
        else if (!mayWrite(fd_))
            error = systemError(errno);
        else if (!mayReplace(caller, folder, &info))
            error = notReplaceable();
        if (error) {
            if (failed) *failed = name;
            break;
        }
        Kept kept;
        kept.name = name;
        kept.record.original = FileIdentity::of(info);
        kept.record.committedKnown = stagedKnown;
        if (stagedKnown) kept.record.committed = FileIdentity::of(stagedInfo);
        struct stat taken {};
        int attempt = 0;
        do {
            kept.record.backup = "." + name + "." + atomicfile::randomHexDigits() + kBackupSuffix;
        } while (lstatAt(fd_, kept.record.backup, taken) && ++attempt < 32);
        kept_.push_back(std::move(kept));
        recordChanged = true;
    }
    if (error) {
        kept_.resize(before);
        return error;
    }
    if (!recordChanged) return {};
    // The record is on disk before the first backup: whatever a crash leaves, the next
    // call knows what this one took.
    if ((error = writeRecord())) {
        kept_.resize(before);
        return error;
    }
    step("record written");
    for (std::size_t k = before; k < kept_.size(); ++k) {
        Kept& kept = kept_[k];
        // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself, not its file.
        int failure = ::linkat(fd_, kept.name.c_str(), fd_, kept.record.backup.c_str(), 0) == 0 ? 0 : errno;
        // A file system without hard links, or a file of another user that the system
        // does not let us link: the original itself moves to the backup name, and the
        // rewrite puts a new file under the name. The record says so first.
        if (failure != 0 && failure != EEXIST && failure != ENOENT) {
            kept.record.moved = true;
            const std::error_code recorded = writeRecord();
            failure = recorded ? recorded.value()
                               : (::renameat(fd_, kept.name.c_str(), fd_, kept.record.backup.c_str()) == 0 ? 0 : errno);
            if (recorded) error = recorded;
        }
        if (failure != 0) {
            if (!error) error = systemError(failure);
            if (failed) *failed = kept.name;
            kept_.resize(k);  // the backups not made are nothing to put back
            break;
        }
    }
    // The backups reach the disk before any rewrite does, so that a crash finds them.
    (void)::fsync(fd_);
    if (error) return error;
    step("originals kept");
    return {};
}

bool CaptureFolder::settle(bool succeeded, std::string* why) noexcept {
    if (why) why->clear();
    if (fd_ < 0 || (kept_.empty() && record_.empty())) {
        kept_.clear();
        return true;
    }
    bool removed = true, putBackAll = true;
    int error = 0;
    std::size_t k = 0;
    if (succeeded) {
        for (; k < kept_.size(); ++k) {
            if (::unlinkat(fd_, kept_[k].record.backup.c_str(), 0) != 0 && errno != ENOENT) {
                error = errno;
                removed = false;
                break;
            }
        }
    }
    // A failed call, or a success whose backups cannot all go: what is still kept comes
    // back, so that no later call undoes what the caller was told.
    if (!succeeded || !removed)
        for (; k < kept_.size(); ++k) putBackAll = putBack(fd_, kept_[k].record.backup, kept_[k].name) && putBackAll;
    (void)::fsync(fd_);
    // The record goes after what it names; one that could not be settled stays for the
    // next analysis.
    if (!record_.empty() && putBackAll) {
        ::unlinkat(fd_, record_.c_str(), 0);
        (void)::fsync(fd_);
    }
    if (!removed && why) {
        try {
            const std::string reason = std::error_code(error, std::system_category()).message();
            *why = putBackAll ? "capture folder " + path_ + ": the rewritten channel files are put back: their backups "
                                "could not be removed (" + reason + ")"
                              : "capture folder " + path_ + ": the rewrite of the channel files could not be settled (" +
                                    reason + "): the next analysis puts back the originals";
        } catch (...) {
        }
    }
    kept_.clear();
    record_.clear();
    return removed;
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
