// The escapers of report texts: substring replacement and its CSV form, backslash escapes and
// the script-literal form, and URL path encoding.
#include <tarnreport/rendering.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/name_escape.h"

namespace {

using tarn::kLogError;

// Working spaces, terminator included: what a longer input is cut to.
constexpr std::size_t kReplaceSpace = 4096;
constexpr std::size_t kScriptSpace = 8192;

// The script-literal escapes of "<" and ">": a "</script>" in a name must not end the element.
constexpr std::string_view kLessThanEscape = "\\x3C";
constexpr std::string_view kGreaterThanEscape = "\\x3E";

bool IsText(const char *text) {
    return text != nullptr && text[0] != '\0';
}

// The first bytes of text, at most limit of them.
std::string_view Prefix(const char *text, std::size_t limit) {
    return std::string_view(text, ::strnlen(text, limit));
}

// Writes text into out, cut to size - 1 bytes, and terminates it.
void CopyCut(std::string_view text, char *out, std::size_t size) {
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Replaces each occurrence of find left to right, resuming behind the inserted text, as long as
// the result stays within maxLength bytes; false when an occurrence was left for lack of room.
bool ReplaceEach(std::string &text, std::string_view find, std::string_view replace,
                 std::size_t maxLength) {
    if (find.empty())
        return true;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t found = text.find(find, position);
        if (found == std::string::npos)
            return true;
        if (text.size() - find.size() + replace.size() > maxLength)
            return false;
        text.replace(found, find.size(), replace);
        position = found + replace.size();
    }
    return true;
}

// Writes input into out with a backslash before each c, while the output and its terminator
// fit into space bytes. False when an occurrence and the text before it do not fit; out then
// holds what was escaped up to there. The text behind the last occurrence is cut to fit.
bool EscapeEach(std::string_view input, char c, std::size_t space, std::string &out) {
    out.clear();
    std::size_t start = 0;
    for (std::size_t found = input.find(c); found != std::string_view::npos;
         found = input.find(c, start)) {
        const std::size_t segment = found - start;
        if (out.size() + segment + 3 > space)
            return false;
        out.append(input.substr(start, segment));
        out.push_back('\\');
        out.push_back(c);
        start = found + 1;
    }
    out.append(input.substr(start, space - 1 - out.size()));
    return true;
}

// The length of the longest prefix of an escaped script text that is at most limit bytes and
// ends between escapes: cutting "\'" or "\x3C" in the middle would leave a backslash that
// escapes the closing quote. Every backslash in the text starts an escape.
std::size_t EscapeBoundary(std::string_view escaped, std::size_t limit) {
    std::size_t position = 0;
    while (position < escaped.size()) {
        std::size_t length = 1;
        if (escaped[position] == '\\') {
            const bool hex = position + 1 < escaped.size() && escaped[position + 1] == 'x';
            length = hex ? kLessThanEscape.size() : 2;
        }
        if (position + length > limit)
            break;
        position += length;
    }
    return position;
}

// The script-literal escapes of a text without line breaks; false when they do not all fit the
// working space.
bool EscapeForScript(std::string_view input, std::string &text) {
    text.assign(input);
    std::string escaped;
    for (const char c : {'\\', '\'', '"'}) {
        const auto occurrences = static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
        if (occurrences == 0)
            continue;
        // A cut tail could split an escape of an earlier step, so a cut fails here.
        if (!EscapeEach(text, c, kScriptSpace, escaped) ||
            escaped.size() != text.size() + occurrences) {
            return false;
        }
        text.swap(escaped);
    }
    return ReplaceEach(text, "<", kLessThanEscape, kScriptSpace - 1) &&
           ReplaceEach(text, ">", kGreaterThanEscape, kScriptSpace - 1);
}

bool StaysInUrl(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '/' || byte == '_';
}

}  // namespace

int TarnDarEscString(const char *szIn, char *szOut, int size, const char *szFind,
                     const char *szReplace) {
    if (!IsText(szIn) || szOut == nullptr || size < 1 || szFind == nullptr ||
        szReplace == nullptr) {
        TARN_LOG(kLogError, "bad parameter");
        return -1;
    }
    std::string text(Prefix(szIn, kReplaceSpace - 1));
    // An occurrence left for lack of room is the documented cut, not a failure.
    static_cast<void>(ReplaceEach(text, szFind, szReplace, kReplaceSpace - 1));
    CopyCut(text, szOut, static_cast<std::size_t>(size));
    return 0;
}

int TarnDarFormatCsvString(const char *szIn, char *szOut, int size) {
    return TarnDarEscString(szIn, szOut, size, "\"", "\"\"");
}

int TarnDarEscChar(const char *szIn, char *szOut, int size, int ch) {
    if (!IsText(szIn) || szOut == nullptr || size < 1) {
        TARN_LOG(kLogError, "bad parameter");
        return -1;
    }
    std::string escaped;
    const bool fits =
        EscapeEach(szIn, static_cast<char>(ch), static_cast<std::size_t>(size), escaped);
    std::memcpy(szOut, escaped.c_str(), escaped.size() + 1);
    if (!fits) {
        TARN_LOG(kLogError, "not enought space");
        return -1;
    }
    return 0;
}

int TarnDarEncodeJsString(char *szIn, char *szOut, int size) {
    if (!IsText(szIn) || szOut == nullptr || size < 1) {
        TARN_LOG(kLogError, "bad parameter");
        return -1;
    }
    for (char *c = szIn; *c != '\0'; ++c) {
        if (*c == '\r' || *c == '\n')
            *c = ' ';
    }
    std::string escaped;
    if (!EscapeForScript(Prefix(szIn, kScriptSpace - 1), escaped)) {
        TARN_LOG(kLogError, "escape file failed, file=%s", tarn::EscapeName(szIn).c_str());
        return -1;
    }
    const std::size_t length = EscapeBoundary(escaped, static_cast<std::size_t>(size) - 1);
    std::memcpy(szOut, escaped.data(), length);
    szOut[length] = '\0';
    return 0;
}

int TarnDarURLEncode(const char *szIn, char *szOut, int size) {
    if (!IsText(szIn) || szOut == nullptr || size == 0)
        return -1;
    if (size < 0) {
        szOut[0] = '\0';
        return -1;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::size_t space = static_cast<std::size_t>(size);
    std::size_t written = 0;
    for (const char *c = szIn; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        const bool stays = StaysInUrl(byte);
        if (written + (stays ? 1 : 3) + 1 > space) {
            szOut[written] = '\0';
            return -1;
        }
        if (stays) {
            szOut[written++] = *c;
        } else {
            szOut[written++] = '%';
            szOut[written++] = kHex[byte >> 4];
            szOut[written++] = kHex[byte & 0x0f];
        }
    }
    szOut[written] = '\0';
    return 0;
}

namespace tarn {

bool CsvReadAsFormula(const char *text) {
    return text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
           text[0] == '\t' || text[0] == '\r';
}

std::string CsvCell(const std::string &text) {
    std::string cell = "\"";
    if (CsvReadAsFormula(text.c_str()))
        cell += '\'';
    for (const char c : text) {
        if (c == '"')
            cell += '"';
        cell += c;
    }
    return cell + "\"";
}

}  // namespace tarn
