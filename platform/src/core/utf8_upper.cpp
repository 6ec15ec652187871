// Upper case of UTF-8 text by simple one-to-one code point mapping: ASCII, Latin-1
// Supplement, Latin Extended-A, Greek and Cyrillic. Letters without a single upper-case code
// point (ß, ŉ, ΐ, ΰ) and bytes that are not valid UTF-8 are copied unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "c_buffer.h"
#include "error.h"

namespace {

// In blocks where upper and lower case alternate, the upper case letter is the one whose
// code point has this parity.
char32_t AlternatingUpper(char32_t c, bool upperIsEven) {
    const bool isEven = c % 2 == 0;
    return isEven == upperIsEven ? c : c - 1;
}

char32_t LatinUpper(char32_t c) {
    if (c >= U'a' && c <= U'z')
        return c - 0x20;
    if (c == 0x00B5)
        return 0x039C;  // micro sign -> Mu
    if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7)
        return c - 0x20;  // à..þ, not ÷
    if (c == 0x00FF)
        return 0x0178;  // ÿ
    if (c == 0x0131)
        return U'I';  // dotless i
    if (c == 0x017F)
        return U'S';  // long s
    if (c >= 0x0100 && c <= 0x0137)
        return AlternatingUpper(c, true);
    if (c >= 0x0139 && c <= 0x0148)
        return AlternatingUpper(c, false);
    if (c >= 0x014A && c <= 0x0177)
        return AlternatingUpper(c, true);
    if (c >= 0x0179 && c <= 0x017E)
        return AlternatingUpper(c, false);
    return c;
}

char32_t GreekUpper(char32_t c) {
    if (c == 0x03AC)
        return 0x0386;  // ά
    if (c >= 0x03AD && c <= 0x03AF)
        return c - 0x25;  // έ ή ί
    if (c == 0x03C2)
        return 0x03A3;  // final sigma
    if (c >= 0x03B1 && c <= 0x03CB)
        return c - 0x20;  // α..ϋ
    if (c == 0x03CC)
        return 0x038C;  // ό
    if (c >= 0x03CD && c <= 0x03CE)
        return c - 0x3F;  // ύ ώ
    if (c >= 0x03D8 && c <= 0x03EF)
        return AlternatingUpper(c, true);
    return c;
}

char32_t CyrillicUpper(char32_t c) {
    if (c >= 0x0430 && c <= 0x044F)
        return c - 0x20;  // а..я
    if (c >= 0x0450 && c <= 0x045F)
        return c - 0x50;  // ѐ..џ
    if (c >= 0x0460 && c <= 0x0481)
        return AlternatingUpper(c, true);
    if (c >= 0x048A && c <= 0x04BF)
        return AlternatingUpper(c, true);
    if (c == 0x04CF)
        return 0x04C0;  // palochka
    if (c >= 0x04C1 && c <= 0x04CE)
        return AlternatingUpper(c, false);
    if (c >= 0x04D0 && c <= 0x052F)
        return AlternatingUpper(c, true);
    return c;
}

char32_t ToUpper(char32_t c) {
    if (c < 0x0180)
        return LatinUpper(c);
    if (c >= 0x0370 && c < 0x0400)
        return GreekUpper(c);
    if (c >= 0x0400 && c < 0x0530)
        return CyrillicUpper(c);
    return c;
}

// One decoded character: its code point and the number of bytes it took. A byte that does not
// start a valid sequence stands for itself (length 1, not decoded).
struct Decoded {
    char32_t codePoint;
    size_t length;
    bool valid;
};

// Bytes of the sequence a lead byte starts, or 0 when it cannot start one.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

Decoded DecodeAt(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    const size_t length = SequenceLength(lead);
    const Decoded invalid{lead, 1, false};
    if (length == 0 || pos + length > text.size())
        return invalid;
    if (length == 1)
        return {lead, 1, true};
    char32_t codePoint = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return invalid;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};  // shorter forms are overlong
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < smallest[length] || codePoint > 0x10FFFF || surrogate)
        return invalid;
    return {codePoint, length, true};
}

void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

extern "C" int TLIBCUnicodeUTF8StrUpper(const char *szText, char *szOut, int size) {
    if (szText == nullptr || szOut == nullptr || size < 1)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const std::string_view text(szText);
        const size_t room = static_cast<size_t>(size) - 1;
        std::string upper;
        std::string character;
        for (size_t pos = 0; pos < text.size();) {
            const Decoded decoded = DecodeAt(text, pos);
            character.clear();
            if (decoded.valid) {
                AppendUtf8(character, ToUpper(decoded.codePoint));
            } else {
                character = text.substr(pos, 1);
            }
            if (upper.size() + character.size() > room)
                break;  // never half a character
            upper += character;
            pos += decoded.length;
        }
        return static_cast<int>(tarn::platform::CopyToBuffer(upper, szOut, size));
    });
}
