#pragma once
// Small helpers shared by the tests: temporary capture folders, TIFF writing and
// capturing what the library prints on standard output.

#include <opencv2/core.hpp>

#include <string>

namespace testsupport {

// A fresh, empty folder removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes a single-channel 8- or 16-bit matrix as an uncompressed TIFF file.
void writeTiff(const std::string& path, const cv::Mat& mat);

// Reads a file back unchanged (any depth, channels as stored); empty if it cannot.
cv::Mat readUnchanged(const std::string& path);

// Captures everything written to the process's standard output (C and C++ streams)
// between construction and text(). Flushes both before reading.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Stops capturing (if still active) and returns what was written.
    std::string text();

private:
    void stop();
    int savedFd_ = -1;
    std::string path_;
    bool active_ = false;
    std::string text_;
};

// The bytes of a file, for byte-identity checks of files the library must not touch.
std::string fileBytes(const std::string& path);

// The process's open file descriptors (entries of /proc/self/fd), for checks that a call
// keeps no file open; -1 where that folder cannot be read.
int openDescriptorCount();

// Sends standard output to /dev/null while it lives: the library logs every request,
// and a benchmark measures the work, not the terminal.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

}  // namespace testsupport
