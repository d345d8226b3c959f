// convertAndExportImage on a two-channel 2000 x 1500 capture at 300 dpi with every layer,
// beside the time it takes only to read and decode its channel files in the same run. The
// channel files are LZW TIFF, as instruments write them and as the library itself rewrites
// them; the same pixels read from uncompressed files are reported beside (x_read_raw).
// x_read_write relates the export to reading its channel files plus encoding its pictures.
// The DPI sweep exports the same capture at 300, 600 and 1200 dpi (counter exponent: the
// slope of log time over log output pixels); the first call is an export made as the very
// first call of a fresh process (this program started again with --first-call). Counters
// ending in _cpu are in processor time of the whole process, which a busy machine disturbs
// less than the time on the clock. The labelled exports (BM_ExportLabels,
// BM_ExportCombiningMarks) time a smaller figure whose cases differ only in the names drawn.
#include "OpenCvCompat.h"
#include "BenchSupport.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"
#include "zuvedo.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The channels as an imager writes them, LZW-compressed, so that the exports decode what a
// real capture makes them decode.
void writeLzwChannels(const testsupport::Capture& capture, const std::string& folder) {
    for (std::size_t c = 0; c < capture.channels.size(); ++c) {
        const std::string path = folder + "/ch" + std::to_string(c) + ".tif";
        if (!cv::imwrite(path, capture.channels[c], {cv::IMWRITE_TIFF_COMPRESSION, 5})) std::abort();
    }
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process (every thread): on a machine shared with other work
// it varies far less than the time on the clock.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string rect(const testsupport::TrueFrame& f) {
    return "\"x1\":" + std::to_string(f.x1) + ",\"y1\":" + std::to_string(f.y1) + ",\"x2\":" + std::to_string(f.x2) +
           ",\"y2\":" + std::to_string(f.y2) + ",\"x3\":" + std::to_string((f.x1 + f.x2) / 2) +
           ",\"y3\":" + std::to_string(f.y1) + ",\"x4\":" + std::to_string((f.x1 + f.x2) / 2) +
           ",\"y4\":" + std::to_string(f.y2);
}

std::string box(int x1, int x2, int y1, int y2) {
    return "{\"x1\":" + std::to_string(x1) + ",\"x2\":" + std::to_string(x2) + ",\"y1\":" + std::to_string(y1) +
           ",\"y2\":" + std::to_string(y2) + "}";
}

std::string annotation(const std::string& type, int x1, int y1, int x2, int y2, const std::string& extra) {
    return "{\"roi\":{\"x1\":" + std::to_string(x1) + ",\"y1\":" + std::to_string(y1) + ",\"x2\":" +
           std::to_string(x2) + ",\"y2\":" + std::to_string(y2) + "},\"angle\":0,\"type\":\"" + type +
           "\",\"textColor\":\"#2C82C9\",\"fillColor\":\"#E9EBEC\",\"exportTextSize\":40" + extra + "}";
}

// The capture on disk and the requests of a full export: the true frames, lanes and bands
// with ids, two regions, TPN lanes, every annotation type on both channels and markers.
struct Scene {
    std::unique_ptr<testsupport::TempDir> dir = std::make_unique<testsupport::TempDir>();
    std::unique_ptr<testsupport::TempDir> raw = std::make_unique<testsupport::TempDir>();
    std::string frames, regions, paras, attributes, overlay, annotations, tpn, markers, hidden;

    Scene() {
        testsupport::CapturePlan plan;
        plan.width = 2000;
        plan.height = 1500;
        plan.frames = testsupport::layoutMembranes(2000, 1500, 2, 12, 4);
        plan.channels = {testsupport::Polarity::DarkOnLight, testsupport::Polarity::LightOnDark};
        plan.channelGain = {1.0, 0.5};
        const testsupport::Capture capture = testsupport::generateCapture(plan);
        testsupport::writeCapture(capture, raw->path());
        writeLzwChannels(capture, dir->path());

        std::string frameList, normalise, markerFrames, reference;
        for (std::size_t f = 0; f < capture.frames.size(); ++f) {
            const testsupport::TrueFrame& tf = capture.frames[f];
            const std::string fid = "F" + std::to_string(f + 1);
            std::string lanes, markerBands;
            for (std::size_t l = 0; l < tf.lanes.size(); ++l) {
                const testsupport::TrueLane& tl = tf.lanes[l];
                const int x = static_cast<int>(std::lround(tl.xTop));
                const std::string lid = fid + "L" + std::to_string(l + 1);
                std::string bands;
                for (std::size_t k = 0; k < tl.bands.size(); ++k) {
                    const testsupport::TrueBand& b = tl.bands[k];
                    const std::string bid = lid + "B" + std::to_string(k + 1);
                    bands += (k ? "," : "") + std::string("{\"x1\":") + std::to_string(b.x1) +
                             ",\"y1\":" + std::to_string(b.y1) + ",\"x2\":" + std::to_string(b.x2) +
                             ",\"y2\":" + std::to_string(b.y2) + ",\"channel\":1,\"band_s_x\":1,\"uid\":\"" + bid +
                             "\"}";
                    if (l == 0) {
                        markerBands += (k ? "," : "") + std::string("{\"bandId\":\"") + bid +
                                       "\",\"mwMarkerWt\":" + std::to_string(250.0 / (k + 1)) + "}";
                    }
                }
                lanes += (l ? "," : "") + std::string("{\"lane\":{\"x1\":") + std::to_string(x) +
                         ",\"y1\":" + std::to_string(tf.y1) + ",\"x2\":" + std::to_string(x) +
                         ",\"y2\":" + std::to_string(tf.y2) + ",\"width\":" + std::to_string(static_cast<int>(tl.width)) +
                         ",\"uid\":\"" + lid + "\",\"annotateText\":\"" + std::to_string(l + 1) + "\"},\"bands\":[" +
                         bands + "]}";
                const std::string entry = "{\"uid\":\"" + lid + "\",\"laneVolTop\":" +
                                          box(x - 20, x + 20, tf.y1 + 10, tf.y1 + 10) + ",\"laneVolBottom\":" +
                                          box(x - 20, x + 20, tf.y2 - 10, tf.y2 - 10) + "}";
                if (f == 0 && l == 0) reference = entry;
                if (f == 0 && l > 0) normalise += (normalise.empty() ? "" : ",") + entry;
            }
            frameList += (f ? "," : "") + std::string("{\"analysisFrame\":{") + rect(tf) + ",\"uid\":\"" + fid +
                         "\",\"annotateText\":\"" + fid + "\",\"roiList\":[" + lanes + "]}}";
            markerFrames += (f ? "," : "") + std::string("{\"frameId\":\"") + fid +
                            "\",\"mwMarkerLane\":[{\"mwMarkerBand\":[" + markerBands + "]}]}";
        }
        frames = "[" + frameList + "]";
        tpn = "[{\"uid\":\"T1\",\"channel\":1,\"referanceLane\":" + reference + ",\"normalizeLanes\":[" + normalise +
              "],\"excludedLanes\":[]}]";
        markers = "{\"mwMarkerFrame\":[" + markerFrames + "]}";
        regions =
            R"({"region_list":[{"circle_b":true,"channel":1,"uid":"R1","regionName":"A","x":300,"y":200,"circle_radius":60},)"
            R"({"circle_b":false,"channel":0,"uid":"R2","regionName":"B","x1":1500,"y1":1200,"x2":1800,"y2":1400}]})";
        std::string groups;
        for (int c = 0; c < 2; ++c) {
            groups += (c ? "," : "") + std::string("{\"channel\":") + std::to_string(c) + ",\"Annotation\":[" +
                      annotation("text", 100, 60, 600, 160, ",\"text\":[\"Sample\",\"second line\"]") + "," +
                      annotation("shape", 1200, 100, 1500, 300, "") + "," +
                      annotation("arrow", 800, 1400, 1000, 1200, "") + "," +
                      annotation("line", 50, 1450, 600, 1450, "") + "]}";
        }
        annotations = "{\"annotationAttribute\":[" + groups + "]}";
        hidden = R"(["F1L3"])";
        overlay = R"({"overlayList":[0,1]})";
        attributes =
            R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":300,"width":17,)"
            R"("height":13,"exportAnnotation":true,"exportMarkers":true}})";
        const std::string para =
            R"({"img_angle":0,"img_gamma":1,"brightness":0,"img_invert":false,"img_max":65535,"img_min":0,)"
            R"("r":255,"g":0,"b":255,"img_flip_h":false,"img_flip_v":false,"saturation":true,"backgroundInverted":false,)"
            R"("auto_contrast":true,"channelAppMode":"Chemi","digitalZoom":1,"opticalZoom":1,"binning":3,)"
            R"("backgroundDetection":"black"})";
        paras = "{\"ImageParas\":[" + para + "," + para + "]}";
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

// Reading and decoding both channel files of a folder as a host would, the best of five;
// the files are in the page cache like those the export reads.
double readSeconds(const std::string& folder, double* cpu = nullptr) {
    double best = 1e300;
    double bestCpu = 1e300;
    for (int k = 0; k < 5; ++k) {
        const Clock::time_point start = Clock::now();
        const double startCpu = cpuSeconds();
        for (int c = 0; c < 2; ++c) {
            const cv::Mat m = cv::imread(folder + "/ch" + std::to_string(c) + ".tif", cvcompat::LOAD_ANYDEPTH);
            benchmark::DoNotOptimize(m.data);
        }
        best = std::min(best, secondsSince(start));
        bestCpu = std::min(bestCpu, cpuSeconds() - startCpu);
    }
    if (cpu) *cpu = bestCpu;
    return best;
}

int exportAll(const Scene& s, const char* attributes) {
    testsupport::QuietStdout quiet;
    return convertAndExportImage(s.dir->path().c_str(), s.frames.c_str(), s.regions.c_str(), "Chemi", nullptr,
                                 attributes, s.paras.c_str(), s.overlay.c_str(), s.annotations.c_str(), 1,
                                 s.tpn.c_str(), s.markers.c_str(), s.hidden.c_str(), "Darwin");
}

// Writing the pictures an export wrote (read back from its output folder) with
// cv::imwrite to PNG, the best of three: the part of an export no pipeline can avoid.
double writeSeconds(const Scene& s, double* cpu = nullptr) {
    std::vector<cv::Mat> pictures;
    for (const char* name : {"ch0", "ch1", "overlay"}) {
        pictures.push_back(cv::imread(s.dir->path() + "/output/" + name + ".png", cvcompat::LOAD_UNCHANGED));
    }
    testsupport::TempDir out;
    double best = 1e300;
    double bestCpu = 1e300;
    for (int k = 0; k < 3; ++k) {
        const Clock::time_point start = Clock::now();
        const double startCpu = cpuSeconds();
        for (std::size_t p = 0; p < pictures.size(); ++p) {
            if (!cv::imwrite(out.path() + "/" + std::to_string(p) + ".png", pictures[p])) return 0.0;
        }
        best = std::min(best, secondsSince(start));
        bestCpu = std::min(bestCpu, cpuSeconds() - startCpu);
    }
    if (cpu) *cpu = bestCpu;
    return best;
}

void runExport(benchmark::State& state, const std::string& attributes) {
    const Scene& s = scene();
    double readCpu = 0.0;
    const double read = readSeconds(s.dir->path(), &readCpu);
    const double readRaw = readSeconds(s.raw->path());
    double total = 0.0;
    double bestCpu = 1e300;
    int calls = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const double startCpu = cpuSeconds();
        const int status = exportAll(s, attributes.c_str());
        total += secondsSince(start);
        bestCpu = std::min(bestCpu, cpuSeconds() - startCpu);
        ++calls;
        if (status != 0) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    if (calls == 0) return;
    double writeCpu = 0.0;
    const double write = writeSeconds(s, &writeCpu);
    state.counters["cpu_ms"] = bestCpu * 1e3;
    state.counters["x_read_write_cpu"] = bestCpu / (readCpu + writeCpu);
    state.counters["read_ms"] = read * 1e3;
    state.counters["write_ms"] = write * 1e3;
    state.counters["x_read"] = total / calls / read;
    state.counters["x_read_raw"] = total / calls / readRaw;
    state.counters["x_read_write"] = total / calls / (read + write);
}

void BM_ExportEveryLayer(benchmark::State& state) { runExport(state, scene().attributes); }
BENCHMARK(BM_ExportEveryLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same pictures with nothing drawn, to see what the layers add.
void BM_ExportWithoutLayers(benchmark::State& state) {
    runExport(state,
              R"({"exportAttribute":{"exportLayers":false,"format":1,"channelSelection":1,"dpi":300,"width":17,)"
              R"("height":13,"exportAnnotation":false,"exportMarkers":false}})");
}
BENCHMARK(BM_ExportWithoutLayers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---- growth with the output's pixels ----

std::string attributesAt(int dpi, bool layers) {
    const std::string on = layers ? "true" : "false";
    return R"({"exportAttribute":{"exportLayers":)" + on + R"(,"format":1,"channelSelection":1,"dpi":)" +
           std::to_string(dpi) + R"(,"width":8.5,"height":6.5,"exportAnnotation":)" + on +
           R"(,"exportMarkers":)" + on + "}}";
}

using benchsupport::growthExponent;

// 8.5 x 6.5 cm at 300, 600 and 1200 dpi (4x and 16x the output's pixels), the best of three
// calls each; range(0) 1 draws every layer, 0 nothing.
void BM_ExportDpiSweep(benchmark::State& state) {
    const Scene& s = scene();
    const bool layers = state.range(0) != 0;
    const int dpis[3] = {300, 600, 1200};
    std::vector<double> pixels, times, cpu;
    for (auto _ : state) {
        pixels.clear();
        times.clear();
        cpu.clear();
        for (int dpi : dpis) {
            const std::string attributes = attributesAt(dpi, layers);
            double best = 1e300;
            double bestCpu = 1e300;
            for (int k = 0; k < 3; ++k) {
                const Clock::time_point start = Clock::now();
                const double startCpu = cpuSeconds();
                if (exportAll(s, attributes.c_str()) != 0) {
                    state.SkipWithError("the export failed");
                    return;
                }
                best = std::min(best, secondsSince(start));
                bestCpu = std::min(bestCpu, cpuSeconds() - startCpu);
            }
            const cv::Mat written = cv::imread(s.dir->path() + "/output/ch0.png", cvcompat::LOAD_UNCHANGED);
            pixels.push_back(static_cast<double>(written.total()));
            times.push_back(best);
            cpu.push_back(bestCpu);
        }
    }
    state.counters["ms_300"] = times[0] * 1e3;
    state.counters["ms_600"] = times[1] * 1e3;
    state.counters["ms_1200"] = times[2] * 1e3;
    state.counters["cpu_ms_300"] = cpu[0] * 1e3;
    state.counters["cpu_ms_1200"] = cpu[2] * 1e3;
    state.counters["Mpx_1200"] = pixels[2] / 1e6;
    state.counters["exponent"] = growthExponent(pixels, times);
    state.counters["exponent_cpu"] = growthExponent(pixels, cpu);
}
BENCHMARK(BM_ExportDpiSweep)->Arg(0)->Arg(1)->ArgName("layers")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- the first call of a process ----

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The child: --first-call <capture folder> <requests folder>; prints the seconds of one
// full export, the first thing the process does with the library or OpenCV.
int firstCallChild(const std::string& folder, const std::string& requests) {
    auto text = [&](const char* name) { return readText(requests + "/" + name); };
    const std::string frames = text("frames"), regions = text("regions"), attributes = text("attributes"),
                      paras = text("paras"), overlay = text("overlay"), annotations = text("annotations"),
                      tpn = text("tpn"), markers = text("markers"), hidden = text("hidden");
    int status = -1;
    const Clock::time_point start = Clock::now();
    {
        testsupport::QuietStdout quiet;
        status = convertAndExportImage(folder.c_str(), frames.c_str(), regions.c_str(), "Chemi", nullptr,
                                       attributes.c_str(), paras.c_str(), overlay.c_str(), annotations.c_str(), 1,
                                       tpn.c_str(), markers.c_str(), hidden.c_str(), "Darwin");
    }
    const double seconds = secondsSince(start);
    if (status != 0) return 1;
    std::printf("%.6f\n", seconds);
    return 0;
}

// first_ms: the full 300-dpi export as a fresh process's first call; ms: the same export in
// this process, warmed up; x_warm: their ratio.
void BM_ExportFirstCall(benchmark::State& state) {
    const Scene& s = scene();
    testsupport::TempDir requests;
    const std::pair<const char*, const std::string*> texts[] = {
        {"frames", &s.frames}, {"regions", &s.regions},   {"attributes", &s.attributes},
        {"paras", &s.paras},   {"overlay", &s.overlay},   {"annotations", &s.annotations},
        {"tpn", &s.tpn},       {"markers", &s.markers},   {"hidden", &s.hidden}};
    for (const auto& t : texts) std::ofstream(requests.file(t.first)) << *t.second;
    const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' --first-call '" +
                                s.dir->path() + "' '" + requests.path() + "'";
    double first = 1e300;
    double warm = 1e300;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe) break;
            char line[64] = {0};
            const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
            if (pclose(pipe) != 0 || !got) {
                state.SkipWithError("the first-call child failed");
                return;
            }
            first = std::min(first, std::strtod(line, nullptr));
            const Clock::time_point start = Clock::now();
            if (exportAll(s, s.attributes.c_str()) != 0) {
                state.SkipWithError("the export failed");
                return;
            }
            warm = std::min(warm, secondsSince(start));
        }
    }
    state.counters["first_ms"] = first * 1e3;
    state.counters["ms"] = warm * 1e3;
    state.counters["x_warm"] = first / warm;
}
BENCHMARK(BM_ExportFirstCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- labelled exports ----
// A one-column figure as people make them: a two-channel 1400 x 1000 capture of one
// membrane with 12 lanes, exported 8.5 x 6.5 cm at 300 dpi with every layer, its frame,
// lanes and two regions named, a title annotation, marker weights on the first lane and
// one lane's name hidden. Only the names differ between the cases, so that what a case
// adds over BM_ExportLabels/names:0 (no names at all) is what its labels cost.

// The names of one case; an empty name draws nothing.
struct Names {
    std::string frame;
    std::vector<std::string> lanes;  // one per lane, cycled
    std::string regions[2];
    std::vector<std::string> title;  // the lines of the text annotation; none: no title
};

// The capture of the labelled cases, written once per process.
struct LabelCapture {
    std::unique_ptr<testsupport::TempDir> dir = std::make_unique<testsupport::TempDir>();
    testsupport::TrueFrame frame;

    LabelCapture() {
        testsupport::CapturePlan plan;
        plan.width = 1400;
        plan.height = 1000;
        plan.frames = testsupport::layoutMembranes(1400, 1000, 1, 12, 4);
        plan.channels = {testsupport::Polarity::DarkOnLight, testsupport::Polarity::LightOnDark};
        plan.channelGain = {1.0, 0.5};
        const testsupport::Capture capture = testsupport::generateCapture(plan);
        writeLzwChannels(capture, dir->path());
        frame = capture.frames.at(0);
    }
};

const LabelCapture& labelCapture() {
    static const LabelCapture c;
    return c;
}

// The requests of an export of the label capture with these names.
struct LabelledRequests {
    std::string frames, regions, paras, attributes, overlay, annotations, tpn, markers, hidden;
};

LabelledRequests labelledRequests(const Names& names) {
    const testsupport::TrueFrame& tf = labelCapture().frame;
    LabelledRequests r;
    std::string lanes, markerBands;
    for (std::size_t l = 0; l < tf.lanes.size(); ++l) {
        const testsupport::TrueLane& tl = tf.lanes[l];
        const int x = static_cast<int>(std::lround(tl.xTop));
        const std::string lid = "L" + std::to_string(l + 1);
        std::string bands;
        for (std::size_t k = 0; k < tl.bands.size(); ++k) {
            const testsupport::TrueBand& b = tl.bands[k];
            const std::string bid = lid + "B" + std::to_string(k + 1);
            bands += (k ? "," : "") + std::string("{\"x1\":") + std::to_string(b.x1) + ",\"y1\":" +
                     std::to_string(b.y1) + ",\"x2\":" + std::to_string(b.x2) + ",\"y2\":" + std::to_string(b.y2) +
                     ",\"channel\":1,\"band_s_x\":1,\"uid\":\"" + bid + "\"}";
            if (l == 0) {
                markerBands += (k ? "," : "") + std::string("{\"bandId\":\"") + bid +
                               "\",\"mwMarkerWt\":" + std::to_string(250.0 / (k + 1)) + "}";
            }
        }
        const std::string name = names.lanes.empty() ? "" : names.lanes[l % names.lanes.size()];
        lanes += (l ? "," : "") + std::string("{\"lane\":{\"x1\":") + std::to_string(x) + ",\"y1\":" +
                 std::to_string(tf.y1) + ",\"x2\":" + std::to_string(x) + ",\"y2\":" + std::to_string(tf.y2) +
                 ",\"width\":" + std::to_string(static_cast<int>(tl.width)) + ",\"uid\":\"" + lid +
                 "\",\"annotateText\":\"" + name + "\"},\"bands\":[" + bands + "]}";
    }
    r.frames = "[{\"analysisFrame\":{" + rect(tf) + ",\"uid\":\"F1\",\"annotateText\":\"" + names.frame +
               "\",\"roiList\":[" + lanes + "]}}]";
    r.markers = "{\"mwMarkerFrame\":[{\"frameId\":\"F1\",\"mwMarkerLane\":[{\"mwMarkerBand\":[" + markerBands + "]}]}]}";
    r.tpn = "[]";
    r.regions = R"({"region_list":[{"circle_b":true,"channel":1,"uid":"R1","regionName":"R1","regionRefName":")" +
                names.regions[0] + R"(","x":250,"y":150,"circle_radius":50},)" +
                R"({"circle_b":false,"channel":0,"uid":"R2","regionName":"R2","regionRefName":")" + names.regions[1] +
                R"(","x1":1000,"y1":820,"x2":1250,"y2":950}]})";
    std::string title;
    if (!names.title.empty()) {
        std::string lines;
        for (std::size_t k = 0; k < names.title.size(); ++k) lines += (k ? ",\"" : "\"") + names.title[k] + "\"";
        title = annotation("text", 150, 20, 1250, 90, ",\"text\":[" + lines + "]") + ",";
    }
    std::string groups;
    for (int c = 0; c < 2; ++c) {
        groups += (c ? "," : "") + std::string("{\"channel\":") + std::to_string(c) + ",\"Annotation\":[" + title +
                  annotation("arrow", 700, 980, 800, 900, "") + "]}";
    }
    r.annotations = "{\"annotationAttribute\":[" + groups + "]}";
    r.hidden = R"(["L12"])";
    r.overlay = R"({"overlayList":[0,1]})";
    r.attributes =
        R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":300,"width":8.5,)"
        R"("height":6.5,"exportAnnotation":true,"exportMarkers":true}})";
    const std::string para =
        R"({"img_angle":0,"img_gamma":1,"brightness":0,"img_invert":false,"img_max":65535,"img_min":0,)"
        R"("r":255,"g":0,"b":255,"img_flip_h":false,"img_flip_v":false,"saturation":true,"backgroundInverted":false,)"
        R"("auto_contrast":true,"channelAppMode":"Chemi","digitalZoom":1,"opticalZoom":1,"binning":3,)"
        R"("backgroundDetection":"black"})";
    r.paras = "{\"ImageParas\":[" + para + "," + para + "]}";
    return r;
}

int exportLabelled(const LabelledRequests& r) {
    testsupport::QuietStdout quiet;
    return convertAndExportImage(labelCapture().dir->path().c_str(), r.frames.c_str(), r.regions.c_str(), "Chemi",
                                 nullptr, r.attributes.c_str(), r.paras.c_str(), r.overlay.c_str(),
                                 r.annotations.c_str(), 1, r.tpn.c_str(), r.markers.c_str(), r.hidden.c_str(),
                                 "Darwin");
}

// Times the export of these names; counter cpu_ms: the least processor time of a call.
void runLabelled(benchmark::State& state, const Names& names) {
    const LabelledRequests r = labelledRequests(names);
    double bestCpu = 1e300;
    for (auto _ : state) {
        const double startCpu = cpuSeconds();
        const int status = exportLabelled(r);
        bestCpu = std::min(bestCpu, cpuSeconds() - startCpu);
        if (status != 0) {
            state.SkipWithError("the export failed");
            return;
        }
    }
    state.counters["cpu_ms"] = bestCpu * 1e3;
}

std::string repeated(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text += unit;
    return text;
}

// A name of n letters: the alphabet over and over.
std::string longName(std::size_t n) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k) text += static_cast<char>('a' + k % 26);
    return text;
}

std::vector<std::string> numbered(const std::string& stem, int count) {
    std::vector<std::string> texts;
    for (int k = 1; k <= count; ++k) texts.push_back(stem + std::to_string(k));
    return texts;
}

const char* const kNameSets[] = {"none", "ascii", "long", "beyond_ascii", "zero_width", "forty"};

// range(0): the names: 0 none, 1 ASCII ("Lane 1" .., "Blot 1", "Region 1", a title of two
// lines), 2 the same with a 300-letter frame name, region name, title line and every
// fourth lane name, 3 names beyond ASCII ("β-actin", "10 µM", "37 °C ± 2"), 4 the ASCII
// names each with a zero-width space inside (they look ASCII but are not), 5 a 40-letter
// name in every place, for which the margins must widen.
void BM_ExportLabels(benchmark::State& state) {
    const int set = static_cast<int>(state.range(0));
    Names names;
    const std::string zw = "\xE2\x80\x8B";  // U+200B
    switch (set) {
        case 0: break;
        case 1:
            names.frame = "Blot 1";
            names.lanes = numbered("Lane ", 12);
            names.regions[0] = "Region 1";
            names.regions[1] = "Region 2";
            names.title = {"Western blot, 12 lanes", "anti-GAPDH 1:5000"};
            break;
        case 2:
            names.frame = longName(300);
            names.lanes = {longName(300), "Lane 2", "Lane 3", "Lane 4"};
            names.regions[0] = longName(300);
            names.regions[1] = "Region 2";
            names.title = {longName(300), "anti-GAPDH 1:5000"};
            break;
        case 3:
            names.frame = "Blot β";
            names.lanes = {"β-actin", "10 µM", "37 °C ± 2", "α-tubulin"};
            names.regions[0] = "Région 1";
            names.regions[1] = "β 2";
            names.title = {"β-actin at 37 °C ± 2", "10 µM, 5 µl"};
            break;
        case 4:
            names.frame = "Blot" + zw + " 1";
            names.lanes = numbered("Lane" + zw + " ", 12);
            names.regions[0] = "Region" + zw + " 1";
            names.regions[1] = "Region" + zw + " 2";
            names.title = {"Western" + zw + " blot, 12 lanes", "anti-GAPDH" + zw + " 1:5000"};
            break;
        case 5:
            names.frame = longName(40);
            names.lanes = {longName(40)};
            names.regions[0] = longName(40);
            names.regions[1] = longName(40);
            names.title = {longName(40)};
            break;
        default: state.SkipWithError("no such set of names"); return;
    }
    state.SetLabel(kNameSets[set]);
    runLabelled(state, names);
}
BENCHMARK(BM_ExportLabels)->DenseRange(0, 5)->ArgName("names")->Unit(benchmark::kMillisecond)->UseRealTime();

// A label of one "a" and range(0) combining acute accents (U+0301), all stacked on the one
// letter: range(1) 0 as the first lane's name, 1 as the title's first line; the other names
// as in the ASCII case. Its time should not grow faster than its length. 8,000 and 100,000
// marks (the longest, 200 KB) are measured only with ZUVEDO_BENCH_LONG_TEXT=1 in the
// environment (see main), once each: where a label's cost grows as its square they take
// tens of seconds and hours, too long for a run of every benchmark.
void BM_ExportCombiningMarks(benchmark::State& state) {
    const std::string mark = "\xCC\x81";  // U+0301
    const std::string label = "a" + repeated(mark, static_cast<std::size_t>(state.range(0)));
    Names names;
    names.frame = "Blot 1";
    names.lanes = numbered("Lane ", 12);
    names.regions[0] = "Region 1";
    names.regions[1] = "Region 2";
    names.title = {"Western blot, 12 lanes", "anti-GAPDH 1:5000"};
    if (state.range(1) == 0) {
        names.lanes[0] = label;
    } else {
        names.title[0] = label;
    }
    runLabelled(state, names);
}

void combiningMarkArgs(benchmark::internal::Benchmark* b) {
    for (const int place : {0, 1})
        for (const int marks : {500, 2000}) b->Args({marks, place});
    b->ArgNames({"marks", "place"});
}
BENCHMARK(BM_ExportCombiningMarks)->Apply(combiningMarkArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

void longCombiningMarkArgs(benchmark::internal::Benchmark* b) {
    for (const int place : {0, 1})
        for (const int marks : {8000, 100000}) b->Args({marks, place});
    b->ArgNames({"marks", "place"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--first-call") return firstCallChild(argv[2], argv[3]);
    const char* longText = std::getenv("ZUVEDO_BENCH_LONG_TEXT");
    if (longText && std::string(longText) == "1") {
        benchmark::RegisterBenchmark("BM_ExportCombiningMarks", BM_ExportCombiningMarks)
            ->Apply(longCombiningMarkArgs)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
