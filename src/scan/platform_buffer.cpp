#include "scan/platform_buffer.h"

#include <cstring>

namespace tarn::scan {

std::string StoredText(const void *buffer, std::size_t length) {
    if (buffer == nullptr)
        return std::string();
    const char *text = static_cast<const char *>(buffer);
    const void *nul = std::memchr(text, '\0', length);
    return std::string(text, nul != nullptr ? static_cast<const char *>(nul) - text : length);
}

}  // namespace tarn::scan
