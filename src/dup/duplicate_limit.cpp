/*
 * Parses the text of a limit into an unsigned count, capped only from above.
 */
#include "dup/duplicate_limit.h"

#include <cstdlib>

namespace tarn::dup {

uint32_t DuplicateLimit(const char *value) {
    if (value == nullptr)
        return kDefaultDuplicateLimit;
    const auto limit = static_cast<int32_t>(std::strtol(value, nullptr, 10));
    // Compared as signed, so -1 is not capped and returns as 4294967295.
    if (limit >= kMaxDuplicateLimit)
        return kMaxDuplicateLimit;
    return static_cast<uint32_t>(limit);
}

}  // namespace tarn::dup
