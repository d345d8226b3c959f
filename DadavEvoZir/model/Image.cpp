#include "Image.h"

#include "CaptureFolder.h"
#include "ImageFile.h"
#include "OpenCvCompat.h"
#include "ThreadShares.h"

#include <opencv2/core/hal/intrin.hpp>

#include <sys/stat.h>

#include <iostream>

namespace qxalgo {

namespace {

// The pixel types whose uncompressed TIFF decodes back to exactly the same matrix, and
// whose decoding with the flags below is reproduced from the matrix itself. Everything
// else is encoded at once and decoded from its bytes, as it always was. Colour pictures
// (the export's) are kept too: read unchanged they are the matrix itself; any other
// reading of them is left to the decoder, from bytes made when first asked for.
bool keepable(const cv::Mat& mat) {
    if (mat.empty() || mat.dims != 2) return false;
    const int depth = mat.depth();
    const int channels = mat.channels();
    return (depth == CV_8U || depth == CV_16U) && (channels == 1 || channels == 3 || channels == 4);
}

// The high byte of every 16-bit value (v >> 8), sixteen at a time where the processor has
// vectors (after the shift every value fits a byte: the narrowing saturates nothing), rows
// shared among OpenCV's threads.
void highBytes(const cv::Mat& pixels, cv::Mat& out) {
    cv::parallel_for_(
        cv::Range(0, pixels.rows),
        [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                const unsigned short* s = pixels.ptr<unsigned short>(r);
                unsigned char* d = out.ptr<unsigned char>(r);
                int c = 0;
#if CV_SIMD128
                for (; c + 16 <= pixels.cols; c += 16)
                    cv::v_store(d + c, cv::v_pack(cv::v_shr<8>(cv::v_load(s + c)), cv::v_shr<8>(cv::v_load(s + c + 8))));
#endif
                for (; c < pixels.cols; ++c) d[c] = static_cast<unsigned char>(s[c] >> 8);
            }
        },
        pixelShares(pixels.rows, pixels.cols));
}

// What imdecode of the uncompressed TIFF of pixels gives for flags, when that is known
// without the bytes. OpenCV's TIFF decoder reads a 16-bit grey file as 8-bit grey by
// keeping the high byte of every value (v >> 8; no rounding), one- and 8-bit files as
// they are at every flag here.
bool decodeKept(const cv::Mat& pixels, int flags, cv::Mat& out) {
    // The bytes images carry hold no orientation, so reading them as stored is reading them.
    if (flags >= 0) flags &= ~cvcompat::LOAD_AS_STORED;
    const bool unchanged = flags == cvcompat::LOAD_UNCHANGED || flags == cvcompat::LOAD_ANYDEPTH;
    if (pixels.type() == CV_16UC1) {
        if (unchanged) {
            out = pixels.clone();
            return true;
        }
        if (flags == cvcompat::LOAD_GRAYSCALE) {
            out.create(pixels.rows, pixels.cols, CV_8UC1);
            highBytes(pixels, out);
            return true;
        }
        return false;
    }
    if (pixels.type() == CV_8UC1 && (unchanged || flags == cvcompat::LOAD_GRAYSCALE)) {
        out = pixels.clone();
        return true;
    }
    if (pixels.channels() > 1 && flags == cvcompat::LOAD_UNCHANGED) {
        out = pixels.clone();
        return true;
    }
    return false;
}

}  // namespace

Image::Image(const std::string& path) { _loadShared(path); }

Image::Image(const std::string& dir, const std::string& file) { _loadShared(dir + "/" + file); }

Image::Image(const Image& other) { _copy(other); }

Image& Image::operator=(const Image& other) {
    _copy(other);
    return *this;
}

void Image::_copy(const Image& other) {
    if (this == &other) return;
    std::vector<unsigned char> buffer;
    bool encoded = true;
    {
        std::lock_guard<std::mutex> lock(other.encoding_);
        encoded = other.encoded_;
        if (encoded) buffer = other.data_.buffer;
    }
    data_.buffer.swap(buffer);
    encoded_ = encoded;
    pixels_ = other.pixels_;
    data_.cols = other.data_.cols;
    data_.rows = other.data_.rows;
    data_.exposureTime = other.data_.exposureTime;
}

void Image::_swap(Image& other) {
    data_.buffer.swap(other.data_.buffer);
    std::swap(encoded_, other.encoded_);
    std::swap(pixels_, other.pixels_);
    std::swap(data_.cols, other.data_.cols);
    std::swap(data_.rows, other.data_.rows);
    std::swap(data_.exposureTime, other.data_.exposureTime);
}

void Image::_keep(cv::Mat pixels) {
    pixels_ = pixels;
    encoded_ = false;
    data_.buffer.clear();
}

const std::vector<unsigned char>& Image::getBuffer() const {
    std::lock_guard<std::mutex> lock(encoding_);
    if (!encoded_) {
        encodeTiff(pixels_, data_.buffer);
        encoded_ = true;
    }
    return data_.buffer;
}

void Image::setBuffer(const std::vector<unsigned char>& buffer) {
    if (&buffer == &data_.buffer) return;
    data_.buffer = buffer;
    encoded_ = true;
    pixels_.release();
}

void Image::_loadShared(const std::string& path) {
    ChannelImageScope* scope = ChannelImageScope::current();
    if (scope && scope->find(path, *this)) {
        std::cout << "Loaded Image Path is " << path << "\n";
        return;
    }
    _load(path);
    if (scope) scope->keep(path, *this);
}

void Image::_load(const std::string& path) {
    data_.exposureTime = 0.0f;
    std::cout << "Loaded Image Path is " << path << "\n";

    std::string refusal;
    cv::Mat mat = imagefile::readImageFile(path, cvcompat::LOAD_ANYDEPTH | cvcompat::LOAD_AS_STORED, refusal);
    if (!refusal.empty()) QX_THROW(-3, "ERROR! Image Format is Not Supported: " + refusal);
    // An unreadable file gives an empty matrix; test for it before the type test, since
    // converting an empty matrix leaves it 8-bit and would be reported as a format error.
    if (mat.empty()) QX_THROW(-3, "ERROR! Image File Not Sucessfully Loaded");
    if (type2str(mat.type() & 0xFFF).find("8U") != std::string::npos)
        mat.convertTo(mat, CV_16U, 255.0, 0.0);
    if (type2str(mat.type() & 0xFFF) != "16UC1") QX_THROW(-3, "ERROR! Image Format is Not Supported");

    data_.cols = mat.cols;
    data_.rows = mat.rows;
    _keep(mat);
}

void Image::print() const {
    std::cout << std::endl;
    std::cout << "Image height: " << data_.rows << " , " << "Image width: " << data_.cols << " , "
              << "Exposure time: " << data_.exposureTime << " , ";
}

bool Image::isValid() const {
    cv::Mat mat;
    if (!pixels_.empty()) {
        mat = pixels_;
    } else {
        try {
            mat = cv::imdecode(getBuffer(), cvcompat::LOAD_UNCHANGED);
        } catch (const cv::Exception&) {
            mat.release();
        }
    }
    return data_.cols >= 0 && data_.rows >= 0 && !(data_.exposureTime < 0.0f) && !mat.empty();
}

std::string Image::getSaveFile(const std::string& path) const {
    const cv::Mat mat = decodeImage(*this, cvcompat::LOAD_UNCHANGED);
    imagefile::writeImageFile(path, mat);
    return path;
}

std::string Image::type2str(int type) {
    std::string r;
    switch (type & 7) {
        case 0: r = "8U"; break;
        case 1: r = "8S"; break;
        case 2: r = "16U"; break;
        case 3: r = "16S"; break;
        case 4: r = "32S"; break;
        case 5: r = "32F"; break;
        case 6: r = "64F"; break;
        default: r = "User"; break;
    }
    r += "C";
    r += static_cast<char>('1' + (type >> 3));
    return r;
}

void encodeTiff(const cv::Mat& mat, std::vector<unsigned char>& out) {
    cv::imencode(".tif", mat, out, cvcompat::memoryTiffParams());
}

cv::Mat decodeImage(const Image& image, int flags) {
    cv::Mat out;
    if (!image.pixels_.empty() && decodeKept(image.pixels_, flags, out)) return out;
    return cv::imdecode(image.getBuffer(), flags);
}

cv::Mat readPixels(const Image& image) {
    if (!image.pixels_.empty()) return image.pixels_;
    return cv::imdecode(image.getBuffer(), cvcompat::LOAD_UNCHANGED);
}

cv::Mat decodeImageIfAny(const Image& image, int flags) {
    if (image.pixels_.empty() && image.getBuffer().empty()) return cv::Mat();
    return decodeImage(image, flags);
}

void storeMat(const cv::Mat& mat, Image& out) {
    if (keepable(mat)) {
        out._keep(mat.clone());
    } else {
        std::vector<unsigned char> bytes;
        encodeTiff(mat, bytes);
        out.setBuffer(bytes);
    }
    out.setImageCols(mat.cols);
    out.setImageRows(mat.rows);
}

void storeMat(cv::Mat&& mat, Image& out) {
    // Only a matrix that no other header shares, and that is its whole allocation, can be
    // kept as it is: anyone else could still write to it, or it would hold on to more.
    const bool sole = mat.u && mat.u->refcount == 1 && mat.isContinuous() && mat.data == mat.datastart &&
                      mat.dataend == mat.datalimit;
    if (!sole || !keepable(mat)) {
        storeMat(static_cast<const cv::Mat&>(mat), out);
        return;
    }
    out.setImageCols(mat.cols);
    out.setImageRows(mat.rows);
    out._keep(std::move(mat));
}

bool sharePixels(const Image& in, Image& out) {
    if (in.pixels_.empty()) return false;
    const cv::Mat pixels = in.pixels_;
    out.setImageCols(pixels.cols);
    out.setImageRows(pixels.rows);
    out._keep(pixels);
    return true;
}

bool takePixels(Image& image, cv::Mat& out) {
    cv::Mat& pixels = image.pixels_;
    if (pixels.empty() || !pixels.u || pixels.u->refcount != 1) return false;
    out = std::move(pixels);
    pixels.release();
    image.data_.buffer.assign(1, 0);
    image.encoded_ = true;
    return true;
}

// ---- channel images shared within one call ----

// A scope inside another (an export calling another) shares the outer one's images.
ChannelImageScope::ChannelImageScope() {
    capture::CaptureFolder* call = capture::CaptureFolder::current();
    if (!call) {
        own_ = std::make_unique<capture::CaptureFolder>();
        own_->holdOnly();
        call = own_.get();
    }
    if (!call->attachment()) {
        call->setAttachment(this);
        holder_ = call;
    }
}

ChannelImageScope::~ChannelImageScope() {
    if (holder_ && holder_->attachment() == this) holder_->setAttachment(nullptr);
}

ChannelImageScope* ChannelImageScope::current() {
    const capture::CaptureFolder* call = capture::CaptureFolder::current();
    return call ? dynamic_cast<ChannelImageScope*>(call->attachment()) : nullptr;
}

bool ChannelImageScope::stampOf(const std::string& path, FileStamp& out) {
    struct stat st;
    const capture::Location file = capture::locate(path);
    if (::fstatat(file.folder, file.name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    out.device = static_cast<long long>(st.st_dev);
    out.inode = static_cast<long long>(st.st_ino);
    out.size = static_cast<long long>(st.st_size);
    out.seconds = static_cast<long long>(st.st_mtim.tv_sec);
    out.nanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
    return true;
}

bool ChannelImageScope::find(const std::string& path, Image& out) const {
    for (const Entry& e : entries_) {
        if (e.path != path) continue;
        FileStamp now;
        if (!stampOf(path, now) || !(now == e.stamp)) return false;
        out = e.image;
        return true;
    }
    return false;
}

void ChannelImageScope::keep(const std::string& path, const Image& image) {
    forget(path);
    Entry e;
    if (!stampOf(path, e.stamp)) return;
    e.path = path;
    e.image = image;
    e.image.setExpoTime(0.0f);  // what a load gives
    entries_.push_back(e);
}

void ChannelImageScope::forget(const std::string& path) {
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        if (entries_[k].path == path) {
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(k));
            return;
        }
    }
}

}  // namespace qxalgo
