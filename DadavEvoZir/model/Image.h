#pragma once

#include "Exception.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace qxalgo {

// The one image type of the library. It holds no pixels but the bytes of a complete
// encoded image file (after loading always a one-channel 16-bit TIFF), its size and an
// exposure time. Operations decode, work on a matrix and encode the result back.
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

    const std::vector<unsigned char>& getBuffer() const { return data_.buffer; }
    int getImageCols() const { return data_.cols; }
    int getImageRows() const { return data_.rows; }
    float getExposureTime() const { return data_.exposureTime; }

    void print() const;
    bool isValid() const;
    std::string getSaveFile(const std::string& path) const;

    static std::string type2str(int type);

private:
    void _load(const std::string& path);
    void _copy(const Image& other);
    void _swap(Image& other);

    ImageData data_;
};

// Encodes a matrix as the uncompressed TIFF that images carry in memory.
void encodeTiff(const cv::Mat& mat, std::vector<unsigned char>& out);

// Decodes an image's bytes with the given imdecode flag (-1 unchanged, 0 8-bit grey,
// 2 any depth grey).
cv::Mat decodeImage(const Image& image, int flags);

// Stores a matrix into an image: buffer, cols and rows; the exposure time is kept.
void storeMat(const cv::Mat& mat, Image& out);

}  // namespace qxalgo
