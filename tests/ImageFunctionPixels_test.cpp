/*
 * Checks the pixel-level functions of Image_Function against OpenCV on seeded random images: Copy,
 * Fill, IsEqual, Sum, ProjectionProfile, Accumulate, IsBinary and single-pixel get and set. Each
 * check builds an Image from a cv::Mat through the fixtures and runs the library call. It then
 * compares the result with what OpenCV gives on the same mat, often through allBytes, so that row
 * padding and bytes around a target region count too. The last test expects each invalid call to
 * throw a given message and to leave every image and vector as it was.
 */
#include "image_function.h"

#include "ImageMatFixtures.h"
#include "ImagelibFixtures.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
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

// Expected exception texts; thrownText results are compared with them character for character, so
// a change of wording in the library must be copied here.
const char* const badParameters = "Bad input parameters in image function";
const char* const notGrey = "Bad input parameters in image function: gray-scaled image has more than 1 color channels";
const char* const colorCountsDiffer = "Color counts of images are different";
const char* const pointOutside = "Position of point [x, y] is out of image";

// cv::reduce sums in double (exact here), taken modulo 2^32 as the library's sums wrap.
std::vector<uint32_t> reduceModulo32(const cv::Mat& mat, int dimension) {
    // With reshape(1) each channel becomes its own column, so dimension 0 gives one sum per byte
    // column (width * channels entries for colour) and dimension 1 gives one sum per row over all
    // channels; a 2 x 2 three-channel mat yields 6 and 2 sums.
    cv::Mat sums;
    cv::reduce(mat.reshape(1), sums, dimension, cv::REDUCE_SUM, CV_64F);
    std::vector<uint32_t> out;
    for (int i = 0; i < static_cast<int>(sums.total()); ++i)
        out.push_back(static_cast<uint32_t>(static_cast<uint64_t>(sums.at<double>(i)) & 0xFFFFFFFFu));
    return out;
}

// Braces alone would also pick the one-point overload.
std::vector<uint32_t> points(std::initializer_list<uint32_t> values) { return std::vector<uint32_t>(values); }

// Reads only channel 0 of cv::sum, so it suits single-channel mats; the double sum is exact below
// 2^53 and is then cut to its low 32 bits.
uint32_t sumModulo32(const cv::Mat& mat) {
    return static_cast<uint32_t>(static_cast<uint64_t>(cv::sum(mat)[0]) & 0xFFFFFFFFu);
}

}  // namespace

// For every region case, with grey and 3-channel data, compares both Copy forms, region Fill and
// region and whole-image IsEqual with copyTo, setTo and compare.
TEST(ImageFunctionPixels, CopyFillAndEqualityMatchOpenCvOnSeededImages) {
    for (const RegionCase& c : testsupport::regionCases()) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(c.name() + " channels " + std::to_string(channels));
            const cv::Mat in = randomBytes(c.rows, c.cols, channels, c.seed);
            const Image image = imageFromMat(in, c.alignment);
            const cv::Rect& r = c.region;
            // base has 2 more rows and 3 more columns, filled with 77, so at, shifted 3 right and
            // 1 down, fits inside it.
            const cv::Mat base(c.rows + 2, c.cols + 3, CV_8UC(channels), cv::Scalar::all(77));
            const cv::Rect at(r.x + 3, r.y + 1, r.width, r.height);

            // Copy: the region forms against copyTo.
            EXPECT_TRUE(sameMats(matFromImage(Image_Function::Copy(image, r.x, r.y, r.width, r.height)), in(r)));
            Image out = imageFromMat(base, c.alignment);
            Image_Function::Copy(image, r.x, r.y, out, at.x, at.y, r.width, r.height);
            cv::Mat want = base.clone();
            in(r).copyTo(want(at));
            // allBytes compares whole buffers, so the bytes around the destination region must
            // keep their values.
            EXPECT_EQ(allBytes(out), allBytes(imageFromMat(want, c.alignment))) << "copy";

            // Fill: the region form against setTo.
            Image filled = imageFromMat(base, c.alignment);
            // setTo with Scalar::all sets every channel, so Fill is expected to write 201 into
            // each channel byte of the region.
            Image_Function::Fill(filled, at.x, at.y, at.width, at.height, 201);
            want = base.clone();
            want(at).setTo(cv::Scalar::all(201));
            EXPECT_EQ(allBytes(filled), allBytes(imageFromMat(want, c.alignment))) << "fill";

            // IsEqual against compare: equal copies, then one byte changed at the start,
            // the middle and the end of the region.
            cv::Mat other = base.clone();
            in(r).copyTo(other(at));
            EXPECT_TRUE(Image_Function::IsEqual(image, r.x, r.y, imageFromMat(other, c.alignment), at.x, at.y, r.width,
                                                r.height));
            // The copy built with alignment 1 may have different row padding from image, so
            // whole-image IsEqual is expected to compare pixels only.
            EXPECT_TRUE(Image_Function::IsEqual(image, imageFromMat(in, 1)));
            const cv::Point places[] = {cv::Point(0, 0), cv::Point(r.width / 2, r.height / 2),
                                        cv::Point(r.width - 1, r.height - 1)};
            for (const cv::Point& p : places) {
                cv::Mat changed = other.clone();
                // Flips the lowest bit of the last channel of pixel p; in a region of width or
                // height 1 the places may coincide, but each trial starts from a fresh clone.
                changed(at).at<uint8_t>(p.y, p.x * channels + channels - 1) ^= 1;
                cv::Mat differs;
                cv::compare(in(r), changed(at), differs, cv::CMP_NE);
                // Guards the setup: exactly one byte of the region must differ, or a false result
                // from IsEqual would prove nothing.
                ASSERT_EQ(cv::countNonZero(differs.reshape(1)), 1);
                EXPECT_FALSE(Image_Function::IsEqual(image, r.x, r.y, imageFromMat(changed, c.alignment), at.x, at.y,
                                                     r.width, r.height))
                    << "byte changed at " << p;
            }
        }
    }
}

TEST(ImageFunctionPixels, WholeImageCopyAndFill) {
    const Image source = imageFromMat(randomBytes(5, 7, 3, 1), 4);
    Image target(7, 5, 3, 1);
    Image_Function::Copy(source, target);
    // A deep copy: alignment, row size and padding come along.
    EXPECT_EQ(target.alignment(), 4);
    EXPECT_EQ(target.rowSize(), source.rowSize());
    EXPECT_EQ(allBytes(target), allBytes(source));

    // 3 rows of 5 bytes at alignment 4 take 8 bytes per row, 24 bytes in all, and Fill is expected
    // to set all 24 to 9.
    Image padded = imageFromMat(randomBytes(3, 5, 1, 2), 4);
    Image_Function::Fill(padded, 9);
    EXPECT_EQ(allBytes(padded), std::string(8 * 3, '\x09')) << "padding is filled too";
    // Fill on a default-constructed image must not throw and must leave it empty.
    Image empty;
    EXPECT_NO_THROW(Image_Function::Fill(empty, 9));
    EXPECT_TRUE(empty.empty());
}

// For every region case, compares Sum, the four ProjectionProfile forms and Accumulate with OpenCV
// sums on a grey and a colour mat of different seeds.
TEST(ImageFunctionPixels, SumsAndProfilesEqualOpenCv) {
    for (const RegionCase& c : testsupport::regionCases()) {
        SCOPED_TRACE(c.name());
        const cv::Mat grey = randomBytes(c.rows, c.cols, 1, c.seed);
        const cv::Mat colour = randomBytes(c.rows, c.cols, 3, c.seed + 1);
        const Image greyImage = imageFromMat(grey, c.alignment), colourImage = imageFromMat(colour, c.alignment);
        const cv::Rect& r = c.region;

        EXPECT_EQ(Image_Function::Sum(greyImage), sumModulo32(grey));
        EXPECT_EQ(Image_Function::Sum(greyImage, r.x, r.y, r.width, r.height), sumModulo32(grey(r)));

        for (const cv::Mat* m : {&grey, &colour}) {
            const Image& image = m == &grey ? greyImage : colourImage;
            // true must give the per-column profile and false the per-row one; for colour the
            // column profile has an entry per channel byte.
            EXPECT_EQ(Image_Function::ProjectionProfile(image, true), reduceModulo32(*m, 0)) << "columns";
            EXPECT_EQ(Image_Function::ProjectionProfile(image, false), reduceModulo32(*m, 1)) << "rows";
            EXPECT_EQ(Image_Function::ProjectionProfile(image, r.x, r.y, r.width, r.height, true),
                      reduceModulo32((*m)(r), 0));
            // given starts with 3 entries of 7, but the expected result has one entry per region
            // row and no trace of the 7s, so this form must resize and overwrite.
            std::vector<uint32_t> given(3, 7u);
            Image_Function::ProjectionProfile(image, r.x, r.y, r.width, r.height, false, given);
            EXPECT_EQ(given, reduceModulo32((*m)(r), 1)) << "a given vector is resized and cleared";
        }

        // Accumulate adds byte k of the region to entry k, on top of what is there.
        for (const cv::Mat* m : {&grey, &colour}) {
            const Image& image = m == &grey ? greyImage : colourImage;
            const cv::Mat region = (*m)(r).clone();
            // One entry per byte of the region; the clone is continuous, so region.data[k] is byte
            // k in row order with channels interleaved.
            std::vector<uint32_t> sums(region.total() * region.channels());
            for (size_t k = 0; k < sums.size(); ++k) sums[k] = static_cast<uint32_t>(k * 1000003u);
            std::vector<uint32_t> want = sums;
            for (size_t k = 0; k < want.size(); ++k) want[k] += 2u * region.data[k];
            // Calling twice must add each byte twice on top of the non-zero start values, which an
            // overwriting Accumulate could not produce.
            Image_Function::Accumulate(image, r.x, r.y, r.width, r.height, sums);
            Image_Function::Accumulate(image, r.x, r.y, r.width, r.height, sums);
            EXPECT_EQ(sums, want);
        }
    }
}

TEST(ImageFunctionPixels, SumsWrapModulo2To32) {
    // 4200 x 4100 pixels of 255 sum to 4 391 100 000, past 2^32.
    const cv::Mat bright(4100, 4200, CV_8UC1, cv::Scalar(255));
    const Image image = imageFromMat(bright);
    // 4 391 100 000 - 4 294 967 296 = 96 132 704, the value after one wrap.
    EXPECT_EQ(Image_Function::Sum(image), static_cast<uint32_t>(4391100000ull - 4294967296ull));
    EXPECT_EQ(Image_Function::Sum(image), sumModulo32(bright));

    // One row of 17 000 000 bytes of 255, and the same as one column.
    const int length = 17000000;
    // 255 * 17 000 000 = 4 335 000 000, minus 4 294 967 296 leaves 40 032 704, so the row and
    // column profiles must wrap once.
    const uint32_t wrapped = static_cast<uint32_t>(255ull * length - 4294967296ull);
    const Image row = imageFromMat(cv::Mat(1, length, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(Image_Function::ProjectionProfile(row, false), std::vector<uint32_t>{wrapped});
    const Image column = imageFromMat(cv::Mat(length, 1, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(Image_Function::ProjectionProfile(column, true), std::vector<uint32_t>{wrapped});

    // 0xFFFFFFF0 is 4 294 967 280; adding 20 gives 4 294 967 300, which wraps to 4 in every entry.
    std::vector<uint32_t> sums(4, 0xFFFFFFF0u);
    Image_Function::Accumulate(imageFromMat(cv::Mat(2, 2, CV_8UC1, cv::Scalar(20))), sums);
    EXPECT_EQ(sums, std::vector<uint32_t>(4, 4u));
}

TEST(ImageFunctionPixels, IsBinaryCountsDistinctValues) {
    struct Case {
        std::vector<uint8_t> values;
        bool binary;
    };
    // IsBinary must be true for one or two distinct values whatever they are, such as 7 and 9 or
    // only 42, and false once a third value appears.
    const Case cases[] = {
        {{0, 255, 0, 255, 255, 0}, true}, {{7, 9, 9, 7, 7, 7}, true},  {{42, 42, 42, 42, 42, 42}, true},
        {{0, 1, 2, 0, 1, 2}, false},      {{0, 255, 0, 255, 128, 0}, false},
    };
    for (const Case& c : cases) {
        cv::Mat mat(2, 3, CV_8UC1);
        std::copy(c.values.begin(), c.values.end(), mat.begin<uint8_t>());
        EXPECT_EQ(Image_Function::IsBinary(imageFromMat(mat, 4)), c.binary) << cv::format(mat, cv::Formatter::FMT_C);
    }
    // The region form sees its region only.
    const cv::Mat mixed = (cv::Mat_<uint8_t>(2, 4) << 0, 255, 0, 3, 255, 0, 255, 4);
    EXPECT_TRUE(Image_Function::IsBinary(imageFromMat(mixed), 0, 0, 3, 2));
    EXPECT_FALSE(Image_Function::IsBinary(imageFromMat(mixed), 0, 0, 4, 2));
}

TEST(ImageFunctionPixels, SinglePixels) {
    const cv::Mat mat = randomBytes(4, 6, 1, 9);
    Image image = imageFromMat(mat, 4);
    // GetPixel takes x then y, while Mat::at takes row then column, so (5, 3) is the last pixel of
    // this 4 x 6 image.
    EXPECT_EQ(Image_Function::GetPixel(image, 5, 3), mat.at<uint8_t>(3, 5));
    EXPECT_EQ(Image_Function::GetPixel(image, 0, 0), mat.at<uint8_t>(0, 0));
    Image_Function::SetPixel(image, 5, 3, 17);
    EXPECT_EQ(Image_Function::GetPixel(image, 5, 3), 17);

    // The first vector holds x and the second y, giving the points (0, 0), (2, 1) and (5, 3).
    Image_Function::SetPixel(image, std::vector<uint32_t>{0, 2, 5}, std::vector<uint32_t>{0, 1, 3}, 99);
    cv::Mat want = mat.clone();
    want.at<uint8_t>(0, 0) = want.at<uint8_t>(1, 2) = want.at<uint8_t>(3, 5) = 99;
    EXPECT_TRUE(sameMats(matFromImage(image), want));
}

TEST(ImageFunctionPixels, FailuresLeaveTheImagesUntouched) {
    Image image = imageFromMat(randomBytes(4, 6, 1, 3), 4);
    Image colour = imageFromMat(randomBytes(4, 6, 3, 4));
    Image other = imageFromMat(randomBytes(5, 6, 1, 5));
    const std::string before[] = {allBytes(image), allBytes(colour), allBytes(other)};
    std::vector<uint32_t> sums(24, 1u);
    const std::vector<uint32_t> sumsBefore = sums;

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    // The image is 6 wide and 4 high; x 6, y 4, a fill to 5 + 2, a sum over rows 1 to 4 and a
    // profile from 1 + 6 each pass a border by one. The 24 sums match the colour image's 24 pixels
    // but not its 72 bytes nor a 6 x 3 region's 18. In the point-list cases the bad point follows
    // valid ones, so all points must be checked before any is written.
    const Case cases[] = {
        {"get past the right border", [&] { Image_Function::GetPixel(image, 6, 0); }, pointOutside},
        {"get past the bottom", [&] { Image_Function::GetPixel(image, 0, 4); }, pointOutside},
        {"get on a colour image", [&] { Image_Function::GetPixel(colour, 0, 0); }, pointOutside},
        {"get on an empty image", [&] { Image_Function::GetPixel(Image(), 0, 0); }, pointOutside},
        {"set past the border", [&] { Image_Function::SetPixel(image, 0xFFFFFFFFu, 0, 1); }, pointOutside},
        {"set on a colour image", [&] { Image_Function::SetPixel(colour, 1, 1, 1); }, pointOutside},
        {"coordinate lists of lengths 2 and 3",
         [&] { Image_Function::SetPixel(image, points({1, 2}), points({1, 2, 3}), 1); }, badParameters},
        {"empty coordinate lists", [&] { Image_Function::SetPixel(image, points({}), points({}), 1); }, badParameters},
        {"coordinate lists on a colour image", [&] { Image_Function::SetPixel(colour, points({1}), points({1}), 1); },
         badParameters},
        {"third point outside: nothing is written",
         [&] { Image_Function::SetPixel(image, points({0, 1, 6}), points({0, 1, 1}), 1); }, pointOutside},
        {"last point outside below: nothing is written",
         [&] { Image_Function::SetPixel(image, points({5, 0, 3, 2}), points({3, 0, 1, 4}), 1); }, pointOutside},
        {"copy between sizes", [&] { Image_Function::Copy(image, other); }, badParameters},
        {"copy grey into colour", [&] { Image_Function::Copy(image, 0, 0, colour, 0, 0, 2, 2); }, colorCountsDiffer},
        {"fill past the border", [&] { Image_Function::Fill(image, 5, 0, 2, 1, 3); }, badParameters},
        {"fill an empty region", [&] { Image_Function::Fill(image, 0, 0, 0, 1, 3); }, badParameters},
        {"sum of a colour image", [&] { Image_Function::Sum(colour); }, notGrey},
        {"sum past the border", [&] { Image_Function::Sum(image, 0, 1, 6, 4); }, badParameters},
        {"sum of an empty image", [&] { Image_Function::Sum(Image()); }, badParameters},
        {"accumulate into a short vector",
         [&] { Image_Function::Accumulate(image, 0, 0, 6, 3, sums); },
         "Array size is not equal to image ROI (width * height) size"},
        {"accumulate a colour image into one entry per pixel", [&] { Image_Function::Accumulate(colour, sums); },
         "Array size is not equal to image ROI (width * height) size"},
        {"projection past the border", [&] { Image_Function::ProjectionProfile(image, 1, 0, 6, 4, true); },
         badParameters},
        {"equality of sizes", [&] { Image_Function::IsEqual(image, other); }, badParameters},
        {"equality of grey and colour", [&] { Image_Function::IsEqual(image, 0, 0, colour, 0, 0, 2, 2); },
         colorCountsDiffer},
        {"binary test of a colour image", [&] { Image_Function::IsBinary(colour); }, notGrey},
        {"binary test past the border", [&] { Image_Function::IsBinary(image, 0, 0, 7, 1); }, badParameters},
    };
    // Besides the exact message, each case must leave all three images, padding included, and the
    // sums vector as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText(c.call), c.text);
        EXPECT_EQ(allBytes(image), before[0]);
        EXPECT_EQ(allBytes(colour), before[1]);
        EXPECT_EQ(allBytes(other), before[2]);
        EXPECT_EQ(sums, sumsBefore);
    }
}
