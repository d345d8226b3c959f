/*
 * Tests how TPN frame lists are read from JSON and how they are matched to detector output and
 * written back. convertTpnFrameListToCpp fills the parallel lists of a TpnRequest: rectangles,
 * uids, channels, one vertical range per frame, lane lines and lane uids. getTempAnalysisObject
 * pairs analysis frames with TPN frames of equal corners and keeps the detector lanes whose line a
 * paired TPN frame lists. It appends one entry per pair and can record which TPN frame produced
 * each entry. updateAnalysisDataWithTPN copies each working lane and its factors onto the ruvez
 * lanes of the same line, and a seeded test checks both against plain scans of every pair.
 */
#include "TpnRequest.h"

#include "RequestFixtures.h"

#include <gtest/gtest.h>

#include <random>

#include <stdexcept>
#include <string>
#include <vector>

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;
using Det = qxalgo::BandLaneDetection;
using testsupport::parseJson;

namespace {

// Rectangles and lane lines are both held by their two end points.
template <typename T>
T between(int x1, int y1, int x2, int y2) {
    // Only the corners are set; every other field keeps its default value.
    T t;
    t.x1 = x1;
    t.y1 = y1;
    t.x2 = x2;
    t.y2 = y2;
    return t;
}

Det::ROI rect(int x1, int y1, int x2, int y2) { return between<Det::ROI>(x1, y1, x2, y2); }
Det::Lane2D line(int x1, int y1, int x2, int y2) { return between<Det::Lane2D>(x1, y1, x2, y2); }

// A lane on column x from row 10 to 90 with one band whose volume tells the lane apart.
Det::BandLane2D lane(int x, double volume) {
    Det::BandLane2D l;
    // Lanes differ only in x, so two lanes built on the same column are equal lines.
    l.lane = line(x, 10, x, 90);
    l.lane.width = 8;
    Det::Band2D b;
    b.volume = volume;
    // One band only, so the checks read bands.at(0).volume to tell which lane landed where.
    l.bands.push_back(b);
    return l;
}

}  // namespace

// The second frame has only x1 and no uid, channel or lanes, which shows the defaults used for
// absent members.
TEST(ConvertTpnFrameListToCpp, ReadsFramesLanesAndTheFirstLanesRange) {
    TpnRequest r;
    // The range comes from the first lane's laneVolTop.y1 and laneVolBottom.y2, giving (9, 39);
    // the extra x1 is ignored.
    convertTpnFrameListToCpp(
        parseJson(R"([{"analysisFrameRoi":{"x1":5,"x2":58,"y1":6,"y2":42},"uid":"F1","channel":1,)"
                  R"("normalizeLanes":[{"uid":"L1","laneRoi":{"x1":20,"x2":21,"y1":8,"y2":40},)"
                  R"("laneVolTop":{"y1":9,"x1":3},"laneVolBottom":{"y2":39}},)"
                  R"({"uid":"L2","laneRoi":{"x1":30,"x2":31,"y1":8,"y2":40},"laneVolTop":{"y1":1},"laneVolBottom":{"y2":2}}]},)"
                  R"({"analysisFrameRoi":{"x1":60},"normalizeLanes":[]}])"),
        r);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].x1, 5);
    EXPECT_EQ(r.frames[0].y1, 6);
    EXPECT_EQ(r.frames[0].x2, 58);
    EXPECT_EQ(r.frames[0].y2, 42);
    // An absent uid gives "" and an absent channel 0, keeping the lists aligned index for index
    // with frames.
    EXPECT_EQ(r.frameUids, (std::vector<std::string>{"F1", ""}));
    EXPECT_EQ(r.channels, (std::vector<int>{1, 0}));
    ASSERT_EQ(r.verticalRanges.size(), 2u);
    EXPECT_EQ(r.verticalRanges[0], std::make_pair(9, 39));  // later lanes' ranges are not read
    // A frame without lanes still gets the range (0, 0), so verticalRanges has one pair per frame.
    EXPECT_EQ(r.verticalRanges[1], std::make_pair(0, 0));
    ASSERT_EQ(r.laneLines.size(), 2u);
    ASSERT_EQ(r.laneLines[0].size(), 2u);
    EXPECT_EQ(r.laneLines[0][1].x1, 30);
    EXPECT_EQ(r.laneLines[0][1].x2, 31);
    EXPECT_EQ(r.laneLines[0][1].y1, 8);
    EXPECT_EQ(r.laneLines[0][1].y2, 40);
    // The lane's width is not read from the JSON, so it stays 0.
    EXPECT_EQ(r.laneLines[0][1].width, 0);
    EXPECT_TRUE(r.laneLines[1].empty());
    EXPECT_EQ(r.laneUids[0], (std::vector<std::string>{"L1", "L2"}));
}

TEST(ConvertTpnFrameListToCpp, AbsentListsAndRefusedValues) {
    // These four give no frames and do not throw.
    for (const char* none : {"null", "[]", "5", "{}"}) {
        TpnRequest r;
        convertTpnFrameListToCpp(parseJson(none), r);
        EXPECT_TRUE(r.frames.empty()) << none;
    }
    // Each holds a member of the wrong type, or a negative channel. An empty object is accepted as
    // no list, but one with members is refused.
    const char* const refused[] = {
        R"({"f":{}})",
        R"([{"channel":-1}])",
        R"([{"channel":"0"}])",
        R"([{"normalizeLanes":[{"laneRoi":5}]}])",
        R"([{"analysisFrameRoi":[1]}])",
        R"([{"normalizeLanes":[{"laneVolTop":3}]}])",
        R"([{"normalizeLanes":{"a":{}}}])",
    };
    for (const char* bad : refused) {
        TpnRequest r;
        EXPECT_THROW(convertTpnFrameListToCpp(parseJson(bad), r), Json::LogicError) << bad;
    }
}

TEST(GetTempAnalysisObject, PairsFramesByRectangleAndLanesByLine) {
    // Frames 0 and 2 share a rectangle, so one TPN rectangle can match two analysis frames.
    const std::vector<Det::ROI> frames{rect(0, 0, 99, 99), rect(100, 0, 199, 99), rect(0, 0, 99, 99)};
    // Volumes 1 to 5 label each lane uniquely.
    const std::vector<std::vector<Det::BandLane2D>> lanes{{lane(20, 1), lane(40, 2), lane(60, 3)},
                                                          {lane(120, 4)},
                                                          {lane(40, 5)}};
    struct Case {
        const char* what;
        std::vector<Det::ROI> tpnFrames;
        std::vector<std::vector<Det::Lane2D>> tpnLanes;
        std::vector<std::vector<double>> volumes;  // per entry, the volumes of its lanes
        std::vector<std::size_t> producers;
    };
    // Traced for "reverse order": analysis frame 0 matches TPN frame 1, whose line x = 20 gives
    // {1}. Frame 1 matches TPN frame 0 and gives {4}. Frame 2 matches TPN frame 1, but it has no
    // lane at x = 20, so it gives {}; the producers are 1, 0, 1.
    const Case cases[] = {
        {"no TPN frame", {}, {}, {}, {}},
        {"no equal rectangle", {rect(0, 0, 99, 98)}, {{line(20, 10, 20, 90)}}, {}, {}},
        {"one frame, lanes in analysis order",
         {rect(100, 0, 199, 99)},
         {{line(120, 10, 120, 90)}},
         {{4}},
         {0}},
        {"a rectangle of two analysis frames gives two entries",
         {rect(0, 0, 99, 99)},
         {{line(60, 10, 60, 90), line(40, 10, 40, 90)}},
         {{2, 3}, {5}},
         {0, 0}},
        {"lines that match nothing give an empty entry",
         {rect(100, 0, 199, 99)},
         {{line(121, 10, 121, 90)}},
         {{}},
         {0}},
        {"a line listed twice gives its lane twice",
         {rect(100, 0, 199, 99)},
         {{line(120, 10, 120, 90), line(120, 10, 120, 90)}},
         {{4, 4}},
         {0}},
        {"reverse order: entries follow the analysis frames, producers tell the TPN frame",
         {rect(100, 0, 199, 99), rect(0, 0, 99, 99)},
         {{line(120, 10, 120, 90)}, {line(20, 10, 20, 90)}},
         {{1}, {4}, {}},
         {1, 0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<Det::BandLane2D>> working;
        std::vector<std::size_t> producers;
        // The result is appended to working, and producers holds indices into tpnFrames.
        getTempAnalysisObject(frames, lanes, working, c.tpnLanes, c.tpnFrames, &producers);
        ASSERT_EQ(working.size(), c.volumes.size()) << c.what;
        for (std::size_t e = 0; e < working.size(); ++e) {
            ASSERT_EQ(working[e].size(), c.volumes[e].size()) << c.what << ", entry " << e;
            for (std::size_t l = 0; l < working[e].size(); ++l)
                EXPECT_EQ(working[e][l].bands.at(0).volume, c.volumes[e][l]) << c.what;
        }
        EXPECT_EQ(producers, c.producers) << c.what;
    }
}

TEST(GetTempAnalysisObject, AppendsAndChecksItsLists) {
    // working starts with one entry, and the call appends to it rather than clearing it, so two
    // entries follow.
    std::vector<std::vector<Det::BandLane2D>> working(1);
    // The producers pointer is left out here, which the function accepts.
    getTempAnalysisObject({rect(0, 0, 9, 9)}, {{lane(3, 7)}}, working, {{line(3, 10, 3, 90)}}, {rect(0, 0, 9, 9)});
    ASSERT_EQ(working.size(), 2u);
    EXPECT_EQ(working[1].size(), 1u);
    // A rectangle that matches while its lane list is missing.
    std::vector<std::vector<Det::BandLane2D>> w;
    // The rectangles match but lanes has no index 0; the next call lacks tpnLanes index 0. Both
    // give out_of_range.
    EXPECT_THROW(getTempAnalysisObject({rect(0, 0, 9, 9)}, {}, w, {{}}, {rect(0, 0, 9, 9)}), std::out_of_range);
    EXPECT_THROW(getTempAnalysisObject({rect(0, 0, 9, 9)}, {{}}, w, {}, {rect(0, 0, 9, 9)}), std::out_of_range);
}

TEST(UpdateAnalysisDataWithTPN, WritesEveryRuvezLaneOfTheSameLine) {
    // The lane at x = 40 is in both ruvez frames, so both copies must be written.
    std::vector<std::vector<Ruvez::BandLane2D>> ruvez(2);
    auto ruvezLane = [](int x, const char* uid) {
        Ruvez::BandLane2D l;
        l.lane.x1 = l.lane.x2 = x;
        l.lane.y1 = 10;
        l.lane.y2 = 90;
        l.lane.uid = uid;
        l.lane.annotateText = std::string("text ") + uid;
        // lane_s, the uids, the annotate text and band_s_x_raw have no counterpart in the detector
        // lane and must survive the copy.
        l.lane.lane_s = 0.5;
        l.lane.norm_factor = -1;
        Ruvez::Band2D b;
        b.uid = std::string("band of ") + uid;
        b.band_s_x_raw = 7;
        b.volume = 1;
        l.bands.push_back(b);
        return l;
    };
    ruvez[0] = {ruvezLane(20, "a"), ruvezLane(40, "b")};
    ruvez[1] = {ruvezLane(40, "c")};

    // Volume 100, volume_norm 50 and width 12 mark the values that come from the detector lane.
    Det::BandLane2D normalised = lane(40, 100);
    normalised.bands[0].volume_norm = 50;
    normalised.lane.width = 12;
    std::vector<std::vector<Det::BandLane2D>> working{{normalised}};
    // The four factor lists are indexed [entry][lane] like working: norm factor 0.5, volume 10,
    // background 2, adjusted 8.
    updateAnalysisDataWithTPN(ruvez, working, {{0.5}}, {{10}}, {{2}}, {{8}});

    const Ruvez::BandLane2D& untouched = ruvez[0][0];
    // The lane at x = 20 matches no working lane, so it keeps -1 and volume 1.
    EXPECT_EQ(untouched.lane.norm_factor, -1);
    EXPECT_EQ(untouched.bands[0].volume, 1);
    for (const Ruvez::BandLane2D* l : {&ruvez[0][1], &ruvez[1][0]}) {
        EXPECT_EQ(l->lane.norm_factor, 0.5);
        EXPECT_EQ(l->lane.lane_volume, 10);
        EXPECT_EQ(l->lane.lane_background_volume, 2);
        EXPECT_EQ(l->lane.lane_adjusted_volume, 8);
        EXPECT_EQ(l->lane.width, 12);
        EXPECT_EQ(l->lane.lane_s, 0.5);  // request values the detector lane has no word on
        ASSERT_EQ(l->bands.size(), 1u);
        EXPECT_EQ(l->bands[0].volume, 100);
        EXPECT_EQ(l->bands[0].volume_norm, 50);
        EXPECT_EQ(l->bands[0].band_s_x_raw, 7);
    }
    EXPECT_EQ(ruvez[0][1].lane.uid, "b");
    EXPECT_EQ(ruvez[0][1].lane.annotateText, "text b");
    EXPECT_EQ(ruvez[0][1].bands[0].uid, "band of b");
    EXPECT_EQ(ruvez[1][0].lane.uid, "c");

    std::vector<std::vector<Det::BandLane2D>> empty{{}};
    // An entry with no lanes needs no factors, so empty factor lists are accepted.
    updateAnalysisDataWithTPN(ruvez, empty, {}, {}, {}, {});
    EXPECT_EQ(ruvez[0][0].lane.norm_factor, -1);

    // The background list has no entry 0 while working does, which gives out_of_range.
    EXPECT_THROW(updateAnalysisDataWithTPN(ruvez, working, {{0.5}}, {{10}}, {}, {{8}}), std::out_of_range);
}

namespace {

// The pairing and the write-back as plain scans of every pair, the way they read when
// lanes are few: the truth the looked-up versions must match entry for entry.
void pairByScanning(const std::vector<Det::ROI>& frames, const std::vector<std::vector<Det::BandLane2D>>& lanes,
                    std::vector<std::vector<Det::BandLane2D>>& working,
                    const std::vector<std::vector<Det::Lane2D>>& tpnLanes, const std::vector<Det::ROI>& tpnFrames,
                    std::vector<std::size_t>& producers) {
    // Only the four corners are compared; width and bands play no part.
    auto same = [](const auto& a, const auto& b) { return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2; };
    // Analysis frames form the outer loop, so entries follow analysis order, and the TPN frame
    // index becomes the producer.
    for (std::size_t i = 0; i < frames.size(); ++i)
        for (std::size_t j = 0; j < tpnFrames.size(); ++j) {
            if (!same(frames[i], tpnFrames[j])) continue;
            std::vector<Det::BandLane2D> entry;
            // Detector lanes form the outer loop, so kept lanes stay in detector order, and a line
            // listed twice repeats its lane.
            for (const Det::BandLane2D& lane : lanes.at(i))
                for (const Det::Lane2D& l : tpnLanes.at(j))
                    if (same(lane.lane, l)) entry.push_back(lane);
            working.push_back(entry);
            producers.push_back(j);
        }
}

// Every working lane is written onto every ruvez lane of equal corners in any frame, so a later
// working lane overwrites an earlier one.
void writeBackByScanning(std::vector<std::vector<Ruvez::BandLane2D>>& ruvezLanes,
                         const std::vector<std::vector<Det::BandLane2D>>& working,
                         const std::vector<std::vector<double>>& factors) {
    for (std::size_t f = 0; f < working.size(); ++f)
        for (std::size_t l = 0; l < working[f].size(); ++l)
            for (std::vector<Ruvez::BandLane2D>& frame : ruvezLanes)
                for (Ruvez::BandLane2D& target : frame) {
                    const Det::Lane2D& a = working[f][l].lane;
                    if (!(a.x1 == target.lane.x1 && a.y1 == target.lane.y1 && a.x2 == target.lane.x2 &&
                          a.y2 == target.lane.y2))
                        continue;
                    ruvez_task_executer.instrument2ruvezBandLane2D(target, working[f][l]);
                    target.lane.norm_factor = factors.at(f).at(l);
                    // Using 2, 3 and 4 times the factor matches the twice, thrice and fourTimes
                    // lists passed to the real call below.
                    target.lane.lane_volume = 2 * factors.at(f).at(l);
                    target.lane.lane_background_volume = 3 * factors.at(f).at(l);
                    target.lane.lane_adjusted_volume = 4 * factors.at(f).at(l);
                }
}

// Everything of a written-back lane that the write-back touches or must leave alone.
std::string describe(const std::vector<std::vector<Ruvez::BandLane2D>>& ruvezLanes) {
    // Builds text, so a mismatch shows as a readable difference; "--" closes each frame, so a lane
    // cannot pass for one in another frame.
    std::string text;
    for (const auto& frame : ruvezLanes) {
        for (const Ruvez::BandLane2D& l : frame) {
            text += std::to_string(l.lane.x1) + "," + std::to_string(l.lane.y1) + "," + std::to_string(l.lane.x2) + "," +
                    std::to_string(l.lane.y2) + " w" + std::to_string(l.lane.width) + " f" +
                    std::to_string(l.lane.norm_factor) + " v" + std::to_string(l.lane.lane_volume) + " b" +
                    std::to_string(l.lane.lane_background_volume) + " a" +
                    std::to_string(l.lane.lane_adjusted_volume) + " " + l.lane.uid + " [";
            for (const Ruvez::Band2D& b : l.bands)
                text += b.uid + ":" + std::to_string(b.volume) + "/" + std::to_string(b.volume_norm) + " ";
            text += "]\n";
        }
        text += "--\n";
    }
    return text;
}

}  // namespace

// Seeded tables with few distinct corners, so that frames share rectangles, lanes share
// lines, lines are listed twice and band lists differ in length.
TEST(TpnPairing, LookedUpPairingAndWriteBackEqualTheScanOfEveryPair) {
    // A seeded mt19937 gives the same tables on every run, so the seed alone reproduces a failure.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        // Returns a value from 0 to n - 1.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // Only x1 in {0, 1} and y2 in {99, 100} vary, so there are four rectangles and frames
        // often share one.
        auto someRect = [&] { return rect(pick(2), 0, 99, 99 + pick(2)); };
        // 4 x 3 x 2 = 24 lines, so lanes often share a line and TPN lists often repeat one.
        auto someLine = [&] { return line(pick(4), 10, pick(3), 90 + pick(2)); };

        std::vector<Det::ROI> frames, tpnFrames;
        std::vector<std::vector<Det::BandLane2D>> lanes;
        std::vector<std::vector<Det::Lane2D>> tpnLanes;
        // From zero to three frames, so empty lists are tried too.
        for (int f = pick(4); f > 0; --f) {
            frames.push_back(someRect());
            std::vector<Det::BandLane2D> ls;
            for (int l = pick(12); l > 0; --l) {
                Det::BandLane2D bl = lane(0, static_cast<double>(random() % 1000));
                bl.lane = someLine();
                bl.lane.width = pick(20);
                // Copies the first band zero to two times, so band lists are one to three long.
                for (int b = pick(3); b > 0; --b) bl.bands.push_back(bl.bands.front());
                ls.push_back(bl);
            }
            lanes.push_back(ls);
        }
        for (int f = pick(4); f > 0; --f) {
            tpnFrames.push_back(someRect());
            std::vector<Det::Lane2D> ls;
            for (int l = pick(8); l > 0; --l) ls.push_back(someLine());
            tpnLanes.push_back(ls);
        }

        std::vector<std::vector<Det::BandLane2D>> expected, actual;
        std::vector<std::size_t> expectedProducers, actualProducers;
        pairByScanning(frames, lanes, expected, tpnLanes, tpnFrames, expectedProducers);
        getTempAnalysisObject(frames, lanes, actual, tpnLanes, tpnFrames, &actualProducers);
        ASSERT_EQ(actual.size(), expected.size()) << "seed " << seed;
        EXPECT_EQ(actualProducers, expectedProducers) << "seed " << seed;
        for (std::size_t e = 0; e < expected.size(); ++e) {
            ASSERT_EQ(actual[e].size(), expected[e].size()) << "seed " << seed << ", entry " << e;
            for (std::size_t l = 0; l < expected[e].size(); ++l) {
                EXPECT_EQ(actual[e][l].lane.x1, expected[e][l].lane.x1);
                EXPECT_EQ(actual[e][l].lane.y1, expected[e][l].lane.y1);
                EXPECT_EQ(actual[e][l].lane.x2, expected[e][l].lane.x2);
                EXPECT_EQ(actual[e][l].lane.y2, expected[e][l].lane.y2);
                EXPECT_EQ(actual[e][l].lane.width, expected[e][l].lane.width);
                ASSERT_EQ(actual[e][l].bands.size(), expected[e][l].bands.size());
                EXPECT_EQ(actual[e][l].bands[0].volume, expected[e][l].bands[0].volume);
            }
        }

        // Write the working lanes back into ruvez lanes of the same few lines; later
        // working lanes overwrite earlier ones, and band lists only grow.
        std::vector<std::vector<Ruvez::BandLane2D>> ruvez;
        // One counter for lanes and bands makes every uid distinct, so describe shows which target
        // received what.
        int uid = 0;
        for (int f = pick(4); f > 0; --f) {
            std::vector<Ruvez::BandLane2D> ls;
            for (int l = pick(10); l > 0; --l) {
                Ruvez::BandLane2D r;
                const Det::Lane2D at = someLine();
                r.lane.x1 = at.x1, r.lane.y1 = at.y1, r.lane.x2 = at.x2, r.lane.y2 = at.y2;
                r.lane.uid = "u" + std::to_string(uid++);
                r.lane.norm_factor = -1;
                for (int b = pick(5); b > 0; --b) {
                    Ruvez::Band2D band;
                    band.uid = "b" + std::to_string(uid++);
                    // Volume -2 marks a band that no write-back reached.
                    band.volume = -2;
                    r.bands.push_back(band);
                }
                ls.push_back(r);
            }
            ruvez.push_back(ls);
        }
        std::vector<std::vector<double>> factors;
        for (const auto& entry : expected) {
            std::vector<double> fs;
            // One factor per lane of each entry, from 0.25 to 99.25.
            for (std::size_t l = 0; l < entry.size(); ++l) fs.push_back(0.25 + static_cast<double>(random() % 100));
            factors.push_back(fs);
        }
        // The copy is taken before either write-back, so both start from the same ruvez lanes.
        std::vector<std::vector<Ruvez::BandLane2D>> byScan = ruvez;
        writeBackByScanning(byScan, expected, factors);
        std::vector<std::vector<double>> twice, thrice, fourTimes;
        for (const auto& fs : factors) {
            twice.emplace_back(), thrice.emplace_back(), fourTimes.emplace_back();
            for (double v : fs) twice.back().push_back(2 * v), thrice.back().push_back(3 * v), fourTimes.back().push_back(4 * v);
        }
        // The real write-back is fed actual, which was checked above against the expected entries
        // the scan used.
        updateAnalysisDataWithTPN(ruvez, actual, factors, twice, thrice, fourTimes);
        EXPECT_EQ(describe(ruvez), describe(byScan)) << "seed " << seed;
    }
}
