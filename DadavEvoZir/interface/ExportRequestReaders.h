#pragma once
// Readers of the request texts of the picture export: export attributes, annotations,
// hidden labels, overlay list, TPN lanes and marker weights.
//
// The value readers follow the other request readers: a value taken by value, keys looked
// up (absent keys read as null: 0, 0.0, false or the empty text), one fixed jsoncpp
// accessor per key, jsoncpp's exception for a value it refuses. The text readers parse a
// request text into the shared obj first and, like readImageParameters, print their
// failure text and the parser's messages and return false when the text is no JSON.

#include "ImageExport.h"
#include "RequestReaders.h"
#include "RuvezBandLaneDetection.h"

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

// {"exportAttribute": {...}}: the eight settings of one export. The root's member is taken
// with the writable lookup, so a root that is an array or a scalar throws.
Export::ExportAttributes convertExportAttributes(Json::Value request);

// {"annotationAttribute": [...]}: one group per element, in order, each with its
// annotations in order. The request gives "angle" in radians; the record holds degrees
// with the opposite sign.
void convertAnnotationGroupsToCpp(Json::Value request, std::vector<Export::AnnotationGroup>& groups);

// A JSON array of uid texts (the root itself).
void convertHiddenLabelListToCpp(Json::Value list, std::vector<std::string>& labels);

// {"overlayList": [...]}: channel indices in order, duplicates kept. Prints
// "overlayList[i]: " and the value for each entry.
void convertOverlayListToCpp(Json::Value request, std::vector<unsigned int>& overlayList);

// A JSON array of TPN frames; their lanes are gathered into the three lane lists, and
// every frame adds one channel and one reference lane (zeros when it names none).
Export::TPNExportInfo convertTpnExportInfo(Json::Value frames);

// The x1 of the first frame whose uid equals id ignoring case; none when no frame has it.
std::optional<int> findFrameROI(const std::string& id,
                                const std::vector<ruvez_qxalgo::RuvezBandLaneDetection::ROI>& frames);

// The vertical centre of the first band (over all frames, lanes and bands in order) whose
// uid equals id ignoring case; none when no band has it.
std::optional<int> findBandROI(
    const std::string& id,
    const std::vector<std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D>>& frameLanes);

// The "mwMarkerFrame" value: one map from weight to marker points per marker frame, in
// order (an empty map too). A point whose frameId or bandId matches nothing has no
// position: it is left out with one line naming the id, and a weight gets an entry only
// with a point.
std::vector<Export::MarkerMap> markerFrameBuilder(
    const Json::Value& markerFrames, const std::vector<ruvez_qxalgo::RuvezBandLaneDetection::ROI>& frames,
    const std::vector<std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D>>& frameLanes);

namespace zuvedo_exports {

// Each parses its text into obj and reads it. False, after printing its failure text and
// the parser's messages, when the text is no JSON; the result is then left as it was.

// "Failed to parse export Attribute Params"
bool readExportAttributes(const char* text, Export::ExportAttributes& attributes);

// "Failed to parse annotationAttribute"
bool readAnnotationGroups(const char* text, std::vector<Export::AnnotationGroup>& groups);

// "Failed to parse hiddenLabelList"
bool readHiddenLabelList(const char* text, std::vector<std::string>& labels);

// "Failed to parse overlayList"
bool readOverlayList(const char* text, std::vector<unsigned int>& overlayList);

// "Failed to parse tpnFrameList"
bool readTpnExportInfo(const char* text, Export::TPNExportInfo& tpn);

// "Failed to parse marker Weights". The positions come from the ruvez frames and lanes of
// the request's analysis frame list.
bool readMarkerWeights(const char* text, const FrameLists& request, std::vector<Export::MarkerMap>& markers);

}  // namespace zuvedo_exports
