#include <tarn/bus_error.h>

#include <pthread.h>
#include <ucontext.h>

#include <csignal>
#include <mutex>

namespace tarn::platform {

namespace {

// The default (dynamic) model, so that the library loads with dlopen into any process: an
// initial-exec variable marks it STATIC_TLS, which a process whose static TLS room is used up
// refuses. Reading it from the handler is safe for a guarded thread: the thread set it before
// it read mapped bytes, so its block is allocated and the access allocates nothing.
thread_local BusErrorFrame *current = nullptr;

std::mutex holdMutex;
int holds = 0;
struct sigaction previous {};

void OnBusError(int signal, siginfo_t *info, void *context) {
    if (current != nullptr) {
        // The jump skips the handler's return, which puts back the signal mask of the code it
        // interrupted: put it back here, once per fault rather than a saved mask once per read.
        // SA_NODEFER alone leaves it right, but a sanitizer's wrapper of the handler may block
        // more.
        const auto *interrupted = static_cast<const ucontext_t *>(context);
        pthread_sigmask(SIG_SETMASK, &interrupted->uc_sigmask, nullptr);
        siglongjmp(current->jump, signal);
    }
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // Not a guarded read, and nothing else handles it: the fault repeats on return, under the
    // default action, and ends the process as it would have without the handler.
    sigaction(SIGBUS, &previous, nullptr);
}

}  // namespace

bool HoldBusErrorHandler() {
    const std::lock_guard<std::mutex> lock(holdMutex);
    if (holds == 0) {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        if (sigaction(SIGBUS, &action, &previous) != 0)
            return false;
    }
    ++holds;
    return true;
}

void ReleaseBusErrorHandler() {
    const std::lock_guard<std::mutex> lock(holdMutex);
    if (holds > 0 && --holds == 0)
        sigaction(SIGBUS, &previous, nullptr);
}

BusErrorFrame *&CurrentBusErrorFrame() {
    return current;
}

}  // namespace tarn::platform
