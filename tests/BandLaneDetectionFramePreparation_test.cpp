// Frame preparation of the detector and its image statistics.
#include "BandLaneDetectionImpl.h"
#include "BandLaneDetectionInternals.h"
#include "DetectorFixtures.h"
#include "PixelFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using qxalgo::BandLaneDetection;
using qxalgo::BandLaneDetectionImpl;
using qxalgo::BandLaneDetectionInternals;

namespace {

using testsupport::roi;

double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size()) return 1e30;
    return cv::norm(a, b, cv::NORM_INF);
}

// An 8-bit test card: a gradient with a bright horizontal bar.
cv::Mat card(int cols = 40, int rows = 30) {
    cv::Mat m(rows, cols, CV_8U);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.at<uchar>(r, c) = static_cast<uchar>((r * 3 + c * 2) % 90);
    m(cv::Rect(5, 12, cols - 10, 6)).setTo(220);
    return m;
}

// Same size, type and bits: a maximum difference of 0 would let -0 pass for +0.
using testsupport::sameBits;

// The frame preparation as the detector first wrote it, one OpenCV expression a step,
// each into an image of its own: what any reorganisation must reproduce to the bit.
struct Prepared {
    cv::Mat norm, frame, blurred, gx1, gx2, gy1, gy2;
    int background = 0;
};
Prepared expressionForm(const cv::Mat& image, const BandLaneDetection::ROI& f, int background) {
    Prepared p;
    cv::Mat_<float> normed;
    image.convertTo(normed, CV_32F, 1.0, 0.0);
    normed = normed / 255.0;
    if (background == 1) {
        normed = 1.0 - normed;
    } else if (background == 0) {
        const int rows = normed.rows, cols = normed.cols;
        const double sum = cv::sum(normed.row(0))[0] + cv::sum(normed.col(0))[0] + cv::sum(normed.row(rows - 1))[0] +
                           cv::sum(normed.col(cols - 1))[0];
        if (sum / static_cast<double>(2 * cols + 2 * rows) > 0.4) {
            background = 1;
            normed = 1.0 - normed;
        } else {
            background = -1;
        }
    }
    p.background = background;
    p.norm = normed;
    p.frame = normed(cv::Rect(f.x1, f.y1, f.x2 - f.x1 + 1, f.y2 - f.y1 + 1)).clone();
    cv::GaussianBlur(p.frame, p.blurred, cv::Size(5, 5), 5.0, 0.0, cv::BORDER_DEFAULT);
    cv::Mat gx, gy;
    cv::Sobel(p.blurred, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    p.gx1 = gx;
    p.gx2 = cv::Mat(-gx);
    cv::Sobel(p.blurred, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    p.gy1 = cv::Mat(cv::max(gy, 0.0));
    p.gy2 = cv::Mat(cv::max(cv::Mat(-gy), 0.0));
    return p;
}

// Seeded grey levels with flat patches (zero gradients) and a bright or dark border.
cv::Mat seededImage(cv::RNG& rng, int cols, int rows, uchar border) {
    cv::Mat m(rows, cols, CV_8U);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    const int pw = std::max(1, cols / 3), ph = std::max(1, rows / 3);
    m(cv::Rect(rng.uniform(0, cols - pw + 1), rng.uniform(0, rows - ph + 1), pw, ph)).setTo(0);
    m(cv::Rect(rng.uniform(0, cols - pw + 1), rng.uniform(0, rows - ph + 1), pw, ph)).setTo(255);
    m.row(0).setTo(border);
    m.col(0).setTo(border);
    return m;
}

}  // namespace

TEST(BandLaneDetectionFramePreparation, PreparedImagesAreBitForBitThoseOfTheExpressionForm) {
    cv::RNG rng(20261210);
    const std::vector<cv::Size> sizes = {{37, 23}, {129, 7}, {3, 40}, {64, 64}, {1001, 3}, {250, 171}};
    for (const cv::Size& size : sizes)
        for (const int background : {-1, 0, 1})
            for (const uchar border : {uchar(10), uchar(240)})
                for (const bool whole : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << size << " background " << background << " border "
                                                      << int(border) << (whole ? " whole" : " inner"));
                    const cv::Mat img = seededImage(rng, size.width, size.height, border);
                    BandLaneDetection::ROI f = roi(0, 0, size.width - 1, size.height - 1);
                    if (!whole) {
                        f.x1 = rng.uniform(0, size.width);
                        f.y1 = rng.uniform(0, size.height);
                        f.x2 = rng.uniform(f.x1, size.width);
                        f.y2 = rng.uniform(f.y1, size.height);
                    }
                    const Prepared want = expressionForm(img, f, background);
                    BandLaneDetectionImpl d;
                    d.background_ = background;
                    {
                        testsupport::StdoutCapture quiet;
                        d.prepareData(img, f);
                    }
                    EXPECT_EQ(d.background_, want.background);
                    EXPECT_TRUE(sameBits(d.img_norm_, want.norm));
                    EXPECT_TRUE(sameBits(d.frame_image_, want.frame));
                    EXPECT_TRUE(sameBits(d.normed_image_, want.frame));
                    EXPECT_TRUE(sameBits(d.scaled_image_, want.frame));
                    EXPECT_TRUE(sameBits(d.blurred_image_, want.blurred));
                    EXPECT_TRUE(sameBits(d.grad_x_1, want.gx1));
                    EXPECT_TRUE(sameBits(d.grad_x_2, want.gx2));
                    EXPECT_TRUE(sameBits(d.grad_y_1, want.gy1));
                    EXPECT_TRUE(sameBits(d.grad_y_2, want.gy2));

                    // The normalisation alone, as band search inside given lanes uses it.
                    BandLaneDetectionImpl n;
                    n.background_ = background;
                    {
                        testsupport::StdoutCapture quiet;
                        BandLaneDetectionInternals::normaliseFrame(n, img, f);
                    }
                    EXPECT_EQ(n.background_, want.background);
                    EXPECT_TRUE(sameBits(n.img_norm_, want.norm));
                    EXPECT_TRUE(sameBits(n.frame_image_, want.frame));
                    EXPECT_TRUE(n.grad_y_1.empty());

                    // The frame alone, as lane finding normalises it: the same frame pixels,
                    // no whole image unless the polarity is read from the border.
                    BandLaneDetectionImpl lean;
                    lean.background_ = background;
                    {
                        testsupport::StdoutCapture quiet;
                        BandLaneDetectionInternals::normaliseFrame(lean, img, f, false);
                    }
                    EXPECT_EQ(lean.background_, want.background);
                    EXPECT_TRUE(sameBits(lean.frame_image_, want.frame));
                    EXPECT_TRUE(sameBits(lean.normed_image_, want.frame));
                    if (whole || background == 0) {
                        EXPECT_TRUE(sameBits(lean.img_norm_, want.norm));
                    } else {
                        EXPECT_TRUE(lean.img_norm_.empty());
                    }
                }
}

TEST(BandLaneDetectionFramePreparation, ErosionInPlaceIsTheErosion) {
    cv::RNG rng(7);
    for (const cv::Size& size : std::vector<cv::Size>{{1, 1}, {2, 5}, {33, 17}, {257, 9}}) {
        cv::Mat m(size, CV_32F);
        rng.fill(m, cv::RNG::UNIFORM, -1.0, 1.0);
        // Signed zeros and equal neighbours, where a minimum could pick either.
        for (int k = 0; k < m.rows * m.cols / 3; ++k)
            m.at<float>(rng.uniform(0, m.rows), rng.uniform(0, m.cols)) = rng.uniform(0, 2) ? 0.0f : -0.0f;
        const cv::Mat want = BandLaneDetectionInternals::erodeLonePixels(m);
        cv::Mat got = m.clone();
        BandLaneDetectionInternals::erodeLonePixelsInPlace(got);
        EXPECT_TRUE(sameBits(got, want)) << size;
    }
}

TEST(BandLaneDetectionFramePreparation, FreshDetectorState) {
    BandLaneDetectionImpl d;
    EXPECT_EQ(d.background_, -1);
    EXPECT_EQ(d.band_width_, 0);
    EXPECT_EQ(d.scale_factor_, 1.0);
    for (const cv::Mat_<float>* m : {&d.frame_image_, &d.normed_image_, &d.scaled_image_, &d.img_norm_, &d.grad_x_1,
                                     &d.grad_x_2, &d.grad_y_1, &d.grad_y_2, &d.blurred_image_}) {
        EXPECT_TRUE(m->empty());
        EXPECT_EQ(m->type(), CV_32FC1);
    }
}

TEST(BandLaneDetectionFramePreparation, RejectsFramesOutsideTheImageOrReversed) {
    const cv::Mat img = card(40, 30);
    const std::vector<BandLaneDetection::ROI> bad = {
        roi(0, 0, 40, 29), roi(0, 0, 39, 30), roi(-1, 0, 39, 29), roi(0, -1, 39, 29),
        roi(20, 0, 10, 29),  // reversed horizontally
        roi(0, 20, 39, 10),  // reversed vertically
    };
    for (const auto& f : bad) {
        SCOPED_TRACE(::testing::Message() << f.x1 << "," << f.y1 << "," << f.x2 << "," << f.y2);
        BandLaneDetectionImpl d;
        try {
            d.prepareData(img, f);
            ADD_FAILURE() << "no exception";
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -4);
            EXPECT_EQ(e.message, "ERROR! In valid ROI");
            EXPECT_EQ(e.function, "prepareData");
        }
        EXPECT_TRUE(d.frame_image_.empty()) << "nothing is changed before the check";
    }
    BandLaneDetectionImpl d;
    EXPECT_NO_THROW(d.prepareData(img, roi(0, 0, 39, 29)));
    EXPECT_NO_THROW(d.prepareData(img, roi(7, 7, 7, 7))) << "a one-pixel frame is inside";
}

TEST(BandLaneDetectionFramePreparation, WholeFrameMakesAllWorkingCopiesEqual) {
    const cv::Mat img = card();
    BandLaneDetectionImpl d;
    d.prepareData(img, roi(0, 0, img.cols - 1, img.rows - 1));
    cv::Mat expected;
    img.convertTo(expected, CV_32F, 1.0 / 255.0);
    EXPECT_LT(maxAbsDiff(d.img_norm_, expected), 1e-6);
    EXPECT_EQ(maxAbsDiff(d.frame_image_, d.img_norm_), 0.0);
    EXPECT_EQ(maxAbsDiff(d.normed_image_, d.img_norm_), 0.0);
    EXPECT_EQ(maxAbsDiff(d.scaled_image_, d.img_norm_), 0.0);
    EXPECT_FLOAT_EQ(d.img_norm_(13, 10), 220.0f / 255.0f);
    EXPECT_EQ(d.scale_factor_, 1.0);
    EXPECT_EQ(d.background_, -1) << "the factory polarity leaves the image as it is";
}

TEST(BandLaneDetectionFramePreparation, CropAndGradients) {
    const cv::Mat img = card(40, 30);
    BandLaneDetectionImpl d;
    const auto f = roi(3, 4, 34, 27);
    d.prepareData(img, f);
    const cv::Rect crop(3, 4, 32, 24);
    EXPECT_EQ(d.frame_image_.size(), crop.size());
    EXPECT_EQ(maxAbsDiff(d.frame_image_, d.img_norm_(crop)), 0.0);
    EXPECT_EQ(d.img_norm_.size(), img.size());
    EXPECT_EQ(d.blurred_image_.size(), crop.size());

    // Independent: the blur and derivatives as plain OpenCV calls on the crop.
    cv::Mat blur, gx, gy;
    // A view would blur with the pixels around it; the frame is blurred on its own.
    cv::GaussianBlur(d.img_norm_(crop).clone(), blur, cv::Size(5, 5), 5.0);
    cv::Sobel(blur, gx, CV_32F, 1, 0, 3);
    cv::Sobel(blur, gy, CV_32F, 0, 1, 3);
    EXPECT_LT(maxAbsDiff(d.blurred_image_, blur), 1e-6);
    EXPECT_LT(maxAbsDiff(d.grad_x_1, gx), 1e-6);
    EXPECT_LT(maxAbsDiff(d.grad_x_2, -gx), 1e-6);
    EXPECT_LT(maxAbsDiff(d.grad_y_1, cv::max(gy, 0.0)), 1e-6);
    EXPECT_LT(maxAbsDiff(d.grad_y_2, cv::max(-gy, 0.0)), 1e-6);

    // The bright bar (rows 12..17 of the image, 8..13 of the frame): its upper edge rises
    // downwards (grad_y_1), its lower edge falls (grad_y_2).
    const int col = 15;
    EXPECT_GT(d.grad_y_1(8, col), 0.5f);
    EXPECT_EQ(d.grad_y_2(8, col), 0.0f);
    EXPECT_GT(d.grad_y_2(13, col), 0.5f);
    EXPECT_EQ(d.grad_y_1(13, col), 0.0f);
}

TEST(BandLaneDetectionFramePreparation, PolarityFromTheBorder) {
    struct Case {
        uchar level;
        int background;
        int after;
        bool inverted;
    };
    // 100/255 = 0.392 (not inverted), 105/255 = 0.412 (inverted).
    const std::vector<Case> cases = {
        {100, 0, -1, false}, {105, 0, 1, true}, {105, -1, -1, false}, {100, 1, 1, true}, {105, 7, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.level) << " " << c.background);
        cv::Mat img(20, 30, CV_8U, cv::Scalar(c.level));
        img(cv::Rect(5, 5, 20, 10)).setTo(255);
        BandLaneDetectionImpl d;
        d.background_ = c.background;
        d.prepareData(img, roi(0, 0, 29, 19));
        EXPECT_EQ(d.background_, c.after);
        EXPECT_FLOAT_EQ(d.img_norm_(8, 8), c.inverted ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(d.img_norm_(0, 0), c.inverted ? 1.0f - c.level / 255.0f : c.level / 255.0f);
    }
}

TEST(BandLaneDetectionFramePreparation, MedianMat) {
    EXPECT_EQ(BandLaneDetectionImpl::medianMat((cv::Mat_<float>(1, 4) << 4, 1, 3, 2)), 3.0f);
    EXPECT_EQ(BandLaneDetectionImpl::medianMat((cv::Mat_<float>(1, 1) << 7.5f)), 7.5f);
    EXPECT_EQ(BandLaneDetectionImpl::medianMat(cv::Mat()), 0.0f);
    EXPECT_EQ(BandLaneDetectionImpl::medianMat(cv::Mat_<float>(0, 3)), 0.0f);
    EXPECT_EQ(BandLaneDetectionImpl::medianMat((cv::Mat_<float>(2, 3) << 9, 8, 7, 1, 2, 3)), 7.0f);

    // A sub-matrix that does not own contiguous rows gives what its clone gives, and its
    // median is the upper middle of its own values (checked by a full sort).
    cv::Mat big(50, 60, CV_32F);
    for (int r = 0; r < big.rows; ++r)
        for (int c = 0; c < big.cols; ++c) big.at<float>(r, c) = static_cast<float>((r * 37 + c * 101) % 997);
    const cv::Mat sub = big(cv::Rect(7, 3, 20, 11));
    ASSERT_FALSE(sub.isContinuous());
    std::vector<float> all;
    for (int r = 0; r < sub.rows; ++r)
        for (int c = 0; c < sub.cols; ++c) all.push_back(sub.at<float>(r, c));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(BandLaneDetectionImpl::medianMat(sub), BandLaneDetectionImpl::medianMat(sub.clone()));
    EXPECT_EQ(BandLaneDetectionImpl::medianMat(sub), all[all.size() / 2]);
}

TEST(BandLaneDetectionFramePreparation, ComputeMedian) {
    struct Case {
        std::vector<uchar> pixels;
        double expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 255, 255}, 255.0}, {{0, 0, 0, 255}, 0.0}, {{5}, 5.0}, {{1, 2, 3}, 2.0}, {{9, 9, 1, 200, 3}, 9.0},
    };
    for (const Case& c : cases) {
        const cv::Mat m(c.pixels, true);
        EXPECT_EQ(BandLaneDetectionImpl::computeMedian(m), c.expected) << ::testing::PrintToString(c.pixels);
    }
    EXPECT_EQ(BandLaneDetectionImpl::computeMedian(cv::Mat()), -1.0);
}

TEST(BandLaneDetectionFramePreparation, StretchImage) {
    // Ten values 0..90: low fraction 0.1 picks index (int)(0.1 x 10) + 1 = 2 (20); high
    // fraction 0.1 picks (int)((1 - 0.1f) x 10) - 1 = (int)8.9999998 - 1 = 7 (70).
    cv::Mat in = (cv::Mat_<float>(1, 10) << 0, 10, 20, 30, 40, 50, 60, 70, 80, 90);
    cv::Mat out;
    BandLaneDetectionImpl::stretchImage(in, out, 0.1f, 0.1f, 1.0f);
    ASSERT_EQ(out.type(), CV_32F);
    const std::vector<float> expected{0, 0, 0, 0.2f, 0.4f, 0.6f, 0.8f, 1, 1, 1};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(out.at<float>(0, i), expected[i], 1e-6) << i;

    BandLaneDetectionImpl::stretchImage(in, out, 0.1f, 0.1f, 2.0f);
    EXPECT_NEAR(out.at<float>(0, 5), 0.36f, 1e-6);

    // Out-of-range fractions and a flat image neither crash nor produce non-numbers.
    BandLaneDetectionImpl::stretchImage(in, out, 5.0f, -3.0f, 1.0f);
    EXPECT_TRUE(cv::checkRange(out));
    cv::Mat flat(3, 3, CV_32F, cv::Scalar(4));
    BandLaneDetectionImpl::stretchImage(flat, out, 0.1f, 0.1f, 1.0f);
    EXPECT_TRUE(cv::checkRange(out));
}

// Bit for bit on images without -0; with -0 among the pixels a minimum between +0 and -0
// may pick either, and only the sign of such zeros may differ.
TEST(BandLaneDetectionFramePreparation, ErosionOfAWindowIsTheWindowOfTheErosion) {
    cv::RNG rng(31);
    for (const bool negativeZeros : {false, true}) {
        SCOPED_TRACE(negativeZeros ? "with -0" : "without -0");
        cv::Mat m(61, 97, CV_32F);
        rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
        // Flat stretches, where neighbours tie.
        for (int k = 0; k < 900; ++k)
            m.at<float>(rng.uniform(0, m.rows), rng.uniform(0, m.cols)) =
                negativeZeros && rng.uniform(0, 2) ? -0.0f : (k % 3 == 0 ? 0.5f : 0.0f);
        const cv::Mat whole = BandLaneDetectionInternals::erodeLonePixels(m);
        // Corners, edges, one pixel, one column, the whole image and seeded windows inside.
        std::vector<cv::Rect> windows = {{0, 0, 97, 61}, {0, 0, 1, 1},   {96, 60, 1, 1}, {0, 0, 5, 61},
                                         {92, 0, 5, 61}, {40, 0, 1, 61}, {3, 59, 90, 2}, {10, 20, 30, 1}};
        for (int k = 0; k < 40; ++k) {
            const int x = rng.uniform(0, m.cols), y = rng.uniform(0, m.rows);
            windows.emplace_back(x, y, rng.uniform(1, m.cols - x + 1), rng.uniform(1, m.rows - y + 1));
        }
        for (const cv::Rect& w : windows) {
            const cv::Mat part = BandLaneDetectionInternals::erodeLonePixelsIn(m, w);
            if (negativeZeros) {
                ASSERT_EQ(part.size(), w.size());
                EXPECT_EQ(cv::norm(part, whole(w), cv::NORM_INF), 0.0) << w;
            } else {
                EXPECT_TRUE(sameBits(part, whole(w))) << w;
            }
        }
    }
}

// Lane finding reads |dy| of the smoothed frame and the falling x gradient from the
// prepared images; both are the bits of the direct computation.
TEST(BandLaneDetectionFramePreparation, PreparedGradientsGiveTheEdgeStrengthsOfTheFrame) {
    cv::RNG rng(44);
    for (const cv::Size& size : std::vector<cv::Size>{{90, 70}, {33, 129}, {257, 12}}) {
        SCOPED_TRACE(size);
        const cv::Mat img = seededImage(rng, size.width, size.height, 30);
        BandLaneDetectionImpl d;
        {
            testsupport::StdoutCapture quiet;
            d.prepareData(img, roi(1, 2, size.width - 2, size.height - 1));
        }
        ASSERT_TRUE(BandLaneDetectionInternals::gradientsPrepared(d));
        cv::Mat smooth, dy, sum;
        cv::GaussianBlur(d.normed_image_, smooth, cv::Size(5, 5), 5.0, 0.0, cv::BORDER_DEFAULT);
        cv::Sobel(smooth, dy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
        dy = cv::abs(dy);
        cv::add(d.grad_y_1, d.grad_y_2, sum);
        EXPECT_TRUE(sameBits(sum, dy));
        for (int k = 0; k < 20; ++k) {
            const int x = rng.uniform(0, d.grad_x_1.cols), y = rng.uniform(0, d.grad_x_1.rows);
            const cv::Rect w(x, y, rng.uniform(1, d.grad_x_1.cols - x + 1), rng.uniform(1, d.grad_x_1.rows - y + 1));
            cv::Mat negated;
            cv::subtract(cv::Scalar::all(0.0), d.grad_x_1(w), negated);
            EXPECT_TRUE(sameBits(negated, d.grad_x_2(w))) << w;
        }
        // A frame put in place of the prepared one is smoothed afresh.
        d.normed_image_ = d.normed_image_.clone();
        EXPECT_FALSE(BandLaneDetectionInternals::gradientsPrepared(d));
    }
}

// One pass for the two edge images gives OpenCV's max(gy, 0) and max(0 - gy, 0) to the
// bit; a gradient holding -0, where OpenCV's maximum may keep either zero, is reported
// (wherever the -0 lies: in the vector part of a row or its tail), for OpenCV's
// operations to be taken instead.
TEST(BandLaneDetectionFramePreparation, SplitOfTheVerticalGradientIsOpenCvsMaxima) {
    cv::RNG rng(77);
    for (const cv::Size& size : std::vector<cv::Size>{{1, 1}, {3, 5}, {17, 1}, {101, 37}, {640, 3}}) {
        for (const bool negativeZero : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size << (negativeZero ? " with -0" : ""));
            cv::Mat gy(size, CV_32F);
            rng.fill(gy, cv::RNG::UNIFORM, -2.0, 2.0);
            for (int k = 0; k < size.area() / 4; ++k) gy.at<float>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = 0.0f;
            if (negativeZero) gy.at<float>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = -0.0f;
            cv::Mat wantRising, wantFalling = gy.clone();
            BandLaneDetectionInternals::splitVerticalEdgesByOpenCv(wantFalling, wantRising);
            const cv::Mat byExpression = cv::Mat(cv::max(cv::Mat(-gy), 0.0));
            EXPECT_TRUE(sameBits(wantFalling, byExpression)) << "the in-place operations are those of the expression";

            cv::Mat falling = gy.clone(), rising;
            const bool done = BandLaneDetectionInternals::splitVerticalEdges(falling, rising);
            EXPECT_EQ(done, !negativeZero);
            if (done) {
                EXPECT_TRUE(sameBits(rising, wantRising));
                EXPECT_TRUE(sameBits(falling, wantFalling));
            }
        }
    }
}

// The band search keeps only the signed derivative and makes each lane's edges around
// the lane: a window of them is the window of the whole images (OpenCV's maxima of the
// derivative, eroded), to the bit where the derivative holds no -0 and to the value with
// -0 among its pixels.
TEST(BandLaneDetectionFramePreparation, EdgesOfAWindowAreTheWindowOfTheWholeEdgeImages) {
    cv::RNG rng(78);
    for (const cv::Size& size : std::vector<cv::Size>{{2, 2}, {9, 31}, {123, 45}}) {
        for (const bool negativeZeros : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size << (negativeZeros ? " with -0" : ""));
            cv::Mat smooth(size, CV_32F);
            rng.fill(smooth, cv::RNG::UNIFORM, 0.0, 1.0);
            smooth(cv::Rect(0, 0, size.width, size.height / 2)).setTo(0.25f);  // flat: zero derivatives
            cv::Mat dy;
            cv::Sobel(smooth, dy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
            if (negativeZeros)
                for (int k = 0; k < size.area() / 8 + 1; ++k)
                    dy.at<float>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = -0.0f;
            cv::Mat wholeRising;
            cv::Mat wholeFalling = dy.clone();
            BandLaneDetectionInternals::splitVerticalEdgesByOpenCv(wholeFalling, wholeRising);
            wholeRising = BandLaneDetectionInternals::erodeLonePixels(wholeRising);
            wholeFalling = BandLaneDetectionInternals::erodeLonePixels(wholeFalling);

            std::vector<cv::Rect> windows = {{0, 0, size.width, size.height}, {0, 0, 1, 1},
                                             {size.width - 1, size.height - 1, 1, 1}};
            for (int k = 0; k < 25; ++k) {
                const int x = rng.uniform(0, size.width), y = rng.uniform(0, size.height);
                windows.emplace_back(x, y, rng.uniform(1, size.width - x + 1), rng.uniform(1, size.height - y + 1));
            }
            for (const cv::Rect& w : windows) {
                cv::Mat rising, falling;
                BandLaneDetectionImpl::erodedVerticalEdgesIn(dy, w, rising, falling);
                ASSERT_EQ(rising.size(), w.size());
                ASSERT_EQ(falling.size(), w.size());
                if (negativeZeros) {
                    EXPECT_EQ(cv::norm(rising, wholeRising(w), cv::NORM_INF), 0.0) << w;
                    EXPECT_EQ(cv::norm(falling, wholeFalling(w), cv::NORM_INF), 0.0) << w;
                } else {
                    EXPECT_TRUE(sameBits(rising, wholeRising(w))) << w;
                    EXPECT_TRUE(sameBits(falling, wholeFalling(w))) << w;
                }
            }
        }
    }
}
