// A section file (tarnreport.conf, the string tables) as found on disk: every section it
// lists reads, and a section written into it reads back with the values it was given.
#include <cstring>
#include <string>

#include <tarn/tlibc.h>

#include "fuzz_support.h"

namespace {

using tarn::fuzz::FuzzRoot;

// Results of the single reads are ignored: any bytes may be refused, and the property is only that
// reading them does no harm.
void ReadEverySection(const std::string &file) {
    TLIBC_SZLIST *sections = TLIBCSzListAlloc(8);
    TARN_FUZZ_CHECK(sections != nullptr);
    if (TLIBCFileEnumSection(file.c_str(), &sections) >= 0) {
        // The cap of 64 bounds the time spent on an input that lists very many sections.
        for (int i = 0; i < sections->nCount && i < 64; ++i) {
            TLIBC_SZHASH *keys = TLIBCSzHashAlloc(8);
            TARN_FUZZ_CHECK(keys != nullptr);
            TLIBCFileGetSection(file.c_str(), TLIBCSzListGet(sections, i), &keys);
            // A new hash for each section, freed here, so no keys carry over to the next.
            TLIBCSzHashFree(keys);
        }
    }
    TLIBCSzListFree(sections);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string file = FuzzRoot() + "/sections.conf";
    // Replaces what the last input left, including its "fuzzed" section.
    tarn::fuzz::WriteInput(file, data, size);
    ReadEverySection(file);

    TLIBC_SZHASH *hash = TLIBCSzHashAlloc(4);
    TARN_FUZZ_CHECK(hash != nullptr);
    TARN_FUZZ_CHECK(TLIBCSzHashSetValue(&hash, "report_location", "/share/Public") == 0);
    TARN_FUZZ_CHECK(TLIBCSzHashSetValue(&hash, "mail", "a@example.com") == 0);
    // The section goes into the fuzzed bytes, not into an empty file. A refused write is no
    // finding, so the values are compared only after a success.
    if (TLIBCFileSetSection(file.c_str(), "fuzzed", hash, "\t%s = %s\n") == 0) {
        char value[64];
        TARN_FUZZ_CHECK(TLIBCFileGetSectionValue(file.c_str(), "fuzzed", "report_location", value,
                                                 sizeof value) == 0);
        TARN_FUZZ_CHECK(std::strcmp(value, "/share/Public") == 0);
        TARN_FUZZ_CHECK(
            TLIBCFileGetSectionValue(file.c_str(), "fuzzed", "mail", value, sizeof value) == 0);
        TARN_FUZZ_CHECK(std::strcmp(value, "a@example.com") == 0);
    }
    TLIBCSzHashFree(hash);
    return 0;
}
