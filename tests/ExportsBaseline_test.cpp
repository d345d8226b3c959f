// Every export on the baseline captures answers exactly what the recorded baseline holds,
// whatever number of threads OpenCV may use. The answers were recorded by
// record-exports-baseline from the library before any work on its speed; a change that
// alters one byte of one answer is a change of the results, not of the speed.
#include "ScopedState.h"
#include "ExportsBaseline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string kBaselineDir = std::string(ZUVEDO_SOURCE_DIR) + "/tests/data/baseline";

// The first line where two texts part, with its neighbours, so that a failure names the
// field that changed instead of printing two answers of many kilobytes.
std::string firstDifference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    std::vector<std::string> context;
    for (int line = 1;; ++line) {
        const bool ha = static_cast<bool>(std::getline(a, la));
        const bool hb = static_cast<bool>(std::getline(b, lb));
        if (!ha && !hb) return "the texts differ only in their last line end";
        if (!ha || !hb || la != lb) {
            std::string s = "first difference at line " + std::to_string(line) + " after:\n";
            for (const std::string& c : context) s += "    " + c + "\n";
            s += "  recorded: " + (ha ? la : std::string("<end>")) + "\n";
            s += "  now:      " + (hb ? lb : std::string("<end>")) + "\n";
            return s;
        }
        context.push_back(la);
        if (context.size() > 4) context.erase(context.begin());
    }
}

using Threads = testsupport::ScopedThreads;

using Param = std::tuple<std::size_t, int>;  // case index, OpenCV threads

class ExportsBaseline : public ::testing::TestWithParam<Param> {};

TEST_P(ExportsBaseline, EveryAnswerIsTheRecordedOne) {
    const baseline::BaselineCase c = baseline::baselineCases().at(std::get<0>(GetParam()));
    const Threads threads(std::get<1>(GetParam()));
    const std::string folder = baseline::caseFolder(kBaselineDir, c);
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;

    testsupport::TempDir capture;
    testsupport::TempDir work;
    baseline::writeCaseCapture(c, capture.path());
    std::vector<baseline::Entry> entries;
    {
        testsupport::StdoutCapture quiet;  // the library's progress lines
        entries = baseline::runCase(c, capture.path(), work.path());
    }

    std::set<std::string> recorded;
    for (const auto& e : std::filesystem::directory_iterator(folder)) recorded.insert(e.path().filename().string());
    std::set<std::string> produced;
    for (const baseline::Entry& e : entries) {
        produced.insert(e.first);
        const std::string want = testsupport::fileBytes(folder + "/" + e.first);
        EXPECT_TRUE(want == e.second) << c.name << "/" << e.first << ": " << firstDifference(want, e.second);
    }
    // Every recorded answer is compared: none may be left behind unnoticed.
    EXPECT_EQ(produced, recorded);
}

std::vector<Param> params() {
    std::vector<Param> out;
    const std::size_t n = baseline::baselineCases().size();
    for (const int threads : {1, 8})
        for (std::size_t k = 0; k < n; ++k) out.emplace_back(k, threads);
    return out;
}

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    std::string name = baseline::baselineCases().at(std::get<0>(info.param)).name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name + "_threads" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Table, ExportsBaseline, ::testing::ValuesIn(params()), paramName);

// The captures themselves must come out the same in every build: the recorded digests of
// the generated channel files (the first lines of files.txt) are checked on their own, so
// that a capture that differs is not mistaken for an answer that changed.
TEST(ExportsBaselineCaptures, GeneratedChannelFilesAreTheRecordedOnes) {
    for (const baseline::BaselineCase& c : baseline::baselineCases()) {
        testsupport::TempDir capture;
        baseline::writeCaseCapture(c, capture.path());
        const std::string files = testsupport::fileBytes(baseline::caseFolder(kBaselineDir, c) + "/files.txt");
        std::istringstream in(files);
        std::string line;
        ASSERT_TRUE(std::getline(in, line) && line == "capture") << c.name;
        int checked = 0;
        while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
            std::istringstream fields(line);
            std::string name;
            fields >> name;
            const std::string digest = line.substr(2 + name.size() + 1);
            EXPECT_EQ(baseline::pixelDigest(testsupport::readUnchanged(capture.file(name))), digest)
                << c.name << "/" << name;
            ++checked;
        }
        EXPECT_EQ(checked, static_cast<int>(c.plan.channels.size())) << c.name;
    }
}

}  // namespace
