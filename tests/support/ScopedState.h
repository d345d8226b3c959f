#pragma once
// Guards for process-wide state that a test changes: each sets the state for as long as it
// lives and gives back what was there before, also when an assertion leaves the test early,
// so that no test sees what another left behind whatever order they run in.

#include <opencv2/core.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <sys/resource.h>

namespace testsupport {

// The working directory, where relative paths (and files such as "tpn.cfg") are looked for.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDirectory() {
        std::error_code ignored;  // a destructor must not throw; the folder was there before
        std::filesystem::current_path(saved_, ignored);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path saved_;
};

// One environment variable set to a value, or unset (std::nullopt).
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) saved_ = old;
        apply(value);
    }
    ~ScopedEnvironmentVariable() { apply(saved_); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void apply(const std::optional<std::string>& value) const {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> saved_;
};

// A global variable or a global table entry (a flag, a function pointer), given a new value.
template <typename T>
class ScopedValue {
public:
    ScopedValue(T& place, T value) : place_(place), saved_(place) { place_ = std::move(value); }
    // Only keeps the value to restore; the test changes it as it goes.
    explicit ScopedValue(T& place) : place_(place), saved_(place) {}
    ~ScopedValue() { place_ = saved_; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& place_;
    T saved_;
};

// OpenCV's number of worker threads.
class ScopedThreads {
public:
    explicit ScopedThreads(int n) : saved_(cv::getNumThreads()) { cv::setNumThreads(n); }
    ~ScopedThreads() { cv::setNumThreads(saved_); }
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
    int saved_;
};

// State behind a setter: `restore` runs when the guard goes, however the test ends.
class OnScopeExit {
public:
    explicit OnScopeExit(std::function<void()> restore) : restore_(std::move(restore)) {}
    ~OnScopeExit() {
        if (restore_) restore_();
    }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    std::function<void()> restore_;
};

// The largest file this process may write (RLIMIT_FSIZE), with SIGXFSZ ignored so that a
// write beyond it fails with EFBIG instead of ending the process: a disk that fills up,
// made to order. Only regular files count; standard output to a terminal, a pipe or
// /dev/null is not held back.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedSignal_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*savedSignal_)(int) = SIG_DFL;
};

}  // namespace testsupport
