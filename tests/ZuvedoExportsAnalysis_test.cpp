// The lane and band exports on generated captures: automatic frames, frames drawn by the
// user, band analysis and band update.
#include "ExportRequests.h"
#include "RecordingDetector.h"
#include "ZuvedoExports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using exporttest::Answer;
using testsupport::StdoutCapture;

namespace {

// The band signal of channel c inside an inclusive box, from the noise-free rendering of
// the same spec: what an ideal measurement above the true background finds there.
double signalInBox(const testsupport::CaptureSpec& spec, const testsupport::Capture& clean, std::size_t c, int x1,
                   int y1, int x2, int y2) {
    const cv::Mat view = testsupport::lightOnDark(clean, c);
    double sum = 0.0;
    for (int y = std::max(0, y1); y <= std::min(y2, view.rows - 1); ++y)
        for (int x = std::max(0, x1); x <= std::min(x2, view.cols - 1); ++x)
            sum += view.at<std::uint16_t>(y, x) - testsupport::backgroundAt(spec, c, x, y);
    return sum;
}

struct Folder {
    testsupport::TempDir dir;
    testsupport::CaptureSpec spec;
    testsupport::Capture capture;
    testsupport::Capture clean;  // the same scene without noise
    explicit Folder(const testsupport::CaptureSpec& s) : spec(s) {
        capture = testsupport::generateCapture(spec);
        testsupport::CaptureSpec quiet = spec;
        quiet.noise = 0.0;
        clean = testsupport::generateCapture(quiet);
        testsupport::writeCapture(capture, dir.path());
    }
    const char* path() const { return dir.path().c_str(); }
};

const Json::Value* nearestFrame(const Json::Value& frames, const testsupport::TrueFrame& t) {
    const Json::Value* best = nullptr;
    int bestDistance = 1 << 30;
    for (const Json::Value& f : frames) {
        const int d = std::abs(f["roi"]["x1"].asInt() - t.x1) + std::abs(f["roi"]["y1"].asInt() - t.y1);
        if (d < bestDistance) {
            bestDistance = d;
            best = &f;
        }
    }
    return best;
}

}  // namespace

TEST(AutoAnalysis, FindsTheTrueFramesLanesAndBandsAndMeasuresThem) {
    const struct {
        int channels, membranes;
        const char* mode;
        int width, height;
    } cases[] = {
        {1, 1, "Protein", 700, 400},
        {2, 1, "Chemi", 360, 260},
        {3, 1, "Chemi", 360, 260},
        {2, 2, "Chemiluminescence", 560, 260},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.membranes) + " membranes");
        Folder folder(exporttest::captureSpec(c.channels, c.width, c.height, 4, 3, c.membranes));
        const std::string paras = exporttest::imageParas(c.channels);
        StdoutCapture out;
        Answer a(getAutoAnalysisFrameDetection(folder.path(), c.mode, "", paras.c_str()));
        const std::string log = out.text();
        ASSERT_TRUE(a.isResult()) << exporttest::lastLine(log);
        const Json::Value root = a.json();
        ASSERT_EQ(root.getMemberNames(), std::vector<std::string>{"frameLanesBands"});
        const Json::Value& frames = root["frameLanesBands"];
        ASSERT_EQ(frames.size(), folder.capture.frames.size());

        for (const testsupport::TrueFrame& tf : folder.capture.frames) {
            const Json::Value& f = *nearestFrame(frames, tf);
            const Json::Value& roi = f["roi"];
            EXPECT_NEAR(roi["x1"].asInt(), tf.x1, 3);
            EXPECT_NEAR(roi["y1"].asInt(), tf.y1, 3);
            EXPECT_NEAR(roi["x2"].asInt(), tf.x2, 3);
            EXPECT_NEAR(roi["y2"].asInt(), tf.y2, 3);
            // The other two corners are the mid-points of the top and bottom edges.
            EXPECT_EQ(roi["x3"].asInt(), (roi["x1"].asInt() + roi["x2"].asInt()) / 2);
            EXPECT_EQ(roi["x4"].asInt(), roi["x3"].asInt());
            EXPECT_EQ(roi["y3"].asInt(), roi["y1"].asInt());
            EXPECT_EQ(roi["y4"].asInt(), roi["y2"].asInt());
            EXPECT_EQ(roi["uid"].asString(), "");
            EXPECT_EQ(roi["sensitivity"].size(), 0u);

            const Json::Value& lanes = f["lanes"];
            ASSERT_EQ(lanes.size(), tf.lanes.size());
            for (std::size_t l = 0; l < tf.lanes.size(); ++l) {
                const testsupport::TrueLane& tl = tf.lanes[l];
                const Json::Value& lane = lanes[static_cast<Json::ArrayIndex>(l)];
                EXPECT_NEAR(lane["lane"]["x1"].asInt(), tl.xTop, 3) << "lane " << l;
                for (int ch = 0; ch < c.channels; ++ch) {
                    std::vector<const Json::Value*> bands;
                    for (const Json::Value& b : lane["bands"])
                        if (b["channel"].asInt() == ch) bands.push_back(&b);
                    ASSERT_EQ(bands.size(), tl.bands.size()) << "lane " << l << ", channel " << ch;
                    for (std::size_t k = 0; k < bands.size(); ++k) {
                        const Json::Value& b = *bands[k];
                        const testsupport::TrueBand& tb = tl.bands[k];
                        const double cy = 0.5 * (b["y1"].asInt() + b["y2"].asInt());
                        EXPECT_GE(cy, tb.y1);
                        EXPECT_LE(cy, tb.y2);
                        EXPECT_GT(b["band_s_x"].asDouble(), 0.0);
                        EXPECT_EQ(b["rolling_bg_volume"].asDouble(), 0.0);
                        EXPECT_EQ(b["rolling_bg_density"].asDouble(), 0.0);
                        const double truth = signalInBox(folder.spec, folder.clean, static_cast<std::size_t>(ch),
                                                         b["x1"].asInt(), b["y1"].asInt(), b["x2"].asInt(),
                                                         b["y2"].asInt());
                        EXPECT_NEAR(b["global_bg_volume"].asDouble() / truth, 1.0, 0.05)
                            << "lane " << l << ", channel " << ch << ", band " << k << " truth in box " << truth
                            << " of " << tb.channelIntensity.at(ch);
                        // The box holds most of the band: its tails are in the background ring.
                        EXPECT_GT(truth / tb.channelIntensity.at(static_cast<std::size_t>(ch)), 0.9);
                    }
                }
            }
        }
        // Entry traces, in this order, before anything else the request prints.
        const std::string head = std::string("in getAutoAnalysisFrameDetection:: url = ") + folder.path() +
                                 "\nCalling auto analysis\nmode: " + c.mode + "\n";
        EXPECT_EQ(log.substr(0, head.size()), head);
        for (const char* line : {"\nrunAnalysisFrameDetection over\n", "\nrunBandLandeDetection over\n",
                                 "\nrunBandLandeAnalysis over\n", "\nauto analysis is done by ImageProcessing layer\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}
