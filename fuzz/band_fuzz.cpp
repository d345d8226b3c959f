// Band update and band analysis: variant bit 0 chooses the export; the texts are the mode,
// the analysis frame request and the image parameters.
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
    const std::string frame = in.at(1, analysisFrame());
    const std::string paras = in.at(2, imageParas());
    const char* folder = Capture::instance().folder().c_str();
    if (in.variant % 2 == 0)
        checkAnswer("getUpdateBandDetection",
                    getUpdateBandDetection(folder, frame.c_str(), mode.c_str(), nullptr, paras.c_str()));
    else
        checkAnswer("getBandLaneAnalysis",
                    getBandLaneAnalysis(folder, frame.c_str(), mode.c_str(), nullptr, paras.c_str()));
    return 0;
}
