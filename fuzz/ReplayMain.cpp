// Replays inputs through a fuzz target without the fuzzing engine: every file named on
// the command line, and every file in every folder named there, in name order.
#include "FuzzCapture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<std::string> inputs;
    for (int k = 1; k < argc; ++k) {
        // A folder adds only its regular files, sorted by full path so that a replay runs them in
        // the same order every time; its subfolders are not entered. Any other argument, even one
        // that names nothing, is taken as an input file.
        if (fs::is_directory(argv[k])) {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(argv[k]))
                if (e.is_regular_file()) names.push_back(e.path().string());
            std::sort(names.begin(), names.end());
            inputs.insert(inputs.end(), names.begin(), names.end());
        } else {
            inputs.push_back(argv[k]);
        }
    }
    // Exit status 2 marks a call with nothing to replay, apart from the 0 of a finished replay.
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no input\n");
        return 2;
    }
    for (const std::string& path : inputs) {
        // A path that cannot be opened reads as no bytes and is run as an empty input.
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A run counts as a result only when the results counter grew during it; anything else is
        // reported as a failure.
        const long results = zuvedofuzz::outcomes().results;
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        std::fprintf(stderr, "replay: %s (%zu bytes): %s\n", path.c_str(), bytes.size(),
                     zuvedofuzz::outcomes().results > results ? "result" : "failure");
    }
    const zuvedofuzz::Outcomes& outcomes = zuvedofuzz::outcomes();
    // Reaching this line means no run aborted.
    std::fprintf(stderr, "replay: %zu inputs, no fault; %ld answered with a result, %ld with a failure\n",
                 inputs.size(), outcomes.results, outcomes.failures);
    return 0;
}
