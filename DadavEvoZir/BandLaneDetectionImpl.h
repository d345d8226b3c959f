#pragma once

#include "BandLaneDetection.h"
#include "OpenCvCompat.h"

#include <string>
#include <utility>
#include <vector>

namespace qxalgo {

// The one detector implementation. Its detection half (frame preparation, lanes, band
// finding) and its quantification half (volumes, backgrounds, normalisation, debug
// pictures) live in separate source files named after what they hold.
class BandLaneDetectionImpl : public BandLaneDetection {
public:
    BandLaneDetectionImpl();
    ~BandLaneDetectionImpl() override;

    // ---- detection entries and angle filters ----
    void detect(const Image& image, ROI frame, std::vector<BandLane2D>& lanes) override;
    void detect_new(const Image& image, ROI frame, std::vector<BandLane2D>& lanes, int channel,
                    std::vector<BandLane2D>& result) override;
    int filterOutBands(const std::vector<BandLane2D>& in, std::vector<BandLane2D>& out, float lower,
                       float upper) override;
    int filterOutLanes(const std::vector<BandLane2D>& in, std::vector<BandLane2D>& out, float lower,
                       float upper) override;

    // ---- quantification, normalisation and debug pictures ----
    void analyis(const Image& image, std::vector<BandLane2D>& lanes, int channel, ROI rect, int radius) override;
    void analyis(const Image& image, std::vector<BandLane2D>& lanes, int channel, Circle circle,
                 int radius) override;
    void analyis(const Image& image, std::vector<Region2D>& regions, int channel, ROI rect, int radius) override;
    void analyis(const Image& image, std::vector<Region2D>& regions, int channel, Circle circle,
                 int radius) override;
    void computeAllNormFactor(const Image& image, const std::vector<std::pair<int, int>>& verticalRanges,
                              const std::vector<std::vector<BandLane2D>>& frames, int rbRadius, double widthRatio,
                              std::vector<std::vector<double>>& normFactors,
                              std::vector<std::vector<double>>& laneVolumes,
                              std::vector<std::vector<double>>& laneBackgroundVolumes,
                              std::vector<std::vector<double>>& laneAdjustedVolumes) override;
    void drawLaneBands(const Image& image, ROI frame, const std::vector<BandLane2D>& lanes, double a, double b,
                       const std::string& path) override;
    void saveLaneBands(const Image& image, ROI frame, const std::vector<BandLane2D>& lanes, double a, double b,
                       const std::string& path) override;
    void drawLaneBands(const Image& image, const std::vector<BandLane2D>& lanes, double a, double b, int n,
                       const std::string& path) override;
    void saveTPNImage(const Image& image, const std::vector<ROI>& frames,
                      const std::vector<std::pair<int, int>>& verticalRanges,
                      const std::vector<std::vector<BandLane2D>>& lanes,
                      std::vector<std::vector<double>>& normFactors, const std::string& path) override;

    // ---- detection half: non-virtual members ----

    // ---- quantification half: non-virtual members ----

    // Working state, rebuilt by prepareData for every detection call.
    cv::Mat_<float> frame_image_;
    cv::Mat_<float> normed_image_;
    cv::Mat_<float> scaled_image_;
    cv::Mat_<float> img_norm_;
    cv::Mat_<float> grad_x_1;
    cv::Mat_<float> grad_x_2;
    cv::Mat_<float> grad_y_1;
    cv::Mat_<float> grad_y_2;
    cv::Mat_<float> blurred_image_;
    double scale_factor_ = 1.0;
    int background_ = -1;  // -1 keep, 1 invert, 0 decide from the frame border
    int band_width_ = 0;   // 0: no band found yet
};

}  // namespace qxalgo
