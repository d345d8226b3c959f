// OpenCV 4 spellings of the OpenCV 2.4 names this library was designed around.
// Everything that touches OpenCV includes this header instead of the module headers,
// so the mapping lives in one place.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace cvcompat {

// Image reading flags (2.4: CV_LOAD_IMAGE_*).
constexpr int LOAD_UNCHANGED = cv::IMREAD_UNCHANGED;   // -1
constexpr int LOAD_GRAYSCALE = cv::IMREAD_GRAYSCALE;   // 0
constexpr int LOAD_ANYDEPTH = cv::IMREAD_ANYDEPTH;     // 2
// OpenCV 4 applies EXIF orientation on read; 2.4 did not. Files are read as stored.
constexpr int LOAD_AS_STORED = cv::IMREAD_IGNORE_ORIENTATION;

// Interpolation and border codes (2.4: INTER_*, BORDER_*).
constexpr int INTER_LINEAR = cv::INTER_LINEAR;   // 1
constexpr int INTER_CUBIC = cv::INTER_CUBIC;     // 2
constexpr int BORDER_CONSTANT = cv::BORDER_CONSTANT;
constexpr int BORDER_DEFAULT = cv::BORDER_DEFAULT;  // reflect-101

// Contour retrieval and approximation (2.4: CV_RETR_*, CV_CHAIN_APPROX_*).
constexpr int RETR_EXTERNAL = cv::RETR_EXTERNAL;
constexpr int RETR_LIST = cv::RETR_LIST;
constexpr int RETR_CCOMP = cv::RETR_CCOMP;
constexpr int RETR_TREE = cv::RETR_TREE;
constexpr int CHAIN_APPROX_NONE = cv::CHAIN_APPROX_NONE;
constexpr int CHAIN_APPROX_SIMPLE = cv::CHAIN_APPROX_SIMPLE;

// Thresholds (2.4: CV_THRESH_*).
constexpr int THRESH_BINARY = cv::THRESH_BINARY;
constexpr int THRESH_BINARY_INV = cv::THRESH_BINARY_INV;
constexpr int THRESH_TOZERO = cv::THRESH_TOZERO;
constexpr int THRESH_OTSU = cv::THRESH_OTSU;

// Distances, reductions, sorting (2.4: CV_DIST_*, CV_REDUCE_*, CV_SORT_*).
constexpr int DIST_L2 = cv::DIST_L2;
constexpr int REDUCE_SUM = cv::REDUCE_SUM;
constexpr int REDUCE_AVG = cv::REDUCE_AVG;
constexpr int REDUCE_MAX = cv::REDUCE_MAX;
constexpr int REDUCE_MIN = cv::REDUCE_MIN;
constexpr int SORT_EVERY_ROW = cv::SORT_EVERY_ROW;
constexpr int SORT_ASCENDING = cv::SORT_ASCENDING;
constexpr int SORT_DESCENDING = cv::SORT_DESCENDING;

// Morphology and drawing (2.4: MORPH_*, CV_AA, CV_FONT_HERSHEY_SIMPLEX).
constexpr int MORPH_RECT = cv::MORPH_RECT;
constexpr int MORPH_ELLIPSE = cv::MORPH_ELLIPSE;
constexpr int MORPH_TOPHAT = cv::MORPH_TOPHAT;
constexpr int MORPH_OPEN = cv::MORPH_OPEN;
constexpr int MORPH_CLOSE = cv::MORPH_CLOSE;
constexpr int LINE_8 = cv::LINE_8;
constexpr int LINE_AA = cv::LINE_AA;  // 16
constexpr int FONT_HERSHEY_SIMPLEX = cv::FONT_HERSHEY_SIMPLEX;
constexpr int FONT_HERSHEY_PLAIN = cv::FONT_HERSHEY_PLAIN;

// Colour conversions (2.4: CV_GRAY2BGR, CV_BGR2GRAY).
constexpr int GRAY2BGR = cv::COLOR_GRAY2BGR;
constexpr int BGR2GRAY = cv::COLOR_BGR2GRAY;
constexpr int RGB2GRAY = cv::COLOR_RGB2GRAY;  // 7

// Resolution of written TIFF files (2.4 had no such parameters). The unit is libtiff's
// RESUNIT_INCH; OpenCV passes it through without a name of its own.
constexpr int TIFF_RESUNIT = cv::IMWRITE_TIFF_RESUNIT;
constexpr int TIFF_XDPI = cv::IMWRITE_TIFF_XDPI;
constexpr int TIFF_YDPI = cv::IMWRITE_TIFF_YDPI;
constexpr int TIFF_RESUNIT_INCH = 2;

// Images that only travel between operations are kept as uncompressed TIFF:
// OpenCV 4 defaults to LZW, which costs far more time than it saves space for
// buffers that are decoded again at once. Files written for people keep the
// encoder defaults.
inline const std::vector<int>& memoryTiffParams() {
    static const std::vector<int> params{cv::IMWRITE_TIFF_COMPRESSION, 1};
    return params;
}

}  // namespace cvcompat
