#include "dup/bus_error_guard.h"

#include <mutex>

namespace tarn::dup {

namespace {

// Touched by the reader before it reads mapped bytes, so that the handler finds them allocated.
thread_local sigjmp_buf jumpPoint;
thread_local volatile sig_atomic_t armed = 0;

std::mutex guardMutex;
int guardCount = 0;
struct sigaction previousAction {};

void JumpBack(int signalNumber) {
    if (armed != 0)
        siglongjmp(jumpPoint, signalNumber);
    // Not a read of ours: the faulting access runs again under the action that was there.
    sigaction(SIGBUS, &previousAction, nullptr);
}

}  // namespace

sigjmp_buf &BusErrorJumpPoint() {
    armed = 1;
    return jumpPoint;
}

void DisarmBusErrorJump() {
    armed = 0;
}

BusErrorGuard::BusErrorGuard() {
    std::lock_guard<std::mutex> lock(guardMutex);
    if (guardCount == 0) {
        struct sigaction action {};
        action.sa_handler = JumpBack;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (sigaction(SIGBUS, &action, &previousAction) != 0)
            return;
    }
    ++guardCount;
    installed_ = true;
}

BusErrorGuard::~BusErrorGuard() {
    if (!installed_)
        return;
    std::lock_guard<std::mutex> lock(guardMutex);
    if (--guardCount == 0)
        sigaction(SIGBUS, &previousAction, nullptr);
}

}  // namespace tarn::dup
