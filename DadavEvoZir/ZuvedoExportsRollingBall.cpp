// The rolling-ball export: analysed bands measured again against a rolling-ball
// background under their lanes, with a ball radius per channel.
#include "ZuvedoExports.h"

#include "RequestKeywords.h"
#include "RequestReaders.h"
#include "RuvezAnalysis.h"

#include <iostream>
#include <string>
#include <vector>

using namespace zuvedo_exports;

// Returns the frame-lanes-bands text; a request that fails to parse returns a null pointer, and
// anything thrown inside yields the shared error text.
char* getRollingBallOnAnalysedData(const char* url, const char* analysisFrameJson, const char* mode,
                                   const char* /*unused*/, const char* imageParasJson) {
    static const char* const name = "getRollingBallOnAnalysedData";
    return guarded(name, true, [&]() -> char* {
        requireArgument(url, name, "url");
        requireArgument(analysisFrameJson, name, "analysisFrameJson");
        requireArgument(mode, name, "mode");
        requireArgument(imageParasJson, name, "imageParasJson");
        const std::string folder(url);
        qxalgo::ImageMode imageMode;
        getApplicationMode(mode, imageMode);

        // Each parseRequest overwrites the shared obj, so the image parameters must be converted
        // before the analysis frame is parsed.
        if (!parseRequest(imageParasJson, "Failed to parse image params")) return nullptr;
        std::vector<Ruvez::ImagePara> ruvezParas;
        std::vector<Det::ImagePara> paras;
        convertImageParams(ruvezParas, paras, obj["ImageParas"]);

        if (!parseRequest(analysisFrameJson, "Failed to parse analysis Frame")) return nullptr;
        const Json::Value frame = obj["analysisFrame"];
        FrameLists request;
        analysisObj2CppList(frame, request.frames, request.lanes, request.ruvezFrames, request.ruvezLanes);
        std::vector<Ruvez::RollingBall> balls;
        // Reads the ball radii from the same analysis frame that filled the request lists.
        convertRollingBallListToCpp(frame, balls);

        // Must precede the analysis: images are corrected on disk and paras cleared, so no later
        // step flips or rotates them again.
        rotateFlipImages(folder, paras);

        std::cout << "url for rollingball call: " << folder << std::endl;
        // Every frame is analysed over the same lane lists, so bands end with the values of the
        // last frame that measured them.
        for (const Det::ROI& rect : request.frames)
            RuvezAnalysis::runBandLaneAnalysis(folder, request.lanes, paras, imageMode, rect, balls, 1);

        // No reset of the rolling-ball values here: they are what this request is for.
        ruvez_task_executer.instrument2ruvezAnalysisObject(request.ruvezFrames, request.ruvezLanes, request.frames,
                                                           request.lanes);
        // Non-positive bands are dropped here, after the measured values were copied into the
        // ruvez lists.
        return frameLanesBandsText(request.ruvezFrames, request.ruvezLanes);
    });
}
