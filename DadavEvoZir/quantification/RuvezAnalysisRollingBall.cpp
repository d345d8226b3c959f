// Rolling-ball background under lane profiles (Sternberg 1983), in one dimension: a ball
// of radius r, r profile steps wide and r intensity units high, is rolled under each
// lane's row profile; where it touches the profile the background is the profile, in
// between it is the straight line joining the touching points.
#include "RuvezAnalysis.h"

#include "Exception.h"
#include "OpenCvCompat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace rollingball {

namespace {

using Lane2D = qxalgo::BandLaneDetection::Lane2D;

// Centre column of lane row y. The interpolation is done in single precision as the
// lane geometry has always been measured; coordinates are widened so that no lane from a
// request can overflow. A one-row lane is vertical.
std::int64_t laneCentre(const Lane2D& lane, std::int64_t y) {
    if (lane.y1 == lane.y2) return lane.x1;
    const double dx = static_cast<double>(lane.x2) - static_cast<double>(lane.x1);
    const double dy = static_cast<double>(y) - static_cast<double>(lane.y1);
    const float span = static_cast<float>(static_cast<double>(lane.y2) - static_cast<double>(lane.y1));
    const float xc = std::roundf(static_cast<float>(lane.x1) + static_cast<float>(dx * dy) / span);
    // y lies between y1 and y2, so |xc| stays below 2^33: always representable.
    return static_cast<std::int64_t>(xc);
}

// The columns of lane row y that lie inside an image of the given width; empty when
// first > last.
void laneColumns(const Lane2D& lane, std::int64_t y, int left, int right, int cols, std::int64_t& first,
                 std::int64_t& last) {
    const std::int64_t xc = laneCentre(lane, y);
    first = std::max<std::int64_t>(xc - left, 0);
    last = std::min<std::int64_t>(xc + right, static_cast<std::int64_t>(cols) - 1);
}

// Visits the rows of a lane from y1 to yLast that lie inside the 8-bit image, with the
// columns of each row that lie inside it (first > last when none do).
template <typename RowFn>
void forEachLaneRowInImage(cv::Mat& image, const BandLane2D& lane, std::int64_t yLast, RowFn fn) {
    CV_Assert(image.empty() || image.depth() == CV_8U);
    const Lane2D& l = lane.lane;
    int left = 0;
    int right = 0;
    getLeftRightLaneWidth(lane, left, right);
    const int cn = image.empty() ? 1 : image.channels();
    const std::int64_t yEnd = std::min<std::int64_t>(yLast, static_cast<std::int64_t>(image.rows) - 1);
    for (std::int64_t y = std::max<std::int64_t>(l.y1, 0); y <= yEnd; ++y) {
        std::int64_t first = 0;
        std::int64_t last = -1;
        laneColumns(l, y, left, right, image.cols, first, last);
        fn(y, image.ptr<unsigned char>(static_cast<int>(y)), first, last, cn);
    }
}

// A lane's profile has one entry per lane row, outside the image too. Lanes come from
// requests: one whose ends lie far outside the image would ask for billions of rows of
// nothing, so a lane must end within one image height above or below the image.
bool endsNearImage(const Lane2D& lane, int imageRows) {
    const std::int64_t rows = std::max(imageRows, 1);
    return static_cast<std::int64_t>(lane.y1) >= -rows && static_cast<std::int64_t>(lane.y2) <= 2 * rows - 1;
}

// Intersections of the circle (h, k, r) with the line y = m x + c, all in double so that
// neither the radius nor the centre can overflow.
// Returns false, with coordinates that are not numbers, when the line misses the circle.
bool circleLineRoots(double h, double k, double r, double m, double c, PointSt& first, PointSt& second) {
    const double qa = m * m + 1.0;
    const double qb = 2.0 * (m * c - h - k * m);
    const double qc = c * c + k * k + h * h - r * r - 2.0 * k * c;
    const double discriminant = qb * qb - 4.0 * qa * qc;
    if (!(discriminant >= 0.0)) {
        // The square root of a negative number is not a number; taking it would also set
        // errno through the slow path of the maths library.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        first = second = {nan, nan};
        return false;
    }
    const double s = std::sqrt(discriminant);
    const double xa = (-qb + s) / (2.0 * qa);
    const double ya = m * xa + c;
    const double xb = (-qb - s) / (2.0 * qa);
    const double yb = m * xb + c;
    if (xb >= xa) {
        first = {xa, ya};
        second = {xb, yb};
    } else {
        first = {xb, yb};
        second = {xa, ya};
    }
    return true;
}

// The baseline of one profile.
std::vector<double> baselineOf(const std::vector<double>& p, int r) {
    std::vector<double> b{p.at(0)};
    const std::size_t n = p.size();
    int last = 0;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const int i = static_cast<int>(k);
        const double dist = decimalRound(distanceFromLine(p[k - 1], p[k], p[k + 1], i), 1);
        const double slope = (p[k + 1] - p[k - 1]) * 0.5;
        // On a curve or a flat stretch the ball comes from straight below; on a straight
        // slope it comes along the slope's normal.
        const double m = (slope == 0.0 || dist > 0.1) ? -100.0 : -1.0 / slope;
        const PointSt centre = getLowestPoint(quadRoots(i, p[k], r, m, pointSlopeLineEquation(p[k], i, m)));
        if (isBaselinePoint(p, centre, r, i)) {
            b.resize(k, 0.0);
            b.push_back(p[k]);
            linearInterpolate(last, i, b, p);
            last = i;
        }
    }
    return b;
}

// An 8-bit value less a background, truncated toward zero and clamped to 0..255. A
// background that is not a number leaves the pixel as it is.
unsigned char subtractClamped(unsigned char pixel, double background) {
    const double v = static_cast<double>(pixel) - background;
    if (std::isnan(v)) return pixel;
    return static_cast<unsigned char>(std::min(std::max(std::trunc(v), 0.0), 255.0));
}

}  // namespace

void rollingballBG(cv::Mat src, cv::Mat& dst, const std::vector<BandLane2D>& lanes, int r) {
    processImage(src, dst, lanes, r);
}

void processImage(cv::Mat src, cv::Mat& dst, const std::vector<BandLane2D>& lanes, int r) {
    src.convertTo(src, CV_8U, 1.0, 0.0);
    std::vector<std::vector<double>> profiles;
    extractLanes(src, lanes, profiles);
    std::vector<std::vector<double>> baselines;
    findBaseLine(baselines, profiles, r);
    subtractBackground(dst, lanes, baselines);
}

void extractLanes(cv::Mat image, const std::vector<BandLane2D>& lanes, std::vector<std::vector<double>>& profiles) {
    for (const BandLane2D& lane : lanes) {
        std::vector<double> profile;
        extractOneLane(image, lane, profile);
        profiles.push_back(std::move(profile));
    }
}

void getLeftRightLaneWidth(const BandLane2D& lane, int& left, int& right) {
    left = static_cast<int>(lane.lane.width * 0.5 - 1.0);
    right = static_cast<int>(lane.lane.width * 0.5);
}

void extractOneLane(cv::Mat image, const BandLane2D& lane, std::vector<double>& profile) {
    const Lane2D& l = lane.lane;
    if (l.y1 > l.y2) return;
    int left = 0;
    int right = 0;
    getLeftRightLaneWidth(lane, left, right);
    const double columns = static_cast<double>(left) + static_cast<double>(right) + 1.0;
    if (!endsNearImage(l, image.rows)) QX_THROW(-4, "ERROR! In valid ROI");
    const std::size_t base = profile.size();
    // Rows outside the image add nothing to their sum.
    profile.resize(base + static_cast<std::size_t>(static_cast<std::int64_t>(l.y2) - l.y1 + 1),
                   decimalRound(0.0 / columns, 2));
    forEachLaneRowInImage(image, lane, l.y2, [&](std::int64_t y, unsigned char* row, std::int64_t first,
                                                  std::int64_t last, int cn) {
        std::int64_t sum = 0;
        for (std::int64_t x = first; x <= last; ++x) sum += row[x * cn];
        profile[base + static_cast<std::size_t>(y - l.y1)] = decimalRound(static_cast<double>(sum) / columns, 2);
    });
}

void findBaseLine(std::vector<std::vector<double>>& baselines, const std::vector<std::vector<double>>& profiles,
                  int r) {
    for (const std::vector<double>& p : profiles) baselines.push_back(baselineOf(p, r));
}

double distanceFromLine(double prev, double cur, double next, double x) {
    return std::fabs((x + 1.0) * prev + (next - prev) * x - 2.0 * cur - (x - 1.0) * next) /
           std::sqrt(4.0 + (next - prev) * (next - prev));
}

double pointSlopeLineEquation(double y, int x, double m) { return y - x * m; }

std::vector<PointSt> quadRoots(int h, double k, int r, double m, double c) {
    std::vector<PointSt> points(2);
    circleLineRoots(h, k, r, m, c, points[0], points[1]);
    return points;
}

PointSt getLowestPoint(const std::vector<PointSt>& points) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i].y < points.at(best).y) best = i;
    return points.at(best);
}

bool isBaselinePoint(const std::vector<double>& profile, PointSt centre, int r, int idx) {
    const std::int64_t n = static_cast<std::int64_t>(profile.size());
    if (n == 1) return true;
    // Only segments j with |idx - j| < 2r can be cut; with r <= 0 there are none.
    const std::int64_t reach = 2 * static_cast<std::int64_t>(r);
    const std::int64_t jFirst = std::max<std::int64_t>(0, static_cast<std::int64_t>(idx) - reach + 1);
    const std::int64_t jLast = std::min<std::int64_t>(n - 2, static_cast<std::int64_t>(idx) + reach - 1);
    if (jFirst > jLast) return true;
    // A centre that is not a number has no crossing that is one: nothing can be cut.
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return true;
    const double hx = std::trunc(centre.x);
    const double radius = r;
    const auto cuts = [&](std::int64_t j) {
        const double xj = static_cast<double>(j);
        const double d = profile[j + 1] - profile[j];
        PointSt q0;
        PointSt q1;
        if (!circleLineRoots(hx, centre.y, radius, d, profile[j] - d * xj, q0, q1)) return false;
        if (std::isnan(q0.x) || std::isnan(q0.y) || std::isnan(q1.x) || std::isnan(q1.y)) return false;
        const double dy = centre.y - profile[j];
        const double dx = centre.x - xj;
        const bool startInside = radius > std::sqrt(dy * dy + dx * dx);
        const bool crossesWithin = q0.x >= xj && q1.x <= xj + 1.0;
        return startInside || crossesWithin;
    };
    // Any cut decides, so the segments are visited outwards from idx, where cuts are most
    // likely; the segment starting at idx itself is never tested.
    const std::int64_t i = idx;
    const std::int64_t nearest = std::max<std::int64_t>({1, i - jLast, jFirst - i});
    const std::int64_t farthest = std::max(i - jFirst, jLast - i);
    for (std::int64_t offset = nearest; offset <= farthest; ++offset) {
        const std::int64_t before = i - offset;
        const std::int64_t after = i + offset;
        if (before >= jFirst && before <= jLast && cuts(before)) return false;
        if (after >= jFirst && after <= jLast && cuts(after)) return false;
    }
    return true;
}

void linearInterpolate(int a, int b, std::vector<double>& baseline, const std::vector<double>& profile) {
    if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= baseline.size() ||
        static_cast<std::size_t>(b) >= baseline.size())
        throw std::out_of_range("linearInterpolate: index past the baseline");
    if (a + 1 >= b) return;
    const double step = (baseline[b] - baseline[a]) / (b - a);
    for (int k = a + 1; k < b; ++k)
        baseline[k] = std::min(profile.at(k), decimalRound(baseline[a] + (k - a) * step, 2));
}

void subtractBackground(cv::Mat& image, const std::vector<BandLane2D>& lanes,
                        const std::vector<std::vector<double>>& baselines) {
    image.convertTo(image, CV_8U, 1.0, 0.0);
    for (std::size_t k = 0; k < lanes.size(); ++k) subtractBackgroundOneLane(image, lanes[k], baselines.at(k));
}

void subtractBackgroundOneLane(cv::Mat& image, const BandLane2D& lane, const std::vector<double>& baseline) {
    const Lane2D& l = lane.lane;
    if (l.y1 > l.y2) return;
    // Rows past the baseline's end keep their values, and so do rows outside the image.
    const std::int64_t baselineEnd = static_cast<std::int64_t>(l.y1) + static_cast<std::int64_t>(baseline.size()) - 1;
    forEachLaneRowInImage(image, lane, std::min<std::int64_t>(l.y2, baselineEnd),
                          [&](std::int64_t y, unsigned char* row, std::int64_t first, std::int64_t last, int cn) {
                              const double background = baseline[static_cast<std::size_t>(y - l.y1)];
                              for (std::int64_t x = first; x <= last; ++x)
                                  row[x * cn] = subtractClamped(row[x * cn], background);
                          });
}

double decimalRound(double x, int n) {
    const double scale = std::pow(10.0, n);
    return std::round(x * scale) / scale;
}

}  // namespace rollingball
