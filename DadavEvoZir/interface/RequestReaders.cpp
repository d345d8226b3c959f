/*
 * Converts the host's JSON for image parameters, analysis frames with their lanes and bands,
 * regions, a background region and rolling-ball settings into C++ records. Most converters fill
 * two families side by side: Ruvez records read straight from the JSON, and Det records derived
 * from them through ruvez_task_executer, so entry i of one family matches entry i of the other.
 * List outputs are appended to, never cleared. Lookups go through const references, so absent keys
 * read as null (0, false, empty text) without altering the request, and unsigned coordinates are
 * kept bit for bit in int fields.
 */
#include "RequestReaders.h"

#include "RequestKeywords.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>

using namespace requestreaders;

namespace {

// jsoncpp's size(): elements of an array, members of an object, 0 for anything else.
int countOf(const Json::Value& v) { return static_cast<int>(v.size()); }

// An unsigned request value stored in a signed record field, bit for bit.
int asStoredUInt(const Json::Value& v) { return static_cast<int>(v.asUInt()); }

// The display limits of an inverted channel are mirrored about the 16-bit range. The
// request limits are any 32-bit values, so the mirror is taken in 64 bits and kept
// within what the field holds rather than overflowing.
int mirroredLimit(int limit) {
    // Example: a limit of 100 mirrors to 65435; the lowest int, -2147483648, would give 2147549183
    // and is held at INT_MAX, while 2147483647 gives -2147418112, which fits.
    const std::int64_t v = 65535 - static_cast<std::int64_t>(limit);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

// All JSON entries are read into ruvezParas first; the second loop then derives one instrument
// record for every record in ruvezParas, in order. asInt and asUInt throw jsoncpp's exception on
// numbers out of their range, leaving whatever was already pushed.
void convertImageParams(std::vector<Ruvez::ImagePara>& ruvezParas, std::vector<Det::ImagePara>& paras,
                        Json::Value imageParas) {
    const Json::Value& list = imageParas;
    const Json::ArrayIndex n = list.size();
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        const Json::Value& e = list[i];
        Ruvez::ImagePara p;
        p.img_angle = e["img_angle"].asDouble();
        // Gamma passes through float, so it carries float precision: 0.1 arrives as about
        // 0.10000000149.
        p.img_gamma = static_cast<double>(e["img_gamma"].asFloat());
        p.brightness = e["brightness"].asInt();
        p.img_invert = e["img_invert"].asBool();
        p.img_max = e["img_max"].asInt();
        p.img_min = e["img_min"].asInt();
        p.r = e["r"].asInt();
        p.g = e["g"].asInt();
        p.b = e["b"].asInt();
        p.img_flip_h = e["img_flip_h"].asBool();
        p.img_flip_v = e["img_flip_v"].asBool();
        p.saturation = e["saturation"].asBool();
        // Stored as the int 1 or 0.
        p.backgroundInverted = e["backgroundInverted"].asBool() ? 1 : 0;
        p.auto_contrast = e["auto_contrast"].asBool();
        // Mapped by keyword through getChannelType; an absent channelAppMode reads as empty text
        // and yields ChType_Live.
        p.channelType = static_cast<int>(getChannelType(e["channelAppMode"].asString()));
        p.digitalZoom = e["digitalZoom"].asDouble();
        p.opticalZoom = e["opticalZoom"].asDouble();
        p.binning = e["binning"].asInt();
        const std::string background = e["backgroundDetection"].asString();
        // An absent or empty backgroundDetection defaults to "white".
        p.backgroundDetection = background.empty() ? std::string("white") : background;

        // Example: min 100, max 60000 and gamma 2 become min 5535, max 65435 and gamma 0.5; gamma
        // 3 becomes 0.33. Both old limits are saved first because each new limit comes from the
        // other old one.
        if (p.img_invert) {
            // The display of an inverted channel: limits mirrored, gamma the reciprocal
            // to two decimals (1 / 0 stays infinite).
            const int oldMin = p.img_min;
            const int oldMax = p.img_max;
            p.img_max = mirroredLimit(oldMin);
            p.img_min = mirroredLimit(oldMax);
            p.img_gamma = std::round(1.0 / p.img_gamma * 100.0) / 100.0;
        }
        ruvezParas.push_back(p);
    }
    for (const Ruvez::ImagePara& r : ruvezParas) {
        Det::ImagePara d;
        ruvez_task_executer.ruvezImageParam2Instrument(d, r);
        paras.push_back(d);
    }
}

// The eight corner coordinates are always overwritten; three fields keep what roi already held
// unless the request supplies them: annotateText unless name is FrameName::read, sensitivity when
// the request list is empty, and uid when the request uid is empty.
void convertFrameRoiToCpp(Json::Value frame, Ruvez::ROI& roi, FrameName name) {
    const Json::Value& f = frame;
    roi.x1 = asStoredUInt(f["x1"]);
    roi.y1 = asStoredUInt(f["y1"]);
    roi.x2 = asStoredUInt(f["x2"]);
    roi.y2 = asStoredUInt(f["y2"]);
    roi.x3 = asStoredUInt(f["x3"]);
    roi.y3 = asStoredUInt(f["y3"]);
    roi.x4 = asStoredUInt(f["x4"]);
    roi.y4 = asStoredUInt(f["y4"]);
    const std::string uid = f["uid"].asString();
    // The frame's name, read as a lane's, for the export to write under the frame.
    if (name == FrameName::read) roi.annotateText = f["annotateText"].asString();

    const Json::Value& sensitivity = f["sensitivity"];
    const Json::ArrayIndex count = sensitivity.size();
    if (count > 0) {
        std::vector<Ruvez::Sensitivity> list;
        for (Json::ArrayIndex i = 0; i < count; ++i) {
            const Json::Value& s = sensitivity[i];
            Ruvez::Sensitivity entry;
            entry.channel = asStoredUInt(s["channel"]);
            entry.value = asStoredUInt(s["value"]);
            list.push_back(entry);
        }
        roi.sensitivity = list;
    }
    if (!uid.empty()) roi.uid = uid;
}

namespace {

// An empty or absent uid leaves lane.uid as it was; every other field is always overwritten.
void readLane(const Json::Value& l, Ruvez::Lane2D& lane) {
    lane.x1 = asStoredUInt(l["x1"]);
    lane.y1 = asStoredUInt(l["y1"]);
    lane.x2 = asStoredUInt(l["x2"]);
    lane.y2 = asStoredUInt(l["y2"]);
    lane.width = asStoredUInt(l["width"]);
    lane.update_flag = l["update_flag"].asBool();
    lane.annotateText = l["annotateText"].asString();
    lane.norm_factor = l["norm_factor"].asDouble();
    lane.lane_volume = l["lane_volume"].asDouble();
    lane.lane_background_volume = l["lane_background_volume"].asDouble();
    lane.lane_adjusted_volume = l["lane_adjusted_volume"].asDouble();
    const std::string uid = l["uid"].asString();
    if (!uid.empty()) lane.uid = uid;
}

// Same uid rule as readLane; every measure is read as a double and every position unsigned.
void readBand(const Json::Value& b, Ruvez::Band2D& band) {
    band.x1 = asStoredUInt(b["x1"]);
    band.y1 = asStoredUInt(b["y1"]);
    band.x2 = asStoredUInt(b["x2"]);
    band.y2 = asStoredUInt(b["y2"]);
    band.channel = asStoredUInt(b["channel"]);
    band.band_s_x = b["band_s_x"].asDouble();
    band.band_s_y = b["band_s_y"].asDouble();
    band.band_s_x_raw = b["band_s_x_raw"].asDouble();
    band.area = b["area"].asDouble();
    band.volume = b["volume"].asDouble();
    band.density = b["density"].asDouble();
    band.median_intensity = b["median_intensity"].asDouble();
    band.rf = b["rf"].asDouble();
    band.purity_band = b["purity_band"].asDouble();
    band.purity_lane = b["purity_lane"].asDouble();
    band.local_bg_volume = b["local_bg_volume"].asDouble();
    band.local_bg_density = b["local_bg_density"].asDouble();
    band.global_bg_volume = b["global_bg_volume"].asDouble();
    band.global_bg_density = b["global_bg_density"].asDouble();
    band.rolling_bg_volume = b["rolling_bg_volume"].asDouble();
    band.rolling_bg_density = b["rolling_bg_density"].asDouble();
    const std::string uid = b["uid"].asString();
    if (!uid.empty()) band.uid = uid;
}

}  // namespace

// The frame's Ruvez ROI is filled and converted before any lane, so a frame without lanes still
// yields both ROIs. Each lane is converted to its Det form only after its bands are read, so the
// Det lane carries them. Lane and band counts are printed to standard output as they are read.
void convertAnalysisObjToCpp(Json::Value frame, Det::ROI& roi, std::vector<Det::BandLane2D>& lanes,
                             Ruvez::ROI& ruvezRoi, std::vector<Ruvez::BandLane2D>& ruvezLanes, FrameName name) {
    const Json::Value& f = frame;
    convertFrameRoiToCpp(f, ruvezRoi, name);
    ruvez_task_executer.ruvezRoi2Instrument(roi, ruvezRoi);

    const Json::Value& roiList = f["roiList"];
    const int laneCount = countOf(roiList);
    std::cout << "laneSize : " << laneCount << std::endl;
    if (laneCount <= 0) return;

    for (int i = 0; i < laneCount; ++i) {
        const Json::Value& entry = roiList[static_cast<Json::ArrayIndex>(i)];
        Ruvez::BandLane2D ruvezLane;
        readLane(entry["lane"], ruvezLane.lane);

        const Json::Value& bands = entry["bands"];
        const int bandCount = countOf(bands);
        std::cout << "Band size : " << bandCount << std::endl;
        for (int j = 0; j < bandCount; ++j) {
            Ruvez::Band2D band;
            readBand(bands[static_cast<Json::ArrayIndex>(j)], band);
            ruvezLane.bands.push_back(band);
        }
        ruvezLanes.push_back(ruvezLane);

        Det::BandLane2D lane;
        ruvez_task_executer.ruvezBandLane2D2Instrument(lane, ruvezLane);
        lanes.push_back(lane);
    }
}

// Builds into fresh locals and pushes one entry to each of the four outer vectors, so index i in
// all four is the same frame; a frame without lanes adds empty lane lists, keeping the indices
// aligned.
void analysisObj2CppList(Json::Value frame, std::vector<Det::ROI>& frames,
                         std::vector<std::vector<Det::BandLane2D>>& lanes, std::vector<Ruvez::ROI>& ruvezFrames,
                         std::vector<std::vector<Ruvez::BandLane2D>>& ruvezLanes, FrameName name) {
    Ruvez::ROI ruvezRoi;
    Det::ROI roi;
    std::vector<Det::BandLane2D> frameLanes;
    std::vector<Ruvez::BandLane2D> frameRuvezLanes;
    convertAnalysisObjToCpp(frame, roi, frameLanes, ruvezRoi, frameRuvezLanes, name);
    ruvezFrames.push_back(ruvezRoi);
    frames.push_back(roi);
    ruvezLanes.push_back(frameRuvezLanes);
    lanes.push_back(frameLanes);
}

// Each list element's "analysisFrame" member is the frame; the count is printed even for an empty
// list, which adds nothing. A missing "analysisFrame" reads as null and still adds a frame whose
// coordinates are 0.
void convertAnalysisToCpp(Json::Value frameList, std::vector<Det::ROI>& frames,
                          std::vector<std::vector<Det::BandLane2D>>& lanes, std::vector<Ruvez::ROI>& ruvezFrames,
                          std::vector<std::vector<Ruvez::BandLane2D>>& ruvezLanes, FrameName name) {
    const Json::Value& list = frameList;
    const int count = countOf(list);
    std::cout << "analysisFrame List Size: " << count << std::endl;
    if (count < 1) return;
    for (int i = 0; i < count; ++i) {
        const Json::Value& element = list[static_cast<Json::ArrayIndex>(i)];
        analysisObj2CppList(element["analysisFrame"], frames, lanes, ruvezFrames, ruvezLanes, name);
    }
}

// A circle region gets x, y and circle_radius, any other the two corners; the unused set keeps the
// Region2D defaults. The instrument list is derived once, after the loop, from the whole
// ruvezRegions vector.
void convertRegionListToCpp(Json::Value regionList, std::vector<Det::Region2D>& regions,
                            std::vector<Ruvez::Region2D>& ruvezRegions) {
    const Json::Value& list = regionList;
    const Json::ArrayIndex n = list.size();
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        const Json::Value& e = list[i];
        Ruvez::Region2D region;
        const bool circle = e["circle_b"].asBool();
        region.channel = asStoredUInt(e["channel"]);
        region.uid = e["uid"].asString();
        region.name = e["regionName"].asString();
        region.refName = e["regionRefName"].asString();
        const std::string bgColor = e["bg_color"].asString();
        if (circle) {
            region.x = asStoredUInt(e["x"]);
            region.y = asStoredUInt(e["y"]);
            region.circle_radius = asStoredUInt(e["circle_radius"]);
        } else {
            region.x1 = asStoredUInt(e["x1"]);
            region.y1 = asStoredUInt(e["y1"]);
            region.x2 = asStoredUInt(e["x2"]);
            region.y2 = asStoredUInt(e["y2"]);
        }
        region.circle_b = circle;
        region.backgroundCorrected = e["bg_corrected"].asBool();
        region.bgColor = bgColor;
        ruvezRegions.push_back(region);
    }
    ruvez_task_executer.ruvezRegionList2Instrument(regions, ruvezRegions);
}

// As with regions, circle_b decides whether the circle or the rectangle is filled; the other keeps
// its default.
BackgroundRegion convertBackgroundRegionToCpp(Json::Value bgRegion) {
    const Json::Value& r = bgRegion;
    BackgroundRegion out;
    out.circle = r["circle_b"].asBool();
    if (out.circle) {
        out.circleRegion.x = asStoredUInt(r["x"]);
        out.circleRegion.y = asStoredUInt(r["y"]);
        out.circleRegion.circle_radius = asStoredUInt(r["circle_radius"]);
    } else {
        out.rect.x1 = asStoredUInt(r["x1"]);
        out.rect.y1 = asStoredUInt(r["y1"]);
        out.rect.x2 = asStoredUInt(r["x2"]);
        out.rect.y2 = asStoredUInt(r["y2"]);
    }
    return out;
}

// Reads frame["rollingBall"], appending one channel and radius pair per element in order; a
// missing list adds nothing.
void convertRollingBallListToCpp(Json::Value frame, std::vector<Ruvez::RollingBall>& balls) {
    const Json::Value& f = frame;
    const Json::Value& list = f["rollingBall"];
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& e = list[i];
        Ruvez::RollingBall ball;
        ball.channel = asStoredUInt(e["channel"]);
        ball.radius = asStoredUInt(e["radius"]);
        balls.push_back(ball);
    }
}
