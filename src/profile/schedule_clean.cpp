// Removing one of a profile's scheduled tasks, as when the profile is deleted.
#include <tarnreport/profiles.h>

#include <cstdlib>

#include <tarn/services.h>

#include "common/log.h"

// Looks up the task id stored under szKey, removes that task from the scheduler and then drops the
// key from the caller's hash; the configuration file is not written here. Gives 1 after a removal,
// 0 when no id is stored.
extern "C" int TarnDarScheduleClean(const char *szProfile, TLIBC_SZHASH *pProfile,
                                    const char *szKey) {
    if (szProfile == nullptr || *szProfile == '\0' || pProfile == nullptr || szKey == nullptr ||
        *szKey == '\0') {
        TARN_LOG(tarn::kLogError, "Bad parameter\n");
        return -1;
    }
    const char *id = TLIBCSzHashGetValue(pProfile, szKey);
    if (id == nullptr || *id == '\0')
        return 0;
    TARN_TRACE("remove schedule id=%s, profile=%s\n", id, szProfile);
    if (TARNSchedTaskRemove(std::strtol(id, nullptr, 10)) < 0) {
        TARN_LOG(tarn::kLogError, "remove schedule failed, id=%s", id);
        return -1;
    }
    // Comes after the scheduler's success, so a failed removal keeps the id for another try.
    TLIBCSzHashRemoveKey(pProfile, szKey);
    return 1;
}
