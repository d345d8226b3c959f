// The one table of channel polarity, against a truth written out by hand for every mode,
// channel type and backgroundInverted word, and against every run's entry point.
#include "ChannelPolarity.h"
#include "ImageProcessing.h"
#include "ImageProcessingRunSteps.h"
#include "RuvezAnalysis.h"
#include "DetectorFixtures.h"
#include "OpenCvCompat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using polarity::Decision;
using ImagePara = qxalgo::BandLaneDetection::ImagePara;
using Run = polarity::Run;

const Run kRuns[] = {Run::Detection, Run::Bands, Run::Normalization, Run::RollingBall, Run::Regions};
const char* nameOf(Run run) {
    switch (run) {
        case Run::Detection: return "detection";
        case Run::Bands: return "bands";
        case Run::Normalization: return "normalization";
        case Run::RollingBall: return "rolling ball";
        case Run::Regions: return "regions";
    }
    return "?";
}

// Channel types 0 to 6, then two values that name no type.
const int kTypes[] = {0, 1, 2, 3, 4, 5, 6, -1, 7};
// Every mode, then values that name none.
const int kModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, -1};

// ---- the truth, by hand ----
// 'I' inverted, 'K' kept as loaded, '-' the run has no flag (or no parameter set) for it.

// Outside the universal mode the word and the type play no part: the first and the
// second channel of a two-channel capture.
struct ModeTruth {
    int mode;
    char first;
    char second;
};
const ModeTruth kModeTruth[] = {
    {0, 'I', 'K'}, {1, 'I', 'K'}, {2, 'I', '-'}, {3, 'K', '-'},  {4, 'K', '-'}, {6, 'K', '-'},
    {7, 'K', '-'}, {9, 'K', '-'}, {10, 'I', '-'}, {11, 'K', '-'}, {-1, 'K', '-'},
};

// The universal mode, per run: for each type of kTypes the outcome with the word 0 and
// with the word 1.
struct UniversalTruth {
    Run run;
    const char* word0;
    const char* word1;
};
const UniversalTruth kUniversalTruth[] = {
    //                   types: 0 1 2 3 4 5 6 -1 7
    {Run::Detection, /*     */ "IIKKKIIKK", "KKIIIKKII"},
    {Run::Bands, /*         */ "IIKKKKKKK", "KKIIIIIII"},
    {Run::Normalization, /* */ "IIKKKKIKK", "KKIIIIKII"},
    {Run::RollingBall, /*   */ "IIKKKKKKK", "KKIIIIIII"},
    {Run::Regions, /*       */ "IIKKKKKKK", "IIKKKKKKK"},
};

// A third channel file with only two parameter sets: only the region run, which reads
// the request side's universal list and no parameter set, has a decision (its 0: kept).
char truthBeyondTheSets(Run run, int mode) { return run == Run::Regions && mode == 5 ? 'K' : '-'; }

char truth(Run run, int mode, int typeIndex, int word, std::size_t index) {
    if (index >= 2) return truthBeyondTheSets(run, mode);
    if (mode == 5) {
        for (const UniversalTruth& u : kUniversalTruth)
            if (u.run == run) return (word ? u.word1 : u.word0)[typeIndex];
    }
    for (const ModeTruth& m : kModeTruth)
        if (m.mode == mode) return index == 0 ? m.first : m.second;
    ADD_FAILURE() << "no truth for mode " << mode;
    return '?';
}

char letterOf(Decision d) { return d == Decision::Invert ? 'I' : d == Decision::Keep ? 'K' : '-'; }

// ---- the entry points, as each run calls them ----

char viaEntryPoints(Run run, qxalgo::ImageMode mode, const std::vector<ImagePara>& paras, std::size_t index) {
    std::vector<int> flags;
    switch (run) {
        case Run::Detection:
        case Run::Bands:
            setRawImageDefaultBackground(mode, paras, flags, false);
            break;
        case Run::Normalization:
            setRawImageDefaultBackground(mode, paras, flags, true);
            break;
        case Run::RollingBall:
        case Run::Regions:
            RuvezAnalysis::setRawImageDefaultBackground(mode, paras, flags);
            break;
    }
    if (index >= flags.size()) return '-';
    const int flag = flags[index];
    if (run == Run::Regions) return flag == 1 ? 'I' : 'K';
    if (index >= paras.size()) return '-';
    bool invert = false;
    if (run == Run::Detection) {
        invert = imageprocessing_steps::invertsForDetection(flag, paras[index], mode);
    } else if (run == Run::RollingBall) {
        invert = polarity::inverts(polarity::ruleOf(run).reading, flag, paras[index], mode);
    } else {
        invert = imageprocessing_steps::invertsForBands(flag, paras[index], mode);
    }
    return invert ? 'I' : 'K';
}

TEST(ChannelPolarity, TableEntryPointsAndTruthAgreeForEveryModeTypeAndWord) {
    int checked = 0;
    for (polarity::Run run : kRuns)
        for (int m : kModes)
            for (int t = 0; t < static_cast<int>(sizeof(kTypes) / sizeof(kTypes[0])); ++t)
                for (int word : {0, 1}) {
                    ImagePara para;
                    para.channelType = static_cast<qxalgo::ChannelType>(kTypes[t]);
                    para.backgroundInverted = word;
                    const std::vector<ImagePara> paras{para, para};
                    const auto mode = static_cast<qxalgo::ImageMode>(m);
                    for (std::size_t index : {0u, 1u, 2u}) {
                        const std::string where = std::string(nameOf(run)) + ", mode " + std::to_string(m) +
                                                  ", type " + std::to_string(kTypes[t]) + ", word " +
                                                  std::to_string(word) + ", channel " + std::to_string(index);
                        const char want = truth(run, m, t, word, index);
                        EXPECT_EQ(letterOf(polarity::decide(run, mode, paras, index)), want) << where;
                        EXPECT_EQ(viaEntryPoints(run, mode, paras, index), want) << where;
                        ++checked;
                    }
                }
    EXPECT_EQ(checked, 5 * 12 * 9 * 2 * 3);
}

TEST(ChannelPolarity, AnyWordButZeroCountsAsSet) {
    ImagePara para;
    para.channelType = qxalgo::ChType_Fluo;
    for (int word : {1, -1, 2}) {
        para.backgroundInverted = word;
        EXPECT_EQ(polarity::decide(polarity::Run::Bands, qxalgo::ImageMode_Universal, {para}, 0), Decision::Invert) << word;
        EXPECT_TRUE(imageprocessing_steps::invertsForBands(-1, para, qxalgo::ImageMode_Universal)) << word;
    }
}

TEST(ChannelPolarity, AFlagOfZeroNeverInverts) {
    ImagePara para;
    for (int type : kTypes)
        for (int word : {0, 1}) {
            para.channelType = static_cast<qxalgo::ChannelType>(type);
            para.backgroundInverted = word;
            for (polarity::Reading reading : {polarity::Reading::FlagOnly, polarity::Reading::WordReverses,
                                              polarity::Reading::WordReversesByType})
                EXPECT_FALSE(polarity::inverts(reading, 0, para, qxalgo::ImageMode_Universal)) << type << word;
        }
}

TEST(ChannelPolarity, TwoChannelModesWithOneSetHaveNoDecisionButTheEntryPointsError) {
    // The table gives the marker channel's flag; the error is the entry point's, with its
    // own function name and line.
    EXPECT_EQ(polarity::decide(polarity::Run::Bands, qxalgo::ImageMode_Chemi, {ImagePara()}, 0), Decision::Invert);
    std::vector<int> flags;
    EXPECT_THROW(setRawImageDefaultBackground(qxalgo::ImageMode_Fluo, {ImagePara()}, flags, false),
                 qxalgo::Exception);
    EXPECT_THROW(RuvezAnalysis::setRawImageDefaultBackground(qxalgo::ImageMode_Fluo, {ImagePara()}, flags),
                 qxalgo::Exception);
}

}  // namespace

namespace {

cv::Mat decoded(const qxalgo::Image& image) { return qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED); }

TEST(ChannelInversion, BothEntryPointsMirrorTheSixteenBitRangeAsOpenCvDoes) {
    cv::Mat m(7, 5, CV_16UC1);
    cv::randu(m, cv::Scalar(0), cv::Scalar(65536));
    m.at<unsigned short>(0, 0) = 0;
    m.at<unsigned short>(0, 1) = 65535;
    cv::Mat want;
    cv::subtract(cv::Scalar::all(65535), m, want);
    for (int entry = 0; entry < 3; ++entry) {
        qxalgo::Image image = testsupport::imageOf(m);
        image.setExpoTime(1.5f);
        image.setImageCols(99);  // the size fields are left as they were
        if (entry == 0) polarity::invertChannel(image);
        if (entry == 1) invert16BitRawImage(image);
        if (entry == 2) RuvezAnalysis::invert16BitRawImage(image);
        const cv::Mat got = decoded(image);
        ASSERT_EQ(got.type(), CV_16UC1) << entry;
        EXPECT_EQ(cv::countNonZero(got != want), 0) << entry;
        EXPECT_EQ(image.getImageCols(), 99) << entry;
        EXPECT_EQ(image.getImageRows(), 7) << entry;
        EXPECT_EQ(image.getExposureTime(), 1.5f) << entry;
    }
}

TEST(ChannelInversion, EveryChannelOfAColourPictureIsMirrored) {
    // Channel files are read as grey, but the inversion does not rely on it.
    cv::Mat m(3, 4, CV_16UC3, cv::Scalar(10, 2000, 65535));
    qxalgo::Image image;
    qxalgo::storeMat(m.clone(), image);
    polarity::invertChannel(image);
    const cv::Mat got = decoded(image);
    ASSERT_EQ(got.type(), CV_16UC3);
    EXPECT_EQ(got.at<cv::Vec3w>(2, 3), cv::Vec3w(65525, 63535, 0));
}

}  // namespace
