// The demo's report: what an automatic analysis found in a synthetic capture, beside the
// capture's truth. Frames, lanes, bands per lane and channel, and band volumes above the
// background against the true intensities.
//
//   zuvedo-demo <capture-dir> <result.json> [frame-list.json [annotations.json]]
//
// With a third path it also writes the result's frames, lanes and bands there as the
// analysis frame list a picture export reads, each frame, lane and band with an id. With
// a fourth it writes there the picture's annotation request: the caption "libZuvedo demo"
// above the lane names of the first frame.
//
// Exit status 0 when the frames, lanes and bands found are as many as the truth holds,
// 1 when they differ, 2 on wrong usage or unreadable files.

#include "OpenCvCompat.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool readJson(const std::string& path, Json::Value& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    Json::Reader reader;
    return reader.parse(text.str(), out, false);
}

// The found frame nearest to a true one, by its top-left corner; -1 when there is none.
int nearestFrame(const Json::Value& found, const Json::Value& truth) {
    int best = -1;
    long bestDistance = 0;
    for (Json::ArrayIndex i = 0; i < found.size(); ++i) {
        const Json::Value& roi = found[i]["roi"];
        const long d = std::labs(roi["x1"].asInt() - truth["x1"].asInt()) + std::labs(roi["y1"].asInt() - truth["y1"].asInt());
        if (best < 0 || d < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

bool writeJson(const Json::Value& value, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << Json::FastWriter().write(value);
    return static_cast<bool>(out);
}

// [{"analysisFrame": frame with "roiList": its lanes}], the request form of a result.
bool writeFrameList(const Json::Value& found, const std::string& path) {
    Json::Value list(Json::arrayValue);
    for (Json::ArrayIndex f = 0; f < found.size(); ++f) {
        Json::Value frame = found[f]["roi"];
        frame["uid"] = "F" + std::to_string(f + 1);
        frame["annotateText"] = frame["uid"];
        Json::Value lanes = found[f]["lanes"];
        for (Json::ArrayIndex l = 0; l < lanes.size(); ++l) {
            Json::Value& lane = lanes[l]["lane"];
            lane["uid"] = frame["uid"].asString() + "L" + std::to_string(l + 1);
            lane["annotateText"] = std::to_string(l + 1);
            Json::Value& bands = lanes[l]["bands"];
            for (Json::ArrayIndex b = 0; b < bands.size(); ++b)
                bands[b]["uid"] = lane["uid"].asString() + "B" + std::to_string(b + 1);
        }
        frame["roiList"] = lanes;
        Json::Value item;
        item["analysisFrame"] = frame;
        list.append(item);
    }
    return writeJson(list, path);
}

// The caption's text size, in pixels of the capture; the export draws the lane names at
// the size of the last text annotation, so they take it too.
constexpr int kCaptionSize = 24;
const char* const kCaption = "libZuvedo demo";

// The export's measure of a text of that size: the scale that makes a capital A
// kCaptionSize high, and a stroke as thick as the scale rounded up.
struct TextMeasure {
    double scale = 1.0;
    int thickness = 1;
    int letterHeight = 1;
    cv::Size of(const std::string& text) const {
        int base = 0;
        return cv::getTextSize(text, cvcompat::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
    }
};

TextMeasure captionMeasure() {
    int base = 0;
    const cv::Size letter = cv::getTextSize("A", cvcompat::FONT_HERSHEY_SIMPLEX, 1.0, 1, &base);
    TextMeasure m;
    m.scale = static_cast<double>(kCaptionSize) / letter.height;
    m.thickness = static_cast<int>(std::ceil(m.scale));
    m.letterHeight = m.of("A").height;
    return m;
}

// The caption goes above the lane names, which the export writes rising at 45 degrees
// from each lane's top end: its box ends a letter's height above the highest of them.
// The export lays a text block out downwards from the box's top-left corner, about one
// and a half letters for one line; two letters leave room.
Json::Value captionAnnotations(const Json::Value& frameList) {
    const TextMeasure m = captionMeasure();
    int left = 0;
    int top = 0;
    if (!frameList.empty()) {
        const Json::Value& frame = frameList[0]["analysisFrame"];
        left = frame["x1"].asInt();
        top = frame["y1"].asInt();
        const double rise = std::sin(45.0 * 3.14159265358979 / 180.0);
        for (const Json::Value& entry : frame["roiList"]) {
            const Json::Value& lane = entry["lane"];
            const cv::Size name = m.of(lane["annotateText"].asString());
            top = std::min(top, static_cast<int>(std::floor(lane["y1"].asInt() - name.width * rise - name.height)));
        }
    }
    const cv::Size caption = m.of(kCaption);
    const int bottom = top - m.letterHeight;
    Json::Value roi;
    roi["x1"] = left;
    roi["y1"] = bottom - 2 * m.letterHeight;
    roi["x2"] = left + caption.width + m.letterHeight;  // the export shrinks a text wider than its box
    roi["y2"] = bottom;
    Json::Value annotation;
    annotation["roi"] = roi;
    annotation["angle"] = 0;
    annotation["type"] = "text";
    annotation["textColor"] = "#E408B5";
    annotation["fillColor"] = "#E9EBEC";
    annotation["exportTextSize"] = kCaptionSize;
    annotation["text"].append(kCaption);
    Json::Value group;
    group["channel"] = 0;
    group["Annotation"].append(annotation);
    Json::Value request;
    request["annotationAttribute"].append(group);
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: zuvedo-demo <capture-dir> <result.json> [frame-list.json [annotations.json]]\n");
        return 2;
    }
    Json::Value truth, result;
    if (!readJson(std::string(argv[1]) + "/truth.json", truth)) {
        std::fprintf(stderr, "zuvedo-demo: cannot read %s/truth.json\n", argv[1]);
        return 2;
    }
    if (!readJson(argv[2], result)) {
        std::fprintf(stderr, "zuvedo-demo: cannot read the result %s\n", argv[2]);
        return 2;
    }
    const Json::Value& found = result["frameLanesBands"];
    if (argc >= 4 && !writeFrameList(found, argv[3])) {
        std::fprintf(stderr, "zuvedo-demo: cannot write %s\n", argv[3]);
        return 2;
    }
    if (argc == 5) {
        Json::Value frameList;
        if (!readJson(argv[3], frameList) || !writeJson(captionAnnotations(frameList), argv[4])) {
            std::fprintf(stderr, "zuvedo-demo: cannot write %s\n", argv[4]);
            return 2;
        }
    }
    const Json::Value& trueFrames = truth["frames"];
    const int channels = static_cast<int>(truth["channels"].size());
    bool agrees = found.size() == trueFrames.size();

    std::printf("frames found: %u (truth %u)\n", found.size(), trueFrames.size());
    for (Json::ArrayIndex f = 0; f < trueFrames.size(); ++f) {
        const Json::Value& tf = trueFrames[f];
        const int k = nearestFrame(found, tf);
        if (k < 0) break;
        const Json::Value& ff = found[static_cast<Json::ArrayIndex>(k)];
        const Json::Value& roi = ff["roi"];
        std::printf("\nframe %u: (%d, %d) - (%d, %d), truth (%d, %d) - (%d, %d); lanes %u (truth %u)\n", f + 1,
                    roi["x1"].asInt(), roi["y1"].asInt(), roi["x2"].asInt(), roi["y2"].asInt(), tf["x1"].asInt(),
                    tf["y1"].asInt(), tf["x2"].asInt(), tf["y2"].asInt(), ff["lanes"].size(), tf["lanes"].size());
        agrees = agrees && ff["lanes"].size() == tf["lanes"].size();
        std::printf("  lane  centre (truth)");
        for (int c = 0; c < channels; ++c) std::printf("  ch%d bands", c);
        std::printf("  band volumes above background / true intensities, ch%d, in millions\n", channels - 1);
        const Json::ArrayIndex lanes = std::min(ff["lanes"].size(), tf["lanes"].size());
        for (Json::ArrayIndex l = 0; l < lanes; ++l) {
            const Json::Value& fl = ff["lanes"][l];
            const Json::Value& tl = tf["lanes"][l];
            std::printf("  %4u  %6d (%5.0f)", l + 1, fl["lane"]["x1"].asInt(), tl["xTop"].asDouble());
            for (int c = 0; c < channels; ++c) {
                Json::ArrayIndex n = 0;
                for (const Json::Value& b : fl["bands"])
                    if (b["channel"].asInt() == c) ++n;
                std::printf("  %4u (%u) ", n, tl["bands"].size());
                agrees = agrees && n == tl["bands"].size();
            }
            std::printf(" ");
            Json::ArrayIndex t = 0;
            for (const Json::Value& b : fl["bands"]) {
                if (b["channel"].asInt() != channels - 1 || t >= tl["bands"].size()) continue;
                const double want = tl["bands"][t++]["channelIntensity"][static_cast<Json::ArrayIndex>(channels - 1)]
                                        .asDouble();
                std::printf(" %.2f/%.2f", b["global_bg_volume"].asDouble() / 1e6, want / 1e6);
            }
            std::printf("\n");
        }
    }
    std::printf("\n%s\n", agrees ? "frames, lanes and bands per lane agree with the truth"
                                 : "frames, lanes or bands per lane differ from the truth");
    return agrees ? 0 : 1;
}
