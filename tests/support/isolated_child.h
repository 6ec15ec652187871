// Running a piece of a test in a child process, for faults that must not reach the test
// process itself: a private mount namespace with a small or read-only file system.
#ifndef TARN_TESTS_SUPPORT_ISOLATED_CHILD_H
#define TARN_TESTS_SUPPORT_ISOLATED_CHILD_H

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tarn::test {

// Runs body in a forked child and returns the text it reported (its exit is the child's).
inline std::string InChild(const std::function<std::string()> &body) {
    int ends[2];
    if (::pipe(ends) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const std::string report = body();
        const ssize_t written = ::write(ends[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return report + " [child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    return report;
}

// Runs body in a child with a tmpfs of the given mount options on folder, in a mount
// namespace of its own. Reports starting with "skip:" mean the machine does not allow it.
inline std::string WithTmpfs(const std::string &folder, const char *options,
                             const std::function<std::string()> &body) {
    return InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("skip: no mount namespace");
        if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) {
            return std::string("skip: cannot mount a tmpfs");
        }
        return body();
    });
}

inline bool IsSkip(const std::string &report) {
    return report.rfind("skip:", 0) == 0;
}

}  // namespace tarn::test

#endif
