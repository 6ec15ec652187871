/*
 * Takes and releases an exclusive flock on a lock file by polling instead of blocking. The stream
 * stays open in a global between the two calls, because closing it would drop the lock. A take
 * that fails leaves that global null, so a release after it only logs.
 */
#include "profile/status_lock.h"

#include <sys/file.h>

#include <cstdio>
#include <thread>

#include "common/log.h"

namespace tarn::profile {

namespace {
// The open stream of the lock file this process holds, or null.
FILE *gLockfp = nullptr;

void CloseLockFile() {
    std::fclose(gLockfp);
    gLockfp = nullptr;
}
}  // namespace

int TakeStatusLock(const std::string &path, const LockPolicy &policy) {
    if (path.empty()) {
        TARN_LOG(kLogError, "bad parameters\n");
        return 0;
    }
    // Close-on-exec: a started program must not keep the lock alive after it is released.
    gLockfp = std::fopen(path.c_str(), "w+e");
    if (gLockfp == nullptr) {
        TARN_LOG_ERRNO(kLogError, "open lock file failed\n");
        return 0;
    }
    const int fd = ::fileno(gLockfp);
    if (fd < 0) {
        TARN_LOG(kLogError, "cannot get file fd\n");
        CloseLockFile();
        return 0;
    }
    // With the defaults, 3600 attempts with a one-second pause give up after about an hour; a
    // count below 1 returns 0 without trying.
    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        std::this_thread::sleep_for(policy.pause);
        if (locked)
            return attempt;
    }
    TARN_LOG(kLogError, "get lock fail, write=%d, give up!!", 1);
    CloseLockFile();
    return 0;
}

void ReleaseStatusLock() {
    if (gLockfp == nullptr) {
        TARN_LOG(kLogError, "no lock need to free");
        return;
    }
    const int fd = ::fileno(gLockfp);
    if (fd < 0) {
        TARN_LOG(kLogError, "no fd need to free");
        return;
    }
    // A failed unlock is only logged, since closing the last descriptor of the open file drops the
    // lock too.
    if (::flock(fd, LOCK_UN) != 0)
        TARN_LOG(kLogError, "unlock failed, try to close on lock");
    CloseLockFile();
}

}  // namespace tarn::profile
