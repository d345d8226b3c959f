// Robust line fitting for lanes: the consensus search of RANSAC (Fischler & Bolles 1981),
// run over every pair of points instead of random samples so that the same points always
// give the same line, followed by a least-squares fit through the consensus set.
#include "BandLaneDetectionImpl.h"

#include <cmath>
#include <iostream>

namespace qxalgo {

double BandLaneDetectionImpl::distance_to_line(const cv::Point_<float>& a, const cv::Point_<float>& b,
                                               const cv::Point_<float>& p) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float cross = dx * (p.y - a.y) - dy * (p.x - a.x);
    const double length = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    return static_cast<double>(cross) / length;
}

void BandLaneDetectionImpl::lineFittingRansac(std::vector<cv::Point_<float>>& points,
                                              std::vector<cv::Point_<float>>& inliers, cv::Vec<float, 4>& line,
                                              double threshold) {
    std::cout << "In BandLaneDetectionImpl::lineFittingRansac()." << std::endl;

    const size_t n = points.size();
    std::vector<cv::Vec<float, 4>> candidates;
    if (n >= 2) candidates.reserve(n * (n - 1) / 2);
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            std::vector<cv::Point_<float>> sample{points[i], points[j]};
            cv::Vec<float, 4> candidate;
            cv::fitLine(sample, candidate, cvcompat::DIST_L2, 0.01, 0.1, 0.01);
            candidates.push_back(candidate);
        }
    }

    auto endsOf = [](const cv::Vec<float, 4>& l, cv::Point_<float>& p0, cv::Point_<float>& p1) {
        p0 = cv::Point_<float>(l[2], l[3]);
        p1 = cv::Point_<float>(l[2] + 500.0f * l[0], l[3] + 500.0f * l[1]);
    };

    std::vector<int> counts;
    counts.reserve(candidates.size());
    for (const cv::Vec<float, 4>& l : candidates) {
        cv::Point_<float> p0, p1;
        endsOf(l, p0, p1);
        int count = 0;
        for (const cv::Point_<float>& p : points)
            if (std::fabs(distance_to_line(p0, p1, p)) < threshold) ++count;
        counts.push_back(count);
    }

    // The earliest pair wins among equal counts. Fewer than two points leave no candidate,
    // and the checked lookup reports it.
    size_t best = 0;
    for (size_t k = 1; k < counts.size(); ++k)
        if (counts[k] > counts[best]) best = k;
    counts.at(best);
    const cv::Vec<float, 4> winner = candidates.at(best);

    cv::Point_<float> p0, p1;
    endsOf(winner, p0, p1);
    for (const cv::Point_<float>& p : points)
        if (std::fabs(distance_to_line(p0, p1, p)) < threshold) inliers.push_back(p);

    cv::Vec<float, 4> fitted;
    cv::fitLine(inliers, fitted, cvcompat::DIST_L2, threshold, 0.01, 0.01);
    line = fitted;

    std::cout << "Out BandLaneDetectionImpl::lineFittingRansac()" << std::endl;
}

}  // namespace qxalgo
