// Automatic and custom analysis frames: variant bit 0 chooses the export; the texts are
// the mode, then the request texts in the order of the export's arguments.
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
    if (in.variant % 2 == 0) {
        const std::string paras = in.at(1, imageParas());
        checkAnswer("getAutoAnalysisFrameDetection",
                    getAutoAnalysisFrameDetection(Capture::instance().folder().c_str(), mode.c_str(), nullptr,
                                                  paras.c_str()));
    } else {
        const std::string frame = in.at(1, analysisFrame());
        const std::string paras = in.at(2, imageParas());
        checkAnswer("getCustomAnalysisFrame", getCustomAnalysisFrame(Capture::instance().folder().c_str(),
                                                                     frame.c_str(), mode.c_str(), nullptr,
                                                                     paras.c_str()));
    }
    return 0;
}
