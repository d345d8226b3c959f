// The rolling-ball export: radii per channel, what is measured again and what comes back
// as the request gave it.
#include "ScopedState.h"
#include "ExportRequests.h"
#include "ZuvedoExports.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <string>
#include <vector>

using exporttest::Answer;
using testsupport::StdoutCapture;

namespace {

// Tests the rolling-ball export by writing a generated capture to a temporary folder, building an
// analysis-frame request from the capture's true lanes and bands, and running
// getRollingBallOnAnalysedData on a fresh copy of that folder each time. frameRequest turns the
// first true frame into request text, with an optional rollingBall list. run feeds that text to
// the export, captures what it prints, and returns the answer text or throws when no result comes
// back. The tests check the measured values against the true intensities, compare answers for
// equal and differing radius lists, and compare answers from one thread and from eight.
struct Capture {
    testsupport::TempDir dir;
    testsupport::Capture capture;
    // The defaults give 4 lanes of 3 bands. The capture is written here once, and every run works
    // on a copy, so one Capture can serve many runs.
    Capture(int width = 360, int height = 260, int lanes = 4, int bands = 3)
        : capture(testsupport::generateCapture(exporttest::capturePlan(2, width, height, lanes, bands))) {
        testsupport::writeCapture(capture, dir.path());
    }
};

using Threads = testsupport::ScopedThreads;

// The truth frame with lanes along the true centre lines, as wide as the true band boxes,
// each with its true bands on channels 0 and 1, and one band on channel 5 (no image).
std::string frameRequest(const testsupport::TrueFrame& f, const std::string& rollingBall) {
    std::string lanes;
    for (std::size_t l = 0; l < f.lanes.size(); ++l) {
        const testsupport::TrueLane& tl = f.lanes[l];
        // The lane is as wide as its widest true band, counted inclusively: a band from x1 = 10 to
        // x2 = 29 gives a width of 20.
        int width = 0;
        for (const testsupport::TrueBand& b : tl.bands) width = std::max(width, b.x2 - b.x1 + 1);
        std::string bands;
        // Each true band is requested twice, first all on channel 0 and then all on channel 1. So
        // answer band k maps back to true band k % n, which the first test relies on.
        for (int c = 0; c < 2; ++c)
            for (std::size_t k = 0; k < tl.bands.size(); ++k) {
                const testsupport::TrueBand& b = tl.bands[k];
                // The uid joins the lane, band and channel digits, so lane 1, band 2 on channel 0
                // becomes "b120".
                bands += (bands.empty() ? "" : ",") + std::string("{\"x1\":") + std::to_string(b.x1) +
                         ",\"y1\":" + std::to_string(b.y1) + ",\"x2\":" + std::to_string(b.x2) +
                         ",\"y2\":" + std::to_string(b.y2) + ",\"channel\":" + std::to_string(c) +
                         ",\"band_s_x\":1,\"uid\":\"b" + std::to_string(l) + std::to_string(k) + std::to_string(c) +
                         "\"}";
            }
        // Channel 5 has no image, so the first test expects this band's volume of 77 and
        // rolling_bg_volume of 5 to come back untouched.
        bands += R"(,{"x1":1,"y1":1,"x2":3,"y2":3,"channel":5,"band_s_x":1,"volume":77,"rolling_bg_volume":5,"uid":"elsewhere"})";
        // This band has a band_s_x of 0, and the first test expects it to be left out of the
        // answer.
        bands += R"(,{"x1":1,"y1":1,"x2":3,"y2":3,"channel":1,"band_s_x":0,"uid":"unscored"})";
        // The lane runs from the rounded top centre at the frame's y1 to the rounded bottom centre
        // at its y2, so it may slant.
        lanes += (lanes.empty() ? "" : ",") + std::string("{\"lane\":{\"x1\":") +
                 std::to_string(std::lround(tl.xTop)) + ",\"y1\":" + std::to_string(f.y1) +
                 ",\"x2\":" + std::to_string(std::lround(tl.xBottom)) + ",\"y2\":" + std::to_string(f.y2) +
                 ",\"width\":" + std::to_string(width) + ",\"uid\":\"L" + std::to_string(l) + "\"},\"bands\":[" +
                 bands + "]}";
    }
    // An empty rollingBall adds no key at all, so run(c, "") gives the baseline answer that the
    // radius cases compare against.
    return "{\"analysisFrame\":{\"x1\":" + std::to_string(f.x1) + ",\"y1\":" + std::to_string(f.y1) +
           ",\"x2\":" + std::to_string(f.x2) + ",\"y2\":" + std::to_string(f.y2) +
           ",\"uid\":\"F\",\"roiList\":[" + lanes + "]" + (rollingBall.empty() ? "" : ",\"rollingBall\":" + rollingBall) +
           "}}";
}

// Copying the folder first means each run starts from the same files, whatever an earlier run
// wrote. When no result comes back, the last printed line goes into the exception.
std::string run(const Capture& c, const std::string& rollingBall, std::string* log = nullptr) {
    testsupport::TempDir copy;
    exporttest::copyFolder(c.dir.path(), copy.path());
    const std::string request = frameRequest(c.capture.frames.at(0), rollingBall);
    const std::string paras = exporttest::imageParas(2);
    StdoutCapture out;
    Answer a(getRollingBallOnAnalysedData(copy.path().c_str(), request.c_str(), "Chemi", nullptr, paras.c_str()));
    const std::string printed = out.text();
    if (log) *log = printed;
    if (!a.isResult()) throw std::runtime_error("no result: " + exporttest::lastLine(printed));
    // The folder differs between runs: compare the answers only.
    return a.text();
}

}  // namespace

TEST(RollingBall, MeasuresAgainstTheBallAndKeepsTheRequestsIdentifiers) {
    Capture c;
    std::string log;
    // The answer text is passed through resultText before it is parsed again, and the printed log
    // is kept for the order checks at the end.
    Answer parsed(zuvedo_exports::resultText(run(c, "", &log)));
    const Json::Value frames = parsed.json()["frameLanesBands"];
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["roi"]["uid"].asString(), "F");
    const testsupport::TrueFrame& tf = c.capture.frames.at(0);
    const Json::Value& lanes = frames[0]["lanes"];
    ASSERT_EQ(lanes.size(), tf.lanes.size());
    for (Json::ArrayIndex l = 0; l < lanes.size(); ++l) {
        const testsupport::TrueLane& tl = tf.lanes[l];
        const Json::Value& bands = lanes[l]["bands"];
        // With 3 true bands this expects 7: six measured bands plus the channel-5 band.
        ASSERT_EQ(bands.size(), 2 * tl.bands.size() + 1) << "the band scored 0 is left out";
        for (Json::ArrayIndex k = 0; k < 2 * tl.bands.size(); ++k) {
            const std::size_t ch = static_cast<std::size_t>(bands[k]["channel"].asInt());
            // The channel is read from the answer band itself, so the true intensity matches
            // whichever channel the band was sent on.
            const double want = tl.bands[k % tl.bands.size()].channelIntensity.at(ch);
            // The rolling-ball values reach the answer; against the true intensity they
            // hold the rolling-ball measurement's 10 %.
            EXPECT_NEAR(bands[k]["rolling_bg_volume"].asDouble() / want, 1.0, 0.10) << "lane " << l << " band " << k;
            EXPECT_GT(bands[k]["rolling_bg_density"].asDouble(), 0.0);
        }
        // The channel-5 band comes right after the 2n measured ones, in the same order as the
        // request.
        const Json::Value& elsewhere = bands[2 * static_cast<Json::ArrayIndex>(tl.bands.size())];
        EXPECT_EQ(elsewhere["uid"].asString(), "elsewhere");
        EXPECT_EQ(elsewhere["volume"].asDouble(), 77.0);  // no image 5: not measured again
        EXPECT_EQ(elsewhere["rolling_bg_volume"].asDouble(), 5.0);
    }
    // If "laneSize : " was never printed, read is npos, and the EXPECT_LT below fails. So the
    // check needs both that it is printed and that it comes before the trace.
    const std::size_t read = log.find("laneSize : ");
    const std::size_t trace = log.find("url for rollingball call: ");
    ASSERT_NE(trace, std::string::npos);
    EXPECT_LT(read, trace);
    EXPECT_EQ(log.find("in getRollingBallOnAnalysedData"), std::string::npos);  // no entry trace
}

TEST(RollingBall, RadiusPerChannelFromTheLastMatchingEntry) {
    Capture c;
    const std::string none = run(c, "");
    // Each case runs list a against list b, or against the no-list baseline when b is empty, and
    // same says whether the two answers must match. For example, {0:10},{0:50} equals {0:50} but
    // differs from {0:10}, because the last entry for a channel wins. Non-array lists, unknown
    // channels and an explicit 30 on both channels all answer as no list does. An entry without a
    // radius answers as radius 0, and a null entry answers as channel 0 with radius 0.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"[]", "", true},
        {"3", "", true},
        {R"("text")", "", true},
        {R"([{"channel":0,"radius":30},{"channel":1,"radius":30}])", "", true},
        {R"([{"channel":7,"radius":5}])", "", true},
        {R"([{"channel":0,"radius":10},{"channel":0,"radius":50}])", R"([{"channel":0,"radius":50}])", true},
        {R"([{"channel":1}])", R"([{"channel":1,"radius":0}])", true},
        {R"([null])", R"([{"channel":0,"radius":0}])", true},
        {R"([{"channel":0,"radius":50}])", "", false},
        {R"([{"channel":0,"radius":10},{"channel":0,"radius":50}])", R"([{"channel":0,"radius":10}])", false},
    };
    for (const auto& k : cases) {
        const std::string a = run(c, k.a);
        const std::string b = std::string(k.b).empty() ? none : run(c, k.b);
        EXPECT_EQ(a == b, k.same) << k.a << " vs " << (std::string(k.b).empty() ? "no list" : k.b);
    }
}

TEST(RollingBall, AnswersAreTheSameInOneThreadAndInEight) {
    // Many lanes and both channels, so that lanes really are spread over threads; radii
    // that differ per channel.
    Capture c(900, 420, 24, 4);
    // 24 lanes give the threads enough work to share.
    ASSERT_EQ(c.capture.frames.at(0).lanes.size(), 24u);
    for (const char* balls : {"", R"([{"channel":0,"radius":8},{"channel":1,"radius":45}])"}) {
        std::string one;
        {
            // Each thread setting lives only inside its braces, so the eight-thread run does not
            // inherit the one-thread setting.
            const Threads threads(1);
            one = run(c, balls);
        }
        std::string eight;
        {
            const Threads threads(8);
            eight = run(c, balls);
        }
        EXPECT_EQ(one, eight) << balls;
        // Something was measured: the true bands have rolling-ball volume in both channels.
        Answer parsed(zuvedo_exports::resultText(eight));
        const Json::Value answer = parsed.json();
        int measured = 0;
        for (const Json::Value& lane : answer["frameLanesBands"][0]["lanes"])
            for (const Json::Value& band : lane["bands"])
                if (band["channel"].asInt() < 2 && band["rolling_bg_volume"].asDouble() > 0.0) ++measured;
        // 2 channels × 24 lanes × 4 bands = 192 bands, and each must have a positive volume.
        EXPECT_EQ(measured, 2 * 24 * 4) << balls;
    }
}
