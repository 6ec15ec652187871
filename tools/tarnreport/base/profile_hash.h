// The platform's text hash as the tool holds it: owned, released on every way out.
#ifndef TARN_TOOL_PROFILE_HASH_H
#define TARN_TOOL_PROFILE_HASH_H

#include <memory>
#include <string>

#include <tarn/tlibc.h>

namespace tarn::tool {

using HashPtr = std::unique_ptr<TLIBC_SZHASH, decltype(&TLIBCSzHashFree)>;

HashPtr NewHash();
// Sets key to value; the library's functions may move the handle, so they go through this.
bool SetKey(HashPtr &hash, const std::string &key, const std::string &value);
// The key's value, or "" when it is absent.
std::string GetKey(const HashPtr &hash, const std::string &key);

// Runs a library function that takes the address of the hash handle and keeps the (possibly
// moved) handle owned.
template <typename Function>
int WithHandle(HashPtr &hash, Function function) {
    TLIBC_SZHASH *handle = hash.release();
    const int result = function(&handle);
    hash.reset(handle);
    return result;
}

}  // namespace tarn::tool

#endif
