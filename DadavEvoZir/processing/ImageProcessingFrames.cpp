// The frame detection run: analysis frames found on the first channel image.
#include "ImageProcessing.h"

#include "AutoFrame.h"
#include "ImageEnhancement.h"
#include "ImageProcessingRunSteps.h"
#include "Util.h"

#include <iostream>

using namespace imageprocessing_steps;

void ImageProcessing::runAnalysisFrameDetection(const std::string& dir, std::vector<ROI>& frames,
                                                const std::vector<ImagePara>& paras, qxalgo::ImageMode mode) {
    std::cout << "ImageProcessing::runAnalysisFrameDetection is started." << std::endl;
    const std::clock_t start = std::clock();
    std::cout << "Input: " << std::endl;
    std::cout << "image_dir: " << dir << std::endl;
    printParas(paras);
    std::cout << "image_mode: " << util::imageMode2String(mode) << std::endl;

    // The membranes show best on the first channel; the skew goes to frame detection,
    // which straightens its own edge picture.
    qxalgo::Image image(dir, "ch0.tif");
    const ImagePara& first = paras.at(0);
    qxalgo::ImageEnhancement().runImageFlip(image, image, first.img_flip_h, first.img_flip_v);
    qxalgo::AutoFrame().runAutoFrameDetection(image, frames, static_cast<float>(first.img_angle), mode);

    std::cout << "Output: " << std::endl;
    for (const ROI& frame : frames) util::printROI(frame);
    std::cout << "ImageProcessing::runAnalysisFrameDetection is finished." << std::endl;
    std::cout << "Time taken: " << util::secondsSince(start) << "s" << std::endl;
}
