/*
 * Turns SIGINT and SIGTERM into work on an ordinary detached thread: both are blocked, Watch takes
 * one with sigwait, locks StepLock, prints the reason, runs the installed cleanup and ends the
 * process. StepLock also guards the cleanup function itself, so a step holding it delays the exit
 * until it lets go.
 */
#include "run/interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "run/message_stream.h"

namespace tarn::tool {

namespace {

std::function<void()> &Cleanup() {
    static std::function<void()> cleanup;
    return cleanup;
}

sigset_t WatchedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// A blocked signal would only stay pending, so raise comes after the default action is back and
// the mask is open.
[[noreturn]] void EndBy(int signal) {
    std::fflush(nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signal, &defaultAction, nullptr);
    const sigset_t signals = WatchedSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void Watch() {
    const sigset_t signals = WatchedSignals();
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    std::lock_guard<std::mutex> lock(StepLock());
    StandardError().WriteFinal(std::string("\ntarnreport: interrupted by ") +
                               (signal == SIGINT ? "SIGINT" : "SIGTERM") + "\n");
    if (Cleanup())
        Cleanup()();
    EndBy(signal);
}

}  // namespace

std::mutex &StepLock() {
    static std::mutex lock;
    return lock;
}

void StartInterruptionWatch() {
    const sigset_t signals = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(Watch).detach();
}

void SetInterruptionCleanup(std::function<void()> cleanup) {
    // Not recursive: a caller already holding StepLock must not come here.
    std::lock_guard<std::mutex> lock(StepLock());
    Cleanup() = std::move(cleanup);
}

}  // namespace tarn::tool
