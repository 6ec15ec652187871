// Splitting, trimming and replacing in C texts.
#include <cstring>
#include <string>
#include <string_view>

#include "c_buffer.h"
#include "error.h"
#include "text_trim.h"

extern "C" {

// Each character of szDelim separates on its own, and empty pieces are kept: "a,,b" split at ","
// appends "a", "" and "b" and returns 3. An empty text gives one empty piece.
int TLIBCStrTok(const char *szText, const char *szDelim, TLIBC_SZLIST **ppList) {
    if (szText == nullptr || szDelim == nullptr || ppList == nullptr || *ppList == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        const std::string_view text(szText);
        int appended = 0;
        size_t start = 0;
        for (;;) {
            const size_t end = text.find_first_of(szDelim, start);
            // For the last piece end is npos, and substr cuts the oversized length to what is
            // left. After a trailing delimiter start equals the text's size, which substr accepts
            // as an empty piece.
            const std::string piece(text.substr(start, end - start));
            if (TLIBCSzListAdd(ppList, piece.c_str()) < 0)
                return -1;
            ++appended;
            if (end == std::string_view::npos)
                return appended;
            start = end + 1;
        }
    });
}

char *TLIBCStrTrimSpace(char *szText, int) {
    if (szText == nullptr) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return nullptr;
    }
    const std::string_view trimmed = tarn::platform::TrimSpace(szText);
    // memmove, because source and destination may overlap; the terminator goes in after the move.
    std::memmove(szText, trimmed.data(), trimmed.size());
    szText[trimmed.size()] = '\0';
    return szText;
}

// Replaces from left to right without searching inserted text again: "aaa" with "aa" replaced by
// "b" becomes "ba" and returns 1.
int TLIBCStrReplace(const char *szText, const char *szFind, const char *szReplace, char *szOut,
                    int size) {
    if (szText == nullptr || szFind == nullptr || *szFind == '\0' || szReplace == nullptr ||
        szOut == nullptr || size < 1) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    // Built apart first: szOut may be szText itself (an in-place replace).
    return TLIBC_GUARDED(-1, [&] {
        const std::string_view text(szText), find(szFind), replacement(szReplace);
        const size_t room = static_cast<size_t>(size) - 1;
        std::string result;
        int replaced = 0;
        size_t start = 0;
        for (size_t hit = text.find(find); hit != std::string_view::npos;
             hit = text.find(find, start)) {
            result.append(text.substr(start, hit - start));
            result.append(replacement);
            start = hit + find.size();
            // Past room the remaining hits no longer matter. The replacement that overran is not
            // counted: with size 4, "aaa" and "a" replaced by "xx", the second one makes 4
            // characters against a room of 3, so 1 is returned.
            if (result.size() > room)
                break;
            ++replaced;
        }
        result.append(text.substr(start));
        tarn::platform::CopyToBuffer(result, szOut, size);
        return replaced;
    });
}

}  // extern "C"
