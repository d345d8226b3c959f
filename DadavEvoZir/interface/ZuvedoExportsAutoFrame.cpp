// The automatic analysis: frames found on the first channel image, then lanes and bands
// detected and quantified in each.
#include "ZuvedoExports.h"

#include "ImageProcessing.h"

#include <iostream>
#include <string>
#include <vector>

using namespace zuvedo_exports;

char* getAutoAnalysisFrameDetection(const char* url, const char* mode, const char* /*unused*/,
                                    const char* imageParasJson) {
    static const char* const name = "getAutoAnalysisFrameDetection";
    return guarded(name, true, [&]() -> char* {
        requireArguments(name, {{url, "url"}, {mode, "mode"}, {imageParasJson, "imageParasJson"}});
        const auto [folder, imageMode] = captureRequest(url, mode);
        std::cout << "in getAutoAnalysisFrameDetection:: url = " << folder << std::endl;
        std::cout << "Calling auto analysis" << std::endl;
        std::cout << "mode: " << mode << std::endl;
        if (imageMode == qxalgo::ImageMode_Other) return nullptr;

        ImageParameters paras;
        if (!readImageParameters(imageParasJson, paras)) return nullptr;

        rotateFlipImages(folder, paras.detector);

        std::vector<Det::ROI> frames;
        ImageProcessing::runAnalysisFrameDetection(folder, frames, paras.detector, imageMode);
        std::cout << "runAnalysisFrameDetection over" << std::endl;
        std::vector<std::vector<Det::BandLane2D>> bandLanes;
        ImageProcessing::runBandLandeDetection(folder, bandLanes, frames, paras.detector, imageMode, 1);
        std::cout << "runBandLandeDetection over" << std::endl;
        ImageProcessing::runBandLandeAnalysis(folder, bandLanes, paras.detector, imageMode, 1);
        std::cout << "runBandLandeAnalysis over" << std::endl;
        ruvez_task_executer.resetDataForBandLaneAnalysis(bandLanes);
        std::cout << "auto analysis is done by ImageProcessing layer" << std::endl;

        // Frames found here exist only on the detector side: the conversion adds them
        // with the mid-points of their top and bottom edges as the other two corners.
        std::vector<Ruvez::ROI> ruvezFrames;
        std::vector<std::vector<Ruvez::BandLane2D>> ruvezLanes;
        ruvez_task_executer.instrument2ruvezAnalysisObject(ruvezFrames, ruvezLanes, frames, bandLanes);
        return frameLanesBandsText(ruvezFrames, ruvezLanes);
    });
}
