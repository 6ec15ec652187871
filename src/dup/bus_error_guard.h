// Turns a bus error (SIGBUS, raised when a mapped file shrank under its mapping) into a jump
// back to a point the reading thread set, so that it can stop reading and clean up.
//
// The handler is the platform's one for the whole process (tarn/bus_error.h): guards on other
// threads, and the table layer's guarded reads, work beside this one at the same time. It is
// installed while a guard or a table holds it; the previous action comes back with the last
// hold.
#ifndef TARN_DUP_BUS_ERROR_GUARD_H
#define TARN_DUP_BUS_ERROR_GUARD_H

#include <csetjmp>

#include <tarn/bus_error.h>

namespace tarn::dup {

class BusErrorGuard {
  public:
    BusErrorGuard();
    ~BusErrorGuard();
    BusErrorGuard(const BusErrorGuard &) = delete;
    BusErrorGuard &operator=(const BusErrorGuard &) = delete;

    // False when the handler could not be installed: mapped bytes must not be read then.
    [[nodiscard]] bool installed() const { return installed_; }

    // The calling thread's jump point, which a bus error of this thread returns to with the
    // signal number as the jump value, until the guard ends. The reader sets it with
    // sigsetjmp(guard.JumpPoint(), 0) in a frame that stays active while mapped bytes are
    // read, on the thread that made the guard.
    sigjmp_buf &JumpPoint();

  private:
    platform::BusErrorFrame frame_{};
    platform::BusErrorFrame *outer_;
    bool installed_;
};

}  // namespace tarn::dup

#endif
