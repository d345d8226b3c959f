/*
 * Checks the readers that turn the JSON texts of an export request into export settings,
 * annotation groups, label and overlay lists, TPN lanes and marker weight maps, along with the
 * band and frame lookups behind the marker points. Most tests are tables. Each text goes through
 * run, which captures standard output and turns any escaping std::exception into Outcome::Throws;
 * the printed text and every filled field are then compared with the row. For every reader, a text
 * that fails to parse yields false, one failure line followed by the parser's own messages, and an
 * untouched output. Marker rows are resolved against the single FrameLists built by markerFrames.
 */
#include "ExportRequestReaders.h"

#include "TestSupport.h"
#include "ZuvedoExports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;
using testsupport::StdoutCapture;

namespace {

// Read means the call returned, and run also requires that it returned true. Throws means a
// std::exception left the call, including those jsoncpp raises when a value has the wrong type.
enum class Outcome { Read, Throws };

// The parser's messages for a text that does not parse, from a reader of the test's own.
std::string parserMessages(const std::string& text) {
    // Parses with comments allowed, the third argument of Json::Reader::parse. The first test
    // demands these messages byte for byte in the readers' output, so these settings must produce
    // the same messages as the readers' own parse.
    Json::Reader r;
    Json::Value v;
    // Guards the table of bad texts: a text that did parse would give empty messages, and the
    // comparison would then prove nothing.
    EXPECT_FALSE(r.parse(text, v, true)) << text;
    return r.getFormattedErrorMessages();
}

// Runs a reader on a text, capturing what it prints; a jsoncpp refusal counts as thrown.
template <class Call>
std::pair<Outcome, std::string> run(Call call) {
    // Output is collected only while out lives, so its text is taken in the return statement,
    // before out is destroyed.
    StdoutCapture out;
    Outcome outcome = Outcome::Read;
    try {
        // A reader that returns false without throwing fails here, so every Read row in the tables
        // also asserts success.
        EXPECT_TRUE(call());
    } catch (const std::exception&) {
        // Only the outcome changes. Whatever the reader printed before throwing stays in the
        // capture and is returned too, which the overlay rows rely on.
        outcome = Outcome::Throws;
    }
    return {outcome, out.text()};
}

}  // namespace

// ---- every reader: a text that is no JSON ----

TEST(ExportRequestReaders, ATextThatIsNoJsonPrintsItsFailureLineAndTheParserMessages) {
    // Each row pairs the failure line a reader prints with a call that first seeds its output with
    // a sentinel (dpi 77, two groups, one label, overlay 4, channel 3, one map) and afterwards
    // checks that the sentinel survived. No reader may therefore clear or fill its output before
    // the text has parsed.
    const struct {
        const char* failure;
        std::function<bool(const char*)> read;
    } readers[] = {
        {"Failed to parse export Attribute Params",
         [](const char* t) {
             Export::ExportAttributes a;
             a.dpi = 77;
             const bool ok = zuvedo_exports::readExportAttributes(t, a);
             EXPECT_EQ(a.dpi, 77u);
             return ok;
         }},
        {"Failed to parse annotationAttribute",
         [](const char* t) {
             std::vector<Export::AnnotationGroup> g(2);
             const bool ok = zuvedo_exports::readAnnotationGroups(t, g);
             EXPECT_EQ(g.size(), 2u);
             return ok;
         }},
        {"Failed to parse hiddenLabelList",
         [](const char* t) {
             std::vector<std::string> l{"kept"};
             const bool ok = zuvedo_exports::readHiddenLabelList(t, l);
             EXPECT_EQ(l, std::vector<std::string>{"kept"});
             return ok;
         }},
        {"Failed to parse overlayList",
         [](const char* t) {
             std::vector<unsigned int> l{4};
             const bool ok = zuvedo_exports::readOverlayList(t, l);
             EXPECT_EQ(l, std::vector<unsigned int>{4});
             return ok;
         }},
        {"Failed to parse tpnFrameList",
         [](const char* t) {
             Export::TPNExportInfo tpn;
             tpn.channels = {3};
             const bool ok = zuvedo_exports::readTpnExportInfo(t, tpn);
             EXPECT_EQ(tpn.channels, std::vector<int32_t>{3});
             return ok;
         }},
        {"Failed to parse marker Weights",
         [](const char* t) {
             std::vector<Export::MarkerMap> m(1);
             // An empty FrameLists is passed; these texts never parse, so the row exercises only
             // the failure path.
             const bool ok = zuvedo_exports::readMarkerWeights(t, FrameLists{}, m);
             EXPECT_EQ(m.size(), 1u);
             return ok;
         }},
    };
    for (const auto& reader : readers) {
        // Five texts the parser refuses: an empty text, an unclosed object, bare words, a member
        // without a value, and a trailing comma followed by garbage. parserMessages asserts that
        // each one is refused.
        for (const char* bad : {"", "{", "not json", R"({"a":})", "[1,]x"}) {
            StdoutCapture out;
            EXPECT_FALSE(reader.read(bad)) << reader.failure << " / " << bad;
            // The failure strings carry no line end, so the expected output is the failure line
            // run straight into the first parser message.
            EXPECT_EQ(out.text(), reader.failure + parserMessages(bad)) << bad;
        }
    }
}

// ---- export attributes ----

TEST(ReadExportAttributes, Table) {
    // A row's expected attributes are given positionally, in the order noted below, which puts
    // height before width although the texts name width first.
    struct Case {
        const char* text;
        Outcome outcome;
        Export::ExportAttributes expected;  // layers, format, selection, dpi, height, width, annotation, markers
    };
    // Absent keys give zero or false, and a null or empty top level reads as nothing set. Numbers
    // count as booleans by being non-zero, so 0.5 is true, dpi 300.7 truncates to 300, and unknown
    // keys are ignored. A negative dpi, a string format or boolean, an array width, or an
    // exportAttribute or top level that is a number or array throws instead.
    const Case cases[] = {
        {R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":300,"width":12,)"
         R"("height":9,"exportAnnotation":true,"exportMarkers":true}})",
         Outcome::Read,
         {true, 1, 1, 300, 9.0f, 12.0f, true, true}},
        {"{}", Outcome::Read, {false, 0, 0, 0, 0.0f, 0.0f, false, false}},
        {"null", Outcome::Read, {false, 0, 0, 0, 0.0f, 0.0f, false, false}},
        {R"({"exportAttribute":null,"other":[1]})", Outcome::Read, {false, 0, 0, 0, 0.0f, 0.0f, false, false}},
        {R"({"exportAttribute":{"width":10,"height":5}})", Outcome::Read, {false, 0, 0, 0, 5.0f, 10.0f, false, false}},
        {R"({"exportAttribute":{"exportAnnotation":1,"exportLayers":0,"exportMarkers":0.5}})", Outcome::Read,
         {false, 0, 0, 0, 0.0f, 0.0f, true, true}},
        {R"({"exportAttribute":{"dpi":300.7,"format":7,"channelSelection":3,"width":2.5,"unknown":"x"}})",
         Outcome::Read,
         {false, 7, 3, 300, 0.0f, 2.5f, false, false}},
        {R"({"exportAttribute":{"dpi":-300}})", Outcome::Throws, {}},
        {R"({"exportAttribute":{"format":"png"}})", Outcome::Throws, {}},
        {R"({"exportAttribute":{"exportLayers":"yes"}})", Outcome::Throws, {}},
        {R"({"exportAttribute":{"width":[1]}})", Outcome::Throws, {}},
        {R"({"exportAttribute":5})", Outcome::Throws, {}},
        {R"({"exportAttribute":[1]})", Outcome::Throws, {}},
        {"[1,2]", Outcome::Throws, {}},
        {"42", Outcome::Throws, {}},
    };
    for (const Case& c : cases) {
        Export::ExportAttributes a;
        const auto [outcome, printed] = run([&] { return zuvedo_exports::readExportAttributes(c.text, a); });
        ASSERT_EQ(outcome, c.outcome) << c.text;
        // Export attributes are read without printing, on success and on a throw alike.
        EXPECT_EQ(printed, "") << c.text;
        // After a throw the attributes may be partly filled, so no field is checked.
        if (outcome != Outcome::Read) continue;
        EXPECT_EQ(a.export_layers, c.expected.export_layers) << c.text;
        EXPECT_EQ(a.format, c.expected.format) << c.text;
        EXPECT_EQ(a.channelSelection, c.expected.channelSelection) << c.text;
        EXPECT_EQ(a.dpi, c.expected.dpi) << c.text;
        EXPECT_EQ(a.height, c.expected.height) << c.text;
        EXPECT_EQ(a.width, c.expected.width) << c.text;
        EXPECT_EQ(a.exportAnnotation, c.expected.exportAnnotation) << c.text;
        EXPECT_EQ(a.exportMarkers, c.expected.exportMarkers) << c.text;
    }
}

// ---- annotations ----

namespace {

// Field order is x1, x2, y1, y2, then the angle and the strings, which is the order the table rows
// use.
struct ExpectedAnnotation {
    int x1, x2, y1, y2;
    float angle;
    std::string type, textColor;
    int exportTextSize;
    std::string fillColor;
    std::vector<std::string> text;
};

struct ExpectedGroup {
    int channel;
    std::vector<ExpectedAnnotation> annotations;
};

// What a null entry in an Annotation array reads as: a zero box, a zero angle, empty strings and
// no text lines.
const ExpectedAnnotation kBlank{0, 0, 0, 0, 0.0f, "", "", 0, "", {}};

// channel is raw JSON text spliced in unquoted, so a row can give any number as the group's
// channel.
std::string annotationText(const std::string& annotations, const std::string& channel = "0") {
    return R"({"annotationAttribute":[{"channel":)" + channel + R"(,"Annotation":[)" + annotations + "]}]}";
}

}  // namespace

TEST(ReadAnnotationGroups, Table) {
    // Rows show that a text given as one string rather than an array yields no lines, a group
    // without Annotation has none, and a null group reads as channel 0. An annotationAttribute
    // that is null, a number, a string or an empty object reads as no groups. An object with
    // members, a non-object group, a negative channel, or a wrongly typed roi, type or text
    // throws.
    struct Case {
        std::string text;
        Outcome outcome;
        std::vector<ExpectedGroup> groups;
    };
    // A full annotation: roi x1 20, y1 10, x2 120, y2 40 comes out as 20, 120, 10, 40 in the
    // expected field order, and every other field is copied unchanged.
    const std::string example =
        R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":20,"y1":10,"x2":120,"y2":40},)"
        R"("angle":0,"type":"text","textColor":"#E408B5","fillColor":"#E9EBEC","exportTextSize":16,)"
        R"("text":["Sample A"]}]}]})";
    // The angle is negated and turned from radians to degrees: 3.1415927 gives -180, -0.7853982
    // gives 45, and 1.5707963 gives -89.99999237060547 rather than -90. These are exact float
    // comparisons, so a change in the precision or constant of the conversion can move the last
    // bit and fail a row.
    const Case cases[] = {
        {example, Outcome::Read, {{0, {{20, 120, 10, 40, 0.0f, "text", "#E408B5", 16, "#E9EBEC", {"Sample A"}}}}}},
        // radians in, degrees out, turning the other way
        {annotationText(R"({"angle":3.1415927})"), Outcome::Read,
         {{0, {{0, 0, 0, 0, -180.0f, "", "", 0, "", {}}}}}},
        {annotationText(R"({"angle":-0.7853982})"), Outcome::Read, {{0, {{0, 0, 0, 0, 45.0f, "", "", 0, "", {}}}}}},
        {annotationText(R"({"angle":1.5707963})"), Outcome::Read,
         {{0, {{0, 0, 0, 0, -89.99999237060547f, "", "", 0, "", {}}}}}},
        {annotationText(R"({"roi":{"x1":10,"y1":20,"x2":30,"y2":40},"type":"shape","text":["a","b"]})", "3"),
         Outcome::Read,
         {{3, {{10, 30, 20, 40, 0.0f, "shape", "", 0, "", {"a", "b"}}}}}},
        {annotationText(R"({"type":"arrow","text":"one line as a string"},null)"), Outcome::Read,
         {{0, {{0, 0, 0, 0, 0.0f, "arrow", "", 0, "", {}}, kBlank}}}},
        {R"({"annotationAttribute":[{"channel":1}]})", Outcome::Read, {{1, {}}}},
        {R"({"annotationAttribute":[null,{"channel":2,"Annotation":[]},{"channel":2}]})", Outcome::Read,
         {{0, {}}, {2, {}}, {2, {}}}},
        {"{}", Outcome::Read, {}},
        {"null", Outcome::Read, {}},
        {R"({"annotationAttribute":null})", Outcome::Read, {}},
        {R"({"annotationAttribute":7})", Outcome::Read, {}},
        {R"({"annotationAttribute":"text"})", Outcome::Read, {}},
        {R"({"annotationAttribute":{}})", Outcome::Read, {}},
        {R"({"annotationAttribute":[{"channel":-1}]})", Outcome::Throws, {}},
        {R"({"annotationAttribute":{"a":1}})", Outcome::Throws, {}},
        {R"({"annotationAttribute":[5]})", Outcome::Throws, {}},
        {annotationText(R"({"roi":5})"), Outcome::Throws, {}},
        {annotationText(R"({"roi":{"x1":"ten"}})"), Outcome::Throws, {}},
        {annotationText(R"({"type":{"a":1}})"), Outcome::Throws, {}},
        {annotationText(R"({"text":{"line":"x"}})"), Outcome::Throws, {}},
        {annotationText(R"({"text":[["x"]]})"), Outcome::Throws, {}},
        {R"({"annotationAttribute":[{"Annotation":{"a":{}}}]})", Outcome::Throws, {}},
        {"[1]", Outcome::Throws, {}},
    };
    for (const Case& c : cases) {
        std::vector<Export::AnnotationGroup> groups;
        const auto [outcome, printed] = run([&] { return zuvedo_exports::readAnnotationGroups(c.text.c_str(), groups); });
        ASSERT_EQ(outcome, c.outcome) << c.text;
        EXPECT_EQ(printed, "") << c.text;
        if (outcome != Outcome::Read) continue;
        // The group count is asserted first so that the indexed loops below stay within both
        // vectors.
        ASSERT_EQ(groups.size(), c.groups.size()) << c.text;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].channel, c.groups[g].channel) << c.text;
            // No row fills the group's layer or an annotation's uid and name, so these stay empty
            // after reading.
            EXPECT_EQ(groups[g].layer, "") << c.text;
            ASSERT_EQ(groups[g].annotations.size(), c.groups[g].annotations.size()) << c.text;
            for (std::size_t k = 0; k < groups[g].annotations.size(); ++k) {
                const Export::Annotation& a = groups[g].annotations[k];
                const ExpectedAnnotation& e = c.groups[g].annotations[k];
                EXPECT_EQ(a.roi.x1, e.x1) << c.text;
                EXPECT_EQ(a.roi.x2, e.x2) << c.text;
                EXPECT_EQ(a.roi.y1, e.y1) << c.text;
                EXPECT_EQ(a.roi.y2, e.y2) << c.text;
                EXPECT_EQ(a.angle, e.angle) << c.text;
                EXPECT_EQ(a.type, e.type) << c.text;
                EXPECT_EQ(a.textColor, e.textColor) << c.text;
                EXPECT_EQ(a.exportTextSize, e.exportTextSize) << c.text;
                EXPECT_EQ(a.fillColor, e.fillColor) << c.text;
                EXPECT_EQ(a.text, e.text) << c.text;
                EXPECT_EQ(a.uid, "") << c.text;
                EXPECT_EQ(a.name, "") << c.text;
            }
        }
    }
}

TEST(ReadAnnotationGroups, AnAngleBeyondTheFloatRangeBecomesAnInfiniteAngle) {
    // 1e37 rad in float is fine; in degrees it is no float any more.
    std::vector<Export::AnnotationGroup> groups;
    ASSERT_TRUE(zuvedo_exports::readAnnotationGroups(annotationText(R"({"angle":1e37},{"angle":-1e37})").c_str(),
                                                     groups));
    ASSERT_EQ(groups.at(0).annotations.size(), 2u);
    // 1e37 times 180/π is about 5.7e38, beyond the float maximum of about 3.4e38, so the result
    // overflows to infinity. The negation then turns a positive input into negative infinity.
    EXPECT_EQ(groups[0].annotations[0].angle, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(groups[0].annotations[1].angle, std::numeric_limits<float>::infinity());
}

// ---- hidden labels ----

TEST(ReadHiddenLabelList, Table) {
    // Every element becomes a string, so 5, true, null and -2 read as "5", "true", "" and "-2",
    // and duplicates and unknown labels are kept in order. A top level that is null, an empty
    // object or a number reads as no labels. An object with members, or an element that is an
    // array or object, throws.
    const struct {
        const char* text;
        Outcome outcome;
        std::vector<std::string> labels;
    } cases[] = {
        {R"(["L2"])", Outcome::Read, {"L2"}},
        {R"(["F1","L2","F1","unknown"])", Outcome::Read, {"F1", "L2", "F1", "unknown"}},
        {"[]", Outcome::Read, {}},
        {"null", Outcome::Read, {}},
        {"{}", Outcome::Read, {}},
        {"7", Outcome::Read, {}},
        {R"([5,true,null,"x",-2])", Outcome::Read, {"5", "true", "", "x", "-2"}},
        {R"({"a":"L1"})", Outcome::Throws, {}},
        {R"([["L1"]])", Outcome::Throws, {}},
        {R"([{"uid":"L1"}])", Outcome::Throws, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> labels;
        const auto [outcome, printed] = run([&] { return zuvedo_exports::readHiddenLabelList(c.text, labels); });
        ASSERT_EQ(outcome, c.outcome) << c.text;
        EXPECT_EQ(printed, "") << c.text;
        if (outcome == Outcome::Read) {
            EXPECT_EQ(labels, c.labels) << c.text;
        }
    }
}

// ---- overlay list ----

TEST(ReadOverlayList, Table) {
    // Each entry prints one line "overlayList[i]: n" as it is read. 2.9 truncates to 2, and
    // 4294967295, the largest unsigned int, is accepted, while 4294967296, negatives, strings and
    // nested arrays throw. An overlayList that is a string, a number or an empty object reads as
    // an empty list. An object with members, or a top level that is an array or number, throws.
    const struct {
        const char* text;
        Outcome outcome;
        std::vector<unsigned int> list;
        // Expected standard output, compared exactly, including the lines printed before a throw.
        const char* printed;
    } cases[] = {
        {R"({"overlayList":[0,1]})", Outcome::Read, {0, 1}, "overlayList[i]: 0\noverlayList[i]: 1\n"},
        {R"({"overlayList":[0,2]})", Outcome::Read, {0, 2}, "overlayList[i]: 0\noverlayList[i]: 2\n"},
        {R"({"overlayList":[1,1]})", Outcome::Read, {1, 1}, "overlayList[i]: 1\noverlayList[i]: 1\n"},
        {R"({"overlayList":[2.9]})", Outcome::Read, {2}, "overlayList[i]: 2\n"},
        {R"({"overlayList":[4294967295]})", Outcome::Read, {4294967295u}, "overlayList[i]: 4294967295\n"},
        {"{}", Outcome::Read, {}, ""},
        {"null", Outcome::Read, {}, ""},
        {R"({"overlayList":[]})", Outcome::Read, {}, ""},
        {R"({"overlayList":"0,1"})", Outcome::Read, {}, ""},
        {R"({"overlayList":3})", Outcome::Read, {}, ""},
        {R"({"overlayList":{}})", Outcome::Read, {}, ""},
        // the entries before a refused one are printed as they are read
        {R"({"overlayList":[0,-1]})", Outcome::Throws, {}, "overlayList[i]: 0\n"},
        {R"({"overlayList":[-1]})", Outcome::Throws, {}, ""},
        {R"({"overlayList":[4294967296]})", Outcome::Throws, {}, ""},
        {R"({"overlayList":["0"]})", Outcome::Throws, {}, ""},
        {R"({"overlayList":[[0]]})", Outcome::Throws, {}, ""},
        {R"({"overlayList":{"a":0}})", Outcome::Throws, {}, ""},
        {"[0,1]", Outcome::Throws, {}, ""},
        {"1", Outcome::Throws, {}, ""},
    };
    for (const auto& c : cases) {
        // The 99 sentinel does two jobs. A Read row must end with exactly the expected list, so
        // earlier content is replaced. A Throws row must still hold 99, so a throw after printing
        // some entries leaves the list as it was.
        std::vector<unsigned int> list{99};
        const auto [outcome, printed] = run([&] { return zuvedo_exports::readOverlayList(c.text, list); });
        ASSERT_EQ(outcome, c.outcome) << c.text;
        EXPECT_EQ(printed, c.printed) << c.text;
        if (outcome == Outcome::Read) {
            EXPECT_EQ(list, c.list) << c.text;
        } else {
            EXPECT_EQ(list, std::vector<unsigned int>{99}) << c.text;
        }
    }
}

// ---- TPN lanes ----

namespace {

// uid, then the top box and the bottom box, each x1, x2, y1, y2.
struct ExpectedLane {
    std::string uid;
    // Both arrays follow the x1, x2, y1, y2 order of the comment above, which is also how
    // expectLanes lays out what it reads.
    int top[4];
    int bottom[4];
};

// uids and areas are parallel vectors; both must match the expected count before index i is used
// in either.
void expectLanes(const Export::TPNLane& lanes, const std::vector<ExpectedLane>& expected, const std::string& what) {
    ASSERT_EQ(lanes.uids.size(), expected.size()) << what;
    ASSERT_EQ(lanes.areas.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Ruvez::LVA& a = lanes.areas[i];
        EXPECT_EQ(lanes.uids[i], expected[i].uid) << what;
        // The eight coordinates are flattened top box first, then bottom, so one loop compares
        // both boxes and a mismatch names its side and index.
        const int got[8] = {a.laneVolTop.x1,    a.laneVolTop.x2,    a.laneVolTop.y1,    a.laneVolTop.y2,
                            a.laneVolBottom.x1, a.laneVolBottom.x2, a.laneVolBottom.y1, a.laneVolBottom.y2};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(got[k], expected[i].top[k]) << what << " lane " << i << " top " << k;
            EXPECT_EQ(got[4 + k], expected[i].bottom[k]) << what << " lane " << i << " bottom " << k;
        }
    }
}

// Builds a lane whose top box is flat at y1 and whose bottom box is flat at y2, which is why
// expected tops read y1, y1. uid is raw JSON, so a row can pass a number such as 7, which reads
// back as "7".
std::string tpnLane(const std::string& uid, int x1, int x2, int y1, int y2) {
    return R"({"uid":)" + uid + R"(,"laneVolTop":{"x1":)" + std::to_string(x1) + R"(,"x2":)" + std::to_string(x2) +
           R"(,"y1":)" + std::to_string(y1) + R"(,"y2":)" + std::to_string(y1) + R"(},"laneVolBottom":{"x1":)" +
           std::to_string(x1) + R"(,"x2":)" + std::to_string(x2) + R"(,"y1":)" + std::to_string(y2) + R"(,"y2":)" +
           std::to_string(y2) + "}}";
}

}  // namespace

TEST(ReadTpnExportInfo, Table) {
    struct Case {
        std::string text;
        Outcome outcome;
        std::vector<int32_t> channels;
        std::vector<ExpectedLane> normalize, reference, excluded;
    };
    // Rows show one channel per frame, 0 when absent, and lanes gathered across frames in request
    // order under the key spelt referanceLane. Coordinates truncate (12.7 gives 12) and absent
    // ones are 0; 4294967295 is accepted and stored as -1, yet -3 throws. A non-array top level
    // reads as nothing unless it is an object with members, which throws. Negative or string
    // channels and wrongly typed lanes, boxes, uids or frames also throw.
    const Case cases[] = {
        {R"([{"uid":"T1","channel":1,"referanceLane":{"uid":"L1","laneVolTop":{"x1":15,"x2":25,"y1":8,"y2":8},)"
         R"("laneVolBottom":{"x1":15,"x2":25,"y1":40,"y2":40}},"normalizeLanes":[],"excludedLanes":[]}])",
         Outcome::Read,
         {1},
         {},
         {{"L1", {15, 25, 8, 8}, {15, 25, 40, 40}}},
         {}},
        // lanes of every frame gathered in request order; a frame without a reference lane
        // still adds one, of zeros
        {"[{\"channel\":0,\"referanceLane\":" + tpnLane("\"R1\"", 1, 2, 3, 4) + ",\"normalizeLanes\":[" +
             tpnLane("\"N1\"", 10, 11, 12, 13) + "," + tpnLane("\"N2\"", 20, 21, 22, 23) + "," +
             tpnLane("\"N3\"", 30, 31, 32, 33) + "]},{\"channel\":2,\"normalizeLanes\":[" +
             tpnLane("\"N4\"", 40, 41, 42, 43) + "],\"excludedLanes\":[" + tpnLane("7", 50, 51, 52, 53) + "]}]",
         Outcome::Read,
         {0, 2},
         {{"N1", {10, 11, 12, 12}, {10, 11, 13, 13}},
          {"N2", {20, 21, 22, 22}, {20, 21, 23, 23}},
          {"N3", {30, 31, 32, 32}, {30, 31, 33, 33}},
          {"N4", {40, 41, 42, 42}, {40, 41, 43, 43}}},
         {{"R1", {1, 2, 3, 3}, {1, 2, 4, 4}}, {"", {0, 0, 0, 0}, {0, 0, 0, 0}}},
         {{"7", {50, 51, 52, 52}, {50, 51, 53, 53}}}},
        {R"([{"referanceLane":{"laneVolTop":{"x1":12.7,"x2":4294967295},"laneVolBottom":{"y2":3}}}])",
         Outcome::Read,
         {0},
         {},
         {{"", {12, -1, 0, 0}, {0, 0, 0, 3}}},
         {}},
        {"[]", Outcome::Read, {}, {}, {}, {}},
        {"{}", Outcome::Read, {}, {}, {}, {}},
        {"null", Outcome::Read, {}, {}, {}, {}},
        {"5", Outcome::Read, {}, {}, {}, {}},
        {R"([null])", Outcome::Read, {0}, {}, {{"", {0, 0, 0, 0}, {0, 0, 0, 0}}}, {}},
        {R"({"frame":{"channel":1}})", Outcome::Throws, {}, {}, {}, {}},
        {R"([{"channel":-1}])", Outcome::Throws, {}, {}, {}, {}},
        {R"([{"channel":"1"}])", Outcome::Throws, {}, {}, {}, {}},
        {R"([{"referanceLane":5}])", Outcome::Throws, {}, {}, {}, {}},
        {R"([{"referanceLane":{"laneVolTop":{"x1":-3}}}])", Outcome::Throws, {}, {}, {}, {}},
        {R"([{"referanceLane":{"laneVolTop":[1]}}])", Outcome::Throws, {}, {}, {}, {}},
        {R"([{"referanceLane":{"uid":{"a":1}}}])", Outcome::Throws, {}, {}, {}, {}},
        {R"([{"normalizeLanes":{"a":{}}}])", Outcome::Throws, {}, {}, {}, {}},
        {R"([{"excludedLanes":[3]}])", Outcome::Throws, {}, {}, {}, {}},
        {R"([7])", Outcome::Throws, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        Export::TPNExportInfo tpn;
        const auto [outcome, printed] = run([&] { return zuvedo_exports::readTpnExportInfo(c.text.c_str(), tpn); });
        ASSERT_EQ(outcome, c.outcome) << c.text;
        EXPECT_EQ(printed, "") << c.text;
        if (outcome != Outcome::Read) continue;
        EXPECT_EQ(tpn.channels, c.channels) << c.text;
        expectLanes(tpn.normalizeLanes, c.normalize, c.text + " normalise");
        expectLanes(tpn.referenceLane, c.reference, c.text + " reference");
        expectLanes(tpn.excludedLanes, c.excluded, c.text + " excluded");
    }
}

// ---- marker weights ----

namespace {

using Points = std::vector<std::pair<int, int>>;
using ExpectedMap = std::map<float, Points>;

// Two frames: F1 at x1 = 15 with bands B1 (10..15) and B2 (30..40) in two lanes, F2 at
// x1 = 100 with band B3 (50..51).
FrameLists markerFrames() {
    // Frames are looked up by uid, and the frame's x1 becomes the x of every point in that marker
    // frame. ruvezLanes holds one vector of lanes per frame, in the order of ruvezFrames.
    FrameLists request;
    Ruvez::ROI f1;
    f1.uid = "F1";
    f1.x1 = 15;
    Ruvez::ROI f2;
    f2.uid = "F2";
    f2.x1 = 100;
    request.ruvezFrames = {f1, f2};
    auto band = [](const std::string& uid, int y1, int y2) {
        Ruvez::Band2D b;
        b.uid = uid;
        b.y1 = y1;
        b.y2 = y2;
        return b;
    };
    Ruvez::BandLane2D lane1;
    lane1.bands = {band("B1", 10, 15)};
    Ruvez::BandLane2D lane2;
    lane2.bands = {band("B2", 30, 40)};
    Ruvez::BandLane2D lane3;
    // This second band named B1 lies at 90..99, centre 94. Every row reading B1 expects 12, so the
    // B1 in the earlier frame's lane is the one found.
    lane3.bands = {band("B3", 50, 51), band("B1", 90, 99)};
    request.ruvezLanes = {{lane1, lane2}, {lane3}};
    return request;
}

// Wraps already-built frame texts in the mwMarkerFrame array; an empty argument gives an empty
// array.
std::string markerText(const std::string& frames) { return R"({"mwMarkerFrame":[)" + frames + "]}"; }

// One marker frame whose single lane holds the given band texts. Lanes only group bands, so one
// lane serves most rows.
std::string markerFrame(const std::string& frameId, const std::string& bands) {
    return R"({"frameId":")" + frameId + R"(","mwMarkerLane":[{"mwMarkerBand":[)" + bands + "]}]}";
}

// The exact line printed for each marker point left out because its frame or band uid is unknown.
std::string dropped(const std::string& what, const std::string& id) {
    return "Marker point dropped: no " + what + " has the uid \"" + id + "\"\n";
}

}  // namespace

TEST(ReadMarkerWeights, Table) {
    // Rows also show the following cases. A frame with no lanes, or a null frame, gives an empty
    // map. An unknown frame id drops every band of that frame, with one line each. An unknown or
    // empty band id drops its point and leaves its weight without an entry. A mismatched type
    // anywhere, from the top level down to a string weight, throws.
    struct Case {
        std::string text;
        Outcome outcome;
        std::vector<ExpectedMap> maps;
        std::string printed;
    };
    // Each point is the frame's x1 paired with the band's centre, truncated. B1 (10+15)/2 gives
    // 12, B2 gives 35, and B3 (50+51)/2 gives 50, so F1 with B1 at weight 250 becomes the point
    // (15, 12) under key 250. Weights are float keys, so 16000.1445 is compared as the float it
    // rounds to.
    const Case cases[] = {
        {R"({"mwMarkerFrame":[{"frameId":"F1","mwMarkerLane":[{"mwMarkerBand":[{"bandId":"B1","mwMarkerWt":250},)"
         R"({"bandId":"B2","mwMarkerWt":37.5}]}]}]})",
         Outcome::Read,
         {{{37.5f, {{15, 35}}}, {250.0f, {{15, 12}}}}},
         ""},
        // equal weights share an entry in request order; the map ascends; ids ignore case;
        // a band of another frame still gives its centre; a missing weight is 0
        {markerText(markerFrame("f1", R"({"bandId":"B2","mwMarkerWt":200},{"bandId":"b1","mwMarkerWt":50},)"
                                      R"({"bandId":"B3","mwMarkerWt":200},{"bandId":"B1"})")),
         Outcome::Read,
         {{{0.0f, {{15, 12}}}, {50.0f, {{15, 12}}}, {200.0f, {{15, 35}, {15, 50}}}}},
         ""},
        // lanes only group bands; two marker frames give two maps
        {markerText(R"({"frameId":"F2","mwMarkerLane":[{"mwMarkerBand":[{"bandId":"B3","mwMarkerWt":10}]},)"
                    R"({"mwMarkerBand":[{"bandId":"B2","mwMarkerWt":20}]}]},)" +
                    markerFrame("F1", R"({"bandId":"B1","mwMarkerWt":16000.1445})")),
         Outcome::Read,
         {{{10.0f, {{100, 50}}}, {20.0f, {{100, 35}}}}, {{16000.1445f, {{15, 12}}}}},
         ""},
        {"{}", Outcome::Read, {}, ""},
        {"null", Outcome::Read, {}, ""},
        {markerText(""), Outcome::Read, {}, ""},
        {R"({"mwMarkerFrame":5})", Outcome::Read, {}, ""},
        {markerText(R"({"frameId":"F1"},{"frameId":"F2","mwMarkerLane":[]})"), Outcome::Read, {{}, {}}, ""},
        {markerText("null"), Outcome::Read, {{}}, ""},
        // unknown ids: the point is left out with a line naming the id, and a weight gets
        // no entry without a point
        {markerText(markerFrame("F9", R"({"bandId":"B1","mwMarkerWt":250},{"bandId":"B2","mwMarkerWt":37.5})")),
         Outcome::Read,
         {{}},
         dropped("analysis frame", "F9") + dropped("analysis frame", "F9")},
        {markerText(markerFrame("F1", R"({"bandId":"B9","mwMarkerWt":250},{"bandId":"B2","mwMarkerWt":250},)"
                                      R"({"bandId":"","mwMarkerWt":75})")),
         Outcome::Read,
         {{{250.0f, {{15, 35}}}}},
         dropped("band", "B9") + dropped("band", "")},
        {markerText(markerFrame("", R"({"bandId":"B1","mwMarkerWt":1})") + "," +
                    markerFrame("F2", R"({"bandId":"B3","mwMarkerWt":2})")),
         Outcome::Read,
         {{}, {{2.0f, {{100, 50}}}}},
         dropped("analysis frame", "")},
        {"[1]", Outcome::Throws, {}, ""},
        {R"({"mwMarkerFrame":{"a":{}}})", Outcome::Throws, {}, ""},
        {markerText("3"), Outcome::Throws, {}, ""},
        {markerText(R"({"frameId":["F1"]})"), Outcome::Throws, {}, ""},
        {markerText(R"({"frameId":"F1","mwMarkerLane":{"a":1}})"), Outcome::Throws, {}, ""},
        {markerText(markerFrame("F1", R"({"bandId":{"a":1}})")), Outcome::Throws, {}, ""},
        {markerText(markerFrame("F1", R"({"bandId":"B1","mwMarkerWt":"250"})")), Outcome::Throws, {}, ""},
    };
    // Const and shared by all rows, so every row resolves its ids against the same two frames.
    const FrameLists request = markerFrames();
    for (const Case& c : cases) {
        std::vector<Export::MarkerMap> maps;
        const auto [outcome, printed] =
            run([&] { return zuvedo_exports::readMarkerWeights(c.text.c_str(), request, maps); });
        ASSERT_EQ(outcome, c.outcome) << c.text;
        // Printing is compared only for rows that read; what a throwing reader printed is not
        // checked.
        if (outcome != Outcome::Read) continue;
        EXPECT_EQ(printed, c.printed) << c.text;
        ASSERT_EQ(maps.size(), c.maps.size()) << c.text;
        for (std::size_t i = 0; i < maps.size(); ++i) {
            ExpectedMap got;
            // The MarkerMap is copied into a std::map keyed by weight, so the comparison sees keys
            // in ascending order and, under each key, the points in the order they were kept.
            for (const auto& entry : maps[i])
                for (const Export::MarkerPoint& p : entry.second) got[entry.first].push_back({p.x, p.y});
            EXPECT_EQ(got, c.maps[i]) << c.text << " map " << i;
            // No weight may appear with an empty point list: a weight whose every point was
            // dropped must get no entry.
            for (const auto& entry : maps[i]) EXPECT_FALSE(entry.second.empty()) << c.text;
        }
    }
}

TEST(FindBandROI, TheCentreTruncatesAndExtremeBandsDoNotOverflow) {
    auto lanesWith = [](int y1, int y2) {
        Ruvez::Band2D b;
        b.uid = "B";
        b.y1 = y1;
        b.y2 = y2;
        Ruvez::BandLane2D lane;
        lane.bands = {b};
        return std::vector<std::vector<Ruvez::BandLane2D>>{{lane}};
    };
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    const struct {
        int y1, y2, centre;
    } cases[] = {{10, 15, 12}, {15, 10, 13}, {-5, 0, -3}, {0, -5, -2}, {small, big, -1}, {big, small, 0}, {big, big, big}};
    // The band is named "B" but looked up as "b", so the match ignores case.
    for (const auto& c : cases) EXPECT_EQ(findBandROI("b", lanesWith(c.y1, c.y2)), c.centre) << c.y1 << " " << c.y2;
    // With no lanes or frames at all, both lookups give an empty result rather than a value.
    EXPECT_FALSE(findBandROI("B", {}).has_value());
    EXPECT_FALSE(findFrameROI("F1", {}).has_value());
}
