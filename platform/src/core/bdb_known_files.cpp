/*
 * Keeps one process-wide map from a file's device and inode to its size, modification time and
 * change time. RememberSoundTable fills it, ForgetTable erases from it, and IsKnownSoundTable says
 * yes only while the given status equals the entry in all three.
 */
#include "bdb_known_files.h"

#include <map>
#include <mutex>
#include <utility>

namespace tarn::platform {

namespace {

struct FileState {
    off_t size;
    struct timespec modified;
    struct timespec changed;
};

// Nanoseconds count too: two writes within one second may differ in nothing else.
bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

using FileId = std::pair<dev_t, ino_t>;

// Tables are opened and closed from several threads (the hashing threads read too).
std::mutex gMutex;
std::map<FileId, FileState> gKnown;

}  // namespace

bool IsKnownSoundTable(const struct stat &status) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto known = gKnown.find({status.st_dev, status.st_ino});
    return known != gKnown.end() && known->second.size == status.st_size &&
           SameTime(known->second.modified, status.st_mtim) &&
           SameTime(known->second.changed, status.st_ctim);
}

void RememberSoundTable(const char *path) {
    struct stat status;
    // The stat comes before the lock, so no thread waits on the mutex while the file system
    // answers.
    if (::stat(path, &status) != 0)
        return;
    std::lock_guard<std::mutex> lock(gMutex);
    gKnown[{status.st_dev, status.st_ino}] = {status.st_size, status.st_mtim, status.st_ctim};
}

void ForgetTable(const char *path) {
    struct stat status;
    if (::stat(path, &status) != 0)
        return;
    std::lock_guard<std::mutex> lock(gMutex);
    gKnown.erase({status.st_dev, status.st_ino});
}

}  // namespace tarn::platform
