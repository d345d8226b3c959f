#pragma once
// Total-protein normalisation requests: the TPN request text, the pairing of analysed
// lanes with the lanes to normalise, and the writing of normalised lanes back into the
// analysis records.

#include "BandLaneDetection.h"
#include "RuvezBandLaneDetection.h"

#include <json/json.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// What a TPN request ({"frameList": [...]}) asks, one entry per TPN frame in request order.
struct TpnRequest {
    std::vector<qxalgo::BandLaneDetection::ROI> frames;        // "analysisFrameRoi"
    std::vector<std::string> frameUids;                        // "uid"
    std::vector<int> channels;                                 // "channel": the total-protein stain
    std::vector<std::pair<int, int>> verticalRanges;           // top and bottom of the measured range
    std::vector<std::vector<qxalgo::BandLaneDetection::Lane2D>> laneLines;  // "normalizeLanes" "laneRoi"
    std::vector<std::vector<std::string>> laneUids;            // "normalizeLanes" "uid"
};

// Reads the "frameList" member (taken by the caller). The vertical range of a frame is
// "y1" of the first normalise lane's "laneVolTop" and "y2" of its "laneVolBottom"; (0, 0)
// when the frame has no normalise lane.
void convertTpnFrameListToCpp(Json::Value frameList, TpnRequest& request);

// Pairs every analysis frame with every TPN frame of the same rectangle, in analysis
// order first and TPN order second, and appends one working entry per pair: the copies
// of the analysis lanes (with their bands) whose line equals a TPN lane line of the pair.
// When producers is given, it receives for each appended entry the index of the TPN
// frame that produced it.
void getTempAnalysisObject(std::vector<qxalgo::BandLaneDetection::ROI> frames,
                           std::vector<std::vector<qxalgo::BandLaneDetection::BandLane2D>> lanes,
                           std::vector<std::vector<qxalgo::BandLaneDetection::BandLane2D>>& working,
                           std::vector<std::vector<qxalgo::BandLaneDetection::Lane2D>> tpnLanes,
                           std::vector<qxalgo::BandLaneDetection::ROI> tpnFrames,
                           std::vector<std::size_t>* producers = nullptr);

// Writes every working lane into every ruvez lane (of any frame) with the same line, with
// its factor and three volumes at [f][l] (checked access).
void updateAnalysisDataWithTPN(std::vector<std::vector<ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D>>& ruvezLanes,
                               std::vector<std::vector<qxalgo::BandLaneDetection::BandLane2D>>& working,
                               std::vector<std::vector<double>> normFactor, std::vector<std::vector<double>> laneVolume,
                               std::vector<std::vector<double>> laneBackgroundVolume,
                               std::vector<std::vector<double>> laneAdjustedVolume);
