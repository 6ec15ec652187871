/*
 * Remembers file hashes between runs, so that a file whose identity is unchanged need not be read
 * again. Begin loads the cache file into a process-wide session, FindCachedHash and KeepHash work
 * on that session under a mutex, and End detaches it and merges what the run met into the file as
 * it is by then. Without a session lookups miss, nothing is kept and hashing goes on as usual.
 * Info and Clear work on the file alone and need no session.
 */
#include <tarnreport/hash_cache.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <tarn/env.h>
#include <tarn/trusted_folders.h>

#include "dup/cached_hash.h"
#include "dup/hash_cache_file.h"

namespace tarn::dup {

namespace {

// What one run of this process knows while it uses the cache.
struct Session {
    std::string path;
    uint64_t run = 0;       // this run's number
    uint64_t pageSize = 0;  // the one of this machine
    CacheContents loaded;   // the file as Begin read it
    CacheEntries met;       // the files this run found or hashed, with this run's number
    // Counts lookups answered from the cache; computed counts the hashes passed to KeepHash,
    // including those it declines to store.
    uint64_t reused = 0;
    uint64_t computed = 0;
};

std::mutex sessionMutex;
// Null while no cache is in use. Guarded by sessionMutex, as is everything in it until End takes
// it out.
std::unique_ptr<Session> session;

uint64_t PageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// Nanoseconds since the epoch, the unit of the ctimeNs that KeepHash compares it with.
int64_t NowNs() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr const char *kCacheFolder = "/var/cache/tarnreport";

// The folder of the cache file, made for the owner alone when missing. The default one lies
// below the root, whose folders are walked down from it without trusting them.
bool MakeFolder(const std::string &path, std::string &error) {
    if (path == HashCache::DefaultPath()) {
        const int folder = tarn::platform::OpenRootFolder(kCacheFolder, true, error);
        if (folder < 0)
            return false;
        ::close(folder);
        return true;
    }
    // A bare file name has no parent path: the file goes into the current directory and there is
    // no folder to make.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        return true;
    std::error_code failure;
    // True only when a folder was created, so the mode of one that already existed is left alone.
    if (std::filesystem::create_directories(folder, failure))
        ::chmod(folder.c_str(), 0700);
    if (failure) {
        error = failure.message();
        return false;
    }
    return true;
}

// Loads path into contents; a damaged file is set aside (under the lock, so that a file
// another process has just saved is not mistaken for it) and counts as empty.
bool LoadOrSetAside(const std::string &path, CacheContents &contents, std::string &note) {
    std::string damage;
    CacheLoad load = LoadCacheFile(path, contents, damage);
    if (load == CacheLoad::kDamaged) {
        const CacheLock lock(path);
        load = LoadCacheFile(path, contents, damage);
        if (load == CacheLoad::kDamaged) {
            std::string error;
            if (!SetCacheFileAside(path, error)) {
                note = "the hash cache " + path + " is damaged (" + damage +
                       ") and cannot be set aside: " + error;
                return false;
            }
            note = "the hash cache " + path + " was damaged (" + damage +
                   "); it was set aside as " + path + ".damaged and a new one started";
            // Nothing the damaged file left in contents may pass for an entry.
            contents = CacheContents();
            return true;
        }
    }
    // Unlike damage, a failed read leaves the file where it is, and the caller goes without the
    // cache. A missing file falls through to success.
    if (load == CacheLoad::kFailed) {
        note = "the hash cache " + path + " cannot be read: " + damage;
        return false;
    }
    return true;
}

}  // namespace

bool FindCachedHash(const FileIdentity &identity, bool fullHash, uint64_t &value) {
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (!session)
        return false;
    CachedHashes found;
    // What this run met comes first; the loaded entries answer only for a file it has not met yet.
    if (const auto met = session->met.find(identity); met != session->met.end())
        found = met->second;
    else if (const auto loaded = session->loaded.entries.find(identity);
             loaded != session->loaded.entries.end())
        found = loaded->second;
    // An entry may hold just one of the two hashes, so finding the file is not enough.
    if (fullHash ? !found.hasFull : !found.hasSample)
        return false;
    value = fullHash ? found.full : found.sample;
    // Marks the entry as used in this run and puts it among the met ones. End saves only those,
    // and counts an entry's age from this number.
    found.lastRun = session->run;
    session->met[identity].Merge(found);
    ++session->reused;
    return true;
}

void KeepHash(const FileIdentity &identity, bool fullHash, uint64_t value) {
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (!session)
        return;
    ++session->computed;
    // A file changed less than a second ago could change again without its timestamps showing it,
    // and the old hash would then be found for new content. With a ctime 0.4 s back, 400000000 is
    // below the bound and the hash is counted but not stored.
    if (NowNs() - identity.ctimeNs < 1000000000)
        return;
    // Sample and full hash of one file share an entry, so the second one is added beside the
    // first.
    CachedHashes &kept = session->met[identity];
    kept.lastRun = session->run;
    (fullHash ? kept.hasFull : kept.hasSample) = true;
    (fullHash ? kept.full : kept.sample) = value;
}

}  // namespace tarn::dup

using tarn::dup::CacheContents;
using tarn::dup::CacheLoad;
using tarn::dup::CacheLock;

std::string HashCache::DefaultPath() {
    return tarn::platform::ResolvePath(std::string(tarn::dup::kCacheFolder) + "/hashes.db");
}

// Starts a session, replacing one still open without saving it. A failure returns before the
// session is touched. The note can be set on success too, when a damaged file was set aside.
bool HashCache::Begin(const std::string &path, HashCacheReport &report) {
    report = HashCacheReport();
    std::string error;
    if (!tarn::dup::MakeFolder(path, error)) {
        report.note = "the hash cache cannot be kept in " + path + ": " + error;
        return false;
    }
    auto fresh = std::make_unique<tarn::dup::Session>();
    fresh->path = path;
    fresh->pageSize = tarn::dup::PageSize();
    if (!tarn::dup::LoadOrSetAside(path, fresh->loaded, report.note))
        return false;
    // Full hashes depend on the page size: another machine's are no use here.
    if (fresh->loaded.pageSize != fresh->pageSize)
        fresh->loaded.entries.clear();
    // A file that records 7 runs makes this run 8. The new count reaches the file only when End
    // saves it.
    fresh->run = fresh->loaded.runs + 1;
    std::lock_guard<std::mutex> lock(tarn::dup::sessionMutex);
    tarn::dup::session = std::move(fresh);
    report.used = true;
    return true;
}

bool HashCache::End(HashCacheReport &report) {
    std::unique_ptr<tarn::dup::Session> ended;
    {
        std::lock_guard<std::mutex> lock(tarn::dup::sessionMutex);
        // From here on lookups miss, and the slow file work below runs without holding up hashing
        // threads.
        ended = std::move(tarn::dup::session);
    }
    if (!ended)
        return true;
    // Filled in before anything can fail, so the counts are reported even when saving does not
    // succeed.
    report.reused = ended->reused;
    report.computed = ended->computed;
    // Held from the reload to the save: a process saving in between would otherwise have its
    // entries overwritten.
    const CacheLock lock(ended->path);
    if (!lock.held()) {
        report.note = "the hash cache was not saved: " + std::string(std::strerror(lock.error()));
        return false;
    }
    CacheContents merged;
    std::string note;
    if (!tarn::dup::LoadOrSetAside(ended->path, merged, note)) {
        report.note = "the hash cache was not saved: " + note;
        return false;
    }
    if (!note.empty())
        report.note = note;
    if (merged.pageSize != ended->pageSize)
        merged.entries.clear();
    merged.pageSize = ended->pageSize;
    // Another process may have saved a higher number since Begin, and the count must not go back,
    // since ages are measured from it.
    merged.runs = std::max(merged.runs, ended->run);
    for (const auto &[identity, hashes] : ended->met)
        merged.entries[identity].Merge(hashes);
    for (auto entry = merged.entries.begin(); entry != merged.entries.end();) {
        // Drops files not met for kRunsKept runs. At run 10, an entry last used in run 8 has age 2
        // and stays only if kRunsKept is above 2.
        if (merged.runs - entry->second.lastRun >= kRunsKept)
            entry = merged.entries.erase(entry);
        else
            ++entry;
    }
    std::string error;
    if (!tarn::dup::SaveCacheFile(ended->path, merged, error)) {
        report.note = "the hash cache was not saved: " + error;
        return false;
    }
    report.entries = merged.entries.size();
    return true;
}

bool HashCache::Info(const std::string &path, uint64_t &entries, uint64_t &bytes,
                     std::string &error) {
    entries = 0;
    bytes = 0;
    CacheContents contents;
    // Only looks: a missing file is an empty cache, and a damaged one is reported but not moved.
    switch (tarn::dup::LoadCacheFile(path, contents, error)) {
        case CacheLoad::kMissing:
            return true;
        case CacheLoad::kDamaged:
            error = "damaged (" + error + "); the next run sets it aside";
            return false;
        case CacheLoad::kFailed:
            return false;
        case CacheLoad::kLoaded:
            break;
    }
    struct stat status;
    // If the file disappears after loading, the size stays 0 and the call still succeeds.
    if (::stat(path.c_str(), &status) == 0)
        bytes = static_cast<uint64_t>(status.st_size);
    entries = contents.entries.size();
    return true;
}

bool HashCache::Clear(const std::string &path, std::string &error) {
    struct stat status;
    // With neither the cache nor a set-aside copy there, it is done without taking the lock.
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT &&
        ::lstat((path + ".damaged").c_str(), &status) != 0 && errno == ENOENT) {
        return true;
    }
    const CacheLock lock(path);
    if (!lock.held()) {
        error = std::strerror(lock.error());
        return false;
    }
    for (const std::string &file : {path, path + ".damaged", path + ".new"}) {
        // A file that is already gone counts as removed. Any other error stops here, with the
        // files before it already deleted.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            error = file + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}
