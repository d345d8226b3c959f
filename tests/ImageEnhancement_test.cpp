/*
 * Tests the image operations of ImageEnhancement: rotation, flip, inversion, resize and contrast.
 * Each test stores a cv::Mat into an Image with imageOf, runs one operation, decodes the result
 * with pixels and compares it with a truth worked out independently, either through OpenCV calls
 * (rotate, flip, transpose) or through formulas in double precision. Rotation is checked most
 * closely: the outline size, the fill for each flag, exact quarter turns, sub-pixel placement, and
 * agreement between the public operation and the static helpers turnOnCanvas and
 * turnPatchesOnCanvas. For bad angles, factors or undecodable bytes the tests expect an exception
 * and an output Image that still holds its default one-byte buffer.
 */
#include "ImageEnhancement.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using qxalgo::Image;
using qxalgo::ImageEnhancement;
using testsupport::StdoutCapture;

namespace {

// Every operation is expected to carry the exposure time through unchanged, so tests pass a
// distinctive value here and check it afterwards; the default of 0 is used where exposure is not
// under test.
Image imageOf(const cv::Mat& mat, float exposure = 0.0f) {
    Image img;
    qxalgo::storeMat(mat, img);
    img.setExpoTime(exposure);
    return img;
}

// Results are compared as decoded pixels rather than as stored bytes, so a change in encoding
// alone does not fail a test.
cv::Mat pixels(const Image& img) { return qxalgo::decodeImage(img, -1); }

// Size and type are checked first because cv::norm of two arrays requires both to match; a
// NORM_INF of 0 then means no element in any channel differs.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    return cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// A 16-bit picture with no symmetry, so that any wrong turn or mirror shows.
cv::Mat asymmetric(int cols, int rows) {
    // Values are 1 + 131x + 7y, e.g. 284 at x 2, y 3, so no pixel is 0 and a black fill is always
    // distinguishable from the picture; for 400x300 the largest value is 1 + 131·399 + 7·299 =
    // 54363, below the white fill of 65535.
    cv::Mat m(rows, cols, CV_16UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) m.at<unsigned short>(y, x) = static_cast<unsigned short>(1 + x * 131 + y * 7);
    return m;
}

// Where a source pixel centre lands in the result, worked out from the geometry alone:
// the picture is centred on a square canvas of its truncated diagonal, turned about the
// canvas centre and cut to its outline.
cv::Point2d expectedPosition(int cols, int rows, double angleDeg, cv::Point2d p, cv::Point cropOrigin) {
    // The canvas side is the diagonal truncated to an int: 400x300 gives 500 and 100x400 gives
    // sqrt(170000) ≈ 412.3, so 412.
    const int d = static_cast<int>(std::sqrt(static_cast<double>(cols) * cols + static_cast<double>(rows) * rows));
    // The offsets are computed in integer division before becoming doubles, so an odd margin is
    // truncated: 400x300 sits at 50, 100 on the 500 canvas and 100x400 at 156, 6 on the 412
    // canvas.
    const double c0 = (d - cols) / 2, r0 = (d - rows) / 2;
    // Pixel-edge coordinates: pixel x covers [x, x + 1].
    const double ex = p.x + 0.5 + c0, ey = p.y + 0.5 + r0;
    // The rotation centre is the exact middle of the canvas, 250.0 for d = 500, in pixel-edge
    // coordinates.
    const double a = angleDeg * CV_PI / 180.0, ctr = d / 2.0;
    // This is the matrix form OpenCV's getRotationMatrix2D builds at scale 1, [cos sin; -sin cos],
    // under which a positive angle turns the picture counterclockwise on screen with y pointing
    // down.
    const double rx = std::cos(a) * (ex - ctr) + std::sin(a) * (ey - ctr) + ctr;
    const double ry = -std::sin(a) * (ex - ctr) + std::cos(a) * (ey - ctr) + ctr;
    // Converts back to pixel-centre coordinates and removes the crop offset so the point is in the
    // result's own coordinates.
    return {rx - 0.5 - cropOrigin.x, ry - 0.5 - cropOrigin.y};
}

// Intensity-weighted centre of a matrix with a dark background.
cv::Point2d centroid(const cv::Mat& m16) {
    // Non-binary moments weight each pixel by its value, giving a sub-pixel centre that the
    // placement test compares within 0.05 pixels.
    cv::Moments mo = cv::moments(m16, false);
    return {mo.m10 / mo.m00, mo.m01 / mo.m00};
}

}  // namespace

// ---------- rotation ----------

TEST(Rotation, AnglesBelowOneThousandthKeepSizeAndPixels) {
    const cv::Mat src = asymmetric(37, 23);
    // Both nonzero angles are under 0.001 degrees in magnitude, and the test expects them to leave
    // the picture bit-identical, not resampled.
    for (float angle : {0.0f, 0.0005f, -0.0009f}) {
        Image img = imageOf(src, 2.5f);
        // Input and output are the same Image, so this also checks that an in-place call works.
        ImageEnhancement().runImageRotation(img, img, angle, 1);
        EXPECT_TRUE(samePixels(pixels(img), src)) << angle;
        EXPECT_EQ(img.getImageCols(), 37);
        EXPECT_EQ(img.getImageRows(), 23);
        EXPECT_EQ(img.getExposureTime(), 2.5f);
    }
}

// The turned rectangle spans 400·cos10° + 300·sin10° ≈ 446.0 by 400·sin10° + 300·cos10° ≈ 364.9,
// and the expected outline is 447 by 365.
TEST(Rotation, TenDegreesOf400x300GivesThe447x365OutlineWithWhiteCorners) {
    cv::Mat src(300, 400, CV_16UC1, cv::Scalar(1000));
    Image img = imageOf(src, 0.75f);
    ImageEnhancement().runImageRotation(img, img, 10.0f, 1);
    const cv::Mat out = pixels(img);
    EXPECT_EQ(img.getImageCols(), 447);
    EXPECT_EQ(img.getImageRows(), 365);
    ASSERT_EQ(out.cols, 447);
    ASSERT_EQ(out.rows, 365);
    EXPECT_EQ(out.type(), CV_16UC1);
    EXPECT_EQ(img.getExposureTime(), 0.75f);
    // With fill flag 1 the four corners lie outside the turned picture and must be white in the
    // 16-bit range.
    for (cv::Point p : {cv::Point(0, 0), cv::Point(446, 0), cv::Point(0, 364), cv::Point(446, 364)})
        EXPECT_EQ(out.at<unsigned short>(p), 65535) << p;
    // The middle is the picture.
    EXPECT_EQ(out.at<unsigned short>(182, 223), 1000);
}

TEST(Rotation, PictureLandsWhereTheGeometrySays) {
    struct Case {
        int cols, rows;
        float angle;
        int outCols, outRows;
        cv::Point cropOrigin;  // where the result was cut from the turned canvas
    };
    // 400x300 sits at column 50, row 100 of a 500x500 canvas; 100x400 at 156, 6 of 412x412,
    // and its 1-degree result is cut from column 152.
    const Case cases[] = {{400, 300, 10.0f, 447, 365, {26, 67}}, {100, 400, 1.0f, 107, 401, {152, 5}}};
    for (const Case& c : cases) {
        cv::Mat src(c.rows, c.cols, CV_16UC1, cv::Scalar(0));
        // The spot is placed away from the centre so that a wrong sign of the angle or a mirror
        // would move its centroid visibly.
        const cv::Point2d spot(c.cols * 0.3, c.rows * 0.7);
        cv::circle(src, cv::Point(cvRound(spot.x), cvRound(spot.y)), 3, cv::Scalar(40000), cv::FILLED);
        // The truth is the centroid of the drawn disc, not the rounded circle centre, so the
        // rasterisation of the disc does not bias the comparison.
        const cv::Point2d truth = centroid(src);
        Image img = imageOf(src);
        // Flag 0 fills with black, leaving the background at 0 so the centroid of the result sees
        // only the turned disc.
        ImageEnhancement().runImageRotation(img, img, c.angle, 0);
        const cv::Mat out = pixels(img);
        ASSERT_EQ(out.cols, c.outCols);
        ASSERT_EQ(out.rows, c.outRows);
        const cv::Point2d want = expectedPosition(c.cols, c.rows, c.angle, truth, c.cropOrigin);
        const cv::Point2d got = centroid(out);
        EXPECT_NEAR(got.x, want.x, 0.05) << c.cols << "x" << c.rows;
        EXPECT_NEAR(got.y, want.y, 0.05) << c.cols << "x" << c.rows;
    }
}

TEST(Rotation, OnlyFillFlagOneFillsWhite) {
    struct Case {
        int flag;
        unsigned short corner;
    };
    // Only flag 1 gives white; 0, −1 and 2 are all expected to leave the uncovered corner at 0.
    const Case cases[] = {{1, 65535}, {0, 0}, {-1, 0}, {2, 0}};
    for (const Case& c : cases) {
        Image img = imageOf(cv::Mat(30, 40, CV_16UC1, cv::Scalar(5000)));
        ImageEnhancement().runImageRotation(img, img, 20.0f, c.flag);
        EXPECT_EQ(pixels(img).at<unsigned short>(0, 0), c.corner) << c.flag;
    }
}

TEST(Rotation, QuarterTurnsAreExact) {
    struct Case {
        float angle;
        int code;  // cv::rotate code, -1 for the identity
    };
    // Positive angles are counterclockwise, so 270 and −90 give the clockwise code, 360 is the
    // identity and 450 reduces to a counterclockwise quarter turn.
    const Case cases[] = {{90.0f, cv::ROTATE_90_COUNTERCLOCKWISE}, {180.0f, cv::ROTATE_180},
                          {270.0f, cv::ROTATE_90_CLOCKWISE},        {-90.0f, cv::ROTATE_90_CLOCKWISE},
                          {-180.0f, cv::ROTATE_180},                {360.0f, -1},
                          {450.0f, cv::ROTATE_90_COUNTERCLOCKWISE}};
    // Odd sizes and a one-column picture make sure the exact path does not depend on an even or
    // square size.
    const cv::Size sizes[] = {{400, 300}, {7, 5}, {6, 9}, {1, 4}};
    for (cv::Size size : sizes) {
        const cv::Mat src = asymmetric(size.width, size.height);
        for (const Case& c : cases) {
            cv::Mat want = src.clone();
            // Code −1 marks the identity, so want stays a plain copy of src.
            if (c.code >= 0) cv::rotate(src, want, c.code);
            // A quarter turn leaves no uncovered area, so the fill flag must not change the
            // result; flags 1 and −1 are both checked.
            for (int flag : {1, -1}) {
                Image img = imageOf(src);
                ImageEnhancement().runImageRotation(img, img, c.angle, flag);
                EXPECT_TRUE(samePixels(pixels(img), want)) << size << " by " << c.angle;
                EXPECT_EQ(img.getImageCols(), want.cols);
                EXPECT_EQ(img.getImageRows(), want.rows);
            }
        }
    }
}

TEST(Rotation, QuarterTurnOf400x300IsATransposeAndAFlip) {
    const cv::Mat src = asymmetric(400, 300);
    cv::Mat want;
    // A transpose followed by a flip about the horizontal axis is a counterclockwise quarter turn,
    // a second truth independent of cv::rotate; columns and rows swap from 400x300 to 300x400.
    cv::transpose(src, want);
    cv::flip(want, want, 0);
    Image img = imageOf(src);
    ImageEnhancement().runImageRotation(img, img, 90.0f, -1);
    EXPECT_EQ(img.getImageCols(), 300);
    EXPECT_EQ(img.getImageRows(), 400);
    EXPECT_TRUE(samePixels(pixels(img), want));
}

TEST(Rotation, OutlineIsClippedToTheCanvas) {
    // These outlines reach a pixel past the canvas.
    const struct {
        int cols, rows;
        float angle;
    } named[] = {{73, 43, 30.0f}, {94, 98, 45.0f}};
    for (const auto& c : named) {
        Image img = imageOf(cv::Mat(c.rows, c.cols, CV_16UC1, cv::Scalar(100)));
        EXPECT_NO_THROW(ImageEnhancement().runImageRotation(img, img, c.angle, 1)) << c.cols << "x" << c.rows;
    }
    // A sweep of small sizes and odd angles: never an error, never larger than the canvas.
    for (int cols : {1, 2, 3, 5, 17, 33, 73, 94})
        for (int rows : {1, 2, 4, 43, 98})
            for (float angle : {0.7f, 13.0f, 30.0f, 45.0f, 60.0f, 89.3f, 135.0f, -37.0f, 212.5f}) {
                Image img = imageOf(cv::Mat(rows, cols, CV_16UC1, cv::Scalar(100)));
                ASSERT_NO_THROW(ImageEnhancement().runImageRotation(img, img, angle, 0))
                    << cols << "x" << rows << " by " << angle;
                // d is the truncated diagonal, the canvas side, which bounds both dimensions of
                // any result.
                const int d = static_cast<int>(std::sqrt(double(cols * cols + rows * rows)));
                const cv::Mat out = pixels(img);
                EXPECT_LE(out.cols, d);
                EXPECT_LE(out.rows, d);
                // The size recorded in the Image must agree with the decoded pixels after every
                // turn.
                EXPECT_EQ(out.cols, img.getImageCols());
                EXPECT_EQ(out.rows, img.getImageRows());
            }
}

TEST(Rotation, EveryChannelOfAColourImageGetsTheFill) {
    // Each channel starts at a different level so a fill applied to only one channel would show.
    cv::Mat src(20, 30, CV_16UC3, cv::Scalar(100, 200, 300));
    Image img = imageOf(src);
    ImageEnhancement().runImageRotation(img, img, 25.0f, 1);
    const cv::Mat out = pixels(img);
    ASSERT_EQ(out.type(), CV_16UC3);
    EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(65535, 65535, 65535));
}

TEST(Rotation, MostlyEmptyPicturesTurnOnlyTheirContentAndGiveTheSamePixels) {
    // The truth is the whole turn: the same picture turned with every pixel as content.
    // Pictures black but for a patch (inside, at every edge and corner, one pixel, none),
    // in 8-bit colour and 16-bit grey, at angles of every quadrant and near a quarter turn.
    cv::RNG rng(4501);
    struct Patch {
        int cols, rows;
        cv::Rect patch;
    };
    const Patch patches[] = {{120, 80, {30, 20, 25, 12}}, {120, 80, {0, 0, 10, 6}},     {120, 80, {110, 74, 10, 6}},
                             {120, 80, {0, 70, 120, 10}}, {121, 79, {60, 39, 1, 1}},    {64, 200, {5, 150, 50, 45}},
                             {300, 40, {0, 0, 300, 40}},  {50, 50, {0, 0, 0, 0}},       {233, 171, {100, 3, 120, 9}}};
    // 89.999 and 359.9 sit just off a quarter turn, while 90, 180 and −270 hit one exactly, so
    // both the general and the exact paths are compared.
    const double angles[] = {45.0, 30.0, -17.3, 89.999, 90.0, 135.5, 180.0, 0.5, 359.9, -270.0};
    for (const int type : {CV_8UC3, CV_16UC1}) {
        for (const Patch& p : patches) {
            cv::Mat src(p.rows, p.cols, type, cv::Scalar::all(0));
            // cv::RNG UNIFORM fill draws from [low, high), so the patch holds nonzero values up to
            // 255 or 65535; the empty patch leaves the picture all black.
            if (!p.patch.empty()) rng.fill(src(p.patch), cv::RNG::UNIFORM, 1, type == CV_8UC3 ? 256 : 65536);
            for (const double angle : angles) {
                // The whole-picture turn is the truth; the sparse turn passes only the patch as
                // content, and since everything outside it is black the two must agree bit for
                // bit.
                const cv::Mat whole =
                    ImageEnhancement::turnOnCanvas(src, angle, 0.0, cv::Rect(0, 0, src.cols, src.rows));
                const cv::Mat sparse = ImageEnhancement::turnOnCanvas(src, angle, 0.0, p.patch);
                EXPECT_TRUE(samePixels(sparse, whole)) << p.cols << "x" << p.rows << " " << p.patch << " at "
                                                       << angle << " type " << type;
            }
        }
    }
    // And a seeded table of sizes, patches and angles.
    for (int k = 0; k < 150; ++k) {
        const int type = k % 2 ? CV_8UC3 : CV_16UC1;
        const int cols = rng.uniform(1, 160), rows = rng.uniform(1, 160);
        const int x = rng.uniform(0, cols), y = rng.uniform(0, rows);
        // Widths and heights are drawn from [1, remaining + 1), so every patch is at least one
        // pixel and stays inside the picture.
        const cv::Rect patch(x, y, rng.uniform(1, cols - x + 1), rng.uniform(1, rows - y + 1));
        const double angle = rng.uniform(-360.0, 360.0);
        cv::Mat src(rows, cols, type, cv::Scalar::all(0));
        // The lower bound here is 0, so patches may themselves contain black pixels.
        rng.fill(src(patch), cv::RNG::UNIFORM, 0, type == CV_8UC3 ? 256 : 65536);
        const cv::Mat whole = ImageEnhancement::turnOnCanvas(src, angle, 0.0, cv::Rect(0, 0, cols, rows));
        EXPECT_TRUE(samePixels(ImageEnhancement::turnOnCanvas(src, angle, 0.0, patch), whole))
            << cols << "x" << rows << " " << patch << " at " << angle << " type " << type;
    }
    // The whole turn itself is what the image operation gives.
    cv::Mat src(80, 120, CV_16UC1, cv::Scalar::all(0));
    rng.fill(src(cv::Rect(30, 20, 25, 12)), cv::RNG::UNIFORM, 1, 65536);
    Image img = imageOf(src);
    // Tying the public operation with flag 0 to turnOnCanvas shows the helper is what
    // runImageRotation produces.
    ImageEnhancement().runImageRotation(img, img, 33.0f, 0);
    EXPECT_TRUE(samePixels(pixels(img), ImageEnhancement::turnOnCanvas(src, 33.0, 0.0, cv::Rect(30, 20, 25, 12))));
}

TEST(Rotation, ScatteredPatchesTurnIntoDisjointPartsWithTheWholeTurnsPixels) {
    // The truth is the whole turn. Pictures black but for scattered patches (far apart, in
    // the same rows, at the edges), in 8-bit colour (made from the picture itself) and
    // 16-bit grey (made from a copy around the patches); the parts within a limit, laid on a
    // black result, give the whole turn there, and no two parts share a pixel.
    cv::RNG rng(9120);
    for (int k = 0; k < 120; ++k) {
        const int type = k % 2 ? CV_8UC3 : CV_16UC1;
        const int cols = rng.uniform(1, 200), rows = rng.uniform(1, 200);
        cv::Mat src(rows, cols, type, cv::Scalar::all(0));
        std::vector<cv::Rect> patches;
        const int count = rng.uniform(0, 6);
        for (int n = 0; n < count; ++n) {
            const int x = rng.uniform(0, cols), y = rng.uniform(0, rows);
            // Patches are at most 30 wide and 20 tall and stay inside the picture, so several can
            // share rows without covering it.
            const cv::Rect patch(x, y, rng.uniform(1, std::min(cols - x, 30) + 1), rng.uniform(1, std::min(rows - y, 20) + 1));
            rng.fill(src(patch), cv::RNG::UNIFORM, 0, type == CV_8UC3 ? 256 : 65536);
            patches.push_back(patch);
        }
        // A rectangle wholly outside the picture is expected to yield no part at all.
        if (k % 3 == 0) patches.push_back(cv::Rect(-5, -5, 3, 3));  // beside the picture: nothing
        // uniform(-4, 5) gives −4 to 4, so every fourth case is a multiple of 90 between −360 and
        // 360, and every eighth adds 0.5 to fall just off it.
        const double angle = k % 4 == 0 ? 90.0 * rng.uniform(-4, 5) + (k % 8 == 0 ? 0.5 : 0.0)
                                         : rng.uniform(-360.0, 360.0);
        const cv::Mat whole = ImageEnhancement::turnOnCanvas(src, angle, 0.0, cv::Rect(0, 0, cols, rows));
        const cv::Rect all(0, 0, whole.cols, whole.rows);
        // Every fifth case limits to the whole canvas; otherwise the limit may stick out past the
        // canvas or have zero width or height.
        const cv::Rect limit = k % 5 == 0 ? all
                                          : cv::Rect(rng.uniform(-20, whole.cols), rng.uniform(-20, whole.rows),
                                                     rng.uniform(0, whole.cols + 20), rng.uniform(0, whole.rows + 20));
        const std::vector<ImageEnhancement::TurnedPart> parts =
            ImageEnhancement::turnPatchesOnCanvas(src, angle, 0.0, patches, limit);
        cv::Mat laid(whole.size(), type, cv::Scalar::all(0));
        cv::Mat covered(whole.size(), CV_8UC1, cv::Scalar(0));
        for (const ImageEnhancement::TurnedPart& part : parts) {
            // Each part must lie inside both the limit and the canvas, which the intersection test
            // expresses as equality with part.at.
            ASSERT_EQ(part.at & limit & all, part.at) << part.at;
            ASSERT_EQ(part.pixels.size(), part.at.size());
            // The covered mask records every pixel already laid, so any part landing on an earlier
            // one is reported.
            EXPECT_EQ(cv::countNonZero(covered(part.at)), 0) << part.at << " overlaps another part";
            covered(part.at).setTo(1);
            part.pixels.copyTo(laid(part.at));
        }
        // The expected image is the whole turn inside limit ∩ canvas and black elsewhere; parts
        // need not cover black regions because laid starts black.
        cv::Mat want(whole.size(), type, cv::Scalar::all(0));
        if (!(limit & all).empty()) whole(limit & all).copyTo(want(limit & all));
        EXPECT_TRUE(samePixels(laid, want)) << cols << "x" << rows << " at " << angle << " type " << type << " limit "
                                            << limit << " in " << whole.size();
    }
}

TEST(Rotation, NonFiniteAngleIsRejectedAndOutputUntouched) {
    Image in = imageOf(asymmetric(10, 10));
    // Both NaN and infinity are expected to throw cv::Exception before anything is written.
    for (float angle : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Image out;
        EXPECT_THROW(ImageEnhancement().runImageRotation(in, out, angle, 1), cv::Exception);
        // A default Image holds one byte and reports one column, so these checks show out was
        // never assigned.
        EXPECT_EQ(out.getBuffer().size(), 1u);
        EXPECT_EQ(out.getImageCols(), 1);
    }
}

TEST(Rotation, BorderMeanFillsWithTheBorderLevelAndLogs) {
    cv::Mat src(60, 80, CV_16UC1, cv::Scalar(1000));
    // The 5000 interior leaves exactly a 3-pixel frame of 1000 (80 − 74 = 6, 60 − 54 = 6), so the
    // mean of the border strips is exactly 1000.
    src(cv::Rect(3, 3, 74, 54)).setTo(5000);
    Image img = imageOf(src, 1.5f);
    StdoutCapture grab;
    // With no fill flag given the fill is the border mean, and the run prints its start and finish
    // lines.
    ImageEnhancement().runImageRotation(img, img, 15.0f);
    const std::string log = grab.text();
    EXPECT_EQ(log,
              "ImageEnhancement::runImageRotation is started.\n"
              "ImageEnhancement::runImageRotation is finished.\n");
    const cv::Mat out = pixels(img);
    // Opposite corners both fall outside the turned picture and carry the 1000 border level.
    EXPECT_EQ(out.at<unsigned short>(0, 0), 1000);
    EXPECT_EQ(out.at<unsigned short>(out.rows - 1, out.cols - 1), 1000);
    EXPECT_EQ(img.getExposureTime(), 1.5f);
}

TEST(Rotation, BorderMeanIsTheUnroundedMeanOfTheStrips) {
    // Top three rows 0, everything else 7. Of the 120 strip pixels (corners counted twice)
    // the left and right strips hold 21 sevens each and the bottom strip 30: 504 / 120 = 4.2,
    // kept as 4.2 in a float image and stored as 4 in a 16-bit one.
    cv::Mat src(10, 10, CV_16UC1, cv::Scalar(7));
    src(cv::Rect(0, 0, 10, 3)).setTo(0);
    cv::Mat f;
    // The same levels as a float image, so the unrounded mean can be seen next to the 16-bit one.
    cv::Mat(10, 10, CV_32FC1, cv::Scalar(7)).copyTo(f);
    f(cv::Rect(0, 0, 10, 3)).setTo(0);
    Image img16 = imageOf(src);
    Image imgF = imageOf(f);
    StdoutCapture grab;
    ImageEnhancement().runImageRotation(img16, img16, 45.0f);
    ImageEnhancement().runImageRotation(imgF, imgF, 45.0f);
    // Reading the captured text here discards the progress lines of both runs.
    grab.text();
    EXPECT_EQ(pixels(img16).at<unsigned short>(0, 0), 4);
    EXPECT_FLOAT_EQ(pixels(imgF).at<float>(0, 0), 4.2f);
}

TEST(Rotation, BorderMeanNearZeroPrintsOnlyTheStartLine) {
    Image img = imageOf(asymmetric(2, 2));  // too small for border strips, but not needed
    StdoutCapture grab;
    // An angle of 0 returns after the start line without computing border strips, which is why a
    // 2x2 picture is accepted.
    ImageEnhancement().runImageRotation(img, img, 0.0f);
    EXPECT_EQ(grab.text(), "ImageEnhancement::runImageRotation is started.\n");
    EXPECT_TRUE(samePixels(pixels(img), asymmetric(2, 2)));
}

TEST(Rotation, BorderMeanOfAnImageWithoutBorderStripsIsAnError) {
    // One side of 2 is narrower than the 3-pixel strips counted above, so a real turn with the
    // border mean must throw.
    for (cv::Size size : {cv::Size(2, 10), cv::Size(10, 2)}) {
        Image img = imageOf(asymmetric(size.width, size.height));
        StdoutCapture grab;
        EXPECT_THROW(ImageEnhancement().runImageRotation(img, img, 5.0f), cv::Exception);
        grab.text();
    }
}

// ---------- flip ----------

TEST(Flip, FlagsMirrorLikeOpenCvCodes) {
    const cv::Mat src = asymmetric(9, 6);
    struct Case {
        bool h, v;
        int code;  // cv::flip code; 2 = unchanged
    };
    // Flag h matches cv::flip code 1, mirroring about the vertical axis, v matches code 0, both
    // match −1, and 2 is the test's own marker for unchanged.
    const Case cases[] = {{true, false, 1}, {false, true, 0}, {true, true, -1}, {false, false, 2}};
    for (const Case& c : cases) {
        cv::Mat want = src.clone();
        if (c.code != 2) cv::flip(src, want, c.code);
        Image img = imageOf(src, 3.0f);
        ImageEnhancement().runImageFlip(img, img, c.h, c.v);
        EXPECT_TRUE(samePixels(pixels(img), want)) << c.h << c.v;
        EXPECT_EQ(img.getImageCols(), 9);
        EXPECT_EQ(img.getImageRows(), 6);
        EXPECT_EQ(img.getExposureTime(), 3.0f);
    }
}

TEST(Flip, BothFlagsEqualAHalfTurn) {
    for (cv::Size size : {cv::Size(400, 300), cv::Size(7, 4)}) {
        Image flipped = imageOf(asymmetric(size.width, size.height));
        // A copy of the Image is taken before the flip so both operations start from the same
        // pixels.
        Image turned = flipped;
        ImageEnhancement().runImageFlip(flipped, flipped, true, true);
        // Mirroring on both axes equals a half turn, which the exact rotation path must reproduce.
        ImageEnhancement().runImageRotation(turned, turned, 180.0f, 1);
        EXPECT_TRUE(samePixels(pixels(flipped), pixels(turned))) << size;
    }
}

TEST(Flip, SeparateOutputLeavesInputAlone) {
    const cv::Mat src = asymmetric(5, 3);
    const Image in = imageOf(src);
    Image out;
    // Separate input and output Images: the const input must still decode to the original pixels
    // afterwards.
    ImageEnhancement().runImageFlip(in, out, true, false);
    EXPECT_TRUE(samePixels(pixels(in), src));
    cv::Mat want;
    cv::flip(src, want, 1);
    EXPECT_TRUE(samePixels(pixels(out), want));
}

// ---------- inversion ----------

TEST(Inversion, MaximumMinusPixelSaturatingAtZero) {
    cv::Mat src = (cv::Mat_<unsigned short>(1, 5) << 0, 400, 1000, 1200, 65535);
    struct Case {
        int maximum;
        std::vector<unsigned short> want;
    };
    // With maximum 1000, 1200 would go below zero and saturates to 0; with 65535, 400 becomes
    // 65135 and 65535 becomes 0.
    const Case cases[] = {{1000, {1000, 600, 0, 0, 0}}, {65535, {65535, 65135, 64535, 64335, 0}}};
    for (const Case& c : cases) {
        Image img = imageOf(src, 4.0f);
        ImageEnhancement().runImageInversion(img, img, c.maximum);
        const cv::Mat out = pixels(img);
        ASSERT_EQ(out.type(), CV_16UC1);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out.at<unsigned short>(0, i), c.want[i]) << c.maximum << " at " << i;
        EXPECT_EQ(img.getExposureTime(), 4.0f);
        EXPECT_EQ(img.getImageCols(), 5);
    }
}

// ---------- resize ----------

TEST(Resize, SizesRoundHalfAwayFromZero) {
    struct Case {
        int cols, rows;
        float factor;
        int outCols, outRows;
    };
    // Sizes round half away from zero: 101·0.5 = 50.5 gives 51, 51·0.5 = 25.5 gives 26, 3·0.5 =
    // 1.5 gives 2.
    const Case cases[] = {{101, 51, 0.5f, 51, 26}, {100, 50, 1.0f, 100, 50}, {10, 7, 2.0f, 20, 14},
                          {3, 3, 0.5f, 2, 2}};
    for (const Case& c : cases) {
        Image img = imageOf(cv::Mat(c.rows, c.cols, CV_16UC1, cv::Scalar(300)), 9.0f);
        ImageEnhancement().runImageResize(img, img, c.factor);
        const cv::Mat out = pixels(img);
        EXPECT_EQ(out.cols, c.outCols);
        EXPECT_EQ(out.rows, c.outRows);
        EXPECT_EQ(img.getImageCols(), c.outCols);
        EXPECT_EQ(img.getImageRows(), c.outRows);
        EXPECT_EQ(img.getExposureTime(), 9.0f);
    }
}

TEST(Resize, FactorOneStillAppliesTheMedian) {
    cv::Mat src(9, 9, CV_16UC1, cv::Scalar(100));
    // A 3x3 median replaces the lone 60000 with its neighbours' 100, so the output being flat
    // shows the median runs even at factor 1.
    src.at<unsigned short>(4, 4) = 60000;  // a lone hot pixel
    Image img = imageOf(src);
    ImageEnhancement().runImageResize(img, img, 1.0f);
    EXPECT_TRUE(samePixels(pixels(img), cv::Mat(9, 9, CV_16UC1, cv::Scalar(100))));
}

TEST(Resize, HalvingARampAveragesPixelPairs) {
    // A horizontal ramp survives the 3x3 median; bilinear halving then samples between
    // pixels 2x and 2x + 1.
    cv::Mat src(8, 16, CV_16UC1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) src.at<unsigned short>(y, x) = static_cast<unsigned short>(100 * x);
    Image img = imageOf(src);
    ImageEnhancement().runImageResize(img, img, 0.5f);
    const cv::Mat out = pixels(img);
    ASSERT_EQ(out.cols, 8);
    // Output column x lies between source pixels 2x and 2x + 1, whose values 200x and 200x + 100
    // average to 200x + 50; e.g. column 3 gives 650.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out.at<unsigned short>(3, x), 200 * x + 50) << x;
}

TEST(Resize, FactorsWithoutAUsableSizeAreRejected) {
    const Image in = imageOf(cv::Mat(10, 10, CV_16UC1, cv::Scalar(1)));
    // 0.01 of 10 pixels rounds to a size of 0, 0 and −1 give no positive size, NaN and infinity
    // have none, and 1e30 is far past any allocatable size.
    for (float factor : {0.01f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 1e30f}) {
        Image out;
        EXPECT_THROW(ImageEnhancement().runImageResize(in, out, factor), cv::Exception) << factor;
        // Each rejected call must leave out at its default one-byte buffer.
        EXPECT_EQ(out.getBuffer().size(), 1u);
    }
}

// ---------- contrast ----------

namespace {

qxalgo::BandLaneDetection::ImagePara window(int low, int high, float gamma, bool invert) {
    qxalgo::BandLaneDetection::ImagePara p;
    p.img_min = low;
    p.img_max = high;
    p.img_gamma = gamma;
    p.img_invert = invert;
    return p;
}

// The exposure check sits inside the helper, so a failure reports this line for whichever contrast
// test called it.
cv::Mat contrastOf(const cv::Mat& src, const qxalgo::BandLaneDetection::ImagePara& p) {
    Image img = imageOf(src, 6.0f);
    ImageEnhancement().runImageContrast(img, img, p);
    EXPECT_EQ(img.getExposureTime(), 6.0f);
    return pixels(img);
}

// The mapping written out in double precision.
double referenceContrast(double v, double low, double high, double gamma) {
    // No rounding happens here, so the tests compare against this reference within 1 grey level.
    double x = (v - low) / (high - low);
    x = std::min(1.0, std::max(0.0, x));
    return std::pow(x, gamma) * 65535.0;
}

}  // namespace

TEST(Contrast, FullWindowWithGammaOneKeepsEveryValue) {
    cv::Mat all(256, 256, CV_16UC1);
    // All 65536 levels appear once, so the identity window is checked for every possible 16-bit
    // value.
    for (int i = 0; i < 65536; ++i) all.at<unsigned short>(i / 256, i % 256) = static_cast<unsigned short>(i);
    EXPECT_TRUE(samePixels(contrastOf(all, window(0, 65535, 1.0f, false)), all));
}

TEST(Contrast, WindowMapsHandComputedValues) {
    const cv::Mat src = (cv::Mat_<unsigned short>(1, 7) << 0, 900, 1000, 1250, 1750, 2000, 2500);
    const cv::Mat out = contrastOf(src, window(1000, 2000, 1.0f, false));
    // 1250 maps to 0.25·65535 = 16383.75, stored as 16384, and 1750 to 49151.25, stored as 49151,
    // so stored values round to nearest; ends below or above the window clamp to 0 and 65535.
    const unsigned short want[7] = {0, 0, 0, 16384, 49151, 65535, 65535};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out.at<unsigned short>(0, i), want[i]) << src.at<unsigned short>(0, i);
}

TEST(Contrast, MatchesTheMappingForWindowsAndGammas) {
    cv::Mat src(1, 2048, CV_16UC1);
    // Steps of 32 cover 0 to 65504 in 2048 samples across the whole 16-bit range.
    for (int i = 0; i < 2048; ++i) src.at<unsigned short>(0, i) = static_cast<unsigned short>(i * 32);
    struct Case {
        int low, high;
        float gamma;
        bool invert;
    };
    const Case cases[] = {{0, 65535, 2.0f, false},   {1000, 40000, 0.5f, false}, {20000, 30000, 1.7f, false},
                          {1000, 2000, 2.0f, true},  {5000, 60000, 0.8f, true},  {2000, 1000, 1.0f, false}};
    for (const Case& c : cases) {
        const cv::Mat out = contrastOf(src, window(c.low, c.high, c.gamma, c.invert));
        // Inversion mirrors the window and reciprocates the exponent; it does not invert pixels.
        const double low = c.invert ? 65535.0 - c.high : c.low;
        // E.g. window 1000..2000 with gamma 2 inverted becomes window 63535..64535 with gamma 0.5.
        const double high = c.invert ? 65535.0 - c.low : c.high;
        const double gamma = c.invert ? 1.0 / c.gamma : c.gamma;
        for (int i = 0; i < 2048; ++i) {
            const double want = referenceContrast(src.at<unsigned short>(0, i), low, high, gamma);
            ASSERT_NEAR(out.at<unsigned short>(0, i), want, 1.0)
                << "window " << c.low << ".." << c.high << " gamma " << c.gamma << " invert " << c.invert
                << " value " << src.at<unsigned short>(0, i);
        }
    }
}

TEST(Contrast, ZeroWidthWindowIsAThreshold) {
    const cv::Mat src = (cv::Mat_<unsigned short>(1, 5) << 0, 999, 1000, 1001, 65535);
    struct Case {
        bool invert;
        int edge;  // min = max = edge; inverted the window sits at 65535 - edge
        std::vector<unsigned short> want;
    };
    // With min = max = 1000, values up to and including 1000 go black and anything above goes
    // white; inverted, the window sits at 65535 − 64535 = 1000 and gives the same result.
    const Case cases[] = {{false, 1000, {0, 0, 0, 65535, 65535}}, {true, 64535, {0, 0, 0, 65535, 65535}}};
    for (const Case& c : cases) {
        const cv::Mat out = contrastOf(src, window(c.edge, c.edge, 1.0f, c.invert));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out.at<unsigned short>(0, i), c.want[i]) << i;
    }
}

TEST(Contrast, DegenerateGammasGiveDefinedValues) {
    const cv::Mat src = (cv::Mat_<unsigned short>(1, 4) << 0, 1000, 30000, 65535);
    struct Case {
        float gamma;
        std::vector<unsigned short> want;
    };
    const Case cases[] = {
        {0.0f, {65535, 65535, 65535, 65535}},   // x^0 = 1
        {-1.0f, {65535, 65535, 65535, 65535}},  // 0^-1 is infinite: white
        // cv::pow gives NaN for every value, 1 included; a value that is not a number is black.
        {std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const cv::Mat out = contrastOf(src, window(0, 65535, c.gamma, false));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out.at<unsigned short>(0, i), c.want[i]) << c.gamma << " at " << i;
    }
}

TEST(Contrast, ExtremeWindowEndsDoNotOverflow) {
    const cv::Mat src = (cv::Mat_<unsigned short>(1, 3) << 0, 30000, 65535);
    // The window ends are the extreme ints, so its width of about 4.29e9 does not fit in an int.
    const int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // A window 2^32 wide centred near 0 maps every 16-bit value to about half of white;
    // inverted, the window moves by 65535 and the values land half a step lower.
    for (bool invert : {false, true}) {
        // Uninverted, 0 maps to about 32767.5 and 65535 to about 32768.5; inverted, the window
        // moves by 65535 and 0 lands near 32766.5, all inside the 32766..32769 bounds below.
        const cv::Mat out = contrastOf(src, window(lo, hi, 1.0f, invert));
        const double low = invert ? 65535.0 - hi : lo;
        // The reference window is computed in double so 65535 − INT_MIN is exact.
        const double high = invert ? 65535.0 - static_cast<double>(lo) : hi;
        for (int i = 0; i < 3; ++i) {
            const unsigned short got = out.at<unsigned short>(0, i);
            EXPECT_NEAR(got, referenceContrast(src.at<unsigned short>(0, i), low, high, 1.0), 1.0)
                << "invert " << invert << " at " << i;
            EXPECT_GE(got, 32766) << "invert " << invert << " at " << i;
            EXPECT_LE(got, 32769) << "invert " << invert << " at " << i;
        }
    }
}

// ---------- every operation on bytes that do not decode ----------

TEST(ImageEnhancement, UndecodableInputIsAnErrorNotACrash) {
    // Each operation must fail by throwing on these bytes.
    const Image bad;  // one zero byte
    ImageEnhancement e;
    Image out;
    EXPECT_ANY_THROW(e.runImageInversion(bad, out, 10));
    EXPECT_ANY_THROW(e.runImageFlip(bad, out, true, false));
    EXPECT_ANY_THROW(e.runImageRotation(bad, out, 10.0f, 1));
    EXPECT_ANY_THROW(e.runImageResize(bad, out, 0.5f));
    EXPECT_ANY_THROW(e.runImageContrast(bad, out, window(0, 10, 1.0f, false)));
    // After all five failures out still holds its default single byte, so no operation wrote a
    // partial result.
    EXPECT_EQ(out.getBuffer().size(), 1u);
}
