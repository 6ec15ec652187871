// A key file (the status and result files, tarninfo.conf) as found on disk: a key set in it
// reads back as set, and the key read before the write keeps its value.
#include <cstring>
#include <string>

#include <tarn/tlibc.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string file = tarn::fuzz::FuzzRoot() + "/keys.conf";
    tarn::fuzz::WriteInput(file, data, size);
    char before[256] = {};
    const int found = TLIBCFileGetKeyValue(file.c_str(), "weekly", before, sizeof before, 0);
    if (found < 0)
        return 0;
    if (TLIBCFileSetKeyValue(file.c_str(), "monthly", "4242,collect_data", "%s=\"%s\"\n") != 0)
        return 0;
    char value[256] = {};
    TARN_FUZZ_CHECK(TLIBCFileGetKeyValue(file.c_str(), "monthly", value, sizeof value, 0) > 0);
    TARN_FUZZ_CHECK(std::strcmp(value, "4242,collect_data") == 0);
    char after[256] = {};
    TARN_FUZZ_CHECK(TLIBCFileGetKeyValue(file.c_str(), "weekly", after, sizeof after, 0) == found);
    TARN_FUZZ_CHECK(std::strcmp(before, after) == 0);
    return 0;
}
