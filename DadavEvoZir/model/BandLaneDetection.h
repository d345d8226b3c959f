/*
 * Declares the detector interface in qxalgo: two int-based enumerations for imaging modes and
 * channel types, the abstract BandLaneDetection with its plain data structs, and a factory that
 * creates one. Images and frames go into detect or detect_new, which take lane lists by reference.
 * The analyis overloads then measure those lanes, or regions, against a rectangle or a circle.
 * computeAllNormFactor turns lanes and vertical ranges into per-lane tables, and the draw and save
 * methods write pictures to a path. Every method but the destructor is pure virtual, so all
 * behaviour comes from the object the factory returns.
 */
#pragma once

#include "Image.h"

#include <string>
#include <utility>
#include <vector>

namespace qxalgo {

// Both enumerations hold any int: requests may carry values outside the tables, and
// converting those into an enumeration without a fixed type would be undefined.
enum ImageMode : int {
    ImageMode_Chemi = 0,
    ImageMode_Fluo = 1,
    ImageMode_Vis = 2,
    ImageMode_UV = 3,
    ImageMode_Protein = 4,
    ImageMode_Universal = 5,
    // Several exports treat this value as naming no imaging mode: the custom-frame and automatic
    // ones return nullptr, the TPN one throws, and the image export runs with it.
    ImageMode_Other = 6,
    // The values jump to 10, so 7 to 9 have no name; because the base type is int, they are still
    // valid values.
    ImageMode_UV_WHITE = 10,
};

enum ChannelType : int {
    ChType_Live = 0,
    ChType_Membrane = 1,
    ChType_Chemi = 2,
    ChType_Fluo = 3,
    ChType_NA = 4,
    ChType_Protein = 5,
    ChType_Vis = 6,
};

// The detector interface: lane and band detection, band and region quantification,
// total-protein normalisation and debug pictures. A caller creates one detector with
// createBandLaneDetectorPtr(), makes one call and deletes it.
class BandLaneDetection {
public:
    // Display settings for each channel; the defaults span the full 16-bit range 0 to 65535 with
    // gamma 1.0, no rotation, no inversion and no flips.
    struct ImagePara {
        int img_min = 0;
        int img_max = 65535;
        float img_gamma = 1.0f;
        double img_angle = 0.0;
        bool img_invert = false;
        bool img_flip_h = false;
        bool img_flip_v = false;
        ChannelType channelType = ChType_Chemi;
        int backgroundInverted = 0;
    };

    // Top-left and bottom-right corners, both inclusive.
    struct ROI {
        int x1 = 0;
        int y1 = 0;
        int x2 = 0;
        int y2 = 0;
    };

    struct Circle {
        int x = 0;
        int y = 0;
        int circle_radius = 0;
    };

    // The exports compare lanes by these four end coordinates alone when they match an updated
    // lane to its request lane.
    struct Lane2D {
        int x1 = 0;  // upper end of the centre line
        int y1 = 0;
        int x2 = 0;  // lower end of the centre line
        int y2 = 0;
        int width = 0;
        int num_bands = 0;
        double lane_s = 0.0;
        bool mw = false;
        bool update_flag = false;
    };

    // Every measure has a _norm counterpart that defaults to 0.0, so a band that never went
    // through normalisation reads 0 in each _norm field.
    struct Band2D {
        int channel = 0;
        int x1 = 0;
        int y1 = 0;
        int x2 = 0;
        int y2 = 0;
        bool mw_b = false;
        double band_s_x = 0.0;
        double band_s_y = 0.0;
        double area = 0.0;
        double volume = 0.0;
        double density = 0.0;
        double median_intensity = 0.0;
        double rf = 0.0;
        double purity_band = 0.0;
        double purity_lane = 0.0;
        double local_bg_volume = 0.0;
        double local_bg_density = 0.0;
        double global_bg_volume = 0.0;
        double global_bg_density = 0.0;
        double rolling_bg_volume = 0.0;
        double rolling_bg_density = 0.0;
        double lane_bg_volume = 0.0;
        double lane_bg_density = 0.0;
        double wm = 0.0;
        double r_quantity = 0.0;
        double a_quantity = 0.0;
        double volume_norm = 0.0;
        double density_norm = 0.0;
        double local_bg_volume_norm = 0.0;
        double local_bg_density_norm = 0.0;
        double global_bg_volume_norm = 0.0;
        double global_bg_density_norm = 0.0;
        double rolling_bg_volume_norm = 0.0;
        double rolling_bg_density_norm = 0.0;
        double lane_bg_volume_norm = 0.0;
        double lane_bg_density_norm = 0.0;
    };

    // One lane with its bands; the exports hold these as one list per frame.
    struct BandLane2D {
        Lane2D lane;
        std::vector<Band2D> bands;
    };

    // Carries rectangle corners and a circle centre and radius side by side next to circle_b, plus
    // many of the band's measures but none of its _norm fields.
    struct Region2D {
        int channel = 0;
        bool circle_b = false;
        int x1 = 0;
        int y1 = 0;
        int x2 = 0;
        int y2 = 0;
        int x = 0;
        int y = 0;
        int circle_radius = 0;
        double volume = 0.0;
        double area = 0.0;
        double density = 0.0;
        double median_intensity = 0.0;
        double purity = 0.0;
        double local_bg_volume = 0.0;
        double local_bg_density = 0.0;
        double global_bg_volume = 0.0;
        double global_bg_density = 0.0;
        double rolling_bg_volume = 0.0;
        double rolling_bg_density = 0.0;
        double r_quantity = 0.0;
        double a_quantity = 0.0;
    };

    // The defaults describe no marker: has_marker is false and the weight list is empty.
    struct MwPara {
        bool has_marker = false;
        std::vector<double> marker_weights;
        int marker_lane = 0;
        int marker_only = 0;
    };

    // Slot order is part of the interface.
    virtual void detect(const Image& image, ROI frame, std::vector<BandLane2D>& lanes) = 0;
    virtual void detect_new(const Image& image, ROI frame, std::vector<BandLane2D>& lanes, int channel,
                            std::vector<BandLane2D>& result) = 0;
    // Four overloads: lanes or regions, each measured against a rectangle or a circle, with the
    // radius as the last argument.
    virtual void analyis(const Image& image, std::vector<BandLane2D>& lanes, int channel, ROI rect,
                         int radius) = 0;
    virtual void analyis(const Image& image, std::vector<BandLane2D>& lanes, int channel, Circle circle,
                         int radius) = 0;
    virtual void analyis(const Image& image, std::vector<Region2D>& regions, int channel, ROI rect,
                         int radius) = 0;
    virtual void analyis(const Image& image, std::vector<Region2D>& regions, int channel, Circle circle,
                         int radius) = 0;
    virtual int filterOutBands(const std::vector<BandLane2D>& in, std::vector<BandLane2D>& out, float lower,
                               float upper) = 0;
    virtual int filterOutLanes(const std::vector<BandLane2D>& in, std::vector<BandLane2D>& out, float lower,
                               float upper) = 0;
    // Takes the lanes of every frame with the vertical ranges and fills four tables of doubles:
    // normalisation factors, lane volumes, lane background volumes and adjusted volumes.
    virtual void computeAllNormFactor(const Image& image, const std::vector<std::pair<int, int>>& verticalRanges,
                                      const std::vector<std::vector<BandLane2D>>& frames, int rbRadius,
                                      double widthRatio, std::vector<std::vector<double>>& normFactors,
                                      std::vector<std::vector<double>>& laneVolumes,
                                      std::vector<std::vector<double>>& laneBackgroundVolumes,
                                      std::vector<std::vector<double>>& laneAdjustedVolumes) = 0;
    // Takes the lanes as const, so drawing leaves them unchanged.
    virtual void drawLaneBands(const Image& image, ROI frame, const std::vector<BandLane2D>& lanes, double a,
                               double b, const std::string& path) = 0;
    virtual void saveLaneBands(const Image& image, ROI frame, const std::vector<BandLane2D>& lanes, double a,
                               double b, const std::string& path) = 0;
    virtual void drawLaneBands(const Image& image, const std::vector<BandLane2D>& lanes, double a, double b,
                               int n, const std::string& path) = 0;
    // Takes the normalisation factors by non-const reference, unlike the frames and lanes it
    // draws.
    virtual void saveTPNImage(const Image& image, const std::vector<ROI>& frames,
                              const std::vector<std::pair<int, int>>& verticalRanges,
                              const std::vector<std::vector<BandLane2D>>& lanes,
                              std::vector<std::vector<double>>& normFactors, const std::string& path) = 0;
    // Virtual, so that deleting a detector from createBandLaneDetectorPtr through this base
    // pointer runs the implementation's destructor.
    virtual ~BandLaneDetection() = default;
};

// Creates a detector; the caller owns it and deletes it after one call.
BandLaneDetection* createBandLaneDetectorPtr();

}  // namespace qxalgo
