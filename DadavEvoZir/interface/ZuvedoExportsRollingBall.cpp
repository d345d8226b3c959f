// The rolling-ball export: analysed bands measured again against a rolling-ball
// background under their lanes, with a ball radius per channel.
#include "ZuvedoExports.h"

#include "RequestReaders.h"
#include "RuvezAnalysis.h"

#include <iostream>
#include <string>
#include <vector>

using namespace zuvedo_exports;

char* getRollingBallOnAnalysedData(const char* url, const char* analysisFrameJson, const char* mode,
                                   const char* /*unused*/, const char* imageParasJson) {
    static const char* const name = "getRollingBallOnAnalysedData";
    return guarded(name, true, [&]() -> char* {
        requireArguments(name, {{url, "url"}, {analysisFrameJson, "analysisFrameJson"}, {mode, "mode"},
                                {imageParasJson, "imageParasJson"}});
        const auto [folder, imageMode] = captureRequest(url, mode);

        ImageParameters paras;
        if (!readImageParameters(imageParasJson, paras)) return nullptr;
        FrameLists request;
        if (!readAnalysisFrame(analysisFrameJson, request)) return nullptr;
        std::vector<Ruvez::RollingBall> balls;
        convertRollingBallListToCpp(obj["analysisFrame"], balls);

        rotateFlipImages(folder, paras.detector);

        std::cout << "url for rollingball call: " << folder << std::endl;
        for (const Det::ROI& rect : request.frames)
            RuvezAnalysis::runBandLaneAnalysis(folder, request.lanes, paras.detector, imageMode, rect, balls, 1);

        // No reset of the rolling-ball values here: they are what this request is for.
        ruvez_task_executer.instrument2ruvezAnalysisObject(request.ruvezFrames, request.ruvezLanes, request.frames,
                                                           request.lanes);
        return frameLanesBandsText(request.ruvezFrames, request.ruvezLanes);
    });
}
