/*
 * Turns a map of file identities and their hashes into a checked table file and back. Saving
 * encodes each entry and one header record to bytes, appends a check to each, sorts them, writes
 * them to a fresh file and renames that over the old one. Loading walks the table with a cursor
 * and decodes record by record, giving up at the first one that fails its check. Neither function
 * takes the lock itself, so a caller that needs exclusion constructs a CacheLock first and tests
 * held().
 */
#include "dup/hash_cache_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tarn/bdb.h>
#include <tarn/tlibc.h>
#include <tarnreport/hashing.h>

namespace tarn::dup {

namespace {

constexpr std::size_t kKeySize = 40;
constexpr std::size_t kValueSize = 33;
constexpr char kMetaKey[] = "meta";
// The terminating NUL is not part of the stored key, so the key is 4 bytes and can't be mistaken
// for a 40-byte file key.
constexpr std::size_t kMetaKeySize = sizeof kMetaKey - 1;
constexpr char kMagic[] = "tarnhc01";
// 8 bytes of magic, two 8-byte numbers and the 8-byte check.
constexpr std::size_t kMetaValueSize = 32;
constexpr unsigned char kHasSample = 1;
constexpr unsigned char kHasFull = 2;

// Appends the most significant byte first, whatever the machine's byte order: 0x0102 becomes six
// zero bytes, then 01 02. Byte-wise key order is thereby numeric order for unsigned fields.
void PutNumber(std::string &out, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint64_t NumberAt(const unsigned char *bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The key is hashed along with the value, so a value that ends up under another key fails the
// check too. Only the first of the two 64-bit halves is kept.
uint64_t CheckOf(const std::string &key, const unsigned char *value, std::size_t length) {
    std::string text = key;
    text.append(reinterpret_cast<const char *>(value), length);
    uint64_t out[2] = {0, 0};
    MurmurHash3_x64_128(text.data(), static_cast<int>(text.size()), 0, out);
    return out[0];
}

std::string EncodeKey(const FileIdentity &identity) {
    std::string key;
    PutNumber(key, identity.device);
    PutNumber(key, identity.inode);
    PutNumber(key, identity.size);
    PutNumber(key, static_cast<uint64_t>(identity.mtimeNs));
    PutNumber(key, static_cast<uint64_t>(identity.ctimeNs));
    return key;
}

// The offsets must mirror the order in which EncodeKey appends the fields. Times go through
// uint64_t and back, which keeps negative ones intact.
FileIdentity DecodeKey(const unsigned char *key) {
    FileIdentity identity;
    identity.device = NumberAt(key);
    identity.inode = NumberAt(key + 8);
    identity.size = NumberAt(key + 16);
    identity.mtimeNs = static_cast<int64_t>(NumberAt(key + 24));
    identity.ctimeNs = static_cast<int64_t>(NumberAt(key + 32));
    return identity;
}

// Appends the check last, computed over the value as it stands, so it must be called once all
// other fields are in place.
std::string Checked(const std::string &key, std::string value) {
    PutNumber(value,
              CheckOf(key, reinterpret_cast<const unsigned char *>(value.data()), value.size()));
    return value;
}

std::string EncodeValue(const std::string &key, const CachedHashes &hashes) {
    std::string value;
    value.push_back(
        static_cast<char>((hashes.hasSample ? kHasSample : 0) | (hashes.hasFull ? kHasFull : 0)));
    PutNumber(value, hashes.sample);
    PutNumber(value, hashes.full);
    PutNumber(value, hashes.lastRun);
    return Checked(key, std::move(value));
}

std::string EncodeMeta(const CacheContents &contents) {
    std::string value(kMagic, sizeof kMagic - 1);
    PutNumber(value, contents.pageSize);
    PutNumber(value, contents.runs);
    return Checked(std::string(kMetaKey, kMetaKeySize), std::move(value));
}

// The length must be at least 8 or the subtraction wraps; DecodeRecord compares the length with a
// fixed size first. For a 33-byte value the check covers bytes 0 to 24 and is stored at 25.
bool ChecksOut(const std::string &key, const unsigned char *value, std::size_t length) {
    return CheckOf(key, value, length - 8) == NumberAt(value + length - 8);
}

// One record of the file into contents; false when it is not one the cache writes.
bool DecodeRecord(const std::string &key, const unsigned char *value, std::size_t length,
                  CacheContents &contents, bool &sawMeta) {
    if (key.size() == kMetaKeySize && key == kMetaKey) {
        if (length != kMetaValueSize || !ChecksOut(key, value, length) ||
            std::memcmp(value, kMagic, sizeof kMagic - 1) != 0) {
            return false;
        }
        contents.pageSize = NumberAt(value + 8);
        contents.runs = NumberAt(value + 16);
        sawMeta = true;
        return true;
    }
    // Sizes are tested before ChecksOut and before value[0] is read, and the short-circuit relies
    // on that order. A flag byte with any other bit, such as 4, is refused even when its check
    // matches.
    if (key.size() != kKeySize || length != kValueSize || !ChecksOut(key, value, length) ||
        (value[0] & ~(kHasSample | kHasFull)) != 0) {
        return false;
    }
    CachedHashes hashes;
    hashes.hasSample = (value[0] & kHasSample) != 0;
    hashes.hasFull = (value[0] & kHasFull) != 0;
    // Offsets follow EncodeValue: flags at 0, then the numbers at 1, 9 and 17.
    hashes.sample = NumberAt(value + 1);
    hashes.full = NumberAt(value + 9);
    hashes.lastRun = NumberAt(value + 17);
    contents.entries[DecodeKey(reinterpret_cast<const unsigned char *>(key.data()))] = hashes;
    return true;
}

struct TableCloser {
    void operator()(TARNBDB *table) const { TLIBCBdbClose(table); }
};
using Table = std::unique_ptr<TARNBDB, TableCloser>;

}  // namespace

// The modification time is left out of the mix. Equal identities still hash alike, and two that
// differ only in that time share a hash and are told apart by operator==.
std::size_t FileIdentityHash::operator()(const FileIdentity &identity) const {
    uint64_t mixed = identity.inode * 0x9E3779B97F4A7C15ULL;
    mixed ^= identity.device + (mixed << 6) + (mixed >> 2);
    mixed ^= identity.size + 0x9E3779B9 + (mixed << 6) + (mixed >> 2);
    mixed ^= static_cast<uint64_t>(identity.ctimeNs) + (mixed << 6) + (mixed >> 2);
    return static_cast<std::size_t>(mixed);
}

FileIdentity IdentityOf(const struct stat &status) {
    constexpr int64_t kNs = 1000000000;
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = static_cast<uint64_t>(status.st_size);
    // Seconds are widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns
    // give 2000000005.
    identity.mtimeNs = static_cast<int64_t>(status.st_mtim.tv_sec) * kNs + status.st_mtim.tv_nsec;
    identity.ctimeNs = static_cast<int64_t>(status.st_ctim.tv_sec) * kNs + status.st_ctim.tv_nsec;
    return identity;
}

// A hash already held wins over the other's, even if they differ. With a sample from run 3 merged
// with a sample and full hash from run 5, the sample stays, the full hash is taken and lastRun
// becomes 5.
void CachedHashes::Merge(const CachedHashes &other) {
    if (other.hasSample && !hasSample) {
        hasSample = true;
        sample = other.sample;
    }
    if (other.hasFull && !hasFull) {
        hasFull = true;
        full = other.full;
    }
    lastRun = std::max(lastRun, other.lastRun);
}

CacheLoad LoadCacheFile(const std::string &path, CacheContents &contents, std::string &damage) {
    contents = CacheContents();
    struct stat status;
    // lstat doesn't follow a link, so a symbolic link at path fails the regular-file test below
    // instead of being read through.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return CacheLoad::kMissing;
        damage = std::strerror(errno);
        return CacheLoad::kFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        damage = "it is not a regular file";
        return CacheLoad::kDamaged;
    }
    // Cleared so that an errno left by an earlier call isn't taken for the reason the open failed.
    errno = 0;
    Table table(TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0));
    if (table == nullptr) {
        // These errors speak of permissions or resources, not of the file's content, so they must
        // not be reported as damage.
        if (errno == EACCES || errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
            damage = std::strerror(errno);
            return CacheLoad::kFailed;
        }
        damage = "it is no sound table file";
        return CacheLoad::kDamaged;
    }
    bool sawMeta = false;
    TLIBCBdbCursorSetType(table.get(), TARNBDB_CURSOR_FIRST);
    for (;;) {
        void *key = nullptr;
        void *value = nullptr;
        int keyLength = 0;
        int valueLength = 0;
        const int got = TLIBCBdbCursorGet(table.get(), 1, &key, &keyLength, &value, &valueLength);
        // Only the first read starts at the beginning; from here on each one steps forward.
        TLIBCBdbCursorSetType(table.get(), TARNBDB_CURSOR_NEXT);
        if (got != 0) {
            if (TLIBCErrGet() == TLIBC_ERR_BDB_END)
                break;
            damage = "a record cannot be read";
            return CacheLoad::kDamaged;
        }
        const std::string keyText(static_cast<const char *>(key), keyLength);
        const bool decoded = DecodeRecord(keyText, static_cast<const unsigned char *>(value),
                                          static_cast<std::size_t>(valueLength), contents, sawMeta);
        // The table layer hands over allocated buffers. The key was copied and the value decoded,
        // so both can go before the result is looked at.
        std::free(key);
        std::free(value);
        if (!decoded) {
            damage = "a record does not check";
            contents = CacheContents();
            return CacheLoad::kDamaged;
        }
    }
    // A table with no records, or with entries but no header, ends the loop normally and is caught
    // only here.
    if (!sawMeta) {
        damage = "its header record is missing";
        contents = CacheContents();
        return CacheLoad::kDamaged;
    }
    return CacheLoad::kLoaded;
}

bool SaveCacheFile(const std::string &path, const CacheContents &contents, std::string &error) {
    std::vector<std::pair<std::string, std::string>> records;
    records.reserve(contents.entries.size() + 1);
    records.emplace_back(std::string(kMetaKey, kMetaKeySize), EncodeMeta(contents));
    for (const auto &[identity, hashes] : contents.entries) {
        std::string key = EncodeKey(identity);
        std::string value = EncodeValue(key, hashes);
        records.emplace_back(std::move(key), std::move(value));
    }
    // Ascending keys go straight into the table, without being held back.
    std::sort(records.begin(), records.end());
    // In the same folder as path, so the rename stays within one filesystem and replaces the old
    // file in one step.
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    errno = 0;
    TARNBDB *table = TLIBCBdbOpen(fresh.c_str(), TARNBDB_OPEN_CREATE, 0);
    if (table == nullptr) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    bool written = true;
    for (const auto &[key, value] : records) {
        errno = 0;
        if (TLIBCBdbSet(table, key.data(), static_cast<int>(key.size()), value.data(),
                        static_cast<int>(value.size())) != 0) {
            written = false;
            break;
        }
    }
    // Closing may overwrite errno, so the write's error is saved first.
    const int saved = errno;
    errno = 0;
    // Closed even after a failed write, and before the rename, since a close that fails also means
    // the file can't be used.
    const bool closed = TLIBCBdbClose(table) == 0;
    const int closeError = errno;
    if (!written || !closed) {
        // The earliest known cause wins: a write that failed with ENOSPC is reported as such even
        // if the close then fails too, and EIO stands in when no errno was set.
        error = std::strerror(!written && saved != 0 ? saved : closeError != 0 ? closeError : EIO);
        ::unlink(fresh.c_str());
        return false;
    }
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

bool SetCacheFileAside(const std::string &path, std::string &error) {
    if (::rename(path.c_str(), (path + ".damaged").c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

CacheLock::CacheLock(const std::string &path) {
    const std::string lockPath = path + ".lock";
    // O_NOFOLLOW makes a link at the lock path fail the open, and O_CLOEXEC keeps a program
    // started by exec from inheriting the descriptor and, with it, the lock.
    fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.valid()) {
        error_ = errno;
        return;
    }
    // Blocks until the lock is free; a signal that interrupts the wait just starts it again.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            // Kept before the reset, whose close could change errno. The reset makes held() false,
            // so an open descriptor always means the lock was obtained.
            error_ = errno;
            fd_.reset();
            return;
        }
    }
}

}  // namespace tarn::dup
