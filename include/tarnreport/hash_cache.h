// The hash cache: the sample and full hashes of the duplicate passes kept from one run to the
// next, in a table file of our own below the root. An entry is keyed by the file's device,
// inode, size, modification time and change time (nanoseconds) and is used only when all of
// them match what the file has now; any write through the file system moves the change time,
// so a changed file is hashed again.
//
// A run loads the cache before its first pass (HashCache::Begin) and saves what it learned
// after its last (HashCache::End). Saving merges with the file as it is then, under an
// exclusive lock of a lock file beside it, so runs in several processes at once share it.
// Entries of files that no run has met in the last kRunsKept runs are dropped on saving. A
// cache file that cannot be read as one (a damaged table, a record whose check does not match)
// is moved aside to "<file>.damaged" and a new one started; it is never used.
#ifndef TARNREPORT_HASH_CACHE_H
#define TARNREPORT_HASH_CACHE_H

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include <tarnreport/export.h>

// How a run used the cache, for its log and messages.
struct HashCacheReport {
    bool used = false;      // Begin loaded a cache (an empty one included)
    uint64_t reused = 0;    // hashes taken from the cache
    uint64_t computed = 0;  // hashes computed while the cache was in use
    uint64_t entries = 0;   // entries kept by End; 0 when nothing was saved
    std::string note;       // what went wrong (damage set aside, not saved); "" when nothing
};

class TARN_EXPORT HashCache {
  public:
    // Runs a file's entry survives without being met (by any profile's run).
    static constexpr uint64_t kRunsKept = 30;

    // The cache file below the root: "/var/cache/tarnreport/hashes.db" resolved by TARN_ROOT.
    static std::string DefaultPath();

    // Loads the cache at path for the passes that follow in this process; its folder is made
    // (0700) when missing. False with report.note when it cannot be used: the passes then hash
    // everything. A damaged file is set aside (report.note says so) and the run starts with an
    // empty cache, which is true.
    static bool Begin(const std::string &path, HashCacheReport &report);

    // Saves what the passes learned, merged with the file as it is now, and stops using the
    // cache; fills report's counts. False with report.note when nothing could be saved (a full
    // disk): the file keeps what it held. True without doing anything when Begin was not
    // called or failed.
    static bool End(HashCacheReport &report);

    // The entries of the file at path and the bytes it takes; a missing file has none. False
    // with error when the file exists and cannot be read (it is left as it is).
    static bool Info(const std::string &path, uint64_t &entries, uint64_t &bytes,
                     std::string &error);

    // Removes every entry: the file and what was set aside beside it. False with error.
    static bool Clear(const std::string &path, std::string &error);
};

// The full hashes of a hash cache file, read once, for a reader that meets the files again (the
// fleet export): a file's hash is found only while the file is exactly as it was hashed (its
// device, inode, size, modification and change time), so a hash found is its content's now.
class TARN_EXPORT CachedFullHashes {
  public:
    CachedFullHashes();
    ~CachedFullHashes();
    CachedFullHashes(const CachedFullHashes &) = delete;
    CachedFullHashes &operator=(const CachedFullHashes &) = delete;

    // Reads the file at path; a missing one holds no hash, as does one whose hashes were
    // computed with another page size than this machine's. False with error when the file
    // cannot be read or is damaged (no hash is found then).
    bool Load(const std::string &path, std::string &error);
    // The full hash of the file with this status, when the cache holds one for it.
    bool Find(const struct stat &status, uint64_t &hash) const;
    uint64_t Count() const;

  private:
    struct Entries;
    std::unique_ptr<Entries> entries_;
};

#endif
