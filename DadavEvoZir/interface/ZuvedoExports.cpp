// The shared request parser and the common path of the exported functions.
#include "ZuvedoExports.h"

#include "AtomicFile.h"
#include "RequestKeywords.h"
#include "RuvezImageAdjust.h"
#include "Util.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

ZUVEDO_API Json::Value obj;
ZUVEDO_API Json::Reader reader;

using ruvez_qxalgo::RuvezBandLaneDetection;

std::vector<RuvezBandLaneDetection::BandLane2D> removeNegativeSensitivityBands(
    std::vector<RuvezBandLaneDetection::BandLane2D>& lanes) {
    std::vector<RuvezBandLaneDetection::BandLane2D> kept;
    kept.reserve(lanes.size());
    for (const RuvezBandLaneDetection::BandLane2D& lane : lanes) {
        RuvezBandLaneDetection::BandLane2D copy;
        copy.lane = lane.lane;
        for (const RuvezBandLaneDetection::Band2D& band : lane.bands)
            if (band.band_s_x > 0.0) copy.bands.push_back(band);  // NaN compares false
        kept.push_back(copy);
    }
    return kept;
}

void rotateFlipImages(std::string url, std::vector<qxalgo::BandLaneDetection::ImagePara>& paras) {
    // adjustImages loads and turns every channel before it writes any, so a missing
    // parameter record or an unreadable image leaves the folder as it was; what fails
    // after it has written is undone by the boundary with the bytes kept here. Files it
    // leaves alone need no copy.
    zuvedo_exports::ChannelFileBackup* backup = zuvedo_exports::ChannelFileBackup::current();
    RuvezImageAdjust::adjustImages(url, paras, [&](const std::vector<std::string>& names) {
        if (backup) backup->keep(url, names);
    });
    RuvezImageAdjust::resetImageAdjustPara(paras);
}

namespace zuvedo_exports {

namespace {

namespace fs = boost::filesystem;

thread_local ChannelFileBackup* currentBackup = nullptr;

bool readBytes(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

ChannelFileBackup::ChannelFileBackup() : outer_(currentBackup) { currentBackup = this; }

ChannelFileBackup::~ChannelFileBackup() { currentBackup = outer_; }

ChannelFileBackup* ChannelFileBackup::current() { return currentBackup; }

void ChannelFileBackup::keep(const std::string& dir) {
    std::vector<std::string> names;
    util::getSortedFileNamesWithPrefix(dir, "ch", ".tif", names);
    keep(dir, names);
}

void ChannelFileBackup::keep(const std::string& dir, const std::vector<std::string>& names) {
    // The link resolution of RuvezImageAdjust::adjustImages, so that exactly the files it
    // replaces are kept.
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        boost::system::error_code ec;
        fs::path target = fs::canonical(fs::path(path), ec);
        if (ec) target = fs::path(path);
        bool known = false;
        for (const KeptFile& file : files_) known = known || file.path == target.string();
        if (known) continue;

        KeptFile file;
        file.path = target.string();
        file.name = name;
        if (!readBytes(file.path, file.bytes)) continue;
        const fs::file_status status = fs::status(target, ec);
        file.hasPermissions = !ec;
        if (!ec) file.permissions = static_cast<int>(status.permissions());
        files_.push_back(std::move(file));
    }
}

void ChannelFileBackup::restore() noexcept {
    for (const KeptFile& file : files_) {
        try {
            std::string now;
            if (readBytes(file.path, now) && now == file.bytes) continue;
            // Written whole beside the file under a hidden random name (never listed as a
            // channel should a crash leave it), then renamed over it.
            std::optional<mode_t> mode;
            if (file.hasPermissions) mode = static_cast<mode_t>(file.permissions);
            (void)atomicfile::writeFile(file.path, file.bytes.data(), file.bytes.size(), mode);
        } catch (...) {
            // Out of memory or a name that cannot be made: this file stays as the call left it.
        }
    }
}

char* errorText() {
    static char text[] = "error";
    return text;
}

char* resultText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return errorText();
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

char* frameLanesBandsText(const std::vector<Ruvez::ROI>& frames, std::vector<std::vector<Ruvez::BandLane2D>>& lanes) {
    std::vector<Ruvez::FrameBandLane2D> result;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        Ruvez::FrameBandLane2D frame;
        frame.roi = frames.at(i);
        frame.lanes = removeNegativeSensitivityBands(lanes[i]);
        result.push_back(frame);
    }
    return resultText(ruvez_qxalgo::writeResultText("frameLanesBands", result));
}

bool parseText(const char* text, std::string& messages) {
    try {
        if (reader.parse(std::string(text), obj, true)) return true;
        messages = reader.getFormattedErrorMessages();
    } catch (const std::exception& e) {
        // The parser gives up by an exception on a text nested deeper than its limit, or
        // when memory runs out: such a text did not parse either, and says why in the
        // form of the parser's own messages.
        try {
            messages = reader.getFormattedErrorMessages() + "* " + e.what() + "\n";
        } catch (const std::exception&) {
            messages.clear();
        }
    }
    return false;
}

bool parseRequest(const char* text, const char* failureText) {
    std::string messages;
    if (parseText(text, messages)) return true;
    std::cout << failureText << messages;
    return false;
}

void requireArgument(const char* value, const char* exportName, const char* argumentName) {
    if (!value) throw std::invalid_argument(std::string(exportName) + ": the argument " + argumentName + " is null");
}

void requireArguments(const char* exportName, std::initializer_list<Argument> arguments) {
    for (const Argument& argument : arguments) requireArgument(argument.value, exportName, argument.name);
}

CaptureRequest captureRequest(const char* url, const char* mode) {
    CaptureRequest request;
    request.folder = url;
    getApplicationMode(mode, request.mode);
    return request;
}

ImageParameters imageParameters() {
    ImageParameters paras;
    convertImageParams(paras.ruvez, paras.detector, obj["ImageParas"]);
    return paras;
}

bool readImageParameters(const char* text, ImageParameters& paras) {
    if (!parseRequest(text, "Failed to parse image params")) return false;
    paras = imageParameters();
    return true;
}

bool readAnalysisFrame(const char* text, FrameLists& request) {
    if (!parseRequest(text, "Failed to parse analysis Frame")) return false;
    analysisObj2CppList(obj["analysisFrame"], request.frames, request.lanes, request.ruvezFrames, request.ruvezLanes);
    return true;
}

void reportFailure(const char* exportName, const char* what, bool printWhat) {
    if (printWhat && what) std::cout << what << std::endl;
    std::fflush(stdout);
    std::printf("ERROR in __FUNCTION__ = %s\n", exportName);
    std::fflush(stdout);
}

}  // namespace zuvedo_exports
