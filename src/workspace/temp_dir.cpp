// The temporary directory of the process and its children, on a data volume rather than the
// system's small /tmp.
#include <tarnreport/workspace.h>

#include <cstdio>
#include <cstdlib>

#include <tarn/services.h>

namespace {

// The environment keeps pointing at this text, so it lives as long as the process.
char gTmpDirEntry[4096];

void ChooseTmpDir() {
    TARN_VOLUME_INFO volume{};
    int count = 0;
    const bool found = VolumeAvailGet(TARN_VOLUME_AVAIL_ALL, &volume, &count, 1) >= 0 && count >= 1;
    std::snprintf(gTmpDirEntry, sizeof gTmpDirEntry, "TMPDIR=%s", found ? volume.szPath : "/tmp");
}

}  // namespace

extern "C" int TarnDarSetEnv(void) {
    if (gTmpDirEntry[0] == '\0')
        ChooseTmpDir();
    return ::putenv(gTmpDirEntry);
}
