/*
 * Wraps the platform's text hash in an owning pointer and reads and writes its keys as strings.
 */
#include "base/profile_hash.h"

namespace tarn::tool {

HashPtr NewHash() {
    return HashPtr(TLIBCSzHashAlloc(512), TLIBCSzHashFree);
}

bool SetKey(HashPtr &hash, const std::string &key, const std::string &value) {
    // The library call reports success as 0.
    return WithHandle(hash, [&](TLIBC_SZHASH **handle) {
               return TLIBCSzHashSetValue(handle, key.c_str(), value.c_str());
           }) == 0;
}

std::string GetKey(const HashPtr &hash, const std::string &key) {
    // A null handle reads like an absent key.
    const char *value = hash ? TLIBCSzHashGetValue(hash.get(), key.c_str()) : nullptr;
    return value != nullptr ? value : "";
}

}  // namespace tarn::tool
