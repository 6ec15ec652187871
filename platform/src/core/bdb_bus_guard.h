// Reads of a table's map that survive a bus error. LMDB reads the file through a shared map:
// a page beyond the file's end (the file shrank after it was opened, by another process or a
// damaged file system) raises SIGBUS, which would end the process. A read run here returns
// false instead; what it was doing is abandoned halfway, so the caller gives the table up.
//
// The handler is installed once, process-wide, when the first table opens. A bus error
// outside a guarded read goes to the action that was there before, or ends the process as it
// would have. Another handler installed later for a while (the hashing of mapped files has
// one) takes precedence while it is in place, and should put this one back.
#ifndef TARN_PLATFORM_BDB_BUS_GUARD_H
#define TARN_PLATFORM_BDB_BUS_GUARD_H

#include <csetjmp>

namespace tarn::platform {

namespace bus_guard {

struct Frame {
    sigjmp_buf jump;
};

// The innermost guarded read of this thread, or null.
Frame *&Current();
// Installs the handler at the first call. False when it could not be installed; reads then
// run unguarded.
bool Installed();

}  // namespace bus_guard

template <typename Read>
[[nodiscard]] bool ReadSurvivingBusError(Read &&read) {
    if (!bus_guard::Installed()) {
        read();
        return true;
    }
    bus_guard::Frame frame;
    bus_guard::Frame *const outer = bus_guard::Current();
    // The signal mask is not saved, which would cost a system call per read: the handler runs
    // with SIGBUS unblocked, so the jump leaves the mask as it was.
    if (sigsetjmp(frame.jump, 0) != 0) {
        bus_guard::Current() = outer;
        return false;
    }
    bus_guard::Current() = &frame;
    read();
    bus_guard::Current() = outer;
    return true;
}

}  // namespace tarn::platform

#endif
