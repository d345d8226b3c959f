#pragma once
// The recorded answers of every JSON export and of vitToTiff on a table of small generated
// captures. A faster or leaner library must give exactly these answers: the record tool
// writes them once from a trusted build, and the baseline test compares a fresh run with
// them byte for byte.

#include "SyntheticCapture.h"

#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

namespace baseline {

// One capture of the table with the request the host would send for it.
struct BaselineCase {
    std::string name;     // folder name of its recorded answers
    std::string mode;     // the mode text of every call
    std::string channelText;  // channelAppMode of every channel
    testsupport::CapturePlan plan;
    double angle = 0.0;   // img_angle of every channel
    bool flipH = false;
    bool flipV = false;
    int eightBitChannel = -1;  // this channel is stored as an 8-bit file (value / 257)
    bool lzw = false;          // the channel files are LZW-compressed, as instruments write them
};

// The table: 1, 2 and 3 channels; Chemi, Fluo, UV, Vis and Protein; a rotated and a
// flipped request; 6 to 30 lanes; 400 x 300 pixels.
std::vector<BaselineCase> baselineCases();

// Writes the case's channel files (and nothing else) into dir.
void writeCaseCapture(const BaselineCase& c, const std::string& dir);

// The request texts of a case, built from the capture's truth: the first membrane as the
// custom frame; its true lanes with their bands in every channel as the analysed frame
// (every other lane flagged for update in the update request, ball radii 20, 30, ... per
// channel in the rolling-ball request); rectangles and circles per channel with a
// background circle and rectangle; every membrane analysed and normalised for TPN.
struct Requests {
    std::string imageParas;
    std::string customFrame;
    std::string updateFrame;
    std::string analysedFrame;
    std::string rollingBallFrame;
    std::string regions;
    std::string backgroundCircle;
    std::string backgroundRect;
    std::string tpnAnalysis;
    std::string tpnFrames;
};
Requests requestsFor(const BaselineCase& c, const testsupport::Capture& capture);

// FNV-1a (64 bits) over the size, the type and the pixels row by row, as text:
// "<cols>x<rows> <type> <16 hex digits>"; "<unreadable>" for an empty matrix.
std::string pixelDigest(const cv::Mat& mat);

// One recorded answer: its name (a file name) and its text.
using Entry = std::pair<std::string, std::string>;

// An answer as it is recorded: a first line with its length and FNV-1a digest, which
// holds every byte, then the text with the indentation of each line left out, which shows
// where two answers differ at a size the repository can keep.
std::string recordedForm(const std::string& text);

// Runs every export of the table on fresh copies of captureDir (each call on its own copy
// under workDir) and returns the answers in a fixed order:
// - "<export>[-variant].txt": the recorded form of the answer text ("<null>" for NULL);
// - "files.txt": the pixel digests of the capture and of the channel files after each call,
//   and vitToTiff's status with the digest of the file it wrote.
// What the library prints goes wherever standard output goes.
std::vector<Entry> runCase(const BaselineCase& c, const std::string& captureDir, const std::string& workDir);

// Where the recorded answers of a case live below a baseline folder.
std::string caseFolder(const std::string& baselineDir, const BaselineCase& c);

}  // namespace baseline
