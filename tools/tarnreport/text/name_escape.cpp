#include "text/name_escape.h"

#include <cstdio>

#include "text/utf8_sequence.h"

namespace tarn::tool {

namespace {

// The length of the valid UTF-8 sequence at text[0], or 0 when there is none or it is a C1
// control character, which a terminal would obey.
size_t PrintableSequenceLength(std::string_view text) {
    const Utf8Sequence sequence = DecodeUtf8(text);
    return sequence.codePoint >= 0x80 && sequence.codePoint <= 0x9F ? 0 : sequence.length;
}

void AppendOctal(std::string &out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\%03o", byte);
    out += text;
}

}  // namespace

std::string EscapeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            const size_t length = PrintableSequenceLength(name.substr(i));
            if (length == 0) {
                AppendOctal(out, c);
                ++i;
            } else {
                out.append(name.substr(i, length));
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ' ':
                out += "\\ ";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendOctal(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

}  // namespace tarn::tool
