/*
 * Resolves a command-line path with realpath, then requires a folder with stat, and overwrites the
 * caller's string only once both succeed.
 */
#include "commands/folder_argument.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/complaint.h"
#include "common/name_escape.h"

namespace tarn::tool {

bool ResolveFolderArgument(std::string &path) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        Complain("PATH %s: %s\n", EscapeName(path).c_str(), std::strerror(errno));
        return false;
    }
    // realpath allocated the buffer, so it is copied and freed here, before the returns below.
    const std::string absolute = resolved;
    std::free(resolved);
    struct stat status;
    if (::stat(absolute.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        Complain("PATH %s: not a folder\n", EscapeName(path).c_str());
        return false;
    }
    path = absolute;
    return true;
}

}  // namespace tarn::tool
