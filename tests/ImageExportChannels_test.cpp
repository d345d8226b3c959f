// Depth and channel conversion, window contrast, automatic window, background correction
// and saturation marks of the picture export.
#include "ImageExport.h"

#include "Exception.h"
#include "Image.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Wraps a matrix into a qxalgo::Image through storeMat, so each test can hand plain OpenCV
// pictures to the export functions, which take Image objects.
qxalgo::Image imageOf(const cv::Mat& m) {
    qxalgo::Image img;
    qxalgo::storeMat(m, img);
    return img;
}

// The tests check the depth and channel count of what comes back, so they rely on this call with
// -1 keeping the stored type rather than forcing one.
cv::Mat decoded(const qxalgo::Image& img) { return qxalgo::decodeImage(img, -1); }

// Builds a one-row 16-bit picture. Each int is cast to uint16_t, so the callers keep their values
// within 0..65535.
cv::Mat row16(const std::vector<int>& values) {
    cv::Mat m(1, static_cast<int>(values.size()), CV_16U);
    for (size_t i = 0; i < values.size(); ++i) m.at<uint16_t>(0, static_cast<int>(i)) = static_cast<uint16_t>(values[i]);
    return m;
}

// Only the window bounds and gamma are set; every other ImagePara field keeps its default, which
// the automatic-window test uses to show those fields are left alone.
Export::ImagePara window(int lo, int hi, double gamma = 1.0) {
    Export::ImagePara p;
    p.img_min = lo;
    p.img_max = hi;
    p.img_gamma = gamma;
    return p;
}

// Every 16-bit level once, as a 256 x 256 picture.
cv::Mat allLevels() {
    cv::Mat m(256, 256, CV_16U);
    // 256 x 256 = 65536 cells, so level v lands at row v / 256 and column v % 256; for example,
    // 1000 sits at row 3, column 232.
    for (int v = 0; v < 65536; ++v) m.at<uint16_t>(v / 256, v % 256) = static_cast<uint16_t>(v);
    return m;
}

// Runs the contrast on a one-pixel picture, with the same Image as input and output, and returns
// the mapped level.
uint16_t contrastOf(const Export::ImagePara& p, int v) {
    const cv::Mat out = [&] {
        qxalgo::Image img = imageOf(row16({v}));
        Export::runImageContrast(img, img, p);
        return decoded(img);
    }();
    return out.at<uint16_t>(0, 0);
}

// ---- conversion ----

TEST(ImageExportConversion, DepthGoesDownAndUpBy255) {
    // 64897 / 255 = 254.498..., 64898 / 255 = 254.502...
    cv::Mat out;
    // Rounding to nearest: 127 / 255 = 0.498 gives 0 and 128 / 255 = 0.502 gives 1. The grey input
    // asked for as three channels must repeat the same level in each channel.
    Export::imgConvertTo(row16({0, 127, 128, 64897, 64898, 65535}), out, 8, 3);
    ASSERT_EQ(out.type(), CV_8UC3);
    const int expected[] = {0, 0, 1, 254, 255, 255};
    for (int x = 0; x < out.cols; ++x) {
        const cv::Vec3b p = out.at<cv::Vec3b>(0, x);
        EXPECT_EQ(p[0], expected[x]);
        EXPECT_EQ(p[1], expected[x]);
        EXPECT_EQ(p[2], expected[x]);
    }

    cv::Mat up;
    // Going up to 16 bits multiplies by 255, so the 8-bit maximum gives 255 * 255.
    Export::imgConvertTo(cv::Mat(1, 2, CV_8UC1, cv::Scalar(255)), up, 16, 1);
    ASSERT_EQ(up.type(), CV_16UC1);
    EXPECT_EQ(up.at<uint16_t>(0, 1), 65025);  // white comes back as 65025, not 65535

    cv::Mat colour(1, 1, CV_8UC3, cv::Scalar(1, 2, 255));
    Export::imgConvertTo(colour, up, 16, 3);
    ASSERT_EQ(up.type(), CV_16UC3);
    // Each channel is scaled on its own: 1, 2 and 255 times 255.
    EXPECT_EQ(up.at<cv::Vec3w>(0, 0), cv::Vec3w(255, 510, 65025));
}

TEST(ImageExportConversion, ChannelsChangeAfterDepth) {
    // Three 16-bit channels to 8-bit grey: ÷255 first, then OpenCV's own grey weights.
    cv::Mat colour(2, 3, CV_16UC3);
    // Random levels over the whole 16-bit range make the rounding of the depth step show up in the
    // grey result.
    cv::randu(colour, 0, 65536);
    cv::Mat out;
    Export::imgConvertTo(colour, out, 8, 1);
    cv::Mat expected;
    // The expected picture is built in the same order as the code under test, depth first and then
    // grey. Doing grey first would round at other points and give different levels.
    colour.convertTo(expected, CV_8UC3, 1.0 / 255.0);
    cv::cvtColor(expected, expected, cv::COLOR_BGR2GRAY);
    ASSERT_EQ(out.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(out != expected), 0);
}

TEST(ImageExportConversion, SameTypeIsADeepCopy) {
    const struct {
        int type;
        int bits;
        int channels;
    } cases[] = {{CV_16UC1, 16, 1}, {CV_16UC3, 16, 3}, {CV_8UC1, 8, 1}, {CV_8UC3, 8, 3}};
    for (const auto& c : cases) {
        cv::Mat src(3, 4, c.type);
        cv::randu(src, 0, 60000);
        const cv::Mat keep = src.clone();
        cv::Mat dst;
        Export::imgConvertTo(src, dst, c.bits, c.channels);
        ASSERT_EQ(dst.type(), c.type);
        EXPECT_EQ(cv::norm(dst, keep, cv::NORM_INF), 0.0);
        // Overwriting the result and then checking the source proves that the two do not share a
        // buffer.
        dst.setTo(cv::Scalar::all(7));
        EXPECT_EQ(cv::norm(src, keep, cv::NORM_INF), 0.0) << "the copy shares the source's pixels";
    }
}

TEST(ImageExportConversion, SignedDepthsPassAsTheirWidth) {
    cv::Mat out;
    // A signed 16-bit source is scaled like an unsigned one: 25500 / 255 = 100. The signed 8-bit
    // case below scales up by the same factor, 100 * 255 = 25500.
    Export::imgConvertTo(cv::Mat(1, 1, CV_16SC1, cv::Scalar(25500)), out, 8, 1);
    EXPECT_EQ(out.type(), CV_8UC1);
    EXPECT_EQ(out.at<uint8_t>(0, 0), 100);
    Export::imgConvertTo(cv::Mat(1, 1, CV_8SC1, cv::Scalar(100)), out, 16, 1);
    EXPECT_EQ(out.type(), CV_16UC1);
    EXPECT_EQ(out.at<uint16_t>(0, 0), 25500);
}

TEST(ImageExportConversion, UnsupportedFormatsKeepTheirLines) {
    const struct {
        int type;
        int line;
    } cases[] = {
        {CV_16UC2, 107}, {CV_16UC4, 107}, {CV_8UC2, 107}, {CV_8UC4, 107},
        {CV_32FC1, 97},  {CV_64FC3, 97},  {CV_32SC1, 97}, {CV_32FC2, 97},  // depth is tested first
    };
    for (const auto& c : cases) {
        const cv::Mat src(2, 2, c.type, cv::Scalar::all(3));
        cv::Mat dst;
        try {
            // The requested 8-bit, 3-channel target is itself supported, so the error can only
            // come from the source type.
            Export::imgConvertTo(src, dst, 8, 3);
            ADD_FAILURE() << "no error for type " << c.type;
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -3);
            EXPECT_EQ(e.message, "ERROR! Image format not supported for export");
            EXPECT_EQ(e.function, "imgConvertTo");
            EXPECT_EQ(e.line, c.line) << "type " << c.type;
            // The destination holds the unconverted copy.
            EXPECT_EQ(dst.type(), c.type);
            EXPECT_EQ(dst.size(), src.size());
            EXPECT_NE(dst.data, src.data);
        }
    }
}

TEST(ImageExportConversion, TypeTableAndScales) {
    EXPECT_EQ(Export::getImageType(16, 1), CV_16UC1);
    EXPECT_EQ(Export::getImageType(16, 3), CV_16UC3);
    EXPECT_EQ(Export::getImageType(8, 1), CV_8UC1);
    EXPECT_EQ(Export::getImageType(8, 3), CV_8UC3);
    {
        // The capture lasts until the closing brace, so only the warning printed inside this block
        // is compared.
        testsupport::StdoutCapture out;
        // An unsupported bits and channels pair falls back to single-channel 16-bit after printing
        // a warning.
        EXPECT_EQ(Export::getImageType(32, 4), CV_16UC1);
        EXPECT_EQ(out.text(), "Warn: Image type CV_32UC4 is not supported!!\n");
    }
    // 8 bits scale by 1 / 255; 16 bits and the unsupported value 0 both scale by 255.
    EXPECT_DOUBLE_EQ(Export::getNormalizeValue(8), 0.00392156862745098);
    EXPECT_EQ(Export::getNormalizeValue(16), 255.0);
    EXPECT_EQ(Export::getNormalizeValue(0), 255.0);
    // The raw flag values are compared as integers; 3 and 4 channels give the same flag.
    EXPECT_EQ(Export::getColorCvtFlag(1), 6);
    EXPECT_EQ(Export::getColorCvtFlag(3), 8);
    EXPECT_EQ(Export::getColorCvtFlag(4), 8);
    // The axis value is multiplied by the scale: 2.5 * 4.0 = 10.
    EXPECT_EQ(Export::scaleAxis(2.5, 4.0), 10.0);
}

TEST(ImageExportConversion, SavingReplacesOnlyTheBytes) {
    qxalgo::Image img = imageOf(cv::Mat(5, 7, CV_16U, cv::Scalar(9)));
    img.setExpoTime(1.5f);
    const cv::Mat m(40, 30, CV_16UC3, cv::Scalar(1, 2, 3));
    // The saved matrix is 30 x 40 with three channels, while the Image was built from a 7 x 5
    // picture.
    Export::saveMatToImage(m, img);
    // The stored column and row counts and the exposure time stay those of the earlier picture;
    // only the pixel bytes change.
    EXPECT_EQ(img.getImageCols(), 7);
    EXPECT_EQ(img.getImageRows(), 5);
    EXPECT_EQ(img.getExposureTime(), 1.5f);
    const cv::Mat back = decoded(img);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(back, m, cv::NORM_INF), 0.0);
    // Kept uncompressed in memory: a constant picture still takes all its pixel bytes.
    EXPECT_GE(img.getBuffer().size(), m.total() * m.elemSize());
}

// ---- contrast ----

// The mapping in double precision, rounded: 65535 * clamp((v - lo) / (hi - lo), 0, 1)^gamma.
int referenceContrast(int v, int lo, int hi, double gamma) {
    // For a reversed window the divisor is negative, so for 1000..3000 the level 1000 gives f = 1
    // and 3000 gives f = 0. The windows this is called with all have a non-zero width.
    const double f = std::min(1.0, std::max(0.0, (v - static_cast<double>(lo)) / (hi - static_cast<double>(lo))));
    return static_cast<int>(std::lround(65535.0 * std::pow(f, gamma)));
}

TEST(ImageExportContrast, EveryLevelFollowsTheWindow) {
    const struct {
        int lo, hi;
        double gamma;
    } windows[] = {{0, 65535, 1.0}, {1000, 3000, 1.0}, {1000, 3000, 2.0}, {500, 60000, 0.5}, {3000, 1000, 1.0}};
    const cv::Mat levels = allLevels();
    for (const auto& w : windows) {
        qxalgo::Image img = imageOf(levels);
        Export::runImageContrast(img, img, window(w.lo, w.hi, w.gamma));
        const cv::Mat out = decoded(img);
        ASSERT_EQ(out.type(), CV_16UC1);
        int worst = 0;
        for (int v = 0; v < 65536; ++v) {
            const int got = out.at<uint16_t>(v / 256, v % 256);
            // Every one of the 65536 levels is checked, and the largest deviation is kept for the
            // message.
            worst = std::max(worst, std::abs(got - referenceContrast(v, w.lo, w.hi, w.gamma)));
        }
        // Single precision inside the mapping: one level at most.
        EXPECT_LE(worst, 1) << w.lo << ".." << w.hi << " gamma " << w.gamma;
    }
}

TEST(ImageExportContrast, PinnedLevels) {
    const struct {
        int lo, hi;
        double gamma;
        int v, expected;
    } cases[] = {
        {0, 65535, 1.0, 12345, 12345},  // the full window changes nothing
        {0, 65535, 1.0, 65535, 65535},
        {1000, 3000, 1.0, 999, 0},      // below the window
        {1000, 3000, 1.0, 3001, 65535}, // above it
        {1000, 3000, 2.0, 2000, 16384}, // gamma is the exponent itself: 65535 * 0.25
        {1000, 3000, 0.5, 1500, 32768}, // 65535 * 0.5
        {3000, 1000, 1.0, 1000, 65535}, // a reversed window inverts
        {3000, 1000, 1.0, 3000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contrastOf(window(c.lo, c.hi, c.gamma), c.v), c.expected)
            << c.lo << ".." << c.hi << " gamma " << c.gamma << " v " << c.v;
    }
}

// A zero-width window is a threshold, not a division by zero.
TEST(ImageExportContrast, ZeroWidthWindowIsAThreshold) {
    // With a zero width, levels at or below the bound go to 0 and levels above it go to 65535,
    // whatever the gamma.
    for (double gamma : {1.0, 0.5, 3.0}) {
        EXPECT_EQ(contrastOf(window(2000, 2000, gamma), 0), 0);
        EXPECT_EQ(contrastOf(window(2000, 2000, gamma), 1999), 0);
        EXPECT_EQ(contrastOf(window(2000, 2000, gamma), 2000), 0);
        EXPECT_EQ(contrastOf(window(2000, 2000, gamma), 2001), 65535);
        EXPECT_EQ(contrastOf(window(2000, 2000, gamma), 65535), 65535);
    }
    // The level equal to the bound is not above it, so even 65535 maps to 0. With a bound of -1,
    // level 0 is above it and maps to 65535.
    EXPECT_EQ(contrastOf(window(65535, 65535), 65535), 0);
    EXPECT_EQ(contrastOf(window(-1, -1), 0), 65535);
}

TEST(ImageExportContrast, ExtremeRequestValuesStayDefined) {
    // The width of INT_MIN..INT_MAX does not fit an int; the whole 16-bit range is then a
    // sliver in the middle of the window.
    for (int v : {0, 65535}) {
        // Each level v gives f = (v - INT_MIN) / (2^32 - 1), which is about 0.5 for both 0 and
        // 65535, hence about 32768 within 2.
        const int got = contrastOf(window(INT_MIN, INT_MAX), v);
        EXPECT_NEAR(got, 32768, 2);
    }
    // A gamma that is no number, or sends 0 to infinity, still gives levels in range.
    EXPECT_EQ(contrastOf(window(0, 65535, std::numeric_limits<double>::quiet_NaN()), 30000), 0);
    EXPECT_EQ(contrastOf(window(1000, 3000, -1.0), 500), 65535);
    EXPECT_EQ(contrastOf(window(1000, 3000, 0.0), 500), 65535);
}

TEST(ImageExportContrast, OutputIsOneChannel16BitWithItsOwnSize) {
    qxalgo::Image in = imageOf(cv::Mat(13, 17, CV_16U, cv::Scalar(40000)));
    qxalgo::Image out;
    // The input and output are distinct Images here, and the output starts default-constructed.
    Export::runImageContrast(in, out, window(0, 65535));
    const cv::Mat m = decoded(out);
    EXPECT_EQ(m.type(), CV_16UC1);
    // cv::Size takes width first, so 17 columns by 13 rows matches the 13 x 17 input.
    EXPECT_EQ(m.size(), cv::Size(17, 13));
    // The count stored in a default Image is left untouched, and the test expects it to read 1
    // here.
    EXPECT_EQ(out.getImageCols(), 1) << "only the bytes are replaced";
}

// ---- automatic window ----

TEST(ImageExportAutoContrast, ClipFractionByModeIndexAndType) {
    using qxalgo::ImageMode;
    const struct {
        ImageMode mode;
        int index;
        int type;
        double t;
    } cases[] = {
        {qxalgo::ImageMode_Universal, 0, qxalgo::ChType_Chemi, 0.001},
        {qxalgo::ImageMode_Universal, 3, qxalgo::ChType_Fluo, 0.001},
        {qxalgo::ImageMode_Universal, 1, qxalgo::ChType_Protein, 0.0005},
        {qxalgo::ImageMode_Universal, 0, qxalgo::ChType_Vis, 0.0005},
        {qxalgo::ImageMode_Chemi, 0, qxalgo::ChType_Fluo, 0.0005},
        {qxalgo::ImageMode_Chemi, 1, qxalgo::ChType_Protein, 0.001},
        {qxalgo::ImageMode_Fluo, 0, qxalgo::ChType_Fluo, 0.0005},
        {qxalgo::ImageMode_Fluo, 2, qxalgo::ChType_Vis, 0.001},
        {qxalgo::ImageMode_Vis, 2, qxalgo::ChType_Fluo, 0.0005},
        {qxalgo::ImageMode_Protein, 1, qxalgo::ChType_Chemi, 0.0005},
        {qxalgo::ImageMode_UV_WHITE, 1, qxalgo::ChType_Chemi, 0.0005},
        {static_cast<ImageMode>(42), 1, qxalgo::ChType_Chemi, 0.0005},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Export::getContrastThreshold(c.mode, c.index, c.type), c.t)
            << "mode " << c.mode << " index " << c.index << " type " << c.type;
    }
}

TEST(ImageExportAutoContrast, MillionPixelsClipAThousandAtEachEnd) {
    cv::Mat m(1000, 1000, CV_16U);
    cv::RNG rng(12345);
    // A fixed seed keeps the million levels the same on every run.
    rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
    std::vector<uint16_t> values(m.begin<uint16_t>(), m.end<uint16_t>());

    // The starting window is deliberately wrong, and r is set below; the test then checks that
    // only img_min and img_max are rewritten.
    Export::ImagePara p = window(7, 8, 1.5);
    p.r = 11;
    // This mode, index and type pair has a clip fraction of 0.001, i.e. 1000 of the 1,000,000
    // pixels at each end.
    Export::calculateAutoContrast(imageOf(m), p, qxalgo::ImageMode_Chemi, 1, qxalgo::ChType_Chemi);

    // nth_element puts the k-th smallest value at position k without a full sort. Position 999
    // leaves 999 values below it; position 999001 leaves 999 values above it. The second call may
    // run on the reordered vector, because the k-th value depends only on the set of values.
    std::nth_element(values.begin(), values.begin() + 999, values.end());
    EXPECT_EQ(p.img_min, values[999]);
    std::nth_element(values.begin(), values.begin() + 999001, values.end());
    EXPECT_EQ(p.img_max, values[999001]);
    EXPECT_EQ(p.img_gamma, 1.5);
    EXPECT_EQ(p.r, 11);
}

TEST(ImageExportAutoContrast, SmallAndConstantPictures) {
    Export::ImagePara p;
    // A single pixel gives a window of zero width at its own level; the channel type is passed as
    // a raw int.
    Export::calculateAutoContrast(imageOf(row16({4321})), p, qxalgo::ImageMode_Chemi, 0, 2);
    EXPECT_EQ(p.img_min, 4321);
    EXPECT_EQ(p.img_max, 4321);

    Export::calculateAutoContrast(imageOf(cv::Mat(30, 40, CV_16U, cv::Scalar(777))), p, qxalgo::ImageMode_Fluo, 1, 3);
    EXPECT_EQ(p.img_min, 777);
    EXPECT_EQ(p.img_max, 777);
    // ... and that window then maps the constant picture to black instead of dividing by 0.
    qxalgo::Image img = imageOf(cv::Mat(30, 40, CV_16U, cv::Scalar(777)));
    // The zero-width window maps levels at the bound to 0, so the whole constant picture turns
    // black.
    Export::runImageContrast(img, img, p);
    EXPECT_EQ(cv::countNonZero(decoded(img)), 0);

    // Ten levels 90, 80, ..., 0 at t = 0.0005: the smallest and the largest.
    Export::calculateAutoContrast(imageOf(row16({90, 80, 70, 60, 50, 40, 30, 20, 10, 0})), p,
                                  qxalgo::ImageMode_Chemi, 0, 2);
    EXPECT_EQ(p.img_min, 0);
    EXPECT_EQ(p.img_max, 90);
}

TEST(ImageExportAutoContrast, UndecodableBytesRaise) {
    Export::ImagePara p;
    // A default Image holds no decodable picture, so both the automatic window and the contrast
    // throw something derived from std::exception.
    EXPECT_THROW(Export::calculateAutoContrast(qxalgo::Image(), p, qxalgo::ImageMode_Chemi, 0, 2), std::exception);
    qxalgo::Image img;
    EXPECT_THROW(Export::runImageContrast(img, img, p), std::exception);
}

// ---- background correction ----

// The test's own opening background: reduce by the factor 0.3 (the interpolation weights
// follow the factor, not the rounded size), open with a square, resize back, subtract.
cv::Mat openedBackgroundRemoved(const cv::Mat& img, cv::Size small, int kernelSide) {
    cv::Mat s;
    // The factor is passed as a float, and the test checks that the reduced size matches the
    // table. For example, 19 rows times 0.3 gives 5.7, so 6 rows.
    cv::resize(img, s, cv::Size(), 0.3f, 0.3f, cv::INTER_LINEAR);
    EXPECT_EQ(s.size(), small);
    // An opening erodes and then dilates, which removes bright details narrower than the square
    // and leaves the smooth background.
    cv::morphologyEx(s, s, cv::MORPH_OPEN, cv::Mat::ones(kernelSide, kernelSide, CV_8U));
    cv::Mat back;
    cv::resize(s, back, img.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat out;
    // cv::subtract saturates unsigned results at 0, so pixels darker than the estimated background
    // become 0 rather than wrapping.
    cv::subtract(img, back, out);
    return out;
}

// A smooth background under narrow bright spots and stripes.
cv::Mat fluorescenceLike(int cols, int rows) {
    cv::Mat m(rows, cols, CV_16U);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) m.at<uint16_t>(y, x) = static_cast<uint16_t>(3000 + 4 * x + 3 * y);
    // A fixed seed keeps the spot positions, radii and levels the same on every run.
    cv::RNG rng(7);
    for (int i = 0; i < 40; ++i) {
        const cv::Point c(rng.uniform(0, cols), rng.uniform(0, rows));
        cv::circle(m, c, rng.uniform(1, std::max(2, std::min(cols, rows) / 30)), cv::Scalar(rng.uniform(20000, 50000)),
                   -1);
    }
    // The 2-pixel stripe at 40000 starts at half height on the left and rises to a third of the
    // height on the right.
    cv::line(m, cv::Point(0, rows / 2), cv::Point(cols - 1, rows / 3), cv::Scalar(40000), 2);
    return m;
}

TEST(ImageExportBackground, EqualsTheOpeningOfAReducedCopy) {
    const struct {
        int cols, rows;
        cv::Size small;
        int kernel;
    } cases[] = {
        {1000, 800, {300, 240}, 25},  // 800 / 20 = 40, 40 * 0.3 = 12
        {150, 100, {45, 30}, 3},      // 100 -> k 1
        {260, 200, {78, 60}, 7},      // 200 -> k 3
        {40, 19, {12, 6}, 1},         // a side below 20: no opening at all
    };
    for (const auto& c : cases) {
        const cv::Mat img = fluorescenceLike(c.cols, c.rows);
        qxalgo::Image out;
        // The mode and index are not varied; the expected sizes depend only on the picture size.
        Export::runBackgroundCorrection(imageOf(img), out, qxalgo::ImageMode_Fluo, 0);
        const cv::Mat got = decoded(out);
        const cv::Mat expected = openedBackgroundRemoved(img, c.small, c.kernel);
        ASSERT_EQ(got.type(), CV_16UC1);
        ASSERT_EQ(got.size(), img.size());
        // The comparison is exact for every pixel, not within a tolerance.
        EXPECT_EQ(cv::countNonZero(got != expected), 0) << c.cols << "x" << c.rows;
    }
}

TEST(ImageExportBackground, UniformPictureBecomesBlack) {
    qxalgo::Image out;
    // An opening of a constant picture is the same constant, so the subtraction leaves 0
    // everywhere. The index 99 shows that the index does not matter for this result.
    Export::runBackgroundCorrection(imageOf(cv::Mat(90, 120, CV_16U, cv::Scalar(12345))), out,
                                    qxalgo::ImageMode_Chemi, 99);
    EXPECT_EQ(cv::countNonZero(decoded(out)), 0);
}

// A side of one pixel has no reduced copy: OpenCV refuses, the caller gets an exception.
TEST(ImageExportBackground, SinglePixelSideRaises) {
    qxalgo::Image out;
    // One row times 0.3 rounds to zero rows, and OpenCV rejects the resize with cv::Exception; the
    // empty default Image fails the same way.
    EXPECT_THROW(Export::runBackgroundCorrection(imageOf(cv::Mat(1, 50, CV_16U, cv::Scalar(5))), out,
                                                 qxalgo::ImageMode_Fluo, 0),
                 cv::Exception);
    EXPECT_THROW(Export::runBackgroundCorrection(qxalgo::Image(), out, qxalgo::ImageMode_Fluo, 0), cv::Exception);
    // Two pixels are enough: 2 x 0.3 rounds to one.
    Export::runBackgroundCorrection(imageOf(cv::Mat(2, 2, CV_16U, cv::Scalar(5))), out, qxalgo::ImageMode_Fluo, 0);
    EXPECT_EQ(cv::countNonZero(decoded(out)), 0);
}

TEST(ImageExportBackground, NarrowSignalSurvivesAndBackgroundGoes) {
    const cv::Mat img = fluorescenceLike(1000, 800);
    qxalgo::Image out;
    Export::runBackgroundCorrection(imageOf(img), out, qxalgo::ImageMode_Fluo, 0);
    const cv::Mat got = decoded(out);
    // The line crosses the middle; far from any spot and from the corners (a corner of a
    // ramp is a peak the opening cuts) the ramp is removed to a few levels.
    EXPECT_GT(got.at<uint16_t>(400, 0), 30000);
    double worstBackground = 0;
    // Pixels under 20000 are background, since every spot and the stripe are at 20000 or above.
    cv::Mat mask = img < 20000;
    // The 61 x 61 erosion with a zero border shrinks the mask 30 pixels away from every spot, from
    // the stripe and from the picture edges, and so from the corners.
    cv::erode(mask, mask, cv::Mat::ones(61, 61, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Point where;
    // Only the largest background level within the mask is needed; its position goes into the
    // failure message.
    cv::minMaxLoc(got, nullptr, &worstBackground, nullptr, &where, mask);
    EXPECT_LT(worstBackground, 100.0) << where << " mean " << cv::mean(got, mask)[0];
}

// ---- saturation ----

std::vector<bool> maskRowOf(const std::vector<int>& levels, int sign) {
    // Collects the mask of a single-row picture with the given background sign.
    std::vector<std::vector<bool>> mask;
    Export::findSaturatedPixels(imageOf(row16(levels)), sign, mask);
    EXPECT_EQ(mask.size(), 1u);
    // Returning an empty row when the mask is empty avoids indexing past the end after a failed
    // size check.
    return mask.empty() ? std::vector<bool>{} : mask[0];
}

TEST(ImageExportSaturation, BandsByBackground) {
    // Black background: 8-bit 243..255, i.e. 16-bit from 61838 (61837 / 255 = 242.498).
    EXPECT_EQ(maskRowOf({0, 61837, 61838, 65535}, -1), (std::vector<bool>{false, false, true, true}));
    // Any other background: 0..12, i.e. up to 3187 (3188 / 255 = 12.502).
    for (int sign : {1, 0, 7}) {
        EXPECT_EQ(maskRowOf({0, 3187, 3188, 65535}, sign), (std::vector<bool>{true, true, false, false}))
            << "sign " << sign;
    }
}

TEST(ImageExportSaturation, RowsAreAppendedNotReplaced) {
    std::vector<std::vector<bool>> mask;
    const qxalgo::Image img = imageOf(cv::Mat(3, 5, CV_16U, cv::Scalar(65535)));
    // Each call adds one mask row per picture row, so two calls on a 3-row picture give 6 rows.
    // The first three rows come from the high band, where 65535 is marked; the last three come
    // from the low band, where it is not.
    Export::findSaturatedPixels(img, -1, mask);
    Export::findSaturatedPixels(img, 1, mask);
    ASSERT_EQ(mask.size(), 6u);
    EXPECT_EQ(mask[0], std::vector<bool>(5, true));
    EXPECT_EQ(mask[5], std::vector<bool>(5, false));
}

TEST(ImageExportSaturation, MarkColourByModeAndFalseColour) {
    const struct {
        qxalgo::ImageMode mode;
        bool noFalseColor;
        cv::Vec3w mark;
    } cases[] = {
        {qxalgo::ImageMode_Fluo, false, {65025, 65025, 65025}},  // white
        {qxalgo::ImageMode_Fluo, true, {0, 0, 65025}},           // red
        {qxalgo::ImageMode_Chemi, false, {0, 0, 65025}},
        {qxalgo::ImageMode_Universal, false, {0, 0, 65025}},
        {qxalgo::ImageMode_Vis, true, {0, 0, 65025}},
    };
    for (const auto& c : cases) {
        const qxalgo::Image in = imageOf(cv::Mat(2, 3, CV_16U, cv::Scalar(1000)));
        std::vector<std::vector<bool>> mask{{false, true, false}, {false, false, false}};
        qxalgo::Image out;
        // A grey input comes out as three 16-bit channels after a pass through 8 bits.
        Export::performSaturation(in, out, c.mode, c.noFalseColor, mask);
        const cv::Mat m = decoded(out);
        ASSERT_EQ(m.type(), CV_16UC3);
        EXPECT_EQ(m.at<cv::Vec3w>(0, 1), c.mark) << "mode " << c.mode;
        // Unmarked grey 1000 passes through 8 bits (1000 / 255 -> 4) and comes back x255.
        EXPECT_EQ(m.at<cv::Vec3w>(0, 0), cv::Vec3w(1020, 1020, 1020));
        EXPECT_EQ(m.at<cv::Vec3w>(1, 2), cv::Vec3w(1020, 1020, 1020));
    }
}

TEST(ImageExportSaturation, ColouredPicturesKeepTheirColour) {
    // Levels that are exact multiples of 255 survive the 8-bit round trip unchanged, so each
    // channel can be checked exactly.
    cv::Mat colour(1, 2, CV_16UC3, cv::Scalar(255 * 10, 255 * 20, 255 * 30));
    qxalgo::Image out;
    Export::performSaturation(imageOf(colour), out, qxalgo::ImageMode_Fluo, false, {{false, true}});
    const cv::Mat m = decoded(out);
    EXPECT_EQ(m.at<cv::Vec3w>(0, 0), cv::Vec3w(2550, 5100, 7650));
    EXPECT_EQ(m.at<cv::Vec3w>(0, 1), cv::Vec3w(65025, 65025, 65025));
}

TEST(ImageExportSaturation, ShortMaskRaisesOutOfRangeAndLongMaskIsIgnored) {
    const qxalgo::Image in = imageOf(cv::Mat(2, 3, CV_16U, cv::Scalar(1000)));
    qxalgo::Image out;
    // The mask is shorter than the picture, either in rows or in entries per row, and the call
    // throws std::out_of_range.
    EXPECT_THROW(Export::performSaturation(in, out, qxalgo::ImageMode_Chemi, false, {{true, true, true}}),
                 std::out_of_range);
    EXPECT_THROW(Export::performSaturation(in, out, qxalgo::ImageMode_Chemi, false, {{true, true}, {true, true}}),
                 std::out_of_range);
    // Extra entries and an extra row are ignored. Entry [1][2] is true, so that pixel is painted
    // red, while [0][2] is false, so that pixel stays grey.
    Export::performSaturation(in, out, qxalgo::ImageMode_Chemi, false,
                              {{false, false, false, true}, {false, false, true, true}, {true, true, true}});
    const cv::Mat m = decoded(out);
    EXPECT_EQ(m.at<cv::Vec3w>(1, 2), cv::Vec3w(0, 0, 65025));
    EXPECT_EQ(m.at<cv::Vec3w>(0, 2), cv::Vec3w(1020, 1020, 1020));
}

// Found on the raw capture, painted after contrast: a saturated band stays marked even
// where the window has already made it white.
TEST(ImageExportSaturation, FoundBeforeContrastPaintedAfter) {
    cv::Mat raw(1, 4, CV_16U);
    raw.at<uint16_t>(0, 0) = 2000;
    raw.at<uint16_t>(0, 1) = 30000;
    raw.at<uint16_t>(0, 2) = 65535;
    // 62000 and 65535 fall in the high band, from 61838 up; 2000 and 30000 do not.
    raw.at<uint16_t>(0, 3) = 62000;
    qxalgo::Image img = imageOf(raw);
    std::vector<std::vector<bool>> mask;
    // The mask is taken from the raw levels before the window changes them, and the later calls
    // reuse the same Image as input and output.
    Export::findSaturatedPixels(img, -1, mask);
    // 30000 lies above 1000..20000 and so maps to 65535.
    Export::runImageContrast(img, img, window(1000, 20000));
    Export::performSaturation(img, img, qxalgo::ImageMode_Chemi, false, mask);
    const cv::Mat m = decoded(img);
    EXPECT_EQ(m.at<cv::Vec3w>(0, 0), cv::Vec3w(3570, 3570, 3570));   // 65535 * 1000 / 19000 -> 3449 -> 14 * 255
    EXPECT_EQ(m.at<cv::Vec3w>(0, 1), cv::Vec3w(65025, 65025, 65025)); // white, not saturated in the raw
    EXPECT_EQ(m.at<cv::Vec3w>(0, 2), cv::Vec3w(0, 0, 65025));
    EXPECT_EQ(m.at<cv::Vec3w>(0, 3), cv::Vec3w(0, 0, 65025));
}

}  // namespace
