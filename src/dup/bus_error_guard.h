// Turns a bus error (SIGBUS, raised when a mapped file shrank under its mapping) into a jump
// back to a point the reader set, so that it can stop reading and clean up.
//
// Process-wide: one guard at a time, and no other code may handle SIGBUS while it lives.
#ifndef TARN_DUP_BUS_ERROR_GUARD_H
#define TARN_DUP_BUS_ERROR_GUARD_H

#include <csetjmp>
#include <csignal>

namespace tarn::dup {

// The jump point the handler returns to, with the signal number as the jump value. The reader
// sets it with sigsetjmp(BusErrorJumpPoint(), 1) (saving the signal mask, which the handler's
// frame leaves with SIGBUS blocked) in a frame that stays active while mapped bytes are read.
sigjmp_buf &BusErrorJumpPoint();

// Installs the jumping handler for SIGBUS; the previous action comes back when it is destroyed.
class BusErrorGuard {
  public:
    BusErrorGuard();
    ~BusErrorGuard();
    BusErrorGuard(const BusErrorGuard &) = delete;
    BusErrorGuard &operator=(const BusErrorGuard &) = delete;

    // False when the handler could not be installed: mapped bytes must not be read then.
    [[nodiscard]] bool installed() const { return installed_; }

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

}  // namespace tarn::dup

#endif
