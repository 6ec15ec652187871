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

// Opens (creating or truncating) the lock file and locks it as a whole. The number of attempts
// it took (1 or more), or 0 after logging why the lock was not had.
[[nodiscard]] int TakeStatusLock(const std::string &path, const LockPolicy &policy);

// Unlocks and closes the lock file taken last; logs when none is held.
void ReleaseStatusLock();

}  // namespace tarn::profile

#endif
