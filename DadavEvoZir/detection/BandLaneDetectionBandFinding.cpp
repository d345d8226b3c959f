// Band finding in one lane: upper and lower band edges along a narrow strip at the lane
// centre give provisional bands; left and right edges across a wider strip settle each
// band's extent and keep it only when one edge pair clearly wins.
#include "BandLaneDetectionImpl.h"

#include <algorithm>
#include <iostream>

namespace qxalgo {

namespace {

// Lowers a profile by half its mean and clips it at zero, so that only the stronger
// edges stand out.
void suppressBelowHalfMean(cv::Mat& profile) {
    const double halfMean = cv::mean(profile)[0] * 0.5;
    profile = profile - halfMean;
    profile = cv::max(profile, 0.0);
}

using Peak = BandLaneDetectionImpl::Peak;
using Peak3 = BandLaneDetectionImpl::Peak3;
using Band_comp = BandLaneDetectionImpl::Band_comp;

// Vertical pass: an edge image averaged across the strip at the lane centre.
cv::Mat columnProfile(const cv::Mat& edges, const cv::Rect& strip) {
    cv::Mat profile;
    cv::reduce(edges(strip), profile, 1, cvcompat::REDUCE_AVG, CV_32F);
    profile = cv::max(profile, 0.0);
    suppressBelowHalfMean(profile);
    cv::GaussianBlur(profile, profile, cv::Size(1, 5), 2.0, 0.0, cvcompat::BORDER_DEFAULT);
    return profile;
}

// Rows of a band bracketed by an upper and a lower edge, with their mean strength.
struct Provisional {
    int y1;
    int y2;
    double strength;
};

// An upper edge directly followed by a lower one, away from the frame's top and bottom
// twentieth, neither flat nor taller than a quarter of the frame, and not too faint.
std::vector<Provisional> provisionalBands(const std::vector<Peak3>& merged, int H) {
    std::vector<Provisional> provisional;
    if (merged.size() < 2) return provisional;
    const int m = H / 20;
    for (size_t i = 0; i + 1 < merged.size(); ++i) {
        const Peak3& top = merged[i];
        const Peak3& bottom = merged[i + 1];
        if (top.kind != +1 || bottom.kind != -1) continue;
        const int mid = (top.position + bottom.position) / 2;
        if (!(m < mid && mid < H - m)) continue;
        const int height = bottom.position - top.position;
        if (!(2 <= height && height < H / 4)) continue;
        const float sum = top.value + bottom.value;
        if (!(sum > 0.01f)) continue;
        provisional.push_back({top.position, bottom.position, static_cast<double>(sum) * 0.5});
    }
    return provisional;
}

// Horizontal pass over the band's rows of the window: the left/right edge pair with the
// best plausibility score, kept only when it clearly beats the runner-up.
bool clearlyBestEdgePair(const cv::Mat& gradX1, const cv::Rect& window, int centre,
                         int bandWidth, double refStrength, Band_comp& best) {
    cv::Mat a, c;
    cv::reduce(gradX1(window), a, 0, cvcompat::REDUCE_AVG, CV_32F);
    // The falling gradient is 0 - x of the rising one pixel by pixel (as the frame's
    // grad_x_2 is made); only the window's pixels are negated.
    cv::Mat negated;
    cv::subtract(cv::Scalar::all(0.0), gradX1(window), negated);
    cv::reduce(negated, c, 0, cvcompat::REDUCE_AVG, CV_32F);
    cv::Mat rising = cv::max(a - c, 0.0);
    cv::Mat falling = cv::max(c - a, 0.0);
    suppressBelowHalfMean(rising);
    suppressBelowHalfMean(falling);
    cv::GaussianBlur(rising, rising, cv::Size(5, 1), 2.0, 0.0, cvcompat::BORDER_DEFAULT);
    cv::GaussianBlur(falling, falling, cv::Size(5, 1), 2.0, 0.0, cvcompat::BORDER_DEFAULT);
    std::vector<Peak> leftPeaks, rightPeaks;
    BandLaneDetectionImpl::extrema(rising, leftPeaks);
    BandLaneDetectionImpl::extrema(falling, rightPeaks);

    std::vector<Band_comp> candidates;
    for (const Peak& l : leftPeaks) {
        for (const Peak& r : rightPeaks) {
            if (!(r.position > l.position)) continue;
            Band_comp bc;
            bc.left = l.position;
            bc.right = r.position;
            bc.left_strength = l.value;
            bc.right_strength = r.value;
            bc.ref_strength = refStrength;
            bc.center = centre;
            bc.width = static_cast<float>(bandWidth);
            bc.computePScore();
            if (bc.pscore > 0.0f) candidates.push_back(bc);
        }
    }
    if (candidates.empty()) return false;
    std::sort(candidates.begin(), candidates.end(), BandLaneDetectionImpl::sortBandCompBasedPScore());
    if (candidates.size() >= 2) {
        const float ratio = candidates[0].pscore / candidates[1].pscore;
        if (!(static_cast<double>(ratio) > 1.2)) return false;
    }
    best = candidates[0];
    return true;
}

}  // namespace

void BandLaneDetectionImpl::initialFindBandsInOneLane(Lane2D& lane, std::vector<Band2D>& bands) {
    std::cout << "In BandLaneDetectionImpl::initialFindBandsInOneLane()." << std::endl;
    const int H = frame_image_.rows;
    const int W = frame_image_.cols;
    std::cout << "Matrix, type = " << Image::type2str(CV_32FC1) << ", cols = " << W << ", rows = " << H << std::endl;

    const int x = lane.x1;
    const int hs = static_cast<int>(static_cast<float>(band_width_) * 0.2f);
    const int xs0 = std::max(x - hs, 0);
    const int xs1 = std::min(x + hs, W - 1);
    if (xs1 - xs0 <= 0) {
        std::cout << "In valid lane for band detection = " << std::endl;
        std::cout << "Out BandLaneDetectionImpl::initialFindBandsInOneLane()." << std::endl;
        return;
    }

    // Only the strip's pixels of the eroded edge images are read: only they are eroded.
    // A zero of the other sign there changes no profile (see edgeProfiles of the band
    // search inside given lanes).
    const cv::Rect strip(xs0, 0, xs1 - xs0 + 1, H);
    const cv::Rect whole(0, 0, strip.width, H);
    cv::Mat upper, lower;
    if (gradientsPrepared()) {
        erodedVerticalEdgesIn(strip, upper, lower);
    } else {
        upper = erodeLonePixelsIn(grad_y_1, strip);
        lower = erodeLonePixelsIn(grad_y_2, strip);
    }
    const std::vector<Peak3> merged = mergedEdgePeaks(columnProfile(upper, whole), columnProfile(lower, whole));
    const std::vector<Provisional> provisional = provisionalBands(merged, H);

    // Left and right edges are looked for across a wider window, limited to the band's rows.
    const int hw = static_cast<int>(static_cast<float>(band_width_) * 1.2f);
    const int xw0 = std::max(x - hw, 0);
    const int xw1 = std::min(x + hw, W - 1);
    const int ww = xw1 - xw0 + 1;
    // The lane centre inside the window; at a frame edge the window is clipped and the
    // centre is no longer its middle.
    const int centre = x - xw0;

    std::vector<Band2D> result;
    for (const Provisional& b : provisional) {
        const cv::Rect window(xw0, b.y1, ww, b.y2 - b.y1);
        Band_comp best;
        if (!clearlyBestEdgePair(grad_x_1, window, centre, band_width_, b.strength, best)) continue;
        const double strength = (best.left_strength + best.right_strength) * 0.5;
        if (!(strength > 0.05)) continue;

        Band2D band;
        band.x1 = xw0 + best.left;
        band.x2 = xw0 + best.right;
        band.y1 = b.y1;
        band.y2 = b.y2;
        band.mw_b = false;
        band.band_s_y = strength;
        band.lane_bg_volume = b.strength;
        result.push_back(band);
    }

    bands = result;
    std::cout << "initial detectd num of bands = " << bands.size() << std::endl;
    std::cout << "Out BandLaneDetectionImpl::initialFindBandsInOneLane." << std::endl;
}

}  // namespace qxalgo
