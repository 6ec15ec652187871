// Where this process maps a file. LMDB tells its map address only for a fixed map, so the
// table finds its map in /proc/self/maps to release the pages it no longer needs.
#ifndef TARN_PLATFORM_CORE_FILE_MAPPING_H
#define TARN_PLATFORM_CORE_FILE_MAPPING_H

#include <cstddef>

namespace tarn::platform {

struct FileMapping {
    void *start = nullptr;
    std::size_t length = 0;
};

// The mapping of the open file's first byte (by device and inode). False when there is none,
// or more than one (another handle's mapping must never be taken for this one's: once it is
// unmapped, its addresses may hold other memory), or the list cannot be read.
[[nodiscard]] bool FindFileMapping(int fd, FileMapping &mapping);

}  // namespace tarn::platform

#endif
