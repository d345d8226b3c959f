// Profile extrema, peak merging and edge-pair scoring of the detector.
#include "BandLaneDetectionImpl.h"
#include "BandLaneDetectionInternals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

using qxalgo::BandLaneDetectionImpl;
using qxalgo::BandLaneDetectionInternals;
using Peak = BandLaneDetectionImpl::Peak;
using Peak3 = BandLaneDetectionImpl::Peak3;
using Band_comp = BandLaneDetectionImpl::Band_comp;

namespace {

cv::Mat rowOf(const std::vector<float>& v) { return cv::Mat(v, true).reshape(1, 1); }
cv::Mat colOf(const std::vector<float>& v) { return cv::Mat(v, true); }

std::vector<std::pair<int, float>> peaksOf(const cv::Mat& profile) {
    std::vector<Peak> peaks;
    BandLaneDetectionImpl::extrema(profile, peaks);
    std::vector<std::pair<int, float>> out;
    for (const Peak& p : peaks) out.emplace_back(p.position, p.value);
    return out;
}

struct ExtremaCase {
    std::vector<float> profile;
    std::vector<std::pair<int, float>> expected;
};

}  // namespace

TEST(BandLaneDetectionProfile, ExtremaWorkedExamples) {
    const std::vector<ExtremaCase> cases = {
        {{0, 1, 2, 1, 0}, {{2, 1.0f}}},
        {{0, 1, 5, 1, 0, 3, 0}, {{2, 1.0f}, {5, 0.0f}}},
        {{0, 1, 0}, {}},
        {{0, 2, 2, 2, 0}, {}},
        {{0, 1, 1, 3, 3, 1, 0}, {{3, 1.0f}}},
        {{5, 4, 5, 4, 5}, {{2, 4.0f}}},
        {{2, 0, 1, 0, 2}, {{2, 0.0f}}},
        {{0, 4, 1, 2, 1, 4, 0}, {{1, 0.0f}, {3, 1.0f}, {5, 1.0f}}},
        {{3, 3, 3, 3}, {}},
        {{0, 1, 2, 3, 4}, {}},
        {{4, 3, 2, 1, 0}, {}},
        {{7}, {}},
        {{1, 2}, {}},
        {{}, {}},
    };
    for (const ExtremaCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.profile));
        if (c.profile.empty()) {
            EXPECT_TRUE(peaksOf(cv::Mat()).empty());
            continue;
        }
        EXPECT_EQ(peaksOf(rowOf(c.profile)), c.expected);
        EXPECT_EQ(peaksOf(colOf(c.profile)), c.expected) << "a column gives what a row gives";
    }
}

TEST(BandLaneDetectionProfile, ExtremaDropsBumpsAtMostOneThousandthOfTheRange) {
    // [0, p, 1000, 0]: one maximum at 2 carrying p, bracketed by the two end samples, so its
    // prominence is p against a range of 1000 (limit 1.0).
    EXPECT_TRUE(peaksOf(rowOf({0.0f, 1.0f, 1000.0f, 0.0f})).empty());
    EXPECT_EQ(peaksOf(rowOf({0.0f, 1.01f, 1000.0f, 0.0f})), (std::vector<std::pair<int, float>>{{2, 1.01f}}));
}

TEST(BandLaneDetectionProfile, ExtremaTreatsTinyStepsAsFlat) {
    // One float step (6e-8) at 0.5 is below the 1e-07 change limit: the top is one flat run,
    // reported at its first sample with the sample before it.
    const float top = std::nextafter(0.5f, 1.0f);
    const std::vector<float> v{0.0f, 0.25f, 0.5f, top, 0.5f, 0.25f, 0.0f};
    EXPECT_EQ(peaksOf(rowOf(v)), (std::vector<std::pair<int, float>>{{2, 0.25f}}));
}

TEST(BandLaneDetectionProfile, ExtremaIgnoresMatricesAndKeepsEarlierEntries) {
    cv::Mat square = (cv::Mat_<float>(2, 2) << 0, 1, 1, 0);
    EXPECT_TRUE(peaksOf(square).empty());

    std::vector<Peak> peaks(1);
    peaks[0].position = 99;
    peaks[0].value = 7.0f;
    BandLaneDetectionImpl::extrema(rowOf({0, 1, 2, 1, 0}), peaks);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_EQ(peaks[0].position, 99);
    EXPECT_EQ(peaks[1].position, 2);
}

TEST(BandLaneDetectionProfile, ExtremaSkipsNotANumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Peak> peaks;
    BandLaneDetectionImpl::extrema(rowOf({nan, nan, nan}), peaks);
    EXPECT_TRUE(peaks.empty());
}

TEST(BandLaneDetectionProfile, ExtremaAgreesWithABruteForceReferenceOnSmoothProfiles) {
    // For profiles without plateaus, a maximum is a strict local maximum i; extrema reports
    // it at i with the value of sample i-1. Compare on a deterministic family of curves.
    for (int seed = 1; seed <= 20; ++seed) {
        const int n = 200;
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i)
            v[i] = static_cast<float>(std::sin(i * 0.05 * seed) + 0.5 * std::sin(i * 0.37 + seed));
        bool plateau = false;
        for (int i = 0; i + 1 < n; ++i) plateau = plateau || std::fabs(v[i] - v[i + 1]) <= 1e-6f;
        if (plateau) continue;
        std::vector<std::pair<int, float>> expected;
        const float range = *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
        // Minima around each maximum: nearest local minima (or ends), as sample values.
        for (int i = 1; i + 1 < n; ++i) {
            if (!(v[i] > v[i - 1] && v[i] > v[i + 1])) continue;
            int l = i - 1;
            while (l > 0 && v[l - 1] < v[l]) --l;
            int r = i + 1;
            while (r < n - 1 && v[r + 1] < v[r]) ++r;
            // Every turn is recorded at the sample before it; an end of the profile that
            // brackets a maximum counts with its own sample.
            const float vm = v[i - 1];
            const float vl = (l == 0) ? v[0] : v[l - 1];
            const float vr = (r == n - 1) ? v[n - 1] : v[r - 1];
            const float p = (std::fabs(vl - vm) + std::fabs(vr - vm)) / 2.0f;
            if (static_cast<double>(p) > 0.001 * range) expected.emplace_back(i, vm);
        }
        SCOPED_TRACE(seed);
        EXPECT_EQ(peaksOf(rowOf(v)), expected);
    }
}

TEST(BandLaneDetectionProfile, Peak3MergeOrdersByPosition) {
    std::vector<Peak3> merged = {{5, 1.0f, +1}, {2, 1.0f, +1}, {9, 1.0f, +1}, {3, 1.0f, -1}, {7, 1.0f, -1}};
    std::sort(merged.begin(), merged.end(), BandLaneDetectionImpl::sortPeak3BasedPosition());
    std::vector<int> positions;
    for (const Peak3& p : merged) positions.push_back(p.position);
    EXPECT_EQ(positions, (std::vector<int>{2, 3, 5, 7, 9}));
    EXPECT_FALSE(BandLaneDetectionImpl::sortPeak3BasedPosition()({4, 0.0f, 1}, {4, 0.0f, -1}));
}

// Worked by hand: the top profile peaks at 2 and 8, each peak carrying the sample just
// before it (2 and 3); the bottom profile peaks at 5 with 1 before it.
TEST(BandLaneDetectionProfile, EdgePeaksMergeTaggedAndInPositionOrder) {
    const std::vector<float> top = {0, 2, 6, 0, 0, 0, 0, 3, 9, 0, 0, 0};
    const std::vector<float> bottom = {0, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0, 0};
    const std::vector<std::tuple<int, float, int>> expected = {{2, 2.0f, 1}, {5, 1.0f, -1}, {8, 3.0f, 1}};
    for (const bool asColumns : {false, true}) {
        const cv::Mat t = asColumns ? colOf(top) : rowOf(top);
        const cv::Mat b = asColumns ? colOf(bottom) : rowOf(bottom);
        std::vector<std::tuple<int, float, int>> got;
        for (const Peak3& p : BandLaneDetectionImpl::mergedEdgePeaks(t, b)) got.emplace_back(p.position, p.value, p.kind);
        EXPECT_EQ(got, expected) << asColumns;
    }
    EXPECT_TRUE(BandLaneDetectionImpl::mergedEdgePeaks(cv::Mat(), rowOf(top)).size() == 2u);
    EXPECT_TRUE(BandLaneDetectionImpl::mergedEdgePeaks(rowOf(bottom), cv::Mat(3, 3, CV_32F)).size() == 1u);
}

// A 3 x 3 erosion: a lone pixel or a line one pixel thin goes, a 3 x 3 block keeps its centre,
// and the image's edge does not eat into an edge that touches it.
TEST(BandLaneDetectionProfile, ErosionOfLonePixels) {
    cv::Mat_<float> img(7, 7, 0.0f);
    img(1, 1) = 9.0f;                                   // lone pixel
    for (int y = 0; y < 7; ++y) img(y, 5) = 4.0f;       // thin line
    for (int y = 2; y < 5; ++y)
        for (int x = 1; x < 4; ++x) img(y, x) = 2.0f;   // block, centre (3, 2)
    img(3, 2) = 7.0f;
    const cv::Mat_<float> out = BandLaneDetectionInternals::erodeLonePixels(img);
    ASSERT_EQ(out.size(), img.size());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(out(y, x), (y == 3 && x == 2) ? 2.0f : 0.0f) << y << "," << x;

    const cv::Mat_<float> full(4, 5, 3.0f);
    const cv::Mat_<float> kept = BandLaneDetectionInternals::erodeLonePixels(full);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(kept(y, x), 3.0f);
}

namespace {

struct ScoreCase {
    int L, R;
    double a, b, p;
    int c;
    float w;
    double expected;  // 0 means rejected
};

float scoreOf(const ScoreCase& s) {
    Band_comp bc;
    bc.left = s.L;
    bc.right = s.R;
    bc.left_strength = s.a;
    bc.right_strength = s.b;
    bc.ref_strength = s.p;
    bc.center = s.c;
    bc.width = s.w;
    bc.pscore = -5.0f;
    bc.computePScore();
    return bc.pscore;
}

}  // namespace

TEST(BandLaneDetectionProfile, PScoreWorkedExamples) {
    const std::vector<ScoreCase> cases = {
        {10, 30, 1.0, 1.0, 1.0, 20, 20, 2.0},
        {10, 30, 1.0, 1.0, 1.0, 25, 20, 2.0 * std::exp(-0.5)},  // 1.2130613
        {10, 30, 0.5, 1.0, 0.75, 20, 20, 1.5},
        {10, 30, 1.0, 1.0, 20.0, 20, 20, 0.1904762},
        {10, 30, 1.0, 1.0, 25.0, 20, 20, 0.0},
        {10, 21, 1.0, 1.0, 1.0, 15, 20, 0.0},
        {10, 44, 1.0, 1.0, 1.0, 27, 20, 0.8337240},
        {10, 45, 1.0, 1.0, 1.0, 27, 20, 0.0},
        {10, 30, 1.0, 1.0, 1.0, 11, 20, 0.8131393},
        {10, 30, 1.0, 1.0, 1.0, 10, 20, 0.0},
        {10, 30, 0.3, 1.0, 1.0, 20, 20, 0.0},
        {10, 30, 0.33, 1.0, 1.0, 20, 20, -1.0},  // exactly 0.33 passes: positive
        {30, 30, 1.0, 1.0, 1.0, 30, 20, 0.0},
        {30, 10, 1.0, 1.0, 1.0, 20, 20, 0.0},
        {10, 30, 0.0, 0.0, 0.0, 20, 20, 0.0},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.L << ", " << c.R << ", " << c.a << ", " << c.b << ", " << c.p
                                          << ", " << c.c << ", " << c.w << ")");
        const float got = scoreOf(c);
        if (c.expected < 0) {
            EXPECT_GT(got, 0.0f);
        } else if (c.expected == 0.0) {
            EXPECT_FALSE(got > 0.0f) << got;
        } else {
            EXPECT_NEAR(got, c.expected, 5e-7);
        }
    }
}

TEST(BandLaneDetectionProfile, PScoreIsAFloatOfTheDoubleProduct) {
    // Independent evaluation of the four terms for an off-centre, off-width, unbalanced pair.
    ScoreCase c{12, 35, 0.8, 1.1, 0.9, 22, 19.0f, 0};
    const double s = c.a + c.b, h = s * 0.5;
    const double expected = (1.0 - std::fabs(h - c.p) / (h + c.p)) * s *
                            std::exp(-std::fabs(23.0 - 19.0) / (0.8 * 19.0)) *
                            std::exp(-std::fabs(23.5 - 22.0) / (0.5 * 19.0));
    EXPECT_EQ(scoreOf(c), static_cast<float>(expected));
}

TEST(BandLaneDetectionProfile, SortBandCompPutsTheBestFirst) {
    std::vector<Band_comp> v(3);
    v[0].pscore = 0.5f;
    v[1].pscore = 2.0f;
    v[2].pscore = 1.0f;
    std::sort(v.begin(), v.end(), BandLaneDetectionImpl::sortBandCompBasedPScore());
    EXPECT_EQ(v[0].pscore, 2.0f);
    EXPECT_EQ(v[1].pscore, 1.0f);
    EXPECT_EQ(v[2].pscore, 0.5f);
}
