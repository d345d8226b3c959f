/*
 * Checks two ImageProcessing calls. applyNormalization divides each band's ten measured quantities
 * by the factor of the band's lane and writes the results to the matching *_norm fields; it
 * refuses the whole factor set before writing anything when a factor is not finite and positive or
 * the frame count differs. computeAllNormFactor reads a channel picture from a capture folder and
 * the settings file tpn.cfg from the working directory. It works out a rolling-ball radius and a
 * lane width share, then hands picture, ranges and lanes to a detector whose calls the recording
 * helpers keep. The tests check those arguments, the printed log and the returned tables.
 */
#include "ImageProcessing.h"

#include "RecordingDetector.h"
#include "TestSupport.h"
#include "ScopedState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

using Band = qxalgo::BandLaneDetection::Band2D;
using Lane = qxalgo::BandLaneDetection::BandLane2D;
using Frames = std::vector<std::vector<Lane>>;

namespace {

// The quantities that are normalised, with the field each one is written to.
const std::vector<std::pair<double Band::*, double Band::*>> kNormalised = {
    {&Band::volume, &Band::volume_norm},
    {&Band::density, &Band::density_norm},
    {&Band::local_bg_volume, &Band::local_bg_volume_norm},
    {&Band::local_bg_density, &Band::local_bg_density_norm},
    {&Band::global_bg_volume, &Band::global_bg_volume_norm},
    {&Band::global_bg_density, &Band::global_bg_density_norm},
    {&Band::rolling_bg_volume, &Band::rolling_bg_volume_norm},
    {&Band::rolling_bg_density, &Band::rolling_bg_density_norm},
    {&Band::lane_bg_volume, &Band::lane_bg_volume_norm},
    {&Band::lane_bg_density, &Band::lane_bg_density_norm},
};

// The ten quantities get base + 2, base + 4, up to base + 20 in kNormalised order, so every pair
// differs. area, wm and a_quantity are set only to show that normalisation leaves them alone.
Band bandWithQuantities(double base) {
    Band b;
    double v = base;
    for (const auto& f : kNormalised) b.*f.first = (v += 2.0);
    b.area = 11.0;
    b.wm = 3.0;
    b.a_quantity = 4.0;
    return b;
}

// One frame: lane 0 with two bands and lane 1 with one. The volume of 10 and density of 6 are set
// so that factors 2 and 4 give 5, 3 and 2.5 exactly.
Frames twoLanes() {
    Lane a, b;
    a.bands = {bandWithQuantities(0.0), bandWithQuantities(100.0)};
    a.bands[0].volume = 10.0;
    a.bands[0].density = 6.0;
    b.bands = {bandWithQuantities(50.0)};
    b.bands[0].volume = 10.0;
    return {{a, b}};
}

// Relies on a fresh Band's *_norm fields reading 0, so any write by a call shows.
void expectNothingNormalised(const Frames& frames) {
    for (const auto& f : frames)
        for (const auto& l : f)
            for (const auto& b : l.bands)
                for (const auto& fld : kNormalised) EXPECT_EQ(b.*fld.second, 0.0);
}

}  // namespace

TEST(ApplyNormalization, DividesEachLaneByItsFactor) {
    Frames frames = twoLanes();
    const Frames before = frames;
    // Factors are indexed by frame, then lane: lane 0 of frame 0 is divided by 2 and lane 1 by 4.
    ImageProcessing::applyNormalization(frames, {{2.0, 4.0}});
    EXPECT_EQ(frames[0][0].bands[0].volume_norm, 5.0);
    EXPECT_EQ(frames[0][0].bands[0].density_norm, 3.0);
    EXPECT_EQ(frames[0][1].bands[0].volume_norm, 2.5);
    const double factors[] = {2.0, 4.0};
    for (size_t l = 0; l < 2; ++l)
        for (size_t i = 0; i < frames[0][l].bands.size(); ++i) {
            const Band& got = frames[0][l].bands[i];
            const Band& was = before[0][l].bands[i];
            for (const auto& f : kNormalised) {
                // Exact equality holds because the expected value is the same division; the source
                // quantities must stay as they were.
                EXPECT_EQ(got.*f.second, was.*f.first / factors[l]);
                EXPECT_EQ(got.*f.first, was.*f.first);
            }
            EXPECT_EQ(got.area, 11.0);
            EXPECT_EQ(got.wm, 3.0);
            EXPECT_EQ(got.a_quantity, 4.0);
        }
}

TEST(ApplyNormalization, RejectsFactorsThatAreNotFinitePositiveBeforeAnyChange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, NaN and infinite factors are all refused, also at index 2 where no lane
    // exists, so every factor in the list is checked, not only those used.
    const std::vector<std::vector<double>> bad[] = {
        {{0.0, 4.0}}, {{2.0, -1.0}}, {{2.0, nan}}, {{inf, 4.0}}, {{2.0, 4.0, 0.0}},  // beyond the lanes too
        {{2.0, 4.0, -inf}},
    };
    for (const auto& factors : bad) {
        Frames frames = twoLanes();
        try {
            ImageProcessing::applyNormalization(frames, factors);
            ADD_FAILURE() << "accepted " << factors[0].size() << " factors";
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -7);
            EXPECT_EQ(e.message, "norm factors should be greater than 0");
            EXPECT_EQ(e.function, "applyNormalization");
        }
        expectNothingNormalised(frames);
    }
}

TEST(ApplyNormalization, ABadFactorOfALaterFrameStopsTheFirstToo) {
    Frames frames = twoLanes();
    frames.push_back(twoLanes()[0]);
    // The zero in frame 1's list is found before frame 0 is written, so all frames are checked
    // first.
    EXPECT_THROW(ImageProcessing::applyNormalization(frames, {{2.0, 4.0}, {1.0, 0.0}}), qxalgo::Exception);
    expectNothingNormalised(frames);
}

TEST(ApplyNormalization, FrameCountMustMatch) {
    Frames frames = twoLanes();
    try {
        ImageProcessing::applyNormalization(frames, {{2.0, 4.0}, {1.0}});
        ADD_FAILURE();
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -7);
        EXPECT_EQ(e.message, "num of frames mismatch.");
        EXPECT_EQ(e.function, "applyNormalization");
    }
    expectNothingNormalised(frames);
}

TEST(ApplyNormalization, EmptyLanesStillNeedTheirFactor) {
    Frames frames = twoLanes();
    // A lane without bands still takes a factor by its index: three lanes need three factors.
    frames[0].push_back(Lane());  // lane 2 without bands
    ImageProcessing::applyNormalization(frames, {{2.0, 4.0, 8.0}});
    EXPECT_EQ(frames[0][0].bands[0].volume_norm, 5.0);

    Frames shortList = twoLanes();
    shortList[0].push_back(Lane());
    // With only two factors, the third lane's lookup throws std::out_of_range.
    EXPECT_THROW(ImageProcessing::applyNormalization(shortList, {{2.0, 4.0}}), std::out_of_range);
    // The frame is written back only when all its lanes are done.
    expectNothingNormalised(shortList);
}

TEST(ApplyNormalization, EmptyFactorListOnlyWarnsUntilALaneNeedsIt) {
    // An empty factor list passes for a frame with no lanes, while a frame with lanes and an empty
    // list throws std::out_of_range.
    Frames empty(1);
    ImageProcessing::applyNormalization(empty, {{}});
    EXPECT_TRUE(empty[0].empty());

    Frames frames = twoLanes();
    frames.insert(frames.begin(), std::vector<Lane>());
    ImageProcessing::applyNormalization(frames, {{}, {2.0, 4.0}});
    EXPECT_EQ(frames[1][1].bands[0].volume_norm, 2.5);

    Frames needs = twoLanes();
    EXPECT_THROW(ImageProcessing::applyNormalization(needs, {{}}), std::out_of_range);
}

// ---------------------------------------------------------------- normalisation factors

namespace {

// Runs the body with the working directory, where "tpn.cfg" is looked for, set to a
// fresh folder.
class InFreshWorkingDir {
public:
    // Overwrites tpn.cfg on each call; binary mode keeps a \r\n written by a case as it is.
    void writeConfig(const std::string& text) const { std::ofstream(dir_.file("tpn.cfg"), std::ios::binary) << text; }

private:
    // dir_ is declared first, so the folder exists before inside_ switches into it. Members are
    // destroyed in reverse order, so inside_ ends before the folder is removed.
    testsupport::TempDir dir_;
    testsupport::ScopedWorkingDirectory inside_{dir_.path()};
};

// The -1 defaults stay when no detector call was recorded.
struct NormRun {
    int rbRadius = -1;
    double widthRatio = -1.0;
    std::string log;
    recording::Call call;
    Frames::size_type frames = 0;
    std::vector<std::vector<double>> factors, volumes, backgrounds, adjusted;
};

// One run over a capture folder of one blank channel of the given size.
NormRun normRun(const std::string& dir, unsigned int binning, double zoom, qxalgo::ImageMode mode = qxalgo::ImageMode_Protein,
                std::vector<qxalgo::BandLaneDetection::ImagePara> paras = std::vector<qxalgo::BandLaneDetection::ImagePara>(1),
                int channel = 0) {
    // Builds one frame of two lanes, lane 0 of width 12, and calls with vertical range (3, 70) and
    // zoom value 1.5 while stdout is captured. Exactly one detector call is expected, with one
    // detector created and one deleted.
    recording::Scope scope;
    NormRun r;
    Frames frames(1, std::vector<Lane>(2));
    frames[0][0].lane.width = 12;
    testsupport::StdoutCapture log;
    ImageProcessing::computeAllNormFactor(dir, mode, paras, channel, {}, {{3, 70}}, frames, r.factors, r.volumes,
                                          r.backgrounds, r.adjusted, 1.5, zoom, binning);
    r.log = log.text();
    const std::vector<recording::Call> calls = recording::callsOf("computeAllNormFactor");
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(recording::script().created, 1);
    EXPECT_EQ(recording::script().deleted, 1);
    if (!calls.empty()) {
        r.call = calls[0];
        r.rbRadius = calls[0].radius;
        r.widthRatio = calls[0].widthRatio;
    }
    return r;
}

std::string blankCapture(const testsupport::TempDir& dir, int cols, int rows) {
    // A uniform 16-bit picture of value 100, cols wide and rows high, written as ch0.tif.
    testsupport::writeTiff(dir.file("ch0.tif"), cv::Mat(rows, cols, CV_16U, cv::Scalar(100)));
    return dir.path();
}

// Pixels per millimetre at the given binning and optical zoom, from the sensor's
// 2704 pixels over 184 mm.
double resolutionOf(unsigned int binning, double zoom) { return 2704.0 / 184.0 / binning * zoom; }

}  // namespace

// The expected radius is min(shorter side / 4, 4 mm in pixels, rounded). Worked: 1000 by 800 at
// binning 1 and zoom 1 gives 4 * 14.6957 = 58.78, rounded to 59, below 200. For 100 by 80, 80 / 4
// = 20 wins. At binning 2, 120 by 117 gives 29.39 rounded to 29, against 117 / 4 = 29, while 120
// by 115 gives 115 / 4 = 28.
TEST(NormFactorRun, RollingBallIsFourMillimetresOrAQuarterOfTheShorterSide) {
    struct Case {
        int cols, rows;
        unsigned int binning;
        double zoom;
        int rbRadius;
    };
    const Case cases[] = {
        {1000, 800, 1, 1.0, 59},  // 4 mm at 14.6957 px/mm
        {1000, 800, 2, 1.0, 29},
        {1000, 800, 3, 1.0, 20},
        {1000, 800, 1, 2.0, 118},
        {100, 80, 1, 1.0, 20},    // 80 / 4
        {120, 117, 2, 1.0, 29},
        {120, 115, 2, 1.0, 28},
    };
    InFreshWorkingDir cwd;
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const NormRun r = normRun(blankCapture(dir, c.cols, c.rows), c.binning, c.zoom);
        const int expected = std::min(std::min(c.cols, c.rows) / 4,
                                      static_cast<int>(4.0 * resolutionOf(c.binning, c.zoom) + 0.5));
        // The case table is checked against the formula first, so a wrong entry shows apart from a
        // wrong call.
        EXPECT_EQ(expected, c.rbRadius);
        EXPECT_EQ(r.rbRadius, c.rbRadius) << c.cols << "x" << c.rows << " binning " << c.binning;
        // Without tpn.cfg the width ratio is 0.9 and no Zoom value line is printed.
        EXPECT_EQ(r.widthRatio, 0.9);
        EXPECT_NE(r.log.find("rbRadius = " + std::to_string(c.rbRadius) + "\n"), std::string::npos);
        EXPECT_EQ(r.log.find("Zoom value is"), std::string::npos);
    }
}

TEST(NormFactorRun, ConfigFileSetsWidthShareAndBallSize) {
    struct Case {
        const char* text;
        double widthRatio;
        int rbRadius;
    };
    // A width from 25 to 100 percent is taken; 24, 101, text, an overflowing number, or a missing
    // or next-line '=' keep 0.9. Text before '=' or after the number is skipped. A ball size must
    // be positive, finite and below the shorter side in millimetres, 800 / 14.6957 = 54.438, and
    // is then not held to a quarter of the side. A later line wins unless refused, as the 7
    // percent is; two keys on one line are both read.
    const Case cases[] = {
        {"band lane width (in %) = 50\n", 0.5, 59},
        {"band lane width (in %) = 100\n", 1.0, 59},
        {"band lane width (in %) = 25", 0.25, 59},
        {"band lane width (in %) = 24\n", 0.9, 59},
        {"band lane width (in %) = 101\n", 0.9, 59},
        {"band lane width (in %) = abc\n", 0.9, 59},
        {"band lane width (in %) 50\n", 0.9, 59},
        {"band lane width (in %)\n= 50\n", 0.9, 59},
        {"band lane width (in %) is set here: =   60 percent\n", 0.6, 59},
        {"band lane width (in %) = 99999999999999999999\n", 0.9, 59},
        {"rolling ball size (in mm) = 2.5\n", 0.9, 37},
        {"rolling ball size (in mm) = 0\n", 0.9, 59},
        {"rolling ball size (in mm) = -1\n", 0.9, 59},
        {"rolling ball size (in mm) = 54.44\n", 0.9, 59},  // the shorter side is 54.438 mm
        {"rolling ball size (in mm) = 54.43\n", 0.9, 800},
        {"rolling ball size (in mm) = nan\n", 0.9, 59},
        {"rolling ball size (in mm) = inf\n", 0.9, 59},
        {"rolling ball size (in mm) = 2.5\nband lane width (in %) = 40\n", 0.4, 37},
        {"band lane width (in %) = 40\nband lane width (in %) = 70\nband lane width (in %) = 7\n", 0.7, 59},
        {"band lane width (in %) = 30 rolling ball size (in mm) = 3\n", 0.3, 44},
        {"# comment\n\nrolling ball size (in mm)=1\r\n", 0.9, 15},
        {"", 0.9, 59},
    };
    InFreshWorkingDir cwd;
    testsupport::TempDir dir;
    const std::string path = blankCapture(dir, 1000, 800);
    const double resolution = resolutionOf(1, 1.0);
    for (const Case& c : cases) {
        cwd.writeConfig(c.text);
        const NormRun r = normRun(path, 1, 1.0);
        EXPECT_EQ(r.widthRatio, c.widthRatio) << c.text;
        EXPECT_EQ(r.rbRadius, c.rbRadius) << c.text;
        // The Zoom value line is printed exactly when tpn.cfg has content; an empty file prints
        // none.
        EXPECT_EQ(r.log.find("Zoom value is") != std::string::npos, std::string(c.text).size() > 0) << c.text;
    }
    // The expected radii are the size in millimetres at this resolution, rounded.
    EXPECT_EQ(static_cast<int>(2.5 * resolution + 0.5), 37);
    EXPECT_EQ(static_cast<int>(54.43 * resolution + 0.5), 800);
    EXPECT_LT(54.43, 800 / resolution);
    EXPECT_GT(54.44, 800 / resolution);
}

TEST(NormFactorRun, ConfigLinesAreEchoed) {
    InFreshWorkingDir cwd;
    testsupport::TempDir dir;
    cwd.writeConfig("hello\nrolling ball size (in mm) = 2.5\nband lane width (in %) = 50\n");
    const NormRun r = normRun(blankCapture(dir, 1000, 800), 1, 1.0);
    // Each tpn.cfg line is echoed after Received line, and a recognised key then prints its value.
    // The resolution 2704 / 184 shows with six significant digits.
    const std::vector<std::string> lines = {
        "Zoom value is 1.5, optical zoom is 1, binning is 1, resolution is 14.6957 pixels/mm\n",
        "----- Received line : hello\n",
        "----- Received line : rolling ball size (in mm) = 2.5\n",
        "----- rolling ball size (in mm) 2.5\n",
        "----- Received line : band lane width (in %) = 50\n",
        "----- band lane width is 50\n",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = r.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line;
        at = found + line.size();
    }
}

TEST(NormFactorRun, ResolutionMustBeFinitePositive) {
    InFreshWorkingDir cwd;
    testsupport::TempDir dir;
    const std::string path = blankCapture(dir, 100, 80);
    struct Case {
        unsigned int binning;
        double zoom;
    };
    // Binning 0 and a zoom that is zero, negative, NaN or infinite each give code -7 before any
    // detector call, and every detector created is also deleted.
    const Case cases[] = {{0, 1.0}, {1, 0.0}, {1, -1.0}, {2, std::numeric_limits<double>::quiet_NaN()},
                          {1, std::numeric_limits<double>::infinity()}};
    for (const Case& c : cases) {
        recording::Scope scope;
        std::vector<std::vector<double>> f, v, b, a;
        try {
            ImageProcessing::computeAllNormFactor(path, qxalgo::ImageMode_Protein, std::vector<qxalgo::BandLaneDetection::ImagePara>(1), 0, {}, {},
                                                  {}, f, v, b, a, 1.0, c.zoom, c.binning);
            ADD_FAILURE() << "accepted binning " << c.binning << " zoom " << c.zoom;
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -7);
            EXPECT_EQ(e.function, "computeAllNormFactor");
        }
        EXPECT_TRUE(recording::callsOf("computeAllNormFactor").empty());
        EXPECT_EQ(recording::script().deleted, recording::script().created);
    }
}

TEST(NormFactorRun, MeasuresTheChannelAsStoredWithItsInversion) {
    InFreshWorkingDir cwd;
    testsupport::TempDir dir;
    cv::Mat c0(20, 30, CV_16U, cv::Scalar(1000)), c1(20, 30, CV_16U, cv::Scalar(2000));
    // Column 0 differs from the rest, so a flip or turn applied to the picture would move it and
    // fail the compare. The 90 degree turn of channel 0 would also swap its size.
    c0.col(0).setTo(50000);
    c1.col(0).setTo(40000);
    testsupport::writeTiff(dir.file("ch0.tif"), c0);
    testsupport::writeTiff(dir.file("ch1.tif"), c1);
    std::vector<qxalgo::BandLaneDetection::ImagePara> p(2);
    p[0].img_flip_h = true;
    p[0].img_angle = 90.0;
    p[1].img_flip_v = true;
    struct Case {
        qxalgo::ImageMode mode;
        std::vector<qxalgo::ChannelType> types;
        int backgroundInverted;
        int channel;
        bool inverted;
    };
    // Which channel arrives inverted, as these cases expect: in Chemi mode channel 0 but not
    // channel 1. In Universal mode, the Vis channel is inverted unless backgroundInverted is 1,
    // and the Fluo channel is inverted even when it is 1.
    const Case cases[] = {
        {qxalgo::ImageMode_Chemi, {qxalgo::ChType_Chemi, qxalgo::ChType_Chemi}, 0, 0, true},
        {qxalgo::ImageMode_Chemi, {qxalgo::ChType_Chemi, qxalgo::ChType_Chemi}, 0, 1, false},
        {qxalgo::ImageMode_Universal, {qxalgo::ChType_Fluo, qxalgo::ChType_Vis}, 0, 1, true},
        {qxalgo::ImageMode_Universal, {qxalgo::ChType_Fluo, qxalgo::ChType_Vis}, 1, 1, false},
        {qxalgo::ImageMode_Universal, {qxalgo::ChType_Fluo, qxalgo::ChType_Vis}, 1, 0, true},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < 2; ++i) {
            p[i].channelType = c.types[i];
            p[i].backgroundInverted = c.backgroundInverted;
        }
        const NormRun r = normRun(dir.path(), 1, 1.0, c.mode, p, c.channel);
        const cv::Mat stored = c.channel == 0 ? c0 : c1;
        cv::Mat expected = stored.clone();
        // Inversion is 65535 minus the stored value, over the full 16-bit range.
        if (c.inverted) cv::subtract(cv::Scalar::all(65535), stored, expected);
        EXPECT_EQ(cv::countNonZero(r.call.image != expected), 0) << c.mode << " channel " << c.channel;
        EXPECT_EQ(r.call.image.size(), stored.size());
        EXPECT_EQ(r.log.find("invert ch"), std::string::npos);
    }
}

TEST(NormFactorRun, HandsOnRangesAndFramesAndPrintsTheTables) {
    InFreshWorkingDir cwd;
    testsupport::TempDir dir;
    const NormRun r = normRun(blankCapture(dir, 100, 80), 1, 1.0);
    // The vertical range and both lanes reach the detector unchanged, and one factor list of two
    // lanes comes back.
    ASSERT_EQ(r.call.verticalRanges.size(), 1u);
    EXPECT_EQ(r.call.verticalRanges[0], std::make_pair(3, 70));
    EXPECT_EQ(r.call.lanes.size(), 2u);
    ASSERT_EQ(r.factors.size(), 1u);
    EXPECT_EQ(r.factors[0].size(), 2u);
    // rbRadius 20 is 80 / 4 for the 100 by 80 picture. The printed factors 1, volumes 10 and
    // adjusted volumes 8 are what the recording detector returns.
    const std::vector<std::string> lines = {
        "In computeAllNormFactor().\n", "Input: \n", "imageDir: " + dir.path() + "\n", "imgMode: 4\n",
        "====ImageParam====\n", "Vertical Range: y1 = 3, y2 = 70\n", "normalizationChannelIndex: 0\n",
        "normalizationChannelIndex = 0\n", "maxLaneWidth = 12\n", "rbRadius = 20\n", "allNormFactor.size() = 1\n",
        "allLaneVolume.size() = 1\n", "allLaneBackgroundVolume.size() = 1\n", "allLaneAdjustedVolume.size() = 1\n",
        "Frame :0\n", "normFactor: \n1\n1\n", "volume: \n10\n10\n", "adjustedVolume: \n8\n8\n",
        "Out computeAllNormFactor().\n", "Time taken: "};
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = r.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line;
        at = found + line.size();
    }
}

TEST(NormFactorRun, TablesKeepTheirListCountAndLoseTheirContent) {
    InFreshWorkingDir cwd;
    testsupport::TempDir dir;
    const std::string path = blankCapture(dir, 100, 80);
    recording::Scope scope;
    std::vector<std::vector<double>> f{{5.0}, {6.0}}, v{{1.0}, {2.0}}, b{{1.0}, {2.0}}, a{{1.0}, {2.0}, {3.0}};
    Frames frames(1, std::vector<Lane>(1));
    ImageProcessing::computeAllNormFactor(path, qxalgo::ImageMode_Protein, std::vector<qxalgo::BandLaneDetection::ImagePara>(1), 0, {}, {{0, 79}}, frames,
                                          f, v, b, a, 1.0, 1.0, 1);
    // The factor table had two lists: both are emptied and the new list {1.0} is appended after
    // them.
    ASSERT_EQ(f.size(), 3u);
    EXPECT_TRUE(f[0].empty());
    EXPECT_TRUE(f[1].empty());
    EXPECT_EQ(f[2], std::vector<double>{1.0});
    // Only as many lists as the factor table has are emptied.
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[2], std::vector<double>{3.0});
    // a keeps its third list and gets the new {8.0} appended as a fourth.
    EXPECT_EQ(a[3], std::vector<double>{8.0});

    std::vector<std::vector<double>> shortV{{1.0}};
    std::vector<std::vector<double>> f2{{5.0}, {6.0}}, b2{{1.0}, {2.0}}, a2{{1.0}, {2.0}};
    // The volume table has one list while the factor table has two, so emptying index 1 throws
    // std::out_of_range.
    EXPECT_THROW(ImageProcessing::computeAllNormFactor(path, qxalgo::ImageMode_Protein, std::vector<qxalgo::BandLaneDetection::ImagePara>(1), 0, {}, {{0, 79}},
                                                       frames, f2, shortV, b2, a2, 1.0, 1.0, 1),
                 std::out_of_range);
}

TEST(NormFactorRun, ChannelIndexOutsideTheFilesFails) {
    InFreshWorkingDir cwd;
    testsupport::TempDir dir;
    const std::string path = blankCapture(dir, 100, 80);
    // Channels -1, 1 and 5 lie outside the single ch0.tif, and each throws std::out_of_range
    // before any detector is created.
    for (int channel : {-1, 1, 5}) {
        recording::Scope scope;
        std::vector<std::vector<double>> f, v, b, a;
        EXPECT_THROW(ImageProcessing::computeAllNormFactor(path, qxalgo::ImageMode_Universal, std::vector<qxalgo::BandLaneDetection::ImagePara>(2), channel, {},
                                                           {}, {}, f, v, b, a, 1.0, 1.0, 1),
                     std::out_of_range)
            << channel;
        EXPECT_EQ(recording::script().created, 0);
    }
    recording::Scope scope;
    std::vector<std::vector<double>> f, v, b, a;
    testsupport::TempDir two;
    blankCapture(two, 10, 10);
    testsupport::writeTiff(two.file("ch1.tif"), cv::Mat(10, 10, CV_16U, cv::Scalar(1)));
    const qxalgo::BandLaneDetection::ImagePara one;
    // There are two files but only one parameter entry, so channel 1 has no parameters and the
    // call throws std::out_of_range.
    EXPECT_THROW(ImageProcessing::computeAllNormFactor(two.path(), qxalgo::ImageMode_Universal, {one}, 1, {}, {}, {}, f,
                                                       v, b, a, 1.0, 1.0, 1),
                 std::out_of_range);
}
