/*
 * Turns a file name into text that stays on one line and carries no raw control characters. Both
 * public functions go through one shared routine, which splits the name into UTF-8 pieces and
 * picks one of three treatments for each; they differ only in how a space is written.
 */
#include "text/name_escape.h"

#include <cstdio>

#include "text/utf8_sequence.h"

namespace tarn::tool {

namespace {

// A C1 control character, which a terminal would obey.
bool IsC1Control(uint32_t codePoint) {
    // U+009B, for example, is valid UTF-8 as the bytes C2 9B, yet comes out as \302\233.
    return codePoint >= 0x80 && codePoint <= 0x9F;
}

void AppendOctal(std::string &out, unsigned char byte) {
    // The longest result is a backslash, three digits and the end mark, five bytes. The byte is
    // unsigned, so the value stays within \377.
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

std::string Escape(std::string_view name, bool escapeSpace) {
    std::string out;
    out.reserve(name.size());
    ForEachUtf8Piece(name, [&out, escapeSpace](std::string_view bytes,
                                               const Utf8Sequence &sequence) {
        // Length 0 marks bytes that are not valid UTF-8, so it is tested before the code point is
        // looked at.
        if (sequence.length == 0 || IsC1Control(sequence.codePoint)) {
            for (const char byte : bytes)
                AppendOctal(out, static_cast<unsigned char>(byte));
        } else if (sequence.codePoint >= 0x80) {
            out += bytes;
        } else {
            AppendEscapedAscii(out, static_cast<unsigned char>(sequence.codePoint), escapeSpace);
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

}  // namespace tarn::tool
