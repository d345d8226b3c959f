// Conversion of one image file to the format its destination name asks for.
#include "ZuvedoExports.h"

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

// A name beside the destination with the same extension, so that the encoder chosen by
// the extension is the same and a failed write never leaves a partial destination.
std::string temporaryBeside(const std::string& dst) {
    const std::filesystem::path path(dst);
    std::filesystem::path tmp = path.parent_path();
    tmp /= "." + path.stem().string() + ".partial" + path.extension().string();
    return tmp.string();
}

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

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

int vitToTiff(const char* srcPath, const char* dstPath) {
    if (!srcPath || !dstPath) {
        zuvedo_exports::reportFailure("vitToTiff", nullptr, false);
        return -1;
    }
    std::string tmp;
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
        tmp = temporaryBeside(dst);
        if (!cv::imwrite(tmp, image, std::vector<int>())) throw std::runtime_error("cannot write the image " + dst);
        std::error_code error;
        std::filesystem::rename(tmp, dst, error);
        if (error) throw std::runtime_error("cannot write the image " + dst + ": " + error.message());
        return 1;
    } catch (const std::exception& e) {
        if (!tmp.empty()) removeQuietly(tmp);
        std::cout << "Exception converting image to TIFF format: " << oneLine(e.what()) << std::endl;
    } catch (...) {
        if (!tmp.empty()) removeQuietly(tmp);
        std::cout << "Exception converting image to TIFF format: unknown exception" << std::endl;
    }
    return -1;
}
