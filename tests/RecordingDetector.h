#pragma once
// A detector that records every call the runners make and answers from a script, so
// the runners' orchestration (which image, which rectangle, which channel, how many
// detectors) can be checked without depending on what the real detector finds.

#include "ImageProcessing.h"
#include "OpenCvCompat.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace recording {

using Det = qxalgo::BandLaneDetection;

struct Call {
    std::string op;  // "detect", "detect_new", "analyis_lanes_rect", "analyis_lanes_circle",
                     // "analyis_regions_rect", "analyis_regions_circle", "computeAllNormFactor"
    int detector = -1;      // serial number of the detector that received the call
    cv::Mat image;          // the image as the detector decodes it (unchanged depth)
    int cols = 0, rows = 0; // the image's recorded size
    Det::ROI rect;
    Det::Circle circle;
    int channel = -1;
    int radius = 0;
    std::vector<Det::BandLane2D> lanes;  // lanes as handed in
    std::vector<Det::Region2D> regions;  // regions as handed in
    std::vector<std::pair<int, int>> verticalRanges;
    double widthRatio = 0.0;
};

struct Script {
    std::vector<Call> calls;
    int created = 0;
    int deleted = 0;
    std::function<void(const Call&, std::vector<Det::BandLane2D>& lanes)> onDetect;
    // Default: the lanes sorted by x1 (stable); a lane with update_flag keeps nothing and
    // gets one band of the call's channel over its own box, a lane without it keeps its
    // bands of the channel.
    std::function<void(const Call&, std::vector<Det::BandLane2D>& lanes, std::vector<Det::BandLane2D>& result)>
        onDetectNew;
    // Default: the bands of the channel get volume = channel * 1000 + number of calls so far.
    std::function<void(const Call&, std::vector<Det::BandLane2D>& lanes)> onAnalyisLanes;
    std::function<void(const Call&, std::vector<Det::Region2D>& regions)> onAnalyisRegions;
    std::function<void(const Call&, std::vector<std::vector<double>>& factors)> onNormFactor;
};

inline Script& script() {
    static Script s;
    return s;
}

inline std::vector<Call> callsOf(const std::string& op) {
    std::vector<Call> out;
    for (const Call& c : script().calls)
        if (c.op == op) out.push_back(c);
    return out;
}

class RecordingDetector : public Det {
public:
    RecordingDetector() : serial_(script().created++) {}
    ~RecordingDetector() override { ++script().deleted; }

    void detect(const qxalgo::Image& image, ROI frame, std::vector<BandLane2D>& lanes) override {
        Call& c = record("detect", image);
        c.rect = frame;
        if (script().onDetect) script().onDetect(c, lanes);
    }
    void detect_new(const qxalgo::Image& image, ROI frame, std::vector<BandLane2D>& lanes, int channel,
                    std::vector<BandLane2D>& result) override {
        Call& c = record("detect_new", image);
        c.rect = frame;
        c.channel = channel;
        c.lanes = lanes;
        if (script().onDetectNew) {
            script().onDetectNew(c, lanes, result);
            return;
        }
        std::stable_sort(lanes.begin(), lanes.end(),
                         [](const BandLane2D& a, const BandLane2D& b) { return a.lane.x1 < b.lane.x1; });
        for (const BandLane2D& given : lanes) {
            BandLane2D out;
            out.lane = given.lane;
            if (given.lane.update_flag) {
                Band2D b;
                b.channel = channel;
                b.x1 = given.lane.x1 - given.lane.width / 2;
                b.x2 = given.lane.x1 + given.lane.width / 2;
                b.y1 = given.lane.y1;
                b.y2 = given.lane.y2;
                out.bands.push_back(b);
            } else {
                for (const Band2D& b : given.bands)
                    if (b.channel == channel) out.bands.push_back(b);
            }
            result.push_back(out);
        }
    }
    void analyis(const qxalgo::Image& image, std::vector<BandLane2D>& lanes, int channel, ROI rect,
                 int radius) override {
        Call& c = recordArea("analyis_lanes_rect", image, channel, rect, radius);
        c.lanes = lanes;
        if (script().onAnalyisLanes) {
            script().onAnalyisLanes(c, lanes);
            return;
        }
        for (BandLane2D& l : lanes)
            for (Band2D& b : l.bands)
                if (b.channel == channel) b.volume = channel * 1000.0 + static_cast<double>(script().calls.size());
    }
    void analyis(const qxalgo::Image& image, std::vector<BandLane2D>& lanes, int channel, Circle circle,
                 int radius) override {
        recordArea("analyis_lanes_circle", image, channel, circle, radius).lanes = lanes;
    }
    void analyis(const qxalgo::Image& image, std::vector<Region2D>& regions, int channel, ROI rect,
                 int radius) override {
        answerRegions(recordArea("analyis_regions_rect", image, channel, rect, radius), regions);
    }
    void analyis(const qxalgo::Image& image, std::vector<Region2D>& regions, int channel, Circle circle,
                 int radius) override {
        answerRegions(recordArea("analyis_regions_circle", image, channel, circle, radius), regions);
    }
    int filterOutBands(const std::vector<BandLane2D>&, std::vector<BandLane2D>&, float, float) override {
        throw std::logic_error("not used by the runners");
    }
    int filterOutLanes(const std::vector<BandLane2D>&, std::vector<BandLane2D>&, float, float) override {
        throw std::logic_error("not used by the runners");
    }
    void computeAllNormFactor(const qxalgo::Image& image, const std::vector<std::pair<int, int>>& verticalRanges,
                              const std::vector<std::vector<BandLane2D>>& frames, int rbRadius, double widthRatio,
                              std::vector<std::vector<double>>& normFactors,
                              std::vector<std::vector<double>>& laneVolumes,
                              std::vector<std::vector<double>>& laneBackgroundVolumes,
                              std::vector<std::vector<double>>& laneAdjustedVolumes) override {
        Call& c = record("computeAllNormFactor", image);
        c.radius = rbRadius;
        c.widthRatio = widthRatio;
        c.verticalRanges = verticalRanges;
        for (const auto& f : frames) c.lanes.insert(c.lanes.end(), f.begin(), f.end());
        std::vector<std::vector<double>> factors;
        for (const auto& f : frames) factors.push_back(std::vector<double>(f.size(), 1.0));
        if (script().onNormFactor) script().onNormFactor(c, factors);
        for (const auto& f : factors) {
            normFactors.push_back(f);
            laneVolumes.push_back(std::vector<double>(f.size(), 10.0));
            laneBackgroundVolumes.push_back(std::vector<double>(f.size(), 2.0));
            laneAdjustedVolumes.push_back(std::vector<double>(f.size(), 8.0));
        }
    }
    void drawLaneBands(const qxalgo::Image&, ROI, const std::vector<BandLane2D>&, double, double,
                       const std::string&) override {
        throw std::logic_error("not used by the runners");
    }
    void saveLaneBands(const qxalgo::Image&, ROI, const std::vector<BandLane2D>&, double, double,
                       const std::string&) override {
        throw std::logic_error("not used by the runners");
    }
    void drawLaneBands(const qxalgo::Image&, const std::vector<BandLane2D>&, double, double, int,
                       const std::string&) override {
        throw std::logic_error("not used by the runners");
    }
    void saveTPNImage(const qxalgo::Image&, const std::vector<ROI>&, const std::vector<std::pair<int, int>>&,
                      const std::vector<std::vector<BandLane2D>>&, std::vector<std::vector<double>>&,
                      const std::string&) override {
        throw std::logic_error("not used by the runners");
    }

private:
    Call& record(const char* op, const qxalgo::Image& image) {
        Call c;
        c.op = op;
        c.detector = serial_;
        c.image = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);
        c.cols = image.getImageCols();
        c.rows = image.getImageRows();
        script().calls.push_back(c);
        return script().calls.back();
    }

    // The measuring calls differ only in whether a rectangle or a circle bounds them.
    static void place(Call& c, const ROI& rect) { c.rect = rect; }
    static void place(Call& c, const Circle& circle) { c.circle = circle; }
    template <typename Area>
    Call& recordArea(const char* op, const qxalgo::Image& image, int channel, const Area& area, int radius) {
        Call& c = record(op, image);
        c.channel = channel;
        place(c, area);
        c.radius = radius;
        return c;
    }

    // The call keeps the regions as handed in; the script may then measure them.
    static void answerRegions(Call& c, std::vector<Region2D>& regions) {
        c.regions = regions;
        if (script().onAnalyisRegions) script().onAnalyisRegions(c, regions);
    }
    int serial_;
};

inline qxalgo::BandLaneDetection* makeRecordingDetector() { return new RecordingDetector(); }

// Puts the recording detector in place for the lifetime of the object, with a fresh script.
class Scope {
public:
    Scope() {
        script() = Script();
        ImageProcessing::setDetectorFactory(&makeRecordingDetector);
    }
    ~Scope() { ImageProcessing::setDetectorFactory(nullptr); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace recording
