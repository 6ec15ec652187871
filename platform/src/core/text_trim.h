// White space as the configuration files and string helpers understand it.
#ifndef TARN_PLATFORM_CORE_TEXT_TRIM_H
#define TARN_PLATFORM_CORE_TEXT_TRIM_H

#include <string_view>

namespace tarn::platform {

// Space, tab, newline, vertical tab, form feed and carriage return, whatever the locale.
constexpr std::string_view kSpaceChars = " \t\n\v\f\r";

constexpr std::string_view TrimSpace(std::string_view text) {
    const size_t first = text.find_first_not_of(kSpaceChars);
    if (first == std::string_view::npos)
        return text.substr(text.size());
    const size_t last = text.find_last_not_of(kSpaceChars);
    return text.substr(first, last - first + 1);
}

}  // namespace tarn::platform

#endif
