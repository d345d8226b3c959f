/*
 * Checks the geometric operations of Image_Function on one-channel images: flip, transpose,
 * nearest-neighbour resize, rotation about a point, and sub-pixel shift. Flip, transpose and
 * resize must equal OpenCV exactly. Rotation and shift must equal a direct reading of their
 * definitions, built here as referenceRotate and referenceShift, and must differ from OpenCV's
 * warpAffine by at most 1 away from the borders, measured on smooth pictures. Region forms write
 * into outputs prefilled with 77 and must change nothing else. Further tests cover non-finite
 * arguments, bad parameters that leave outputs untouched, in-place calls, and a picture written to
 * a PNG file.
 */
#include "image_function.h"

#include "ImageMatFixtures.h"
#include "ImagelibFixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bitmap_Image::Image;
using testsupport::allBytes;
using testsupport::imageFromMat;
using testsupport::matFromImage;
using testsupport::randomBytes;
using testsupport::RegionCase;
using testsupport::sameMats;
using testsupport::thrownText;

const char* const badParameters = "Bad input parameters in image function";
const char* const notGrey = "Bad input parameters in image function: gray-scaled image has more than 1 color channels";
// The text expected when a shift's magnitude reaches the region's size or is not finite.
const char* const shiftTooLarge = "Shift value by value bigger than ROI";
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// A smooth picture: OpenCV places its samples on a 1/32 pixel grid, so it agrees with
// exact positions within 1 only where the picture changes by less than about 30 per
// pixel. Slopes here stay below 25.
cv::Mat smoothPicture(int rows, int cols, uint64_t seed) {
    // The values stay within 127.5 ± 100; the steepest change is at most 100 / 5 = 20 per column
    // and 100 / 7 ≈ 14.3 per row.
    cv::Mat picture(rows, cols, CV_8UC1);
    // The phase moves the pattern with the seed, so different sizes do not share one picture.
    const double phase = static_cast<double>(seed % 17);
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < cols; ++k)
            picture.at<uint8_t>(r, k) =
                cv::saturate_cast<uint8_t>(127.5 + 100 * std::sin(k / 5.0 + phase) * std::cos(r / 7.0 - phase));
    return picture;
}

// Rotation read directly from its definition: output (x, y) samples the input at
//   sx = icx + (x - ocx) cos a + (y - ocy) sin a,  sy = icy - (x - ocx) sin a + (y - ocy) cos a
// bilinearly from the square whose top-left corner is (floor sx, floor sy); 0 where that
// square is not wholly inside the input.
cv::Mat referenceRotate(const cv::Mat& in, double icx, double icy, double ocx, double ocy, double angle) {
    // Pixels whose sample square is not fully inside the input keep the 0 they start with.
    cv::Mat out(in.size(), CV_8UC1, cv::Scalar(0));
    const double s = std::sin(angle), c = std::cos(angle);
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            const double sx = icx + (x - ocx) * c + (y - ocy) * s;
            const double sy = icy - (x - ocx) * s + (y - ocy) * c;
            // A NaN position from a non-finite angle or centre leaves the pixel 0.
            if (std::isnan(sx) || std::isnan(sy)) continue;
            // sx < 0 is tested before floor, so -0.5 is rejected; the floor tests keep x0 + 1 and
            // y0 + 1 inside the input. For instance, with 11 columns, sx = 10 is rejected because
            // its right neighbour would be column 11.
            if (sx < 0 || sy < 0 || std::floor(sx) >= in.cols - 1 || std::floor(sy) >= in.rows - 1) continue;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double dx = sx - x0, dy = sy - y0;
            const double v = in.at<uint8_t>(y0, x0) * (1 - dx) * (1 - dy) + in.at<uint8_t>(y0, x0 + 1) * dx * (1 - dy) +
                             in.at<uint8_t>(y0 + 1, x0) * (1 - dx) * dy + in.at<uint8_t>(y0 + 1, x0 + 1) * dx * dy + 0.5;
            out.at<uint8_t>(y, x) = static_cast<uint8_t>(static_cast<int>(v));
        }
    return out;
}

// Translation by (shiftX, shiftY) read from its definition. Output pixel (i, j) of the
// region blends the input square with top-left corner (x + i - ceil(shiftX),
// y + j - ceil(shiftY)) with the weights fx = 1 - (ceil(shiftX) - shiftX) on the left
// column and 1 - fx on the right one (rows alike), each weight product rounded to
// 1/16384. It is 0 when that corner lies left of or above the input, or, for a shift to
// the left (up), when the square reaches past the right (bottom) edge; otherwise a
// neighbour outside the input counts as 0.
cv::Mat referenceShift(const cv::Mat& in, const cv::Rect& region, double shiftX, double shiftY) {
    // For shiftX = 2.5: cx = 3 and fx = 0.5, so both columns weigh 8192. For shiftX = -3.75: cx =
    // -3 and fx = 0.25, so the pixel samples x + i + 3.75. For an integer shift, fx = 1 and the
    // pixel is copied.
    const double cx = std::ceil(shiftX), cy = std::ceil(shiftY);
    const double fx = 1 - (cx - shiftX), fy = 1 - (cy - shiftY);
    // Weights are rounded to 1/16384; the four of them need not sum to exactly 16384 when shifts
    // are not dyadic.
    auto weight = [](double w) { return static_cast<int>(w * 16384 + 0.5); };
    const int wTL = weight(fx * fy), wTR = weight((1 - fx) * fy), wBL = weight(fx * (1 - fy)),
              wBR = weight((1 - fx) * (1 - fy));
    // Neighbours past the right or bottom edge count as 0; indices below 0 never get here because
    // of the check below.
    auto at = [&](int X, int Y) { return (X < in.cols && Y < in.rows) ? int(in.at<uint8_t>(Y, X)) : 0; };
    cv::Mat out(region.size(), CV_8UC1, cv::Scalar(0));
    for (int j = 0; j < region.height; ++j)
        for (int i = 0; i < region.width; ++i) {
            const int X = region.x + i - static_cast<int>(cx), Y = region.y + j - static_cast<int>(cy);
            if (X < 0 || Y < 0) continue;
            // For a negative shift, a square whose right (or lower) column reaches past the edge
            // gives 0 instead of using a zero neighbour.
            if (cx < 0 && X + 1 >= in.cols) continue;
            if (cy < 0 && Y + 1 >= in.rows) continue;
            // Adding 8192, half of 16384, before shifting by 14 rounds to nearest with halves up.
            const int v = at(X, Y) * wTL + at(X + 1, Y) * wTR + at(X, Y + 1) * wBL + at(X + 1, Y + 1) * wBR + 8192;
            out.at<uint8_t>(j, i) = static_cast<uint8_t>(v >> 14);
        }
    return out;
}

// The largest difference between two pictures over the pixels that `keep` marks.
int largestDifference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& keep) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    double largest = 0;
    // Only the largest value is taken, and only over pixels where keep is not zero.
    cv::minMaxLoc(difference, nullptr, &largest, nullptr, nullptr, keep);
    return static_cast<int>(largest);
}

}  // namespace

// ---------------------------------------------------------------- Flip, Transpose, Resize

TEST(ImageFunctionGeometry, FlipAndTransposeEqualOpenCvOnSeededImages) {
    // Each flip direction and the transpose are compared on the whole image, on a region as a new
    // image, and on a region written into a larger output.
    for (const RegionCase& c : testsupport::regionCases()) {
        SCOPED_TRACE(c.name());
        const cv::Mat in = randomBytes(c.rows, c.cols, 1, c.seed);
        const Image image = imageFromMat(in, c.alignment);
        const cv::Rect& r = c.region;

        struct FlipCase {
            bool horizontal, vertical;
            int code;  // OpenCV's: 1 around the vertical axis, 0 around the horizontal, -1 both
        };
        for (const FlipCase& f : {FlipCase{true, false, 1}, FlipCase{false, true, 0}, FlipCase{true, true, -1},
                                  FlipCase{false, false, 2}}) {
            SCOPED_TRACE(::testing::Message() << "flip " << f.horizontal << f.vertical);
            cv::Mat whole, part;
            // Code 2 stands for no flip at all, for which the expected result is a plain copy.
            if (f.code == 2) {
                whole = in.clone();
                part = in(r).clone();
            } else {
                cv::flip(in, whole, f.code);
                cv::flip(in(r), part, f.code);
            }
            EXPECT_TRUE(sameMats(matFromImage(Image_Function::Flip(image, f.horizontal, f.vertical)), whole));
            // Two rows and four columns larger, so the region placed at (3, 1) always fits.
            const cv::Mat base(c.rows + 2, c.cols + 4, CV_8UC1, cv::Scalar(77));
            Image out = imageFromMat(base, c.alignment);
            Image_Function::Flip(image, r.x, r.y, out, 3, 1, r.width, r.height, f.horizontal, f.vertical);
            cv::Mat want = base.clone();
            part.copyTo(want(cv::Rect(3, 1, r.width, r.height)));
            EXPECT_EQ(allBytes(out), allBytes(imageFromMat(want, c.alignment)));
        }

        cv::Mat transposed, transposedPart;
        cv::transpose(in, transposed);
        cv::transpose(in(r), transposedPart);
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::Transpose(image)), transposed));
        EXPECT_TRUE(sameMats(matFromImage(Image_Function::Transpose(image, r.x, r.y, r.width, r.height)),
                             transposedPart));
        // Transpose swaps width and height, so the base takes its height from the columns and its
        // width from the rows, each with a margin.
        const cv::Mat base(c.cols + 3, c.rows + 2, CV_8UC1, cv::Scalar(77));
        Image out = imageFromMat(base, c.alignment);
        Image_Function::Transpose(image, r.x, r.y, out, 2, 3, r.width, r.height);
        cv::Mat want = base.clone();
        // The transposed region is r.height wide and r.width tall at (2, 3).
        transposedPart.copyTo(want(cv::Rect(2, 3, r.height, r.width)));
        EXPECT_EQ(allBytes(out), allBytes(imageFromMat(want, c.alignment)));
    }
}

// Every case has a whole-number ratio between sizes in each direction, in shrinking or enlarging,
// so nearest-neighbour picks leave no rounding choice open.
TEST(ImageFunctionGeometry, ResizeEqualsNearestNeighbourOpenCvOnIntegerRatios) {
    struct Case {
        int rows, cols, outRows, outCols;
        uint8_t alignment;
    };
    const Case cases[] = {
        {1, 1, 3, 5, 1},     {1, 1, 2, 2, 4},     {12, 18, 6, 9, 1},   {12, 18, 3, 6, 4},   {7, 13, 14, 39, 4},
        {7, 13, 28, 26, 1},  {1, 40, 1, 10, 1},   {40, 1, 20, 4, 4},   {30, 45, 90, 90, 1}, {64, 64, 16, 128, 4},
        {33, 11, 11, 11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows << " -> " << c.outCols << "x" << c.outRows);
        const cv::Mat in = randomBytes(c.rows, c.cols, 1, c.rows * 100 + c.cols);
        const Image image = imageFromMat(in, c.alignment);
        cv::Mat want;
        // OpenCV's nearest neighbour is the expected result on these ratios.
        cv::resize(in, want, cv::Size(c.outCols, c.outRows), 0, 0, cv::INTER_NEAREST);
        EXPECT_TRUE(
            sameMats(matFromImage(Image_Function::Resize(image, static_cast<uint32_t>(c.outCols), c.outRows)), want));

        // Form 2 takes the output size from the output image itself.
        Image out(c.outCols, c.outRows, 1, c.alignment);
        Image_Function::Resize(image, out);
        EXPECT_TRUE(sameMats(matFromImage(out), want)) << "form 2";

        // A region of a larger input into a region of a larger output.
        cv::Mat bigIn = randomBytes(c.rows + 3, c.cols + 2, 1, 9);
        // The input sits at (2, 1) inside a larger random picture, so form 3 and form 4 must read
        // only the region.
        in.copyTo(bigIn(cv::Rect(2, 1, c.cols, c.rows)));
        const cv::Mat base(c.outRows + 1, c.outCols + 5, CV_8UC1, cv::Scalar(77));
        Image bigOut = imageFromMat(base, c.alignment);
        // Form 4 arguments are the input region (x, y, width, height), then the output and its
        // region.
        Image_Function::Resize(imageFromMat(bigIn, c.alignment), 2, 1, c.cols, c.rows, bigOut, 4, 1, c.outCols,
                               c.outRows);
        cv::Mat wantBig = base.clone();
        want.copyTo(wantBig(cv::Rect(4, 1, c.outCols, c.outRows)));
        EXPECT_EQ(allBytes(bigOut), allBytes(imageFromMat(wantBig, c.alignment))) << "form 4";
        // Form 3 returns a new image of the given output size, built here from an input at the
        // default alignment.
        EXPECT_TRUE(sameMats(
            matFromImage(Image_Function::Resize(imageFromMat(bigIn), 2, 1, c.cols, c.rows, c.outCols, c.outRows)),
            want))
            << "form 3";
    }
}

TEST(ImageFunctionGeometry, ResizeHandCasesAndWideRows) {
    // Column i of the output takes input column i * 4 / 2, that is 0 and 2, giving 10 and 30; at
    // width 8 it takes i * 4 / 8, so each value appears twice.
    const cv::Mat row = (cv::Mat_<uint8_t>(1, 4) << 10, 20, 30, 40);
    const Image image = imageFromMat(row);
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Resize(image, 2, 1)), (cv::Mat_<uint8_t>(1, 2) << 10, 30)));
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Resize(image, 8, 1)),
                         (cv::Mat_<uint8_t>(1, 8) << 10, 10, 20, 20, 30, 30, 40, 40)));

    // Column i maps to i * width / outWidth; from 65536 x 65536 on the product needs more
    // than 32 bits. A row resized to its own width is unchanged, and halving it takes
    // every second column.
    const int wide = 70000;
    // 70000 * 70000 is about 4.9e9, past the 32-bit range of about 4.29e9. The values repeat every
    // 251 columns, so a wrong column shows as a wrong value.
    cv::Mat ramp(1, wide, CV_8UC1);
    for (int k = 0; k < wide; ++k) ramp.at<uint8_t>(0, k) = static_cast<uint8_t>(k % 251);
    const Image wideImage = imageFromMat(ramp);
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Resize(wideImage, wide, 1)), ramp));
    cv::Mat half(1, wide / 2, CV_8UC1);
    // Halving maps column k to k * 70000 / 35000 = 2k.
    for (int k = 0; k < wide / 2; ++k) half.at<uint8_t>(0, k) = ramp.at<uint8_t>(0, 2 * k);
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Resize(wideImage, wide / 2, 1)), half));
    // The same check along rows, on the transposed ramp.
    const Image tall = imageFromMat(ramp.t());
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Resize(tall, 1, wide)), ramp.t()));
}

// ---------------------------------------------------------------- Rotate

TEST(ImageFunctionGeometry, RotateEqualsItsDefinitionAndLiesWithinOneOfOpenCv) {
    // Each rotation must equal referenceRotate exactly and stay within 1 of OpenCV away from the
    // borders.
    struct Case {
        int rows, cols;
        uint8_t alignment;
        double angle, icx, icy, ocx, ocy;
    };
    // The cases mix whole and fractional centres, unequal input and output centres, an angle close
    // to pi, a one-row image, and an angle of -pi/4.
    const Case cases[] = {
        {40, 60, 1, 0.3, 29.5, 19.5, 29.5, 19.5},  {41, 57, 4, -1.1, 28, 20, 28, 20},
        {33, 33, 4, 3.14159265358979, 16, 16, 16, 16},  {50, 31, 1, 0.01, 15, 25, 14.25, 26.5},
        {64, 48, 1, 2.0, 10, 50, 30, 20},           {1, 30, 1, 0.2, 15, 0, 15, 0},
        {25, 25, 4, -0.7853981633974483, 12.3, 11.9, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows << " angle " << c.angle);
        const cv::Mat in = smoothPicture(c.rows, c.cols, static_cast<uint64_t>(c.rows * c.cols));
        const Image image = imageFromMat(in, c.alignment);
        // The output starts at 99, so any pixel the rotation leaves unwritten differs from the
        // reference, which has 0 there.
        Image out = imageFromMat(cv::Mat(c.rows, c.cols, CV_8UC1, cv::Scalar(99)), c.alignment);
        Image_Function::Rotate(image, c.icx, c.icy, out, c.ocx, c.ocy, c.angle);
        const cv::Mat got = matFromImage(out);
        EXPECT_TRUE(sameMats(got, referenceRotate(in, c.icx, c.icy, c.ocx, c.ocy, c.angle)));

        // OpenCV with the same inverse map; compared where the source square lies a pixel
        // away from every border, so that border handling plays no part.
        const double s = std::sin(c.angle), k = std::cos(c.angle);
        // This is the inverse map taken from referenceRotate's formula: sx = k x + s y + (icx -
        // ocx k - ocy s), and sy likewise.
        const cv::Mat map = (cv::Mat_<double>(2, 3) << k, s, c.icx - c.ocx * k - c.ocy * s, -s, k,
                             c.icy + c.ocx * s - c.ocy * k);
        cv::Mat opencv;
        // WARP_INVERSE_MAP makes OpenCV read the map as output-to-input, as the formula is
        // written.
        cv::warpAffine(in, opencv, map, in.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
        cv::Mat inner(in.size(), CV_8UC1, cv::Scalar(0));
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x) {
                const double sx = c.icx + (x - c.ocx) * k + (y - c.ocy) * s;
                const double sy = c.icy - (x - c.ocx) * s + (y - c.ocy) * k;
                // A sample at least 1 from the left and top edges and no further right or down
                // than size - 3 keeps its square and one pixel around it inside the input.
                if (sx >= 1 && sy >= 1 && sx <= c.cols - 3 && sy <= c.rows - 3) inner.at<uint8_t>(y, x) = 255;
            }
        // The one-row case leaves no inner pixel, since sy cannot be both at least 1 and at most
        // -2, so the nonempty check is made only on images taller than 4.
        if (c.rows > 4) {
            ASSERT_GT(cv::countNonZero(inner), 0);
        }
        EXPECT_LE(largestDifference(got, opencv, inner), 1);
    }
}

// With angle 0 and equal centres, sx = x and sy = y. The last column and row are rejected, since
// their squares would reach past the edge, and stay 0.
TEST(ImageFunctionGeometry, RotateByZeroCopiesAllButTheLastRowAndColumn) {
    const cv::Mat in = randomBytes(9, 11, 1, 4);
    Image out(11, 9);
    Image_Function::Rotate(imageFromMat(in, 4), 5, 4, out, 5, 4, 0.0);
    cv::Mat want(9, 11, CV_8UC1, cv::Scalar(0));
    in(cv::Rect(0, 0, 10, 8)).copyTo(want(cv::Rect(0, 0, 10, 8)));
    EXPECT_TRUE(sameMats(matFromImage(out), want));
}

// Each output starts at 99, so counting no nonzero pixels shows that every pixel was written with
// 0.
TEST(ImageFunctionGeometry, RotateWithNonFiniteOrHugeArgumentsGivesZeros) {
    const cv::Mat in = randomBytes(16, 20, 1, 8);
    const Image image = imageFromMat(in);
    struct Case {
        const char* name;
        double icx, icy, ocx, ocy, angle;
    };
    // 9.3e18 is beyond 2^63 (about 9.22e18), past the range of a 64-bit signed integer.
    const Case cases[] = {
        {"NaN angle", 10, 8, 10, 8, notANumber},        {"infinite angle", 10, 8, 10, 8, infinity},
        {"NaN centre", notANumber, 8, 10, 8, 0.5},      {"huge centre", 1e300, 8, 10, 8, 0.5},
        {"huge negative centre", 10, -1e300, 10, 8, 0.1}, {"centre past 2^63", 9.3e18, 8, 10, 8, 0.0},
        {"infinite output centre", 10, 8, infinity, 8, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image out = imageFromMat(cv::Mat(16, 20, CV_8UC1, cv::Scalar(99)));
        Image_Function::Rotate(image, c.icx, c.icy, out, c.ocx, c.ocy, c.angle);
        EXPECT_EQ(cv::countNonZero(matFromImage(out)), 0);
    }
    // A huge but finite angle is an ordinary rotation.
    Image out(20, 16);
    // An angle of 1e300 is finite, so its sine and cosine are ordinary values and the result must
    // equal the reference using the same std::sin and std::cos.
    Image_Function::Rotate(image, 10, 8, out, 10, 8, 1e300);
    EXPECT_TRUE(sameMats(matFromImage(out), referenceRotate(in, 10, 8, 10, 8, 1e300)));
}

// ---------------------------------------------------------------- Shift

TEST(ImageFunctionGeometry, ShiftEqualsItsDefinitionOnRegionsAtEveryEdge) {
    // Every region and shift is compared byte for byte with referenceShift, so weights and border
    // bands must match exactly.
    const cv::Mat in = randomBytes(30, 40, 1, 21);
    const Image image = imageFromMat(in, 4);
    // Dyadic shifts, so that the reference's weights are exactly the library's.
    const double shifts[] = {0, 0.5, -0.5, 2.5, -2.5, 1, -1, 3.25, -3.75, 0.125, -0.875, 6, -7};
    const cv::Rect regions[] = {
        cv::Rect(0, 0, 40, 30),   // whole image
        cv::Rect(10, 8, 15, 10),  // away from every edge: no band at all
        cv::Rect(0, 0, 12, 9),    // top-left corner
        cv::Rect(28, 21, 12, 9),  // bottom-right corner
        cv::Rect(28, 0, 12, 30),  // right edge
        cv::Rect(0, 21, 40, 9),   // bottom edge
        cv::Rect(39, 29, 1, 1),   // last pixel
    };
    // Each region is crossed with every listed shift in each direction.
    for (const cv::Rect& r : regions) {
        for (double shiftX : shifts) {
            for (double shiftY : {0.0, 0.5, -0.25, 2.0, -3.5}) {
                // Shifts whose magnitude exceeds the region's size minus 1 are skipped. The 1 x 1
                // region therefore runs only a zero shift, and width 3 with shift 2.5 is skipped;
                // that call is expected to fail among the failures below.
                if (std::fabs(shiftX) > r.width - 1 || std::fabs(shiftY) > r.height - 1) continue;
                SCOPED_TRACE(::testing::Message() << "region " << r << " shift " << shiftX << ", " << shiftY);
                // A 34 x 45 output prefilled with 77 holds the region at (3, 2), so writes outside
                // it show.
                const cv::Mat base(34, 45, CV_8UC1, cv::Scalar(77));
                Image out = imageFromMat(base, 4);
                Image_Function::Shift(image, r.x, r.y, out, 3, 2, r.width, r.height, shiftX, shiftY);
                cv::Mat want = base.clone();
                referenceShift(in, r, shiftX, shiftY).copyTo(want(cv::Rect(3, 2, r.width, r.height)));
                // Nothing outside the output region changes, padding included.
                ASSERT_EQ(allBytes(out), allBytes(imageFromMat(want, 4)));
            }
        }
    }
}

// Within 1 of OpenCV on a smooth picture, away from the edges.
TEST(ImageFunctionGeometry, ShiftLiesWithinOneOfOpenCv) {
    const cv::Mat in = smoothPicture(48, 64, 5);
    const Image image = imageFromMat(in);
    const double shifts[][2] = {{2.5, 0}, {0.3, 0.7}, {-1.6, 2.2}, {5.9, -4.1}, {-0.45, -0.45}, {7, 3}};
    for (const auto& s : shifts) {
        SCOPED_TRACE(::testing::Message() << "shift " << s[0] << ", " << s[1]);
        const cv::Mat got = matFromImage(Image_Function::Shift(image, s[0], s[1]));
        // A forward map: OpenCV moves input pixel x to x + shift, which is the direction Shift
        // moves it.
        const cv::Mat map = (cv::Mat_<double>(2, 3) << 1, 0, s[0], 0, 1, s[1]);
        cv::Mat opencv;
        cv::warpAffine(in, opencv, map, in.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::Mat inner(in.size(), CV_8UC1, cv::Scalar(0));
        // The compared area starts one pixel past ceil(shift) and is three smaller than the image
        // in each direction, clipped to the image; a shift of -1.6 gives left = 0.
        const int left = static_cast<int>(std::ceil(s[0])) + 1, top = static_cast<int>(std::ceil(s[1])) + 1;
        inner(cv::Rect(0, 0, in.cols, in.rows) & cv::Rect(left, top, in.cols - 3, in.rows - 3)).setTo(255);
        ASSERT_GT(cv::countNonZero(inner), 0);
        EXPECT_LE(largestDifference(got, opencv, inner), 1);
    }
}

TEST(ImageFunctionGeometry, ShiftHandCases) {
    const cv::Mat in = randomBytes(5, 12, 1, 2);
    const Image image = imageFromMat(in);
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Shift(image, 0, 0)), in)) << "(0, 0) reproduces the image";
    // Form 3 arguments are the region (x, y, width, height), then shiftX and shiftY.
    EXPECT_TRUE(sameMats(matFromImage(Image_Function::Shift(image, 2, 3, 7, 2, 0, 0)), in(cv::Rect(2, 3, 7, 2))))
        << "(0, 0) reproduces a region";

    // For a shift of 2.5, cx = 3 and both weights are 8192. Columns 0 to 2 read X below 0 and are
    // 0; column i averages input columns i - 3 and i - 2, rounded half up.
    const cv::Mat half = matFromImage(Image_Function::Shift(image, 2.5, 0));
    for (int r = 0; r < 5; ++r) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(half.at<uint8_t>(r, i), 0);
        for (int i = 3; i < 12; ++i)
            EXPECT_EQ(half.at<uint8_t>(r, i), (in.at<uint8_t>(r, i - 3) + in.at<uint8_t>(r, i - 2) + 1) / 2)
                << "row " << r << " column " << i;
    }
}

// Builds a picture of the grid, its rotation and its shift side by side and writes it as a PNG
// file under ZUVEDO_BINARY_DIR; only the two disc pixels are checked.
TEST(ImageFunctionGeometry, PictureOfARotatedAndAShiftedGrid) {
    cv::Mat grid(120, 160, CV_8UC1, cv::Scalar(30));
    for (int k = 0; k < 160; k += 16) grid.col(k).setTo(230);
    for (int k = 0; k < 120; k += 16) grid.row(k).setTo(230);
    // A filled disc of value 180 and radius 25 around column 80, row 60.
    cv::circle(grid, cv::Point(80, 60), 25, cv::Scalar(180), -1);
    const Image image = imageFromMat(grid);
    Image rotated(160, 120);
    Image_Function::Rotate(image, 79.5, 59.5, rotated, 79.5, 59.5, 0.5);
    const Image shifted = Image_Function::Shift(image, 20.5, -10.25);
    cv::Mat picture;
    cv::hconcat(std::vector<cv::Mat>{grid, matFromImage(rotated), matFromImage(shifted)}, picture);
    const std::string path = std::string(ZUVEDO_BINARY_DIR) + "/ImageFunctionGeometry_rotate_shift.png";
    ASSERT_TRUE(cv::imwrite(path, picture));
    // The centre of the disc stays put under a rotation about it.
    EXPECT_EQ(matFromImage(rotated).at<uint8_t>(60, 80), 180);
    // Shift (20.5, -10.25) makes output (column 100, row 50) read columns 79 and 80 of rows 60 and
    // 61, all inside the disc, so every weight multiplies 180.
    EXPECT_EQ(matFromImage(shifted).at<uint8_t>(50, 100), 180);
}

// ---------------------------------------------------------------- failures

TEST(ImageFunctionGeometry, FailuresLeaveTheOutputUntouched) {
    // All inputs are 8 wide and 6 tall except tall, which is 6 wide and 8 tall.
    const Image in = imageFromMat(randomBytes(6, 8, 1, 1));
    const Image colour = imageFromMat(randomBytes(6, 8, 3, 2));
    Image out = imageFromMat(randomBytes(6, 8, 1, 3), 4);
    Image tall = imageFromMat(randomBytes(8, 6, 1, 4));
    Image colourOut = imageFromMat(randomBytes(6, 8, 3, 5));
    // Snapshots of the three outputs that the failing calls could touch.
    const std::string before[] = {allBytes(out), allBytes(tall), allBytes(colourOut)};

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    // A shift equal to the region's width or height, a NaN shift or an infinite shift gives
    // shiftTooLarge. A colour image gives notGrey. A transpose of a 3 x 2 region at column 5 of
    // the 6-wide tall needs columns 5 and 6, one past its width. An offset of 0xFFFFFFFF wraps
    // once the size is added, and Rotate needs an output of the input's size.
    const Case cases[] = {
        {"shift by the region's width", [&] { Image_Function::Shift(in, 0, 0, out, 0, 0, 8, 6, 8, 0); },
         shiftTooLarge},
        {"shift by the region's height", [&] { Image_Function::Shift(in, out, 0, -6); }, shiftTooLarge},
        {"shift wider than a region", [&] { Image_Function::Shift(in, 4, 0, out, 0, 0, 3, 6, 2.5, 0); },
         shiftTooLarge},
        {"NaN shift", [&] { Image_Function::Shift(in, out, notANumber, 0); }, shiftTooLarge},
        {"infinite shift", [&] { Image_Function::Shift(in, out, 0, -infinity); }, shiftTooLarge},
        {"shift of a colour image", [&] { Image_Function::Shift(colour, colourOut, 0.5, 0); }, notGrey},
        {"shift region past the border", [&] { Image_Function::Shift(in, 1, 0, out, 0, 0, 8, 6, 0, 0); },
         badParameters},
        {"flip of a colour image", [&] { Image_Function::Flip(colour, colourOut, true, false); }, notGrey},
        {"flip into a smaller region", [&] { Image_Function::Flip(in, 0, 0, out, 1, 0, 8, 6, true, true); },
         badParameters},
        {"transpose into an output of the input's shape", [&] { Image_Function::Transpose(in, out); },
         badParameters},
        {"transpose 3 x 2 needs 2 x 3: one column short",
         [&] { Image_Function::Transpose(in, 0, 0, tall, 5, 0, 3, 2); }, badParameters},
        {"transpose with an output offset that wraps",
         [&] { Image_Function::Transpose(in, 0, 0, tall, 0, 0xFFFFFFFFu, 3, 2); }, badParameters},
        {"transpose of a colour image", [&] { Image_Function::Transpose(colour, 0, 0, tall, 0, 0, 3, 2); }, notGrey},
        {"resize into a region past the border",
         [&] { Image_Function::Resize(in, 0, 0, 8, 6, out, 2, 0, 7, 6); }, badParameters},
        {"resize of a region past the border", [&] { Image_Function::Resize(in, 0, 1, 8, 6, out, 0, 0, 8, 6); },
         badParameters},
        {"resize of a colour image", [&] { Image_Function::Resize(colour, tall); }, notGrey},
        {"rotate into another size", [&] { Image_Function::Rotate(in, 3, 3, tall, 3, 3, 0.1); }, badParameters},
        {"rotate a colour image", [&] { Image_Function::Rotate(colour, 3, 3, colourOut, 3, 3, 0.1); }, notGrey},
        {"rotate an empty image", [&] { Image_Function::Rotate(Image(), 3, 3, out, 3, 3, 0.1); }, badParameters},
    };
    // Checks the text, then all three snapshots.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText(c.call), c.text);
        EXPECT_EQ(allBytes(out), before[0]);
        EXPECT_EQ(allBytes(tall), before[1]);
        EXPECT_EQ(allBytes(colourOut), before[2]);
    }
    // The transposed 3 x 2 region does fit a 2 x 3 place.
    EXPECT_NO_THROW(Image_Function::Transpose(in, 0, 0, tall, 4, 5, 3, 2));
}

// An output on the input's own pixels gets what a separate output gets: the operations
// read input pixels after writing output pixels, so without care a row flipped in place
// would read its own mirrored half. The truth is OpenCV's, on an independent copy.
TEST(ImageFunctionGeometry, AnOutputOnTheInputItselfGetsWhatASeparateOutputGets) {
    // 37 columns at alignment 4 leave padding after each row.
    const cv::Mat in = smoothPicture(37, 37, 5);
    struct Case {
        const char* name;
        std::function<void(Image&)> inPlace;
        std::function<cv::Mat(const cv::Mat&)> truth;
    };
    // Each case passes the same Image as input and output over the whole picture; the truth runs
    // on the untouched in.
    const Case cases[] = {
        {"flip both", [](Image& image) { Image_Function::Flip(image, 0, 0, image, 0, 0, 37, 37, true, true); },
         [](const cv::Mat& m) { cv::Mat out; cv::flip(m, out, -1); return out; }},
        {"flip horizontal", [](Image& image) { Image_Function::Flip(image, image, true, false); },
         [](const cv::Mat& m) { cv::Mat out; cv::flip(m, out, 1); return out; }},
        {"transpose", [](Image& image) { Image_Function::Transpose(image, 0, 0, image, 0, 0, 37, 37); },
         [](const cv::Mat& m) { cv::Mat out; cv::transpose(m, out); return out; }},
        {"rotate", [](Image& image) { Image_Function::Rotate(image, 18, 18, image, 18, 18, 0.3); },
         [](const cv::Mat& m) { return referenceRotate(m, 18, 18, 18, 18, 0.3); }},
        {"shift", [](Image& image) { Image_Function::Shift(image, image, 2.5, -1.25); },
         [](const cv::Mat& m) { return referenceShift(m, cv::Rect(0, 0, m.cols, m.rows), 2.5, -1.25); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, since every call overwrites it.
        Image image = imageFromMat(in, 4);
        c.inPlace(image);
        // The truth is computed from the original in, not from the overwritten image.
        EXPECT_TRUE(sameMats(matFromImage(image), c.truth(in)));
    }
}
