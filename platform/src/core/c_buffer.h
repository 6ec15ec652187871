// Handing text out through the caller's fixed buffers of the C interface.
#ifndef TARN_PLATFORM_CORE_C_BUFFER_H
#define TARN_PLATFORM_CORE_C_BUFFER_H

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tarn::platform {

// Copies text into out, cut to size - 1 bytes and terminated; size must be at least 1.
// Returns the number of bytes copied.
inline size_t CopyToBuffer(std::string_view text, char *out, int size) {
    const size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memmove(out, text.data(), length);
    out[length] = '\0';
    return length;
}

}  // namespace tarn::platform

#endif
