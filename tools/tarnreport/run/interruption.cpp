/*
 * Brings four signals to one detached thread that ends the process in an orderly way.
 * StartInterruptionWatch blocks them and starts Watch, which waits for one, takes the step lock,
 * and then either exits with the decided status or runs the cleanup and dies by the signal. The
 * step lock guards the cleanup function; the decided status and the arrival flag are atomics, the
 * flag because a signal handler sets it.
 */
#include "run/interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/message_stream.h"

namespace tarn::tool {

namespace {

std::function<void()> &Cleanup() {
    static std::function<void()> cleanup;
    return cleanup;
}

std::atomic<int> decidedStatus{-1};  // -1 until the outcome is decided
std::atomic<bool> signalArrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
pthread_t watcher;

sigset_t WatchedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&signals, signal);
    return signals;
}

const char *SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case SIGPIPE:
            return "SIGPIPE";
        default:
            return "SIGTERM";
    }
}

// SIGPIPE goes to the thread that wrote; the watcher, which blocks it, takes it from there.
void PassOnBrokenPipe(int) {
    // The handler may run between a failed write and the code that reads its errno, so the value
    // is put back.
    const int error = errno;
    signalArrived.store(true);
    pthread_kill(watcher, SIGPIPE);
    errno = error;
}

// The order counts: the default action replaces the handler, then unblocking lets the raised
// signal be delivered instead of staying pending. The flush comes first because death by signal
// writes out no buffers. Should raise return, the exit status follows the shell's custom, 130 for
// SIGINT (2).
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
    signalArrived.store(true);
    // Waits for the step in progress and is not released before the process ends, so no further
    // step can begin.
    std::lock_guard<std::mutex> lock(StepLock());
    if (const int decided = decidedStatus.load(); decided >= 0) {
        std::fflush(nullptr);
        ::_exit(decided);
    }
    // A reader that stopped reading the output of a command (`show | head`) is no news.
    if (signal != SIGPIPE || Cleanup())
        StandardError().WriteFinal(std::string("\ntarnreport: interrupted by ") +
                                   SignalName(signal) + "\n");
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
    // Blocked before the thread is made, because a new thread inherits the mask and sigwait needs
    // the signals blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread thread(Watch);
    // Read before detach, after which the thread object no longer refers to the thread, and before
    // the SIGPIPE handler that uses it is installed.
    watcher = thread.native_handle();
    thread.detach();
    struct sigaction passOn {};
    passOn.sa_handler = PassOnBrokenPipe;
    sigemptyset(&passOn.sa_mask);
    passOn.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &passOn, nullptr);
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    // Unblocked last, when the handler is in place; threads started later inherit this, while the
    // watcher keeps SIGPIPE blocked.
    pthread_sigmask(SIG_UNBLOCK, &brokenPipe, nullptr);
}

void DecideExitStatus(int status) {
    decidedStatus.store(status);
}

bool InterruptionArrived() {
    // The flag is needed beside the pending set, since a signal the watcher has taken is no longer
    // pending.
    if (signalArrived.load())
        return true;
    // A signal sent to the process waits, blocked in every thread, until the watcher takes it.
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        if (sigismember(&pending, signal) == 1)
            return true;
    return false;
}

void AwaitInterruption(std::unique_lock<std::mutex> &stepLock) {
    // The watcher needs this lock to act; the caller must hold it, as unlocking a lock not held
    // throws.
    stepLock.unlock();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void SetInterruptionCleanup(std::function<void()> cleanup) {
    // Takes the step lock itself, so neither a step holding it nor the cleanup may call this: the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(StepLock());
    Cleanup() = std::move(cleanup);
}

}  // namespace tarn::tool
