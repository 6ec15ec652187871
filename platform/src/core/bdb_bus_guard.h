// Reads of a table's map that survive a bus error. LMDB reads the file through a shared map:
// a page beyond the file's end (the file shrank after it was opened, by another process or a
// damaged file system) raises SIGBUS, which would end the process. A read run here returns
// false instead; what it was doing is abandoned halfway, so the caller gives the table up.
//
// The process's one bus-error handler (tarn/bus_error.h) is held from the first table open to
// the end of the process, so a read on one thread is guarded while another thread hashes a
// mapped file under the same handler.
#ifndef TARN_PLATFORM_BDB_BUS_GUARD_H
#define TARN_PLATFORM_BDB_BUS_GUARD_H

#include <tarn/bus_error.h>

namespace tarn::platform {

namespace bus_guard {

using Frame = BusErrorFrame;

// The innermost guarded read of this thread, or null.
inline Frame *&Current() {
    return CurrentBusErrorFrame();
}
// Takes the process-long hold at the first call. False when the handler could not be
// installed; reads then run unguarded.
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
