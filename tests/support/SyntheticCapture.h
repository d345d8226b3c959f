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

struct BandPlan {
    double row = 0.0;        // centre row, relative to the membrane's top edge
    double height = 6.0;     // height of the unblurred rectangle, pixels
    double intensity = 0.0;  // integrated signal above background (counts x pixels); 0 = choose
};

struct LanePlan {
    double centre = 0.0;  // centre column at the membrane's top edge, relative to its left edge
    double width = 30.0;  // width of the unblurred band rectangles, pixels
    std::vector<BandPlan> bands;
    // Band amplitude factor of this lane per channel, on top of CapturePlan::channelGain
    // (e.g. a different loading per lane in a total-protein channel); empty: 1.
    std::vector<double> channelGain{};
};

struct FramePlan {
    int x = 0, y = 0, width = 0, height = 0;  // the membrane rectangle in image pixels (never tilted)
    std::vector<LanePlan> lanes;              // empty: generated from numLanes / bandsPerLane
    int numLanes = 4;
    int bandsPerLane = 3;
};

struct CapturePlan {
    int width = 600;
    int height = 400;
    std::vector<FramePlan> frames;  // empty: one membrane covering the whole image
    std::vector<Polarity> channels{Polarity::LightOnDark};
    double background = 2000.0;      // membrane background level (light-on-dark view)
    double gradientX = 0.0;          // background slope, counts per pixel, left to right
    double gradientY = 0.0;          // background slope, counts per pixel, top to bottom
    double surroundings = 500.0;     // level outside the membranes, stored so in every channel
    double noise = 0.0;              // shot-like noise: sigma = noise * sqrt(level)
    double blurSigma = 1.75;         // Gaussian blur of the bands, pixels (1.5 - 2)
    double tiltDeg = 0.0;            // lanes lean by this angle (positive: bottom to the right)
    double smile = 0.0;              // band rows bend by up to this many pixels (edge lanes lower)
    double bandPeak = 20000.0;       // peak amplitude above background when intensities are chosen
    std::uint64_t seed = 1;
    // Band amplitude factor per channel (the background is the same in every channel);
    // empty: 1 for every channel. Otherwise one entry per channel.
    std::vector<double> channelGain{};
};

struct TrueBand {
    double centreX = 0.0, centreY = 0.0;  // image pixels
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;   // true box (inclusive): the rectangle grown by 3 sigma,
                                          // clipped to the membrane and the image
    double intensity = 0.0;               // integrated signal above background inside the true box
    double peak = 0.0;                    // amplitude of the unblurred rectangle
    double height = 0.0;                  // height of the unblurred rectangle
    std::vector<double> channelIntensity{};  // intensity x channel gain x lane gain, one per channel
};

struct TrueLane {
    double xTop = 0.0, xBottom = 0.0;  // centre column at the rows y1 and y2 of its TrueFrame
    double width = 0.0;
    std::vector<TrueBand> bands;       // top to bottom
};

struct TrueFrame {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // membrane rectangle, inclusive, image pixels
    std::vector<TrueLane> lanes;         // left to right
};

struct Capture {
    CapturePlan plan;
    std::vector<cv::Mat> channels;  // CV_16UC1 each, in channel order
    std::vector<TrueFrame> frames;  // in the order of effectiveFrames(plan)
};

// Renders a capture. Deterministic for a given plan (seed included); throws
// std::invalid_argument for a plan that cannot be rendered (no channels, a size or
// membrane of zero or negative extent, a membrane wholly outside the image, a gain list
// of the wrong length, a negative blur or noise, a value that is not finite, a tilt of
// 60 degrees or more).
//
// Geometry (pixel centres at integer coordinates, pixel i covers [i-0.5, i+0.5]):
// - A lane's centre line is x(y) = frame.x + centre + (y - frame.y) * tan(tiltDeg).
// - The smile lowers every band of a lane by smile * d^2, d being the lane's centre at
//   the membrane's middle row, (height - 1) / 2 below its top, relative to the
//   membrane's middle, in half membrane widths (d = -1 .. 1 across the membrane).
// - A band is an axis-aligned rectangle `width` x `height` centred on its lane's
//   centre line at row frame.y + row + smile offset, blurred by a Gaussian of
//   blurSigma. Pixel values are the exact area integrals of the blurred rectangle over
//   each pixel, so the sum over the whole plane is peak * width * height.
// - Bands exist only on their membrane: rendering and true box are clipped to the
//   membrane's rectangle within the image; bands whose true box lies wholly outside it
//   are left out of the truth (their lane stays, possibly with no bands).
// Automatic layouts (FramePlan::lanes empty) do not depend on the seed:
// - numLanes lanes evenly spaced at pitch = frame width / numLanes, centres at
//   pitch * (i + 0.5) on the membrane's middle row (with tilt they lean about it),
//   width 0.65 * pitch;
// - bandsPerLane bands per lane, spread over 12 % .. 92 % of the membrane height at
//   spacing s, height clamp(s / 5, 3, 16);
// - chosen intensities (BandPlan::intensity 0, also for given bands) are
//   bandPeak * f * width * height with f in {0.25, 0.4375, 0.625, 0.8125, 1}, cycling
//   so that neighbouring bands and lanes differ (brightest : faintest = 4 : 1).
// Stored pixel values (before noise): on a membrane, light-on-dark channels store
// v = backgroundAt + gain * bands and dark-on-light channels 65535 - v; outside the
// membranes every channel stores the dark surroundings (plus the gradient), so that
// membranes stand out from darker surroundings in every channel. Shot-like noise is
// then added to the stored value: Gaussian, sigma = noise * sqrt(stored value), drawn
// from a splitmix64 stream per channel (seed and channel index). Values are rounded and
// saturated to 0 .. 65535 (saturated bands no longer match their truth: keep bandPeak +
// background below 65535).
Capture generateCapture(const CapturePlan& plan);

// Writes ch0.tif, ch1.tif, ... (16-bit uncompressed TIFF) and truth.json into dir
// (created if missing).
void writeCapture(const Capture& capture, const std::string& dir);

// The ground truth as JSON text:
// {
//   "width": W, "height": H,
//   "channels": [ {"file": "ch0.tif", "polarity": "dark-on-light" | "light-on-dark",
//                  "gain": g}, ... ],
//   "background": b, "gradientX": gx, "gradientY": gy, "surroundings": s,
//   "noise": n, "blurSigma": sigma, "tiltDeg": t, "smile": m, "seed": seed,
//   "frames": [ { "x1", "y1", "x2", "y2",
//                 "lanes": [ { "xTop", "xBottom", "width",
//                              "bands": [ { "centreX", "centreY", "x1", "y1", "x2", "y2",
//                                           "intensity", "peak", "height",
//                                           "channelIntensity": [ ... ] } ] } ] } ]
// }
// Rectangles are inclusive image pixels; intensities are in the light-on-dark view.
std::string truthJson(const Capture& capture);

// Background level at a pixel in the light-on-dark view (no noise, no bands):
// background inside a membrane, surroundings outside, both plus
// gradientX * (x - (width - 1) / 2) + gradientY * (y - (height - 1) / 2).
double backgroundAt(const CapturePlan& plan, double x, double y);

// The same in a given channel's light-on-dark view: equal to the above on membranes;
// outside them 65535 minus it for dark-on-light channels, whose surroundings are stored
// dark like everywhere else.
double backgroundAt(const CapturePlan& plan, std::size_t channel, double x, double y);

// The lanes an automatic layout gives a membrane (see generateCapture), to be adjusted
// and given back as FramePlan::lanes. Chosen intensities stay 0 (chosen when rendered,
// by lane and band index).
std::vector<LanePlan> automaticLanes(const FramePlan& frame, double tiltDeg);

// The membranes actually rendered: plan.frames, or one covering the whole image.
std::vector<FramePlan> effectiveFrames(const CapturePlan& plan);

// count membranes side by side on surroundings, with margins and gaps of about 6 % of
// the image's smaller side, each with automatic lanes and bands.
std::vector<FramePlan> layoutMembranes(int width, int height, int count, int numLanes,
                                       int bandsPerLane);

// A channel in the light-on-dark view (65535 - value for dark-on-light channels), so
// that on membranes value - backgroundAt is the band signal in every channel. CV_16UC1.
cv::Mat lightOnDark(const Capture& capture, std::size_t channel);

}  // namespace testsupport
