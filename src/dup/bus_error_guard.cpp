/*
 * Swaps the thread's bus error frame while a guard lives, so that guards nest.
 */
#include "dup/bus_error_guard.h"

namespace tarn::dup {

BusErrorGuard::BusErrorGuard()
    : outer_(platform::CurrentBusErrorFrame()), installed_(platform::HoldBusErrorHandler()) {}

BusErrorGuard::~BusErrorGuard() {
    // Put back before the hold ends, since frame_ dies with the guard.
    platform::CurrentBusErrorFrame() = outer_;
    if (installed_)
        platform::ReleaseBusErrorHandler();
}

sigjmp_buf &BusErrorGuard::JumpPoint() {
    platform::CurrentBusErrorFrame() = &frame_;
    return frame_.jump;
}

}  // namespace tarn::dup
