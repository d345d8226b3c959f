// The picture export as a host calls it: request texts in, pictures in the capture's
// "output" folder and a status out.
#include "ExportDrawingFixtures.h"
#include "ExportRequests.h"
#include "ImageExport.h"
#include "MemoryLimitedChild.h"
#include "ZuvedoExports.h"

#include "PixelFixtures.h"
#include "ScopedState.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::StdoutCapture;

namespace {

// Asks for every layer, annotations and markers at 300 dpi in a 12 x 9 cm box. Format 1 writes PNG
// files, so the pictures are ch0.png, ch1.png and overlay.png, and the box comes to 1417 x 1062 px
// once its sides are cut to whole pixels.
const char* const kAttributes =
    R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":300,"width":12,"height":9,)"
    R"("exportAnnotation":true,"exportMarkers":true}})";
// Annotations are switched off here. The tests use this to show that the annotation text and the
// hidden-label text are then not read at all, so they may be broken or null.
const char* const kAttributesNoAnnotation =
    R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":100,"width":6,"height":6,)"
    R"("exportAnnotation":false,"exportMarkers":true}})";
// One text annotation on channel 0, written in #E408B5. The later label tests look for that exact
// colour, so a change here must be made there as well.
const char* const kAnnotations =
    R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":20,"y1":10,"x2":120,"y2":40},"angle":0,)"
    R"("type":"text","textColor":"#E408B5","fillColor":"#E9EBEC","exportTextSize":16,"text":["Sample A"]}]}]})";
// Hides the label L2. The only lane in kFrames is L1, so the hidden list parses but hides nothing
// that is drawn.
const char* const kHidden = R"(["L2"])";
// Channels 0 and 1 are overlaid, and that is what makes the third file, overlay.png, next to the
// two channel pictures.
const char* const kOverlay = R"({"overlayList":[0,1]})";
// The key "referanceLane" is spelled as the export reads it. Lane L1 and its top and bottom boxes
// refer to the one lane of kFrames.
const char* const kTpn =
    R"([{"uid":"T1","channel":1,"referanceLane":{"uid":"L1","laneVolTop":{"x1":15,"x2":25,"y1":8,"y2":8},)"
    R"("laneVolBottom":{"x1":15,"x2":25,"y1":40,"y2":40}},"normalizeLanes":[],"excludedLanes":[]}])";
// The band ids B1 and B2 and the frame id F1 match those in kFrames. A weight only has a band to
// stand at if these ids agree.
const char* const kMarkers =
    R"({"mwMarkerFrame":[{"frameId":"F1","mwMarkerLane":[{"mwMarkerBand":[{"bandId":"B1","mwMarkerWt":250},)"
    R"({"bandId":"B2","mwMarkerWt":37.5}]}]}]})";
// One frame F1 holding one lane L1 with two bands on channel 0. Its uids are the ones that kTpn,
// kMarkers and kHidden refer to.
const char* const kFrames =
    R"([{"analysisFrame":{"x1":10,"y1":5,"x2":150,"y2":110,"x3":80,"y3":5,"x4":80,"y4":110,"uid":"F1",)"
    R"("roiList":[{"lane":{"x1":20,"y1":5,"x2":20,"y2":110,"width":12,"uid":"L1","annotateText":"1"},"bands":[)"
    R"({"x1":14,"y1":30,"x2":26,"y2":38,"channel":0,"band_s_x":1,"uid":"B1"},)"
    R"({"x1":14,"y1":70,"x2":26,"y2":78,"channel":0,"band_s_x":1,"uid":"B2"}]}]}}])";
// A single circle region on channel 1, given by its centre (100, 60) and radius 9.
const char* const kRegions =
    R"({"region_list":[{"circle_b":true,"channel":1,"uid":"R1","regionName":"A","x":100,"y":60,"circle_radius":9}]})";
// An unclosed brace, which no JSON reader accepts. Each parse-failure case puts it in place of
// exactly one request text.
const char* const kBroken = "{";

// One export call with every text named, so that a case changes just the one it is about.
struct Call {
    // The capture folder. It stays empty unless Capture::call or a test fills it in.
    std::string url;
    const char* frames = kFrames;
    const char* regions = kRegions;
    const char* mode = "Chemi";
    const char* attributes = kAttributes;
    // Parameters for two channels, to match the two-channel capture that Capture writes. A
    // different count makes the export fail with code -4.
    std::string paras = exporttest::imageParas(2);
    const char* overlay = kOverlay;
    const char* annotations = kAnnotations;
    int backgroundCorrection = 1;
    const char* tpn = kTpn;
    const char* markers = kMarkers;
    const char* hidden = kHidden;
    const char* os = "Darwin";
    // A std::string cannot hold null, so this flag and nullUrl make run pass nullptr in place of
    // the string.
    bool nullParas = false;
    bool nullUrl = false;

    // Calls the export with every text in its place and nullptr as the fifth argument. It returns
    // the export's own answer, which is 0 or -1 in these tests.
    int run() const {
        return convertAndExportImage(nullUrl ? nullptr : url.c_str(), frames, regions, mode, nullptr, attributes,
                                     nullParas ? nullptr : paras.c_str(), overlay, annotations, backgroundCorrection,
                                     tpn, markers, hidden, os);
    }
};

// A temporary folder holding a freshly written two-channel capture. Each test builds its own, so
// the output folders of different cases never meet.
struct Capture {
    testsupport::TempDir dir;
    Capture() { testsupport::writeCapture(exporttest::smallCapture(2), dir.path()); }
    // The export puts its pictures in the "output" folder directly under the capture folder.
    std::string output() const { return dir.path() + "/output"; }
    // A Call with the defaults of Call, pointed at this capture.
    Call call() const {
        Call c;
        c.url = dir.path();
        return c;
    }
};

// Channels with no false colour: their grey shows.
std::string greyParas() {
    // Each `"b":255` member of the parameters becomes `"b":999`. The search starts again from the
    // front each time, so every occurrence is replaced, and 7 is the length of the text being
    // replaced.
    std::string grey = exporttest::imageParas(2);
    for (std::size_t at = grey.find("\"b\":255"); at != std::string::npos; at = grey.find("\"b\":255"))
        grey.replace(at, 7, "\"b\":999");
    return grey;
}

// Compares the tail without copying. A tail longer than the text gives false instead of an
// out-of-range compare.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The default request on a two-channel capture. It must answer 0, print the completion line last,
// leave the capture's own files as they were, and write three pictures of one size.
TEST(ImageExportRequest, ExportsEveryListedChannelAndTheOverlay) {
    Capture capture;
    const auto before = exporttest::snapshot(capture.dir.path());
    StdoutCapture out;
    EXPECT_EQ(capture.call().run(), 0);
    const std::string printed = out.text();
    EXPECT_EQ(exporttest::lastLine(printed), "Image export algorithm completed!");
    EXPECT_EQ(exporttest::snapshot(capture.dir.path()), before);  // the channel files as they were
    // Maps each file name to the size it decodes to. Any extra or missing file shows up in the
    // count.
    std::map<std::string, cv::Size> sizes;
    for (const auto& e : fs::directory_iterator(capture.output()))
        sizes[e.path().filename().string()] = cv::imread(e.path().string()).size();
    // Two channel pictures and one overlay, with no other file in the output folder.
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_TRUE(sizes.count("ch0.png") && sizes.count("ch1.png") && sizes.count("overlay.png"));
    // 12 x 9 cm at 300 dpi is 1417.32 x 1062.99 px; the margined picture keeps its own
    // shape inside that box, so one side is the box's and the other at most.
    for (const auto& s : sizes) {
        EXPECT_LE(s.second.width, 1417) << s.first;
        EXPECT_LE(s.second.height, 1062) << s.first;
        // Each picture fills the box in at least one direction, so neither side can be shrunk
        // below the box in both directions.
        EXPECT_TRUE(s.second.width == 1417 || s.second.height == 1062) << s.first;
        // All three pictures share the size of ch0.png. The overlay is margined in the same way as
        // the channels.
        EXPECT_EQ(s.second, sizes["ch0.png"]) << s.first;
    }
}

// Each request text is broken in turn. The answer must be -1, the output must end with that text's
// own failure line followed by the parser's messages, and nothing may be written.
TEST(ImageExportRequest, EveryRequestTextThatDoesNotParseFailsWithItsLine) {
    // Pairs a failure line with the function that breaks one member of a Call.
    struct Case {
        const char* failure;
        void (*breakIt)(Call&);
    };
    const std::vector<Case> cases = {
        {"Failed to parse export Attribute Params", [](Call& c) { c.attributes = kBroken; }},
        {"Failed to parse annotationAttribute", [](Call& c) { c.annotations = kBroken; }},
        {"Failed to parse hiddenLabelList", [](Call& c) { c.hidden = kBroken; }},
        {"Failed to parse overlayList", [](Call& c) { c.overlay = kBroken; }},
        {"Failed to parse analysis Frame", [](Call& c) { c.frames = kBroken; }},
        {"Failed to parse RegionList", [](Call& c) { c.regions = kBroken; }},
        {"Failed to parse image params", [](Call& c) { c.paras = kBroken; }},
        {"Failed to parse tpnFrameList", [](Call& c) { c.tpn = kBroken; }},
        {"Failed to parse marker Weights", [](Call& c) { c.markers = kBroken; }},
    };
    // What the JSON reader itself reports about kBroken. The export prints it after its own
    // failure line, so it is the expected tail of every case.
    const std::string messages = exporttest::parserMessages(kBroken);
    for (const Case& k : cases) {
        Capture capture;
        const auto before = exporttest::snapshot(capture.dir.path());
        Call call = capture.call();
        k.breakIt(call);
        StdoutCapture out;
        EXPECT_EQ(call.run(), -1) << k.failure;
        const std::string printed = out.text();
        // The failure line and the parser messages end the output: no completion line and no
        // further step follow them.
        EXPECT_TRUE(endsWith(printed, std::string(k.failure) + messages)) << printed;
        EXPECT_EQ(printed.find("Image export algorithm completed!"), std::string::npos) << k.failure;
        EXPECT_EQ(exporttest::snapshot(capture.dir.path()), before) << k.failure;
        // A failed parse happens before any output folder is made, so the folder must not exist at
        // all.
        EXPECT_FALSE(fs::exists(capture.output())) << k.failure;
    }
    // The export attributes come first: nothing else is read before them.
    Capture capture;
    // With the attributes broken, the output must be exactly the failure line and the parser
    // messages. Any step run before the attributes were read would add text in front of them.
    Call call = capture.call();
    call.attributes = kBroken;
    StdoutCapture out;
    call.run();
    EXPECT_EQ(out.text(), "Failed to parse export Attribute Params" + messages);
}

// Each argument is set to null in turn. The export must name the argument, end with its error
// line, answer -1 and make no output folder.
TEST(ImageExportRequest, NullTextsThatAreReadFailWithTheExportsLine) {
    struct Case {
        const char* name;
        void (*nullIt)(Call&);
    };
    // The case names are the argument names that the export prints in its null message.
    const std::vector<Case> cases = {
        {"url", [](Call& c) { c.nullUrl = true; }},
        {"analysisFrameJson", [](Call& c) { c.frames = nullptr; }},
        {"regionListJson", [](Call& c) { c.regions = nullptr; }},
        {"mode", [](Call& c) { c.mode = nullptr; }},
        {"exportAttributeJson", [](Call& c) { c.attributes = nullptr; }},
        {"imageParasJson", [](Call& c) { c.nullParas = true; }},
        {"overlayListJson", [](Call& c) { c.overlay = nullptr; }},
        {"annotationAttributeJson", [](Call& c) { c.annotations = nullptr; }},
        {"tpnFrameListJson", [](Call& c) { c.tpn = nullptr; }},
        {"mwMarkerFrameJson", [](Call& c) { c.markers = nullptr; }},
        {"hiddenLabelListJson", [](Call& c) { c.hidden = nullptr; }},
        {"osName", [](Call& c) { c.os = nullptr; }},
    };
    for (const Case& k : cases) {
        Capture capture;
        const auto before = exporttest::snapshot(capture.dir.path());
        Call call = capture.call();
        k.nullIt(call);
        StdoutCapture out;
        EXPECT_EQ(call.run(), -1) << k.name;
        const std::string printed = out.text();
        // The message is matched anywhere in the output, while the error line must be the very
        // last one.
        EXPECT_NE(printed.find(std::string("convertAndExportImage: the argument ") + k.name + " is null"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(exporttest::lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage") << k.name;
        EXPECT_EQ(exporttest::snapshot(capture.dir.path()), before) << k.name;
        EXPECT_FALSE(fs::exists(capture.output())) << k.name;
    }
}

// Runs once with a broken text and once with null. With exportAnnotation false, neither the
// annotation list nor the hidden-label list may stop the export.
TEST(ImageExportRequest, WithoutAnnotationsTheirTextsAreNotLookedAt) {
    // The cast gives both list elements the type const char*, so that nullptr can sit next to
    // kBroken.
    for (const char* text : {kBroken, static_cast<const char*>(nullptr)}) {
        Capture capture;
        Call call = capture.call();
        call.attributes = kAttributesNoAnnotation;
        call.annotations = text;
        call.hidden = text;
        StdoutCapture out;
        EXPECT_EQ(call.run(), 0);
        EXPECT_EQ(exporttest::lastLine(out.text()), "Image export algorithm completed!");
        EXPECT_TRUE(fs::exists(capture.output() + "/overlay.png"));
    }
}

// An unknown mode is not an error: the export still answers 0 and writes channel 1's picture.
TEST(ImageExportRequest, UnknownModeStillExportsAndOnlyOneAllowsBackgroundCorrection) {
    Capture capture;
    Call call = capture.call();
    call.mode = "no such mode";
    call.attributes = kAttributesNoAnnotation;
    EXPECT_EQ(call.run(), 0);
    EXPECT_TRUE(fs::exists(capture.output() + "/ch1.png"));

    // Fluorescence channels other than the first are background-corrected only with 1
    // (grey pictures: a white false colour on white would leave nothing to compare).
    const std::string grey = greyParas();
    std::map<int, cv::Mat> pictures;
    // The corrections 0, 2 and -1 must give identical pictures of channel 1, while 1 must give a
    // different one. Only 1 turns the correction on in Fluo mode.
    for (int correction : {0, 1, 2, -1}) {
        Capture fluo;
        Call c = fluo.call();
        c.mode = "Fluo";
        c.attributes = kAttributesNoAnnotation;
        c.backgroundCorrection = correction;
        c.paras = grey;
        ASSERT_EQ(c.run(), 0) << correction;
        pictures[correction] = cv::imread(fluo.output() + "/ch1.png");
    }
    // A zero maximum of the absolute difference means that every pixel of every channel is equal.
    auto same = [](const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0.0; };
    EXPECT_TRUE(same(pictures[0], pictures[2]));
    EXPECT_TRUE(same(pictures[0], pictures[-1]));
    EXPECT_FALSE(same(pictures[0], pictures[1]));
}

// A second export that fails on the overlay must not replace the channel pictures left by a first
// export that succeeded.
TEST(ImageExportRequest, FailureInsideTheExportLeavesTheOutputFolderAsItWas) {
    Capture capture;
    Call first = capture.call();
    first.attributes = kAttributesNoAnnotation;
    ASSERT_EQ(first.run(), 0);
    // The output folder after the first export, at 100 dpi without annotations.
    const auto outputBefore = exporttest::snapshot(capture.output());
    const auto channelsBefore = exporttest::snapshot(capture.dir.path());

    // The overlay cannot take its name: every picture fails to land, none replaces an old one.
    fs::remove(capture.output() + "/overlay.png");
    // A folder now takes the overlay's name, so writing overlay.png fails.
    fs::create_directories(capture.output() + "/overlay.png");
    // The test itself removed the old overlay.png, so the only change expected is that this entry
    // is gone.
    auto expectedOutput = outputBefore;
    expectedOutput.erase("overlay.png");
    Call second = capture.call();
    // The second call keeps the default attributes, at 300 dpi. Its ch0 and ch1 would therefore
    // differ in size from the first call's, and any file it replaced would show in the snapshot.
    // The parameters carry one extra member, and the export still gets as far as writing.
    second.paras = exporttest::imageParas(2, R"("img_gamma_unused":0)");
    StdoutCapture out;
    EXPECT_EQ(second.run(), -1);
    const std::string printed = out.text();
    EXPECT_NE(printed.find("ERROR! Export image could not be written: "), std::string::npos) << printed;
    EXPECT_EQ(exporttest::lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage");
    EXPECT_EQ(exporttest::snapshot(capture.output()), expectedOutput);
    EXPECT_EQ(exporttest::snapshot(capture.dir.path()), channelsBefore);

    // More image parameters than channel files.
    Call third = capture.call();
    // Three parameter sets against two channel files. The export must refuse with code -4 and
    // leave the output folder untouched.
    third.paras = exporttest::imageParas(3);
    StdoutCapture out3;
    EXPECT_EQ(third.run(), -1);
    EXPECT_NE(out3.text().find("ERROR! Image File Number is Not Equal to Image Parameter Number (code: -4) in the "
                               "function runImageExport"),
              std::string::npos);
    EXPECT_EQ(exporttest::snapshot(capture.output()), expectedOutput);
}

// ---- capture paths near the system's limit ----

// A capture of two channels in folders nested until its path is about length characters
// long. Pictures below it have paths beyond what the system takes whole, so they are
// read and removed from within the capture folder.
struct DeepCapture {
    // The temporary root. Its own removal takes away whatever is left below it.
    testsupport::TempDir base;
    std::string path;
    // Adds segments of "/" and up to 200 'd' characters until the path is at least length-1 long.
    // The last segment takes length-size-1 letters, so the path ends at exactly length, or at
    // length-1 if it had already stopped one short. A length of 0 adds nothing and gives the plain
    // temporary folder.
    explicit DeepCapture(std::size_t length) : path(base.path()) {
        while (path.size() + 1 < length) {
            path += "/" + std::string(std::min<std::size_t>(200, length - path.size() - 1), 'd');
            fs::create_directory(path);
        }
        testsupport::writeCapture(exporttest::smallCapture(2), path);
    }
    // Removes "output" by its short relative name inside the capture, because its full path may be
    // beyond the system's limit.
    ~DeepCapture() {
        try {
            testsupport::ScopedWorkingDirectory inside(path);
            std::error_code ignored;
            // Errors are ignored here, so a missing output folder leaves nothing to report.
            fs::remove_all("output", ignored);
        } catch (const std::exception&) {
            // The folder went already; the temporary folder's own removal does the rest.
        }
    }
    Call call() const {
        Call c;
        c.url = path;
        return c;
    }
    // The names directly inside the capture folder, listed from within it for the same reason the
    // destructor works there.
    std::set<std::string> entries() const {
        testsupport::ScopedWorkingDirectory inside(path);
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
        return names;
    }
};

// With the capture path at 4080 characters, "/output/overlay.png" adds 19 and gives 4099, beyond
// Linux's 4096-byte PATH_MAX. The export must still answer 0 and write whole pictures.
TEST(ImageExportRequest, ACapturePathNearTheSystemsLimitExportsWholePictures) {
    DeepCapture deep(4080);
    // DeepCapture leaves the path at length or length-1 characters.
    ASSERT_GE(deep.path.size(), 4079u);
    Call call = deep.call();
    call.attributes = kAttributesNoAnnotation;
    StdoutCapture out;
    EXPECT_EQ(call.run(), 0);
    const std::string printed = out.text();
    EXPECT_EQ(exporttest::lastLine(printed), "Image export algorithm completed!") << printed;

    // The same request on a capture of an ordinary path gives the same pictures.
    Capture plain;
    Call reference = plain.call();
    reference.attributes = kAttributesNoAnnotation;
    StdoutCapture referenceOut;
    ASSERT_EQ(reference.run(), 0);
    // The reference run's printed text is taken and not checked.
    referenceOut.text();
    testsupport::ScopedWorkingDirectory inside(deep.path);
    std::set<std::string> names;
    // "output" is listed relative to the capture folder, because the full paths are too long to be
    // opened whole.
    for (const auto& e : fs::directory_iterator("output")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"ch0.png", "ch1.png", "overlay.png"}));
    for (const std::string& name : names) {
        // symlink_status does not follow a link, so each picture must be a plain file and not a
        // link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("output/" + name))) << name;
        // The decoded pixels are compared exactly, with IMREAD_UNCHANGED so that depth and channel
        // count count as well.
        EXPECT_TRUE(testsupport::sameBits(cv::imread("output/" + name, cv::IMREAD_UNCHANGED),
                                          cv::imread(plain.output() + "/" + name, cv::IMREAD_UNCHANGED)))
            << name;
    }
}

// Runs once at an ordinary path and once at a path near the limit. Both times the write of the
// first picture fails, and the capture folder must end with exactly the entries it had before.
TEST(ImageExportRequest, AFailedExportLeavesNoOutputFolderItMade) {
    // A full disk stops the first picture; the capture path is once ordinary, once near
    // the system's limit.
    for (const std::size_t length : {std::size_t(0), std::size_t(4080)}) {
        // The trace names the length, so a failure shows which of the two paths it came from.
        SCOPED_TRACE(length);
        DeepCapture capture(length);
        const std::set<std::string> before = capture.entries();
        Call call = capture.call();  // 1417 pixels wide of the grey capture: far beyond the limit
        call.paras = greyParas();
        StdoutCapture out;
        int answer = 0;
        {
            // The file-size limit lasts only for this block, so the test's own reads afterwards
            // are not held by it.
            testsupport::ScopedFileSizeLimit limit(32 * 1024);
            answer = call.run();
        }
        const std::string printed = out.text();
        EXPECT_EQ(answer, -1);
        // The message gives the full path of ch0.png under the capture and code -5.
        EXPECT_NE(printed.find("ERROR! Export image could not be written: " + capture.path + "/output/ch0.png (code: -5)"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(exporttest::lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage");
        // The output folder the export had made is gone again, so the listing matches the one
        // taken before the call.
        EXPECT_EQ(capture.entries(), before);
    }
}

// The library makes "output" itself and never makes it a link: a link there is refused
// whatever it points at, the answer says the export failed, the log says why, and what the
// link points at is not touched.
TEST(ImageExportRequest, AnOutputFolderThatIsALinkIsRefusedAndSaysSo) {
    // The capture's output folder is set up as a link to another temporary folder that holds one
    // file of its own.
    Capture capture;
    testsupport::TempDir elsewhere;
    std::ofstream(elsewhere.file("figure.png")) << "a figure of the user's";
    // Made before the call, so the export meets the link in place of the folder it would otherwise
    // make.
    fs::create_directory_symlink(elsewhere.path(), capture.output());
    Call call = capture.call();
    call.attributes = kAttributesNoAnnotation;
    StdoutCapture out;
    EXPECT_EQ(call.run(), -1);
    const std::string printed = out.text();
    EXPECT_NE(printed.find("ERROR! Export image could not be written: the output folder is a link: " + capture.output() +
                           " (code: -5)"),
              std::string::npos)
        << printed;
    EXPECT_EQ(exporttest::lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage");
    // The link itself stays, still pointing where it did.
    EXPECT_EQ(fs::read_symlink(capture.output()), elsewhere.path());
    std::set<std::string> there;
    for (const auto& e : fs::directory_iterator(elsewhere.path())) there.insert(e.path().filename().string());
    // Nothing was added to the linked folder, and its one file keeps its content.
    EXPECT_EQ(there, std::set<std::string>{"figure.png"});
    std::ifstream figure(elsewhere.file("figure.png"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(figure), {}), "a figure of the user's");
}

// ---- two processes exporting one capture ----

const char* const kChildFolder = "ZUVEDO_TEST_EXPORT_FOLDER";
// Names of the environment variables through which the parent hands a child its capture folder and
// its request number.
const char* const kChildRequest = "ZUVEDO_TEST_EXPORT_REQUEST";

// Two requests whose pictures differ in every file under the same names: the second
// opens the window to a fifth of the range.
Call concurrentCall(const std::string& folder, int request) {
    Call call;
    call.url = folder;
    call.attributes = kAttributesNoAnnotation;
    call.paras = greyParas();
    // Any request number other than 1 gets the unchanged grey parameters.
    if (request == 1) {
        const std::string full = R"("img_max":65535)";
        for (std::size_t at = call.paras.find(full); at != std::string::npos; at = call.paras.find(full))
            call.paras.replace(at, full.size(), R"("img_max":13000)");
    }
    return call;
}

// The child's side of the test below: the test program started again, with the folder and
// the request in its environment. For every byte on its standard input it runs the export
// once and answers on descriptor 3: '0' for the answer 0, '1' for any other.
TEST(ImageExportRequest, DISABLED_OneOfTwoConcurrentExports) {
    // Disabled, so an ordinary run skips it. ExportingChild starts it on purpose with
    // --gtest_also_run_disabled_tests and a filter naming this one test.
    const char* folder = std::getenv(kChildFolder);
    const char* request = std::getenv(kChildRequest);
    // Without both variables the test fails at once, rather than exporting somewhere that was not
    // set.
    ASSERT_TRUE(folder && request);
    char go = 0;
    // Blocks until the parent writes a byte. Once the parent closes its end, the read returns 0,
    // the loop ends and the child exits with this test passed.
    while (::read(0, &go, 1) == 1) {
        const char answer = concurrentCall(folder, std::atoi(request)).run() == 0 ? '0' : '1';
        // If the answer cannot be written, the parent is taken to be gone and the loop stops.
        if (::write(3, &answer, 1) != 1) break;
    }
}

// A running child of the test above, with the pipes that start its exports and carry its
// answers. Going away ends it: its input closes, so it leaves its loop.
class ExportingChild {
public:
    // Spawns this test program again as a child. Its standard input is the start pipe, descriptor
    // 3 is the answer pipe, and standard output and standard error go to log. If a pipe or the
    // spawn fails, pid_ stays -1 and running() reports false.
    ExportingChild(const std::string& folder, int request, const std::string& log) {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        // O_CLOEXEC keeps the parent's pipe ends out of each child. The duplicates made by adddup2
        // have that flag cleared, so the child keeps its own 0 and 3.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        go_ = toChild[1];
        answers_ = fromChild[0];

        // The running executable of this process, as Linux shows it under /proc.
        const std::string program = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> arguments = {program, "--gtest_also_run_disabled_tests",
                                              "--gtest_filter=ImageExportRequest.DISABLED_OneOfTwoConcurrentExports"};
        std::vector<std::string> environment;
        // The child inherits the parent's whole environment, with the two variables added at the
        // end.
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        environment.push_back(std::string(kChildFolder) + "=" + folder);
        environment.push_back(std::string(kChildRequest) + "=" + std::to_string(request));
        std::vector<char*> argv, envp;
        // argv and envp point into the strings' own buffers, which live until after posix_spawn
        // has returned.
        for (std::string& a : arguments) argv.push_back(&a[0]);
        for (std::string& e : environment) envp.push_back(&e[0]);
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in order. The open onto descriptor 1 comes before the dup of 1 onto 2,
        // so standard error also lands in the log.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // After the spawn, the child's pipe ends are closed in this process. Otherwise the answer
        // pipe would never report end of file once the child exits.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
    }
    // Ending the child on destruction keeps a failed assertion from leaving a child waiting on its
    // input.
    ~ExportingChild() { finish(); }
    ExportingChild(const ExportingChild&) = delete;
    ExportingChild& operator=(const ExportingChild&) = delete;

    bool running() const { return pid_ > 0; }
    // Each byte written starts exactly one export in the child.
    bool start() const { return ::write(go_, "g", 1) == 1; }
    // The answer of the export started last; 'x' when the child is gone.
    char answer() const {
        // A read of 0 bytes at end of file, or a failed read, gives 'x'.
        char a = 'x';
        return ::read(answers_, &a, 1) == 1 ? a : 'x';
    }
    // Ends the child and answers its exit status.
    int finish() {
        if (go_ >= 0) ::close(go_);
        if (answers_ >= 0) ::close(answers_);
        go_ = answers_ = -1;
        int status = -1;
        // The status stays -1 when no child was started or when waitpid fails.
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) != pid_) status = -1;
        pid_ = -1;
        return status;
    }

private:
    // The child's process id, or -1 when none is running.
    pid_t pid_ = -1;
    // Write end of the pipe that starts exports; the child reads it as its standard input.
    int go_ = -1;
    // Read end of the pipe that carries the answers back from the child's descriptor 3.
    int answers_ = -1;
};

// Both requests are run alone first, to learn their pictures. Then two children export the same
// capture 40 times at once, and after each round the three files must all come from one request.
TEST(ImageExportRequest, TwoProcessesExportingOneCaptureNeverMixTheirPictures) {
    const std::vector<std::string> names = {"ch0.png", "ch1.png", "overlay.png"};
    std::map<std::string, cv::Mat> expected[2];
    for (int request : {0, 1}) {
        Capture alone;
        StdoutCapture out;
        ASSERT_EQ(concurrentCall(alone.dir.path(), request).run(), 0) << out.text();
        out.text();
        for (const std::string& name : names)
            expected[request][name] = cv::imread(alone.output() + "/" + name, cv::IMREAD_UNCHANGED);
    }
    // The owner of a round can only be told apart if every file differs between the two requests.
    for (const std::string& name : names) ASSERT_FALSE(testsupport::sameBits(expected[0][name], expected[1][name]));

    Capture shared;
    testsupport::TempDir logs;
    const std::string log[2] = {logs.file("0.log"), logs.file("1.log")};
    ExportingChild first(shared.dir.path(), 0, log[0]);
    ExportingChild second(shared.dir.path(), 1, log[1]);
    ExportingChild* children[2] = {&first, &second};
    ASSERT_TRUE(first.running() && second.running());
    // How many rounds each request's set was the one found. It is printed only and not checked.
    int lastWriter[2] = {0, 0};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Both also race to make the output folder.
        fs::remove_all(shared.output());
        for (ExportingChild* child : children) ASSERT_TRUE(child->start());
        // Both answers are awaited before anything is read, so neither child is still writing. On
        // a failure, the child's log is shown.
        for (int request : {0, 1})
            ASSERT_EQ(children[request]->answer(), '0') << "request " << request << ":\n"
                                                        << testsupport::fileBytes(log[request]);
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(shared.output())) found.insert(e.path().filename().string());
        ASSERT_EQ(found, std::set<std::string>(names.begin(), names.end()));
        std::map<std::string, cv::Mat> pictures;
        for (const std::string& name : names)
            pictures[name] = cv::imread(shared.output() + "/" + name, cv::IMREAD_UNCHANGED);
        // ch0.png decides the owner. The loop below then requires every file, this one included,
        // to be that request's.
        const int owner = testsupport::sameBits(pictures["ch0.png"], expected[0]["ch0.png"]) ? 0 : 1;
        for (const std::string& name : names)
            ASSERT_TRUE(testsupport::sameBits(pictures[name], expected[owner][name])) << name << " of request " << owner;
        ++lastWriter[owner];
    }
    for (int request : {0, 1}) {
        // An exit status of 0 means the child's own test, the answer loop, passed.
        const int status = children[request]->finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::fileBytes(log[request]);
    }
    std::printf("whole sets found: %d of the first request, %d of the second\n", lastWriter[0], lastWriter[1]);
}

// ---- the pictures of an analysed capture ----

std::string jsonText(const Json::Value& v) {
    // FastWriter ends its text with a newline; the trailing newlines are cut off.
    Json::FastWriter w;
    std::string text = w.write(v);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A box in the member order x1, x2, y1, y2, as the TPN lane boxes take it.
Json::Value boxOf(int x1, int x2, int y1, int y2) {
    Json::Value b;
    b["x1"] = x1;
    b["x2"] = x2;
    b["y1"] = y1;
    b["y2"] = y2;
    return b;
}

// An annotation with a fixed fill colour and text size. Only its type, box and text colour change.
Json::Value annotation(const std::string& type, int x1, int y1, int x2, int y2, const std::string& colour) {
    Json::Value a;
    a["roi"]["x1"] = x1;
    a["roi"]["y1"] = y1;
    a["roi"]["x2"] = x2;
    a["roi"]["y2"] = y2;
    a["angle"] = 0;
    a["type"] = type;
    a["textColor"] = colour;
    a["fillColor"] = "#E9EBEC";
    a["exportTextSize"] = 14;
    return a;
}

// The requests a host sends after an automatic analysis: its frames, lanes and bands with
// ids, a circle and a rectangle region, TPN lanes, every annotation type and marker weights.
struct AnalysedCapture {
    testsupport::TempDir dir;
    std::string frames, regions, tpn, annotations, markers;

    // Writes a generated two-channel capture, runs the automatic analysis on it, and builds from
    // the result the request texts a host would send.
    AnalysedCapture() {
        testsupport::writeCapture(testsupport::generateCapture(exporttest::capturePlan(2, 400, 300, 4, 3)),
                                  dir.path());
        const std::string paras = exporttest::imageParas(2);
        exporttest::Answer found(getAutoAnalysisFrameDetection(dir.path().c_str(), "Chemi", nullptr, paras.c_str()));
        // The analysis answers with frames, each holding its lanes and bands. A capture with no
        // frames leaves frames as the text of an empty list.
        const Json::Value result = found.json()["frameLanesBands"];

        Json::Value frameList(Json::arrayValue), normalise(Json::arrayValue), markerFrames(Json::arrayValue);
        Json::Value reference;
        for (Json::ArrayIndex f = 0; f < result.size(); ++f) {
            Json::Value frame = result[f]["roi"];
            // Frames are numbered from 1: F1, F2, and so on.
            frame["uid"] = "F" + std::to_string(f + 1);
            Json::Value lanes = result[f]["lanes"];
            Json::Value markerBands(Json::arrayValue);
            for (Json::ArrayIndex l = 0; l < lanes.size(); ++l) {
                Json::Value& lane = lanes[l]["lane"];
                // Lane ids join frame and lane numbers. For example, frame 1's third lane is
                // "L1-3", the lane the format test hides, and its second band is "L1-3-B2".
                lane["uid"] = "L" + std::to_string(f + 1) + "-" + std::to_string(l + 1);
                lane["annotateText"] = std::to_string(l + 1);
                Json::Value& bands = lanes[l]["bands"];
                for (Json::ArrayIndex b = 0; b < bands.size(); ++b)
                    bands[b]["uid"] = lane["uid"].asString() + "-B" + std::to_string(b + 1);
                // Each TPN box runs from 8 px left to 8 px right of the lane's x1. A lane at x1 =
                // 100 with y1 = 20 and y2 = 280 gets flat boxes from 92 to 108 at y = 30 and y =
                // 270.
                const int x1 = lane["x1"].asInt() - 8;
                const int x2 = lane["x1"].asInt() + 8;
                Json::Value entry;
                entry["uid"] = lane["uid"];
                entry["laneVolTop"] = boxOf(x1, x2, lane["y1"].asInt() + 10, lane["y1"].asInt() + 10);
                entry["laneVolBottom"] = boxOf(x1, x2, lane["y2"].asInt() - 10, lane["y2"].asInt() - 10);
                // The first lane of the first frame is the reference, and the other lanes of the
                // first frame are normalised. Lanes of later frames are in no TPN list.
                if (f == 0 && l == 0) {
                    reference = entry;
                } else if (f == 0) {
                    normalise.append(entry);
                }
                // Only each frame's first lane carries marker weights, 250, 75, 20 and 10 on its
                // first four bands. A lane with fewer bands gets fewer weights.
                if (l == 0) {
                    const float weights[] = {250.0f, 75.0f, 20.0f, 10.0f};
                    for (Json::ArrayIndex b = 0; b < bands.size() && b < 4; ++b) {
                        Json::Value band;
                        band["bandId"] = bands[b]["uid"];
                        band["mwMarkerWt"] = weights[b];
                        markerBands.append(band);
                    }
                }
            }
            frame["roiList"] = lanes;
            Json::Value item;
            item["analysisFrame"] = frame;
            frameList.append(item);
            Json::Value markerFrame;
            markerFrame["frameId"] = frame["uid"];
            // One marker lane per frame, even one with no weighted bands.
            markerFrame["mwMarkerLane"][0]["mwMarkerBand"] = markerBands;
            markerFrames.append(markerFrame);
        }
        frames = jsonText(frameList);

        Json::Value tpnFrame;
        tpnFrame["uid"] = "T1";
        // TPN on channel 0, the same channel the lanes came from.
        tpnFrame["channel"] = 0;
        tpnFrame["referanceLane"] = reference;
        tpnFrame["normalizeLanes"] = normalise;
        tpnFrame["excludedLanes"] = Json::Value(Json::arrayValue);
        Json::Value tpnList(Json::arrayValue);
        tpnList.append(tpnFrame);
        tpn = jsonText(tpnList);

        Json::Value regionList;
        regionList["region_list"][0]["circle_b"] = true;
        regionList["region_list"][0]["channel"] = 1;
        regionList["region_list"][0]["uid"] = "R1";
        regionList["region_list"][0]["regionName"] = "A";
        regionList["region_list"][0]["x"] = 60;
        regionList["region_list"][0]["y"] = 40;
        regionList["region_list"][0]["circle_radius"] = 15;
        // The second region is a rectangle given by corners rather than a centre and radius, on
        // channel 0.
        regionList["region_list"][1]["circle_b"] = false;
        regionList["region_list"][1]["channel"] = 0;
        regionList["region_list"][1]["uid"] = "R2";
        regionList["region_list"][1]["regionName"] = "B";
        regionList["region_list"][1]["x1"] = 320;
        regionList["region_list"][1]["y1"] = 250;
        regionList["region_list"][1]["x2"] = 380;
        regionList["region_list"][1]["y2"] = 290;
        regions = jsonText(regionList);

        Json::Value groups;
        for (int channel : {0, 1}) {
            // One group per channel, each holding a two-line text, a shape, an arrow and a line.
            Json::Value& group = groups["annotationAttribute"][channel];
            group["channel"] = channel;
            Json::Value text = annotation("text", 20, 10, 160, 40, "#2C82C9");
            text["text"].append("Sample " + std::string(channel ? "B" : "A"));
            text["text"].append("second line");
            group["Annotation"].append(text);
            group["Annotation"].append(annotation("shape", 250, 20, 330, 60, "#FF5000"));
            group["Annotation"].append(annotation("arrow", 200, 280, 260, 230, "#9933FF"));
            group["Annotation"].append(annotation("line", 10, 290, 120, 290, "#009600"));
        }
        annotations = jsonText(groups);

        Json::Value markerRequest;
        markerRequest["mwMarkerFrame"] = markerFrames;
        markers = jsonText(markerRequest);
    }
};

// Exports the analysed capture as PNG, JPEG and TIFF. Each time, all three pictures must fit a 16
// x 12 cm box at 150 dpi, and copies are kept beside the build.
TEST(ImageExportRequest, PicturesOfAnAnalysedCaptureInEveryFormat) {
    AnalysedCapture capture;
    ASSERT_FALSE(capture.frames.empty());
    // A fixed folder under the build tree, which outlasts the test so the pictures can be looked
    // at.
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/export-request";
    fs::create_directories(dir);
    const auto channelsBefore = exporttest::snapshot(capture.dir.path());

    for (const auto& format : std::vector<std::pair<int, std::string>>{{1, "png"}, {2, "jpg"}, {3, "tif"}}) {
        const std::string attributes =
            R"({"exportAttribute":{"exportLayers":true,"format":)" + std::to_string(format.first) +
            R"(,"channelSelection":1,"dpi":150,"width":16,"height":12,"exportAnnotation":true,"exportMarkers":true}})";
        Call call;
        call.url = capture.dir.path();
        call.frames = capture.frames.c_str();
        call.regions = capture.regions.c_str();
        call.attributes = attributes.c_str();
        call.annotations = capture.annotations.c_str();
        call.tpn = capture.tpn.c_str();
        call.markers = capture.markers.c_str();
        // Hides the third lane of the first frame.
        call.hidden = R"(["L1-3"])";
        // Grey channels show the capture itself; a white false colour on white would not.
        call.paras = greyParas();
        StdoutCapture out;
        ASSERT_EQ(call.run(), 0) << out.text();
        out.text();
        // The export reads the capture files and never rewrites them.
        EXPECT_EQ(exporttest::snapshot(capture.dir.path()), channelsBefore);
        // A copy of each name is made, so name can be joined to the other strings.
        for (const std::string name : {"ch0", "ch1", "overlay"}) {
            const std::string file = capture.dir.path() + "/output/" + name + "." + format.second;
            const cv::Mat picture = cv::imread(file);
            ASSERT_FALSE(picture.empty()) << file;
            // 16 x 12 cm at 150 dpi is 944.88 x 708.66 px: one side the box's, the other at most.
            EXPECT_LE(picture.cols, 944) << file;
            EXPECT_LE(picture.rows, 708) << file;
            EXPECT_TRUE(picture.cols == 944 || picture.rows == 708) << file;
            // The file is overwritten if an earlier run left one of the same name.
            fs::copy_file(file, dir + "/" + name + "." + format.second, fs::copy_options::overwrite_existing);
        }
    }
}


// ---- labels at print resolutions ----

// A one-channel capture, light bands on a dark membrane, exported in grey: the capture is
// the dark part of the picture and every label stands on the white margin or on it.
struct DarkCapture {
    // The plan's size. The label tests scale capture coordinates by the capture's box in the
    // picture divided by these.
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 150;
    testsupport::TempDir dir;
    DarkCapture() {
        testsupport::writeCapture(testsupport::generateCapture(exporttest::capturePlan(1, kWidth, kHeight, 3, 2)),
                                  dir.path());
    }
    // The texts are kept in members, so the returned Call's pointers stay valid while this capture
    // lives and until call is made again, which replaces them.
    Call call(const std::string& attributes, const std::string& frames) const {
        Call c;
        c.url = dir.path();
        attributes_ = attributes;
        frames_ = frames;
        c.attributes = attributes_.c_str();
        c.frames = frames_.c_str();
        // Empty lists leave only the frames and whatever the test sets itself to draw labels.
        c.regions = R"({"region_list":[]})";
        c.overlay = R"({"overlayList":[0]})";
        c.annotations = R"({"annotationAttribute":[]})";
        c.tpn = "[]";
        c.markers = R"({"mwMarkerFrame":[]})";
        c.hidden = "[]";
        // The same "b":999 replacement as greyParas, here for one channel.
        c.paras = exporttest::imageParas(1);
        for (std::size_t at = c.paras.find("\"b\":255"); at != std::string::npos; at = c.paras.find("\"b\":255"))
            c.paras.replace(at, 7, "\"b\":999");
        return c;
    }
    // Read as three colour channels, which the colour masks and captureBox expect.
    cv::Mat picture() const { return cv::imread(dir.path() + "/output/ch0.png", cv::IMREAD_COLOR); }

private:
    mutable std::string attributes_, frames_;
};

// channelSelection 0 and format 1 in every request, so the picture is ch0.png.
std::string attributesAt(int dpi, double widthCm, double heightCm, bool layers, bool annotation, bool markers) {
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    return std::string(R"({"exportAttribute":{"exportLayers":)") + flag(layers) +
           R"(,"format":1,"channelSelection":0,"dpi":)" + std::to_string(dpi) + R"(,"width":)" +
           exporttest::number(widthCm) + R"(,"height":)" + exporttest::number(heightCm) +
           R"(,"exportAnnotation":)" + flag(annotation) + R"(,"exportMarkers":)" + flag(markers) + "}}";
}

// The capture in the export picture: the box of its dark grey pixels (labels are coloured,
// the margins white).
cv::Rect captureBox(const cv::Mat& bgr) {
    // A pixel counts as capture when its brightest channel is below 128 and its channels lie
    // within 8 of one another. (40, 42, 45) counts; a strong colour such as (200, 60, 60) does
    // not, and neither does the white margin.
    cv::Mat dark(bgr.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            const int hi = std::max({p[0], p[1], p[2]});
            const int lo = std::min({p[0], p[1], p[2]});
            dark.at<uchar>(y, x) = (hi < 128 && hi - lo <= 8) ? 255 : 0;
        }
    // The box around every such pixel. A grey label pixel of the same darkness would stretch it.
    return cv::boundingRect(dark);
}

// Marks only pixels of exactly the colour that bgrOf gives for hex. Blended edge pixels of a line
// or letter are left out.
cv::Mat colourMask(const cv::Mat& bgr, const std::string& hex) {
    const cv::Vec3b c = exportdrawing::bgrOf(hex);
    cv::Mat mask;
    cv::inRange(bgr, cv::Scalar(c[0], c[1], c[2]), cv::Scalar(c[0], c[1], c[2]), mask);
    return mask;
}

// Columns of a text's ink when putText writes it at x = 0: first and last.
std::pair<int, int> inkColumns(const std::string& text, double scale, int thickness) {
    int base = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
    cv::Mat canvas(size.height + base + 2 * thickness + 4, size.width + 2 * thickness + 4, CV_8UC1, cv::Scalar(0));
    cv::putText(canvas, text, cv::Point(0, size.height + thickness + 2), cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar(255), thickness, cv::LINE_8);
    const cv::Rect ink = cv::boundingRect(canvas);
    return {ink.x, ink.x + ink.width - 1};
}

// Scales each picture to the given height, keeping its shape, and puts an 8 px grey strip after
// each. A 1000 x 750 picture at height 400 becomes 533 x 400, and the floor of 1 keeps a very
// narrow picture from getting a width of 0.
cv::Mat sideBySide(const std::vector<cv::Mat>& pictures, int height) {
    std::vector<cv::Mat> scaled;
    for (const cv::Mat& p : pictures) {
        cv::Mat s;
        cv::resize(p, s, cv::Size(std::max(1, p.cols * height / p.rows), height), 0, 0, cv::INTER_AREA);
        scaled.push_back(s);
        scaled.push_back(cv::Mat(height, 8, CV_8UC3, cv::Scalar(80, 80, 80)));
    }
    cv::Mat all;
    cv::hconcat(scaled, all);
    return all;
}

// The folder is made if missing, so callers can write into it at once.
std::string testPicturesDir(const std::string& name) {
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/" + name;
    fs::create_directories(dir);
    return dir;
}

// A frame 4 px from the capture's left edge with one lane of three marker bands.
const char* const kMarkerFrames =
    R"([{"analysisFrame":{"x1":4,"y1":4,"x2":196,"y2":146,"x3":100,"y3":4,"x4":100,"y4":146,"uid":"F1",)"
    R"("roiList":[{"lane":{"x1":30,"y1":4,"x2":30,"y2":146,"width":12,"uid":"L1","annotateText":""},"bands":[)"
    R"({"x1":24,"y1":20,"x2":36,"y2":30,"channel":0,"band_s_x":1,"uid":"B1"},)"
    R"({"x1":24,"y1":70,"x2":36,"y2":80,"channel":0,"band_s_x":1,"uid":"B2"},)"
    R"({"x1":24,"y1":125,"x2":36,"y2":135,"channel":0,"band_s_x":1,"uid":"B3"}]}]}}])";
// The first weight is expected to be written as "16000.144".
const char* const kMarkerWeights =
    R"({"mwMarkerFrame":[{"frameId":"F1","mwMarkerLane":[{"mwMarkerBand":[{"bandId":"B1","mwMarkerWt":16000.1445},)"
    R"({"bandId":"B2","mwMarkerWt":250},{"bandId":"B3","mwMarkerWt":37.5}]}]}]})";

// At 72 dpi, 21 x 16 cm gives about 595 x 453 px. The square root of their product, divided by
// 1000, is about 0.52, and 0.43 times that is 0.22, above the floor of 0.2, so the font scales
// with the picture at every resolution.
TEST(ImageExportRequest, MarkerWeightsKeepTheirPlaceAtEveryPrintResolution) {
    // 21 x 16 cm: at 72 dpi the export is large enough that its font is not held at the
    // smallest scale, so every resolution shows the same picture, only finer.
    const std::vector<int> dpis = {72, 300, 600, 1200};
    const struct {
        const char* text;
        // Capture coordinates, scaled into the picture for each resolution.
        int x, y;  // the marker point in the capture: the frame's left edge, the band's centre
    } labels[] = {{"16000.144", 4, 25}, {"250", 4, 75}, {"37.5", 4, 130}};
    const std::string dir = testPicturesDir("marker-dpi");
    std::vector<cv::Mat> pictures;
    std::vector<double> shares, aspects;
    for (int dpi : dpis) {
        // A new capture for each resolution, so no resolution finds an earlier one's output.
        DarkCapture capture;
        Call call = capture.call(attributesAt(dpi, 21, 16, false, false, true), kMarkerFrames);
        call.markers = kMarkerWeights;
        StdoutCapture out;
        ASSERT_EQ(call.run(), 0) << out.text();
        out.text();
        const cv::Mat picture = capture.picture();
        ASSERT_FALSE(picture.empty()) << dpi;
        ASSERT_TRUE(cv::imwrite(dir + "/markers-" + std::to_string(dpi) + "dpi.png", picture));

        // Hand computation from where the capture landed: the ratio, the export font (the
        // size's geometric mean over 1000 times 0.43, at least 0.2) and the label gap (half
        // a digit), then tick and label by the drawing's rules.
        const cv::Rect box = captureBox(picture);
        // Picture pixels per capture pixel, across and down.
        const double rw = static_cast<double>(box.width) / DarkCapture::kWidth;
        const double rh = static_cast<double>(box.height) / DarkCapture::kHeight;
        // For a 2480 x 1889 px picture, f is about 2.16, which gives a scale of 0.93 and a
        // thickness of 2 after truncation.
        const double f = std::sqrt(static_cast<double>(picture.cols) * picture.rows) / 1000.0;
        const double scale = std::max(0.2, 0.43 * f);
        const int thickness = static_cast<int>(std::max(1.0, f));
        int base = 0;
        const int gap = cv::getTextSize("0", cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base).width / 2;
        shares.push_back(static_cast<double>(box.width) / picture.cols);
        aspects.push_back(static_cast<double>(picture.cols) / picture.rows);

        cv::Mat ink = colourMask(picture, "#E408B5");
        std::cout << dpi << " dpi: " << picture.cols << " x " << picture.rows << ", capture share of width "
                  << shares.back() << ", aspect " << aspects.back() << "\n";
        for (const auto& l : labels) {
            // The capture point in picture pixels, with each product truncated as the drawing
            // does.
            const int px = box.x + static_cast<int>(l.x * rw);
            const int py = box.y + static_cast<int>(l.y * rh);
            // The tick reaches 13 capture pixels left of the point. The label's baseline lies 5
            // capture pixels below it.
            const int tickFar = px - static_cast<int>(13.0 * rw);
            const int baselineY = py + static_cast<int>(5.0 * rh);
            const cv::Size size = cv::getTextSize(l.text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
            // The label is right-aligned so that its text box ends one gap left of the tick's far
            // end.
            const int origin = tickFar - gap - size.width;
            const std::pair<int, int> columns = inkColumns(l.text, scale, thickness);
            // The label's ink: its rows, left of the tick's far end.
            const int top = std::max(0, baselineY - size.height - thickness - 2);
            const int bottom = std::min(picture.rows, baselineY + thickness + 2);
            const int right = std::max(1, std::min(picture.cols, tickFar - 1));
            const cv::Rect rows(0, top, right, bottom - top);
            const cv::Rect found = cv::boundingRect(ink(rows));
            // A width of 0 means no label ink was found in these rows.
            ASSERT_GT(found.width, 0) << dpi << " " << l.text;
            const int inkLeft = found.x;
            const int inkRight = found.x + found.width - 1;
            std::cout << "  " << l.text << ": ink " << inkLeft << ".." << inkRight << ", tick from " << tickFar
                      << ", expected ink " << origin + columns.first << ".." << origin + columns.second << "\n";
            // Two pixels are allowed either way, for the truncations in the expected position.
            EXPECT_NEAR(inkRight, origin + columns.second, 2) << dpi << " dpi, " << l.text << ": label end";
            EXPECT_NEAR(inkLeft, origin + columns.first, 2) << dpi << " dpi, " << l.text << ": label whole";
            // A label starting at or left of column 0 would be cut off by the picture's edge.
            EXPECT_GT(origin + columns.first, 0) << dpi << " dpi, " << l.text << ": inside the picture";
        }
        pictures.push_back(picture);
    }
    ASSERT_TRUE(cv::imwrite(dir + "/markers-side-by-side.png", sideBySide(pictures, 400)));
    const auto spread = [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    // Within 1% across 72 to 1200 dpi, the capture's share of the width and the picture's shape
    // must stay the same.
    EXPECT_LE(spread(shares), 0.01) << "the capture's share of the width does not depend on the DPI";
    EXPECT_LE(spread(aspects) / aspects.front(), 0.01) << "nor does the picture's shape";
}

// A frame in the capture's bottom right corner, named unless its name is left out: a name
// written from its left edge reaches beyond the capture.
std::string namedFrames(const std::string& name) {
    return R"([{"analysisFrame":{"x1":130,"y1":10,"x2":199,"y2":149,"x3":165,"y3":10,"x4":165,"y4":149,)"
           R"("uid":"F1","annotateText":")" +
           name +
           R"(","roiList":[{"lane":{"x1":160,"y1":10,"x2":160,"y2":149,"width":12,"uid":"L1","annotateText":""},)"
           R"("bands":[]}]}}])";
}

// Three frames: one named, one named but hidden by its id, and one with no name. Only the first
// may draw the name colour, and there only below the frame.
TEST(ImageExportRequest, FrameNamesStandUnderTheirFramesUnlessHidden) {
    const std::string dir = testPicturesDir("frame-names");
    const struct {
        const char* what;
        const char* name;
        const char* hidden;
        bool written;
    } cases[] = {{"named", "Membrane A, 2 h", "[]", true},
                 {"hidden", "Membrane A, 2 h", R"(["F1"])", false},
                 {"unnamed", "", "[]", false}};
    std::map<std::string, cv::Rect> boxes;
    std::map<std::string, cv::Mat> pictures;
    for (const auto& c : cases) {
        DarkCapture capture;
        Call call = capture.call(attributesAt(300, 12, 9, false, true, false), namedFrames(c.name));
        call.hidden = c.hidden;
        StdoutCapture out;
        ASSERT_EQ(call.run(), 0) << out.text();
        out.text();
        const cv::Mat picture = capture.picture();
        ASSERT_FALSE(picture.empty()) << c.what;
        ASSERT_TRUE(cv::imwrite(dir + "/frame-name-" + c.what + ".png", picture));
        const cv::Rect box = captureBox(picture);
        boxes[c.what] = box;
        pictures[c.what] = picture;

        // Under the frame: from its bottom edge, which is the capture's, down to the end of
        // the picture, from its left edge to the picture's right.
        const double rw = static_cast<double>(box.width) / DarkCapture::kWidth;
        // The frame's left edge in picture pixels. The area searched for the name starts there and
        // reaches the picture's right edge.
        const int left = box.x + static_cast<int>(130 * rw);
        // From the bottom of the capture, which is also the frame's bottom, down to the last row.
        const cv::Rect under(left, box.y + box.height, picture.cols - left, picture.rows - box.y - box.height);
        const cv::Mat ink = colourMask(picture, "#E408B5");
        const int count = cv::countNonZero(ink(under));
        EXPECT_EQ(count > 0, c.written) << c.what << ": " << count << " pixels of the name colour";
        // The name colour may appear nowhere in the picture unless the name is written.
        EXPECT_EQ(cv::countNonZero(ink) > 0, c.written) << c.what << ": the name colour nowhere else";
        if (c.written) {
            // The whole name inside the picture: white below and right of its ink.
            const cv::Rect name = cv::boundingRect(ink(under));
            // At least one white row below the name and one white column to its right, so none of
            // it touches the picture's edge.
            EXPECT_LT(under.y + name.y + name.height, picture.rows - 1) << "the name is not cut off below";
            EXPECT_LT(under.x + name.x + name.width, picture.cols - 1) << "the name is not cut off right";
            EXPECT_GE(under.y + name.y, box.y + box.height) << "the name stands below the frame";
        }
    }
    // The margin grows to hold the name: the named picture's capture takes less of its width.
    const double namedShare = static_cast<double>(boxes["named"].width) / pictures["named"].cols;
    const double unnamedShare = static_cast<double>(boxes["unnamed"].width) / pictures["unnamed"].cols;
    EXPECT_LT(namedShare, unnamedShare);
}

// Text sizes that are given, missing, zero, negative, null or the largest int. Every one must
// still show lane names and the annotation's text.
TEST(ImageExportRequest, TextAnnotationsWithoutAUsableSizeKeepTheLabelFontAndAreStillWritten) {
    // A text annotation's size sets the labels' font; a size that gives no font must leave
    // it, so lane names stay, and the text itself is written in the labels' font.
    const std::string frames =
        R"([{"analysisFrame":{"x1":20,"y1":40,"x2":180,"y2":140,"x3":100,"y3":40,"x4":100,"y4":140,"uid":"F1",)"
        R"("roiList":[{"lane":{"x1":50,"y1":40,"x2":50,"y2":140,"width":12,"uid":"L1","annotateText":"Lane 1"},)"
        R"("bands":[]},{"lane":{"x1":110,"y1":40,"x2":110,"y2":140,"width":12,"uid":"L2","annotateText":"Lane 2"},)"
        R"("bands":[]}]}}])";
    const std::string dir = testPicturesDir("text-size");
    const struct {
        const char* what;
        // Put in place just before the text list in the annotation, so "" leaves the member out.
        const char* size;  // the "exportTextSize" member, or nothing
    } cases[] = {{"sixteen", R"(,"exportTextSize":16)"}, {"missing", ""},
                 {"zero", R"(,"exportTextSize":0)"},      {"negative", R"(,"exportTextSize":-3)"},
                 {"null", R"(,"exportTextSize":null)"},   {"largest-int", R"(,"exportTextSize":2147483647)"}};
    for (const auto& c : cases) {
        DarkCapture capture;
        Call call = capture.call(attributesAt(300, 12, 9, false, true, false), frames);
        const std::string annotations =
            std::string(R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":30,"y1":100,"x2":170,)") +
            R"("y2":130},"angle":0,"type":"text","textColor":"#2C82C9","fillColor":"#E9EBEC")" + c.size +
            R"(,"text":["Sample"]}]}]})";
        call.annotations = annotations.c_str();
        StdoutCapture out;
        ASSERT_EQ(call.run(), 0) << c.what << out.text();
        out.text();
        const cv::Mat picture = capture.picture();
        ASSERT_FALSE(picture.empty()) << c.what;
        ASSERT_TRUE(cv::imwrite(dir + "/text-size-" + c.what + ".png", picture));
        // Lane names are turned, so their ink is the name colour blended: red well above green.
        int laneInk = 0;
        for (int y = 0; y < picture.rows; ++y)
            for (int x = 0; x < picture.cols; ++x) {
                const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
                laneInk += (p[2] > 60 && p[1] * 3 < p[2]) ? 1 : 0;
            }
        EXPECT_GT(laneInk, 20) << c.what << ": lane names";
        // The annotation text is matched by its exact colour.
        EXPECT_GT(cv::countNonZero(colourMask(picture, "#2C82C9")), 20) << c.what << ": the text annotation";
    }
}

// ---- requests whose margins or size reach far beyond the picture ----

std::string textAnnotation(int size, const std::string& text) {
    return R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":20,"y1":10,"x2":120,"y2":40},)"
           R"("angle":0,"type":"text","textColor":"#E408B5","fillColor":"#E9EBEC","exportTextSize":)" +
           std::to_string(size) + R"(,"text":[")" + text + R"("]}]}]})";
}

// The same member order as attributesAt, with format 1 and channelSelection 0.
std::string exportSize(int dpi, double widthCm, double heightCm, bool layers, bool annotation, bool markers) {
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return R"({"exportAttribute":{"exportLayers":)" + flag(layers) + R"(,"format":1,"channelSelection":0,"dpi":)" +
           std::to_string(dpi) + R"(,"width":)" + exporttest::number(widthCm) + R"(,"height":)" +
           exporttest::number(heightCm) + R"(,"exportAnnotation":)" + flag(annotation) + R"(,"exportMarkers":)" +
           flag(markers) + "}}";
}

// A heavy request on a one-channel capture: the exported picture's size, or 0 x 0 when the
// request must be refused as too large.
struct HeavyRequest {
    // Printed in the output, and used with spaces turned into dashes as the name of the kept
    // picture.
    const char* name;
    int captureWidth, captureHeight;
    std::string attributes, annotations, frames;
    // The box for the request's dpi and size. For example, 12 x 9 cm at 2400 dpi is 11338 x 8503
    // px, and 7 x 5.5 cm at 72 dpi is 198 x 155 px. 0 x 0 marks a request that must be refused.
    int width, height;  // the box in pixels the export fits into
};

TEST(ImageExportRequest, FarReachingRequestsExportWithinMemoryOrAreRefused) {
    // A frame at x = 9256 to 9300 and a shape at x = 20000 lie far right of their 200 px capture,
    // and so do their labels.
    const std::string farFrame =
        R"([{"analysisFrame":{"x1":9256,"y1":5,"x2":9300,"y2":110,"x3":9278,"y3":5,"x4":9278,"y4":110,"uid":"F1",)"
        R"("annotateText":"Far","roiList":[]}}])";
    const std::string farShape =
        R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":20000,"y1":10,"x2":20040,"y2":40},)"
        R"("angle":0,"type":"shape","textColor":"#E408B5","fillColor":"#E9EBEC","exportTextSize":16}]}]})";
    // Huge letters, captions of 300 and 5000 letters, 2400 and 8000 dpi, and labels far outside
    // the capture. Only the 8000 dpi request is refused.
    const std::vector<HeavyRequest> requests = {
        {"letters 5000 high", 800, 600, exportSize(300, 12, 9, false, true, false), textAnnotation(5000, "Hi"), "[]",
         1417, 1062},
        {"caption of 300 letters", 800, 600, exportSize(300, 12, 9, false, true, false),
         textAnnotation(16, std::string(300, 'W')), "[]", 1417, 1062},
        {"line of 5000 letters", 800, 600, exportSize(300, 12, 9, false, true, false),
         textAnnotation(16, std::string(5000, 'W')), "[]", 1417, 1062},
        {"2400 dpi with every layer", 800, 600, exportSize(2400, 12, 9, true, true, true), kAnnotations, kFrames,
         11338, 8503},
        {"8000 dpi", 800, 600, exportSize(8000, 12, 9, true, true, true), kAnnotations, kFrames, 0, 0},
        {"frame name far right", 200, 150, exportSize(72, 7, 5.5, true, true, false), kAnnotations, farFrame, 198,
         155},
        {"shape far right", 200, 150, exportSize(72, 7, 5.5, true, true, false), farShape, "[]", 198, 155},
    };
    // Each request gets its own one-channel capture of the size it names.
    for (const HeavyRequest& r : requests) {
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(1, r.captureWidth, r.captureHeight), dir.path());
        const auto before = exporttest::snapshot(dir.path());
        Call call;
        call.url = dir.path();
        call.attributes = r.attributes.c_str();
        call.annotations = r.annotations.c_str();
        call.frames = r.frames.c_str();
        call.paras = exporttest::imageParas(1);
        call.overlay = R"({"overlayList":[0]})";
        call.tpn = "[]";
        call.markers = R"({"mwMarkerFrame":[]})";

        // What the export may take: four times the pictures it writes, its decoded channel
        // and 100 MB; the address space allows that and 1.5 GB of thread stacks and heaps.
        const std::int64_t written = static_cast<std::int64_t>(r.width) * r.height * 3;
        const std::int64_t bound = 4 * written + std::int64_t(r.captureWidth) * r.captureHeight * 2 + (100 << 20);
        testsupport::LimitedRun run;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(testsupport::runWithLimitedMemory(
            [&] { return call.run(); }, static_cast<std::uint64_t>(bound) + (std::uint64_t(3) << 29),
            dir.file("printed.txt"), run));
        // The run must have come to its end rather than being stopped on the way.
        ASSERT_TRUE(run.finished) << r.name;
        // The printed file is removed, so the closing snapshot compares only what the capture held
        // before.
        fs::remove(dir.file("printed.txt"));
        // A 0 x 0 box marks the request that must be refused as too large, with code -7 and no
        // output folder.
        if (r.width == 0) {
            EXPECT_EQ(run.answer, -1) << r.name;
            EXPECT_NE(run.printed.find("ERROR! Export image size is not valid (code: -7)"), std::string::npos)
                << r.name << ": " << run.printed;
            EXPECT_FALSE(fs::exists(dir.path() + "/output")) << r.name;
        } else {
            EXPECT_EQ(run.answer, 0) << r.name << ": " << exporttest::lastLine(run.printed);
            const cv::Mat picture = cv::imread(dir.path() + "/output/ch0.png");
            EXPECT_FALSE(picture.empty()) << r.name;
            // The margined picture keeps about the capture's shape: it fills the box's
            // width or its height.
            EXPECT_LE(picture.cols, r.width) << r.name;
            EXPECT_LE(picture.rows, r.height) << r.name;
            // The picture fills the box in one direction, exactly as in the ordinary exports.
            EXPECT_TRUE(picture.cols == r.width || picture.rows == r.height)
                << r.name << ": " << picture.cols << " x " << picture.rows;
            // Kept to be looked at, the very large one at a quarter of its size.
            if (!picture.empty()) {
                const std::string shown = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/far-reaching";
                fs::create_directories(shown);
                cv::Mat small = picture;
                // Only the 11338 px wide picture is shrunk before it is kept.
                if (picture.cols > 4000) cv::resize(picture, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
                std::string file = r.name;
                std::replace(file.begin(), file.end(), ' ', '-');
                cv::imwrite(shown + "/" + file + ".png", small);
            }
        }
        // Whether answered or refused, the capture folder ends as it began.
        EXPECT_EQ(exporttest::snapshot(dir.path()), before) << r.name;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: answer %d, peak growth %.1f MB (bound %.1f MB), %.1f s\n", r.name, run.answer,
                    run.growthBytes / 1e6, bound / 1e6, seconds);
        // The growth is checked against the bound only when the run could hold the memory at all.
        if (run.limitsMemory) {
            EXPECT_LE(run.growthBytes, bound) << r.name;
        }
    }
}

}  // namespace

// ---- names beyond ASCII ----

// A one-column western: three lanes named as figures name them, the membrane, a region
// and a note, with letters beyond ASCII in every kind of label. `letter` spells each such
// letter as the request writes it: {UTF-8, JSON escape}.
std::string westernFrames(const std::function<std::string(const char*, const char*)>& letter) {
    const testsupport::Capture truth =
        testsupport::generateCapture(exporttest::capturePlan(1, DarkCapture::kWidth, DarkCapture::kHeight, 3, 2));
    const testsupport::TrueFrame& membrane = truth.frames.at(0);
    // The lane names of the three lanes, the first and last with a letter spelled through letter.
    const std::string names[] = {letter("\xCE\xB2", "\\u03b2") + "-actin", "siRNA-1",
                                 "Drug 10 " + letter("\xC2\xB5", "\\u00b5") + "M"};
    std::string lanes;
    // At most three lanes, and fewer if the membrane has fewer. Then the later names go unused.
    for (std::size_t l = 0; l < membrane.lanes.size() && l < 3; ++l) {
        // Each lane stands at the membrane's left edge plus its top offset, rounded to a whole
        // pixel.
        const int x = membrane.x1 + static_cast<int>(std::lround(membrane.lanes[l].xTop));
        lanes += std::string(l ? "," : "") + R"({"lane":{"x1":)" + std::to_string(x) + R"(,"y1":)" +
                 std::to_string(membrane.y1) + R"(,"x2":)" + std::to_string(x) + R"(,"y2":)" +
                 std::to_string(membrane.y2) + R"(,"width":12,"uid":"L)" + std::to_string(l + 1) +
                 R"(","annotateText":")" + names[l] + R"("},"bands":[]})";
    }
    const auto n = [](int v) { return std::to_string(v); };
    // The frame's midline x3/x4 is at the middle column of the membrane. The frame's name carries
    // two more such letters.
    return R"([{"analysisFrame":{"x1":)" + n(membrane.x1) + R"(,"y1":)" + n(membrane.y1) + R"(,"x2":)" +
           n(membrane.x2) + R"(,"y2":)" + n(membrane.y2) + R"(,"x3":)" + n((membrane.x1 + membrane.x2) / 2) +
           R"(,"y3":)" + n(membrane.y1) + R"(,"x4":)" + n((membrane.x1 + membrane.x2) / 2) + R"(,"y4":)" +
           n(membrane.y2) + R"(,"uid":"F1","annotateText":")" + letter("\xC3\x98", "\\u00d8") + " 5 mm, 37 " +
           letter("\xC2\xB0", "\\u00b0") + R"(C","roiList":[)" + lanes + "]}}]";
}

// A circle on channel 0 whose name is given under "regionRefName".
std::string westernRegions(const std::function<std::string(const char*, const char*)>& letter) {
    return R"({"region_list":[{"circle_b":true,"channel":0,"uid":"R1","regionRefName":")" +
           letter("\xCE\x94", "\\u0394") + R"( band","x":150,"y":100,"circle_radius":12}]})";
}

// The note's text, in #2C82C9 at size 12, holds two such letters.
std::string westernNote(const std::function<std::string(const char*, const char*)>& letter) {
    return R"({"annotationAttribute":[{"channel":0,"Annotation":[{"roi":{"x1":12,"y1":112,"x2":110,"y2":140},)"
           R"("angle":0,"type":"text","textColor":"#2C82C9","fillColor":"#E9EBEC","exportTextSize":12,)"
           R"("text":[")" +
           letter("\xC2\xB1", "\\u00b1") + " 2 " + letter("\xC2\xB5", "\\u00b5") + R"(g"]}]}]})";
}

// Four spellings of every name: as UTF-8, as JSON escapes, as question marks, and cut to their
// first byte. The labels are compared by colour, at 300 and 1200 dpi.
TEST(ImageExportRequest, NamesBeyondAsciiAreDrawnInTheirLettersInEveryLabel) {
    const std::string dir = testPicturesDir("names-beyond-ascii");
    using Spelling = std::function<std::string(const char*, const char*)>;
    // Each spelling turns a letter's UTF-8 and escaped forms into the text the request carries.
    const struct {
        const char* what;
        Spelling letter;
    } spellings[] = {{"utf8", [](const char* utf8, const char*) { return std::string(utf8); }},
                     {"escaped", [](const char*, const char* escape) { return std::string(escape); }},
                     // How the label font alone drew each letter: a question mark per byte.
                     {"asked", [](const char* utf8, const char*) { return std::string(std::strlen(utf8), '?'); }},
                     // Each letter cut after its first byte: no UTF-8 at all.
                     {"cut", [](const char* utf8, const char*) { return std::string(utf8, 1); }}};
    // Each resolution compares only its own four pictures.
    for (int dpi : {300, 1200}) {
        std::map<std::string, cv::Mat> pictures;
        for (const auto& spelling : spellings) {
            DarkCapture capture;
            // Layers and annotations are on, so frame names, lane names, the region and the note
            // are all drawn.
            Call call = capture.call(attributesAt(dpi, 8.5, 6, true, true, false), westernFrames(spelling.letter));
            const std::string regions = westernRegions(spelling.letter);
            const std::string note = westernNote(spelling.letter);
            call.regions = regions.c_str();
            call.annotations = note.c_str();
            StdoutCapture out;
            ASSERT_EQ(call.run(), 0) << spelling.what << out.text();
            out.text();
            const cv::Mat picture = capture.picture();
            ASSERT_FALSE(picture.empty()) << spelling.what;
            pictures[spelling.what] = picture;
            ASSERT_TRUE(cv::imwrite(dir + "/western-" + spelling.what + "-" + std::to_string(dpi) + "dpi.png", picture));
        }
        const std::string at = std::to_string(dpi) + " dpi";
        // Bytes that are no UTF-8 are written as replacement characters, not as the letters
        // nor as the question marks.
        const int cutInk = cv::countNonZero(colourMask(pictures["cut"], "#E408B5"));
        for (const char* other : {"utf8", "asked"})
            EXPECT_GT(std::abs(cutInk - cv::countNonZero(colourMask(pictures[other], "#E408B5"))), 30) << at << " " << other;
        // The reader hands the names on as they were written, escaped or not.
        ASSERT_EQ(pictures["utf8"].size(), pictures["escaped"].size()) << at;
        // reshape(1) lets countNonZero count the differing channel values across all three
        // channels. Zero means the escaped request draws exactly what the UTF-8 request does.
        EXPECT_EQ(cv::countNonZero(cv::Mat(pictures["utf8"] != pictures["escaped"]).reshape(1)), 0) << at;
        // Each kind of label shows its letters, not question marks: its colour's ink
        // differs from the one of the question-mark names.
        // (A region's name takes one of two colours, after the picture's brightness.)
        for (const std::vector<const char*>& colours :
             std::vector<std::vector<const char*>>{{"#E408B5"}, {"#2C82C9"}, {"#FF0059", "#1DE9B6"}}) {
            const std::string colour = colours.front();
            cv::Mat named = colourMask(pictures["utf8"], colour);
            cv::Mat asked = colourMask(pictures["asked"], colour);
            for (const char* other : colours) {
                named |= colourMask(pictures["utf8"], other);
                asked |= colourMask(pictures["asked"], other);
            }
            EXPECT_GT(cv::countNonZero(named), 30) << at << " " << colour;
            const bool sameSize = named.size() == asked.size();
            // Pictures of different sizes differ anyway. Pictures of the same size must differ in
            // more than 30 pixels of the label colour.
            EXPECT_TRUE(!sameSize || cv::countNonZero(named != asked) > 30) << at << " " << colour;
        }
    }
}

// ---- a capture folder moved while it is exported ----

// The export makes "output" in the capture folder it opened, through the folder's
// descriptor, never by its path: a capture renamed just before the output folder is made
// gets its pictures in its new place, the same pictures an unmoved capture gets; one
// removed there answers -1 and says so; and nothing is made under the old path, also when
// the export then fails (on a link planted as "output" in the renamed capture, or a full
// disk, after which the output folder it made in the renamed capture goes again).
TEST(ImageExportRequest, ACaptureMovedDuringTheExportGetsItsPicturesWhereItIsNow) {
    // The hook either renames the capture, renames it and takes its old name for a new folder,
    // renames it and plants a link, renames it before a full disk, or removes it.
    enum class Move { rename, renameAndMakeAnotherFolder, renameAndLinkTheOutput, renameOntoAFullDisk, remove };
    const struct {
        const char* what;
        Move move;
        int answer;
    } cases[] = {
        {"renamed", Move::rename, 0},
        {"renamed, another folder made under the old name", Move::renameAndMakeAnotherFolder, 0},
        {"renamed, then the export fails", Move::renameAndLinkTheOutput, -1},
        {"renamed, then the disk is full", Move::renameOntoAFullDisk, -1},
        {"removed", Move::remove, -1},
    };
    // Pictures of the same request on a capture that is not moved. Every renamed capture that
    // succeeds must match them pixel for pixel.
    std::map<std::string, cv::Mat> unmoved;
    {
        Capture capture;
        Call call = capture.call();
        call.attributes = kAttributesNoAnnotation;
        call.paras = greyParas();
        // The reference run's output is not needed.
        testsupport::QuietStdout quiet;
        ASSERT_EQ(call.run(), 0);
        for (const auto& e : fs::directory_iterator(capture.output()))
            unmoved[e.path().filename().string()] = cv::imread(e.path().string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(unmoved.size(), 3u);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir root;
        testsupport::TempDir elsewhere;
        // The capture is written under root, so a rename to "moved" stays beside it.
        const std::string old = root.file("capture"), moved = root.file("moved");
        fs::create_directory(old);
        testsupport::writeCapture(exporttest::smallCapture(2), old);
        std::string seen;
        // Export::beforeOutputFolder is set only for this case. The export calls it with the
        // output path it is about to make, and the hook moves the capture in that moment.
        testsupport::ScopedValue<std::function<void(const std::string&)>> hook(
            Export::beforeOutputFolder, [&](const std::string& output) {
                seen = output;
                if (c.move == Move::remove) {
                    fs::remove_all(old);
                    return;
                }
                // fs::rename throws on failure, which would fail the case instead of going
                // unnoticed.
                fs::rename(old, moved);
                if (c.move == Move::renameAndMakeAnotherFolder) fs::create_directory(old);
                if (c.move == Move::renameAndLinkTheOutput)
                    fs::create_directory_symlink(elsewhere.path(), moved + "/output");
            });
        Call call;
        call.url = old;
        call.attributes = kAttributesNoAnnotation;
        call.paras = greyParas();
        StdoutCapture out;
        int answer = 0;
        if (c.move == Move::renameOntoAFullDisk) {
            // The larger picture at 300 dpi cannot fit in 32 KiB, so its first write fails.
            call.attributes = kAttributes;  // 12 x 9 cm at 300 dpi: far beyond the limit
            testsupport::ScopedFileSizeLimit limit(32 * 1024);
            answer = call.run();
        } else {
            answer = call.run();
        }
        const std::string printed = out.text();
        EXPECT_EQ(answer, c.answer);
        // The hook is handed the path as it was requested, under the old name, even though the
        // pictures end up in the new place.
        EXPECT_EQ(seen, old + "/output");

        // Under the old path: nothing, or the other folder as it was made, empty.
        if (c.move == Move::renameAndMakeAnotherFolder) {
            // The other folder under the old name must still be empty; nothing followed the old
            // path into it.
            EXPECT_TRUE(fs::is_empty(old));
        } else {
            // symlink_status also catches a link left under the old name.
            EXPECT_FALSE(fs::exists(fs::symlink_status(old))) << old;
        }
        switch (c.move) {
            case Move::rename:
            case Move::renameAndMakeAnotherFolder: {
                // With no folder there, the comparisons below are skipped rather than listing a
                // missing folder.
                const bool there = fs::is_directory(moved + "/output");
                EXPECT_TRUE(there) << "no output folder in the renamed capture";
                if (!there) break;
                std::map<std::string, cv::Mat> written;
                for (const auto& e : fs::directory_iterator(moved + "/output"))
                    written[e.path().filename().string()] = cv::imread(e.path().string(), cv::IMREAD_UNCHANGED);
                ASSERT_EQ(written.size(), unmoved.size());
                for (const auto& picture : unmoved) {
                    const cv::Mat& mine = written[picture.first];
                    ASSERT_EQ(mine.size(), picture.second.size()) << picture.first;
                    ASSERT_EQ(mine.type(), picture.second.type()) << picture.first;
                    // Same size, type and pixels as the capture that was not moved.
                    EXPECT_EQ(cv::norm(mine, picture.second, cv::NORM_INF), 0.0) << picture.first;
                }
                if (c.move == Move::rename) {
                    // Only the plain rename keeps its overlay to be looked at.
                    ASSERT_TRUE(cv::imwrite(testPicturesDir("moved-capture") + "/overlay.png", written["overlay.png"]));
                }
                break;
            }
            case Move::renameAndLinkTheOutput:
                // The message names the output path under the old name, as the export was asked
                // for it.
                EXPECT_NE(printed.find("ERROR! Export image could not be written: the output folder is a link: " + old +
                                       "/output (code: -5)"),
                          std::string::npos)
                    << printed;
                // The linked folder gets nothing, and the link stays as it was planted.
                EXPECT_TRUE(fs::is_empty(elsewhere.path()));
                EXPECT_EQ(fs::read_symlink(moved + "/output"), elsewhere.path());
                break;
            case Move::renameOntoAFullDisk:
                EXPECT_NE(printed.find("ERROR! Export image could not be written: " + old + "/output/ch0.png (code: -5)"),
                          std::string::npos)
                    << printed;
                // The output folder made in the renamed capture is gone again after the failed
                // write.
                EXPECT_FALSE(fs::exists(moved + "/output"));
                break;
            case Move::remove:
                // A removed capture is reported with the old output path and the reason.
                EXPECT_NE(printed.find("ERROR! Export image could not be written: " + old +
                                       "/output: the capture folder was removed (code: -5)"),
                          std::string::npos)
                    << printed;
                break;
        }
        // Every failing case ends its output with the export's error line.
        if (c.answer != 0) {
            EXPECT_EQ(exporttest::lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage");
        }
    }
}
