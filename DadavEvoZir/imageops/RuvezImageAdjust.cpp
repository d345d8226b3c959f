#include "RuvezImageAdjust.h"

#include "AtomicFile.h"
#include "CaptureFolder.h"
#include "Image.h"
#include "ImageEnhancement.h"
#include "OpenCvCompat.h"
#include "RuvezUtil.h"
#include "Util.h"

#include <boost/filesystem.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace RuvezImageAdjust {

namespace fs = boost::filesystem;

namespace {

// The angle as the rotation takes it; a value beyond float is infinite there (and
// rejected by the rotation) rather than an undefined conversion.
float narrowAngle(double angle) {
    if (std::isnan(angle)) return std::numeric_limits<float>::quiet_NaN();
    if (angle > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (angle < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(angle);
}

// Reads n bytes at offset; false past the end.
bool readAt(int fd, std::uint64_t offset, unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The open regular file name of the folder (a link followed), without waiting on a pipe.
class ReadOnlyFile {
public:
    ReadOnlyFile(int folder, const std::string& name) {
        do {
            fd_ = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        struct stat info {};
        if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// True only for a file that its rewrite would leave as it is: a classic TIFF of one page
// holding one 16-bit unsigned sample per pixel, black at zero, stored the right way up.
// Anything else (8-bit, colour, float, several pages, an orientation tag, a file this
// reader does not understand) is rewritten as always.
bool isPlainGrey16Tiff(int folder, const std::string& name) {
    const ReadOnlyFile file(folder, name);
    const int in = file.fd();
    if (in < 0) return false;
    unsigned char head[8];
    if (!readAt(in, 0, head, 8)) return false;
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) return false;
    auto u16 = [little](const unsigned char* p) {
        return little ? static_cast<unsigned>(p[0] | (p[1] << 8)) : static_cast<unsigned>((p[0] << 8) | p[1]);
    };
    auto u32 = [little](const unsigned char* p) {
        return little ? (static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24))
                      : ((static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
                         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]));
    };
    if (u16(head + 2) != 42) return false;  // 43 is BigTIFF: not read here
    const std::uint32_t ifd = u32(head + 4);
    unsigned char countBytes[2];
    if (ifd < 8 || !readAt(in, ifd, countBytes, 2)) return false;
    const unsigned count = u16(countBytes);
    if (count == 0) return false;
    std::vector<unsigned char> entries(static_cast<std::size_t>(count) * 12 + 4);
    if (!readAt(in, static_cast<std::uint64_t>(ifd) + 2, entries.data(), entries.size())) return false;
    if (u32(entries.data() + static_cast<std::size_t>(count) * 12) != 0) return false;  // more pages

    unsigned bits = 0, samples = 1, format = 1, photometric = 2, orientation = 1;
    for (unsigned k = 0; k < count; ++k) {
        const unsigned char* e = entries.data() + static_cast<std::size_t>(k) * 12;
        const unsigned tag = u16(e), type = u16(e + 2);
        const std::uint32_t n = u32(e + 4);
        // Every tag read here is one SHORT value, held in the entry itself.
        const bool oneShort = type == 3 && n == 1;
        const unsigned value = u16(e + 8);
        switch (tag) {
            case 258: if (!oneShort) return false; bits = value; break;
            case 262: if (!oneShort) return false; photometric = value; break;
            case 274: if (!oneShort) return false; orientation = value; break;
            case 277: if (!oneShort) return false; samples = value; break;
            case 339: if (!oneShort) return false; format = value; break;
            case 320: case 338: return false;  // a palette, extra samples
            default: break;
        }
    }
    return bits == 16 && samples == 1 && format == 1 && photometric == 1 && orientation == 1;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(a.cols) * a.elemSize();
    for (int r = 0; r < a.rows; ++r)
        if (std::memcmp(a.ptr(r), b.ptr(r), rowBytes) != 0) return false;
    return true;
}

}  // namespace

void adjustImages(std::string dir, std::vector<qxalgo::BandLaneDetection::ImagePara> paras) {
    adjustImages(std::move(dir), std::move(paras), nullptr);
}

void adjustImages(std::string dir, std::vector<qxalgo::BandLaneDetection::ImagePara> paras,
                  const std::function<void(const std::vector<std::string>&)>& beforeWriting) {
    // The call's capture, opened once; outside a call (or for another folder) one of its
    // own, which settles when the adjustment is done.
    capture::CaptureFolder* call = capture::CaptureFolder::current();
    std::optional<capture::CaptureFolder> own;
    if (!call || !call->names(dir)) {
        own.emplace();
        own->open(dir, capture::Access::rewrite);
        call = &*own;
    }
    const std::vector<std::string> names = call->list("ch", ".tif");

    // Load and adjust everything first: a missing record or an unreadable file must be
    // found before the first file on disk changes.
    std::vector<cv::Mat> adjusted;
    std::vector<std::string> rewritten;
    adjusted.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        qxalgo::Image image(dir, names[i]);
        const qxalgo::BandLaneDetection::ImagePara& para = paras.at(i);
        const float angle = narrowAngle(para.img_angle);
        bool pixelsStay = true;
        cv::Mat result;
        // The rotation leaves an image alone below a thousandth of a degree; it still
        // refuses an angle that is no number.
        if (para.img_flip_h || para.img_flip_v || !(std::fabs(static_cast<double>(angle)) < 0.001)) {
            const cv::Mat loaded = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);
            qxalgo::ImageEnhancement enhancement;
            enhancement.runImageFlip(image, image, para.img_flip_h, para.img_flip_v);
            enhancement.runImageRotation(image, image, angle, -1);
            result = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);
            pixelsStay = samePixels(result, loaded);  // e.g. a whole turn
        }
        // A file whose rewrite would change no pixel and no byte of meaning stays as it is,
        // with its own encoding and time stamp: rewriting it costs time and gains nothing.
        if (pixelsStay && isPlainGrey16Tiff(call->descriptor(), names[i])) continue;
        if (result.empty()) result = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);
        adjusted.push_back(result);
        rewritten.push_back(names[i]);
    }
    if (rewritten.empty()) return;
    if (beforeWriting) beforeWriting(rewritten);

    // Every adjusted image is encoded and written beside its original under a hidden
    // random name (a file left behind by a crash is never listed as a channel), with the
    // permissions of the file it replaces; only when all are written do they take the
    // names, by renames, which never leave a file half written. A link at a channel's name
    // is replaced by the new file: the file it points to is never written.
    atomicfile::StagedFiles staged;
    for (std::size_t i = 0; i < rewritten.size(); ++i) {
        const std::string path = dir + "/" + rewritten[i];
        RuvezUtil::print("Image path: " + path);
        std::optional<mode_t> mode;
        struct stat info {};
        if (::fstatat(call->descriptor(), rewritten[i].c_str(), &info, 0) == 0 && S_ISREG(info.st_mode))
            mode = info.st_mode & 0777;

        std::vector<uchar> bytes;
        bool encoded = false;
        try {
            encoded = cv::imencode(fs::path(rewritten[i]).extension().string(), adjusted[i], bytes);
        } catch (const cv::Exception&) {
            encoded = false;
        }
        if (!encoded || staged.stageAt(call->descriptor(), rewritten[i], path, bytes.data(), bytes.size(), mode)) {
            staged.discard();
            QX_THROW(-5, "ERROR! Adjusted Image File Not Written: " + path);
        }
    }
    // The originals are kept by second names in the folder before the first one changes,
    // so that the call, or the next one after a crash, puts them back by a rename; the
    // call's record names them and the staged files first. A folder that would refuse the
    // commit (sticky, the file of another user) fails it here, before any backup.
    std::string notKept;
    if (const std::error_code error = call->keepOriginals(rewritten, &staged, &notKept)) {
        staged.discard();
        QX_THROW(-5, "ERROR! Adjusted Image File Not Written: " + dir + "/" +
                         (notKept.empty() ? rewritten.front() : notKept) + ": " + error.message());
    }

    qxalgo::ChannelImageScope* scope = qxalgo::ChannelImageScope::current();
    if (scope)
        for (const std::string& name : rewritten) scope->forget(dir + "/" + name);
    std::string failed;
    if (staged.commit(&failed)) QX_THROW(-5, "ERROR! Adjusted Image File Not Written: " + failed);
    capture::step("rewrite committed");
    // Outside a call nothing later can fail: the rewrite stands, unless its backups
    // cannot be removed.
    std::string unsettled;
    if (own && !own->settle(true, &unsettled)) QX_THROW(-5, "ERROR! Adjusted Image File Not Written: " + unsettled);
    // The files now hold exactly these pixels (a 16-bit grey TIFF reads back as written),
    // so the call's later steps need not read them again.
    if (scope) {
        for (std::size_t i = 0; i < rewritten.size(); ++i) {
            if (adjusted[i].type() != CV_16UC1) continue;
            qxalgo::Image written;
            qxalgo::storeMat(std::move(adjusted[i]), written);
            scope->keep(dir + "/" + rewritten[i], written);
        }
    }
}

void resetImageAdjustPara(std::vector<qxalgo::BandLaneDetection::ImagePara>& paras) {
    for (auto& para : paras) {
        para.img_angle = 0.0;
        para.img_flip_h = false;
        para.img_flip_v = false;
    }
}

}  // namespace RuvezImageAdjust
