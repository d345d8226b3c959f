#pragma once

#include "CaptureFolder.h"
#include "Exception.h"

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxalgo {

// The one image type of the library: the bytes of a complete encoded image file (after
// loading always a one-channel 16-bit TIFF), its size and an exposure time. Operations
// decode, work on a matrix and store the result back.
//
// An image loaded from a file or stored from a matrix keeps the decoded pixels and makes
// the bytes only when something asks for them: encoding and decoding again between every
// two steps of an analysis cost more than the steps themselves. What a caller sees is the
// same either way: getBuffer() gives the uncompressed TIFF the pixels encode to, and
// decodeImage() gives what imdecode of those bytes gives. Copies share the kept pixels,
// which nothing ever writes to.
class Image {
public:
    struct ImageData {
        ImageData() : buffer(1, 0) {}
        std::vector<unsigned char> buffer;
        int cols = 1;
        int rows = 1;
        float exposureTime = 0.0f;
    };

    Image() = default;
    explicit Image(const std::string& path);
    Image(const std::string& dir, const std::string& file);
    Image(const Image& other);
    Image& operator=(const Image& other);
    virtual ~Image() = default;

    void setBuffer(const std::vector<unsigned char>& buffer);
    void setImageCols(int cols) { data_.cols = cols; }
    void setImageRows(int rows) { data_.rows = rows; }
    void setExpoTime(float t) { data_.exposureTime = t; }

    // The encoded bytes; made from the kept pixels on the first ask.
    const std::vector<unsigned char>& getBuffer() const;
    int getImageCols() const { return data_.cols; }
    int getImageRows() const { return data_.rows; }
    float getExposureTime() const { return data_.exposureTime; }

    void print() const;
    bool isValid() const;
    std::string getSaveFile(const std::string& path) const;

    static std::string type2str(int type);

private:
    friend cv::Mat decodeImage(const Image& image, int flags);
    friend cv::Mat decodeImageIfAny(const Image& image, int flags);
    friend void storeMat(const cv::Mat& mat, Image& out);
    friend void storeMat(cv::Mat&& mat, Image& out);
    friend bool sharePixels(const Image& in, Image& out);
    friend cv::Mat readPixels(const Image& image);
    friend bool takePixels(Image& image, cv::Mat& out);

    // A channel image of a call is decoded once: later loads of the same unchanged file
    // in the same call share the pixels of the first (see ChannelImageScope).
    void _loadShared(const std::string& path);
    void _load(const std::string& path);
    void _copy(const Image& other);
    void _swap(Image& other);
    // Keeps pixels (never written to again by anyone) instead of bytes.
    void _keep(cv::Mat pixels);

    // buffer is stale while the image keeps pixels it has not encoded yet.
    mutable ImageData data_;
    cv::Mat pixels_;
    mutable bool encoded_ = true;
    mutable std::mutex encoding_;  // getBuffer() may be asked from several threads at once
};

// The channel images one exported call has loaded, so that every step of the call shares
// the pixels of the first load of a file instead of reading and decoding it again. An
// entry holds while its file is the one it was loaded from (same file, size and time of
// change); a file that changed is read again. Made by the exported functions for the
// length of one call, and kept with the call's capture folder (its attachment), which is
// how loads find it; made outside a call, it holds a capture of its own that opens no
// folder and gives way to the capture of a call made within it.
// Loads on other threads, or outside a call, read the file as always.
class ChannelImageScope : public capture::CaptureFolder::Attachment {
public:
    ChannelImageScope();
    ~ChannelImageScope();
    ChannelImageScope(const ChannelImageScope&) = delete;
    ChannelImageScope& operator=(const ChannelImageScope&) = delete;

    // The scope of the call running on this thread (the outermost); null outside one.
    static ChannelImageScope* current();

    // The image loaded from path, when it is kept and the file has not changed since.
    bool find(const std::string& path, Image& out) const;
    // Keeps image as what path holds now: a load, or pixels just written to the file.
    void keep(const std::string& path, const Image& image);
    // Forgets path, e.g. before writing to it.
    void forget(const std::string& path);

private:
    // What identifies the contents of a file without reading it.
    struct FileStamp {
        long long device = 0, inode = 0, size = 0, seconds = 0, nanoseconds = 0;
        bool operator==(const FileStamp& o) const {
            return device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
                   nanoseconds == o.nanoseconds;
        }
    };
    static bool stampOf(const std::string& path, FileStamp& out);

    struct Entry {
        std::string path;
        FileStamp stamp;
        Image image;
    };
    std::vector<Entry> entries_;
    std::unique_ptr<capture::CaptureFolder> own_;  // outside a call only
    capture::CaptureFolder* holder_ = nullptr;     // the capture this scope is attached to
};

// Encodes a matrix as the uncompressed TIFF that images carry in memory.
void encodeTiff(const cv::Mat& mat, std::vector<unsigned char>& out);

// Decodes an image's bytes with the given imdecode flag (-1 unchanged, 0 8-bit grey,
// 2 any depth grey). The result is the caller's own matrix.
cv::Mat decodeImage(const Image& image, int flags);

// decodeImage(image, -1) without the copy when the image keeps its pixels: the result
// shares them, so it is for reading only (write to a copy, or to a new matrix).
cv::Mat readPixels(const Image& image);

// The same, but an image that holds no bytes at all (an empty buffer was set) decodes to
// an empty matrix instead of failing in the decoder.
cv::Mat decodeImageIfAny(const Image& image, int flags);

// Stores a matrix into an image: buffer, cols and rows; the exposure time is kept. The
// image keeps a copy of the pixels; given a matrix nobody else holds (std::move of the
// last header of it), it keeps that one without copying.
void storeMat(const cv::Mat& mat, Image& out);
void storeMat(cv::Mat&& mat, Image& out);

// storeMat(decodeImage(in, -1), out) without copying a pixel, when in keeps its pixels:
// out then shares them. False, and out untouched, when in holds only bytes.
bool sharePixels(const Image& in, Image& out);

// Hands the kept pixels of an image that no one else shares over to out, for writing to:
// the image is left as a default image. False, and both untouched, when the image holds
// only bytes or its pixels are shared (a copy of it, or a matrix read from it, lives).
bool takePixels(Image& image, cv::Mat& out);

}  // namespace qxalgo
