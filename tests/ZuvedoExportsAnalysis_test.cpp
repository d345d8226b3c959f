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
// the same plan: what an ideal measurement above the true background finds there.
double signalInBox(const testsupport::CapturePlan& plan, const testsupport::Capture& clean, std::size_t c, int x1,
                   int y1, int x2, int y2) {
    // The loop clamps the inclusive box to the image, so a box reaching past an edge counts only
    // pixels inside it; for example x1 = -2, x2 = 3 sums columns 0 to 3.
    const cv::Mat view = testsupport::lightOnDark(clean, c);
    double sum = 0.0;
    for (int y = std::max(0, y1); y <= std::min(y2, view.rows - 1); ++y)
        for (int x = std::max(0, x1); x <= std::min(x2, view.cols - 1); ++x)
            sum += view.at<std::uint16_t>(y, x) - testsupport::backgroundAt(plan, c, x, y);
    return sum;
}

// Holds a scene twice: the noisy capture written to the temporary folder, which the exports read,
// and a noise-free copy kept in memory as the measuring truth. plan is initialised before the body
// runs, so both renderings use it.
struct Folder {
    testsupport::TempDir dir;
    testsupport::CapturePlan plan;
    testsupport::Capture capture;
    testsupport::Capture clean;  // the same scene without noise
    explicit Folder(const testsupport::CapturePlan& s) : plan(s) {
        capture = testsupport::generateCapture(plan);
        testsupport::CapturePlan quiet = plan;
        quiet.noise = 0.0;
        clean = testsupport::generateCapture(quiet);
        testsupport::writeCapture(capture, dir.path());
    }
    const char* path() const { return dir.path().c_str(); }
};

// Picks the answer frame whose top-left corner is nearest by city-block distance; ties keep the
// earlier frame, and an empty list gives nullptr.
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

// Each case sets channel count, membrane count, mode and image size; the last mode is a longer
// word containing "Chemi" and must still give a result.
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
        // A new Folder per case, so no case sees another's files.
        Folder folder(exporttest::capturePlan(c.channels, c.width, c.height, 4, 3, c.membranes));
        const std::string paras = exporttest::imageParas(c.channels);
        StdoutCapture out;
        // Everything the request prints goes into the capture; the log gives the failure message
        // and is checked for its traces below.
        Answer a(getAutoAnalysisFrameDetection(folder.path(), c.mode, "", paras.c_str()));
        const std::string log = out.text();
        ASSERT_TRUE(a.isResult()) << exporttest::lastLine(log);
        const Json::Value root = a.json();
        // The answer must hold exactly one member, the frame list.
        ASSERT_EQ(root.getMemberNames(), std::vector<std::string>{"frameLanesBands"});
        const Json::Value& frames = root["frameLanesBands"];
        // One answer frame per true frame.
        ASSERT_EQ(frames.size(), folder.capture.frames.size());

        for (const testsupport::TrueFrame& tf : folder.capture.frames) {
            // The answer's frame order is not checked, so frames are paired with the truth by
            // nearest corner; the size check above keeps the list non-empty.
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
            // Automatic frames carry an empty uid and no sensitivity entries.
            EXPECT_EQ(roi["uid"].asString(), "");
            EXPECT_EQ(roi["sensitivity"].size(), 0u);

            const Json::Value& lanes = f["lanes"];
            ASSERT_EQ(lanes.size(), tf.lanes.size());
            for (std::size_t l = 0; l < tf.lanes.size(); ++l) {
                const testsupport::TrueLane& tl = tf.lanes[l];
                const Json::Value& lane = lanes[static_cast<Json::ArrayIndex>(l)];
                EXPECT_NEAR(lane["lane"]["x1"].asInt(), tl.xTop, 3) << "lane " << l;
                // Bands are split by channel; each channel must find as many bands as the true
                // lane has, paired with the truth in top-to-bottom order.
                for (int ch = 0; ch < c.channels; ++ch) {
                    std::vector<const Json::Value*> bands;
                    for (const Json::Value& b : lane["bands"])
                        if (b["channel"].asInt() == ch) bands.push_back(&b);
                    ASSERT_EQ(bands.size(), tl.bands.size()) << "lane " << l << ", channel " << ch;
                    for (std::size_t k = 0; k < bands.size(); ++k) {
                        const Json::Value& b = *bands[k];
                        const testsupport::TrueBand& tb = tl.bands[k];
                        // The centre of the found box must lie within the true band's vertical
                        // extent.
                        const double cy = 0.5 * (b["y1"].asInt() + b["y2"].asInt());
                        EXPECT_GE(cy, tb.y1);
                        EXPECT_LE(cy, tb.y2);
                        EXPECT_GT(b["band_s_x"].asDouble(), 0.0);
                        // No rolling-ball values are expected in this answer: both stay 0.
                        EXPECT_EQ(b["rolling_bg_volume"].asDouble(), 0.0);
                        EXPECT_EQ(b["rolling_bg_density"].asDouble(), 0.0);
                        // The truth is measured in the detector's own box on the clean rendering,
                        // so the 5 % check judges the quantification and not where the box was
                        // placed.
                        const double truth = signalInBox(folder.plan, folder.clean, static_cast<std::size_t>(ch),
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
        // The log must start with exactly these entry lines.
        EXPECT_EQ(log.substr(0, head.size()), head);
        // These stage traces must appear somewhere in the log; their order is not checked.
        for (const char* line : {"\nrunAnalysisFrameDetection over\n", "\nrunBandLandeDetection over\n",
                                 "\nrunBandLandeAnalysis over\n", "\nauto analysis is done by ImageProcessing layer\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

namespace {

// A frame object for the request side, with the truth frame's rectangle.
std::string frameObject(const testsupport::TrueFrame& f, const std::string& more) {
    // The extra fields in more follow a comma only when more is not empty.
    return "{\"x1\":" + std::to_string(f.x1) + ",\"y1\":" + std::to_string(f.y1) + ",\"x2\":" + std::to_string(f.x2) +
           ",\"y2\":" + std::to_string(f.y2) + (more.empty() ? "" : "," + more) + "}";
}

// annotateText is built from the uid as "text <uid>", so tests can see both survive a request; the
// volume fields are fixed.
std::string laneObject(int x1, int y1, int x2, int y2, int width, bool update, const std::string& uid) {
    return "{\"x1\":" + std::to_string(x1) + ",\"y1\":" + std::to_string(y1) + ",\"x2\":" + std::to_string(x2) +
           ",\"y2\":" + std::to_string(y2) + ",\"width\":" + std::to_string(width) +
           ",\"update_flag\":" + (update ? "true" : "false") + ",\"annotateText\":\"text " + uid +
           "\",\"norm_factor\":1,\"lane_volume\":0,\"lane_background_volume\":0,\"lane_adjusted_volume\":0," +
           "\"uid\":\"" + uid + "\"}";
}

std::string bandObject(int x1, int y1, int x2, int y2, int channel, double score, const std::string& uid,
                       const std::string& more = "") {
    // band_s_y and band_s_x_raw are fixed at 1 and 3 so tests can see them passed through
    // unchanged; extra fields follow a comma only when more is not empty.
    return "{\"x1\":" + std::to_string(x1) + ",\"y1\":" + std::to_string(y1) + ",\"x2\":" + std::to_string(x2) +
           ",\"y2\":" + std::to_string(y2) + ",\"channel\":" + std::to_string(channel) +
           ",\"band_s_x\":" + exporttest::number(score) + ",\"band_s_y\":1,\"band_s_x_raw\":3,\"uid\":\"" + uid +
           "\"" + (more.empty() ? "" : "," + more) + "}";
}

// The truth lanes of a frame with their true band boxes on the given channels.
std::string truthRoiList(const testsupport::TrueFrame& f, const std::vector<int>& channels, bool withBands,
                         bool update) {
    // Lane l gets uid "L<l>" and runs from its rounded xTop at the frame's top to its rounded
    // xBottom at the bottom. Bands go channel by channel in the given order, each in true order,
    // with uid "L<l>B<k>c<c>", e.g. "L1B0c1"; with withBands false every bands array is empty.
    std::string list = "[";
    for (std::size_t l = 0; l < f.lanes.size(); ++l) {
        const testsupport::TrueLane& tl = f.lanes[l];
        const std::string uid = "L" + std::to_string(l);
        list += (l ? "," : "") + std::string("{\"lane\":") +
                laneObject(static_cast<int>(std::lround(tl.xTop)), f.y1, static_cast<int>(std::lround(tl.xBottom)),
                           f.y2, static_cast<int>(tl.width), update, uid) +
                ",\"bands\":[";
        // One flag across both loops, so commas separate bands of different channels too.
        bool first = true;
        if (withBands) {
            for (const int c : channels) {
                for (std::size_t k = 0; k < tl.bands.size(); ++k) {
                    const testsupport::TrueBand& b = tl.bands[k];
                    list += (first ? "" : ",") + bandObject(b.x1, b.y1, b.x2, b.y2, c, 1.0,
                                                            uid + "B" + std::to_string(k) + "c" + std::to_string(c));
                    first = false;
                }
            }
        }
        list += "]}";
    }
    return list + "]";
}

}  // namespace

TEST(CustomFrame, DetectsInsideTheRequestFrameAndEchoesIt) {
    Folder folder(exporttest::capturePlan(2, 360, 260, 4, 3));
    const testsupport::TrueFrame& tf = folder.capture.frames.at(0);
    const std::string paras = exporttest::imageParas(2);
    std::vector<std::string> lanesOf;
    // Two requests differ only in the x3..y4 corners.
    for (const char* corners : {R"("x3":1,"y3":2,"x4":3,"y4":4)", R"("x3":100,"y3":7,"x4":101,"y4":250)"}) {
        testsupport::TempDir copy;
        // Each request runs on its own copy of the folder, so neither run sees what the other may
        // leave there.
        exporttest::copyFolder(folder.dir.path(), copy.path());
        // roiList is a string here and is expected to be ignored by this request.
        const std::string request = std::string("{\"analysisFrame\":") +
                                    frameObject(tf, std::string(corners) +
                                                        R"(,"uid":"F1","sensitivity":[{"channel":0,"value":50},)"
                                                        R"({"channel":1,"value":20}],"roiList":"not read")") +
                                    "}";
        StdoutCapture out;
        Answer a(getCustomAnalysisFrame(copy.path().c_str(), request.c_str(), "Chemi", nullptr, paras.c_str()));
        const std::string log = out.text();
        ASSERT_TRUE(a.isResult()) << exporttest::lastLine(log);
        // The first log line is the entry trace with the folder as given.
        EXPECT_EQ(log.substr(0, log.find('\n') + 1), "in getCustomAnalysisFrame:: url = " + copy.path() + "\n");
        const Json::Value frames = a.json()["frameLanesBands"];
        ASSERT_EQ(frames.size(), 1u);
        const Json::Value& roi = frames[0]["roi"];
        Json::Value want;
        // All eight corners must be echoed as the request gave them.
        Json::Reader().parse(request, want);
        for (const char* key : {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"})
            EXPECT_EQ(roi[key].asInt(), want["analysisFrame"][key].asInt()) << key;
        EXPECT_EQ(roi["uid"].asString(), "F1");
        ASSERT_EQ(roi["sensitivity"].size(), 2u);
        EXPECT_EQ(roi["sensitivity"][1]["channel"].asInt(), 1);
        EXPECT_EQ(roi["sensitivity"][1]["value"].asInt(), 20);
        const Json::Value& lanes = frames[0]["lanes"];
        ASSERT_EQ(lanes.size(), tf.lanes.size());
        for (Json::ArrayIndex l = 0; l < lanes.size(); ++l) {
            EXPECT_NEAR(lanes[l]["lane"]["x1"].asInt(), tf.lanes[l].xTop, 3);
            // Two channels, so each lane holds twice the true band count.
            EXPECT_EQ(lanes[l]["bands"].size(), 2 * tf.lanes[l].bands.size());
        }
        lanesOf.push_back(lanes.toStyledString());
    }
    // Only x1..y2 bound the detection: the other corners change the answer's frame only.
    EXPECT_EQ(lanesOf[0], lanesOf[1]);
}

// Modes without a recognised keyword must answer null; the broken request and parameters show
// nothing else was parsed, and the log holds only the entry trace.
TEST(CustomFrame, AModeWithoutKeywordAnswersNullBeforeReadingAnything) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const auto before = exporttest::snapshot(dir.path());
    for (const char* mode : {"", "Gel", "Western blot"}) {
        StdoutCapture out;
        Answer a(getCustomAnalysisFrame(dir.path().c_str(), "{broken", mode, nullptr, "also broken"));
        EXPECT_TRUE(a.isNull());
        EXPECT_EQ(out.text(), "in getCustomAnalysisFrame:: url = " + dir.path() + "\n");
        StdoutCapture out2;
        Answer b(getAutoAnalysisFrameDetection(dir.path().c_str(), mode, "", "broken"));
        EXPECT_TRUE(b.isNull());
        EXPECT_EQ(out2.text(), "in getAutoAnalysisFrameDetection:: url = " + dir.path() +
                                   "\nCalling auto analysis\nmode: " + mode + "\n");
    }
    // A request answered null must leave the folder unchanged.
    EXPECT_EQ(exporttest::snapshot(dir.path()), before);
}

TEST(BandLaneAnalysis, MeasuresTheGivenBandsAndKeepsWhatOnlyTheRequestHolds) {
    Folder folder(exporttest::capturePlan(2, 360, 260, 4, 3));
    const testsupport::TrueFrame& tf = folder.capture.frames.at(0);
    // Lane 0 carries, besides its true bands, a band with score 0 and one with -1 and
    // rolling-ball values that must come back as 0.
    std::string roiList = truthRoiList(tf, {0, 1}, true, false);
    const std::string extra = "," + bandObject(5, 5, 9, 9, 0, 0.0, "zero", R"("rolling_bg_volume":55)") + "," +
                              bandObject(5, 5, 9, 9, 1, -1.0, "negative") + "]}";
    // extra ends in "]}" and replaces the first "]}", the end of lane 0's bands, so both extra
    // bands go to lane 0 only.
    roiList.replace(roiList.find("]}"), 2, extra);
    const std::string request = std::string("{\"analysisFrame\":") +
                                frameObject(tf, R"("x3":9,"y3":8,"x4":7,"y4":6,"uid":"F9","sensitivity":[{"channel":1,"value":3}],"roiList":)" +
                                                    roiList) +
                                "}";
    const std::string paras = exporttest::imageParas(2);
    StdoutCapture out;
    Answer a(getBandLaneAnalysis(folder.path(), request.c_str(), "Chemi", nullptr, paras.c_str()));
    const std::string log = out.text();
    ASSERT_TRUE(a.isResult()) << exporttest::lastLine(log);
    const Json::Value frames = a.json()["frameLanesBands"];
    ASSERT_EQ(frames.size(), 1u);
    const Json::Value& roi = frames[0]["roi"];
    // Frame fields, including corners that make no geometric sense, are echoed from the request.
    EXPECT_EQ(roi["uid"].asString(), "F9");
    EXPECT_EQ(roi["x3"].asInt(), 9);
    EXPECT_EQ(roi["y4"].asInt(), 6);
    EXPECT_EQ(roi["sensitivity"][0]["value"].asInt(), 3);
    const Json::Value& lanes = frames[0]["lanes"];
    ASSERT_EQ(lanes.size(), tf.lanes.size());
    for (Json::ArrayIndex l = 0; l < lanes.size(); ++l) {
        const testsupport::TrueLane& tl = tf.lanes[l];
        EXPECT_EQ(lanes[l]["lane"]["uid"].asString(), "L" + std::to_string(l));
        EXPECT_EQ(lanes[l]["lane"]["annotateText"].asString(), "text L" + std::to_string(l));
        const Json::Value& bands = lanes[l]["bands"];
        ASSERT_EQ(bands.size(), 2 * tl.bands.size()) << "the bands scored 0 and -1 are left out";
        for (Json::ArrayIndex k = 0; k < bands.size(); ++k) {
            const Json::Value& b = bands[k];
            const std::size_t c = static_cast<std::size_t>(b["channel"].asInt());
            // Bands come back channel 0 first, then channel 1, each in true order, so k modulo the
            // band count gives the true band and its uid.
            const testsupport::TrueBand& tb = tl.bands[k % tl.bands.size()];
            EXPECT_EQ(b["uid"].asString(), "L" + std::to_string(l) + "B" + std::to_string(k % tl.bands.size()) + "c" +
                                               std::to_string(c));
            EXPECT_EQ(b["x1"].asInt(), tb.x1);  // boxes are not changed
            EXPECT_EQ(b["y2"].asInt(), tb.y2);
            // The raw score from the request is kept as given.
            EXPECT_EQ(b["band_s_x_raw"].asDouble(), 3.0);
            EXPECT_EQ(b["rolling_bg_volume"].asDouble(), 0.0);
            EXPECT_EQ(b["rolling_bg_density"].asDouble(), 0.0);
            // With the true boxes the volume above the local background is the true
            // intensity within the quantification's 5 %.
            EXPECT_NEAR(b["local_bg_volume"].asDouble() / tb.channelIntensity.at(c), 1.0, 0.05)
                << "lane " << l << " band " << k;
        }
    }
    // Frame reading, then quantification, then the conversion back.
    const std::size_t reading = log.find("laneSize : 4\nBand size : 8\n");
    const std::size_t quantified = log.find("ImageProcessing::runBandLandeAnalysis 1 is finished.");
    const std::size_t converted = log.find("In instrument2ruvezAnalysisObject\n");
    const std::size_t done = log.find("band lane done\n");
    ASSERT_NE(reading, std::string::npos);
    ASSERT_NE(quantified, std::string::npos);
    EXPECT_LT(reading, quantified);
    EXPECT_LT(quantified, converted);
    EXPECT_LT(converted, done);
    EXPECT_NE(log.find("Band size : 6\n"), std::string::npos);
}

// A folder without images still gives a result; the band scored 0 is dropped and the other keeps
// its request values, since nothing measured it.
TEST(BandLaneAnalysis, EmptyLaneListAndFolderWithoutImages) {
    testsupport::TempDir empty;
    const std::string request =
        R"({"analysisFrame":{"x1":1,"y1":2,"x2":30,"y2":40,"uid":"E","roiList":[{"lane":{"x1":5,"y1":2,"x2":5,"y2":40,"width":4,"uid":"L"},)"
        R"("bands":[{"x1":3,"y1":10,"x2":7,"y2":14,"band_s_x":2,"volume":77,"rolling_bg_volume":5},{"band_s_x":0}]}]}})";
    const std::string paras = exporttest::imageParas(1);
    StdoutCapture out;
    Answer a(getBandLaneAnalysis(empty.path().c_str(), request.c_str(), "Protein", nullptr, paras.c_str()));
    ASSERT_TRUE(a.isResult()) << out.text();
    const Json::Value lanes = a.json()["frameLanesBands"][0]["lanes"];
    ASSERT_EQ(lanes.size(), 1u);
    ASSERT_EQ(lanes[0]["bands"].size(), 1u);
    EXPECT_EQ(lanes[0]["bands"][0]["volume"].asDouble(), 77.0);  // nothing measured it
    EXPECT_EQ(lanes[0]["bands"][0]["rolling_bg_volume"].asDouble(), 0.0);

    Folder folder(exporttest::capturePlan(2));
    // An empty lane list gives one frame whose lanes is an empty array, not null.
    const std::string noLanes = R"({"analysisFrame":{"x1":1,"y1":2,"x2":30,"y2":40,"roiList":[]}})";
    const std::string paras2 = exporttest::imageParas(2);
    Answer b(getBandLaneAnalysis(folder.path(), noLanes.c_str(), "Chemi", nullptr, paras2.c_str()));
    ASSERT_TRUE(b.isResult());
    ASSERT_EQ(b.json()["frameLanesBands"].size(), 1u);
    EXPECT_EQ(b.json()["frameLanesBands"][0]["lanes"].size(), 0u);
    EXPECT_TRUE(b.json()["frameLanesBands"][0]["lanes"].isArray());
}

TEST(UpdateBands, IdentifiersFollowTheirLanesAndOnlyUpdatedBandsRemain) {
    // The scope installs a scripted detector for this test; the script sorts lanes by x1, stably.
    // An updated lane gets one new band per channel at y1 = 10 + 20 * channel (10 on channel 0, 30
    // on channel 1); other lanes keep their request bands of that channel.
    recording::Scope scope;
    // The update orders lanes by position; a lane it updates gets one new band per channel.
    recording::script().onDetectNew = [](const recording::Call& call, std::vector<recording::Det::BandLane2D>& lanes,
                                         std::vector<recording::Det::BandLane2D>& result) {
        std::stable_sort(lanes.begin(), lanes.end(),
                         [](const recording::Det::BandLane2D& a, const recording::Det::BandLane2D& b) {
                             return a.lane.x1 < b.lane.x1;
                         });
        for (const recording::Det::BandLane2D& given : lanes) {
            recording::Det::BandLane2D out;
            out.lane = given.lane;
            if (given.lane.update_flag) {
                recording::Det::Band2D b;
                b.channel = call.channel;
                b.x1 = given.lane.x1 - 2;
                b.x2 = given.lane.x1 + 2;
                b.y1 = 10 + 20 * call.channel;
                b.y2 = b.y1 + 5;
                b.band_s_x = 0.5;
                out.bands.push_back(b);
            } else {
                for (const recording::Det::Band2D& b : given.bands)
                    if (b.channel == call.channel) out.bands.push_back(b);
            }
            result.push_back(out);
        }
    };
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    // Lane A at x = 60 is marked for update and has a1 and a2 on channel 0 and a3 on channel 1;
    // lane B at x = 20 is not marked and has b1 and b2 on channel 0.
    const std::string request =
        std::string(R"({"analysisFrame":{"x1":0,"y1":0,"x2":159,"y2":119,"uid":"F","roiList":[)") +
        R"({"lane":)" + laneObject(60, 5, 60, 100, 10, true, "A") + R"(,"bands":[)" +
        bandObject(55, 20, 65, 24, 0, 1, "a1") + "," + bandObject(55, 40, 65, 44, 0, 1, "a2") + "," +
        bandObject(55, 60, 65, 64, 1, 1, "a3") + "]}," + R"({"lane":)" + laneObject(20, 5, 20, 100, 10, false, "B") +
        R"(,"bands":[)" + bandObject(15, 30, 25, 34, 0, 1, "b1") + "," + bandObject(15, 50, 25, 54, 0, 1, "b2") +
        "]}]}}";
    const std::string paras = exporttest::imageParas(2);
    StdoutCapture out;
    Answer a(getUpdateBandDetection(dir.path().c_str(), request.c_str(), "Chemi", nullptr, paras.c_str()));
    const std::string log = out.text();
    ASSERT_TRUE(a.isResult()) << exporttest::lastLine(log);
    const Json::Value frames = a.json()["frameLanesBands"];
    ASSERT_EQ(frames.size(), 1u);
    const Json::Value& lanes = frames[0]["lanes"];
    ASSERT_EQ(lanes.size(), 2u);
    // Lane B (left) comes first now, with its own identifiers and bands.
    EXPECT_EQ(lanes[0]["lane"]["x1"].asInt(), 20);
    EXPECT_EQ(lanes[0]["lane"]["uid"].asString(), "B");
    EXPECT_EQ(lanes[0]["lane"]["annotateText"].asString(), "text B");
    ASSERT_EQ(lanes[0]["bands"].size(), 2u);
    EXPECT_EQ(lanes[0]["bands"][0]["uid"].asString(), "b1");
    EXPECT_EQ(lanes[0]["bands"][1]["uid"].asString(), "b2");
    // Lane A: the two updated bands (channel 0, then channel 1) and not the third request band.
    EXPECT_EQ(lanes[1]["lane"]["x1"].asInt(), 60);
    EXPECT_EQ(lanes[1]["lane"]["uid"].asString(), "A");
    ASSERT_EQ(lanes[1]["bands"].size(), 2u);
    EXPECT_EQ(lanes[1]["bands"][0]["channel"].asInt(), 0);
    EXPECT_EQ(lanes[1]["bands"][1]["channel"].asInt(), 1);
    EXPECT_EQ(lanes[1]["bands"][0]["y1"].asInt(), 10);
    EXPECT_EQ(lanes[1]["bands"][1]["y1"].asInt(), 30);
    // The new bands take the lane's request identifiers in request order, whatever their channel:
    // a2 was a channel 0 band but labels the channel 1 band, and a3 is left unused.
    EXPECT_EQ(lanes[1]["bands"][0]["uid"].asString(), "a1");
    EXPECT_EQ(lanes[1]["bands"][1]["uid"].asString(), "a2");
    for (const Json::Value& l : lanes) {
        // The answer clears every update flag.
        EXPECT_FALSE(l["lane"]["update_flag"].asBool());
        for (const Json::Value& b : l["bands"]) EXPECT_EQ(b["rolling_bg_volume"].asDouble(), 0.0);
    }
    // Reading, then the on-disk adjustment, then the update.
    EXPECT_LT(log.find("laneSize : 2\n"), log.find("ImageProcessing::updateBandDetection is started."));
    EXPECT_LT(log.find("ImageProcessing::updateBandDetection is finished."),
              log.find("ImageProcessing::runBandLandeAnalysis 1 is started."));
}

TEST(UpdateBands, FindsTheTrueBandsInsideGivenLanesOnEveryChannel) {
    Folder folder(exporttest::capturePlan(2, 360, 260, 4, 3));
    const testsupport::TrueFrame& tf = folder.capture.frames.at(0);
    const std::string request = std::string("{\"analysisFrame\":") +
                                frameObject(tf, "\"uid\":\"F\",\"roiList\":" + truthRoiList(tf, {}, false, true)) + "}";
    const std::string paras = exporttest::imageParas(2);
    StdoutCapture out;
    Answer a(getUpdateBandDetection(folder.path(), request.c_str(), "Chemi", nullptr, paras.c_str()));
    const std::string log = out.text();
    ASSERT_TRUE(a.isResult()) << exporttest::lastLine(log);
    const Json::Value lanes = a.json()["frameLanesBands"][0]["lanes"];
    ASSERT_EQ(lanes.size(), tf.lanes.size());
    for (Json::ArrayIndex l = 0; l < lanes.size(); ++l) {
        const testsupport::TrueLane& tl = tf.lanes[l];
        EXPECT_EQ(lanes[l]["lane"]["uid"].asString(), "L" + std::to_string(l));
        EXPECT_FALSE(lanes[l]["lane"]["update_flag"].asBool());
        const Json::Value& bands = lanes[l]["bands"];
        ASSERT_EQ(bands.size(), 2 * tl.bands.size()) << "lane " << l;
        for (Json::ArrayIndex k = 0; k < bands.size(); ++k) {
            // Channel 0's bands first, then channel 1's, each top to bottom.
            EXPECT_EQ(bands[k]["channel"].asInt(), k < tl.bands.size() ? 0 : 1);
            const testsupport::TrueBand& tb = tl.bands[k % tl.bands.size()];
            const double cy = 0.5 * (bands[k]["y1"].asInt() + bands[k]["y2"].asInt());
            EXPECT_GE(cy, tb.y1);
            EXPECT_LE(cy, tb.y2);
            EXPECT_EQ(bands[k]["uid"].asString(), "") << "the request gave this lane no bands";
        }
    }
}
