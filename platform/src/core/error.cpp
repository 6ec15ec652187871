// The last error code of the platform, where it was recorded and the system's error it met.
#include <cerrno>

#include <tarn/tlibc.h>

namespace {
thread_local int lastCode = TLIBC_ERR_NONE;
thread_local const char *lastFile = "";
thread_local int lastLine = 0;
thread_local int lastErrno = 0;

// The codes whose failures come from a system call, which leaves errno telling why.
bool FromSystemCall(int code) {
    return code == TLIBC_ERR_IO || code == TLIBC_ERR_EXEC || code == TLIBC_ERR_BDB;
}
}  // namespace

extern "C" {

int TLIBCErrGet(void) {
    return lastCode;
}

const char *TLIBCErrorGetFile(void) {
    return lastFile;
}

int TLIBCErrorGetLine(void) {
    return lastLine;
}

int TLIBCErrGetErrno(void) {
    return lastErrno;
}

void TLIBCErrSetEx(int code, const char *szFile, int line) {
    lastErrno = FromSystemCall(code) ? errno : 0;
    lastCode = code;
    lastFile = szFile != nullptr ? szFile : "";
    lastLine = line;
}

}  // extern "C"
