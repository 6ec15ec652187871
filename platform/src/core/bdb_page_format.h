// LMDB's file format, data version 1 (liblmdb 0.9), in host byte order: what the check of a
// table file at open and the page reader of read-only tables read of it. Do not change.
//
// Every page starts with a header: its page number (8 bytes), 2 unused, its flags (2), and the
// lower and upper bounds of its free space (2 + 2), or on the first page of an overflow run
// the run's page count (4). A branch or leaf page's node offsets (2 bytes each, from the page's
// start) follow the header up to the lower bound; the nodes lie from the upper bound to the page
// end.
#ifndef TARN_PLATFORM_CORE_BDB_PAGE_FORMAT_H
#define TARN_PLATFORM_CORE_BDB_PAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarn::platform::page_format {

constexpr std::size_t kPageHeaderBytes = 16;
constexpr std::size_t kPageFlagsAt = 10;
constexpr std::size_t kLowerAt = 12;
constexpr std::size_t kUpperAt = 14;
constexpr std::size_t kOverflowPagesAt = 12;
constexpr std::uint16_t kBranchPage = 0x01;
constexpr std::uint16_t kLeafPage = 0x02;
constexpr std::uint16_t kOverflowPage = 0x04;
constexpr std::uint16_t kMetaPage = 0x08;

// A node: the data size in two 16-bit halves (a branch node: the child's page number's low 32
// bits, its high 16 bits in the flags), flags (2), key size (2), the key, the data. Nodes lie
// at even offsets and take an even number of bytes.
constexpr std::size_t kNodeHeaderBytes = 8;
constexpr std::size_t kNodeFlagsAt = 4;
constexpr std::size_t kNodeKeySizeAt = 6;
constexpr std::uint16_t kBigData = 0x01;  // the data is the page number of an overflow run
constexpr std::uint16_t kSubData = 0x02;  // the data is a named database's record
// Other flags (0x04, duplicate keys) never occur in the scan's tables.

// A database record: key size of fixed-size duplicates (the free list's: the page size) (4),
// flags (2), depth (2), branch, leaf and overflow page counts, entries and root page (8 each).
constexpr std::size_t kDatabaseBytes = 48;
constexpr std::uint64_t kNoPage = ~std::uint64_t{0};

// The meta page, after the page header: magic (4), version (4), map address (8), map size (8),
// the free list's and the main database's records, the last page used (8), the transaction
// id (8). Pages 0 and 1 are meta pages; page 1 lies one page size, as page 0 says, into the
// file.
constexpr std::size_t kMagicAt = kPageHeaderBytes;
constexpr std::size_t kVersionAt = kMagicAt + 4;
constexpr std::size_t kFreeListAt = kVersionAt + 4 + 8 + 8;
constexpr std::size_t kMainDatabaseAt = kFreeListAt + kDatabaseBytes;
constexpr std::size_t kLastPageAt = kMainDatabaseAt + kDatabaseBytes;
constexpr std::size_t kTransactionAt = kLastPageAt + 8;
constexpr std::size_t kMetaBytes = kTransactionAt + 8;
constexpr std::uint32_t kMagic = 0xBEEFC0DE;
constexpr std::uint32_t kDataVersion = 1;
constexpr std::size_t kMetaPages = 2;

// Page sizes LMDB writes: the system's page size, 4 KiB to 64 KiB.
constexpr std::size_t kSmallestPage = 4096;
constexpr std::size_t kLargestPage = 65536;
// A cursor holds 32 levels; LMDB refuses to walk deeper trees.
constexpr unsigned kDeepestTree = 32;

template <typename T>
T Load(const unsigned char *bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

struct Database {
    std::uint32_t pad = 0;
    std::uint16_t flags = 0;
    std::uint16_t depth = 0;
    std::uint64_t branchPages = 0;
    std::uint64_t leafPages = 0;
    std::uint64_t overflowPages = 0;
    std::uint64_t entries = 0;
    std::uint64_t root = kNoPage;
};

inline Database LoadDatabase(const unsigned char *bytes) {
    Database database;
    database.pad = Load<std::uint32_t>(bytes);
    database.flags = Load<std::uint16_t>(bytes + 4);
    database.depth = Load<std::uint16_t>(bytes + 6);
    database.branchPages = Load<std::uint64_t>(bytes + 8);
    database.leafPages = Load<std::uint64_t>(bytes + 16);
    database.overflowPages = Load<std::uint64_t>(bytes + 24);
    database.entries = Load<std::uint64_t>(bytes + 32);
    database.root = Load<std::uint64_t>(bytes + 40);
    return database;
}

struct Meta {
    Database freeList;
    Database main;
    std::uint64_t lastPage = 0;
    std::uint64_t transaction = 0;
};

// The meta record of a meta page.
inline Meta LoadMeta(const unsigned char *page) {
    Meta meta;
    meta.freeList = LoadDatabase(page + kFreeListAt);
    meta.main = LoadDatabase(page + kMainDatabaseAt);
    meta.lastPage = Load<std::uint64_t>(page + kLastPageAt);
    meta.transaction = Load<std::uint64_t>(page + kTransactionAt);
    return meta;
}

// A node's data size, or a branch node's child page.
inline std::uint64_t NodeDataBytes(const unsigned char *node) {
    return Load<std::uint16_t>(node) | (std::uint64_t{Load<std::uint16_t>(node + 2)} << 16);
}

inline std::uint64_t NodeChild(const unsigned char *node) {
    return NodeDataBytes(node) | (std::uint64_t{Load<std::uint16_t>(node + kNodeFlagsAt)} << 32);
}

}  // namespace tarn::platform::page_format

#endif
