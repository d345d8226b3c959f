/*
 * Checks RuvezUtil's case-insensitive comparison and lowering, which change only the ASCII
 * letters, and its print helpers. Most of the helpers write nothing, while the band-lane printers
 * write one header line per lane.
 */
#include "RuvezUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;
using testsupport::StdoutCapture;

// Empty texts never compare equal, not even two empty ones. '@' and '`', like '[' and '{', differ
// by the same 0x20 step as a case pair but are not letters. Bytes above 0x7F compare exactly,
// while the ASCII letters beside them still fold. Each pair is tried both ways round.
TEST(IsEqualIgnoreCase, FoldsOnlyAsciiLettersAndRejectsEmptyTexts) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Darwin", "DARWIN", true},   {"Windows_NT", "windows_nt", true}, {"a_1", "A_1", true},
        {"white", "White", true},     {"", "", false},                    {"", "x", false},
        {"x", "", false},             {"abc", "abcd", false},             {"abc", "abd", false},
        {"@", "`", false},            {"[", "{", false},                  {"\xC4", "\xE4", false},
        {"\xC4x", "\xC4X", true},     {"Z", "z", true},                   {"A", "a", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RuvezUtil::isEqualIgnoreCase(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(RuvezUtil::isEqualIgnoreCase(c.b, c.a), c.equal);
    }
}

// Only A–Z change; the punctuation next to them in ASCII and the high bytes stay as they are.
TEST(ToLower, LowersAsciiCapitalsOnly) {
    const struct {
        std::string in, out;
    } cases[] = {{"Chemi_FLUO 2", "chemi_fluo 2"},
                 {"already lower", "already lower"},
                 {"", ""},
                 {"AZ@[`{", "az@[`{"},
                 {"\xC4\xD6X", "\xC4\xD6x"}};
    for (const auto& c : cases) {
        std::string s = c.in;
        RuvezUtil::toLower(s);
        EXPECT_EQ(s, c.out);
    }
}

// Every print and printDebug overload and every struct printer must leave stdout empty.
TEST(LoggingHooks, WriteNothing) {
    Ruvez::ImagePara para;
    Ruvez::Lane2D lane;
    Ruvez::Band2D band;
    Ruvez::ROI roi;
    StdoutCapture out;
    RuvezUtil::print("x");
    RuvezUtil::print("x", 5);
    RuvezUtil::print("x", 5u);
    RuvezUtil::print("x", 2.5f);
    RuvezUtil::print("x", 2.5);
    RuvezUtil::print(std::string("elapsed"), 123456789L);
    RuvezUtil::print(7);
    RuvezUtil::print(7.5);
    RuvezUtil::printDebug("x");
    RuvezUtil::printDebug("x", 5);
    RuvezUtil::printDebug("x", 5u);
    RuvezUtil::printDebug("x", 2.5f);
    RuvezUtil::printDebug(3u);
    RuvezUtil::printImagePara(para);
    RuvezUtil::printLane2D(lane);
    RuvezUtil::printBand2D(band);
    RuvezUtil::printROI(roi);
    EXPECT_EQ(out.text(), "");
}

namespace {

Ruvez::BandLane2D laneWithBands(int bands) {
    Ruvez::BandLane2D bl;
    bl.lane.uid = "lane";
    bl.bands.resize(bands);
    return bl;
}

}  // namespace

// Three bands still give just the header line.
TEST(PrintBandLane2D, WritesOnlyItsHeader) {
    StdoutCapture out;
    RuvezUtil::printBandLane2D(laneWithBands(3));
    EXPECT_EQ(out.text(), "====BandLane2D====\n");
}

// Three lanes over two frames give three headers, the lane without bands included.
TEST(PrintAnalysisObject, OneHeaderPerLane) {
    std::vector<Ruvez::ROI> frames(2);
    std::vector<std::vector<Ruvez::BandLane2D>> lanes{{laneWithBands(1), laneWithBands(0)}, {laneWithBands(4)}};
    StdoutCapture out;
    RuvezUtil::printAnalysisObject(frames, lanes);
    EXPECT_EQ(out.text(), "====BandLane2D====\n====BandLane2D====\n====BandLane2D====\n");
}

// The first frame's two lanes print before the missing second list raises std::out_of_range.
TEST(PrintAnalysisObject, FewerLaneListsThanFramesThrowsAfterTheEarlierFrames) {
    std::vector<Ruvez::ROI> frames(3);
    std::vector<std::vector<Ruvez::BandLane2D>> lanes{{laneWithBands(1), laneWithBands(2)}};
    StdoutCapture out;
    EXPECT_THROW(RuvezUtil::printAnalysisObject(frames, lanes), std::out_of_range);
    EXPECT_EQ(out.text(), "====BandLane2D====\n====BandLane2D====\n");
}

// Only as many lane lists as frames are read, so the second list prints nothing.
TEST(PrintAnalysisObject, ExtraLaneListsAreIgnored) {
    std::vector<Ruvez::ROI> frames(1);
    std::vector<std::vector<Ruvez::BandLane2D>> lanes{{laneWithBands(1)}, {laneWithBands(1), laneWithBands(1)}};
    StdoutCapture out;
    RuvezUtil::printAnalysisObject(frames, lanes);
    EXPECT_EQ(out.text(), "====BandLane2D====\n");
}
