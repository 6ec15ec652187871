#include "dup/bus_error_guard.h"

namespace tarn::dup {

namespace {

sigjmp_buf jumpPoint;

void JumpBack(int signalNumber) {
    siglongjmp(jumpPoint, signalNumber);
}

}  // namespace

sigjmp_buf &BusErrorJumpPoint() {
    return jumpPoint;
}

BusErrorGuard::BusErrorGuard() {
    struct sigaction action {};
    action.sa_handler = JumpBack;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    installed_ = sigaction(SIGBUS, &action, &previous_) == 0;
}

BusErrorGuard::~BusErrorGuard() {
    if (installed_)
        sigaction(SIGBUS, &previous_, nullptr);
}

}  // namespace tarn::dup
