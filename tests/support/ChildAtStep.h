#pragma once
// A real process for the tests of a call that another user makes, or that dies half way:
// a flag in the test's own process could not show what a kill leaves on disk, nor what the
// kernel lets another user do in a shared folder.

#include "CaptureFolder.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs body in a child process, which ends with body's answer (97 when it throws), or is
// ended by an alarm after seconds. With a uid other than 0 the child is that user, in gid
// and no other group (only root may become another: callers skip otherwise; 99 when the
// ids cannot be taken). -1 when the child did not end by itself.
template <class Body>
int inChild(Body body, unsigned seconds = 60, uid_t uid = 0, gid_t gid = 0) {
    std::fflush(stdout);  // nothing buffered may be written out a second time by the child
    const pid_t pid = ::fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        ::alarm(seconds);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(99);
        int code = 98;
        try {
            code = body();
        } catch (...) {
            code = 97;
        }
        std::fflush(stdout);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace detail {
inline const char*& killStep() {
    static const char* step = nullptr;
    return step;
}
}  // namespace detail

// Runs body (a call that rewrites channels) in a child process, as inChild does, that kills
// itself with SIGKILL when the library reaches the named step of the rewrite
// (capture::step). True when the child died there, false when it ended by itself.
template <class Body>
bool killedAtStep(const char* step, Body body, uid_t uid = 0, gid_t gid = 0) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::alarm(60);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(99);
        detail::killStep() = step;
        capture::setStepHook([](const char* reached) {
            if (std::strcmp(reached, detail::killStep()) == 0) ::raise(SIGKILL);
        });
        try {
            body();
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace testsupport
