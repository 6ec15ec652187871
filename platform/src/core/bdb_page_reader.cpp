/*
 * Looks up single keys in an LMDB file by walking its B+ tree with pread. Open picks the meta page
 * of the wanted transaction and takes the tree's root and depth from it. Find then goes down page
 * by page: ReadTreePage fetches and checks a page, FirstNodeAfter bisects its nodes, and
 * ReadOverflow loads a value kept outside its leaf. Values are views into the reader's own
 * buffers, which later calls overwrite, so a reader serves one lookup at a time.
 */
#include "bdb_page_reader.h"

#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bdb_key_order.h"
#include "bdb_page_format.h"

namespace tarn::platform {

using namespace page_format;

namespace {

// Call this only on a node that Node returned: the key length comes from the file, and Node is
// what checks it against the page end.
std::string_view NodeKey(const unsigned char *node) {
    return std::string_view(reinterpret_cast<const char *>(node + kNodeHeaderBytes),
                            Load<std::uint16_t>(node + kNodeKeySizeAt));
}

// The lower bound ends the offset table: a lower of 22 gives (22 - 16) / 2 = 3 nodes. A lower
// below 16 would wrap around, so ReadTreePage must have checked the page first.
std::size_t NodeCount(const unsigned char *page) {
    return (Load<std::uint16_t>(page + kLowerAt) - kPageHeaderBytes) / 2;
}

}  // namespace

std::unique_ptr<BdbPageReader> BdbPageReader::Open(int fd, std::size_t pageSize,
                                                   std::uint64_t transaction) {
    if (pageSize < kSmallestPage || pageSize > kLargestPage)
        return nullptr;
    // Both conditions below must hold for each meta page met before the match, so a malformed page
    // 0 ends the open even if page 1 has the transaction.
    for (std::size_t index = 0; index < kMetaPages; ++index) {
        unsigned char page[kMetaBytes];
        const auto offset = static_cast<off_t>(index * pageSize);
        if (::pread(fd, page, sizeof page, offset) != static_cast<ssize_t>(sizeof page))
            return nullptr;
        if (Load<std::uint32_t>(page + kMagicAt) != kMagic ||
            Load<std::uint32_t>(page + kVersionAt) != kDataVersion ||
            Load<std::uint16_t>(page + kPageFlagsAt) != kMetaPage) {
            return nullptr;
        }
        const Meta meta = LoadMeta(page);
        if (meta.transaction != transaction)
            continue;
        // Plain keys only, as every table is made; a tree LMDB would refuse is not read either.
        if (meta.main.flags != 0 || meta.main.depth > kDeepestTree ||
            (meta.main.root != kNoPage && meta.main.depth == 0)) {
            return nullptr;
        }
        struct stat status;
        if (::fstat(fd, &status) != 0)
            return nullptr;
        // The constructor is private, so std::make_unique cannot reach it.
        std::unique_ptr<BdbPageReader> reader(
            new BdbPageReader(fd, pageSize, meta.main.root, meta.main.depth));
        // The size is taken once, here; ReadTreePage and ReadOverflow measure page numbers against
        // it.
        reader->fileBytes_ = static_cast<std::uint64_t>(status.st_size);
        return reader;
    }
    return nullptr;
}

BdbPageReader::BdbPageReader(int fd, std::size_t pageSize, std::uint64_t root, unsigned depth)
    : fd_(fd),
      pageSize_(pageSize),
      root_(root),
      depth_(depth),
      uncachedBranch_(pageSize),
      leaf_(pageSize),
      leafNumber_(kNoPage) {}

int BdbPageReader::Find(std::string_view key, std::string_view &value) {
    if (root_ == kNoPage)
        return MDB_NOTFOUND;
    std::uint64_t number = root_;
    const unsigned char *page = nullptr;
    std::size_t after = 0;
    // Down the branches: the child of the last node whose key is not after the key. A branch's
    // first node stands for every key before the second, its own key is never compared.
    for (unsigned level = 1; level < depth_; ++level) {
        int result = ReadTreePage(number, false, page);
        if (result == 0)
            result = FirstNodeAfter(page, 1, key, after);
        if (result != 0)
            return result;
        // The child's number is taken before the next ReadTreePage, which may overwrite the buffer
        // page points into. Searching from node 1 keeps after at 1 or more: with later keys "d"
        // and "m", the key "f" gives after = 2 and so the child of node 1, "d".
        number = NodeChild(Node(page, after - 1));
    }
    int result = ReadTreePage(number, true, page);
    if (result == 0)
        result = FirstNodeAfter(page, 0, key, after);
    if (result != 0)
        return result;
    // The last node not after the key holds it, if any does.
    const unsigned char *node = after > 0 ? Node(page, after - 1) : nullptr;
    if (node == nullptr || NodeKey(node) != key)
        return MDB_NOTFOUND;
    // The keys are equal here, so key.size() is also the stored length. Node has checked that the
    // key ends inside the page, so room cannot wrap, though it may be zero.
    const unsigned char *data = node + kNodeHeaderBytes + key.size();
    const std::size_t room = pageSize_ - static_cast<std::size_t>(data - page);
    const std::uint64_t bytes = NodeDataBytes(node);
    const auto flags = Load<std::uint16_t>(node + kNodeFlagsAt);
    // With fewer than eight bytes of room for the page number, a kBigData node falls through to
    // the flags test below and is reported as corrupted.
    if (flags == kBigData && room >= sizeof(std::uint64_t))
        return ReadOverflow(Load<std::uint64_t>(data), bytes, value);
    // A named database's record reads as any value; the tables hold no duplicate keys.
    if ((flags != 0 && flags != kSubData) || bytes > room)
        return MDB_CORRUPTED;
    value = std::string_view(reinterpret_cast<const char *>(data), bytes);
    return 0;
}

// Bisects the nodes from `from` on: the index of the first whose key is after the key, or the
// node count. Every node it compares, and the one before the index, lies inside the page.
int BdbPageReader::FirstNodeAfter(const unsigned char *page, std::size_t from, std::string_view key,
                                  std::size_t &after) const {
    std::size_t low = from;
    std::size_t high = NodeCount(page);
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const unsigned char *node = Node(page, middle);
        if (node == nullptr)
            return MDB_CORRUPTED;
        if (KeyCompare(NodeKey(node), key) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    after = low;
    // A search from node 1 can end at 1 without having looked at node 0, whose child the caller
    // then follows, so that node is checked here.
    return low > 0 && Node(page, low - 1) == nullptr ? MDB_CORRUPTED : 0;
}

int BdbPageReader::ReadTreePage(std::uint64_t number, bool leaf, const unsigned char *&page) {
    unsigned char *into = nullptr;
    if (leaf) {
        if (number == leafNumber_) {
            page = leaf_.data();
            return 0;
        }
        // Cleared before the read: if it fails, the buffer may hold part of another page and must
        // not be found under the old number.
        leafNumber_ = kNoPage;
        into = leaf_.data();
    } else {
        const auto cached = branches_.find(number);
        if (cached != branches_.end()) {
            page = cached->second.get();
            return 0;
        }
        into = uncachedBranch_.data();
    }
    // The division drops a partial last page: 20000 bytes in pages of 4096 allow only pages below
    // 4. The bound also keeps the multiplication below from overflowing.
    if (number < kMetaPages || number >= fileBytes_ / pageSize_)
        return MDB_CORRUPTED;
    const int result = ReadBytes(number * pageSize_, pageSize_, into);
    if (result != 0)
        return result;
    // A page needs at least one node (lower of 18 or more), since Find reads node 0 of a branch
    // without asking for the count.
    const std::size_t lower = Load<std::uint16_t>(into + kLowerAt);
    const std::size_t upper = Load<std::uint16_t>(into + kUpperAt);
    if (Load<std::uint64_t>(into) != number ||
        Load<std::uint16_t>(into + kPageFlagsAt) != (leaf ? kLeafPage : kBranchPage) ||
        lower < kPageHeaderBytes + 2 || (lower - kPageHeaderBytes) % 2 != 0 || lower > upper ||
        upper > pageSize_) {
        return MDB_CORRUPTED;
    }
    page = into;
    if (leaf) {
        leafNumber_ = number;
    } else if (branchBytes_ + pageSize_ <= kBranchCacheBytes) {
        // Kept pages are not evicted, so their pointers stay good as the map grows. With 4 KiB
        // pages the limit is 256 of them; later branches are read again into uncachedBranch_ when
        // needed.
        auto kept = std::make_unique<unsigned char[]>(pageSize_);
        std::copy(into, into + pageSize_, kept.get());
        page = kept.get();
        branches_.emplace(number, std::move(kept));
        branchBytes_ += pageSize_;
    }
    return 0;
}

// The index must be below NodeCount. Only the header and key are checked to fit: at offset 4080 of
// a 4096-byte page, 4096 - 4080 - 8 leaves a key of at most 8 bytes. Find checks the data itself.
const unsigned char *BdbPageReader::Node(const unsigned char *page, std::size_t index) const {
    const std::size_t offset = Load<std::uint16_t>(page + kPageHeaderBytes + 2 * index);
    if (offset < Load<std::uint16_t>(page + kUpperAt) || offset > pageSize_ - kNodeHeaderBytes)
        return nullptr;
    const unsigned char *node = page + offset;
    if (Load<std::uint16_t>(node + kNodeKeySizeAt) > pageSize_ - offset - kNodeHeaderBytes)
        return nullptr;
    return node;
}

int BdbPageReader::ReadOverflow(std::uint64_t first, std::uint64_t bytes, std::string_view &value) {
    const std::uint64_t pages = fileBytes_ / pageSize_;
    // This comes before the resize, so a damaged length cannot ask for much more memory than the
    // file has bytes.
    if (first < kMetaPages || first >= pages || bytes > (pages - first) * pageSize_)
        return MDB_CORRUPTED;
    overflow_.resize(kPageHeaderBytes + bytes);
    const int result = ReadBytes(first * pageSize_, overflow_.size(), overflow_.data());
    if (result != 0)
        return result;
    // Header and value rounded up to whole pages: with 4096-byte pages, 4080 bytes need (15 +
    // 4080) / 4096 + 1 = 1 page and 4081 need 2.
    const std::uint64_t needed = (kPageHeaderBytes - 1 + bytes) / pageSize_ + 1;
    if (Load<std::uint64_t>(overflow_.data()) != first ||
        Load<std::uint16_t>(overflow_.data() + kPageFlagsAt) != kOverflowPage ||
        Load<std::uint32_t>(overflow_.data() + kOverflowPagesAt) < needed) {
        return MDB_CORRUPTED;
    }
    value = std::string_view(reinterpret_cast<const char *>(overflow_.data()) + kPageHeaderBytes,
                             bytes);
    return 0;
}

// A read that ends early found the file shorter than when it was opened.
int BdbPageReader::ReadBytes(std::uint64_t offset, std::size_t bytes, unsigned char *into) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t read =
            ::pread(fd_, into + done, bytes - done, static_cast<off_t>(offset + done));
        if (read < 0 && errno == EINTR)
            continue;
        // The errno values are positive and LMDB's own codes negative, so one int carries either
        // without confusion.
        if (read < 0)
            return errno;
        if (read == 0)
            return MDB_CORRUPTED;
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
        done += static_cast<std::size_t>(read);
    }
    return 0;
}

}  // namespace tarn::platform
