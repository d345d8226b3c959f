// The total-protein normalisation export on a capture with two membranes.
#include "ExportRequests.h"
#include "ScopedState.h"
#include "ZuvedoExports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using exporttest::Answer;
using testsupport::StdoutCapture;

namespace {

// Tests getTPNAnalysisData on a generated capture with two membranes, each sent as its own
// analysis frame. analysisFrames builds the analysis request from the true lanes and bands on
// channel 1, with set volumes and a norm_factor of -3. tpnFrame builds one TPN frame that
// normalises every lane of a membrane over chosen rows on a chosen channel. runTpn runs the export
// on a fresh copy of the capture folder and returns the frameLanesBands array, or a string with
// the error. The tests check that each frame gets the factors of its own TPN request in any order,
// that requests without TPN frames come back as read, and that failures answer the error and leave
// the folder unchanged.
struct TwoMembranes {
    testsupport::TempDir dir;
    testsupport::Capture capture;
    // The plan asks for 3 lanes of 3 bands, and the later check of
    // result[1]["lanes"][2]["bands"][1] relies on these counts.
    TwoMembranes() : capture(testsupport::generateCapture(exporttest::capturePlan(2, 500, 240, 3, 3, 2))) {
        testsupport::writeCapture(capture, dir.path());
    }
};

std::string rect(const testsupport::TrueFrame& f) {
    return "\"x1\":" + std::to_string(f.x1) + ",\"y1\":" + std::to_string(f.y1) + ",\"x2\":" + std::to_string(f.x2) +
           ",\"y2\":" + std::to_string(f.y2);
}

// The rounded top centre is used for both ends of the lane, so every requested lane is vertical.
int laneX(const testsupport::TrueLane& l) { return static_cast<int>(std::lround(l.xTop)); }

// Every membrane as an analysis frame with its true lanes and bands on channel 1.
std::string analysisFrames(const testsupport::Capture& c) {
    std::string list = "[";
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
        const testsupport::TrueFrame& tf = c.frames[f];
        std::string lanes;
        for (std::size_t l = 0; l < tf.lanes.size(); ++l) {
            const testsupport::TrueLane& tl = tf.lanes[l];
            std::string bands;
            for (std::size_t k = 0; k < tl.bands.size(); ++k) {
                const testsupport::TrueBand& b = tl.bands[k];
                // Volumes rise with the band index, 1000, 2000, 3000, and the uid joins the frame,
                // lane and band digits, as in "b000".
                bands += (k ? "," : "") + std::string("{\"x1\":") + std::to_string(b.x1) +
                         ",\"y1\":" + std::to_string(b.y1) + ",\"x2\":" + std::to_string(b.x2) +
                         ",\"y2\":" + std::to_string(b.y2) + ",\"channel\":1,\"band_s_x\":1,\"volume\":" +
                         std::to_string(1000 * (k + 1)) + ",\"uid\":\"b" + std::to_string(f) + std::to_string(l) +
                         std::to_string(k) + "\"}";
            }
            // A norm_factor of -3 marks lanes no TPN frame has touched: answers that still show -3
            // were not normalised.
            lanes += (l ? "," : "") + std::string("{\"lane\":{\"x1\":") + std::to_string(laneX(tl)) +
                     ",\"y1\":" + std::to_string(tf.y1) + ",\"x2\":" + std::to_string(laneX(tl)) +
                     ",\"y2\":" + std::to_string(tf.y2) + ",\"width\":" + std::to_string(static_cast<int>(tl.width)) +
                     ",\"norm_factor\":-3,\"uid\":\"L" + std::to_string(f) + std::to_string(l) + "\"},\"bands\":[" +
                     bands + "]}";
        }
        list += (f ? "," : "") + std::string("{\"analysisFrame\":{") + rect(tf) + ",\"uid\":\"F" +
                std::to_string(f) + "\",\"roiList\":[" + lanes + "]}}";
    }
    return list + "]";
}

// A TPN frame for membrane f, normalising all its lanes on the given channel over the
// rows top..bottom.
std::string tpnFrame(const testsupport::TrueFrame& f, int channel, int top, int bottom) {
    std::string lanes;
    for (std::size_t l = 0; l < f.lanes.size(); ++l) {
        const int x = laneX(f.lanes[l]);
        // laneRoi gives the lane's x and the frame's rows, while laneVolTop's y1 and
        // laneVolBottom's y2 give the rows to normalise over.
        lanes += (l ? "," : "") + std::string("{\"uid\":\"N") + std::to_string(l) + "\",\"laneRoi\":{\"x1\":" +
                 std::to_string(x) + ",\"x2\":" + std::to_string(x) + ",\"y1\":" + std::to_string(f.y1) +
                 ",\"y2\":" + std::to_string(f.y2) + "},\"laneVolTop\":{\"y1\":" + std::to_string(top) +
                 "},\"laneVolBottom\":{\"y2\":" + std::to_string(bottom) + "}}";
    }
    return "{\"analysisFrameRoi\":{" + rect(f) + "},\"uid\":\"T\",\"channel\":" + std::to_string(channel) +
           ",\"normalizeLanes\":[" + lanes + "]}";
}

Json::Value runTpn(const TwoMembranes& m, const std::string& frameList, const std::string& paras,
                   std::string* log = nullptr, bool* folderUntouched = nullptr) {
    testsupport::TempDir copy;
    exporttest::copyFolder(m.dir.path(), copy.path());
    // The snapshot is taken before the call, so folderUntouched can compare it with the folder
    // afterwards.
    const auto before = exporttest::snapshot(copy.path());
    const std::string frames = analysisFrames(m.capture);
    // An empty frameList argument gives "[]", a request with no TPN frames.
    const std::string tpn = "{\"frameList\":[" + frameList + "]}";
    StdoutCapture out;
    Answer a(getTPNAnalysisData(copy.path().c_str(), frames.c_str(), "Chemi", tpn.c_str(), paras.c_str()));
    const std::string printed = out.text();
    if (log) *log = printed;
    if (folderUntouched) *folderUntouched = exporttest::snapshot(copy.path()) == before;
    // The error comes back as a JSON string, so callers tell failure from success with isArray or
    // isString.
    if (!a.isResult()) return Json::Value("error: " + exporttest::lastLine(printed));
    return a.json()["frameLanesBands"];
}

}  // namespace

TEST(Tpn, FramesInReverseOrderTakeTheFactorsOfTheirOwnSingleRuns) {
    // "tpn.cfg" is looked for in the working directory: an empty one, so that a file left
    // wherever the tests run cannot change the factors.
    testsupport::TempDir emptyFolder;
    // Running from an empty folder keeps any "tpn.cfg" in the real working directory from changing
    // the factors.
    testsupport::ScopedWorkingDirectory withoutConfig(emptyFolder.path());
    TwoMembranes m;
    const testsupport::TrueFrame& a = m.capture.frames.at(0);
    const testsupport::TrueFrame& b = m.capture.frames.at(1);
    // Different channels and ranges, so that a frame measured with the other's would
    // come out differently.
    const std::string ta = tpnFrame(a, 1, a.y1, a.y2);
    // Frame b uses channel 0 and only the upper half of its rows. For rows 20 to 220, bottom is
    // 120.
    const std::string tb = tpnFrame(b, 0, b.y1, (b.y1 + b.y2) / 2);
    const std::string paras = exporttest::imageParas(2);

    const Json::Value onlyA = runTpn(m, ta, paras);
    const Json::Value onlyB = runTpn(m, tb, paras);
    const Json::Value inOrder = runTpn(m, ta + "," + tb, paras);
    const Json::Value reversed = runTpn(m, tb + "," + ta, paras);
    // On failure the value is the error string, so asString prints the reason.
    for (const Json::Value* v : {&onlyA, &onlyB, &inOrder, &reversed}) ASSERT_TRUE(v->isArray()) << v->asString();
    ASSERT_EQ(reversed.size(), 2u);

    // Whole lane subtrees are compared as styled text, so any changed factor, volume or uid shows
    // as a difference.
    auto lanesOf = [](const Json::Value& frames, Json::ArrayIndex f) { return frames[f]["lanes"].toStyledString(); };
    EXPECT_EQ(lanesOf(reversed, 0), lanesOf(onlyA, 0));
    EXPECT_EQ(lanesOf(reversed, 1), lanesOf(onlyB, 1));
    EXPECT_EQ(lanesOf(inOrder, 0), lanesOf(onlyA, 0));
    EXPECT_EQ(lanesOf(inOrder, 1), lanesOf(onlyB, 1));
    // The two frames' factors are not alike, so the comparison above can tell a swap.
    const Json::Value swapped = runTpn(m, tpnFrame(a, 0, a.y1, (a.y1 + a.y2) / 2), paras);
    EXPECT_NE(lanesOf(swapped, 0), lanesOf(onlyA, 0));

    // A frame's own run writes its lanes and leaves the other frame's as requested.
    const Json::Value& lanesA = onlyA[0]["lanes"];
    double largest = 0.0;
    for (const Json::Value& l : lanesA) {
        EXPECT_GT(l["lane"]["norm_factor"].asDouble(), 0.0);
        EXPECT_LE(l["lane"]["norm_factor"].asDouble(), 1.0);
        largest = std::max(largest, l["lane"]["norm_factor"].asDouble());
        EXPECT_GT(l["lane"]["lane_volume"].asDouble(), 0.0);
        for (const Json::Value& band : l["bands"])
            EXPECT_DOUBLE_EQ(band["volume_norm"].asDouble(),
                             band["volume"].asDouble() / l["lane"]["norm_factor"].asDouble());
    }
    // The factors are relative to the frame's largest lane, so they lie in (0, 1] with exactly one
    // lane at 1.
    EXPECT_EQ(largest, 1.0);  // factors relative to the frame's largest lane
    for (const Json::Value& l : onlyA[1]["lanes"]) {
        // The frame without a TPN request keeps the -3 it was sent, and its bands get a
        // volume_norm of 0.
        EXPECT_EQ(l["lane"]["norm_factor"].asDouble(), -3.0);
        for (const Json::Value& band : l["bands"]) EXPECT_EQ(band["volume_norm"].asDouble(), 0.0);
    }
    EXPECT_EQ(onlyA[0]["roi"]["uid"].asString(), "F0");
    EXPECT_EQ(lanesA[0]["lane"]["uid"].asString(), "L00");
    EXPECT_EQ(lanesA[0]["bands"][0]["uid"].asString(), "b000");
}

TEST(Tpn, WithoutTpnFramesTheAnalysisComesBackAsRead) {
    TwoMembranes m;
    for (const char* list : {"", "null"}) {
        std::string log;
        testsupport::TempDir copy;
        exporttest::copyFolder(m.dir.path(), copy.path());
        const std::string frames = analysisFrames(m.capture);
        // Both an empty list and a null frameList must count as no TPN frames.
        const std::string tpn = std::string("{\"frameList\":") + (std::string(list).empty() ? "[]" : list) + "}";
        const std::string paras = exporttest::imageParas(2);
        StdoutCapture out;
        Answer a(getTPNAnalysisData(copy.path().c_str(), frames.c_str(), "Chemi", tpn.c_str(), paras.c_str()));
        log = out.text();
        ASSERT_TRUE(a.isResult()) << exporttest::lastLine(log);
        const Json::Value result = a.json()["frameLanesBands"];
        ASSERT_EQ(result.size(), 2u);
        // Lane 2, band 1 of the second frame keeps its sent factor of -3 and its volume of 1000 ×
        // (1 + 1) = 2000.
        EXPECT_EQ(result[1]["lanes"][2]["lane"]["norm_factor"].asDouble(), -3.0);
        EXPECT_EQ(result[1]["lanes"][2]["bands"][1]["volume"].asDouble(), 2000.0);
        EXPECT_NE(log.find("analysisFrame List Size: 2\n"), std::string::npos);
        EXPECT_NE(log.find("Done processing jTPNFrameArray\n"), std::string::npos);
    }
}

TEST(Tpn, FailuresAnswerTheErrorText) {
    TwoMembranes m;
    const testsupport::TrueFrame& a = m.capture.frames.at(0);
    const struct {
        const char* what;
        std::string frameList;
        std::string paras;
    } cases[] = {
        {"no image parameters and no TPN frame", "", R"({"ImageParas":[]})"},
        {"a binning of 0 gives no resolution", tpnFrame(a, 1, a.y1, a.y2), exporttest::imageParas(2, "\"binning\":0")},
        {"an optical zoom of 0 gives no resolution", tpnFrame(a, 1, a.y1, a.y2),
         exporttest::imageParas(2, "\"opticalZoom\":0")},
        {"a negative binning gives no resolution", tpnFrame(a, 1, a.y1, a.y2),
         exporttest::imageParas(2, "\"binning\":-3")},
        {"a channel without image", tpnFrame(a, 4, a.y1, a.y2), exporttest::imageParas(2)},
    };
    for (const auto& c : cases) {
        std::string log;
        bool untouched = false;
        const Json::Value r = runTpn(m, c.frameList, c.paras, &log, &untouched);
        EXPECT_TRUE(r.isString()) << c.what;
        // The last printed line is the export's error line, whichever case failed.
        EXPECT_EQ(exporttest::lastLine(log), "ERROR in __FUNCTION__ = getTPNAnalysisData") << c.what;
        // A request that cannot run leaves the channel files as they were.
        EXPECT_TRUE(untouched) << c.what;
    }
}

TEST(Tpn, ATextNestedDeeperThanTheParserGoesIsAParseFailure) {
    // The parser gives up on such a text by an exception; it is a text that did not parse,
    // which this export answers with the error text (for the analysis frames after the
    // parser's messages, as for any text that does not parse).
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const auto before = exporttest::snapshot(dir.path());
    // 1500 opening brackets followed by 1500 closing ones: well-formed text nested too deeply for
    // the parser.
    const std::string deep = std::string(1500, '[') + std::string(1500, ']');
    const std::string paras = exporttest::imageParas(2);
    const std::string frames = R"([{"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42}}])";
    const std::string tpn = R"({"frameList":[]})";
    const struct {
        const char* what;
        std::string frames, tpn, paras;
        // Only a deep analysis-frame text is expected to print the parser's messages before the
        // error line.
        bool printsMessages;
    } cases[] = {
        {"image parameters", frames, tpn, deep, false},
        {"analysis frames", deep, tpn, paras, true},
        {"TPN request", frames, deep, paras, false},
    };
    for (const auto& c : cases) {
        StdoutCapture out;
        Answer a(getTPNAnalysisData(dir.path().c_str(), c.frames.c_str(), "Chemi", c.tpn.c_str(), c.paras.c_str()));
        const std::string log = out.text();
        EXPECT_TRUE(a.isError()) << c.what << ": " << a.text();
        if (c.printsMessages) {
            EXPECT_NE(log.find(exporttest::parserMessages(deep)), std::string::npos) << log;
        }
        EXPECT_EQ(exporttest::lastLine(log), "ERROR in __FUNCTION__ = getTPNAnalysisData");
        // This test runs on the written folder itself, without a copy, so the snapshot shows that
        // no file in it changed.
        EXPECT_EQ(exporttest::snapshot(dir.path()), before) << c.what;
    }
}

TEST(Tpn, WithoutTpnFramesTheResolutionIsNotNeeded) {
    // Image parameters without "binning" read 0; with nothing to normalise the analysis
    // frames come back as they were sent.
    TwoMembranes m;
    std::string log;
    // A binning of 0 is accepted here, unlike the failure case with a TPN frame, because nothing
    // is normalised.
    const Json::Value r = runTpn(m, "", exporttest::imageParas(2, "\"binning\":0"), &log);
    ASSERT_TRUE(r.isArray()) << exporttest::lastLine(log);
    EXPECT_EQ(r.size(), m.capture.frames.size());
}
