#pragma once
// Runs a call in a child process whose address space is limited, and measures how far the
// call raised the child's resident set: a request that would take gigabytes then fails in
// the child (or is stopped by the limit) instead of taking the test machine's memory.
//
// Under AddressSanitizer the address space is not limited (the sanitizer reserves terabytes
// of it) and the resident set is not meaningful (shadow memory, quarantine): only the
// call's answer is checked there (`limitsMemory` is false).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// What the child's call answered and what it cost.
struct LimitedRun {
    bool finished = false;     // the child ended normally and reported
    int answer = 0;            // what body() returned
    std::int64_t growthBytes = 0;  // peak resident set during the call over the resident set before it
    std::int64_t maxRssBytes = 0;  // getrusage's ru_maxrss of the child (peak since its start)
    bool limitsMemory = !kUnderAddressSanitizer;
    std::string printed;       // what the child wrote to stdout during the call
};

namespace limitedchild {

inline long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

inline bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace limitedchild

// Forks; the child sends its stdout to outputPath, limits its address space to what it
// has mapped now plus extraAddressSpace, runs body() and reports. body() must catch
// everything itself. Call it inside ASSERT_NO_FATAL_FAILURE.
template <typename Body>
void runWithLimitedMemory(Body body, std::uint64_t extraAddressSpace, const std::string& outputPath,
                          LimitedRun& run) {
    std::fflush(stdout);  // nothing buffered may be written out a second time by the child
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::dup2(out, 1) < 0) _exit(3);
        if (!kUnderAddressSanitizer) {
            const std::uint64_t mapped = static_cast<std::uint64_t>(limitedchild::statusKiB("VmSize")) * 1024u;
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = mapped + extraAddressSpace;
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        }
        // The peak so far is the parent's; count from here.
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = limitedchild::statusKiB("VmRSS");
        const std::int64_t report[4] = {static_cast<std::int64_t>(body()), 0, 0, 0};
        std::fflush(stdout);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long peak = limitedchild::statusKiB("VmHWM");
        const std::int64_t all[4] = {report[0], (static_cast<std::int64_t>(peak) - before) * 1024,
                                     static_cast<std::int64_t>(usage.ru_maxrss) * 1024, 1};
        _exit(limitedchild::writeAll(fds[1], all, sizeof all) ? 0 : 5);
    }
    ::close(fds[1]);
    std::int64_t all[4] = {0, 0, 0, 0};
    std::size_t got = 0;
    while (got < sizeof all) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(all) + got, sizeof all - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == sizeof all && all[3] == 1;
    run.answer = static_cast<int>(all[0]);
    run.growthBytes = all[1];
    run.maxRssBytes = all[2];
    std::ifstream in(outputPath, std::ios::binary);
    run.printed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
