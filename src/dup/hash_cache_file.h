// The hash cache's table file and the lock beside it. Stored format (do not change without a
// new magic): a platform table file whose records are
//   key  40 bytes: device, inode, size, modification time and change time in nanoseconds,
//        each 8 bytes big-endian;
//   value 33 bytes: flags (1 = a sample hash, 2 = a full hash), sample hash, full hash, the
//        number of the last run that met the file, each 8 bytes big-endian, then 8 bytes of
//        check: the first half of MurmurHash3_x64_128 of key and value before it;
// and one record "meta": the magic "tarnhc01", the page size the full hashes were computed
// with, the number of runs so far, and the check of the same kind.
#ifndef TARN_DUP_HASH_CACHE_FILE_H
#define TARN_DUP_HASH_CACHE_FILE_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include <tarn/unique_fd.h>

namespace tarn::dup {

// What a cache entry is keyed by: equal only while the file has not been written to.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;

    bool operator==(const FileIdentity &other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               mtimeNs == other.mtimeNs && ctimeNs == other.ctimeNs;
    }
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity &identity) const;
};

FileIdentity IdentityOf(const struct stat &status);

struct CachedHashes {
    bool hasSample = false;
    bool hasFull = false;
    uint64_t sample = 0;
    uint64_t full = 0;
    uint64_t lastRun = 0;  // the number of the last run that met the file

    // Takes what other holds and this does not, and the later run.
    void Merge(const CachedHashes &other);
};

using CacheEntries = std::unordered_map<FileIdentity, CachedHashes, FileIdentityHash>;

struct CacheContents {
    uint64_t runs = 0;      // runs that saved the cache so far
    uint64_t pageSize = 0;  // what the full hashes were computed with
    CacheEntries entries;
};

enum class CacheLoad { kLoaded, kMissing, kDamaged, kFailed };

// Reads the file at path. kMissing when there is none (contents empty); kDamaged with what in
// damage when it is no sound table or a record does not check; kFailed with the system's
// error otherwise.
[[nodiscard]] CacheLoad LoadCacheFile(const std::string &path, CacheContents &contents,
                                      std::string &damage);

// Writes contents to a new file beside path and renames it over path. False with the system's
// error; path then keeps what it held and nothing else is left behind.
[[nodiscard]] bool SaveCacheFile(const std::string &path, const CacheContents &contents,
                                 std::string &error);

// Moves a damaged file to path + ".damaged", replacing an earlier one. False with error.
[[nodiscard]] bool SetCacheFileAside(const std::string &path, std::string &error);

// An exclusive flock of path + ".lock", held while it lives; the lock file is made (0600) when
// missing. Saving and clearing hold it, so that two processes never write the file at once.
class CacheLock {
  public:
    explicit CacheLock(const std::string &path);
    CacheLock(const CacheLock &) = delete;
    CacheLock &operator=(const CacheLock &) = delete;

    bool held() const { return fd_.valid(); }
    int error() const { return error_; }

  private:
    platform::UniqueFd fd_;
    int error_ = 0;
};

}  // namespace tarn::dup

#endif
