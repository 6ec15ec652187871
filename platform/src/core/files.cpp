// Questions about files and folders: presence, free space, a folder's entry names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "error.h"

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

bool IsDotOrDotDot(const char *name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

extern "C" {

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as present.
// A 0 can mean absent or not examinable; the recorded error tells which.
int TLIBCFileExist(const char *szPath) {
    if (szPath == nullptr || *szPath == '\0') {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return 0;
    }
    struct stat status {};
    if (::lstat(szPath, &status) == 0)
        return 1;
    TLIBC_FAIL(errno == ENOENT || errno == ENOTDIR ? TLIBC_ERR_NOT_FOUND : TLIBC_ERR_IO);
    return 0;
}

long long TLIBGetFsAvailSize(const char *szPath) {
    if (szPath == nullptr || *szPath == '\0')
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    struct statvfs status {};
    if (::statvfs(szPath, &status) != 0) {
        return TLIBC_FAIL(errno == ENOENT ? TLIBC_ERR_NOT_FOUND : TLIBC_ERR_IO);
    }
    // f_bavail counts units of f_frsize: 1000 units of 4096 bytes give 4096000. Both are widened
    // before the product is formed.
    return static_cast<long long>(status.f_bavail) * static_cast<long long>(status.f_frsize);
}

int TLIBCFileEnumDir(const char *szFolder, int, TLIBC_SZLIST **ppList, int max) {
    if (szFolder == nullptr || *szFolder == '\0' || ppList == nullptr || *ppList == nullptr ||
        max < 0) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    const int fd = ::open(szFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return TLIBC_FAIL(errno == ENOENT ? TLIBC_ERR_NOT_FOUND : TLIBC_ERR_IO);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    // Only a successful fdopendir takes over fd, so it is closed by hand on failure alone.
    if (!dir) {
        ::close(fd);
        return TLIBC_FAIL(TLIBC_ERR_IO);
    }
    int appended = 0;
    for (;;) {
        // A max of 0 means no limit.
        if (max > 0 && appended == max)
            return appended;
        // readdir returns null both at the end and on an error. Clearing errno before each call
        // lets the check after the loop tell them apart, whatever earlier calls left there.
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (entry == nullptr)
            break;
        if (IsDotOrDotDot(entry->d_name))
            continue;
        // Names added before a failure stay in the caller's list.
        if (TLIBCSzListAdd(ppList, entry->d_name) < 0)
            return -1;
        ++appended;
    }
    return errno == 0 ? appended : TLIBC_FAIL(TLIBC_ERR_IO);
}

}  // extern "C"
