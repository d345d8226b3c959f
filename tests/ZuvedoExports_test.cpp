// The common ground of the exported functions: result texts, the filter of non-positive
// bands, the error boundary, null arguments and the symbols the shared library exports.
#include "ExportRequests.h"
#include "RecordingDetector.h"
#include "ZuvedoExports.h"

#include "AtomicFile.h"
#include "CaptureFolder.h"
#include "ChildAtStep.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "ScopedState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;
using exporttest::Answer;
using exporttest::lastLine;
using testsupport::StdoutCapture;

// ---- filter of non-positive bands ----

TEST(RemoveNegativeSensitivityBands, KeepsEveryLaneAndOnlyPositiveScores) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double score;
        bool kept;
    } cases[] = {{1.0, true},  {0.0, false}, {-0.0, false}, {-1.0, false}, {nan, false},
                 {1e-300, true}, {inf, true}, {-inf, false}, {0.5, true}};
    std::vector<Ruvez::BandLane2D> lanes(3);
    lanes[0].lane.uid = "all";
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        Ruvez::Band2D b;
        b.band_s_x = cases[i].score;
        b.uid = std::to_string(i);
        lanes[0].bands.push_back(b);
    }
    lanes[1].lane.uid = "none left";
    lanes[1].bands.resize(2);  // scores 0
    lanes[2].lane.uid = "empty";

    const std::vector<Ruvez::BandLane2D> before = lanes;
    const std::vector<Ruvez::BandLane2D> kept = removeNegativeSensitivityBands(lanes);
    ASSERT_EQ(kept.size(), 3u);
    std::vector<std::string> uids;
    for (const Ruvez::Band2D& b : kept[0].bands) uids.push_back(b.uid);
    std::vector<std::string> want;
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        if (cases[i].kept) want.push_back(std::to_string(i));
    EXPECT_EQ(uids, want);
    EXPECT_EQ(kept[0].lane.uid, "all");
    EXPECT_EQ(kept[1].lane.uid, "none left");
    EXPECT_TRUE(kept[1].bands.empty());
    EXPECT_TRUE(kept[2].bands.empty());
    // The input is left as it was.
    ASSERT_EQ(lanes[0].bands.size(), before[0].bands.size());
    EXPECT_EQ(lanes[1].bands.size(), 2u);
}

// ---- result texts ----

TEST(ResultTexts, ErrorTextIsOneConstantAndResultsAreFreshCopies) {
    char* e1 = zuvedo_exports::errorText();
    char* e2 = zuvedo_exports::errorText();
    EXPECT_EQ(e1, e2);
    EXPECT_STREQ(e1, "error");

    const std::string text = "{\n    \"a\": 1\n}";
    char* r = zuvedo_exports::resultText(text);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, text.c_str());
    EXPECT_EQ(std::string(r), text);
    EXPECT_EQ(r[text.size()], '\0');
    std::free(r);
}

TEST(ResultTexts, FrameListIsOneRootMemberWithFramesInOrder) {
    std::vector<Ruvez::ROI> frames(2);
    frames[0].uid = "F0";
    frames[0].x3 = 7;
    frames[1].uid = "F1";
    frames[1].sensitivity = {{0, 50}};
    std::vector<std::vector<Ruvez::BandLane2D>> lanes(2);
    lanes[0].resize(1);
    lanes[0][0].bands.resize(2);
    lanes[0][0].bands[0].band_s_x = 2.0;
    lanes[0][0].bands[0].volume = std::numeric_limits<double>::quiet_NaN();
    Answer a(zuvedo_exports::frameLanesBandsText(frames, lanes));
    ASSERT_TRUE(a.isResult());
    // 4-space indentation, NaN written as NaN, no line end after the closing brace.
    EXPECT_NE(a.text().find("\n    \"frameLanesBands\": ["), std::string::npos) << a.text();
    EXPECT_NE(a.text().find("\"volume\": NaN"), std::string::npos);
    EXPECT_EQ(a.text().back(), '}');

    Json::Value v;
    Json::Reader r;
    std::string text = a.text();
    // jsoncpp does not read NaN; the test swaps it for a number before reading.
    for (std::size_t at; (at = text.find("NaN")) != std::string::npos;) text.replace(at, 3, "0");
    ASSERT_TRUE(r.parse(text, v, false));
    ASSERT_EQ(v.getMemberNames(), std::vector<std::string>{"frameLanesBands"});
    const Json::Value& list = v["frameLanesBands"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["roi"]["uid"].asString(), "F0");
    EXPECT_EQ(list[0]["roi"]["x3"].asInt(), 7);
    EXPECT_EQ(list[0]["lanes"][0]["bands"].size(), 1u);
    EXPECT_EQ(list[1]["roi"]["sensitivity"][0]["value"].asInt(), 50);
    EXPECT_EQ(list[1]["lanes"].size(), 0u);

    std::vector<Ruvez::ROI> none;
    std::vector<std::vector<Ruvez::BandLane2D>> noLanes;
    Answer empty(zuvedo_exports::frameLanesBandsText(none, noLanes));
    EXPECT_TRUE(empty.json()["frameLanesBands"].isArray());
    EXPECT_EQ(empty.json()["frameLanesBands"].size(), 0u);
}

// ---- the error boundary ----

TEST(Guarded, EveryExceptionBecomesTheErrorTextWithTheNamedLine) {
    const struct {
        const char* what;
        std::function<void()> raise;
        bool printsWhat;
        const char* whatText;
    } cases[] = {
        {"runtime error", [] { throw std::runtime_error("disk on fire"); }, true, "disk on fire"},
        {"library exception", [] { QX_THROW(-4, "counts differ"); }, true, nullptr},
        {"standard exception", [] { throw std::out_of_range("index 3"); }, true, "index 3"},
        {"jsoncpp", [] { Json::Value("x").asInt(); }, true, nullptr},
        {"anything else", [] { throw 42; }, false, nullptr},
    };
    for (const auto& c : cases) {
        for (const bool printWhat : {true, false}) {
            StdoutCapture out;
            char* r = zuvedo_exports::guarded("someExport", printWhat, [&]() -> char* {
                c.raise();
                return nullptr;
            });
            const std::string text = out.text();
            EXPECT_EQ(r, zuvedo_exports::errorText()) << c.what;
            EXPECT_EQ(lastLine(text), "ERROR in __FUNCTION__ = someExport") << c.what;
            const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            EXPECT_EQ(lines, printWhat && c.printsWhat ? 2u : 1u) << c.what << ": " << text;
            if (printWhat && c.whatText) {
                EXPECT_EQ(text.substr(0, text.find('\n')), c.whatText);
            }
        }
    }
    StdoutCapture out;
    qxalgo::Exception e;
    try {
        QX_THROW(-4, "counts differ");
    } catch (const qxalgo::Exception& x) {
        e = x;
    }
    zuvedo_exports::guarded("x", true, [&]() -> char* { throw e; });
    EXPECT_EQ(out.text(), std::string(e.what()) + "\nERROR in __FUNCTION__ = x\n");
}

// The one boundary with a status as its failure value, as the picture export uses it: a
// throw answers the value it is given, and an answer equal to it puts the channel files
// back as a throw does, while any other answer keeps what the call wrote.
TEST(Guarded, TheBoundaryAnswersTheFailureValueItIsGivenAndPutsFilesBackOnIt) {
    testsupport::TempDir dir;
    const std::string file = dir.path() + "/ch0.tif";
    // Written as the library writes a file: a new file renamed over the name.
    const auto write = [&](const char* bytes) {
        ASSERT_FALSE(atomicfile::writeFile(file, bytes, std::strlen(bytes)));
    };
    const struct {
        const char* what;
        bool raise;
        int answer;
        int want;
        const char* left;
    } cases[] = {
        {"success", false, 0, 0, "rewritten"},
        {"refused", false, -1, -1, "as given"},
        {"thrown", true, 0, -1, "as given"},
    };
    for (const auto& c : cases) {
        write("as given");
        StdoutCapture out;
        const int r = zuvedo_exports::guardedCall("statusExport", true, -1, [&]() -> int {
            capture::CaptureFolder* call = capture::CaptureFolder::current();
            call->open(dir.path(), capture::Access::rewrite);
            EXPECT_FALSE(call->keepOriginals({"ch0.tif"}));
            write("rewritten");
            if (c.raise) throw std::runtime_error("disk on fire");
            return c.answer;
        });
        EXPECT_EQ(r, c.want) << c.what;
        EXPECT_EQ(testsupport::fileBytes(file), c.left) << c.what;
        EXPECT_EQ(out.text(), c.raise ? "disk on fire\nERROR in __FUNCTION__ = statusExport\n" : "") << c.what;
        EXPECT_EQ(exporttest::snapshot(dir.path()).size(), 1u) << c.what;  // no backup stays
    }
    EXPECT_EQ(capture::CaptureFolder::current(), nullptr);
}

// ---- null arguments ----

namespace {

struct ExportCall {
    const char* name;
    std::size_t count;                     // C arguments
    std::vector<std::size_t> required;     // indexes that must not be null
    std::function<char*(const std::vector<const char*>&)> call;
};

std::vector<ExportCall> jsonExports() {
    using A = std::vector<const char*>;
    return {
        {"getAutoAnalysisFrameDetection", 4, {0, 1, 3},
         [](const A& a) { return getAutoAnalysisFrameDetection(a[0], a[1], a[2], a[3]); }},
        {"getCustomAnalysisFrame", 5, {0, 1, 2, 4},
         [](const A& a) { return getCustomAnalysisFrame(a[0], a[1], a[2], a[3], a[4]); }},
        {"getUpdateBandDetection", 5, {0, 1, 2, 4},
         [](const A& a) { return getUpdateBandDetection(a[0], a[1], a[2], a[3], a[4]); }},
        {"getBandLaneAnalysis", 5, {0, 1, 2, 4},
         [](const A& a) { return getBandLaneAnalysis(a[0], a[1], a[2], a[3], a[4]); }},
        {"getRegionAnalysis", 6, {0, 1, 2, 4},
         [](const A& a) { return getRegionAnalysis(a[0], a[1], a[2], a[3], a[4], a[5]); }},
        {"getTPNAnalysisData", 5, {0, 1, 2, 3, 4},
         [](const A& a) { return getTPNAnalysisData(a[0], a[1], a[2], a[3], a[4]); }},
        {"getRollingBallOnAnalysedData", 5, {0, 1, 2, 4},
         [](const A& a) { return getRollingBallOnAnalysedData(a[0], a[1], a[2], a[3], a[4]); }},
    };
}

// Valid texts in each export's argument order.
std::vector<std::string> validArguments(const std::string& name, const std::string& folder) {
    const std::string paras = exporttest::imageParas(2);
    const std::string frame = R"({"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42,"roiList":[]}})";
    if (name == "getAutoAnalysisFrameDetection") return {folder, "Chemi", "", paras};
    if (name == "getRegionAnalysis") return {folder, R"({"region_list":[]})", "Chemi", "", paras, "{}"};
    if (name == "getTPNAnalysisData")
        return {folder, R"([{"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42}}])", "Chemi", R"({"frameList":[]})",
                paras};
    return {folder, frame, "Chemi", "", paras};
}

}  // namespace

TEST(NullArguments, EveryRequiredArgumentAnswersErrorBeforeAnyFileIsTouched) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const auto before = exporttest::snapshot(dir.path());
    for (const ExportCall& e : jsonExports()) {
        const std::vector<std::string> valid = validArguments(e.name, dir.path());
        ASSERT_EQ(valid.size(), e.count) << e.name;
        for (const std::size_t k : e.required) {
            std::vector<const char*> args;
            for (const std::string& s : valid) args.push_back(s.c_str());
            args[k] = nullptr;
            StdoutCapture out;
            Answer a(e.call(args));
            const std::string text = out.text();
            EXPECT_TRUE(a.isError()) << e.name << " argument " << k << ": " << a.text();
            EXPECT_EQ(lastLine(text), std::string("ERROR in __FUNCTION__ = ") + e.name) << e.name << " " << k;
            EXPECT_EQ(exporttest::snapshot(dir.path()), before) << e.name << " " << k;
        }
    }
    for (const auto& pair : {std::make_pair<const char*, const char*>(nullptr, "x.tif"),
                              std::make_pair<const char*, const char*>("x.tif", nullptr)}) {
        StdoutCapture out;
        EXPECT_EQ(vitToTiff(pair.first, pair.second), -1);
        EXPECT_EQ(out.text(), "ERROR in __FUNCTION__ = vitToTiff\n");
    }
}

TEST(NullArguments, TheFirstNullArgumentOfTheSignatureIsTheOneNamed) {
    const std::string paras = exporttest::imageParas(2);
    const struct {
        const char* name;
        std::function<char*()> call;
        const char* named;
    } cases[] = {
        {"getBandLaneAnalysis", [&] { return getBandLaneAnalysis("/nowhere", nullptr, nullptr, nullptr, nullptr); },
         "analysisFrameJson"},
        {"getTPNAnalysisData", [&] { return getTPNAnalysisData("/nowhere", "[]", nullptr, nullptr, paras.c_str()); },
         "mode"},
        {"getRollingBallOnAnalysedData",
         [&] { return getRollingBallOnAnalysedData(nullptr, nullptr, "Chemi", nullptr, nullptr); }, "url"},
        {"getAutoAnalysisFrameDetection",
         [&] { return getAutoAnalysisFrameDetection("/nowhere", "Chemi", "", nullptr); }, "imageParasJson"},
    };
    for (const auto& c : cases) {
        StdoutCapture out;
        Answer a(c.call());
        EXPECT_TRUE(a.isError()) << c.name;
        EXPECT_EQ(out.text(), std::string(c.name) + ": the argument " + c.named + " is null\nERROR in __FUNCTION__ = " +
                                  c.name + "\n");
    }
}

namespace {

// A log with its measured durations taken out, so that two runs can be compared.
std::string withoutTimes(const std::string& log) {
    static const std::regex time("Time taken: [0-9.e+-]+\n");
    return std::regex_replace(log, time, "Time taken: _\n");
}

}  // namespace

TEST(NullArguments, ArgumentsThatAreNeverReadMayBeNull) {
    recording::Scope detector;
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const std::string paras = exporttest::imageParas(2);
    const std::string frame = R"({"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42,"roiList":[]}})";
    const char* folder = dir.path().c_str();
    // The truth for a null argument that is never read: the answer and the log of the same
    // call with any text in its place.
    const struct {
        const char* name;
        std::function<char*(const char*)> call;
    } cases[] = {
        {"getBandLaneAnalysis",
         [&](const char* unused) { return getBandLaneAnalysis(folder, frame.c_str(), "Chemi", unused, paras.c_str()); }},
        {"getRollingBallOnAnalysedData",
         [&](const char* unused) {
             return getRollingBallOnAnalysedData(folder, frame.c_str(), "Chemi", unused, paras.c_str());
         }},
        {"getRegionAnalysis",
         [&](const char* unused) {
             return getRegionAnalysis(folder, R"({"region_list":[]})", "Chemi", unused, paras.c_str(), nullptr);
         }},
    };
    for (const auto& c : cases) {
        StdoutCapture withNull;
        Answer fromNull(c.call(nullptr));
        const std::string nullLog = withNull.text();
        StdoutCapture withText;
        Answer fromText(c.call("{\"not read\": [1, 2]}"));
        const std::string textLog = withText.text();
        ASSERT_TRUE(fromText.isResult()) << c.name << ": " << textLog;
        EXPECT_EQ(fromNull.text(), fromText.text()) << c.name;
        EXPECT_EQ(withoutTimes(nullLog), withoutTimes(textLog)) << c.name;
    }
    // What the answers hold: the frame as sent, with no lanes; no regions.
    Answer band(cases[0].call(nullptr));
    const Json::Value frames = band.json()["frameLanesBands"];
    ASSERT_EQ(frames.size(), 1u) << band.text();
    EXPECT_EQ(frames[0]["roi"]["x1"].asInt(), 5);
    EXPECT_EQ(frames[0]["roi"]["y2"].asInt(), 42);
    EXPECT_EQ(frames[0]["lanes"].size(), 0u);
    Answer region(cases[2].call(nullptr));
    EXPECT_EQ(region.json()["ruvez_region_list"].size(), 0u) << region.text();
}

// ---- parse failures ----

namespace {

std::string deepArray(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string deepObject(int levels) {
    std::string text;
    for (int k = 0; k < levels; ++k) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
}

}  // namespace

TEST(ParseFailures, PrintTheFailureTextAndTheParserMessagesAndAnswerNull) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const auto before = exporttest::snapshot(dir.path());
    const std::string folder = dir.path();
    const std::string paras = exporttest::imageParas(2);
    const std::string frame = R"({"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42}})";
    const std::string regions = R"({"region_list":[]})";
    // Besides texts with a syntax error, texts nested deeper than the parser goes, which
    // it gives up on by an exception: they did not parse either.
    const std::vector<std::string> broken = {"", "{", "not json", R"({"a":})", "[1,]x", deepArray(1200),
                                             deepObject(1100)};
    for (const std::string& badText : broken) {
        const char* bad = badText.c_str();
        const std::string messages = exporttest::parserMessages(bad);
        const struct {
            const char* what;
            std::function<char*()> call;
            std::string printedEnd;  // what the export prints last
        } cases[] = {
            {"auto, image params", [&] { return getAutoAnalysisFrameDetection(folder.c_str(), "Chemi", "", bad); },
             "Failed to parse image params" + messages},
            {"custom, frame",
             [&] { return getCustomAnalysisFrame(folder.c_str(), bad, "Chemi", nullptr, paras.c_str()); },
             "Failed to parse analysis Frame" + messages},
            {"custom, image params",
             [&] { return getCustomAnalysisFrame(folder.c_str(), frame.c_str(), "Chemi", nullptr, bad); },
             "Failed to parse image params" + messages},
            {"update, frame",
             [&] { return getUpdateBandDetection(folder.c_str(), bad, "Chemi", nullptr, paras.c_str()); },
             "Failed to parse analysis Frame" + messages},
            {"update, image params",
             [&] { return getUpdateBandDetection(folder.c_str(), frame.c_str(), "Chemi", nullptr, bad); },
             "Failed to parse image params" + messages},
            {"band lane, frame",
             [&] { return getBandLaneAnalysis(folder.c_str(), bad, "Chemi", nullptr, paras.c_str()); },
             "Failed to parse analysis Frame" + messages},
            {"band lane, image params",
             [&] { return getBandLaneAnalysis(folder.c_str(), frame.c_str(), "Chemi", nullptr, bad); },
             "Failed to parse image params" + messages},
            {"rolling ball, frame",
             [&] { return getRollingBallOnAnalysedData(folder.c_str(), bad, "Chemi", nullptr, paras.c_str()); },
             "Failed to parse analysis Frame" + messages},
            {"rolling ball, image params",
             [&] { return getRollingBallOnAnalysedData(folder.c_str(), frame.c_str(), "Chemi", nullptr, bad); },
             "Failed to parse image params" + messages},
            {"region, list",
             [&] { return getRegionAnalysis(folder.c_str(), bad, "Chemi", nullptr, paras.c_str(), nullptr); },
             "Failed to parse RegionList" + messages},
            {"region, image params",
             [&] { return getRegionAnalysis(folder.c_str(), regions.c_str(), "Chemi", nullptr, bad, nullptr); },
             "Failed to parse image params" + messages},
            {"region, background",
             [&] { return getRegionAnalysis(folder.c_str(), regions.c_str(), "Chemi", nullptr, paras.c_str(), bad); },
             "Failed to parse Global BG Region " + messages},
        };
        for (const auto& c : cases) {
            StdoutCapture out;
            Answer a(c.call());
            const std::string text = out.text();
            EXPECT_TRUE(a.isNull()) << c.what << " [" << bad << "]: " << a.text();
            ASSERT_GE(text.size(), c.printedEnd.size()) << c.what;
            EXPECT_EQ(text.substr(text.size() - c.printedEnd.size()), c.printedEnd) << c.what << " [" << bad << "]";
            EXPECT_EQ(exporttest::snapshot(folder), before) << c.what;
        }
    }
}

// ---- symbols of the shared library ----

namespace {

struct DynamicSymbol {
    std::string name;
    unsigned type;  // STT_FUNC, STT_OBJECT, ...
};

// The defined global and weak symbols of an ELF64 shared object's dynamic symbol table,
// read from the section headers.
std::vector<DynamicSymbol> definedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(Elf64_Ehdr)) throw std::runtime_error("not an ELF file: " + path);
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not an ELF64 file: " + path);
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh;
        const std::size_t at = eh.e_shoff + i * eh.e_shentsize;
        if (at + sizeof sh > bytes.size()) throw std::runtime_error("section header outside the file");
        std::memcpy(&sh, bytes.data() + at, sizeof sh);
        return sh;
    };
    std::vector<DynamicSymbol> out;
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr strtab = section(sh.sh_link);
        for (std::size_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, bytes.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            out.push_back({std::string(bytes.data() + strtab.sh_offset + sym.st_name), ELF64_ST_TYPE(sym.st_info)});
        }
    }
    return out;
}

}  // namespace

TEST(SharedLibrary, ExportsExactlyTheNineFunctionsAndFourDataSymbolsUnmangled) {
    const std::vector<DynamicSymbol> symbols = definedDynamicSymbols(ZUVEDO_SHARED_LIBRARY);
    std::set<std::string> functions, data, other;
    for (const DynamicSymbol& s : symbols) {
        if (s.type == STT_FUNC) functions.insert(s.name);
        else if (s.type == STT_OBJECT) data.insert(s.name);
        else other.insert(s.name);
    }
    const std::set<std::string> wantFunctions{"getAutoAnalysisFrameDetection", "getCustomAnalysisFrame",
                                              "getUpdateBandDetection",        "getBandLaneAnalysis",
                                              "getRegionAnalysis",             "getTPNAnalysisData",
                                              "getRollingBallOnAnalysedData",  "convertAndExportImage",
                                              "vitToTiff"};
    const std::set<std::string> wantData{"ruvez_task_executer", "obj", "reader", "tooSmallValue"};
    EXPECT_EQ(functions, wantFunctions);
    EXPECT_EQ(data, wantData);
    EXPECT_TRUE(other.empty()) << *other.begin();
    EXPECT_EQ(symbols.size(), 13u);
}

// ---- log texts ----

namespace {

std::string jsoncppMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(LogTexts, EntryTracesAndWhatTheHandlersPrint) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const std::string url = dir.path();
    const std::string paras = exporttest::imageParas(2);
    const std::string negative = R"({"analysisFrame":{"x1":-5}})";
    const std::string refused = jsoncppMessage([] { Json::Value(-5).asUInt(); });
    ASSERT_FALSE(refused.empty());
    const struct {
        const char* name;
        std::function<char*()> call;
        std::string printed;
    } cases[] = {
        {"getCustomAnalysisFrame",
         [&] { return getCustomAnalysisFrame(url.c_str(), negative.c_str(), "Chemi", nullptr, paras.c_str()); },
         "in getCustomAnalysisFrame:: url = " + url + "\n" + refused + "\nERROR in __FUNCTION__ = getCustomAnalysisFrame\n"},
        {"getUpdateBandDetection",
         [&] { return getUpdateBandDetection(url.c_str(), negative.c_str(), "Chemi", nullptr, paras.c_str()); },
         "in getUpdateBandDetection:: url = " + url + "\nERROR in __FUNCTION__ = getUpdateBandDetection\n"},
        {"getBandLaneAnalysis",
         [&] { return getBandLaneAnalysis(url.c_str(), negative.c_str(), "Chemi", nullptr, paras.c_str()); },
         "in getBandLaneAnalysis:: url = " + url + "\n" + refused + "\nERROR in __FUNCTION__ = getBandLaneAnalysis\n"},
        {"getRollingBallOnAnalysedData",
         [&] { return getRollingBallOnAnalysedData(url.c_str(), negative.c_str(), "Chemi", nullptr, paras.c_str()); },
         refused + "\nERROR in __FUNCTION__ = getRollingBallOnAnalysedData\n"},
        {"getRegionAnalysis",
         [&] {
             return getRegionAnalysis(url.c_str(), R"({"region_list":[{"x1":-5}]})", "Chemi", nullptr, paras.c_str(),
                                      nullptr);
         },
         "ERROR in __FUNCTION__ = getRegionAnalysis\n"},
        {"getTPNAnalysisData",
         [&] {
             return getTPNAnalysisData(url.c_str(), R"([{"analysisFrame":{"x1":-5}}])", "Chemi", "{}", paras.c_str());
         },
         "analysisFrame List Size: 1\n" + refused + "\nERROR in __FUNCTION__ = getTPNAnalysisData\n"},
        {"getTPNAnalysisData, unknown mode",
         [&] { return getTPNAnalysisData(url.c_str(), "[]", "Gel", "{}", paras.c_str()); },
         "getTPNAnalysisData: the mode \"Gel\" names no imaging mode\nERROR in __FUNCTION__ = getTPNAnalysisData\n"},
        {"getTPNAnalysisData, broken frame list",
         [&] { return getTPNAnalysisData(url.c_str(), "[", "Chemi", "{}", paras.c_str()); },
         exporttest::parserMessages("[") +
             "getTPNAnalysisData: the analysis frame list is not valid JSON\n"
             "ERROR in __FUNCTION__ = getTPNAnalysisData\n"},
        {"getTPNAnalysisData, broken image parameters",
         [&] { return getTPNAnalysisData(url.c_str(), "[]", "Chemi", "{}", "{"); },
         "getTPNAnalysisData: the image parameter text is not valid JSON\nERROR in __FUNCTION__ = getTPNAnalysisData\n"},
        {"getTPNAnalysisData, broken TPN request",
         [&] { return getTPNAnalysisData(url.c_str(), "[]", "Chemi", "{\"frameList\":", paras.c_str()); },
         "analysisFrame List Size: 0\n"
         "getTPNAnalysisData: the TPN request is not valid JSON\nERROR in __FUNCTION__ = getTPNAnalysisData\n"},
        {"getAutoAnalysisFrameDetection",
         [&] { return getAutoAnalysisFrameDetection(url.c_str(), "Chemi", "", R"({"ImageParas":[{"binning":"3"}]})"); },
         "in getAutoAnalysisFrameDetection:: url = " + url + "\nCalling auto analysis\nmode: Chemi\n" +
             jsoncppMessage([] { Json::Value("3").asInt(); }) +
             "\nERROR in __FUNCTION__ = getAutoAnalysisFrameDetection\n"},
    };
    for (const auto& c : cases) {
        StdoutCapture out;
        Answer a(c.call());
        EXPECT_TRUE(a.isError()) << c.name;
        EXPECT_EQ(out.text(), c.printed) << c.name;
    }
}

TEST(ImageExport, RequestWithoutASizeIsRefusedWithAClearMessage) {
    // No export attributes: dpi 0 gives no picture size.
    StdoutCapture out;
    EXPECT_EQ(convertAndExportImage("/nowhere", "[]", "{}", "Chemi", nullptr, "{}", "{}", "{}", nullptr, 1, "[]", "{}",
                                    nullptr, "Darwin"),
              -1);
    const std::string printed = out.text();
    EXPECT_NE(printed.find("ERROR! Export image size is not valid (code: -7) in the function checkExportImageSize"),
              std::string::npos)
        << printed;
    EXPECT_EQ(exporttest::lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage");
}

// ---- a request that fails after the channel files were rewritten ----

namespace {

// Image parameters for count channels, each turned by a quarter, so that a rewritten
// channel file differs from the original in its pixels and not only in its encoding.
std::string quarterTurns(int count) {
    std::string paras = exporttest::imageParas(count);
    const std::string neutral = "\"img_angle\":0,";
    for (std::size_t at; (at = paras.find(neutral)) != std::string::npos;)
        paras.replace(at, neutral.size(), "\"img_angle\":90,");
    return paras;
}

const char* const kLateLane =
    R"({"lane":{"x1":20,"y1":8,"x2":20,"y2":40,"width":10,"uid":"L1"},)"
    R"("bands":[{"x1":15,"y1":20,"x2":25,"y2":24,"channel":0,"band_s_x":1,"uid":"B1"}]})";

std::string lateFrame() {
    return std::string(R"({"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42,"uid":"F1","roiList":[)") + kLateLane +
           "]}}";
}

// The names of the files that differ between two snapshots of a folder (changed, added
// or gone), so that a failure names them instead of printing image bytes.
std::vector<std::string> differingFiles(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
    std::vector<std::string> names;
    for (const auto& file : before) {
        const auto now = after.find(file.first);
        if (now == after.end() || now->second != file.second) names.push_back(file.first);
    }
    for (const auto& file : after)
        if (before.count(file.first) == 0) names.push_back(file.first);
    return names;
}

struct LateFailure {
    const char* what;
    int channelFiles;
    int imageParas;
    // Printed only once the call has reached the channel files: the failure's own text
    // where the export prints it, else the loader's line of the adjustment.
    const char* printed;
    std::function<char*(const char* folder, const char* paras)> call;
};

std::vector<LateFailure> lateFailures() {
    static const std::string frame = lateFrame();
    static const std::string frameList = "[" + lateFrame() + "]";
    static const std::string tpn =
        R"({"frameList":[{"analysisFrameRoi":{"x1":5,"x2":58,"y1":5,"y2":42},"uid":"T","channel":0,)"
        R"("normalizeLanes":[{"uid":"N","laneRoi":{"x1":20,"x2":20,"y1":8,"y2":40},"laneVolTop":{"y1":8},)"
        R"("laneVolBottom":{"y2":40}}]}]})";
    static const std::string regions =
        R"({"region_list":[{"circle_b":false,"channel":0,"x1":2,"y1":2,"x2":12,"y2":12}]})";
    const char* const needsTwo = "This mode needs at least 2 channels";
    using P = const char*;
    return {
        {"custom frame, Chemi with one channel", 1, 1, needsTwo,
         [](P f, P p) { return getCustomAnalysisFrame(f, frame.c_str(), "Chemi", nullptr, p); }},
        {"automatic frames, Chemi with one channel", 1, 1, needsTwo,
         [](P f, P p) { return getAutoAnalysisFrameDetection(f, "Chemi", "", p); }},
        {"TPN, Chemi with one channel", 1, 1, needsTwo,
         [](P f, P p) { return getTPNAnalysisData(f, frameList.c_str(), "Chemi", tpn.c_str(), p); }},
        {"band analysis, Chemi with one channel", 1, 1, needsTwo,
         [](P f, P p) { return getBandLaneAnalysis(f, frame.c_str(), "Chemi", nullptr, p); }},
        {"band update, a parameter record more than channel files", 2, 3,
         "ImageProcessing::updateBandDetection is started.",
         [](P f, P p) { return getUpdateBandDetection(f, frame.c_str(), "Chemi", nullptr, p); }},
        {"rolling ball, Chemi with one channel", 1, 1, needsTwo,
         [](P f, P p) { return getRollingBallOnAnalysedData(f, frame.c_str(), "Chemi", nullptr, p); }},
        {"regions, Chemi with one channel", 1, 1, "Loaded Image Path is ",
         [](P f, P p) { return getRegionAnalysis(f, regions.c_str(), "Chemi", nullptr, p, nullptr); }},
    };
}

}  // namespace

TEST(LateFailures, PutEveryChannelFileBackByteForByte) {
    for (const LateFailure& c : lateFailures()) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(c.channelFiles), dir.path());
        const auto before = exporttest::snapshot(dir.path());
        const std::string paras = quarterTurns(c.imageParas);
        StdoutCapture out;
        Answer a(c.call(dir.path().c_str(), paras.c_str()));
        const std::string printed = out.text();
        EXPECT_TRUE(a.isError()) << a.text();
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(differingFiles(before, exporttest::snapshot(dir.path())), std::vector<std::string>());
    }
}

TEST(LateFailures, ASuccessKeepsTheTurnedFilesAndNoLaterFailurePutsThemBack) {
    testsupport::TempDir dir;
    const testsupport::Capture capture = exporttest::smallCapture(2);
    testsupport::writeCapture(capture, dir.path());
    const std::string paras = quarterTurns(2);
    const std::string frame = R"({"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42,"roiList":[]}})";
    auto turnedOnDisk = [&]() {
        for (std::size_t c = 0; c < capture.channels.size(); ++c) {
            cv::Mat want;
            cv::rotate(capture.channels[c], want, cv::ROTATE_90_COUNTERCLOCKWISE);
            const cv::Mat got = testsupport::readUnchanged(dir.file("ch" + std::to_string(c) + ".tif"));
            if (got.size() != want.size() || got.type() != want.type() || cv::norm(got, want, cv::NORM_INF) != 0.0)
                return false;
        }
        return true;
    };
    {
        StdoutCapture out;
        Answer a(getBandLaneAnalysis(dir.path().c_str(), frame.c_str(), "Chemi", nullptr, paras.c_str()));
        const std::string printed = out.text();
        ASSERT_TRUE(a.isResult()) << lastLine(printed);
    }
    EXPECT_TRUE(turnedOnDisk());

    // Later calls on the same folder that fail, before or after reaching its files, put
    // back only what they rewrote themselves.
    const auto turned = exporttest::snapshot(dir.path());
    testsupport::TempDir other;
    testsupport::writeCapture(exporttest::smallCapture(1), other.path());
    const std::function<char*()> failures[] = {
        [&] { return getBandLaneAnalysis(dir.path().c_str(), nullptr, "Chemi", nullptr, paras.c_str()); },
        [&] { return getBandLaneAnalysis(dir.path().c_str(), frame.c_str(), "Chemi", nullptr, "[1,2]"); },
        [&] {
            return getBandLaneAnalysis(other.path().c_str(), frame.c_str(), "Chemi", nullptr, quarterTurns(1).c_str());
        },
    };
    for (const auto& fail : failures) {
        StdoutCapture out;
        Answer a(fail());
        out.text();
        EXPECT_TRUE(a.isError()) << a.text();
    }
    EXPECT_EQ(differingFiles(turned, exporttest::snapshot(dir.path())), std::vector<std::string>());
    EXPECT_TRUE(turnedOnDisk());
}

TEST(LateFailures, ALinkedChannelFileStaysALinkAndItsTargetIsPutBack) {
    testsupport::TempDir dir;
    testsupport::TempDir store;
    testsupport::writeCapture(exporttest::smallCapture(1), store.path());
    namespace fs = std::filesystem;
    fs::create_symlink(store.file("ch0.tif"), dir.file("ch0.tif"));
    fs::permissions(store.file("ch0.tif"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto stored = exporttest::snapshot(store.path());
    const std::string paras = quarterTurns(1);
    const std::string frame = lateFrame();
    StdoutCapture out;
    Answer a(getBandLaneAnalysis(dir.path().c_str(), frame.c_str(), "Chemi", nullptr, paras.c_str()));
    const std::string printed = out.text();
    EXPECT_TRUE(a.isError()) << a.text();
    EXPECT_NE(printed.find("This mode needs at least 2 channels"), std::string::npos) << printed;
    EXPECT_TRUE(fs::is_symlink(dir.file("ch0.tif")));
    EXPECT_EQ(fs::read_symlink(dir.file("ch0.tif")), fs::path(store.file("ch0.tif")));
    EXPECT_EQ(differingFiles(stored, exporttest::snapshot(store.path())), std::vector<std::string>());
    EXPECT_EQ(fs::status(store.file("ch0.tif")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"ch0.tif"});
}

TEST(LateFailures, TheRestoreReplacesALinkPutInAFilesPlaceAndWritesNothingThroughIt) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    testsupport::TempDir outside;
    testsupport::writeCapture(exporttest::smallCapture(1), dir.path());
    fs::permissions(dir.file("ch0.tif"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string kept = testsupport::fileBytes(dir.file("ch0.tif"));
    const std::string victim = outside.file("victim.txt");
    std::ofstream(victim, std::ios::binary) << "outside";
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path())) before.insert(e.path().filename().string());
    {
        capture::CaptureFolder call;
        call.open(dir.path(), capture::Access::rewrite);
        ASSERT_FALSE(call.keepOriginals({"ch0.tif"}));
        // What stands under the name when the call fails is a link out of the folder.
        fs::remove(dir.file("ch0.tif"));
        fs::create_symlink(victim, dir.file("ch0.tif"));
        call.settle(false);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("ch0.tif"))));
    EXPECT_TRUE(testsupport::fileBytes(dir.file("ch0.tif")) == kept);
    EXPECT_EQ(fs::status(dir.file("ch0.tif")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(testsupport::fileBytes(victim), "outside");
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path())) after.insert(e.path().filename().string());
    EXPECT_EQ(after, before);  // no temporary left
}

// ---- channel files that need no turn ----

TEST(UnturnedChannelFiles, EveryAnalysisLeavesTheirBytesAndTimes) {
    namespace fs = std::filesystem;
    const testsupport::Capture capture = exporttest::smallCapture(2);
    const std::string paras = exporttest::imageParas(2);
    const std::string frame = lateFrame();
    const std::string frameList = "[" + lateFrame() + "]";
    const std::string tpn =
        R"({"frameList":[{"analysisFrameRoi":{"x1":5,"x2":58,"y1":5,"y2":42},"uid":"T","channel":1,)"
        R"("normalizeLanes":[{"uid":"N","laneRoi":{"x1":20,"x2":20,"y1":8,"y2":40},"laneVolTop":{"y1":8},)"
        R"("laneVolBottom":{"y2":40}}]}]})";
    const std::string regions = R"({"region_list":[{"circle_b":false,"channel":1,"x1":2,"y1":2,"x2":12,"y2":12}]})";
    using P = const char*;
    const struct {
        const char* what;
        std::function<char*(P)> call;
    } calls[] = {
        {"automatic", [&](P f) { return getAutoAnalysisFrameDetection(f, "Chemi", "", paras.c_str()); }},
        {"custom", [&](P f) { return getCustomAnalysisFrame(f, frame.c_str(), "Chemi", "", paras.c_str()); }},
        {"update", [&](P f) { return getUpdateBandDetection(f, frame.c_str(), "Chemi", "", paras.c_str()); }},
        {"analysis", [&](P f) { return getBandLaneAnalysis(f, frame.c_str(), "Chemi", "", paras.c_str()); }},
        {"regions", [&](P f) { return getRegionAnalysis(f, regions.c_str(), "Chemi", "", paras.c_str(), nullptr); }},
        {"TPN", [&](P f) { return getTPNAnalysisData(f, frameList.c_str(), "Chemi", tpn.c_str(), paras.c_str()); }},
        {"rolling ball", [&](P f) { return getRollingBallOnAnalysedData(f, frame.c_str(), "Chemi", "", paras.c_str()); }},
    };
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::writeCapture(capture, dir.path());
        for (const char* name : {"ch0.tif", "ch1.tif"}) fs::last_write_time(dir.file(name), old);
        const auto before = exporttest::snapshot(dir.path());
        StdoutCapture out;
        Answer a(c.call(dir.path().c_str()));
        const std::string printed = out.text();
        EXPECT_TRUE(a.isResult()) << lastLine(printed);
        EXPECT_EQ(differingFiles(before, exporttest::snapshot(dir.path())), std::vector<std::string>());
        for (const char* name : {"ch0.tif", "ch1.tif"}) EXPECT_EQ(fs::last_write_time(dir.file(name)), old) << name;
    }
}

TEST(UnturnedChannelFiles, ALateFailurePutsBackTheTurnedFileAndLeavesTheOther) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const char* name : {"ch0.tif", "ch1.tif"}) fs::last_write_time(dir.file(name), old);
    const auto before = exporttest::snapshot(dir.path());
    // Channel 1 turned, channel 0 not; a third parameter record makes the band update fail
    // after the adjustment.
    std::string paras = exporttest::imageParas(3);
    const std::string neutral = "\"img_angle\":0,";
    const std::size_t second = paras.find(neutral, paras.find(neutral) + 1);
    paras.replace(second, neutral.size(), "\"img_angle\":90,");
    const std::string frame = lateFrame();
    StdoutCapture out;
    Answer a(getUpdateBandDetection(dir.path().c_str(), frame.c_str(), "Chemi", nullptr, paras.c_str()));
    out.text();
    EXPECT_TRUE(a.isError()) << a.text();
    EXPECT_EQ(differingFiles(before, exporttest::snapshot(dir.path())), std::vector<std::string>());
    EXPECT_EQ(fs::last_write_time(dir.file("ch0.tif")), old);  // never rewritten, so never put back
}

// ---- hostile channel files and open descriptors ----

namespace {

// Every export that reads the channel files, with valid request texts for a capture of
// two channels; each answers the result text, the null result or the error text.
struct ChannelExport {
    const char* name;
    bool printsWhat;  // whether its handlers print the exception's text
    std::function<char*(const std::string& folder)> call;
};

std::vector<ChannelExport> channelExports() {
    static const std::string paras = exporttest::imageParas(2);
    static const std::string frame =
        R"({"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42,"uid":"F","roiList":[{"lane":{"x1":20,"y1":8,"x2":20,)"
        R"("y2":40,"width":10,"update_flag":true,"uid":"L"},"bands":[{"x1":15,"y1":20,"x2":25,"y2":24,"band_s_x":1}]}],)"
        R"("rollingBall":[{"channel":0,"radius":15}]}})";
    static const std::string frames = "[" + frame + "]";
    static const std::string regions =
        R"({"region_list":[{"circle_b":false,"channel":0,"x1":2,"y1":2,"x2":12,"y2":12},)"
        R"({"circle_b":true,"channel":1,"x":40,"y":30,"circle_radius":5}]})";
    return {
        {"getAutoAnalysisFrameDetection", true,
         [](const std::string& f) { return getAutoAnalysisFrameDetection(f.c_str(), "Chemi", nullptr, paras.c_str()); }},
        {"getCustomAnalysisFrame", true,
         [](const std::string& f) {
             return getCustomAnalysisFrame(f.c_str(), frame.c_str(), "Chemi", nullptr, paras.c_str());
         }},
        {"getUpdateBandDetection", false,
         [](const std::string& f) {
             return getUpdateBandDetection(f.c_str(), frame.c_str(), "Chemi", nullptr, paras.c_str());
         }},
        {"getBandLaneAnalysis", true,
         [](const std::string& f) { return getBandLaneAnalysis(f.c_str(), frame.c_str(), "Chemi", nullptr, paras.c_str()); }},
        {"getRegionAnalysis", false,
         [](const std::string& f) {
             return getRegionAnalysis(f.c_str(), regions.c_str(), "Chemi", nullptr, paras.c_str(), nullptr);
         }},
        {"getRollingBallOnAnalysedData", true,
         [](const std::string& f) {
             return getRollingBallOnAnalysedData(f.c_str(), frame.c_str(), "Chemi", nullptr, paras.c_str());
         }},
        {"getTPNAnalysisData", true,
         [](const std::string& f) {
             return getTPNAnalysisData(f.c_str(), frames.c_str(), "Chemi", R"({"frameList":[]})", paras.c_str());
         }},
    };
}

std::string regressionImage(const std::string& name) {
    return std::string(ZUVEDO_SOURCE_DIR) + "/fuzz/regressions/images/" + name;
}

}  // namespace

TEST(HostileChannelFiles, EveryExportRefusesThemAndLeavesTheFolderAsItWas) {
    // As the first channel image: a file with the DICOM signature (its decoder aborted
    // the process), a JPEG claiming 20000 x 20000 pixels (gigabytes and seconds before
    // the answer), a Radiance file with a broken header (a descriptor kept per call).
    const struct {
        const char* name;
        const char* reason;
    } files[] = {
        {"dicom-signature", "not a TIFF, PNG, JPEG or BMP file"},
        {"jpeg-huge-frame", "the JPEG header declares 20000 x 20000 pixels"},
        {"radiance-broken-header", "not a TIFF, PNG, JPEG or BMP file"},
    };
    testsupport::TempDir base;
    testsupport::writeCapture(exporttest::smallCapture(2), base.path());
    std::filesystem::remove(base.file("truth.json"));
    for (const auto& f : files) {
        testsupport::TempDir dir;
        exporttest::copyFolder(base.path(), dir.path());
        std::filesystem::copy_file(regressionImage(f.name), dir.file("ch0.tif"),
                                   std::filesystem::copy_options::overwrite_existing);
        const auto before = exporttest::snapshot(dir.path());
        for (const ChannelExport& e : channelExports()) {
            SCOPED_TRACE(std::string(f.name) + " in " + e.name);
            StdoutCapture out;
            Answer a(e.call(dir.path()));
            const std::string printed = out.text();
            EXPECT_TRUE(a.isError()) << a.text();
            EXPECT_EQ(lastLine(printed), std::string("ERROR in __FUNCTION__ = ") + e.name);
            if (e.printsWhat) {
                const std::string why =
                    "ERROR! Image Format is Not Supported: " + dir.file("ch0.tif") + ": " + f.reason;
                EXPECT_NE(printed.find(why), std::string::npos) << printed;
            }
            EXPECT_EQ(exporttest::snapshot(dir.path()), before);
        }
    }
}

TEST(Descriptors, FiftyCallsOfEveryExportLeaveNoFileOpen) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2, 96, 72, 2, 2), dir.path());
    testsupport::TempDir hostile;
    testsupport::writeCapture(exporttest::smallCapture(2, 96, 72, 2, 2), hostile.path());
    std::filesystem::copy_file(regressionImage("radiance-broken-header"), hostile.file("ch0.tif"),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string converted = dir.file("converted.png");
    auto everyExportOnce = [&] {
        for (const ChannelExport& e : channelExports()) {
            Answer valid(e.call(dir.path()));
            Answer refused(e.call(hostile.path()));
        }
        vitToTiff(dir.file("ch1.tif").c_str(), converted.c_str());
        vitToTiff(hostile.file("ch0.tif").c_str(), converted.c_str());
    };
    StdoutCapture out;
    everyExportOnce();  // libraries open what they keep on first use
    const int before = testsupport::openDescriptorCount();
    for (int k = 0; k < 50; ++k) everyExportOnce();
    const int after = testsupport::openDescriptorCount();
    out.text();
    EXPECT_EQ(after, before);
}

// ---- capture folders that others share ----

namespace {

// A child still running after its seconds is stopped by SIGALRM, so that a call that
// would wait for ever fails the test instead of hanging it.
using testsupport::inChild;

// A lock (flock) that another process holds on a folder for as long as the guard lives.
class ForeignLock {
public:
    ForeignLock(const std::string& folder, int operation) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        std::fflush(stdout);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            const char held = fd >= 0 && ::flock(fd, operation) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            char byte;
            (void)!::read(release[0], &byte, 1);  // until the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = 'n';
        held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~ForeignLock() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

const char* const kPlainExportAttributes =
    R"({"exportAttribute":{"exportLayers":true,"format":1,"channelSelection":1,"dpi":100,"width":4,"height":3,)"
    R"("exportAnnotation":false,"exportMarkers":false}})";

int exportPictures(const std::string& folder) {
    static const std::string paras = exporttest::imageParas(2);
    return convertAndExportImage(folder.c_str(), "[]", R"({"region_list":[]})", "Chemi", nullptr,
                                 kPlainExportAttributes, paras.c_str(), R"({"overlayList":[0,1]})", nullptr, 0, "[]",
                                 R"({"mwMarkerFrame":[]})", nullptr, "Linux");
}

// The frame of a capture of lateFrame()'s size without lanes: an analysis of two Chemi
// channels with it succeeds.
const char* const kEmptyFrame = R"({"analysisFrame":{"x1":5,"y1":5,"x2":58,"y2":42,"roiList":[]}})";

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

}  // namespace

// A channel linked into the capture from elsewhere is read through the link; a call that
// rewrites it puts a file of its own under the channel's name and never writes the file
// the link points to, and a call that fails puts the link back.
TEST(SharedCaptures, ALinkedChannelIsReplacedOnSuccessAndComesBackOnFailure) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        int channels;
        bool turn;       // a quarter turn asked for every channel
        bool pngTarget;  // the linked file is a 16-bit PNG, which the analysis rewrites as TIFF
        bool succeeds;
    } cases[] = {
        {"turned, the call succeeds", 2, true, false, true},
        {"nothing asked of a PNG, the call succeeds", 2, false, true, true},
        {"turned, the call fails after the rewrite", 1, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir, elsewhere;
        const testsupport::Capture capture = exporttest::smallCapture(c.channels);
        testsupport::writeCapture(capture, dir.path());
        const std::string outside = elsewhere.file(c.pngTarget ? "figure.png" : "raw.tif");
        if (c.pngTarget)
            ASSERT_TRUE(cv::imwrite(outside, capture.channels[0]));
        else
            fs::rename(dir.file("ch0.tif"), outside);
        fs::remove(dir.file("ch0.tif"));
        fs::create_symlink(outside, dir.file("ch0.tif"));
        const std::string outsideBytes = testsupport::fileBytes(outside);
        const std::vector<std::string> names = namesIn(dir.path());

        const std::string paras = c.turn ? quarterTurns(c.channels) : exporttest::imageParas(c.channels);
        StdoutCapture out;
        Answer a(getBandLaneAnalysis(dir.path().c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
        const std::string printed = out.text();
        EXPECT_EQ(a.isResult(), c.succeeds) << lastLine(printed);

        EXPECT_EQ(testsupport::fileBytes(outside), outsideBytes);
        EXPECT_EQ(namesIn(dir.path()), names);  // no backup or temporary stays
        if (c.succeeds) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("ch0.tif"))));
            // The channel's own pixels, now in a file of the capture.
            if (!c.turn) {
                EXPECT_TRUE(samePixels(testsupport::readUnchanged(dir.file("ch0.tif")), capture.channels[0]));
            }
        } else {
            ASSERT_TRUE(fs::is_symlink(dir.file("ch0.tif")));
            EXPECT_EQ(fs::read_symlink(dir.file("ch0.tif")), fs::path(outside));
        }
    }
}

// Another user swaps the capture folder for a link to another folder, again and again,
// while analyses that rewrite channel files run: no call ever reaches the other folder.
TEST(SharedCaptures, ACaptureFolderSwappedForALinkNeverRedirectsACall) {
    namespace fs = std::filesystem;
    testsupport::TempDir root;
    const std::string capture = root.file("capture"), real = root.file("real"), link = root.file("link");
    const std::string other = root.file("other");
    fs::create_directory(capture);
    fs::create_directory(other);
    testsupport::writeCapture(exporttest::smallCapture(2), capture);
    testsupport::writeCapture(exporttest::smallCapture(2), other);
    fs::create_directory_symlink(other, link);
    const auto untouched = exporttest::snapshot(other);
    const std::vector<std::string> otherNames = namesIn(other);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Most of the time the name is the link, so that a call that resolves the name again
        // during its run is all but sure to meet it.
        while (!stop) {
            if (::rename(capture.c_str(), real.c_str()) != 0) break;
            (void)::rename(link.c_str(), capture.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
            (void)::rename(capture.c_str(), link.c_str());
            (void)::rename(real.c_str(), capture.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const std::string paras = quarterTurns(2);
    for (int round = 0; round < 30; ++round) {
        StdoutCapture out;
        Answer a(getBandLaneAnalysis(capture.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
        (void)exportPictures(capture);
        out.text();
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(differingFiles(untouched, exporttest::snapshot(other)), std::vector<std::string>());
    // Nothing was made there either, not even an empty "output": the export makes it in the
    // folder it opened.
    EXPECT_EQ(namesIn(other), otherNames);
}

// Two analyses of one capture at once, in two processes, leave what the same two calls
// leave one after the other: both succeeding, each channel turned twice; both failing
// after their rewrite, the capture as it was.
TEST(SharedCaptures, TwoAnalysesAtOnceGiveWhatTheyGiveOneAfterTheOther) {
    const struct {
        const char* what;
        int channels;
        bool succeed;
    } cases[] = {
        {"both succeed", 2, true},
        {"both fail after their rewrite", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string paras = quarterTurns(c.channels);
        const auto call = [&](const std::string& folder) {
            testsupport::QuietStdout quiet;
            Answer a(getBandLaneAnalysis(folder.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
            return c.succeed ? a.isResult() : a.isError();
        };
        testsupport::TempDir sequential;
        testsupport::writeCapture(exporttest::smallCapture(c.channels), sequential.path());
        const auto given = exporttest::snapshot(sequential.path());
        ASSERT_TRUE(call(sequential.path()));
        ASSERT_TRUE(call(sequential.path()));

        for (int round = 0; round < 3; ++round) {
            testsupport::TempDir dir;
            testsupport::writeCapture(exporttest::smallCapture(c.channels), dir.path());
            ASSERT_EQ(exporttest::snapshot(dir.path()), given);
            int go[2];
            ASSERT_EQ(::pipe(go), 0);
            std::vector<pid_t> children;
            std::fflush(stdout);
            for (int k = 0; k < 2; ++k) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    ::close(go[1]);
                    char byte;
                    (void)!::read(go[0], &byte, 1);  // both start when the test closes the pipe
                    ::alarm(120);
                    ::_exit(call(dir.path()) ? 0 : 1);
                }
                children.push_back(pid);
            }
            ::close(go[0]);
            ::close(go[1]);
            for (const pid_t pid : children) {
                int status = 0;
                ::waitpid(pid, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
            }
            EXPECT_EQ(namesIn(dir.path()), namesIn(sequential.path())) << "round " << round;
            for (int ch = 0; ch < c.channels; ++ch) {
                const std::string name = "/ch" + std::to_string(ch) + ".tif";
                EXPECT_TRUE(samePixels(testsupport::readUnchanged(dir.path() + name),
                                       testsupport::readUnchanged(sequential.path() + name)))
                    << name << " round " << round;
            }
            if (!c.succeed) {
                EXPECT_EQ(exporttest::snapshot(dir.path()), given) << "round " << round;
            }
        }
    }
}

// A lock that another process holds on the folder, even a shared one of a user who may
// only read it, makes a call that must wait for it fail within the wait limit with its
// failure value and a message that says why, and nothing changes. A shared lock does not
// stop the picture export, which only reads the channels.
TEST(SharedCaptures, ALockHeldByAnotherProcessFailsTheCallWithinTheLimit) {
    namespace fs = std::filesystem;
    const char* const locked = "capture folder is locked by another process";
    const struct {
        const char* what;
        int operation;
        int call;  // 0 analysis, 1 picture export, 2 vitToTiff into the folder
        bool fails;
        const char* message;
        bool onOutput = false;  // the lock is on the capture's "output" folder
    } cases[] = {
        {"analysis, exclusive lock", LOCK_EX, 0, true, locked},
        {"analysis, shared lock", LOCK_SH, 0, true, locked},
        {"picture export, exclusive lock", LOCK_EX, 1, true, locked},
        {"picture export, shared lock", LOCK_SH, 1, false, ""},
        {"picture export, shared lock on the output folder", LOCK_SH, 1, true,
         "output/ch0.png: the folder is locked by another process", true},
        {"vitToTiff, shared lock on the destination's folder", LOCK_SH, 2, true,
         "the folder is locked by another process"},
    };
    testsupport::TempDir sources;
    testsupport::writeCapture(exporttest::smallCapture(1), sources.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
        if (c.onOutput) fs::create_directory(dir.file("output"));
        const auto before = exporttest::snapshot(dir.path());
        const std::vector<std::string> names = namesIn(dir.path());
        ForeignLock lock(c.onOutput ? dir.file("output") : dir.path(), c.operation);
        ASSERT_TRUE(lock.held());
        const int code = inChild(
            [&] {
                atomicfile::setLockWaitLimit(std::chrono::milliseconds(300));
                StdoutCapture out;
                bool failed = false;
                if (c.call == 0) {
                    const std::string paras = quarterTurns(2);
                    Answer a(getBandLaneAnalysis(dir.path().c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
                    failed = a.isError();
                } else if (c.call == 1) {
                    failed = exportPictures(dir.path()) == -1;
                } else {
                    const std::string to = dir.file("converted.tif");
                    failed = vitToTiff(sources.file("ch0.tif").c_str(), to.c_str()) == -1;
                }
                const std::string printed = out.text();
                if (failed != c.fails) return 1;
                if (c.fails && printed.find(c.message) == std::string::npos) return 2;
                return 0;
            },
            60);
        EXPECT_EQ(code, 0) << "1: wrong answer, 2: no message, -1: still waiting after 60 s";
        EXPECT_EQ(exporttest::snapshot(dir.path()), before);
        if (c.fails) {
            EXPECT_EQ(namesIn(dir.path()), names);  // no output folder, no temporary
        }
    }
}

// The same with the wait limit the library ships with: the call answers once it has passed.
TEST(SharedCaptures, TheShippedWaitLimitEndsTheWait) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const auto before = exporttest::snapshot(dir.path());
    ForeignLock lock(dir.path(), LOCK_EX);
    ASSERT_TRUE(lock.held());
    const unsigned seconds =
        static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(atomicfile::kLockWaitLimit).count()) + 20;
    const int code = inChild(
        [&] {
            StdoutCapture out;
            const std::string paras = quarterTurns(2);
            Answer a(getBandLaneAnalysis(dir.path().c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
            return a.isError() && out.text().find("capture folder is locked by another process") != std::string::npos
                       ? 0
                       : 1;
        },
        seconds);
    EXPECT_EQ(code, 0) << "1: wrong answer or message, -1: still waiting well after the limit";
    EXPECT_EQ(exporttest::snapshot(dir.path()), before);
}

// However many locks one call waits for (its capture, the hold on "output", the commit
// into it), it waits at most one limit in all: a picture export with "output" held by
// another process answers -1 after one limit, not after one per lock. The library counts
// what each call waited (atomicfile::lastCallLockWait).
TEST(SharedCaptures, OneCallWaitsAtMostOneLimitForAllItsLocks) {
    namespace fs = std::filesystem;
    const auto limit = std::chrono::milliseconds(300);
    const auto old = atomicfile::lockWaitLimit();
    atomicfile::setLockWaitLimit(limit);
    testsupport::OnScopeExit restore([&] { atomicfile::setLockWaitLimit(old); });
    const char* const outputLocked = "output/ch0.png: the folder is locked by another process";
    const struct {
        const char* what;
        int operation;
        bool onOutput;
        const char* message;
    } cases[] = {
        {"exclusive lock on the output folder", LOCK_EX, true, outputLocked},
        {"shared lock on the output folder", LOCK_SH, true, outputLocked},
        {"exclusive lock on the capture", LOCK_EX, false, "capture folder is locked by another process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
        fs::create_directory(dir.file("output"));
        const auto before = exporttest::snapshot(dir.path());
        const std::vector<std::string> names = namesIn(dir.path());
        ForeignLock lock(c.onOutput ? dir.file("output") : dir.path(), c.operation);
        ASSERT_TRUE(lock.held());
        StdoutCapture out;
        EXPECT_EQ(exportPictures(dir.path()), -1);
        const std::string printed = out.text();
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_EQ(lastLine(printed), "ERROR in __FUNCTION__ = convertAndExportImage");
        const auto waited = atomicfile::lastCallLockWait();
        EXPECT_GE(waited, limit);
        EXPECT_LT(waited, 2 * limit) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                                     << " ms waited";
        EXPECT_EQ(exporttest::snapshot(dir.path()), before);
        EXPECT_EQ(namesIn(dir.path()), names);
        EXPECT_EQ(namesIn(dir.file("output")), std::vector<std::string>());
    }
}

// Staged files (".<24 hex>.partial") that killed calls left in the capture folder itself
// go with a later write into the folder once they are an hour old, as from "output": an
// analysis that rewrites the channels, a picture export. A younger one, which a live
// writer may still be writing, and names of any other form stay.
TEST(SharedCaptures, AWriteIntoTheCaptureRemovesTheStagedFilesLeftForAnHour) {
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    const struct {
        const char* name;
        seconds age;
        bool removed;
    } files[] = {
        {".0123456789abcdef01234567.partial", hours(2), true},
        {".ffffffffffffffffffffffff.partial", hours(24 * 30), true},
        {".aaaaaaaaaaaaaaaaaaaaaaaa.partial", minutes(59), false},
        {".bbbbbbbbbbbbbbbbbbbbbbbb.partial", seconds(0), false},
        {".0123456789abcdef0123456.partial", hours(2), false},  // 23 digits
        {".0123456789ABCDEF01234567.partial", hours(2), false},
        {"notes.partial", hours(2), false},
    };
    const struct {
        const char* what;
        bool analysis;
    } calls[] = {
        {"an analysis that turns the channels", true},
        {"a picture export", false},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
        for (const auto& f : files) {
            const std::string path = dir.file(f.name);
            std::ofstream(path, std::ios::binary) << "a channel's worth of staged bytes";
            struct timespec times[2] {};
            ::clock_gettime(CLOCK_REALTIME, &times[0]);
            times[0].tv_sec -= f.age.count();
            times[1] = times[0];
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
        }
        StdoutCapture out;
        bool succeeded = false;
        if (call.analysis) {
            const std::string paras = quarterTurns(2);
            Answer a(getBandLaneAnalysis(dir.path().c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
            succeeded = a.isResult();
        } else {
            succeeded = exportPictures(dir.path()) == 0;
        }
        const std::string printed = out.text();
        EXPECT_TRUE(succeeded) << lastLine(printed);
        for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(dir.file(f.name)), !f.removed) << f.name;
    }
}

// A pipe swapped in for a channel file again and again while every export runs: every
// call answers (a pipe without a writer would make a plain open wait for ever), and the
// channel files stay as they were.
TEST(SharedCaptures, APipeSwappedInForAChannelStopsNoCall) {
    namespace fs = std::filesystem;
    testsupport::TempDir root;
    const std::string dir = root.file("capture");
    fs::create_directory(dir);
    testsupport::writeCapture(exporttest::smallCapture(2), dir);
    const auto before = exporttest::snapshot(dir);
    const std::string regular = root.file("ch0.regular"), pipe = root.file("ch0.pipe");
    fs::copy_file(dir + "/ch0.tif", regular);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string swapName = dir + "/.swap";
    const int code = inChild(
        [&] {
            std::atomic<bool> stop{false};
            std::thread swapper([&] {
                while (!stop) {
                    for (const std::string* what : {&pipe, &regular}) {
                        if (::link(what->c_str(), swapName.c_str()) == 0)
                            (void)::rename(swapName.c_str(), (dir + "/ch0.tif").c_str());
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                }
                ::unlink(swapName.c_str());
                (void)::link(regular.c_str(), swapName.c_str());
                (void)::rename(swapName.c_str(), (dir + "/ch0.tif").c_str());
                ::unlink(swapName.c_str());  // left when ch0.tif was that file already
            });
            {
                testsupport::QuietStdout quiet;
                for (int round = 0; round < 8; ++round) {
                    for (const ChannelExport& e : channelExports()) Answer a(e.call(dir));
                    for (int k = 0; k < 4; ++k) (void)exportPictures(dir);
                }
            }
            stop = true;
            swapper.join();
            return 0;
        },
        90);
    EXPECT_EQ(code, 0) << "-1: a call still waiting after 90 s";
    fs::remove_all(dir + "/output");
    EXPECT_EQ(differingFiles(before, exporttest::snapshot(dir)), std::vector<std::string>());
}

// A disk that fills after the rewrite: the call that fails then puts the channel files
// back all the same, since putting a file back writes no byte.
TEST(SharedCaptures, AFullDiskAfterTheRewriteStillPutsTheChannelsBack) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const auto before = exporttest::snapshot(dir.path());
    const int code = inChild(
        [&] {
            testsupport::QuietStdout quiet;
            const int answer = zuvedo_exports::guardedCall("fullDisk", true, -1, [&]() -> int {
                const auto request = zuvedo_exports::captureRequest(dir.path().c_str(), "Chemi");
                std::vector<qxalgo::BandLaneDetection::ImagePara> paras(2);
                for (auto& p : paras) p.img_angle = 90;
                rotateFlipImages(request.folder, paras);
                // From here on no file of this process may grow by a byte.
                std::signal(SIGXFSZ, SIG_IGN);
                const struct rlimit none = {0, 0};
                if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 5;
                throw std::runtime_error("the disk is full");
            });
            return answer == -1 ? 0 : 1;
        },
        60);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(differingFiles(before, exporttest::snapshot(dir.path())), std::vector<std::string>());
}

// An analysis killed after its rewrite leaves no answer; the next analysis of the folder
// first puts back what the killed one rewrote, says so, and runs on the capture as it was.
TEST(SharedCaptures, AKilledAnalysisIsUndoneByTheNextCall) {
    testsupport::TempDir dir;
    testsupport::writeCapture(exporttest::smallCapture(2), dir.path());
    const auto before = exporttest::snapshot(dir.path());
    const int code = inChild(
        [&] {
            testsupport::QuietStdout quiet;
            zuvedo_exports::guardedCall("killed", true, -1, [&]() -> int {
                const auto request = zuvedo_exports::captureRequest(dir.path().c_str(), "Chemi");
                std::vector<qxalgo::BandLaneDetection::ImagePara> paras(2);
                for (auto& p : paras) p.img_angle = 90;
                rotateFlipImages(request.folder, paras);
                ::raise(SIGKILL);
                return 0;
            });
            return 3;
        },
        60);
    ASSERT_EQ(code, -1);
    // The kill came after the rewrite.
    ASSERT_NE(testsupport::fileBytes(dir.file("ch0.tif")), before.at("ch0.tif"));

    const std::string paras = exporttest::imageParas(2);  // nothing to turn
    StdoutCapture out;
    Answer a(getBandLaneAnalysis(dir.path().c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
    const std::string printed = out.text();
    EXPECT_TRUE(a.isResult()) << lastLine(printed);
    EXPECT_EQ(countOf(printed, "put back as it was before an analysis that did not end"), 2u) << printed;
    EXPECT_NE(printed.find("Capture folder " + dir.path() + ": ch0.tif put back"), std::string::npos) << printed;
    EXPECT_EQ(differingFiles(before, exporttest::snapshot(dir.path())), std::vector<std::string>());
}

// ---- what an analysis that did not end leaves, and who may settle it ----

namespace {

// An analysis that turns every channel of the capture by a quarter, in a child process that
// kills itself (SIGKILL) at the named step of its rewrite; with a uid other than 0, as that
// user (only root may). True when it died there.
bool analysisKilledAt(const std::string& folder, int channels, const char* step, uid_t uid = 0, gid_t gid = 0) {
    return testsupport::killedAtStep(
        step,
        [&] {
            testsupport::QuietStdout quiet;
            const std::string paras = quarterTurns(channels);
            Answer a(getBandLaneAnalysis(folder.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
        },
        uid, gid);
}

// inChild as another user (no other group): root only.
template <class Body>
int inChildAs(uid_t uid, gid_t gid, Body body) {
    return inChild(body, 60, uid, gid);
}

// Users of a shared drive: the owner of a capture and a colleague, both of one group.
constexpr gid_t kLab = 47100;
constexpr uid_t kOwner = 47101, kColleague = 47102;

// Hands a capture folder (and the folders above, made by the test) to a user of the lab.
void handOver(const std::string& root, const std::string& folder, uid_t owner, mode_t mode, mode_t files) {
    ::chmod(root.c_str(), 0755);
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)!::chown(e.path().c_str(), owner, kLab);
        ::chmod(e.path().c_str(), files);
    }
    (void)!::chown(folder.c_str(), owner, kLab);
    ::chmod(folder.c_str(), mode);
}

// The capture of another acquisition: the same plan's channels upside down.
testsupport::Capture newAcquisition(int channels) {
    testsupport::Capture capture = exporttest::smallCapture(channels);
    for (cv::Mat& channel : capture.channels) cv::flip(channel, channel, 0);
    return capture;
}

// Whether the channel files hold the given pictures, pixel for pixel.
bool holds(const std::string& folder, const std::vector<cv::Mat>& channels) {
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (!samePixels(testsupport::readUnchanged(folder + "/ch" + std::to_string(c) + ".tif"), channels[c]))
            return false;
    return true;
}

// The names of a folder but the staged files a killed call left (they go an hour later).
std::vector<std::string> namesButStaged(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& name : namesIn(dir))
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".partial") != 0) names.push_back(name);
    return names;
}

const char* const kPutBack = " put back as it was before an analysis that did not end";
const char* const kKept = " kept as it is: it changed after an analysis that did not end, whose backup of it is removed";

// A tmpfs mounted on a temporary folder for as long as the guard lives, so that a test may
// turn a real file system read-only; not mounted where the machine does not let the test.
class TmpfsMount {
public:
    TmpfsMount() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=32m,mode=0755") == 0; }
    ~TmpfsMount() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }
    bool readOnly(bool on) const {
        return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
    }

private:
    testsupport::TempDir dir_;
    bool mounted_ = false;
};

const TmpfsMount* remountAtCommit = nullptr;

}  // namespace

// An analysis killed with its rewrite half done, then a new acquisition into the same
// folder: the next analysis keeps every channel changed since (written in place, replaced,
// converted anew) and removes its stale backup, one line each, and puts back only a
// channel still as the killed call left it.
TEST(SharedCaptures, ANewAcquisitionAfterAKilledAnalysisIsKept) {
    namespace fs = std::filesystem;
    const testsupport::Capture given = exporttest::smallCapture(2), again = newAcquisition(2);
    testsupport::TempDir elsewhere;
    for (int c = 0; c < 2; ++c) {
        testsupport::writeTiff(elsewhere.file("ch" + std::to_string(c) + ".tif"), again.channels[c]);
        ASSERT_TRUE(cv::imwrite(elsewhere.file("ch" + std::to_string(c) + ".png"), again.channels[c]));
    }
    const auto inPlace = [&](const std::string& dir, int c) {
        const std::string name = "/ch" + std::to_string(c) + ".tif";
        struct stat before {}, after {};
        ::lstat((dir + name).c_str(), &before);
        std::ofstream(dir + name, std::ios::binary | std::ios::trunc) << testsupport::fileBytes(elsewhere.path() + name);
        ::lstat((dir + name).c_str(), &after);
        return before.st_ino == after.st_ino;  // as a camera program saves
    };
    const auto replaced = [&](const std::string& dir, int c) {
        const std::string name = "/ch" + std::to_string(c) + ".tif";
        fs::copy_file(elsewhere.path() + name, dir + "/new.tif");
        fs::rename(dir + "/new.tif", dir + name);
        return true;
    };
    const auto converted = [&](const std::string& dir, int c) {
        const std::string from = elsewhere.file("ch" + std::to_string(c) + ".png");
        const std::string to = dir + "/ch" + std::to_string(c) + ".tif";
        testsupport::QuietStdout quiet;
        return vitToTiff(from.c_str(), to.c_str()) == 1;
    };
    const auto none = [](const std::string&, int) { return true; };
    using Change = std::function<bool(const std::string&, int)>;
    const struct {
        const char* what;
        const char* killedAt;
        Change ch0, ch1;
        bool ch0New, ch1New;
    } cases[] = {
        {"killed before its commit, nothing changed since", "originals kept", none, none, false, false},
        {"killed after its commit, nothing changed since", "rewrite committed", none, none, false, false},
        {"both acquired again in place", "rewrite committed", inPlace, inPlace, true, true},
        {"both replaced by new files", "rewrite committed", replaced, replaced, true, true},
        {"both converted anew with vitToTiff", "rewrite committed", converted, converted, true, true},
        {"only ch1 acquired again", "rewrite committed", none, replaced, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::writeCapture(given, dir.path());
        const std::vector<std::string> names = namesIn(dir.path());
        ASSERT_TRUE(analysisKilledAt(dir.path(), 2, c.killedAt));
        ASSERT_TRUE(c.ch0(dir.path(), 0));
        ASSERT_TRUE(c.ch1(dir.path(), 1));

        const std::string paras = exporttest::imageParas(2);  // nothing to turn
        StdoutCapture out;
        Answer a(getBandLaneAnalysis(dir.path().c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
        const std::string printed = out.text();
        EXPECT_TRUE(a.isResult()) << lastLine(printed);
        const bool committed = std::strcmp(c.killedAt, "rewrite committed") == 0;
        const bool newOnes[] = {c.ch0New, c.ch1New};
        for (int ch = 0; ch < 2; ++ch) {
            const std::string prefix = "Capture folder " + dir.path() + ": ch" + std::to_string(ch) + ".tif";
            EXPECT_EQ(countOf(printed, prefix + kKept), newOnes[ch] ? 1u : 0u) << printed;
            EXPECT_EQ(countOf(printed, prefix + kPutBack), committed && !newOnes[ch] ? 1u : 0u) << printed;
            const cv::Mat want = newOnes[ch] ? again.channels[ch] : given.channels[ch];
            EXPECT_TRUE(samePixels(testsupport::readUnchanged(dir.file("ch" + std::to_string(ch) + ".tif")), want))
                << "ch" << ch;
        }
        EXPECT_EQ(namesButStaged(dir.path()), names);  // no backup or record stays
    }
}

// A colleague's analysis in the owner's shared folder does what the folder lets him do:
// in a sticky drop folder (3775) it fails before any backup, with a message that says why,
// and leaves nothing that could later replace a newer file of hers; in a group-writable
// folder where her files refuse his hard links, the originals move aside, and when his call
// is killed before its commit her next analysis brings them back.
TEST(SharedCaptures, AColleaguesAnalysisInASharedFolderKeepsToWhatTheFolderLetsHimDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users of a shared folder";
    const testsupport::Capture given = exporttest::smallCapture(2), again = newAcquisition(2);
    const struct {
        const char* what;
        mode_t folder, files;
        bool killedBeforeCommit;  // else his call runs to its answer
    } cases[] = {
        {"sticky drop folder, group-writable channels", 03775, 0664, false},
        {"sticky drop folder, channels only she may write", 03775, 0644, false},
        {"group-writable folder, links refused, killed before the commit", 02775, 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir root;
        const std::string dir = root.file("drop");
        testsupport::writeCapture(given, dir);
        handOver(root.path(), dir, kOwner, c.folder, c.files);
        const auto before = exporttest::snapshot(dir);
        const std::vector<std::string> names = namesIn(dir);
        if (c.killedBeforeCommit) {
            ASSERT_TRUE(analysisKilledAt(dir, 2, "originals kept", kColleague, kLab));
            EXPECT_FALSE(std::filesystem::exists(dir + "/ch0.tif"));  // moved aside, not linked
        } else {
            const int code = inChildAs(kColleague, kLab, [&] {
                StdoutCapture out;
                const std::string paras = quarterTurns(2);
                Answer a(getBandLaneAnalysis(dir.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
                const std::string printed = out.text();
                if (!a.isError()) return 1;
                const std::string why = "ERROR! Adjusted Image File Not Written: " + dir +
                                        "/ch0.tif: the capture folder is sticky: only the file's owner or the "
                                        "folder's may replace it";
                return printed.find(why) != std::string::npos ? 0 : 2;
            });
            EXPECT_EQ(code, 0) << "1: answered, 2: no message";
            EXPECT_EQ(namesIn(dir), names);
            EXPECT_EQ(exporttest::snapshot(dir), before);
        }
        // She acquires ch0 again and analyses: her new file stays, the rest is as she left it.
        const int code = inChildAs(kOwner, kLab, [&] {
            testsupport::writeTiff(dir + "/new.tif", again.channels[0]);
            if (c.killedBeforeCommit) {
                // His call left the original aside: it comes back first.
                StdoutCapture out;
                const std::string paras = exporttest::imageParas(2);
                Answer a(getBandLaneAnalysis(dir.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
                const std::string printed = out.text();
                if (!a.isResult() || countOf(printed, kPutBack) != 2) return 3;
            }
            if (::rename((dir + "/new.tif").c_str(), (dir + "/ch0.tif").c_str()) != 0) return 4;
            testsupport::QuietStdout quiet;
            const std::string paras = exporttest::imageParas(2);
            Answer a(getBandLaneAnalysis(dir.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
            return a.isResult() ? 0 : 5;
        });
        EXPECT_EQ(code, 0) << "3: his originals not put back, 4: no new file, 5: her analysis failed";
        EXPECT_TRUE(holds(dir, {again.channels[0], given.channels[1]}));
        EXPECT_EQ(namesButStaged(dir), names);
    }
}

// A call that answered success leaves nothing a later call undoes: when the file system
// turns read-only just after the commit, the backups cannot be removed, and the call
// answers its failure value with a message; once writable again, the next analysis puts
// the originals back, as for any call that did not end.
TEST(SharedCaptures, ASuccessIsNeverUndoneByALaterCall) {
    const TmpfsMount mount;
    if (!mount.mounted()) GTEST_SKIP() << "needs to mount a tmpfs (root) to turn a file system read-only";
    const testsupport::Capture given = exporttest::smallCapture(2);
    const std::string dir = mount.path() + "/capture";
    testsupport::writeCapture(given, dir);
    const std::vector<std::string> names = namesIn(dir);
    const int code = inChild(
        [&] {
            remountAtCommit = &mount;
            capture::setStepHook([](const char* step) {
                if (std::strcmp(step, "rewrite committed") == 0) (void)remountAtCommit->readOnly(true);
            });
            StdoutCapture out;
            const std::string paras = quarterTurns(2);
            Answer a(getBandLaneAnalysis(dir.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
            const std::string printed = out.text();
            if (!a.isError()) return 1;
            if (printed.find("capture folder " + dir + ": the rewrite of the channel files could not be settled "
                             "(Read-only file system): the next analysis puts back the originals") == std::string::npos)
                return 2;
            return lastLine(printed) == "ERROR in __FUNCTION__ = getBandLaneAnalysis" ? 0 : 3;
        },
        60);
    EXPECT_EQ(code, 0) << "1: answered success, 2: no message, 3: no failure line";
    ASSERT_TRUE(mount.readOnly(false));
    const std::string paras = exporttest::imageParas(2);
    StdoutCapture out;
    Answer a(getBandLaneAnalysis(dir.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
    const std::string printed = out.text();
    EXPECT_TRUE(a.isResult()) << lastLine(printed);
    EXPECT_EQ(countOf(printed, kPutBack), 2u) << printed;
    EXPECT_TRUE(holds(dir, given.channels));
    EXPECT_EQ(namesIn(dir), names);
}

// After a killed analysis, a call that may not put the originals back (a user who may only
// read the folder, the picture export under its shared lock, a read-only file system)
// answers its failure value with a message naming the unfinished analysis and what puts it
// back, and changes nothing; the next analysis by one who may write the folder settles it.
TEST(SharedCaptures, ACallThatMayNotPutBackAnUnfinishedRewriteFailsAndChangesNothing) {
    const testsupport::Capture given = exporttest::smallCapture(2);
    const struct {
        const char* what;
        bool reader;        // as a user who may only read the folder (root only)
        bool readOnlyFs;    // on a tmpfs turned read-only (mount needed)
        int call;           // 0 band analysis, 1 band update (which prints no exception text), 2 picture export
        const char* failureLine;
    } cases[] = {
        {"band analysis by a user who may only read", true, false, 0, "ERROR in __FUNCTION__ = getBandLaneAnalysis"},
        {"band update by a user who may only read", true, false, 1, "ERROR in __FUNCTION__ = getUpdateBandDetection"},
        {"picture export", false, false, 2, "ERROR in __FUNCTION__ = convertAndExportImage"},
        {"band analysis on a read-only file system", false, true, 0, "ERROR in __FUNCTION__ = getBandLaneAnalysis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reader && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.what << ": needs root to act as another user\n";
            continue;
        }
        const TmpfsMount mount;
        if (c.readOnlyFs && !mount.mounted()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": needs to mount a tmpfs (root)\n";
            continue;
        }
        testsupport::TempDir root;
        const std::string dir = (c.readOnlyFs ? mount.path() : root.path()) + "/capture";
        testsupport::writeCapture(given, dir);
        handOver(c.readOnlyFs ? mount.path() : root.path(), dir, 0, 0755, 0644);
        ASSERT_TRUE(analysisKilledAt(dir, 2, "rewrite committed"));
        if (c.readOnlyFs) {
            ASSERT_TRUE(mount.readOnly(true));
        }
        const auto left = exporttest::snapshot(dir);
        const std::vector<std::string> names = namesIn(dir);
        const auto call = [&] {
            StdoutCapture out;
            bool failed = false;
            const std::string paras = exporttest::imageParas(2);
            if (c.call == 0) {
                failed = Answer(getBandLaneAnalysis(dir.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str())).isError();
            } else if (c.call == 1) {
                failed = Answer(getUpdateBandDetection(dir.c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str())).isError();
            } else {
                failed = exportPictures(dir) == -1;
            }
            const std::string printed = out.text();
            const std::string why = "capture folder " + dir +
                                    " holds ch0.tif, ch1.tif as an analysis that did not end left them: the next "
                                    "analysis by a user who may write the folder puts back the originals\n";
            if (!failed) return 1;
            if (printed != why + c.failureLine + "\n") return 2;
            return 0;
        };
        const int code = c.reader ? inChildAs(kColleague, kLab, call) : inChild(call, 60);
        EXPECT_EQ(code, 0) << "1: answered on the unfinished rewrite, 2: not exactly the message and the failure line";
        EXPECT_EQ(namesIn(dir), names);
        EXPECT_EQ(exporttest::snapshot(dir), left);

        if (c.readOnlyFs) {
            ASSERT_TRUE(mount.readOnly(false));
        }
        StdoutCapture out;
        Answer a(getBandLaneAnalysis(dir.c_str(), kEmptyFrame, "Chemi", nullptr, exporttest::imageParas(2).c_str()));
        const std::string printed = out.text();
        EXPECT_TRUE(a.isResult()) << lastLine(printed);
        EXPECT_EQ(countOf(printed, kPutBack), 2u) << printed;
        EXPECT_TRUE(holds(dir, given.channels));
    }
}

// A decoded-image scope made outside any call (as tools and tests make them) does not take
// the place of the capture of a call made within it: each call settles its own backups
// when it ends, and the next call may work in another folder.
TEST(SharedCaptures, CallsInsideAnImageScopeOutsideAnyCallSettleTheirOwnCapture) {
    qxalgo::ChannelImageScope scope;
    for (int k = 0; k < 2; ++k) {
        testsupport::TempDir dir;
        testsupport::writeCapture(exporttest::smallCapture(1), dir.path());
        const auto before = exporttest::snapshot(dir.path());
        const std::string paras = quarterTurns(1);
        StdoutCapture out;
        Answer a(getBandLaneAnalysis(dir.path().c_str(), kEmptyFrame, "Chemi", nullptr, paras.c_str()));
        const std::string printed = out.text();
        EXPECT_TRUE(a.isError()) << a.text();
        EXPECT_NE(printed.find("This mode needs at least 2 channels"), std::string::npos) << printed;
        EXPECT_EQ(differingFiles(before, exporttest::snapshot(dir.path())), std::vector<std::string>());
    }
}
