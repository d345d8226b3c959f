// Point-to-line distance and the exhaustive-pair RANSAC line fit of the detector.
#include "BandLaneDetectionImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using qxalgo::BandLaneDetectionImpl;
using P = cv::Point_<float>;

TEST(BandLaneDetectionLineFitting, DistanceToLineIsSigned) {
    struct Case {
        P a, b, p;
        double expected;
    };
    const std::vector<Case> cases = {
        {{0, 0}, {10, 0}, {3, 4}, 4.0},
        {{0, 0}, {10, 0}, {3, -4}, -4.0},
        {{0, 0}, {0, 10}, {5, 3}, -5.0},  // right of a downward line is the negative side
        {{1, 1}, {4, 5}, {4, 1}, -2.4},   // 3-4-5 triangle: |(3)(0) - (4)(3)| / 5
        {{2, 2}, {7, 2}, {100, 2}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(BandLaneDetectionImpl::distance_to_line(c.a, c.b, c.p), c.expected, 1e-12)
            << c.a << c.b << c.p;
}

TEST(BandLaneDetectionLineFitting, ThreeCollinearPointsAndAnOutlier) {
    std::vector<P> points{{10, 0}, {10, 50}, {10, 100}, {60, 30}};
    std::vector<P> inliers;
    cv::Vec4f line;
    BandLaneDetectionImpl::lineFittingRansac(points, inliers, line, 2.0);
    ASSERT_EQ(inliers.size(), 3u);
    EXPECT_EQ(inliers[0], points[0]);
    EXPECT_EQ(inliers[1], points[1]);
    EXPECT_EQ(inliers[2], points[2]);
    // Orthogonal least squares through the inliers: vertical through their centroid.
    EXPECT_NEAR(std::fabs(line[1]), 1.0, 1e-6);
    EXPECT_NEAR(line[0], 0.0, 1e-6);
    EXPECT_NEAR(line[2], 10.0, 1e-4);
    EXPECT_NEAR(line[3], 50.0, 1e-4);

    // The outlier first: the first pair that reaches three inliers wins, same inliers.
    std::vector<P> reordered{{60, 30}, {10, 0}, {10, 50}, {10, 100}};
    inliers.clear();
    BandLaneDetectionImpl::lineFittingRansac(reordered, inliers, line, 2.0);
    EXPECT_EQ(inliers, (std::vector<P>{{10, 0}, {10, 50}, {10, 100}}));
}

TEST(BandLaneDetectionLineFitting, TiesGoToTheEarliestPair) {
    // Two groups of two, each pair counting 2: pair (0, 1) comes first.
    std::vector<P> points{{0, 0}, {0, 10}, {50, 0}, {80, 10}};
    std::vector<P> inliers;
    cv::Vec4f line;
    BandLaneDetectionImpl::lineFittingRansac(points, inliers, line, 1.0);
    EXPECT_EQ(inliers, (std::vector<P>{{0, 0}, {0, 10}}));

    // Reordered so that the other pair comes first.
    std::vector<P> swapped{{50, 0}, {80, 10}, {0, 0}, {0, 10}};
    inliers.clear();
    BandLaneDetectionImpl::lineFittingRansac(swapped, inliers, line, 1.0);
    EXPECT_EQ(inliers, (std::vector<P>{{50, 0}, {80, 10}}));
}

TEST(BandLaneDetectionLineFitting, TwoPointsAndTheStrictThreshold) {
    std::vector<P> two{{3, 4}, {13, 24}};
    std::vector<P> inliers;
    cv::Vec4f line;
    BandLaneDetectionImpl::lineFittingRansac(two, inliers, line, 0.5);
    EXPECT_EQ(inliers, two);
    EXPECT_NEAR(line[2], 8.0, 1e-4);
    EXPECT_NEAR(line[3], 14.0, 1e-4);
    EXPECT_NEAR(line[1] / line[0], 2.0, 1e-4);

    // A point exactly 2 away from the horizontal line through the others is no inlier at t = 2.
    std::vector<P> points{{0, 0}, {10, 0}, {5, 2}};
    inliers.clear();
    BandLaneDetectionImpl::lineFittingRansac(points, inliers, line, 2.0);
    EXPECT_EQ(inliers, (std::vector<P>{{0, 0}, {10, 0}}));
}

TEST(BandLaneDetectionLineFitting, InvalidInputFailsWithoutTouchingTheLine) {
    cv::Vec4f line(7, 7, 7, 7);
    std::vector<P> inliers;
    std::vector<P> one{{1, 1}};
    EXPECT_THROW(BandLaneDetectionImpl::lineFittingRansac(one, inliers, line, 2.0), std::out_of_range);
    EXPECT_TRUE(inliers.empty());

    // No point within a zero threshold: the final fit rejects the empty consensus.
    std::vector<P> two{{0, 0}, {5, 5}};
    EXPECT_THROW(BandLaneDetectionImpl::lineFittingRansac(two, inliers, line, 0.0), cv::Exception);
    EXPECT_EQ(line, cv::Vec4f(7, 7, 7, 7));
}
