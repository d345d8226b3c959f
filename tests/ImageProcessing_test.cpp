// The detection, band update and band analysis runs, watched through a recording
// detector: which images, rectangles and channels reach the detector, how results of
// the channels are merged, and how failures surface.
#include "ImageProcessing.h"
#include "ImageProcessingRunSteps.h"

#include "PixelFixtures.h"
#include "RecordingDetector.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using qxalgo::ImageMode;
using Para = qxalgo::BandLaneDetection::ImagePara;
using ROI = qxalgo::BandLaneDetection::ROI;
using Band = qxalgo::BandLaneDetection::Band2D;
using Lane = qxalgo::BandLaneDetection::BandLane2D;
using Frames = std::vector<std::vector<Lane>>;
using recording::callsOf;
using recording::script;
using testsupport::inverted;
using testsupport::samePixels;

namespace {

// The picture is 40 wide and 30 high, so a quarter turn visibly swaps the sizes: the turn tests
// check that a turned image has kH columns and kW rows, and that whole-image rectangles then end
// at kH - 1 and kW - 1.
const int kW = 40;
const int kH = 30;

// Channel c: a ramp that identifies the channel (values 1000 * (c + 1) + x + 2 y) with a
// bright left column, so flips, turns and inversion can be told apart.
cv::Mat channelPicture(int c, int w = kW, int h = kH) {
    // A 16-bit single-channel picture whose values stay well inside that range: channel 10 at x =
    // 39, y = 29 gives 11000 + 39 + 58 = 11097, and channel 1 at x = 3, y = 2 gives 2000 + 3 + 4 =
    // 2007.
    cv::Mat m(h, w, CV_16U);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<uint16_t>(y, x) = static_cast<uint16_t>(1000 * (c + 1) + x + 2 * y);
    // The left column is overwritten after the ramp, so it is also the brightest column. A
    // horizontal flip moves it to the right edge while a vertical flip leaves it in place, which
    // is how the flip tests tell the two apart.
    m.col(0).setTo(60000);
    return m;
}

// Files are named ch0.tif, ch1.tif and so on without zero padding. With ten or more channels the
// names no longer sort by number, which ChannelOrderIsTheOrderOfTheNames relies on.
void writeChannels(const testsupport::TempDir& dir, int n, int w = kW, int h = kH) {
    for (int c = 0; c < n; ++c) testsupport::writeTiff(dir.file("ch" + std::to_string(c) + ".tif"), channelPicture(c, w, h));
}

// Only channelType is set. Flips, angle and backgroundInverted keep the defaults of ImagePara, and
// tests change them afterwards where they need to.
std::vector<Para> paras(int n, qxalgo::ChannelType type = qxalgo::ChType_Chemi) {
    std::vector<Para> p(n);
    for (Para& x : p) x.channelType = type;
    return p;
}

// A vertical lane with both ends at column x, running from row 2 down to row kH - 3 = 27, with the
// given width and update flag and no bands.
Lane laneAt(int x, int width = 8, bool update = true) {
    Lane l;
    l.lane.x1 = l.lane.x2 = x;
    l.lane.y1 = 2;
    l.lane.y2 = kH - 3;
    l.lane.width = width;
    l.lane.update_flag = update;
    return l;
}

// Every band spans columns 5 to 10 and four rows starting at y. The tests use y as a tag to follow
// a band's channel, lane and position through a merge.
Band bandOf(int channel, int y) {
    Band b;
    b.channel = channel;
    b.x1 = 5;
    b.x2 = 10;
    b.y1 = y;
    b.y2 = y + 3;
    return b;
}

// detect answers the given lanes for every frame.
void detectAnswers(const std::vector<Lane>& lanes) {
    // The lanes are captured by value, so every detect call in every frame gets the same list,
    // even when a later step sorts or edits what it was handed.
    script().onDetect = [lanes](const recording::Call&, std::vector<Lane>& out) { out = lanes; };
}

// Runs f and returns the qxalgo::Exception it throws; other exception types pass straight through.
// If f returns normally, the test is marked failed and a default Exception is returned, so the
// field checks that follow fail rather than reading nothing.
template <class F>
qxalgo::Exception exceptionOf(F&& f) {
    try {
        f();
    } catch (const qxalgo::Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no qxalgo::Exception";
    return qxalgo::Exception();
}

}  // namespace

// ---------------------------------------------------------------- detection run

TEST(DetectionRun, InversionFollowsModeFlagsAndBackgroundSetting) {
    using qxalgo::ChannelType;
    // One scenario: a mode, the type and background setting of each channel, and for each channel
    // whether the image handed to detect_new must be the inverted picture.
    struct Case {
        const char* what;
        ImageMode mode;
        std::vector<ChannelType> types;
        std::vector<int> backgroundInverted;
        std::vector<bool> inverted;
    };
    // Read row by row. Chemi and fluo invert channel 0 only, whatever the setting. Vis and uv
    // white invert their single channel, while uv, protein and other do not. In the universal mode
    // the cases invert a membrane, live, protein or vis channel set to 0 and a fluo or nucleic
    // acid channel set to 1. They leave a membrane or vis channel set to 1 and a chemi channel set
    // to 0 as they are.
    const Case cases[] = {
        {"chemi, three channels", qxalgo::ImageMode_Chemi, {qxalgo::ChType_Chemi, qxalgo::ChType_Chemi, qxalgo::ChType_Chemi},
         {1, 1, 1}, {true, false, false}},
        {"fluo, two channels", qxalgo::ImageMode_Fluo, {qxalgo::ChType_Fluo, qxalgo::ChType_Fluo}, {0, 0}, {true, false}},
        {"vis", qxalgo::ImageMode_Vis, {qxalgo::ChType_Vis}, {0}, {true}},
        {"uv white", qxalgo::ImageMode_UV_WHITE, {qxalgo::ChType_Vis}, {1}, {true}},
        {"uv", qxalgo::ImageMode_UV, {qxalgo::ChType_NA}, {1}, {false}},
        {"protein", qxalgo::ImageMode_Protein, {qxalgo::ChType_Protein}, {0}, {false}},
        {"other", qxalgo::ImageMode_Other, {qxalgo::ChType_Chemi}, {0}, {false}},
        {"universal membrane, live", qxalgo::ImageMode_Universal, {qxalgo::ChType_Membrane, qxalgo::ChType_Live, qxalgo::ChType_Membrane},
         {0, 0, 1}, {true, true, false}},
        {"universal chemi, fluo, nucleic acid", qxalgo::ImageMode_Universal, {qxalgo::ChType_Chemi, qxalgo::ChType_Fluo, qxalgo::ChType_NA},
         {0, 1, 1}, {false, true, true}},
        {"universal protein, vis", qxalgo::ImageMode_Universal, {qxalgo::ChType_Protein, qxalgo::ChType_Vis, qxalgo::ChType_Vis},
         {0, 0, 1}, {true, true, false}},
    };
    // Each case starts with its own folder and recording scope, so the call list and the log
    // checked below belong to this case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const int n = static_cast<int>(c.types.size());
        writeChannels(dir, n);
        std::vector<Para> p(n);
        for (int i = 0; i < n; ++i) {
            p[i].channelType = c.types[i];
            p[i].backgroundInverted = c.backgroundInverted[i];
        }
        recording::Scope scope;
        // detect answers one lane so the band pass has something to work on. With a single
        // full-image frame, detect_new is called once per channel, in channel order.
        detectAnswers({laneAt(20)});
        Frames out;
        testsupport::StdoutCapture log;
        ImageProcessing::runBandLandeDetection(dir.path(), out, {{0, 0, kW - 1, kH - 1}}, p, c.mode, 1);
        const std::string text = log.text();
        const std::vector<recording::Call> calls = callsOf("detect_new");
        ASSERT_EQ(calls.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(calls[i].channel, i);
            const cv::Mat original = channelPicture(i);
            // The image the detector received must match the stored picture pixel for pixel, or
            // its inversion where the case asks for one.
            EXPECT_TRUE(samePixels(calls[i].image, c.inverted[i] ? inverted(original) : original)) << "channel " << i;
            // The expected log line ends with a space before the newline. The search is exact, so
            // this must match the printed text character for character.
            const std::string line = "invert ch " + std::to_string(i) + " to get white signal for band lane detection \n";
            // The log line is present exactly for the inverted channels, so the log and the pixels
            // are checked to agree.
            EXPECT_EQ(text.find(line) != std::string::npos, c.inverted[i]) << line;
        }
    }
}

// Vis is a single-image mode. A folder with two channels and two parameter sets is refused with
// std::out_of_range, and no detector has been created by then.
TEST(DetectionRun, SingleImageModesTakeOneChannelOnly) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    Frames out;
    EXPECT_THROW(ImageProcessing::runBandLandeDetection(dir.path(), out, {{0, 0, kW - 1, kH - 1}},
                                                        paras(2, qxalgo::ChType_Vis), qxalgo::ImageMode_Vis, 1),
                 std::out_of_range);
    EXPECT_EQ(script().created, 0);
}

TEST(DetectionRun, InputFailures) {
    recording::Scope scope;
    // out holds two entries beforehand, so the first block can show that the run empties it even
    // though it then throws.
    Frames out(2);
    {
        testsupport::TempDir dir;
        writeChannels(dir, 2);
        // Two files against three parameter sets: the count check throws qxalgo::Exception with
        // code -4 and names runBandLandeDetection as the thrower.
        const qxalgo::Exception e = exceptionOf([&] {
            ImageProcessing::runBandLandeDetection(dir.path(), out, {}, paras(3), qxalgo::ImageMode_Chemi, 1);
        });
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.message, "ERROR! Number of image files is not equal to number of image parameter set");
        EXPECT_EQ(e.function, "runBandLandeDetection");
        EXPECT_EQ(e.line, 313);
        // Even on this failure the output ends up empty rather than keeping the two entries it
        // came in with.
        EXPECT_TRUE(out.empty());
    }
    {
        testsupport::TempDir empty;
        // An empty folder and a folder that does not exist both end in std::out_of_range, not in a
        // qxalgo::Exception.
        EXPECT_THROW(ImageProcessing::runBandLandeDetection(empty.path(), out, {}, {}, qxalgo::ImageMode_Chemi, 1),
                     std::out_of_range);
        EXPECT_THROW(ImageProcessing::runBandLandeDetection(empty.path() + "/missing", out, {}, {},
                                                            qxalgo::ImageMode_Chemi, 1),
                     std::out_of_range);
    }
    {
        testsupport::TempDir dir;
        testsupport::writeTiff(dir.file("ch0.tif"), channelPicture(0));
        // The second picture is one row taller than the first. Differing sizes are refused with
        // code -4.
        testsupport::writeTiff(dir.file("ch1.tif"), channelPicture(1, kW, kH + 1));
        const qxalgo::Exception e = exceptionOf([&] {
            ImageProcessing::runBandLandeDetection(dir.path(), out, {}, paras(2), qxalgo::ImageMode_Chemi, 1);
        });
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.message, "ERROR! Size of images are different!");
        EXPECT_EQ(e.function, "runBandLandeDetection");
        EXPECT_EQ(e.line, 353);
    }
    {
        testsupport::TempDir dir;
        writeChannels(dir, 1);
        const qxalgo::Exception e = exceptionOf([&] {
            // A single channel in the chemi mode is refused with code -4. The error comes from
            // setRawImageDefaultBackground rather than from runBandLandeDetection itself.
            ImageProcessing::runBandLandeDetection(dir.path(), out, {{0, 0, 5, 5}}, paras(1), qxalgo::ImageMode_Chemi, 1);
        });
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.function, "setRawImageDefaultBackground");
    }
    {
        testsupport::TempDir dir;
        writeChannels(dir, 1);
        // The second file holds plain text instead of a picture. Reading it fails with code -3,
        // distinct from the -4 of the checks above.
        std::ofstream(dir.file("ch1.tif")) << "not a picture";
        const qxalgo::Exception e = exceptionOf([&] {
            ImageProcessing::runBandLandeDetection(dir.path(), out, {}, paras(2), qxalgo::ImageMode_Chemi, 1);
        });
        EXPECT_EQ(e.code, -3);
    }
    // None of the failures above got as far as creating a detector.
    EXPECT_EQ(script().created, 0);
}

// The lane pass sees frames cut to the picture, while the band pass and the results keep the frame
// as given.
TEST(DetectionRun, FrameIsClampedForLaneDetectionOnly) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    // The detector answers lanes and bands that reach beyond the frame.
    Lane wide = laneAt(20);
    // The lane reaches 40 rows above and 40 rows below the picture.
    wide.lane.y1 = -40;
    wide.lane.y2 = kH + 40;
    detectAnswers({wide});
    // Each channel hands back the lanes it got, each with one band of its own channel. That band
    // reaches 7 columns past both sides, 10 rows above the top and 9 rows below the bottom.
    script().onDetectNew = [](const recording::Call& c, std::vector<Lane>& lanes, std::vector<Lane>& result) {
        result = lanes;
        for (Lane& l : result) {
            Band b = bandOf(c.channel, -10);
            b.x1 = -7;
            b.x2 = kW + 7;
            b.y2 = kH + 9;
            l.bands = {b};
        }
    };
    // Frame 0 sticks out of the 40 x 30 picture on every side; frame 1 lies inside it.
    const std::vector<ROI> frames = {{-5, -5, kW + 10, kH + 10}, {3, 4, 30, 25}};
    Frames out;
    ImageProcessing::runBandLandeDetection(dir.path(), out, frames, paras(2), qxalgo::ImageMode_Chemi, 1);

    const std::vector<recording::Call> detects = callsOf("detect");
    ASSERT_EQ(detects.size(), 2u);
    // The lane pass gets frame 0 cut to 0..kW - 1 by 0..kH - 1.
    EXPECT_EQ(detects[0].rect.x1, 0);
    EXPECT_EQ(detects[0].rect.y1, 0);
    EXPECT_EQ(detects[0].rect.x2, kW - 1);
    EXPECT_EQ(detects[0].rect.y2, kH - 1);
    // Frame 1, which lies inside the picture, reaches the lane pass unchanged.
    EXPECT_EQ(detects[1].rect.x1, 3);
    EXPECT_EQ(detects[1].rect.y1, 4);
    EXPECT_EQ(detects[1].rect.x2, 30);
    EXPECT_EQ(detects[1].rect.y2, 25);

    const std::vector<recording::Call> news = callsOf("detect_new");
    ASSERT_EQ(news.size(), 4u);
    // Calls run frame by frame, and within a frame channel by channel. Call k belongs to frame k /
    // 2 and channel k % 2, and each gets the frame exactly as given, including the part outside
    // the picture.
    for (int k = 0; k < 4; ++k) {
        const ROI& f = frames[k / 2];
        EXPECT_EQ(news[k].rect.x1, f.x1);
        EXPECT_EQ(news[k].rect.y1, f.y1);
        EXPECT_EQ(news[k].rect.x2, f.x2);
        EXPECT_EQ(news[k].rect.y2, f.y2);
        EXPECT_EQ(news[k].channel, k % 2);
    }

    ASSERT_EQ(out.size(), 2u);
    for (size_t f = 0; f < 2; ++f) {
        const ROI& frame = frames[f];
        ASSERT_EQ(out[f].size(), 1u);
        const auto& l = out[f][0].lane;
        // Results are cut to the frame, not to the picture. In frame 0 the lane's y1 becomes
        // max(-40, -5) = -5 and y2 becomes min(70, 40) = 40, both outside the picture; in frame 1
        // they become 4 and 25.
        EXPECT_EQ(l.y1, std::max(-40, frame.y1));
        EXPECT_EQ(l.y2, std::min(kH + 40, frame.y2));
        // Each lane carries one band per channel, both cut the same way. In frame 1 a band becomes
        // columns 3 to 30 and rows 4 to 25.
        ASSERT_EQ(out[f][0].bands.size(), 2u);
        for (const Band& b : out[f][0].bands) {
            EXPECT_EQ(b.x1, std::max(-7, frame.x1));
            EXPECT_EQ(b.y1, std::max(-10, frame.y1));
            EXPECT_EQ(b.x2, std::min(kW + 7, frame.x2));
            EXPECT_EQ(b.y2, std::min(kH + 9, frame.y2));
        }
    }
    // One detector is made for the lane pass of each frame and one for each channel of each frame,
    // 2 + 4 in all, and every one of them is deleted again.
    EXPECT_EQ(script().created, 2 + 4);
    EXPECT_EQ(script().deleted, script().created);
}

TEST(DetectionRun, FirstPassNeverShrinksAFrameInsideTheImage) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    Frames out;
    // Reversed and degenerate frames pass as they are: only the outer edges are cut.
    const std::vector<ROI> frames = {{30, 20, 4, 2}, {kW + 3, kH + 3, kW + 9, kH + 9}, {-9, 5, -2, 9}};
    ImageProcessing::runBandLandeDetection(dir.path(), out, frames, paras(2), qxalgo::ImageMode_Chemi, 1);
    const std::vector<recording::Call> detects = callsOf("detect");
    ASSERT_EQ(detects.size(), 3u);
    // Each edge is cut on its own side only: x1 and y1 are raised to at least 0, x2 and y2 are
    // lowered to at most the last column or row, and nothing is reordered. Frame 0 passes as
    // 30..4, frame 1 keeps x1 = 43 with x2 = 39, and frame 2 becomes 0..-2.
    EXPECT_EQ(detects[0].rect.x1, 30);
    EXPECT_EQ(detects[0].rect.x2, 4);
    EXPECT_EQ(detects[1].rect.x1, kW + 3);
    EXPECT_EQ(detects[1].rect.x2, kW - 1);
    EXPECT_EQ(detects[1].rect.y2, kH - 1);
    EXPECT_EQ(detects[2].rect.x1, 0);
    EXPECT_EQ(detects[2].rect.x2, -2);
}

TEST(DetectionRun, BandsOfAllChannelsAreMergedIntoChannelZerosLanes) {
    testsupport::TempDir dir;
    writeChannels(dir, 3);
    recording::Scope scope;
    // Lanes come from detect out of position order; detect_new sorts the one list it is
    // handed, so later channels see it sorted already.
    detectAnswers({laneAt(30), laneAt(10)});
    // detect answers 30 before 10, so the result order shows whether a sort took place. Channel c
    // sorts the list it was handed in place, then answers each lane with num_bands 10 (c + 1),
    // width 5 + c, and c + 1 bands of its own channel tagged 100 j + k, where j is the lane's
    // sorted place.
    script().onDetectNew = [](const recording::Call& c, std::vector<Lane>& lanes, std::vector<Lane>& result) {
        std::stable_sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) { return a.lane.x1 < b.lane.x1; });
        for (size_t j = 0; j < lanes.size(); ++j) {
            Lane l = lanes[j];
            l.lane.num_bands = 10 * (c.channel + 1);
            l.lane.width = 5 + c.channel;
            l.bands.clear();
            for (int k = 0; k <= c.channel; ++k) l.bands.push_back(bandOf(c.channel, 100 * static_cast<int>(j) + k));
            result.push_back(l);
        }
    };
    // out starts with five entries and comes back with one list per frame, two in all, so the
    // results replace what was there.
    Frames out(5);
    ImageProcessing::runBandLandeDetection(dir.path(), out, {{0, 0, kW - 1, kH - 1}, {0, 0, kW - 1, kH - 1}},
                                           paras(3), qxalgo::ImageMode_Chemi, 1);
    ASSERT_EQ(out.size(), 2u);
    for (const std::vector<Lane>& frame : out) {
        ASSERT_EQ(frame.size(), 2u);
        for (size_t j = 0; j < 2; ++j) {
            const Lane& l = frame[j];
            // The merged lanes follow channel 0's sorted order and take num_bands and width from
            // channel 0 alone: 10 and 5, not the 20, 30, 6 or 7 of channels 1 and 2.
            EXPECT_EQ(l.lane.x1, j == 0 ? 10 : 30);
            EXPECT_EQ(l.lane.num_bands, 10);
            EXPECT_EQ(l.lane.width, 5);
            // Channel 0's one band, then channel 1's two, then channel 2's three.
            const int channels[] = {0, 1, 1, 2, 2, 2};
            const int order[] = {0, 0, 1, 0, 1, 2};
            ASSERT_EQ(l.bands.size(), 6u);
            for (size_t k = 0; k < 6; ++k) {
                EXPECT_EQ(l.bands[k].channel, channels[k]);
                // With y1 = 100 j + k, the six bands of the second lane (j = 1) read 100, 100,
                // 101, 100, 101, 102. This shows that every channel's bands join the lane at the
                // same sorted place.
                EXPECT_EQ(l.bands[k].y1, 100 * static_cast<int>(j) + order[k]);
            }
        }
    }
    // With three channels, call k is frame k / 3 and channel k % 3: news[1] is frame 0 channel 1,
    // and news[3] is frame 1 channel 0.
    const std::vector<recording::Call> news = callsOf("detect_new");
    ASSERT_EQ(news.size(), 6u);
    EXPECT_EQ(news[0].lanes[0].lane.x1, 30);  // as detect gave them
    EXPECT_EQ(news[1].lanes[0].lane.x1, 10);  // sorted by the first channel's call
    EXPECT_EQ(news[3].lanes[0].lane.x1, 30);  // every frame starts from its own copy
}

TEST(DetectionRun, ChannelWithALaneChannelZeroLacksFails) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    // Channel 0 answers one lane and channel 1 answers two, one more than channel 0 has to merge
    // it into.
    script().onDetectNew = [](const recording::Call& c, std::vector<Lane>&, std::vector<Lane>& result) {
        result.assign(c.channel == 0 ? 1 : 2, laneAt(10));
    };
    Frames out;
    EXPECT_THROW(ImageProcessing::runBandLandeDetection(dir.path(), out, {{0, 0, kW - 1, kH - 1}}, paras(2),
                                                        qxalgo::ImageMode_Chemi, 1),
                 std::out_of_range);
    // Even after this failure every detector that was made has been deleted.
    EXPECT_EQ(script().deleted, script().created);
}

TEST(DetectionRun, EmptyFrameListLoadsAndChecksButCreatesNoDetector) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    Frames out(3);
    testsupport::StdoutCapture log;
    ImageProcessing::runBandLandeDetection(dir.path(), out, {}, paras(2), qxalgo::ImageMode_Chemi, 1);
    const std::string text = log.text();
    // With no frames the pictures are still read, inverted and overlaid, but no detector is made
    // and no frame is logged. out, which had three entries, comes back empty.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(script().created, 0);
    EXPECT_NE(text.find("invert ch 0 to get white signal"), std::string::npos);
    EXPECT_NE(text.find("Image overlay is done.\n"), std::string::npos);
    EXPECT_NE(text.find("lane detection for all frames is finished\n"), std::string::npos);
    EXPECT_EQ(text.find("lane detection for frame "), std::string::npos);
}

TEST(DetectionRun, LaneImageTakesTheFirstFlipsAndEveryChannelItsOwn) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    std::vector<Para> p = paras(2);
    // Channel 0 flips horizontally and channel 1 flips vertically. The lane image follows channel
    // 0's flip, while each band-pass image follows its own set.
    p[0].img_flip_h = true;
    p[1].img_flip_v = true;
    Frames out;
    ImageProcessing::runBandLandeDetection(dir.path(), out, {{0, 0, kW - 1, kH - 1}}, p, qxalgo::ImageMode_Chemi, 1);

    // The lane image of a two-channel capture is channel 1 stretched to the full range.
    cv::Mat expectedLane;
    const cv::Mat c1 = channelPicture(1);
    double lo, hi;
    cv::minMaxLoc(c1, &lo, &hi);
    c1.convertTo(expectedLane, CV_32F);
    // Worked numbers: channel 1's smallest value is 2001 (x = 1, y = 0) and its largest is the
    // 60000 of column 0. So 2001 maps to 0 and 60000 to 65535, with a scale of 65535 / 57999.
    expectedLane = (expectedLane - lo) * (65535.0 / (hi - lo));
    expectedLane.convertTo(expectedLane, CV_16U);
    // Only the first set's horizontal flip is applied; channel 1's vertical flip does not reach
    // the lane image.
    cv::flip(expectedLane, expectedLane, 1);
    const std::vector<recording::Call> detects = callsOf("detect");
    ASSERT_EQ(detects.size(), 1u);
    cv::Mat diff;
    cv::absdiff(detects[0].image, expectedLane, diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    // A difference of up to one grey level is allowed for rounding when converting back to 16
    // bits.
    EXPECT_LE(worst, 1.0);

    const std::vector<recording::Call> news = callsOf("detect_new");
    ASSERT_EQ(news.size(), 2u);
    cv::Mat ch0, ch1;
    // Channel 0 (chemi) is inverted and flipped horizontally; channel 1 is only flipped
    // vertically. Each uses its own set.
    cv::flip(inverted(channelPicture(0)), ch0, 1);
    cv::flip(channelPicture(1), ch1, 0);
    EXPECT_TRUE(samePixels(news[0].image, ch0));
    EXPECT_TRUE(samePixels(news[1].image, ch1));
}

TEST(DetectionRun, EveryPassTurnsByTheFirstAngle) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    std::vector<Para> p = paras(2);
    p[0].img_angle = 90.0;
    p[1].img_angle = 37.0;  // not read
    Frames out;
    // Frame 0 reaches past the turned picture on every side; frame 1 is a small corner.
    ImageProcessing::runBandLandeDetection(dir.path(), out, {{-5, -5, 100, 100}, {0, 0, 5, 5}}, p,
                                           qxalgo::ImageMode_Chemi, 1);
    cv::Mat turned0, turned1;
    // An angle of 90 turns the pictures the way cv::ROTATE_90_COUNTERCLOCKWISE does.
    cv::rotate(inverted(channelPicture(0)), turned0, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::rotate(channelPicture(1), turned1, cv::ROTATE_90_COUNTERCLOCKWISE);
    const std::vector<recording::Call> detects = callsOf("detect");
    ASSERT_EQ(detects.size(), 2u);
    // After the turn the lane image is kH = 30 wide and kW = 40 high.
    EXPECT_EQ(detects[0].image.cols, kH);
    EXPECT_EQ(detects[0].image.rows, kW);
    // Clamped to the turned lane image.
    EXPECT_EQ(detects[0].rect.x2, kH - 1);
    EXPECT_EQ(detects[0].rect.y2, kW - 1);
    const std::vector<recording::Call> news = callsOf("detect_new");
    ASSERT_EQ(news.size(), 4u);
    // Both frames and both channels get the turned pictures, with channel 0 also inverted; call k
    // is frame k / 2, channel k % 2.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(samePixels(news[k].image, k % 2 == 0 ? turned0 : turned1)) << k;
}

TEST(DetectionRun, ChannelOrderIsTheOrderOfTheNames) {
    testsupport::TempDir dir;
    // Eleven fluo channels in the universal mode with the default background setting are not
    // inverted, so the pictures compare directly.
    writeChannels(dir, 11);
    recording::Scope scope;
    Frames out;
    ImageProcessing::runBandLandeDetection(dir.path(), out, {{0, 0, kW - 1, kH - 1}},
                                           paras(11, qxalgo::ChType_Fluo), qxalgo::ImageMode_Universal, 1);
    const std::vector<recording::Call> news = callsOf("detect_new");
    ASSERT_EQ(news.size(), 11u);
    // ch0, ch1, ch10, ch2, ... ch9
    const int file[] = {0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int c = 0; c < 11; ++c) {
        EXPECT_EQ(news[c].channel, c);
        // Channel index 2 therefore holds the ramp of file ch10, whose values start at 11000.
        EXPECT_TRUE(samePixels(news[c].image, channelPicture(file[c]))) << c;
    }
}

TEST(DetectionRun, TrailingArgumentChangesNothing) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    detectAnswers({laneAt(10), laneAt(25)});
    Frames a, b;
    // The last argument is 1 here and 0 below, and the lanes and the channels of their bands come
    // out the same.
    ImageProcessing::runBandLandeDetection(dir.path(), a, {{0, 0, kW - 1, kH - 1}}, paras(2), qxalgo::ImageMode_Chemi, 1);
    ImageProcessing::runBandLandeDetection(dir.path(), b, {{0, 0, kW - 1, kH - 1}}, paras(2), qxalgo::ImageMode_Chemi, 0);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a[0].size(), 2u);
    ASSERT_EQ(b[0].size(), 2u);
    for (size_t j = 0; j < 2; ++j) {
        EXPECT_EQ(a[0][j].lane.x1, b[0][j].lane.x1);
        ASSERT_EQ(a[0][j].bands.size(), b[0][j].bands.size());
        for (size_t k = 0; k < a[0][j].bands.size(); ++k) EXPECT_EQ(a[0][j].bands[k].channel, b[0][j].bands[k].channel);
    }
}

TEST(DetectionRun, LogsItsSteps) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    detectAnswers({laneAt(10)});
    Frames out;
    testsupport::StdoutCapture log;
    ImageProcessing::runBandLandeDetection(dir.path(), out, {{0, 0, kW - 1, kH - 1}}, paras(2), qxalgo::ImageMode_Chemi, 1);
    const std::string text = log.text();
    // Each line must appear after the end of the previous match, so the list also fixes the order.
    // The opening line appears a second time before the timing, and "Time taken: " is matched only
    // as a prefix because the time itself varies.
    const std::vector<std::string> lines = {
        "In ImageProcessing::runBandLandeDetection().\n",
        "Input: \n",
        "image_dir: " + dir.path() + "\n",
        "====ImageParam====\n",
        "====ROI====\n",
        "image_mode: ImageMode_Chemi\n",
        "Num of raw images = 2\n",
        "invert ch 0 to get white signal for band lane detection \n",
        "image_temp parameter: \n",
        "Image overlay is done.\n",
        "img_overlay parameters: \n",
        "lane detections for all frames is started\n",
        "lane detection for frame 0\n",
        "lane detection for all frames is finished\n",
        "lines_h_current_frame_temp.size(): 1\n",
        "Band detection for frame_0, channel_0\n",
        "lane_0_final: \n",
        "band_0_final: \n",
        "Band detection for frame_0, channel_1\n",
        "In ImageProcessing::runBandLandeDetection().\n",
        "Time taken: ",
    };
    // at moves past each match, so a single occurrence of a line cannot satisfy two entries of the
    // list.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line;
        at = found + line.size();
    }
}

// ---------------------------------------------------------------- band analysis run

TEST(AnalysisRun, EveryChannelAndFrameOnTheWholeOrientedImage) {
    // Without a rectangle, the analysis measures every channel of every frame over the whole
    // picture after orienting it.
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    Frames frames(2);
    for (auto& f : frames) {
        Lane l = laneAt(10);
        // There are bands of channels 0, 1 and 2 though only two pictures exist, so the band of
        // channel 2 has nothing to be measured on.
        l.bands = {bandOf(0, 3), bandOf(1, 9), bandOf(2, 15)};
        f.push_back(l);
    }
    ImageProcessing::runBandLandeAnalysis(dir.path(), frames, paras(2), qxalgo::ImageMode_Chemi, 1);
    // The name is spelled as the recording detector records it.
    const std::vector<recording::Call> calls = callsOf("analyis_lanes_rect");
    ASSERT_EQ(calls.size(), 4u);
    // Calls run channel by channel, and within a channel frame by frame: channel 0 for frames 0
    // and 1, then channel 1. Each call uses a new detector, numbered 0 to 3.
    const int channel[] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(calls[k].channel, channel[k]);
        EXPECT_EQ(calls[k].detector, k);
        EXPECT_EQ(calls[k].rect.x1, 0);
        EXPECT_EQ(calls[k].rect.y1, 0);
        EXPECT_EQ(calls[k].rect.x2, kW - 1);
        EXPECT_EQ(calls[k].rect.y2, kH - 1);
        // Without an explicit rectangle form, the radius passed is 30.
        EXPECT_EQ(calls[k].radius, 30);
        const cv::Mat original = channelPicture(channel[k]);
        // In the chemi mode channel 0 is inverted and channel 1 is not.
        EXPECT_TRUE(samePixels(calls[k].image, channel[k] == 0 ? inverted(original) : original));
    }
    // The recording detector writes channel * 1000 + call number into the channel's bands.
    EXPECT_EQ(frames[0][0].bands[0].volume, 1.0);
    EXPECT_EQ(frames[1][0].bands[0].volume, 2.0);
    // Channel 1's bands get 1000 + 3 and 1000 + 4.
    EXPECT_EQ(frames[0][0].bands[1].volume, 1003.0);
    EXPECT_EQ(frames[1][0].bands[1].volume, 1004.0);
    EXPECT_EQ(frames[0][0].bands[2].volume, 0.0);  // channel 2 has no image
    EXPECT_EQ(script().created, 4);
    EXPECT_EQ(script().deleted, 4);
}

TEST(AnalysisRun, RectangleFormCapsTheRadiusAndKeepsTheRectangle) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    const ROI roi{3, 4, 25, 20};
    // Each pair is the radius given and the radius expected. Anything above 50 becomes 50, while
    // 50 and below, including 0 and -5, pass unchanged.
    const int radii[][2] = {{80, 50}, {51, 50}, {50, 50}, {30, 30}, {0, 0}, {-5, -5}};
    for (const auto& r : radii) {
        recording::Scope scope;
        Frames frames(2, std::vector<Lane>(1, laneAt(10)));
        std::vector<Para> p = paras(2);
        // The quarter turn does not change the rectangle: it reaches the detector as given, 3, 4,
        // 25, 20.
        p[0].img_angle = 90.0;
        testsupport::StdoutCapture log;
        ImageProcessing::runBandLandeAnalysis(dir.path(), frames, p, qxalgo::ImageMode_Chemi, roi, r[0], 1);
        const std::string text = log.text();
        // This form logs itself as run 2; the whole-image form logs as run 1.
        EXPECT_NE(text.find("ImageProcessing::runBandLandeAnalysis 2 is started.\n"), std::string::npos);
        EXPECT_NE(text.find("ImageProcessing::runBandLandeAnalysis 2 is finished.\n"), std::string::npos);
        const std::vector<recording::Call> calls = callsOf("analyis_lanes_rect");
        ASSERT_EQ(calls.size(), 4u);
        for (const recording::Call& c : calls) {
            EXPECT_EQ(c.radius, r[1]) << r[0];
            EXPECT_EQ(c.rect.x1, 3);
            EXPECT_EQ(c.rect.y1, 4);
            EXPECT_EQ(c.rect.x2, 25);
            EXPECT_EQ(c.rect.y2, 20);
        }
    }
}

// The analysis run flips and turns every channel by the first parameter set, unlike the detection
// run, where each channel flips by its own set.
TEST(AnalysisRun, FirstParameterSetOrientsEveryChannel) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    std::vector<Para> p = paras(2);
    p[0].img_flip_h = true;
    p[0].img_angle = 90.0;
    p[1].img_flip_v = true;  // not read
    p[1].img_angle = 10.0;   // not read
    Frames frames(2, std::vector<Lane>(1, laneAt(10)));
    ImageProcessing::runBandLandeAnalysis(dir.path(), frames, p, qxalgo::ImageMode_Chemi, 1);
    const std::vector<recording::Call> calls = callsOf("analyis_lanes_rect");
    ASSERT_EQ(calls.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        // k / 2 is the channel, since calls run channel by channel. Channel 0 is inverted, then
        // every picture is flipped horizontally and turned counterclockwise.
        cv::Mat expected = channelPicture(k / 2);
        if (k < 2) expected = inverted(expected);
        cv::flip(expected, expected, 1);
        cv::rotate(expected, expected, cv::ROTATE_90_COUNTERCLOCKWISE);
        EXPECT_TRUE(samePixels(calls[k].image, expected)) << k;
        // The whole-image rectangle is that of the turned image.
        EXPECT_EQ(calls[k].rect.x2, kH - 1);
        EXPECT_EQ(calls[k].rect.y2, kW - 1);
    }
}

TEST(AnalysisRun, UniversalModeReversesByBackgroundSetting) {
    struct Case {
        qxalgo::ChannelType type;
        int backgroundInverted;
        bool inverted;
    };
    // Unlike the detection run, protein and visible-light channels are not read the
    // other way round here.
    const Case cases[] = {
        {qxalgo::ChType_Membrane, 0, true}, {qxalgo::ChType_Membrane, 1, false}, {qxalgo::ChType_Fluo, 0, false},
        {qxalgo::ChType_Fluo, 1, true},     {qxalgo::ChType_Vis, 0, false},      {qxalgo::ChType_Vis, 1, true},
        {qxalgo::ChType_Protein, 0, false},
    };
    // From the table: membrane is inverted at setting 0, fluo and vis at setting 1, and protein at
    // setting 0 is not inverted.
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        writeChannels(dir, 1);
        recording::Scope scope;
        std::vector<Para> p = paras(1, c.type);
        p[0].backgroundInverted = c.backgroundInverted;
        Frames frames(1, std::vector<Lane>(1, laneAt(10)));
        testsupport::StdoutCapture log;
        ImageProcessing::runBandLandeAnalysis(dir.path(), frames, p, qxalgo::ImageMode_Universal, 1);
        const std::string text = log.text();
        const std::vector<recording::Call> calls = callsOf("analyis_lanes_rect");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(samePixels(calls[0].image, c.inverted ? inverted(channelPicture(0)) : channelPicture(0)))
            << c.type << " " << c.backgroundInverted;
        // In this run the log line has no space between the channel number and "for"; the search
        // is exact.
        EXPECT_EQ(text.find("invert ch 0for band lane detection \n") != std::string::npos, c.inverted);
    }
    // Outside the universal mode the setting plays no part.
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    std::vector<Para> p = paras(2);
    // Both settings are 1, yet the chemi mode inverts channel 0 only.
    p[0].backgroundInverted = 1;
    p[1].backgroundInverted = 1;
    Frames frames(1, std::vector<Lane>(1, laneAt(10)));
    ImageProcessing::runBandLandeAnalysis(dir.path(), frames, p, qxalgo::ImageMode_Chemi, 1);
    const std::vector<recording::Call> calls = callsOf("analyis_lanes_rect");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(samePixels(calls[0].image, inverted(channelPicture(0))));
    EXPECT_TRUE(samePixels(calls[1].image, channelPicture(1)));
}

TEST(AnalysisRun, NothingToMeasure) {
    recording::Scope scope;
    {
        // With an empty folder there is nothing to measure: the run returns normally, the band's
        // volume stays 0, and no detector is made.
        testsupport::TempDir empty;
        Frames frames(1, std::vector<Lane>(1, laneAt(10)));
        frames[0][0].bands = {bandOf(0, 3)};
        testsupport::StdoutCapture log;
        ImageProcessing::runBandLandeAnalysis(empty.path(), frames, paras(2), qxalgo::ImageMode_Chemi, 1);
        const std::string text = log.text();
        EXPECT_EQ(frames[0][0].bands[0].volume, 0.0);
        EXPECT_NE(text.find("ImageProcessing::runBandLandeAnalysis 1 is started.\n"), std::string::npos);
        // The started and finished lines name run 1, and the timing line follows right after the
        // finished line.
        EXPECT_NE(text.find("ImageProcessing::runBandLandeAnalysis 1 is finished.\nTime taken: "), std::string::npos);
    }
    {
        testsupport::TempDir dir;
        writeChannels(dir, 2);
        // With no frames the pictures are still read and channel 0 is inverted, but nothing is
        // measured.
        Frames frames;
        testsupport::StdoutCapture log;
        ImageProcessing::runBandLandeAnalysis(dir.path(), frames, paras(2), qxalgo::ImageMode_Chemi, 1);
        EXPECT_NE(log.text().find("invert ch 0for band lane detection \n"), std::string::npos);
    }
    EXPECT_EQ(script().created, 0);
}

TEST(AnalysisRun, Failures) {
    recording::Scope scope;
    Frames frames(1, std::vector<Lane>(1, laneAt(10)));
    testsupport::TempDir two;
    writeChannels(two, 2);
    // The vis mode with two pictures is refused with std::out_of_range.
    EXPECT_THROW(ImageProcessing::runBandLandeAnalysis(two.path(), frames, paras(2, qxalgo::ChType_Vis),
                                                       qxalgo::ImageMode_Vis, 1),
                 std::out_of_range);
    // No parameter sets in the universal mode also ends in std::out_of_range.
    EXPECT_THROW(ImageProcessing::runBandLandeAnalysis(two.path(), frames, {}, qxalgo::ImageMode_Universal, 1),
                 std::out_of_range);
    // Two pictures but one parameter set in the fluo mode: the refusal, code -4, says the mode
    // needs at least two channels.
    const qxalgo::Exception e = exceptionOf(
        [&] { ImageProcessing::runBandLandeAnalysis(two.path(), frames, paras(1), qxalgo::ImageMode_Fluo, 1); });
    EXPECT_EQ(e.code, -4);
    EXPECT_EQ(e.message, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels");
    EXPECT_EQ(script().created, 0);
    // Extra parameter sets are ignored.
    ImageProcessing::runBandLandeAnalysis(two.path(), frames, paras(3), qxalgo::ImageMode_Chemi, 1);
    // Three parameter sets for two pictures: the run goes through and makes 2 detectors, one per
    // picture for the single frame.
    EXPECT_EQ(script().created, 2);
}

// ---------------------------------------------------------------- band update run

TEST(UpdateRun, OneChannelGivesItsResultWithUpdateFlagsCleared) {
    testsupport::TempDir dir;
    writeChannels(dir, 1);
    recording::Scope scope;
    Frames frames(1);
    // The lane at 30 is flagged for update. The lane at 10 is not, and it carries a channel-0 band
    // at row 4 and a channel-1 band at row 7.
    frames[0] = {laneAt(30, 6, true), laneAt(10, 8, false)};
    frames[0][1].bands = {bandOf(0, 4), bandOf(1, 7)};
    ImageProcessing::updateBandDetection(dir.path(), frames, paras(1, qxalgo::ChType_Protein), qxalgo::ImageMode_Protein, 1);
    ASSERT_EQ(frames[0].size(), 2u);
    // The lanes come back sorted by position, 10 before 30.
    EXPECT_EQ(frames[0][0].lane.x1, 10);
    EXPECT_EQ(frames[0][1].lane.x1, 30);
    // Every update flag is cleared afterwards, including the one that was set.
    for (const Lane& l : frames[0]) EXPECT_FALSE(l.lane.update_flag);
    ASSERT_EQ(frames[0][0].bands.size(), 1u);  // its channel-0 band, kept
    EXPECT_EQ(frames[0][0].bands[0].y1, 4);
    ASSERT_EQ(frames[0][1].bands.size(), 1u);  // found anew
    EXPECT_EQ(frames[0][1].bands[0].channel, 0);

    // One channel and one frame give one band-pass call, on the whole picture.
    const std::vector<recording::Call> calls = callsOf("detect_new");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rect.x1, 0);
    EXPECT_EQ(calls[0].rect.y2, kH - 1);
    EXPECT_EQ(calls[0].rect.x2, kW - 1);
}

TEST(UpdateRun, ChannelsMergeByLanePositionChannelZeroFirst) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    // Channel c writes 3 - c bands, tagged 10 c + k, into the first lane and sets its update flag,
    // which the run then clears.
    script().onDetectNew = [](const recording::Call& c, std::vector<Lane>& lanes, std::vector<Lane>& result) {
        result = lanes;
        if (result.empty()) return;
        result[0].lane.num_bands = 3 - c.channel;
        result[0].lane.update_flag = true;
        result[0].bands.clear();
        for (int k = 0; k < 3 - c.channel; ++k) result[0].bands.push_back(bandOf(c.channel, 10 * c.channel + k));
    };
    // Frame 0 has one lane and frame 1 has none.
    Frames frames(2);
    frames[0] = {laneAt(12)};
    std::vector<Para> p = paras(2);
    p[0].img_angle = 90.0;
    p[1].img_flip_h = true;
    ImageProcessing::updateBandDetection(dir.path(), frames, p, qxalgo::ImageMode_Chemi, 1);
    ASSERT_EQ(frames[0].size(), 1u);
    const Lane& l = frames[0][0];
    // num_bands comes from channel 0's 3, not from channel 1's 2.
    EXPECT_EQ(l.lane.num_bands, 3);
    EXPECT_FALSE(l.lane.update_flag);
    ASSERT_EQ(l.bands.size(), 5u);
    const int channels[] = {0, 0, 0, 1, 1};
    // Channel 0's bands come first at rows 0, 1 and 2, then channel 1's at rows 10 and 11.
    const int rows[] = {0, 1, 2, 10, 11};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(l.bands[k].channel, channels[k]);
        EXPECT_EQ(l.bands[k].y1, rows[k]);
    }
    EXPECT_TRUE(frames[1].empty());

    // Each channel flips by its own set and turns by the first set's angle.
    const std::vector<recording::Call> calls = callsOf("detect_new");
    ASSERT_EQ(calls.size(), 4u);  // the frame without lanes is asked too
    cv::Mat e0, e1;
    // Channel 0 is inverted and turned. Channel 1 is flipped horizontally by its own set, then
    // turned by the first set's 90.
    cv::rotate(inverted(channelPicture(0)), e0, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::flip(channelPicture(1), e1, 1);
    cv::rotate(e1, e1, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_TRUE(samePixels(calls[0].image, e0));
    EXPECT_TRUE(samePixels(calls[1].image, e1));
    // The band pass gets the whole turned picture as its rectangle.
    EXPECT_EQ(calls[0].rect.x2, kH - 1);
    EXPECT_EQ(calls[0].rect.y2, kW - 1);
}

TEST(UpdateRun, Failures) {
    recording::Scope scope;
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    Frames frames(1, std::vector<Lane>(1, laneAt(10)));
    // Two pictures against three sets give code -4 from updateBandDetection.
    const qxalgo::Exception e = exceptionOf(
        [&] { ImageProcessing::updateBandDetection(dir.path(), frames, paras(3), qxalgo::ImageMode_Chemi, 1); });
    EXPECT_EQ(e.code, -4);
    EXPECT_EQ(e.message, "ERROR in updateBandDetection()! Image File Number is Not Equal to Image Parameter Number");
    EXPECT_EQ(e.function, "updateBandDetection");
    // The vis mode here ends in std::out_of_range.
    EXPECT_THROW(ImageProcessing::updateBandDetection(dir.path(), frames, paras(1, qxalgo::ChType_Vis),
                                                      qxalgo::ImageMode_Vis, 1),
                 std::out_of_range);
    testsupport::TempDir empty;
    // An empty folder with a frame to update ends in std::out_of_range.
    EXPECT_THROW(ImageProcessing::updateBandDetection(empty.path(), frames, {}, qxalgo::ImageMode_Universal, 1),
                 std::out_of_range);
    Frames none;
    // With no frames and an empty folder the run returns normally.
    ImageProcessing::updateBandDetection(empty.path(), none, {}, qxalgo::ImageMode_Universal, 1);
    // None of these runs made a detector.
    EXPECT_EQ(script().created, 0);

    // A channel with more lanes than channel 0's: the frames before keep their new lists.
    script().onDetectNew = [](const recording::Call& c, std::vector<Lane>& lanes, std::vector<Lane>& result) {
        result = lanes;
        // In frame 1, channel 1 answers a third lane that channel 0 does not have.
        if (c.channel == 1 && lanes.size() == 2) result.push_back(laneAt(35));
        for (Lane& l : result) l.bands = {bandOf(c.channel, 1)};
    };
    Frames two(2);
    two[0] = {laneAt(10)};
    two[1] = {laneAt(10), laneAt(20)};
    EXPECT_THROW(ImageProcessing::updateBandDetection(dir.path(), two, paras(2), qxalgo::ImageMode_Chemi, 1),
                 std::out_of_range);
    // Frame 0 shows one band per channel and a cleared flag. Frame 1 still has the bandless lane
    // it came in with.
    ASSERT_EQ(two[0][0].bands.size(), 2u);
    EXPECT_FALSE(two[0][0].lane.update_flag);
    EXPECT_TRUE(two[1][0].bands.empty());
    // The throw leaves no detector undeleted.
    EXPECT_EQ(script().deleted, script().created);
}

TEST(UpdateRun, ShorterChannelResultAddsNothingToTheRemainingLanes) {
    testsupport::TempDir dir;
    writeChannels(dir, 2);
    recording::Scope scope;
    script().onDetectNew = [](const recording::Call& c, std::vector<Lane>& lanes, std::vector<Lane>& result) {
        result = lanes;
        // Channel 1 answers only the first lane.
        if (c.channel == 1) result.resize(1);
        for (Lane& l : result) l.bands = {bandOf(c.channel, 1)};
    };
    Frames frames(1);
    frames[0] = {laneAt(10), laneAt(20)};
    ImageProcessing::updateBandDetection(dir.path(), frames, paras(2), qxalgo::ImageMode_Chemi, 1);
    // The first lane gets a band from each channel; the second gets only channel 0's.
    EXPECT_EQ(frames[0][0].bands.size(), 2u);
    EXPECT_EQ(frames[0][1].bands.size(), 1u);
}

TEST(UpdateRun, UniversalChannelWithReversedBackgroundIsInverted) {
    testsupport::TempDir dir;
    writeChannels(dir, 1);
    recording::Scope scope;
    // A fluo channel with setting 1 in the universal mode is inverted in this run as well.
    std::vector<Para> p = paras(1, qxalgo::ChType_Fluo);
    p[0].backgroundInverted = 1;
    Frames frames(1, std::vector<Lane>(1, laneAt(10)));
    testsupport::StdoutCapture log;
    ImageProcessing::updateBandDetection(dir.path(), frames, p, qxalgo::ImageMode_Universal, 1);
    const std::string text = log.text();
    const std::vector<recording::Call> calls = callsOf("detect_new");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(samePixels(calls[0].image, inverted(channelPicture(0))));
    // The log lines are searched exactly as printed, including the missing space before "for" and
    // the "frame_0, channel_0" naming.
    EXPECT_NE(text.find("ImageProcessing::updateBandDetection is started.\nInput: \nimageDirectory: "), std::string::npos);
    EXPECT_NE(text.find("invert ch 0for band lane detection \n"), std::string::npos);
    EXPECT_NE(text.find("update bandlane in frame_0, channel_0\n"), std::string::npos);
    EXPECT_NE(text.find("ImageProcessing::updateBandDetection is finished.\nTime taken: "), std::string::npos);
}

// The channels of a band search over several frames are turned once beforehand: the same
// pixels as turning each for every frame, whatever the flips and the angle.
TEST(BandSearchChannels, TurnedOnceAreTheTurnedCopies) {
    // The fixed seed makes the random pictures the same on every run. The upper bound 65536 is
    // exclusive, so values cover the whole 16-bit range.
    cv::RNG rng(3);
    std::vector<qxalgo::Image> images;
    for (int c = 0; c < 3; ++c) {
        cv::Mat m(41, 67, CV_16U);
        rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
        qxalgo::Image image;
        // Each picture is stored as a qxalgo::Image, the form OrientedChannels and orientedCopy
        // take.
        qxalgo::storeMat(m, image);
        images.push_back(image);
    }
    // One fill value per channel, passed both to the turned-once set and to the reference copy.
    const std::vector<int> fills = {-1, -1, 1};
    // A zero, a small and a negative angle, so turns that are not quarter turns are covered too.
    for (const double angle : {0.0, 7.5, -30.0}) {
        std::vector<Para> paras(3);
        paras[0].img_angle = angle;
        paras[1].img_flip_h = true;
        paras[2].img_flip_v = true;
        paras[2].img_angle = 99.0;  // only the first set's angle turns
        // One frame and three frames must give the same pixels.
        for (const size_t frames : {size_t(1), size_t(3)}) {
            const imageprocessing_steps::OrientedChannels oriented(images, paras, fills, frames);
            for (size_t c = 0; c < images.size(); ++c) {
                SCOPED_TRACE(::testing::Message() << "angle " << angle << ", frames " << frames << ", channel " << c);
                // The reference applies each channel's own flips and the first set's angle to that
                // single channel through orientedCopy.
                const cv::Mat want = qxalgo::decodeImage(
                    imageprocessing_steps::orientedCopy(images[c], paras[c].img_flip_h, paras[c].img_flip_v,
                                                        paras[0].img_angle, fills[c]),
                    cvcompat::LOAD_UNCHANGED);
                // Asking twice checks that reading a channel leaves it unchanged for the next
                // frame.
                for (int ask = 0; ask < 2; ++ask) {
                    const cv::Mat got = qxalgo::decodeImage(oriented.channel(c), cvcompat::LOAD_UNCHANGED);
                    ASSERT_EQ(got.size(), want.size());
                    ASSERT_EQ(got.type(), want.type());
                    // An infinity-norm difference of 0 means that no pixel differs at all.
                    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
                }
            }
        }
    }
}
