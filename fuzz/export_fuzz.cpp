// Picture export: the texts are the mode, the analysis frame list, the region list, the
// export attributes, the image parameters, the overlay list, the annotations, the TPN
// frame list, the marker weights, the hidden labels and the system name. Variant bit 0
// asks for the background correction; bit 1 leaves the annotation texts the input does
// not give NULL instead of valid.
//
// Besides the promises of every target (no fault, no descriptor left open), after every
// call: the channel files are as they were (the export only reads them), the answer is 0
// or -1, no temporary or partial file stands in output/, and a failed call left no
// picture there either.
#include "FuzzCapture.h"
#include "zuvedo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

using namespace zuvedofuzz;

namespace {

const char* const kAttributes =
    R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":100,"width":2.4,)"
    R"("height":1.8,"exportAnnotation":true,"exportMarkers":true}})";
const char* const kOverlay = R"({"overlayList":[0,1]})";
const char* const kAnnotations =
    R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":10,"y1":10,"x2":40,"y2":20},"angle":0,)"
    R"("type":"text","textColor":"#E408B5","fillColor":"#E9EBEC","exportTextSize":12,"text":["A"]}]}]})";
const char* const kTpn =
    R"([{"uid":"F1","channel":1,"referanceLane":{"uid":"L1","laneVolTop":{"x1":20,"x2":36,"y1":8,"y2":8},)"
    R"("laneVolBottom":{"x1":20,"x2":36,"y1":62,"y2":62}},"normalizeLanes":[],"excludedLanes":[]}])";
const char* const kMarkers =
    R"({"mwMarkerFrame":[{"frameId":"F1","mwMarkerLane":[{"mwMarkerBand":[{"bandId":"B1","mwMarkerWt":250}]}]}]})";
const char* const kHidden = R"([])";

// What a call left in output/: temporary or partial files (names starting with "."), and
// any file at all.
struct OutputFolder {
    int hidden = 0;
    int files = 0;
};

OutputFolder outputFolder() {
    namespace fs = std::filesystem;
    OutputFolder seen;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Capture::instance().file("output"), error)) {
        ++seen.files;
        if (entry.path().filename().string().rfind(".", 0) == 0) ++seen.hidden;
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    startRun();
    const Texts in = splitInput(data, size);
    const bool backgroundCorrection = in.variant & 1u;
    const bool nullAnnotations = in.variant & 2u;
    const std::string mode = in.at(0, "Chemi");
    const std::string frames = in.at(1, "[" + analysisFrame() + "]");
    const std::string regions = in.at(2, regionList());
    const std::string attributes = in.at(3, kAttributes);
    const std::string paras = in.at(4, imageParas());
    const std::string overlay = in.at(5, kOverlay);
    const std::string annotations = in.at(6, kAnnotations);
    const std::string tpn = in.at(7, kTpn);
    const std::string markers = in.at(8, kMarkers);
    const std::string hidden = in.at(9, kHidden);
    const std::string os = in.at(10, "Linux");

    const int status = convertAndExportImage(
        Capture::instance().folder().c_str(), frames.c_str(), regions.c_str(), mode.c_str(), nullptr,
        attributes.c_str(), paras.c_str(), overlay.c_str(),
        nullAnnotations && !in.has(6) ? nullptr : annotations.c_str(), backgroundCorrection ? 1 : 0, tpn.c_str(),
        markers.c_str(), nullAnnotations && !in.has(9) ? nullptr : hidden.c_str(), os.c_str());

    if (status != 0 && status != -1) fail("convertAndExportImage answered " + std::to_string(status));
    ++(status == 0 ? outcomes().results : outcomes().failures);
    if (!Capture::instance().channelsUnchanged()) fail("convertAndExportImage changed a channel file");
    const OutputFolder output = outputFolder();
    if (output.hidden > 0) fail("convertAndExportImage left a temporary file in output/");
    if (status == -1 && output.files > 0) fail("convertAndExportImage failed and left a picture in output/");
    checkDescriptors();
    return 0;
}
