// The rolling-ball lane background: profiles, baselines and their subtraction.
#include "RuvezAnalysis.h"

#include "DetectorFixtures.h"
#include "Exception.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <stdexcept>
#include <vector>

namespace rb = rollingball;
using BandLane2D = qxalgo::BandLaneDetection::BandLane2D;
using PointSt = rb::PointSt;

namespace {

using testsupport::lane;

std::vector<double> profileOf(const cv::Mat& image, const BandLane2D& l) {
    std::vector<double> p;
    rb::extractOneLane(image, l, p);
    return p;
}

std::vector<double> baselineOf(const std::vector<double>& p, int r) {
    std::vector<std::vector<double>> out;
    rb::findBaseLine(out, {p}, r);
    return out.at(0);
}

std::vector<double> withoutLast(std::vector<double> p) {
    p.pop_back();
    return p;
}

// The peak of the classic example: 10 x 20, then 40, 80, 120, 80, 40, then 10 x 20.
std::vector<double> peakProfile() {
    std::vector<double> p(10, 20.0);
    for (double v : {40.0, 80.0, 120.0, 80.0, 40.0}) p.push_back(v);
    p.insert(p.end(), 10, 20.0);
    return p;
}

// ---- a slow, literal baseline: every segment of the profile is visited ----
namespace slow {

double round2(double x, int n) {
    double f = 1.0;
    for (int i = 0; i < n; ++i) f *= 10.0;
    return std::round(x * f) / f;
}

void roots(double h, double k, double r, double m, double c, PointSt& lo, PointSt& hi) {
    const double qa = m * m + 1.0;
    const double qb = 2.0 * (m * c - h - k * m);
    const double qc = c * c + k * k + h * h - r * r - 2.0 * k * c;
    const double s = std::sqrt(qb * qb - 4.0 * qa * qc);
    PointSt a{(-qb + s) / (2.0 * qa), 0.0};
    a.y = m * a.x + c;
    PointSt b{(-qb - s) / (2.0 * qa), 0.0};
    b.y = m * b.x + c;
    if (b.x >= a.x) {
        lo = a;
        hi = b;
    } else {
        lo = b;
        hi = a;
    }
}

bool touches(const std::vector<double>& p, PointSt c, int r, int idx) {
    const int n = static_cast<int>(p.size());
    if (n == 1) return true;
    for (int j = 0; j + 1 < n; ++j) {
        if (std::abs(idx - j) >= 2 * r) continue;
        const double hx = static_cast<double>(static_cast<int>(c.x));
        const double d = p[j + 1] - p[j];
        PointSt q0, q1;
        roots(hx, c.y, r, d, p[j] - d * j, q0, q1);
        const bool numbers = !std::isnan(q0.x) && !std::isnan(q0.y) && !std::isnan(q1.x) && !std::isnan(q1.y);
        const bool inside = r > std::sqrt((c.y - p[j]) * (c.y - p[j]) + (c.x - j) * (c.x - j));
        const bool within = q0.x >= j && q1.x <= j + 1;
        if (numbers && j != idx && (inside || within)) return false;
    }
    return true;
}

std::vector<double> baseline(const std::vector<double>& p, int r) {
    std::vector<double> b{p[0]};
    int last = 0;
    for (int i = 1; i + 1 < static_cast<int>(p.size()); ++i) {
        const double prev = p[i - 1], cur = p[i], next = p[i + 1];
        const double dist = round2(std::fabs((i + 1.0) * prev + (next - prev) * i - 2.0 * cur - (i - 1.0) * next) /
                                       std::sqrt(4.0 + (next - prev) * (next - prev)),
                                   1);
        const double slope = (next - prev) * 0.5;
        const double m = (slope == 0.0 || dist > 0.1) ? -100.0 : -1.0 / slope;
        PointSt q0, q1;
        roots(i, cur, r, m, cur - i * m, q0, q1);
        const PointSt centre = q1.y < q0.y ? q1 : q0;
        if (!touches(p, centre, r, i)) continue;
        while (static_cast<int>(b.size()) < i) b.push_back(0.0);
        b.push_back(cur);
        if (last + 1 < i) {
            const double step = (b[i] - b[last]) / (i - last);
            for (int k = last + 1; k < i; ++k) b[k] = std::min(p[k], round2(b[last] + (k - last) * step, 2));
        }
        last = i;
    }
    return b;
}

}  // namespace slow

// A lane profile as gels give them: a sloped, slightly curved background, noise and a
// few Gaussian bands, in 8-bit units rounded to two decimals.
std::vector<double> gelProfile(int n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.5);
    std::vector<double> p(n);
    const int bands = 2 + static_cast<int>(unit(gen) * 5);
    std::vector<double> centre(bands), height(bands), sigma(bands);
    for (int b = 0; b < bands; ++b) {
        centre[b] = unit(gen) * n;
        height[b] = 10 + unit(gen) * 120;
        sigma[b] = 1.5 + unit(gen) * 6;
    }
    for (int i = 0; i < n; ++i) {
        double v = 15 + 30.0 * i / n + 10 * std::sin(i * 0.01) + noise(gen);
        for (int b = 0; b < bands; ++b) v += height[b] * std::exp(-0.5 * std::pow((i - centre[b]) / sigma[b], 2));
        p[i] = std::round(std::max(0.0, v) * 100.0) / 100.0;
    }
    return p;
}

}  // namespace

// ---- small functions ----

TEST(RollingBallHelpers, DecimalRoundHalvesAwayFromZero) {
    struct Case {
        double x;
        int n;
        double want;
    };
    const Case cases[] = {{2.5, 0, 3.0},   {-2.5, 0, -3.0},   {1.25, 1, 1.3},  {-1.25, 1, -1.3},
                          {3.14159, 2, 3.14}, {0.125, 2, 0.13}, {7.0, 2, 7.0},   {0.04, 1, 0.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(rb::decimalRound(c.x, c.n), c.want) << c.x << " " << c.n;
}

TEST(RollingBallHelpers, DistanceFromLineIsThePerpendicularDistanceToTheChord) {
    struct Case {
        double prev, cur, next, x;
    };
    const Case cases[] = {{0, 0, 0, 5}, {0, 1, 0, 5}, {10, 20, 30, 7}, {10, 25, 30, 7}, {50, 3, -8, 200}, {1, 1, 9, 1}};
    for (const Case& c : cases) {
        // Independent truth: |cross((b - a), (p - a))| / |b - a| for a = (x-1, prev), b = (x+1, next).
        const double ax = c.x - 1, ay = c.prev, bx = c.x + 1, by = c.next;
        const double cross = (bx - ax) * (c.cur - ay) - (by - ay) * (c.x - ax);
        const double want = std::fabs(cross) / std::hypot(bx - ax, by - ay);
        EXPECT_NEAR(rb::distanceFromLine(c.prev, c.cur, c.next, c.x), want, 1e-9);
    }
}

TEST(RollingBallHelpers, PointSlopeInterceptPutsThePointOnTheLine) {
    for (double m : {-100.0, -0.5, 0.0, 3.0})
        for (int x : {0, 7, 1500}) {
            const double c = rb::pointSlopeLineEquation(42.5, x, m);
            EXPECT_NEAR(m * x + c, 42.5, 1e-9);
        }
}

TEST(RollingBallHelpers, QuadRootsLieOnTheCircleAndTheLineInAscendingX) {
    struct Case {
        int h;
        double k;
        int r;
        double m, c;
    };
    const Case cases[] = {{0, 0, 5, 0, 0}, {10, 20, 30, -100, 1000}, {3, -2, 1, 1, -5}, {100, 50, 100000, 0.5, 0}};
    for (const Case& c : cases) {
        const std::vector<PointSt> q = rb::quadRoots(c.h, c.k, c.r, c.m, c.c);
        ASSERT_EQ(q.size(), 2u);
        EXPECT_LE(q[0].x, q[1].x);
        for (const PointSt& p : q) {
            EXPECT_NEAR(p.y, c.m * p.x + c.c, 1e-6 * std::max(1.0, std::fabs(p.y)));
            EXPECT_NEAR(std::hypot(p.x - c.h, p.y - c.k), c.r, 1e-6 * c.r);
        }
    }
    // A line that misses the circle gives coordinates that are not numbers.
    const std::vector<PointSt> miss = rb::quadRoots(0, 0, 1, 0, 5);
    ASSERT_EQ(miss.size(), 2u);
    EXPECT_TRUE(std::isnan(miss[0].x) && std::isnan(miss[1].y));
}

TEST(RollingBallHelpers, LowestPointIsTheFirstWithTheSmallestY) {
    EXPECT_EQ(rb::getLowestPoint({{1, 5}, {2, -3}, {3, 4}}).x, 2);
    EXPECT_EQ(rb::getLowestPoint({{1, 2}, {2, 2}}).x, 1);
    EXPECT_EQ(rb::getLowestPoint({{7, 9}}).x, 7);
    EXPECT_THROW(rb::getLowestPoint({}), std::out_of_range);
}

TEST(RollingBallHelpers, LaneHalfWidths) {
    struct Case {
        int width, left, right;
    };
    const Case cases[] = {{10, 4, 5}, {11, 4, 5}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {0, -1, 0}};
    for (const Case& c : cases) {
        int left = 99, right = 99;
        rb::getLeftRightLaneWidth(lane(0, 0, 0, 10, c.width), left, right);
        EXPECT_EQ(left, c.left) << c.width;
        EXPECT_EQ(right, c.right) << c.width;
    }
}

TEST(RollingBallHelpers, LinearInterpolationIsTheRoundedChordNeverAboveTheProfile) {
    const std::vector<double> profile{10, 50, 50, 12, 50, 50, 40};
    std::vector<double> base{10, 0, 0, 0, 0, 0, 40};
    rb::linearInterpolate(0, 6, base, profile);
    // The chord from 10 to 40 over 6 steps is 10 + 5k; index 3 dips to 12.
    const std::vector<double> want{10, 15, 20, 12, 30, 35, 40};
    EXPECT_EQ(base, want);

    std::vector<double> thirds{0, 0, 0, 1};
    rb::linearInterpolate(0, 3, thirds, {9, 9, 9, 9});
    EXPECT_DOUBLE_EQ(thirds[1], 0.33);
    EXPECT_DOUBLE_EQ(thirds[2], 0.67);

    std::vector<double> untouched{1, 2, 3};
    rb::linearInterpolate(1, 2, untouched, {9, 9, 9});
    rb::linearInterpolate(2, 1, untouched, {9, 9, 9});
    EXPECT_EQ(untouched, (std::vector<double>{1, 2, 3}));
    EXPECT_THROW(rb::linearInterpolate(0, 3, untouched, {9, 9, 9, 9}), std::out_of_range);
    EXPECT_THROW(rb::linearInterpolate(3, 1, untouched, {9, 9, 9, 9}), std::out_of_range);
}

// ---- profiles ----

TEST(RollingBallProfile, AveragesTheLaneColumnsOfEachRow) {
    // Every pixel holds its column index: a row mean is the mean of the columns taken.
    cv::Mat image(6, 40, CV_8U);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) image.at<unsigned char>(y, x) = static_cast<unsigned char>(x);

    // Width 10: columns 16..25 around centre 20, mean 20.5.
    EXPECT_EQ(profileOf(image, lane(20, 0, 20, 5, 10)), std::vector<double>(6, 20.5));
    // Width 1: the centre column alone.
    EXPECT_EQ(profileOf(image, lane(20, 0, 20, 5, 1)), std::vector<double>(6, 20.0));
    // Odd widths take one column less: width 11 is columns 16..25 too.
    EXPECT_EQ(profileOf(image, lane(20, 0, 20, 5, 11)), std::vector<double>(6, 20.5));
    // Means are rounded to two decimals: one lit pixel among 6 columns gives 0.17.
    cv::Mat dot = cv::Mat::zeros(1, 10, CV_8U);
    dot.at<unsigned char>(0, 2) = 1;
    EXPECT_EQ(profileOf(dot, lane(2, 0, 2, 0, 6)), std::vector<double>{0.17});
}

TEST(RollingBallProfile, ColumnsOutsideTheImageAddNothingButStillCount) {
    cv::Mat image(2, 40, CV_8U);
    for (int x = 0; x < image.cols; ++x) image.col(x).setTo(x);
    // Right edge: centre 37, width 10 wants columns 33..42; 33..39 exist and sum to 252.
    EXPECT_EQ(profileOf(image, lane(37, 0, 37, 1, 10)), std::vector<double>(2, 25.2));
    // Left edge: centre 1 wants columns -3..6; 0..6 sum to 21.
    EXPECT_EQ(profileOf(image, lane(1, 0, 1, 1, 10)), std::vector<double>(2, 2.1));
    // A lane entirely left of the image.
    EXPECT_EQ(profileOf(image, lane(-50, 0, -50, 1, 10)), std::vector<double>(2, 0.0));
}

TEST(RollingBallProfile, RowsOutsideTheImageGiveZeroEntries) {
    cv::Mat image(4, 10, CV_8U, cv::Scalar(7));
    const std::vector<double> p = profileOf(image, lane(5, -2, 5, 5, 1));
    EXPECT_EQ(p, (std::vector<double>{0, 0, 7, 7, 7, 7, 0, 0}));
}

TEST(RollingBallProfile, CentreFollowsTheLaneLineRoundingHalvesAwayFromZero) {
    // Pixel value = column: a width-1 lane reads its centre column. From (10, 0) to (13, 6)
    // the exact centres are 10 + k/2; halves round away from zero.
    cv::Mat image(7, 30, CV_8U);
    for (int x = 0; x < image.cols; ++x) image.col(x).setTo(x);
    EXPECT_EQ(profileOf(image, lane(10, 0, 13, 6, 1)), (std::vector<double>{10, 11, 11, 12, 12, 13, 13}));
    // Leaning left.
    EXPECT_EQ(profileOf(image, lane(13, 0, 10, 6, 1)), (std::vector<double>{13, 13, 12, 12, 11, 11, 10}));
}

TEST(RollingBallProfile, DegenerateLanes) {
    cv::Mat image(5, 10, CV_8U);
    for (int x = 0; x < image.cols; ++x) image.col(x).setTo(x);
    // Upside-down lane: nothing appended.
    EXPECT_TRUE(profileOf(image, lane(5, 4, 5, 1, 3)).empty());
    // One-row lane: vertical at x1.
    EXPECT_EQ(profileOf(image, lane(6, 2, 9, 2, 1)), std::vector<double>{6});
    // Width 0 averages no column: the entries are not numbers, and nothing is read.
    const std::vector<double> none = profileOf(image, lane(5, 0, 5, 1, 0));
    ASSERT_EQ(none.size(), 2u);
    EXPECT_TRUE(std::isnan(none[0]));
    // Extreme coordinates do not overflow.
    EXPECT_EQ(profileOf(image, lane(std::numeric_limits<int>::min(), 0, std::numeric_limits<int>::max(), 4, 3)).size(),
              5u);
}

TEST(RollingBallProfile, ExtractLanesAppendsOneProfilePerLane) {
    cv::Mat image(3, 10, CV_8U, cv::Scalar(4));
    std::vector<std::vector<double>> profiles{{1.0}};
    rb::extractLanes(image, {lane(2, 0, 2, 2, 1), lane(5, 2, 5, 0, 1), lane(7, 1, 7, 2, 3)}, profiles);
    ASSERT_EQ(profiles.size(), 4u);
    EXPECT_EQ(profiles[0], std::vector<double>{1.0});
    EXPECT_EQ(profiles[1], std::vector<double>(3, 4.0));
    EXPECT_TRUE(profiles[2].empty());
    EXPECT_EQ(profiles[3], std::vector<double>(2, 4.0));
}

// ---- baselines ----

TEST(RollingBallBaseline, ShortProfilesKeepOnlyTheFirstValue) {
    EXPECT_EQ(baselineOf({12.5}, 30), std::vector<double>{12.5});
    EXPECT_EQ(baselineOf({12.5, 40}, 30), std::vector<double>{12.5});
    std::vector<std::vector<double>> out;
    EXPECT_THROW(rb::findBaseLine(out, {std::vector<double>{}}, 30), std::out_of_range);
}

TEST(RollingBallBaseline, FlatProfilesAndRampsAreTheirOwnBaseline) {
    struct Case {
        double start, slope;
        int n, r;
    };
    const Case cases[] = {{20, 0, 40, 30},    {20, 0, 40, 1},      {0, 0, 10, 30},       {10, 1, 60, 30},
                          {10, 2, 60, 5},     {200, -1, 80, 30},   {10, 0.37, 80, 30},   {200, -2.5, 70, 100},
                          {5, 0.05, 200, 30}, {0, 7, 30, 10}};
    for (const Case& c : cases) {
        std::vector<double> p(c.n);
        for (int i = 0; i < c.n; ++i) p[i] = rb::decimalRound(c.start + c.slope * i, 2);
        EXPECT_EQ(baselineOf(p, c.r), withoutLast(p)) << c.start << " + " << c.slope << " i, r " << c.r;
    }
}

TEST(RollingBallBaseline, ABallTooLargeForAPeakBridgesItAndASmallOneFollowsIt) {
    const std::vector<double> p = peakProfile();
    EXPECT_EQ(baselineOf(p, 30), std::vector<double>(24, 20.0));
    EXPECT_EQ(baselineOf(p, 10), withoutLast(p));
}

// Geometry alone says where a ball of radius r, pushed up from below, touches a curve: a
// valley everywhere (the curve bends away from the ball), a crest with a radius of
// curvature of at least r everywhere, and a sharper crest only at its foot, the ball
// bridging it along the chord.
TEST(RollingBallBaseline, ValleysAndGentleCrestsTouchEverywhereASharpCrestIsBridged) {
    auto parabola = [](int n, double a, double level) {
        std::vector<double> p(n);
        const double c = (n - 1) / 2.0;
        for (int i = 0; i < n; ++i) p[i] = rb::decimalRound(level + a * (i - c) * (i - c), 2);
        return p;
    };
    struct Case {
        const char* name;
        std::vector<double> profile;
        int r;
    };
    const Case touching[] = {
        {"valley, a = 0.5", parabola(41, 0.5, 10.0), 30},
        {"valley, a = 4", parabola(41, 4.0, 10.0), 5},
        {"V", [] {
             std::vector<double> p;
             for (int i = -15; i <= 15; ++i) p.push_back(100.0 + 6.0 * std::abs(i));
             return p;
         }(), 30},
        // Curvature radius 1 / (2 * 0.002) = 250 at the top, larger towards the sides.
        {"crest of curvature radius 250", parabola(41, -0.002, 100.0), 30},
    };
    for (const Case& c : touching) EXPECT_EQ(baselineOf(c.profile, c.r), withoutLast(c.profile)) << c.name;

    // A crest of curvature radius 1 / (2 * 0.05) = 10 rising 5 above flat feet at 50: a
    // ball of 5 follows it, a ball of 30 touches only the feet and bridges it at 50. The
    // touch test works on the sampled polyline, so the small ball may skip a point of the
    // crest; the chord over it stays within a tenth.
    std::vector<double> crest(8, 50.0);
    for (double v : parabola(21, -0.05, 55.0)) crest.push_back(v);
    crest.insert(crest.end(), 8, 50.0);
    const std::vector<double> small = baselineOf(crest, 5);
    ASSERT_EQ(small.size(), crest.size() - 1);
    for (std::size_t i = 0; i < small.size(); ++i) {
        EXPECT_LE(small[i], crest[i]) << i;
        EXPECT_GE(small[i], crest[i] - 0.1) << i;
    }
    EXPECT_EQ(baselineOf(crest, 30), std::vector<double>(crest.size() - 1, 50.0));
}

TEST(RollingBallBaseline, ARadiusOfZeroOrLessTouchesEverywhere) {
    const std::vector<double> p = peakProfile();
    for (int r : {0, -1, -30, std::numeric_limits<int>::min()}) EXPECT_EQ(baselineOf(p, r), withoutLast(p)) << r;
}

TEST(RollingBallBaseline, HugeRadiiDoNotOverflow) {
    const std::vector<double> p = gelProfile(120, 3);
    for (int r : {100000, std::numeric_limits<int>::max()}) {
        const std::vector<double> b = baselineOf(p, r);
        ASSERT_FALSE(b.empty());
        for (std::size_t i = 0; i < b.size(); ++i) EXPECT_LE(b[i], p[i]);
    }
}

TEST(RollingBallBaseline, ProfilesThatAreNotNumbersDoNotCrash) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> p(8, nan);
    // A lane of width 0 averages no column: every entry of its profile is not a number,
    // and so is every entry of its baseline (never a made-up level).
    for (int r : {0, 30}) {
        const std::vector<double> b = baselineOf(p, r);
        ASSERT_EQ(b.size(), 7u) << r;
        for (std::size_t i = 0; i < b.size(); ++i) EXPECT_TRUE(std::isnan(b[i])) << r << " at " << i;
    }
    // One entry that is not a number on a flat profile stays where it is; the flat level
    // around it is kept.
    std::vector<double> flat(12, 20.0);
    flat[5] = nan;
    for (int r : {0, 3, 30}) {
        const std::vector<double> b = baselineOf(flat, r);
        ASSERT_EQ(b.size(), 11u) << r;
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (i == 5)
                EXPECT_TRUE(std::isnan(b[i])) << r;
            else
                EXPECT_EQ(b[i], 20.0) << r << " at " << i;
        }
    }
}

TEST(RollingBallBaseline, AppendsToTheOutputList) {
    std::vector<std::vector<double>> out{{99.0}};
    rb::findBaseLine(out, {{1, 1, 1}, {5}}, 30);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], std::vector<double>{99.0});
    EXPECT_EQ(out[1], (std::vector<double>{1, 1}));
    EXPECT_EQ(out[2], std::vector<double>{5});
}

TEST(RollingBallBaseline, MatchesASlowReferenceThatVisitsEverySegment) {
    int compared = 0;
    for (std::uint32_t seed = 1; seed <= 12; ++seed)
        for (int r : {1, 2, 3, 7, 15, 30, 50}) {
            const std::vector<double> p = gelProfile(160 + 20 * static_cast<int>(seed), seed);
            const std::vector<double> want = slow::baseline(p, r);
            ASSERT_EQ(baselineOf(p, r), want) << "seed " << seed << " r " << r;
            // The baseline never rises above the profile.
            for (std::size_t i = 0; i < want.size(); ++i) ASSERT_LE(want[i], p[i]);
            ++compared;
        }
    EXPECT_EQ(compared, 84);
}

// Profiles that stress the shortcuts of the touch test: spikes from 0 to 255 on
// neighbouring rows (the steepest segments), uniform noise, steps, long profiles with a
// large ball, values near and far beyond what 8-bit profiles hold, and NaN.
TEST(RollingBallBaseline, MatchesTheSlowReferenceOnSteepLongAndLargeProfiles) {
    std::mt19937 gen(4242);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto twoDecimals = [](double v) { return std::round(v * 100.0) / 100.0; };
    std::vector<std::pair<std::string, std::vector<double>>> profiles;
    {
        std::vector<double> p(300);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = (i % 2) ? 255.0 : 0.0;
        profiles.emplace_back("alternating spikes", p);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = (i % 7 == 3) ? 255.0 : twoDecimals(unit(gen) * 3.0);
        profiles.emplace_back("sparse spikes", p);
        for (double& v : p) v = twoDecimals(unit(gen) * 255.0);
        profiles.emplace_back("uniform noise", p);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = 40.0 * static_cast<double>((i / 25) % 4);
        profiles.emplace_back("steps", p);
    }
    profiles.emplace_back("long gel", gelProfile(2500, 5));
    std::vector<double> scaled = gelProfile(400, 6);
    for (double& v : scaled) v = twoDecimals(v * 700.0);  // up to about 1e5
    profiles.emplace_back("values near 1e5", scaled);
    for (double& v : scaled) v *= 1000.0;
    profiles.emplace_back("values near 1e8", scaled);
    std::vector<double> holes = gelProfile(300, 8);
    holes[150] = std::numeric_limits<double>::quiet_NaN();
    profiles.emplace_back("a NaN", holes);
    for (const auto& named : profiles)
        for (int r : {1, 2, 5, 30, 120, 400}) {
            const std::vector<double>& p = named.second;
            // Compared as bit patterns: NaN equals NaN.
            const auto bits = [](const std::vector<double>& v) {
                std::vector<std::uint64_t> out(v.size());
                std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
                return out;
            };
            ASSERT_EQ(bits(baselineOf(p, r)), bits(slow::baseline(p, r))) << named.first << " r " << r;
        }
}

TEST(RollingBallBaseline, TouchTestAgreesWithTheSlowReference) {
    const std::vector<double> p = gelProfile(200, 77);
    for (int r : {2, 10, 40})
        for (int idx = 1; idx + 1 < static_cast<int>(p.size()); idx += 3)
            for (double dx : {-0.7, 0.0, 0.4})
                for (double dy : {-r * 1.0, -r * 0.98, -r * 0.5}) {
                    const PointSt centre{idx + dx, p[idx] + dy};
                    ASSERT_EQ(rb::isBaselinePoint(p, centre, r, idx), slow::touches(p, centre, r, idx))
                        << r << " " << idx << " " << dx << " " << dy;
                }
}

// ---- subtraction ----

TEST(RollingBallSubtraction, TruncatesTowardZeroAndClampsAtZero) {
    cv::Mat image(4, 6, CV_8U, cv::Scalar(25));
    image.at<unsigned char>(1, 2) = 5;
    // Lane of width 2 at column 2 covers columns 2 and 3; baseline for rows 0..2 only.
    rb::subtractBackgroundOneLane(image, lane(2, 0, 2, 3, 2), {12.25, 12.25, 0.4});
    const unsigned char want[4][6] = {
        {25, 25, 12, 12, 25, 25}, {25, 25, 0, 12, 25, 25}, {25, 25, 24, 24, 25, 25}, {25, 25, 25, 25, 25, 25}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(image.at<unsigned char>(y, x), want[y][x]) << y << "," << x;
}

// Every byte less backgrounds of every kind, one per row: whole numbers, two-decimal
// values, fractions too small or too close to 1 for integer arithmetic, negative ones,
// values far outside 0..255, infinities and NaN; in one-channel and three-channel images.
TEST(RollingBallSubtraction, EveryByteLessAnyBackgroundIsTheTruncatedClampedDifference) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> backgrounds{0.0,   -0.0,        1.0,        12.25,         12.34,        254.99,
                                    255.0, 255.5,       256.0,      300.0,         -3.0,         -3.5,
                                    -0.25, -254.5,      -255.0,     -300.0,        1e-17,        -1e-17,
                                    0.5,   3.0 - 1e-13, 3.0 + 1e-13, 7.0000001,    0x1p-20,      1.0 - 0x1p-20,
                                    1e300, -1e300,      inf,        -inf,          2147483648.5, 1048575.75,
                                    1048576.5, 4294967296.0, std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 gen(99);
    for (int k = 0; k < 40; ++k)
        backgrounds.push_back(std::round(std::uniform_real_distribution<double>(-20.0, 280.0)(gen) * 100.0) / 100.0);
    const int rows = static_cast<int>(backgrounds.size());
    for (int cn : {1, 3}) {
        // Row y holds (x + y) mod 256 in every channel: each row has every byte, at
        // different columns, so that both the wide steps and the tail of a row see them.
        cv::Mat image(rows, 300, CV_8UC(cn));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 300; ++x)
                for (int c = 0; c < cn; ++c) image.ptr<unsigned char>(y)[x * cn + c] = static_cast<unsigned char>((x + y) % 256);
        const cv::Mat before = image.clone();
        // Centre 150, width 300: columns 1 to 300, cut at the image's last column 299.
        rb::subtractBackgroundOneLane(image, lane(150, 0, 150, rows - 1, 300), backgrounds);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 300; ++x)
                for (int c = 0; c < cn; ++c) {
                    const unsigned char p = before.ptr<unsigned char>(y)[x * cn + c];
                    unsigned char want = p;
                    const double v = static_cast<double>(p) - backgrounds[y];
                    if (x >= 1 && c == 0 && !std::isnan(v)) want = static_cast<unsigned char>(std::min(std::max(std::trunc(v), 0.0), 255.0));
                    ASSERT_EQ(image.ptr<unsigned char>(y)[x * cn + c], want)
                        << "background " << backgrounds[y] << " byte " << int(p) << " column " << x << " channel " << c;
                }
    }
}

TEST(RollingBallSubtraction, LanesReachingOutsideTheImageOnlyTouchPixelsInside) {
    cv::Mat big(12, 14, CV_8U, cv::Scalar(200));
    cv::Mat image = big(cv::Rect(2, 2, 10, 8));  // a view: the frame around it must stay 200
    image.setTo(50);
    // Rows -3..10 and columns -4..5 around centre 0 (width 10): inside are rows 0..7, columns 0..5.
    rb::subtractBackgroundOneLane(image, lane(0, -3, 0, 10, 10), std::vector<double>(14, 20.0));
    for (int y = 0; y < big.rows; ++y)
        for (int x = 0; x < big.cols; ++x) {
            const bool inside = y >= 2 && y < 10 && x >= 2 && x < 12;
            const bool lanePixel = inside && x - 2 <= 5;
            const int want = !inside ? 200 : lanePixel ? 30 : 50;
            ASSERT_EQ(big.at<unsigned char>(y, x), want) << y << "," << x;
        }
}

TEST(RollingBallSubtraction, ConvertsTo8BitAndNeedsABaselinePerLane) {
    cv::Mat image(3, 5, CV_16U, cv::Scalar(300));
    rb::subtractBackground(image, {lane(2, 0, 2, 2, 1)}, {{100, 100, 100}});
    ASSERT_EQ(image.type(), CV_8UC1);
    EXPECT_EQ(image.at<unsigned char>(1, 2), 155);  // saturated to 255, less 100
    EXPECT_EQ(image.at<unsigned char>(1, 1), 255);
    EXPECT_THROW(rb::subtractBackground(image, {lane(2, 0, 2, 2, 1), lane(3, 0, 3, 2, 1)}, {{1, 1, 1}}),
                 std::out_of_range);
}

// ---- whole images ----

TEST(RollingBallImage, AFlatLaneBecomesZeroExceptItsLastRow) {
    cv::Mat src(30, 20, CV_8U, cv::Scalar(37));
    cv::Mat dst = src.clone();
    rb::rollingballBG(src, dst, {lane(10, 2, 10, 25, 6)}, 30);
    for (int y = 0; y < dst.rows; ++y)
        for (int x = 0; x < dst.cols; ++x) {
            const bool laneColumn = x >= 8 && x <= 13;  // width 6 around 10
            const int want = (y >= 2 && y < 25 && laneColumn) ? 0 : 37;
            ASSERT_EQ(dst.at<unsigned char>(y, x), want) << y << "," << x;
        }
    // The profile comes from src, which keeps its pixels.
    EXPECT_EQ(cv::countNonZero(src != 37), 0);
}

TEST(RollingBallImage, ALinearRampIsRemoved) {
    for (int slope : {1, 2, 3}) {
        cv::Mat src(60, 30, CV_8U);
        for (int y = 0; y < src.rows; ++y) src.row(y).setTo(10 + slope * y);
        cv::Mat dst = src.clone();
        rb::rollingballBG(src, dst, {lane(12, 0, 15, 59, 8)}, 30);
        for (int y = 0; y < 59; ++y) {
            cv::Mat row = dst.row(y).colRange(8, 20);
            // The lane's columns of this row are 0; rows lean from centre 12 to 15.
            int zeros = cv::countNonZero(row == 0);
            ASSERT_EQ(zeros, 8) << "slope " << slope << " row " << y;
        }
        EXPECT_EQ(cv::countNonZero(dst.row(59) == 0), 0);
    }
}

TEST(RollingBallImage, ProfilesComeFromSrcAndTheSubtractionLandsInDst) {
    cv::Mat src(20, 10, CV_8U, cv::Scalar(30));
    cv::Mat dst(20, 10, CV_8U, cv::Scalar(100));
    rb::processImage(src, dst, {lane(5, 0, 5, 19, 1)}, 30);
    EXPECT_EQ(dst.at<unsigned char>(10, 5), 70);
    EXPECT_EQ(dst.at<unsigned char>(19, 5), 100);
    EXPECT_EQ(dst.at<unsigned char>(10, 4), 100);
    EXPECT_EQ(cv::countNonZero(src != 30), 0);
}

TEST(RollingBallImage, SixteenBitSourcesAreConvertedWithoutTouchingTheCaller) {
    cv::Mat src(10, 10, CV_16U, cv::Scalar(40));
    cv::Mat dst(10, 10, CV_8U, cv::Scalar(40));
    rb::processImage(src, dst, {lane(5, 0, 5, 9, 1)}, 30);
    EXPECT_EQ(src.type(), CV_16UC1);
    EXPECT_EQ(dst.at<unsigned char>(3, 5), 0);
}

TEST(RollingBallImage, UpsideDownLaneRaisesOutOfRange) {
    cv::Mat src(10, 10, CV_8U, cv::Scalar(40));
    cv::Mat dst = src.clone();
    EXPECT_THROW(rb::rollingballBG(src, dst, {lane(5, 8, 5, 2, 3)}, 30), std::out_of_range);
}

TEST(RollingBallImage, LanesAcrossTheImageEdgesAndDegenerateRadiiRunClean) {
    cv::Mat src(40, 30, CV_8U);
    cv::randu(src, 0, 120);
    for (int r : {0, -4, 1, 30}) {
        cv::Mat dst = src.clone();
        rb::rollingballBG(src, dst,
                          {lane(-3, -5, 2, 50, 12), lane(28, 10, 35, 45, 9), lane(15, 20, 15, 20, 4),
                           lane(10, 0, 12, 39, 0)},
                          r);
        // Pixels only ever go down.
        EXPECT_EQ(cv::countNonZero(dst > src), 0) << r;
    }
}

// Lanes come from requests: a lane may reach past the image, but one whose ends lie more
// than an image height away would ask for a profile of billions of rows.
TEST(RollingBallImage, LanesEndingFarOutsideTheImageAreRefused) {
    const int maxInt = std::numeric_limits<int>::max();
    const int minInt = std::numeric_limits<int>::min();
    struct Case {
        int y1, y2;
        bool refused;
    };
    // The image has 40 rows: ends from -40 to 79 are taken.
    const Case cases[] = {{-40, 79, false}, {-41, 20, true},      {0, 80, true},
                          {minInt, maxInt, true}, {minInt, 10, true}, {10, maxInt, true},
                          {100, 200, true},       {-90, -50, true},   {79, 10, false}};
    const cv::Mat src(40, 30, CV_8U, cv::Scalar(50));
    for (const Case& c : cases) {
        cv::Mat dst = src.clone();
        const BandLane2D l = lane(15, c.y1, 15, c.y2, 5);
        if (!c.refused) {
            // Upside-down lanes are skipped before any profile exists.
            if (c.y1 <= c.y2) {
                EXPECT_NO_THROW(rb::rollingballBG(src, dst, {l}, 30)) << c.y1 << ".." << c.y2;
            }
            std::vector<double> p;
            EXPECT_NO_THROW(rb::extractOneLane(src, l, p));
            continue;
        }
        try {
            rb::rollingballBG(src, dst, {lane(5, 0, 5, 39, 3), l}, 30);
            ADD_FAILURE() << "no error for rows " << c.y1 << ".." << c.y2;
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -4);
            EXPECT_EQ(e.message, "ERROR! In valid ROI");
            EXPECT_EQ(e.function, "extractOneLane");
        }
        // Nothing is subtracted when any lane is refused.
        EXPECT_EQ(cv::countNonZero(dst != src), 0) << c.y1 << ".." << c.y2;
    }
}

TEST(RollingBallProfile, RowsOutsideTheImageAreZeroAndTheInsideRowsKeepTheirMeans) {
    // A lane of width 5 around column 15 covers columns 14..17 (one left, two right); they
    // hold 10 * (y % 20 + 1), the columns beside them 7.
    cv::Mat src(40, 30, CV_8U, cv::Scalar(7));
    for (int y = 0; y < 40; ++y) src.row(y).colRange(14, 18).setTo(10 * ((y % 20) + 1));
    const std::vector<double> p = profileOf(src, lane(15, -40, 15, 79, 5));
    ASSERT_EQ(p.size(), 120u);
    for (int k = 0; k < 120; ++k) {
        const int y = k - 40;
        const double want = (y >= 0 && y < 40) ? 10.0 * ((y % 20) + 1) : 0.0;
        ASSERT_DOUBLE_EQ(p[k], want) << "row " << y;
    }
}
