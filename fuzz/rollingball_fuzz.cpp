// Rolling-ball re-quantification: the texts are the mode, the analysis frame request (with
// its "rollingBall" list) and the image parameters.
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
    const std::string frame = in.at(1, analysisFrame(R"(,"rollingBall":[{"channel":0,"radius":15}])"));
    const std::string paras = in.at(2, imageParas());
    checkAnswer("getRollingBallOnAnalysedData",
                getRollingBallOnAnalysedData(Capture::instance().folder().c_str(), frame.c_str(), mode.c_str(),
                                             nullptr, paras.c_str()));
    return 0;
}
