#pragma once
// The ground every fuzz target stands on: one small capture folder, put back before every
// run, and the two promises checked after it: a failing answer leaves the channel files
// as they were, and no call leaves a file open.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zuvedofuzz {

// A two-channel capture of 96 x 72 pixels with two lanes of two bands, written once per
// process into a fresh temporary folder, with its channel files' bytes kept.
class Capture {
public:
    static Capture& instance();

    const std::string& folder() const { return folder_; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    // Writes every channel file back as it was made (or as replaceChannel left it) and
    // removes anything else a run left in the folder.
    void restore();

    // Makes the bytes of a channel file part of what restore writes and what unchanged
    // compares.
    void replaceChannel(const std::string& name, const std::string& bytes);

    // Whether every channel file holds the bytes restore wrote, and nothing else is there.
    bool unchanged() const;

    // Whether every channel file holds the bytes restore wrote, whatever else is there
    // (the picture export writes into a folder of its own).
    bool channelsUnchanged() const;

private:
    Capture();
    ~Capture();
    std::string folder_;
    std::vector<std::pair<std::string, std::string>> files_;
};

// Sends standard output to /dev/null once: the exports print their progress, which would
// cost more than the runs themselves.
void quietOutput();


// The start of every run: output silenced, the capture restored, the open descriptors
// counted.
void startRun();

// Aborts when the run has more descriptors open than it started with. Counted within the
// run, since the fuzzing engine itself opens pipes between runs.
void checkDescriptors();

// Prints what and aborts: the fuzzer keeps the input that led here.
[[noreturn]] void fail(const std::string& what);

// The input of a JSON target: its first byte chooses among an export's variants, the
// rest is the mode text and the request texts, separated by NUL bytes. A text the input
// does not give is the valid one of the seed requests.
struct Texts {
    unsigned variant = 0;
    std::vector<std::string> parts;
    bool has(std::size_t k) const { return k < parts.size(); }
    std::string at(std::size_t k, const std::string& otherwise) const { return has(k) ? parts[k] : otherwise; }
};
Texts splitInput(const std::uint8_t* data, std::size_t size);

// Valid request texts for the capture.
std::string imageParas();
std::string analysisFrame(const std::string& more = "");
std::string tpnRequest();
std::string regionList();

// Runs one JSON export on the restored capture: frees a result text, and aborts when a
// failing answer (null or the error text) changed the folder, or descriptors grew.
void checkAnswer(const char* exportName, char* answer);

// How many runs of this process answered with a result text, and how many failed, so
// that a replay shows the seeds reach the analysis and not only the failure paths.
struct Outcomes {
    long results = 0;
    long failures = 0;
};
Outcomes& outcomes();

}  // namespace zuvedofuzz
