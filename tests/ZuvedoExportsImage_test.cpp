// The picture export as a host calls it: request texts in, pictures in the capture's
// "output" folder and a status out.
#include "ExportRequests.h"
#include "MemoryLimitedChild.h"
#include "ZuvedoExports.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::StdoutCapture;

namespace {

const char* const kAttributes =
    R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":300,"width":12,"height":9,)"
    R"("exportAnnotation":true,"exportMarkers":true}})";
const char* const kAttributesNoAnnotation =
    R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":100,"width":6,"height":6,)"
    R"("exportAnnotation":false,"exportMarkers":true}})";
const char* const kAnnotations =
    R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":20,"y1":10,"x2":120,"y2":40},"angle":0,)"
    R"("type":"text","textColor":"#E408B5","fillColor":"#E9EBEC","exportTextSize":16,"text":["Sample A"]}]}]})";
const char* const kHidden = R"(["L2"])";
const char* const kOverlay = R"({"overlayList":[0,1]})";
const char* const kTpn =
    R"([{"uid":"T1","channel":1,"referanceLane":{"uid":"L1","laneVolTop":{"x1":15,"x2":25,"y1":8,"y2":8},)"
    R"("laneVolBottom":{"x1":15,"x2":25,"y1":40,"y2":40}},"normalizeLanes":[],"excludedLanes":[]}])";
const char* const kMarkers =
    R"({"mwMarkerFrame":[{"frameId":"F1","mwMarkerLane":[{"mwMarkerBand":[{"bandId":"B1","mwMarkerWt":250},)"
    R"({"bandId":"B2","mwMarkerWt":37.5}]}]}]})";
const char* const kFrames =
    R"([{"analysisFrame":{"x1":10,"y1":5,"x2":150,"y2":110,"x3":80,"y3":5,"x4":80,"y4":110,"uid":"F1",)"
    R"("roiList":[{"lane":{"x1":20,"y1":5,"x2":20,"y2":110,"width":12,"uid":"L1","annotateText":"1"},"bands":[)"
    R"({"x1":14,"y1":30,"x2":26,"y2":38,"channel":0,"band_s_x":1,"uid":"B1"},)"
    R"({"x1":14,"y1":70,"x2":26,"y2":78,"channel":0,"band_s_x":1,"uid":"B2"}]}]}}])";
const char* const kRegions =
    R"({"region_list":[{"circle_b":true,"channel":1,"uid":"R1","regionName":"A","x":100,"y":60,"circle_radius":9}]})";
const char* const kBroken = "{";

// One export call with every text named, so that a case changes just the one it is about.
struct Call {
    std::string url;
    const char* frames = kFrames;
    const char* regions = kRegions;
    const char* mode = "Chemi";
    const char* attributes = kAttributes;
    std::string paras = exporttest::imageParas(2);
    const char* overlay = kOverlay;
    const char* annotations = kAnnotations;
    int backgroundCorrection = 1;
    const char* tpn = kTpn;
    const char* markers = kMarkers;
    const char* hidden = kHidden;
    const char* os = "Darwin";
    bool nullParas = false;
    bool nullUrl = false;

    int run() const {
        return convertAndExportImage(nullUrl ? nullptr : url.c_str(), frames, regions, mode, nullptr, attributes,
                                     nullParas ? nullptr : paras.c_str(), overlay, annotations, backgroundCorrection,
                                     tpn, markers, hidden, os);
    }
};

struct Capture {
    testsupport::TempDir dir;
    Capture() { testsupport::writeCapture(exporttest::smallCapture(2), dir.path()); }
    std::string output() const { return dir.path() + "/output"; }
    Call call() const {
        Call c;
        c.url = dir.path();
        return c;
    }
};

// Channels with no false colour: their grey shows.
std::string greyParas() {
    std::string grey = exporttest::imageParas(2);
    for (std::size_t at = grey.find("\"b\":255"); at != std::string::npos; at = grey.find("\"b\":255"))
        grey.replace(at, 7, "\"b\":999");
    return grey;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ImageExportRequest, ExportsEveryListedChannelAndTheOverlay) {
    Capture capture;
    const auto before = exporttest::snapshot(capture.dir.path());
    StdoutCapture out;
    EXPECT_EQ(capture.call().run(), 0);
    const std::string printed = out.text();
    EXPECT_EQ(exporttest::lastLine(printed), "Image export algorithm completed!");
    EXPECT_EQ(exporttest::snapshot(capture.dir.path()), before);  // the channel files as they were
    std::map<std::string, cv::Size> sizes;
    for (const auto& e : fs::directory_iterator(capture.output()))
        sizes[e.path().filename().string()] = cv::imread(e.path().string()).size();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_TRUE(sizes.count("ch0.png") && sizes.count("ch1.png") && sizes.count("overlay.png"));
    // 12 x 9 cm at 300 dpi is 1417.32 x 1062.99 px; the margined picture is wider than
    // 4:3 (marker labels), so the width is the full 1417 and the height less.
    for (const auto& s : sizes) {
        EXPECT_EQ(s.second.width, 1417) << s.first;
        EXPECT_LE(s.second.height, 1062) << s.first;
        EXPECT_EQ(s.second, sizes["ch0.png"]) << s.first;
    }
}

TEST(ImageExportRequest, EveryRequestTextThatDoesNotParseFailsWithItsLine) {
    struct Case {
        const char* failure;
        void (*breakIt)(Call&);
    };
    const std::vector<Case> cases = {
        {"Failed to parse export Attribute Params", [](Call& c) { c.attributes = kBroken; }},
        {"Failed to parse annotationAttribute", [](Call& c) { c.annotations = kBroken; }},
        {"Failed to parse hiddenLabelList", [](Call& c) { c.hidden = kBroken; }},
        {"Failed to parse overlayList", [](Call& c) { c.overlay = kBroken; }},
        {"Failed to parse analysis Frame", [](Call& c) { c.frames = kBroken; }},
        {"Failed to parse RegionList", [](Call& c) { c.regions = kBroken; }},
        {"Failed to parse image params", [](Call& c) { c.paras = kBroken; }},
        {"Failed to parse tpnFrameList", [](Call& c) { c.tpn = kBroken; }},
        {"Failed to parse marker Weights", [](Call& c) { c.markers = kBroken; }},
    };
    const std::string messages = exporttest::parserMessages(kBroken);
    for (const Case& k : cases) {
        Capture capture;
        const auto before = exporttest::snapshot(capture.dir.path());
        Call call = capture.call();
        k.breakIt(call);
        StdoutCapture out;
        EXPECT_EQ(call.run(), -1) << k.failure;
        const std::string printed = out.text();
        EXPECT_TRUE(endsWith(printed, std::string(k.failure) + messages)) << printed;
        EXPECT_EQ(printed.find("Image export algorithm completed!"), std::string::npos) << k.failure;
        EXPECT_EQ(exporttest::snapshot(capture.dir.path()), before) << k.failure;
        EXPECT_FALSE(fs::exists(capture.output())) << k.failure;
    }
    // The export attributes come first: nothing else is read before them.
    Capture capture;
    Call call = capture.call();
    call.attributes = kBroken;
    StdoutCapture out;
    call.run();
    EXPECT_EQ(out.text(), "Failed to parse export Attribute Params" + messages);
}

TEST(ImageExportRequest, NullTextsThatAreReadFailWithTheExportsLine) {
    struct Case {
        const char* name;
        void (*nullIt)(Call&);
    };
    const std::vector<Case> cases = {
        {"url", [](Call& c) { c.nullUrl = true; }},
        {"analysisFrameJson", [](Call& c) { c.frames = nullptr; }},
        {"regionListJson", [](Call& c) { c.regions = nullptr; }},
        {"mode", [](Call& c) { c.mode = nullptr; }},
        {"exportAttributeJson", [](Call& c) { c.attributes = nullptr; }},
        {"imageParasJson", [](Call& c) { c.nullParas = true; }},
        {"overlayListJson", [](Call& c) { c.overlay = nullptr; }},
        {"annotationAttributeJson", [](Call& c) { c.annotations = nullptr; }},
        {"tpnFrameListJson", [](Call& c) { c.tpn = nullptr; }},
        {"mwMarkerFrameJson", [](Call& c) { c.markers = nullptr; }},
        {"hiddenLabelListJson", [](Call& c) { c.hidden = nullptr; }},
        {"osName", [](Call& c) { c.os = nullptr; }},
    };
    for (const Case& k : cases) {
        Capture capture;
        const auto before = exporttest::snapshot(capture.dir.path());
        Call call = capture.call();
        k.nullIt(call);
        StdoutCapture out;
        EXPECT_EQ(call.run(), -1) << k.name;
        const std::string printed = out.text();
        EXPECT_NE(printed.find(std::string("convertAndExportImage: the argument ") + k.name + " is null"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(exporttest::lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage") << k.name;
        EXPECT_EQ(exporttest::snapshot(capture.dir.path()), before) << k.name;
        EXPECT_FALSE(fs::exists(capture.output())) << k.name;
    }
}

TEST(ImageExportRequest, WithoutAnnotationsTheirTextsAreNotLookedAt) {
    for (const char* text : {kBroken, static_cast<const char*>(nullptr)}) {
        Capture capture;
        Call call = capture.call();
        call.attributes = kAttributesNoAnnotation;
        call.annotations = text;
        call.hidden = text;
        StdoutCapture out;
        EXPECT_EQ(call.run(), 0);
        EXPECT_EQ(exporttest::lastLine(out.text()), "Image export algorithm completed!");
        EXPECT_TRUE(fs::exists(capture.output() + "/overlay.png"));
    }
}

TEST(ImageExportRequest, UnknownModeStillExportsAndOnlyOneAllowsBackgroundCorrection) {
    Capture capture;
    Call call = capture.call();
    call.mode = "no such mode";
    call.attributes = kAttributesNoAnnotation;
    EXPECT_EQ(call.run(), 0);
    EXPECT_TRUE(fs::exists(capture.output() + "/ch1.png"));

    // Fluorescence channels other than the first are background-corrected only with 1
    // (grey pictures: a white false colour on white would leave nothing to compare).
    const std::string grey = greyParas();
    std::map<int, cv::Mat> pictures;
    for (int correction : {0, 1, 2, -1}) {
        Capture fluo;
        Call c = fluo.call();
        c.mode = "Fluo";
        c.attributes = kAttributesNoAnnotation;
        c.backgroundCorrection = correction;
        c.paras = grey;
        ASSERT_EQ(c.run(), 0) << correction;
        pictures[correction] = cv::imread(fluo.output() + "/ch1.png");
    }
    auto same = [](const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0.0; };
    EXPECT_TRUE(same(pictures[0], pictures[2]));
    EXPECT_TRUE(same(pictures[0], pictures[-1]));
    EXPECT_FALSE(same(pictures[0], pictures[1]));
}

TEST(ImageExportRequest, FailureInsideTheExportLeavesTheOutputFolderAsItWas) {
    Capture capture;
    Call first = capture.call();
    first.attributes = kAttributesNoAnnotation;
    ASSERT_EQ(first.run(), 0);
    const auto outputBefore = exporttest::snapshot(capture.output());
    const auto channelsBefore = exporttest::snapshot(capture.dir.path());

    // The overlay cannot take its name: every picture fails to land, none replaces an old one.
    fs::remove(capture.output() + "/overlay.png");
    fs::create_directories(capture.output() + "/overlay.png");
    auto expectedOutput = outputBefore;
    expectedOutput.erase("overlay.png");
    Call second = capture.call();
    second.paras = exporttest::imageParas(2, R"("img_gamma_unused":0)");
    StdoutCapture out;
    EXPECT_EQ(second.run(), -1);
    const std::string printed = out.text();
    EXPECT_NE(printed.find("ERROR! Export image could not be written: "), std::string::npos) << printed;
    EXPECT_EQ(exporttest::lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage");
    EXPECT_EQ(exporttest::snapshot(capture.output()), expectedOutput);
    EXPECT_EQ(exporttest::snapshot(capture.dir.path()), channelsBefore);

    // More image parameters than channel files.
    Call third = capture.call();
    third.paras = exporttest::imageParas(3);
    StdoutCapture out3;
    EXPECT_EQ(third.run(), -1);
    EXPECT_NE(out3.text().find("ERROR! Image File Number is Not Equal to Image Parameter Number (code: -4) in the "
                               "function runImageExport"),
              std::string::npos);
    EXPECT_EQ(exporttest::snapshot(capture.output()), expectedOutput);
}

// ---- the pictures of an analysed capture ----

std::string jsonText(const Json::Value& v) {
    Json::FastWriter w;
    std::string text = w.write(v);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

Json::Value boxOf(int x1, int x2, int y1, int y2) {
    Json::Value b;
    b["x1"] = x1;
    b["x2"] = x2;
    b["y1"] = y1;
    b["y2"] = y2;
    return b;
}

Json::Value annotation(const std::string& type, int x1, int y1, int x2, int y2, const std::string& colour) {
    Json::Value a;
    a["roi"]["x1"] = x1;
    a["roi"]["y1"] = y1;
    a["roi"]["x2"] = x2;
    a["roi"]["y2"] = y2;
    a["angle"] = 0;
    a["type"] = type;
    a["textColor"] = colour;
    a["fillColor"] = "#E9EBEC";
    a["exportTextSize"] = 14;
    return a;
}

// The requests a host sends after an automatic analysis: its frames, lanes and bands with
// ids, a circle and a rectangle region, TPN lanes, every annotation type and marker weights.
struct AnalysedCapture {
    testsupport::TempDir dir;
    std::string frames, regions, tpn, annotations, markers;

    AnalysedCapture() {
        testsupport::writeCapture(testsupport::generateCapture(exporttest::capturePlan(2, 400, 300, 4, 3)),
                                  dir.path());
        const std::string paras = exporttest::imageParas(2);
        exporttest::Answer found(getAutoAnalysisFrameDetection(dir.path().c_str(), "Chemi", nullptr, paras.c_str()));
        const Json::Value result = found.json()["frameLanesBands"];

        Json::Value frameList(Json::arrayValue), normalise(Json::arrayValue), markerFrames(Json::arrayValue);
        Json::Value reference;
        for (Json::ArrayIndex f = 0; f < result.size(); ++f) {
            Json::Value frame = result[f]["roi"];
            frame["uid"] = "F" + std::to_string(f + 1);
            Json::Value lanes = result[f]["lanes"];
            Json::Value markerBands(Json::arrayValue);
            for (Json::ArrayIndex l = 0; l < lanes.size(); ++l) {
                Json::Value& lane = lanes[l]["lane"];
                lane["uid"] = "L" + std::to_string(f + 1) + "-" + std::to_string(l + 1);
                lane["annotateText"] = std::to_string(l + 1);
                Json::Value& bands = lanes[l]["bands"];
                for (Json::ArrayIndex b = 0; b < bands.size(); ++b)
                    bands[b]["uid"] = lane["uid"].asString() + "-B" + std::to_string(b + 1);
                const int x1 = lane["x1"].asInt() - 8;
                const int x2 = lane["x1"].asInt() + 8;
                Json::Value entry;
                entry["uid"] = lane["uid"];
                entry["laneVolTop"] = boxOf(x1, x2, lane["y1"].asInt() + 10, lane["y1"].asInt() + 10);
                entry["laneVolBottom"] = boxOf(x1, x2, lane["y2"].asInt() - 10, lane["y2"].asInt() - 10);
                if (f == 0 && l == 0) {
                    reference = entry;
                } else if (f == 0) {
                    normalise.append(entry);
                }
                if (l == 0) {
                    const float weights[] = {250.0f, 75.0f, 20.0f, 10.0f};
                    for (Json::ArrayIndex b = 0; b < bands.size() && b < 4; ++b) {
                        Json::Value band;
                        band["bandId"] = bands[b]["uid"];
                        band["mwMarkerWt"] = weights[b];
                        markerBands.append(band);
                    }
                }
            }
            frame["roiList"] = lanes;
            Json::Value item;
            item["analysisFrame"] = frame;
            frameList.append(item);
            Json::Value markerFrame;
            markerFrame["frameId"] = frame["uid"];
            markerFrame["mwMarkerLane"][0]["mwMarkerBand"] = markerBands;
            markerFrames.append(markerFrame);
        }
        frames = jsonText(frameList);

        Json::Value tpnFrame;
        tpnFrame["uid"] = "T1";
        tpnFrame["channel"] = 0;
        tpnFrame["referanceLane"] = reference;
        tpnFrame["normalizeLanes"] = normalise;
        tpnFrame["excludedLanes"] = Json::Value(Json::arrayValue);
        Json::Value tpnList(Json::arrayValue);
        tpnList.append(tpnFrame);
        tpn = jsonText(tpnList);

        Json::Value regionList;
        regionList["region_list"][0]["circle_b"] = true;
        regionList["region_list"][0]["channel"] = 1;
        regionList["region_list"][0]["uid"] = "R1";
        regionList["region_list"][0]["regionName"] = "A";
        regionList["region_list"][0]["x"] = 60;
        regionList["region_list"][0]["y"] = 40;
        regionList["region_list"][0]["circle_radius"] = 15;
        regionList["region_list"][1]["circle_b"] = false;
        regionList["region_list"][1]["channel"] = 0;
        regionList["region_list"][1]["uid"] = "R2";
        regionList["region_list"][1]["regionName"] = "B";
        regionList["region_list"][1]["x1"] = 320;
        regionList["region_list"][1]["y1"] = 250;
        regionList["region_list"][1]["x2"] = 380;
        regionList["region_list"][1]["y2"] = 290;
        regions = jsonText(regionList);

        Json::Value groups;
        for (int channel : {0, 1}) {
            Json::Value& group = groups["annotationAttribute"][channel];
            group["channel"] = channel;
            Json::Value text = annotation("text", 20, 10, 160, 40, "#2C82C9");
            text["text"].append("Sample " + std::string(channel ? "B" : "A"));
            text["text"].append("second line");
            group["Annotation"].append(text);
            group["Annotation"].append(annotation("shape", 250, 20, 330, 60, "#FF5000"));
            group["Annotation"].append(annotation("arrow", 200, 280, 260, 230, "#9933FF"));
            group["Annotation"].append(annotation("line", 10, 290, 120, 290, "#009600"));
        }
        annotations = jsonText(groups);

        Json::Value markerRequest;
        markerRequest["mwMarkerFrame"] = markerFrames;
        markers = jsonText(markerRequest);
    }
};

TEST(ImageExportRequest, PicturesOfAnAnalysedCaptureInEveryFormat) {
    AnalysedCapture capture;
    ASSERT_FALSE(capture.frames.empty());
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/export-request";
    fs::create_directories(dir);
    const auto channelsBefore = exporttest::snapshot(capture.dir.path());

    for (const auto& format : std::vector<std::pair<int, std::string>>{{1, "png"}, {2, "jpg"}, {3, "tif"}}) {
        const std::string attributes =
            R"({"exportAttribute":{"exportLayers":true,"format":)" + std::to_string(format.first) +
            R"(,"channelSelection":1,"dpi":150,"width":16,"height":12,"exportAnnotation":true,"exportMarkers":true}})";
        Call call;
        call.url = capture.dir.path();
        call.frames = capture.frames.c_str();
        call.regions = capture.regions.c_str();
        call.attributes = attributes.c_str();
        call.annotations = capture.annotations.c_str();
        call.tpn = capture.tpn.c_str();
        call.markers = capture.markers.c_str();
        call.hidden = R"(["L1-3"])";
        // Grey channels show the capture itself; a white false colour on white would not.
        call.paras = greyParas();
        StdoutCapture out;
        ASSERT_EQ(call.run(), 0) << out.text();
        out.text();
        EXPECT_EQ(exporttest::snapshot(capture.dir.path()), channelsBefore);
        for (const std::string name : {"ch0", "ch1", "overlay"}) {
            const std::string file = capture.dir.path() + "/output/" + name + "." + format.second;
            const cv::Mat picture = cv::imread(file);
            ASSERT_FALSE(picture.empty()) << file;
            EXPECT_EQ(picture.cols, 944) << file;  // 16 cm at 150 dpi
            fs::copy_file(file, dir + "/" + name + "." + format.second, fs::copy_options::overwrite_existing);
        }
    }
}

// ---- requests whose margins or size reach far beyond the picture ----

std::string textAnnotation(int size, const std::string& text) {
    return R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":20,"y1":10,"x2":120,"y2":40},)"
           R"("angle":0,"type":"text","textColor":"#E408B5","fillColor":"#E9EBEC","exportTextSize":)" +
           std::to_string(size) + R"(,"text":[")" + text + R"("]}]}]})";
}

std::string exportSize(int dpi, double widthCm, double heightCm, bool layers, bool annotation, bool markers) {
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return R"({"exportAttribute":{"exportLayers":)" + flag(layers) + R"(,"format":1,"channelSelection":0,"dpi":)" +
           std::to_string(dpi) + R"(,"width":)" + exporttest::number(widthCm) + R"(,"height":)" +
           exporttest::number(heightCm) + R"(,"exportAnnotation":)" + flag(annotation) + R"(,"exportMarkers":)" +
           flag(markers) + "}}";
}

// A heavy request on a one-channel capture: the exported picture's size, or 0 x 0 when the
// request must be refused as too large.
struct HeavyRequest {
    const char* name;
    int captureWidth, captureHeight;
    std::string attributes, annotations, frames;
    int width, height;  // the box in pixels the export fits into
};

TEST(ImageExportRequest, FarReachingRequestsExportWithinMemoryOrAreRefused) {
    const std::string farFrame =
        R"([{"analysisFrame":{"x1":9256,"y1":5,"x2":9300,"y2":110,"x3":9278,"y3":5,"x4":9278,"y4":110,"uid":"F1",)"
        R"("annotateText":"Far","roiList":[]}}])";
    const std::string farShape =
        R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":20000,"y1":10,"x2":20040,"y2":40},)"
        R"("angle":0,"type":"shape","textColor":"#E408B5","fillColor":"#E9EBEC","exportTextSize":16}]}]})";
    const std::vector<HeavyRequest> requests = {
        {"letters 5000 high", 800, 600, exportSize(300, 12, 9, false, true, false), textAnnotation(5000, "Hi"), "[]",
         1417, 1062},
        {"caption of 300 letters", 800, 600, exportSize(300, 12, 9, false, true, false),
         textAnnotation(16, std::string(300, 'W')), "[]", 1417, 1062},
        {"line of 5000 letters", 800, 600, exportSize(300, 12, 9, false, true, false),
         textAnnotation(16, std::string(5000, 'W')), "[]", 1417, 1062},
        {"2400 dpi with every layer", 800, 600, exportSize(2400, 12, 9, true, true, true), kAnnotations, kFrames,
         11338, 8503},
        {"8000 dpi", 800, 600, exportSize(8000, 12, 9, true, true, true), kAnnotations, kFrames, 0, 0},
        {"frame name far right", 200, 150, exportSize(72, 7, 5.5, true, true, false), kAnnotations, farFrame, 198,
         155},
        {"shape far right", 200, 150, exportSize(72, 7, 5.5, true, true, false), farShape, "[]", 198, 155},
    };
    for (const HeavyRequest& r : requests) {
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(1, r.captureWidth, r.captureHeight), dir.path());
        const auto before = exporttest::snapshot(dir.path());
        Call call;
        call.url = dir.path();
        call.attributes = r.attributes.c_str();
        call.annotations = r.annotations.c_str();
        call.frames = r.frames.c_str();
        call.paras = exporttest::imageParas(1);
        call.overlay = R"({"overlayList":[0]})";
        call.tpn = "[]";
        call.markers = R"({"mwMarkerFrame":[]})";

        // What the export may take: four times the pictures it writes, its decoded channel
        // and 100 MB; the address space allows that and 1.5 GB of thread stacks and heaps.
        const std::int64_t written = static_cast<std::int64_t>(r.width) * r.height * 3;
        const std::int64_t bound = 4 * written + std::int64_t(r.captureWidth) * r.captureHeight * 2 + (100 << 20);
        testsupport::LimitedRun run;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(testsupport::runWithLimitedMemory(
            [&] { return call.run(); }, static_cast<std::uint64_t>(bound) + (std::uint64_t(3) << 29),
            dir.file("printed.txt"), run));
        ASSERT_TRUE(run.finished) << r.name;
        fs::remove(dir.file("printed.txt"));
        if (r.width == 0) {
            EXPECT_EQ(run.answer, -1) << r.name;
            EXPECT_NE(run.printed.find("ERROR! Export image size is not valid (code: -7)"), std::string::npos)
                << r.name << ": " << run.printed;
            EXPECT_FALSE(fs::exists(dir.path() + "/output")) << r.name;
        } else {
            EXPECT_EQ(run.answer, 0) << r.name << ": " << exporttest::lastLine(run.printed);
            const cv::Mat picture = cv::imread(dir.path() + "/output/ch0.png");
            EXPECT_FALSE(picture.empty()) << r.name;
            // The margined picture keeps about the capture's shape: it fills the box's
            // width or its height.
            EXPECT_LE(picture.cols, r.width) << r.name;
            EXPECT_LE(picture.rows, r.height) << r.name;
            EXPECT_TRUE(picture.cols == r.width || picture.rows == r.height)
                << r.name << ": " << picture.cols << " x " << picture.rows;
        }
        EXPECT_EQ(exporttest::snapshot(dir.path()), before) << r.name;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: answer %d, peak growth %.1f MB (bound %.1f MB), %.1f s\n", r.name, run.answer,
                    run.growthBytes / 1e6, bound / 1e6, seconds);
        if (run.limitsMemory) {
            EXPECT_LE(run.growthBytes, bound) << r.name;
        }
    }
}

}  // namespace
