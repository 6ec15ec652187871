// The UTF-8 to UTF-16LE conversion of the CSV export over any bytes (file names are bytes):
// the output is whole UTF-16 units of valid UTF-16, and the same however the input is split
// between reads.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "render/utf16le.h"

namespace {

std::string Convert(std::string_view bytes, std::size_t split) {
    std::string out;
    std::string pending(bytes.substr(0, split));
    const std::size_t used = tarn::render::AppendUtf16le(pending, false, out);
    TARN_FUZZ_CHECK(used <= pending.size());
    pending.erase(0, used);
    TARN_FUZZ_CHECK(pending.size() < 4);  // only a sequence that may still complete waits
    pending.append(bytes.substr(split));
    TARN_FUZZ_CHECK(tarn::render::AppendUtf16le(pending, true, out) == pending.size());
    return out;
}

// Every high surrogate followed by a low one, no low one alone.
void CheckUtf16(const std::string &out) {
    TARN_FUZZ_CHECK(out.size() % 2 == 0);
    bool expectLow = false;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        const unsigned unit = static_cast<unsigned char>(out[i]) |
                              static_cast<unsigned>(static_cast<unsigned char>(out[i + 1])) << 8;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        TARN_FUZZ_CHECK(expectLow == low);
        expectLow = high;
    }
    TARN_FUZZ_CHECK(!expectLow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string whole = Convert(bytes, bytes.size());
    CheckUtf16(whole);
    TARN_FUZZ_CHECK(Convert(bytes, data[0] % (bytes.size() + 1)) == whole);
    TARN_FUZZ_CHECK(whole.size() <= 4 * bytes.size());
    return 0;
}
