// Runs a piece of a test in a forked child, for behaviour that is once per process (the run
// time, a process-wide choice) or that needs a second process (a lock holder, a dead writer).
#ifndef TARN_TESTS_SUPPORT_IN_CHILD_H
#define TARN_TESTS_SUPPORT_IN_CHILD_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace tarn::test {

// Starts body in a child process, which ends with 0 when body raised no test failure, else 1.
// The child's failures are printed by the child. Returns the child's id, or -1.
template <typename Body>
pid_t StartChild(Body &&body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return child;
}

// The exit code of a child of StartChild once it ended, or -1 when it did not end normally.
inline int WaitChild(pid_t child) {
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs body in a child and waits for it: 0 when it passed.
template <typename Body>
int InChild(Body &&body) {
    return WaitChild(StartChild(static_cast<Body &&>(body)));
}

}  // namespace tarn::test

#endif
