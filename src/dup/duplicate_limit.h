// The profile's bound on the number of files reported in duplicate groups.
#ifndef TARN_DUP_DUPLICATE_LIMIT_H
#define TARN_DUP_DUPLICATE_LIMIT_H

#include <cstdint>

#include <tarnreport/duplicates.h>

namespace tarn::dup {

constexpr uint32_t kDefaultDuplicateLimit = TARN_DUPLICATE_LIMIT_DEFAULT;
constexpr int32_t kMaxDuplicateLimit = TARN_DUPLICATE_LIMIT_MAX;

// The limit of a duplicate_number value (NULL when the key is absent), as
// TarnDarDuplicateLimit describes it.
[[nodiscard]] uint32_t DuplicateLimit(const char *value);

}  // namespace tarn::dup

#endif
