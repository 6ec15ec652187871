// The text list: a vector of copies behind the public count that callers read.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "error.h"

namespace {

using Items = std::vector<std::string>;

Items &ItemsOf(TLIBC_SZLIST &list) {
    return *static_cast<Items *>(list.pImpl);
}
const Items &ItemsOf(const TLIBC_SZLIST &list) {
    return *static_cast<const Items *>(list.pImpl);
}

// nCount duplicates the vector's size, so whatever adds or erases an item has to call this
// afterwards, or loops bounded by nCount miss items or run past the end.
void SyncCount(TLIBC_SZLIST &list) {
    list.nCount = static_cast<int>(ItemsOf(list).size());
}

// Linear scan for an exact, case-sensitive match; the first one wins, so in a, b, b the text b
// gives 1. szItem must not be null, which both callers check first.
int IndexOf(const TLIBC_SZLIST &list, const char *szItem) {
    const Items &items = ItemsOf(list);
    const auto found = std::find(items.begin(), items.end(), szItem);
    return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

}  // namespace

extern "C" {

TLIBC_SZLIST *TLIBCSzListAlloc(int hint) {
    return TLIBC_GUARDED(static_cast<TLIBC_SZLIST *>(nullptr), [&] {
        auto items = std::make_unique<Items>();
        // The hint only reserves capacity and the list still starts empty. A negative hint cast to
        // size_t would become a huge request, so it is skipped.
        if (hint > 0)
            items->reserve(static_cast<size_t>(hint));
        auto *list = new TLIBC_SZLIST{0, items.release()};
        return list;
    });
}

void TLIBCSzListFree(TLIBC_SZLIST *pList) {
    if (pList == nullptr)
        return;
    delete static_cast<Items *>(pList->pImpl);
    delete pList;
}

int TLIBCSzListAdd(TLIBC_SZLIST **ppList, const char *szItem) {
    if (ppList == nullptr || *ppList == nullptr || szItem == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    TLIBC_SZLIST &list = **ppList;
    return TLIBC_GUARDED(-1, [&] {
        // If this throws, the vector is unchanged and SyncCount is not reached, so the count still
        // matches.
        ItemsOf(list).emplace_back(szItem);
        SyncCount(list);
        return 0;
    });
}

const char *TLIBCSzListGet(const TLIBC_SZLIST *pList, int index) {
    // The bound comes from the vector itself, not from the public nCount, which a caller could
    // have overwritten.
    if (pList == nullptr || index < 0 || index >= static_cast<int>(ItemsOf(*pList).size())) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return nullptr;
    }
    // The pointer leads into the stored string: adding, removing, sorting or freeing can
    // invalidate it, so copy the text to keep it.
    return ItemsOf(*pList)[static_cast<size_t>(index)].c_str();
}

int TLIBCSzListFind(const TLIBC_SZLIST *pList, const char *szItem) {
    if (pList == nullptr || szItem == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    const int index = IndexOf(*pList, szItem);
    return index < 0 ? TLIBC_FAIL(TLIBC_ERR_NOT_FOUND) : index;
}

// Returns how many items went, 1 or 0, so a failure shows as 0 plus the recorded code. Of
// duplicates only the first goes.
int TLIBCSzListRemove(TLIBC_SZLIST *pList, const char *szItem) {
    if (pList == nullptr || szItem == nullptr) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return 0;
    }
    const int index = IndexOf(*pList, szItem);
    if (index < 0) {
        TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
        return 0;
    }
    Items &items = ItemsOf(*pList);
    // Later items move down one place: erasing index 1 of a, b, c puts c at index 1.
    items.erase(items.begin() + index);
    SyncCount(*pList);
    return 1;
}

int TLIBCSzListSortItems(TLIBC_SZLIST *pList, int flags) {
    if (pList == nullptr || (flags & TLIBC_SZLIST_SORT_ASCENDING) == 0) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    // std::string compares char as unsigned char: byte order, UTF-8 after ASCII.
    Items &items = ItemsOf(*pList);
    std::sort(items.begin(), items.end());
    return 0;
}

}  // extern "C"
