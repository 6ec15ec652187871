// The hashing step's side of the hash cache (tarnreport/hash_cache.h): what the passes look up
// and keep while a run uses the cache. Safe on several threads at once; without a cache in use
// nothing is found and nothing kept.
#ifndef TARN_DUP_CACHED_HASH_H
#define TARN_DUP_CACHED_HASH_H

#include <cstdint>

#include "dup/hash_cache_file.h"

namespace tarn::dup {

// The sample or full hash kept for a file of exactly this identity.
[[nodiscard]] bool FindCachedHash(const FileIdentity &identity, bool fullHash, uint64_t &value);

// Keeps a hash just computed of a file of this identity; a file changed within the last
// second is not kept, as a write in the same tick of the file system's clock would leave its
// change time as it was.
void KeepHash(const FileIdentity &identity, bool fullHash, uint64_t value);

}  // namespace tarn::dup

#endif
