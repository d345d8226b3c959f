/*
 * Turns the host's JSON request texts for a picture export into the export's C++ records. Each
 * zuvedo_exports reader parses its text into the shared obj through parseRequest and hands it to a
 * converter, assigning the caller's output only afterwards, so a text that is no JSON leaves the
 * output as it was. Marker positions are not in the marker request: they come from the frames and
 * lanes already read from the analysis frame list, matched by uid ignoring case.
 */
#include "ExportRequestReaders.h"

#include "RuvezUtil.h"
#include "ZuvedoExports.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

namespace {

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;

// How many entries a request list has: elements of an array, members of an object (which
// then throws when indexed as an array), none for anything else.
int entryCount(const Json::Value& value) {
    // A missing key reads as null, so an absent list counts 0 and its loop does not run; a scalar
    // in place of a list likewise counts as empty.
    if (value.isArray() || value.isObject()) return static_cast<int>(value.size());
    return 0;
}

// The host sends annotation angles in radians, turning the other way than the export
// draws; the constant is the double nearest to -180 / 3.14159265359.
float degreesFromRequestAngle(float radians) {
    // Worked in double so the float input keeps its precision through the multiply: 1.5708 radians
    // gives about -90.0 degrees.
    const double degrees = static_cast<double>(radians) * -57.29577951307855;
    // Beyond the float range the product is no float; it saturates to infinity as the
    // hardware's own narrowing would.
    if (degrees > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (degrees < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(degrees);
}

// Request coordinates are unsigned; the record keeps the same 32 bits as an int.
int storedCoordinate(unsigned int value) { return static_cast<int>(value); }

// One TPN lane entry; every value is looked up along its whole path again.
Ruvez::LVA readTpnLane(Json::Value& entry, std::string& uid) {
    // entry is a writable reference, so each lookup of an absent key inserts a null member into
    // the request copy, and absent coordinates read as 0. asUInt throws on a negative coordinate,
    // which aborts the whole read.
    Ruvez::LVA area;
    area.laneVolTop.x1 = storedCoordinate(entry["laneVolTop"]["x1"].asUInt());
    area.laneVolTop.x2 = storedCoordinate(entry["laneVolTop"]["x2"].asUInt());
    area.laneVolTop.y1 = storedCoordinate(entry["laneVolTop"]["y1"].asUInt());
    area.laneVolTop.y2 = storedCoordinate(entry["laneVolTop"]["y2"].asUInt());
    uid = entry["uid"].asString();
    area.laneVolBottom.x1 = storedCoordinate(entry["laneVolBottom"]["x1"].asUInt());
    area.laneVolBottom.x2 = storedCoordinate(entry["laneVolBottom"]["x2"].asUInt());
    area.laneVolBottom.y1 = storedCoordinate(entry["laneVolBottom"]["y1"].asUInt());
    area.laneVolBottom.y2 = storedCoordinate(entry["laneVolBottom"]["y2"].asUInt());
    return area;
}

// Pushes each uid together with its area, so uids[j] names areas[j]; lanes of successive frames
// follow one another with no frame boundary kept.
void readTpnLaneList(Json::Value& frame, const char* key, Export::TPNLane& lanes) {
    const int count = entryCount(frame[key]);
    for (int j = 0; j < count; ++j) {
        std::string uid;
        const Ruvez::LVA area = readTpnLane(frame[key][static_cast<Json::ArrayIndex>(j)], uid);
        lanes.uids.push_back(uid);
        lanes.areas.push_back(area);
    }
}

// A frame id that matches nothing is reported once for each band of that marker frame.
void reportDroppedMarkerPoint(const char* what, const std::string& id) {
    std::cout << "Marker point dropped: no " << what << " has the uid \"" << id << "\"" << std::endl;
}

}  // namespace

// A missing "exportAttribute" reads as null, so every setting comes out zero or false; asUInt
// throws on a negative number.
Export::ExportAttributes convertExportAttributes(Json::Value request) {
    const Json::Value& attribute = request["exportAttribute"];
    Export::ExportAttributes attributes;
    attributes.export_layers = attribute["exportLayers"].asBool();
    attributes.format = attribute["format"].asUInt();
    attributes.channelSelection = attribute["channelSelection"].asUInt();
    attributes.dpi = attribute["dpi"].asUInt();
    attributes.width = attribute["width"].asFloat();
    attributes.height = attribute["height"].asFloat();
    attributes.exportAnnotation = attribute["exportAnnotation"].asBool();
    attributes.exportMarkers = attribute["exportMarkers"].asBool();
    return attributes;
}

// Appends without clearing. The lists are read through const references, so absent keys give null
// without changing the request; "channel" is read unsigned and reinterpreted as int32_t.
void convertAnnotationGroupsToCpp(Json::Value request, std::vector<Export::AnnotationGroup>& groups) {
    const Json::Value& groupList = request["annotationAttribute"];
    for (Json::ArrayIndex i = 0; i < groupList.size(); ++i) {
        Export::AnnotationGroup group;
        const Json::Value& groupValue = groupList[i];
        group.channel = static_cast<int32_t>(groupValue["channel"].asUInt());
        const Json::Value& annotations = groupValue["Annotation"];
        for (Json::ArrayIndex j = 0; j < annotations.size(); ++j) {
            Export::Annotation annotation;
            const Json::Value& element = annotations[j];
            annotation.roi.x1 = element["roi"]["x1"].asInt();
            annotation.roi.y1 = element["roi"]["y1"].asInt();
            annotation.roi.x2 = element["roi"]["x2"].asInt();
            annotation.roi.y2 = element["roi"]["y2"].asInt();
            annotation.angle = degreesFromRequestAngle(element["angle"].asFloat());
            annotation.type = element["type"].asString();
            annotation.textColor = element["textColor"].asString();
            annotation.exportTextSize = element["exportTextSize"].asInt();
            annotation.fillColor = element["fillColor"].asString();
            const Json::Value& lines = element["text"];
            // Lines keep their request order; a missing "text" leaves the annotation with no
            // lines.
            for (Json::ArrayIndex k = 0; k < lines.size(); ++k) annotation.text.push_back(lines[k].asString());
            group.annotations.push_back(annotation);
        }
        groups.push_back(group);
    }
}

void convertHiddenLabelListToCpp(Json::Value list, std::vector<std::string>& labels) {
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) labels.push_back(list[i].asString());
}

void convertOverlayListToCpp(Json::Value request, std::vector<unsigned int>& overlayList) {
    const Json::Value& list = request["overlayList"];
    const Json::ArrayIndex n = list.size();
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        overlayList.push_back(list[i].asUInt());
        std::cout << "overlayList[i]: " << overlayList.back() << std::endl;
    }
}

// Every frame pushes exactly one channel and one reference lane, so channels[i] and reference lane
// i share a frame, while the normalize and excluded lists are concatenated over all frames. The
// key "referanceLane" is looked up as spelled here.
Export::TPNExportInfo convertTpnExportInfo(Json::Value frames) {
    Export::TPNExportInfo tpn;
    const int count = entryCount(frames);
    for (int i = 0; i < count; ++i) {
        Json::Value& frame = frames[static_cast<Json::ArrayIndex>(i)];
        tpn.channels.push_back(static_cast<int32_t>(frame["channel"].asUInt()));
        std::string uid;
        const Ruvez::LVA reference = readTpnLane(frame["referanceLane"], uid);
        tpn.referenceLane.uids.push_back(uid);
        tpn.referenceLane.areas.push_back(reference);
        readTpnLaneList(frame, "normalizeLanes", tpn.normalizeLanes);
        readTpnLaneList(frame, "excludedLanes", tpn.excludedLanes);
    }
    return tpn;
}

// Linear scan in frame order; only x1 is returned, and that serves as the x of every marker point
// of the frame.
std::optional<int> findFrameROI(const std::string& id, const std::vector<Ruvez::ROI>& frames) {
    for (const Ruvez::ROI& frame : frames)
        if (RuvezUtil::isEqualIgnoreCase(frame.uid, id)) return frame.x1;
    return std::nullopt;
}

// Returns on the first uid match. Example: y1 = 10 and y2 = 21 give 10 + 11 / 2 = 15; the 64-bit
// sums keep y2 - y1 from overflowing.
std::optional<int> findBandROI(const std::string& id, const std::vector<std::vector<Ruvez::BandLane2D>>& frameLanes) {
    for (const auto& lanes : frameLanes)
        for (const Ruvez::BandLane2D& lane : lanes)
            for (const Ruvez::Band2D& band : lane.bands)
                if (RuvezUtil::isEqualIgnoreCase(band.uid, id))
                    // Between y1 and y2, so it fits an int whatever the two are.
                    return static_cast<int>(std::int64_t{band.y1} + (std::int64_t{band.y2} - band.y1) / 2);
    return std::nullopt;
}

// x is looked up once per marker frame and y once per band. Weights are float map keys, so bands
// with an equal weight share one entry, their points in request order.
std::vector<Export::MarkerMap> markerFrameBuilder(const Json::Value& markerFrames,
                                                  const std::vector<Ruvez::ROI>& frames,
                                                  const std::vector<std::vector<Ruvez::BandLane2D>>& frameLanes) {
    std::vector<Export::MarkerMap> markers;
    const int frameCount = entryCount(markerFrames);
    for (int i = 0; i < frameCount; ++i) {
        const Json::Value& markerFrame = markerFrames[static_cast<Json::ArrayIndex>(i)];
        Export::MarkerMap weights;
        const std::string frameId = markerFrame["frameId"].asString();
        const std::optional<int> x = findFrameROI(frameId, frames);
        const int laneCount = entryCount(markerFrame["mwMarkerLane"]);
        for (int j = 0; j < laneCount; ++j) {
            const Json::Value& lane = markerFrame["mwMarkerLane"][static_cast<Json::ArrayIndex>(j)];
            const int bandCount = entryCount(lane["mwMarkerBand"]);
            for (int k = 0; k < bandCount; ++k) {
                const Json::Value& band = markerFrame["mwMarkerLane"][static_cast<Json::ArrayIndex>(j)]
                                                     ["mwMarkerBand"][static_cast<Json::ArrayIndex>(k)];
                const std::string bandId = band["bandId"].asString();
                const std::optional<int> y = findBandROI(bandId, frameLanes);
                const float weight = band["mwMarkerWt"].asFloat();
                // A point without a position would be drawn at an arbitrary place; the
                // label is left out instead, and the host's log says which id was unknown.
                if (!x) {
                    reportDroppedMarkerPoint("analysis frame", frameId);
                    continue;
                }
                if (!y) {
                    reportDroppedMarkerPoint("band", bandId);
                    continue;
                }
                Export::MarkerPoint point;
                point.x = *x;
                point.y = *y;
                // The weight's entry is created only here, so a weight whose points were all
                // dropped never appears in the map.
                weights[weight].push_back(point);
            }
        }
        // Pushed even when empty, so markers[i] always matches marker frame i.
        markers.push_back(weights);
    }
    return markers;
}

namespace zuvedo_exports {

// Overwrites every field, so settings the request leaves out become zero or false.
bool readExportAttributes(const char* text, Export::ExportAttributes& attributes) {
    if (!parseRequest(text, "Failed to parse export Attribute Params")) return false;
    attributes = convertExportAttributes(obj);
    return true;
}

bool readAnnotationGroups(const char* text, std::vector<Export::AnnotationGroup>& groups) {
    if (!parseRequest(text, "Failed to parse annotationAttribute")) return false;
    // Built in a local because the converter appends; the assignment then replaces groups rather
    // than extending it.
    std::vector<Export::AnnotationGroup> read;
    convertAnnotationGroupsToCpp(obj, read);
    groups = read;
    return true;
}

bool readHiddenLabelList(const char* text, std::vector<std::string>& labels) {
    if (!parseRequest(text, "Failed to parse hiddenLabelList")) return false;
    std::vector<std::string> read;
    convertHiddenLabelListToCpp(obj, read);
    labels = read;
    return true;
}

bool readOverlayList(const char* text, std::vector<unsigned int>& overlayList) {
    if (!parseRequest(text, "Failed to parse overlayList")) return false;
    std::vector<unsigned int> read;
    convertOverlayListToCpp(obj, read);
    overlayList = read;
    return true;
}

bool readTpnExportInfo(const char* text, Export::TPNExportInfo& tpn) {
    if (!parseRequest(text, "Failed to parse tpnFrameList")) return false;
    tpn = convertTpnExportInfo(obj);
    return true;
}

bool readMarkerWeights(const char* text, const FrameLists& request, std::vector<Export::MarkerMap>& markers) {
    if (!parseRequest(text, "Failed to parse marker Weights")) return false;
    // The frame lists must already be filled from the analysis frame list; with them empty, every
    // marker point is dropped and logged.
    markers = markerFrameBuilder(obj["mwMarkerFrame"], request.ruvezFrames, request.ruvezLanes);
    return true;
}

}  // namespace zuvedo_exports
