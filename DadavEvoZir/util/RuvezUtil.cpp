/*
 * Case folding and the request-side logging hooks: print and printDebug take their message and
 * drop it, so the struct printers below only build name-and-value texts through the header's
 * templates, which drop them too. Only printBandLane2D puts anything on std::cout, its header
 * line, before handing the lane and each band to the silent printers. printAnalysisObject pairs
 * frames with lane lists by index.
 */
#include "RuvezUtil.h"

#include <iostream>

namespace RuvezUtil {

namespace {
// Adding 32 moves 'A'..'Z' onto 'a'..'z' in ASCII; every other byte, non-ASCII ones included,
// passes unchanged, so both helpers below fold ASCII letters only.
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

bool isEqualIgnoreCase(std::string a, std::string b) {
    // The emptiness test comes before the size test, so two empty texts, though equal in size,
    // give false.
    if (a.empty() || b.empty()) return false;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

void toLower(std::string& s) {
    for (char& c : s) c = foldAscii(c);
}

// The message is taken by value and discarded; callers still pay for composing it.
void print(std::string message) { (void)message; }

void printDebug(std::string message) { (void)message; }

void printImagePara(Ruvez::ImagePara para) {
    printDebug("img_max", para.img_max);
    printDebug("img_min", para.img_min);
    printDebug("img_gamma", para.img_gamma);
    printDebug("img_angle", para.img_angle);
    printDebug("img_invert", static_cast<int>(para.img_invert));
    printDebug("img_flip_h", static_cast<int>(para.img_flip_h));
    printDebug("img_flip_v", static_cast<int>(para.img_flip_v));
}

void printLane2D(Ruvez::Lane2D lane) {
    printDebug("x1", lane.x1);
    printDebug("x2", lane.x2);
    printDebug("y1", lane.y1);
    printDebug("y2", lane.y2);
    printDebug("width", lane.width);
}

void printBand2D(Ruvez::Band2D band) {
    printDebug("channel", band.channel);
    printDebug("x1", band.x1);
    printDebug("x2", band.x2);
    printDebug("y1", band.y1);
    printDebug("y2", band.y2);
}

void printROI(Ruvez::ROI roi) {
    printDebug("x1", roi.x1);
    printDebug("x2", roi.x2);
    printDebug("y1", roi.y1);
    printDebug("y2", roi.y2);
}

void printBandLane2D(Ruvez::BandLane2D bandLane) {
    std::cout << "====BandLane2D====" << std::endl;
    printLane2D(bandLane.lane);
    for (const auto& band : bandLane.bands) printBand2D(band);
}

void printAnalysisObject(std::vector<Ruvez::ROI> frames, std::vector<std::vector<Ruvez::BandLane2D>> lanes) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        printROI(frames[i]);
        // Lane lists beyond the number of frames are never visited; fewer lists than frames make
        // at() throw.
        for (const auto& lane : lanes.at(i)) {
            printBandLane2D(lane);
            print("Lane => uid " + lane.lane.uid);
            printDebug("norm_factor", lane.lane.norm_factor);
            printDebug("lane_volume", lane.lane.lane_volume);
            printDebug("lane_adjusted_volume", lane.lane.lane_adjusted_volume);
            printDebug("lane_background_volume", lane.lane.lane_background_volume);
            for (const auto& band : lane.bands) {
                print("Uid " + band.uid);
                printDebug("volume", band.volume);
                printDebug("volume_norm", band.volume_norm);
            }
        }
    }
}

}  // namespace RuvezUtil
