#include "ImageExport.h"

namespace Export {

// Outline and label colours of regions, chosen against the picture's brightness.
const std::string blackBgRegion = "#FABF08";
const std::string whiteBgRegion = "#3742FA";
const std::string whiteBgRegionName = "#FF0059";
const std::string blackBgRegionName = "#1DE9B6";

const std::string frameColor = "#18FFFF";
const std::string laneColor = "#25E4A4";
const std::string excludedLaneColor = "#5C6B75";
const std::string referenceLaneColor = "#FF0059";
const std::string bandColor = "#25E4A4";
const std::string annotationDefaultColor = "#E408B5";

__thread int baseline = 1;

}  // namespace Export
