/*
 * Checks an LMDB table file for damage by walking it through a read-only map, without LMDB's own
 * read functions. The two meta pages come first, since they give the page size and the last page
 * that the later bounds rest on; then come the trees of the free list, the main database and the
 * named databases that the main one's leaves hold. The trees share one table of page uses, so a
 * page claimed by two of them, or both used and listed free, is found. The first damage ends the
 * check with a text describing it. CheckTableFile opens and maps the file, runs the walk under the
 * bus-error guard and turns the outcome into 0, an errno value or an LMDB code.
 */
#include "bdb_file_check.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tarn/unique_fd.h>

#include "bdb_bus_guard.h"
#include "bdb_page_format.h"

namespace tarn::platform {

namespace {

using namespace page_format;

// The free list's flags: integer keys, and the environment's flags of that word that LMDB keeps
// there, of which a table has only "no subfolder".
constexpr std::uint16_t kFreeListFlags = MDB_INTEGERKEY;
// CheckMetas clears this bit before it compares the flags, so the free list passes with or without
// it.
constexpr std::uint16_t kFreeListEnvironmentFlags = MDB_NOSUBDIR & 0xFFFF;

// The step of Prefetch only: a value that does not fit the processor costs time, not correctness.
constexpr std::size_t kCacheLine = 64;

// Nodes start at even offsets, so one of odd size takes a byte more: 13 becomes 14, and 14 stays
// 14.
std::size_t Even(std::size_t bytes) {
    return (bytes + 1) & ~std::size_t{1};
}

// Byte order, a key before the longer keys it begins. Eight bytes at a time: the check compares
// every key with the one before, and a call of memcmp for each short key took a third of it.
bool KeyBefore(const unsigned char *a, std::size_t aBytes, const unsigned char *b,
               std::size_t bBytes) {
    const std::size_t common = aBytes < bBytes ? aBytes : bBytes;
    std::size_t at = 0;
    // The swap makes the first byte the most significant on a little-endian machine, so one
    // integer comparison orders eight bytes as a bytewise one would.
    for (; at + 8 <= common; at += 8) {
        const std::uint64_t left = __builtin_bswap64(Load<std::uint64_t>(a + at));
        const std::uint64_t right = __builtin_bswap64(Load<std::uint64_t>(b + at));
        if (left != right)
            return left < right;
    }
    for (; at < common; ++at) {
        if (a[at] != b[at])
            return a[at] < b[at];
    }
    // All common bytes are equal, so the length decides: "ab" is before "abc" (2 < 3), and equal
    // keys are not before each other, which Ascending relies on to recognise equality.
    return aBytes < bBytes;
}

// The longest key the linked LMDB takes.
std::size_t LongestKey() {
    // Asked once per process, from an environment that is created for the question and never
    // opened. If it cannot be created, LMDB's default limit of 511 is used.
    static const std::size_t longest = [] {
        MDB_env *env = nullptr;
        if (mdb_env_create(&env) != 0)
            return std::size_t{511};
        const int bytes = mdb_env_get_maxkeysize(env);
        mdb_env_close(env);
        return static_cast<std::size_t>(bytes);
    }();
    return longest;
}

// The kind decides what a leaf may hold. Free list keys are 8-byte integers and their data lists
// pages; only leaves of the main database may name further databases.
enum class TreeKind { kFreeList, kMain, kNamed };

// What a tree's walk has seen so far.
struct TreeWalk {
    // The depth comes from the database's record and says at which level leaves are expected. The
    // four counts grow page by page and must equal the record's when the walk ends.
    TreeKind kind = TreeKind::kMain;
    unsigned depth = 0;
    std::uint64_t branchPages = 0;
    std::uint64_t leafPages = 0;
    std::uint64_t overflowPages = 0;
    std::uint64_t entries = 0;
    // The last key of the walk, in the map: a leaf's, or a branch's separator, which the next
    // leaf key may equal.
    const unsigned char *lastKey = nullptr;
    std::size_t lastKeyBytes = 0;
    bool lastKeyIsSeparator = false;
};

// A page still to be checked. Its number has already passed Claim, so it lies inside the file and
// is not queued a second time.
struct PendingPage {
    std::uint64_t page;
    unsigned level;  // the root's is 1
    // The key in the parent that every key of the page is at least; none for a first child.
    const unsigned char *separator;
    std::size_t separatorBytes;
};

// One checker serves one call of Check, because the named databases found are added to a list that
// is not cleared. The bytes it is given must stay mapped while it runs, as it keeps pointers to
// keys in them.
class TableFileChecker {
  public:
    TableFileChecker(const unsigned char *file, std::size_t length)
        : file_(file), length_(length) {}

    // False with the damage described.
    bool Check() {
        Meta meta;
        if (!CheckMetas(meta))
            return false;
        // Indexed by page number: a last page of 9 gives ten entries, 0 to 9. CheckMetas has held
        // the last page below the file's page count, so a damaged number cannot ask for a huge
        // table.
        pageUse_.assign(meta.lastPage + 1, kUnused);
        // The free list goes first, so the pages it lists are marked before the other trees are
        // walked, and Claim refuses a tree that reaches one of them.
        if (!CheckTree(meta.freeList, TreeKind::kFreeList, "the free list"))
            return false;
        if (!CheckTree(meta.main, TreeKind::kMain, "the main database"))
            return false;
        // Named databases are found in the main database's leaves.
        for (std::size_t i = 0; i < named_.size(); ++i) {
            // The list does not grow during this loop, since only the main database's leaves add
            // to it; CheckTree holds a reference into it, which growth could leave dangling. The
            // longest label, with a 20-digit number, takes 36 bytes with its NUL.
            char label[48];
            std::snprintf(label, sizeof label, "named database %zu", i + 1);
            if (!CheckTree(named_[i], TreeKind::kNamed, label))
                return false;
        }
        return true;
    }

    const std::string &Damage() const { return damage_; }

  private:
    // A page still unused at the end is not counted as damage; the check does not look for
    // leftovers.
    enum PageUse : unsigned char { kUnused, kInTree, kListedFree };

    // Returns false so that a check can end with "return Fail(...)". The format is argument 2
    // because the object itself counts as the first. Texts beyond 255 characters are cut.
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        damage_ = text;
        return false;
    }

    // Does no bounds check: the caller must have established that the page lies in the file,
    // through Claim or, for the meta pages, through the length test in CheckMetas.
    const unsigned char *Page(std::uint64_t page) const { return file_ + page * pageSize_; }

    // A hint only: a page outside the file is refused before it is read.
    void Prefetch(std::uint64_t page) const {
        if (page >= pageUse_.size())
            return;
        const unsigned char *start = Page(page);
        for (std::size_t at = 0; at < pageSize_; at += kCacheLine)
            __builtin_prefetch(start + at);
    }

    bool CheckMetas(Meta &picked) {
        if (length_ < kMetaBytes)
            return Fail("%zu bytes, too short for a meta page", length_);
        // Page 0 says the page size, and where page 1 lies.
        if (!CheckMetaHeader(0))
            return false;
        // LMDB keeps the page size in the pad field of the free list's record. Zero would pass the
        // power-of-two test, so the lower limit has to stop it before the divisions below. 4096 &
        // 4095 is 0, while 4608 & 4607 is 4096 and is refused.
        pageSize_ = Load<std::uint32_t>(file_ + kFreeListAt);
        if (pageSize_ < kSmallestPage || pageSize_ > kLargestPage ||
            (pageSize_ & (pageSize_ - 1)) != 0) {
            return Fail("meta page 0: page size %zu", pageSize_);
        }
        // A partial page at the end does not count: 10000 bytes at a page size of 4096 hold two
        // pages. This must pass before page 1 is read.
        if (length_ / pageSize_ < kMetaPages)
            return Fail("%zu bytes, fewer than the two meta pages of %zu", length_, pageSize_);
        if (!CheckMetaHeader(1))
            return false;
        Meta metas[kMetaPages];
        for (std::size_t index = 0; index < kMetaPages; ++index) {
            metas[index] = LoadMeta(Page(index));
            if (metas[index].freeList.pad != pageSize_) {
                return Fail("meta page %zu: page size %u, meta page 0 says %zu", index,
                            metas[index].freeList.pad, pageSize_);
            }
        }
        // LMDB reads and writes from the meta of the later transaction.
        const std::size_t index = metas[1].transaction > metas[0].transaction ? 1 : 0;
        picked = metas[index];
        const std::uint16_t freeFlags = picked.freeList.flags & ~kFreeListEnvironmentFlags;
        if (freeFlags != kFreeListFlags)
            return Fail("meta page %zu: free list flags 0x%04x", index, picked.freeList.flags);
        if (picked.main.flags != 0)
            return Fail("meta page %zu: main database flags 0x%04x", index, picked.main.flags);
        // In a file of ten pages the last page may be 1 to 9, where 1 means that nothing follows
        // the metas. The file may be longer than the last page says. Later bounds use this number,
        // not the file's length.
        if (picked.lastPage < kMetaPages - 1 || picked.lastPage >= length_ / pageSize_) {
            return Fail("meta page %zu: last page %llu, the file holds %zu pages", index,
                        static_cast<unsigned long long>(picked.lastPage), length_ / pageSize_);
        }
        return true;
    }

    // Page 1 is read at page 0's page size.
    bool CheckMetaHeader(std::size_t index) {
        // For index 0 the product is 0, so this works while the page size is still unknown. Index
        // 1 needs the page size to be set and checked first.
        const unsigned char *page = file_ + index * pageSize_;
        const auto magic = Load<std::uint32_t>(page + kMagicAt);
        const auto version = Load<std::uint32_t>(page + kVersionAt);
        if (magic != kMagic || version != kDataVersion) {
            return Fail(
                "meta page %zu: magic 0x%08x, version %u: not an LMDB file of data version 1",
                index, magic, version);
        }
        const auto number = Load<std::uint64_t>(page);
        const auto flags = Load<std::uint16_t>(page + kPageFlagsAt);
        if (number != index || flags != kMetaPage) {
            return Fail("meta page %zu: page number %llu, flags 0x%04x", index,
                        static_cast<unsigned long long>(number), flags);
        }
        return true;
    }

    // Compares a database's record with the tree under its root. It walks depth first with a stack
    // of its own, in key order, so that one "last key" is enough to check the order across pages.
    bool CheckTree(const Database &database, TreeKind kind, const char *label) {
        // An empty database has no root, and then the rest of its record must be zero too.
        if (database.root == kNoPage) {
            if (database.depth != 0 || database.entries != 0 || database.branchPages != 0 ||
                database.leafPages != 0 || database.overflowPages != 0) {
                return Fail("%s: no root, but depth %u and %llu records", label, database.depth,
                            static_cast<unsigned long long>(database.entries));
            }
            return true;
        }
        // A tree with a root has at least one level. The limit also bounds the walk, because pages
        // below the leaf level are never queued.
        if (database.depth == 0 || database.depth > kDeepestTree)
            return Fail("%s: depth %u", label, database.depth);
        if (database.root < kMetaPages || database.root >= pageUse_.size()) {
            return Fail("%s: root page %llu, outside pages 2 to %zu", label,
                        static_cast<unsigned long long>(database.root), pageUse_.size() - 1);
        }
        // The root has no parent page, so it is named as its own referrer. Its range was checked
        // just above, so what can still fail here is a page already in use or listed free.
        if (!Claim(database.root, database.root))
            return false;
        TreeWalk walk;
        walk.kind = kind;
        walk.depth = database.depth;
        pending_.clear();
        pending_.push_back({database.root, 1, nullptr, 0});
        while (!pending_.empty()) {
            // Taken as a copy before the pop, since CheckPage pushes children onto the same vector
            // and may move its contents.
            const PendingPage next = pending_.back();
            pending_.pop_back();
            // The check reads most of every page, from its end to its start as LMDB places the
            // nodes, which the processor does not fetch ahead: the page is asked for whole
            // first (a table of 1,000,000 records: 60 ms instead of 85).
            Prefetch(next.page);
            if (!CheckPage(next, walk, label))
                return false;
        }
        // The depth needs no comparison here, as CheckPage held each page's type against its
        // level.
        if (walk.entries != database.entries || walk.branchPages != database.branchPages ||
            walk.leafPages != database.leafPages || walk.overflowPages != database.overflowPages) {
            return Fail(
                "%s: %llu records on %llu branch, %llu leaf and %llu overflow pages, its record "
                "says %llu on %llu, %llu and %llu",
                label, static_cast<unsigned long long>(walk.entries),
                static_cast<unsigned long long>(walk.branchPages),
                static_cast<unsigned long long>(walk.leafPages),
                static_cast<unsigned long long>(walk.overflowPages),
                static_cast<unsigned long long>(database.entries),
                static_cast<unsigned long long>(database.branchPages),
                static_cast<unsigned long long>(database.leafPages),
                static_cast<unsigned long long>(database.overflowPages));
        }
        return true;
    }

    // Marks a page as part of a tree: no page belongs to two places, or twice to one.
    bool Claim(std::uint64_t page, std::uint64_t from) {
        // Pages 0 and 1 are the metas and belong to no tree. The range test must come first, as
        // the number indexes the table next.
        if (page < kMetaPages || page >= pageUse_.size()) {
            return Fail("page %llu: refers to page %llu, outside pages 2 to %zu",
                        static_cast<unsigned long long>(from),
                        static_cast<unsigned long long>(page), pageUse_.size() - 1);
        }
        // This also ends loops: a child that points back to a page above it finds that page
        // already in a tree and is refused, so the walk cannot run forever.
        if (pageUse_[page] != kUnused) {
            return Fail(pageUse_[page] == kInTree ? "page %llu: reached twice"
                                                  : "page %llu: in use and listed free",
                        static_cast<unsigned long long>(page));
        }
        pageUse_[page] = kInTree;
        return true;
    }

    bool CheckPage(const PendingPage &pending, TreeWalk &walk, const char *label) {
        const std::uint64_t number = pending.page;
        // Every key before the page lies before its separator: a search for a key is led to the
        // page that holds it.
        if (pending.separator != nullptr) {
            if (!Ascending(walk, pending.separator, pending.separatorBytes)) {
                return Fail("page %llu: its separator is not after the keys before it",
                            static_cast<unsigned long long>(number));
            }
            // The separator becomes the lower bound for the keys that follow. On a branch page the
            // first child has no separator of its own, so this one stays in force down to the
            // first leaf key.
            walk.lastKey = pending.separator;
            walk.lastKeyBytes = pending.separatorBytes;
            walk.lastKeyIsSeparator = true;
        }
        const unsigned char *page = Page(number);
        const auto stored = Load<std::uint64_t>(page);
        if (stored != number) {
            return Fail("page %llu: holds page number %llu",
                        static_cast<unsigned long long>(number),
                        static_cast<unsigned long long>(stored));
        }
        // Leaves all lie at the level the depth names: at depth 3, levels 1 and 2 must be branches
        // and level 3 leaves; at depth 1 the root is a leaf. The flags must match exactly, so a
        // page with a further flag is refused.
        const bool leaf = pending.level == walk.depth;
        const auto flags = Load<std::uint16_t>(page + kPageFlagsAt);
        if (flags != (leaf ? kLeafPage : kBranchPage)) {
            return Fail("page %llu: flags 0x%04x, %s page of %s expected at level %u of %u",
                        static_cast<unsigned long long>(number), flags,
                        leaf ? "a leaf" : "a branch", label, pending.level, walk.depth);
        }
        const std::size_t lower = Load<std::uint16_t>(page + kLowerAt);
        const std::size_t upper = Load<std::uint16_t>(page + kUpperAt);
        // The node offsets, two bytes each, lie between the header and the lower bound; the nodes
        // lie from the upper bound to the page's end. A lower bound 6 bytes past the header means
        // three nodes, and a page without nodes is refused.
        if (lower < kPageHeaderBytes + 2 || (lower - kPageHeaderBytes) % 2 != 0 || lower > upper ||
            upper > pageSize_) {
            return Fail("page %llu: lower bound %zu, upper bound %zu",
                        static_cast<unsigned long long>(number), lower, upper);
        }
        const std::size_t nodes = (lower - kPageHeaderBytes) / 2;
        std::size_t filled = 0;
        // Marks where this page's children begin on the stack; what lies below belongs to pages
        // further up and must keep its place.
        const std::size_t firstChild = pending_.size();
        for (std::size_t index = 0; index < nodes; ++index) {
            const std::size_t offset = Load<std::uint16_t>(page + kPageHeaderBytes + 2 * index);
            std::size_t bytes = 0;
            // Leaves room for a whole node header, so the key size can be read, and keeps the
            // subtractions in CheckKey and CheckLeafNode from wrapping.
            if (offset < upper || offset % 2 != 0 || offset > pageSize_ - kNodeHeaderBytes) {
                return Fail("page %llu: node %zu at offset %zu, outside %zu to %zu",
                            static_cast<unsigned long long>(number), index, offset, upper,
                            pageSize_ - kNodeHeaderBytes);
            }
            if (!(leaf ? CheckLeafNode(number, index, offset, walk, bytes)
                       : CheckBranchNode(number, index, offset, pending.level, walk, bytes))) {
                return false;
            }
            filled += Even(bytes);
        }
        // The nodes must fill their space exactly, each rounded up to even. In a page of 4096 with
        // an upper bound of 4060, nodes of 15 and 20 bytes make 16 + 20 = 36, as needed.
        if (filled != pageSize_ - upper) {
            return Fail("page %llu: nodes of %zu bytes, the upper bound leaves %zu",
                        static_cast<unsigned long long>(number), filled, pageSize_ - upper);
        }
        // Children in key order: the first one is checked first.
        std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(firstChild), pending_.end());
        ++(leaf ? walk.leafPages : walk.branchPages);
        return true;
    }

    // The node's key inside the page, after its header; its size is returned in keyBytes.
    bool CheckKey(std::uint64_t number, std::size_t index, std::size_t offset,
                  std::size_t &keyBytes, bool mayBeEmpty) {
        // Relies on CheckPage having kept the offset at least a node header away from the page's
        // end; otherwise the room computed below would wrap to a huge number.
        keyBytes = Load<std::uint16_t>(Page(number) + offset + kNodeKeySizeAt);
        if ((keyBytes == 0 && !mayBeEmpty) || keyBytes > longestKey_ ||
            keyBytes > pageSize_ - offset - kNodeHeaderBytes) {
            return Fail("page %llu: node %zu has a key of %zu bytes",
                        static_cast<unsigned long long>(number), index, keyBytes);
        }
        return true;
    }

    bool CheckBranchNode(std::uint64_t number, std::size_t index, std::size_t offset,
                         unsigned level, const TreeWalk &walk, std::size_t &bytes) {
        const unsigned char *node = Page(number) + offset;
        std::size_t keyBytes = 0;
        // The first node's key is never compared: LMDB leaves it empty.
        if (!CheckKey(number, index, offset, keyBytes, index == 0))
            return false;
        // Ascending loads eight bytes from a free list separator, so the size is settled before
        // the separator is queued. The first node is exempt because its key is not passed on.
        if (walk.kind == TreeKind::kFreeList && index > 0 && keyBytes != sizeof(std::uint64_t)) {
            return Fail("page %llu: node %zu of the free list has a key of %zu bytes",
                        static_cast<unsigned long long>(number), index, keyBytes);
        }
        // A branch node has no data after its key: the child's page number sits in the node header
        // itself.
        bytes = kNodeHeaderBytes + keyBytes;
        const std::uint64_t child = NodeChild(node);
        if (!Claim(child, number))
            return false;
        const unsigned char *separator = index == 0 ? nullptr : node + kNodeHeaderBytes;
        pending_.push_back({child, level + 1, separator, keyBytes});
        return true;
    }

    // The order matters: the key is bounded before it is compared, and the data is bounded before
    // its contents are read as a page number, a database record or a page list.
    bool CheckLeafNode(std::uint64_t number, std::size_t index, std::size_t offset, TreeWalk &walk,
                       std::size_t &bytes) {
        const unsigned char *node = Page(number) + offset;
        std::size_t keyBytes = 0;
        if (!CheckKey(number, index, offset, keyBytes, false))
            return false;
        const unsigned char *key = node + kNodeHeaderBytes;
        if (!CheckKeyOrder(number, index, key, keyBytes, walk))
            return false;
        const std::uint64_t dataBytes = NodeDataBytes(node);
        const auto flags = Load<std::uint16_t>(node + kNodeFlagsAt);
        // Compared as whole values, not bit by bit, so combinations of flags are refused, as is a
        // named database anywhere but in the main database.
        const bool big = flags == kBigData;
        const bool named = flags == kSubData && walk.kind == TreeKind::kMain;
        if (flags != 0 && !big && !named) {
            return Fail("page %llu: node %zu has flags 0x%04x",
                        static_cast<unsigned long long>(number), index, flags);
        }
        const std::size_t room = pageSize_ - offset - kNodeHeaderBytes - keyBytes;
        // A big value leaves just the 8-byte number of its first overflow page here, while the
        // data size still tells the whole value's length: 10000 bytes of data take 8 in the leaf.
        const std::uint64_t held = big ? sizeof(std::uint64_t) : dataBytes;
        if (held > room) {
            return Fail("page %llu: node %zu has %llu bytes of data, room for %zu",
                        static_cast<unsigned long long>(number), index,
                        static_cast<unsigned long long>(held), room);
        }
        bytes = kNodeHeaderBytes + keyBytes + held;
        const unsigned char *data = key + keyBytes;
        // On success this moves data from the leaf to the value in the overflow run, so a long
        // free list record is read from there below.
        if (big && !CheckOverflow(number, index, Load<std::uint64_t>(data), dataBytes, walk, data))
            return false;
        ++walk.entries;
        if (named) {
            // The size must be exact before the record is loaded. Its tree is not walked here, but
            // after the main one is finished, because the stack and the walk are in use.
            if (dataBytes != kDatabaseBytes) {
                return Fail("page %llu: node %zu names a database in %llu bytes",
                            static_cast<unsigned long long>(number), index,
                            static_cast<unsigned long long>(dataBytes));
            }
            const Database database = LoadDatabase(data);
            // Flags would change how keys are ordered or repeated, whereas the walk compares a
            // named database's keys as plain bytes without duplicates.
            if (database.flags != 0) {
                return Fail("page %llu: node %zu names a database of flags 0x%04x",
                            static_cast<unsigned long long>(number), index, database.flags);
            }
            named_.push_back(database);
        }
        if (walk.kind == TreeKind::kFreeList)
            return CheckFreePages(number, index, data, dataBytes);
        return true;
    }

    // Whether the key may follow the walk's last key: after it, or equal to a separator.
    static bool Ascending(const TreeWalk &walk, const unsigned char *key, std::size_t keyBytes) {
        // The first key of a tree has nothing before it.
        if (walk.lastKey == nullptr)
            return true;
        // Both keys are known to be eight bytes long here. Comparing bytes would give another
        // order on a little-endian machine, where 256 is stored as 00 01 and would come before 1.
        if (walk.kind == TreeKind::kFreeList) {
            // Transaction ids, compared as numbers.
            const auto last = Load<std::uint64_t>(walk.lastKey);
            const auto next = Load<std::uint64_t>(key);
            return last < next || (walk.lastKeyIsSeparator && last == next);
        }
        if (KeyBefore(walk.lastKey, walk.lastKeyBytes, key, keyBytes))
            return true;
        // The key is not after the last one, so if it is not before it either, the two are equal.
        // After separator "m" a leaf may start with "m" but not with "k"; after leaf key "m" a
        // second "m" is refused.
        return walk.lastKeyIsSeparator &&
               !KeyBefore(key, keyBytes, walk.lastKey, walk.lastKeyBytes);
    }

    bool CheckKeyOrder(std::uint64_t number, std::size_t index, const unsigned char *key,
                       std::size_t keyBytes, TreeWalk &walk) {
        // Must come before Ascending, which loads eight bytes whatever the key's size.
        if (walk.kind == TreeKind::kFreeList && keyBytes != sizeof(std::uint64_t)) {
            return Fail("page %llu: node %zu of the free list has a key of %zu bytes",
                        static_cast<unsigned long long>(number), index, keyBytes);
        }
        if (!Ascending(walk, key, keyBytes)) {
            return Fail("page %llu: node %zu has a key not after the one before",
                        static_cast<unsigned long long>(number), index);
        }
        // From here the next key must be strictly greater, since this one is a real key and not a
        // separator.
        walk.lastKey = key;
        walk.lastKeyBytes = keyBytes;
        walk.lastKeyIsSeparator = false;
        return true;
    }

    // An overflow run holds a value too large for a leaf, from the header of its first page on.
    bool CheckOverflow(std::uint64_t from, std::size_t index, std::uint64_t first,
                       std::uint64_t dataBytes, TreeWalk &walk, const unsigned char *&data) {
        // The page number comes from the leaf's data and is unchecked until this call, so it must
        // pass before the page is read.
        if (!Claim(first, from))
            return false;
        const unsigned char *page = Page(first);
        const auto stored = Load<std::uint64_t>(page);
        const auto flags = Load<std::uint16_t>(page + kPageFlagsAt);
        if (stored != first || flags != kOverflowPage) {
            return Fail(
                "page %llu: node %zu refers to page %llu as an overflow page, which holds "
                "page number %llu, flags 0x%04x",
                static_cast<unsigned long long>(from), index,
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(stored),
                flags);
        }
        const std::uint64_t pages = Load<std::uint32_t>(page + kOverflowPagesAt);
        // The pages that header and value need, rounded up. With LMDB's 16-byte header and pages
        // of 4096, 4080 bytes give 4095 / 4096 + 1 = 1 page, and 4081 give 4096 / 4096 + 1 = 2. A
        // run longer than needed is accepted.
        const std::uint64_t needed = (kPageHeaderBytes - 1 + dataBytes) / pageSize_ + 1;
        // Subtracting avoids an overflowing sum, and cannot wrap because the first page was
        // claimed. With ten pages in use, a run from page 7 may have three.
        if (pages < needed || pages > pageUse_.size() - first) {
            return Fail(
                "page %llu: an overflow run of %llu pages for %llu bytes, %zu pages left "
                "in the file",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(pages),
                static_cast<unsigned long long>(dataBytes), pageUse_.size() - first);
        }
        // Only the first page of a run has a header, so the others are claimed without a look at
        // their contents.
        for (std::uint64_t next = first + 1; next < first + pages; ++next) {
            if (!Claim(next, first))
                return false;
        }
        walk.overflowPages += pages;
        data = page + kPageHeaderBytes;
        return true;
    }

    // A free list record: a count, then that many page numbers, descending.
    bool CheckFreePages(std::uint64_t number, std::size_t index, const unsigned char *data,
                        std::uint64_t dataBytes) {
        // Counted in 8-byte words, the count itself among them: 32 bytes are four words, so at
        // most three pages can be listed. Fewer may be listed than there is room for.
        const std::uint64_t capacity = dataBytes / sizeof(std::uint64_t);
        const std::uint64_t count = capacity == 0 ? 0 : Load<std::uint64_t>(data);
        if (capacity == 0 || dataBytes % sizeof(std::uint64_t) != 0 || count >= capacity) {
            return Fail("page %llu: node %zu lists %llu free pages in %llu bytes",
                        static_cast<unsigned long long>(number), index,
                        static_cast<unsigned long long>(count),
                        static_cast<unsigned long long>(dataBytes));
        }
        // Larger than any valid page number, so the first entry passes the order test. After it 9,
        // 7, 4 is accepted, and 9, 9 is refused.
        std::uint64_t previous = kNoPage;
        for (std::uint64_t i = 1; i <= count; ++i) {
            const auto page = Load<std::uint64_t>(data + i * sizeof(std::uint64_t));
            if (page < kMetaPages || page >= pageUse_.size() || page >= previous) {
                return Fail("page %llu: node %zu lists free page %llu after %llu",
                            static_cast<unsigned long long>(number), index,
                            static_cast<unsigned long long>(page),
                            static_cast<unsigned long long>(previous));
            }
            // Descending order already excludes repeats within one record, so "listed free twice"
            // means that another record listed the page.
            if (pageUse_[page] != kUnused) {
                return Fail(pageUse_[page] == kInTree ? "page %llu: in use and listed free"
                                                      : "page %llu: listed free twice",
                            static_cast<unsigned long long>(page));
            }
            pageUse_[page] = kListedFree;
            previous = page;
        }
        return true;
    }

    // May be null only when the length is below a meta page's, as Check then fails before reading
    // a byte.
    const unsigned char *const file_;
    const std::size_t length_;
    // Set in the constructor, which CheckTableFile runs outside the guarded read, so a bus error
    // cannot interrupt the creation of LMDB's environment.
    const std::size_t longestKey_ = LongestKey();
    std::size_t pageSize_ = 0;
    std::vector<PageUse> pageUse_;
    std::vector<PendingPage> pending_;
    std::vector<Database> named_;
    std::string damage_;
};

// Owns one mapping of the file and removes it at the end of its scope. Mapped must be asked before
// Bytes is used, since a failed mapping is MAP_FAILED and not null.
class ReadOnlyMap {
  public:
    ReadOnlyMap(int fd, std::size_t length)
        : length_(length), start_(::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0)) {}
    ~ReadOnlyMap() {
        if (start_ != MAP_FAILED)
            ::munmap(start_, length_);
    }
    // A copy would unmap the same range a second time.
    ReadOnlyMap(const ReadOnlyMap &) = delete;
    ReadOnlyMap &operator=(const ReadOnlyMap &) = delete;
    bool Mapped() const { return start_ != MAP_FAILED; }
    const unsigned char *Bytes() const { return static_cast<const unsigned char *>(start_); }

  private:
    const std::size_t length_;
    void *const start_;
};

}  // namespace

// Returns 0 for a sound file, errno when the system refused a step, and a negative LMDB code
// otherwise. The damage text is set just for MDB_CORRUPTED; in the other cases it keeps what the
// caller had in it.
int CheckTableFile(const std::string &path, std::string &damage) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the file
    // type can be tested.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        return errno;
    // The open's own check of the path came before; what lies there now is checked.
    if (!S_ISREG(status.st_mode))
        return MDB_INVALID;
    // The length is fixed here. A file that grows later is checked up to this size, and one that
    // shrinks is left to the bus-error guard.
    const auto length = static_cast<std::size_t>(status.st_size);
    // Too short for a meta page: refused unread (an empty file cannot be mapped).
    if (length < kMetaBytes) {
        // The null pointer is not followed: CheckMetas refuses the length first, and the checker
        // is used for its message.
        TableFileChecker checker(nullptr, length);
        if (!checker.Check())
            damage = checker.Damage();
        return MDB_CORRUPTED;
    }
    const ReadOnlyMap map(file.get(), length);
    if (!map.Mapped())
        return errno;
    // Every state the check builds lives outside the read, which a bus error abandons halfway.
    TableFileChecker checker(map.Bytes(), length);
    bool sound = false;
    if (!ReadSurvivingBusError([&] { sound = checker.Check(); })) {
        // The checker may have stopped in the middle of a step, so its own text is not asked for.
        damage = "the file shrank while it was checked";
        return MDB_CORRUPTED;
    }
    if (sound)
        return 0;
    damage = checker.Damage();
    return MDB_CORRUPTED;
}

}  // namespace tarn::platform
