// The last error code of the platform and where it was recorded.
#include <tarn/tlibc.h>

namespace {
thread_local int lastCode = TLIBC_ERR_NONE;
thread_local const char *lastFile = "";
thread_local int lastLine = 0;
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

void TLIBCErrSetEx(int code, const char *szFile, int line) {
    lastCode = code;
    lastFile = szFile != nullptr ? szFile : "";
    lastLine = line;
}

}  // extern "C"
