/*
 * Builds the recorded baseline of the library's exported calls. baselineCases lists the capture
 * plans. writeCaseCapture writes each plan's channels as ch<k>.tif files, and it must run before
 * runCase is given that folder. runCase generates the capture again from the same plan, so every
 * frame, lane, band and region in the JSON requests is taken from the true layout of the written
 * pictures. Each exported call then works on its own fresh copy of the folder. Its answer is
 * recorded as a byte count and hash header over the answer text, and the pixel digests of the
 * folder after the call are collected into files.txt.
 */
#include "ExportsBaseline.h"

#include "TestSupport.h"
#include "zuvedo.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace baseline {

namespace fs = std::filesystem;
using testsupport::CapturePlan;
using testsupport::Polarity;
using testsupport::TrueFrame;

namespace {

// Every case is 400 x 300 with noise 1.0, and the seed comes from the case.
CapturePlan plan(int channels, int lanes, int bands, int membranes, std::uint64_t seed) {
    CapturePlan p;
    p.width = 400;
    p.height = 300;
    // Emptied so that the loop below gives exactly one polarity and one gain per channel.
    p.channels.clear();
    p.channelGain.clear();
    for (int c = 0; c < channels; ++c) {
        // Chemiluminescence captures come with a dark-on-light marker picture first.
        p.channels.push_back(c == 0 && channels > 1 ? Polarity::DarkOnLight : Polarity::LightOnDark);
        // Gains run 1, 1, 1/2, 1/3, and so on: with three channels, channel 2 is drawn at half
        // strength.
        p.channelGain.push_back(c == 0 ? 1.0 : 1.0 / c);
    }
    p.frames = testsupport::layoutMembranes(p.width, p.height, membranes, lanes, bands);
    p.noise = 1.0;
    p.seed = seed;
    return p;
}

std::string num(long v) { return std::to_string(v); }

// Gives bare JSON members without braces, so callers can add more members and wrap them.
std::string corners(int x1, int y1, int x2, int y2) {
    return "\"x1\":" + num(x1) + ",\"y1\":" + num(y1) + ",\"x2\":" + num(x2) + ",\"y2\":" + num(y2);
}

// A frame as the host sends it: top left, bottom right, then the mid-points of the top and
// bottom edges.
std::string frameCorners(const TrueFrame& f) {
    // Both mid-points use the integer mean of the x edges: x1 = 10 and x2 = 205 give x3 = x4 =
    // 107.
    return corners(f.x1, f.y1, f.x2, f.y2) + ",\"x3\":" + num((f.x1 + f.x2) / 2) + ",\"y3\":" + num(f.y1) +
           ",\"x4\":" + num((f.x1 + f.x2) / 2) + ",\"y4\":" + num(f.y2);
}

std::string imageParas(const BaselineCase& c) {
    std::string s = "{\"ImageParas\":[";
    char angle[64];
    // %.17g prints the double so it reads back as the same value, and 3.0 prints as "3".
    std::snprintf(angle, sizeof angle, "%.17g", c.angle);
    for (std::size_t k = 0; k < c.plan.channels.size(); ++k) {
        // The same settings object is repeated once per channel. Only the angle, the two flips and
        // the channel text come from the case.
        s += k ? "," : "";
        s += std::string("{\"img_angle\":") + angle +
             ",\"img_gamma\":1,\"brightness\":0,\"img_invert\":false,\"img_max\":65535,\"img_min\":0,"
             "\"r\":255,\"g\":255,\"b\":255,\"img_flip_h\":" +
             (c.flipH ? "true" : "false") + ",\"img_flip_v\":" + (c.flipV ? "true" : "false") +
             ",\"saturation\":false,\"backgroundInverted\":false,\"auto_contrast\":false,\"channelAppMode\":\"" +
             c.channelText + "\",\"digitalZoom\":1,\"opticalZoom\":1,\"binning\":3,\"backgroundDetection\":\"white\"}";
    }
    return s + "]}";
}

// lround rounds halves away from zero, so 12.5 becomes 13.
int laneX(double x) { return static_cast<int>(std::lround(x)); }

// The true lanes of frame f as the host sends analysed lanes: each with its true bands
// in every channel. With update set, every other lane asks for its bands to be found again.
std::string roiList(const testsupport::Capture& cap, std::size_t f, bool update) {
    const TrueFrame& tf = cap.frames.at(f);
    const std::size_t channels = cap.plan.channels.size();
    std::string lanes;
    for (std::size_t l = 0; l < tf.lanes.size(); ++l) {
        const testsupport::TrueLane& tl = tf.lanes[l];
        std::string bands;
        int n = 0;
        // A lane carries its true bands once per channel. With two channels and two bands that
        // gives four entries, channel 0 first. Volumes are 1000 and 2000 by band index, and each
        // uid names frame, lane, channel and band.
        for (std::size_t ch = 0; ch < channels; ++ch) {
            for (std::size_t k = 0; k < tl.bands.size(); ++k) {
                const testsupport::TrueBand& b = tl.bands[k];
                bands += (n++ ? "," : "") + std::string("{") + corners(b.x1, b.y1, b.x2, b.y2) +
                         ",\"channel\":" + num(static_cast<long>(ch)) + ",\"band_s_x\":1,\"volume\":" +
                         num(static_cast<long>(1000 * (k + 1))) + ",\"uid\":\"b" + num(static_cast<long>(f)) + "-" +
                         num(static_cast<long>(l)) + "-" + num(static_cast<long>(ch)) + "-" +
                         num(static_cast<long>(k)) + "\"}";
            }
        }
        // With update set, only even lanes are flagged (0, 2, 4, ...). The lane line joins the
        // rounded true x at the frame's top and bottom rows.
        lanes += (l ? "," : "") + std::string("{\"lane\":{") +
                 corners(laneX(tl.xTop), tf.y1, laneX(tl.xBottom), tf.y2) +
                 ",\"width\":" + num(static_cast<long>(tl.width)) +
                 ",\"update_flag\":" + (update && l % 2 == 0 ? "true" : "false") + ",\"uid\":\"L" +
                 num(static_cast<long>(f)) + "-" + num(static_cast<long>(l)) + "\"},\"bands\":[" + bands + "]}";
    }
    return "[" + lanes + "]";
}

// The rollingBall member appears only when a non-empty list is passed.
std::string analysisFrame(const testsupport::Capture& cap, std::size_t f, bool update, const std::string& balls) {
    return "{" + frameCorners(cap.frames.at(f)) + ",\"uid\":\"F" + num(static_cast<long>(f)) + "\",\"roiList\":" +
           roiList(cap, f, update) + (balls.empty() ? "" : ",\"rollingBall\":" + balls) + "}";
}

// A custom frame over membrane 0 with sensitivity 50 for each channel.
std::string customFrame(const testsupport::Capture& cap) {
    std::string sensitivity;
    for (std::size_t ch = 0; ch < cap.plan.channels.size(); ++ch)
        sensitivity += (ch ? "," : "") + std::string("{\"channel\":") + num(static_cast<long>(ch)) + ",\"value\":50}";
    return "{\"analysisFrame\":{" + frameCorners(cap.frames.at(0)) + ",\"uid\":\"C\",\"sensitivity\":[" +
           sensitivity + "]}}";
}

// Radii grow by channel: 20, 30, 40.
std::string rollingBalls(std::size_t channels) {
    std::string s = "[";
    for (std::size_t ch = 0; ch < channels; ++ch)
        s += (ch ? "," : "") + std::string("{\"channel\":") + num(static_cast<long>(ch)) + ",\"radius\":" +
             num(static_cast<long>(20 + 10 * ch)) + "}";
    return s + "]";
}

// Rectangles and circles on the first membrane, one per channel and shape, and one of
// each on its first band.
std::string regionList(const testsupport::Capture& cap) {
    // Needs at least one lane with at least one band in frame 0, or at() throws.
    const TrueFrame& f = cap.frames.at(0);
    const testsupport::TrueBand& b = f.lanes.at(0).bands.at(0);
    std::string list;
    int n = 0;
    for (std::size_t ch = 0; ch < cap.plan.channels.size(); ++ch) {
        const std::string channel = ",\"channel\":" + num(static_cast<long>(ch));
        const std::string id = num(static_cast<long>(ch));
        // Three regions per channel: a rectangle on the first band with a white background colour,
        // a rectangle from 10 pixels inside the frame corner to its centre marked
        // background-corrected, and a circle at the band centre. Circle radii are 6, 8, 10 by
        // channel. The counter n only decides the first comma.
        list += (n++ ? "," : "") + std::string("{\"circle_b\":false,") + corners(b.x1, b.y1, b.x2, b.y2) + channel +
                ",\"uid\":\"R" + id + "\",\"regionName\":\"band\",\"regionRefName\":\"\",\"bg_color\":\"white\"}";
        list += ",{\"circle_b\":false," + corners(f.x1 + 10, f.y1 + 10, (f.x1 + f.x2) / 2, (f.y1 + f.y2) / 2) +
                channel + ",\"uid\":\"Q" + id + "\",\"regionName\":\"quarter\",\"bg_corrected\":true}";
        list += ",{\"circle_b\":true,\"x\":" + num(laneX(b.centreX)) + ",\"y\":" + num(laneX(b.centreY)) +
                ",\"circle_radius\":" + num(static_cast<long>(6 + 2 * ch)) + channel + ",\"uid\":\"C" + id +
                "\",\"regionName\":\"spot\"}";
    }
    return "{\"region_list\":[" + list + "]}";
}

std::string backgroundCircle(const TrueFrame& f) {
    // A radius 8 circle centred across the frame and 12 rows above its bottom edge.
    return "{\"bgRegion\":{\"circle_b\":true,\"x\":" + num((f.x1 + f.x2) / 2) + ",\"y\":" + num(f.y2 - 12) +
           ",\"circle_radius\":8}}";
}

std::string backgroundRect(const TrueFrame& f) {
    // A strip inset 2 pixels from the sides, running from 14 to 2 rows above the frame's bottom.
    return "{\"bgRegion\":{\"circle_b\":false," + corners(f.x1 + 2, f.y2 - 14, f.x2 - 2, f.y2 - 2) + "}}";
}

// Every membrane analysed; TPN frames for every membrane, each on its own channel and
// range, normalising all its lanes but the last.
std::string tpnAnalysis(const testsupport::Capture& cap) {
    // Each membrane's analysed lanes, with no update flags and no rolling balls.
    std::string s = "[";
    for (std::size_t f = 0; f < cap.frames.size(); ++f)
        s += (f ? "," : "") + std::string("{\"analysisFrame\":") + analysisFrame(cap, f, false, "") + "}";
    return s + "]";
}

std::string tpnFrames(const testsupport::Capture& cap) {
    std::string s = "{\"frameList\":[";
    const std::size_t channels = cap.plan.channels.size();
    for (std::size_t f = 0; f < cap.frames.size(); ++f) {
        const TrueFrame& tf = cap.frames[f];
        // Even frames normalise over their full height. Odd frames drop a quarter at each end: y1
        // = 0 and y2 = 100 give 25 to 75.
        const int top = f % 2 == 0 ? tf.y1 : tf.y1 + (tf.y2 - tf.y1) / 4;
        const int bottom = f % 2 == 0 ? tf.y2 : tf.y2 - (tf.y2 - tf.y1) / 4;
        std::string lanes;
        // The last lane is left out unless it is the only one.
        const std::size_t count = tf.lanes.size() > 1 ? tf.lanes.size() - 1 : tf.lanes.size();
        for (std::size_t l = 0; l < count; ++l) {
            const testsupport::TrueLane& tl = tf.lanes[l];
            lanes += (l ? "," : "") + std::string("{\"uid\":\"N") + num(static_cast<long>(l)) + "\",\"laneRoi\":{" +
                     corners(laneX(tl.xTop), tf.y1, laneX(tl.xBottom), tf.y2) + "},\"laneVolTop\":{\"y1\":" +
                     num(top) + "},\"laneVolBottom\":{\"y2\":" + num(bottom) + "}}";
        }
        // Channels are rotated by frame: with 3 channels, frames 0, 1 and 2 use channels 2, 0 and
        // 1.
        s += (f ? "," : "") + std::string("{\"analysisFrameRoi\":{") + corners(tf.x1, tf.y1, tf.x2, tf.y2) +
             "},\"uid\":\"T" + num(static_cast<long>(f)) + "\",\"channel\":" +
             num(static_cast<long>((channels - 1 + f) % channels)) + ",\"normalizeLanes\":[" + lanes + "]}";
    }
    return s + "]}";
}

// XORs each byte in and then multiplies. Passing the previous h continues one hash across several
// buffers.
std::uint64_t fnv1a(const unsigned char* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Copies the answer before freeing it. An answer of exactly "error" is returned without being
// freed, and a null answer is recorded as "<null>".
std::string answerText(char* answer) {
    if (!answer) return "<null>";
    const std::string text(answer);
    if (text != "error") std::free(answer);
    return text;
}

// directory_iterator has no set order, so the names are sorted to keep the records stable from run
// to run.
std::vector<std::string> channelNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("ch", 0) == 0 && e.path().extension() == ".tif") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One line per channel file, indented two spaces under the heading its caller adds.
std::string folderDigests(const std::string& dir) {
    std::string s;
    for (const std::string& name : channelNames(dir))
        s += "  " + name + " " + pixelDigest(testsupport::readUnchanged(dir + "/" + name)) + "\n";
    return s;
}

// Wipes any earlier copy and copies only regular files. Each call therefore starts from the
// written capture and cannot see what an earlier call rewrote.
fs::path freshCopy(const std::string& from, const std::string& workDir, const std::string& name) {
    const fs::path to = fs::path(workDir) / name;
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
    return to;
}

}  // namespace

// add returns a reference into cases. A later push_back can move the vector, so every field change
// is made before the next add.
std::vector<BaselineCase> baselineCases() {
    std::vector<BaselineCase> cases;
    auto add = [&](const char* name, const char* mode, const char* channelText, CapturePlan p) -> BaselineCase& {
        BaselineCase c;
        c.name = name;
        c.mode = mode;
        c.channelText = channelText;
        c.plan = p;
        cases.push_back(c);
        return cases.back();
    };
    add("chemi-2ch-12lanes", "Chemi", "Chemi", plan(2, 12, 2, 1, 11));
    BaselineCase& rotated = add("chemi-3ch-rotated", "Chemi", "Chemi", plan(3, 8, 2, 1, 12));
    rotated.angle = 3.0;
    BaselineCase& flipped = add("fluo-2ch-flipped-lzw", "Fluo", "Fluo", plan(2, 5, 2, 2, 13));
    flipped.flipH = true;
    flipped.flipV = true;
    flipped.lzw = true;
    add("uv-1ch-30lanes", "UV", "UV", plan(1, 30, 2, 1, 14));
    CapturePlan vis = plan(1, 6, 3, 1, 16);
    // The single channel is overridden to dark-on-light.
    vis.channels = {Polarity::DarkOnLight};
    BaselineCase& eight = add("vis-1ch-8bit", "Vis", "Vis", vis);
    // Channel 0 of this case is written as 8 bits.
    eight.eightBitChannel = 0;
    CapturePlan protein = plan(1, 9, 3, 1, 17);
    protein.tiltDeg = 1.0;
    protein.smile = 2.0;
    add("protein-1ch-tilted", "Protein", "Protein", protein);
    return cases;
}

// Writes one ch<k>.tif per generated channel into dir, creating dir as needed.
void writeCaseCapture(const BaselineCase& c, const std::string& dir) {
    const testsupport::Capture cap = testsupport::generateCapture(c.plan);
    fs::create_directories(dir);
    for (std::size_t k = 0; k < cap.channels.size(); ++k) {
        const std::string path = dir + "/ch" + std::to_string(k) + ".tif";
        cv::Mat pixels = cap.channels[k];
        // Dividing by 257 maps 65535 to 255 and 257 to 1.
        if (static_cast<int>(k) == c.eightBitChannel) pixels.convertTo(pixels, CV_8U, 1.0 / 257.0);
        if (c.lzw) {
            // LZW cases go through cv::imwrite with a compression option, which also lets a failed
            // write throw. All other files go through writeTiff.
            if (!cv::imwrite(path, pixels, {cv::IMWRITE_TIFF_COMPRESSION, 5}))
                throw std::runtime_error("cannot write " + path);
        } else {
            testsupport::writeTiff(path, pixels);
        }
    }
}

// The hash covers columns, rows and type, then each row. It reads only cols * elemSize bytes per
// row, so the padding of a non-continuous matrix never enters. An empty matrix reads
// "<unreadable>".
std::string pixelDigest(const cv::Mat& mat) {
    if (mat.empty()) return "<unreadable>";
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const unsigned char* p, std::size_t n) { h = fnv1a(p, n, h); };
    const int head[3] = {mat.cols, mat.rows, mat.type()};
    mix(reinterpret_cast<const unsigned char*>(head), sizeof head);
    const std::size_t rowBytes = static_cast<std::size_t>(mat.cols) * mat.elemSize();
    for (int r = 0; r < mat.rows; ++r) mix(mat.ptr<unsigned char>(r), rowBytes);
    char text[128];
    std::snprintf(text, sizeof text, "%dx%d type %d %016llx", mat.cols, mat.rows, mat.type(),
                  static_cast<unsigned long long>(h));
    return text;
}

// The header hashes the text as given, before trimming. The body then drops spaces at the start of
// every line: "  a\n  b" is stored as "a\nb", while the header still reflects the original
// indentation.
std::string recordedForm(const std::string& text) {
    char head[96];
    std::snprintf(head, sizeof head, "bytes %zu fnv1a64 %016llx\n", text.size(),
                  static_cast<unsigned long long>(fnv1a(reinterpret_cast<const unsigned char*>(text.data()), text.size())));
    std::string out = head;
    out.reserve(text.size());
    bool lineStart = true;
    for (const char ch : text) {
        if (lineStart && ch == ' ') continue;
        out += ch;
        lineStart = ch == '\n';
    }
    return out;
}

std::string caseFolder(const std::string& baselineDir, const BaselineCase& c) { return baselineDir + "/" + c.name; }

// Builds every request text from the regenerated capture. Most of them describe membrane 0, and
// the TPN ones cover every membrane.
Requests requestsFor(const BaselineCase& c, const testsupport::Capture& cap) {
    Requests r;
    r.imageParas = imageParas(c);
    r.customFrame = customFrame(cap);
    r.updateFrame = "{\"analysisFrame\":" + analysisFrame(cap, 0, true, "") + "}";
    r.analysedFrame = "{\"analysisFrame\":" + analysisFrame(cap, 0, false, "") + "}";
    r.rollingBallFrame =
        "{\"analysisFrame\":" + analysisFrame(cap, 0, false, rollingBalls(cap.plan.channels.size())) + "}";
    r.regions = regionList(cap);
    r.backgroundCircle = backgroundCircle(cap.frames.at(0));
    r.backgroundRect = backgroundRect(cap.frames.at(0));
    r.tpnAnalysis = tpnAnalysis(cap);
    r.tpnFrames = tpnFrames(cap);
    return r;
}

// Returns one entry per call, named <call>.txt, followed by files.txt. files.txt starts with the
// untouched capture and then lists the folder as each call left it.
std::vector<Entry> runCase(const BaselineCase& c, const std::string& captureDir, const std::string& workDir) {
    const testsupport::Capture cap = testsupport::generateCapture(c.plan);
    const Requests r = requestsFor(c, cap);
    const std::string& paras = r.imageParas;
    const std::string mode = c.mode;
    const std::string& custom = r.customFrame;
    const std::string& update = r.updateFrame;
    const std::string& analysed = r.analysedFrame;
    const std::string& rolling = r.rollingBallFrame;
    const std::string& regions = r.regions;
    const std::string& circle = r.backgroundCircle;
    const std::string& rect = r.backgroundRect;
    const std::string& tpnList = r.tpnAnalysis;
    const std::string& tpn = r.tpnFrames;

    std::vector<Entry> out;
    std::string files = "capture\n" + folderDigests(captureDir);
    // Each call gets its own copy, which is deleted once its answer and digests are recorded.
    auto call = [&](const std::string& name, auto&& body) {
        const fs::path dir = freshCopy(captureDir, workDir, name);
        const std::string text = answerText(body(dir.string()));
        out.emplace_back(name + ".txt", recordedForm(text));
        files += name + "\n" + folderDigests(dir.string());
        fs::remove_all(dir);
    };
    // m stays valid for every call, since mode lives until the function returns.
    const char* m = mode.c_str();
    call("getAutoAnalysisFrameDetection",
         [&](const std::string& d) { return getAutoAnalysisFrameDetection(d.c_str(), m, "", paras.c_str()); });
    call("getCustomAnalysisFrame", [&](const std::string& d) {
        return getCustomAnalysisFrame(d.c_str(), custom.c_str(), m, "", paras.c_str());
    });
    call("getUpdateBandDetection", [&](const std::string& d) {
        return getUpdateBandDetection(d.c_str(), update.c_str(), m, "", paras.c_str());
    });
    call("getBandLaneAnalysis",
         [&](const std::string& d) { return getBandLaneAnalysis(d.c_str(), analysed.c_str(), m, "", paras.c_str()); });
    call("getRegionAnalysis-whole", [&](const std::string& d) {
        return getRegionAnalysis(d.c_str(), regions.c_str(), m, "", paras.c_str(), nullptr);
    });
    call("getRegionAnalysis-circle", [&](const std::string& d) {
        return getRegionAnalysis(d.c_str(), regions.c_str(), m, "", paras.c_str(), circle.c_str());
    });
    call("getRegionAnalysis-rect", [&](const std::string& d) {
        return getRegionAnalysis(d.c_str(), regions.c_str(), m, "", paras.c_str(), rect.c_str());
    });
    call("getTPNAnalysisData", [&](const std::string& d) {
        return getTPNAnalysisData(d.c_str(), tpnList.c_str(), m, tpn.c_str(), paras.c_str());
    });
    call("getRollingBallOnAnalysedData", [&](const std::string& d) {
        return getRollingBallOnAnalysedData(d.c_str(), rolling.c_str(), m, "", paras.c_str());
    });

    // vitToTiff on every channel file, and on a file that is not there.
    const fs::path dir = freshCopy(captureDir, workDir, "vitToTiff");
    files += "vitToTiff\n";
    for (const std::string& name : channelNames(dir.string())) {
        const std::string src = (dir / name).string();
        const std::string dst = (dir / ("converted-" + name)).string();
        // Records the status together with the digest of whatever was written at dst.
        const int status = vitToTiff(src.c_str(), dst.c_str());
        files += "  " + name + " " + std::to_string(status) + " " + pixelDigest(testsupport::readUnchanged(dst)) + "\n";
    }
    const std::string missing = (dir / "missing.tif").string();
    const std::string nowhere = (dir / "nowhere.tif").string();
    // A source that does not exist: the status is recorded, along with whether a file still
    // appeared at the target.
    files += "  missing.tif " + std::to_string(vitToTiff(missing.c_str(), nowhere.c_str())) + " " +
             (fs::exists(nowhere) ? "written" : "not written") + "\n";
    fs::remove_all(dir);

    // files.txt is added last so it holds the digests from every call.
    out.emplace_back("files.txt", files);
    return out;
}

}  // namespace baseline
