#pragma once
// The common ground of the exported functions: the shared request parser, the result
// texts, the filter of non-positive bands, the on-disk adjustment of the channel images
// and the error boundary.

#include "BandLaneDetection.h"
#include "Exception.h"
#include "RuvezBandLaneDetection.h"
#include "zuvedo.h"

#include <json/json.h>

#include <exception>
#include <stdexcept>
#include <string>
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
// channel image has a parameter record and loads.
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

// Parses text into obj with the shared reader (comments collected). On failure prints
// failureText immediately followed by the parser's messages and returns false.
bool parseRequest(const char* text, const char* failureText);

// Thrown for a null required argument; the boundary reports it like any failure.
void requireArgument(const char* value, const char* exportName, const char* argumentName);

// Prints what (when printWhat and there is one) on a line of its own, then
// "ERROR in __FUNCTION__ = " and the export's name.
void reportFailure(const char* exportName, const char* what, bool printWhat);

// The boundary of every JSON export: runs body and turns whatever it throws into the
// error text. The handlers come in the order the hosts know them: runtime errors, the
// library's own exceptions, any standard exception (jsoncpp's and OpenCV's among them),
// anything else.
template <class Body>
char* guarded(const char* exportName, bool printWhat, Body body) {
    try {
        return body();
    } catch (const std::runtime_error& e) {
        reportFailure(exportName, e.what(), printWhat);
    } catch (const qxalgo::Exception& e) {
        reportFailure(exportName, e.what(), printWhat);
    } catch (const std::exception& e) {
        reportFailure(exportName, e.what(), printWhat);
    } catch (...) {
        reportFailure(exportName, nullptr, false);
    }
    return errorText();
}

}  // namespace zuvedo_exports

