// The input as the first channel image of the capture; the input's length chooses the
// export that reads it.
#include "FuzzCapture.h"
#include "zuvedo.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace zuvedofuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    startRun();
    Capture& capture = Capture::instance();
    // The input's bytes stand for ch0.tif: restore writes them and the unchanged checks compare
    // against them, so an export that rewrites this file is judged against the fuzzed bytes.
    capture.replaceChannel("ch0.tif", std::string(reinterpret_cast<const char*>(data), size));
    // The pointer into the singleton's folder text stays valid for the whole run, since nothing
    // here changes that text.
    const char* folder = capture.folder().c_str();
    const std::string paras = imageParas();
    // The rolling-ball list on channel 0, the fuzzed file, is needed only by the rolling-ball case
    // but does not hurt the other frame requests.
    const std::string frame = analysisFrame(R"(,"rollingBall":[{"channel":0,"radius":15}])");
    // The remainder picks one of six exports: for example, a 13-byte input gives 13 % 6 = 1 and
    // runs getCustomAnalysisFrame.
    switch (size % 6) {
        case 0:
            checkAnswer("getAutoAnalysisFrameDetection",
                        getAutoAnalysisFrameDetection(folder, "Chemi", nullptr, paras.c_str()));
            break;
        case 1:
            checkAnswer("getCustomAnalysisFrame",
                        getCustomAnalysisFrame(folder, frame.c_str(), "Chemi", nullptr, paras.c_str()));
            break;
        case 2:
            checkAnswer("getUpdateBandDetection",
                        getUpdateBandDetection(folder, frame.c_str(), "Chemi", nullptr, paras.c_str()));
            break;
        case 3:
            checkAnswer("getRegionAnalysis", getRegionAnalysis(folder, regionList().c_str(), "Chemi", nullptr,
                                                               paras.c_str(), nullptr));
            break;
        case 4:
            checkAnswer("getRollingBallOnAnalysedData",
                        getRollingBallOnAnalysedData(folder, frame.c_str(), "Chemi", nullptr, paras.c_str()));
            break;
        default: {
            // The TPN export takes a list of analysed frames, so the single frame is wrapped in
            // brackets; this case runs for remainder 5.
            const std::string frames = "[" + analysisFrame() + "]";
            checkAnswer("getTPNAnalysisData", getTPNAnalysisData(folder, frames.c_str(), "Chemi",
                                                                 tpnRequest().c_str(), paras.c_str()));
            break;
        }
    }
    return 0;
}
