#include "common/name_escape.h"

#include <cstdio>

#include "common/utf8_sequence.h"

namespace tarn {

namespace {

// A C1 control character, which a terminal would obey.
bool IsC1Control(uint32_t codePoint) {
    return codePoint >= 0x80 && codePoint <= 0x9F;
}

// A character that reorders or breaks the line around it on a terminal: the bidirectional
// embeddings, overrides and isolates (U+202E shows "rlo\u202Etxt.exe" as "rloexe.txt") and the
// line and paragraph separators.
bool ReordersOrBreaksLine(uint32_t codePoint) {
    return (codePoint >= 0x2028 && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void AppendOctal(std::string &out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\%03o", byte);
    out += text;
}

void AppendEscapedAscii(std::string &out, unsigned char c, bool escapeSpace) {
    switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ' ':
            out += escapeSpace ? "\\ " : " ";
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

// For a terminal (forTerminal) spaces and the characters that reorder or break a line are
// escaped too; the page shows those as the browser lays them out.
std::string Escape(std::string_view name, bool forTerminal) {
    std::string out;
    out.reserve(name.size());
    ForEachUtf8Piece(name, [&out, forTerminal](std::string_view bytes,
                                               const Utf8Sequence &sequence) {
        if (sequence.length == 0 || IsC1Control(sequence.codePoint) ||
            (forTerminal && ReordersOrBreaksLine(sequence.codePoint))) {
            for (const char byte : bytes)
                AppendOctal(out, static_cast<unsigned char>(byte));
        } else if (sequence.codePoint >= 0x80) {
            out += bytes;
        } else {
            AppendEscapedAscii(out, static_cast<unsigned char>(sequence.codePoint), forTerminal);
        }
    });
    return out;
}

}  // namespace

std::string EscapeName(std::string_view name) {
    return Escape(name, true);
}

std::string EscapeShownName(std::string_view name) {
    return Escape(name, false);
}

}  // namespace tarn
