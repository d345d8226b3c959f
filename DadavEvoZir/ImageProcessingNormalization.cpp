// Total-protein normalisation: factors per lane measured on one channel, and their
// application to the bands' normalised fields.
#include "ImageProcessing.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>

void ImageProcessing::applyNormalization(Frames& frames, const Table& normFactors) {
    std::cout << "In applyNormalization()." << std::endl;
    const std::clock_t start = std::clock();
    std::cout << "allBandlanes.size() = " << frames.size() << std::endl;
    std::cout << "allNormFactor.size() = " << normFactors.size() << std::endl;
    if (frames.size() != normFactors.size()) QX_THROW(-7, "num of frames mismatch.");

    // Every factor is checked before any band changes, also those beyond a frame's
    // lanes. A factor that is not a finite positive number would spread NaN or infinity
    // into every normalised value of its lane.
    for (const std::vector<double>& factors : normFactors) {
        if (factors.empty()) {
            std::cout << "Warning: empty frame" << std::endl;
            continue;
        }
        for (double f : factors)
            if (!(std::isfinite(f) && f > 0.0)) QX_THROW(-7, "norm factors should be greater than 0");
    }

    for (size_t k = 0; k < frames.size(); ++k) {
        std::cout << "Normalizing frame " << k << std::endl;
        if (frames[k].empty()) {
            std::cout << "Warning: frame " << k << " is an empty frame" << std::endl;
            continue;
        }
        std::vector<BandLane2D> lanes = frames[k];
        for (size_t l = 0; l < lanes.size(); ++l) {
            const double factor = normFactors[k].at(l);
            std::cout << "lane_" << l << ", factor = " << factor << std::endl;
            if (lanes[l].bands.empty()) {
                std::cout << "Warning: lane " << l << " is an empty lane and skipped normalization." << std::endl;
                continue;
            }
            for (qxalgo::BandLaneDetection::Band2D& b : lanes[l].bands) {
                b.volume_norm = b.volume / factor;
                b.density_norm = b.density / factor;
                b.local_bg_volume_norm = b.local_bg_volume / factor;
                b.local_bg_density_norm = b.local_bg_density / factor;
                b.global_bg_volume_norm = b.global_bg_volume / factor;
                b.global_bg_density_norm = b.global_bg_density / factor;
                b.rolling_bg_volume_norm = b.rolling_bg_volume / factor;
                b.rolling_bg_density_norm = b.rolling_bg_density / factor;
                b.lane_bg_volume_norm = b.lane_bg_volume / factor;
                b.lane_bg_density_norm = b.lane_bg_density / factor;
            }
        }
        frames[k] = lanes;
    }

    std::cout << "Out applyNormalization()." << std::endl;
    std::cout << "Time taken: " << static_cast<double>(std::clock() - start) / 1000000.0 << std::endl;
}
