// The detector factory every runner goes through.
#include "ImageProcessing.h"

namespace {

// A function-local static, so the slot exists before its first use from any file; it stays null
// until setDetectorFactory stores a factory.
ImageProcessing::DetectorFactory& factorySlot() {
    static ImageProcessing::DetectorFactory factory = nullptr;
    return factory;
}

}  // namespace

void ImageProcessing::setDetectorFactory(DetectorFactory factory) { factorySlot() = factory; }

std::unique_ptr<qxalgo::BandLaneDetection> ImageProcessing::createDetector() {
    const DetectorFactory factory = factorySlot();
    // With no factory set, the library's default detector is built; either way the returned
    // pointer becomes owned by the unique_ptr.
    return std::unique_ptr<qxalgo::BandLaneDetection>(factory ? factory() : qxalgo::createBandLaneDetectorPtr());
}
