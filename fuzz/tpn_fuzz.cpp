// Total-protein normalisation: the texts are the mode, the analysed frame list, the TPN
// request and the image parameters.
#include "FuzzCapture.h"
#include "zuvedo.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace zuvedofuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    startRun();
    const Texts in = splitInput(data, size);
    const std::string mode = in.at(0, "Chemi");
    const std::string frames = in.at(1, "[" + analysisFrame() + "]");
    const std::string tpn = in.at(2, tpnRequest());
    const std::string paras = in.at(3, imageParas());
    char* answer = getTPNAnalysisData(Capture::instance().folder().c_str(), frames.c_str(), mode.c_str(),
                                      tpn.c_str(), paras.c_str());
    // This export never answers null.
    if (!answer) fail("getTPNAnalysisData answered null");
    checkAnswer("getTPNAnalysisData", answer);
    return 0;
}
