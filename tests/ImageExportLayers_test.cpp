// Frames, lanes, bands and TPN lanes drawn onto an export picture, checked on the pixels
// against colours read from the colour texts and against OpenCV's own text drawing.

#include "ExportDrawingFixtures.h"
#include "ImageExport.h"
#include "SyntheticCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace exportdrawing;

const cv::Vec3b kBlack(0, 0, 0);
const cv::Vec3b kFrame = bgrOf("#18FFFF");
// kLane and kBand are the same colour, so tests tell a band box from a lane only by where the ink
// lies.
const cv::Vec3b kLane = bgrOf("#25E4A4");
const cv::Vec3b kBand = bgrOf("#25E4A4");
const cv::Vec3b kExcluded = bgrOf("#5C6B75");
const cv::Vec3b kReference = bgrOf("#FF0059");

// Ratio 1 in x and y. Tests that work out text places and tick lengths pass other ratios.
const Export::scaleRatio kOne{1.0, 1.0};

// x3, y3 and x4, y4 go at the middles of the straight top and bottom edges, which leaves the edges
// unbent. BentEdgesPassThroughTheirMiddlePoints moves them to bend the edges.
Ruvez::ROI frame(int x1, int y1, int x2, int y2) {
    Ruvez::ROI f;
    f.x1 = x1;
    f.y1 = y1;
    f.x2 = x2;
    f.y2 = y2;
    f.x3 = (x1 + x2) / 2;
    f.y3 = y1;
    f.x4 = (x1 + x2) / 2;
    f.y4 = y2;
    return f;
}

// band_s_x is the score compared with the frame's sensitivity to decide whether the band counts.
// channel decides which channel's drawing it can count in.
Ruvez::Band2D band(int channel, int x1, int y1, int x2, int y2, double score) {
    Ruvez::Band2D b;
    b.channel = channel;
    b.x1 = x1;
    b.y1 = y1;
    b.x2 = x2;
    b.y2 = y2;
    b.band_s_x = score;
    return b;
}

// A lane from (x1, y1) to (x2, y2), drawn top to bottom with gaps at its counted bands. TPN lists
// match lanes by uid.
Ruvez::BandLane2D lane(const std::string& uid, int x1, int y1, int x2, int y2, std::vector<Ruvez::Band2D> bands = {}) {
    Ruvez::BandLane2D l;
    l.lane.uid = uid;
    l.lane.x1 = x1;
    l.lane.y1 = y1;
    l.lane.x2 = x2;
    l.lane.y2 = y2;
    l.lane.width = 20;
    l.bands = std::move(bands);
    return l;
}

// A lane area with a horizontal top and bottom running from x1 to x2; TPN brackets are drawn along
// these two lines.
Ruvez::LVA lva(int x1, int x2, int topY, int bottomY) {
    Ruvez::LVA a;
    a.laneVolTop.x1 = x1;
    a.laneVolTop.x2 = x2;
    a.laneVolTop.y1 = topY;
    a.laneVolTop.y2 = topY;
    a.laneVolBottom.x1 = x1;
    a.laneVolBottom.x2 = x2;
    a.laneVolBottom.y1 = bottomY;
    a.laneVolBottom.y2 = bottomY;
    return a;
}

// Frames, lanes and bands of one channel drawn onto a black picture.
cv::Mat drawOnBlack(int cols, int rows, const std::vector<std::vector<Ruvez::BandLane2D>>& lanes,
                    const std::vector<Ruvez::ROI>& frames, unsigned int channel,
                    const Export::TPNExportInfo& tpn = {}, Export::scaleRatio ratio = kOne, int lineThickness = 3,
                    const std::string& pictureName = "") {
    // A black picture, so every non-black pixel of the result is ink from drawLaneBands.
    qxalgo::Image picture = greyPicture(cols, rows, 0);
    // 0.5 and 1 are the font scale and text thickness, the same values passed to the reference
    // cv::putText calls below.
    Export::drawLaneBands(picture, lanes, frames, channel, ratio, tpn, 0.5, 1, lineThickness);
    // A name writes the result to disk to look at; no check reads that file.
    if (!pictureName.empty()) writePicture(pictureName, picture);
    return drawnPixels(picture);
}

TEST(ImageExportLayers, FrameAtThePictureBorderIsOutlinedInside) {
    // x1 = 0 is drawn at x = 2, x2 = cols - 1 at cols - 4; likewise in y.
    const int cols = 80;
    const int rows = 60;
    const cv::Mat drawn = drawOnBlack(cols, rows, {}, {frame(0, 0, cols - 1, rows - 1)}, 0);
    for (int y : {10, 30, 50}) {
        EXPECT_TRUE(inkOf(drawn, 2, y, kFrame)) << "left edge, row " << y;
        EXPECT_TRUE(inkOf(drawn, cols - 4, y, kFrame)) << "right edge, row " << y;
        // Column 10 lies well inside the frame and must stay dark.
        EXPECT_EQ(drawn.at<cv::Vec3b>(y, 10), kBlack);
    }
    for (int x : {10, 40, 70}) {
        EXPECT_TRUE(inkOf(drawn, x, 2, kFrame)) << "top edge, column " << x;
        EXPECT_TRUE(inkOf(drawn, x, rows - 4, kFrame)) << "bottom edge, column " << x;
    }
    // The last column and row hold no frame ink, so the outline stays fully inside the picture.
    EXPECT_EQ(countInkOf(drawn, cv::Rect(cols - 1, 0, 1, rows), kFrame), 0);
    EXPECT_EQ(countInkOf(drawn, cv::Rect(0, rows - 1, cols, 1), kFrame), 0);
}

TEST(ImageExportLayers, BentEdgesPassThroughTheirMiddlePoints) {
    // Top edge bulges up through (x3, y3), bottom edge down through (x4, y4); at the
    // middle the straight edge is left dark.
    Ruvez::ROI f = frame(20, 40, 120, 100);
    f.x3 = 70;
    f.y3 = 25;
    f.x4 = 70;
    f.y4 = 112;
    const cv::Mat drawn = drawOnBlack(140, 130, {}, {f}, 0, {}, kOne, 1, "export-frame-bent-edges.png");

    struct Case {
        const char* what;
        int x, y;
    };
    for (const Case& c : {Case{"top middle", 70, 25}, Case{"bottom middle", 70, 112}}) {
        bool near = false;
        // One pixel of slack up or down allows for the rasterised curve.
        for (int dy = -1; dy <= 1; ++dy) near = near || inkOf(drawn, c.x, c.y + dy, kFrame);
        EXPECT_TRUE(near) << c.what;
    }
    // These boxes span rows 35 to 45 and 95 to 105, around the straight edges at y = 40 and y =
    // 100, from column 60 to 80.
    EXPECT_EQ(countInkOf(drawn, cv::Rect(60, 35, 21, 11), kFrame), 0) << "no straight top edge at the middle";
    EXPECT_EQ(countInkOf(drawn, cv::Rect(60, 95, 21, 11), kFrame), 0) << "no straight bottom edge at the middle";
    // The curve ends at the corners.
    EXPECT_GT(countInkOf(drawn, cv::Rect(18, 38, 5, 5), kFrame), 0);
    EXPECT_GT(countInkOf(drawn, cv::Rect(118, 98, 5, 5), kFrame), 0);
    // A quadratic curve through (70, 25) at its middle lies at y = 40 - 15 * (1 - u^2) at
    // x = 70 + 50 u: at u = 0.5 that is (95, 28.75).
    bool onCurve = false;
    for (int y = 27; y <= 30; ++y) onCurve = onCurve || inkOf(drawn, 95, y, kFrame);
    EXPECT_TRUE(onCurve);
}

TEST(ImageExportLayers, FrameLabelStandsAboveLeftOfTheCorner) {
    const Export::scaleRatio ratio{2.0, 3.0};
    const cv::Mat drawn = drawOnBlack(200, 150, {}, {frame(80, 70, 180, 140)}, 0, {}, ratio, 1);

    int base = 0;
    const cv::Size text = cv::getTextSize("F1", cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &base);
    const Export::Offset off = Export::getFrameNumberOffset("F1", ratio, 0.5, 1);
    // The offset is pinned to 10 + text width and 15 + text height for ratio 2 by 3, with a zero
    // second offset.
    EXPECT_EQ(off.x1, 10 + text.width);
    EXPECT_EQ(off.y1, 15 + text.height);
    EXPECT_EQ(off.x2, 0);
    EXPECT_EQ(off.y2, 0);

    cv::Mat expected(150, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    // putText places the baseline at the given point, so adding text.height puts the top of the
    // text at 70 - off.y1 and its left at 80 - off.x1.
    cv::putText(expected, "F1", cv::Point(80 - off.x1, 70 - off.y1 + text.height), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(kFrame[0], kFrame[1], kFrame[2]), 1, cv::LINE_8);
    // The area stops short of the frame's corner at (80, 70), so only the label's ink is in it.
    // Bounding boxes are compared, not single pixels.
    const cv::Rect area(0, 0, 78, 68);
    EXPECT_EQ(boxOfColour(drawn, kFrame, area), boxOfColour(expected, kFrame, area));
    // Without this check, both boxes could be empty and still equal.
    EXPECT_GT(boxOfColour(drawn, kFrame, area).area(), 0);
}

TEST(ImageExportLayers, LaneIsBrokenAtItsCountedBands) {
    // Strokes end in round caps of half the thickness, so the gaps are checked a few
    // pixels inside the bands.
    const std::vector<Ruvez::Band2D> bands{band(0, 40, 30, 80, 46, 0.9), band(0, 40, 60, 80, 76, 0.9)};
    const cv::Mat drawn = drawOnBlack(120, 110, {{lane("L1", 60, 10, 60, 100, bands)}}, {frame(5, 5, 115, 105)}, 0,
                                      {}, kOne, 3, "export-lane-gaps.png");
    // Rows 20, 53 and 90 lie above, between and below the bands.
    for (int y : {20, 53, 90}) EXPECT_TRUE(inkOf(drawn, 60, y, kLane)) << "lane between bands, row " << y;
    for (int y : {35, 38, 41, 65, 68, 71}) EXPECT_EQ(drawn.at<cv::Vec3b>(y, 60), kBlack) << "gap at row " << y;
    // Each counted band gets its box.
    for (int y : {38, 68}) {
        EXPECT_TRUE(inkOf(drawn, 40, y, kBand));
        EXPECT_TRUE(inkOf(drawn, 80, y, kBand));
    }
}

TEST(ImageExportLayers, SlantedLaneFollowsItsLine) {
    // From (20, 10) to (100, 90): x = 20 + (y - 10); the gap of the band between rows 40
    // and 60 leaves (50, 40) to (70, 60) without lane.
    const cv::Mat drawn = drawOnBlack(120, 100, {{lane("L1", 20, 10, 100, 90, {band(0, 5, 40, 115, 60, 1.0)})}},
                                      {frame(2, 2, 117, 97)}, 0, {}, kOne, 3);
    EXPECT_TRUE(inkOf(drawn, 30, 20, kLane));
    EXPECT_TRUE(inkOf(drawn, 90, 80, kLane));
    // At row 50 the line would be at x = 20 + 40 = 60, inside the gap.
    EXPECT_EQ(drawn.at<cv::Vec3b>(50, 60), kBlack);
}

TEST(ImageExportLayers, BandNumbersCountOnlyCountedBands) {
    // Scores 0.9, 0.2 (not counted), 0.8, 0.7: numbers 1, 2, 3 over the first, third and
    // fourth band, each trunc(2 * ratio height) above the band, as OpenCV writes them.
    const Export::scaleRatio ratio{1.0, 4.0};
    const std::vector<Ruvez::Band2D> bands{band(0, 20, 40, 100, 46, 0.9), band(0, 20, 80, 100, 86, 0.2),
                                           band(0, 20, 120, 100, 126, 0.8), band(0, 20, 160, 100, 166, 0.7)};
    const cv::Mat drawn =
        drawOnBlack(140, 200, {{lane("L1", 70, 10, 70, 190, bands)}}, {frame(5, 5, 135, 195)}, 0, {}, ratio, 1,
                    "export-lane-band-numbers.png");

    // Number 2 stands over the band at row 120 and number 3 over row 160; the uncounted band at
    // row 80 takes no number.
    const std::vector<std::pair<int, std::string>> numbered{{40, "1"}, {120, "2"}, {160, "3"}};
    for (const auto& [top, text] : numbered) {
        cv::Mat expected(200, 140, CV_8UC3, cv::Scalar(0, 0, 0));
        // The expected number is drawn on its own black picture, with its baseline trunc(2 * 4) =
        // 8 rows above the band top.
        cv::putText(expected, text, cv::Point(20, top - 8), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    cv::Scalar(kBand[0], kBand[1], kBand[2]), 1, cv::LINE_8);
        // The search area spans 3 to 25 rows above the band top, which holds the text but not the
        // band's box.
        const cv::Rect above(15, top - 25, 30, 22);
        const cv::Rect want = boxOfColour(expected, kBand, above);
        ASSERT_GT(want.area(), 0);
        EXPECT_EQ(boxOfColour(drawn, kBand, above), want) << "number " << text;
        // Beyond the box itself, every pixel inside it must match OpenCV's drawing.
        EXPECT_TRUE(cv::countNonZero(expected(want).reshape(1) != drawn(want).reshape(1)) == 0) << "number " << text;
    }
    // Rows 55 to 76 are the same area, placed over the band at row 80.
    EXPECT_EQ(countInkOf(drawn, cv::Rect(15, 55, 30, 22), kBand), 0) << "no number over the uncounted band";
    EXPECT_FALSE(inkOf(drawn, 20, 83, kBand)) << "no box round the uncounted band";
    EXPECT_TRUE(inkOf(drawn, 70, 83, kLane)) << "no gap at the uncounted band";
}

TEST(ImageExportLayers, SensitivityDecidesWhichBandsCount) {
    struct Case {
        const char* what;
        std::vector<Ruvez::Sensitivity> sensitivity;
        unsigned int channel;
        double score;
        bool counted;
    };
    // The cases fit a threshold of (100 - value) / 100, or 0.5 when there is no entry for the
    // channel: value 10 gives 0.9, so 0.9 counts and 0.89 does not. Comparisons with NaN are
    // false, so a NaN score never counts.
    const std::vector<Case> cases{
        {"no entry: 0.5 counted", {}, 0, 0.5, true},
        {"no entry: 0.49 not", {}, 0, 0.49, false},
        {"value 0: 1.0 counted", {{0, 0}}, 0, 1.0, true},
        {"value 0: 0.99 not", {{0, 0}}, 0, 0.99, false},
        {"value 100: 0 counted", {{0, 100}}, 0, 0.0, true},
        {"value 100: -0.01 not", {{0, 100}}, 0, -0.01, false},
        // The entry is taken by position, whatever channel it names.
        {"position 1 with value 10: 0.9 counted", {{5, 90}, {7, 10}}, 1, 0.9, true},
        {"position 1 with value 10: 0.89 not", {{5, 90}, {7, 10}}, 1, 0.89, false},
        {"channel beyond the list: 0.5", {{1, 100}}, 1, 0.5, true},
        {"not-a-number score never counts", {}, 0, std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        Ruvez::ROI f = frame(2, 2, 117, 97);
        f.sensitivity = c.sensitivity;
        const cv::Mat drawn =
            drawOnBlack(120, 100, {{lane("L1", 60, 10, 60, 90, {band(int(c.channel), 40, 40, 80, 60, c.score)})}},
                        {f}, c.channel, {}, kOne, 3);
        // Ink at x = 40, the left side of the band, means a box. Black at the lane's x = 60 in row
        // 50 means a gap.
        EXPECT_EQ(inkOf(drawn, 40, 50, kBand), c.counted) << c.what << ": box";
        EXPECT_EQ(drawn.at<cv::Vec3b>(50, 60) == kBlack, c.counted) << c.what << ": gap";
    }
}

TEST(ImageExportLayers, BandsOfOtherChannelsDoNotCount) {
    // The band is on channel 1 while channel 0 is drawn, so it gets no box and leaves no gap.
    const cv::Mat drawn =
        drawOnBlack(120, 100, {{lane("L1", 60, 10, 60, 90, {band(1, 40, 40, 80, 60, 1.0)})}}, {frame(2, 2, 117, 97)}, 0);
    EXPECT_FALSE(inkOf(drawn, 40, 50, kBand));
    EXPECT_TRUE(inkOf(drawn, 60, 50, kLane));
}

TEST(ImageExportLayers, OverlappingBandsMoveThePenWithoutDrawingBack) {
    // The second band starts above the pen left by the first: no segment for it, and the
    // pen moves to its bottom.
    const std::vector<Ruvez::Band2D> bands{band(0, 40, 30, 80, 60, 1.0), band(0, 40, 50, 80, 70, 1.0)};
    // The first band ends at 60 and the second starts at 50. The lane runs from 10 to 30, nothing
    // is drawn from 30 to 70, and the lane resumes from 70 to 90.
    const cv::Mat drawn = drawOnBlack(120, 100, {{lane("L1", 60, 10, 60, 90, bands)}}, {frame(2, 2, 117, 97)}, 0);
    EXPECT_TRUE(inkOf(drawn, 60, 20, kLane));
    // Rows 40, 55 and 65 fall in the first band, the overlap and the second band.
    for (int y : {40, 55, 65}) EXPECT_EQ(drawn.at<cv::Vec3b>(y, 60), kBlack) << "row " << y;
    EXPECT_TRUE(inkOf(drawn, 60, 80, kLane));
}

TEST(ImageExportLayers, BandReachingTheBottomLeavesNoFinalSegment) {
    // The band's bottom at 95 lies below the lane's end at 80, so after the gap that starts at 50
    // no segment is left to draw.
    const cv::Mat drawn =
        drawOnBlack(120, 100, {{lane("L1", 60, 10, 60, 80, {band(0, 40, 50, 80, 95, 1.0)})}}, {frame(2, 2, 117, 97)}, 0);
    EXPECT_TRUE(inkOf(drawn, 60, 30, kLane));
    EXPECT_EQ(drawn.at<cv::Vec3b>(70, 60), kBlack);
    EXPECT_EQ(drawn.at<cv::Vec3b>(80, 60), kBlack);
}

TEST(ImageExportLayers, LaneWithBothEndsAtOneHeightIsOneLine) {
    // Its x at a band's height cannot be interpolated: the lane is drawn whole, without
    // gaps, with or without counted bands; the band still gets its box.
    for (const bool withBand : {true, false}) {
        std::vector<Ruvez::Band2D> bands;
        if (withBand) bands.push_back(band(0, 50, 40, 70, 60, 1.0));
        const cv::Mat drawn =
            drawOnBlack(120, 100, {{lane("L1", 20, 50, 100, 50, bands)}}, {frame(2, 2, 117, 97)}, 0);
        // Ink along row 50 at 25, 60 and 95 shows no gap, even where the band lies across x = 50
        // to 70.
        for (int x : {25, 60, 95}) EXPECT_TRUE(inkOf(drawn, x, 50, kLane)) << "column " << x;
        // (50, 45) is on the left side of the band's box, which spans rows 40 to 60.
        EXPECT_EQ(inkOf(drawn, 50, 45, kBand), withBand);
    }
}

TEST(ImageExportLayers, TpnLanesOnTheirChannel) {
    // Only channel 1 uses the TPN lists, and channel 1 is the one drawn. N is normalised, R the
    // reference, E excluded and O in no list.
    Export::TPNExportInfo tpn;
    tpn.channels = {1};
    tpn.normalizeLanes.uids = {"N"};
    tpn.normalizeLanes.areas = {lva(20, 40, 20, 80)};
    tpn.referenceLane.uids = {"R"};
    tpn.referenceLane.areas = {lva(60, 80, 35, 80)};
    tpn.excludedLanes.uids = {"E"};
    tpn.excludedLanes.areas = {lva(100, 120, 20, 80)};
    // A counted band on lane N's channel, to show that a normalised lane is drawn without gap or
    // box.
    const std::vector<Ruvez::Band2D> bands{band(1, 20, 40, 40, 50, 1.0)};
    const std::vector<std::vector<Ruvez::BandLane2D>> lanes{{lane("N", 30, 10, 30, 90, bands),
                                                             lane("R", 70, 10, 70, 90),
                                                             lane("E", 110, 10, 110, 90), lane("O", 140, 10, 140, 90)}};
    const Export::scaleRatio ratio{2.0, 1.0};  // ticks are trunc(5 * 2) = 10 long
    const cv::Mat drawn = drawOnBlack(170, 120, lanes, {frame(2, 2, 165, 115)}, 1, tpn, ratio, 1,
                                      "export-tpn-lanes.png");

    // Normalised lane: lane colour, no gap at its counted band, no band box; brackets.
    EXPECT_TRUE(inkOf(drawn, 30, 45, kLane));
    EXPECT_FALSE(inkOf(drawn, 20, 45, kBand));
    // Brackets follow the area's top at y = 20 and bottom at y = 80, from x = 20 to 40. Ticks run
    // from x = 20 towards the inside.
    EXPECT_GT(countInkOf(drawn, cv::Rect(22, 19, 16, 3), kLane), 10) << "top bracket";
    EXPECT_GT(countInkOf(drawn, cv::Rect(22, 79, 16, 3), kLane), 10) << "bottom bracket";
    EXPECT_GT(countInkOf(drawn, cv::Rect(19, 22, 3, 7), kLane), 3) << "tick down from the top bracket";
    EXPECT_GT(countInkOf(drawn, cv::Rect(19, 72, 3, 7), kLane), 3) << "tick up from the bottom bracket";
    // Rows 34 to 41 lie past the end of a 10-pixel tick from row 20.
    EXPECT_EQ(countInkOf(drawn, cv::Rect(19, 34, 3, 8), kLane), 0) << "ticks end after 10 pixels";
    // Reference lane: line and brackets in the reference colour.
    EXPECT_TRUE(inkOf(drawn, 70, 45, kReference));
    // The reference area's top is at y = 35, so its top bracket lies in rows 34 to 36.
    EXPECT_GT(countInkOf(drawn, cv::Rect(62, 34, 16, 3), kReference), 10);
    EXPECT_GT(countInkOf(drawn, cv::Rect(62, 79, 16, 3), kReference), 10);
    // Excluded lane: only its line, in the excluded colour.
    EXPECT_TRUE(inkOf(drawn, 110, 45, kExcluded));
    // Columns 98 to 106 and 114 to 122 lie either side of the line at x = 110, where brackets
    // would be.
    for (const cv::Rect beside : {cv::Rect(98, 15, 9, 70), cv::Rect(114, 15, 9, 70)}) {
        EXPECT_EQ(countInkOf(drawn, beside, kExcluded), 0) << "no bracket";
    }
    // Lane not in any list: ordinary.
    EXPECT_TRUE(inkOf(drawn, 140, 45, kLane));
    // Every lane's number is in the lane colour, also the reference lane's: the number of
    // lane 2 stands at (70 + trunc(2 * 2), 10 + 15).
    EXPECT_GT(countInkOf(drawn, cv::Rect(73, 13, 12, 14), kLane), 0);
    EXPECT_EQ(countInkOf(drawn, cv::Rect(73, 13, 12, 14), kReference), 0);
}

TEST(ImageExportLayers, TpnListsOnAnotherChannelDrawOrdinaryLanes) {
    Export::TPNExportInfo tpn;
    // The lists name channel 1 but channel 0 is drawn, so lane N is treated like any other lane.
    tpn.channels = {1};
    tpn.normalizeLanes.uids = {"N"};
    tpn.normalizeLanes.areas = {lva(20, 40, 20, 80)};
    const cv::Mat drawn = drawOnBlack(80, 100, {{lane("N", 30, 10, 30, 90, {band(0, 20, 40, 40, 50, 1.0)})}},
                                      {frame(2, 2, 77, 97)}, 0, tpn, Export::scaleRatio{2.0, 1.0});
    EXPECT_EQ(drawn.at<cv::Vec3b>(45, 30), kBlack) << "gap at the band";
    EXPECT_TRUE(inkOf(drawn, 20, 45, kBand)) << "band box";
    // These areas lie along the area's bottom at y = 80, on both sides of the lane at x = 30.
    EXPECT_EQ(countInkOf(drawn, cv::Rect(20, 78, 7, 5), kLane), 0) << "no bracket";
    EXPECT_EQ(countInkOf(drawn, cv::Rect(34, 78, 7, 5), kLane), 0) << "no bracket";
}

TEST(ImageExportLayers, FrameWithoutLaneListIsOutlinedOnly) {
    // One lane list for two frames, so the second frame has none.
    const cv::Mat drawn = drawOnBlack(160, 100, {{lane("L1", 40, 10, 40, 90)}},
                                      {frame(5, 5, 75, 95), frame(85, 5, 155, 95)}, 0);
    EXPECT_TRUE(inkOf(drawn, 40, 50, kLane));
    EXPECT_TRUE(inkOf(drawn, 85, 50, kFrame));
    // The inside of the second frame holds no lane ink.
    EXPECT_EQ(countInkOf(drawn, cv::Rect(90, 10, 60, 80), kLane), 0);
}

TEST(ImageExportLayers, EmptyListsOnlyConvertThePicture) {
    // 16-bit 1000 becomes round(1000 / 255) = 4 in each channel, stored as 4 * 255.
    qxalgo::Image picture = greyPicture(30, 20, 1000);
    Export::drawLaneBands(picture, {}, {}, 0, kOne, {}, 0.5, 1, 1);
    const cv::Mat decoded = qxalgo::decodeImage(picture, cv::IMREAD_UNCHANGED);
    // The single grey channel becomes three 16-bit channels.
    ASSERT_EQ(decoded.type(), CV_16UC3);
    EXPECT_EQ(cv::countNonZero(decoded.reshape(1) != 4 * 255), 0);
}

TEST(ImageExportLayers, MoreLaneListsThanFramesFailsWithThePictureUnchanged) {
    qxalgo::Image picture = greyPicture(60, 40, 3000);
    const std::vector<unsigned char> before = picture.getBuffer();
    // Two lane lists but only one frame: the call throws std::out_of_range.
    EXPECT_THROW(Export::drawLaneBands(picture, {{lane("L1", 10, 5, 10, 35)}, {lane("L2", 30, 5, 30, 35)}},
                                       {frame(2, 2, 50, 38)}, 0, kOne, {}, 0.5, 1, 1),
                 std::out_of_range);
    // Comparing the whole buffer shows nothing was drawn or converted before the throw.
    EXPECT_EQ(picture.getBuffer(), before);
}

TEST(ImageExportLayers, TpnLaneWithoutAreaFailsWithThePictureUnchanged) {
    Export::TPNExportInfo tpn;
    tpn.channels = {0};
    // R is listed as the reference lane but the area list is empty, so no area exists at R's
    // position.
    tpn.referenceLane.uids = {"R"};
    qxalgo::Image picture = greyPicture(60, 40, 3000);
    const std::vector<unsigned char> before = picture.getBuffer();
    EXPECT_THROW(Export::drawLaneBands(picture, {{lane("R", 10, 5, 10, 35)}}, {frame(2, 2, 50, 38)}, 0, kOne, tpn,
                                       0.5, 1, 1),
                 std::out_of_range);
    EXPECT_EQ(picture.getBuffer(), before);
}

TEST(ImageExportLayers, ExtremeValuesDrawWithinThePicture) {
    // Coordinates at the ends of the int range, ratios and scores that are no numbers,
    // absurd thicknesses and font sizes: nothing fails, the picture keeps its size.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Ruvez::ROI wild;
    // Frame corners at the ends of the int range, middle points at opposite ends, and a
    // sensitivity of INT_MIN.
    wild.x1 = INT_MIN;
    wild.y1 = INT_MIN;
    wild.x2 = INT_MAX;
    wild.y2 = INT_MAX;
    wild.x3 = INT_MAX;
    wild.y3 = INT_MIN;
    wild.x4 = INT_MIN;
    wild.y4 = INT_MAX;
    wild.sensitivity = {{0, INT_MIN}};
    Export::TPNExportInfo tpn;
    tpn.channels = {0};
    tpn.normalizeLanes.uids = {"N"};
    Ruvez::LVA far;
    // The area's top and bottom run in opposite directions, at both ends of the range.
    far.laneVolTop = {INT_MIN, INT_MAX, INT_MIN, INT_MAX};
    far.laneVolBottom = {INT_MAX, INT_MIN, INT_MAX, INT_MIN};
    tpn.normalizeLanes.areas = {far};
    const std::vector<std::vector<Ruvez::BandLane2D>> lanes{
        {lane("L1", INT_MIN, INT_MIN, INT_MAX, INT_MAX, {band(0, INT_MIN, INT_MAX, INT_MAX, INT_MIN, inf)}),
         lane("L2", INT_MAX, 5, INT_MIN, 5, {band(0, 0, INT_MIN, 0, INT_MAX, 1.0)}),
         lane("N", INT_MIN, INT_MAX, INT_MAX, INT_MIN)}};
    // Two ratios by five font scales by three thicknesses gives 30 drawings, each on a fresh
    // picture.
    for (const Export::scaleRatio ratio : {Export::scaleRatio{nan, nan}, Export::scaleRatio{inf, -inf}}) {
        for (const double fontScale : {nan, inf, -1.0, 0.0, 1e12}) {
            for (const int thickness : {INT_MIN, 0, INT_MAX}) {
                qxalgo::Image picture = greyPicture(40, 30, 100);
                // A second, zero-sized frame comes without a lane list.
                Export::drawLaneBands(picture, lanes, {wild, frame(0, 0, 0, 0)}, 0, ratio, tpn, fontScale, thickness,
                                      thickness);
                const cv::Mat decoded = qxalgo::decodeImage(picture, cv::IMREAD_UNCHANGED);
                // Only the size is checked; what gets drawn for such values is not fixed here.
                EXPECT_EQ(decoded.size(), cv::Size(40, 30));
            }
        }
    }
}

TEST(ImageExportLayers, FindInVectorFindsTheFirstExactMatch) {
    const std::vector<std::string> uids{"L1", "l2", "L2", "L2"};
    // "l2" at index 1 differs in case and does not match, so the first "L2" is at 2 and the later
    // duplicate is ignored.
    EXPECT_EQ(Export::findInVector(uids, std::string("L2")), std::make_pair(true, 2));
    EXPECT_EQ(Export::findInVector(uids, std::string("L1")), std::make_pair(true, 0));
    EXPECT_EQ(Export::findInVector(uids, std::string("l1")), std::make_pair(false, -1));
    // An empty list gives (false, -1), even for an empty name.
    EXPECT_EQ(Export::findInVector(std::vector<std::string>{}, std::string("")), std::make_pair(false, -1));
}

TEST(ImageExportLayers, GeneratedCaptureShowsItsTrueLanesAndBands) {
    // Two membranes with tilted lanes: every true band gets its box, every lane shows
    // between its bands along its true centre line and leaves a gap at each band.
    testsupport::CapturePlan plan;
    plan.width = 640;
    plan.height = 420;
    plan.tiltDeg = 2.0;
    // The 24 boxes expected at the end are 2 * 4 * 3, the last three arguments of layoutMembranes.
    plan.frames = testsupport::layoutMembranes(plan.width, plan.height, 2, 4, 3);
    const testsupport::Capture capture = testsupport::generateCapture(plan);

    std::vector<Ruvez::ROI> frames;
    std::vector<std::vector<Ruvez::BandLane2D>> lanes;
    for (const testsupport::TrueFrame& tf : capture.frames) {
        // Each true frame's lanes go into one list, so lane lists and frames pair by position.
        frames.push_back(frame(tf.x1, tf.y1, tf.x2, tf.y2));
        lanes.emplace_back();
        for (size_t l = 0; l < tf.lanes.size(); ++l) {
            const testsupport::TrueLane& tl = tf.lanes[l];
            std::vector<Ruvez::Band2D> bands;
            // Every band scores 1.0, so all count under the default threshold.
            for (const testsupport::TrueBand& tb : tl.bands) bands.push_back(band(0, tb.x1, tb.y1, tb.x2, tb.y2, 1.0));
            // Lane ends are the true centre x at the frame's top and bottom, rounded, so the drawn
            // line follows the true centre line.
            lanes.back().push_back(lane("L" + std::to_string(l), static_cast<int>(std::lround(tl.xTop)), tf.y1,
                                        static_cast<int>(std::lround(tl.xBottom)), tf.y2, bands));
        }
    }
    const cv::Mat drawn = drawOnBlack(plan.width, plan.height, lanes, frames, 0, {}, kOne, 1);

    int boxes = 0;
    for (const testsupport::TrueFrame& tf : capture.frames) {
        for (const testsupport::TrueLane& tl : tf.lanes) {
            const auto centreAt = [&](double y) {
                // Straight-line interpolation of the true centre between the frame's top and
                // bottom.
                return tl.xTop + (tl.xBottom - tl.xTop) * (y - tf.y1) / static_cast<double>(tf.y2 - tf.y1);
            };
            const auto laneNear = [&](int y) {
                const int x = static_cast<int>(std::lround(centreAt(y)));
                // One pixel of slack either side allows for the rounded ends and the line drawing.
                return inkOf(drawn, x - 1, y, kLane) || inkOf(drawn, x, y, kLane) || inkOf(drawn, x + 1, y, kLane);
            };
            for (size_t b = 0; b < tl.bands.size(); ++b) {
                const testsupport::TrueBand& tb = tl.bands[b];
                EXPECT_TRUE(inkOf(drawn, tb.x1, static_cast<int>(tb.centreY), kBand)) << "left side of a box";
                EXPECT_TRUE(inkOf(drawn, tb.x2, static_cast<int>(tb.centreY), kBand)) << "right side of a box";
                EXPECT_FALSE(laneNear(static_cast<int>(std::lround(tb.centreY)))) << "gap at a band";
                // Halfway between the previous band's bottom (or the frame's top for the first
                // band) and this band's top.
                const int above = b == 0 ? (tf.y1 + tb.y1) / 2 : (tl.bands[b - 1].y2 + tb.y1) / 2;
                EXPECT_TRUE(laneNear(above)) << "lane above a band";
                ++boxes;
            }
            EXPECT_TRUE(laneNear((tl.bands.back().y2 + tf.y2) / 2)) << "lane below the last band";
        }
    }
    EXPECT_EQ(boxes, 2 * 4 * 3);

    // The same layers over the capture itself, for people to look at.
    cv::Mat shown;
    // Scaled so that 25000 reaches 65535; brighter values saturate at 65535.
    capture.channels[0].convertTo(shown, CV_16UC1, 65535.0 / 25000.0);
    qxalgo::Image picture;
    qxalgo::storeMat(shown, picture);
    Export::drawLaneBands(picture, lanes, frames, 0, kOne, {}, 0.5, 1, 1);
    writePicture("export-layers-generated-capture.png", picture);
}

TEST(ImageExportLayers, PictureOfEveryKindOfLayer) {
    // Two frames on a mid-grey picture: bent edges, sensitivities, lanes broken at their
    // bands, band numbers, TPN lanes with their brackets.
    Ruvez::ROI left = frame(20, 40, 300, 380);
    // Left frame: top edge bent up to y = 28, with sensitivity 60 on channel 0.
    left.x3 = 160;
    left.y3 = 28;
    // Under the fit shown in SensitivityDecidesWhichBandsCount this is a threshold of 0.4: bands
    // at 0.95 and from 0.7 up count, those at 0.3 do not.
    left.sensitivity = {{0, 60}};
    Ruvez::ROI right = frame(330, 40, 620, 380);
    // Right frame: bottom edge bent down to y = 395, with every lane in a TPN list.
    right.x4 = 475;
    right.y4 = 395;
    std::vector<Ruvez::BandLane2D> leftLanes;
    for (int i = 0; i < 4; ++i) {
        const int x = 60 + 70 * i;
        leftLanes.push_back(lane("A" + std::to_string(i), x, 60, x + 6, 360,
                                 {band(0, x - 22, 100, x + 22, 116, 0.95), band(0, x - 22, 180, x + 24, 196, 0.3),
                                  band(0, x - 22, 250, x + 25, 268, 0.7 + 0.05 * i)}));
    }
    Export::TPNExportInfo tpn;
    tpn.channels = {0};
    tpn.normalizeLanes.uids = {"B0", "B2"};
    tpn.normalizeLanes.areas = {lva(350, 390, 70, 350), lva(490, 530, 70, 350)};
    tpn.referenceLane.uids = {"B1"};
    tpn.referenceLane.areas = {lva(420, 460, 70, 350)};
    tpn.excludedLanes.uids = {"B3"};
    tpn.excludedLanes.areas = {lva(560, 600, 70, 350)};
    std::vector<Ruvez::BandLane2D> rightLanes;
    for (int i = 0; i < 4; ++i) rightLanes.push_back(lane("B" + std::to_string(i), 370 + 70 * i, 60, 370 + 70 * i, 360));

    qxalgo::Image picture = greyPicture(640, 420, 30000);
    Export::drawLaneBands(picture, {leftLanes, rightLanes}, {left, right}, 0, Export::scaleRatio{1.5, 1.5}, tpn, 0.6,
                          1, 2);
    writePicture("export-layers-frames-lanes-bands.png", picture);
    const cv::Mat drawn = drawnPixels(picture);
    // Only colour totals are checked; the written picture is for looking at.
    EXPECT_GT(countInkOf(drawn, cv::Rect(0, 0, 640, 420), kFrame), 1000);
    EXPECT_GT(countInkOf(drawn, cv::Rect(0, 0, 640, 420), kReference), 200);
    EXPECT_GT(countInkOf(drawn, cv::Rect(0, 0, 640, 420), kExcluded), 200);
}

}  // namespace
