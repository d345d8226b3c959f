// Band detection inside lanes that already exist: the entry detect_new, the per-lane
// edge-pair search with Otsu refinement (detectBands), and the plausibility filter that
// turns the surviving bands' intensities into sensitivity scores (filterBands).
#include "BandLaneDetectionImpl.h"
#include "PixelGeometry.h"
#include "SpareImages.h"
#include "StripedFilters.h"
#include "ThreadShares.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <sstream>

namespace qxalgo {

namespace {

// Centre line of a lane as column = k * row + b0. The differences are integer, the
// division and everything after it single precision. A lane whose end rows are equal
// has no finite slope; such a line is marked and never evaluated.
struct LaneLine {
    float k = 0.0f;
    float b0 = 0.0f;
    bool finite = false;
    float at(float row) const { return row * k + b0; }
};

LaneLine laneLine(const BandLaneDetection::Lane2D& lane) {
    LaneLine line;
    const long long dx = static_cast<long long>(lane.x1) - lane.x2;
    const long long dy = static_cast<long long>(lane.y1) - lane.y2;
    if (dy == 0) {
        line.b0 = static_cast<float>(lane.x1);
        return line;
    }
    line.k = static_cast<float>(dx) / static_cast<float>(dy);
    line.b0 = static_cast<float>(lane.x1) - static_cast<float>(lane.y1) * line.k;
    line.finite = std::isfinite(line.k) && std::isfinite(line.b0);
    return line;
}

// Weak-edge limit; the single-precision constant is part of the behaviour at the limit.
constexpr float kWeakEdge = 0.01f;

// Both passes of the band filter work on the lanes marked for update only; the others
// are passed over with a note.
template <class Filter>
void forEachLaneToUpdate(std::vector<BandLaneDetection::BandLane2D>& lanes, Filter filter) {
    for (size_t i = 0; i < lanes.size(); ++i) {
        if (!lanes[i].lane.update_flag) {
            std::cout << "lane_" << i << " is unchanged." << std::endl;
            continue;
        }
        filter(i, lanes[i].lane, lanes[i].bands);
    }
}

using Lane2D = BandLaneDetection::Lane2D;
using Band2D = BandLaneDetection::Band2D;
using BandLane2D = BandLaneDetection::BandLane2D;
using Peak3 = BandLaneDetectionImpl::Peak3;
using ROI = BandLaneDetection::ROI;

// Wide images carry fine noise that would break the edge profiles into many peaks.
cv::Mat workingImage(const cv::Mat& normed) {
    cv::Mat W;
    if (3 * normed.cols >= 2705) {
        W = SpareImages::take(normed.size());
        gaussianBlurInStripes(normed, W, cv::Size(3, 3), 3.0);
    } else {
        W = normed;
    }
    return W;
}

// Background level: the grey-level median of the inner part of the analysis frame
// (already clamped to the image), lowered by 10 %.
double backgroundLevel(const cv::Mat& W, int x1, int y1, int x2, int y2) {
    // The extent is taken without + 1; a frame one pixel wide or high would then have
    // none, so it gives its one column or row.
    const long long w = std::max(static_cast<long long>(x2) - x1, 1LL);
    const long long h = std::max(static_cast<long long>(y2) - y1, 1LL);
    int mx = 0, my = 0;
    if (w >= 21 && h >= 21) {
        mx = static_cast<int>(static_cast<double>(w) * 0.1);
        my = static_cast<int>(static_cast<double>(h) * 0.1);
    }
    const cv::Rect inner(x1 + mx, y1 + my, static_cast<int>(w) - 2 * mx, static_cast<int>(h) - 2 * my);
    cv::Mat inner8;
    W(inner).convertTo(inner8, CV_8U, 255.0, 0.0);
    const double m = BandLaneDetectionImpl::computeMedian(inner8);
    const double bg = m / 255.0 * 0.9;
    std::cout << "median value of current ROI =  " << bg << std::endl;
    return bg;
}

// The signed vertical derivative of the working image. Its rising (top) and falling
// (bottom) edges, max(dy, 0) and max(0 - dy, 0) with one-pixel speckle eroded, are made
// by each lane only where its profiles read them (see edgeProfiles), so that the search
// holds one derivative image instead of two edge images of the whole picture.
// spare, when given, is an image of W's size and type that nobody reads any more: the
// derivative is written into it instead of into pages the system has yet to hand out.
cv::Mat verticalDerivative(const cv::Mat& W, const cv::Mat& spare = cv::Mat()) {
    cv::Mat dy;
    if (spare.size() == W.size() && spare.type() == CV_32FC1 && spare.isContinuous() && spare.data != W.data)
        dy = spare;
    else
        dy = SpareImages::take(W.size());
    sobelInStripes(W, dy, 0, 1);
    return dy;
}

// A lane not marked for update keeps its bands of this channel as they are.
BandLane2D keptLane(const BandLane2D& given, int channel) {
    BandLane2D kept;
    kept.lane = given.lane;
    for (const Band2D& band : given.bands) {
        if (band.channel == channel) kept.bands.push_back(band);
    }
    return kept;
}

// What the search in one lane needs to know of the lane, its neighbours and the image.
struct LaneSearch {
    const std::vector<BandLane2D>* lanes = nullptr;
    size_t index = 0;
    LaneLine line, pre, next;
    float halfWidth = 0.0f;
    int rows = 0;
    int cols = 0;
    // Where the lane's progress lines go: lanes are searched side by side, and their lines
    // are written out afterwards in the lanes' order.
    std::ostream* log = nullptr;
    const Lane2D& lane() const { return (*lanes)[index].lane; }
};

// Rising- and falling-edge profiles along the lane's centre line, lowered by half
// their mean and smoothed.
void edgeProfiles(const cv::Mat& dy, const LaneSearch& ls, cv::Mat& sTop, cv::Mat& sBottom) {
    const Lane2D& lane = ls.lane();
    cv::Mat_<float> pTop = cv::Mat_<float>::zeros(ls.rows, 1);
    cv::Mat_<float> pBottom = cv::Mat_<float>::zeros(ls.rows, 1);
    if (lane.y1 < lane.y2 && ls.line.finite) {
        const int r = pixelgeometry::saturateToInt(std::round(ls.halfWidth * 0.2f));
        // Rows outside the image stay zero: lanes of a band update come straight
        // from the request and may reach past the image.
        const int yBegin = std::max(lane.y1, 0);
        const int yEnd = std::min(lane.y2, ls.rows);
        // Each row's strip across the lane's centre line; none where the line leaves the
        // image or the lane has a negative width.
        struct Strip {
            int y, left, right;
        };
        std::vector<Strip> strips;
        cv::Rect box;
        for (int y = yBegin; y < yEnd; ++y) {
            const float xcf = std::round(ls.line.at(static_cast<float>(y)));
            if (!(xcf >= 0.0f && xcf < static_cast<float>(ls.cols))) continue;
            const int xc = static_cast<int>(xcf);
            const int left = pixelgeometry::saturateToInt(std::max<long long>(static_cast<long long>(xc) - r, 0));
            const int right =
                pixelgeometry::saturateToInt(std::min<long long>(static_cast<long long>(xc) + r, ls.cols - 1));
            if (right < left) continue;
            strips.push_back({y, left, right});
            box |= cv::Rect(left, y, right - left + 1, 1);
        }
        if (!strips.empty()) {
            // The edges split and eroded over the strips' bounding box only. Where they hold
            // both +0 and -0 the erosion may keep either zero; a row of zeros averages to a
            // zero of either sign, which the lowering by half the profile's mean below
            // turns into the same value (or, for a profile of zeros, into no peak at all).
            cv::Mat rising, falling;
            BandLaneDetectionImpl::erodedVerticalEdgesIn(dy, box, rising, falling);
            for (const Strip& s : strips) {
                const cv::Rect strip(s.left - box.x, s.y - box.y, s.right - s.left + 1, 1);
                pTop(s.y, 0) = static_cast<float>(cv::mean(rising(strip))[0]);
                pBottom(s.y, 0) = static_cast<float>(cv::mean(falling(strip))[0]);
            }
        }
    }
    for (int which = 0; which < 2; ++which) {
        cv::Mat_<float>& p = which == 0 ? pTop : pBottom;
        cv::Mat lowered = p - 0.5 * cv::mean(p)[0];
        cv::Mat clipped = cv::max(lowered, 0.0);
        cv::GaussianBlur(clipped, which == 0 ? sTop : sBottom, cv::Size(1, 3), 1.0, 0.0, cvcompat::BORDER_DEFAULT);
    }
}

// Candidates: a rising edge directly followed by a falling edge, boxed across the lane.
std::vector<Band2D> edgeCandidates(const std::vector<Peak3>& merged, const LaneSearch& ls, int frameRows,
                                   int frameCols, int channel) {
    std::vector<Band2D> candidates;
    for (size_t j = 0; j + 1 < merged.size(); ++j) {
        const Peak3& t = merged[j];
        const Peak3& b = merged[j + 1];
        if (t.kind != 1 || b.kind != -1) continue;
        const int height = b.position - t.position;
        if (!(height > 0 && height < frameRows / 4)) continue;
        const float leftEdge = (static_cast<float>(t.position - 1) * ls.line.k + ls.line.b0) - ls.halfWidth;
        const float rightEdge = (static_cast<float>(b.position) * ls.line.k + ls.line.b0) + ls.halfWidth;
        const int xl = std::max(0, pixelgeometry::saturateToInt(std::round(static_cast<double>(leftEdge) - 0.49)));
        const int xr =
            std::min(frameCols - 1, pixelgeometry::saturateToInt(std::round(static_cast<double>(rightEdge) + 0.49)));
        if (!(xl < xr)) continue;
        Band2D cand;
        cand.channel = channel;
        cand.x1 = xl;
        cand.y1 = t.position - 1;
        cand.x2 = xr;
        cand.y2 = b.position;
        cand.mw_b = false;
        cand.lane_bg_volume = static_cast<double>(t.value + b.value) * 0.5;
        candidates.push_back(cand);
    }
    return candidates;
}

// Sideways room: up to the neighbouring lanes' centres, or one lane width when a
// neighbour crosses this lane or has no usable line.
void sideLimits(const LaneSearch& ls, int xCenter, int yMid, float wf, int& leftLimit, int& rightLimit) {
    const Lane2D& lane = ls.lane();
    const size_t i = ls.index;
    leftLimit = 0;
    if (i > 0) {
        const Lane2D& preLane = (*ls.lanes)[i - 1].lane;
        if (lane.x2 > preLane.x2 && ls.pre.finite) {
            leftLimit = pixelgeometry::saturateToInt(std::round(ls.pre.at(static_cast<float>(yMid))));
        } else {
            *ls.log << "strange lane (1)" << std::endl;
            *ls.log << "lane_temp.x2 = " << lane.x2 << ", lane_temp_pre.x2 = " << preLane.x2 << std::endl;
            leftLimit = pixelgeometry::saturateToInt(static_cast<float>(xCenter) - wf);
        }
    }
    rightLimit = ls.cols - 1;
    if (i + 1 < ls.lanes->size()) {
        const Lane2D& nextLane = (*ls.lanes)[i + 1].lane;
        if (lane.x2 < nextLane.x2 && ls.next.finite) {
            rightLimit = pixelgeometry::saturateToInt(std::round(ls.next.at(static_cast<float>(yMid))));
        } else {
            *ls.log << "strange lane (2)" << std::endl;
            *ls.log << "lane_temp.x2 = " << lane.x2 << ", lane_temp_next.x2 = " << nextLane.x2 << std::endl;
            rightLimit = pixelgeometry::saturateToInt(static_cast<float>(xCenter) + wf);
        }
    }
}

// A faint edge pair survives only next to a clearly stronger-edged neighbour that it
// nearly matches.
bool weakEdgesRejected(const std::vector<Band2D>& candidates, size_t ib, std::ostream& log) {
    const double s = candidates[ib].lane_bg_volume;
    if (!(s < static_cast<double>(kWeakEdge))) return false;
    bool keep = false;
    if (ib > 0) {
        const double sp = candidates[ib - 1].lane_bg_volume;
        if (sp > static_cast<double>(kWeakEdge) && 1.5 * s > sp) keep = true;
    }
    if (ib + 1 < candidates.size()) {
        const double sn = candidates[ib + 1].lane_bg_volume;
        if (sn > static_cast<double>(kWeakEdge) && 1.5 * s > sn) keep = true;
    }
    if (!keep) {
        log << "band with weak edges, lane_bg_volume = " << s << " < " << kWeakEdge << std::endl;
    }
    return !keep;
}

// The band's box from the largest Otsu blob in its search window, or the candidate's
// own box narrowed to the window when the blob misses the lane's centre.
void otsuBox(const cv::Mat& W, const Band2D& cand, int lIndex, int tIndex, int rIndex, int bIndex, int xCenter,
             double dl, double dr, Band2D& band, std::ostream& log) {
    const int cols = W.cols;
    const int rows = W.rows;
    cv::Rect box;
    if (!BandLaneDetectionImpl::largestOtsuBlob(W(cv::Rect(lIndex, tIndex, rIndex - lIndex + 1, bIndex - tIndex + 1)),
                                                box)) {
        log << "empty contour" << std::endl;
        return;
    }
    const int nx1 = std::max(lIndex + box.x - 1, 0);
    const int ny1 = std::max(tIndex + box.y - 1, 0);
    const int nx2 = std::min(lIndex + box.x + box.width + 1, cols - 1);
    const int ny2 = std::min(tIndex + box.y + box.height + 1, rows - 1);
    if (nx1 <= xCenter && xCenter <= nx2) {
        band.x1 = nx1;
        band.y1 = ny1;
        band.x2 = nx2;
        band.y2 = ny2;
        return;
    }
    log << "band_temp.x1 > x_center || band_temp.x2 < x_center, x_center = " << xCenter << std::endl;
    const int fx1 = std::max(std::max(cand.x1, pixelgeometry::saturateToInt(xCenter - dl)), 0);
    const int fx2 = std::min(std::min(cand.x2, pixelgeometry::saturateToInt(xCenter + dr)), cols - 1);
    // The window can lie beside the candidate's own columns; then the candidate's box
    // is the better guess, as when no blob is found.
    if (fx1 <= fx2) {
        band.x1 = fx1;
        band.x2 = fx2;
    }
}

// Refinement of one candidate by the largest Otsu blob around it, between its
// neighbouring candidates and the neighbouring lanes; false when it is dropped.
bool refineCandidate(const cv::Mat& W, double bg, const LaneSearch& ls, const std::vector<Band2D>& candidates,
                     size_t ib, Band2D& band) {
    const Lane2D& lane = ls.lane();
    const int rows = ls.rows;
    const int cols = ls.cols;
    const float wf = 2.0f * ls.halfWidth;
    const int wr = pixelgeometry::saturateToInt(std::round(wf));
    const Band2D& cand = candidates[ib];
    *ls.log << "i_band = " << ib << std::endl;
    *ls.log << "band_temp.x1 = " << cand.x1 << ", " << "x2 = " << cand.x2 << ", " << "y1 = " << cand.y1 << ", "
              << "y2 = " << cand.y2 << ", " << "before refinement. " << std::endl;

    const int up = ib == 0 ? lane.y1 : candidates[ib - 1].y2;
    const int down = ib + 1 == candidates.size() ? lane.y2 : candidates[ib + 1].y1;

    // Flat boxes search one box height above and below.
    const int hb = cand.y2 - cand.y1;
    const int wb = cand.x2 - cand.x1;
    const int heightOffset = static_cast<float>(hb) / static_cast<float>(wb) < 1.0f ? hb : 0;
    *ls.log << "height_offest = " << heightOffset << std::endl;

    const int tIndex = std::max(std::max(cand.y1 - heightOffset, up), 0);
    const int bIndex = std::min(std::min(cand.y2 + heightOffset, down), rows - 1);
    if (bIndex <= tIndex) {
        *ls.log << "t_index > = b_index" << std::endl;
        return false;
    }

    const int yMid = static_cast<int>(std::round((cand.y1 + cand.y2) * 0.5));
    const int xCenter = pixelgeometry::saturateToInt(std::round(ls.line.at(static_cast<float>(yMid))));
    int leftLimit = 0;
    int rightLimit = 0;
    sideLimits(ls, xCenter, yMid, wf, leftLimit, rightLimit);

    if (weakEdgesRejected(candidates, ib, *ls.log)) return false;

    const double dl = (static_cast<double>(xCenter) - leftLimit) * 0.5;
    const double dr = (static_cast<double>(rightLimit) - xCenter) * 0.5;
    const long long lReach = std::min<long long>(pixelgeometry::saturateToInt(dl), wr);
    const long long rReach = std::min<long long>(pixelgeometry::saturateToInt(dr), wr);
    const int lIndex = pixelgeometry::saturateToInt(std::max<long long>(static_cast<long long>(xCenter) - lReach, 0));
    const int rIndex =
        pixelgeometry::saturateToInt(std::min<long long>(static_cast<long long>(xCenter) + rReach, cols - 1));
    if (rIndex <= lIndex) {
        *ls.log << "l_index >= r_index" << std::endl;
        return false;
    }

    band = cand;
    otsuBox(W, cand, lIndex, tIndex, rIndex, bIndex, xCenter, dl, dr, band, *ls.log);

    const cv::Rect boxRect(band.x1, band.y1, band.x2 - band.x1 + 1, band.y2 - band.y1 + 1);
    const double v = static_cast<double>(BandLaneDetectionImpl::medianMat(W(boxRect))) - bg;
    band.lane_bg_volume = v;
    *ls.log << "band_temp.x1 = " << band.x1 << ", " << "x2 = " << band.x2 << ", " << "y1 = " << band.y1 << ", "
              << "y2 = " << band.y2 << ", " << "lane_bg_volume = " << v << ", " << "after refinement. " << std::endl;
    return true;
}

// The bands of one lane marked for update: edge candidates, each refined in turn.
BandLane2D bandsInLane(const cv::Mat& W, const cv::Mat& dy, double bg, const LaneSearch& ls, int frameRows,
                       int frameCols, int channel) {
    cv::Mat sTop, sBottom;
    edgeProfiles(dy, ls, sTop, sBottom);
    const std::vector<Peak3> merged = BandLaneDetectionImpl::mergedEdgePeaks(sTop, sBottom);
    const std::vector<Band2D> candidates = edgeCandidates(merged, ls, frameRows, frameCols, channel);
    *ls.log << "Initial deteced num of bands by edges in lane is " << ls.index << " = " << candidates.size()
              << std::endl;

    std::vector<Band2D> refined;
    for (size_t ib = 0; ib < candidates.size(); ++ib) {
        Band2D band;
        if (refineCandidate(W, bg, ls, candidates, ib, band)) refined.push_back(band);
    }

    BandLane2D found;
    found.lane = ls.lane();
    found.lane.num_bands = static_cast<int>(refined.size());
    found.lane.mw = false;
    found.bands = refined;
    *ls.log << "Finishe band detection in lane " << ls.index + 1 << " of " << ls.lanes->size() << " = "
              << refined.size() << std::endl;
    return found;
}

}  // namespace

void BandLaneDetectionImpl::detect_new(const Image& image, ROI frame, std::vector<BandLane2D>& lanes, int channel,
                                       std::vector<BandLane2D>& result) {
    std::cout << "In BandLaneDetectionImpl::detect_new()." << std::endl;

    cv::Mat img = decodeImage(image, cvcompat::LOAD_GRAYSCALE);
    CV_Assert(!img.empty() && img.channels() == 1);

    // Bands are searched in image coordinates: the whole image is the prepared frame, and
    // the caller's frame only sets the background level. The search reads the normalised
    // image alone, never the frame's gradients, so those are not made.
    ROI whole;
    whole.x1 = 0;
    whole.y1 = 0;
    whole.x2 = img.cols - 1;
    whole.y2 = img.rows - 1;
    std::cout << "In BandLaneDetectionImpl::prepareData()." << std::endl;
    buffers_.free = SpareImages::take(img.size());
    normaliseFrame(img, whole);
    std::cout << "Out BandLaneDetectionImpl::prepareData()." << std::endl;
    img.release();

    if (lanes.empty()) {
        result = lanes;
        std::cout << "No lane for band detection" << std::endl;
        return;
    }

    buffers_.normalisedImageMayGo = true;
    try {
        detectBands(lanes, channel, frame, result);
    } catch (...) {
        buffers_.normalisedImageMayGo = false;
        throw;
    }
    buffers_.normalisedImageMayGo = false;
    filterBands(result, channel);

    std::cout << "Out BandLaneDetectionImpl::detect_new()." << std::endl;
}

void BandLaneDetectionImpl::detectBands(std::vector<BandLane2D>& lanes, int channel, ROI roi,
                                        std::vector<BandLane2D>& out) {
    std::cout << "In BandLaneDetectionImpl::detectBands()." << std::endl;

    // Stable, so that lanes with equal x1 come out in the caller's order on every call:
    // the channels of one frame are run separately and merged by lane index.
    std::stable_sort(lanes.begin(), lanes.end(), sortLineBasedLanePosition());

    cv::Mat W = workingImage(img_norm_);
    // A frame reaching outside the image is clamped to it first, the same way lane
    // detection clamps its frame: to the last column and row, so that an overshooting
    // frame gives the same background level as the whole image.
    const int x1 = std::max(roi.x1, 0);
    const int y1 = std::max(roi.y1, 0);
    const int x2 = std::min(roi.x2, W.cols - 1);
    const int y2 = std::min(roi.y2, W.rows - 1);
    // No pixel of the frame in the image: nothing to take a level from.
    if (x2 < x1 || y2 < y1) {
        QX_THROW(-4, "ERROR! In valid ROI");
    }
    // detect_new prepares the whole image as the frame, so both sizes agree; the
    // smaller one keeps every box inside the image all the same.
    const int frameRows = frame_image_.rows;
    const int frameCols = std::min(frame_image_.cols, W.cols);
    // Once smoothed into an image of its own, the normalised image is read no more:
    // detect_new lets it go, and its buffer takes the vertical derivative.
    cv::Mat spare;
    if (buffers_.normalisedImageMayGo && W.data != img_norm_.data) {
        spare = img_norm_;
        img_norm_.release();
        frame_image_.release();
        normed_image_.release();
        scaled_image_.release();
    }
    const double bg = backgroundLevel(W, x1, y1, x2, y2);
    cv::Mat dy = verticalDerivative(W, spare);
    spare.release();

    // The output may be the lane list itself; then the lanes are read from a copy, as
    // appending would move them under the loop.
    std::vector<BandLane2D> aliasCopy;
    if (&lanes == &out) aliasCopy = lanes;
    const std::vector<BandLane2D>& in = &lanes == &out ? aliasCopy : lanes;

    // Every lane is searched on its own, reading only the images above, so the lanes are
    // searched side by side (OpenCV's threads); each lane's result and progress lines are
    // kept in its own slot and appended in the lanes' order, as one thread would have.
    const size_t n = in.size();
    std::vector<BandLane2D> found(n);
    std::vector<std::ostringstream> logs(n);
    for (std::ostringstream& log : logs) log.copyfmt(std::cout);
    std::exception_ptr failure;
    const size_t done = qxalgo::forEachIndexInParallel(
        n,
        [&](size_t i) {
            std::ostream& log = logs[i];
            const Lane2D& lane = in[i].lane;
            log << "lane_" << i << ", x1 = " << lane.x1 << ", y1 = " << lane.y1 << ", x2 = " << lane.x2
                << ", y2 = " << lane.y2 << ", width = " << lane.width << std::endl;

            if (!lane.update_flag) {
                found[i] = keptLane(in[i], channel);
                log << "upadte_flag = 0" << std::endl;
                return;
            }

            LaneSearch ls;
            ls.lanes = &in;
            ls.index = i;
            ls.line = laneLine(lane);
            if (i > 0) ls.pre = laneLine(in[i - 1].lane);
            if (i + 1 < n) ls.next = laneLine(in[i + 1].lane);
            ls.halfWidth = static_cast<float>(lane.width * 0.5);
            ls.rows = W.rows;
            ls.cols = W.cols;
            ls.log = &log;
            found[i] = bandsInLane(W, dy, bg, ls, frameRows, frameCols, channel);
        },
        failure);
    // One thread would have stopped at the first lane that failed, with its lines so far.
    for (size_t i = 0; i < done; ++i) {
        std::cout << logs[i].str() << std::flush;
        out.push_back(std::move(found[i]));
    }
    if (failure) {
        std::cout << logs[done].str() << std::flush;
        std::rethrow_exception(failure);
    }
    if (buffers_.normalisedImageMayGo) {
        // The search's images are read no more: the next search may write over them.
        SpareImages::give(std::move(dy));
        if (W.data != img_norm_.data) SpareImages::give(std::move(W));
    }

    std::cout << "Out BandLaneDetectionImpl::detectBands()." << std::endl;
}

void BandLaneDetectionImpl::filterBands(std::vector<BandLane2D>& lanes, int /*unused*/) {
    std::cout << "In BandLaneDetectionImpl::filterBands()." << std::endl;
    if (lanes.empty()) {
        std::cout << "Out BandLaneDetectionImpl::filterBands(). " << std::endl;
        return;
    }

    // First pass: a verdict per band in band_s_x (0 accepted, -1 too close to the lane's
    // ends, -2 too tall for its width or reversed by its neighbours, -3 too faint), and
    // each band narrowed to the room between its neighbours.
    forEachLaneToUpdate(lanes, [](size_t i, Lane2D& lane, std::vector<Band2D>& bands) {
        std::cout << "lane_" << i << " is being filtered." << std::endl;
        std::cout << "Num of bands before filtering at lane_" << i << " = " << bands.size() << std::endl;

        const double margin = 0.01 * (static_cast<double>(lane.y2) - lane.y1);
        const int top = pixelgeometry::saturateToInt(lane.y1 + margin);
        const int bottom = pixelgeometry::saturateToInt(lane.y2 - margin);
        int valid = 0;
        double sum = 0.0;
        for (size_t j = 0; j < bands.size(); ++j) {
            Band2D& band = bands[j];
            if (band.y1 < top || band.y2 > bottom) {
                std::cout << "band_" << j << " is too close to edge and rejected." << std::endl;
                band.band_s_x = -1.0;
                continue;
            }
            // Height over width as a single-precision quotient; a box without width is
            // too tall whenever it has any height.
            const long long dy = static_cast<long long>(band.y2) - band.y1;
            const long long dx = static_cast<long long>(band.x2) - band.x1;
            const bool tooTall =
                dx == 0 ? dy > 0 : static_cast<double>(static_cast<float>(dy) / static_cast<float>(dx)) > 1.2;
            if (tooTall) {
                std::cout << "band_" << j << " has a large height to width ratio and is rejected." << std::endl;
                band.band_s_x = -2.0;
                continue;
            }
            const int lower = j == 0 ? lane.y1 : bands[j - 1].y2;
            const int upper = j + 1 == bands.size() ? lane.y2 : bands[j + 1].y1;
            band.y1 = std::max(band.y1, lower);
            band.y2 = std::min(band.y2, upper);
            if (band.y1 > band.y2) {
                std::cout << "band_" << j << " is reversed by its neighbours and is rejected." << std::endl;
                band.band_s_x = -2.0;
                continue;
            }
            const double v = band.lane_bg_volume;
            if (!(v >= 0.001)) {  // NaN counts as too faint, never into the lane sum
                std::cout << "band_" << j << " mean intensity is too low and is rejected." << std::endl;
                std::cout << "lane_bg_volume = " << v << std::endl;
                band.band_s_x = -3.0;
                continue;
            }
            band.band_s_x = 0.0;
            ++valid;
            sum += v;
        }
        std::cout << "Num of valid bands at lane_" << i << " = " << valid << std::endl;
        lane.lane_s = sum;
    });

    // Second pass: keep the accepted bands and score them.
    const double exponent = static_cast<double>(0.2f);
    forEachLaneToUpdate(lanes, [exponent](size_t i, Lane2D& lane, std::vector<Band2D>& bands) {
        std::cout << "Num of bands before filtering at lane_" << i << " = " << bands.size() << std::endl;
        std::vector<Band2D> kept;
        for (const Band2D& band : bands) {
            if (band.lane_bg_volume >= 0.001 && band.band_s_x >= 0.0) {
                Band2D scored = band;
                scored.band_s_x = std::pow(band.lane_bg_volume, exponent);
                kept.push_back(scored);
            }
        }
        bands.swap(kept);
        lane.update_flag = false;
        std::cout << "Num of bands after filtering at lane_" << i << " = " << bands.size() << std::endl;
    });

    std::cout << "Out BandLaneDetectionImpl::filterBands(). " << std::endl;
}

}  // namespace qxalgo
