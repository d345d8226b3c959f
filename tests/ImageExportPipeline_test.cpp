// The export pipeline: channel files in, one written picture per listed channel and one
// for the overlay out.

#include "Exception.h"
#include "ImageExport.h"
#include "PixelFixtures.h"
#include "ScopedState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// A channel with a ramp across and down, distinct per channel, away from 0 and 65535.
cv::Mat channelPicture(int cols, int rows, int channel) {
    cv::Mat m(rows, cols, CV_16UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<uint16_t>(r, c) = static_cast<uint16_t>(2000 + 700 * c + 300 * r + 5000 * channel);
    return m;
}

// A capture folder with the given channel files, each 80 x 40.
struct CaptureFolder {
    TempDir dir;
    explicit CaptureFolder(const std::vector<int>& channels, int cols = 80, int rows = 40) {
        for (int c : channels) testsupport::writeTiff(file(c), channelPicture(cols, rows, c));
    }
    std::string file(int channel) const { return dir.file("ch" + std::to_string(channel) + ".tif"); }
    std::string output() const { return dir.path() + "/output"; }
    std::set<std::string> written() const {
        std::set<std::string> names;
        if (!fs::exists(output())) return names;
        for (const auto& e : fs::directory_iterator(output())) names.insert(e.path().filename().string());
        return names;
    }
};

// Grey pictures with no false colour, the window open, no flips or turn.
Export::ImagePara plainPara() {
    Export::ImagePara p;
    p.b = 999;
    p.backgroundDetection = "white";
    return p;
}

Export::ExportAttributes attributes(unsigned channelSelection = 0, unsigned format = 1) {
    Export::ExportAttributes a;
    a.format = format;
    a.channelSelection = channelSelection;
    a.dpi = 100;
    a.width = 4.0f;  // 157.48 px, the picture is 2:1
    a.height = 4.0f;
    return a;
}

// Everything else of a request: no frames, regions, annotations, TPN lanes or markers.
struct Request {
    std::vector<std::vector<Export::BandLane2D>> lanes;
    std::vector<Export::ROI> frames;
    std::vector<Export::ImagePara> paras;
    Export::ExportAttributes attributes = ::attributes();
    qxalgo::ImageMode mode = qxalgo::ImageMode_Chemi;
    std::vector<Export::Region2D> regions;
    std::vector<unsigned int> overlayList = {0};
    std::vector<Export::AnnotationGroup> groups;
    Export::TPNExportInfo tpn;
    std::vector<Export::MarkerMap> markers;
    std::vector<std::string> hidden;
    std::string os = "Darwin";

    explicit Request(int channels) : paras(channels, plainPara()) {}

    std::string run(const std::string& folder) {
        return Export::runImageExport(folder, folder, lanes, frames, paras, attributes, mode, regions, false,
                                      overlayList, groups, tpn, markers, hidden, os);
    }
};

cv::Mat readPicture(const std::string& path) { return cv::imread(path, cv::IMREAD_UNCHANGED); }

int maxDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    double most = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &most);
    return static_cast<int>(most);
}

// Pixels within 60 of a colour in every channel: lines are drawn anti-aliased, so few
// pixels carry the exact colour, and no grey lies that close to any drawing colour.
int pixelsOfColour(const cv::Mat& picture, const cv::Scalar& bgr) {
    const cv::Scalar slack(60, 60, 60);
    cv::Mat mask;
    cv::inRange(picture, bgr - slack, bgr + slack, mask);
    return cv::countNonZero(mask);
}

std::string picturesDir() {
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/export-pipeline";
    fs::create_directories(dir);
    return dir;
}

TEST(ImageExportPipeline, EveryHostNameWritesIntoTheOutputFolder) {
    for (const std::string os : {"darwin", "Windows_NT", "", "Linux"}) {
        CaptureFolder capture({0});
        Request request(1);
        request.os = os;
        EXPECT_EQ(request.run(capture.dir.path()), "") << os;
        EXPECT_EQ(capture.written(), std::set<std::string>{"ch0.png"}) << os;
        // Nothing lands beside the folder under a joined name.
        EXPECT_FALSE(fs::exists(capture.dir.path() + "outputch0.png")) << os;
        EXPECT_FALSE(fs::exists(capture.dir.path() + "output\\ch0.png")) << os;
    }
    // A folder that already ends with the separator gives the same file.
    CaptureFolder capture({0});
    Request request(1);
    request.run(capture.dir.path() + "/");
    EXPECT_EQ(capture.written(), std::set<std::string>{"ch0.png"});
}

TEST(ImageExportPipeline, FormatNumbersChooseTheExtension) {
    for (const auto& c : std::vector<std::pair<int, std::string>>{
             {1, "png"}, {2, "jpg"}, {3, "tif"}, {0, "tif"}, {4, "tif"}, {5, "tif"}, {-1, "tif"}})
        EXPECT_EQ(Export::getExportFormat(c.first), c.second) << c.first;

    for (const auto& c : std::vector<std::pair<unsigned, std::string>>{{1, "png"}, {2, "jpg"}, {3, "tif"}, {7, "tif"}}) {
        CaptureFolder capture({0});
        Request request(1);
        request.attributes = attributes(0, c.first);
        request.run(capture.dir.path());
        const std::string name = "ch0." + c.second;
        ASSERT_EQ(capture.written(), std::set<std::string>{name}) << c.first;
        const cv::Mat written = readPicture(capture.output() + "/" + name);
        EXPECT_EQ(written.type(), CV_8UC3) << c.first;
        EXPECT_EQ(written.cols, 157);
        EXPECT_EQ(written.rows, 78);
    }
}

TEST(ImageExportPipeline, MoreFilesThanParametersIsRefusedAndNothingIsWritten) {
    CaptureFolder capture({0, 1, 2});
    Request request(2);
    try {
        request.run(capture.dir.path());
        FAIL() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.message, "ERROR! Image File Number is Not Equal to Image Parameter Number");
        EXPECT_EQ(e.function, "runImageExport");
        EXPECT_EQ(e.line, 1470);
    }
    EXPECT_FALSE(fs::exists(capture.output()));
}

TEST(ImageExportPipeline, ChannelFilesAreLoadedByNumberSoAGapFails) {
    // Two files are listed, so ch0 and ch1 are loaded, and ch1 is missing.
    CaptureFolder capture({0, 2});
    Request request(2);
    try {
        request.run(capture.dir.path());
        FAIL() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -3);
    }
    EXPECT_FALSE(fs::exists(capture.output()));
}

TEST(ImageExportPipeline, OnlyListedChannelsAndTheOverlayAreWritten) {
    struct Case {
        std::vector<unsigned int> list;
        unsigned selection;
        std::set<std::string> files;
    };
    for (const Case& c : {Case{{2}, 3, {"ch2.png", "overlay.png"}}, Case{{2}, 0, {"ch2.png"}},
                          Case{{2}, 2, {"ch2.png"}}, Case{{0, 1}, 1, {"ch0.png", "ch1.png", "overlay.png"}}}) {
        CaptureFolder capture({0, 1, 2});
        Request request(3);
        request.overlayList = c.list;
        request.attributes = attributes(c.selection);
        request.run(capture.dir.path());
        EXPECT_EQ(capture.written(), c.files) << c.selection;
    }
    // The overlay of one channel is that channel's picture, resized after its 8-bit
    // rounding instead of before.
    CaptureFolder capture({0, 1, 2});
    Request request(3);
    request.overlayList = {2};
    request.attributes = attributes(3);
    request.run(capture.dir.path());
    EXPECT_LE(maxDifference(readPicture(capture.output() + "/ch2.png"), readPicture(capture.output() + "/overlay.png")),
              2);
}

TEST(ImageExportPipeline, AnEntryBeyondTheChannelsFailsBeforeAnyFile) {
    CaptureFolder capture({0, 1, 2});
    Request request(3);
    request.overlayList = {0, 5};
    EXPECT_THROW(request.run(capture.dir.path()), std::out_of_range);
    EXPECT_FALSE(fs::exists(capture.output()));
}

TEST(ImageExportPipeline, UnusableSizeIsRefusedBeforeAnyFile) {
    CaptureFolder capture({0});
    Request request(1);
    request.attributes.dpi = 0;
    try {
        request.run(capture.dir.path());
        FAIL() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -7);
        EXPECT_EQ(e.message, "ERROR! Export image size is not valid");
    }
    EXPECT_FALSE(fs::exists(capture.output()));
}

TEST(ImageExportPipeline, ATurnWhoseCanvasIsBeyondThePixelLimitIsRefusedBeforeItIsMade) {
    // 2 x 16385 pixels: the turn's square canvas of the diagonal would hold 16385^2 > 2^28.
    TempDir dir;
    testsupport::writeTiff(dir.file("ch0.tif"), channelPicture(2, 16385, 0));
    Request request(1);
    request.paras[0].img_angle = 30.0;
    try {
        request.run(dir.path());
        FAIL() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -7);
        EXPECT_EQ(e.message, "ERROR! Export image size is not valid");
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/output"));
}

// A box for a channel that is not exported: it only widens the margins.
void widenMarginsWithAnUnexportedBox(Request& request) {
    Export::Annotation box;
    box.type = "shape";
    box.roi = Export::Annotation::Roi{-30, 100, -10, 45};
    Export::AnnotationGroup group;
    group.channel = 9;
    group.annotations = {box};
    request.groups = {group};
}

// With margins, the picture is composed at the export size; it is the picture the margins
// added at the channel's size and a resize used to give, computed here with OpenCV alone.
TEST(ImageExportPipeline, MarginedPictureIsThePaddedChannelResized) {
    struct Case {
        unsigned dpi;
        float widthCm;
    };
    for (const Case& c : {Case{100, 4.0f}, Case{300, 9.0f}, Case{20, 4.0f}}) {
        CaptureFolder capture({0});
        Request request(1);
        request.attributes.dpi = c.dpi;
        request.attributes.width = c.widthCm;
        request.attributes.height = c.widthCm;
        request.attributes.exportAnnotation = true;
        widenMarginsWithAnUnexportedBox(request);
        request.run(capture.dir.path());

        Export::Offset o;
        Export::calculateOffset(request.groups, {}, {}, o, Export::imgDim{80, 40}, 0.43, 1);
        ASSERT_GT(o.x1, 20);
        cv::Mat eight;
        channelPicture(80, 40, 0).convertTo(eight, CV_8U, 1.0 / 255.0);
        cv::cvtColor(eight, eight, cv::COLOR_GRAY2BGR);
        cv::Mat padded;
        cv::copyMakeBorder(eight, padded, o.y1, o.y2, o.x1, o.x2, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        double width = c.dpi * c.widthCm / 2.54;
        double height = width * padded.rows / padded.cols;  // the box is square, the picture wider
        cv::Mat wide;
        padded.convertTo(wide, CV_16U, 255.0);
        cv::resize(wide, wide, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0, cv::INTER_LINEAR);
        cv::Mat expected;
        wide.convertTo(expected, CV_8U, 1.0 / 255.0);

        const cv::Mat written = readPicture(capture.output() + "/ch0.png");
        cv::imwrite(picturesDir() + "/margined-" + std::to_string(c.dpi) + ".png", written);
        ASSERT_EQ(written.size(), expected.size()) << c.dpi;
        EXPECT_LE(maxDifference(written, expected), 1) << c.dpi;
        // The channel stands where the padded picture had it.
        cv::Mat a, b;
        cv::cvtColor(written, a, cv::COLOR_BGR2GRAY);
        cv::cvtColor(expected, b, cv::COLOR_BGR2GRAY);
        const cv::Rect placed = cv::boundingRect(a < 250);
        const cv::Rect wanted = cv::boundingRect(b < 250);
        EXPECT_LE(std::abs(placed.x - wanted.x), 1) << c.dpi;
        EXPECT_LE(std::abs(placed.y - wanted.y), 1) << c.dpi;
        EXPECT_LE(std::abs(placed.br().x - wanted.br().x), 1) << c.dpi;
        EXPECT_LE(std::abs(placed.br().y - wanted.br().y), 1) << c.dpi;
    }
}

TEST(ImageExportPipeline, AChannelListedTwiceGetsItsMarginsOnce) {
    // A second pass of the channel steps works on the first one's result, but the margins
    // belong to the export picture: listed twice, the channel is written as listed once.
    auto run = [](std::vector<unsigned int> list) {
        CaptureFolder capture({0});
        Request request(1);
        request.overlayList = list;
        request.attributes.exportAnnotation = true;
        widenMarginsWithAnUnexportedBox(request);
        request.run(capture.dir.path());
        return readPicture(capture.output() + "/ch0.png");
    };
    const cv::Mat once = run({0});
    const cv::Mat twice = run({0, 0});
    ASSERT_EQ(once.size(), twice.size());
    EXPECT_EQ(maxDifference(once, twice), 0);
}

// Every written picture of a capture folder, by file name.
std::map<std::string, cv::Mat> writtenPictures(const CaptureFolder& capture) {
    std::map<std::string, cv::Mat> pictures;
    for (const std::string& name : capture.written()) pictures[name] = readPicture(capture.output() + "/" + name);
    return pictures;
}

TEST(ImageExportPipeline, AChannelListedTwiceIsExportedAsListedOnce) {
    // A fluorescent capture: channel 0 a grey ramp down, channel 1 a ramp across from black
    // to full scale, tinted on a dark background, so that its brightest pixels take the
    // tint itself. Listed twice, a channel gives the pictures and the overlay of the list
    // with it once.
    struct Case {
        std::vector<unsigned int> twice, once;
        cv::Vec3b tint;  // blue, green, red
    };
    const cv::Vec3b magenta(255, 0, 255);
    const cv::Vec3b green(0, 255, 0);
    for (const Case& c : {Case{{1, 1}, {1}, magenta}, Case{{0, 1, 1}, {0, 1}, magenta}, Case{{1, 1}, {1}, green},
                          Case{{1, 0, 1}, {1, 0}, green}}) {
        const auto run = [&](const std::vector<unsigned int>& list) {
            CaptureFolder capture({});
            cv::Mat down(40, 80, CV_16UC1);
            cv::Mat across(40, 80, CV_16UC1);
            for (int r = 0; r < 40; ++r) {
                for (int k = 0; k < 80; ++k) {
                    down.at<uint16_t>(r, k) = static_cast<uint16_t>(65535 * r / 39);
                    across.at<uint16_t>(r, k) = static_cast<uint16_t>(65535 * k / 79);
                }
            }
            testsupport::writeTiff(capture.file(0), down);
            testsupport::writeTiff(capture.file(1), across);
            Request request(2);
            request.mode = qxalgo::ImageMode_Fluo;
            request.attributes = attributes(1);
            request.paras[1].r = c.tint[2];
            request.paras[1].g = c.tint[1];
            request.paras[1].b = c.tint[0];
            request.paras[1].backgroundDetection = "black";
            request.overlayList = list;
            EXPECT_EQ(request.run(capture.dir.path()), "");
            return writtenPictures(capture);
        };
        std::string label = "[";
        for (unsigned int i : c.twice) label += std::to_string(i) + ",";
        label.back() = ']';
        const std::map<std::string, cv::Mat> once = run(c.once);
        const std::map<std::string, cv::Mat> twice = run(c.twice);
        ASSERT_EQ(once.size(), twice.size()) << label;
        for (const auto& [name, picture] : once) {
            ASSERT_EQ(twice.count(name), 1u) << label << " " << name;
            const cv::Mat& other = twice.at(name);
            ASSERT_EQ(picture.size(), other.size()) << label << " " << name;
            EXPECT_EQ(maxDifference(picture, other), 0) << label << " " << name;
        }
        // The tinted channel peaks at its tint, as the ramp's full scale asks.
        const cv::Mat& tinted = twice.at("ch1.png");
        for (int k = 0; k < 3; ++k) {
            double most = 0;
            cv::Mat plane;
            cv::extractChannel(tinted, plane, k);
            cv::minMaxLoc(plane, nullptr, &most);
            EXPECT_NEAR(most, c.tint[k], 1) << label << " plane " << k;
        }
        std::string stem = "listed";
        for (unsigned int i : c.twice) stem += "-" + std::to_string(i);
        stem += c.tint == magenta ? "-magenta-" : "-green-";
        for (const auto& [name, picture] : twice) cv::imwrite(picturesDir() + "/" + stem + name, picture);
    }
}

// The written picture of a grey channel with layers off: the window mapping, a bilinear
// resize at 16 bits and the division by 255, computed here with OpenCV on its own.
TEST(ImageExportPipeline, WithoutLayersThePictureIsTheWindowedChannelResized) {
    CaptureFolder capture({0});
    Request request(1);
    request.paras[0].img_min = 5000;
    request.paras[0].img_max = 60000;
    // Objects that would be drawn with layers on change nothing with them off.
    request.frames.resize(1);
    request.frames[0].x2 = 60;
    request.frames[0].y2 = 30;
    request.lanes.resize(1);
    request.regions.resize(1);
    request.regions[0].x2 = 20;
    request.regions[0].y2 = 20;
    request.run(capture.dir.path());

    const cv::Mat raw = channelPicture(80, 40, 0);
    cv::Mat windowed(raw.size(), CV_16UC1);
    for (int r = 0; r < raw.rows; ++r) {
        for (int c = 0; c < raw.cols; ++c) {
            const double t = std::min(1.0, std::max(0.0, (raw.at<uint16_t>(r, c) - 5000.0) / 55000.0));
            windowed.at<uint16_t>(r, c) = static_cast<uint16_t>(std::lround(t * 65535.0));
        }
    }
    const double width = 100 * 4.0 / 2.54;
    cv::Mat resized;
    cv::resize(windowed, resized, cv::Size(static_cast<int>(width), static_cast<int>(width / 2)), 0, 0,
               cv::INTER_LINEAR);
    cv::Mat eight;
    resized.convertTo(eight, CV_8U, 1.0 / 255.0);
    cv::Mat expected;
    cv::cvtColor(eight, expected, cv::COLOR_GRAY2BGR);

    const cv::Mat written = readPicture(capture.output() + "/ch0.png");
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_LE(maxDifference(written, expected), 1);
}

TEST(ImageExportPipeline, FailedWriteLeavesEarlierFilesAndNoTemporaries) {
    CaptureFolder capture({0, 1});
    Request first(2);
    first.overlayList = {0, 1};
    first.run(capture.dir.path());
    const std::string ch0Before = testsupport::fileBytes(capture.output() + "/ch0.png");
    const std::string ch1Before = testsupport::fileBytes(capture.output() + "/ch1.png");

    // A folder standing where ch1's picture must go: ch0 is written first, ch1 fails.
    Request second(2);
    second.overlayList = {0, 1};
    second.paras[0].img_max = 30000;  // a different ch0 picture
    second.attributes.format = 3;
    fs::create_directories(capture.output() + "/ch1.tif");
    try {
        second.run(capture.dir.path());
        FAIL() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -5);
        EXPECT_EQ(e.message, "ERROR! Export image could not be written: " + capture.output() + "/ch1.tif");
    }
    EXPECT_EQ(capture.written(), (std::set<std::string>{"ch0.png", "ch1.png", "ch1.tif"}));
    EXPECT_TRUE(testsupport::fileBytes(capture.output() + "/ch0.png") == ch0Before);
    EXPECT_TRUE(testsupport::fileBytes(capture.output() + "/ch1.png") == ch1Before);

    // An output that is a file cannot be a folder.
    CaptureFolder blocked({0});
    std::ofstream(blocked.output()) << "not a folder";
    Request third(1);
    try {
        third.run(blocked.dir.path());
        FAIL() << "no error";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -5);
    }
}

// A file outside the capture that links planted in output/ point at.
struct OutsideFile {
    TempDir dir;
    std::string path = dir.file("victim.txt");
    std::string bytes = "a file the export may never write\n";
    OutsideFile() { std::ofstream(path, std::ios::binary) << bytes; }
    bool untouched() const { return !fs::is_symlink(path) && testsupport::fileBytes(path) == bytes; }
};

bool isRegularFile(const std::string& path) { return fs::is_regular_file(fs::symlink_status(path)); }

// The pictures a request writes into a fresh copy of the capture, decoded.
std::map<std::string, cv::Mat> picturesAlone(Request request, const std::vector<int>& channels) {
    CaptureFolder alone(channels);
    request.run(alone.dir.path());
    std::map<std::string, cv::Mat> pictures;
    for (const std::string& name : alone.written()) pictures[name] = readPicture(alone.output() + "/" + name);
    return pictures;
}

TEST(ImageExportPipeline, LinksPlantedInTheOutputFolderRedirectNoWrite) {
    Request request(2);
    request.overlayList = {0, 1};
    request.attributes = attributes(1);
    const std::map<std::string, cv::Mat> expected = picturesAlone(request, {0, 1});
    ASSERT_EQ(expected.size(), 3u);
    // The names the pictures were once written under before taking their own, and the
    // pictures' own names.
    const std::vector<std::string> formerTemporaries = {".ch0.partial.png", ".ch1.partial.png",
                                                        ".overlay.partial.png"};
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a folder stands under ch1.png" : "the export succeeds");
        CaptureFolder capture({0, 1});
        OutsideFile outside;
        fs::create_directories(capture.output());
        for (const std::string& name : formerTemporaries) fs::create_symlink(outside.path, capture.output() + "/" + name);
        fs::create_symlink(outside.path, capture.output() + "/ch0.png");
        fs::create_symlink(outside.path, capture.output() + "/overlay.png");
        if (failing) {
            fs::create_directories(capture.output() + "/ch1.png");
        } else {
            fs::create_symlink(outside.path, capture.output() + "/ch1.png");
        }
        const std::set<std::string> before = capture.written();

        if (failing) {
            try {
                request.run(capture.dir.path());
                FAIL() << "no error";
            } catch (const qxalgo::Exception& e) {
                EXPECT_EQ(e.code, -5);
                EXPECT_EQ(e.message, "ERROR! Export image could not be written: " + capture.output() + "/ch1.png");
            }
        } else {
            EXPECT_EQ(request.run(capture.dir.path()), "");
        }
        EXPECT_TRUE(outside.untouched());
        EXPECT_EQ(capture.written(), before);  // no temporary left, nothing else added
        for (const std::string& name : formerTemporaries)
            EXPECT_EQ(fs::read_symlink(capture.output() + "/" + name), outside.path) << name;
        if (failing) {
            // Nothing took its name: the links are as they were.
            EXPECT_EQ(fs::read_symlink(capture.output() + "/ch0.png"), outside.path);
            EXPECT_EQ(fs::read_symlink(capture.output() + "/overlay.png"), outside.path);
        } else {
            for (const auto& picture : expected) {
                const std::string path = capture.output() + "/" + picture.first;
                EXPECT_TRUE(isRegularFile(path)) << picture.first;
                EXPECT_TRUE(testsupport::sameBits(readPicture(path), picture.second)) << picture.first;
            }
        }
    }
}

TEST(ImageExportPipeline, ALinkInPlaceOfTheOutputFolderIsRefused) {
    enum class Points { emptyFolder, folderWithAFile, file, nowhere };
    const struct {
        const char* what;
        Points at;
    } cases[] = {
        {"an empty folder", Points::emptyFolder},
        {"a folder with a file", Points::folderWithAFile},
        {"a file", Points::file},
        {"nothing", Points::nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureFolder capture({0});
        TempDir elsewhere;
        std::string target = elsewhere.path();
        if (c.at == Points::folderWithAFile) std::ofstream(elsewhere.file("notes.txt")) << "notes";
        if (c.at == Points::file) {
            target = elsewhere.file("notes.txt");
            std::ofstream(target) << "notes";
        }
        if (c.at == Points::nowhere) target = elsewhere.file("missing");
        fs::create_symlink(target, capture.output());
        Request request(1);
        try {
            request.run(capture.dir.path());
            FAIL() << "no error";
        } catch (const qxalgo::Exception& e) {
            EXPECT_EQ(e.code, -5);
            EXPECT_EQ(e.message,
                      "ERROR! Export image could not be written: the output folder is a link: " + capture.output());
        }
        EXPECT_EQ(fs::read_symlink(capture.output()), target);
        std::set<std::string> there;
        for (const auto& e : fs::directory_iterator(elsewhere.path())) there.insert(e.path().filename().string());
        EXPECT_EQ(there, c.at == Points::emptyFolder || c.at == Points::nowhere ? std::set<std::string>{}
                                                                                 : std::set<std::string>{"notes.txt"});
        if (c.at != Points::emptyFolder && c.at != Points::nowhere) {
            EXPECT_EQ(testsupport::fileBytes(elsewhere.file("notes.txt")), "notes");
        }
    }
}

// The folders a failed export leaves: the output folder it made itself goes (and with it
// any folder above that it made), one that was there before stays, empty or not.
TEST(ImageExportPipeline, AFailedExportTakesAwayOnlyTheOutputFolderItMade) {
    const struct {
        const char* what;
        bool outputThere;
        bool fileInside;
        bool deeperOutput;
    } cases[] = {
        {"output made by the export", false, false, false},
        {"output and the folder above it made by the export", false, false, true},
        {"an empty output that was there", true, false, false},
        {"an output with a file of its own", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureFolder capture({0, 1});
        const std::string outputFolder = c.deeperOutput ? capture.dir.file("made/here") : capture.dir.path();
        const std::string output = outputFolder + "/output";
        if (c.outputThere) fs::create_directories(output);
        if (c.fileInside) std::ofstream(output + "/notes.txt") << "notes";
        std::set<std::string> entriesBefore;
        for (const auto& e : fs::directory_iterator(capture.dir.path())) entriesBefore.insert(e.path().string());

        Request request(2);
        request.overlayList = {0, 1};
        // The disk is full before the first picture is written.
        bool failed = false;
        {
            testsupport::QuietStdout quiet;
            testsupport::ScopedFileSizeLimit limit(64);
            try {
                Export::runImageExport(capture.dir.path(), outputFolder, request.lanes, request.frames,
                                       request.paras, request.attributes, request.mode, request.regions, false,
                                       request.overlayList, request.groups, request.tpn, request.markers,
                                       request.hidden, request.os);
            } catch (const qxalgo::Exception& e) {
                failed = e.code == -5 && e.message == "ERROR! Export image could not be written: " + output + "/ch0.png";
            }
        }
        EXPECT_TRUE(failed);
        std::set<std::string> entriesAfter;
        for (const auto& e : fs::directory_iterator(capture.dir.path())) entriesAfter.insert(e.path().string());
        EXPECT_EQ(entriesAfter, entriesBefore);
        EXPECT_EQ(fs::is_directory(output), c.outputThere);
        if (c.fileInside) {
            EXPECT_EQ(testsupport::fileBytes(output + "/notes.txt"), "notes");
        }
        if (c.outputThere) {
            EXPECT_EQ(fs::is_empty(output), !c.fileInside);
        }
    }
}

TEST(ImageExportPipeline, MissingOutputFolderIsCreated) {
    CaptureFolder capture({0});
    ASSERT_FALSE(fs::exists(capture.output()));
    Request request(1);
    request.run(capture.dir.path());
    EXPECT_TRUE(fs::is_directory(capture.output()));
    EXPECT_EQ(capture.written(), std::set<std::string>{"ch0.png"});
}

// A frame with one lane and one band, an outlined box annotation and a marker weight.
Request layeredRequest() {
    Request request(2);
    request.overlayList = {0, 1};
    request.attributes = attributes(1);
    request.attributes.export_layers = true;
    request.attributes.exportAnnotation = true;
    request.attributes.exportMarkers = true;
    request.attributes.width = 8.0f;
    request.attributes.height = 8.0f;

    Export::ROI frame;
    frame.x1 = 20;
    frame.y1 = 5;
    frame.x2 = 75;
    frame.y2 = 35;
    frame.x3 = 47;
    frame.y3 = 5;
    frame.x4 = 47;
    frame.y4 = 35;
    frame.uid = "F1";
    frame.annotateText = "Gel";
    request.frames = {frame};
    Export::BandLane2D lane;
    lane.lane.x1 = 40;
    lane.lane.y1 = 5;
    lane.lane.x2 = 40;
    lane.lane.y2 = 35;
    lane.lane.width = 10;
    lane.lane.annotateText = "L1";
    Export::Band2D band;
    band.x1 = 35;
    band.y1 = 15;
    band.x2 = 45;
    band.y2 = 20;
    band.band_s_x = 1.0;
    lane.bands = {band};
    request.lanes = {{lane}};

    Export::Annotation box;
    box.type = "shape";
    box.roi = Export::Annotation::Roi{50, 70, 20, 30};
    box.textColor = "#FF00FF";
    box.fillColor = "#E9EBEC";
    Export::AnnotationGroup group;
    group.channel = 0;
    group.annotations = {box};
    request.groups = {group};

    Export::MarkerMap marker;
    marker[150.0f] = {Export::MarkerPoint{20, 17}};
    request.markers = {marker};
    return request;
}

TEST(ImageExportPipeline, OverlayGetsMarkersAndAnnotationsButNoAnalysisLayers) {
    CaptureFolder capture({0, 1});
    Request request = layeredRequest();
    request.run(capture.dir.path());
    ASSERT_EQ(capture.written(), (std::set<std::string>{"ch0.png", "ch1.png", "overlay.png"}));

    const cv::Mat ch0 = readPicture(capture.output() + "/ch0.png");
    const cv::Mat overlay = readPicture(capture.output() + "/overlay.png");
    cv::imwrite(picturesDir() + "/layered-ch0.png", ch0);
    cv::imwrite(picturesDir() + "/layered-overlay.png", overlay);

    const cv::Scalar frame = Export::hex2bgr(Export::frameColor);
    const cv::Scalar lane = Export::hex2bgr(Export::laneColor);
    const cv::Scalar marker = Export::hex2bgr(Export::annotationDefaultColor);
    const cv::Scalar box = Export::hex2bgr("#FF00FF");
    EXPECT_GT(pixelsOfColour(ch0, frame), 50);
    EXPECT_GT(pixelsOfColour(ch0, lane), 10);
    EXPECT_EQ(pixelsOfColour(overlay, frame), 0);
    EXPECT_EQ(pixelsOfColour(overlay, lane), 0);
    EXPECT_GT(pixelsOfColour(overlay, marker), 5);
    EXPECT_GT(pixelsOfColour(overlay, box), 20);
    EXPECT_GT(pixelsOfColour(ch0, box), 20);
    // ch1 has no annotation group of its own: only the edges of its magenta labels come
    // near the box colour.
    EXPECT_LT(5 * pixelsOfColour(readPicture(capture.output() + "/ch1.png"), box), pixelsOfColour(ch0, box));
}

TEST(ImageExportPipeline, LayersOffDrawNoFramesLanesOrRegions) {
    CaptureFolder capture({0, 1});
    Request request = layeredRequest();
    request.attributes.export_layers = false;
    Export::Region2D region;
    region.x1 = 5;
    region.y1 = 5;
    region.x2 = 15;
    region.y2 = 15;
    request.regions = {region};
    request.run(capture.dir.path());
    const cv::Mat ch0 = readPicture(capture.output() + "/ch0.png");
    for (const std::string& colour : {Export::frameColor, Export::laneColor, Export::whiteBgRegion,
                                      Export::blackBgRegion})
        EXPECT_EQ(pixelsOfColour(ch0, Export::hex2bgr(colour)), 0) << colour;
    EXPECT_GT(pixelsOfColour(ch0, Export::hex2bgr("#FF00FF")), 20);
}

TEST(ImageExportPipeline, ArrowHeadIsTheSameShareOfThePictureAtEveryDpi) {
    // A level arrow across a grey capture of 200 x 100. Its head strokes leave the tip at
    // 36 degrees to the shaft, each 18 / 700 of the picture's geometric mean size long: the
    // head reaches L sin 36 above and below the shaft and L cos 36 back along it. The
    // shaft, a stroke of 1 / 700 of that size, shows the scale the strokes have.
    const double kSin36 = std::sin(36.0 * CV_PI / 180.0);
    const double kCos36 = std::cos(36.0 * CV_PI / 180.0);
    struct Measured {
        double headHeight, headLength;  // as shares of the picture's height and width
    };
    std::map<int, Measured> shares;
    for (const int dpi : {300, 1200}) {
        CaptureFolder capture({});
        testsupport::writeTiff(capture.file(0), cv::Mat(100, 200, CV_16UC1, cv::Scalar(30000)));
        Request request(1);
        request.attributes.dpi = static_cast<uint32_t>(dpi);
        request.attributes.width = 6.0f;
        request.attributes.height = 3.0f;
        request.attributes.exportAnnotation = true;
        Export::Annotation arrow;
        arrow.type = "arrow";
        arrow.roi = Export::Annotation::Roi{20, 180, 50, 50};
        arrow.textColor = "#FF0000";
        Export::AnnotationGroup group;
        group.annotations = {arrow};
        request.groups = {group};
        ASSERT_EQ(request.run(capture.dir.path()), "");
        const cv::Mat picture = readPicture(capture.output() + "/ch0.png");
        ASSERT_FALSE(picture.empty());
        cv::imwrite(picturesDir() + "/arrow-" + std::to_string(dpi) + "dpi.png", picture);

        // The arrow's ink: red well above the grey's green and blue.
        std::vector<cv::Mat> planes;
        cv::split(picture, planes);
        cv::Mat redness;
        cv::subtract(planes[2], cv::max(planes[0], planes[1]), redness);
        const cv::Mat ink = redness > 100;
        const cv::Rect all = cv::boundingRect(ink);
        ASSERT_GT(all.area(), 0) << dpi;
        // The shaft is the ink of the column a quarter along the arrow.
        const int column = all.x + all.width / 4;
        const int shaft = cv::countNonZero(ink.col(column));
        // The head: the ink off the shaft's rows.
        int shaftTop = 0;
        while (shaftTop < ink.rows && !ink.at<uchar>(shaftTop, column)) ++shaftTop;
        cv::Mat off = ink.clone();
        off.rowRange(shaftTop, shaftTop + shaft).setTo(0);
        const cv::Rect head = cv::boundingRect(off);
        ASSERT_GT(head.area(), 0) << dpi;

        const double size = std::sqrt(static_cast<double>(picture.cols) * picture.rows);
        const double length = 18.0 * size / 700.0;
        const double stroke = std::max(1.0, std::floor(size / 700.0));
        // By hand: the head's reach on each side plus the shaft it stands on, and its
        // length back from the tip, within the anti-aliased edge of a stroke.
        EXPECT_NEAR(all.height, 2.0 * length * kSin36 + stroke, stroke + 2.0) << dpi;
        EXPECT_NEAR(all.br().x - head.x, length * kCos36, stroke + 2.0) << dpi;
        shares[dpi] = Measured{static_cast<double>(all.height) / picture.rows,
                               static_cast<double>(all.br().x - head.x) / picture.cols};
    }
    // The same share at both resolutions, within a pixel or two of the coarser picture.
    EXPECT_NEAR(shares[1200].headHeight, shares[300].headHeight, 0.008);
    EXPECT_NEAR(shares[1200].headLength, shares[300].headLength, 0.005);
}

TEST(ImageExportPipeline, RegionColoursFollowTheGelWhateverTheCropBoxOrNames) {
    // A gel of 320 x 200: eight lanes with bands in three rows, on a dark background (a
    // stained DNA gel, bright bands) or a light one (a western, dark bands). Bands cover
    // 7 % of the gel and 12 % of the strip of its middle row, so the dark gel is dark and
    // the light one light by the 45 % rule wherever it is cut. A region outlines one band
    // of the middle row; the frame and lanes carry names, short or long.
    struct Case {
        const char* name;
        bool dark;
        cv::Rect crop;
        std::string laneName;
        float width, height;  // the export box, cm
    };
    const cv::Rect whole(0, 0, 320, 200);
    const cv::Rect strip(0, 85, 320, 30);
    const std::string longName = "Sample with a rather long name, 2 h";
    const std::vector<Case> cases = {
        {"dark-whole", true, whole, "L", 8.5f, 6.0f},
        {"dark-strip", true, strip, "L", 18.0f, 6.0f},
        {"dark-strip-long-names", true, strip, longName, 8.5f, 6.0f},
        {"dark-whole-long-names", true, whole, longName, 8.5f, 6.0f},
        {"light-whole", false, whole, "L", 8.5f, 6.0f},
        {"light-strip-long-names", false, strip, longName, 18.0f, 6.0f},
    };
    for (const Case& c : cases) {
        const int background = c.dark ? 3000 : 60000;
        const int band = c.dark ? 60000 : 5000;
        cv::Mat gel(whole.size(), CV_16UC1, cv::Scalar(background));
        for (int lane = 0; lane < 8; ++lane)
            for (const int row : {50, 100, 150})
                gel(cv::Rect(20 + 40 * lane - 12, row - 3, 24, 6)).setTo(cv::Scalar(band));

        CaptureFolder capture({});
        testsupport::writeTiff(capture.file(0), gel(c.crop).clone());
        Request request(1);
        request.paras[0].backgroundDetection = c.dark ? "black" : "white";
        request.attributes.dpi = 300;
        request.attributes.width = c.width;
        request.attributes.height = c.height;
        request.attributes.export_layers = true;
        request.attributes.exportAnnotation = true;
        const int top = 0;
        const int bottom = c.crop.height - 1;
        Export::ROI frame;
        frame.x1 = 2;
        frame.y1 = top;
        frame.x2 = 317;
        frame.y2 = bottom;
        frame.x3 = 160;
        frame.y3 = top;
        frame.x4 = 160;
        frame.y4 = bottom;
        frame.uid = "F";
        frame.annotateText = c.laneName + " gel";
        request.frames = {frame};
        std::vector<Export::BandLane2D> lanes;
        for (int k = 0; k < 8; ++k) {
            Export::BandLane2D lane;
            lane.lane.uid = "L" + std::to_string(k);
            lane.lane.annotateText = c.laneName + std::to_string(k + 1);
            lane.lane.x1 = lane.lane.x2 = 20 + 40 * k;
            lane.lane.y1 = top;
            lane.lane.y2 = bottom;
            lane.lane.width = 24;
            lanes.push_back(lane);
        }
        request.lanes = {lanes};
        Export::Region2D region;
        region.x1 = 84;
        region.y1 = 94 - c.crop.y;
        region.x2 = 116;
        region.y2 = 106 - c.crop.y;
        region.refName = "R1";
        request.regions = {region};
        ASSERT_EQ(request.run(capture.dir.path()), "") << c.name;
        const cv::Mat picture = readPicture(capture.output() + "/ch0.png");
        ASSERT_FALSE(picture.empty()) << c.name;
        cv::imwrite(picturesDir() + "/region-colour-" + c.name + ".png", picture);

        const std::string& wanted = c.dark ? Export::blackBgRegion : Export::whiteBgRegion;
        const std::string& other = c.dark ? Export::whiteBgRegion : Export::blackBgRegion;
        EXPECT_GT(pixelsOfColour(picture, Export::hex2bgr(wanted)), 8) << c.name;
        EXPECT_EQ(pixelsOfColour(picture, Export::hex2bgr(other)), 0) << c.name;
    }
}

TEST(ImageExportPipeline, RotationComesFromTheFirstChannelAndSizesTheExport) {
    // Channel 0 is not exported; channel 1 is turned by channel 0's 90 degrees and the
    // export keeps the turned picture's upright shape instead of stretching it.
    CaptureFolder capture({0, 1});
    Request request(2);
    request.paras[0].img_angle = 90.0;
    request.paras[1].img_angle = 0.0;
    request.overlayList = {1};
    request.attributes.exportMarkers = true;  // margins, from an empty marker list
    request.run(capture.dir.path());
    const cv::Mat written = readPicture(capture.output() + "/ch1.png");
    ASSERT_FALSE(written.empty());
    EXPECT_GT(written.rows, written.cols);
}

// The pictures of a list are encoded side by side. What lands must be what encoding them
// one after the other in the list's order gives: every listed picture, as its own pixels,
// once however often it is listed; of several pictures the encoder refuses, the first in
// the list's order is the one reported, and then nothing at all is written.
TEST(ImageExportPipeline, PicturesEncodedSideBySideLandAsTheListOrders) {
    // JPEG takes no side beyond 65500 pixels: picture 3 is one the encoder refuses, and so
    // is picture 4. Pictures 0 to 2 differ from each other; 2 is 16-bit grey, written as
    // its levels over 255 in colour.
    std::vector<cv::Mat> pixels = {cv::Mat(30, 50, CV_8UC3), cv::Mat(30, 50, CV_8UC3), cv::Mat(30, 50, CV_16UC1),
                                   cv::Mat(1, 70000, CV_8UC3, cv::Scalar(9, 9, 9)),
                                   cv::Mat(70000, 1, CV_8UC3, cv::Scalar(7, 7, 7))};
    cv::randu(pixels[0], 0, 256);
    cv::randu(pixels[1], 0, 256);
    cv::randu(pixels[2], 0, 65536);
    std::vector<cv::Mat> expected(3);
    expected[0] = pixels[0];
    expected[1] = pixels[1];
    cv::Mat eight;
    pixels[2].convertTo(eight, CV_8U, 1.0 / 255.0);
    cv::cvtColor(eight, expected[2], cv::COLOR_GRAY2BGR);
    std::vector<qxalgo::Image> images;
    for (const cv::Mat& m : pixels) {
        images.emplace_back();
        qxalgo::storeMat(m, images.back());
    }
    const std::vector<std::string> names = {"a", "b", "c", "refused", "refusedToo"};

    struct Case {
        std::vector<unsigned int> list;
        std::string failing;  // the picture reported, "" when the set lands
    };
    const std::vector<Case> cases = {
        {{0, 1, 2}, ""},   {{2, 0}, ""},         {{1, 1, 0, 1}, ""},      {{2}, ""},
        {{0, 3, 1}, "refused"}, {{0, 4, 3}, "refusedToo"}, {{3, 4, 0}, "refused"}, {{4}, "refusedToo"},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 8}) {
            const testsupport::ScopedThreads scoped(threads);
            TempDir dir;
            const std::string output = dir.path() + "/output/";
            std::string reported;
            try {
                // The pictures are lossless in TIFF; JPEG only shows which picture fails.
                const std::string extension = c.failing.empty() ? "tif" : "jpg";
                Export::writeAllExportedImages(dir.path() + "/", images, extension, c.list, "/", names, 300.0);
            } catch (const qxalgo::Exception& e) {
                EXPECT_EQ(e.code, -5);
                reported = e.message;
            }
            SCOPED_TRACE(testing::Message() << "list of " << c.list.size() << " from " << c.list.front() << ", "
                                            << threads << " threads");
            if (!c.failing.empty()) {
                EXPECT_EQ(reported, "ERROR! Export image could not be written: " + output + c.failing + ".jpg");
                EXPECT_FALSE(fs::exists(dir.path() + "/output"));
                continue;
            }
            EXPECT_EQ(reported, "");
            std::set<std::string> listed;
            for (unsigned int i : c.list) listed.insert(names[i] + ".tif");
            std::set<std::string> written;
            for (const auto& e : fs::directory_iterator(output)) written.insert(e.path().filename().string());
            EXPECT_EQ(written, listed);
            for (unsigned int i : c.list) {
                const cv::Mat back = readPicture(output + names[i] + ".tif");
                ASSERT_EQ(back.size(), expected[i].size());
                EXPECT_EQ(maxDifference(back, expected[i]), 0) << names[i];
            }
        }
    }
}

// Drawing on the pictures side by side must give what the plain loop over the list gives:
// the same pictures, the same printed lines in the same order, the same failure. The loop
// is the truth here. Each drawing adds 1 to a picture's first level, prints which picture
// it drew and for the how-many-th time, and some drawings fail.
TEST(ImageExportPipeline, PicturesDrawnSideBySideTellAndFailAsTheLoopOverTheList) {
    struct Case {
        std::vector<unsigned int> list;
        std::set<std::pair<unsigned int, int>> failing;  // (picture, n-th drawing of it)
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3}, {}},       {{3, 1, 0}, {}},       {{2, 0, 2, 1, 2}, {}}, {{1}, {}}, {{}, {}},
        {{0, 1, 2, 3}, {{2, 1}}}, {{0, 3, 2, 1}, {{1, 1}, {3, 1}}},              {{1, 0, 1, 2}, {{1, 2}}},
        {{3, 2}, {{3, 1}, {2, 1}}},
    };
    auto run = [](const Case& c, bool sideBySide, std::vector<qxalgo::Image>& pictures) {
        pictures.clear();
        for (int p = 0; p < 4; ++p) {
            pictures.emplace_back();
            qxalgo::storeMat(cv::Mat(3, 4, CV_8UC3, cv::Scalar(10 * p, 0, 0)), pictures.back());
        }
        const auto draw = [&](qxalgo::Image& picture, unsigned int i) {
            cv::Mat m = qxalgo::readPixels(picture).clone();
            const int n = ++m.at<cv::Vec3b>(0, 0)[0] - 10 * static_cast<int>(i);
            qxalgo::storeMat(m, picture);
            Export::tellDrawingLine("picture " + std::to_string(i) + " drawn " + std::to_string(n));
            if (c.failing.count({i, n})) throw std::runtime_error("failed " + std::to_string(i));
        };
        testsupport::StdoutCapture out;
        std::string failure;
        try {
            if (sideBySide) {
                Export::drawOnEachPicture(pictures, c.list, draw);
            } else {
                for (unsigned int i : c.list) draw(pictures.at(i), i);
            }
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        return out.text() + "|" + failure;
    };
    for (const Case& c : cases) {
        std::vector<qxalgo::Image> expected;
        const std::string loop = run(c, false, expected);
        for (int threads : {1, 8}) {
            const testsupport::ScopedThreads scoped(threads);
            std::vector<qxalgo::Image> drawn;
            EXPECT_EQ(run(c, true, drawn), loop) << c.list.size() << " pictures, " << threads << " threads";
            if (!c.failing.empty()) continue;  // a failed export writes none of its pictures
            for (int p = 0; p < 4; ++p)
                EXPECT_EQ(maxDifference(qxalgo::readPixels(drawn[p]), qxalgo::readPixels(expected[p])), 0);
        }
    }
    // One case written out: 2, 0 and 2 again, the second drawing of 2 failing.
    std::vector<qxalgo::Image> drawn;
    EXPECT_EQ(run({{2, 0, 2, 1}, {{2, 2}}}, true, drawn), "picture 2 drawn 1\npicture 0 drawn 1\npicture 2 drawn 2\n|failed 2");
}


// ---- exports of one capture at once ----

// A picture whose PNG takes a while to encode, so that another export's failure or a
// removal falls into its encoding.
qxalgo::Image slowPicture(cv::Mat& pixels) {
    pixels = cv::Mat(700, 700, CV_8UC3);
    cv::randu(pixels, 0, 256);
    qxalgo::Image image;
    qxalgo::storeMat(pixels, image);
    return image;
}

std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Export A fails at once (JPEG takes no picture 70000 pixels long) and takes away the
// output folder when it made it; export B of the same capture is encoding meanwhile. B
// always lands its whole set, and no staged file is left.
TEST(ImageExportPipeline, AnExportThatFailsNeverCostsAnotherOfTheSameCaptureItsPictures) {
    cv::Mat pixels;
    const std::vector<qxalgo::Image> good = {slowPicture(pixels)};
    std::vector<qxalgo::Image> refused(1);
    qxalgo::storeMat(cv::Mat(1, 70000, CV_8UC3, cv::Scalar(9, 9, 9)), refused[0]);
    int failedWithItsMessage = 0;
    const int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        TempDir dir;
        const std::string folder = dir.path() + "/";
        std::atomic<int> ready{0};
        std::string failureOfA, failureOfB;
        auto run = [&](const std::vector<qxalgo::Image>& images, const std::string& extension, std::string& failure) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            try {
                Export::writeAllExportedImages(folder, images, extension, {0}, "/", {"ch0"}, 300.0);
            } catch (const qxalgo::Exception& e) {
                failure = std::to_string(e.code) + " " + e.message;
            }
        };
        std::thread a(run, std::cref(refused), "jpg", std::ref(failureOfA));
        std::thread b(run, std::cref(good), "png", std::ref(failureOfB));
        a.join();
        b.join();
        ASSERT_EQ(failureOfB, "") << "round " << round;
        if (failureOfA == "-5 ERROR! Export image could not be written: " + folder + "output/ch0.jpg")
            ++failedWithItsMessage;
        ASSERT_EQ(entriesOf(folder + "output"), std::set<std::string>{"ch0.png"}) << "round " << round;
        EXPECT_EQ(maxDifference(readPicture(folder + "output/ch0.png"), pixels), 0);
    }
    EXPECT_EQ(failedWithItsMessage, rounds);
}

// The output folder taken away while the export encodes (as a failed export of the same
// capture did when it had made the folder): the export makes it again and lands its set.
TEST(ImageExportPipeline, AnOutputFolderTakenAwayWhileTheExportEncodesIsMadeAgain) {
    cv::Mat pixels;
    const std::vector<qxalgo::Image> images = {slowPicture(pixels), slowPicture(pixels)};
    int takenAway = 0;
    for (int round = 0; round < 5; ++round) {
        TempDir dir;
        const std::string output = dir.path() + "/output";
        std::atomic<bool> done{false};
        std::thread remover([&] {
            while (!done && !fs::exists(output)) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (::rmdir(output.c_str()) == 0) ++takenAway;
        });
        std::string failure;
        try {
            Export::writeAllExportedImages(dir.path() + "/", images, "png", {0, 1}, "/", {"ch0", "ch1"}, 300.0);
        } catch (const qxalgo::Exception& e) {
            failure = e.message;
        }
        done = true;
        remover.join();
        ASSERT_EQ(failure, "") << "round " << round;
        EXPECT_EQ(entriesOf(output), (std::set<std::string>{"ch0.png", "ch1.png"}));
        EXPECT_EQ(maxDifference(readPicture(output + "/ch1.png"), pixels), 0);
        if (round == 0) fs::copy_file(output + "/ch1.png", picturesDir() + "/made-again-ch1.png",
                                      fs::copy_options::overwrite_existing);
    }
    EXPECT_GT(takenAway, 0) << "the folder was never taken away while the pictures were encoded";
}

}  // namespace

namespace {

// Name ink of an export picture: the names' colour (#E408B5), darkened where a turned name
// was resampled: red well above green, which no grey capture has.
cv::Mat nameInk(const cv::Mat& bgr) {
    cv::Mat mask(bgr.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            if (p[2] > 60 && p[1] * 3 < p[2]) mask.at<uint8_t>(y, x) = 255;
        }
    }
    return mask;
}

bool inkOnTheEdge(const cv::Mat& mask) {
    return cv::countNonZero(mask.row(0)) + cv::countNonZero(mask.row(mask.rows - 1)) +
               cv::countNonZero(mask.col(0)) + cv::countNonZero(mask.col(mask.cols - 1)) >
           0;
}

// The names of a picture: ink joined across the gaps between letters, one blob per name,
// left to right, with the ink each holds.
struct NameBlob {
    cv::Rect box;
    int ink = 0;
};

std::vector<NameBlob> nameBlobs(const cv::Mat& mask) {
    // Letters stand apart by well under half their height: the join follows the median
    // height of the pieces of ink.
    cv::Mat pieces, pieceStats, pieceCentres;
    const int m = cv::connectedComponentsWithStats(mask, pieces, pieceStats, pieceCentres, 8, CV_32S);
    std::vector<int> heights;
    for (int k = 1; k < m; ++k) heights.push_back(pieceStats.at<int>(k, cv::CC_STAT_HEIGHT));
    if (heights.empty()) return {};
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int join = std::max(3, heights[heights.size() / 2] / 2);
    cv::Mat joined;
    cv::dilate(mask, joined, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * join + 1, 2 * join + 1)));
    cv::Mat labels, stats, centres;
    const int n = cv::connectedComponentsWithStats(joined, labels, stats, centres, 8, CV_32S);
    std::vector<NameBlob> blobs;
    for (int k = 1; k < n; ++k) {
        NameBlob blob;
        blob.box = cv::Rect(stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                            stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT));
        blob.ink = cv::countNonZero(mask & (labels == k));
        blobs.push_back(blob);
    }
    std::sort(blobs.begin(), blobs.end(), [](const NameBlob& a, const NameBlob& b) { return a.box.x < b.box.x; });
    return blobs;
}

// One frame over most of the capture, named, with `count` evenly spaced lanes; lane i is
// named names(i) (an empty name draws nothing).
void addNamedLanes(Request& request, int cols, int rows, int count, const std::string& frameName,
                   const std::function<std::string(int)>& names) {
    Export::ROI frame;
    frame.x1 = cols / 20;
    frame.x2 = cols - cols / 20;
    frame.y1 = rows / 8;
    frame.y2 = rows - rows / 8;
    frame.x3 = frame.x4 = (frame.x1 + frame.x2) / 2;
    frame.y3 = frame.y1;
    frame.y4 = frame.y2;
    frame.uid = "F1";
    frame.annotateText = frameName;
    request.frames = {frame};
    std::vector<Export::BandLane2D> lanes;
    const double step = static_cast<double>(frame.x2 - frame.x1) / count;
    for (int i = 0; i < count; ++i) {
        Export::BandLane2D lane;
        lane.lane.x1 = frame.x1 + static_cast<int>(i * step + step / 4);
        lane.lane.x2 = frame.x1 + static_cast<int>(i * step + 3 * step / 4);
        lane.lane.y1 = frame.y1;
        lane.lane.y2 = frame.y2;
        lane.lane.uid = "L" + std::to_string(i);
        lane.lane.annotateText = names(i);
        lanes.push_back(lane);
    }
    request.lanes = {lanes};
}

// A capture of a gentle ramp, light at the top left, mid-grey at the bottom right.
cv::Mat smoothCapture(int cols, int rows) {
    cv::Mat m(rows, cols, CV_16UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<uint16_t>(r, c) = static_cast<uint16_t>(20000 + (20000LL * c) / cols + (10000LL * r) / rows);
    return m;
}

Export::Annotation textNote(const std::string& text, int size, int x, int y) {
    Export::Annotation a;
    a.type = "text";
    a.text = {text};
    a.exportTextSize = size;
    a.roi.x1 = x;
    a.roi.x2 = x + 10;
    a.roi.y1 = y;
    a.roi.y2 = y + 10;
    a.textColor = "#2C82C9";
    a.fillColor = "#E9EBEC";
    return a;
}

}  // namespace

TEST(ImageExportPipeline, EveryLaneAndFrameNameIsWholeInEveryPictureShape) {
    // Every lane named alike, so that every name's ink is the middle lane's; the frame named
    // below it. Wide strips put the outer lanes far from the middle one, large captures
    // shrink a lot into a one-column picture, text annotations set the names' font (the
    // last group's first usable size). No name may be lost or cut: the lane names above
    // the frame are one blob each with the middle name's ink, the frame's name one blob
    // below, and no name ink on the picture's edge.
    struct Case {
        std::string name;
        int cols, rows, lanes;
        float width, height;
        unsigned dpi;
        std::vector<int> textSizes;  // of the text annotations, in order
        bool sparse;                 // only the first, middle and last lanes named
    };
    const std::vector<Case> cases{
        {"strip-16-lanes-300dpi", 1600, 400, 16, 18.0f, 6.0f, 300, {}, false},
        {"strip-16-lanes-1200dpi", 1600, 400, 16, 18.0f, 6.0f, 1200, {}, false},
        {"strip-200-lanes-300dpi", 2000, 400, 200, 18.0f, 6.0f, 300, {}, true},
        {"tall-8-lanes-300dpi", 400, 1600, 8, 6.0f, 18.0f, 300, {}, false},
        {"capture-4000x3000-8.5cm-300dpi", 4000, 3000, 13, 8.5f, 20.0f, 300, {}, false},
        {"capture-4000x3000-8.5cm-text-300dpi", 4000, 3000, 13, 8.5f, 20.0f, 300, {60}, false},
        {"capture-4000x3000-8.5cm-1200dpi", 4000, 3000, 13, 8.5f, 20.0f, 1200, {}, false},
        {"two-text-sizes-300dpi", 800, 600, 3, 8.5f, 20.0f, 300, {60, 12}, false},
    };
    auto check = [](const Case& c) {
        CaptureFolder capture({});
        testsupport::writeTiff(capture.file(0), smoothCapture(c.cols, c.rows));
        Request request(1);
        request.attributes.exportAnnotation = true;
        request.attributes.width = c.width;
        request.attributes.height = c.height;
        request.attributes.dpi = c.dpi;
        const int middle = c.lanes / 2;
        addNamedLanes(request, c.cols, c.rows, c.lanes, "Gel-1", [&](int i) {
            return !c.sparse || i == 0 || i == middle || i == c.lanes - 1 ? std::string("Lane") : std::string();
        });
        Export::AnnotationGroup group;
        for (std::size_t k = 0; k < c.textSizes.size(); ++k) {
            group.annotations.push_back(textNote(k == 0 ? "Title" : "note", c.textSizes[k], c.cols / 3,
                                                 c.rows / 3 + static_cast<int>(k) * c.rows / 4));
        }
        if (!group.annotations.empty()) request.groups = {group};
        ASSERT_EQ(request.run(capture.dir.path()), "");
        const cv::Mat picture = cv::imread(capture.output() + "/ch0.png", cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        cv::imwrite(picturesDir() + "/names-" + c.name + ".png", picture);

        const cv::Mat ink = nameInk(picture);
        EXPECT_FALSE(inkOnTheEdge(ink));
        std::vector<NameBlob> above;
        std::vector<NameBlob> below;
        for (const NameBlob& blob : nameBlobs(ink)) {
            (blob.box.y + blob.box.height / 2 < picture.rows / 2 ? above : below).push_back(blob);
        }
        const std::size_t named = c.sparse ? 3 : static_cast<std::size_t>(c.lanes);
        ASSERT_EQ(above.size(), named);
        EXPECT_EQ(below.size(), 1u);
        for (std::size_t i = 0; i < above.size(); ++i) EXPECT_EQ(above[i].ink, above[above.size() / 2].ink) << i;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

TEST(ImageExportPipeline, LongRegionNameStaysInsideThePicture) {
    // A 60-character name on a rectangle near the right edge: the margins hold it whole.
    const std::string name = "Region of interest with a long name: band at 55 kDa, lane 12";
    ASSERT_EQ(name.size(), 60u);
    CaptureFolder capture({});
    testsupport::writeTiff(capture.file(0), smoothCapture(800, 400));
    Request request(1);
    request.attributes.export_layers = true;
    request.attributes.width = 8.5f;
    request.attributes.height = 10.0f;
    request.attributes.dpi = 300;
    Export::Region2D region;
    region.x1 = 640;
    region.y1 = 150;
    region.x2 = 780;
    region.y2 = 300;
    region.refName = name;
    region.uid = "R1";
    request.regions = {region};
    ASSERT_EQ(request.run(capture.dir.path()), "");
    const cv::Mat picture = cv::imread(capture.output() + "/ch0.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    cv::imwrite(picturesDir() + "/long-region-name.png", picture);
    // The name's ink, in either of the two name colours.
    cv::Mat ink;
    cv::inRange(picture, cv::Scalar(89, 0, 255) - cv::Scalar::all(60), cv::Scalar(89, 0, 255) + cv::Scalar::all(60),
                ink);
    cv::Mat other;
    cv::inRange(picture, cv::Scalar(182, 233, 29) - cv::Scalar::all(60),
                cv::Scalar(182, 233, 29) + cv::Scalar::all(60), other);
    ink |= other;
    ASSERT_GT(cv::countNonZero(ink), 200);
    EXPECT_FALSE(inkOnTheEdge(ink));
    // The name starts on the region's left edge and runs on to the right: a name cut by
    // the picture would end on its last column.
    EXPECT_LT(cv::boundingRect(ink).br().x, picture.cols - 1);
}

TEST(ImageExportPipeline, OneColumnWesternWithSampleNamesKeepsThemInside) {
    // A modern imager's western capture cropped to its band rows, in a one-column figure,
    // lanes named as samples are: every name is there and none runs off the picture, at
    // either resolution.
    const std::vector<std::string> samples{"control", "siRNA-1", "siRNA-2", "Drug 10 \u00b5M", "\u03b2-actin"};
    for (unsigned dpi : {300u, 1200u}) {
        SCOPED_TRACE(dpi);
        CaptureFolder capture({});
        testsupport::writeTiff(capture.file(0), smoothCapture(4176, 800));
        Request request(1);
        request.attributes.exportAnnotation = true;
        request.attributes.width = 8.5f;
        request.attributes.height = 20.0f;
        request.attributes.dpi = dpi;
        addNamedLanes(request, 4176, 800, static_cast<int>(samples.size()), "Western",
                      [&](int i) { return samples[static_cast<std::size_t>(i)]; });
        ASSERT_EQ(request.run(capture.dir.path()), "");
        const cv::Mat picture = cv::imread(capture.output() + "/ch0.png", cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        cv::imwrite(picturesDir() + "/names-western-" + std::to_string(dpi) + "dpi.png", picture);
        const cv::Mat ink = nameInk(picture);
        EXPECT_FALSE(inkOnTheEdge(ink));
        // Every sample's name is there (a name of several words may make several blobs).
        std::size_t above = 0;
        for (const NameBlob& blob : nameBlobs(ink)) above += blob.box.y + blob.box.height / 2 < picture.rows / 2;
        EXPECT_GE(above, samples.size());
    }
}

namespace {

// Where the label of the label table stands.
enum class LabelPlace { lane, region, regionInTheCorner, frame, annotation, weight };

const char* placeName(LabelPlace place) {
    switch (place) {
        case LabelPlace::lane: return "lane";
        case LabelPlace::region: return "region";
        case LabelPlace::regionInTheCorner: return "corner-region";
        case LabelPlace::frame: return "frame";
        case LabelPlace::annotation: return "annotation";
        case LabelPlace::weight: return "weight";
    }
    return "";
}

// A name of n code points in a script: Latin letters, Thai letters, or Latin letters each
// under a stack of four combining marks.
std::string nameOf(const std::string& script, int n) {
    std::string name;
    for (int i = 0; i < n; ++i) {
        if (script == "latin") {
            name += static_cast<char>('a' + i % 26);
        } else if (script == "thai") {
            // U+0E01 .. U+0E2E, the Thai consonants: E0 B8 81 .. E0 B8 AE.
            name += "\xE0\xB8";
            name += static_cast<char>(0x81 + i % 46);
        } else {
            // a letter, then U+0301, U+0308, U+0301, U+0308 above it
            name += i % 5 == 0 ? std::string(1, static_cast<char>('a' + (i / 5) % 26))
                               : std::string(i % 2 ? "\xCC\x81" : "\xCC\x88");
        }
    }
    return name;
}

// Label ink of an export picture: the names' colour (#E408B5) or a region name's colour
// (#FF0059; #1DE9B6 on a dark gel), darkened where a turned name was resampled.
cv::Mat labelInk(const cv::Mat& bgr) {
    cv::Mat ink = nameInk(bgr);
    cv::Mat dark;
    cv::inRange(bgr, cv::Scalar(182, 233, 29) - cv::Scalar::all(60), cv::Scalar(182, 233, 29) + cv::Scalar::all(60),
                dark);
    return ink | dark;
}

// The box of the gel's own pixels: grey, neither white margin nor drawn in colour.
cv::Rect gelBox(const cv::Mat& bgr) {
    cv::Mat grey(bgr.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            const int most = std::max({p[0], p[1], p[2]});
            const int least = std::min({p[0], p[1], p[2]});
            if (most < 235 && most - least < 8) grey.at<uint8_t>(y, x) = 255;
        }
    }
    return cv::boundingRect(grey);
}

struct LabelPicture {
    bool answered = false;
    std::string failure;
    std::string printed;
    cv::Mat picture;
};

// One export of a capture of cols x rows with the name placed as asked, as a person making a
// figure would: a small picture for slides (7 x 5.5 cm at 72 dpi) or a print one.
LabelPicture exportWithLabel(LabelPlace place, const std::string& name, float weight, int cols, int rows,
                             float width, float height, unsigned dpi) {
    CaptureFolder capture({});
    testsupport::writeTiff(capture.file(0), smoothCapture(cols, rows));
    Request request(1);
    request.attributes.width = width;
    request.attributes.height = height;
    request.attributes.dpi = dpi;
    switch (place) {
        case LabelPlace::lane:
            request.attributes.exportAnnotation = true;
            addNamedLanes(request, cols, rows, 3, "", [&](int i) { return i == 1 ? name : std::string(); });
            break;
        case LabelPlace::frame:
            request.attributes.exportAnnotation = true;
            addNamedLanes(request, cols, rows, 1, name, [](int) { return std::string(); });
            break;
        case LabelPlace::region:
        case LabelPlace::regionInTheCorner: {
            request.attributes.export_layers = true;
            Export::Region2D region;
            region.x1 = cols * 3 / 5;
            region.y1 = rows * 3 / 10;
            region.x2 = cols * 9 / 10;
            region.y2 = rows * 7 / 10;
            if (place == LabelPlace::regionInTheCorner) {
                // On the small picture: (180, 145) of 200 x 150, where 37 and 38 letters
                // widened the margins without end and 36 or 41 did not.
                region.x1 = cols * 9 / 10;
                region.y1 = rows * 29 / 30;
                region.x2 = cols - 1;
                region.y2 = rows - 1;
            }
            region.refName = name;
            region.uid = "R1";
            request.regions = {region};
            break;
        }
        case LabelPlace::annotation: {
            request.attributes.exportAnnotation = true;
            Export::AnnotationGroup group;
            Export::Annotation note = textNote(name, 16, cols / 3, rows / 3);
            note.textColor = "#E408B5";
            group.annotations = {note};
            request.groups = {group};
            break;
        }
        case LabelPlace::weight: {
            request.attributes.exportMarkers = true;
            Export::MarkerMap weights;
            weights[weight] = {Export::MarkerPoint{cols / 20, rows / 2}};
            request.markers = {weights};
            break;
        }
    }
    LabelPicture result;
    testsupport::StdoutCapture out;
    try {
        result.answered = request.run(capture.dir.path()).empty();
    } catch (const std::exception& e) {
        result.failure = e.what();
    }
    std::fflush(stdout);
    result.printed = out.text();
    if (result.answered) result.picture = cv::imread(capture.output() + "/ch0.png", cv::IMREAD_COLOR);
    return result;
}

}  // namespace

TEST(ImageExportPipeline, EveryNameLengthInEveryPlaceAnswersWithTheGelAtLeastHalfAndLabelsInside) {
    // Names of 1 to 300 code points in a lane, a region, a frame and a text annotation, and
    // weights of 1 to 39 digits, on a small picture (a 200 x 150 capture at 7 x 5.5 cm,
    // 72 dpi) and a print one (a 1000 x 750 capture in one column at 300 dpi); Thai names
    // and stacks of combining marks too. Every export answers; the gel keeps at least half
    // the picture each way; every label's ink lies inside the picture, off its edge, so that
    // none is cut by it (a long one is made smaller or cut with an ellipsis, and said so).
    struct Size {
        const char* name;
        int cols, rows;
        float width, height;
        unsigned dpi;
    };
    const Size sizes[] = {{"small", 200, 150, 7.0f, 5.5f, 72}, {"print", 1000, 750, 8.5f, 20.0f, 300}};
    struct Case {
        LabelPlace place;
        std::string script;
        int length;
        float weight;
    };
    std::vector<Case> cases;
    for (LabelPlace place : {LabelPlace::lane, LabelPlace::region, LabelPlace::regionInTheCorner, LabelPlace::frame,
                             LabelPlace::annotation}) {
        for (int length : {1, 12, 36, 37, 38, 40, 41, 60, 120, 256, 300})
            cases.push_back({place, "latin", length, 0.0f});
        for (const char* script : {"thai", "marks"})
            for (int length : {41, 300}) cases.push_back({place, script, length, 0.0f});
    }
    // 1, 5, 10, 20 and 39 digits.
    for (float weight : {7.0f, 12345.0f, 1.0e9f, 1.0e19f, 3.4e38f})
        cases.push_back({LabelPlace::weight, "digits", 0, weight});
    const std::string dir = picturesDir();
    for (const Size& size : sizes) {
        for (const Case& c : cases) {
            const std::string name = c.place == LabelPlace::weight ? std::string() : nameOf(c.script, c.length);
            const std::string label = std::string(size.name) + "-" + placeName(c.place) + "-" + c.script + "-" +
                                      (c.place == LabelPlace::weight ? Export::getMarkerWeightText(c.weight)
                                                                     : std::to_string(c.length));
            SCOPED_TRACE(label);
            const LabelPicture got = exportWithLabel(c.place, name, c.weight, size.cols, size.rows, size.width,
                                                     size.height, size.dpi);
            ASSERT_TRUE(got.answered) << got.failure;
            ASSERT_FALSE(got.picture.empty());
            if (c.length == 41 || c.length == 300 || c.weight > 1e30f)
                cv::imwrite(dir + "/label-table-" + label + ".png", got.picture);
            const cv::Rect gel = gelBox(got.picture);
            EXPECT_GE(2 * gel.width, got.picture.cols - 2) << gel;
            EXPECT_GE(2 * gel.height, got.picture.rows - 2) << gel;
            const cv::Mat ink = labelInk(got.picture);
            EXPECT_FALSE(inkOnTheEdge(ink));
            const bool leftOut = got.printed.find("Label left out") != std::string::npos;
            if (!leftOut) {
                EXPECT_GT(cv::countNonZero(ink), 4);
            }
            if (c.length > 256) {
                EXPECT_NE(got.printed.find("Label shortened to 256 characters"), std::string::npos);
            }
        }
    }
}

TEST(ImageExportPipeline, RegionNamesOnTheWhiteMarginAreInTheBrightColourAndStackedApart) {
    // A dark gel (a stained DNA gel) with two rectangles at its top edge, a few pixels apart:
    // their names stand above the gel, on the white margin. There they are written in the
    // colour for bright pictures (#FF0059), not the dark gel's cyan (#1DE9B6), and the second
    // stands above the first instead of over it: two bands of name rows with white between.
    CaptureFolder capture({});
    testsupport::writeTiff(capture.file(0), cv::Mat(200, 320, CV_16UC1, cv::Scalar(3000)));
    Request request(1);
    request.paras[0].backgroundDetection = "black";
    request.attributes.dpi = 300;
    request.attributes.width = 8.5f;
    request.attributes.height = 6.0f;
    request.attributes.export_layers = true;
    for (int k = 0; k < 2; ++k) {
        Export::Region2D region;
        region.x1 = 40 + 12 * k;
        region.y1 = 2;
        region.x2 = 120 + 12 * k;
        region.y2 = 60;
        region.refName = k == 0 ? "Band A 55 kDa" : "Band B 70 kDa";
        region.uid = "R" + std::to_string(k);
        request.regions.push_back(region);
    }
    ASSERT_EQ(request.run(capture.dir.path()), "");
    const cv::Mat picture = readPicture(capture.output() + "/ch0.png");
    ASSERT_FALSE(picture.empty());
    cv::imwrite(picturesDir() + "/region-names-on-the-margin.png", picture);

    EXPECT_EQ(pixelsOfColour(picture, Export::hex2bgr(Export::blackBgRegionName)), 0);
    cv::Mat names;
    cv::inRange(picture, cv::Scalar(89, 0, 255) - cv::Scalar::all(40), cv::Scalar(89, 0, 255) + cv::Scalar::all(40),
                names);
    ASSERT_GT(cv::countNonZero(names), 100);
    // The rows holding name ink, as runs from top to bottom.
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < names.rows; ++y) {
        if (cv::countNonZero(names.row(y)) == 0) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(inkOnTheEdge(names));
}

TEST(ImageExportPipeline, EachLabelTextGoesThroughTheFontOnceWhateverTheRounds) {
    // Names near every edge of a small picture widen the margins over several rounds, and the
    // names are drawn on two channels and the overlay: each distinct text still goes through
    // the font once (two ASCII names: two; the same names beyond ASCII: one rendering each
    // at the font they are drawn in).
    for (const bool ascii : {true, false}) {
        SCOPED_TRACE(ascii);
        CaptureFolder capture({});
        testsupport::writeTiff(capture.file(0), smoothCapture(300, 200));
        testsupport::writeTiff(capture.file(1), smoothCapture(300, 200));
        Request request(2);
        request.overlayList = {0, 1};
        request.attributes.channelSelection = 1;
        request.attributes.dpi = 150;
        request.attributes.width = 8.0f;
        request.attributes.height = 8.0f;
        request.attributes.export_layers = true;
        const std::string first = ascii ? "Band of interest" : "\xCE\xB2-actin band";
        const std::string second = ascii ? "Control" : "Kontrolle \xC3\xA4";
        const int corners[][2] = {{280, 5}, {2, 190}, {150, 3}, {270, 180}};
        for (int k = 0; k < 4; ++k) {
            Export::Region2D region;
            region.channel = k % 2;
            region.x1 = corners[k][0];
            region.y1 = corners[k][1];
            region.x2 = std::min(299, region.x1 + 15);
            region.y2 = std::min(199, region.y1 + 8);
            region.refName = k < 2 ? first : second;
            request.regions.push_back(region);
        }
        const std::uint64_t before = Export::textShapingCount();
        ASSERT_EQ(request.run(capture.dir.path()), "");
        EXPECT_EQ(Export::textShapingCount() - before, 2u);
    }
}

TEST(ImageExportPipeline, LabelsOfAHundredThousandCharactersCostWhatTheirFirst256Cost) {
    // A lane, a frame and a region named with 10^5 characters, and an annotation of 10^5
    // combining marks: each answers, says the name was shortened, and goes through the font
    // as often as the same name of 300 characters does (both are drawn as the same 256), so
    // the cost of a name has a bound whatever its length.
    auto run = [](int length, std::uint64_t& shapings, std::string& printed) {
        CaptureFolder capture({});
        testsupport::writeTiff(capture.file(0), smoothCapture(400, 300));
        Request request(1);
        request.attributes.exportAnnotation = true;
        request.attributes.export_layers = true;
        request.attributes.dpi = 150;
        request.attributes.width = 8.0f;
        request.attributes.height = 8.0f;
        const std::string latin = nameOf("latin", length);
        addNamedLanes(request, 400, 300, 2, latin, [&](int i) { return i == 0 ? latin : std::string("B"); });
        Export::Region2D region;
        region.x1 = 200;
        region.y1 = 100;
        region.x2 = 300;
        region.y2 = 200;
        region.refName = nameOf("thai", length);
        request.regions = {region};
        Export::AnnotationGroup group;
        group.annotations = {textNote(nameOf("marks", length), 16, 100, 150)};
        request.groups = {group};
        testsupport::StdoutCapture out;
        const std::uint64_t before = Export::textShapingCount();
        EXPECT_EQ(request.run(capture.dir.path()), "");
        shapings = Export::textShapingCount() - before;
        std::fflush(stdout);
        printed = out.text();
        const cv::Mat picture = cv::imread(capture.output() + "/ch0.png", cv::IMREAD_COLOR);
        EXPECT_FALSE(picture.empty());
        if (length > 1000) cv::imwrite(picturesDir() + "/names-of-100000-characters.png", picture);
    };
    std::uint64_t some = 0;
    std::uint64_t many = 0;
    std::string printedSome;
    std::string printedMany;
    run(300, some, printedSome);
    run(100000, many, printedMany);
    EXPECT_EQ(many, some);
    EXPECT_GT(many, 0u);
    for (const char* what : {"lane name", "frame name", "region name", "annotation text"})
        EXPECT_NE(printedMany.find(std::string("Label shortened to 256 characters: ") + what), std::string::npos)
            << what;
}
