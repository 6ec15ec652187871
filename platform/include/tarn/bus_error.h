// An extension of the platform stand-in: reads of mapped files that survive a bus error. A
// mapped page that lies past the end of its file (the file shrank after it was mapped, by
// another process or a damaged file system) raises SIGBUS, which ends the process. A thread
// that reads mapped bytes inside a frame gets a jump back to that frame instead.
//
// One handler serves every reader of the process (the tables, the content hashing), on any
// number of threads at once: it jumps to the innermost frame of the thread that faulted, and
// passes a bus error of a thread without a frame to the action that was in place before it.
// The handler is in place while at least one hold lasts; the last release puts that action
// back. Code that installs a SIGBUS handler of its own while a hold lasts disarms every frame.
#ifndef TARN_BUS_ERROR_H
#define TARN_BUS_ERROR_H

#include <csetjmp>

namespace tarn::platform {

struct BusErrorFrame {
    sigjmp_buf jump;
};

// Installs the handler at the first hold. False when it could not be installed: a frame then
// guards nothing, and the hold is not taken.
bool HoldBusErrorHandler();
// Ends a hold that HoldBusErrorHandler took.
void ReleaseBusErrorHandler();

// The calling thread's innermost frame, or null. A reader sets it to its frame once it has
// set the frame's jump point with sigsetjmp (the handler puts back the signal mask of the code
// it interrupted before it jumps, so the mask need not be saved), and puts back the frame
// before it when it leaves. The handler jumps with
// SIGBUS as the value; the frame is still the current one then.
BusErrorFrame *&CurrentBusErrorFrame();

}  // namespace tarn::platform

#endif
