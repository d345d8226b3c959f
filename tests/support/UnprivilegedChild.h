#pragma once
// Runs a check in a child process that has given up root's rights: root reads and writes
// every folder whatever its mode, so a test of a folder it may not use has to run as
// somebody else.

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// The exit code that says the check cannot be made on this machine (the rights could not
// be dropped, or the folder is open to the child all the same); the test skips on it.
constexpr int kCannotTestHere = 77;

// Forks, drops to the unprivileged user in the child and ends the child with what body()
// returns; code is the child's exit code. body() must catch everything itself: the child
// never returns into the test. Call it inside ASSERT_NO_FATAL_FAILURE.
template <typename Body>
void runUnprivileged(Body body, int& code) {
    std::fflush(stdout);  // nothing buffered may be written out a second time by the child
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotTestHere);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    code = WEXITSTATUS(status);
}

}  // namespace testsupport
