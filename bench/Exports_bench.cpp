// The exported JSON functions on generated LZW captures as a host calls them, each beside
// the time it takes just to read and decode the same channel files (counters x_read: the
// export's mean wall time over that, x_read_cpu: the same in processor time); the peak
// resident memory one automatic analysis adds (counter peak_x_raw: over the raw capture,
// 2 bytes x pixels x channels, in a process that has analysed a capture before;
// first_x_raw: as the process's first call; first_1t_x_raw: the first call with OpenCV
// held to one thread); how the processor time grows with the pixels
// and with the lanes (counter exponent); TPN with 10 000 lanes (counter cpu_s beside the
// wall time).
//
// Every call runs on a fresh copy of the capture folder, as a host's first call on a new
// capture does: the analyses may rewrite channel files, and a rewritten file reads
// differently. Copying is not timed.

#include "ExportsBaseline.h"
#include "OpenCvCompat.h"
#include "BenchSupport.h"
#include "MemoryLimitedChild.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"
#include "zuvedo.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of the whole process (every thread): on a busy machine the wall clock
// also counts the time others had the processors, this does not.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Scene {
    baseline::BaselineCase c;
    baseline::Requests requests;
    std::unique_ptr<testsupport::TempDir> dir;  // the capture as written, never analysed
    double rawBytes = 0.0;
};

// A capture of membranes with the given lanes and bands per lane, two channels (Chemi:
// marker picture and signal) or one (UV), written as LZW TIFF as instruments write it.
const Scene& scene(int channels, int width, int height, int lanes, int bands) {
    static std::map<std::tuple<int, int, int, int, int>, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& slot = scenes[std::make_tuple(channels, width, height, lanes, bands)];
    if (slot) return *slot;
    slot = std::make_unique<Scene>();
    Scene& s = *slot;
    testsupport::CapturePlan& p = s.c.plan;
    p.width = width;
    p.height = height;
    p.channels.clear();
    p.channelGain.clear();
    for (int k = 0; k < channels; ++k) {
        p.channels.push_back(k == 0 && channels > 1 ? testsupport::Polarity::DarkOnLight
                                                    : testsupport::Polarity::LightOnDark);
        p.channelGain.push_back(k == 0 ? 1.0 : 1.0 / k);
    }
    p.frames = testsupport::layoutMembranes(width, height, 1, lanes, bands);
    p.noise = 1.0;
    s.c.name = "bench";
    s.c.mode = channels > 1 ? "Chemi" : "UV";
    s.c.channelText = s.c.mode;
    s.c.lzw = true;
    const testsupport::Capture capture = testsupport::generateCapture(p);
    s.requests = baseline::requestsFor(s.c, capture);
    s.dir = std::make_unique<testsupport::TempDir>();
    baseline::writeCaseCapture(s.c, s.dir->path());
    s.rawBytes = 2.0 * width * height * channels;
    return s;
}

// A working copy of a scene's capture; gone with the object.
class WorkingCopy {
public:
    explicit WorkingCopy(const Scene& s) {
        for (const auto& e : fs::directory_iterator(s.dir->path()))
            fs::copy_file(e.path(), fs::path(dir_.path()) / e.path().filename());
    }
    const std::string& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

enum class Export { Auto, Custom, Update, Analysis, Region, Tpn, RollingBall };

const char* exportName(Export e) {
    switch (e) {
        case Export::Auto: return "getAutoAnalysisFrameDetection";
        case Export::Custom: return "getCustomAnalysisFrame";
        case Export::Update: return "getUpdateBandDetection";
        case Export::Analysis: return "getBandLaneAnalysis";
        case Export::Region: return "getRegionAnalysis";
        case Export::Tpn: return "getTPNAnalysisData";
        case Export::RollingBall: return "getRollingBallOnAnalysedData";
    }
    return "";
}

// One call; false when the library did not answer with a result.
bool callExport(Export e, const Scene& s, const std::string& dir) {
    const baseline::Requests& r = s.requests;
    const char* d = dir.c_str();
    const char* m = s.c.mode.c_str();
    const char* p = r.imageParas.c_str();
    char* answer = nullptr;
    switch (e) {
        case Export::Auto: answer = getAutoAnalysisFrameDetection(d, m, "", p); break;
        case Export::Custom: answer = getCustomAnalysisFrame(d, r.customFrame.c_str(), m, "", p); break;
        case Export::Update: answer = getUpdateBandDetection(d, r.updateFrame.c_str(), m, "", p); break;
        case Export::Analysis: answer = getBandLaneAnalysis(d, r.analysedFrame.c_str(), m, "", p); break;
        case Export::Region:
            answer = getRegionAnalysis(d, r.regions.c_str(), m, "", p, r.backgroundRect.c_str());
            break;
        case Export::Tpn: answer = getTPNAnalysisData(d, r.tpnAnalysis.c_str(), m, r.tpnFrames.c_str(), p); break;
        case Export::RollingBall: answer = getRollingBallOnAnalysedData(d, r.rollingBallFrame.c_str(), m, "", p); break;
    }
    const bool ok = answer && std::strcmp(answer, "error") != 0;
    if (ok) std::free(answer);
    return ok;
}

// Reading and decoding every channel file of the capture as a host would, the best of
// five in wall and in processor time; the files are in the page cache like those of the
// exports.
struct Seconds {
    double wall = 0.0, cpu = 0.0;
};
Seconds readSeconds(const Scene& s) {
    Seconds best{1e300, 1e300};
    for (int k = 0; k < 5; ++k) {
        const Clock::time_point start = Clock::now();
        const double cpu = cpuSeconds();
        for (std::size_t c = 0; c < s.c.plan.channels.size(); ++c) {
            const cv::Mat m = cv::imread(s.dir->path() + "/ch" + std::to_string(c) + ".tif", cvcompat::LOAD_ANYDEPTH);
            benchmark::DoNotOptimize(m.data);
        }
        best.cpu = std::min(best.cpu, cpuSeconds() - cpu);
        best.wall = std::min(best.wall, secondsSince(start));
    }
    return best;
}

// The mean time of one call of e on fresh copies, over the benchmark's iterations.
void runTimed(benchmark::State& state, Export e, const Scene& s, Seconds& total, int& calls) {
    for (auto _ : state) {
        state.PauseTiming();
        WorkingCopy copy(s);
        state.ResumeTiming();
        bool ok = false;
        const Clock::time_point start = Clock::now();
        const double cpu = cpuSeconds();
        {
            testsupport::QuietStdout quiet;
            ok = callExport(e, s, copy.path());
        }
        total.cpu += cpuSeconds() - cpu;
        total.wall += secondsSince(start);
        ++calls;
        if (!ok) {
            state.SkipWithError("the export did not answer with a result");
            break;
        }
    }
}

void BM_Export(benchmark::State& state) {
    const Export e = static_cast<Export>(state.range(0));
    const Scene& s = scene(static_cast<int>(state.range(1)), 2000, 1500, 12, 4);
    const Seconds read = readSeconds(s);
    Seconds total;
    int calls = 0;
    runTimed(state, e, s, total, calls);
    if (calls == 0) return;
    state.SetLabel(exportName(e));
    state.counters["read_ms"] = read.wall * 1e3;
    state.counters["x_read"] = total.wall / calls / read.wall;
    state.counters["x_read_cpu"] = total.cpu / calls / read.cpu;
}

void exportArgs(benchmark::internal::Benchmark* b) {
    for (const int channels : {2, 1})
        for (int e = 0; e <= static_cast<int>(Export::RollingBall); ++e) b->Args({e, channels});
    b->ArgNames({"export", "channels"});
}
BENCHMARK(BM_Export)->Apply(exportArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same in one thread (cv::setNumThreads(1)): an export that spreads over OpenCV's
// threads is charged their waiting too, so its own work shows in x_read_cpu only here.
void BM_ExportOneThread(benchmark::State& state) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(1);
    BM_Export(state);
    cv::setNumThreads(saved);
}
BENCHMARK(BM_ExportOneThread)->Apply(exportArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Reading and decoding the two channel files alone, for reference.
void BM_ReadChannels(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)), 2000, 1500, 12, 4);
    for (auto _ : state) {
        for (std::size_t c = 0; c < s.c.plan.channels.size(); ++c) {
            const cv::Mat m = cv::imread(s.dir->path() + "/ch" + std::to_string(c) + ".tif", cvcompat::LOAD_ANYDEPTH);
            benchmark::DoNotOptimize(m.data);
        }
    }
}
BENCHMARK(BM_ReadChannels)->Arg(2)->Arg(1)->ArgName("channels")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- peak memory ----
// Measured in a child process of its own (this program started again), so that neither
// the heap this process has built up nor its captures hide or inflate the growth.

using testsupport::limitedchild::statusKiB;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a request text where the child reads it.
void writeRequests(const Scene& s, const testsupport::TempDir& requests) {
    std::ofstream(requests.file("paras.json")) << s.requests.imageParas;
    std::ofstream(requests.file("mode.txt")) << s.c.mode;
}

// One automatic analysis of a folder with the requests a folder holds; false when it
// does not answer with a result.
bool autoAnalysis(const std::string& folder, const std::string& requests) {
    const std::string paras = readText(requests + "/paras.json");
    const std::string mode = readText(requests + "/mode.txt");
    char* answer = nullptr;
    {
        testsupport::QuietStdout quiet;
        answer = getAutoAnalysisFrameDetection(folder.c_str(), mode.c_str(), "", paras.c_str());
    }
    const bool ok = answer && std::strcmp(answer, "error") != 0;
    if (ok) std::free(answer);
    return ok;
}

// The child: exports --memory-child <threads> <folder> <requests folder> [<warm-up folder>
// <its requests>], threads 0 for OpenCV's default; prints the growth of the peak resident
// set over the resident set before the measured call, in bytes. With a warm-up capture the
// child first analyses that one, as a host has done before its next capture: the code
// pages and the codec tables a process reads in once (OpenCV's image codecs register every
// reader they link on first use, ≈15 MiB resident on this machine's build whatever the
// picture's size) then count before the measured call, not in it.
int memoryChild(int threads, const std::string& folder, const std::string& requests,
                const std::string& warmFolder, const std::string& warmRequests) {
    if (threads > 0) cv::setNumThreads(threads);
    if (!warmFolder.empty() && !autoAnalysis(warmFolder, warmRequests)) return 1;
    {
        // The peak so far is the start-up's; count from here.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = statusKiB("VmRSS");
    const bool ok = autoAnalysis(folder, requests);
    const long peak = statusKiB("VmHWM");
    if (!ok || before < 0 || peak < 0) return 1;
    std::printf("%ld\n", (peak - before) * 1024L);
    return 0;
}

// Runs the child on a fresh copy, after a warm-up analysis of another capture when one is
// given; the growth in bytes, or -1.
double childPeakGrowth(const Scene& s, const Scene* warm, int threads = 0) {
    WorkingCopy copy(s);
    testsupport::TempDir requests;
    writeRequests(s, requests);
    std::unique_ptr<WorkingCopy> warmCopy;
    testsupport::TempDir warmRequests;
    std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --memory-child " +
                          std::to_string(threads) + " '" + copy.path() + "' '" + requests.path() + "'";
    if (warm) {
        warmCopy = std::make_unique<WorkingCopy>(*warm);
        writeRequests(*warm, warmRequests);
        command += " '" + warmCopy->path() + "' '" + warmRequests.path() + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1.0;
    char line[64] = {0};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    if (!got || status != 0) return -1.0;
    return std::strtod(line, nullptr);
}

// peak_x_raw: the automatic analysis of a capture in a process that has analysed another
// (a small one) before; first_x_raw: the same capture as the process's very first call;
// first_1t_x_raw: that first call with OpenCV held to one thread. A first call also pays
// what a process sets up once and keeps: the image codecs' registration (see memoryChild)
// and, under the C library's allocator, a heap of its own for every OpenCV worker thread
// that allocates (a few hundred KiB each on this machine's build), which later calls reuse.
void BM_AutoPeakMemory(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const Scene& s = scene(channels, 2000, 1500, 12, 4);
    const Scene& small = scene(channels, 400, 300, 6, 4);
    double growth = 0.0;
    double first = 0.0;
    double firstOneThread = 0.0;
    for (auto _ : state) {
        growth = childPeakGrowth(s, &small);
        first = childPeakGrowth(s, nullptr);
        firstOneThread = childPeakGrowth(s, nullptr, 1);
        if (growth < 0.0 || first < 0.0 || firstOneThread < 0.0) {
            state.SkipWithError("the measuring child failed");
            return;
        }
    }
    state.counters["peak_MB"] = growth / 1e6;
    state.counters["raw_MB"] = s.rawBytes / 1e6;
    state.counters["peak_x_raw"] = growth / s.rawBytes;
    state.counters["first_MB"] = first / 1e6;
    state.counters["first_x_raw"] = first / s.rawBytes;
    state.counters["first_1t_x_raw"] = firstOneThread / s.rawBytes;
}
BENCHMARK(BM_AutoPeakMemory)->Arg(2)->Arg(1)->ArgName("channels")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- growth with pixels and lanes ----

using benchsupport::growthExponent;

// The best of three calls on fresh copies, in processor time (see cpuSeconds).
double bestCall(Export e, const Scene& s) {
    double best = 1e300;
    for (int k = 0; k < 3; ++k) {
        WorkingCopy copy(s);
        const double start = cpuSeconds();
        testsupport::QuietStdout quiet;
        if (!callExport(e, s, copy.path())) return -1.0;
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

// 1x, 2x and 4x the pixels of 1000 x 750 (two channels, 12 lanes of 4 bands).
void BM_PixelScaling(benchmark::State& state) {
    const Export e = static_cast<Export>(state.range(0));
    const int sizes[3][2] = {{1000, 750}, {1414, 1061}, {2000, 1500}};
    std::vector<double> pixels, times;
    for (auto _ : state) {
        pixels.clear();
        times.clear();
        for (const auto& wh : sizes) {
            const Scene& s = scene(2, wh[0], wh[1], 12, 4);
            const double t = bestCall(e, s);
            if (t < 0) {
                state.SkipWithError("the export did not answer with a result");
                return;
            }
            pixels.push_back(static_cast<double>(wh[0]) * wh[1]);
            times.push_back(t);
        }
    }
    state.SetLabel(exportName(e));
    state.counters["ms_1x"] = times[0] * 1e3;
    state.counters["ms_2x"] = times[1] * 1e3;
    state.counters["ms_4x"] = times[2] * 1e3;
    state.counters["exponent"] = growthExponent(pixels, times);
}
BENCHMARK(BM_PixelScaling)
    ->Arg(static_cast<int>(Export::Auto))
    ->Arg(static_cast<int>(Export::Analysis))
    ->Arg(static_cast<int>(Export::RollingBall))
    ->ArgName("export")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// 12, 24 and 48 lanes of 4 bands on a two-channel 2000 x 1500 capture.
void BM_LaneScaling(benchmark::State& state) {
    const Export e = static_cast<Export>(state.range(0));
    std::vector<double> lanes, times;
    for (auto _ : state) {
        lanes.clear();
        times.clear();
        for (const int n : {12, 24, 48}) {
            const double t = bestCall(e, scene(2, 2000, 1500, n, 4));
            if (t < 0) {
                state.SkipWithError("the export did not answer with a result");
                return;
            }
            lanes.push_back(n);
            times.push_back(t);
        }
    }
    state.SetLabel(exportName(e));
    state.counters["ms_12"] = times[0] * 1e3;
    state.counters["ms_24"] = times[1] * 1e3;
    state.counters["ms_48"] = times[2] * 1e3;
    state.counters["exponent"] = growthExponent(lanes, times);
}
BENCHMARK(BM_LaneScaling)
    ->Arg(static_cast<int>(Export::Auto))
    ->Arg(static_cast<int>(Export::Analysis))
    ->Arg(static_cast<int>(Export::RollingBall))
    ->ArgName("export")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// ---- TPN with many lanes ----

// n lanes side by side on one line across the membrane of the two-channel capture, no
// two with the same line, all normalised over the membrane's rows.
void BM_TpnManyLanes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Scene& s = scene(2, 2000, 1500, 12, 4);
    const testsupport::FramePlan& f = s.c.plan.frames.at(0);
    const int x1 = f.x, y1 = f.y, x2 = f.x + f.width - 1, y2 = f.y + f.height - 1;
    auto corners = [](int a, int b, int c, int d) {
        return "\"x1\":" + std::to_string(a) + ",\"y1\":" + std::to_string(b) + ",\"x2\":" + std::to_string(c) +
               ",\"y2\":" + std::to_string(d);
    };
    std::string lanes, normalise;
    for (int i = 0; i < n; ++i) {
        const int x = x1 + 4 + static_cast<int>((static_cast<long long>(i) * (f.width - 8)) / n);
        const int lift = i % 7;  // lanes at the same column differ in their ends
        const std::string line = corners(x, y1 + lift, x, y2 - lift);
        lanes += (i ? "," : "") + std::string("{\"lane\":{") + line + ",\"width\":6,\"uid\":\"L" + std::to_string(i) +
                 "\"},\"bands\":[]}";
        normalise += (i ? "," : "") + std::string("{\"uid\":\"N") + std::to_string(i) + "\",\"laneRoi\":{" + line +
                     "},\"laneVolTop\":{\"y1\":" + std::to_string(y1) + "},\"laneVolBottom\":{\"y2\":" +
                     std::to_string(y2) + "}}";
    }
    const std::string analysis = "[{\"analysisFrame\":{" + corners(x1, y1, x2, y2) +
                                 ",\"uid\":\"F\",\"roiList\":[" + lanes + "]}}]";
    const std::string tpn = "{\"frameList\":[{\"analysisFrameRoi\":{" + corners(x1, y1, x2, y2) +
                            "},\"uid\":\"T\",\"channel\":1,\"normalizeLanes\":[" + normalise + "]}]}";
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        WorkingCopy copy(s);
        state.ResumeTiming();
        char* answer = nullptr;
        const double start = cpuSeconds();
        {
            testsupport::QuietStdout quiet;
            answer = getTPNAnalysisData(copy.path().c_str(), analysis.c_str(), s.c.mode.c_str(), tpn.c_str(),
                                        s.requests.imageParas.c_str());
        }
        cpu += cpuSeconds() - start;
        const bool ok = answer && std::strcmp(answer, "error") != 0;
        if (ok) std::free(answer);
        if (!ok) {
            state.SkipWithError("TPN did not answer with a result");
            return;
        }
    }
    state.counters["lanes"] = n;
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TpnManyLanes)->Arg(1000)->Arg(10000)->ArgName("lanes")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The peak-memory child is this program started again with --memory-child.
int main(int argc, char** argv) {
    if ((argc == 5 || argc == 7) && std::string(argv[1]) == "--memory-child")
        return memoryChild(std::atoi(argv[2]), argv[3], argv[4], argc == 7 ? argv[5] : "", argc == 7 ? argv[6] : "");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
