// Placeholders for detector operations that are not written yet. Each throws so that
// nothing silently returns an empty result.
#include "BandLaneDetectionImpl.h"

namespace qxalgo {

namespace {
[[noreturn]] void notYet(const char* what) { throw Exception(-1, "not implemented", what, __FILE__, __LINE__); }
}  // namespace

// ---- detection half ----
// ---- end of detection half ----





// ---- quantification half ----
void BandLaneDetectionImpl::analyis(const Image&, std::vector<BandLane2D>&, int, ROI, int) { notYet("analyis"); }
void BandLaneDetectionImpl::analyis(const Image&, std::vector<BandLane2D>&, int, Circle, int) { notYet("analyis"); }
void BandLaneDetectionImpl::analyis(const Image&, std::vector<Region2D>&, int, ROI, int) { notYet("analyis"); }
void BandLaneDetectionImpl::analyis(const Image&, std::vector<Region2D>&, int, Circle, int) { notYet("analyis"); }
void BandLaneDetectionImpl::computeAllNormFactor(const Image&, const std::vector<std::pair<int, int>>&,
                                                 const std::vector<std::vector<BandLane2D>>&, int, double,
                                                 std::vector<std::vector<double>>&, std::vector<std::vector<double>>&,
                                                 std::vector<std::vector<double>>&,
                                                 std::vector<std::vector<double>>&) {
    notYet("computeAllNormFactor");
}
void BandLaneDetectionImpl::drawLaneBands(const Image&, ROI, const std::vector<BandLane2D>&, double, double,
                                          const std::string&) {
    notYet("drawLaneBands");
}
void BandLaneDetectionImpl::saveLaneBands(const Image&, ROI, const std::vector<BandLane2D>&, double, double,
                                          const std::string&) {
    notYet("saveLaneBands");
}
void BandLaneDetectionImpl::drawLaneBands(const Image&, const std::vector<BandLane2D>&, double, double, int,
                                          const std::string&) {
    notYet("drawLaneBands");
}
void BandLaneDetectionImpl::saveTPNImage(const Image&, const std::vector<ROI>&, const std::vector<std::pair<int, int>>&,
                                         const std::vector<std::vector<BandLane2D>>&, std::vector<std::vector<double>>&,
                                         const std::string&) {
    notYet("saveTPNImage");
}
// ---- end of quantification half ----

}  // namespace qxalgo
