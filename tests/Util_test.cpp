/*
 * Checks the utility helpers against exact expected outputs: the sorted listing of channel image
 * files, the texts for image modes and channel types, the stdout printers for detection
 * structures, the readers of application and channel XML metadata, the median helpers and elapsed
 * processor time. Listing and XML tests build their inputs in a fresh TempDir per test, and
 * printer tests capture stdout, so spacing and line ends must match byte for byte. The median
 * tests run every case through all of the library's median entry points, so a change to the shared
 * body shows up in each of them.
 */
#include "Util.h"

#include "AutoFrame.h"
#include "BandLaneDetectionImpl.h"
#include "RuvezAnalysis.h"

#include "TestSupport.h"
#include "ScopedState.h"
#include "UnprivilegedChild.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::kCannotTestHere;
using testsupport::runUnprivileged;

namespace {

// Writes one byte so the path exists as a regular file; the content is never read back.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Takes out by value so a test can seed earlier entries and see whether the call appends to them
// or replaces them; prefix and extension are fixed to "ch" and ".tif".
std::vector<std::string> listing(const std::string& dir, std::vector<std::string> out = {}) {
    util::getSortedFileNamesWithPrefix(dir, "ch", ".tif", out);
    return out;
}

}  // namespace

// ---------- listing ----------

TEST(Listing, KeepsOnlyRegularChTifFilesSortedByteWise) {
    TempDir dir;
    // Each extra name breaks one rule (extension case, prefix case, longer extension, prefix not
    // at the start, trailing suffix), so only exact-case names starting with "ch" and ending in
    // ".tif" may appear.
    for (const char* name : {"ch1.tif", "ch0.tif", "ch10.tif", "ch2.tif", "ch0.TIF", "CH2.tif", "ch3.tiff",
                             "notes.txt", "xch5.tif", "ch7.tif.bak"})
        touch(dir.file(name));
    // A folder whose name matches the pattern must still be left out: only regular files count.
    fs::create_directory(dir.file("ch4.tif"));
    // The order is plain string order, so "ch10.tif" comes before "ch2.tif" because '1' < '2' in
    // the third character.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"ch0.tif", "ch1.tif", "ch10.tif", "ch2.tif"}));
}

TEST(Listing, ElevenChannelsComeInTextOrder) {
    TempDir dir;
    // Files are created in reverse so the expected order cannot come from creation order.
    for (int i = 10; i >= 0; --i) touch(dir.file("ch" + std::to_string(i) + ".tif"));
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"ch0.tif", "ch1.tif", "ch10.tif", "ch2.tif", "ch3.tif",
                                                             "ch4.tif", "ch5.tif", "ch6.tif", "ch7.tif", "ch8.tif",
                                                             "ch9.tif"}));
}

TEST(Listing, FollowsLinksToFilesButNotToFoldersOrNowhere) {
    TempDir dir;
    touch(dir.file("data.bin"));
    fs::create_directory(dir.file("sub"));
    fs::create_symlink(dir.file("data.bin"), dir.file("ch0.tif"));
    fs::create_symlink(dir.file("sub"), dir.file("ch1.tif"));
    fs::create_symlink(dir.file("missing"), dir.file("ch2.tif"));
    // A link counts only when it ends at a regular file; links to a folder or to nothing are
    // dropped without an error.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"ch0.tif"}));
}

TEST(Listing, MissingFolderOrAFileLeavesTheOutputAsItWas) {
    TempDir dir;
    touch(dir.file("ch0.tif"));
    const std::vector<std::string> before{"keep", "these"};
    // Neither an absent folder nor a path that names a file may throw, and both leave the seeded
    // entries untouched.
    EXPECT_EQ(listing(dir.file("absent"), before), before);
    EXPECT_EQ(listing(dir.file("ch0.tif"), before), before);
}

TEST(Listing, AppendsAfterEarlierEntries) {
    TempDir dir;
    touch(dir.file("ch1.tif"));
    touch(dir.file("ch0.tif"));
    // Seeded entries keep their place and their unsorted order; only the newly found names are
    // sorted, after them.
    EXPECT_EQ(listing(dir.path(), {"zz", "aa"}), (std::vector<std::string>{"zz", "aa", "ch0.tif", "ch1.tif"}));
}

TEST(Listing, EmptyPrefixMatchesEveryNameAndExtensionIsExact) {
    TempDir dir;
    for (const char* name : {"b.tif", "a.tif", "c.TIF", "d.png"}) touch(dir.file(name));
    std::vector<std::string> out;
    // An empty prefix accepts every name, while the extension match is case-sensitive: ".tif"
    // skips c.TIF and ".TIF" finds only it.
    util::getSortedFileNamesWithPrefix(dir.path(), "", ".tif", out);
    EXPECT_EQ(out, (std::vector<std::string>{"a.tif", "b.tif"}));
    out.clear();
    util::getSortedFileNamesWithPrefix(dir.path(), "", ".TIF", out);
    EXPECT_EQ(out, (std::vector<std::string>{"c.TIF"}));
}

TEST(Listing, RelativeFolderIsTakenFromTheWorkingDirectory) {
    TempDir dir;
    fs::create_directory(dir.file("capture"));
    touch(dir.file("capture/ch0.tif"));
    std::vector<std::string> got;
    {
        // The working directory is changed only for this block; the result is checked after it is
        // restored.
        testsupport::ScopedWorkingDirectory inCapture(dir.path());
        got = listing("capture");
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ch0.tif"}));
}

TEST(Listing, AnEmptyFolderNameListsNothingEvenWhereTheWorkingDirectoryHasChannels) {
    TempDir dir;
    touch(dir.file("ch0.tif"));
    touch(dir.file("ch1.tif"));
    std::vector<std::string> got{"kept"};
    std::vector<std::string> dot;
    {
        testsupport::ScopedWorkingDirectory inCapture(dir.path());
        // An empty folder name is not taken as the working directory: nothing is appended.
        util::getSortedFileNamesWithPrefix("", "ch", ".tif", got);
        dot = listing(".");
    }
    EXPECT_EQ(got, (std::vector<std::string>{"kept"}));
    // The same folder named as "." is listed.
    EXPECT_EQ(dot, (std::vector<std::string>{"ch0.tif", "ch1.tif"}));
}

TEST(Listing, FolderThatMayNotBeReadRaisesFilesystemError) {
    // Run in a child without privileges: root reads every folder whatever its mode.
    TempDir dir;
    // The parent stays searchable by others so the unprivileged child can reach "locked".
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(dir.file("locked"));
    touch(dir.file("locked/ch0.tif"));
    // Write and search but no read on "locked": listing it needs read permission, which a non-root
    // process now lacks.
    fs::permissions(dir.file("locked"), fs::perms::owner_write | fs::perms::owner_exec);
    int code = -1;
    ASSERT_NO_FATAL_FAILURE(runUnprivileged(
        [&] {
            if (access(dir.file("locked").c_str(), R_OK) == 0) return kCannotTestHere;  // still readable
            // The child reports by code: 0 for the expected Boost filesystem error, 2 for any
            // other exception, 1 when the listing returned normally.
            try {
                listing(dir.file("locked"));
            } catch (const boost::filesystem::filesystem_error&) {
                return 0;
            } catch (...) {
                return 2;
            }
            return 1;
        },
        code));
    if (code == kCannotTestHere) GTEST_SKIP() << "cannot drop the privileges that read every folder";
    EXPECT_EQ(code, 0) << "1: no error raised, 2: another error";
}

// ---------- name texts ----------

TEST(NameTexts, ImageModes) {
    // Raw integers cover the named values, the gaps between them (7, 9), values past the end and a
    // negative one; all outside the named set must give the out-of-range text.
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "ImageMode_Chemi"},      {1, "ImageMode_Fluo"},     {2, "ImageMode_Vis"},
                 {3, "ImageMode_UV"},         {4, "ImageMode_Protein"},  {5, "ImageMode_Universal"},
                 {6, "ImageMOde_Other"},      {7, "ImageMode Out of range"}, {9, "ImageMode Out of range"},
                 {10, "ImageMode_UV_WHITE"},  {11, "ImageMode Out of range"}, {-1, "ImageMode Out of range"}};
    // The cast lets the test pass integers that name no enumerator.
    for (const auto& c : cases) EXPECT_EQ(util::imageMode2String(static_cast<qxalgo::ImageMode>(c.value)), c.text) << c.value;
}

TEST(NameTexts, ChannelTypes) {
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "ChType_Live"},    {1, "ChType_Membrane"}, {2, "ChType_Chemi"},
                 {3, "ChType_Fluo"},    {4, "ChType_NA"},       {5, "ChType_Protein"},
                 {6, "ChType_Vis"},     {7, "ChannelType Out of range"}, {-1, "ChannelType Out of range"},
                 {1000, "ChannelType Out of range"}};
    // Values below zero, just past the last name and far past it all give the same out-of-range
    // text.
    for (const auto& c : cases)
        EXPECT_EQ(util::channelType2String(static_cast<qxalgo::ChannelType>(c.value)), c.text) << c.value;
}

// ---------- printers ----------

TEST(Printers, LaneLineHasX1X2Y1Y2InFourPlaces) {
    // Distinct values in every field show whether the printer swaps them: the line prints x1, x2,
    // y1, y2 in that order.
    qxalgo::BandLaneDetection::Lane2D lane;
    lane.x1 = 5;
    lane.y1 = 6;
    lane.x2 = 7;
    lane.y2 = 8;
    lane.width = 20;
    lane.update_flag = true;
    StdoutCapture out;
    util::printLane2D(lane);
    // Coordinates are right-aligned in four places; width and the flag are printed without
    // padding, the flag as 1 or 0.
    EXPECT_EQ(out.text(), "====Lane2D====\nx1:   5, x2:   7, y1:   6, y2:   8, width: 20, upadte_flag: 1\n");
}

TEST(Printers, TheLaneWriterWritesTheSameBytesWithOrWithoutAFlushPerLine) {
    // Wide and negative coordinates overflow the four places; a lane without update is 0.
    qxalgo::BandLaneDetection::Lane2D lane;
    lane.x1 = -12345;
    lane.y1 = 0;
    lane.x2 = 123456;
    lane.y2 = 42;
    lane.width = -1;
    lane.update_flag = false;
    // -12345 and 123456 take six characters, more than the four places, and are printed whole
    // rather than cut.
    const std::string want = "====Lane2D====\nx1:-12345, x2:123456, y1:   0, y2:  42, width: -1, upadte_flag: 0\n";
    // writeLane2D must give the same text whether or not it flushes after each line.
    for (bool flush : {true, false}) {
        std::ostringstream text;
        util::writeLane2D(text, lane, flush);
        EXPECT_EQ(text.str(), want) << flush;
    }
    StdoutCapture out;
    // printLane2D must print to stdout exactly what writeLane2D writes to a stream.
    util::printLane2D(lane);
    EXPECT_EQ(out.text(), want);
}

TEST(Printers, BandRoiAndBandLane) {
    qxalgo::BandLaneDetection::Band2D band;
    band.channel = 2;
    band.x1 = 10;
    band.y1 = 20;
    band.x2 = 12345;
    band.y2 = -3;
    // The expected "x1: 1, x2: 3, y1: 2, y2: 4" shows the ROI fields are initialised in the order
    // x1, y1, x2, y2.
    qxalgo::BandLaneDetection::ROI roi{1, 2, 3, 4};
    // Only lane.x1 and width are set; the other lane fields print as 0.
    qxalgo::BandLaneDetection::BandLane2D bl;
    bl.lane.x1 = 1;
    bl.lane.width = 9;
    bl.bands = {band, band};
    StdoutCapture out;
    util::printBand2D(band);
    util::printROI(roi);
    util::printBandLane2D(bl);
    const std::string bandText = "====Band2D====\nchannel: 2, x1:  10, x2:12345, y1:  20, y2:  -3\n";
    // printBandLane2D prints its own header, then the lane block, then one Band2D block per band
    // in order.
    EXPECT_EQ(out.text(), bandText + "====ROI====\nx1:   1, x2:   3, y1:   2, y2:   4\n" +
                              "====BandLane2D====\n====Lane2D====\n"
                              "x1:   1, x2:   0, y1:   0, y2:   0, width: 9, upadte_flag: 0\n" +
                              bandText + bandText);
}

TEST(Printers, ImageParaBlock) {
    // img_invert and img_flip_h are not set and print as 0.
    qxalgo::BandLaneDetection::ImagePara p;
    p.img_max = 4000;
    p.img_min = 12;
    p.img_gamma = 1.5f;
    p.img_angle = -2.25;
    p.img_flip_v = true;
    p.channelType = qxalgo::ChType_Protein;
    p.backgroundInverted = 1;
    StdoutCapture out;
    util::printImagePara(p);
    // The channel type is printed as the same name channelType2String gives.
    EXPECT_EQ(out.text(),
              "====ImageParam====\nimg_max: 4000\nimg_min: 12\nimg_gamma: 1.5\nimg_angle: -2.25\n"
              "img_invert: 0\nimg_flip_h: 0\nimg_flip_v: 1\nchannelType: ChType_Protein\nbackgroundInverted: 1\n");
}

// ---------- XML metadata ----------

namespace {

// Each call overwrites the file of that name, so a loop can reuse one path for every case.
std::string writeXml(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path) << text;
    return path;
}

// A sibling element sits beside ApplicationMode so the reader has to pick its node by path.
std::string applicationXml(const std::string& mode) {
    return "<?xml version=\"1.0\"?>\n<ApplicationMetadata><ApplicationDetails><ApplicationMode>" + mode +
           "</ApplicationMode><Other>1</Other></ApplicationDetails></ApplicationMetadata>\n";
}

std::string channelXml(const std::string& type) {
    return "<?xml version=\"1.0\"?>\n<ImageMetaData><ImageDetails><ApplicationType>" + type +
           "</ApplicationType></ImageDetails></ImageMetaData>\n";
}

}  // namespace

// Only the exact upper-case keywords are recognised; lower case, an unknown word and an empty text
// all give ImageMode_Chemi.
TEST(MetadataXml, ApplicationModeKeywords) {
    TempDir dir;
    const struct {
        const char* text;
        qxalgo::ImageMode mode;
    } cases[] = {{"CHEMI", qxalgo::ImageMode_Chemi},       {"FLUORO", qxalgo::ImageMode_Fluo},
                 {"NUCLEIC_ACID", qxalgo::ImageMode_UV},   {"PROTEIN", qxalgo::ImageMode_Protein},
                 {"UNIVERSAL", qxalgo::ImageMode_Universal}, {"chemi", qxalgo::ImageMode_Chemi},
                 {"fluoro", qxalgo::ImageMode_Chemi},      {"VIS", qxalgo::ImageMode_Chemi},
                 {"", qxalgo::ImageMode_Chemi}};
    for (const auto& c : cases) {
        std::string path = writeXml(dir, "app.xml", applicationXml(c.text));
        EXPECT_EQ(util::readApplicationXML(path), c.mode) << c.text;
    }
}

// Only the keyword decides channelType; every other field must keep its default whatever the
// keyword.
TEST(MetadataXml, ChannelTypeKeywordsOnDefaultParameters) {
    TempDir dir;
    const struct {
        const char* text;
        qxalgo::ChannelType type;
    } cases[] = {{"Membrane", qxalgo::ChType_Membrane}, {"Chemi", qxalgo::ChType_Chemi},
                 {"Fluoro", qxalgo::ChType_Fluo},       {"Nucleic Acid", qxalgo::ChType_NA},
                 {"Protein", qxalgo::ChType_Protein},   {"protein", qxalgo::ChType_Live},
                 {"Vis", qxalgo::ChType_Live},          {"", qxalgo::ChType_Live}};
    for (const auto& c : cases) {
        std::string path = writeXml(dir, "ch.xml", channelXml(c.text));
        const qxalgo::BandLaneDetection::ImagePara p = util::readChXML(path);
        EXPECT_EQ(p.channelType, c.type) << c.text;
        EXPECT_EQ(p.img_min, 0);
        EXPECT_EQ(p.img_max, 65535);
        EXPECT_EQ(p.img_gamma, 1.0f);
        EXPECT_EQ(p.img_angle, 0.0);
        EXPECT_FALSE(p.img_invert);
        EXPECT_FALSE(p.img_flip_h);
        EXPECT_FALSE(p.img_flip_v);
        EXPECT_EQ(p.backgroundInverted, 0);
    }
}

// A missing node raises ptree_bad_path, while malformed XML and an absent file raise
// xml_parser_error, for both readers.
TEST(MetadataXml, MissingNodeUnreadableOrBrokenFileRaiseBoostErrors) {
    TempDir dir;
    std::string noNode = writeXml(dir, "a.xml", "<ApplicationMetadata><X>1</X></ApplicationMetadata>");
    std::string noChNode = writeXml(dir, "b.xml", "<ImageMetaData><ImageDetails/></ImageMetaData>");
    std::string broken = writeXml(dir, "c.xml", "<ApplicationMetadata><ApplicationDetails>");
    std::string missing = dir.file("absent.xml");
    EXPECT_THROW(util::readApplicationXML(noNode), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(util::readChXML(noChNode), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(util::readApplicationXML(broken), boost::property_tree::xml_parser_error);
    EXPECT_THROW(util::readApplicationXML(missing), boost::property_tree::xml_parser_error);
    EXPECT_THROW(util::readChXML(missing), boost::property_tree::xml_parser_error);
}

// ---- medians: one body behind the detector's, the rolling ball's and frame detection's ----

namespace {

// Every median entry point of the library, and the one body they share.
std::vector<float> floatMedians(const cv::Mat& m) {
    // Three float entry points per call, so each case checks all three against the same expected
    // value.
    return {util::medianOfValues(m), qxalgo::BandLaneDetectionImpl::medianMat(m), RuvezAnalysis::medianMat(m)};
}
std::vector<double> greyMedians(const cv::Mat& m) {
    // The three grey-level entry points, checked the same way.
    return {util::histogramMedian(m), qxalgo::BandLaneDetectionImpl::computeMedian(m), qxalgo::computeMedian(m)};
}

}  // namespace

TEST(Medians, ValuesTakeTheUpperMiddleValueOfEveryEntryPoint) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        cv::Mat m;
        float want;
    };
    // A 6x6 matrix of 100 with a 3x2 block of 1 and one -5 inside it: the block's values sort to
    // -5, 1, 1, 1, 1, 1, whose upper middle (index 3) is 1. The view is not contiguous, so reading
    // past a row's end would bring in 100s.
    cv::Mat big(6, 6, CV_32F, cv::Scalar(100));
    big(cv::Rect(1, 1, 3, 2)) = cv::Scalar(1);
    big.at<float>(2, 3) = -5;
    // The median is the element at index size/2 after sorting: "even" sorts to 1, 2, 3, 4 and
    // gives 3; "16-bit" sorts to 2, 7, 300, 65535 and gives 300; with NaN last, 5, NaN, 1, 3 sorts
    // to 1, 3, 5, NaN and gives 5. Empty input gives 0.
    const Case cases[] = {
        {"even", (cv::Mat_<float>(1, 4) << 4, 1, 3, 2), 3.0f},
        {"odd column", (cv::Mat_<float>(3, 1) << 9, -2, 4), 4.0f},
        {"one", (cv::Mat_<float>(1, 1) << 7.5f), 7.5f},
        {"empty", cv::Mat(), 0.0f},
        {"no rows", cv::Mat(0, 4, CV_32F), 0.0f},
        {"view of a larger matrix", big(cv::Rect(1, 1, 3, 2)), 1.0f},
        {"16-bit", (cv::Mat_<unsigned short>(2, 2) << 65535, 2, 7, 300), 300.0f},
        // Not-a-number orders after every number.
        {"one nan", (cv::Mat_<float>(1, 3) << nan, 1, 2), 2.0f},
        {"nan and an even count", (cv::Mat_<float>(1, 4) << 5, nan, 1, 3), 5.0f},
        {"half nan", (cv::Mat_<float>(1, 4) << nan, 1, nan, 2), nan},
    };
    for (const Case& c : cases)
        for (const float got : floatMedians(c.m)) {
            // NaN never equals itself, so a NaN expectation is checked with isnan.
            if (std::isnan(c.want))
                EXPECT_TRUE(std::isnan(got)) << c.name;
            else
                EXPECT_EQ(got, c.want) << c.name;
        }
}

TEST(Medians, ValuesAgreeWithSortingOnRandomBoxes) {
    // A fixed seed keeps the boxes the same on each run; rows 3..7 and columns 2..8 give both odd
    // and even counts, all compared against sorted[size / 2].
    cv::RNG rng(7);
    for (int k = 0; k < 20; ++k) {
        cv::Mat m(3 + k % 5, 2 + k % 7, CV_32F);
        rng.fill(m, cv::RNG::UNIFORM, -1000.0, 1000.0);
        std::vector<float> sorted(m.begin<float>(), m.end<float>());
        std::sort(sorted.begin(), sorted.end());
        for (const float got : floatMedians(m)) EXPECT_EQ(got, sorted[sorted.size() / 2]) << k;
    }
}

TEST(Medians, GreyLevelsByHistogramOfEveryEntryPoint) {
    struct Case {
        const char* name;
        cv::Mat m;
        double want;
    };
    // The upper-middle rule holds here too: 0, 0, 255, 255 gives 255 and 0, 0, 0, 255 gives 0. The
    // 16-bit cases show the histogram spans levels 0 to 255 only: with 10, 400, 500 the middle
    // value lies above it and the answer is -1, as for an empty matrix; with 10, 20, 500 it is 20.
    const Case cases[] = {
        {"two and two", (cv::Mat_<uchar>(1, 4) << 0, 0, 255, 255), 255.0},
        {"three and one", (cv::Mat_<uchar>(1, 4) << 0, 0, 0, 255), 0.0},
        {"odd", (cv::Mat_<uchar>(1, 5) << 5, 1, 4, 2, 3), 3.0},
        {"empty", cv::Mat(), -1.0},
        {"16-bit mostly above 255", (cv::Mat_<unsigned short>(1, 3) << 10, 400, 500), -1.0},
        {"16-bit mostly below 256", (cv::Mat_<unsigned short>(1, 3) << 10, 20, 500), 20.0},
    };
    for (const Case& c : cases)
        for (const double got : greyMedians(c.m)) EXPECT_EQ(got, c.want) << c.name;
}

// ---- elapsed processor time ----

TEST(ElapsedTime, ASecondOfClockTicksIsOneSecondWhateverTheClocksRate) {
    // A start one clock second (CLOCKS_PER_SEC ticks) before now: at least 1 s, and far
    // less than the hour no test runs for.
    const std::clock_t now = std::clock();
    // The start is CLOCKS_PER_SEC ticks back, so the result is at least one second whatever the
    // tick rate.
    const double seconds = util::secondsSince(now - static_cast<std::clock_t>(CLOCKS_PER_SEC));
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 3600.0);
    // A start taken right now must not give a negative time.
    EXPECT_GE(util::secondsSince(std::clock()), 0.0);
}
