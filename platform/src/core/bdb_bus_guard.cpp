#include "bdb_bus_guard.h"

#include <csignal>

namespace tarn::platform::bus_guard {

namespace {

// Static TLS: safe to reach from a signal handler.
__attribute__((tls_model("initial-exec"))) thread_local Frame *current = nullptr;

struct sigaction previous {};

void OnBusError(int signal, siginfo_t *info, void *context) {
    if (current != nullptr)
        siglongjmp(current->jump, 1);
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The fault repeats on return, under the default action.
    sigaction(SIGBUS, &previous, nullptr);
}

bool Install() {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    return sigaction(SIGBUS, &action, &previous) == 0;
}

}  // namespace

Frame *&Current() {
    return current;
}

bool Installed() {
    static const bool installed = Install();
    return installed;
}

}  // namespace tarn::platform::bus_guard
