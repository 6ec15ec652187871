/*
 * Loads the full hashes of a cache file into a map keyed by file identity, which Find searches
 * with the identity made from a stat result. Load empties the map first, so a failed load leaves
 * no entries of an earlier one. A missing file or another page size counts as success with an
 * empty map.
 */
#include <unistd.h>

#include <unordered_map>

#include <tarnreport/hash_cache.h>

#include "dup/hash_cache_file.h"

using tarn::dup::CacheContents;
using tarn::dup::CacheLoad;
using tarn::dup::FileIdentity;
using tarn::dup::FileIdentityHash;

struct CachedFullHashes::Entries {
    std::unordered_map<FileIdentity, uint64_t, FileIdentityHash> full;
};

CachedFullHashes::CachedFullHashes() : entries_(std::make_unique<Entries>()) {}

// Defaulted here, where Entries is complete, because deleting it needs the full type.
CachedFullHashes::~CachedFullHashes() = default;

bool CachedFullHashes::Load(const std::string &path, std::string &error) {
    entries_->full.clear();
    CacheContents contents;
    switch (tarn::dup::LoadCacheFile(path, contents, error)) {
        case CacheLoad::kMissing:
            return true;
        case CacheLoad::kDamaged:
            error = "the hash cache " + path + " is damaged (" + error + ")";
            return false;
        case CacheLoad::kFailed:
            error = "the hash cache " + path + " cannot be read: " + error;
            return false;
        case CacheLoad::kLoaded:
            break;
    }
    // Full hashes depend on the page size they were computed with.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || contents.pageSize != static_cast<uint64_t>(pageSize))
        return true;
    for (const auto &[identity, hashes] : contents.entries) {
        // An identity kept without a full hash is skipped, so Find reports a miss for it.
        if (hashes.hasFull)
            entries_->full.emplace(identity, hashes.full);
    }
    return true;
}

bool CachedFullHashes::Find(const struct stat &status, uint64_t &hash) const {
    const auto found = entries_->full.find(tarn::dup::IdentityOf(status));
    if (found == entries_->full.end())
        return false;
    // Written only on a hit; after a miss the caller's hash is unchanged.
    hash = found->second;
    return true;
}

uint64_t CachedFullHashes::Count() const {
    return entries_->full.size();
}
