#pragma once

#include "BandLaneDetection.h"

#include <cereal/archives/json.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace ruvez_qxalgo {

// The request and result side of the data model. The serialisers define the result
// JSON: member names and their order are what callers read, so keep them as they are.
class RuvezBandLaneDetection {
public:
    struct Sensitivity {
        int channel = 0;
        int value = 0;

        template <class Archive>
        void serialize(Archive& ar) {
            ar(CEREAL_NVP(channel), CEREAL_NVP(value));
        }
    };

    // Four points of a frame: top-left (x1, y1), bottom-right (x2, y2) and the middle
    // points of the top (x3, y3) and bottom (x4, y4) edges.
    struct ROI {
        int x1 = 0;
        int y1 = 0;
        int x2 = 0;
        int y2 = 0;
        int x3 = 0;
        int y3 = 0;
        int x4 = 0;
        int y4 = 0;
        std::vector<Sensitivity> sensitivity;
        std::string uid;
        std::string annotateText;

        template <class Archive>
        void serialize(Archive& ar) {
            ar(CEREAL_NVP(x1), CEREAL_NVP(y1), CEREAL_NVP(x2), CEREAL_NVP(y2), CEREAL_NVP(x3), CEREAL_NVP(y3),
               CEREAL_NVP(x4), CEREAL_NVP(y4), CEREAL_NVP(sensitivity), CEREAL_NVP(uid), CEREAL_NVP(annotateText));
        }
    };

    struct Lane2D {
        int x1 = 0;
        int y1 = 0;
        int x2 = 0;
        int y2 = 0;
        int width = 0;
        int num_bands = 0;
        double lane_s = 0.0;
        bool mw = false;
        bool update_flag = false;
        std::string uid;
        std::string annotateText;
        double norm_factor = 0.0;
        double lane_volume = 0.0;
        double lane_background_volume = 0.0;
        double lane_adjusted_volume = 0.0;

        template <class Archive>
        void serialize(Archive& ar) {
            ar(CEREAL_NVP(x1), CEREAL_NVP(y1), CEREAL_NVP(x2), CEREAL_NVP(y2), CEREAL_NVP(width),
               CEREAL_NVP(num_bands), CEREAL_NVP(lane_s), CEREAL_NVP(mw), CEREAL_NVP(update_flag), CEREAL_NVP(uid),
               CEREAL_NVP(annotateText), CEREAL_NVP(norm_factor), CEREAL_NVP(lane_volume),
               CEREAL_NVP(lane_background_volume), CEREAL_NVP(lane_adjusted_volume));
        }
    };

    struct Band2D {
        int channel = 0;
        int x1 = 0;
        int y1 = 0;
        int x2 = 0;
        int y2 = 0;
        bool mw_b = false;
        double band_s_x = 0.0;
        double band_s_x_raw = 0.0;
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
        std::string uid;
        std::string annotateText;

        // "volume" is written before "area" although the record holds area first.
        template <class Archive>
        void serialize(Archive& ar) {
            ar(CEREAL_NVP(channel), CEREAL_NVP(x1), CEREAL_NVP(y1), CEREAL_NVP(x2), CEREAL_NVP(y2), CEREAL_NVP(mw_b),
               CEREAL_NVP(band_s_x), CEREAL_NVP(band_s_x_raw), CEREAL_NVP(band_s_y), CEREAL_NVP(volume),
               CEREAL_NVP(area), CEREAL_NVP(density), CEREAL_NVP(median_intensity), CEREAL_NVP(rf),
               CEREAL_NVP(purity_band), CEREAL_NVP(purity_lane), CEREAL_NVP(local_bg_volume),
               CEREAL_NVP(local_bg_density), CEREAL_NVP(global_bg_volume), CEREAL_NVP(global_bg_density),
               CEREAL_NVP(rolling_bg_volume), CEREAL_NVP(rolling_bg_density), CEREAL_NVP(lane_bg_volume),
               CEREAL_NVP(lane_bg_density), CEREAL_NVP(wm), CEREAL_NVP(r_quantity), CEREAL_NVP(a_quantity),
               CEREAL_NVP(volume_norm), CEREAL_NVP(density_norm), CEREAL_NVP(local_bg_volume_norm),
               CEREAL_NVP(local_bg_density_norm), CEREAL_NVP(global_bg_volume_norm),
               CEREAL_NVP(global_bg_density_norm), CEREAL_NVP(rolling_bg_volume_norm),
               CEREAL_NVP(rolling_bg_density_norm), CEREAL_NVP(lane_bg_volume_norm),
               CEREAL_NVP(lane_bg_density_norm), CEREAL_NVP(uid), CEREAL_NVP(annotateText));
        }
    };

    struct BandLane2D {
        Lane2D lane;
        std::vector<Band2D> bands;

        template <class Archive>
        void serialize(Archive& ar) {
            ar(CEREAL_NVP(lane), CEREAL_NVP(bands));
        }
    };

    struct FrameBandLane2D {
        ROI roi;
        std::vector<BandLane2D> lanes;

        template <class Archive>
        void serialize(Archive& ar) {
            ar(CEREAL_NVP(roi), CEREAL_NVP(lanes));
        }
    };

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
        std::string uid;
        std::string name;
        std::string refName;
        bool backgroundCorrected = false;
        std::string bgColor;

        template <class Archive>
        void serialize(Archive& ar) {
            ar(CEREAL_NVP(channel), CEREAL_NVP(circle_b), CEREAL_NVP(x1), CEREAL_NVP(y1), CEREAL_NVP(x2),
               CEREAL_NVP(y2), CEREAL_NVP(x), CEREAL_NVP(y), CEREAL_NVP(circle_radius), CEREAL_NVP(volume),
               CEREAL_NVP(area), CEREAL_NVP(density), CEREAL_NVP(median_intensity), CEREAL_NVP(purity),
               CEREAL_NVP(local_bg_volume), CEREAL_NVP(local_bg_density), CEREAL_NVP(global_bg_volume),
               CEREAL_NVP(global_bg_density), CEREAL_NVP(rolling_bg_volume), CEREAL_NVP(rolling_bg_density),
               CEREAL_NVP(r_quantity), CEREAL_NVP(a_quantity), CEREAL_NVP(uid), CEREAL_NVP(name),
               CEREAL_NVP(refName), CEREAL_NVP(backgroundCorrected), CEREAL_NVP(bgColor));
        }
    };

    // The request's per-channel image parameters; r, g and b are always set by the reader.
    struct ImagePara {
        int img_min = 0;
        int img_max = 65535;
        double img_gamma = 1.0;
        int brightness = 0;
        double img_angle = 0.0;
        bool img_invert = false;
        bool img_flip_h = false;
        bool img_flip_v = false;
        int r = 0;
        int g = 0;
        int b = 0;
        double digitalZoom = 1.0;
        double opticalZoom = 1.0;
        int binning = 3;
        std::string backgroundDetection;
        bool auto_contrast = false;
        int channelType = 2;
        int backgroundInverted = 0;
        bool saturation = false;
    };

    // The two boxes of a normalisation lane.
    struct LVABox {
        int x1 = 0;
        int x2 = 0;
        int y1 = 0;
        int y2 = 0;
    };
    struct LVA {
        LVABox laneVolTop;
        LVABox laneVolBottom;
    };

    // A point in profile space: x in profile indices, y in intensity.
    struct PointSt {
        double x = 0.0;
        double y = 0.0;
    };

    struct RollingBall {
        int channel = 0;
        int radius = 0;
    };

    // ---- record converters ----
    // Between these records and the detector's. The output comes first and is written in
    // place; the input is a copy. Fields one side lacks are left as they were on the
    // other, so identifiers and texts of a request survive a round trip.
    using InstImagePara = qxalgo::BandLaneDetection::ImagePara;
    using InstROI = qxalgo::BandLaneDetection::ROI;
    using InstLane2D = qxalgo::BandLaneDetection::Lane2D;
    using InstBand2D = qxalgo::BandLaneDetection::Band2D;
    using InstBandLane2D = qxalgo::BandLaneDetection::BandLane2D;
    using InstRegion2D = qxalgo::BandLaneDetection::Region2D;

    // Towards the detector.
    void ruvezImageParam2Instrument(InstImagePara& out, ImagePara in);
    void ruvezLane2D2Instrument(InstLane2D& out, Lane2D in);
    void ruvezBand2D2Instrument(InstBand2D& out, Band2D in);
    void ruvezRegion2D2Instrument(InstRegion2D& out, Region2D in);
    void ruvezRoi2Instrument(InstROI& out, ROI in);
    void ruvezBandLane2D2Instrument(InstBandLane2D& out, BandLane2D in);
    void ruvezAnalysisObject2Instrument(std::vector<InstROI>& outFrames,
                                        std::vector<std::vector<InstBandLane2D>>& outLanes, std::vector<ROI> frames,
                                        std::vector<std::vector<BandLane2D>> lanes);
    void ruvezRegion2Instrument(InstRegion2D& out, Region2D in);
    void ruvezRegionList2Instrument(std::vector<InstRegion2D>& out, std::vector<Region2D> in);

    // Towards the request and result side.
    void instrument2RuvezImageParam();
    void instrument2RuvezLane2D(Lane2D& out, InstLane2D in);
    void instrument2RuvezBand2D(Band2D& out, InstBand2D in);
    void instrument2RuvezRegion2D();
    void instrument2RuvezRoi(ROI& out, InstROI in);
    void instrument2ruvezBandLane2D(BandLane2D& out, InstBandLane2D in);
    void instrument2ruvezAnalysisObject(std::vector<ROI>& outFrames, std::vector<std::vector<BandLane2D>>& outLanes,
                                        std::vector<InstROI> frames, std::vector<std::vector<InstBandLane2D>> lanes);
    void instrument2RuvezRegion(Region2D& out, InstRegion2D in);
    // The ruvez list must already hold an entry for every detector region: it carries the
    // names the detector has no place for. A shorter list raises std::out_of_range.
    void instrument2RuvezRegionList(std::vector<Region2D>& out, std::vector<InstRegion2D> in);

    // Zeroes the rolling-ball values of every band: only the rolling-ball request fills them.
    void resetDataForBandLaneAnalysis(std::vector<std::vector<InstBandLane2D>>& frames);
};

// Writes one named result list as the library's result text: a root object with one
// member, 4-space indentation, no line end after the closing brace; NaN and infinities
// are written as NaN, Infinity and -Infinity.
template <class T>
std::string writeResultText(const char* name, const T& list) {
    std::stringstream ss;
    {
        cereal::JSONOutputArchive archive(
            ss, cereal::JSONOutputArchive::Options(324, cereal::JSONOutputArchive::Options::IndentChar::space, 4));
        archive(cereal::make_nvp(name, list));
    }
    return ss.str();
}

}  // namespace ruvez_qxalgo

// The floor that band values take on their way out (1e-10): scores, weights and
// quantities the host divides by or takes logarithms of are never zero or negative.
extern __attribute__((visibility("default"))) double tooSmallValue;

// The converter instance through which the exported functions reach the converters.
extern __attribute__((visibility("default"))) ruvez_qxalgo::RuvezBandLaneDetection ruvez_task_executer;
