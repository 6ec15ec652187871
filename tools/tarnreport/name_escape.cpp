/*
 * Turns the raw bytes of a file name into text that can be printed on one line. Valid UTF-8 passes
 * through unchanged, while backslashes, blanks and control characters become backslash escapes.
 * EscapeName walks the bytes and asks Utf8SequenceLength about each one from 0x80 up; a result of
 * 0 sends that single byte to AppendOctal.
 */
#include "name_escape.h"

#include <cstdio>

namespace tarn::tool {

namespace {

// The length of the valid UTF-8 sequence at text[0], or 0 when it is not one (overlong forms,
// surrogates and code points past U+10FFFF included), or when it is a C1 control character.
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned long codePoint = 0;
    // 0x80-0xC1 cannot start a sequence: they are continuation bytes or leads of overlong two-byte
    // forms. Leads above 0xF4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length, the smallest code point that needs that many bytes. E0 80 AF decodes to
    // 0x2F, below 0x800, and is refused as overlong.
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF) || (codePoint >= 0x80 && codePoint <= 0x9F))
        return 0;
    return length;
}

void AppendOctal(std::string &out, unsigned char byte) {
    // Always three digits, so a digit that follows in the name cannot be read as part of the
    // escape.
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
            const size_t length = Utf8SequenceLength(name.substr(i));
            // Only one byte is consumed, so a valid sequence right after a stray byte is still
            // recognised. The C1 character C2 85 comes out as \302\205, one byte per pass.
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
            // Doubling the backslash keeps a literal one apart from the escapes made here.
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
