/*
 * Builds script text by appending to a string the caller owns. ScriptString first makes the text
 * valid one-line UTF-8, then escapes it piece by piece. ScriptList puts the commas: each element
 * method calls Separate before it writes. The closing bracket comes from the destructor, so a
 * nested list must go out of scope before the outer one gets its next element.
 */
#include "page/report_page_script.h"

#include <algorithm>

#include <tarnreport/rendering.h>

#include "common/name_escape.h"
#include "common/utf8_sequence.h"

namespace tarn::tool {

namespace {

// TarnDarEncodeJsString works in 8192 bytes; a piece this long stays within it even when every
// byte is written as a four-byte escape.
constexpr size_t kPieceBytes = 2000;

// Valid UTF-8 of one line: invalid bytes as U+FFFD, control characters as their pictures.
std::string ShownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ForEachUtf8Piece(text, [&out](std::string_view bytes, const Utf8Sequence &sequence) {
        const uint32_t c = sequence.codePoint;
        if (sequence.length == 0) {
            out += "\xEF\xBF\xBD";
        } else if (c < 0x20 || c == 0x7F) {
            // The pictures start at U+2400 in the order of the control characters, with DEL apart
            // at U+2421. All take three bytes: 0x0A becomes U+240A, written E2 90 8A.
            const unsigned picture = c == 0x7F ? 0x2421 : 0x2400 + c;
            out += static_cast<char>(0xE0 | (picture >> 12));
            out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (picture & 0x3F));
        } else {
            out += bytes;
        }
    });
    return out;
}

}  // namespace

std::string ScriptString(std::string_view text) {
    const std::string shown = ShownText(text);
    std::string out = "\"";
    for (size_t start = 0; start < shown.size();) {
        size_t end = std::min(shown.size(), start + kPieceBytes);
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a lead byte.
        // In valid UTF-8 that is at most three steps, so each piece still moves forward.
        while (end < shown.size() && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80)
            --end;  // never split a character
        // The encoder is given no length, so each piece is a null-terminated string of its own;
        // ShownText has already replaced any zero byte within.
        std::string piece = shown.substr(start, end - start);
        char escaped[8192];
        if (TarnDarEncodeJsString(piece.data(), escaped, sizeof escaped) == 0)
            out += escaped;
        start = end;
    }
    return out + "\"";
}

ScriptList::ScriptList(std::string &out, char open) : out_(out), close_(open == '{' ? '}' : ']') {
    out_ += open;
}

ScriptList::~ScriptList() {
    out_ += close_;
}

void ScriptList::Separate() {
    // A value after its key follows the colon, so the comma is left out once: Key("a"), Number(1),
    // Key("b"), Number(2) give "a":1,"b":2.
    if (keyed_) {
        keyed_ = false;
        return;
    }
    if (!first_)
        out_ += ',';
    first_ = false;
}

ScriptList &ScriptList::Key(std::string_view key) {
    Separate();
    out_ += ScriptString(key);
    out_ += ':';
    keyed_ = true;
    return *this;
}

ScriptList &ScriptList::Text(std::string_view text) {
    Separate();
    out_ += ScriptString(text);
    return *this;
}

ScriptList &ScriptList::Name(std::string_view name) {
    Separate();
    // Escaped before ScriptString sees it, so that control and invalid bytes are already readable
    // text and are not replaced by pictures or U+FFFD.
    out_ += ScriptString(EscapeShownName(name));
    return *this;
}

ScriptList &ScriptList::Number(uint64_t value) {
    Separate();
    out_ += std::to_string(value);
    return *this;
}

ScriptList &ScriptList::Signed(int64_t value) {
    Separate();
    out_ += std::to_string(value);
    return *this;
}

ScriptList &ScriptList::Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
    return *this;
}

ScriptList &ScriptList::Null() {
    Separate();
    out_ += "null";
    return *this;
}

ScriptList &ScriptList::Nested() {
    // Writes the comma, or uses up the pending key, on behalf of the nested list, which starts
    // with its own first_ and so puts no comma before itself.
    Separate();
    return *this;
}

}  // namespace tarn::tool
