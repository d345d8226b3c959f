// The export of composed pictures: the request texts become the export's records, and the
// pictures of the capture are written into its "output" folder.
#include "ZuvedoExports.h"

#include "ExportRequestReaders.h"
#include "ImageExport.h"
#include "RequestReaders.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace zuvedo_exports;

int convertAndExportImage(const char* url, const char* analysisFrameJson, const char* regionListJson,
                          const char* mode, const char* /*unused*/, const char* exportAttributeJson,
                          const char* imageParasJson, const char* overlayListJson,
                          const char* annotationAttributeJson, int backgroundCorrection,
                          const char* tpnFrameListJson, const char* mwMarkerFrameJson,
                          const char* hiddenLabelListJson, const char* osName) {
    static const char* const name = "convertAndExportImage";
    // -1 for every failure.
    return guardedCall(name, true, -1, [&]() -> int {
        // The annotation texts are needed only when annotations are exported; they are
        // checked once the attributes say so.
        requireArguments(name, {{url, "url"},
                                {analysisFrameJson, "analysisFrameJson"},
                                {regionListJson, "regionListJson"},
                                {mode, "mode"},
                                {exportAttributeJson, "exportAttributeJson"},
                                {imageParasJson, "imageParasJson"},
                                {overlayListJson, "overlayListJson"},
                                {tpnFrameListJson, "tpnFrameListJson"},
                                {mwMarkerFrameJson, "mwMarkerFrameJson"},
                                {osName, "osName"}});
        // An unknown mode text is no failure here: the export runs with ImageMode_Other.
        const CaptureRequest capture = captureRequest(url, mode, capture::Access::read);
        const std::string system(osName);
        std::vector<Export::AnnotationGroup> groups;
        std::vector<std::string> hiddenLabels;

        Export::ExportAttributes attributes;
        if (!readExportAttributes(exportAttributeJson, attributes)) return -1;

        if (attributes.exportAnnotation) {
            requireArguments(name, {{annotationAttributeJson, "annotationAttributeJson"},
                                    {hiddenLabelListJson, "hiddenLabelListJson"}});
            // An annotation request that does not parse exports nothing: a picture
            // without the annotations asked for would pass for a complete one.
            if (!readAnnotationGroups(annotationAttributeJson, groups)) return -1;
            if (!readHiddenLabelList(hiddenLabelListJson, hiddenLabels)) return -1;
        }

        std::vector<unsigned int> overlayList;
        if (!readOverlayList(overlayListJson, overlayList)) return -1;

        if (!parseRequest(analysisFrameJson, "Failed to parse analysis Frame")) return -1;
        FrameLists frames;
        convertAnalysisToCpp(obj, frames.frames, frames.lanes, frames.ruvezFrames, frames.ruvezLanes, FrameName::read);

        if (!parseRequest(regionListJson, "Failed to parse RegionList")) return -1;
        std::vector<Det::Region2D> regions;
        std::vector<Ruvez::Region2D> ruvezRegions;
        convertRegionListToCpp(obj["region_list"], regions, ruvezRegions);

        // The channel files are read as they lie: their flips and rotation are applied
        // to the pictures, never to the files.
        ImageParameters paras;
        if (!readImageParameters(imageParasJson, paras)) return -1;

        Export::TPNExportInfo tpn;
        if (!readTpnExportInfo(tpnFrameListJson, tpn)) return -1;

        std::vector<Export::MarkerMap> markers;
        if (!readMarkerWeights(mwMarkerFrameJson, frames, markers)) return -1;

        Export::runImageExport(capture.folder, capture.folder, frames.ruvezLanes, frames.ruvezFrames, paras.ruvez,
                               attributes, capture.mode, ruvezRegions, backgroundCorrection == 1, overlayList, groups,
                               tpn, markers, hiddenLabels, system);

        std::printf("Image export algorithm completed!\n");
        std::fflush(stdout);
        return 0;
    });
}
