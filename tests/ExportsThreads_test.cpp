// Every export's answer on a capture with many lanes is the same, byte for byte, whether
// OpenCV runs one thread or eight: lanes, channels, rows and columns shared among threads
// must each be measured exactly as one thread measures them and put back in their order.
#include "ScopedState.h"
#include "ExportsBaseline.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace {

// Two membranes of 70 lanes with 3 bands each, on two channels of a Chemi capture and one
// of a UV capture: images and frames large enough that the library shares their rows,
// columns and lanes among threads.
baseline::BaselineCase manyLanes(int channels) {
    baseline::BaselineCase c;
    c.name = "many-lanes";
    c.mode = channels > 1 ? "Chemi" : "UV";
    c.channelText = c.mode;
    testsupport::CapturePlan& p = c.plan;
    p.width = 1500;
    p.height = 760;
    p.channels.clear();
    p.channelGain.clear();
    for (int k = 0; k < channels; ++k) {
        p.channels.push_back(k == 0 && channels > 1 ? testsupport::Polarity::DarkOnLight
                                                    : testsupport::Polarity::LightOnDark);
        p.channelGain.push_back(k == 0 ? 1.0 : 1.0 / k);
    }
    p.frames = testsupport::layoutMembranes(p.width, p.height, 2, 70, 3);
    p.noise = 1.0;
    p.seed = 21;
    return c;
}

std::vector<baseline::Entry> answersWith(int threads, const baseline::BaselineCase& c, const std::string& capture) {
    const testsupport::ScopedThreads scoped(threads);
    testsupport::TempDir work;
    std::vector<baseline::Entry> entries;
    {
        testsupport::StdoutCapture quiet;  // the library's progress lines
        entries = baseline::runCase(c, capture, work.path());
    }
    return entries;
}

TEST(ExportsThreads, OneThreadAndEightGiveTheSameAnswersOnManyLanes) {
    for (const int channels : {2, 1}) {
        const baseline::BaselineCase c = manyLanes(channels);
        testsupport::TempDir capture;
        baseline::writeCaseCapture(c, capture.path());
        const std::vector<baseline::Entry> one = answersWith(1, c, capture.path());
        const std::vector<baseline::Entry> eight = answersWith(8, c, capture.path());
        ASSERT_EQ(one.size(), eight.size());
        ASSERT_FALSE(one.empty());
        for (std::size_t k = 0; k < one.size(); ++k) {
            EXPECT_EQ(one[k].first, eight[k].first);
            EXPECT_TRUE(one[k].second == eight[k].second) << channels << " channels, " << one[k].first;
        }
    }
}

// The number of times key appears in text.
std::size_t count(const std::string& text, const std::string& key) {
    std::size_t n = 0;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
    return n;
}

// The answers hold what was measured, so that the comparison above is not one of two empty
// answers: band analysis quantifies the 70 lanes of 3 bands of the first membrane in both
// channels, TPN normalises the lanes of both membranes.
TEST(ExportsThreads, TheComparedAnswersHoldTheLanes) {
    const baseline::BaselineCase c = manyLanes(2);
    testsupport::TempDir capture;
    baseline::writeCaseCapture(c, capture.path());
    std::size_t analysisVolumes = 0, tpnLaneVolumes = 0;
    for (const baseline::Entry& e : answersWith(8, c, capture.path())) {
        if (e.first == "getBandLaneAnalysis.txt") analysisVolumes = count(e.second, "\"volume\"");
        if (e.first == "getTPNAnalysisData.txt") tpnLaneVolumes = count(e.second, "\"lane_volume\"");
    }
    EXPECT_EQ(analysisVolumes, 70u * 3u * 2u);
    EXPECT_GE(tpnLaneVolumes, 2u * 70u);
}

}  // namespace
