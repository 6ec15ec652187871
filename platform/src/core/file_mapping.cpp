/*
 * Looks up where an open file is mapped from its first byte, by matching the descriptor's device
 * and inode against each line of the process's own map list. No result is kept between calls, so
 * each call reads the list anew.
 */
#include "file_mapping.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

namespace tarn::platform {

bool FindFileMapping(int fd, FileMapping &mapping) {
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return false;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int found = 0;
    // Each line: start-end perms offset major:minor inode [path], numbers in hex but the inode.
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        unsigned long long offset = 0;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        unsigned long long inode = 0;
        // The permissions are skipped by %*s and not counted, so six conversions mean a complete
        // line.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %llx %x:%x %llu", &start, &end,
                        &offset, &deviceMajor, &deviceMinor, &inode) != 6) {
            continue;
        }
        if (offset == 0 && inode == status.st_ino && deviceMajor == major(status.st_dev) &&
            deviceMinor == minor(status.st_dev)) {
            mapping.start = reinterpret_cast<void *>(start);
            mapping.length = end - start;
            ++found;
        }
    }
    // With two matches mapping holds the later one, so it is meaningful only after true.
    return found == 1;
}

}  // namespace tarn::platform
