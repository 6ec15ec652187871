#include <tarnreport/status.h>

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tarn/env.h>
#include <tarn/tlibc.h>

#include "common/error_value.h"
#include "common/log.h"
#include "profile/status_channel.h"

namespace tarn::profile {

namespace {

constexpr const char *kLineFormat = "%s=\"%s\"\n";
constexpr size_t kValueRoom = 128;  // process id, comma and status: at most 127 bytes

bool IsFinalStatus(const char *szStatus) {
    return ::strcasecmp(szStatus, "success") == 0 || ::strcasecmp(szStatus, "fail") == 0;
}

// The status and result lines, written while the lock is held; 0 or -1 after the message.
int WriteLines(const StatusChannel &channel, const char *szProfile, const char *szStatus) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    char value[kValueRoom];
    // Process 1234 with status "success" gives "1234,success"; snprintf cuts a longer text to the
    // buffer and still terminates it.
    std::snprintf(value, sizeof value, "%u,%s", pid, szStatus);
    const std::string statusFile = platform::ResolvePath(channel.statusFile);
    if (TLIBCFileSetKeyValue(statusFile.c_str(), szProfile, value, kLineFormat) < 0) {
        if (channel.reportStyleMessage) {
            TARN_LOG(kLogError, "%s(%u) update status=%s failed\n", szProfile, pid, szStatus);
        } else {
            TARN_LOG(kLogError, "update status=%s failed, profile[%s]\n", szStatus, szProfile);
        }
        return -1;
    }
    // Progress states stop here, so the result file keeps the last final outcome while a new run
    // is under way. It gets the bare status, without the process id.
    if (channel.resultFile == nullptr || !IsFinalStatus(szStatus))
        return 0;
    const std::string resultFile = platform::ResolvePath(channel.resultFile);
    if (TLIBCFileSetKeyValue(resultFile.c_str(), szProfile, szStatus, kLineFormat) < 0) {
        TARN_LOG(kLogError, "update last status=%s failed, profile[%s], pid[%u]\n", szStatus,
                 szProfile, pid);
        // The status line is already written at this point and stays, although the caller sees a
        // failure.
        return -1;
    }
    return 0;
}

}  // namespace

const StatusChannel kReportChannel{"/var/run/tarnreport.lock", "/tmp/tarnreport.status",
                                   "/usr/tarn/etc/tarnreport.result", "collect_data", true};
const StatusChannel kConfirmDuplicateChannel{"/var/run/tarnreport.confirm_duplicate_lock",
                                             "/tmp/tarnreport.confirm_duplicate_status", nullptr,
                                             "running", false};

int UpdateStatus(const StatusChannel &channel, const char *szProfile, const char *szStatus,
                 const LockPolicy &policy, int *pAttempts) {
    if (pAttempts != nullptr)
        *pAttempts = 0;
    if (szProfile == nullptr || *szProfile == '\0' || szStatus == nullptr || *szStatus == '\0') {
        TARN_LOG(kLogError, "bad parameter\n");
        return -1;
    }
    const int attempts = TakeStatusLock(channel.lockFile, policy);
    if (pAttempts != nullptr)
        *pAttempts = attempts > 0 ? attempts : 0;
    if (attempts == 0)
        TARN_LOG(kLogError, "cannot get lock to update status\n");
    if (attempts <= 0)
        return -1;
    const int result = WriteLines(channel, szProfile, szStatus);
    ReleaseStatusLock();
    return result;
}

// Gives 0 for a bad name, a missing line or a malformed value as well, so 0 does not prove that
// the status was read.
int ProfileBusy(const StatusChannel &channel, const char *szProfile) {
    if (szProfile == nullptr || *szProfile == '\0') {
        TARN_LOG(kLogError, "bad parameter\n");
        return 0;
    }
    char value[kValueRoom] = {};
    const std::string statusFile = platform::ResolvePath(channel.statusFile);
    if (TLIBCFileGetKeyValue(statusFile.c_str(), szProfile, value, sizeof value, 0) < 0) {
        TARN_TRACE("profile=%s get status failed\n", szProfile);
        return 0;
    }
    char *comma = std::strchr(value, ',');
    if (comma == nullptr) {
        TARN_TRACE("profile=%s, status value=%s, format error\n", szProfile, value);
        return 0;
    }
    *comma = '\0';
    // The comma is now a terminator, which splits "1234,collect_data" into the number 1234 and the
    // status behind it.
    const pid_t pid = static_cast<pid_t>(std::strtoul(value, nullptr, 10));
    // Exact case counts here, unlike in IsFinalStatus. A process that lives on after writing
    // "success" is not busy, so a live process id alone is not enough.
    if (std::strcmp(comma + 1, channel.busyStatus) != 0)
        return 0;
    return TLIBCProcAlive(pid);
}

}  // namespace tarn::profile

using tarn::profile::kConfirmDuplicateChannel;
using tarn::profile::kReportChannel;

extern "C" int TarnDarStatusUpdate(const char *szProfile, const char *szStatus) {
    const tarn::ErrorStep step("recording the status");
    return tarn::profile::UpdateStatus(kReportChannel, szProfile, szStatus, {}, nullptr);
}

extern "C" int TarnDarProfileRunning(const char *szProfile) {
    return tarn::profile::ProfileBusy(kReportChannel, szProfile);
}

extern "C" int TarnDarConfirmDuplicateStatusUpdate(const char *szProfile, const char *szStatus) {
    return tarn::profile::UpdateStatus(kConfirmDuplicateChannel, szProfile, szStatus, {}, nullptr);
}

extern "C" int TarnDarProfileConfirmDuplicateRunning(const char *szProfile) {
    return tarn::profile::ProfileBusy(kConfirmDuplicateChannel, szProfile);
}
