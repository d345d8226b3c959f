#pragma once

#include "BandLaneDetection.h"

#include <string>
#include <vector>

// Region quantification over the channel images of one capture folder: every channel is
// measured once, on the whole image, by a fresh detector, which fills in the regions
// (rectangles and circles) drawn on that channel. The trailing int is not read.
class RuvezImageProcessing {
public:
    using ImagePara = qxalgo::BandLaneDetection::ImagePara;
    using Region2D = qxalgo::BandLaneDetection::Region2D;
    using ROI = qxalgo::BandLaneDetection::ROI;
    using Circle = qxalgo::BandLaneDetection::Circle;

    // Against a top-hat background of radius 30 over the whole image.
    static void runRegionAnalysis(std::string dir, std::vector<Region2D>& regions, std::vector<ImagePara> paras,
                                  qxalgo::ImageMode mode, int);
    // Against the background of a rectangle the user drew; the radius is capped at 50.
    static void runRegionAnalysis(std::string dir, std::vector<Region2D>& regions, std::vector<ImagePara> paras,
                                  qxalgo::ImageMode mode, ROI background, int radius, int);
    // Against the background of a circle the user drew; the radius is capped at 50.
    static void runRegionAnalysis(std::string dir, std::vector<Region2D>& regions, std::vector<ImagePara> paras,
                                  qxalgo::ImageMode mode, Circle background, int radius, int);
};
