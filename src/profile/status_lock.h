// The exclusive advisory lock that serialises the writers of one status channel between
// processes. One lock at a time per process (the open lock file is process-wide state).
#ifndef TARN_PROFILE_STATUS_LOCK_H
#define TARN_PROFILE_STATUS_LOCK_H

#include <chrono>
#include <string>

namespace tarn::profile {

// Non-blocking attempts, each followed by the pause whether it succeeded or not.
struct LockPolicy {
    int attempts = 3600;
    std::chrono::milliseconds pause{1000};
};

// Opens the lock file at the fixed system path (below the root: its folders walked from the root
// without following another user's link, the file never through a link, never truncated,
// created 0600, refused when another user owns it) and locks it as a whole. The number of
// attempts it took (1 or more), 0 after logging why the lock was not had, or -1 after the
// message that names what was refused.
[[nodiscard]] int TakeStatusLock(const std::string &systemPath, const LockPolicy &policy);

// Unlocks and closes the lock file taken last; logs when none is held.
void ReleaseStatusLock();

}  // namespace tarn::profile

#endif
