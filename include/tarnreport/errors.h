// The library's error value: why the last failed call of the calling thread failed, for a
// caller to tell its user without reading the log.
//
// An exported function that documents "error value" records, when it fails, the first failure
// it logged at level 3: the library's message (for logs and diagnostics; its wording is not a
// contract), the system's error and the platform's code that came with it, the step the
// library was in, in words that are part of the interface ("writing the duplicate groups"),
// and, for a refusal no system error tells, the reason in words.
// The value is cleared when such a function starts, so after a success it reads empty; it is
// kept per thread. Functions that document no error value leave it as it was.
#ifndef TARNREPORT_ERRORS_H
#define TARNREPORT_ERRORS_H

#include <tarnreport/export.h>

#ifdef __cplusplus
#include <string>

extern "C" {
#endif

typedef struct {
    int blFailed;          // a failure was recorded since the value was cleared
    int nErrno;            // the system's error (errno) of the failure; 0 when it had none
    int nPlatformCode;     // the platform's code (TLIBCErrGet) that came with it; 0 for none
    char szStep[512];      // what the library was doing; "" outside any step
    char szReason[512];    // why, in words, when no system error tells it ("x is a symbolic
                           // link"); "" otherwise
    char szMessage[1024];  // the library's log message, without its location tail
} TARN_ERROR;

// The calling thread's error value; never NULL, valid until the thread's next library call.
TARN_EXPORT const TARN_ERROR *TarnDarLastError(void);

// Empties the calling thread's error value.
TARN_EXPORT void TarnDarClearError(void);

// The platform's code in words ("a table file is damaged or unreadable"); "" for 0, a
// general text for a code it does not know. Never NULL; static storage.
TARN_EXPORT const char *TarnDarPlatformCodeText(int code);

#ifdef __cplusplus
}

namespace tarnreport {

// The error value as C++ values, with the cause in words.
struct TARN_EXPORT Error {
    bool failed = false;
    int systemError = 0;
    int platformCode = 0;
    std::string step;
    std::string reason;
    std::string message;

    // The cause in words: the system's error text (strerror), else the reason, else the
    // platform code's words, else "".
    std::string Cause() const;
    // "Cause (step)", "Cause", "failed (step)" or "" when nothing failed.
    std::string Describe() const;
};

// The calling thread's error value (TarnDarLastError).
TARN_EXPORT Error LastError();

// The error value of the platform's last failure on this thread, for a platform call the
// caller made itself: its code and the system's error it met (TLIBCErrGetErrno), no step.
TARN_EXPORT Error LastPlatformError();

}  // namespace tarnreport
#endif

#endif
