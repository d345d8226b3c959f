// Writes the pictures of a fixed set of picture exports on generated captures, and compares
// two such sets by their decoded pixels, so that a change to the export can show which
// pictures it changed and by how much.
//
//   export-pictures <folder>            every case's pictures into <folder>/<case>/
//   export-pictures --compare <a> <b>   per picture: identical, or the largest difference
//                                       and the number of differing samples; exit 1 when
//                                       any picture differs or is missing
#include "SyntheticCapture.h"
#include "TestSupport.h"
#include "zuvedo.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds one ImageParas object as text: a fixed set of default keys, then the keys of extra after
// a comma. The defaults come first, so a key named in extra appears a second time later in the
// same object. An empty extra adds no comma, so the object stays well formed.
std::string para(const std::string& extra) {
    return std::string(R"({"img_angle":0,"img_gamma":1,"brightness":0,"img_invert":false,"img_max":65535,)") +
           R"("img_min":0,"r":255,"g":0,"b":255,"img_flip_h":false,"img_flip_v":false,"saturation":false,)" +
           R"("backgroundInverted":false,"auto_contrast":false,"channelAppMode":"Chemi","digitalZoom":1,)" +
           R"("opticalZoom":1,"binning":3,"backgroundDetection":"black")" + (extra.empty() ? "" : "," + extra) +
           "}";
}

// Channel 0 takes first and every later channel takes others. For example, paras(3, A, B) gives
// [para(A),para(B),para(B)]. The comma is written before each entry except the first.
std::string paras(int channels, const std::string& first, const std::string& others) {
    std::string s = R"({"ImageParas":[)";
    for (int c = 0; c < channels; ++c) s += (c ? "," : "") + para(c == 0 ? first : others);
    return s + "]}";
}

// width and height pass through std::to_string(double), so 4 is written as 4.000000. format is 1
// unless a case names another.
std::string attributes(bool layers, int selection, int dpi, double width, double height, bool annotation,
                       bool markers, int format = 1) {
    // JSON needs the words true and false, which std::to_string of a bool would not give.
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return R"({"exportAttribute":{"exportLayers":)" + flag(layers) + R"(,"format":)" + std::to_string(format) +
           R"(,"channelSelection":)" + std::to_string(selection) + R"(,"dpi":)" + std::to_string(dpi) +
           R"(,"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
           R"(,"exportAnnotation":)" + flag(annotation) + R"(,"exportMarkers":)" + flag(markers) + "}}";
}

// One analysis frame F1 with three lanes. L1 holds band B1 on channel 0 and band B2 on channel 1,
// L2 holds one band on channel 0, and L3 holds none. L3 is also the lane named in the hidden-label
// list that writeAll passes.
const char* const kFrames =
    R"([{"analysisFrame":{"x1":30,"y1":20,"x2":330,"y2":260,"x3":180,"y3":20,"x4":180,"y4":262,"uid":"F1",)"
    R"("annotateText":"Gel 1","roiList":[)"
    R"({"lane":{"x1":70,"y1":20,"x2":70,"y2":260,"width":30,"uid":"L1","annotateText":"Lane 1"},"bands":[)"
    R"({"x1":55,"y1":60,"x2":85,"y2":72,"channel":0,"band_s_x":1,"uid":"B1"},)"
    R"({"x1":55,"y1":150,"x2":85,"y2":160,"channel":1,"band_s_x":1,"uid":"B2"}]},)"
    R"({"lane":{"x1":140,"y1":20,"x2":142,"y2":260,"width":30,"uid":"L2","annotateText":"Lane 2"},"bands":[)"
    R"({"x1":125,"y1":90,"x2":155,"y2":100,"channel":0,"band_s_x":1,"uid":"B3"}]},)"
    R"({"lane":{"x1":210,"y1":20,"x2":210,"y2":260,"width":30,"uid":"L3","annotateText":"Lane 3"},"bands":[]}]}}])";
// One circle on channel 1 and one rectangle on channel 0. The rectangle reaches (380, 280), inside
// the 400 by 300 capture.
const char* const kRegions =
    R"({"region_list":[{"circle_b":true,"channel":1,"uid":"R1","regionName":"A","x":300,"y":60,"circle_radius":20},)"
    R"({"circle_b":false,"channel":0,"uid":"R2","regionName":"B","x1":250,"y1":200,"x2":380,"y2":280}]})";
// Channel 0 gets five annotations: a two-line text, a text turned by 30 degrees, a shape, an arrow
// whose roi has y2 above y1, and a line that starts at x -20, left of the picture. Channel 1 gets
// one text turned by -45 degrees. Only cases with annotations set receive this text.
const char* const kAnnotations =
    R"({"annotationAttribute":[{"channel":0,"Annotation":[)"
    R"({"roi":{"x1":20,"y1":10,"x2":160,"y2":60},"angle":0,"type":"text","textColor":"#2C82C9",)"
    R"("fillColor":"#FFFF00","exportTextSize":18,"text":["Sample A","second line"]},)"
    R"({"roi":{"x1":200,"y1":120,"x2":300,"y2":150},"angle":30,"type":"text","textColor":"#000000",)"
    R"("fillColor":"#E9EBEC","exportTextSize":14,"text":["turned"]},)"
    R"({"roi":{"x1":250,"y1":20,"x2":330,"y2":60},"angle":0,"type":"shape","textColor":"#FF5000",)"
    R"("fillColor":"#E9EBEC","exportTextSize":14},)"
    R"({"roi":{"x1":200,"y1":280,"x2":260,"y2":230},"angle":0,"type":"arrow","textColor":"#9933FF",)"
    R"("fillColor":"#E9EBEC","exportTextSize":14},)"
    R"({"roi":{"x1":-20,"y1":290,"x2":120,"y2":290},"angle":0,"type":"line","textColor":"#009600",)"
    R"("fillColor":"#E9EBEC","exportTextSize":14}]},)"
    R"({"channel":1,"Annotation":[{"roi":{"x1":40,"y1":200,"x2":200,"y2":240},"angle":-45,"type":"text",)"
    R"("textColor":"#E408B5","fillColor":"#ADFF2F","exportTextSize":24,"text":["Channel two"]}]}]})";
// Lane L1 of kFrames is the referanceLane and L2 the one lane normalised to it; no lane is
// excluded. The uids must match those in kFrames.
const char* const kTpn =
    R"([{"uid":"T1","channel":0,"referanceLane":{"uid":"L1","laneVolTop":{"x1":60,"x2":80,"y1":30,"y2":30},)"
    R"("laneVolBottom":{"x1":60,"x2":80,"y1":250,"y2":250}},"normalizeLanes":[{"uid":"L2","laneVolTop":)"
    R"({"x1":130,"x2":150,"y1":30,"y2":30},"laneVolBottom":{"x1":130,"x2":150,"y1":250,"y2":250}}],)"
    R"("excludedLanes":[]}])";
// Molecular-weight values for bands B1 (250) and B2 (37.5) of frame F1, tied to kFrames by those
// uids.
const char* const kMarkers =
    R"({"mwMarkerFrame":[{"frameId":"F1","mwMarkerLane":[{"mwMarkerBand":[{"bandId":"B1","mwMarkerWt":250},)"
    R"({"bandId":"B2","mwMarkerWt":37.5}]}]}]})";

// One export run. Its name becomes a folder under the output folder.
struct Case {
    std::string name;
    // How many channels of the shared capture the case keeps, counted from channel 0; paras should
    // hold as many entries.
    int channels;
    std::string mode;
    std::string attributes;
    std::string paras;
    std::string overlay;
    // Chooses kAnnotations over an empty annotationAttribute list.
    bool annotations;
    int backgroundCorrection;
};

// Both pictures sets being compared must come from the same list, because compare matches pictures
// by case folder and file name. The layers-2ch-72dpi case passes "" for channel 1, which leaves
// that channel with the bare defaults of para.
std::vector<Case> cases() {
    const std::string grey = R"("b":999,"backgroundDetection":"white")";
    const std::string everything = R"("saturation":true,"auto_contrast":true)";
    return {
        {"grey-1ch-100dpi", 1, "Chemi", attributes(false, 0, 100, 4, 4, false, false), paras(1, grey, grey),
         R"({"overlayList":[0]})", false, 0},
        {"chemi-2ch-300dpi", 2, "Chemi", attributes(false, 1, 300, 12, 9, false, false),
         paras(2, everything, everything), R"({"overlayList":[0,1]})", false, 0},
        {"chemi-2ch-600dpi-tif", 2, "Chemi", attributes(false, 3, 600, 6, 9, false, false, 3),
         paras(2, R"("img_angle":7.5,"img_flip_h":true)", R"("img_flip_v":true,"img_gamma":0.7)"),
         R"({"overlayList":[1,0]})", false, 0},
        {"fluo-3ch-150dpi", 3, "Fluo", attributes(false, 1, 150, 10, 10, false, false),
         paras(3, R"("r":0,"g":0,"b":0)", R"("r":0,"g":255,"b":0,"saturation":true)"), R"({"overlayList":[0,1,2]})",
         false, 1},
        {"vis-1ch-shrunk", 1, "Vis", attributes(false, 1, 50, 5, 5, false, false), paras(1, grey, grey),
         R"({"overlayList":[0]})", false, 0},
        {"layers-2ch-300dpi", 2, "Chemi", attributes(true, 1, 300, 12, 9, true, true),
         paras(2, everything, R"("backgroundDetection":"white","r":0,"g":0,"b":255)"), R"({"overlayList":[0,1]})",
         true, 0},
        {"layers-2ch-72dpi", 2, "Chemi", attributes(true, 1, 72, 8, 8, true, true), paras(2, grey, ""),
         R"({"overlayList":[0,1]})", true, 0},
        {"markers-only-1ch", 1, "Chemi", attributes(false, 0, 200, 9, 9, false, true), paras(1, grey, grey),
         R"({"overlayList":[0]})", false, 0},
        {"layers-turned-600dpi", 2, "Universal", attributes(true, 3, 600, 9, 12, true, false, 2),
         paras(2, R"("img_angle":-12)", R"("channelType":3)"), R"({"overlayList":[0,1]})", true, 1},
    };
}

// One capture is generated once: 400 by 300 pixels, with one membrane of 3 lanes and 2 bands each.
// It has three channels, the first dark on light, with gains 1, 0.5 and 0.8. Each case then runs
// on its own copy in a fresh temporary folder.
int writeAll(const std::string& folder) {
    testsupport::CapturePlan plan;
    plan.width = 400;
    plan.height = 300;
    plan.frames = testsupport::layoutMembranes(400, 300, 1, 3, 2);
    plan.channels = {testsupport::Polarity::DarkOnLight, testsupport::Polarity::LightOnDark,
                     testsupport::Polarity::LightOnDark};
    plan.channelGain = {1.0, 0.5, 0.8};
    const testsupport::Capture capture = testsupport::generateCapture(plan);
    int failures = 0;
    for (const Case& c : cases()) {
        testsupport::TempDir dir;
        // Copying, then shrinking, keeps the first c.channels channels. A 1-channel case therefore
        // exports only the dark-on-light channel 0.
        testsupport::Capture part = capture;
        part.channels.resize(static_cast<std::size_t>(c.channels));
        testsupport::writeCapture(part, dir.path());
        int status = 0;
        {
            // The braces end quiet before the printf below, so the case's report line is written
            // outside its scope.
            testsupport::QuietStdout quiet;
            // Every case shares the frames, regions, TPN, markers, the hidden-label list ["L3"]
            // and the OS name. Only the mode, attributes, image parameters, overlay, annotations
            // and background-correction integer change from case to case.
            status = convertAndExportImage(dir.path().c_str(), kFrames, kRegions, c.mode.c_str(), nullptr,
                                           c.attributes.c_str(), c.paras.c_str(), c.overlay.c_str(),
                                           c.annotations ? kAnnotations : R"({"annotationAttribute":[]})",
                                           c.backgroundCorrection, kTpn, kMarkers, R"(["L3"])", "Darwin");
        }
        // The name and status are printed for every case, whether it failed or not.
        std::printf("%-24s %d\n", c.name.c_str(), status);
        // A failed case writes no folder but the loop goes on, so the other cases are still
        // exported.
        if (status != 0) {
            ++failures;
            continue;
        }
        const fs::path target = fs::path(folder) / c.name;
        fs::create_directories(target);
        // Files are copied flat from the library's output folder. overwrite_existing lets a second
        // run into the same folder replace the earlier pictures.
        for (const auto& e : fs::directory_iterator(dir.path() + "/output"))
            fs::copy_file(e.path(), target / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    // Exits 1 when any case failed, even though the other pictures were written.
    return failures == 0 ? 0 : 1;
}

// Walks every regular file under a and looks up the same relative path under b. A file that exists
// only under b is never visited or reported. IMREAD_UNCHANGED keeps bit depth and channel count,
// so a 16-bit picture against an 8-bit one counts as of another type.
int compare(const std::string& a, const std::string& b) {
    int differing = 0;
    for (const auto& e : fs::recursive_directory_iterator(a)) {
        if (!e.is_regular_file()) continue;
        const fs::path relative = fs::relative(e.path(), a);
        const cv::Mat x = cv::imread(e.path().string(), cv::IMREAD_UNCHANGED);
        const cv::Mat y = cv::imread((fs::path(b) / relative).string(), cv::IMREAD_UNCHANGED);
        // A file that cannot be decoded on either side also lands here, because imread then
        // returns an empty matrix.
        if (y.empty() || x.size() != y.size() || x.type() != y.type()) {
            std::printf("%-44s missing or of another size\n", relative.string().c_str());
            ++differing;
            continue;
        }
        cv::Mat d;
        cv::absdiff(x, y, d);
        double most = 0;
        // reshape(1) views all channels as one, since minMaxLoc and countNonZero want a single
        // channel. For example, one pixel differing by 3 in one channel and by 5 in another gives
        // 2 samples, by 5 at most.
        cv::minMaxLoc(d.reshape(1), nullptr, &most);
        const int samples = cv::countNonZero(d.reshape(1));
        if (samples == 0) {
            std::printf("%-44s identical\n", relative.string().c_str());
        } else {
            std::printf("%-44s %d samples differ, by %.0f at most\n", relative.string().c_str(), samples, most);
            ++differing;
        }
    }
    // Exits 1 when any picture differed, was missing or could not be compared.
    return differing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A folder name never starts with a dash here: "--help" and its like ask for the usage.
    if (argc == 2 && argv[1][0] != '-') return writeAll(argv[1]);
    if (argc == 4 && std::string(argv[1]) == "--compare") return compare(argv[2], argv[3]);
    // Any other argument count or form ends with the usage text and exit 2.
    std::fprintf(stderr, "usage: export-pictures <folder> | export-pictures --compare <a> <b>\n");
    return 2;
}
