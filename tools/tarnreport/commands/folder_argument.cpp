#include "commands/folder_argument.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/name_escape.h"

namespace tarn::tool {

bool ResolveFolderArgument(const char *command, std::string &path) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        std::fprintf(stderr, "%s: PATH %s: %s\n", command, EscapeName(path).c_str(),
                     std::strerror(errno));
        return false;
    }
    const std::string absolute = resolved;
    std::free(resolved);
    struct stat status;
    if (::stat(absolute.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "%s: PATH %s: not a folder\n", command, EscapeName(path).c_str());
        return false;
    }
    path = absolute;
    return true;
}

}  // namespace tarn::tool
