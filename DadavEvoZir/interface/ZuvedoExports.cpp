// The shared request parser and the common path of the exported functions.
#include "ZuvedoExports.h"

#include "RequestKeywords.h"
#include "RuvezImageAdjust.h"
#include "Util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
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
    // parameter record or an unreadable image leaves the folder as it was; what it
    // rewrites it keeps by second names in the call's capture, put back by the boundary
    // when the call fails later.
    RuvezImageAdjust::adjustImages(url, paras);
    RuvezImageAdjust::resetImageAdjustPara(paras);
}

namespace zuvedo_exports {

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

CaptureRequest captureRequest(const char* url, const char* mode, capture::Access access) {
    CaptureRequest request;
    request.folder = url;
    if (capture::CaptureFolder* call = capture::CaptureFolder::current()) call->open(request.folder, access);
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
