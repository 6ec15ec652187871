// The escapers of the report page and the CSV export over any text and buffer size: the
// result is terminated inside the buffer and keeps the promise of its escaper.
#include <cstring>
#include <string>
#include <vector>

#include <tarnreport/rendering.h>

#include "fuzz_support.h"

namespace {

// Bytes of out before its terminator, which must lie inside the buffer.
std::size_t TerminatedLength(const std::vector<char> &out) {
    const void *end = std::memchr(out.data(), '\0', out.size());
    TARN_FUZZ_CHECK(end != nullptr);
    return static_cast<std::size_t>(static_cast<const char *>(end) - out.data());
}

// No quote of the script string can end early, nor the script element.
void CheckScriptText(const std::string &text) {
    TARN_FUZZ_CHECK(text.find_first_of("<>\r\n") == std::string::npos);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            TARN_FUZZ_CHECK(i + 1 < text.size());
            ++i;
        } else {
            TARN_FUZZ_CHECK(text[i] != '\'' && text[i] != '"');
        }
    }
}

void CheckUrl(const std::string &text) {
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("-./_%", c) != nullptr;
        TARN_FUZZ_CHECK(plain && c != '\0');
    }
}

}  // namespace

// The first byte picks the buffer size, the second the escaped byte of TarnDarEscChar; the
// rest is the text, up to its first NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    tarn::fuzz::FuzzRoot();
    if (size < 2)
        return 0;
    const int room = 1 + data[0] * 41;
    const int ch = data[1];
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text.resize(std::strlen(text.c_str()));

    std::vector<char> out(static_cast<std::size_t>(room), 'x');
    if (TarnDarFormatCsvString(text.c_str(), out.data(), room) == 0) {
        const std::string csv(out.data(), TerminatedLength(out));
        // Within the working space and the buffer every quote is doubled; beyond them the text
        // is cut or keeps its quotes, as documented.
        std::string doubled;
        for (const char c : text)
            doubled += c == '"' ? "\"\"" : std::string(1, c);
        if (doubled.size() < 4096 && doubled.size() < static_cast<std::size_t>(room))
            TARN_FUZZ_CHECK(csv == doubled);
    }

    out.assign(static_cast<std::size_t>(room), '\0');
    if (TarnDarEscChar(text.c_str(), out.data(), room, ch) == 0)
        TerminatedLength(out);

    out.assign(static_cast<std::size_t>(room), 'x');
    std::vector<char> script(text.begin(), text.end());
    script.push_back('\0');
    if (TarnDarEncodeJsString(script.data(), out.data(), room) == 0)
        CheckScriptText(std::string(out.data(), TerminatedLength(out)));

    out.assign(static_cast<std::size_t>(room), 'x');
    if (TarnDarURLEncode(text.c_str(), out.data(), room) == 0)
        CheckUrl(std::string(out.data(), TerminatedLength(out)));

    out.assign(static_cast<std::size_t>(room), 'x');
    if (TarnDarEscString(text.c_str(), out.data(), room, "\t", "\\t") == 0)
        TerminatedLength(out);
    return 0;
}
