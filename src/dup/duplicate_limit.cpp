#include "dup/duplicate_limit.h"

#include <cstdlib>

namespace tarn::dup {

uint32_t DuplicateLimit(const char *value) {
    // The configuration stores a cleared member as an empty value: the default, as for an
    // absent key.
    if (value == nullptr || *value == '\0')
        return kDefaultDuplicateLimit;
    const auto limit = static_cast<int32_t>(std::strtol(value, nullptr, 10));
    if (limit >= kMaxDuplicateLimit)
        return kMaxDuplicateLimit;
    return static_cast<uint32_t>(limit);
}

}  // namespace tarn::dup

extern "C" uint32_t TarnDarDuplicateLimit(TLIBC_SZHASH *pProfile) {
    const char *value =
        pProfile != nullptr ? TLIBCSzHashGetValue(pProfile, "duplicate_number") : nullptr;
    return tarn::dup::DuplicateLimit(value);
}
