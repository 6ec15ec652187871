// The PPPoE link: connected only when the PPPoE file below the root names its address.
#include <cstring>
#include <string>

#include <tarn/env.h>
#include <tarn/services.h>

#include "../core/c_buffer.h"
#include "../core/error.h"

namespace {
constexpr const char *kPppoeFile = "/etc/tarn/pppoe.conf";
}  // namespace

extern "C" {

int TARNPPPoeNetInfoGet(char *pRecord, int size, int, int) {
    if (pRecord == nullptr || size < 1)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    std::memset(pRecord, 0, static_cast<size_t>(size));
    const std::string file = tarn::platform::ResolvePath(kPppoeFile);
    char address[256];
    if (TLIBCFileGetKeyValue(file.c_str(), "address", address, sizeof address, 0) <= 0 ||
        address[0] == '\0') {
        return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
    }
    tarn::platform::CopyToBuffer(address, pRecord, size);
    return 0;
}

}  // extern "C"
