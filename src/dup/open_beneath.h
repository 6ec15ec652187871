// Opening a file below a folder held open, following no link on the way.
#ifndef TARN_DUP_OPEN_BENEATH_H
#define TARN_DUP_OPEN_BENEATH_H

#include <string>

namespace tarn::dup {

// openat2(root, beneath, flags) confined below root with no link resolved, or WalkBeneath
// where the kernel has no openat2. A descriptor, or -1 with errno set.
[[nodiscard]] int OpenBeneath(int root, const std::string &beneath, int flags);

// The same by opening beneath's folders one at a time, none through a link (ENOTDIR or ELOOP),
// and the last part with flags, which must hold O_NOFOLLOW. ".." is refused (EXDEV) as
// openat2 refuses an escape from root.
[[nodiscard]] int WalkBeneath(int root, const std::string &beneath, int flags);

}  // namespace tarn::dup

#endif
