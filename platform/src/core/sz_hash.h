// Reading a text hash from inside the platform (configuration writers walk its entries).
#ifndef TARN_PLATFORM_CORE_SZ_HASH_H
#define TARN_PLATFORM_CORE_SZ_HASH_H

#include <functional>
#include <string>

#include <tarn/tlibc.h>

namespace tarn::platform {

// Calls visit(key, value) for every entry, in the order the keys were first stored.
void ForEachHashEntry(const TLIBC_SZHASH &hash,
                      const std::function<void(const std::string &, const std::string &)> &visit);

}  // namespace tarn::platform

#endif
