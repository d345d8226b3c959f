// Records the answers of every export on the baseline captures, for the baseline test to
// compare later builds with. Run it only from a build whose answers are trusted:
//
//   record-exports-baseline <folder>     (the repository keeps them in tests/data/baseline)

#include "ExportsBaseline.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record-exports-baseline <folder>\n");
        return 2;
    }
    const std::string root = argv[1];
    try {
        for (const baseline::BaselineCase& c : baseline::baselineCases()) {
            testsupport::TempDir capture;
            testsupport::TempDir work;
            baseline::writeCaseCapture(c, capture.path());

            // The library's progress lines would drown the tool's own.
            std::cout.flush();
            std::fflush(stdout);
            const int saved = dup(1);
            const int quiet = open("/dev/null", O_WRONLY);
            if (saved >= 0 && quiet >= 0 && !std::getenv("ZUVEDO_BASELINE_LOG")) dup2(quiet, 1);
            const std::vector<baseline::Entry> entries = baseline::runCase(c, capture.path(), work.path());
            std::cout.flush();
            std::fflush(stdout);
            if (saved >= 0) {
                dup2(saved, 1);
                close(saved);
            }
            if (quiet >= 0) close(quiet);

            const std::string folder = baseline::caseFolder(root, c);
            std::filesystem::create_directories(folder);
            std::size_t bytes = 0;
            for (const baseline::Entry& e : entries) {
                std::ofstream out(folder + "/" + e.first, std::ios::binary | std::ios::trunc);
                out << e.second;
                if (!out) throw std::runtime_error("cannot write " + folder + "/" + e.first);
                bytes += e.second.size();
            }
            std::printf("%-28s %zu answers, %zu bytes\n", c.name.c_str(), entries.size(), bytes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "record-exports-baseline: %s\n", e.what());
        return 1;
    }
    return 0;
}
