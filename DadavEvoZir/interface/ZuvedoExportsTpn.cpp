// The total-protein normalisation export.
#include "ZuvedoExports.h"

#include "ImageProcessing.h"
#include "RequestReaders.h"
#include "RuvezUtil.h"
#include "TpnRequest.h"
#include "Util.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zuvedo_exports;

namespace {

// This export answers every failure with the error text, parse failures included; the
// boundary prints the message, so the log says which of the three texts was broken.
void parseOrFail(const char* text, const char* failureText, bool printMessages, const char* what) {
    std::string messages;
    if (parseText(text, messages)) return;
    RuvezUtil::print(failureText);
    if (printMessages) std::cout << messages;
    throw std::runtime_error(std::string("getTPNAnalysisData: the ") + what + " is not valid JSON");
}

}  // namespace

char* getTPNAnalysisData(const char* url, const char* analysisFrameJson, const char* mode, const char* tpnJson,
                         const char* imageParasJson) {
    static const char* const name = "getTPNAnalysisData";
    return guarded(name, true, [&]() -> char* {
        requireArguments(name, {{url, "url"}, {analysisFrameJson, "analysisFrameJson"}, {mode, "mode"},
                                {tpnJson, "tpnJson"}, {imageParasJson, "imageParasJson"}});
        const auto [folder, imageMode] = captureRequest(url, mode);
        if (imageMode == qxalgo::ImageMode_Other)
            throw std::runtime_error(std::string("getTPNAnalysisData: the mode \"") + mode +
                                     "\" names no imaging mode");

        parseOrFail(imageParasJson, "Failed to parse image params", false, "image parameter text");
        ImageParameters paras = imageParameters();

        parseOrFail(analysisFrameJson, "Failed to parse analysis Frame", true, "analysis frame list");
        FrameLists analysis;
        convertAnalysisToCpp(obj, analysis.frames, analysis.lanes, analysis.ruvezFrames, analysis.ruvezLanes);

        parseOrFail(tpnJson, "Failed to parse request object from ui", false, "TPN request");
        TpnRequest tpn;
        convertTpnFrameListToCpp(obj["frameList"], tpn);
        std::cout << "Done processing jTPNFrameArray" << std::endl;

        // Each working entry keeps the index of the TPN frame that produced it, so that it
        // is measured with that frame's channel and range whatever the order of the TPN
        // frames in the request.
        std::vector<std::vector<Det::BandLane2D>> working;
        std::vector<std::size_t> producers;
        getTempAnalysisObject(analysis.frames, analysis.lanes, working, tpn.laneLines, tpn.frames, &producers);
        RuvezUtil::print("temp analysis object created");

        const Ruvez::ImagePara& first = paras.ruvez.at(0);
        const double digitalZoom = first.digitalZoom;
        const double opticalZoom = first.opticalZoom;
        // A binning below 1 has no resolution; passed on as 0 so that normalisation refuses
        // it, instead of wrapping a negative value into a huge unsigned one.
        const unsigned int binning = first.binning > 0 ? static_cast<unsigned int>(first.binning) : 0u;

        std::vector<std::vector<std::size_t>> entriesOf(tpn.frameUids.size());
        for (std::size_t k = 0; k < producers.size(); ++k) entriesOf.at(producers[k]).push_back(k);
        for (std::size_t i = 0; i < entriesOf.size(); ++i)
            if (entriesOf[i].empty())
                throw std::out_of_range("getTPNAnalysisData: TPN frame " + std::to_string(i) +
                                        " matches no analysis frame");

        // Refuse what cannot be measured before any channel file is rewritten: a resolution
        // that is not finite and positive, a normalisation channel without its image.
        // Without a TPN frame nothing is measured, and the resolution is not needed.
        if (!producers.empty()) ImageProcessing::sensorResolution(binning, opticalZoom);
        std::vector<std::string> channelFiles;
        util::getSortedFileNamesWithPrefix(folder, "ch", ".tif", channelFiles);
        for (const int channel : tpn.channels) channelFiles.at(static_cast<std::size_t>(channel));
        rotateFlipImages(folder, paras.detector);

        for (std::size_t i = 0; i < entriesOf.size(); ++i) {
            for (const std::size_t k : entriesOf[i]) {
                const std::vector<std::pair<int, int>> ranges{tpn.verticalRanges.at(i)};
                std::vector<std::vector<Det::BandLane2D>> frame{working.at(k)};
                RuvezUtil::print("before calling tpn size of imageparam", static_cast<int>(paras.detector.size()));
                std::vector<std::vector<double>> normFactor, laneVolume, laneBackgroundVolume, laneAdjustedVolume;
                ImageProcessing::computeAllNormFactor(folder, imageMode, paras.detector, tpn.channels.at(i),
                                                      analysis.frames, ranges, frame, normFactor, laneVolume,
                                                      laneBackgroundVolume, laneAdjustedVolume, digitalZoom,
                                                      opticalZoom, binning);
                ImageProcessing::applyNormalization(frame, normFactor);
                updateAnalysisDataWithTPN(analysis.ruvezLanes, frame, normFactor, laneVolume, laneBackgroundVolume,
                                          laneAdjustedVolume);
                RuvezUtil::print("temp analysis is updated with lane data");
                RuvezUtil::print("detected band is updated with temp data");
            }
        }
        return frameLanesBandsText(analysis.ruvezFrames, analysis.ruvezLanes);
    });
}
