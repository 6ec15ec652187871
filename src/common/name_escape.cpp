#include "common/name_escape.h"

#include <cstdio>

#include "common/utf8_sequence.h"

namespace tarn {

namespace {

// A character that a terminal obeys or that reorders or breaks the text around it: the C1
// controls, the bidirectional embeddings, overrides and isolates (U+202E shows
// "rlo\u202Etxt.exe" as "rloexe.txt") and the line and paragraph separators.
bool ChangesDisplay(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) ||
           (codePoint >= 0x2028 && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void AppendOctal(std::string &out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\%03o", byte);
    out += text;
}

void AppendEscapedAscii(std::string &out, unsigned char c) {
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

}  // namespace

std::string EscapeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    ForEachUtf8Piece(name, [&out](std::string_view bytes, const Utf8Sequence &sequence) {
        if (sequence.length == 0 || ChangesDisplay(sequence.codePoint)) {
            for (const char byte : bytes)
                AppendOctal(out, static_cast<unsigned char>(byte));
        } else if (sequence.codePoint >= 0x80) {
            out += bytes;
        } else {
            AppendEscapedAscii(out, static_cast<unsigned char>(sequence.codePoint));
        }
    });
    return out;
}

}  // namespace tarn
