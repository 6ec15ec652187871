/*
 * Checks the string hash and the string list: storing, replacing, finding, removing, ordering and
 * counting. Calls that add entries take the address of the container pointer, so the tests keep a
 * raw pointer for them and let a smart pointer free the container at the end. Keys listed from a
 * hash are appended to a list, which ties the two types together. Failures are told by the return
 * value, and in several places by the error code as well.
 */
#include <tarn/tlibc.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// These two let unique_ptr release the containers with their own free functions, even when an
// ASSERT leaves the test early.
struct HashFree {
    void operator()(TLIBC_SZHASH *hash) const { TLIBCSzHashFree(hash); }
};
struct ListFree {
    void operator()(TLIBC_SZLIST *list) const { TLIBCSzListFree(list); }
};
using Hash = std::unique_ptr<TLIBC_SZHASH, HashFree>;
using List = std::unique_ptr<TLIBC_SZLIST, ListFree>;

std::vector<std::string> Items(const TLIBC_SZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->nCount; ++i)
        items.emplace_back(TLIBCSzListGet(list, i));
    return items;
}

TEST(SzHashTest, StoresCopiesAndReplacesValues) {
    TLIBC_SZHASH *hash = TLIBCSzHashAlloc(512);
    ASSERT_NE(hash, nullptr);
    std::string key = "report_location", value = "/share/Public";
    ASSERT_EQ(TLIBCSzHashSetValue(&hash, key.c_str(), value.c_str()), 0);
    // The caller's strings are changed after storing. The lookup still succeeds only if the hash
    // made its own copies of both key and value.
    key.assign("overwritten");
    value.assign("overwritten");
    EXPECT_STREQ(TLIBCSzHashGetValue(hash, "report_location"), "/share/Public");

    // An empty value is a value: it reads back as "", while an unknown key gives null. The count
    // stays 1 because the key is replaced, not added.
    ASSERT_EQ(TLIBCSzHashSetValue(&hash, "report_location", ""), 0);
    EXPECT_STREQ(TLIBCSzHashGetValue(hash, "report_location"), "");
    EXPECT_EQ(TLIBCSzHashCount(hash), 1);
    EXPECT_EQ(TLIBCSzHashGetValue(hash, "missing"), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    TLIBCSzHashFree(hash);
}

TEST(SzHashTest, GrowsFarBeyondItsHintWithEveryKeyReachable) {
    // The size given is only a hint: 5000 keys must fit after asking for 4.
    TLIBC_SZHASH *hash = TLIBCSzHashAlloc(4);
    for (int i = 0; i < 5000; ++i) {
        const std::string text = std::to_string(i);
        ASSERT_EQ(TLIBCSzHashSetValue(&hash, ("k" + text).c_str(), text.c_str()), 0);
    }
    // Ownership is taken after the last insert, so it covers the pointer as those calls left it.
    Hash owned(hash);
    EXPECT_EQ(TLIBCSzHashCount(hash), 5000);
    // Steps of 499 sample 11 keys, from k0 to k4990, across the whole range.
    for (int i = 0; i < 5000; i += 499) {
        EXPECT_STREQ(TLIBCSzHashGetValue(hash, ("k" + std::to_string(i)).c_str()),
                     std::to_string(i).c_str());
    }
}

TEST(SzHashTest, RemovesKeysAndEnumeratesTheRestInStoringOrder) {
    TLIBC_SZHASH *hash = TLIBCSzHashAlloc(512);
    Hash owned(hash);
    // The keys are deliberately not in alphabetical order, so storing order cannot be confused
    // with sorted order.
    for (const char *key : {"zeta", "alpha", "mid", "beta"}) {
        ASSERT_EQ(TLIBCSzHashSetValue(&hash, key, "v"), 0);
    }
    ASSERT_EQ(TLIBCSzHashSetValue(&hash, "zeta", "replaced keeps its place"), 0);
    EXPECT_EQ(TLIBCSzHashRemoveKey(hash, "mid"), 0);
    EXPECT_EQ(TLIBCSzHashRemoveKey(hash, "mid"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);

    List list(TLIBCSzListAlloc(512));
    TLIBC_SZLIST *raw = list.get();
    TLIBCSzListAdd(&raw, "already there");
    // The result is the number of keys added, 3, and not the length of the list, which is 4 with
    // the item that was there before.
    EXPECT_EQ(TLIBCSzHashEnumKey(hash, &raw), 3);
    EXPECT_EQ(Items(raw), (std::vector<std::string>{"already there", "zeta", "alpha", "beta"}));
}

TEST(SzHashTest, RefusesNullArguments) {
    TLIBC_SZHASH *none = nullptr;
    EXPECT_EQ(TLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    EXPECT_EQ(TLIBCSzHashGetValue(nullptr, "k"), nullptr);
    Hash hash(TLIBCSzHashAlloc(512));
    // The raw pointer is only lent to the call; the smart pointer still owns the hash.
    TLIBC_SZHASH *raw = hash.get();
    EXPECT_EQ(TLIBCSzHashSetValue(&raw, "k", nullptr), -1);
    // The refused null value must not leave its key behind.
    EXPECT_EQ(TLIBCSzHashCount(raw), 0);
}

TEST(SzListTest, AddsGetsFindsAndRemovesWithTheCountKeptUpToDate) {
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    List owned(list);
    EXPECT_EQ(list->nCount, 0);
    // The list keeps duplicates and empty items, unlike the keys of a hash.
    for (const char *item : {"b", "a", "b", ""})
        ASSERT_EQ(TLIBCSzListAdd(&list, item), 0);
    EXPECT_EQ(list->nCount, 4);
    // With "b" at 0 and 2, the first position is returned.
    EXPECT_EQ(TLIBCSzListFind(list, "b"), 0);
    EXPECT_EQ(TLIBCSzListFind(list, ""), 3);
    EXPECT_EQ(TLIBCSzListFind(list, "c"), -1);
    EXPECT_EQ(TLIBCSzListGet(list, 4), nullptr);
    EXPECT_EQ(TLIBCSzListGet(list, -1), nullptr);

    // The result is nonzero when something was removed and 0 when not, the reverse of
    // TLIBCSzHashRemoveKey. Only the first "b" goes; the later one stays between "a" and the empty
    // item.
    EXPECT_NE(TLIBCSzListRemove(list, "b"), 0);
    EXPECT_EQ(TLIBCSzListRemove(list, "missing"), 0);
    EXPECT_EQ(list->nCount, 3);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", ""}));
}

TEST(SzListTest, SortsInAscendingByteOrder) {
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    List owned(list);
    // Capitals sort before small letters, and "alp" before the longer "alpha". The accented word
    // starts with byte C3 and comes last, which holds only if bytes are compared as unsigned
    // values.
    for (const char *item : {"\xC3\xA9t\xC3\xA9", "beta", "Zulu", "alpha", "", "alp"}) {
        ASSERT_EQ(TLIBCSzListAdd(&list, item), 0);
    }
    ASSERT_EQ(TLIBCSzListSortItems(list, TLIBC_SZLIST_SORT_ASCENDING), 0);
    EXPECT_EQ(Items(list),
              (std::vector<std::string>{"", "Zulu", "alp", "alpha", "beta", "\xC3\xA9t\xC3\xA9"}));
    // 0 is no valid sort order and is refused, not taken as a default.
    EXPECT_EQ(TLIBCSzListSortItems(list, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
}

}  // namespace
