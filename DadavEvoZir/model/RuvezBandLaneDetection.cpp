#include "RuvezBandLaneDetection.h"

#include <cmath>
#include <iostream>

double tooSmallValue = 1e-10;

ruvez_qxalgo::RuvezBandLaneDetection ruvez_task_executer;

namespace ruvez_qxalgo {

namespace {

// A value below the floor is raised to it; NaN passes as it is.
double floorTooSmall(double v) { return v < tooSmallValue ? tooSmallValue : v; }

// Densities are averages over pixels; an empty set gives NaN, which the host reads as 0.
double cleanNan(double v) { return std::isnan(v) ? 0.0 : v; }

// Index-matched conversion: output entry i receives input entry i, a missing output
// entry is appended first (made by makeEntry), and the output never shrinks.
template <class Out, class In, class Make, class Write>
void convertGrowing(std::vector<Out>& out, const std::vector<In>& in, Make makeEntry, Write write) {
    for (size_t i = 0; i < in.size(); ++i) {
        if (out.size() <= i) out.push_back(makeEntry(in[i]));
        write(out[i], in[i]);
    }
}

// The field lists both record families share, written once for both directions. Each
// copies a field as it is; what a direction does on top (floors, NaN cleaning, fields
// carried one way only) stays with that direction's converter.
template <class To, class From>
void copyCorners(To& out, const From& in) {
    out.x1 = in.x1;
    out.y1 = in.y1;
    out.x2 = in.x2;
    out.y2 = in.y2;
}

// What a band and a region both measure: their box and its three backgrounds.
template <class To, class From>
void copyMeasurements(To& out, const From& in) {
    out.area = in.area;
    out.volume = in.volume;
    out.density = in.density;
    out.median_intensity = in.median_intensity;
    out.local_bg_volume = in.local_bg_volume;
    out.local_bg_density = in.local_bg_density;
    out.global_bg_volume = in.global_bg_volume;
    out.global_bg_density = in.global_bg_density;
    out.rolling_bg_volume = in.rolling_bg_volume;
    out.rolling_bg_density = in.rolling_bg_density;
}

// Lane strength is left out: each side keeps its own.
template <class To, class From>
void copyLaneFields(To& out, const From& in) {
    copyCorners(out, in);
    out.width = in.width;
    out.num_bands = in.num_bands;
    out.mw = in.mw;
    out.update_flag = in.update_flag;
}

template <class To, class From>
void copyBandFields(To& out, const From& in) {
    out.channel = in.channel;
    copyCorners(out, in);
    out.mw_b = in.mw_b;
    out.band_s_x = in.band_s_x;
    out.band_s_y = in.band_s_y;
    copyMeasurements(out, in);
    out.rf = in.rf;
    out.purity_band = in.purity_band;
    out.purity_lane = in.purity_lane;
    out.lane_bg_volume = in.lane_bg_volume;
    out.lane_bg_density = in.lane_bg_density;
    out.wm = in.wm;
    out.r_quantity = in.r_quantity;
    out.a_quantity = in.a_quantity;
    out.volume_norm = in.volume_norm;
    out.density_norm = in.density_norm;
    out.local_bg_volume_norm = in.local_bg_volume_norm;
    out.local_bg_density_norm = in.local_bg_density_norm;
    out.global_bg_volume_norm = in.global_bg_volume_norm;
    out.global_bg_density_norm = in.global_bg_density_norm;
    out.rolling_bg_volume_norm = in.rolling_bg_volume_norm;
    out.rolling_bg_density_norm = in.rolling_bg_density_norm;
    out.lane_bg_volume_norm = in.lane_bg_volume_norm;
    out.lane_bg_density_norm = in.lane_bg_density_norm;
}

// The quantities are left out: the ruvez side keeps its own on the way back.
template <class To, class From>
void copyRegionFields(To& out, const From& in) {
    out.channel = in.channel;
    out.circle_b = in.circle_b;
    copyCorners(out, in);
    out.x = in.x;
    out.y = in.y;
    out.circle_radius = in.circle_radius;
    copyMeasurements(out, in);
    out.purity = in.purity;
}

}  // namespace

// ---- towards the detector ----

void RuvezBandLaneDetection::ruvezImageParam2Instrument(InstImagePara& out, ImagePara in) {
    out.img_min = in.img_min;
    out.img_max = in.img_max;
    out.img_gamma = static_cast<float>(in.img_gamma);
    out.img_angle = in.img_angle;
    out.img_invert = in.img_invert;
    out.img_flip_h = in.img_flip_h;
    out.img_flip_v = in.img_flip_v;
    out.channelType = static_cast<qxalgo::ChannelType>(in.channelType);
    out.backgroundInverted = in.backgroundInverted;
}

void RuvezBandLaneDetection::ruvezLane2D2Instrument(InstLane2D& out, Lane2D in) {
    copyLaneFields(out, in);
}

void RuvezBandLaneDetection::ruvezBand2D2Instrument(InstBand2D& out, Band2D in) {
    copyBandFields(out, in);
}

void RuvezBandLaneDetection::ruvezRegion2D2Instrument(InstRegion2D&, Region2D) {}

void RuvezBandLaneDetection::ruvezRoi2Instrument(InstROI& out, ROI in) {
    copyCorners(out, in);
}

void RuvezBandLaneDetection::ruvezBandLane2D2Instrument(InstBandLane2D& out, BandLane2D in) {
    ruvezLane2D2Instrument(out.lane, in.lane);
    for (const Band2D& band : in.bands) {
        InstBand2D converted;
        ruvezBand2D2Instrument(converted, band);
        out.bands.push_back(converted);
    }
}

void RuvezBandLaneDetection::ruvezAnalysisObject2Instrument(std::vector<InstROI>& outFrames,
                                                            std::vector<std::vector<InstBandLane2D>>& outLanes,
                                                            std::vector<ROI> frames,
                                                            std::vector<std::vector<BandLane2D>> lanes) {
    for (const ROI& frame : frames) {
        InstROI converted;
        ruvezRoi2Instrument(converted, frame);
        outFrames.push_back(converted);
    }
    for (const std::vector<BandLane2D>& frameLanes : lanes) {
        std::vector<InstBandLane2D> converted;
        for (const BandLane2D& lane : frameLanes) {
            InstBandLane2D inst;
            ruvezBandLane2D2Instrument(inst, lane);
            converted.push_back(inst);
        }
        outLanes.push_back(converted);
    }
}

void RuvezBandLaneDetection::ruvezRegion2Instrument(InstRegion2D& out, Region2D in) {
    copyRegionFields(out, in);
    out.r_quantity = in.r_quantity;
    out.a_quantity = in.a_quantity;
}

void RuvezBandLaneDetection::ruvezRegionList2Instrument(std::vector<InstRegion2D>& out, std::vector<Region2D> in) {
    convertGrowing(
        out, in, [](const Region2D&) { return InstRegion2D(); },
        [this](InstRegion2D& o, const Region2D& i) { ruvezRegion2Instrument(o, i); });
}

// ---- towards the request and result side ----

void RuvezBandLaneDetection::instrument2RuvezImageParam() {}

void RuvezBandLaneDetection::instrument2RuvezLane2D(Lane2D& out, InstLane2D in) {
    copyLaneFields(out, in);
}

void RuvezBandLaneDetection::instrument2RuvezBand2D(Band2D& out, InstBand2D in) {
    copyBandFields(out, in);
    // What the host divides by or takes logarithms of is floored; empty averages read as 0.
    out.band_s_y = floorTooSmall(in.band_s_y);
    out.density = cleanNan(in.density);
    out.local_bg_density = cleanNan(in.local_bg_density);
    out.global_bg_density = cleanNan(in.global_bg_density);
    out.rolling_bg_density = cleanNan(in.rolling_bg_density);
    out.wm = floorTooSmall(in.wm);
    out.r_quantity = floorTooSmall(in.r_quantity);
    out.global_bg_density_norm = floorTooSmall(in.global_bg_density_norm);
}

void RuvezBandLaneDetection::instrument2RuvezRegion2D() {}

void RuvezBandLaneDetection::instrument2RuvezRoi(ROI& out, InstROI in) {
    copyCorners(out, in);
}

void RuvezBandLaneDetection::instrument2ruvezBandLane2D(BandLane2D& out, InstBandLane2D in) {
    instrument2RuvezLane2D(out.lane, in.lane);
    convertGrowing(
        out.bands, in.bands, [](const InstBand2D&) { return Band2D(); },
        [this](Band2D& o, const InstBand2D& i) { instrument2RuvezBand2D(o, i); });
}

void RuvezBandLaneDetection::instrument2ruvezAnalysisObject(std::vector<ROI>& outFrames,
                                                            std::vector<std::vector<BandLane2D>>& outLanes,
                                                            std::vector<InstROI> frames,
                                                            std::vector<std::vector<InstBandLane2D>> lanes) {
    std::cout << "In instrument2ruvezAnalysisObject" << std::endl;
    // A frame that exists only on the detector side gets straight edges: the mid-points
    // of its top and bottom edges lie on them, so it is drawn as the plain rectangle.
    convertGrowing(
        outFrames, frames,
        [](const InstROI& f) {
            ROI r;
            r.x3 = r.x4 = static_cast<int>((static_cast<long long>(f.x1) + f.x2) / 2);
            r.y3 = f.y1;
            r.y4 = f.y2;
            return r;
        },
        [this](ROI& o, const InstROI& i) { instrument2RuvezRoi(o, i); });
    convertGrowing(
        outLanes, lanes, [](const std::vector<InstBandLane2D>&) { return std::vector<BandLane2D>(); },
        [this](std::vector<BandLane2D>& o, const std::vector<InstBandLane2D>& i) {
            convertGrowing(
                o, i, [](const InstBandLane2D&) { return BandLane2D(); },
                [this](BandLane2D& ol, const InstBandLane2D& il) { instrument2ruvezBandLane2D(ol, il); });
        });
    std::cout << "band lane done" << std::endl;
}

void RuvezBandLaneDetection::instrument2RuvezRegion(Region2D& out, InstRegion2D in) {
    copyRegionFields(out, in);
}

void RuvezBandLaneDetection::instrument2RuvezRegionList(std::vector<Region2D>& out, std::vector<InstRegion2D> in) {
    for (size_t i = 0; i < in.size(); ++i) instrument2RuvezRegion(out.at(i), in[i]);
}

void RuvezBandLaneDetection::resetDataForBandLaneAnalysis(std::vector<std::vector<InstBandLane2D>>& frames) {
    for (std::vector<InstBandLane2D>& lanes : frames)
        for (InstBandLane2D& lane : lanes)
            for (InstBand2D& band : lane.bands) {
                band.rolling_bg_volume = 0.0;
                band.rolling_bg_density = 0.0;
            }
}

}  // namespace ruvez_qxalgo
