// The file-system codes of TARNGetFSType, from the kernel's file-system magic numbers.
#ifndef TARN_PLATFORM_SERVICES_FS_TYPE_H
#define TARN_PLATFORM_SERVICES_FS_TYPE_H

namespace tarn::platform {

// The TARN_FS_TYPE_* code of a statfs f_type value.
int FsTypeCode(unsigned long magic);

}  // namespace tarn::platform

#endif
