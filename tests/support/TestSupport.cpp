/*
 * Implements the shared test helpers: temporary folders made with mkdtemp and removed recursively,
 * OpenCV TIFF writing and reading, and two redirections of file descriptor 1. StdoutCapture points
 * it at a mkstemp file that stop() reads back and deletes; QuietStdout points it at /dev/null.
 * Each redirection keeps a dup of the original descriptor and puts it back when it ends. Both
 * flush the C and C++ streams before switching, so buffered output lands on the correct side.
 */
#include "TestSupport.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Falls back to /tmp when the system temp folder cannot be found. mkdtemp and mkstemp replace the
// six X's in place, which is why callers copy the pattern into a writable char buffer.
std::string tempPattern(const std::string& stem) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    return (base / (stem + "-XXXXXX")).string();
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = tempPattern("zuvedo-test");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("TempDir: cannot create a folder from " + pattern);
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have made files or folders read-only; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are skipped so that permissions are only widened inside the temporary
        // tree.
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The iterator never visits the root itself, so it is widened separately. Every error is
    // swallowed so the destructor cannot throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void writeTiff(const std::string& path, const cv::Mat& mat) {
    if (mat.empty() || mat.channels() != 1 || (mat.depth() != CV_8U && mat.depth() != CV_16U)) {
        throw std::invalid_argument("writeTiff: needs a non-empty one-channel 8- or 16-bit matrix");
    }
    // TIFF compression value 1 means no compression.
    const std::vector<int> params{cv::IMWRITE_TIFF_COMPRESSION, 1};
    if (!cv::imwrite(path, mat, params)) {
        throw std::runtime_error("writeTiff: cannot write " + path);
    }
}

cv::Mat readUnchanged(const std::string& path) {
    // Spares the log OpenCV writes for a file that is not there.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return cv::Mat();
    return cv::imread(path, cv::IMREAD_UNCHANGED);
}

StdoutCapture::StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);

    std::string pattern = tempPattern("zuvedo-stdout");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("StdoutCapture: cannot create " + pattern);
    path_ = buf.data();

    // After dup2, fd 1 refers to the temp file, so its own descriptor can be closed; savedFd_
    // holds the terminal for stop().
    savedFd_ = ::dup(STDOUT_FILENO);
    if (savedFd_ < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        ::close(fd);
        if (savedFd_ >= 0) ::close(savedFd_);
        savedFd_ = -1;
        ::unlink(path_.c_str());
        throw std::runtime_error("StdoutCapture: cannot redirect standard output");
    }
    ::close(fd);
    active_ = true;
}

StdoutCapture::~StdoutCapture() {
    stop();
}

void StdoutCapture::stop() {
    // The guard makes stop() idempotent: text() may be called repeatedly, and the destructor can
    // follow it, all returning or keeping the same text.
    if (!active_) return;
    active_ = false;
    // What the library printed without a newline or flush still sits in the stream
    // buffers; it belongs to the capture, so push it out before switching back.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(savedFd_, STDOUT_FILENO);
    ::close(savedFd_);
    savedFd_ = -1;
    // The file is read only after fd 1 is restored and flushed, so it holds everything written
    // while capturing.
    std::ifstream in(path_, std::ios::binary);
    text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    in.close();
    ::unlink(path_.c_str());
}

std::string StdoutCapture::text() {
    stop();
    return text_;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("fileBytes: cannot open " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The count includes "." and "..", and the descriptor opendir itself holds, so compare two calls
// rather than trusting the absolute number.
int openDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}

QuietStdout::QuietStdout() {
    std::fflush(stdout);
    std::cout.flush();
    saved_ = dup(1);
    // If /dev/null cannot be opened, standard output simply stays where it was.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

QuietStdout::~QuietStdout() {
    std::fflush(stdout);
    std::cout.flush();
    if (saved_ >= 0) {
        dup2(saved_, 1);
        close(saved_);
    }
}

}  // namespace testsupport
