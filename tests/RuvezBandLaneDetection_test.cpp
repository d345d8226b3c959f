/*
 * Tests the converters on ruvez_task_executer that copy records between the ruvez-side types and
 * the qxalgo::BandLaneDetection detector types, in both directions. The helpers run a record
 * through its cereal JSON serialiser and parse the result with jsoncpp. This lets fields be
 * compared by name and lets every ruvez field be filled with a distinct value. The tests pin down
 * several rules: which fields carry over and which keep their earlier value, and the 1e-10 floor
 * and NaN cleaning applied only to bands on their way to ruvez. They also cover how lists grow,
 * stay or throw, and how whole analysis objects are appended or overwritten by index.
 */
#include "RuvezBandLaneDetection.h"

#include "TestSupport.h"

#include <cereal/archives/json.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Inst = qxalgo::BandLaneDetection;
using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;

namespace {

// Quiet NaN used as an input that converters either pass through or replace; since NaN never
// equals itself, the tests compare against it with std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The detector's fields by their names. The ruvez side is reached through its JSON
// serialiser, which names every field, so the two sides are compared by name without
// restating the converter.
const std::vector<std::pair<const char*, double Inst::Band2D::*>> kBandDoubles = {
    {"band_s_x", &Inst::Band2D::band_s_x},
    {"band_s_y", &Inst::Band2D::band_s_y},
    {"area", &Inst::Band2D::area},
    {"volume", &Inst::Band2D::volume},
    {"density", &Inst::Band2D::density},
    {"median_intensity", &Inst::Band2D::median_intensity},
    {"rf", &Inst::Band2D::rf},
    {"purity_band", &Inst::Band2D::purity_band},
    {"purity_lane", &Inst::Band2D::purity_lane},
    {"local_bg_volume", &Inst::Band2D::local_bg_volume},
    {"local_bg_density", &Inst::Band2D::local_bg_density},
    {"global_bg_volume", &Inst::Band2D::global_bg_volume},
    {"global_bg_density", &Inst::Band2D::global_bg_density},
    {"rolling_bg_volume", &Inst::Band2D::rolling_bg_volume},
    {"rolling_bg_density", &Inst::Band2D::rolling_bg_density},
    {"lane_bg_volume", &Inst::Band2D::lane_bg_volume},
    {"lane_bg_density", &Inst::Band2D::lane_bg_density},
    {"wm", &Inst::Band2D::wm},
    {"r_quantity", &Inst::Band2D::r_quantity},
    {"a_quantity", &Inst::Band2D::a_quantity},
    {"volume_norm", &Inst::Band2D::volume_norm},
    {"density_norm", &Inst::Band2D::density_norm},
    {"local_bg_volume_norm", &Inst::Band2D::local_bg_volume_norm},
    {"local_bg_density_norm", &Inst::Band2D::local_bg_density_norm},
    {"global_bg_volume_norm", &Inst::Band2D::global_bg_volume_norm},
    {"global_bg_density_norm", &Inst::Band2D::global_bg_density_norm},
    {"rolling_bg_volume_norm", &Inst::Band2D::rolling_bg_volume_norm},
    {"rolling_bg_density_norm", &Inst::Band2D::rolling_bg_density_norm},
    {"lane_bg_volume_norm", &Inst::Band2D::lane_bg_volume_norm},
    {"lane_bg_density_norm", &Inst::Band2D::lane_bg_density_norm},
};
// Integer band fields, compared by name like the doubles; the flag mw_b is a bool and is checked
// on its own in each test.
const std::vector<std::pair<const char*, int Inst::Band2D::*>> kBandInts = {
    {"channel", &Inst::Band2D::channel}, {"x1", &Inst::Band2D::x1}, {"y1", &Inst::Band2D::y1},
    {"x2", &Inst::Band2D::x2},           {"y2", &Inst::Band2D::y2},
};
// Region doubles; r_quantity and a_quantity are listed here but are skipped when checking the way
// back, because that direction keeps the ruvez values.
const std::vector<std::pair<const char*, double Inst::Region2D::*>> kRegionDoubles = {
    {"volume", &Inst::Region2D::volume},
    {"area", &Inst::Region2D::area},
    {"density", &Inst::Region2D::density},
    {"median_intensity", &Inst::Region2D::median_intensity},
    {"purity", &Inst::Region2D::purity},
    {"local_bg_volume", &Inst::Region2D::local_bg_volume},
    {"local_bg_density", &Inst::Region2D::local_bg_density},
    {"global_bg_volume", &Inst::Region2D::global_bg_volume},
    {"global_bg_density", &Inst::Region2D::global_bg_density},
    {"rolling_bg_volume", &Inst::Region2D::rolling_bg_volume},
    {"rolling_bg_density", &Inst::Region2D::rolling_bg_density},
    {"r_quantity", &Inst::Region2D::r_quantity},
    {"a_quantity", &Inst::Region2D::a_quantity},
};
// Integer region fields, including the circle centre and radius; the flag circle_b is checked
// apart.
const std::vector<std::pair<const char*, int Inst::Region2D::*>> kRegionInts = {
    {"channel", &Inst::Region2D::channel}, {"x1", &Inst::Region2D::x1}, {"y1", &Inst::Region2D::y1},
    {"x2", &Inst::Region2D::x2},           {"y2", &Inst::Region2D::y2}, {"x", &Inst::Region2D::x},
    {"y", &Inst::Region2D::y},             {"circle_radius", &Inst::Region2D::circle_radius},
};

// A record as the result JSON writes it, parsed back into a tree.
template <class T>
Json::Value toJson(const T& record) {
    // Receives the cereal output so it can be parsed again as ordinary JSON.
    std::stringstream ss;
    {
        // The inner scope destroys the archive before ss.str() is read, because cereal finishes
        // the JSON document only when the archive is destroyed.
        cereal::JSONOutputArchive ar(ss);
        // Wraps the record under the key "r", so the parsed tree's "r" member holds just the
        // record's own fields.
        ar(cereal::make_nvp("r", record));
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["allowSpecialFloats"] = true;  // the writer spells NaN and infinities out
    std::string errors;
    std::istringstream in(ss.str());
    // EXPECT rather than ASSERT: a failed parse is reported, but the function still returns, and
    // the caller then gets a null value.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root["r"];
}

// A ruvez record read from JSON with the same serialiser, so every field can be given
// a distinct value by name.
template <class T>
T fromJson(const std::string& text) {
    // A default-constructed record is the target the archive fills field by field.
    T record;
    // Wraps the text under the same "r" key that toJson writes, so both helpers agree on where the
    // record sits.
    std::istringstream in("{\"r\":" + text + "}");
    cereal::JSONInputArchive ar(in);
    ar(cereal::make_nvp("r", record));
    return record;
}

// Gives every field of a ruvez record a distinct value, read in through its own
// serialiser: integers count up, doubles count up plus 0.25, flags are set and texts
// carry their field's name.
template <class T>
T distinctRuvez() {
    // Serialising a default record gives the list of field names together with the JSON type of
    // each default value.
    const Json::Value fields = toJson(T());
    Json::Value filled(Json::objectValue);
    int n = 1;
    // Fields are numbered in the order getMemberNames returns them; the value itself only has to
    // differ from every other field's value.
    for (const std::string& name : fields.getMemberNames()) {
        const Json::Value& f = fields[name];
        // The branch follows the JSON type of the default value; arrays, objects and nulls fall to
        // the last branch and are copied unchanged.
        if (f.type() == Json::booleanValue)
            filled[name] = true;
        else if (f.type() == Json::stringValue)
            filled[name] = "text-" + name;
        else if (f.type() == Json::realValue)
            filled[name] = n + 0.25;
        else if (f.type() == Json::intValue || f.type() == Json::uintValue)
            filled[name] = n;
        else
            filled[name] = f;
        // n advances for every member, including copied ones, so numbers never repeat. For
        // example, the third member gets 3 if it is an integer or 3.25 if it is a double.
        ++n;
    }
    Json::StreamWriterBuilder w;
    // The filled tree is written as text and read back through the record's own serialiser, so
    // each value lands in the field of that name.
    return fromJson<T>(Json::writeString(w, filled));
}

}  // namespace

// Nine fields are asserted: min, max, gamma, angle, the three flags, channelType and
// backgroundInverted. brightness, r, g, b, the zooms, binning and backgroundDetection are set but
// not checked.
TEST(RuvezConverters, ImageParaCarriesNineFieldsAndNarrowsGamma) {
    Ruvez::ImagePara in;
    in.img_min = 12;
    in.img_max = 3456;
    in.img_gamma = 0.1;
    in.brightness = 7;
    in.img_angle = -2.5;
    in.img_invert = true;
    in.img_flip_h = true;
    in.img_flip_v = false;
    in.r = 1;
    in.g = 2;
    in.b = 999;
    in.digitalZoom = 3.0;
    in.opticalZoom = 4.0;
    in.binning = 2;
    in.backgroundDetection = "black";
    in.channelType = 5;
    in.backgroundInverted = 1;
    Inst::ImagePara out;
    out.img_flip_v = true;  // carried fields overwrite whatever was there
    ruvez_task_executer.ruvezImageParam2Instrument(out, in);
    EXPECT_EQ(out.img_min, 12);
    EXPECT_EQ(out.img_max, 3456);
    // Gamma is narrowed to float: 0.1 becomes the float nearest to it, which equals 0.1f but
    // differs from the double 0.1, as the next line shows.
    EXPECT_EQ(out.img_gamma, 0.1f);
    EXPECT_NE(static_cast<double>(out.img_gamma), 0.1);
    EXPECT_EQ(out.img_angle, -2.5);
    EXPECT_TRUE(out.img_invert);
    EXPECT_TRUE(out.img_flip_h);
    EXPECT_FALSE(out.img_flip_v);
    // A ruvez channelType of 5 is expected to arrive as qxalgo::ChType_Protein.
    EXPECT_EQ(out.channelType, qxalgo::ChType_Protein);
    EXPECT_EQ(out.backgroundInverted, 1);
}

TEST(RuvezConverters, BandTowardsDetectorCarriesEveryFieldByName) {
    // Every field holds a distinct value, so a missed copy or two swapped fields shows up as a
    // mismatch by name.
    const Ruvez::Band2D in = distinctRuvez<Ruvez::Band2D>();
    // The reference values are read back through the same serialiser, so the test does not restate
    // the converter's field list.
    const Json::Value ref = toJson(in);
    Inst::Band2D out;
    ruvez_task_executer.ruvezBand2D2Instrument(out, in);
    for (const auto& f : kBandDoubles) EXPECT_EQ(out.*f.second, ref[f.first].asDouble()) << f.first;
    for (const auto& f : kBandInts) EXPECT_EQ(out.*f.second, ref[f.first].asInt()) << f.first;
    // distinctRuvez sets every flag to true, so mw_b must arrive true.
    EXPECT_TRUE(out.mw_b);
}

TEST(RuvezConverters, BandTowardsRuvezCarriesEveryFieldByNameAndKeepsTexts) {
    Inst::Band2D in;
    double v = 3.5;
    // Pre-increment makes the doubles 4.5, 5.5, 6.5 and so on, and the integers 13, 16, 19 and so
    // on. All doubles stay above the 1e-10 floor and none are NaN, so the band out-conversion
    // leaves them as they are.
    for (const auto& f : kBandDoubles) in.*f.second = (v += 1.0);
    int k = 10;
    for (const auto& f : kBandInts) in.*f.second = (k += 3);
    in.mw_b = true;

    Ruvez::Band2D out;
    // band_s_x_raw, uid and annotateText have no detector counterpart; they are preset so the test
    // can show the conversion leaves them alone.
    out.band_s_x_raw = 0.75;
    out.uid = "B7";
    out.annotateText = "note";
    ruvez_task_executer.instrument2RuvezBand2D(out, in);
    const Json::Value got = toJson(out);
    // The result is read back by field name through the ruvez serialiser and compared with the
    // detector value that was put in.
    for (const auto& f : kBandDoubles) EXPECT_EQ(got[f.first].asDouble(), in.*f.second) << f.first;
    for (const auto& f : kBandInts) EXPECT_EQ(got[f.first].asInt(), in.*f.second) << f.first;
    EXPECT_TRUE(out.mw_b);
    EXPECT_EQ(out.band_s_x_raw, 0.75);
    EXPECT_EQ(out.uid, "B7");
    EXPECT_EQ(out.annotateText, "note");
}

// Each case sets one band double and checks what comes out. band_s_y, wm, r_quantity and
// global_bg_density_norm at or below 1e-10 become 1e-10: 0 gives 1e-10, -3 gives 1e-10, and 2e-10
// is kept. A NaN r_quantity stays NaN. NaN density, local, global and rolling background density
// become 0, while a negative density is kept. The other listed fields pass through unchanged.
TEST(RuvezConverters, FloorsAndCleaningOnTheWayOut) {
    struct Case {
        const char* field;
        double in;
        double expected;  // NaN: expect NaN
    };
    const Case cases[] = {
        {"band_s_y", 0.0, 1e-10},
        {"band_s_y", -3.0, 1e-10},
        {"band_s_y", 2e-10, 2e-10},
        {"wm", -1.0, 1e-10},
        {"wm", 35.0, 35.0},
        {"r_quantity", kNaN, kNaN},
        {"r_quantity", 0.0, 1e-10},
        {"global_bg_density_norm", -5.0, 1e-10},
        {"density", kNaN, 0.0},
        {"density", -4.0, -4.0},
        {"local_bg_density", kNaN, 0.0},
        {"global_bg_density", kNaN, 0.0},
        {"rolling_bg_density", kNaN, 0.0},
        {"lane_bg_density", kNaN, kNaN},
        {"density_norm", kNaN, kNaN},
        {"volume_norm", -3.0, -3.0},
        {"band_s_x", 0.0, 0.0},
        {"a_quantity", -2.0, -2.0},
        {"volume", kNaN, kNaN},
    };
    for (const Case& c : cases) {
        Inst::Band2D in;
        for (const auto& f : kBandDoubles) in.*f.second = 50.0;  // above every floor
        // Only the field named by the case gets the test input; every other field keeps 50.
        for (const auto& f : kBandDoubles)
            if (std::string(f.first) == c.field) in.*f.second = c.in;
        Ruvez::Band2D out;
        ruvez_task_executer.instrument2RuvezBand2D(out, in);
        const Json::Value got = toJson(out);
        for (const auto& f : kBandDoubles) {
            const double value = got[f.first].asDouble();
            // Every other field must still read 50, which proves that a case changes only its own
            // field.
            if (std::string(f.first) != c.field) {
                EXPECT_EQ(value, 50.0) << c.field << " changed " << f.first;
            } else if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(value)) << c.field << " " << c.in;
            } else {
                EXPECT_EQ(value, c.expected) << c.field << " " << c.in;
            }
        }
    }
    // tooSmallValue is the floor value the converter applies, expected to be 1e-10.
    EXPECT_EQ(tooSmallValue, 1e-10);
}

// Floors and NaN cleaning belong to bands on their way out only: towards the detector,
// and for regions in both directions, values under the floor and NaN arrive as they are.
TEST(RuvezConverters, NoFloorsOrCleaningOutsideBandsOnTheWayOut) {
    using RB = Ruvez::Band2D;
    using IB = Inst::Band2D;
    // The band fields that the out-conversion floors or cleans, paired so each one can be checked
    // on the way to the detector.
    const std::vector<std::pair<double RB::*, double IB::*>> bandFields = {
        {&RB::band_s_y, &IB::band_s_y},
        {&RB::wm, &IB::wm},
        {&RB::r_quantity, &IB::r_quantity},
        {&RB::global_bg_density_norm, &IB::global_bg_density_norm},
        {&RB::density, &IB::density},
        {&RB::local_bg_density, &IB::local_bg_density},
        {&RB::global_bg_density, &IB::global_bg_density},
        {&RB::rolling_bg_density, &IB::rolling_bg_density},
    };
    using RR = Ruvez::Region2D;
    using IR = Inst::Region2D;
    // Region fields that would be affected if regions used the band rules. r_quantity is handled
    // apart because the way back does not write it.
    const std::vector<std::pair<double RR::*, double IR::*>> regionFields = {
        {&RR::density, &IR::density},
        {&RR::local_bg_density, &IR::local_bg_density},
        {&RR::global_bg_density, &IR::global_bg_density},
        {&RR::rolling_bg_density, &IR::rolling_bg_density},
        {&RR::volume, &IR::volume},
    };
    // Treats NaN as equal to NaN, so NaN inputs can be checked for passing through.
    auto same = [](double got, double want) { return std::isnan(want) ? std::isnan(got) : got == want; };
    // Zero, a negative number, a value below the 1e-10 floor and NaN would each be changed by the
    // band out-conversion.
    for (const double v : {0.0, -3.0, 2e-11, kNaN}) {
        RB rb;
        for (const auto& f : bandFields) rb.*f.first = v;
        IB ib;
        ruvez_task_executer.ruvezBand2D2Instrument(ib, rb);
        for (const auto& f : bandFields) EXPECT_TRUE(same(ib.*f.second, v)) << v;

        RR rr;
        for (const auto& f : regionFields) rr.*f.first = v;
        // r_quantity is carried into the detector as is, even when it is NaN or below the floor.
        rr.r_quantity = v;
        IR ir;
        ruvez_task_executer.ruvezRegion2Instrument(ir, rr);
        for (const auto& f : regionFields) EXPECT_TRUE(same(ir.*f.second, v)) << v;
        EXPECT_TRUE(same(ir.r_quantity, v)) << v;

        RR back;
        ruvez_task_executer.instrument2RuvezRegion(back, ir);
        for (const auto& f : regionFields) EXPECT_TRUE(same(back.*f.first, v)) << v;
        // instrument2RuvezRegion does not write r_quantity, so the freshly built record keeps its
        // default, expected to be 0.0.
        EXPECT_EQ(back.r_quantity, 0.0);
    }
}

// Coordinates, width, num_bands, mw and update_flag are carried in both directions, but lane_s is
// carried in neither. uid, norm_factor and lane_volume exist only on the ruvez side and are left
// alone.
TEST(RuvezConverters, LaneStrengthPassesInNeitherDirection) {
    Ruvez::Lane2D rl;
    rl.x1 = 1;
    rl.y1 = 2;
    rl.x2 = 3;
    rl.y2 = 4;
    rl.width = 5;
    rl.num_bands = 6;
    rl.lane_s = 7.5;
    rl.mw = true;
    rl.update_flag = true;
    rl.uid = "L1";
    rl.norm_factor = 2.0;
    rl.lane_volume = 3.0;
    Inst::Lane2D il;
    il.lane_s = 99.0;
    ruvez_task_executer.ruvezLane2D2Instrument(il, rl);
    EXPECT_EQ(il.x1, 1);
    EXPECT_EQ(il.y1, 2);
    EXPECT_EQ(il.x2, 3);
    EXPECT_EQ(il.y2, 4);
    EXPECT_EQ(il.width, 5);
    EXPECT_EQ(il.num_bands, 6);
    // The detector lane keeps its earlier lane_s of 99 instead of taking the ruvez value 7.5.
    EXPECT_EQ(il.lane_s, 99.0);
    EXPECT_TRUE(il.mw);
    EXPECT_TRUE(il.update_flag);

    Inst::Lane2D back;
    back.x1 = 11;
    back.y1 = 12;
    back.x2 = 13;
    back.y2 = 14;
    back.width = 15;
    back.num_bands = 16;
    back.lane_s = 0.5;
    ruvez_task_executer.instrument2RuvezLane2D(rl, back);
    EXPECT_EQ(rl.x1, 11);
    EXPECT_EQ(rl.y2, 14);
    EXPECT_EQ(rl.width, 15);
    EXPECT_EQ(rl.num_bands, 16);
    // back's mw and update_flag were never set and are expected false, so the way back overwrites
    // the true values in rl.
    EXPECT_FALSE(rl.mw);
    EXPECT_FALSE(rl.update_flag);
    EXPECT_EQ(rl.lane_s, 7.5);
    EXPECT_EQ(rl.uid, "L1");
    EXPECT_EQ(rl.norm_factor, 2.0);
    EXPECT_EQ(rl.lane_volume, 3.0);
}

// Only the two corners x1, y1 and x2, y2 pass in each direction. The edge points x3..y4, the uid
// and the sensitivity list stay on the ruvez side.
TEST(RuvezConverters, RoiCarriesTheTwoCornersOnly) {
    Ruvez::ROI r;
    r.x1 = 5;
    r.y1 = 6;
    r.x2 = 58;
    r.y2 = 42;
    r.x3 = 31;
    r.y3 = 4;
    r.x4 = 30;
    r.y4 = 44;
    r.uid = "F1";
    r.sensitivity.push_back({0, 50});
    Inst::ROI i;
    ruvez_task_executer.ruvezRoi2Instrument(i, r);
    EXPECT_EQ(i.x1, 5);
    EXPECT_EQ(i.y1, 6);
    EXPECT_EQ(i.x2, 58);
    EXPECT_EQ(i.y2, 42);

    // The detector ROI is initialised in the order x1, y1, x2, y2, as the checks below confirm.
    Inst::ROI moved{1, 2, 3, 4};
    ruvez_task_executer.instrument2RuvezRoi(r, moved);
    EXPECT_EQ(r.x1, 1);
    EXPECT_EQ(r.y1, 2);
    EXPECT_EQ(r.x2, 3);
    EXPECT_EQ(r.y2, 4);
    EXPECT_EQ(r.x3, 31);
    EXPECT_EQ(r.y3, 4);
    EXPECT_EQ(r.x4, 30);
    EXPECT_EQ(r.y4, 44);
    EXPECT_EQ(r.uid, "F1");
    ASSERT_EQ(r.sensitivity.size(), 1u);
    EXPECT_EQ(r.sensitivity[0].value, 50);
}

// Every region field is filled with a distinct value by name, then checked in the detector record
// by name.
TEST(RuvezConverters, RegionTowardsDetectorCarriesEveryFieldByName) {
    const Ruvez::Region2D in = distinctRuvez<Ruvez::Region2D>();
    const Json::Value ref = toJson(in);
    Inst::Region2D out;
    ruvez_task_executer.ruvezRegion2Instrument(out, in);
    for (const auto& f : kRegionDoubles) EXPECT_EQ(out.*f.second, ref[f.first].asDouble()) << f.first;
    for (const auto& f : kRegionInts) EXPECT_EQ(out.*f.second, ref[f.first].asInt()) << f.first;
    EXPECT_TRUE(out.circle_b);

    // The element-wise form with the "2D" in its name does nothing.
    Inst::Region2D untouched;
    // The detector record is still in its default state afterwards: volume 0, channel 0 and
    // circle_b false.
    ruvez_task_executer.ruvezRegion2D2Instrument(untouched, in);
    EXPECT_EQ(untouched.volume, 0.0);
    EXPECT_EQ(untouched.channel, 0);
    EXPECT_FALSE(untouched.circle_b);
    // These no-argument forms are only called here; nothing of their effect is checked.
    ruvez_task_executer.instrument2RuvezImageParam();
    ruvez_task_executer.instrument2RuvezRegion2D();
}

// Geometry and measured values go back to ruvez, but r_quantity, a_quantity and the ruvez-only
// texts and flags keep what the record already held.
TEST(RuvezConverters, RegionTowardsRuvezKeepsQuantitiesAndNames) {
    Inst::Region2D in;
    double v = 2.5;
    // The doubles become 3.5, 4.5 and so on, and the integers 7, 14, 21 and so on, so each field
    // can be told apart.
    for (const auto& f : kRegionDoubles) in.*f.second = (v += 1.0);
    int k = 0;
    for (const auto& f : kRegionInts) in.*f.second = (k += 7);
    in.circle_b = true;
    Ruvez::Region2D out;
    // The quantities are preset to negative values so that any overwrite would show.
    out.r_quantity = -1.0;
    out.a_quantity = -2.0;
    out.uid = "R1";
    out.name = "A";
    out.refName = "B";
    out.backgroundCorrected = true;
    out.bgColor = "#FFFFFF";
    ruvez_task_executer.instrument2RuvezRegion(out, in);
    const Json::Value got = toJson(out);
    for (const auto& f : kRegionDoubles) {
        const std::string name = f.first;
        if (name == "r_quantity" || name == "a_quantity") continue;
        EXPECT_EQ(got[f.first].asDouble(), in.*f.second) << f.first;
    }
    for (const auto& f : kRegionInts) EXPECT_EQ(got[f.first].asInt(), in.*f.second) << f.first;
    EXPECT_TRUE(out.circle_b);
    EXPECT_EQ(out.r_quantity, -1.0);
    EXPECT_EQ(out.a_quantity, -2.0);
    EXPECT_EQ(out.uid, "R1");
    EXPECT_EQ(out.name, "A");
    EXPECT_EQ(out.refName, "B");
    EXPECT_TRUE(out.backgroundCorrected);
    EXPECT_EQ(out.bgColor, "#FFFFFF");
}

// The list is written by index and never resized. Extra input throws std::out_of_range, and extra
// output entries keep their values.
TEST(RuvezConverters, RegionListTowardsRuvezNeverGrows) {
    std::vector<Inst::Region2D> in(2);
    in[0].volume = 10.0;
    in[1].volume = 20.0;
    std::vector<Ruvez::Region2D> out(1);
    out[0].name = "first";
    // The throw happens after the first element has been written, so out[0] already holds volume
    // 10, while its name is kept.
    EXPECT_THROW(ruvez_task_executer.instrument2RuvezRegionList(out, in), std::out_of_range);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].volume, 10.0);
    EXPECT_EQ(out[0].name, "first");

    std::vector<Ruvez::Region2D> longer(3);
    longer[2].volume = 7.0;
    // With a longer list, the first two entries are overwritten and the third keeps its volume of
    // 7.
    ruvez_task_executer.instrument2RuvezRegionList(longer, in);
    EXPECT_EQ(longer[0].volume, 10.0);
    EXPECT_EQ(longer[1].volume, 20.0);
    EXPECT_EQ(longer[2].volume, 7.0);
}

// An output shorter than the input is enlarged to the input's size. A longer output keeps its
// length, and entries past the input stay as they were.
TEST(RuvezConverters, RegionListTowardsDetectorGrowsAndNeverShrinks) {
    std::vector<Ruvez::Region2D> in(2);
    in[0].x1 = 2;
    in[1].x1 = 40;
    in[1].circle_b = true;
    std::vector<Inst::Region2D> out;
    ruvez_task_executer.ruvezRegionList2Instrument(out, in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].x1, 2);
    EXPECT_EQ(out[1].x1, 40);
    EXPECT_TRUE(out[1].circle_b);

    std::vector<Inst::Region2D> longer(4);
    longer[3].volume = 9.0;
    ruvez_task_executer.ruvezRegionList2Instrument(longer, in);
    ASSERT_EQ(longer.size(), 4u);
    EXPECT_EQ(longer[1].x1, 40);
    EXPECT_EQ(longer[3].volume, 9.0);

    // An empty input leaves the output list as it was.
    ruvez_task_executer.ruvezRegionList2Instrument(out, {});
    EXPECT_EQ(out.size(), 2u);
}

// The lane is copied, and the converted bands are appended after the band already in the output,
// giving 1 + 2 = 3 bands.
TEST(RuvezConverters, BandLaneTowardsDetectorAppendsBehindExistingBands) {
    Ruvez::BandLane2D in;
    in.lane.x1 = 20;
    in.lane.width = 10;
    in.bands.resize(2);
    in.bands[0].y1 = 20;
    in.bands[0].band_s_x_raw = 4.0;
    in.bands[1].y1 = 30;
    Inst::BandLane2D out;
    out.bands.resize(1);
    out.bands[0].y1 = 5;
    ruvez_task_executer.ruvezBandLane2D2Instrument(out, in);
    EXPECT_EQ(out.lane.x1, 20);
    EXPECT_EQ(out.lane.width, 10);
    ASSERT_EQ(out.bands.size(), 3u);
    EXPECT_EQ(out.bands[0].y1, 5);
    EXPECT_EQ(out.bands[1].y1, 20);
    EXPECT_EQ(out.bands[2].y1, 30);
}

// Only the first three of the five ruvez bands receive detector values. Bands 3 and 4 keep volume
// -1, and every band keeps its uid, text and raw value.
TEST(RuvezConverters, BandLaneTowardsRuvezKeepsSurplusBandsAndTexts) {
    Ruvez::BandLane2D out;
    out.lane.uid = "L1";
    out.bands.resize(5);
    for (int i = 0; i < 5; ++i) {
        out.bands[i].uid = "B" + std::to_string(i);
        out.bands[i].annotateText = "t" + std::to_string(i);
        out.bands[i].band_s_x_raw = 100.0 + i;
        out.bands[i].volume = -1.0;
    }
    Inst::BandLane2D in;
    in.lane.num_bands = 3;
    in.bands.resize(3);
    for (int i = 0; i < 3; ++i) in.bands[i].volume = 10.0 * (i + 1);
    ruvez_task_executer.instrument2ruvezBandLane2D(out, in);
    ASSERT_EQ(out.bands.size(), 5u);
    EXPECT_EQ(out.lane.num_bands, 3);
    EXPECT_EQ(out.lane.uid, "L1");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out.bands[i].uid, "B" + std::to_string(i));
        EXPECT_EQ(out.bands[i].annotateText, "t" + std::to_string(i));
        EXPECT_EQ(out.bands[i].band_s_x_raw, 100.0 + i);
        EXPECT_EQ(out.bands[i].volume, i < 3 ? 10.0 * (i + 1) : -1.0);
    }
}

// When the output lists start empty, each detector frame and lane is appended as a new ruvez
// record. Fields that have no detector source keep their defaults.
TEST(RuvezConverters, AnalysisObjectIntoEmptyListsGivesPlainRectanglesAndDefaults) {
    std::vector<Inst::ROI> frames = {{5, 6, 58, 42}, {100, 10, 201, 90}};
    std::vector<std::vector<Inst::BandLane2D>> lanes(2);
    lanes[0].resize(2);
    lanes[0][1].lane.x1 = 33;
    lanes[0][1].lane.lane_s = 12.0;
    lanes[0][1].bands.resize(1);
    lanes[0][1].bands[0].band_s_y = 0.0;
    lanes[1].resize(1);

    std::vector<Ruvez::ROI> outFrames;
    std::vector<std::vector<Ruvez::BandLane2D>> outLanes;
    // Captures standard output, because the converter prints two fixed lines that are checked
    // below.
    testsupport::StdoutCapture cap;
    ruvez_task_executer.instrument2ruvezAnalysisObject(outFrames, outLanes, frames, lanes);
    EXPECT_EQ(cap.text(), "In instrument2ruvezAnalysisObject\nband lane done\n");

    ASSERT_EQ(outFrames.size(), 2u);
    EXPECT_EQ(outFrames[0].x1, 5);
    EXPECT_EQ(outFrames[0].y1, 6);
    EXPECT_EQ(outFrames[0].x2, 58);
    EXPECT_EQ(outFrames[0].y2, 42);
    // An appended frame is a plain rectangle: its edge mid-points lie on its edges.
    EXPECT_EQ(outFrames[0].x3, 31);
    // The edge mid-points are half-sums rounded down: (5+58)/2 gives 31 and (100+201)/2 gives 150.
    // The y values come from the top and bottom edges.
    EXPECT_EQ(outFrames[0].y3, 6);
    EXPECT_EQ(outFrames[0].x4, 31);
    EXPECT_EQ(outFrames[0].y4, 42);
    EXPECT_EQ(outFrames[1].x3, 150);
    EXPECT_EQ(outFrames[1].y3, 10);
    EXPECT_EQ(outFrames[1].x4, 150);
    EXPECT_EQ(outFrames[1].y4, 90);
    EXPECT_TRUE(outFrames[1].sensitivity.empty());
    EXPECT_TRUE(outFrames[1].uid.empty());

    ASSERT_EQ(outLanes.size(), 2u);
    ASSERT_EQ(outLanes[0].size(), 2u);
    ASSERT_EQ(outLanes[1].size(), 1u);
    const Ruvez::Lane2D& l = outLanes[0][1].lane;
    EXPECT_EQ(l.x1, 33);
    // lane_s is not carried, so 12 in the detector arrives as 0.
    EXPECT_EQ(l.lane_s, 0.0);
    EXPECT_TRUE(l.uid.empty());
    EXPECT_TRUE(l.annotateText.empty());
    EXPECT_EQ(l.norm_factor, 0.0);
    EXPECT_EQ(l.lane_volume, 0.0);
    EXPECT_EQ(l.lane_background_volume, 0.0);
    EXPECT_EQ(l.lane_adjusted_volume, 0.0);
    ASSERT_EQ(outLanes[0][1].bands.size(), 1u);
    // The band path applies the same floor here, so a band_s_y of 0 comes out as 1e-10.
    EXPECT_EQ(outLanes[0][1].bands[0].band_s_y, 1e-10);
    EXPECT_TRUE(outLanes[0][0].bands.empty());
}

// The outputs are longer than the inputs, so only index 0 is written. Frames 1 and 2, lanes for
// frames 1 and 2, and the surplus lane in frame 0 keep their values.
TEST(RuvezConverters, AnalysisObjectWritesOnlyWhatTheDetectorHas) {
    std::vector<Ruvez::ROI> outFrames(3);
    std::vector<std::vector<Ruvez::BandLane2D>> outLanes(3);
    for (int f = 0; f < 3; ++f) {
        outFrames[f].x1 = 100 * f;
        outFrames[f].x3 = 7 + f;
        outFrames[f].uid = "F" + std::to_string(f);
        outLanes[f].resize(2);
        outLanes[f][0].lane.uid = "L" + std::to_string(f);
    }
    std::vector<Inst::ROI> frames = {{1, 2, 3, 4}};
    std::vector<std::vector<Inst::BandLane2D>> lanes(1, std::vector<Inst::BandLane2D>(1));
    lanes[0][0].lane.width = 17;
    ruvez_task_executer.instrument2ruvezAnalysisObject(outFrames, outLanes, frames, lanes);
    ASSERT_EQ(outFrames.size(), 3u);
    EXPECT_EQ(outFrames[0].x1, 1);
    EXPECT_EQ(outFrames[0].x3, 7);  // an existing frame keeps its own edge points
    EXPECT_EQ(outFrames[0].uid, "F0");
    EXPECT_EQ(outFrames[1].x1, 100);
    EXPECT_EQ(outFrames[2].x1, 200);
    ASSERT_EQ(outLanes.size(), 3u);
    ASSERT_EQ(outLanes[0].size(), 2u);
    EXPECT_EQ(outLanes[0][0].lane.width, 17);
    EXPECT_EQ(outLanes[0][0].lane.uid, "L0");
    EXPECT_EQ(outLanes[1][0].lane.uid, "L1");
    // Frame 1's lane was not written, so its width stays at the default, expected to be 0.
    EXPECT_EQ(outLanes[1][0].lane.width, 0);
}

TEST(RuvezConverters, AnalysisObjectFramesAndLanesFollowTheirOwnLists) {
    // Two detector frames but lanes for one: two ruvez frames, one frame list.
    std::vector<Ruvez::ROI> outFrames;
    std::vector<std::vector<Ruvez::BandLane2D>> outLanes;
    // The frame list and the lane list are sized from their own inputs, one of two frames and one
    // of one lane list.
    ruvez_task_executer.instrument2ruvezAnalysisObject(outFrames, outLanes, {{0, 0, 9, 9}, {10, 0, 19, 9}},
                                                       {std::vector<Inst::BandLane2D>(2)});
    EXPECT_EQ(outFrames.size(), 2u);
    ASSERT_EQ(outLanes.size(), 1u);
    EXPECT_EQ(outLanes[0].size(), 2u);
}

// Converted frames and lanes are appended after what the outputs already hold: 1 + 2 frames and 1
// + 2 lane lists. The existing empty lane list stays first.
TEST(RuvezConverters, AnalysisObjectTowardsDetectorAppends) {
    std::vector<Ruvez::ROI> frames(2);
    frames[0].x2 = 50;
    frames[1].x2 = 90;
    std::vector<std::vector<Ruvez::BandLane2D>> lanes(2);
    lanes[0].resize(1);
    lanes[0][0].lane.lane_s = 4.0;
    lanes[0][0].lane.width = 9;
    lanes[0][0].bands.resize(2);
    lanes[1].resize(3);

    std::vector<Inst::ROI> outFrames(1);
    outFrames[0].x2 = 7;
    std::vector<std::vector<Inst::BandLane2D>> outLanes(1);
    ruvez_task_executer.ruvezAnalysisObject2Instrument(outFrames, outLanes, frames, lanes);
    ASSERT_EQ(outFrames.size(), 3u);
    EXPECT_EQ(outFrames[0].x2, 7);
    EXPECT_EQ(outFrames[1].x2, 50);
    EXPECT_EQ(outFrames[2].x2, 90);
    ASSERT_EQ(outLanes.size(), 3u);
    EXPECT_TRUE(outLanes[0].empty());
    ASSERT_EQ(outLanes[1].size(), 1u);
    EXPECT_EQ(outLanes[1][0].lane.width, 9);
    // lane_s is dropped on the way in too, so 4.0 arrives as 0.
    EXPECT_EQ(outLanes[1][0].lane.lane_s, 0.0);
    EXPECT_EQ(outLanes[1][0].bands.size(), 2u);
    EXPECT_EQ(outLanes[2].size(), 3u);
}

// A ruvez frame and lane go to the detector and come back into the same ruvez records. Texts, edge
// points and raw values survive because the way back writes into the existing records.
TEST(RuvezConverters, RoundTripKeepsRequestTexts) {
    Ruvez::ROI frame;
    frame.x1 = 5;
    frame.y1 = 5;
    frame.x2 = 58;
    frame.y2 = 42;
    frame.x3 = 31;
    frame.y3 = 3;
    frame.x4 = 31;
    frame.y4 = 44;
    frame.uid = "F1";
    frame.sensitivity.push_back({0, 50});
    Ruvez::BandLane2D lane;
    lane.lane.uid = "L1";
    lane.lane.annotateText = "lane one";
    lane.lane.x1 = 20;
    lane.lane.y1 = 8;
    lane.lane.x2 = 20;
    lane.lane.y2 = 40;
    lane.lane.width = 10;
    lane.bands.resize(1);
    lane.bands[0].uid = "B1";
    lane.bands[0].band_s_x_raw = 1.0;
    lane.bands[0].x1 = 15;
    lane.bands[0].y1 = 20;
    lane.bands[0].x2 = 25;
    lane.bands[0].y2 = 24;

    Inst::ROI iframe;
    ruvez_task_executer.ruvezRoi2Instrument(iframe, frame);
    Inst::BandLane2D ilane;
    ruvez_task_executer.ruvezBandLane2D2Instrument(ilane, lane);
    // The volume is set only on the detector side, so seeing it in the ruvez band proves the way
    // back ran.
    ilane.bands[0].volume = 123.0;

    std::vector<Ruvez::ROI> frames{frame};
    std::vector<std::vector<Ruvez::BandLane2D>> lanes{{lane}};
    // {iframe} is one frame, and {{ilane}} is one frame holding one lane.
    ruvez_task_executer.instrument2ruvezAnalysisObject(frames, lanes, {iframe}, {{ilane}});
    EXPECT_EQ(frames[0].uid, "F1");
    EXPECT_EQ(frames[0].y3, 3);
    EXPECT_EQ(frames[0].y4, 44);
    EXPECT_EQ(lanes[0][0].lane.uid, "L1");
    EXPECT_EQ(lanes[0][0].lane.annotateText, "lane one");
    EXPECT_EQ(lanes[0][0].bands[0].uid, "B1");
    EXPECT_EQ(lanes[0][0].bands[0].band_s_x_raw, 1.0);
    EXPECT_EQ(lanes[0][0].bands[0].volume, 123.0);
    EXPECT_EQ(lanes[0][0].bands[0].x2, 25);
}

// The reset reaches every band in every lane of every frame, and it changes only rolling_bg_volume
// and rolling_bg_density.
TEST(RuvezConverters, ResetZeroesOnlyTheRollingBallValues) {
    std::vector<std::vector<Inst::BandLane2D>> frames(2);
    frames[0].resize(2);
    frames[0][1].bands.resize(2);
    frames[1].resize(1);
    frames[1][0].bands.resize(1);
    for (auto& f : frames)
        for (auto& l : f)
            for (auto& b : l.bands) {
                for (const auto& fld : kBandDoubles) b.*fld.second = 8.0;
                // A NaN start value shows that the reset overwrites the value with 0.
                b.rolling_bg_density = kNaN;
            }
    ruvez_task_executer.resetDataForBandLaneAnalysis(frames);
    int seen = 0;
    for (auto& f : frames)
        for (auto& l : f)
            for (auto& b : l.bands) {
                ++seen;
                for (const auto& fld : kBandDoubles) {
                    const std::string name = fld.first;
                    const double expected = (name == "rolling_bg_volume" || name == "rolling_bg_density") ? 0.0 : 8.0;
                    EXPECT_EQ(b.*fld.second, expected) << name;
                }
            }
    // There are three bands in all, two in frame 0's second lane and one in frame 1, so the loop
    // visited every one of them.
    EXPECT_EQ(seen, 3);
}
