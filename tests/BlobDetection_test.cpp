/*
 * Tests blob detection on single-channel 8-bit pictures that are drawn by hand from text, drawn
 * with OpenCV or made from seeded noise, then copied into the library's image type and passed to
 * find. The resulting lists are checked against hand-counted values, or against OpenCV's
 * 8-connected components with statistics. Checks cover pixel, edge and contour counts, bounding
 * areas, centres, shape measures, range filters, best-blob choice, sorting and error texts.
 * Several checks rest on measures being computed on demand: an accessor called on a non-const blob
 * computes and keeps its value, while a const accessor only reads what is kept.
 */
#include "blob_detection.h"

#include "ImagelibFixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bitmap_Image::Image;
using Blob_Detection::BlobDetection;
using Blob_Detection::BlobInfo;
using Blob_Detection::BlobParameters;
using testsupport::thrownText;

// Copies row by row, using rowSize() as the stride, because with an alignment above 1 the image's
// rows can be longer than the matrix's columns; only the first cols bytes of each row are written.
Image fromMat(const cv::Mat& mat, uint8_t alignment = 1) {
    Image image(static_cast<uint32_t>(mat.cols), static_cast<uint32_t>(mat.rows), 1, alignment);
    for (int r = 0; r < mat.rows; ++r)
        std::memcpy(image.data() + static_cast<size_t>(r) * image.rowSize(), mat.ptr<uint8_t>(r), mat.cols);
    return image;
}

// A picture drawn from text: '#' is 255, '.' is 0.
cv::Mat picture(const std::vector<std::string>& rows) {
    // The width comes from the first string alone, so all strings are expected to be that long;
    // any character other than '#' stays 0.
    cv::Mat mat(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1, cv::Scalar(0));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (rows[r][c] == '#') mat.at<uint8_t>(static_cast<int>(r), static_cast<int>(c)) = 255;
    return mat;
}

}  // namespace

TEST(BlobDetection, SinglePixel) {
    cv::Mat mat(6, 8, CV_8UC1, cv::Scalar(0));
    mat.at<uint8_t>(2, 5) = 200;
    BlobDetection detection;
    detection.find(fromMat(mat));
    ASSERT_EQ(detection().size(), 1u);
    // get() gives a non-const blob, so the measures below are computed on it rather than read back
    // as zero.
    BlobInfo& blob = detection.get()[0];
    EXPECT_EQ(blob.size(), 1u);
    // right and bottom lie one past the last pixel: the pixel at column 5, row 2 gives 5..6 and
    // 2..3.
    const Blob_Detection::BlobArea area = blob.area();
    EXPECT_EQ(area.left, 5u);
    EXPECT_EQ(area.right, 6u);
    EXPECT_EQ(area.top, 2u);
    EXPECT_EQ(area.bottom, 3u);
    EXPECT_EQ(blob.width(), 1u);
    EXPECT_EQ(blob.height(), 1u);
    EXPECT_EQ(blob.length(), 0.0);
    EXPECT_EQ(blob.elongation(), 1.0);
    EXPECT_EQ(blob.edgeX().size(), 1u);
    EXPECT_EQ(blob.contourX().size(), 1u);
    EXPECT_TRUE(blob.isSolid());
    // The centre is the mean pixel coordinate with no half-pixel offset, the same convention as
    // OpenCV's centroids in the seeded test.
    EXPECT_DOUBLE_EQ(blob.center().x, 5.0);
    EXPECT_DOUBLE_EQ(blob.center().y, 2.0);
}

TEST(BlobDetection, FilledSquareAndSquaresWithHoles) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        size_t pixels, edge, contour;
        bool solid;
    };
    // Counts by hand: the 3x3 square has 9 pixels and 8 of them touch the outside. The 9x9 with a
    // hole has 81 - 9 = 72 pixels; its 48 edges are the 32 of the outer border plus the 16 around
    // the hole, and its 32 contour pixels are the outer border alone. The rings, 25 - 9 = 16 and
    // 36 - 4 = 32 pixels, have every pixel on the edge and the contour and are still expected to
    // be solid.
    const Case cases[] = {
        {"3x3 square", {".....", ".###.", ".###.", ".###.", "....."}, 9, 8, 8, true},
        {"9x9 with a 3x3 hole",
         {"...........", ".#########.", ".#########.", ".#########.", ".###...###.", ".###...###.", ".###...###.",
          ".#########.", ".#########.", ".#########.", "..........."},
         72,
         48,
         32,
         false},
        {"ring one pixel thick",
         {".......", ".#####.", ".#...#.", ".#...#.", ".#...#.", ".#####.", "......."},
         16,
         16,
         16,
         true},
        {"ring two pixels thick",
         {"........", ".######.", ".######.", ".##..##.", ".##..##.", ".######.", ".######.", "........"},
         32,
         32,
         32,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlobDetection detection;
        detection.find(fromMat(picture(c.rows)));
        ASSERT_EQ(detection().size(), 1u);
        const BlobInfo& blob = detection()[0];
        EXPECT_EQ(blob.size(), c.pixels);
        EXPECT_EQ(blob.edgeX().size(), c.edge);
        EXPECT_EQ(blob.contourX().size(), c.contour);
        EXPECT_EQ(blob.isSolid(), c.solid);
        EXPECT_EQ(blob.pointX().size(), blob.pointY().size());
        EXPECT_EQ(blob.edgeX().size(), blob.edgeY().size());
        EXPECT_EQ(blob.contourX().size(), blob.contourY().size());
    }
    // The centre of the 3 x 3 square is neither an edge nor a contour pixel.
    BlobDetection detection;
    detection.find(fromMat(picture(cases[0].rows)));
    const BlobInfo& square = detection()[0];
    for (size_t i = 0; i < square.edgeX().size(); ++i) EXPECT_FALSE(square.edgeX()[i] == 2 && square.edgeY()[i] == 2);
}

TEST(BlobDetection, ConnectivityThresholdAndOrder) {
    // Corner-touching pixels are one blob; blobs come in the order of their first pixel.
    const cv::Mat mat = picture({
        "......#",
        ".#....#",
        "..#....",
        "....##.",
        "##.....",
    });
    BlobDetection detection;
    const std::vector<BlobInfo>& blobs = detection.find(fromMat(mat));
    // The pixel at (6, 0) starts the first blob because row 0 comes before row 1, although (1, 1)
    // lies further left.
    ASSERT_EQ(blobs.size(), 4u);
    EXPECT_EQ(blobs[0].size(), 2u);  // (6, 0) and (6, 1): its top row is 0
    EXPECT_EQ(blobs[0].pointX()[0], 6u);
    EXPECT_EQ(blobs[1].size(), 2u);  // (1, 1) and (2, 2), touching at a corner
    EXPECT_EQ(blobs[2].size(), 2u);  // (4, 3) and (5, 3)
    EXPECT_EQ(blobs[3].size(), 2u);  // (0, 4) and (1, 4)

    // Threshold: a pixel at the threshold is foreground; 0 makes the region one blob.
    cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(9));
    grey.at<uint8_t>(1, 1) = 10;
    // With a threshold of 10 only the pixel of value 10 qualifies; with 11 nothing does; with 0
    // the whole 4 x 4 ground of 9s is foreground and forms one blob of 16.
    EXPECT_EQ(detection.find(fromMat(grey), BlobParameters(), 10).size(), 1u);
    EXPECT_EQ(detection()[0].size(), 1u);
    EXPECT_EQ(detection.find(fromMat(grey), BlobParameters(), 11).size(), 0u);
    EXPECT_EQ(detection.find(fromMat(grey), BlobParameters(), 0).size(), 1u);
    EXPECT_EQ(detection()[0].size(), 16u);
    EXPECT_TRUE(detection.find(fromMat(cv::Mat(3, 3, CV_8UC1, cv::Scalar(0)))).empty());
}

TEST(BlobDetection, RegionBordersAreEdges) {
    // Inside a region of an all-white image, the region's border pixels are edges even
    // though the image goes on beyond them.
    const cv::Mat white(10, 12, CV_8UC1, cv::Scalar(255));
    BlobDetection detection;
    // The region arguments read as left, top, width and height, as the area 2..7 by 3..7 checked
    // below shows.
    const std::vector<BlobInfo>& blobs = detection.find(fromMat(white, 4), 2, 3, 5, 4);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].size(), 20u);
    EXPECT_EQ(blobs[0].edgeX().size(), 14u);  // 5 x 4 minus its 3 x 2 inside
    // A copy is taken because area() has to compute on a non-const blob, while blobs is a const
    // reference.
    BlobInfo blob = blobs[0];
    EXPECT_EQ(blob.area().left, 2u);
    EXPECT_EQ(blob.area().right, 7u);
    EXPECT_EQ(blob.area().top, 3u);
    EXPECT_EQ(blob.area().bottom, 7u);
}

TEST(BlobDetection, AgreesWithOpenCvComponentsOnSeededImages) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const int rows = 30 + static_cast<int>(rng() % 40), cols = 30 + static_cast<int>(rng() % 40);
        cv::Mat noise(rows, cols, CV_8UC1);
        cv::RNG cvRng(seed);
        cvRng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat binary;
        // The threshold rises by 5 per seed, from 155 to 190, so later seeds give sparser pictures
        // with smaller components.
        cv::threshold(noise, binary, 150 + static_cast<double>(seed * 5), 255, cv::THRESH_BINARY);

        cv::Mat labels, stats, centroids;
        // OpenCV counts the background as label 0, hence the count - 1 compared below.
        const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);

        BlobDetection detection;
        const std::vector<BlobInfo>& blobs = detection.find(fromMat(binary, 4));
        ASSERT_EQ(static_cast<int>(blobs.size()), count - 1);

        std::vector<std::pair<int, int>> firstPixels;
        for (const BlobInfo& blob : blobs) {
            // The label under the blob's first point ties each blob to one OpenCV component; every
            // other point is then checked to carry the same label.
            const int label = labels.at<int>(static_cast<int>(blob.pointY()[0]), static_cast<int>(blob.pointX()[0]));
            ASSERT_GT(label, 0);
            EXPECT_EQ(static_cast<int>(blob.size()), stats.at<int>(label, cv::CC_STAT_AREA));
            BlobInfo copy = blob;
            const Blob_Detection::BlobArea area = copy.area();
            EXPECT_EQ(static_cast<int>(area.left), stats.at<int>(label, cv::CC_STAT_LEFT));
            EXPECT_EQ(static_cast<int>(area.top), stats.at<int>(label, cv::CC_STAT_TOP));
            // The exclusive right and bottom make the differences equal OpenCV's width and height
            // directly.
            EXPECT_EQ(static_cast<int>(area.right - area.left), stats.at<int>(label, cv::CC_STAT_WIDTH));
            EXPECT_EQ(static_cast<int>(area.bottom - area.top), stats.at<int>(label, cv::CC_STAT_HEIGHT));
            EXPECT_NEAR(copy.center().x, centroids.at<double>(label, 0), 1e-9);
            EXPECT_NEAR(copy.center().y, centroids.at<double>(label, 1), 1e-9);
            for (size_t i = 0; i < blob.size(); ++i)
                EXPECT_EQ(labels.at<int>(static_cast<int>(blob.pointY()[i]), static_cast<int>(blob.pointX()[i])),
                          label);

            // Edge pixels: exactly the pixels with an 8-neighbour outside the blob or the image.
            size_t edges = 0;
            // Brute-force edge test: a neighbour outside the picture counts as outside the blob,
            // so pixels on the picture's border are always edges.
            for (size_t i = 0; i < blob.size(); ++i) {
                const int x = static_cast<int>(blob.pointX()[i]), y = static_cast<int>(blob.pointY()[i]);
                bool edge = false;
                for (int dy = -1; dy <= 1 && !edge; ++dy)
                    for (int dx = -1; dx <= 1 && !edge; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= cols || ny >= rows || labels.at<int>(ny, nx) != label)
                            edge = true;
                    }
                if (edge) ++edges;
            }
            EXPECT_EQ(blob.edgeX().size(), edges);

            // The first pixel is the blob's first in a row-by-row scan.
            int firstRow = rows, firstColumn = cols;
            for (size_t i = 0; i < blob.size(); ++i) {
                const int x = static_cast<int>(blob.pointX()[i]), y = static_cast<int>(blob.pointY()[i]);
                if (y < firstRow || (y == firstRow && x < firstColumn)) {
                    firstRow = y;
                    firstColumn = x;
                }
            }
            EXPECT_EQ(static_cast<int>(blob.pointY()[0]), firstRow);
            EXPECT_EQ(static_cast<int>(blob.pointX()[0]), firstColumn);
            firstPixels.push_back({firstRow, firstColumn});
        }
        // (row, column) pairs sort lexicographically, so this holds only if the blobs come out in
        // raster order of their first pixels.
        EXPECT_TRUE(std::is_sorted(firstPixels.begin(), firstPixels.end()));
    }
}

TEST(BlobDetection, MeasuresAgainstHandValues) {
    // A horizontal line of 20 pixels: its longest chord is 19 long and it has no extent
    // across it, so its elongation is 19 / max(1, 0).
    cv::Mat line(5, 30, CV_8UC1, cv::Scalar(0));
    // Columns 4..23 of row 2: the chord from the first pixel to the last is 23 - 4 = 19.
    line.row(2).colRange(4, 24).setTo(255);
    BlobDetection detection;
    detection.find(fromMat(line));
    BlobInfo& blob = detection.get()[0];
    EXPECT_DOUBLE_EQ(blob.length(), 19.0);
    EXPECT_DOUBLE_EQ(blob.elongation(), 19.0);
    EXPECT_EQ(blob.width(), 20u);
    EXPECT_EQ(blob.height(), 1u);

    // A 10 x 4 rectangle: chord from corner to corner, extent across it from the other
    // two corners.
    cv::Mat rect(10, 20, CV_8UC1, cv::Scalar(0));
    rect(cv::Rect(3, 2, 10, 4)).setTo(255);
    detection.find(fromMat(rect));
    BlobInfo& box = detection.get()[0];
    // The corners are (3, 2) and (12, 5), so the chord is sqrt(81 + 9) = sqrt(90), about 9.49.
    // Each other corner lies 27 / chord, about 2.85, from it, and chord / across works out to 90 /
    // 54 = 5/3.
    const double chord = std::sqrt(9.0 * 9.0 + 3.0 * 3.0);
    EXPECT_DOUBLE_EQ(box.length(), chord);
    const double across = 2 * 9.0 * 3.0 / chord;  // distance of the other corners, both sides
    EXPECT_NEAR(box.elongation(), chord / across, 1e-12);

    // A disc is nearly circular; a long bar is far from it.
    cv::Mat disc(61, 61, CV_8UC1, cv::Scalar(0));
    // A filled disc of radius 25 in a 61 x 61 picture, so no part of it touches the picture's
    // border.
    cv::circle(disc, cv::Point(30, 30), 25, cv::Scalar(255), cv::FILLED);
    detection.find(fromMat(disc));
    EXPECT_GT(detection.get()[0].circularity(), 0.9);
    detection.find(fromMat(line));
    EXPECT_LT(detection.get()[0].circularity(), 0.2);

    // Const accessors give the kept value only: zero until computed.
    detection.find(fromMat(rect));
    // find builds a new list, so the first blob's width is unset until computed; fresh refers into
    // that list, so the width() call made through get() on the next line shows up in it.
    const BlobInfo& fresh = detection()[0];
    EXPECT_EQ(fresh.width(), 0u);
    EXPECT_EQ(fresh.area().right, 0u);
    detection.get()[0].width();
    EXPECT_EQ(fresh.width(), 10u);
}

TEST(BlobDetection, RangesFilter) {
    // Blobs of 1, 4, 9 and 16 pixels.
    const cv::Mat mat = picture({
        "#..##..###..####",
        "...##..###..####",
        ".......###..####",
        "............####",
    });
    const Image image = fromMat(mat);
    BlobDetection detection;
    // Each call runs find again on the same image and replaces the kept list, so detection()
    // afterwards holds the latest filtered blobs.
    auto sizes = [&](const BlobParameters& p) {
        std::vector<size_t> out;
        for (const BlobInfo& b : detection.find(image, p)) out.push_back(b.size());
        return out;
    };
    BlobParameters p;
    // All four blobs start in row 0, at columns 0, 3, 7 and 12, so they come out in size order.
    EXPECT_EQ(sizes(p), (std::vector<size_t>{1, 4, 9, 16}));
    p.size.setHigh(9);  // inclusive
    EXPECT_EQ(sizes(p), (std::vector<size_t>{1, 4, 9}));
    p.size.setLow(4);
    EXPECT_EQ(sizes(p), (std::vector<size_t>{4, 9}));
    p.size.set(16, 4);  // bounds in the wrong order work as the swapped range
    EXPECT_EQ(sizes(p), (std::vector<size_t>{4, 9, 16}));

    BlobParameters widths;
    widths.width.setLow(3);
    EXPECT_EQ(sizes(widths), (std::vector<size_t>{9, 16}));
    // A filtering range leaves its measure computed in the kept blobs.
    EXPECT_EQ(detection()[0].width(), 3u);
    EXPECT_EQ(detection()[1].width(), 4u);

    BlobParameters heights;
    heights.height.setHigh(2);
    EXPECT_EQ(sizes(heights), (std::vector<size_t>{1, 4}));
    BlobParameters lengths;
    lengths.length.setLow(2.0);
    // Corner-to-corner chords are 0, sqrt(2), 2 * sqrt(2) and 3 * sqrt(2), so a lower bound of 2
    // keeps only the 3x3 and 4x4 blobs.
    EXPECT_EQ(sizes(lengths), (std::vector<size_t>{9, 16}));
    BlobParameters elongations;
    elongations.elongation.set(0.5, 1.5);
    EXPECT_EQ(sizes(elongations).size(), 4u);  // squares all have elongation 1
    BlobParameters circularities;
    circularities.circularity.setLow(1.5);
    // No blob reaches a circularity of 1.5, so the list comes out empty.
    EXPECT_TRUE(sizes(circularities).empty());
}

TEST(BlobDetection, BestBlobAndSorting) {
    const cv::Mat mat = picture({
        "##...##...#",
        "##...##....",
        "...........",
        "...###.....",
    });
    BlobDetection detection;
    detection.find(fromMat(mat));
    // In raster order the blobs are the 2x2 at column 0, the 2x2 at column 5, the single pixel at
    // column 10 and the three-pixel bar in row 3.
    ASSERT_EQ(detection().size(), 4u);
    // Two blobs of four pixels: the earlier one wins.
    const BlobInfo& best = detection.getBestBlob(BlobDetection::BY_SIZE);
    EXPECT_EQ(&best, &detection()[0]);
    // A measure never computed counts as zero everywhere: the first blob.
    EXPECT_EQ(&detection.getBestBlob(BlobDetection::BY_CIRCULARITY), &detection()[0]);
    // Once computed, the widest blob (3 columns) wins.
    for (BlobInfo& blob : detection.get()) blob.width();
    // The bar is the only blob three columns wide, so the best blob by width is the one of three
    // pixels.
    EXPECT_EQ(detection.getBestBlob(BlobDetection::BY_WIDTH).size(), 3u);

    detection.sort(BlobDetection::BY_WIDTH);
    std::vector<uint32_t> widths;
    for (const BlobInfo& blob : detection()) widths.push_back(blob.width());
    EXPECT_EQ(widths, (std::vector<uint32_t>{3, 2, 2, 1}));
    // Sorting puts the largest values first, as the widths 3, 2, 2, 1 show, so the single pixel
    // ends up last.
    detection.sort(BlobDetection::BY_SIZE);
    EXPECT_EQ(detection()[3].size(), 1u);

    // A value cast to the criterion type that neither getBestBlob nor sort accepts.
    const auto bad = static_cast<BlobDetection::BlobCriterion>(6);
    EXPECT_EQ(thrownText([&] { detection.getBestBlob(bad); }), "Bad criterion for blob finding");
    // The list is copied so its size can be compared after the failed sort.
    const std::vector<BlobInfo> before = detection();
    EXPECT_EQ(thrownText([&] { detection.sort(bad); }), "Bad criterion for blob sorting");
    EXPECT_EQ(detection().size(), before.size());
}

TEST(BlobDetection, BestBlobOfAnEmptyListThrows) {
    BlobDetection detection;
    EXPECT_EQ(thrownText([&] { detection.getBestBlob(BlobDetection::BY_SIZE); }), "No blobs to choose from");
    detection.find(fromMat(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0))));
    EXPECT_EQ(thrownText([&] { detection.getBestBlob(BlobDetection::BY_SIZE); }), "No blobs to choose from");
}

TEST(BlobDetection, FailedChecksKeepThePreviousList) {
    cv::Mat mat(5, 5, CV_8UC1, cv::Scalar(0));
    mat.at<uint8_t>(1, 1) = 255;
    const Image image = fromMat(mat);
    BlobDetection detection;
    detection.find(image);
    ASSERT_EQ(detection().size(), 1u);

    // The first region goes one column past the 5 x 5 picture and the second has zero width; both
    // are refused before any search.
    EXPECT_EQ(thrownText([&] { detection.find(image, 1, 0, 5, 5); }), "Bad input parameters in image function");
    EXPECT_EQ(thrownText([&] { detection.find(image, 0, 0, 0, 5); }), "Bad input parameters in image function");
    EXPECT_EQ(thrownText([&] { detection.find(Image()); }), "Bad input parameters in image function");
    const Image colour(5, 5, 3);
    EXPECT_EQ(thrownText([&] { detection.find(colour); }),
              "Bad input parameters in image function: gray-scaled image has more than 1 color channels");
    // None of the four failed calls replaced the list from the first find.
    EXPECT_EQ(detection().size(), 1u);
}
