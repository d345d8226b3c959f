// Malformed requests, export by export: every one is answered with the null result or the
// error text as the exports define, with the expected last words, and leaves the channel
// files of the folder byte-identical.
#include "ExportRequests.h"
#include "RecordingDetector.h"
#include "ZuvedoExports.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using exporttest::Answer;
using testsupport::StdoutCapture;

namespace {

// Kind names which of Answer's predicates must hold: isResult, isNull or isError.
enum class Kind { Result, Null, Error };

// A single vertical lane at x 20, running from y 8 to y 40, with one band on channel 0; both lie
// inside the frame built below.
const char* const kLane =
    R"({"lane":{"x1":20,"y1":8,"x2":20,"y2":40,"width":10,"update_flag":false,"annotateText":"L1","norm_factor":1,)"
    R"("lane_volume":0,"lane_background_volume":0,"lane_adjusted_volume":0,"uid":"L1"},)"
    R"("bands":[{"x1":15,"y1":20,"x2":25,"y2":24,"channel":0,"band_s_x":1,"band_s_y":1,"band_s_x_raw":1,"uid":"B1"}]})";

// The optional text in `more` is spliced after the roiList array and before the closing brace. For
// example, frame(R"(,"rollingBall":[...])") adds a rollingBall member.
std::string frame(const std::string& more = "") {
    return std::string(R"({"x1":5,"y1":5,"x2":58,"y2":42,"x3":31,"y3":5,"x4":31,"y4":42,"uid":"F1",)") +
           R"("sensitivity":[{"channel":0,"value":50}],"roiList":[)" + kLane + "]" + more + "}";
}

// The frame corners 5, 58, 5 and 42 and the lane line of L1 repeat those of frame(). The case at
// the end of cases() shows that one differing corner makes the request an error.
const std::string kTpn =
    R"({"frameList":[{"analysisFrameRoi":{"x1":5,"x2":58,"y1":5,"y2":42},"uid":"F1","channel":0,)"
    R"("normalizeLanes":[{"uid":"L1","laneRoi":{"x1":20,"x2":20,"y1":8,"y2":40},"laneVolTop":{"y1":8},)"
    R"("laneVolBottom":{"y2":40}}]}]})";

// Both regions are on channel 0 and lie inside the capture.
const std::string kRegions =
    R"({"region_list":[{"circle_b":false,"channel":0,"uid":"R1","regionName":"A","regionRefName":"","bg_color":"#FFFFFF",)"
    R"("x1":2,"y1":2,"x2":12,"y2":12,"bg_corrected":false},{"circle_b":true,"channel":0,"uid":"R2","regionName":"B",)"
    R"("regionRefName":"A","bg_color":"#000000","x":40,"y":30,"circle_radius":5,"bg_corrected":true}]})";

// The lambda in call maps the vector onto the export's fixed parameters by position, so the length
// of valid must cover every index it reads.
struct Export {
    const char* name;
    std::vector<std::string> valid;  // "<folder>" stands for the capture folder
    std::function<char*(const std::vector<const char*>&)> call;
};

// Argument positions differ per export. getAutoAnalysisFrameDetection has no frame request, so its
// mode is at 1. getRegionAnalysis takes the background region at 5, after the image parameters.
// getTPNAnalysisData takes a frame array at 1 and the TPN request at 3.
std::vector<Export> exportsUnderTest() {
    using A = std::vector<const char*>;
    const std::string paras = exporttest::imageParas(2);
    const std::string request = "{\"analysisFrame\":" + frame() + "}";
    return {
        {"getAutoAnalysisFrameDetection", {"<folder>", "Chemi", "", paras},
         [](const A& a) { return getAutoAnalysisFrameDetection(a[0], a[1], a[2], a[3]); }},
        {"getCustomAnalysisFrame", {"<folder>", request, "Chemi", "", paras},
         [](const A& a) { return getCustomAnalysisFrame(a[0], a[1], a[2], a[3], a[4]); }},
        {"getUpdateBandDetection", {"<folder>", request, "Chemi", "", paras},
         [](const A& a) { return getUpdateBandDetection(a[0], a[1], a[2], a[3], a[4]); }},
        {"getBandLaneAnalysis", {"<folder>", request, "Chemi", "", paras},
         [](const A& a) { return getBandLaneAnalysis(a[0], a[1], a[2], a[3], a[4]); }},
        {"getRegionAnalysis", {"<folder>", kRegions, "Chemi", "", paras, R"({"bgRegion":{"circle_b":false,"x1":50,"y1":2,"x2":62,"y2":12}})"},
         [](const A& a) { return getRegionAnalysis(a[0], a[1], a[2], a[3], a[4], a[5]); }},
        {"getTPNAnalysisData", {"<folder>", "[{\"analysisFrame\":" + frame() + "}]", "Chemi", kTpn, paras},
         [](const A& a) { return getTPNAnalysisData(a[0], a[1], a[2], a[3], a[4]); }},
        {"getRollingBallOnAnalysedData",
         {"<folder>", "{\"analysisFrame\":" + frame(R"(,"rollingBall":[{"channel":0,"radius":15}])") + "}", "Chemi",
          "", paras},
         [](const A& a) { return getRollingBallOnAnalysedData(a[0], a[1], a[2], a[3], a[4]); }},
    };
}

// replaced maps an argument index to the text put there. failureText is only checked for Null
// cases.
struct Case {
    const char* exportName;
    const char* what;
    std::map<std::size_t, std::string> replaced;  // argument index -> text
    Kind kind;
    const char* failureText;  // Null: printed right before the parser's messages
};

// Argument positions: image parameters are the last argument but for the automatic
// analysis (3) and the region analysis (4).
std::vector<Case> cases() {
    // The parameters describe one channel, while the capture written below has two.
    const std::string onePara = exporttest::imageParas(1);
    // img_max is given as a string where a number is expected.
    const std::string text = R"({"ImageParas":[{"img_max":"high"}]})";
    std::vector<Case> out;
    const struct {
        const char* name;
        std::size_t paras;
        bool nullOnParseFailure;
    } exports[] = {{"getAutoAnalysisFrameDetection", 3, true}, {"getCustomAnalysisFrame", 4, true},
                   {"getUpdateBandDetection", 4, true},        {"getBandLaneAnalysis", 4, true},
                   {"getRegionAnalysis", 4, true},             {"getTPNAnalysisData", 4, false},
                   {"getRollingBallOnAnalysedData", 4, true}};
    for (const auto& e : exports) {
        // Only getTPNAnalysisData answers unparseable image parameters with the error text. The
        // others return null after printing the parse message.
        const Kind parseKind = e.nullOnParseFailure ? Kind::Null : Kind::Error;
        const char* parseText = e.nullOnParseFailure ? "Failed to parse image params" : nullptr;
        out.push_back({e.name, "the valid request", {}, Kind::Result, nullptr});
        out.push_back({e.name, "empty image parameters", {{e.paras, ""}}, parseKind, parseText});
        out.push_back({e.name, "image parameters that are no JSON", {{e.paras, "ImageParas: none"}}, parseKind,
                       parseText});
        // Text that parses as JSON but has the wrong shape yields the error text in every export,
        // unlike text that does not parse.
        out.push_back({e.name, "image parameters as an array", {{e.paras, "[1,2]"}}, Kind::Error, nullptr});
        out.push_back({e.name, "a text where a number is expected", {{e.paras, text}}, Kind::Error, nullptr});
        out.push_back({e.name, "fewer image parameters than channel files", {{e.paras, onePara}}, Kind::Error,
                       nullptr});
        out.push_back({e.name, "no image parameters", {{e.paras, "{}"}}, Kind::Error, nullptr});
    }
    // The analysis frame request, where there is one.
    for (const char* name : {"getCustomAnalysisFrame", "getUpdateBandDetection", "getBandLaneAnalysis",
                             "getRollingBallOnAnalysedData"}) {
        // The same split holds for the frame request: unparseable text gives null with a message,
        // and parsed text of the wrong shape gives the error text.
        out.push_back({name, "an empty frame request", {{1, ""}}, Kind::Null, "Failed to parse analysis Frame"});
        out.push_back({name, "a frame request that is no JSON", {{1, "{\"analysisFrame\":"}}, Kind::Null,
                       "Failed to parse analysis Frame"});
        out.push_back({name, "a frame request that is an array", {{1, "[" + frame() + "]"}}, Kind::Error, nullptr});
        out.push_back({name, "a negative x1", {{1, R"({"analysisFrame":{"x1":-5,"y1":5,"x2":58,"y2":42}})"}},
                       Kind::Error, nullptr});
        out.push_back({name, "a text for a corner", {{1, R"({"analysisFrame":{"x1":"5"}})"}}, Kind::Error, nullptr});
    }
    // Band and lane field checks only apply to exports whose request carries bands.
    for (const char* name : {"getUpdateBandDetection", "getBandLaneAnalysis", "getRollingBallOnAnalysedData"}) {
        out.push_back({name, "a negative band coordinate",
                       {{1, R"({"analysisFrame":{"roiList":[{"bands":[{"y1":-1}]}]}})"}}, Kind::Error, nullptr});
        out.push_back({name, "a text for update_flag",
                       {{1, R"({"analysisFrame":{"roiList":[{"lane":{"update_flag":"yes"}}]}})"}}, Kind::Error,
                       nullptr});
    }
    out.push_back({"getRollingBallOnAnalysedData", "a negative radius",
                   {{1, R"({"analysisFrame":{"rollingBall":[{"channel":0,"radius":-15}]}})"}}, Kind::Error, nullptr});
    out.push_back({"getRollingBallOnAnalysedData", "a rolling-ball list that is an object",
                   {{1, R"({"analysisFrame":{"rollingBall":{"channel":0}}})"}}, Kind::Error, nullptr});
    // Modes.
    out.push_back({"getAutoAnalysisFrameDetection", "an empty mode", {{1, ""}}, Kind::Null, nullptr});
    out.push_back({"getCustomAnalysisFrame", "an empty mode", {{2, ""}}, Kind::Null, nullptr});
    out.push_back({"getTPNAnalysisData", "an empty mode", {{2, ""}}, Kind::Error, nullptr});
    out.push_back({"getTPNAnalysisData", "a mode without keyword", {{2, "Gel"}}, Kind::Error, nullptr});
    // Regions.
    out.push_back({"getRegionAnalysis", "an empty region list", {{1, ""}}, Kind::Null, "Failed to parse RegionList"});
    out.push_back({"getRegionAnalysis", "a region list that is an array", {{1, "[]"}}, Kind::Error, nullptr});
    out.push_back({"getRegionAnalysis", "a negative region corner", {{1, R"({"region_list":[{"x1":-2}]})"}},
                   Kind::Error, nullptr});
    out.push_back({"getRegionAnalysis", "a region that is a number", {{1, R"({"region_list":[3]})"}}, Kind::Error,
                   nullptr});
    // The trailing space belongs to the expected printed text.
    out.push_back({"getRegionAnalysis", "an empty background region", {{5, ""}}, Kind::Null,
                   "Failed to parse Global BG Region "});
    out.push_back({"getRegionAnalysis", "a background corner that is a text",
                   {{5, R"({"bgRegion":{"circle_b":true,"x":"4"}})"}}, Kind::Error, nullptr});
    out.push_back({"getRegionAnalysis", "a background region that is an array", {{5, "[]"}}, Kind::Error, nullptr});
    // TPN.
    out.push_back({"getTPNAnalysisData", "an empty frame list", {{1, ""}}, Kind::Error, nullptr});
    // The TPN frame list must be an array; an object, even a well-formed one, is an error.
    out.push_back({"getTPNAnalysisData", "a frame list that is an object with a member",
                   {{1, "{\"analysisFrame\":" + frame() + "}"}}, Kind::Error, nullptr});
    out.push_back({"getTPNAnalysisData", "a negative corner in the frame list",
                   {{1, R"([{"analysisFrame":{"x1":-1}}])"}}, Kind::Error, nullptr});
    out.push_back({"getTPNAnalysisData", "an empty TPN request", {{3, ""}}, Kind::Error, nullptr});
    out.push_back({"getTPNAnalysisData", "a TPN request that is an array", {{3, "[]"}}, Kind::Error, nullptr});
    out.push_back({"getTPNAnalysisData", "a text channel", {{3, R"({"frameList":[{"channel":"0"}]})"}}, Kind::Error,
                   nullptr});
    out.push_back({"getTPNAnalysisData", "a lane line that is a number",
                   {{3, R"({"frameList":[{"normalizeLanes":[{"laneRoi":3}]}]})"}}, Kind::Error, nullptr});
    // x1 is 6 here against 5 in frame(), so no analysis frame matches.
    out.push_back({"getTPNAnalysisData", "a TPN frame that matches no analysis frame",
                   {{3, R"({"frameList":[{"analysisFrameRoi":{"x1":6,"x2":58,"y1":5,"y2":42},"channel":0}]})"}},
                   Kind::Error, nullptr});
    return out;
}

}  // namespace

// Each case runs on a fresh copy of the base folder, and the copy's snapshot must afterwards equal
// the base snapshot.
TEST(MalformedRequests, EveryExportAnswersAsDefinedAndLeavesTheFolderAsItWas) {
    recording::Scope detector;  // the valid requests run through a recording detector
    testsupport::TempDir base;
    testsupport::writeCapture(exporttest::smallCapture(2), base.path());
    // Only the channel files count; the truth file beside them is the generator's.
    std::filesystem::remove(base.file("truth.json"));
    const auto original = exporttest::snapshot(base.path());
    const std::vector<Export> exports = exportsUnderTest();
    int counted = 0;
    for (const Case& c : cases()) {
        const Export* e = nullptr;
        // A case naming an export missing from the table leaves e null, and the ASSERT stops the
        // test there.
        for (const Export& x : exports)
            if (std::string(x.name) == c.exportName) e = &x;
        ASSERT_NE(e, nullptr) << c.exportName;
        SCOPED_TRACE(std::string(c.exportName) + ": " + c.what);

        testsupport::TempDir dir;
        exporttest::copyFolder(base.path(), dir.path());
        std::vector<std::string> texts = e->valid;
        // The "<folder>" placeholder is replaced by the copy's path, so nothing touches the base
        // folder.
        texts[0] = dir.path();
        // at() throws if a case names a position beyond the export's argument count, instead of
        // writing past the vector.
        for (const auto& r : c.replaced) texts.at(r.first) = r.second;
        std::vector<const char*> args;
        // The pointers point into texts, which stays unchanged and alive until the call returns.
        for (const std::string& t : texts) args.push_back(t.c_str());

        StdoutCapture out;
        Answer a(e->call(args));
        const std::string printed = out.text();
        switch (c.kind) {
            case Kind::Result:
                EXPECT_TRUE(a.isResult()) << exporttest::lastLine(printed);
                // continue skips the snapshot check and the counter, so counted only tallies
                // failing requests.
                continue;  // a request that runs rewrites the channel files
            case Kind::Null:
                EXPECT_TRUE(a.isNull()) << a.text() << "\n" << exporttest::lastLine(printed);
                if (c.failureText) {
                    // The single replaced argument is the text whose parser messages must follow
                    // the failure text at the very end of the output.
                    const std::string tail = c.failureText + exporttest::parserMessages(c.replaced.begin()->second);
                    // This guards the substr below against output shorter than the expected tail.
                    ASSERT_GE(printed.size(), tail.size()) << printed;
                    EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
                }
                break;
            case Kind::Error:
                EXPECT_TRUE(a.isError()) << a.text();
                EXPECT_EQ(exporttest::lastLine(printed), std::string("ERROR in __FUNCTION__ = ") + c.exportName);
                break;
        }
        EXPECT_EQ(exporttest::snapshot(dir.path()), original);
        ++counted;
    }
    // The table holds 89 failing cases: 42 image-parameter cases, 20 frame cases, 6 band cases, 2
    // rolling-ball cases, 4 mode cases, 7 region cases and 8 TPN cases. The bound catches a table
    // that shrank or a loop that stopped early.
    EXPECT_GT(counted, 60);
}

// Each run gets its own copy, because a successful run rewrites the channel files. The answers are
// compared as raw text.
TEST(SameRequestTwice, GivesByteIdenticalAnswersOnCopiesOfTheFolder) {
    testsupport::TempDir base;
    testsupport::writeCapture(exporttest::smallCapture(2), base.path());
    for (const Export& e : exportsUnderTest()) {
        SCOPED_TRACE(e.name);
        std::vector<std::string> answers;
        for (int run = 0; run < 2; ++run) {
            testsupport::TempDir dir;
            exporttest::copyFolder(base.path(), dir.path());
            std::vector<std::string> texts = e.valid;
            texts[0] = dir.path();
            std::vector<const char*> args;
            for (const std::string& t : texts) args.push_back(t.c_str());
            StdoutCapture out;
            Answer a(e.call(args));
            const std::string printed = out.text();
            ASSERT_TRUE(a.isResult()) << exporttest::lastLine(printed);
            answers.push_back(a.text());
        }
        EXPECT_EQ(answers[0], answers[1]);
    }
}
