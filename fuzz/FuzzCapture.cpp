/*
 * Keeps one small synthetic two-channel capture in a temporary folder for fuzz runs and checks
 * that runs leave it, and the process's descriptors, as they found them. The process-wide Capture
 * lowers the decoder limits, writes the capture and keeps the bytes of ch0.tif and ch1.tif as the
 * reference; restore rolls the folder back to them, and unchanged compares against them. startRun
 * silences stdout once, restores the folder and records the descriptor count that checkDescriptors
 * compares with after each answer. splitInput cuts fuzz bytes into a variant and texts, and the
 * string helpers build fixed JSON requests over the 96 x 72 capture.
 */
#include "FuzzCapture.h"

#include "TestSupport.h"

#include "ImageFile.h"
#include "SyntheticCapture.h"
#include "ZuvedoExports.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zuvedofuzz {

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
    // A missing or unreadable file yields an empty string rather than an error, and that differs
    // from any non-empty reference.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    // Truncating means shorter content leaves no tail of old bytes behind; a failed write aborts
    // through fail.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path);
}

}  // namespace

Capture& Capture::instance() {
    static Capture capture;
    return capture;
}

Capture::Capture() {
    // A run decodes at most a few million pixels: what the limits let through is the
    // same code at any size, and a small bound keeps every run fast.
    imagefile::Limits small;
    // Limits are 1<<22 = 4,194,304 pixels and 1<<14 = 16,384 pixels per side.
    small.maxPixels = std::uint64_t(1) << 22;
    small.maxSide = std::uint64_t(1) << 14;
    imagefile::setLimits(small);

    char pattern[] = "/tmp/zuvedo-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern)) fail("cannot make a temporary folder");
    folder_ = pattern;
    testsupport::CapturePlan plan;
    plan.width = 96;
    plan.height = 72;
    plan.channels = {testsupport::Polarity::DarkOnLight, testsupport::Polarity::LightOnDark};
    plan.channelGain = {1.0, 0.5};
    plan.frames = testsupport::layoutMembranes(plan.width, plan.height, 1, 2, 2);
    plan.noise = 0.5;
    testsupport::writeCapture(testsupport::generateCapture(plan), folder_);
    // Removing truth.json leaves only the two channel files, and unchanged relies on that when it
    // compares the entry count with files_.size().
    fs::remove(file("truth.json"));
    for (const char* name : {"ch0.tif", "ch1.tif"}) files_.emplace_back(name, readFile(file(name)));
}

// The folder goes when the process ends normally; a crash leaves it for the finder.
Capture::~Capture() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// Deletes every entry whose name is not in files_, adds back the owner's read and write
// permission, and rewrites a channel only when its bytes differ. Errors collect in error and are
// otherwise ignored.
void Capture::restore() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        bool known = false;
        for (const auto& f : files_) known = known || entry.path().filename() == f.first;
        if (!known) fs::remove_all(entry.path(), error);
    }
    for (const auto& f : files_) {
        fs::permissions(file(f.first), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
        if (readFile(file(f.first)) != f.second) writeFile(file(f.first), f.second);
    }
}

void Capture::replaceChannel(const std::string& name, const std::string& bytes) {
    // The reference is updated first, so later restore and unchanged calls treat the new bytes as
    // original. A name not in files_ is written but not kept, and the next restore deletes it.
    for (auto& f : files_)
        if (f.first == name) f.second = bytes;
    writeFile(file(name), bytes);
}

bool Capture::unchanged() const {
    // An extra or missing entry changes the count. If the folder cannot be opened, the count stays
    // 0, which differs from the two channels and gives false.
    std::size_t entries = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        (void)entry;
        ++entries;
    }
    if (entries != files_.size()) return false;
    return channelsUnchanged();
}

bool Capture::channelsUnchanged() const {
    for (const auto& f : files_)
        if (readFile(file(f.first)) != f.second) return false;
    return true;
}

void quietOutput() {
    static bool done = false;
    if (done) return;
    done = true;
    // For looking at why an input fails: ZUVEDO_FUZZ_SHOW_OUTPUT=1 keeps the output.
    if (std::getenv("ZUVEDO_FUZZ_SHOW_OUTPUT")) return;
    // Flushing first sends any buffered text out before descriptor 1 is replaced. stderr is left
    // open, so messages from fail still show.
    std::fflush(stdout);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0) return;
    dup2(devnull, 1);
    close(devnull);
}

namespace {
// -1 until startRun sets it; checkDescriptors skips the comparison while it is negative.
int descriptorsAtStart = -1;
}  // namespace

void startRun() {
    quietOutput();
    Capture::instance().restore();
    // The count is taken after restore, whose file streams are closed by then.
    descriptorsAtStart = testsupport::openDescriptorCount();
}

void checkDescriptors() {
    const int now = testsupport::openDescriptorCount();
    if (descriptorsAtStart >= 0 && now > descriptorsAtStart)
        fail("open descriptors grew from " + std::to_string(descriptorsAtStart) + " to " + std::to_string(now));
}

void fail(const std::string& what) {
    std::fprintf(stderr, "zuvedo fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    // Aborting makes the run count as a crash, and the destructor does not run, so the folder
    // stays.
    std::abort();
}

Texts splitInput(const std::uint8_t* data, std::size_t size) {
    Texts texts;
    // Example: bytes {7,'a','b',0,'c'} give variant 7 and parts "ab" and "c"; {7,0} gives two
    // empty parts; {7} gives none.
    if (size == 0) return texts;
    texts.variant = data[0];
    std::string current;
    bool any = false;
    for (std::size_t k = 1; k < size; ++k) {
        any = true;
        if (data[k] == 0) {
            texts.parts.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[k]));
        }
    }
    if (any) texts.parts.push_back(current);
    return texts;
}

std::string imageParas() {
    std::string paras = R"({"ImageParas":[)";
    for (int c = 0; c < 2; ++c)
        paras += std::string(c ? "," : "") +
                 R"({"img_angle":0,"img_gamma":1,"brightness":0,"img_invert":false,"img_max":65535,"img_min":0,)"
                 R"("r":255,"g":255,"b":255,"img_flip_h":false,"img_flip_v":false,"saturation":false,)"
                 R"("backgroundInverted":false,"auto_contrast":false,"channelAppMode":"Chemi","digitalZoom":1,)"
                 R"("opticalZoom":1,"binning":3,"backgroundDetection":"white"})";
    return paras + "]}";
}

std::string analysisFrame(const std::string& more) {
    // more is inserted right after roiList inside analysisFrame, so it must be empty or begin with
    // a comma. All coordinates lie inside the 96 x 72 capture.
    return R"({"analysisFrame":{"x1":5,"y1":5,"x2":90,"y2":66,"x3":47,"y3":5,"x4":47,"y4":66,"uid":"F1",)"
           R"("sensitivity":[{"channel":0,"value":50}],"roiList":[{"lane":{"x1":28,"y1":8,"x2":28,"y2":62,)"
           R"("width":20,"update_flag":true,"uid":"L1"},"bands":[{"x1":18,"y1":20,"x2":38,"y2":26,"channel":0,)"
           R"("band_s_x":1,"band_s_y":1,"uid":"B1"}]}])" +
           more + "}}";
}

std::string tpnRequest() {
    return R"({"frameList":[{"analysisFrameRoi":{"x1":5,"x2":90,"y1":5,"y2":66},"uid":"F1","channel":1,)"
           R"("normalizeLanes":[{"uid":"L1","laneRoi":{"x1":28,"x2":28,"y1":8,"y2":62},"laneVolTop":{"y1":8},)"
           R"("laneVolBottom":{"y2":62}}]}]})";
}

std::string regionList() {
    return R"({"region_list":[{"circle_b":false,"channel":0,"uid":"R1","regionName":"A","regionRefName":"",)"
           R"("bg_color":"#FFFFFF","x1":20,"y1":20,"x2":36,"y2":30,"bg_corrected":false},{"circle_b":true,)"
           R"("channel":1,"uid":"R2","regionName":"B","regionRefName":"A","bg_color":"#000000","x":60,"y":40,)"
           R"("circle_radius":6,"bg_corrected":true}]})";
}

Outcomes& outcomes() {
    static Outcomes counted;
    return counted;
}

void checkAnswer(const char* exportName, char* answer) {
    // The error text is recognised by pointer identity and is not freed; any other non-null answer
    // is released with std::free. A failure counts as fine only if the capture folder is still
    // unchanged.
    const bool failed = answer == nullptr || answer == zuvedo_exports::errorText();
    ++(failed ? outcomes().failures : outcomes().results);
    if (!failed) std::free(answer);
    if (failed && !Capture::instance().unchanged())
        fail(std::string(exportName) + " failed and left the capture folder changed");
    checkDescriptors();
}

}  // namespace zuvedofuzz
