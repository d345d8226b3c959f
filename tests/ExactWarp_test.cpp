// A rectangle of the affine warp made alone, checked against the same rectangle of
// cv::warpAffine over the whole picture.

#include "ExactWarp.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

cv::Mat noise(cv::Size size, int type, uint64 seed) {
    cv::Mat m(size, type);
    cv::RNG rng(seed);
    const double top = CV_MAT_DEPTH(type) == CV_8U ? 256 : CV_MAT_DEPTH(type) == CV_16U ? 65536 : 1.0;
    rng.fill(m, cv::RNG::UNIFORM, 0, top);
    return m;
}

// Turns about a point, scaled, and one with shear, so that no position is a whole pixel by
// accident; a quarter turn, where every position is.
std::vector<cv::Mat> matrices(cv::Size size) {
    const cv::Point2f centre((size.width - 1) * 0.5f, (size.height - 1) * 0.5f);
    cv::Mat shear = (cv::Mat_<double>(2, 3) << 0.93, 0.21, 3.7, -0.17, 1.08, -2.3);
    return {cv::getRotationMatrix2D(centre, 10.0, 1.0), cv::getRotationMatrix2D(centre, -33.3, 0.8),
            cv::getRotationMatrix2D(centre, 90.0, 1.0), shear};
}

// The rectangles of the result: the whole, an inner one, one along the left and top edges,
// a single pixel and one along the right edge.
std::vector<cv::Rect> parts(cv::Size size) {
    return {cv::Rect(0, 0, size.width, size.height), cv::Rect(7, 5, 23, 17), cv::Rect(0, 0, 9, size.height),
            cv::Rect(size.width / 2, size.height / 2, 1, 1), cv::Rect(size.width - 6, 3, 6, 11)};
}

TEST(ExactWarp, EveryRectangleOfTheWholePictureIsTheWarpsOwn) {
    struct Case {
        int type;
        int interpolation;
        double fill;
    };
    const std::vector<Case> cases = {
        {CV_8UC1, cv::INTER_CUBIC, 0.0},     {CV_8UC1, cv::INTER_LINEAR, 255.0},  {CV_8UC3, cv::INTER_CUBIC, 40.0},
        {CV_16UC1, cv::INTER_CUBIC, 0.0},    {CV_16UC1, cv::INTER_CUBIC, 65535.0}, {CV_16UC3, cv::INTER_LINEAR, 9.0},
        {CV_16UC1, cv::INTER_LANCZOS4, 0.0}, {CV_32FC1, cv::INTER_CUBIC, 0.5},
    };
    const cv::Size size(53, 41);
    int checked = 0;
    for (const Case& c : cases) {
        const cv::Mat whole = noise(size, c.type, static_cast<uint64>(c.type * 10 + c.interpolation));
        for (const cv::Mat& forward : matrices(size)) {
            cv::Mat warped;
            // A result larger than the picture, so that rectangles reach beyond it on every side.
            const cv::Size out(size.width + 10, size.height + 6);
            cv::warpAffine(whole, warped, forward, out, c.interpolation, cv::BORDER_CONSTANT, cv::Scalar::all(c.fill));
            for (const cv::Rect& part : parts(out)) {
                const cv::Mat made = qxalgo::warpAffinePart(whole, {0, 0}, forward, part, c.interpolation, c.fill);
                ASSERT_EQ(made.size(), part.size());
                ASSERT_EQ(made.type(), c.type);
                EXPECT_EQ(cv::norm(made, warped(part), cv::NORM_INF), 0.0)
                    << "type " << c.type << " interpolation " << c.interpolation << " fill " << c.fill << " part "
                    << part << " matrix " << forward;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 8 * 4 * 5);
}

TEST(ExactWarp, ContentCutOutWithRoomOfFillIsWarpedAsInTheWholePicture) {
    // Content on a picture of fill, as a layer of the export holds it, warped from the content
    // alone, with 4 pixels of fill around it where the picture allows (16-bit pictures and a
    // fill other than 0 need that room), or from the content alone (8-bit, fill 0).
    struct Case {
        int type;
        double fill;
        int room;
        cv::Rect content;
    };
    const std::vector<Case> cases = {
        {CV_16UC1, 0.0, 4, cv::Rect(30, 22, 17, 9)},
        {CV_16UC1, 65535.0, 4, cv::Rect(0, 3, 12, 20)},  // at the picture's edge: no room there
        {CV_8UC3, 255.0, 4, cv::Rect(41, 30, 19, 14)},   // at the far corner
        {CV_8UC1, 0.0, 0, cv::Rect(25, 12, 14, 25)},
        {CV_8UC3, 0.0, 0, cv::Rect(5, 40, 30, 4)},
    };
    const cv::Size size(60, 44);
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/exact-warp";
    std::filesystem::create_directories(dir);
    int index = 0;
    for (const Case& c : cases) {
        cv::Mat whole(size, c.type, cv::Scalar::all(c.fill));
        noise(c.content.size(), c.type, static_cast<uint64>(index + 5)).copyTo(whole(c.content));
        const cv::Rect around =
            cv::Rect(c.content.x - c.room, c.content.y - c.room, c.content.width + 2 * c.room,
                     c.content.height + 2 * c.room) &
            cv::Rect(0, 0, size.width, size.height);
        const cv::Mat cut = whole(around).clone();
        for (const cv::Mat& forward : matrices(size)) {
            cv::Mat warped;
            cv::warpAffine(whole, warped, forward, size, cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                           cv::Scalar::all(c.fill));
            for (const cv::Rect& part : parts(size)) {
                const cv::Mat made =
                    qxalgo::warpAffinePart(cut, around.tl(), forward, part, cv::INTER_CUBIC, c.fill);
                EXPECT_EQ(cv::norm(made, warped(part), cv::NORM_INF), 0.0)
                    << "type " << c.type << " fill " << c.fill << " content " << c.content << " part " << part
                    << " matrix " << forward;
            }
        }
        cv::Mat shown;
        qxalgo::warpAffinePart(cut, around.tl(), matrices(size)[1], cv::Rect(0, 0, size.width, size.height),
                               cv::INTER_CUBIC, c.fill)
            .convertTo(shown, CV_8U, CV_MAT_DEPTH(c.type) == CV_16U ? 1.0 / 257.0 : 1.0);
        cv::imwrite(dir + "/content-" + std::to_string(index) + ".png", shown);
        ++index;
    }
}

}  // namespace
