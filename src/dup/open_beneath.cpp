/*
 * Opens a path below a held folder, with the kernel confining the lookup in one call where it can.
 * Once openat2 reports ENOSYS, that is remembered for the whole process and later calls go
 * directly to the folder-by-folder walk.
 */
#include "dup/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace tarn::dup {

int OpenBeneath(int root, const std::string &beneath, int flags) {
    static std::atomic<bool> openat2Missing{false};
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, root, beneath.c_str(), &how, sizeof how);
        // Only ENOSYS leads to the walk; other errors, such as a refused link, are the final
        // answer.
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        openat2Missing.store(true, std::memory_order_relaxed);
    }
    return WalkBeneath(root, beneath, flags);
}

int WalkBeneath(int root, const std::string &beneath, int flags) {
    int at = root;
    // Closes the folder reached so far but never root, which belongs to the caller, and keeps
    // errno from being overwritten by close.
    const auto leave = [&at, root](int result) {
        const int error = errno;
        if (at != root)
            ::close(at);
        errno = error;
        return result;
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = beneath.find('/', start);
        const std::string part = beneath.substr(start, end - start);
        if (part == "..") {
            errno = EXDEV;
            return leave(-1);
        }
        // For "a/b/c", a and b are opened as folders and c arrives here.
        if (end == std::string::npos)
            return leave(::openat(at, part.c_str(), flags));
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        const int next =
            ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return leave(-1);
        if (at != root)
            ::close(at);
        at = next;
    }
}

}  // namespace tarn::dup
