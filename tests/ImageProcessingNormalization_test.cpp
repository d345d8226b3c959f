#include "ImageProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

using Band = qxalgo::BandLaneDetection::Band2D;
using Lane = qxalgo::BandLaneDetection::BandLane2D;
using Frames = std::vector<std::vector<Lane>>;

namespace {

// The quantities that are normalised, with the field each one is written to.
const std::vector<std::pair<double Band::*, double Band::*>> kNormalised = {
    {&Band::volume, &Band::volume_norm},
    {&Band::density, &Band::density_norm},
    {&Band::local_bg_volume, &Band::local_bg_volume_norm},
    {&Band::local_bg_density, &Band::local_bg_density_norm},
    {&Band::global_bg_volume, &Band::global_bg_volume_norm},
    {&Band::global_bg_density, &Band::global_bg_density_norm},
    {&Band::rolling_bg_volume, &Band::rolling_bg_volume_norm},
    {&Band::rolling_bg_density, &Band::rolling_bg_density_norm},
    {&Band::lane_bg_volume, &Band::lane_bg_volume_norm},
    {&Band::lane_bg_density, &Band::lane_bg_density_norm},
};

Band bandWithQuantities(double base) {
    Band b;
    double v = base;
    for (const auto& f : kNormalised) b.*f.first = (v += 2.0);
    b.area = 11.0;
    b.wm = 3.0;
    b.a_quantity = 4.0;
    return b;
}

Frames twoLanes() {
    Lane a, b;
    a.bands = {bandWithQuantities(0.0), bandWithQuantities(100.0)};
    a.bands[0].volume = 10.0;
    a.bands[0].density = 6.0;
    b.bands = {bandWithQuantities(50.0)};
    b.bands[0].volume = 10.0;
    return {{a, b}};
}

void expectNothingNormalised(const Frames& frames) {
    for (const auto& f : frames)
        for (const auto& l : f)
            for (const auto& b : l.bands)
                for (const auto& fld : kNormalised) EXPECT_EQ(b.*fld.second, 0.0);
}

}  // namespace

TEST(ApplyNormalization, DividesEachLaneByItsFactor) {
    Frames frames = twoLanes();
    const Frames before = frames;
    ImageProcessing::applyNormalization(frames, {{2.0, 4.0}});
    EXPECT_EQ(frames[0][0].bands[0].volume_norm, 5.0);
    EXPECT_EQ(frames[0][0].bands[0].density_norm, 3.0);
    EXPECT_EQ(frames[0][1].bands[0].volume_norm, 2.5);
    const double factors[] = {2.0, 4.0};
    for (size_t l = 0; l < 2; ++l)
        for (size_t i = 0; i < frames[0][l].bands.size(); ++i) {
            const Band& got = frames[0][l].bands[i];
            const Band& was = before[0][l].bands[i];
            for (const auto& f : kNormalised) {
                EXPECT_EQ(got.*f.second, was.*f.first / factors[l]);
                EXPECT_EQ(got.*f.first, was.*f.first);
            }
            EXPECT_EQ(got.area, 11.0);
            EXPECT_EQ(got.wm, 3.0);
            EXPECT_EQ(got.a_quantity, 4.0);
        }
}

TEST(ApplyNormalization, RejectsFactorsThatAreNotFinitePositiveBeforeAnyChange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> bad[] = {
        {{0.0, 4.0}}, {{2.0, -1.0}}, {{2.0, nan}}, {{inf, 4.0}}, {{2.0, 4.0, 0.0}},  // beyond the lanes too
        {{2.0, 4.0, -inf}},
    };
    for (const auto& factors : bad) {
        Frames frames = twoLanes();
        try {
            ImageProcessing::applyNormalization(frames, factors);
            ADD_FAILURE() << "accepted " << factors[0].size() << " factors";
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -7);
            EXPECT_EQ(e.message, "norm factors should be greater than 0");
            EXPECT_EQ(e.function, "applyNormalization");
        }
        expectNothingNormalised(frames);
    }
}

TEST(ApplyNormalization, ABadFactorOfALaterFrameStopsTheFirstToo) {
    Frames frames = twoLanes();
    frames.push_back(twoLanes()[0]);
    EXPECT_THROW(ImageProcessing::applyNormalization(frames, {{2.0, 4.0}, {1.0, 0.0}}), qxalgo::Exception);
    expectNothingNormalised(frames);
}

TEST(ApplyNormalization, FrameCountMustMatch) {
    Frames frames = twoLanes();
    try {
        ImageProcessing::applyNormalization(frames, {{2.0, 4.0}, {1.0}});
        ADD_FAILURE();
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -7);
        EXPECT_EQ(e.message, "num of frames mismatch.");
        EXPECT_EQ(e.function, "applyNormalization");
    }
    expectNothingNormalised(frames);
}

TEST(ApplyNormalization, EmptyLanesStillNeedTheirFactor) {
    Frames frames = twoLanes();
    frames[0].push_back(Lane());  // lane 2 without bands
    ImageProcessing::applyNormalization(frames, {{2.0, 4.0, 8.0}});
    EXPECT_EQ(frames[0][0].bands[0].volume_norm, 5.0);

    Frames shortList = twoLanes();
    shortList[0].push_back(Lane());
    EXPECT_THROW(ImageProcessing::applyNormalization(shortList, {{2.0, 4.0}}), std::out_of_range);
    // The frame is written back only when all its lanes are done.
    expectNothingNormalised(shortList);
}

TEST(ApplyNormalization, EmptyFactorListOnlyWarnsUntilALaneNeedsIt) {
    Frames empty(1);
    ImageProcessing::applyNormalization(empty, {{}});
    EXPECT_TRUE(empty[0].empty());

    Frames frames = twoLanes();
    frames.insert(frames.begin(), std::vector<Lane>());
    ImageProcessing::applyNormalization(frames, {{}, {2.0, 4.0}});
    EXPECT_EQ(frames[1][1].bands[0].volume_norm, 2.5);

    Frames needs = twoLanes();
    EXPECT_THROW(ImageProcessing::applyNormalization(needs, {{}}), std::out_of_range);
}
