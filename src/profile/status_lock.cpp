#include "profile/status_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <tarn/env.h>
#include <tarn/trusted_folders.h>

#include "common/error_value.h"
#include "common/log.h"

namespace tarn::profile {

namespace {
// The open lock file this process holds, or -1.
int gLockFd = -1;

void CloseLockFile() {
    ::close(gLockFd);
    gLockFd = -1;
}

// A lock file or folder that is not trusted: logged, and its reason kept for the error value.
void RefusedLock(const std::string &problem) {
    const ErrorStep step("opening the status lock");
    TARN_LOG(kLogError, "lock file refused: %s\n", problem.c_str());
    RecordReason(problem);
}

// The lock file, its folders walked down from the root and the file opened without following
// a link and without truncating it (a link planted in its place must not empty what it points
// at), created 0600; -1 after the message, with refused set when the file or a folder was
// refused rather than missing or unwritable.
int OpenLockFile(const std::string &systemPath, bool &refused) {
    refused = false;
    const size_t slash = systemPath.rfind('/');
    const std::string name = systemPath.substr(slash + 1);
    std::string problem;
    const int folder = platform::OpenRootFolder(
        slash == std::string::npos ? "" : systemPath.substr(0, slash), false, problem);
    if (folder < 0) {
        refused = errno != ENOENT;
        if (refused)
            RefusedLock(problem);
        else
            TARN_LOG_ERRNO(kLogError, "open lock file failed\n");
        return -1;
    }
    const int fd = platform::OpenTrustedFile(folder, name, O_RDWR | O_CREAT, 0600,
                                             platform::ResolvePath(systemPath), problem);
    const int error = errno;
    ::close(folder);
    if (fd < 0) {
        errno = error;
        refused = error != ENOENT && error != EACCES && error != EROFS;
        if (refused)
            RefusedLock(problem);
        else
            TARN_LOG_ERRNO(kLogError, "open lock file failed\n");
    }
    return fd;
}
}  // namespace

int TakeStatusLock(const std::string &systemPath, const LockPolicy &policy) {
    if (systemPath.empty()) {
        TARN_LOG(kLogError, "bad parameters\n");
        return 0;
    }
    // Close-on-exec: a started program must not keep the lock alive after it is released.
    bool refused = false;
    gLockFd = OpenLockFile(systemPath, refused);
    if (gLockFd < 0)
        return refused ? -1 : 0;
    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
        const bool locked = ::flock(gLockFd, LOCK_EX | LOCK_NB) == 0;
        std::this_thread::sleep_for(policy.pause);
        if (locked)
            return attempt;
    }
    TARN_LOG(kLogError, "get lock fail, write=%d, give up!!", 1);
    CloseLockFile();
    return 0;
}

void ReleaseStatusLock() {
    if (gLockFd < 0) {
        TARN_LOG(kLogError, "no lock need to free");
        return;
    }
    if (::flock(gLockFd, LOCK_UN) != 0)
        TARN_LOG(kLogError, "unlock failed, try to close on lock");
    CloseLockFile();
}

}  // namespace tarn::profile
