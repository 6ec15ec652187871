// The shape of a language code of the interface texts, which names folders and files: letters,
// digits, "_" and "-" only, so that no code leads elsewhere. A platform extension shared by the
// platform's web API and the library.
#ifndef TARN_LANGUAGE_CODE_H
#define TARN_LANGUAGE_CODE_H

#include <string_view>

namespace tarn::platform {

inline bool IsLanguageCode(std::string_view code) {
    if (code.empty())
        return false;
    for (const char c : code) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

}  // namespace tarn::platform

#endif
