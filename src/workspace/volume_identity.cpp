// Volumes as the report names them, and whether a path's file system keeps share quotas.
#include <cstdio>

#include <tarn/services.h>
#include <tarnreport/shares.h>

#include "common/log.h"

extern "C" {

// Names a volume by a prefix for its location and its number: internal volume 2 becomes
// "volume_2", external volume 1 "volumeX_1".
int TarnDarVolumeGetId(const char *szVolumePath, char *szOut, int size) {
    if (szVolumePath == nullptr || *szVolumePath == '\0' || szOut == nullptr || size < 1) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    TARN_VOLUME_PATH volume = {};
    if (VolumePathParse(szVolumePath, &volume) <= 0) {
        TARN_LOG(tarn::kLogError, "parse volume path failed, path=%s\n", szVolumePath);
        return -1;
    }
    const char *prefix = nullptr;
    switch (volume.nLocation) {
        case TARN_VOLUME_LOCATION_INTERNAL:
            prefix = "volume_";
            break;
        case TARN_VOLUME_LOCATION_EXTERNAL:
            prefix = "volumeX_";
            break;
        // Remote and virtual volumes are known kinds that get no name here, so they fail without a
        // log line, unlike a location the switch does not know.
        case TARN_VOLUME_LOCATION_REMOTE:
        case TARN_VOLUME_LOCATION_VIRTUAL:
            return -1;
        default:
            TARN_LOG(tarn::kLogError, "unsupported volume location: '%d'", volume.nLocation);
            return -1;
    }
    std::snprintf(szOut, static_cast<size_t>(size), "%s%d", prefix, volume.nVolume);
    return 0;
}

// The answer has three values: 1 for share quotas, 0 for none, -1 when the type cannot be read.
// Callers should compare with 1, since -1 also counts as true.
int TarnDarIsEnableShareQuota(const char *szPath) {
    if (szPath == nullptr || *szPath == '\0') {
        TARN_LOG(tarn::kLogError, "Bad parameter\n");
        return -1;
    }
    const int type = TARNGetFSType(szPath, 0);
    if (type < 0) {
        TARN_LOG(tarn::kLogError, "TARNGetFSType, path=%s\n", szPath);
        return -1;
    }
    return type == TARN_FS_TYPE_SHARE_QUOTA ? 1 : 0;
}

}  // extern "C"
