// The profile's bound on the number of files reported in duplicate groups.
#ifndef TARN_DUP_DUPLICATE_LIMIT_H
#define TARN_DUP_DUPLICATE_LIMIT_H

#include <cstdint>

namespace tarn::dup {

constexpr uint32_t kDefaultDuplicateLimit = 200;
constexpr int32_t kMaxDuplicateLimit = 5000;

// The limit of a duplicate_number value (NULL when the key is absent): a signed decimal
// number taken as 32 bits, 5000 and more giving 5000. Text that is not a number reads as 0;
// a negative number keeps its bits, so -1 sets no practical bound.
[[nodiscard]] uint32_t DuplicateLimit(const char *value);

}  // namespace tarn::dup

#endif
