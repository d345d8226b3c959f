#pragma once
// The one place where image files are opened, and where pictures of the periphery
// (debug drawings, conversions) are written.
//
// The image library behind OpenCV tries every decoder it was built with on whatever it is
// given, whatever the file is called, and some of those decoders abort the process, keep
// a file open or allocate what a forged header asks for. A channel image or a file to
// convert is therefore read here: the bytes are read and the file closed, only the
// formats this library means to read are accepted (by their signature, never by the
// name), the picture's size is taken from the header and bounded before any decoder
// runs, and the pixels are decoded from the bytes in memory.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imagefile {

enum class Format { Unknown, Tiff, BigTiff, Png, Jpeg, Bmp };

// "TIFF", "BigTIFF", "PNG", "JPEG", "BMP"; "unknown" for Unknown.
const char* formatName(Format format);

// The format whose signature the bytes begin with; Unknown for any other.
Format formatOf(const unsigned char* data, std::size_t size);

// The width and height the header of the bytes declares, without decoding: TIFF's first
// directory, PNG's IHDR, JPEG's first SOF marker, the BMP info header. False when the
// header is cut short or malformed, or declares no size.
bool declaredSize(const unsigned char* data, std::size_t size, Format format, std::uint64_t& width,
                  std::uint64_t& height);

// What a decoder may be asked to build. A 16-bit picture at the pixel limit is 512 MiB;
// the side limit keeps a thin picture of few pixels from strange strides.
struct Limits {
    std::uint64_t maxPixels = std::uint64_t(1) << 28;
    std::uint64_t maxSide = std::uint64_t(1) << 20;
};

// The limits in force. A fuzzing harness may lower them so that a run stays small.
const Limits& limits();
void setLimits(const Limits& limits);

// Why the bytes must not reach a decoder (the format, a size beyond the limits, a
// malformed header), or the empty text when they may.
std::string refusalOf(const unsigned char* data, std::size_t size);

// Decodes the bytes with the imdecode flags when they pass refusalOf. An empty matrix
// with refusal set when they are refused; an empty matrix with refusal empty when the
// decoder cannot make a picture of them. OpenCV's own exceptions from decoding are
// turned into the empty matrix too: a broken file is a file that cannot be read.
cv::Mat decodeBytes(const std::vector<unsigned char>& bytes, int flags, std::string& refusal);

// Reads the file at path and decodes it as decodeBytes does. A path that is not a
// regular file, or that cannot be read, gives the empty matrix with refusal empty. A
// refusal names the file: "<path>: <why>".
cv::Mat readImageFile(const std::string& path, int flags, std::string& refusal);

// Writes the picture in the format its path's extension names, as cv::imwrite chooses it
// and with the same parameters, through atomicfile::writeFile: the file appears whole or
// not at all, and a link under its name is replaced, never written through. False when
// the encoder refuses the picture or the file cannot be written; an extension no encoder
// takes throws OpenCV's exception, as cv::imwrite does.
bool writeImageFile(const std::string& path, const cv::Mat& picture,
                    const std::vector<int>& params = std::vector<int>());

}  // namespace imagefile
