#pragma once
// Readers that turn the JSON request texts of the exported functions into records.
//
// Every reader takes its JSON value by value and only looks keys up (an absent key reads
// as null: 0, 0.0, false or the empty text, not the record's default), converting each
// key with one fixed jsoncpp accessor. Readers only append to the lists they are given.
// A value jsoncpp refuses to convert, or a lookup on the wrong kind of value, throws
// jsoncpp's exception (a std::exception), which the calling export turns into its
// failure answer.

#include "BandLaneDetection.h"
#include "RuvezBandLaneDetection.h"

#include <json/json.h>

#include <vector>

namespace requestreaders {
using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;
using Det = qxalgo::BandLaneDetection;
}  // namespace requestreaders

// {"ImageParas": [...]}: one ruvez record (every value of the request) and one detector
// record (the nine values analysis uses) per element, in element order.
void convertImageParams(std::vector<ruvez_qxalgo::RuvezBandLaneDetection::ImagePara>& ruvezParas,
                        std::vector<qxalgo::BandLaneDetection::ImagePara>& paras, Json::Value imageParas);

// Whether a frame's "annotateText" is read. Only the picture export reads it, to write it
// under the frame: the analysis answers give frames back as they always have, named "".
enum class FrameName { ignored, read };

// One analysis frame object: its eight corners, its "uid" (kept when not empty), its
// "sensitivity" list (replaced when not empty) and, when asked, its name. Lanes are not read.
void convertFrameRoiToCpp(Json::Value frame, ruvez_qxalgo::RuvezBandLaneDetection::ROI& roi,
                          FrameName name = FrameName::ignored);

// One analysis frame object with its "roiList" of lanes and bands, as detector and ruvez
// records; lane k of both lists is the same lane. Prints "laneSize : " and one
// "Band size : " per lane.
void convertAnalysisObjToCpp(Json::Value frame, qxalgo::BandLaneDetection::ROI& roi,
                             std::vector<qxalgo::BandLaneDetection::BandLane2D>& lanes,
                             ruvez_qxalgo::RuvezBandLaneDetection::ROI& ruvezRoi,
                             std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D>& ruvezLanes,
                             FrameName name = FrameName::ignored);

// The four parallel frame lists: detector rectangles, detector lanes per frame, ruvez
// frames, ruvez lanes per frame. Element k of each describes the same frame.
struct FrameLists {
    std::vector<qxalgo::BandLaneDetection::ROI> frames;
    std::vector<std::vector<qxalgo::BandLaneDetection::BandLane2D>> lanes;
    std::vector<ruvez_qxalgo::RuvezBandLaneDetection::ROI> ruvezFrames;
    std::vector<std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D>> ruvezLanes;
};

// One frame object: adds exactly one frame to each of the four lists.
void analysisObj2CppList(Json::Value frame, std::vector<qxalgo::BandLaneDetection::ROI>& frames,
                         std::vector<std::vector<qxalgo::BandLaneDetection::BandLane2D>>& lanes,
                         std::vector<ruvez_qxalgo::RuvezBandLaneDetection::ROI>& ruvezFrames,
                         std::vector<std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D>>& ruvezLanes,
                         FrameName name = FrameName::ignored);

// An array of {"analysisFrame": frame object}: one frame per element, in order. Prints
// "analysisFrame List Size: " first.
void convertAnalysisToCpp(Json::Value frameList, std::vector<qxalgo::BandLaneDetection::ROI>& frames,
                          std::vector<std::vector<qxalgo::BandLaneDetection::BandLane2D>>& lanes,
                          std::vector<ruvez_qxalgo::RuvezBandLaneDetection::ROI>& ruvezFrames,
                          std::vector<std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D>>& ruvezLanes,
                          FrameName name = FrameName::ignored);

// {"region_list": [...]}: one ruvez region (texts, geometry of its own shape) and one
// detector region (the numeric block) per element, in order. A region starts from zero
// values, never from an earlier region's.
void convertRegionListToCpp(Json::Value regionList, std::vector<qxalgo::BandLaneDetection::Region2D>& regions,
                            std::vector<ruvez_qxalgo::RuvezBandLaneDetection::Region2D>& ruvezRegions);

// The background region of a region analysis ("bgRegion"): a circle or a rectangle.
struct BackgroundRegion {
    bool circle = false;
    qxalgo::BandLaneDetection::Circle circleRegion;
    qxalgo::BandLaneDetection::ROI rect;
};
BackgroundRegion convertBackgroundRegionToCpp(Json::Value bgRegion);

// The "rollingBall" member of an analysis frame object: {"channel", "radius"} per element.
void convertRollingBallListToCpp(Json::Value frame,
                                 std::vector<ruvez_qxalgo::RuvezBandLaneDetection::RollingBall>& balls);
