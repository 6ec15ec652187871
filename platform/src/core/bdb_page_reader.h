// The gets of a table whose transaction has written nothing, read from its file with pread
// instead of through LMDB's map.
//
// A page fault of a file map maps the page's whole folio, and the page cache holds a table
// that LMDB wrote, or a walk read ahead, in folios of up to 2 MiB: each get at random then maps
// about a megabyte, and the duplicate passes, which look up a record and its folder for every
// candidate, left 400 MiB of file.db and 100 MiB of folder.db mapped at 10,000,000 files
// (bench/load_bench). A get read with pread maps nothing: it reads the leaf page that holds the
// key into a buffer of the reader's, and the branch pages above, which every get reads, are kept
// in memory once read, up to kBranchCacheBytes.
//
// The reader searches the tree of one committed transaction, found by its id among the two meta
// pages, as LMDB's search does: memcmp order, a key before the
// longer keys it begins. It trusts no byte: a page number outside the file, a page that is not
// what its parent says, or a node outside its page is MDB_CORRUPTED, and a file cut short since
// the open is a failed read, never a fault.
#ifndef TARN_PLATFORM_CORE_BDB_PAGE_READER_H
#define TARN_PLATFORM_CORE_BDB_PAGE_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn::platform {

class BdbPageReader {
  public:
    // Branch pages kept, the first met first, which the root and the levels below it are: all
    // of those of 1,000,000 file records (about 180 pages), the upper levels and a seventh of
    // the lowest of 10,000,000. There, keeping all of them (6.5 MiB in file.db and folder.db)
    // made the duplicate passes of bench/load_bench 1.6 times as fast as keeping none, but a
    // reader's memory must not grow with its table.
    static constexpr std::size_t kBranchCacheBytes = std::size_t{1} << 20;

    // A reader of the file behind fd (which stays the caller's) as transaction `transaction`
    // left it; null when no meta page holds that transaction.
    static std::unique_ptr<BdbPageReader> Open(int fd, std::size_t pageSize,
                                               std::uint64_t transaction);

    // 0 with the key's value, valid until the next Find; MDB_NOTFOUND; MDB_CORRUPTED; or the
    // errno value of a failed read.
    [[nodiscard]] int Find(std::string_view key, std::string_view &value);

  private:
    BdbPageReader(int fd, std::size_t pageSize, std::uint64_t root, unsigned depth);

    // The page, checked to be a branch or leaf page of that number.
    [[nodiscard]] int ReadTreePage(std::uint64_t number, bool leaf, const unsigned char *&page);
    [[nodiscard]] int ReadBytes(std::uint64_t offset, std::size_t bytes, unsigned char *into);
    [[nodiscard]] int ReadOverflow(std::uint64_t first, std::uint64_t bytes,
                                   std::string_view &value);
    // The node at index of a page whose bounds ReadTreePage checked; null when it lies outside.
    const unsigned char *Node(const unsigned char *page, std::size_t index) const;
    [[nodiscard]] int FirstNodeAfter(const unsigned char *page, std::size_t from,
                                     std::string_view key, std::size_t &after) const;

    const int fd_;
    const std::size_t pageSize_;
    const std::uint64_t root_;  // page_format::kNoPage for an empty table
    const unsigned depth_;
    std::uint64_t fileBytes_ = 0;  // at the open: no page beyond it is read

    std::unordered_map<std::uint64_t, std::unique_ptr<unsigned char[]>> branches_;
    std::size_t branchBytes_ = 0;
    std::vector<unsigned char> uncachedBranch_;
    // The last leaf read: gets of neighbouring keys, as in id order, find it again.
    std::vector<unsigned char> leaf_;
    std::uint64_t leafNumber_;
    std::vector<unsigned char> overflow_;
};

}  // namespace tarn::platform

#endif
