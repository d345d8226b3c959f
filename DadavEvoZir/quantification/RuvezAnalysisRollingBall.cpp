// Rolling-ball background under lane profiles (Sternberg 1983), in one dimension: a ball
// of radius r, r profile steps wide and r intensity units high, is rolled under each
// lane's row profile; where it touches the profile the background is the profile, in
// between it is the straight line joining the touching points.
#include "RuvezAnalysis.h"

#include "Exception.h"
#include "OpenCvCompat.h"
#include "ThreadShares.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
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

// The quadratic in x whose roots are where the circle (h, k, r) meets the line
// y = m x + c, all in double so that neither the radius nor the centre can overflow.
struct CircleLineQuadratic {
    double qa = 0.0;
    double qb = 0.0;
    double discriminant = 0.0;
};

inline CircleLineQuadratic circleLineQuadratic(double h, double k, double r, double m, double c) {
    CircleLineQuadratic q;
    q.qa = m * m + 1.0;
    q.qb = 2.0 * (m * c - h - k * m);
    const double qc = c * c + k * k + h * h - r * r - 2.0 * k * c;
    q.discriminant = q.qb * q.qb - 4.0 * q.qa * qc;
    return q;
}

// The roots of a quadratic with a discriminant of at least 0, in ascending x, as points
// of the line y = m x + c.
void circleLineRootsOf(const CircleLineQuadratic& q, double m, double c, PointSt& first, PointSt& second) {
    const double s = std::sqrt(q.discriminant);
    const double xa = (-q.qb + s) / (2.0 * q.qa);
    const double ya = m * xa + c;
    const double xb = (-q.qb - s) / (2.0 * q.qa);
    const double yb = m * xb + c;
    if (xb >= xa) {
        first = {xa, ya};
        second = {xb, yb};
    } else {
        first = {xb, yb};
        second = {xa, ya};
    }
}

// Intersections of the circle (h, k, r) with the line y = m x + c.
// Returns false, with coordinates that are not numbers, when the line misses the circle.
bool circleLineRoots(double h, double k, double r, double m, double c, PointSt& first, PointSt& second) {
    const CircleLineQuadratic q = circleLineQuadratic(h, k, r, m, c);
    if (!(q.discriminant >= 0.0)) {
        // The square root of a negative number is not a number; taking it would also set
        // errno through the slow path of the maths library.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        first = second = {nan, nan};
        return false;
    }
    circleLineRootsOf(q, m, c, first, second);
    return true;
}

// True when the two roots of q, as circleLineRootsOf computes them, lie more than one
// step apart, so that no unit segment can hold both. Decided from the discriminant alone:
// the roots are (-qb +- s) / 2qa with s = sqrt(discriminant), so their distance is s / qa,
// computed with an error below 2^-52 (|qb| + s) / qa. A discriminant above 1.0004 qa^2
// puts s / qa above 1.0001; with |qb| and s below 10^11 qa the error stays below 10^-4,
// and the computed distance above 1.
// False when the roots of q, as circleLineRootsOf computes them, cannot both lie in
// [x, x + 1]. Rounding is monotone and -qb is exact: fl(-qb + s) >= -qb >= fl(-qb - s), and
// dividing each by 2qa keeps the order, so the computed roots enclose fl(-qb / 2qa), which
// must then lie in [x, x + 1] too. Exact, and without the square root.
inline bool midpointWithin(const CircleLineQuadratic& q, double x) {
    const double midpoint = -q.qb / (2.0 * q.qa);
    return !(midpoint < x) && !(midpoint > x + 1.0);
}

inline bool rootsMoreThanOneStepApart(const CircleLineQuadratic& q) {
    const double qa2 = q.qa * q.qa;
    // Combined without branches: see touchesNothing.
    return std::isfinite(q.discriminant) & std::isfinite(qa2) & (q.discriminant > 1.0004 * qa2) &
           (std::fabs(q.qb) <= 1e11 * q.qa) & (q.discriminant <= 1e22 * qa2);
}

bool isTame(const std::vector<double>& p, int r);
bool touchesNothing(const std::vector<double>& profile, PointSt centre, int r, int idx, bool tame);

// The baseline of one profile.
std::vector<double> baselineOf(const std::vector<double>& p, int r) {
    std::vector<double> b{p.at(0)};
    const bool tame = isTame(p, r);
    const std::size_t n = p.size();
    int last = 0;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const int i = static_cast<int>(k);
        const double dist = decimalRound(distanceFromLine(p[k - 1], p[k], p[k + 1], i), 1);
        const double slope = (p[k + 1] - p[k - 1]) * 0.5;
        // On a curve or a flat stretch the ball comes from straight below; on a straight
        // slope it comes along the slope's normal.
        const double m = (slope == 0.0 || dist > 0.1) ? -100.0 : -1.0 / slope;
        // getLowestPoint(quadRoots(...)) without a list per point.
        PointSt low;
        PointSt high;
        circleLineRoots(i, p[k], r, m, pointSlopeLineEquation(p[k], i, m), low, high);
        const PointSt centre = high.y < low.y ? high : low;
        if (touchesNothing(p, centre, r, i, tame)) {
            b.resize(k, 0.0);
            b.push_back(p[k]);
            linearInterpolate(last, i, b, p);
            last = i;
        }
    }
    return b;
}

// Each pixel of a lane row less the row's background, truncated toward zero and clamped
// to 0..255. A background that is not a number leaves the row as it is.
//
// For a background b that is a whole number below 2^31, or whose fraction lies in
// [2^-20, 1 - 2^-20] with |b| below 2^20, the byte is max(0, min(255, p - ceil(b))) in
// integers: p - b is then exact or rounded by less than 2^-31, never across a whole
// number, so truncating it drops exactly the fraction that ceil(b) adds. Other
// backgrounds take the double arithmetic itself.
void subtractFromRow(unsigned char* row, std::int64_t first, std::int64_t last, int cn, double background) {
    if (std::isnan(background)) return;
    const double whole = std::ceil(background);
    const double fraction = background - std::floor(background);
    const bool integral = background == whole && std::fabs(background) < 2147483648.0;
    const bool plainFraction = std::fabs(background) < 1048576.0 && fraction >= 0x1p-20 && fraction <= 1.0 - 0x1p-20;
    if (integral || plainFraction) {
        // ceil(b) beyond -255..255 leaves every byte at 255 or 0 alike.
        const int t = static_cast<int>(std::min(std::max(whole, -255.0), 255.0));
        std::int64_t x = first;
#if CV_SIMD128
        if (cn == 1) {
            // Saturating byte arithmetic is exactly the clamp to 0..255.
            const cv::v_uint8x16 shift = cv::v_setall_u8(static_cast<unsigned char>(t >= 0 ? t : -t));
            for (; x + 16 <= last + 1; x += 16) {
                const cv::v_uint8x16 pixels = cv::v_load(row + x);
                cv::v_store(row + x, t >= 0 ? pixels - shift : pixels + shift);
            }
        }
#endif
        for (; x <= last; ++x) {
            int v = static_cast<int>(row[x * cn]) - t;
            v = v < 0 ? 0 : v;
            v = v > 255 ? 255 : v;
            row[x * cn] = static_cast<unsigned char>(v);
        }
        return;
    }
    for (std::int64_t x = first; x <= last; ++x) {
        // Clamping before truncating gives the same byte: a value in (-1, 0) truncates to
        // 0 either way.
        double v = static_cast<double>(row[x * cn]) - background;
        v = v < 0.0 ? 0.0 : v;
        v = v > 255.0 ? 255.0 : v;
        row[x * cn] = static_cast<unsigned char>(static_cast<int>(v));
    }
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
    // Lanes only read the image: side by side, then kept in order up to the first refusal.
    std::vector<std::vector<double>> found(lanes.size());
    std::exception_ptr error;
    const std::size_t done =
        qxalgo::forEachIndexInParallel(lanes.size(), [&](std::size_t k) { extractOneLane(image, lanes[k], found[k]); }, error);
    for (std::size_t k = 0; k < done; ++k) profiles.push_back(std::move(found[k]));
    if (error) std::rethrow_exception(error);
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
    std::vector<std::vector<double>> found(profiles.size());
    std::exception_ptr error;
    const std::size_t done =
        qxalgo::forEachIndexInParallel(profiles.size(), [&](std::size_t k) { found[k] = baselineOf(profiles[k], r); }, error);
    for (std::size_t k = 0; k < done; ++k) baselines.push_back(std::move(found[k]));
    if (error) std::rethrow_exception(error);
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

namespace {

// Profiles whose segments' circle-line roots are computed within far less than one step
// of the true ones: rounding errors grow with the coordinates, and these bounds keep
// them below 0.2 even for the steepest segment.
constexpr double kTameValue = 1e5;
constexpr double kTameCentre = 1e6;
constexpr std::size_t kTameLength = std::size_t{1} << 21;

bool isTame(const std::vector<double>& p, int r) {
    if (p.size() > kTameLength || r > kTameValue) return false;
    bool tame = true;
    for (const double v : p) tame &= std::fabs(v) <= kTameValue;  // false for NaN too
    return tame;
}

// The ball of isBaselinePoint over the segments of one profile: segment j runs from
// (j, profile[j]) to (j + 1, profile[j + 1]).
struct BallOverSegments {
    const std::vector<double>& profile;
    PointSt centre;
    double hx;  // the centre's x, truncated
    double radius;
    double radiusSquared;
    // r >= 1 here; below 2^26 its square is exact, and then a squared distance of at
    // least r^2 has a square root of at least r: the start is outside without the root.
    bool squareExact;

    BallOverSegments(const std::vector<double>& p, PointSt c, int r)
        : profile(p),
          centre(c),
          hx(std::trunc(c.x)),
          radius(r),
          radiusSquared(radius * radius),
          squareExact(radius <= 67108864.0) {}

    bool cuts(std::int64_t j) const {
        const double xj = static_cast<double>(j);
        const double d = profile[j + 1] - profile[j];
        const double c = profile[j] - d * xj;
        const CircleLineQuadratic q = circleLineQuadratic(hx, centre.y, radius, d, c);
        if (!(q.discriminant >= 0.0)) return false;
        const double dy = centre.y - profile[j];
        const double dx = centre.x - xj;
        const double distanceSquared = dy * dy + dx * dx;
        const bool startInside =
            (squareExact && distanceSquared >= radiusSquared) ? false : radius > std::sqrt(distanceSquared);
        // Most segments near a touching ball cut its circle in a long chord: no crossing
        // within the segment, and no need for the roots.
        if (!startInside && (rootsMoreThanOneStepApart(q) || !midpointWithin(q, xj))) return false;
        PointSt q0;
        PointSt q1;
        circleLineRootsOf(q, d, c, q0, q1);
        if (std::isnan(q0.x) || std::isnan(q0.y) || std::isnan(q1.x) || std::isnan(q1.y)) return false;
        const bool crossesWithin = q0.x >= xj && q1.x <= xj + 1.0;
        return startInside || crossesWithin;
    }

    // Most segments are ruled out by the discriminant or a long chord with a start surely
    // outside: decided with comparisons combined without branches, which keeps
    // mispredicted jumps out of the loop. cuts(j) implies mayCut(j).
    bool mayCut(std::int64_t j) const {
        const double xj = static_cast<double>(j);
        const double d = profile[j + 1] - profile[j];
        const double c = profile[j] - d * xj;
        const CircleLineQuadratic q = circleLineQuadratic(hx, centre.y, radius, d, c);
        const double dy = centre.y - profile[j];
        const double dx = centre.x - xj;
        const bool surelyOutside = squareExact & (dy * dy + dx * dx >= radiusSquared);
        return (q.discriminant >= 0.0) & !(surelyOutside & rootsMoreThanOneStepApart(q));
    }
};

// The segments that can be cut, first to last: false when there are none. Only segments
// j with |idx - j| < 2r can be; with r <= 0 there are none. With tame, only those within
// a step or two of the circle's columns.
bool segmentsToTest(std::int64_t n, PointSt centre, int r, int idx, bool tame, std::int64_t& first,
                    std::int64_t& last) {
    const std::int64_t reach = 2 * static_cast<std::int64_t>(r);
    first = std::max<std::int64_t>(0, static_cast<std::int64_t>(idx) - reach + 1);
    last = std::min<std::int64_t>(n - 2, static_cast<std::int64_t>(idx) + reach - 1);
    if (first > last) return false;
    // A centre that is not a number has no crossing that is one: nothing can be cut.
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return false;
    if (tame && std::fabs(centre.y) <= kTameCentre && std::fabs(centre.x) <= kTameCentre) {
        const std::int64_t h = static_cast<std::int64_t>(std::trunc(centre.x));
        first = std::max<std::int64_t>(first, h - r - 3);
        last = std::min<std::int64_t>(last, h + r + 3);
        if (first > last) return false;
    }
    return true;
}

#if CV_SIMD128_64F
// mayCut for two segments at a time from j on, while two are left up to last: the same
// operations in the same order on each lane of the vector, so the same doubles and the
// same decisions. True at the first cut; j is left at the first segment not tested.
bool cutTwoAtATime(const BallOverSegments& ball, std::int64_t& j, std::int64_t last, std::int64_t i) {
    const double hx = ball.hx;
    const PointSt centre = ball.centre;
    const double radius = ball.radius;
    const cv::v_float64x2 one = cv::v_setall_f64(1.0), two = cv::v_setall_f64(2.0);
    const cv::v_float64x2 h = cv::v_setall_f64(hx), k = cv::v_setall_f64(centre.y);
    const cv::v_float64x2 cx = cv::v_setall_f64(centre.x);
    const cv::v_float64x2 kk = cv::v_setall_f64(centre.y * centre.y), hh = cv::v_setall_f64(hx * hx);
    const cv::v_float64x2 rr = cv::v_setall_f64(radius * radius), k2 = cv::v_setall_f64(2.0 * centre.y);
    const cv::v_float64x2 four = cv::v_setall_f64(4.0), zero = cv::v_setall_f64(0.0);
    const cv::v_float64x2 largest = cv::v_setall_f64(std::numeric_limits<double>::max());
    const cv::v_float64x2 chord = cv::v_setall_f64(1.0004), qbLimit = cv::v_setall_f64(1e11);
    const cv::v_float64x2 discLimit = cv::v_setall_f64(1e22);
    const cv::v_float64x2 r2 = cv::v_setall_f64(ball.radiusSquared);
    const cv::v_float64x2 exact = ball.squareExact ? cv::v_reinterpret_as_f64(cv::v_setall_s64(-1)) : zero;
    const double* p = ball.profile.data();
    for (; j + 1 <= last; j += 2) {
        const double at[2] = {static_cast<double>(j), static_cast<double>(j + 1)};
        const cv::v_float64x2 xj = cv::v_load(at);
        const cv::v_float64x2 pj = cv::v_load(p + j);
        const cv::v_float64x2 d = cv::v_load(p + j + 1) - pj;
        const cv::v_float64x2 c = pj - d * xj;
        const cv::v_float64x2 qa = d * d + one;
        const cv::v_float64x2 qb = two * (d * c - h - k * d);
        const cv::v_float64x2 qc = c * c + kk + hh - rr - k2 * c;
        const cv::v_float64x2 disc = qb * qb - four * qa * qc;
        const cv::v_float64x2 dy = k - pj;
        const cv::v_float64x2 dx = cx - xj;
        const cv::v_float64x2 surelyOutside = exact & (dy * dy + dx * dx >= r2);
        const cv::v_float64x2 qa2 = qa * qa;
        const cv::v_float64x2 chordLong = (cv::v_abs(disc) <= largest) & (cv::v_abs(qa2) <= largest) &
                                          (disc > chord * qa2) & (cv::v_abs(qb) <= qbLimit * qa) &
                                          (disc <= discLimit * qa2);
        const cv::v_float64x2 may = (disc >= zero) & ~(surelyOutside & chordLong);
        const int flags = cv::v_signmask(may);
        if (flags == 0) continue;
        if ((flags & 1) && j != i && ball.cuts(j)) return true;
        if ((flags & 2) && j + 1 != i && ball.cuts(j + 1)) return true;
    }
    return false;
}
#endif

// isBaselinePoint; with tame, only the segments that lie within a step or two of the
// circle's columns are visited. On a tame profile the roots of any other segment's line
// lie more than a step beyond the segment, and its start more than r from the centre,
// so it cannot be cut: the answer is the same with half the segments.
bool touchesNothing(const std::vector<double>& profile, PointSt centre, int r, int idx, bool tame) {
    const std::int64_t n = static_cast<std::int64_t>(profile.size());
    if (n == 1) return true;
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (!segmentsToTest(n, centre, r, idx, tame, first, last)) return true;
    const BallOverSegments ball(profile, centre, r);
    // Any cut decides and the tests have no side effects, so the order of the segments
    // does not matter; the segment starting at idx itself is never tested.
    const std::int64_t i = idx;
    std::int64_t j = first;
#if CV_SIMD128_64F
    if (cutTwoAtATime(ball, j, last, i)) return false;
#endif
    for (; j <= last; ++j)
        if (j != i && ball.mayCut(j) && ball.cuts(j)) return false;
    return true;
}

}  // namespace

bool isBaselinePoint(const std::vector<double>& profile, PointSt centre, int r, int idx) {
    return touchesNothing(profile, centre, r, idx, false);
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
                              subtractFromRow(row, first, last, cn, baseline[static_cast<std::size_t>(y - l.y1)]);
                          });
}

double decimalRound(double x, int n) {
    const double scale = std::pow(10.0, n);
    return std::round(x * scale) / scale;
}

}  // namespace rollingball
