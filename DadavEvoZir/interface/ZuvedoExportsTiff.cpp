// Conversion of one image file to the format its destination name asks for.
#include "ZuvedoExports.h"

#include "AtomicFile.h"
#include "ImageFile.h"
#include "OpenCvCompat.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// OpenCV's messages end with a line end of their own; the report is one line.
std::string oneLine(const char* what) {
    std::string text = what ? what : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Only the encoders a user of this library needs: the others of the image library were
// never meant to be reached from here, and some of them allocate far beyond the picture.
bool writableExtension(const std::string& dst) {
    std::string ext = std::filesystem::path(dst).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* known : {".tif", ".tiff", ".png", ".jpg", ".jpeg", ".bmp"})
        if (ext == known) return true;
    return false;
}

}  // namespace

int vitToTiff(const char* srcPath, const char* dstPath) {
    if (!srcPath || !dstPath) {
        zuvedo_exports::reportFailure("vitToTiff", nullptr, false);
        return -1;
    }
    try {
        const std::string src(srcPath);
        const std::string dst(dstPath);
        if (!writableExtension(dst))
            throw std::runtime_error("the destination " + dst +
                                     " does not end in .tif, .tiff, .png, .jpg, .jpeg or .bmp");
        // One channel at the file's own depth: colour becomes grey, 16-bit stays 16-bit.
        std::string refusal;
        const cv::Mat image = imagefile::readImageFile(src, cvcompat::LOAD_ANYDEPTH, refusal);
        if (!refusal.empty()) throw std::runtime_error("cannot read the image " + refusal);
        if (image.empty()) throw std::runtime_error("cannot read the image " + src);
        // Encoded in memory, then written whole beside the destination and renamed over it:
        // a failure leaves no partial destination, and a link under its name is replaced.
        std::vector<uchar> bytes;
        bool encoded = false;
        try {
            encoded = cv::imencode(std::filesystem::path(dst).extension().string(), image, bytes, std::vector<int>());
        } catch (const cv::Exception&) {
            encoded = false;
        }
        if (!encoded) throw std::runtime_error("cannot write the image " + dst);
        const std::error_code error = atomicfile::writeFile(dst, bytes.data(), bytes.size());
        if (error) throw std::runtime_error("cannot write the image " + dst + ": " + error.message());
        return 1;
    } catch (const std::exception& e) {
        std::cout << "Exception converting image to TIFF format: " << oneLine(e.what()) << std::endl;
    } catch (...) {
        std::cout << "Exception converting image to TIFF format: unknown exception" << std::endl;
    }
    return -1;
}
