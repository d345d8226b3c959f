#include "Image.h"

#include "OpenCvCompat.h"

#include <iostream>

namespace qxalgo {

Image::Image(const std::string& path) { _load(path); }

Image::Image(const std::string& dir, const std::string& file) { _load(dir + "/" + file); }

Image::Image(const Image& other) : data_(other.data_) {}

Image& Image::operator=(const Image& other) {
    _copy(other);
    return *this;
}

void Image::_copy(const Image& other) {
    if (this != &other) data_.buffer = other.data_.buffer;
    data_.cols = other.data_.cols;
    data_.rows = other.data_.rows;
    data_.exposureTime = other.data_.exposureTime;
}

void Image::_swap(Image& other) {
    data_.buffer.swap(other.data_.buffer);
    std::swap(data_.cols, other.data_.cols);
    std::swap(data_.rows, other.data_.rows);
    std::swap(data_.exposureTime, other.data_.exposureTime);
}

void Image::setBuffer(const std::vector<unsigned char>& buffer) {
    if (&buffer != &data_.buffer) data_.buffer = buffer;
}

void Image::_load(const std::string& path) {
    data_.exposureTime = 0.0f;
    std::cout << "Loaded Image Path is " << path << "\n";

    cv::Mat mat = cv::imread(path, cvcompat::LOAD_ANYDEPTH | cvcompat::LOAD_AS_STORED);
    // An unreadable file gives an empty matrix; test for it before the type test, since
    // converting an empty matrix leaves it 8-bit and would be reported as a format error.
    if (mat.empty()) QX_THROW(-3, "ERROR! Image File Not Sucessfully Loaded");
    if (type2str(mat.type() & 0xFFF).find("8U") != std::string::npos)
        mat.convertTo(mat, CV_16U, 255.0, 0.0);
    if (type2str(mat.type() & 0xFFF) != "16UC1") QX_THROW(-3, "ERROR! Image Format is Not Supported");

    data_.cols = mat.cols;
    data_.rows = mat.rows;
    encodeTiff(mat, data_.buffer);
}

void Image::print() const {
    std::cout << std::endl;
    std::cout << "Image height: " << data_.rows << " , " << "Image width: " << data_.cols << " , "
              << "Exposure time: " << data_.exposureTime << " , ";
}

bool Image::isValid() const {
    cv::Mat mat;
    try {
        mat = cv::imdecode(data_.buffer, cvcompat::LOAD_UNCHANGED);
    } catch (const cv::Exception&) {
        mat.release();
    }
    return data_.cols >= 0 && data_.rows >= 0 && !(data_.exposureTime < 0.0f) && !mat.empty();
}

std::string Image::getSaveFile(const std::string& path) const {
    cv::Mat mat = cv::imdecode(data_.buffer, cvcompat::LOAD_UNCHANGED);
    cv::imwrite(path, mat);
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

cv::Mat decodeImage(const Image& image, int flags) { return cv::imdecode(image.getBuffer(), flags); }

void storeMat(const cv::Mat& mat, Image& out) {
    std::vector<unsigned char> bytes;
    encodeTiff(mat, bytes);
    out.setBuffer(bytes);
    out.setImageCols(mat.cols);
    out.setImageRows(mat.rows);
}

}  // namespace qxalgo
