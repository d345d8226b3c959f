#include "ContourSplitting.h"

#include "TestSupport.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qxalgo::find_areas;
using qxalgo::get_length;
using qxalgo::split;
using qxalgo::split_areas;
using testsupport::StdoutCapture;

typedef std::vector<cv::Point> Contour;
typedef std::vector<Contour> Contours;

// The closed outline of the square with corners (x0, y0) and (x1, y1), one point per
// pixel, clockwise on screen from the top-left corner.
Contour squareOutline(int x0, int y0, int x1, int y1) {
    Contour c;
    for (int x = x0; x <= x1; ++x) c.emplace_back(x, y0);
    for (int y = y0 + 1; y <= y1; ++y) c.emplace_back(x1, y);
    for (int x = x1 - 1; x >= x0; --x) c.emplace_back(x, y1);
    for (int y = y1 - 1; y > y0; --y) c.emplace_back(x0, y);
    return c;
}

// Filled discs of radius 20 on one row, 36 pixels apart: neighbours overlap in a neck of
// about 17 pixels at the middle column between their centres.
const int kRadius = 20;
const int kStep = 36;
const int kRow = 40;

cv::Mat discs(int count) {
    cv::Mat mask(80, 30 + kStep * (count - 1) + 30, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < count; ++i) cv::circle(mask, cv::Point(30 + i * kStep, kRow), kRadius, cv::Scalar(255), -1);
    return mask;
}

Contour outerContour(const cv::Mat& mask) {
    Contours found;
    cv::findContours(mask.clone(), found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Contour() : found[0];
}

// Index of the contour point in column x nearest to (above: smallest y) or farthest from
// (largest y) the top of the picture.
int notch(const Contour& c, int x, bool top) {
    int best = -1;
    for (size_t i = 0; i < c.size(); ++i) {
        if (c[i].x != x) continue;
        if (best < 0 || (top ? c[i].y < c[best].y : c[i].y > c[best].y)) best = static_cast<int>(i);
    }
    return best;
}

double area(const Contour& c) { return std::fabs(cv::contourArea(c, false)); }

int minX(const Contour& c) {
    int m = INT_MAX;
    for (const cv::Point& p : c) m = std::min(m, p.x);
    return m;
}

int maxX(const Contour& c) {
    int m = INT_MIN;
    for (const cv::Point& p : c) m = std::max(m, p.x);
    return m;
}

// Writes the pieces, each filled in its own colour over the grey source mask and outlined
// in white, four times enlarged, under the build folder.
void drawPieces(const std::string& name, const cv::Mat& mask, const Contours& pieces) {
    static const cv::Scalar colours[] = {{0, 0, 255}, {0, 200, 0}, {255, 80, 0}, {0, 200, 255}, {255, 0, 255}};
    cv::Mat picture;
    cv::cvtColor(mask / 4, picture, cv::COLOR_GRAY2BGR);
    for (size_t i = 0; i < pieces.size(); ++i)
        cv::drawContours(picture, pieces, static_cast<int>(i), colours[i % 5], cv::FILLED);
    for (size_t i = 0; i < pieces.size(); ++i)
        cv::drawContours(picture, pieces, static_cast<int>(i), cv::Scalar(255, 255, 255), 1);
    cv::Mat large;
    cv::resize(picture, large, cv::Size(), 4, 4, cv::INTER_NEAREST);
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(cv::imwrite(dir + "/ContourSplitting_" + name + ".png", large));
}

}  // namespace

TEST(ContourSplitting, GetLength) {
    EXPECT_EQ(get_length(cv::Point2f(0, 0), cv::Point2f(3, 4)), 5.0f);
    EXPECT_EQ(get_length(cv::Point2f(3, 4), cv::Point2f(0, 0)), 5.0f);
    EXPECT_EQ(get_length(cv::Point2f(-1.5f, 2), cv::Point2f(-1.5f, 2)), 0.0f);
    EXPECT_EQ(get_length(cv::Point2f(1, 1), cv::Point2f(-4, -11)), 13.0f);
    EXPECT_FLOAT_EQ(get_length(cv::Point2f(0, 0), cv::Point2f(1, 1)), std::sqrt(2.0f));
}

// Fewer than four points, or a start outside the contour: -1, and neither vector changes.
TEST(ContourSplitting, SplitRefusesShortContoursAndOutsideStarts) {
    const Contour three = {{0, 0}, {10, 0}, {5, 8}};
    for (int start : {0, 1, 2}) {
        Contour contour = three;
        Contour part = {{7, 7}};
        EXPECT_EQ(split(contour, part, start), -1);
        EXPECT_EQ(contour, three);
        EXPECT_EQ(part, Contour{cv::Point(7, 7)});
    }
    const Contour square = squareOutline(5, 5, 15, 15);
    for (int start : {-1, -40, 40, 41, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(start);
        Contour contour = square;
        Contour part = {{7, 7}};
        EXPECT_EQ(split(contour, part, start), -1);
        EXPECT_EQ(contour, square);
        EXPECT_EQ(part, Contour{cv::Point(7, 7)});
    }
    Contour empty;
    Contour part;
    EXPECT_EQ(split(empty, part, 0), -1);
}

// Started at the middle of the top side, the nearest local minimum of the distance is the
// middle of the bottom side: the square is cut in two halves of 50 along x = 10, whatever
// the depth.
TEST(ContourSplitting, SplitCutsSquareAcrossItsMiddle) {
    const Contour square = squareOutline(5, 5, 15, 15);
    ASSERT_EQ(square.size(), 40u);
    ASSERT_EQ(square[5], cv::Point(10, 5));
    ASSERT_EQ(square[25], cv::Point(10, 15));
    Contour contour = square;
    Contour part;
    EXPECT_EQ(split(contour, part, 5), 25);
    EXPECT_EQ(part, Contour(square.begin() + 5, square.begin() + 26));
    Contour rest(square.begin(), square.begin() + 6);
    rest.insert(rest.end(), square.begin() + 25, square.end());
    EXPECT_EQ(contour, rest);
    EXPECT_EQ(area(part), 50.0);
    EXPECT_EQ(area(contour), 50.0);
    EXPECT_EQ(minX(part), 10);
    EXPECT_EQ(maxX(contour), 10);

    // From the far end of the contour's order the piece is the other half.
    contour = square;
    EXPECT_EQ(split(contour, part, 25), 5);
    EXPECT_EQ(part, Contour(square.begin() + 5, square.begin() + 26));

    cv::Mat mask(21, 21, CV_8UC1, cv::Scalar(0));
    cv::rectangle(mask, cv::Point(5, 5), cv::Point(15, 15), cv::Scalar(255), cv::FILLED);
    drawPieces("square", mask, {part, contour});
}

// The closed polygon through the given corners, one point per pixel along its
// axis-parallel sides.
static Contour densePolygon(const Contour& corners) {
    Contour c;
    for (size_t i = 0; i < corners.size(); ++i) {
        const cv::Point a = corners[i];
        const cv::Point b = corners[(i + 1) % corners.size()];
        const cv::Point step((b.x > a.x) - (b.x < a.x), (b.y > a.y) - (b.y < a.y));
        for (cv::Point p = a; p != b; p += step) c.push_back(p);
    }
    return c;
}

// A U with arms 6 wide around a gap of 2. From the inner edge of the left arm the nearest
// minimum lies across the gap; its piece is the empty bay, turning against the contour, so
// it is refused and the next candidate, across the left arm, is cut.
TEST(ContourSplitting, SplitRefusesPiecesTurningAgainstTheContour) {
    const Contour u = densePolygon({{0, 0}, {6, 0}, {6, 7}, {8, 7}, {8, 0}, {14, 0}, {14, 10}, {0, 10}});
    ASSERT_EQ(u.size(), 62u);
    ASSERT_EQ(u[9], cv::Point(6, 3));
    ASSERT_EQ(u[19], cv::Point(8, 3));
    ASSERT_EQ(u[59], cv::Point(0, 3));
    EXPECT_EQ(area(u), 126.0);
    Contour contour = u;
    Contour part;
    EXPECT_EQ(split(contour, part, 9), 59);
    EXPECT_EQ(part, Contour(u.begin() + 9, u.begin() + 60));
    Contour rest(u.begin(), u.begin() + 10);
    rest.insert(rest.end(), u.begin() + 59, u.end());
    EXPECT_EQ(contour, rest);
    EXPECT_EQ(area(contour), 18.0);
    EXPECT_EQ(area(part), 108.0);

    // A flat line out and back encloses nothing: its only minima are maxima of the
    // distance, so nothing is cut and nothing changes.
    const Contour line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}};
    contour = line;
    part.clear();
    EXPECT_EQ(split(contour, part, 4), -1);
    EXPECT_EQ(contour, line);
    EXPECT_TRUE(part.empty());
}

// Two touching discs, started at the deepest point of the top notch: the cut runs across
// the neck to the bottom notch, one disc in part and the other left in the contour.
TEST(ContourSplitting, SplitCutsTouchingDiscsAtTheNeck) {
    const cv::Mat mask = discs(2);
    const Contour outline = outerContour(mask);
    const int neck = 30 + kStep / 2;
    const int top = notch(outline, neck, true);
    const int bottom = notch(outline, neck, false);
    ASSERT_GE(top, 0);
    ASSERT_GE(bottom, 0);
    ASSERT_LT(outline[top].y, kRow);
    ASSERT_GT(outline[bottom].y, kRow);

    Contour contour = outline;
    Contour part;
    EXPECT_EQ(split(contour, part, top), bottom);
    const int lo = std::min(top, bottom);
    const int hi = std::max(top, bottom);
    EXPECT_EQ(part, Contour(outline.begin() + lo, outline.begin() + hi + 1));
    EXPECT_EQ(contour.size(), outline.size() - static_cast<size_t>(hi - lo - 1));
    // The chord is shared: the two pieces make up the whole area.
    EXPECT_EQ(area(part) + area(contour), area(outline));
    // One piece on each side of the neck.
    const bool partLeft = maxX(part) == neck;
    EXPECT_EQ(partLeft ? maxX(part) : minX(part), neck);
    EXPECT_EQ(partLeft ? minX(contour) : maxX(contour), neck);
    EXPECT_NEAR(area(part), area(contour), 0.02 * area(outline));
    drawPieces("touching_discs", mask, {part, contour});
}

// Outer contours only (the square inside the ring's hole is not reported), kept when the
// area lies within the bounds, both bounds included; the lines say what was seen.
TEST(ContourSplitting, FindAreasKeepsContoursWithinBothBounds) {
    // Contour areas of filled w x h rectangles are (w - 1)(h - 1): 50, 16 and 400.
    cv::Mat mask(40, 60, CV_8UC1, cv::Scalar(0));
    cv::rectangle(mask, cv::Rect(2, 2, 11, 6), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(2, 20, 5, 5), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(30, 10, 21, 21), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(33, 13, 15, 15), cv::Scalar(0), cv::FILLED);
    cv::rectangle(mask, cv::Rect(39, 19, 3, 3), cv::Scalar(255), cv::FILLED);
    Contours outer;
    cv::findContours(mask.clone(), outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(outer.size(), 3u);

    struct Case {
        float min;
        float max;
        const char* minText;
        const char* maxText;
    };
    const std::vector<Case> cases = {
        {0, 1e10f, "0", "1e+10"}, {16, 50, "16", "50"},     {50, 400, "50", "400"},
        {16.5f, 49.5f, "16.5", "49.5"}, {400, 400, "400", "400"}, {401, 0, "401", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << " .. " << c.max);
        Contours expected;
        std::ostringstream lines;
        lines << "before filter, contours.size(): 3\nmin_squre: " << c.minText << "\nmax_squre: " << c.maxText << "\n";
        for (const Contour& contour : outer) {
            const double a = area(contour);
            ASSERT_TRUE(a == 50 || a == 16 || a == 400) << a;
            lines << "square: " << a << "\n";
            if (a >= c.min && a <= c.max) expected.push_back(contour);
        }
        lines << "after filter, contours.size(): " << expected.size() << "\n";

        Contours contours = {{{1, 1}}};
        StdoutCapture out;
        find_areas(contours, mask, c.min, c.max);
        EXPECT_EQ(out.text(), lines.str());
        EXPECT_EQ(contours, expected);
    }
}

TEST(ContourSplitting, FindAreasOnEmptyImageAndWrongType) {
    Contours contours = {{{1, 1}}};
    StdoutCapture out;
    find_areas(contours, cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)), 0, 100);
    EXPECT_EQ(out.text(),
              "before filter, contours.size(): 0\nmin_squre: 0\nmax_squre: 100\nafter filter, contours.size(): 0\n");
    EXPECT_TRUE(contours.empty());
    EXPECT_THROW(find_areas(contours, cv::Mat(10, 10, CV_16UC1, cv::Scalar(1)), 0, 100), cv::Exception);
}

// The figure-eight splits into its two discs at ratio 0.1; with a minimum area larger than
// either half both pieces are dropped; a huge ratio, or a convex blob, changes nothing.
TEST(ContourSplitting, SplitAreasOfFigureEight) {
    const cv::Mat mask = discs(2);
    const Contour outline = outerContour(mask);
    const int neck = 30 + kStep / 2;

    Contours contours = {outline};
    split_areas(contours, 0.1f, 10);
    ASSERT_EQ(contours.size(), 2u);
    EXPECT_EQ(area(contours[0]) + area(contours[1]), area(outline));
    const bool firstLeft = maxX(contours[0]) == neck;
    EXPECT_EQ(firstLeft ? maxX(contours[0]) : minX(contours[0]), neck);
    EXPECT_EQ(firstLeft ? minX(contours[1]) : maxX(contours[1]), neck);
    drawPieces("figure_eight", mask, contours);

    const double half = std::max(area(contours[0]), area(contours[1]));
    contours = {outline};
    split_areas(contours, 0.1f, static_cast<float>(half + 1));
    EXPECT_TRUE(contours.empty());

    for (float ratio : {10.0f, 1e6f}) {
        contours = {outline};
        split_areas(contours, ratio, 10);
        EXPECT_EQ(contours, Contours{outline}) << ratio;
    }

    cv::Mat disc(60, 60, CV_8UC1, cv::Scalar(0));
    cv::circle(disc, cv::Point(30, 30), 20, cv::Scalar(255), cv::FILLED);
    const Contour round = outerContour(disc);
    contours = {round};
    split_areas(contours, 0.1f, 10);
    EXPECT_EQ(contours, Contours{round});
}

// A chain of three discs and a lone disc: the chain falls into its three discs, the lone
// disc stays; fewer than four points and the empty list pass through.
TEST(ContourSplitting, SplitAreasOfChainAndLoneDisc) {
    cv::Mat mask = discs(3);
    cv::Mat wide(mask.rows, mask.cols + 60, CV_8UC1, cv::Scalar(0));
    mask.copyTo(wide(cv::Rect(0, 0, mask.cols, mask.rows)));
    cv::circle(wide, cv::Point(mask.cols + 30, kRow), 15, cv::Scalar(255), cv::FILLED);
    Contours contours;
    StdoutCapture out;
    find_areas(contours, wide, 0, 1e10f);
    out.text();
    ASSERT_EQ(contours.size(), 2u);
    double total = 0;
    for (const Contour& c : contours) total += area(c);
    const Contour tiny = {{0, 0}, {1, 0}, {0, 1}};
    contours.push_back(tiny);

    split_areas(contours, 0.1f, 10);
    ASSERT_EQ(contours.size(), 5u);
    double sum = 0;
    for (const Contour& c : contours) sum += area(c);
    EXPECT_EQ(sum, total + area(tiny));
    // Every piece is one disc: no wider than a disc, and no two centres alike.
    std::vector<int> centres;
    for (const Contour& c : contours) {
        if (c == tiny) continue;
        EXPECT_LE(maxX(c) - minX(c), 2 * kRadius) << minX(c);
        centres.push_back((minX(c) + maxX(c)) / 2);
    }
    std::sort(centres.begin(), centres.end());
    EXPECT_EQ(std::unique(centres.begin(), centres.end()), centres.end());
    EXPECT_EQ(centres.size(), 4u);
    drawPieces("chain_of_three", wide, contours);

    Contours none;
    split_areas(none, 0.1f, 10);
    EXPECT_TRUE(none.empty());
}
