// Molecular weights read off a calibration made from each frame's marker lane.
#include "ImageProcessing.h"
#include "Util.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <stdexcept>

namespace {

struct CalibrationPoint {
    float x = 0.0f;  // rf
    float y = 0.0f;  // weight
};

// Piecewise-linear interpolation between the calibration points (ascending x); outside
// them there is no extrapolation and the weight is -1. The arithmetic stays in float.
float weightForRf(const std::vector<CalibrationPoint>& p, double rf) {
    const float x = static_cast<float>(rf);
    const size_t m = p.size();
    if (m == 0 || x < p[0].x || x > p[m - 1].x) return -1.0f;
    for (size_t i = 1;; ++i) {
        if (i - 1 >= m - 1) return -1.0f;
        if (p[i - 1].x == x) return p[i - 1].y;
        if (p[i].x == x) return p[i].y;
        if (p[i - 1].x < x && x < p[i].x) {
            const float slope = (p[i].y - p[i - 1].y) / (p[i].x - p[i - 1].x);
            return slope * x + (p[i - 1].y - p[i - 1].x * slope);
        }
    }
}

bool inChannels(const std::vector<int>& channels, int channel) {
    return std::find(channels.begin(), channels.end(), channel) != channels.end();
}

}  // namespace

void ImageProcessing::runMWAnalysis(Frames& frames, std::vector<MwPara> paras, float threshold,
                                    std::vector<int> channels) {
    const std::clock_t start = std::clock();
    std::cout << "ImageProcessing::runMWAnalysis is started." << std::endl;
    if (frames.size() != paras.size())
        QX_THROW(-4, "ERROR in runMWAnalysis! image frame Number is Not Equal to MW Parameter Number");

    for (size_t k = 0; k < frames.size(); ++k) {
        const MwPara& para = paras[k];
        if (!para.has_marker) continue;
        std::vector<BandLane2D>& lanes = frames[k];
        if (para.marker_lane < 0 || static_cast<size_t>(para.marker_lane) >= lanes.size())
            QX_THROW(-7, "ERROR! Marker lane index is invalid");
        BandLane2D& marker = lanes[static_cast<size_t>(para.marker_lane)];

        // A channel listed twice selects its bands twice, as the list asks.
        std::vector<qxalgo::BandLaneDetection::Band2D> selection;
        for (const auto& band : marker.bands)
            for (int channel : channels)
                if (band.channel == channel && band.band_s_x > threshold) selection.push_back(band);
        // Stable, so equal rf values keep the lane's order on every run; a NaN rf sorts last.
        std::stable_sort(selection.begin(), selection.end(), [](const auto& a, const auto& b) {
            if (std::isnan(a.rf)) return false;
            return std::isnan(b.rf) || a.rf < b.rf;
        });
        if (selection.size() < 2) continue;

        const size_t n = std::min(selection.size(), para.marker_weights.size());
        std::vector<CalibrationPoint> points(n);
        for (size_t i = 0; i < n; ++i) {
            points[i].x = static_cast<float>(selection[i].rf);
            points[i].y = static_cast<float>(para.marker_weights[i]);
        }
        marker.lane.mw = true;
        if (n == 0) throw std::out_of_range("runMWAnalysis: the marker has no weights");

        const float limit = static_cast<float>(points[n - 1].x + 1e-05);
        for (auto& band : marker.bands)
            if (band.rf < limit && band.band_s_x > threshold && inChannels(channels, band.channel)) band.mw_b = true;

        if (para.marker_only == 0)
            for (BandLane2D& lane : lanes)
                for (auto& band : lane.bands) band.wm = static_cast<double>(weightForRf(points, band.rf));
    }

    std::cout << "ImageProcessing::runMWAnalysis is finished." << std::endl;
    std::cout << "Time taken: " << util::secondsSince(start) << std::endl;
}
