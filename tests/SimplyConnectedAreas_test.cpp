#include "SimplyConnectedAreas.h"

#include "TestSupport.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using qxalgo::SimplyConnectedAreas;
using testsupport::StdoutCapture;

// A picture drawn from text: '#' is 255, '.' is 0, a digit d is d.
cv::Mat picture(const std::vector<std::string>& rows) {
    cv::Mat mat(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1, cv::Scalar(0));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const char ch = rows[r][c];
            mat.at<uint8_t>(static_cast<int>(r), static_cast<int>(c)) =
                ch == '#' ? 255 : (ch >= '0' && ch <= '9' ? static_cast<uint8_t>(ch - '0') : 0);
        }
    return mat;
}

// Seeded noise: a pixel is non-zero with probability `density`, with a random value.
cv::Mat randomMask(int rows, int cols, double density, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::uniform_int_distribution<int> value(1, 255);
    cv::Mat mat(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (coin(gen) < density) mat.at<uint8_t>(y, x) = static_cast<uint8_t>(value(gen));
    return mat;
}

// OpenCV's labels renumbered 1, 2, ... in the raster order of each component's first
// pixel, with the statistics rows following; background stays 0.
struct Reference {
    int count = 0;
    cv::Mat labels;
    std::vector<cv::Rect> rects;
    std::vector<int> sizes;
};

Reference referenceAreas(const cv::Mat& objects, int connectivity) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(objects, labels, stats, centroids, connectivity, CV_32S);
    std::vector<int> renumber(static_cast<size_t>(n), 0);
    Reference ref;
    ref.labels = cv::Mat(labels.size(), CV_32SC1, cv::Scalar(0));
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (l == 0) continue;
            if (renumber[l] == 0) {
                renumber[l] = ++ref.count;
                ref.rects.emplace_back(stats.at<int>(l, cv::CC_STAT_LEFT), stats.at<int>(l, cv::CC_STAT_TOP),
                                       stats.at<int>(l, cv::CC_STAT_WIDTH), stats.at<int>(l, cv::CC_STAT_HEIGHT));
                ref.sizes.push_back(stats.at<int>(l, cv::CC_STAT_AREA));
            }
            ref.labels.at<int>(y, x) = renumber[l];
        }
    return ref;
}

bool atLeast128(unsigned char v) { return v >= 128; }

template <typename F>
cv::Exception thrownCvException(F f) {
    try {
        f();
    } catch (const cv::Exception& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return cv::Exception();
}

// OpenCV's assertion: its code, the function, and the condition that failed as message.
void expectAssertion(const cv::Exception& e, const std::string& function, const std::string& condition) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.func, function);
    EXPECT_NE(e.err.find(condition), std::string::npos) << e.err;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct MaskCase {
    int rows;
    int cols;
    double density;
    unsigned seed;
};

const std::vector<MaskCase> kMaskCases = {
    {1, 1, 1.0, 1},   {1, 1, 0.0, 2},   {1, 40, 0.5, 3},  {40, 1, 0.5, 4},   {2, 2, 0.75, 5},
    {37, 53, 0.3, 6}, {37, 53, 0.5, 7}, {37, 53, 0.6, 8}, {64, 64, 0.45, 9}, {101, 77, 0.55, 10},
    {3, 200, 0.5, 11}, {200, 3, 0.5, 12},
};

}  // namespace

// The partition, its numbering and the rectangles against OpenCV on seeded noise, both
// connectivities: labels equal pixel by pixel once OpenCV's are put in raster order.
TEST(SimplyConnectedAreas, AreasAndRectanglesEqualOpenCvOnRandomMasks) {
    for (const MaskCase& c : kMaskCases) {
        for (int connectivity : {4, 8}) {
            SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " density " << c.density
                                            << " connectivity " << connectivity);
            const cv::Mat mask = randomMask(c.rows, c.cols, c.density, c.seed);
            const cv::Mat before = mask.clone();
            const Reference ref = referenceAreas(mask, connectivity);

            SimplyConnectedAreas areas(&SimplyConnectedAreas::isNonZero, connectivity == 4, 0);
            std::vector<cv::Rect> rects{cv::Rect(1, 2, 3, 4)};
            const int64_t count = areas.search_all_rects(mask, rects);
            EXPECT_EQ(count, ref.count);
            EXPECT_EQ(areas.count_of_areas(), ref.count);
            ASSERT_TRUE(sameBytes(areas.labels(), ref.labels));
            EXPECT_EQ(rects, ref.rects);
            EXPECT_TRUE(sameBytes(mask, before));
            EXPECT_EQ(areas.links().size(), static_cast<size_t>(c.rows) * c.cols + 1);
        }
    }
}

// A region of a larger matrix is read through its own row step.
TEST(SimplyConnectedAreas, ReadsRegionOfLargerMatrix) {
    const cv::Mat big = randomMask(60, 80, 0.5, 21);
    const cv::Mat region = big(cv::Rect(7, 5, 41, 33));
    for (int connectivity : {4, 8}) {
        const Reference ref = referenceAreas(region.clone(), connectivity);
        SimplyConnectedAreas areas(&SimplyConnectedAreas::isNonZero, connectivity == 4);
        std::vector<cv::Rect> rects;
        EXPECT_EQ(areas.search_all_rects(region, rects), ref.count);
        EXPECT_TRUE(sameBytes(areas.labels(), ref.labels));
        EXPECT_EQ(rects, ref.rects);
    }
}

// Another predicate and another label for the pixels outside every area.
TEST(SimplyConnectedAreas, PredicateAndNoLabelAreHonoured) {
    const cv::Mat mask = randomMask(45, 61, 0.9, 31);
    cv::Mat objects;
    cv::compare(mask, 128, objects, cv::CMP_GE);
    const Reference ref = referenceAreas(objects, 8);

    SimplyConnectedAreas areas(&atLeast128, false, -1);
    std::vector<cv::Rect> rects;
    EXPECT_EQ(areas.search_all_rects(mask, rects), ref.count);
    cv::Mat expected = ref.labels.clone();
    expected.setTo(-1, ref.labels == 0);
    EXPECT_TRUE(sameBytes(areas.labels(), expected));
    EXPECT_EQ(rects, ref.rects);
}

TEST(SimplyConnectedAreas, DefaultsAreNonZeroEightConnectedAndZero) {
    SimplyConnectedAreas areas;
    EXPECT_FALSE(areas.four_connected());
    EXPECT_EQ(areas.no_label(), 0);
    std::vector<cv::Rect> rects;
    // Value 1 counts, 0 does not; the diagonal touch joins.
    EXPECT_EQ(areas.search_all_rects(picture({"1..", ".1.", "..0"}), rects), 1);
    EXPECT_EQ(rects, std::vector<cv::Rect>{cv::Rect(0, 0, 2, 2)});
}

// Pixels touching only at a corner: one area with 8 neighbours, two with 4; both
// diagonals, and at the left and right image edges where the neighbour tests differ.
TEST(SimplyConnectedAreas, CornerPixels) {
    struct Case {
        std::vector<std::string> rows;
        int eight;
        int four;
    };
    const std::vector<Case> cases = {
        {{"#.", ".#"}, 1, 2},
        {{".#", "#."}, 1, 2},
        {{"...", ".#.", "#.."}, 1, 2},
        {{"...", ".#.", "..#"}, 1, 2},
        {{"#...", ".#..", "..#.", "...#"}, 1, 4},
        {{"#.#", ".#.", "#.#"}, 1, 5},
        {{".#.", "#.#", ".#."}, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0] + "/" + c.rows[1]);
        std::vector<cv::Rect> rects;
        SimplyConnectedAreas eight(&SimplyConnectedAreas::isNonZero, false);
        EXPECT_EQ(eight.search_all_rects(picture(c.rows), rects), c.eight);
        SimplyConnectedAreas four(&SimplyConnectedAreas::isNonZero, true);
        EXPECT_EQ(four.search_all_rects(picture(c.rows), rects), c.four);
    }
}

// The arms of a U get different provisional labels; the bottom row records their touch in
// both lists, and the walk merges them into one area.
TEST(SimplyConnectedAreas, UShapeArmsMergeIntoOneArea) {
    const cv::Mat u = picture({"#...#", "#...#", "#####"});
    for (bool four : {true, false}) {
        SimplyConnectedAreas areas(&SimplyConnectedAreas::isNonZero, four);
        std::vector<cv::Rect> rects;
        ASSERT_EQ(areas.search_all_rects(u, rects), 1);
        EXPECT_EQ(rects, std::vector<cv::Rect>{cv::Rect(0, 0, 5, 3)});
        ASSERT_EQ(areas.links().size(), 16u);
        // With 8 neighbours the right arm is met twice: up-right of (2, 3) and up of (2, 4).
        EXPECT_EQ(areas.links()[1], four ? std::list<int>{2} : (std::list<int>{2, 2}));
        EXPECT_EQ(areas.links()[2], four ? std::list<int>{1} : (std::list<int>{1, 1}));
        for (size_t k = 3; k < areas.links().size(); ++k) EXPECT_TRUE(areas.links()[k].empty()) << k;
        EXPECT_TRUE(areas.links()[0].empty());
        cv::Mat expected(3, 5, CV_32SC1, cv::Scalar(0));
        expected.setTo(1, u);
        EXPECT_TRUE(sameBytes(areas.labels(), expected));
    }
    // A deeper comb: several arms, several touches, still one area, numbered 1.
    const cv::Mat comb = picture({"#.#.#.#", "#.#.#.#", "#######", "....#..", "#####.#", "#.....#", "#######"});
    SimplyConnectedAreas areas(&SimplyConnectedAreas::isNonZero, true);
    std::vector<cv::Rect> rects;
    EXPECT_EQ(areas.search_all_rects(comb, rects), 1);
    EXPECT_EQ(rects, std::vector<cv::Rect>{cv::Rect(0, 0, 7, 7)});
}

// A single area pixel anywhere, image corners included: rectangle (x, y, 1, 1) and a
// one-point contour at (x, y).
TEST(SimplyConnectedAreas, SinglePixel) {
    const std::vector<cv::Point> positions = {{0, 0}, {6, 0}, {0, 4}, {6, 4}, {3, 2}, {1, 3}};
    for (const cv::Point& p : positions) {
        SCOPED_TRACE(testing::Message() << p);
        cv::Mat mask(5, 7, CV_8UC1, cv::Scalar(0));
        mask.at<uint8_t>(p) = 9;
        for (bool four : {true, false}) {
            SimplyConnectedAreas areas(&SimplyConnectedAreas::isNonZero, four);
            std::vector<cv::Rect> rects;
            EXPECT_EQ(areas.search_all_rects(mask, rects), 1);
            EXPECT_EQ(rects, std::vector<cv::Rect>{cv::Rect(p.x, p.y, 1, 1)});
            std::vector<std::vector<cv::Point>> contours;
            EXPECT_EQ(areas.search_all_contours(mask, contours), 1);
            EXPECT_EQ(contours, std::vector<std::vector<cv::Point>>{{p}});
        }
    }
    SimplyConnectedAreas areas;
    std::vector<cv::Rect> rects;
    EXPECT_EQ(areas.search_all_rects(cv::Mat(1, 1, CV_8UC1, cv::Scalar(1)), rects), 1);
    EXPECT_EQ(rects, std::vector<cv::Rect>{cv::Rect(0, 0, 1, 1)});
    EXPECT_EQ(areas.search_all_rects(cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)), rects), 0);
    EXPECT_TRUE(rects.empty());
}

// No area pixel (a zero image, and a matrix without pixels): no areas, empty rectangles
// and contours, and select_areas reports 0 and paints nothing.
TEST(SimplyConnectedAreas, EmptyImage) {
    for (const cv::Mat& mask : {cv::Mat(6, 9, CV_8UC1, cv::Scalar(0)), cv::Mat(), cv::Mat(0, 5, CV_8UC1)}) {
        SimplyConnectedAreas areas;
        std::vector<cv::Rect> rects{cv::Rect(1, 1, 1, 1)};
        EXPECT_EQ(areas.search_all_rects(mask, rects), 0);
        EXPECT_TRUE(rects.empty());
        std::vector<std::vector<cv::Point>> contours{{cv::Point(1, 1)}};
        EXPECT_EQ(areas.search_all_contours(mask, contours), 0);
        EXPECT_TRUE(contours.empty());

        cv::Mat painted = mask.clone();
        StdoutCapture out;
        areas.select_areas(painted, 0, 200);
        EXPECT_EQ(out.text(), "count_of_areas = 0\ncount_areas with need square = 0\n");
        EXPECT_TRUE(painted.empty() || cv::countNonZero(painted) == 0);
    }
}

// Strict at the limit: with limit 3 an area of exactly 3 pixels stays, one of 4 is painted.
TEST(SimplyConnectedAreas, SelectAreasIsStrictAtTheLimit) {
    cv::Mat mask = picture({"111...", "......", "2222..", "......", ".....3"});
    const cv::Mat before = mask.clone();
    SimplyConnectedAreas areas;
    StdoutCapture out;
    areas.select_areas(mask, 3, 200);
    EXPECT_EQ(out.text(), "count_of_areas = 3\ncount_areas with need square = 1\n");
    cv::Mat expected = before.clone();
    expected(cv::Rect(0, 2, 4, 1)).setTo(200);
    EXPECT_TRUE(sameBytes(mask, expected));
    // The state is released afterwards.
    EXPECT_TRUE(areas.labels().empty());
    EXPECT_TRUE(areas.links().empty());

    // Limit 2 takes both; the value is cast to a byte (300 is 44).
    cv::Mat again = before.clone();
    StdoutCapture out2;
    areas.select_areas(again, 2, 300);
    EXPECT_EQ(out2.text(), "count_of_areas = 3\ncount_areas with need square = 2\n");
    expected = before.clone();
    expected(cv::Rect(0, 0, 3, 1)).setTo(44);
    expected(cv::Rect(0, 2, 4, 1)).setTo(44);
    EXPECT_TRUE(sameBytes(again, expected));
}

// On noise, painting equals the areas whose OpenCV pixel count exceeds the limit.
TEST(SimplyConnectedAreas, SelectAreasEqualsOpenCvSizes) {
    for (int connectivity : {4, 8}) {
        for (int limit : {-1, 0, 1, 5, 20}) {
            SCOPED_TRACE(testing::Message() << "connectivity " << connectivity << " limit " << limit);
            const cv::Mat mask = randomMask(50, 70, 0.5, 41);
            const Reference ref = referenceAreas(mask, connectivity);
            cv::Mat expected = mask.clone();
            int selected = 0;
            for (int k = 1; k <= ref.count; ++k) {
                if (ref.sizes[static_cast<size_t>(k - 1)] > limit) {
                    expected.setTo(77, ref.labels == k);
                    ++selected;
                }
            }
            cv::Mat painted = mask.clone();
            SimplyConnectedAreas areas(&SimplyConnectedAreas::isNonZero, connectivity == 4);
            StdoutCapture out;
            areas.select_areas(painted, limit, 77);
            EXPECT_EQ(out.text(), "count_of_areas = " + std::to_string(ref.count) +
                                      "\ncount_areas with need square = " + std::to_string(selected) + "\n");
            EXPECT_TRUE(sameBytes(painted, expected));
        }
    }
}

// Painting a region of a larger matrix changes only that region's pixels; areas are cut at
// the region's border.
TEST(SimplyConnectedAreas, SelectAreasPaintsOnlyInsideRegion) {
    cv::Mat big = picture({"##########", "#........#", "#.###....#", "#.###..#.#", "#........#", "##########"});
    const cv::Mat before = big.clone();
    cv::Mat region = big(cv::Rect(1, 1, 7, 4));
    SimplyConnectedAreas areas;
    StdoutCapture out;
    areas.select_areas(region, 1, 100);
    EXPECT_EQ(out.text(), "count_of_areas = 2\ncount_areas with need square = 1\n");
    cv::Mat expected = before.clone();
    expected(cv::Rect(2, 2, 3, 2)).setTo(100);
    EXPECT_TRUE(sameBytes(big, expected));
}

// Each contour equals OpenCV's outer contour of that area's mask, traced on the whole
// image (padded, so that areas on the image edge are traced like the others).
TEST(SimplyConnectedAreas, ContoursEqualOpenCvContoursOfEachArea) {
    const std::vector<MaskCase> cases = {{1, 1, 1.0, 1}, {1, 30, 0.6, 51}, {30, 1, 0.6, 52},
                                         {24, 31, 0.5, 53}, {33, 27, 0.65, 54}, {40, 40, 0.4, 55}};
    for (const MaskCase& c : cases) {
        for (int connectivity : {4, 8}) {
            SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " connectivity " << connectivity);
            const cv::Mat mask = randomMask(c.rows, c.cols, c.density, c.seed);
            const Reference ref = referenceAreas(mask, connectivity);
            SimplyConnectedAreas areas(&SimplyConnectedAreas::isNonZero, connectivity == 4);
            std::vector<std::vector<cv::Point>> contours;
            ASSERT_EQ(areas.search_all_contours(mask, contours), ref.count);
            ASSERT_EQ(contours.size(), static_cast<size_t>(ref.count));
            for (int k = 1; k <= ref.count; ++k) {
                cv::Mat one = (ref.labels == k);
                cv::Mat padded;
                cv::copyMakeBorder(one, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
                std::vector<std::vector<cv::Point>> expected;
                cv::findContours(padded, expected, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(-1, -1));
                ASSERT_EQ(expected.size(), 1u) << "area " << k;
                EXPECT_EQ(contours[static_cast<size_t>(k - 1)], expected[0]) << "area " << k;
            }
            // The labelling is released afterwards.
            EXPECT_TRUE(areas.labels().empty());
            EXPECT_TRUE(areas.links().empty());
        }
    }
}

// Blobs of blurred noise: every contour point belongs to its own area and rectangle, and
// each contour starts at its area's first pixel in raster order, the pixel that also
// fixes the area's number. The areas, rectangles and contours are drawn under the build
// folder.
TEST(SimplyConnectedAreas, ContoursAndRectanglesOfBlobsDrawn) {
    cv::Mat noise(120, 160, CV_32FC1);
    cv::RNG rng(71);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 3.0);
    cv::Mat mask;
    cv::compare(noise, cv::mean(noise)[0] + 0.01, mask, cv::CMP_GT);

    SimplyConnectedAreas labelling;
    std::vector<cv::Rect> rects;
    const int count = static_cast<int>(labelling.search_all_rects(mask, rects));
    ASSERT_GT(count, 5);
    const cv::Mat labels = labelling.labels().clone();
    SimplyConnectedAreas outlining;
    std::vector<std::vector<cv::Point>> contours;
    ASSERT_EQ(outlining.search_all_contours(mask, contours), count);

    std::vector<cv::Point> first(static_cast<size_t>(count), cv::Point(-1, -1));
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (l > 0 && first[static_cast<size_t>(l - 1)].x < 0) first[static_cast<size_t>(l - 1)] = cv::Point(x, y);
        }
    for (int k = 0; k < count; ++k) {
        const std::vector<cv::Point>& contour = contours[static_cast<size_t>(k)];
        ASSERT_FALSE(contour.empty()) << k;
        EXPECT_EQ(contour[0], first[static_cast<size_t>(k)]) << k;
        for (const cv::Point& p : contour) {
            EXPECT_TRUE(rects[static_cast<size_t>(k)].contains(p)) << k << " " << p;
            EXPECT_EQ(labels.at<int>(p), k + 1) << p;
        }
    }
    // Areas are numbered by their first pixels in raster order.
    for (int k = 1; k < count; ++k) {
        const cv::Point a = first[static_cast<size_t>(k - 1)];
        const cv::Point b = first[static_cast<size_t>(k)];
        EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x)) << k;
    }

    cv::Mat picture(mask.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (l > 0)
                picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(60 + (l * 53) % 140),
                                                        static_cast<uchar>(60 + (l * 97) % 140),
                                                        static_cast<uchar>(60 + (l * 31) % 140));
        }
    for (const cv::Rect& r : rects) cv::rectangle(picture, r, cv::Scalar(255, 0, 0), 1);
    cv::drawContours(picture, contours, -1, cv::Scalar(255, 255, 255), 1);
    cv::Mat large;
    cv::resize(picture, large, cv::Size(), 4, 4, cv::INTER_NEAREST);
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(cv::imwrite(dir + "/SimplyConnectedAreas_blobs.png", large));
}

// An area around a hole with another area inside it: the outer contour only, and the
// inner area its own.
TEST(SimplyConnectedAreas, ContourOfRingIgnoresHoleAndInnerArea) {
    const cv::Mat mask = picture({".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."});
    SimplyConnectedAreas areas;
    std::vector<std::vector<cv::Point>> contours;
    ASSERT_EQ(areas.search_all_contours(mask, contours), 2);
    const std::vector<cv::Point> ring = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 5}, {3, 5}, {4, 5},
                                         {5, 5}, {5, 4}, {5, 3}, {5, 2}, {5, 1}, {4, 1}, {3, 1}, {2, 1}};
    EXPECT_EQ(contours[0], ring);
    EXPECT_EQ(contours[1], std::vector<cv::Point>{cv::Point(3, 3)});
}

// The labelling of search_all_rects stays for the caller; the next call starts afresh.
TEST(SimplyConnectedAreas, RectsKeepLabellingUntilNextCall) {
    SimplyConnectedAreas areas;
    std::vector<cv::Rect> rects;
    areas.search_all_rects(picture({"#.#", "...", "#.#"}), rects);
    EXPECT_EQ(areas.count_of_areas(), 4);
    EXPECT_EQ(areas.labels().at<int>(2, 2), 4);
    areas.search_all_rects(picture({"##"}), rects);
    EXPECT_EQ(areas.count_of_areas(), 1);
    EXPECT_EQ(areas.labels().size(), cv::Size(2, 1));
    EXPECT_EQ(areas.links().size(), 3u);
    areas.clear_memory();
    EXPECT_TRUE(areas.labels().empty());
    EXPECT_TRUE(areas.links().empty());
    // Nothing left to label after clearing.
    areas.search_areas();
    EXPECT_EQ(areas.count_of_areas(), 0);
}

// Images that are not 8-bit one-channel are refused before anything is read or written.
TEST(SimplyConnectedAreas, RefusesOtherImageTypes) {
    const std::vector<cv::Mat> bad = {cv::Mat(4, 4, CV_16UC1, cv::Scalar(1)), cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 1, 1)),
                                      cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)), cv::Mat(4, 4, CV_8SC1, cv::Scalar(1))};
    for (const cv::Mat& image : bad) {
        SCOPED_TRACE(image.type());
        SimplyConnectedAreas areas;
        std::vector<cv::Rect> rects{cv::Rect(1, 2, 3, 4)};
        expectAssertion(thrownCvException([&] { areas.search_all_rects(image, rects); }), "set_image",
                        "type() == CV_8UC1");
        EXPECT_EQ(rects, std::vector<cv::Rect>{cv::Rect(1, 2, 3, 4)});
        std::vector<std::vector<cv::Point>> contours{{cv::Point(5, 5)}};
        expectAssertion(thrownCvException([&] { areas.search_all_contours(image, contours); }), "set_image",
                        "type() == CV_8UC1");
        EXPECT_EQ(contours.size(), 1u);
        cv::Mat painted = image.clone();
        StdoutCapture out;
        expectAssertion(thrownCvException([&] { areas.select_areas(painted, 0, 7); }), "set_image",
                        "type() == CV_8UC1");
        EXPECT_EQ(out.text(), "");
        EXPECT_TRUE(sameBytes(painted, image));
    }
    // Three dimensions have no rows and columns to walk.
    const int sizes[] = {2, 2, 2};
    const cv::Mat cube(3, sizes, CV_8UC1, cv::Scalar(1));
    SimplyConnectedAreas areas;
    expectAssertion(thrownCvException([&] { areas.set_image(cube); }), "set_image", "dims <= 2");
}

// A label for the outside that a provisional label could take is refused; one beyond
// every possible label works.
TEST(SimplyConnectedAreas, NoLabelMustNotCollideWithAreaLabels) {
    const cv::Mat mask = picture({"#.#", "...", "#.#"});
    SimplyConnectedAreas clashing(&SimplyConnectedAreas::isNonZero, false, 3);
    std::vector<cv::Rect> rects;
    expectAssertion(thrownCvException([&] { clashing.search_all_rects(mask, rects); }), "set_image",
                    "no_label_");

    SimplyConnectedAreas beyond(&SimplyConnectedAreas::isNonZero, false, std::numeric_limits<int>::max());
    EXPECT_EQ(beyond.search_all_rects(mask, rects), 4);
    EXPECT_EQ(beyond.labels().at<int>(1, 1), std::numeric_limits<int>::max());
    EXPECT_EQ(beyond.labels().at<int>(2, 0), 3);
}

TEST(FirstDepthSearch, NumbersComponentsBySmallestVertex) {
    std::vector<int> labels;
    EXPECT_EQ(qxalgo::first_depth_search({{}, {3}, {}, {1}}, labels, 3), 2);
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 2, 1}));

    // A chain reached from its middle, repeats and a self-loop; vertex 6 alone.
    const std::vector<std::list<int>> graph = {{}, {4}, {5, 5}, {3}, {1, 5}, {4, 2}, {}};
    EXPECT_EQ(qxalgo::first_depth_search(graph, labels, 6), 3);
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 1, 2, 1, 1, 3}));

    // Lists past n are not read.
    EXPECT_EQ(qxalgo::first_depth_search({{}, {2}, {1}, {}, {9}}, labels, 3), 2);
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 1, 2}));
}

TEST(FirstDepthSearch, NoVertices) {
    std::vector<int> labels{5, 5};
    EXPECT_EQ(qxalgo::first_depth_search({}, labels, 0), 0);
    EXPECT_EQ(labels, std::vector<int>{0});
    EXPECT_EQ(qxalgo::first_depth_search({}, labels, -1), 0);
    EXPECT_TRUE(labels.empty());
    EXPECT_EQ(qxalgo::first_depth_search({}, labels, -7), 0);
    EXPECT_TRUE(labels.empty());
}

// Vertex 0 has a list and a label like every other vertex: listed as a neighbour it is
// walked and numbered with the component that reaches it, though no walk starts there.
TEST(FirstDepthSearch, VertexZeroListedAsANeighbourJoinsThatComponent) {
    std::vector<int> labels;
    EXPECT_EQ(qxalgo::first_depth_search({{}, {}, {0}, {}}, labels, 3), 3);
    EXPECT_EQ(labels, (std::vector<int>{2, 1, 2, 3}));

    // Its own list is walked too, so vertex 0 links 1 and 3.
    EXPECT_EQ(qxalgo::first_depth_search({{3}, {0}, {}, {}}, labels, 3), 2);
    EXPECT_EQ(labels, (std::vector<int>{1, 1, 2, 1}));

    // A list of vertex 0 that no walk reaches is never read, whatever it holds.
    EXPECT_EQ(qxalgo::first_depth_search({{7, -2}, {2}, {}, {}}, labels, 3), 2);
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 1, 2}));
    // Once vertex 0 is reachable, its list must stay within the vertices too.
    labels = {9};
    expectAssertion(thrownCvException([&] { qxalgo::first_depth_search({{7}, {0}, {}, {}}, labels, 3); }),
                    "first_depth_search", "u <= n");
    EXPECT_EQ(labels, std::vector<int>{9});
}

// A graph shorter than n, or a neighbour outside 0 ... n, would be read or written outside
// the vectors: refused, labels unchanged.
TEST(FirstDepthSearch, RefusesGraphsOutsideTheVertices) {
    struct Case {
        std::vector<std::list<int>> graph;
        const char* condition;
    };
    const std::vector<Case> cases = {
        {{{}, {2}}, "graph.size()"},
        {{{}, {4}, {}, {}}, "u <= n"},
        {{{}, {-1}, {}, {}}, "u >= 0"},
    };
    for (const Case& c : cases) {
        std::vector<int> labels{9};
        expectAssertion(thrownCvException([&] { qxalgo::first_depth_search(c.graph, labels, 3); }),
                        "first_depth_search", c.condition);
        EXPECT_EQ(labels, std::vector<int>{9});
    }
}

TEST(Align, ValuesOfHandComputation) {
    struct Case {
        int a;
        int b;
        int offset;
        int expected;
    };
    const std::vector<Case> cases = {
        {10, 20, 0, 10},  {200, 0, 100, 44},   {0, 255, 0, 255},          {255, 0, 1, 0},
        {5, 5, -3, 3},    {0, 0, -256, 0},     {1, 0, -258, 1},           {7, 3, 1000, 236},
        {0, 255, std::numeric_limits<int>::min(), 255},  // |INT_MIN - 255| = 2^31 + 255
        {255, 0, std::numeric_limits<int>::max(), 254},  // 2^31 - 1 + 255 = 2^31 + 254
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.offset);
        cv::Mat a(1, 1, CV_8UC1, cv::Scalar(c.a));
        const cv::Mat b(1, 1, CV_8UC1, cv::Scalar(c.b));
        qxalgo::align(a, b, c.offset);
        EXPECT_EQ(a.at<uint8_t>(0, 0), c.expected);
    }
}

// On noise, against the formula in 32-bit OpenCV arithmetic; b larger than a contributes
// its top-left corner only.
TEST(Align, EqualsIntegerFormulaOnRandomImages) {
    for (int offset : {0, 37, -100, 300}) {
        const cv::Mat a0 = randomMask(23, 31, 1.0, 61);
        const cv::Mat bBig = randomMask(30, 40, 0.8, 62);
        const cv::Mat b = bBig(cv::Rect(0, 0, 31, 23));
        cv::Mat a32, b32;
        a0.convertTo(a32, CV_32S);
        b.convertTo(b32, CV_32S);
        // Materialised first: abs() of the whole expression would drop the offset.
        const cv::Mat signedDifference = a32 - b32 + offset;
        cv::Mat d = cv::abs(signedDifference);
        cv::Mat expected;
        cv::bitwise_and(d, cv::Scalar(255), d);
        d.convertTo(expected, CV_8U);
        cv::Mat a = a0.clone();
        qxalgo::align(a, bBig, offset);
        EXPECT_TRUE(sameBytes(a, expected)) << offset;
    }
}

// Other types, or b smaller in either direction, are refused with a unchanged.
TEST(Align, RefusesOtherTypesAndSmallerB) {
    struct Case {
        const char* name;
        cv::Mat a;
        cv::Mat b;
        const char* condition;
    };
    const std::vector<Case> cases = {
        {"b fewer rows", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), cv::Mat(3, 4, CV_8UC1, cv::Scalar(1)), "b.rows >= a.rows"},
        {"b fewer cols", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), cv::Mat(4, 3, CV_8UC1, cv::Scalar(1)), "b.cols >= a.cols"},
        {"b empty", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), cv::Mat(), "b.rows >= a.rows"},
        {"a 16-bit", cv::Mat(4, 4, CV_16UC1, cv::Scalar(9)), cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), "a.type() == CV_8UC1"},
        {"a colour", cv::Mat(4, 4, CV_8UC3, cv::Scalar(9, 9, 9)), cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), "a.type() == CV_8UC1"},
        {"b 16-bit", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), cv::Mat(4, 4, CV_16UC1, cv::Scalar(1)), "b.type() == CV_8UC1"},
        {"b colour", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 1, 1)), "b.type() == CV_8UC1"},
        {"b float", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)), "b.type() == CV_8UC1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat a = c.a.clone();
        expectAssertion(thrownCvException([&] { qxalgo::align(a, c.b, 0); }), "align", c.condition);
        EXPECT_TRUE(sameBytes(a, c.a));
    }
    // An empty a has nothing to change.
    cv::Mat empty;
    qxalgo::align(empty, cv::Mat(), 5);
    EXPECT_TRUE(empty.empty());
}
