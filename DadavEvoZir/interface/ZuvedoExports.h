#pragma once
// The common ground of the exported functions: the shared request parser, the result
// texts, the filter of non-positive bands, the on-disk adjustment of the channel images
// and the error boundary, which opens the call's capture folder once (capture::CaptureFolder)
// and puts adjusted channel files back when a call fails.

#include "BandLaneDetection.h"
#include "CaptureFolder.h"
#include "Exception.h"
#include "Image.h"
#include "RequestReaders.h"
#include "RuvezBandLaneDetection.h"
#include "zuvedo.h"

#include <json/json.h>

#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// Every request text of every export is parsed by this reader into this value, in turn.
extern ZUVEDO_API Json::Reader reader;
extern ZUVEDO_API Json::Value obj;

// A new lane list with every lane of lanes, each with only its bands whose band_s_x is
// above 0 (0, negative and NaN scores are dropped); lanes is not changed.
std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D> removeNegativeSensitivityBands(
    std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D>& lanes);

// Applies each channel's flips and rotation to its image file in the folder, then clears
// them in paras so that no later step applies them again. Nothing is written unless every
// channel image has a parameter record and loads. Inside guarded, the originals are kept
// first by second names in the capture folder (capture::CaptureFolder::keepOriginals), so
// that a call that fails later puts them back by renames.
void rotateFlipImages(std::string url, std::vector<qxalgo::BandLaneDetection::ImagePara>& paras);

namespace zuvedo_exports {

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;
using Det = qxalgo::BandLaneDetection;

// The constant failure text of the JSON exports; never released.
char* errorText();

// Copies text into a new malloc buffer with its NUL; "error" when memory runs out.
char* resultText(const std::string& text);

// One FrameBandLane2D per ruvez lane list (with its frame), non-positive bands dropped,
// written under "frameLanesBands".
char* frameLanesBandsText(const std::vector<Ruvez::ROI>& frames, std::vector<std::vector<Ruvez::BandLane2D>>& lanes);

// Parses text into obj with the shared reader (comments collected). False, with the
// parser's formatted messages, when it does not parse; a text the parser gives up on by
// an exception (nesting beyond its limit, memory) does not parse, and the exception's
// message is among the messages.
bool parseText(const char* text, std::string& messages);

// Parses text into obj with the shared reader (comments collected). On failure prints
// failureText immediately followed by the parser's messages and returns false.
bool parseRequest(const char* text, const char* failureText);

// Thrown for a null required argument; the boundary reports it like any failure.
void requireArgument(const char* value, const char* exportName, const char* argumentName);

// One C argument of an export with its name in the signature.
struct Argument {
    const char* value = nullptr;
    const char* name = nullptr;
};

// requireArgument for each argument an export reads, in the order of its signature, so
// that the first null one is the one named.
void requireArguments(const char* exportName, std::initializer_list<Argument> arguments);

// The capture folder a request names and the image mode its mode text names.
struct CaptureRequest {
    std::string folder;
    qxalgo::ImageMode mode = qxalgo::ImageMode_Other;
};

// The folder and mode of an export whose arguments were checked. Inside guardedCall the
// folder becomes the call's capture: opened once, locked (shared for a call that only
// reads the channel files, exclusive for one that may rewrite them) within the lock wait
// limit, else std::runtime_error "capture folder is locked by another process".
CaptureRequest captureRequest(const char* url, const char* mode,
                              capture::Access access = capture::Access::rewrite);

// The image parameters of a request; element k of both lists describes channel k.
struct ImageParameters {
    std::vector<Ruvez::ImagePara> ruvez;
    std::vector<Det::ImagePara> detector;
};

// Reads an image-parameter request ({"ImageParas": [...]}) that parsed into obj.
ImageParameters imageParameters();

// Parses an image-parameter request text into obj and reads it. False, after
// parseRequest has printed "Failed to parse image params" and the parser's messages,
// when the text is no JSON.
bool readImageParameters(const char* text, ImageParameters& paras);

// Parses an analysis-frame request text ({"analysisFrame": frame object}) into obj and
// adds its frame to request. False, after parseRequest has printed "Failed to parse
// analysis Frame" and the parser's messages, when the text is no JSON.
bool readAnalysisFrame(const char* text, FrameLists& request);

// Prints what (when printWhat and there is one) on a line of its own, then
// "ERROR in __FUNCTION__ = " and the export's name.
void reportFailure(const char* exportName, const char* what, bool printWhat);

// The boundary of every export: runs body and turns whatever it throws into failure, the
// export's documented failure value, after putting back the channel files the call
// rewrote; an answer equal to failure (a refused request, a result text that could not
// be allocated) puts them back too. A success whose backups cannot be removed is no
// success: the originals go back where they can, the message says so, and the answer
// (a result text freed) becomes failure. The handlers come in the order the hosts know
// them: a capture with an unfinished rewrite the call may not put back (its message
// printed by every export, since nothing else tells the caller why), runtime errors, the
// library's own exceptions, any standard exception (jsoncpp's and OpenCV's among them),
// anything else. The call's capture folder lives as long as the boundary, and its lock
// with it.
template <class Result, class Body>
Result guardedCall(const char* exportName, bool printWhat, Result failure, Body body) {
    capture::CaptureFolder call;
    try {
        Result answer = body();
        if (answer == failure) {
            call.settle(false);
            return answer;
        }
        std::string why;
        if (call.settle(true, &why)) return answer;
        if constexpr (std::is_same_v<Result, char*>) std::free(answer);
        reportFailure(exportName, why.c_str(), true);
    } catch (const capture::UnfinishedRewrite& e) {
        call.settle(false);
        reportFailure(exportName, e.what(), true);
    } catch (const std::runtime_error& e) {
        call.settle(false);
        reportFailure(exportName, e.what(), printWhat);
    } catch (const qxalgo::Exception& e) {
        call.settle(false);
        reportFailure(exportName, e.what(), printWhat);
    } catch (const std::exception& e) {
        call.settle(false);
        reportFailure(exportName, e.what(), printWhat);
    } catch (...) {
        call.settle(false);
        reportFailure(exportName, nullptr, false);
    }
    return failure;
}

// The boundary of the JSON exports, whose failure value is the error text; within one
// call every channel file is read and decoded once.
template <class Body>
char* guarded(const char* exportName, bool printWhat, Body body) {
    return guardedCall<char*>(exportName, printWhat, errorText(), [&]() -> char* {
        qxalgo::ChannelImageScope loaded;  // kept with the call's capture folder
        return body();
    });
}

}  // namespace zuvedo_exports

