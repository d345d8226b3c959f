/*
 * Defines the detector's defaulted constructor and destructor and a factory returning it as the
 * BandLaneDetection interface.
 */
#include "BandLaneDetectionImpl.h"

namespace qxalgo {

BandLaneDetectionImpl::BandLaneDetectionImpl() = default;

BandLaneDetectionImpl::~BandLaneDetectionImpl() = default;

// Allocates with new; the overriding destructor lets deletion through the base pointer run this
// class's destructor.
BandLaneDetection* createBandLaneDetectorPtr() { return new BandLaneDetectionImpl(); }

}  // namespace qxalgo
