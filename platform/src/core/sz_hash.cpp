// The text hash: copies of keys and values, looked up without allocating, enumerated in the
// order keys were first stored so that configuration sections are written in a stable order.
#include "sz_hash.h"

#include <list>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "error.h"

// Each stored key has one list node and one index entry that views the node's key. A node must
// therefore exist before its index entry and outlive it.
struct TLIBC_SZHASH {
    using Entries = std::list<std::pair<std::string, std::string>>;
    Entries entries;  // list nodes never move, so the index may view their keys
    std::unordered_map<std::string_view, Entries::iterator> index;
};

namespace tarn::platform {

// visit must not remove the key it is given, as the loop still stands on that node.
void ForEachHashEntry(const TLIBC_SZHASH &hash,
                      const std::function<void(const std::string &, const std::string &)> &visit) {
    for (const auto &[key, value] : hash.entries)
        visit(key, value);
}

}  // namespace tarn::platform

extern "C" {

TLIBC_SZHASH *TLIBCSzHashAlloc(int hint) {
    return TLIBC_GUARDED(static_cast<TLIBC_SZHASH *>(nullptr), [&] {
        auto *hash = new TLIBC_SZHASH;
        // The hint only sizes the index ahead; zero or less is ignored, and the hash grows past
        // it.
        if (hint > 0)
            hash->index.reserve(static_cast<size_t>(hint));
        return hash;
    });
}

void TLIBCSzHashFree(TLIBC_SZHASH *pHash) {
    delete pHash;
}

// Setting an existing key keeps its place in the order, while a key removed and set again moves to
// the end.
int TLIBCSzHashSetValue(TLIBC_SZHASH **ppHash, const char *szKey, const char *szValue) {
    if (ppHash == nullptr || *ppHash == nullptr || szKey == nullptr || szValue == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    TLIBC_SZHASH &hash = **ppHash;
    return TLIBC_GUARDED(-1, [&] {
        const auto found = hash.index.find(szKey);
        if (found != hash.index.end()) {
            // Only the value is assigned; the index views the key, which stays as it is.
            found->second->second = szValue;
            return 0;
        }
        hash.entries.emplace_back(szKey, szValue);
        const auto entry = std::prev(hash.entries.end());
        try {
            // The view is taken from the node's own copy, not from szKey, whose memory belongs to
            // the caller.
            hash.index.emplace(entry->first, entry);
        } catch (...) {
            // Without this the list would hold an entry that lookups cannot find but enumeration
            // would show.
            hash.entries.pop_back();
            throw;
        }
        return 0;
    });
}

// The text returned belongs to the hash and lasts until the key is set again or removed, or the
// hash is freed. A stored empty value gives an empty text, not null.
const char *TLIBCSzHashGetValue(const TLIBC_SZHASH *pHash, const char *szKey) {
    if (pHash == nullptr || szKey == nullptr) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return nullptr;
    }
    const auto found = pHash->index.find(szKey);
    if (found == pHash->index.end()) {
        TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
        return nullptr;
    }
    return found->second->second.c_str();
}

int TLIBCSzHashRemoveKey(TLIBC_SZHASH *pHash, const char *szKey) {
    if (pHash == nullptr || szKey == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    const auto found = pHash->index.find(szKey);
    if (found == pHash->index.end())
        return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
    const auto entry = found->second;
    // The index entry goes first, since its key views text inside the node. The node's iterator is
    // copied beforehand because this erase invalidates found.
    pHash->index.erase(found);
    pHash->entries.erase(entry);
    return 0;
}

int TLIBCSzHashCount(const TLIBC_SZHASH *pHash) {
    if (pHash == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return static_cast<int>(pHash->index.size());
}

// Appends the keys in stored order and returns how many; after a failure the keys already added
// remain in the list.
int TLIBCSzHashEnumKey(const TLIBC_SZHASH *pHash, TLIBC_SZLIST **ppList) {
    if (pHash == nullptr || ppList == nullptr || *ppList == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    int appended = 0;
    for (const auto &entry : pHash->entries) {
        if (TLIBCSzListAdd(ppList, entry.first.c_str()) < 0)
            return -1;
        ++appended;
    }
    return appended;
}

}  // extern "C"
