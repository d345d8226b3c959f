#pragma once

#include "BandLaneDetection.h"
#include "Image.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// ---- channel preparation ----
// Background flags, one per channel: 1 the channel is inverted before analysis (dark
// signal on a bright background becomes bright on dark), -1 it is used as loaded, 0 the
// mode gives no decision.

// Every pixel p becomes 65535 - p; size and exposure time are kept.
void invert16BitRawImage(qxalgo::Image& image);

// Clears flags and fills them from the mode and the channel types. The normalisation run
// passes forNormalization true, which also inverts visible-light channels of the
// universal mode. Chemi and Fluo need two parameter sets or more (-4).
void setRawImageDefaultBackground(qxalgo::ImageMode mode,
                                  const std::vector<qxalgo::BandLaneDetection::ImagePara>& paras,
                                  std::vector<int>& flags, bool forNormalization);

// The one 16-bit image lanes are found on: in the single-image modes (Vis, UV, Protein,
// UV-white) the one channel stretched to the full range; in the others the screen blend
// of channels 1 to n-1, each stretched to 0..1 (channel 0, the marker picture of a
// two-channel capture, gives only the size). paras is not read.
void computeImageForLaneDetection(const std::vector<qxalgo::Image>& images, qxalgo::ImageMode mode,
                                  const std::vector<qxalgo::BandLaneDetection::ImagePara>& paras,
                                  qxalgo::Image& out);

// The runners that carry an analysis request over the channel images of one capture
// folder ("ch0.tif", "ch1.tif", ... in the order of their names). Each detector call gets
// a fresh detector that is deleted right after it. The trailing int of the runners is
// not read.
class ImageProcessing {
public:
    using ImagePara = qxalgo::BandLaneDetection::ImagePara;
    using ROI = qxalgo::BandLaneDetection::ROI;
    using BandLane2D = qxalgo::BandLaneDetection::BandLane2D;
    using MwPara = qxalgo::BandLaneDetection::MwPara;
    using Frames = std::vector<std::vector<BandLane2D>>;
    using Table = std::vector<std::vector<double>>;

    // Finds the analysis frames on the first channel image, flipped by the first
    // parameter set; the skew angle goes to frame detection.
    static void runAnalysisFrameDetection(const std::string& dir, std::vector<ROI>& frames,
                                          const std::vector<ImagePara>& paras, qxalgo::ImageMode mode);

    // Lanes once per frame on the combined lane image, then bands per frame and channel
    // inside those lanes; the bands of all channels are merged into the lanes, channel 0's
    // first. out gets one lane list per frame.
    static void runBandLandeDetection(const std::string& dir, Frames& out, const std::vector<ROI>& frames,
                                      const std::vector<ImagePara>& paras, qxalgo::ImageMode mode, int);

    // Detects bands again inside the given lanes, per channel, and replaces each frame's
    // lanes by the merged result with every update_flag cleared.
    static void updateBandDetection(const std::string& dir, Frames& frames, const std::vector<ImagePara>& paras,
                                    qxalgo::ImageMode mode, int);

    // Quantifies the bands of every frame, channel by channel, over the whole image with
    // a background radius of 30.
    static void runBandLandeAnalysis(const std::string& dir, Frames& frames, const std::vector<ImagePara>& paras,
                                     qxalgo::ImageMode mode, int);
    // As above within the given rectangle and radius (capped at 50).
    static void runBandLandeAnalysis(const std::string& dir, Frames& frames, const std::vector<ImagePara>& paras,
                                     qxalgo::ImageMode mode, ROI roi, int radius, int);

    // Molecular weights from each frame's marker lane by piecewise-linear interpolation
    // over rf; marks the marker lane and its marker bands.
    static void runMWAnalysis(Frames& frames, std::vector<MwPara> paras, float threshold, std::vector<int> channels);

    // Total-protein normalisation factors and lane volumes of every frame and lane,
    // measured on the normalisation channel. "tpn.cfg" in the working directory may set
    // the lane width share and the rolling-ball size.
    static void computeAllNormFactor(const std::string& dir, qxalgo::ImageMode mode, std::vector<ImagePara> paras,
                                     int normalizationChannel, std::vector<ROI> frameRects,
                                     const std::vector<std::pair<int, int>>& verticalRanges, const Frames& frames,
                                     Table& normFactors, Table& laneVolumes, Table& laneBackgroundVolumes,
                                     Table& laneAdjustedVolumes, double digitalZoom, double opticalZoom,
                                     unsigned int binning);

    // Pixels per millimetre of the sensor at a binning and optical zoom; throws -7 when
    // they give no finite, positive resolution (binning 0, zoom 0 or less, NaN).
    static double sensorResolution(unsigned int binning, double opticalZoom);

    // Divides every band quantity of a lane by the lane's factor into the _norm fields.
    static void applyNormalization(Frames& frames, const Table& normFactors);

    // Every runner makes its detectors here. Tests put a recording detector in place to
    // watch the calls; nullptr restores qxalgo::createBandLaneDetectorPtr.
    using DetectorFactory = qxalgo::BandLaneDetection* (*)();
    static void setDetectorFactory(DetectorFactory factory);
    static std::unique_ptr<qxalgo::BandLaneDetection> createDetector();
};
