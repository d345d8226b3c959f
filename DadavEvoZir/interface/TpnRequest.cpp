#include "TpnRequest.h"

#include <array>
#include <functional>
#include <unordered_map>

using Det = qxalgo::BandLaneDetection;
using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;

namespace {

int asStoredUInt(const Json::Value& v) { return static_cast<int>(v.asUInt()); }

// A frame rectangle or a lane line of the request, read in the order x1, x2, y1, y2.
template <class Corners>
Corners readCorners(const Json::Value& v) {
    Corners corners;
    corners.x1 = asStoredUInt(v["x1"]);
    corners.x2 = asStoredUInt(v["x2"]);
    corners.y1 = asStoredUInt(v["y1"]);
    corners.y2 = asStoredUInt(v["y2"]);
    return corners;
}

// Frames are paired by their rectangle and lanes by their line: the same four corners.
template <class A, class B>
bool sameCorners(const A& a, const B& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Lines are looked up by their corners, so that pairing thousands of lanes that share one
// frame costs time in proportion to the lanes rather than to their square.
using Corners = std::array<int, 4>;

template <class A>
Corners cornersOf(const A& a) {
    return Corners{a.x1, a.y1, a.x2, a.y2};
}

struct CornersHash {
    std::size_t operator()(const Corners& c) const {
        std::size_t h = 0;
        for (const int v : c) h = h * 1000003u ^ std::hash<int>()(v);
        return h;
    }
};

}  // namespace

void convertTpnFrameListToCpp(Json::Value frameList, TpnRequest& request) {
    const Json::Value& list = frameList;
    const Json::ArrayIndex count = list.size();
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        const Json::Value& f = list[i];
        const Det::ROI roi = readCorners<Det::ROI>(f["analysisFrameRoi"]);
        const std::string uid = f["uid"].asString();
        const int channel = asStoredUInt(f["channel"]);

        const Json::Value& lanes = f["normalizeLanes"];
        const Json::ArrayIndex laneCount = lanes.size();
        std::pair<int, int> range(0, 0);
        if (laneCount > 0) {
            const Json::Value& first = lanes[0u];
            range.first = asStoredUInt(first["laneVolTop"]["y1"]);
            range.second = asStoredUInt(first["laneVolBottom"]["y2"]);
        }
        std::vector<Det::Lane2D> lines;
        std::vector<std::string> laneUids;
        for (Json::ArrayIndex l = 0; l < laneCount; ++l) {
            const Json::Value& lane = lanes[l];
            laneUids.push_back(lane["uid"].asString());
            lines.push_back(readCorners<Det::Lane2D>(lane["laneRoi"]));
        }
        request.frames.push_back(roi);
        request.frameUids.push_back(uid);
        request.channels.push_back(channel);
        request.verticalRanges.push_back(range);
        request.laneLines.push_back(lines);
        request.laneUids.push_back(laneUids);
    }
}

void getTempAnalysisObject(std::vector<Det::ROI> frames, std::vector<std::vector<Det::BandLane2D>> lanes,
                           std::vector<std::vector<Det::BandLane2D>>& working,
                           std::vector<std::vector<Det::Lane2D>> tpnLanes, std::vector<Det::ROI> tpnFrames,
                           std::vector<std::size_t>* producers) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        for (std::size_t j = 0; j < tpnFrames.size(); ++j) {
            if (!sameCorners(frames[i], tpnFrames[j])) continue;
            std::vector<Det::BandLane2D> entry;
            const std::vector<Det::BandLane2D>& analysisLanes = lanes.at(i);
            const std::vector<Det::Lane2D>& lines = tpnLanes.at(j);
            // A lane is copied once for every equal line, as often as the line is listed.
            std::unordered_map<Corners, std::size_t, CornersHash> timesListed;
            for (const Det::Lane2D& line : lines) ++timesListed[cornersOf(line)];
            for (const Det::BandLane2D& lane : analysisLanes) {
                const auto found = timesListed.find(cornersOf(lane.lane));
                if (found == timesListed.end()) continue;
                for (std::size_t k = 0; k < found->second; ++k) entry.push_back(lane);
            }
            working.push_back(entry);
            if (producers) producers->push_back(j);
        }
    }
}

void updateAnalysisDataWithTPN(std::vector<std::vector<Ruvez::BandLane2D>>& ruvezLanes,
                               std::vector<std::vector<Det::BandLane2D>>& working,
                               std::vector<std::vector<double>> normFactor, std::vector<std::vector<double>> laneVolume,
                               std::vector<std::vector<double>> laneBackgroundVolume,
                               std::vector<std::vector<double>> laneAdjustedVolume) {
    // The ruvez lanes of each line in frame and lane order: every working lane then writes
    // its targets in the same order as a scan of all frames would.
    std::unordered_map<Corners, std::vector<Ruvez::BandLane2D*>, CornersHash> targetsOf;
    for (std::vector<Ruvez::BandLane2D>& frame : ruvezLanes)
        for (Ruvez::BandLane2D& target : frame) targetsOf[cornersOf(target.lane)].push_back(&target);
    for (std::size_t f = 0; f < working.size(); ++f) {
        for (std::size_t l = 0; l < working[f].size(); ++l) {
            const Det::BandLane2D& normalised = working[f][l];
            const auto found = targetsOf.find(cornersOf(normalised.lane));
            if (found == targetsOf.end()) continue;
            for (Ruvez::BandLane2D* target : found->second) {
                ruvez_task_executer.instrument2ruvezBandLane2D(*target, normalised);
                target->lane.norm_factor = normFactor.at(f).at(l);
                target->lane.lane_volume = laneVolume.at(f).at(l);
                target->lane.lane_background_volume = laneBackgroundVolume.at(f).at(l);
                target->lane.lane_adjusted_volume = laneAdjustedVolume.at(f).at(l);
            }
        }
    }
}
