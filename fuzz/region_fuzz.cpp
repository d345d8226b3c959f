// Region analysis: the texts are the mode, the region list, the image parameters and the
// background region; without a fourth text the whole image is the background.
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
    const std::string regions = in.at(1, regionList());
    const std::string paras = in.at(2, imageParas());
    const std::string background = in.at(3, "");
    checkAnswer("getRegionAnalysis",
                getRegionAnalysis(Capture::instance().folder().c_str(), regions.c_str(), mode.c_str(), nullptr,
                                  paras.c_str(), in.has(3) ? background.c_str() : nullptr));
    return 0;
}
