// The region export: rectangles and circles drawn on the channel images, measured
// against the whole image, a background circle or a background rectangle.
#include "ZuvedoExports.h"

#include "RequestReaders.h"
#include "RuvezImageProcessing.h"
#include "RuvezUtil.h"

#include <string>
#include <vector>

using namespace zuvedo_exports;

// Measures each drawn region on the channel images and answers with the region list as text; the
// background text is optional, and the other three are required.
char* getRegionAnalysis(const char* url, const char* regionListJson, const char* mode, const char* /*unused*/,
                        const char* imageParasJson, const char* bgRegionJson) {
    static const char* const name = "getRegionAnalysis";
    return guarded(name, false, [&]() -> char* {
        requireArguments(name, {{url, "url"}, {regionListJson, "regionListJson"}, {mode, "mode"},
                                {imageParasJson, "imageParasJson"}});
        const auto [folder, imageMode] = captureRequest(url, mode);

        ImageParameters paras;
        if (!readImageParameters(imageParasJson, paras)) return nullptr;

        if (!parseRequest(regionListJson, "Failed to parse RegionList")) return nullptr;
        std::vector<Det::Region2D> regions;
        std::vector<Ruvez::Region2D> ruvezRegions;
        convertRegionListToCpp(obj["region_list"], regions, ruvezRegions);

        // No background text: the whole image is the background.
        const bool hasBackground = bgRegionJson != nullptr;
        // Left default when no background text is given; it is read only in the branches where
        // hasBackground is true.
        BackgroundRegion background;
        if (hasBackground) {
            // A background text that does not parse returns nullptr before the images are rotated.
            if (!parseRequest(bgRegionJson, "Failed to parse Global BG Region ")) return nullptr;
            background = convertBackgroundRegionToCpp(obj["bgRegion"]);
        }

        rotateFlipImages(folder, paras.detector);

        // Three overloads of runRegionAnalysis are used: without a background it takes one
        // trailing argument, while the circle and rectangle versions take the shape plus two more.
        if (!hasBackground) {
            RuvezUtil::print("::::::No BackGround Region set ::::");
            RuvezImageProcessing::runRegionAnalysis(folder, regions, paras.detector, imageMode, 0);
        } else if (background.circle) {
            RuvezUtil::print("::::::Circle BackGround Region Called ::::");
            RuvezImageProcessing::runRegionAnalysis(folder, regions, paras.detector, imageMode,
                                                    background.circleRegion, 0, 0);
        } else {
            RuvezUtil::print("::::::Rectangle Background Region Called ::::");
            RuvezImageProcessing::runRegionAnalysis(folder, regions, paras.detector, imageMode, background.rect, 0, 0);
        }

        // Copies the detector results back onto the ruvez regions, which are then written under
        // the key ruvez_region_list.
        ruvez_task_executer.instrument2RuvezRegionList(ruvezRegions, regions);
        return resultText(ruvez_qxalgo::writeResultText("ruvez_region_list", ruvezRegions));
    });
}
