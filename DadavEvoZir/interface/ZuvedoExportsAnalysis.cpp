// The lane and band exports: automatic frames, a frame drawn by the user, band update
// and band analysis.
#include "ZuvedoExports.h"

#include "ImageProcessing.h"
#include "RequestReaders.h"

#include <iostream>
#include <string>
#include <vector>

using namespace zuvedo_exports;

namespace {

using Frames = std::vector<std::vector<Det::BandLane2D>>;
using RuvezFrames = std::vector<std::vector<Ruvez::BandLane2D>>;

// Two lanes match only when both end points agree exactly; width, band count and every other field
// are ignored, so a lane whose width alone changed still finds its request lane.
bool sameLine(const Det::Lane2D& a, const Ruvez::Lane2D& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// The ruvez lanes a band update answers with: one per updated lane, in the updated
// order. Each takes the request lane with the same line (the first not yet taken), so
// that its identifiers and texts follow it even when the update reorders the lanes by
// position; its bands are cut to the updated count, band k keeping the identifiers the
// request gave band k. An updated lane without a request lane starts empty.
RuvezFrames ruvezLanesForUpdate(const Frames& updated, const RuvezFrames& requested) {
    RuvezFrames out;
    for (std::size_t f = 0; f < updated.size(); ++f) {
        // A copy of the request's lanes for frame f, or an empty list when the request has fewer
        // frames than the update; in that case every lane of that frame starts empty.
        const std::vector<Ruvez::BandLane2D> given =
            f < requested.size() ? requested[f] : std::vector<Ruvez::BandLane2D>();
        // Marks request lanes already matched, so two lanes drawn on the same line pair one to
        // one: with request lanes A then B on that line, the first updated lane there takes A and
        // the second takes B.
        std::vector<bool> taken(given.size(), false);
        std::vector<Ruvez::BandLane2D> lanes;
        for (const Det::BandLane2D& lane : updated[f]) {
            // Stays default-constructed when no request lane is free, so the answer still holds
            // one entry per updated lane.
            Ruvez::BandLane2D match;
            for (std::size_t m = 0; m < given.size(); ++m) {
                if (!taken[m] && sameLine(lane.lane, given[m].lane)) {
                    taken[m] = true;
                    match = given[m];
                    break;
                }
            }
            // Only shrinks: a request lane with 5 bands updated to 3 keeps its first 3, while one
            // with 2 bands updated to 4 keeps just its 2.
            if (match.bands.size() > lane.bands.size()) match.bands.resize(lane.bands.size());
            lanes.push_back(match);
        }
        out.push_back(lanes);
    }
    return out;
}

}  // namespace

// Runs detection and analysis inside the single frame drawn by the user and answers with that
// frame, its lanes and its bands as text; nullptr for an unknown mode or an unreadable request.
char* getCustomAnalysisFrame(const char* url, const char* analysisFrameJson, const char* mode,
                             const char* /*unused*/, const char* imageParasJson) {
    static const char* const name = "getCustomAnalysisFrame";
    return guarded(name, true, [&]() -> char* {
        requireArguments(name, {{url, "url"}, {analysisFrameJson, "analysisFrameJson"}, {mode, "mode"},
                                {imageParasJson, "imageParasJson"}});
        const auto [folder, imageMode] = captureRequest(url, mode);
        std::cout << "in getCustomAnalysisFrame:: url = " << folder << std::endl;
        // Checked before any text is parsed or any channel file is rotated, so an unknown mode
        // leaves the folder untouched.
        if (imageMode == qxalgo::ImageMode_Other) return nullptr;

        if (!parseRequest(analysisFrameJson, "Failed to parse analysis Frame")) return nullptr;
        Ruvez::ROI ruvezFrame;
        // Reads the shared parse result obj, so it must run before another request text is parsed.
        convertFrameRoiToCpp(obj["analysisFrame"], ruvezFrame);
        std::vector<Ruvez::ROI> ruvezFrames{ruvezFrame};
        Det::ROI frame;
        // The detector works on its own ROI converted from the drawn frame; both lists are kept
        // because the final conversion takes both.
        ruvez_task_executer.ruvezRoi2Instrument(frame, ruvezFrame);
        std::vector<Det::ROI> frames{frame};

        ImageParameters paras;
        if (!readImageParameters(imageParasJson, paras)) return nullptr;

        // Every request text is read before this step, so a malformed request returns before the
        // channel images are rotated and flipped.
        rotateFlipImages(folder, paras.detector);

        Frames bandLanes;
        ImageProcessing::runBandLandeDetection(folder, bandLanes, frames, paras.detector, imageMode, 1);
        ImageProcessing::runBandLandeAnalysis(folder, bandLanes, paras.detector, imageMode, 1);
        // Comes after analysis and before conversion; the rolling-ball export is the one that
        // leaves this reset out.
        ruvez_task_executer.resetDataForBandLaneAnalysis(bandLanes);
        RuvezFrames ruvezLanes;
        ruvez_task_executer.instrument2ruvezAnalysisObject(ruvezFrames, ruvezLanes, frames, bandLanes);
        return frameLanesBandsText(ruvezFrames, ruvezLanes);
    });
}

// Re-detects bands in the lanes the request already holds and keeps each lane's identifiers and
// texts through ruvezLanesForUpdate; unlike the other lane exports it passes false to guarded and
// has no check for an unknown mode.
char* getUpdateBandDetection(const char* url, const char* analysisFrameJson, const char* mode,
                             const char* /*unused*/, const char* imageParasJson) {
    static const char* const name = "getUpdateBandDetection";
    return guarded(name, false, [&]() -> char* {
        requireArguments(name, {{url, "url"}, {analysisFrameJson, "analysisFrameJson"}, {mode, "mode"},
                                {imageParasJson, "imageParasJson"}});
        const auto [folder, imageMode] = captureRequest(url, mode);
        std::cout << "in getUpdateBandDetection:: url = " << folder << std::endl;

        FrameLists request;
        if (!readAnalysisFrame(analysisFrameJson, request)) return nullptr;
        ImageParameters paras;
        if (!readImageParameters(imageParasJson, paras)) return nullptr;

        rotateFlipImages(folder, paras.detector);

        // A working copy, because the update may change and reorder lanes; the request's ruvez
        // lanes are matched against it afterwards.
        Frames bandLanes = request.lanes;
        ImageProcessing::updateBandDetection(folder, bandLanes, paras.detector, imageMode, 0);
        ImageProcessing::runBandLandeAnalysis(folder, bandLanes, paras.detector, imageMode, 1);
        ruvez_task_executer.resetDataForBandLaneAnalysis(bandLanes);

        // Built from the updated lanes rather than taken from the request, since the lane count
        // and order may differ after the update.
        RuvezFrames ruvezLanes = ruvezLanesForUpdate(bandLanes, request.ruvezLanes);
        ruvez_task_executer.instrument2ruvezAnalysisObject(request.ruvezFrames, ruvezLanes, request.frames,
                                                           bandLanes);
        return frameLanesBandsText(request.ruvezFrames, ruvezLanes);
    });
}

// Measures the lanes and bands the request already holds without detecting anything, then answers
// with them as text.
char* getBandLaneAnalysis(const char* url, const char* analysisFrameJson, const char* mode, const char* /*unused*/,
                          const char* imageParasJson) {
    static const char* const name = "getBandLaneAnalysis";
    return guarded(name, true, [&]() -> char* {
        requireArguments(name, {{url, "url"}, {analysisFrameJson, "analysisFrameJson"}, {mode, "mode"},
                                {imageParasJson, "imageParasJson"}});
        const auto [folder, imageMode] = captureRequest(url, mode);
        std::cout << "in getBandLaneAnalysis:: url = " << folder << std::endl;

        ImageParameters paras;
        if (!readImageParameters(imageParasJson, paras)) return nullptr;
        FrameLists request;
        if (!readAnalysisFrame(analysisFrameJson, request)) return nullptr;

        rotateFlipImages(folder, paras.detector);

        // Works on request.lanes in place; the answer's frames and ruvez lanes are the request's
        // own, filled in by the conversion.
        ImageProcessing::runBandLandeAnalysis(folder, request.lanes, paras.detector, imageMode, 1);
        ruvez_task_executer.resetDataForBandLaneAnalysis(request.lanes);
        ruvez_task_executer.instrument2ruvezAnalysisObject(request.ruvezFrames, request.ruvezLanes, request.frames,
                                                           request.lanes);
        return frameLanesBandsText(request.ruvezFrames, request.ruvezLanes);
    });
}
