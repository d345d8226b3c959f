// The region export: measurement of rectangles and circles on their channel, the three
// backgrounds and the region result text.
#include "ExportRequests.h"
#include "RecordingDetector.h"
#include "ZuvedoExports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using exporttest::Answer;
using testsupport::StdoutCapture;

namespace {

// Three regions cover the cases. The first is a rectangle on channel 1 with no reference and no
// correction. The second is a circle on channel 0 that names the first as its reference and asks
// for correction. The third is a rectangle on channel 5, beyond the two channel images of the
// capture, and it lacks the bg_color, regionRefName and bg_corrected keys.
const std::string kRegions =
    R"({"region_list":[)"
    R"({"circle_b":false,"channel":1,"uid":"R1","regionName":"A","regionRefName":"","bg_color":"#FFFFFF","x1":30,"y1":20,"x2":52,"y2":41,"bg_corrected":false},)"
    R"({"circle_b":true,"channel":0,"uid":"R2","regionName":"B","regionRefName":"A","bg_color":"#000000","x":80,"y":60,"circle_radius":9,"bg_corrected":true},)"
    R"({"circle_b":false,"channel":5,"uid":"R3","regionName":"C","x1":1,"y1":1,"x2":4,"y2":4}]})";

}  // namespace

// No recording::Scope is opened here, unlike the tests below, so volume, area and density come
// from measuring the written capture.
TEST(RegionAnalysis, MeasuresEachRegionOnItsChannelAndKeepsTheRequestOrder) {
    testsupport::TempDir dir;
    const testsupport::Capture capture = exporttest::smallCapture(2);
    testsupport::writeCapture(capture, dir.path());
    const std::string paras = exporttest::imageParas(2);
    StdoutCapture out;
    Answer a(getRegionAnalysis(dir.path().c_str(), kRegions.c_str(), "Chemi", nullptr, paras.c_str(), nullptr));
    const std::string log = out.text();
    ASSERT_TRUE(a.isResult()) << exporttest::lastLine(log);
    const Json::Value root = a.json();
    // The answer must have exactly one top-level member, so any extra key fails here.
    ASSERT_EQ(root.getMemberNames(), std::vector<std::string>{"ruvez_region_list"});
    const Json::Value list = root["ruvez_region_list"];
    ASSERT_EQ(list.size(), 3u);
    const std::vector<std::string> keys = list[0].getMemberNames();
    // The key count is only checked on the first entry, and it pins the full set of members the
    // export writes per region.
    EXPECT_EQ(keys.size(), 27u);

    // The request keys come back renamed: regionName as name, regionRefName as refName, bg_color
    // as bgColor and bg_corrected as backgroundCorrected.
    EXPECT_EQ(list[0]["uid"].asString(), "R1");
    EXPECT_EQ(list[0]["name"].asString(), "A");
    EXPECT_EQ(list[0]["refName"].asString(), "");
    EXPECT_EQ(list[0]["bgColor"].asString(), "#FFFFFF");
    EXPECT_FALSE(list[0]["backgroundCorrected"].asBool());
    EXPECT_EQ(list[1]["uid"].asString(), "R2");
    EXPECT_EQ(list[1]["name"].asString(), "B");
    EXPECT_EQ(list[1]["refName"].asString(), "A");
    EXPECT_TRUE(list[1]["backgroundCorrected"].asBool());
    EXPECT_TRUE(list[1]["circle_b"].asBool());
    EXPECT_EQ(list[1]["circle_radius"].asInt(), 9);
    EXPECT_EQ(list[2]["uid"].asString(), "R3");

    // The rectangle on channel 1 (light on dark, used as stored): the sum of its pixels.
    double sum = 0.0;
    // Both bounds are inclusive, so x 30..52 gives 23 columns and y 20..41 gives 22 rows, which is
    // why the area below is 23 * 22 = 506.
    for (int y = 20; y <= 41; ++y)
        for (int x = 30; x <= 52; ++x) sum += capture.channels[1].at<std::uint16_t>(y, x);
    // Exact equality with the raw sum means no background is subtracted and no scaling is applied
    // for this uncorrected region.
    EXPECT_EQ(list[0]["volume"].asDouble(), sum);
    EXPECT_EQ(list[0]["area"].asDouble(), 23.0 * 22.0);

    // The circle on channel 0, which the mode inverts: its mean is that of the inverted
    // pixels of the disk.
    double diskSum = 0.0, diskCount = 0.0;
    // The box spans radius 9 around the centre (80, 60), and a pixel belongs to the disk when its
    // squared distance is at most 81 = 9 * 9.
    for (int y = 51; y <= 69; ++y)
        for (int x = 71; x <= 89; ++x)
            if ((x - 80) * (x - 80) + (y - 60) * (y - 60) <= 81) {
                // Inverting maps each 16-bit value v to 65535 - v.
                diskSum += 65535.0 - capture.channels[0].at<std::uint16_t>(y, x);
                diskCount += 1.0;
            }
    // The 5% and 1% tolerances leave room for a disk drawn with a different rim rule than the
    // squared-distance test above.
    EXPECT_NEAR(list[1]["area"].asDouble(), diskCount, 0.05 * diskCount);
    EXPECT_NEAR(list[1]["density"].asDouble(), diskSum / diskCount, 0.01 * diskSum / diskCount);

    // No channel image 5: nothing measured it.
    EXPECT_EQ(list[2]["volume"].asDouble(), 0.0);
    // A region whose channel has no image still gets an entry, with zero volume and area, rather
    // than failing the whole request.
    EXPECT_EQ(list[2]["area"].asDouble(), 0.0);
}

// Each background request must reach the recording detector as the named operation, with the given
// radius and rectangle or circle.
TEST(RegionAnalysis, BackgroundRequestsChooseTheMeasurement) {
    // With no background, the export passes radius 30 and the whole-image rectangle 0,0..159,119.
    // An empty object gives radius 0 and an all-zero rectangle. The rectangle ignores a stray "x"
    // and the circle ignores a stray "x1". A circle without circle_radius gets 0.
    const struct {
        const char* what;
        const char* background;  // nullptr: none
        const char* op;
        int radius;
        qxalgo::BandLaneDetection::ROI rect;
        qxalgo::BandLaneDetection::Circle circle;
    } cases[] = {
        {"no background", nullptr, "analyis_regions_rect", 30, {0, 0, 159, 119}, {}},
        {"an empty request", "{}", "analyis_regions_rect", 0, {0, 0, 0, 0}, {}},
        {"a rectangle", R"({"bgRegion":{"circle_b":false,"x1":50,"y1":2,"x2":62,"y2":12,"x":7}})",
         "analyis_regions_rect", 0, {50, 2, 62, 12}, {}},
        {"a circle", R"({"bgRegion":{"circle_b":true,"x":40,"y":30,"circle_radius":5,"x1":3}})",
         "analyis_regions_circle", 0, {}, {40, 30, 5}},
        {"a circle without radius", R"({"bgRegion":{"circle_b":true,"x":40,"y":30}})", "analyis_regions_circle", 0,
         {}, {40, 30, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recording::Scope detector;
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
        const std::string paras = exporttest::imageParas(2);
        StdoutCapture out;
        Answer a(getRegionAnalysis(dir.path().c_str(), kRegions.c_str(), "Chemi", nullptr, paras.c_str(),
                                   c.background));
        ASSERT_TRUE(a.isResult()) << exporttest::lastLine(out.text());
        const std::vector<recording::Call> calls = recording::callsOf(c.op);
        // The recorded script must hold exactly these two calls, so no other operation runs
        // alongside the chosen one.
        ASSERT_EQ(calls.size(), 2u);  // one detector per channel image
        EXPECT_EQ(recording::script().calls.size(), 2u);
        for (int ch = 0; ch < 2; ++ch) {
            const recording::Call& call = calls[static_cast<std::size_t>(ch)];
            EXPECT_EQ(call.channel, ch);
            EXPECT_EQ(call.radius, c.radius);
            // Each channel's call receives all three regions, whatever their own channel;
            // regions[0].x2 of 52 shows the first region is passed unchanged.
            ASSERT_EQ(call.regions.size(), 3u);
            EXPECT_EQ(call.regions[0].x2, 52);
            // Only the fields of the chosen shape are compared, since the other one is left
            // default.
            if (std::string(c.op) == "analyis_regions_rect") {
                EXPECT_EQ(call.rect.x1, c.rect.x1);
                EXPECT_EQ(call.rect.y1, c.rect.y1);
                EXPECT_EQ(call.rect.x2, c.rect.x2);
                EXPECT_EQ(call.rect.y2, c.rect.y2);
            } else {
                EXPECT_EQ(call.circle.x, c.circle.x);
                EXPECT_EQ(call.circle.y, c.circle.y);
                EXPECT_EQ(call.circle.circle_radius, c.circle.circle_radius);
            }
        }
    }
}

// Even with no regions, the detector runs once per channel image with the rectangle operation.
TEST(RegionAnalysis, AnEmptyRegionListStillAnswersWithAnEmptyList) {
    recording::Scope detector;
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const std::string paras = exporttest::imageParas(2);
    StdoutCapture out;
    Answer a(getRegionAnalysis(dir.path().c_str(), R"({"region_list":[]})", "Chemi", nullptr, paras.c_str(), nullptr));
    ASSERT_TRUE(a.isResult());
    EXPECT_TRUE(a.json()["ruvez_region_list"].isArray());
    EXPECT_EQ(a.json()["ruvez_region_list"].size(), 0u);
    EXPECT_EQ(recording::callsOf("analyis_regions_rect").size(), 2u);
}

// A region with x1 -1 fails, and the captured output must be exactly this one line, so nothing
// else is printed before it.
TEST(RegionAnalysis, FailuresPrintOnlyTheNamedLine) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const std::string paras = exporttest::imageParas(2);
    StdoutCapture out;
    Answer a(getRegionAnalysis(dir.path().c_str(), R"({"region_list":[{"x1":-1}]})", "Chemi", nullptr, paras.c_str(),
                               nullptr));
    EXPECT_TRUE(a.isError());
    EXPECT_EQ(out.text(), "ERROR in __FUNCTION__ = getRegionAnalysis\n");
}
