/*
 * Checks two groups of record types and one text writer. The record tests build each record
 * through OnGarbage, so a field without its own initializer shows up as a wrong value, and then
 * compare every field with its expected start value. The result tests pass records to
 * writeResultText and read the text back with the small line parser below, checking member counts,
 * member order, number formatting and string escaping. memberLines works line by line and relies
 * on each member sitting on its own line, a layout the exact-text test pins down.
 */
#include "BandLaneDetection.h"
#include "RuvezBandLaneDetection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

using Det = qxalgo::BandLaneDetection;
using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;
using ruvez_qxalgo::writeResultText;

namespace {

// Builds a record on memory full of 0xAB bytes, so that a field its construction leaves
// alone shows up as garbage instead of a lucky zero.
template <class T>
class OnGarbage {
public:
    OnGarbage() {
        std::memset(static_cast<void*>(storage_), 0xAB, sizeof storage_);
        // Plain placement new default-initializes, so members without an in-class initializer keep
        // the fill bytes. For a type without a user-provided constructor, writing T() would zero
        // them first and hide exactly what the tests look for.
        record_ = new (storage_) T;
    }
    // The record was built by placement new in member storage, so its destructor must be called by
    // hand; without that call the strings and vectors inside the records would never release their
    // memory. The byte array itself goes away with the object.
    ~OnGarbage() { record_->~T(); }
    const T& operator*() const { return *record_; }
    const T* operator->() const { return record_; }

private:
    // alignas(T) lets the record be built in place at the start of this array with the alignment
    // its type needs.
    alignas(T) unsigned char storage_[sizeof(T)];
    T* record_;
};

// The written text as (indentation, member name, value text) per member line; the value
// text is what follows ": " up to the line's end, without a separating comma.
struct MemberLine {
    std::size_t indent;
    std::string name;
    std::string value;
};

// Splits the text at newlines and keeps only lines whose first non-space character is a quote and
// which contain a quote, colon and space. For the line '    "x1": 5,' this gives indent 4, name x1
// and value 5. A line that opens an object, such as '"roi": {', gives the value "{". Lines holding
// only braces or brackets are skipped.
std::vector<MemberLine> memberLines(const std::string& text) {
    std::vector<MemberLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // end + 1 steps past the newline; after a last line without one, pos becomes size + 1 and
        // the loop ends.
        pos = end + 1;
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || line[indent] != '"') continue;
        const std::size_t close = line.find("\": ", indent + 1);
        if (close == std::string::npos) continue;
        std::string value = line.substr(close + 3);
        // Only one trailing comma is dropped, the separator written after every member but the
        // last.
        if (!value.empty() && value.back() == ',') value.pop_back();
        lines.push_back({indent, line.substr(indent + 1, close - indent - 1), value});
    }
    return lines;
}

// Member names of the first JSON object that follows `after` in the text, in written order.
std::vector<std::string> keysOfObject(const std::string& text, const std::string& after) {
    const std::size_t start = text.find(after);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_NE(start, std::string::npos) << after;
    const std::size_t open = text.find('{', start + after.size());
    int depth = 0;
    std::size_t close = open;
    // Brackets are counted together with braces, so an array inside the object cannot end the scan
    // early. For '{"a": [1], "b": {}}' depth goes 1, 2, 1, 2, 1, 0, and close stops at the brace
    // that matches open.
    for (; close < text.size(); ++close) {
        if (text[close] == '{' || text[close] == '[') ++depth;
        if (text[close] == '}' || text[close] == ']') --depth;
        if (depth == 0) break;
    }
    std::vector<std::string> keys;
    // Only the members of this object: nested ones are indented deeper.
    std::size_t indent = std::string::npos;
    // The slice from open to close leaves out the closing brace, so only lines inside the object
    // remain.
    for (const MemberLine& m : memberLines(text.substr(open, close - open))) {
        // The first member line sets the object's own indentation. Members of nested objects are
        // indented deeper: in the exact-text test, roi and lanes sit at 12 spaces and x1 under roi
        // at 16.
        if (indent == std::string::npos) indent = m.indent;
        if (m.indent == indent) keys.push_back(m.name);
    }
    return keys;
}

// The value text of the first member of that name.
std::string valueOf(const std::string& text, const std::string& name) {
    for (const MemberLine& m : memberLines(text))
        if (m.name == name) return m.value;
    // A fixed marker instead of an empty text, so a missing member can never equal an expected
    // value, and the failure message names it.
    return "<missing>";
}

}  // namespace

// ---------- detector records ----------

TEST(DetectorRecords, ImageParaDefaults) {
    // Every field is compared, because OnGarbage leaves any field without an initializer holding
    // the fill bytes. img_gamma is a float in this record, hence 1.0f.
    OnGarbage<Det::ImagePara> p;
    EXPECT_EQ(p->img_min, 0);
    EXPECT_EQ(p->img_max, 65535);
    EXPECT_EQ(p->img_gamma, 1.0f);
    EXPECT_EQ(p->img_angle, 0.0);
    EXPECT_FALSE(p->img_invert);
    EXPECT_FALSE(p->img_flip_h);
    EXPECT_FALSE(p->img_flip_v);
    EXPECT_EQ(p->channelType, qxalgo::ChType_Chemi);
    EXPECT_EQ(p->backgroundInverted, 0);
}

TEST(DetectorRecords, RectangleCircleAndLaneStartAtZero) {
    OnGarbage<Det::ROI> roi;
    EXPECT_EQ(roi->x1, 0);
    EXPECT_EQ(roi->y1, 0);
    EXPECT_EQ(roi->x2, 0);
    EXPECT_EQ(roi->y2, 0);
    OnGarbage<Det::Circle> circle;
    EXPECT_EQ(circle->x, 0);
    EXPECT_EQ(circle->y, 0);
    EXPECT_EQ(circle->circle_radius, 0);
    OnGarbage<Det::Lane2D> lane;
    EXPECT_EQ(lane->x1, 0);
    EXPECT_EQ(lane->y1, 0);
    EXPECT_EQ(lane->x2, 0);
    EXPECT_EQ(lane->y2, 0);
    EXPECT_EQ(lane->width, 0);
    EXPECT_EQ(lane->num_bands, 0);
    EXPECT_EQ(lane->lane_s, 0.0);
    EXPECT_FALSE(lane->mw);
    EXPECT_FALSE(lane->update_flag);
    // BandLane2D is checked through its band list and through its nested lane, which must also
    // start at zero.
    OnGarbage<Det::BandLane2D> bl;
    EXPECT_TRUE(bl->bands.empty());
    EXPECT_EQ(bl->lane.width, 0);
}

TEST(DetectorRecords, BandStartsAtZeroEverywhere) {
    OnGarbage<Det::Band2D> b;
    EXPECT_EQ(b->channel, 0);
    EXPECT_EQ(b->x1, 0);
    EXPECT_EQ(b->y1, 0);
    EXPECT_EQ(b->x2, 0);
    EXPECT_EQ(b->y2, 0);
    EXPECT_FALSE(b->mw_b);
    // The thirty double fields are gathered into one array; the failure message gives the array
    // index, so field 2 is area.
    const double values[] = {b->band_s_x, b->band_s_y, b->area, b->volume, b->density, b->median_intensity, b->rf,
                             b->purity_band, b->purity_lane, b->local_bg_volume, b->local_bg_density,
                             b->global_bg_volume, b->global_bg_density, b->rolling_bg_volume, b->rolling_bg_density,
                             b->lane_bg_volume, b->lane_bg_density, b->wm, b->r_quantity, b->a_quantity,
                             b->volume_norm, b->density_norm, b->local_bg_volume_norm, b->local_bg_density_norm,
                             b->global_bg_volume_norm, b->global_bg_density_norm, b->rolling_bg_volume_norm,
                             b->rolling_bg_density_norm, b->lane_bg_volume_norm, b->lane_bg_density_norm};
    for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) EXPECT_EQ(values[i], 0.0) << "field " << i;
}

TEST(DetectorRecords, RegionAndMarkerParametersStartAtZero) {
    OnGarbage<Det::Region2D> r;
    EXPECT_EQ(r->channel, 0);
    EXPECT_FALSE(r->circle_b);
    // Rectangle corners, circle centre and radius all start at zero, whichever shape the region
    // is.
    const int ints[] = {r->x1, r->y1, r->x2, r->y2, r->x, r->y, r->circle_radius};
    for (int v : ints) EXPECT_EQ(v, 0);
    const double values[] = {r->volume, r->area, r->density, r->median_intensity, r->purity, r->local_bg_volume,
                             r->local_bg_density, r->global_bg_volume, r->global_bg_density, r->rolling_bg_volume,
                             r->rolling_bg_density, r->r_quantity, r->a_quantity};
    for (double v : values) EXPECT_EQ(v, 0.0);
    OnGarbage<Det::MwPara> mw;
    EXPECT_FALSE(mw->has_marker);
    EXPECT_TRUE(mw->marker_weights.empty());
    EXPECT_EQ(mw->marker_lane, 0);
    EXPECT_EQ(mw->marker_only, 0);
}

// ---------- ruvez records ----------

TEST(RuvezRecords, ImageParaDefaults) {
    // Unlike the detector record, gamma is a double here; binning 3, channelType 2 and both zooms
    // at 1.0 are this record's own start values.
    OnGarbage<Ruvez::ImagePara> p;
    EXPECT_EQ(p->img_min, 0);
    EXPECT_EQ(p->img_max, 65535);
    EXPECT_EQ(p->img_gamma, 1.0);
    EXPECT_EQ(p->brightness, 0);
    EXPECT_EQ(p->img_angle, 0.0);
    EXPECT_FALSE(p->img_invert);
    EXPECT_FALSE(p->img_flip_h);
    EXPECT_FALSE(p->img_flip_v);
    EXPECT_EQ(p->r, 0);
    EXPECT_EQ(p->g, 0);
    EXPECT_EQ(p->b, 0);
    EXPECT_EQ(p->digitalZoom, 1.0);
    EXPECT_EQ(p->opticalZoom, 1.0);
    EXPECT_EQ(p->binning, 3);
    EXPECT_EQ(p->backgroundDetection, "");
    EXPECT_FALSE(p->auto_contrast);
    EXPECT_EQ(p->channelType, 2);
    EXPECT_EQ(p->backgroundInverted, 0);
    EXPECT_FALSE(p->saturation);
}

TEST(RuvezRecords, SmallRecordsStartAtZero) {
    OnGarbage<Ruvez::LVA> lva;
    // Both nested boxes of LVA are checked field by field.
    const int boxes[] = {lva->laneVolTop.x1,    lva->laneVolTop.x2,    lva->laneVolTop.y1,    lva->laneVolTop.y2,
                         lva->laneVolBottom.x1, lva->laneVolBottom.x2, lva->laneVolBottom.y1, lva->laneVolBottom.y2};
    for (int v : boxes) EXPECT_EQ(v, 0);
    OnGarbage<Ruvez::PointSt> pt;
    EXPECT_EQ(pt->x, 0.0);
    EXPECT_EQ(pt->y, 0.0);
    OnGarbage<Ruvez::RollingBall> rb;
    EXPECT_EQ(rb->channel, 0);
    EXPECT_EQ(rb->radius, 0);
    OnGarbage<Ruvez::Sensitivity> s;
    EXPECT_EQ(s->channel, 0);
    EXPECT_EQ(s->value, 0);
    OnGarbage<Ruvez::FrameBandLane2D> f;
    EXPECT_TRUE(f->lanes.empty());
    EXPECT_TRUE(f->roi.sensitivity.empty());
}

// Every member of a default record, written out: nothing indeterminate can reach a result.
TEST(RuvezRecords, DefaultRecordsWriteZerosAndEmptyTexts) {
    OnGarbage<Ruvez::BandLane2D> bl;
    OnGarbage<Ruvez::Band2D> band;
    // OnGarbage gives only const access, so the lane is copied and one band built on garbage is
    // added, which makes the writer output every band member as well as every lane member.
    Ruvez::BandLane2D copy = *bl;
    copy.bands.push_back(*band);
    OnGarbage<Ruvez::ROI> roi;
    OnGarbage<Ruvez::Region2D> region;
    const std::string lanes = writeResultText("lanes", std::vector<Ruvez::BandLane2D>{copy});
    const std::string frames = writeResultText("roi", std::vector<Ruvez::ROI>{*roi});
    const std::string regions = writeResultText("regions", std::vector<Ruvez::Region2D>{*region});
    // Root member, then every member: 1 + lane 1 + 15 + bands 1 + 39; 1 + 11; 1 + 27.
    const struct {
        const std::string* text;
        std::size_t members;
    } cases[] = {{&lanes, 57}, {&frames, 12}, {&regions, 28}};
    // A member left indeterminate would print as some other number or text and fail here. "{" and
    // "[" are the values of lines that open the root list, the lane object and the bands array,
    // "[]" is an empty sensitivity list, "0.0" is how doubles are written and "0" how ints are.
    for (const auto& c : cases) {
        const std::vector<MemberLine> members = memberLines(*c.text);
        EXPECT_EQ(members.size(), c.members) << *c.text;
        for (const MemberLine& m : members) {
            EXPECT_TRUE(m.value == "0" || m.value == "0.0" || m.value == "false" || m.value == "\"\"" ||
                        m.value == "[]" || m.value == "{" || m.value == "[")
                << m.name << " = " << m.value;
        }
    }
}

TEST(RuvezRecords, CopiesOwnTheirTextsAndLists) {
    Ruvez::ROI roi;
    roi.uid = "frame";
    roi.annotateText = "note";
    roi.sensitivity = {{0, 50}};
    // Copy construction; then every owned member of the copy is changed: the uid is appended to,
    // the text cleared, one sensitivity changed in place and another added. The original must keep
    // all its values.
    Ruvez::ROI copy(roi);
    copy.uid += "-copy";
    copy.annotateText.clear();
    copy.sensitivity[0].value = 99;
    copy.sensitivity.push_back({1, 2});
    EXPECT_EQ(roi.uid, "frame");
    EXPECT_EQ(roi.annotateText, "note");
    ASSERT_EQ(roi.sensitivity.size(), 1u);
    EXPECT_EQ(roi.sensitivity[0].value, 50);

    Ruvez::Region2D region;
    region.name = "r";
    region.refName = "ref";
    region.bgColor = "white";
    region.volume = 5.0;
    Ruvez::Region2D other = region;
    other.name = "changed";
    // Changing one character in place would also show in region if the two records shared one
    // buffer.
    other.bgColor[0] = 'W';
    other.volume = 6.0;
    EXPECT_EQ(region.name, "r");
    EXPECT_EQ(region.bgColor, "white");
    EXPECT_EQ(region.volume, 5.0);
}

// ---------- result JSON ----------

TEST(ResultJson, OneFrameWithoutLanesExactly) {
    // Each corner gets a distinct value and y4 a negative one, so a mix-up in order or a lost sign
    // changes the expected text.
    Ruvez::FrameBandLane2D frame;
    frame.roi.x1 = 1;
    frame.roi.y1 = 2;
    frame.roi.x2 = 3;
    frame.roi.y2 = 4;
    frame.roi.x3 = 5;
    frame.roi.y3 = 6;
    frame.roi.x4 = 7;
    frame.roi.y4 = -8;
    frame.roi.uid = "f1";
    const std::string text = writeResultText("frameLanesBands", std::vector<Ruvez::FrameBandLane2D>{frame});
    // Pins the whole layout: four spaces per level, a colon and space between name and value, a
    // comma after every member but the last, empty lists as an inline "[]", and no newline after
    // the final brace.
    EXPECT_EQ(text,
              "{\n"
              "    \"frameLanesBands\": [\n"
              "        {\n"
              "            \"roi\": {\n"
              "                \"x1\": 1,\n"
              "                \"y1\": 2,\n"
              "                \"x2\": 3,\n"
              "                \"y2\": 4,\n"
              "                \"x3\": 5,\n"
              "                \"y3\": 6,\n"
              "                \"x4\": 7,\n"
              "                \"y4\": -8,\n"
              "                \"sensitivity\": [],\n"
              "                \"uid\": \"f1\",\n"
              "                \"annotateText\": \"\"\n"
              "            },\n"
              "            \"lanes\": []\n"
              "        }\n"
              "    ]\n"
              "}");
}

TEST(ResultJson, EmptyListIsAnEmptyArray) {
    // An empty list still writes its root member, with both brackets on the same line.
    EXPECT_EQ(writeResultText("frameLanesBands", std::vector<Ruvez::FrameBandLane2D>{}),
              "{\n    \"frameLanesBands\": []\n}");
    EXPECT_EQ(writeResultText("ruvez_region_list", std::vector<Ruvez::Region2D>{}),
              "{\n    \"ruvez_region_list\": []\n}");
}

TEST(ResultJson, SensitivitiesAndLaneWithoutBands) {
    Ruvez::FrameBandLane2D frame;
    // Two entries, one with a negative value. The second entry's closing brace has no comma, and
    // the array's closing bracket is followed by one because uid comes next.
    frame.roi.sensitivity = {{0, 40}, {2, -1}};
    // One default lane, so its empty bands list must be written as "[]".
    frame.lanes.resize(1);
    const std::string text = writeResultText("frameLanesBands", std::vector<Ruvez::FrameBandLane2D>{frame});
    EXPECT_NE(text.find("\"sensitivity\": [\n"
                        "                    {\n"
                        "                        \"channel\": 0,\n"
                        "                        \"value\": 40\n"
                        "                    },\n"
                        "                    {\n"
                        "                        \"channel\": 2,\n"
                        "                        \"value\": -1\n"
                        "                    }\n"
                        "                ],"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"bands\": []"), std::string::npos);
}

TEST(ResultJson, MemberOrderOfEveryObject) {
    Ruvez::FrameBandLane2D frame;
    frame.lanes.resize(1);
    frame.lanes[0].bands.resize(1);
    // One lane holding one band makes every object type appear at least once;
    // std::vector<Region2D>(1) gives one default region.
    const std::string analysis = writeResultText("frameLanesBands", std::vector<Ruvez::FrameBandLane2D>{frame});
    const std::string regions = writeResultText("ruvez_region_list", std::vector<Ruvez::Region2D>(1));

    const std::vector<std::string> frameKeys{"roi", "lanes"};
    const std::vector<std::string> roiKeys{"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4",
                                           "sensitivity", "uid", "annotateText"};
    const std::vector<std::string> bandLaneKeys{"lane", "bands"};
    const std::vector<std::string> laneKeys{"x1", "y1", "x2", "y2", "width", "num_bands", "lane_s", "mw",
                                            "update_flag", "uid", "annotateText", "norm_factor", "lane_volume",
                                            "lane_background_volume", "lane_adjusted_volume"};
    const std::vector<std::string> bandKeys{
        "channel", "x1", "y1", "x2", "y2", "mw_b", "band_s_x", "band_s_x_raw", "band_s_y", "volume", "area",
        "density", "median_intensity", "rf", "purity_band", "purity_lane", "local_bg_volume", "local_bg_density",
        "global_bg_volume", "global_bg_density", "rolling_bg_volume", "rolling_bg_density", "lane_bg_volume",
        "lane_bg_density", "wm", "r_quantity", "a_quantity", "volume_norm", "density_norm", "local_bg_volume_norm",
        "local_bg_density_norm", "global_bg_volume_norm", "global_bg_density_norm", "rolling_bg_volume_norm",
        "rolling_bg_density_norm", "lane_bg_volume_norm", "lane_bg_density_norm", "uid", "annotateText"};
    const std::vector<std::string> regionKeys{
        "channel", "circle_b", "x1", "y1", "x2", "y2", "x", "y", "circle_radius", "volume", "area", "density",
        "median_intensity", "purity", "local_bg_volume", "local_bg_density", "global_bg_volume",
        "global_bg_density", "rolling_bg_volume", "rolling_bg_density", "r_quantity", "a_quantity", "uid", "name",
        "refName", "backgroundCorrected", "bgColor"};
    // These counts are the ones the member totals in DefaultRecordsWriteZerosAndEmptyTexts are
    // built from.
    ASSERT_EQ(laneKeys.size(), 15u);
    ASSERT_EQ(bandKeys.size(), 39u);
    ASSERT_EQ(regionKeys.size(), 27u);

    // Each search text ends with the closing quote and a colon, so "lane" cannot match inside
    // "lanes". For an array, keysOfObject reads its first element.
    EXPECT_EQ(keysOfObject(analysis, "\"frameLanesBands\": ["), frameKeys);
    EXPECT_EQ(keysOfObject(analysis, "\"roi\": "), roiKeys);
    EXPECT_EQ(keysOfObject(analysis, "\"lanes\": ["), bandLaneKeys);
    EXPECT_EQ(keysOfObject(analysis, "\"lane\": "), laneKeys);
    EXPECT_EQ(keysOfObject(analysis, "\"bands\": ["), bandKeys);
    EXPECT_EQ(keysOfObject(regions, "\"ruvez_region_list\": ["), regionKeys);
}

TEST(ResultJson, VolumeLineComesBeforeAreaLine) {
    Ruvez::BandLane2D bl;
    bl.bands.resize(1);
    bl.bands[0].volume = 1200.5;
    // area receives the integer 30 but is a double, so it is written as 30.0. Both searches
    // include the trailing comma, since neither member is the last one.
    bl.bands[0].area = 30;
    const std::string text = writeResultText("x", std::vector<Ruvez::BandLane2D>{bl});
    const std::size_t volume = text.find("\"volume\": 1200.5,");
    const std::size_t area = text.find("\"area\": 30.0,");
    ASSERT_NE(volume, std::string::npos) << text;
    ASSERT_NE(area, std::string::npos) << text;
    EXPECT_LT(volume, area);
}

TEST(ResultJson, NumbersAsTheWriterShowsThem) {
    // Integral values get ".0", negative zero keeps its sign, and exponents have no plus sign or
    // padding. Other values use the shortest text that reads back the same: 0.1 stays 0.1, and 1/3
    // needs 16 digits. NaN and the infinities are written as the bare words shown.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {{2.0, "2.0"},
                 {0.0, "0.0"},
                 {-0.0, "-0.0"},
                 {1e-10, "1e-10"},
                 {1200.5, "1200.5"},
                 {0.1, "0.1"},
                 {1.0 / 3.0, "0.3333333333333333"},
                 {-2.5e300, "-2.5e300"},
                 {nan, "NaN"},
                 {inf, "Infinity"},
                 {-inf, "-Infinity"}};
    for (const auto& c : cases) {
        // A fresh region for each case, so only density differs. valueOf matches names exactly, so
        // local_bg_density and the other density members are not picked up.
        Ruvez::Region2D region;
        region.density = c.value;
        const std::string text = writeResultText("ruvez_region_list", std::vector<Ruvez::Region2D>{region});
        EXPECT_EQ(valueOf(text, "density"), c.text) << c.text;
    }
}

TEST(ResultJson, IntegersFlagsAndTexts) {
    Ruvez::Region2D region;
    region.channel = -3;
    region.circle_b = true;
    region.x1 = 2147483647;
    // Written as an expression because 2147483648 on its own is not an int literal, so negating it
    // would not give an int.
    region.y1 = -2147483647 - 1;
    region.x = 11;
    region.circle_radius = 4;
    region.uid = "";
    // Covers each kind of escape: quote and backslash, newline and tab, the control bytes 0x01 and
    // 0x1F, a slash, and two bytes above 0x7F.
    region.name = "a\"b\\c\nd\te\x01\x1f/\xC3\xA9";
    region.bgColor = "\b\f\r";
    region.backgroundCorrected = false;
    const std::string text = writeResultText("ruvez_region_list", std::vector<Ruvez::Region2D>{region});
    EXPECT_EQ(valueOf(text, "channel"), "-3");
    EXPECT_EQ(valueOf(text, "circle_b"), "true");
    EXPECT_EQ(valueOf(text, "x1"), "2147483647");
    EXPECT_EQ(valueOf(text, "y1"), "-2147483648");
    EXPECT_EQ(valueOf(text, "x"), "11");
    // A circle keeps its rectangle fields: everything is always written.
    EXPECT_EQ(valueOf(text, "x2"), "0");
    EXPECT_EQ(valueOf(text, "uid"), "\"\"");
    EXPECT_EQ(valueOf(text, "name"), "\"a\\\"b\\\\c\\nd\\te\\u0001\\u001F/\xC3\xA9\"");
    // Backspace, form feed and carriage return also get their short escapes.
    EXPECT_EQ(valueOf(text, "bgColor"), "\"\\b\\f\\r\"");
    EXPECT_EQ(valueOf(text, "backgroundCorrected"), "false");
    // The text ends at the root's closing brace, with no newline after it.
    EXPECT_EQ(text.back(), '}');
}
