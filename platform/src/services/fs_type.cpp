// File-system types. Share quotas are quotas on a share's folder tree, which XFS (project
// quotas), Btrfs (subvolume quota groups) and ZFS (datasets) keep; ext2/3/4 share one magic
// number, and whether an ext4 has project quotas is not visible from statfs.
#include "fs_type.h"

#include <sys/vfs.h>

#include <cerrno>

#include <tarn/services.h>

#include "../core/error.h"

namespace tarn::platform {

namespace {
constexpr unsigned long kExtMagic = 0xEF53;
constexpr unsigned long kXfsMagic = 0x58465342;
constexpr unsigned long kBtrfsMagic = 0x9123683E;
constexpr unsigned long kZfsMagic = 0x2FC12FC1;
}  // namespace

int FsTypeCode(unsigned long magic) {
    switch (magic) {
        case kXfsMagic:
        case kBtrfsMagic:
        case kZfsMagic:
            return TARN_FS_TYPE_SHARE_QUOTA;
        case kExtMagic:
            return TARN_FS_TYPE_EXT;
        default:
            return TARN_FS_TYPE_OTHER;
    }
}

}  // namespace tarn::platform

extern "C" int TARNGetFSType(const char *szPath, int) {
    if (szPath == nullptr || *szPath == '\0')
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    struct statfs status {};
    if (::statfs(szPath, &status) != 0)
        return TLIBC_FAIL(errno == ENOENT || errno == ENOTDIR ? TLIBC_ERR_NOT_FOUND : TLIBC_ERR_IO);
    return tarn::platform::FsTypeCode(static_cast<unsigned long>(status.f_type));
}
