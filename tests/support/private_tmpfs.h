// Running a piece of a test in a child process with a small file system of its own mounted on
// a folder (a private mount namespace), for faults that must not reach the test process: a
// full or a read-only file system.
#ifndef TARN_TESTS_SUPPORT_PRIVATE_TMPFS_H
#define TARN_TESTS_SUPPORT_PRIVATE_TMPFS_H

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "support/in_child.h"

namespace tarn::test {

// The result of InChildWithTmpfs when the machine lets no test mount a file system.
inline constexpr int kNoPrivateMount = 77;

// Runs body as InChild does, after mounting a tmpfs with the options ("size=64k") on folder
// in the child's own mount namespace. 0 when body passed, 1 when it failed, kNoPrivateMount.
template <typename Body>
int InChildWithTmpfs(const std::string &folder, const char *options, Body &&body) {
    return InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) {
            ::_exit(kNoPrivateMount);
        }
        body();
    });
}

}  // namespace tarn::test

#endif
