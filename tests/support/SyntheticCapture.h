#pragma once
// Synthetic gel and blot captures with ground truth, for tests, benchmarks and the demo.
//
// A capture is one or more channel images (16-bit, one channel) of a scene with one or
// more membranes ("frames") on darker surroundings. Each membrane holds lanes; each lane
// holds bands, rendered as blurred rectangles of known integrated intensity on a
// background with a level, a gradient and shot-like noise. Lanes may tilt and smile.
//
// Polarity: a "light-on-dark" channel shows bands brighter than the membrane; a
// "dark-on-light" channel (the marker channel of chemiluminescence captures) shows them
// darker. Ground-truth intensities are always given as signal above the local background
// in the polarity in which bands are bright, i.e. for dark-on-light channels in the
// image inverted as 65535 - value.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class Polarity { LightOnDark, DarkOnLight };

struct BandSpec {
    double row = 0.0;        // centre row, relative to the membrane's top edge
    double height = 6.0;     // height of the unblurred rectangle, pixels
    double intensity = 0.0;  // integrated signal above background (counts x pixels); 0 = choose
};

struct LaneSpec {
    double centre = 0.0;  // centre column at the membrane's top edge, relative to its left edge
    double width = 30.0;  // width of the unblurred band rectangles, pixels
    std::vector<BandSpec> bands;
};

struct FrameSpec {
    int x = 0, y = 0, width = 0, height = 0;  // the membrane rectangle in image pixels (before tilt)
    std::vector<LaneSpec> lanes;              // empty: generated from numLanes / bandsPerLane
    int numLanes = 4;
    int bandsPerLane = 3;
};

struct CaptureSpec {
    int width = 600;
    int height = 400;
    std::vector<FrameSpec> frames;  // empty: one membrane covering the whole image
    std::vector<Polarity> channels{Polarity::LightOnDark};
    double background = 2000.0;      // membrane background level (light-on-dark view)
    double gradientX = 0.0;          // background slope, counts per pixel, left to right
    double gradientY = 0.0;          // background slope, counts per pixel, top to bottom
    double surroundings = 500.0;     // level outside the membranes (light-on-dark view)
    double noise = 0.0;              // shot-like noise: sigma = noise * sqrt(level)
    double blurSigma = 1.75;         // Gaussian blur of the bands, pixels (1.5 - 2)
    double tiltDeg = 0.0;            // lanes lean by this angle (positive: bottom to the right)
    double smile = 0.0;              // band rows bend by up to this many pixels (edge lanes lower)
    double bandPeak = 20000.0;       // peak amplitude above background when intensities are chosen
    std::uint64_t seed = 1;
};

struct TrueBand {
    double centreX = 0.0, centreY = 0.0;  // image pixels
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;   // true box (inclusive), the rectangle grown by 3 sigma, clipped
    double intensity = 0.0;               // integrated signal above background inside the true box
    double peak = 0.0;                    // amplitude of the unblurred rectangle
};

struct TrueLane {
    double xTop = 0.0, xBottom = 0.0;  // centre column at the membrane's top and bottom rows
    double width = 0.0;
    std::vector<TrueBand> bands;       // top to bottom
};

struct TrueFrame {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // membrane rectangle, inclusive, image pixels
    std::vector<TrueLane> lanes;         // left to right
};

struct Capture {
    CaptureSpec spec;
    std::vector<cv::Mat> channels;  // CV_16UC1 each, in channel order
    std::vector<TrueFrame> frames;
};

// Renders a capture. Deterministic for a given spec (seed included).
Capture generateCapture(const CaptureSpec& spec);

// Writes ch0.tif, ch1.tif, ... (16-bit TIFF) and truth.json into dir (created if missing).
void writeCapture(const Capture& capture, const std::string& dir);

// The ground truth as JSON text (frames, lanes, bands, channel polarities).
std::string truthJson(const Capture& capture);

// Background level at a pixel in the light-on-dark view (no noise, no bands).
double backgroundAt(const CaptureSpec& spec, double x, double y);

}  // namespace testsupport
