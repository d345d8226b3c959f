/*
 * Tests the readers that turn parsed jsoncpp request values into two parallel sets of records, the
 * Ruvez records and the detector records, filled side by side from the same elements. Image
 * parameters, analysis frames with their lanes and bands, regions, a background region and
 * rolling-ball entries each have a reader. The tests fix which keys are read, what absent or null
 * keys become, which jsoncpp conversions are accepted, which values make jsoncpp throw
 * Json::LogicError out of a reader, and the exact console lines the frame readers print, as
 * captured by StdoutCapture.
 */
#include "RequestReaders.h"

#include "RequestFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;
using Det = qxalgo::BandLaneDetection;
using testsupport::parseJson;
using testsupport::StdoutCapture;

namespace {

// A complete image parameter element carrying every key the reader takes; the order test uses it
// twice.
const char* const kP0 =
    R"({"img_angle":0,"img_gamma":1,"brightness":0,"img_invert":false,"img_max":65535,"img_min":0,)"
    R"("r":255,"g":255,"b":255,"img_flip_h":false,"img_flip_v":false,"saturation":false,)"
    R"("backgroundInverted":false,"auto_contrast":false,"channelAppMode":"Chemi","digitalZoom":1,)"
    R"("opticalZoom":1,"binning":3,"backgroundDetection":"white"})";

struct Params {
    std::vector<Ruvez::ImagePara> ruvez;
    std::vector<Det::ImagePara> det;
};

// Runs one list through convertImageParams, which appends to the Ruvez and detector vectors in
// parallel.
Params imageParams(const std::string& list) {
    Params p;
    convertImageParams(p.ruvez, p.det, parseJson(list));
    return p;
}

}  // namespace

// ---- image parameters ----

TEST(ConvertImageParams, ReadsEveryKeyOfAnElement) {
    const Params p = imageParams(
        R"([{"img_angle":12.5,"img_gamma":0.5,"brightness":-7,"img_invert":false,"img_max":50000,"img_min":100,)"
        R"("r":1,"g":2,"b":3,"img_flip_h":true,"img_flip_v":1,"saturation":true,"backgroundInverted":true,)"
        R"("auto_contrast":true,"channelAppMode":"Fluo 488","digitalZoom":1.5,"opticalZoom":2.25,"binning":4,)"
        R"("backgroundDetection":"black","unknownKey":[1,2]}])");
    ASSERT_EQ(p.ruvez.size(), 1u);
    const Ruvez::ImagePara& r = p.ruvez[0];
    EXPECT_EQ(r.img_angle, 12.5);
    EXPECT_EQ(r.img_gamma, 0.5);
    EXPECT_EQ(r.brightness, -7);
    EXPECT_FALSE(r.img_invert);
    EXPECT_EQ(r.img_max, 50000);
    EXPECT_EQ(r.img_min, 100);
    EXPECT_EQ(r.r, 1);
    EXPECT_EQ(r.g, 2);
    EXPECT_EQ(r.b, 3);
    EXPECT_TRUE(r.img_flip_h);
    // img_flip_v is given as 1 and still reads as true. img_invert stays false, so the limits and
    // gamma are kept as given, without the inversion the later tests cover.
    EXPECT_TRUE(r.img_flip_v);
    EXPECT_TRUE(r.saturation);
    EXPECT_EQ(r.backgroundInverted, 1);
    EXPECT_TRUE(r.auto_contrast);
    // The Ruvez record keeps the channel type as an int holding the enum value; "Fluo 488" matches
    // the Fluo keyword.
    EXPECT_EQ(r.channelType, static_cast<int>(qxalgo::ChType_Fluo));
    EXPECT_EQ(r.digitalZoom, 1.5);
    EXPECT_EQ(r.opticalZoom, 2.25);
    EXPECT_EQ(r.binning, 4);
    EXPECT_EQ(r.backgroundDetection, "black");

    ASSERT_EQ(p.det.size(), 1u);
    const Det::ImagePara& d = p.det[0];
    EXPECT_EQ(d.img_min, 100);
    EXPECT_EQ(d.img_max, 50000);
    // The detector gamma is a float; 0.5 is exact in both float and double.
    EXPECT_EQ(d.img_gamma, 0.5f);
    EXPECT_EQ(d.img_angle, 12.5);
    EXPECT_FALSE(d.img_invert);
    EXPECT_TRUE(d.img_flip_h);
    EXPECT_TRUE(d.img_flip_v);
    EXPECT_EQ(d.channelType, qxalgo::ChType_Fluo);
    EXPECT_EQ(d.backgroundInverted, 1);
}

TEST(ConvertImageParams, AbsentKeysReadAsNullNotAsRecordDefaults) {
    // A null element is read like an empty object, and both are accepted.
    const Params p = imageParams(R"([{}, null])");
    ASSERT_EQ(p.ruvez.size(), 2u);
    for (const Ruvez::ImagePara& r : p.ruvez) {
        // Absent keys read as null and convert to zero, so the record's start values, such as
        // img_max 65535 and binning 3, are overwritten rather than kept.
        EXPECT_EQ(r.img_max, 0);
        EXPECT_EQ(r.img_min, 0);
        EXPECT_EQ(r.img_gamma, 0.0);
        EXPECT_EQ(r.binning, 0);
        EXPECT_EQ(r.digitalZoom, 0.0);
        EXPECT_EQ(r.opticalZoom, 0.0);
        // An absent channelAppMode reads as an empty text, which gives ChType_Live, while an
        // absent backgroundDetection becomes white.
        EXPECT_EQ(r.channelType, static_cast<int>(qxalgo::ChType_Live));
        EXPECT_EQ(r.backgroundDetection, "white");
        EXPECT_EQ(r.backgroundInverted, 0);
    }
    EXPECT_EQ(p.det[0].channelType, qxalgo::ChType_Live);
    EXPECT_EQ(p.det[0].img_max, 0);
}

TEST(ConvertImageParams, ListsThatAreNotArraysGiveNothing) {
    // {}, null, [], numbers, texts and flags all have size 0 in jsoncpp, so the reader's loop over
    // elements never runs.
    for (const char* text : {R"({})", R"({"a":1})", "null", "[]", "7", R"("text")", "true"}) {
        const Json::Value request = parseJson(std::string(R"({"ImageParas":)") + text + "}");
        std::vector<Ruvez::ImagePara> ruvez;
        std::vector<Det::ImagePara> det;
        if (std::string(text) == R"({"a":1})") {
            // An object with a member is counted but cannot be indexed.
            EXPECT_THROW(convertImageParams(ruvez, det, request["ImageParas"]), Json::LogicError);
            continue;
        }
        convertImageParams(ruvez, det, request["ImageParas"]);
        EXPECT_TRUE(ruvez.empty()) << text;
        EXPECT_TRUE(det.empty()) << text;
    }
    std::vector<Ruvez::ImagePara> ruvez;
    std::vector<Det::ImagePara> det;
    // A key missing from an object yields null, which gives no elements either.
    convertImageParams(ruvez, det, parseJson("{}")["ImageParas"]);
    EXPECT_TRUE(ruvez.empty());
}

TEST(ConvertImageParams, InvertedChannelsMirrorLimitsAndTakeTheReciprocalGamma) {
    // With img_invert set, the limits are mirrored about 65535: the new min is 65535 - max and the
    // new max is 65535 - min, so 1000 and 60000 give 5535 and 64535, and a min of -5 gives a max
    // of 65540. Gamma becomes its reciprocal rounded to two decimals, so 1/0.7 = 1.4286 gives 1.43
    // and 1/3 gives 0.33. Without inversion, gamma passes through a float, hence 0.7f.
    const struct {
        const char* element;
        int min, max;
        double gamma;
    } cases[] = {
        {R"({"img_invert":true,"img_min":1000,"img_max":60000,"img_gamma":0.5})", 5535, 64535, 2.0},
        {R"({"img_invert":true,"img_min":0,"img_max":65535,"img_gamma":0.7})", 0, 65535, 1.43},
        {R"({"img_invert":true,"img_min":0,"img_max":65535,"img_gamma":3})", 0, 65535, 0.33},
        {R"({"img_invert":true,"img_min":-5,"img_max":65535,"img_gamma":1})", 0, 65540, 1.0},
        {R"({"img_invert":false,"img_min":10,"img_max":20,"img_gamma":0.7})", 10, 20,
         static_cast<double>(0.7f)},
    };
    for (const auto& c : cases) {
        const Params p = imageParams(std::string("[") + c.element + "]");
        ASSERT_EQ(p.ruvez.size(), 1u);
        EXPECT_EQ(p.ruvez[0].img_min, c.min) << c.element;
        EXPECT_EQ(p.ruvez[0].img_max, c.max) << c.element;
        // EXPECT_DOUBLE_EQ, because a rounded reciprocal such as 1.43 is compared within a few
        // units in the last place rather than bit for bit.
        EXPECT_DOUBLE_EQ(p.ruvez[0].img_gamma, c.gamma) << c.element;
        // The detector record narrows to float and carries the inversion.
        EXPECT_EQ(p.det[0].img_gamma, static_cast<float>(p.ruvez[0].img_gamma)) << c.element;
        EXPECT_EQ(p.det[0].img_min, c.min);
        EXPECT_EQ(p.det[0].img_max, c.max);
    }
    // 0.7 read without inversion comes back as the double value of 0.7f, not as 0.7.
    EXPECT_EQ(imageParams(R"([{"img_invert":false,"img_gamma":0.7}])").ruvez[0].img_gamma, 0.699999988079071);
}

TEST(ConvertImageParams, InvertedZeroGammaIsInfiniteAndExtremeLimitsDoNotOverflow) {
    // An absent gamma reads as 0, and its reciprocal is positive infinity on both record sides.
    // Both limits read as 0, so both mirror to 65535 - 0 = 65535.
    const Params zero = imageParams(R"([{"img_invert":true}])");
    EXPECT_TRUE(std::isinf(zero.ruvez[0].img_gamma) && zero.ruvez[0].img_gamma > 0);
    EXPECT_TRUE(std::isinf(zero.det[0].img_gamma) && zero.det[0].img_gamma > 0);
    EXPECT_EQ(zero.ruvez[0].img_max, 65535);
    EXPECT_EQ(zero.ruvez[0].img_min, 65535);

    // 65535 - INT_MIN does not fit an int: the mirror is held at the largest value.
    const Params extreme = imageParams(R"([{"img_invert":true,"img_min":-2147483648,"img_max":2147483647}])");
    EXPECT_EQ(extreme.ruvez[0].img_max, std::numeric_limits<int>::max());
    // The other mirror, 65535 - 2147483647 = -2147418112, fits in an int and is kept exactly.
    EXPECT_EQ(extreme.ruvez[0].img_min, 65535 - 2147483647);
}

TEST(ConvertImageParams, ValuesJsoncppRefusesThrowItsLogicError) {
    // Each element is wrapped in a list. The non-objects fail on key lookup; texts, arrays and
    // objects fail jsoncpp's number, flag or text conversions; and 4294967296, which is 2^32, is
    // beyond the int range.
    const char* const elements[] = {
        R"(7)",
        R"("text")",
        R"([1])",
        R"({"img_max":"high"})",
        R"({"img_angle":"left"})",
        R"({"img_invert":"yes"})",
        R"({"img_max":4294967296})",
        R"({"binning":[3]})",
        R"({"channelAppMode":{"a":1}})",
        R"({"backgroundDetection":[]})",
    };
    for (const char* e : elements) {
        std::vector<Ruvez::ImagePara> ruvez;
        std::vector<Det::ImagePara> det;
        EXPECT_THROW(convertImageParams(ruvez, det, parseJson(std::string("[") + e + "]")), Json::LogicError) << e;
    }
}

TEST(ConvertImageParams, LenientConversionsOfJsoncpp) {
    // Conversions jsoncpp allows: 3.9 truncates to 3, a number read as a flag is true when
    // nonzero, a number or a flag read as text gives its written form, and true read as a double
    // gives 1.0. The text "5" holds no keyword, so the channel type is Live.
    const Params p = imageParams(
        R"([{"img_max":3.9,"img_invert":0,"img_flip_h":2,"channelAppMode":5,"backgroundDetection":true,"img_gamma":true}])");
    EXPECT_EQ(p.ruvez[0].img_max, 3);
    EXPECT_FALSE(p.ruvez[0].img_invert);
    EXPECT_TRUE(p.ruvez[0].img_flip_h);
    EXPECT_EQ(p.ruvez[0].channelType, static_cast<int>(qxalgo::ChType_Live));
    EXPECT_EQ(p.ruvez[0].backgroundDetection, "true");
    EXPECT_EQ(p.ruvez[0].img_gamma, 1.0);
}

TEST(ConvertImageParams, ExampleRequestAndOrderOfElements) {
    // Elements keep their list order. The third element holds only two keys, so its other fields
    // read as zero.
    const Params p = imageParams(std::string("[") + kP0 + "," + kP0 + "," +
                                 R"({"channelAppMode":"Membrane","binning":1})" + "]");
    ASSERT_EQ(p.ruvez.size(), 3u);
    ASSERT_EQ(p.det.size(), 3u);
    EXPECT_EQ(p.ruvez[0].img_max, 65535);
    EXPECT_EQ(p.ruvez[0].binning, 3);
    EXPECT_EQ(p.det[0].channelType, qxalgo::ChType_Chemi);
    EXPECT_EQ(p.det[2].channelType, qxalgo::ChType_Membrane);
    EXPECT_EQ(p.ruvez[2].binning, 1);
}

// ---- analysis frame object ----

TEST(ConvertFrameRoiToCpp, ReadsCornersUidAndSensitivities) {
    Ruvez::ROI roi;
    // FrameName::read makes the reader also take annotateText; without it the name is left alone,
    // as a later test shows.
    convertFrameRoiToCpp(parseJson(R"({"x1":5,"y1":6,"x2":58,"y2":42,"x3":31,"y3":5,"x4":32,"y4":43,"uid":"F1",)"
                                   R"("annotateText":"Gel A","sensitivity":[{"channel":0,"value":50},{"channel":1}]})"),
                         roi, FrameName::read);
    EXPECT_EQ(roi.x1, 5);
    EXPECT_EQ(roi.y1, 6);
    EXPECT_EQ(roi.x2, 58);
    EXPECT_EQ(roi.y2, 42);
    EXPECT_EQ(roi.x3, 31);
    EXPECT_EQ(roi.y3, 5);
    EXPECT_EQ(roi.x4, 32);
    EXPECT_EQ(roi.y4, 43);
    EXPECT_EQ(roi.uid, "F1");
    EXPECT_EQ(roi.annotateText, "Gel A");  // the frame's name, which the export writes under it
    ASSERT_EQ(roi.sensitivity.size(), 2u);
    EXPECT_EQ(roi.sensitivity[0].channel, 0);
    EXPECT_EQ(roi.sensitivity[0].value, 50);
    EXPECT_EQ(roi.sensitivity[1].channel, 1);
    // A sensitivity entry without a value reads that value as 0.
    EXPECT_EQ(roi.sensitivity[1].value, 0);
}

TEST(ConvertFrameRoiToCpp, KeepsUidAndSensitivitiesWhenTheRequestGivesNone) {
    // Frames that give no uid, an empty or null uid, an empty sensitivity list, or a sensitivity
    // that is not an array.
    const char* const frames[] = {"{}", "null", R"({"uid":"","sensitivity":[]})", R"({"sensitivity":7})",
                                  R"({"sensitivity":"x","uid":null})"};
    for (const char* f : frames) {
        Ruvez::ROI roi;
        roi.x1 = 99;
        roi.uid = "kept";
        roi.sensitivity = {{3, 4}};
        convertFrameRoiToCpp(parseJson(f), roi);
        // The corners are always overwritten, absent ones with 0, while uid and sensitivities keep
        // what the record held before the call.
        EXPECT_EQ(roi.x1, 0) << f;
        EXPECT_EQ(roi.y4, 0) << f;
        EXPECT_EQ(roi.uid, "kept") << f;
        ASSERT_EQ(roi.sensitivity.size(), 1u) << f;
        EXPECT_EQ(roi.sensitivity[0].channel, 3);
    }
}

TEST(ConvertFrameRoiToCpp, TheNameIsOptionalAndReadAsALanesIs) {
    // As a lane's "annotateText": written whatever the request holds, an absent or null
    // name as the empty text, a number as its decimal text.
    const struct {
        const char* frame;
        const char* name;
    } cases[] = {{"{}", ""}, {R"({"annotateText":null})", ""}, {R"({"annotateText":""})", ""},
                 {R"({"annotateText":"Membrane 2"})", "Membrane 2"}, {R"({"annotateText":7})", "7"}};
    for (const auto& c : cases) {
        Ruvez::ROI roi;
        roi.annotateText = "before";
        convertFrameRoiToCpp(parseJson(c.frame), roi, FrameName::read);
        EXPECT_EQ(roi.annotateText, c.name) << c.frame;
    }
    // A name given as an array or an object has no text conversion and throws.
    for (const char* refused : {R"({"annotateText":["a"]})", R"({"annotateText":{"a":1}})"}) {
        Ruvez::ROI roi;
        EXPECT_THROW(convertFrameRoiToCpp(parseJson(refused), roi, FrameName::read), Json::LogicError) << refused;
    }
}

TEST(ConvertFrameRoiToCpp, TheAnalysisReadersLeaveTheNameAlone) {
    // The analysis answers give a frame back named as they always have; only the export
    // reads the name, so whatever a request holds there changes no analysis answer.
    for (const char* f : {R"({"annotateText":"Membrane 2"})", R"({"annotateText":["a"]})", "{}"}) {
        Ruvez::ROI roi;
        // Without FrameName::read, even a name that would throw is never touched.
        convertFrameRoiToCpp(parseJson(f), roi);
        EXPECT_EQ(roi.annotateText, "") << f;
        Det::ROI detector;
        std::vector<Det::BandLane2D> lanes;
        Ruvez::ROI ruvezRoi;
        std::vector<Ruvez::BandLane2D> ruvezLanes;
        testsupport::QuietStdout quiet;
        convertAnalysisObjToCpp(parseJson(f), detector, lanes, ruvezRoi, ruvezLanes);
        EXPECT_EQ(ruvezRoi.annotateText, "") << f;
    }
    std::vector<Det::ROI> frames;
    std::vector<std::vector<Det::BandLane2D>> lanes;
    std::vector<Ruvez::ROI> ruvezFrames;
    std::vector<std::vector<Ruvez::BandLane2D>> ruvezLanes;
    testsupport::QuietStdout quiet;
    // The list reader passes FrameName::read on to every frame, so each frame gets its own name.
    convertAnalysisToCpp(parseJson(R"([{"analysisFrame":{"annotateText":"A"}},{"analysisFrame":{"annotateText":"B"}}])"),
                         frames, lanes, ruvezFrames, ruvezLanes, FrameName::read);
    ASSERT_EQ(ruvezFrames.size(), 2u);
    EXPECT_EQ(ruvezFrames[0].annotateText, "A");
    EXPECT_EQ(ruvezFrames[1].annotateText, "B");
}

TEST(ConvertFrameRoiToCpp, ConversionsAndRefusals) {
    Ruvez::ROI roi;
    // 12.7 truncates to 12, true reads as 1, the number 17 becomes the text uid, and a null
    // sensitivity entry becomes channel 0 with value 0.
    convertFrameRoiToCpp(parseJson(R"({"x1":12.7,"y1":true,"x2":4294967295,"uid":17,"sensitivity":[null]})"), roi);
    EXPECT_EQ(roi.x1, 12);
    EXPECT_EQ(roi.y1, 1);
    EXPECT_EQ(roi.x2, -1);  // the unsigned value bit for bit
    EXPECT_EQ(roi.uid, "17");
    ASSERT_EQ(roi.sensitivity.size(), 1u);
    EXPECT_EQ(roi.sensitivity[0].channel, 0);
    EXPECT_EQ(roi.sensitivity[0].value, 0);

    // Negative corners and channels are refused, as is 2^32, while 4294967295 is accepted, so
    // corners and channels are read as unsigned values. Texts, arrays and objects in their place
    // also throw, as does an array or a number given instead of the frame object.
    const char* const refused[] = {R"({"x1":-1})",        R"({"y2":"5"})",           R"({"x3":[1]})",
                                   R"({"uid":[]})",       R"({"sensitivity":{"a":1}})", R"([])",
                                   R"(5)",                R"({"sensitivity":[{"channel":-2}]})",
                                   R"({"x4":4294967296})"};
    for (const char* f : refused) {
        Ruvez::ROI r;
        EXPECT_THROW(convertFrameRoiToCpp(parseJson(f), r), Json::LogicError) << f;
    }
}

// ---- lanes and bands ----

namespace {

// One lane with one band, including keys the reader skips: the lane's mw and num_bands, and the
// band's annotateText, mw_b, wm and volume_norm. Each gets a distinctive value, so reading it
// would show.
const char* const kLane =
    R"({"lane":{"x1":20,"y1":8,"x2":21,"y2":40,"width":10,"update_flag":false,"annotateText":"L1","norm_factor":1.5,)"
    R"("lane_volume":2,"lane_background_volume":3,"lane_adjusted_volume":4,"uid":"L1","mw":true,"num_bands":9},)"
    R"("bands":[{"x1":15,"y1":20,"x2":25,"y2":24,"channel":1,"band_s_x":1.5,"band_s_y":2.5,"band_s_x_raw":3.5,)"
    R"("area":4,"volume":5,"density":6,"median_intensity":7,"rf":0.25,"purity_band":0.5,"purity_lane":0.75,)"
    R"("local_bg_volume":8,"local_bg_density":9,"global_bg_volume":10,"global_bg_density":11,)"
    R"("rolling_bg_volume":12,"rolling_bg_density":13,"uid":"B1","annotateText":"no","mw_b":true,"wm":99,)"
    R"("volume_norm":42}]})";

}  // namespace

TEST(ConvertAnalysisObjToCpp, ReadsLanesAndBandsIntoBothRecordSides) {
    Det::ROI roi;
    std::vector<Det::BandLane2D> lanes;
    Ruvez::ROI ruvezRoi;
    std::vector<Ruvez::BandLane2D> ruvezLanes;
    StdoutCapture out;
    // The frame corners come from the top level of the object, the lanes from roiList.
    convertAnalysisObjToCpp(parseJson(std::string(R"({"x1":5,"y1":6,"x2":58,"y2":42,"uid":"F","roiList":[)") + kLane +
                                      "]}"),
                            roi, lanes, ruvezRoi, ruvezLanes);
    // One laneSize line per frame, then one Band size line per lane.
    EXPECT_EQ(out.text(), "laneSize : 1\nBand size : 1\n");
    EXPECT_EQ(roi.x1, 5);
    EXPECT_EQ(roi.y1, 6);
    EXPECT_EQ(roi.x2, 58);
    EXPECT_EQ(roi.y2, 42);
    EXPECT_EQ(ruvezRoi.uid, "F");

    ASSERT_EQ(ruvezLanes.size(), 1u);
    const Ruvez::Lane2D& rl = ruvezLanes[0].lane;
    EXPECT_EQ(rl.x1, 20);
    EXPECT_EQ(rl.y1, 8);
    EXPECT_EQ(rl.x2, 21);
    EXPECT_EQ(rl.y2, 40);
    EXPECT_EQ(rl.width, 10);
    EXPECT_FALSE(rl.update_flag);
    EXPECT_FALSE(rl.mw);             // not a request key
    EXPECT_EQ(rl.num_bands, 0);      // not a request key
    EXPECT_EQ(rl.annotateText, "L1");
    EXPECT_EQ(rl.norm_factor, 1.5);
    EXPECT_EQ(rl.lane_volume, 2.0);
    EXPECT_EQ(rl.lane_background_volume, 3.0);
    EXPECT_EQ(rl.lane_adjusted_volume, 4.0);
    EXPECT_EQ(rl.uid, "L1");

    ASSERT_EQ(ruvezLanes[0].bands.size(), 1u);
    const Ruvez::Band2D& rb = ruvezLanes[0].bands[0];
    const double got[] = {rb.band_s_x,         rb.band_s_y,        rb.band_s_x_raw,      rb.area,
                          rb.volume,           rb.density,         rb.median_intensity,  rb.rf,
                          rb.purity_band,      rb.purity_lane,     rb.local_bg_volume,   rb.local_bg_density,
                          rb.global_bg_volume, rb.global_bg_density, rb.rolling_bg_volume, rb.rolling_bg_density};
    const double want[] = {1.5, 2.5, 3.5, 4, 5, 6, 7, 0.25, 0.5, 0.75, 8, 9, 10, 11, 12, 13};
    for (std::size_t k = 0; k < sizeof(want) / sizeof(want[0]); ++k) EXPECT_EQ(got[k], want[k]) << k;
    EXPECT_EQ(rb.channel, 1);
    EXPECT_EQ(rb.x1, 15);
    EXPECT_EQ(rb.y2, 24);
    EXPECT_EQ(rb.uid, "B1");
    // The skipped keys stay at their start values although the request gives them.
    EXPECT_EQ(rb.annotateText, "");
    EXPECT_FALSE(rb.mw_b);
    EXPECT_EQ(rb.wm, 0.0);
    EXPECT_EQ(rb.volume_norm, 0.0);

    // The detector lane and band records receive the same values as the Ruvez side.
    ASSERT_EQ(lanes.size(), 1u);
    EXPECT_EQ(lanes[0].lane.x1, 20);
    EXPECT_EQ(lanes[0].lane.x2, 21);
    EXPECT_EQ(lanes[0].lane.width, 10);
    ASSERT_EQ(lanes[0].bands.size(), 1u);
    EXPECT_EQ(lanes[0].bands[0].volume, 5.0);
    EXPECT_EQ(lanes[0].bands[0].band_s_x, 1.5);
    EXPECT_EQ(lanes[0].bands[0].rolling_bg_density, 13.0);
    EXPECT_EQ(lanes[0].bands[0].channel, 1);
}

TEST(ConvertAnalysisObjToCpp, CountsLinesAndEmptyEntries) {
    Det::ROI roi;
    std::vector<Det::BandLane2D> lanes;
    Ruvez::ROI ruvezRoi;
    std::vector<Ruvez::BandLane2D> ruvezLanes;
    StdoutCapture out;
    // A lane with three bands, an entry with null bands and no lane, and a lane with no bands key.
    convertAnalysisObjToCpp(parseJson(R"({"roiList":[{"lane":{"update_flag":1},"bands":[{},{"band_s_x":2},{}]},)"
                                      R"({"bands":null},{"lane":{"annotateText":"","update_flag":0}}]})"),
                            roi, lanes, ruvezRoi, ruvezLanes);
    // Each lane prints its band count, 0 where bands is null or absent.
    EXPECT_EQ(out.text(), "laneSize : 3\nBand size : 3\nBand size : 0\nBand size : 0\n");
    ASSERT_EQ(ruvezLanes.size(), 3u);
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_TRUE(ruvezLanes[0].lane.update_flag);
    EXPECT_TRUE(lanes[0].lane.update_flag);
    EXPECT_EQ(ruvezLanes[0].bands.size(), 3u);
    EXPECT_EQ(lanes[0].bands.size(), 3u);
    EXPECT_EQ(ruvezLanes[0].bands[1].band_s_x, 2.0);
    EXPECT_EQ(ruvezLanes[0].bands[1].band_s_y, 0.0);
    // A missing lane object reads as zeros; update_flag given as 1 or 0 converts to true or false.
    EXPECT_EQ(ruvezLanes[1].lane.width, 0);
    EXPECT_TRUE(ruvezLanes[1].bands.empty());
    EXPECT_FALSE(ruvezLanes[2].lane.update_flag);
    EXPECT_EQ(ruvezLanes[2].lane.annotateText, "");
}

TEST(ConvertAnalysisObjToCpp, NoRoiListPrintsZero) {
    // No roiList, an empty one, a number, or a null frame: each gives no lanes but still prints
    // the count line.
    for (const char* f : {"{}", R"({"roiList":[]})", R"({"roiList":5})", "null"}) {
        Det::ROI roi;
        std::vector<Det::BandLane2D> lanes;
        Ruvez::ROI ruvezRoi;
        std::vector<Ruvez::BandLane2D> ruvezLanes;
        StdoutCapture out;
        convertAnalysisObjToCpp(parseJson(f), roi, lanes, ruvezRoi, ruvezLanes);
        EXPECT_EQ(out.text(), "laneSize : 0\n") << f;
        EXPECT_TRUE(lanes.empty());
        EXPECT_TRUE(ruvezLanes.empty());
    }
}

TEST(ConvertAnalysisObjToCpp, RefusedValues) {
    // Refusals while reading lanes: an object roiList or bands holding a member has size 1 and
    // cannot be indexed, a number cannot hold keys, texts do not convert to flags or numbers, a
    // negative coordinate is refused, and an object uid has no text form.
    const char* const frames[] = {
        R"({"roiList":{"a":1}})",
        R"({"roiList":[5]})",
        R"({"roiList":[{"lane":{"update_flag":"yes"}}]})",
        R"({"roiList":[{"lane":{"x1":-3}}]})",
        R"({"roiList":[{"bands":{"b":{}}}]})",
        R"({"roiList":[{"bands":["x"]}]})",
        R"({"roiList":[{"bands":[{"volume":"big"}]}]})",
        R"({"roiList":[{"lane":{"uid":{}}}]})",
    };
    for (const char* f : frames) {
        Det::ROI roi;
        std::vector<Det::BandLane2D> lanes;
        Ruvez::ROI ruvezRoi;
        std::vector<Ruvez::BandLane2D> ruvezLanes;
        StdoutCapture out;
        EXPECT_THROW(convertAnalysisObjToCpp(parseJson(f), roi, lanes, ruvezRoi, ruvezLanes), Json::LogicError) << f;
    }
}

// ---- frame requests ----

TEST(AnalysisObj2CppList, AddsExactlyOneFrame) {
    FrameLists l;
    StdoutCapture out;
    // Even a null frame appends one entry to each of the four lists, keeping them the same length;
    // its lane list is empty.
    analysisObj2CppList(Json::Value(), l.frames, l.lanes, l.ruvezFrames, l.ruvezLanes);
    EXPECT_EQ(out.text(), "laneSize : 0\n");
    ASSERT_EQ(l.frames.size(), 1u);
    ASSERT_EQ(l.lanes.size(), 1u);
    ASSERT_EQ(l.ruvezFrames.size(), 1u);
    ASSERT_EQ(l.ruvezLanes.size(), 1u);
    EXPECT_EQ(l.frames[0].x2, 0);
    EXPECT_TRUE(l.ruvezFrames[0].uid.empty());
    EXPECT_TRUE(l.lanes[0].empty());
}

TEST(ConvertAnalysisToCpp, ThreeFramesInOrderWithTheirLanes) {
    FrameLists l;
    StdoutCapture out;
    // The third element has no analysisFrame; that reads as null and still adds an empty frame, so
    // four entries come out, in list order.
    convertAnalysisToCpp(parseJson(R"([{"analysisFrame":{"uid":"A","x1":1,"roiList":[{},{}]}},)"
                                   R"({"analysisFrame":{"uid":"B","x1":2}},)"
                                   R"({"other":1},)"
                                   R"({"analysisFrame":{"uid":"C","x1":3,"roiList":[{"bands":[{}]}]}}])"),
                         l.frames, l.lanes, l.ruvezFrames, l.ruvezLanes);
    // The list size line comes first, then each frame's own lines in order.
    EXPECT_EQ(out.text(),
              "analysisFrame List Size: 4\nlaneSize : 2\nBand size : 0\nBand size : 0\nlaneSize : 0\n"
              "laneSize : 0\nlaneSize : 1\nBand size : 1\n");
    ASSERT_EQ(l.frames.size(), 4u);
    ASSERT_EQ(l.ruvezLanes.size(), 4u);
    EXPECT_EQ(l.ruvezFrames[0].uid, "A");
    EXPECT_EQ(l.ruvezFrames[3].uid, "C");
    EXPECT_EQ(l.frames[1].x1, 2);
    // The element without analysisFrame gives corner 0.
    EXPECT_EQ(l.frames[2].x1, 0);
    EXPECT_EQ(l.lanes[0].size(), 2u);
    EXPECT_EQ(l.lanes[1].size(), 0u);
    EXPECT_EQ(l.lanes[3].size(), 1u);
    EXPECT_EQ(l.ruvezLanes[3][0].bands.size(), 1u);
}

TEST(ConvertAnalysisToCpp, ListsThatAreNotArrays) {
    // Non-arrays and {} have size 0 and add nothing.
    for (const char* text : {"[]", "7", R"("x")", "null", "{}"}) {
        FrameLists l;
        StdoutCapture out;
        convertAnalysisToCpp(parseJson(text), l.frames, l.lanes, l.ruvezFrames, l.ruvezLanes);
        EXPECT_EQ(out.text(), "analysisFrame List Size: 0\n") << text;
        EXPECT_TRUE(l.frames.empty());
    }
    FrameLists l;
    StdoutCapture out;
    // An object with one member has size 1, so the reader indexes it and jsoncpp throws.
    EXPECT_THROW(convertAnalysisToCpp(parseJson(R"({"analysisFrame":{}})"), l.frames, l.lanes, l.ruvezFrames,
                                      l.ruvezLanes),
                 Json::LogicError);
    // The number 3 throws on key lookup after the first element's frame has been appended.
    EXPECT_THROW(convertAnalysisToCpp(parseJson(R"([{"analysisFrame":{}}, 3])"), l.frames, l.lanes, l.ruvezFrames,
                                      l.ruvezLanes),
                 Json::LogicError);
    EXPECT_EQ(l.frames.size(), 1u);  // frames before the failure stay
}

// ---- regions ----

TEST(ConvertRegionListToCpp, RectangleThenCircle) {
    std::vector<Det::Region2D> regions;
    std::vector<Ruvez::Region2D> ruvez;
    // The request keys regionName, regionRefName, bg_color and bg_corrected fill name, refName,
    // bgColor and backgroundCorrected. A rectangle's x, y and radius, and a circle's x1 and
    // volume, are given but not read.
    convertRegionListToCpp(
        parseJson(R"([{"circle_b":false,"channel":0,"uid":"R1","regionName":"A","regionRefName":"","bg_color":"#FFFFFF",)"
                  R"("x1":2,"y1":3,"x2":12,"y2":13,"x":77,"y":78,"circle_radius":79,"bg_corrected":false},)"
                  R"({"circle_b":true,"channel":1,"uid":"R2","regionName":"B","regionRefName":"A","bg_color":"#000000",)"
                  R"("x":40,"y":30,"circle_radius":5,"x1":91,"bg_corrected":true,"volume":5}])"),
        regions, ruvez);
    ASSERT_EQ(ruvez.size(), 2u);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_FALSE(ruvez[0].circle_b);
    EXPECT_EQ(ruvez[0].uid, "R1");
    EXPECT_EQ(ruvez[0].name, "A");
    EXPECT_EQ(ruvez[0].refName, "");
    EXPECT_EQ(ruvez[0].bgColor, "#FFFFFF");
    EXPECT_EQ(ruvez[0].x1, 2);
    EXPECT_EQ(ruvez[0].y2, 13);
    EXPECT_EQ(ruvez[0].x, 0);  // a rectangle's circle keys are not read
    EXPECT_EQ(ruvez[0].circle_radius, 0);
    EXPECT_FALSE(ruvez[0].backgroundCorrected);

    EXPECT_TRUE(ruvez[1].circle_b);
    EXPECT_EQ(ruvez[1].channel, 1);
    EXPECT_EQ(ruvez[1].name, "B");
    EXPECT_EQ(ruvez[1].refName, "A");
    EXPECT_EQ(ruvez[1].x, 40);
    EXPECT_EQ(ruvez[1].y, 30);
    EXPECT_EQ(ruvez[1].circle_radius, 5);
    EXPECT_EQ(ruvez[1].x1, 0);  // nothing taken over from the rectangle before it
    EXPECT_EQ(ruvez[1].y2, 0);
    // volume is given in the request, but the reader does not take it.
    EXPECT_EQ(ruvez[1].volume, 0.0);
    EXPECT_TRUE(ruvez[1].backgroundCorrected);

    EXPECT_EQ(regions[0].x1, 2);
    EXPECT_EQ(regions[0].y2, 13);
    EXPECT_FALSE(regions[0].circle_b);
    EXPECT_TRUE(regions[1].circle_b);
    EXPECT_EQ(regions[1].channel, 1);
    EXPECT_EQ(regions[1].circle_radius, 5);
}

TEST(ConvertRegionListToCpp, EmptyListsNullElementsAndRefusals) {
    // Non-arrays and objects without members yield no regions.
    for (const char* text : {"null", "[]", "{}", "3", R"("x")"}) {
        std::vector<Det::Region2D> regions;
        std::vector<Ruvez::Region2D> ruvez;
        convertRegionListToCpp(parseJson(text), regions, ruvez);
        EXPECT_TRUE(regions.empty()) << text;
        EXPECT_TRUE(ruvez.empty()) << text;
    }
    std::vector<Det::Region2D> regions;
    std::vector<Ruvez::Region2D> ruvez;
    // A null element gives a default rectangle; 4294967295 reaches x1 as -1, bit for bit.
    convertRegionListToCpp(parseJson(R"([null, {"x1":4294967295}])"), regions, ruvez);
    ASSERT_EQ(ruvez.size(), 2u);
    EXPECT_FALSE(ruvez[0].circle_b);
    EXPECT_EQ(ruvez[0].channel, 0);
    EXPECT_EQ(ruvez[1].x1, -1);

    // An object with a member, a number as an element, a negative corner, text as a flag or as a
    // circle coordinate, and an array uid all throw.
    for (const char* bad : {R"({"a":{}})", "[1]", R"([{"x1":-1}])", R"([{"circle_b":"yes"}])",
                            R"([{"circle_b":true,"x":"4"}])", R"([{"uid":[]}])"}) {
        std::vector<Det::Region2D> r;
        std::vector<Ruvez::Region2D> rr;
        EXPECT_THROW(convertRegionListToCpp(parseJson(bad), r, rr), Json::LogicError) << bad;
    }
}

TEST(ConvertBackgroundRegionToCpp, CircleRectangleAndAbsentKeys) {
    // circle_b selects which part is read: a circle fills circleRegion and leaves rect at zero
    // even though x1 is given.
    const BackgroundRegion circle =
        convertBackgroundRegionToCpp(parseJson(R"({"circle_b":true,"x":40,"y":30,"circle_radius":5,"x1":9})"));
    EXPECT_TRUE(circle.circle);
    EXPECT_EQ(circle.circleRegion.x, 40);
    EXPECT_EQ(circle.circleRegion.y, 30);
    EXPECT_EQ(circle.circleRegion.circle_radius, 5);
    EXPECT_EQ(circle.rect.x1, 0);

    const BackgroundRegion rect = convertBackgroundRegionToCpp(parseJson(R"({"x1":50,"y1":2,"x2":62,"y2":12})"));
    EXPECT_FALSE(rect.circle);
    EXPECT_EQ(rect.rect.x1, 50);
    EXPECT_EQ(rect.rect.y1, 2);
    EXPECT_EQ(rect.rect.x2, 62);
    EXPECT_EQ(rect.rect.y2, 12);

    // A null value reads as a rectangle with all corners 0.
    const BackgroundRegion none = convertBackgroundRegionToCpp(Json::Value());
    EXPECT_FALSE(none.circle);
    EXPECT_EQ(none.rect.x2, 0);
    EXPECT_EQ(convertBackgroundRegionToCpp(parseJson(R"({"circle_b":true})")).circleRegion.circle_radius, 0);

    // An array given as the region, a negative corner and a text circle coordinate all throw.
    for (const char* bad : {"[]", R"({"x1":-4})", R"({"circle_b":true,"y":"3"})"})
        EXPECT_THROW(convertBackgroundRegionToCpp(parseJson(bad)), Json::LogicError) << bad;
}

TEST(ConvertRollingBallListToCpp, EntriesInOrder) {
    std::vector<Ruvez::RollingBall> balls;
    // The list is read from the rollingBall key of the given object. Entries keep their order, and
    // both entries for channel 0 are kept.
    convertRollingBallListToCpp(
        parseJson(R"({"rollingBall":[{"channel":0,"radius":10},{"channel":0,"radius":50},{"channel":1},null]})"), balls);
    ASSERT_EQ(balls.size(), 4u);
    EXPECT_EQ(balls[0].radius, 10);
    EXPECT_EQ(balls[1].radius, 50);
    EXPECT_EQ(balls[2].channel, 1);
    // A missing radius reads as 0, and a null entry as channel 0 with radius 0.
    EXPECT_EQ(balls[2].radius, 0);
    EXPECT_EQ(balls[3].channel, 0);
    EXPECT_EQ(balls[3].radius, 0);

    // A missing, empty or non-array rollingBall gives no entries.
    for (const char* none : {"{}", R"({"rollingBall":[]})", R"({"rollingBall":3})", R"({"rollingBall":"x"})"}) {
        std::vector<Ruvez::RollingBall> b;
        convertRollingBallListToCpp(parseJson(none), b);
        EXPECT_TRUE(b.empty()) << none;
    }
    // An object list with a member, a negative radius, a text channel and a number entry all
    // throw.
    for (const char* bad : {R"({"rollingBall":{"a":1}})", R"({"rollingBall":[{"radius":-1}]})",
                            R"({"rollingBall":[{"channel":"0"}]})", R"({"rollingBall":[4]})"}) {
        std::vector<Ruvez::RollingBall> b;
        EXPECT_THROW(convertRollingBallListToCpp(parseJson(bad), b), Json::LogicError) << bad;
    }
}
