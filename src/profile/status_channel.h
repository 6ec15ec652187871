// The two status channels, report runs and duplicate confirmations: one design, two sets of
// files. Exported through status.h; the policy and the attempt count are reachable here so
// that a test can take the lock quickly and see how long a writer waited.
#ifndef TARN_PROFILE_STATUS_CHANNEL_H
#define TARN_PROFILE_STATUS_CHANNEL_H

#include "profile/status_lock.h"

namespace tarn::profile {

struct StatusChannel {
    const char *lockFile;     // fixed system path
    const char *statusFile;   // fixed system path
    const char *resultFile;   // fixed system path of the final outcomes, or null
    const char *busyStatus;   // the status a live writer is busy with
    bool reportStyleMessage;  // which wording the failed status write logs
};

extern const StatusChannel kReportChannel;
extern const StatusChannel kConfirmDuplicateChannel;

// Writes the profile's line under the channel's lock. 0, or -1 after its message. *pAttempts
// (when given) receives the attempts the lock took, 0 when it was not had.
[[nodiscard]] int UpdateStatus(const StatusChannel &channel, const char *szProfile,
                               const char *szStatus, const LockPolicy &policy, int *pAttempts);

// Whether the profile's line names the channel's busy status and a live process.
int ProfileBusy(const StatusChannel &channel, const char *szProfile);

}  // namespace tarn::profile

#endif
