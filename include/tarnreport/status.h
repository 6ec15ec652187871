// What report runs and duplicate confirmations are doing, told to each other and to the
// calling programs through small key files, one line per profile (profile="pid,status"):
//   /tmp/tarnreport.status                     report runs, written under /var/run/tarnreport.lock
//   /usr/tarn/etc/tarnreport.result            the last final status (success or fail) alone
//   /tmp/tarnreport.confirm_duplicate_status   duplicate confirmations, written under
//                                              /var/run/tarnreport.confirm_duplicate_lock
// Writers of a channel exclude each other with an exclusive advisory lock on its lock file,
// taken by non-blocking attempts one second apart (at most 3600), so an update lasts at least
// a second. Readers take no lock: lines are replaced with the whole file. The lock state is
// process-wide: updates from two threads of one process must not overlap.
#ifndef TARNREPORT_STATUS_H
#define TARNREPORT_STATUS_H

#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Records this process and the status text for the profile's report run (the value cut to 127
// bytes); "success" and "fail" in any case also go to the result file. 0, or -1.
// Error value (errors.h): step "recording the status".
TARN_EXPORT int TarnDarStatusUpdate(const char *szProfile, const char *szStatus);
// Non-zero while the profile's last report status is "collect_data" written by a live
// process, else 0.
TARN_EXPORT int TarnDarProfileRunning(const char *szProfile);

// Records this process and the status text for the profile's duplicate confirmation. 0, or -1.
TARN_EXPORT int TarnDarConfirmDuplicateStatusUpdate(const char *szProfile, const char *szStatus);
// Non-zero while the profile's last duplicate-confirmation status is "running" written by a
// live process, else 0.
TARN_EXPORT int TarnDarProfileConfirmDuplicateRunning(const char *szProfile);

#ifdef __cplusplus
}
#endif

#endif
