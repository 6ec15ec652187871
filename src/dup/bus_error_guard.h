// Turns a bus error (SIGBUS, raised when a mapped file shrank under its mapping) into a jump
// back to a point the reading thread set, so that it can stop reading and clean up.
//
// The handler is process-wide: it is installed while at least one guard lives, on any thread,
// and the previous action comes back with the last one. No other code may handle SIGBUS then.
#ifndef TARN_DUP_BUS_ERROR_GUARD_H
#define TARN_DUP_BUS_ERROR_GUARD_H

#include <csetjmp>
#include <csignal>

namespace tarn::dup {

// The calling thread's jump point, which the handler returns to with the signal number as the
// jump value. The reader sets it with sigsetjmp(BusErrorJumpPoint(), 1) (saving the signal
// mask, which the handler's frame leaves with SIGBUS blocked) in a frame that stays active while
// mapped bytes are read, and disarms it (DisarmBusErrorJump) before that frame returns. A bus
// error on a thread whose jump point is not armed gets the previous action.
sigjmp_buf &BusErrorJumpPoint();
void DisarmBusErrorJump();

// Installs the jumping handler for SIGBUS for as long as any guard lives.
class BusErrorGuard {
  public:
    BusErrorGuard();
    ~BusErrorGuard();
    BusErrorGuard(const BusErrorGuard &) = delete;
    BusErrorGuard &operator=(const BusErrorGuard &) = delete;

    // False when the handler could not be installed: mapped bytes must not be read then.
    [[nodiscard]] bool installed() const { return installed_; }

  private:
    bool installed_ = false;
};

}  // namespace tarn::dup

#endif
