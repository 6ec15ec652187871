// One table file on LMDB: what TLIBCBdb* does behind its C boundary.
//
// The workload. A scan writes its tables once, from empty: the file and folder tables by
// ascending ids, which LMDB appends cheaply, and the duplicate candidates by random 32-bit
// keys, millions of them. Put at random into a B-tree, each such put dirties a page of its own
// and every commit copies those pages: at 3,000,000 files that cost 4 times the time and 7.5
// times the memory of the whole collection. So the table is an external sort in front of
// LMDB: random puts are held back in a buffer, a full buffer is written as a sorted run into
// an unnamed file beside the table, and the runs are merged into the table in key order, by
// appends where the keys lie beyond the stored ones. What each step bought, measured on the
// whole collection of 3,000,000 files with duplicate search on, against the layer that also
// wrote its runs on a thread of its own while a second buffer took the puts:
//
//   table layer                                     time         peak memory
//   plain LMDB, commit every 10,000 writes          4.0x         7.5x
//   buffer in memory only                           2.5x         4.2x
//   first sorted runs                               1.43x        1.9x
//   with the run thread and a second buffer         1x           1x (37 MiB)
//   this one: runs written on the caller's thread   1.03x        1.00x
//
// The run thread bought too little to pay for being the layer's only concurrency.
//
// A handle's state. A writable table keeps one write transaction open, commits it every
// TLIBC_BDB_COMMIT_EVERY writes (kPlacedWritesPerCommit when they fall between stored keys)
// and at close, unsynced, and syncs once at close; a read-only table reads in one read
// transaction. Besides the transaction a writable table has
//   - the buffer: the puts that could not be appended (a key not beyond every stored and
//     every held-back one), newest value of a key winning, with a small filter of its own;
//   - the runs: full buffers written out, oldest first, each with its block fences and its
//     key filter in memory; newer runs win over older ones, the buffer over all;
//   - the filter of every key written to the table or to a run (when the table was empty at
//     open), which answers a get of a key never put;
//   - the walk: the key the last step returned, from which the next step moves.
// Gets search the buffer, the runs newest first, then the B-tree: read with pread while the
// transaction has written nothing (BdbPageReader), else through LMDB. The put that fills the
// buffer Spills it into a new run. A cursor step and the close first write the held-back puts
// (Flush: Drain the buffer into the table, or Spill it and Merge the runs into the table).
// After each commit, and every few writes and searches, the table releases the pages of its
// map, which bounds the memory a large table holds.
//
// Invariants, asserted in debug builds: a run's keys ascend; a merge writes each key once, in
// ascending order; a flush leaves nothing held back; a key the filter rules out is not in the
// B-tree.
//
// Results are LMDB's: 0, an MDB_* code (MDB_NOTFOUND for a missing key or the end of a walk)
// or an errno value. Once a commit or a run has failed, every later operation returns that
// failure: the writes lost were acknowledged, so going on would leave a silent gap. Not
// thread-safe.
#ifndef TARN_PLATFORM_BDB_TABLE_H
#define TARN_PLATFORM_BDB_TABLE_H

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bdb_key_filter.h"
#include "bdb_page_reader.h"
#include "bdb_run_file.h"
#include "bdb_write_buffer.h"
#include "bdb_write_log.h"
#include "file_mapping.h"

namespace tarn::platform {

enum class TableAccess {
    kRead,         // the file must exist
    kWrite,        // the file must exist
    kWriteCreate,  // created when missing
};

enum class CursorMove { kFirst, kLast, kNext, kPrevious };

using MdbResult = int;

class BdbTable {
  public:
    // Address space a writable table maps at first. It is no limit: a write that finds the
    // map full doubles it.
    static constexpr std::size_t kInitialMapSize = std::size_t{4} << 30;
    // Memory of held-back puts that makes the table write them.
    static constexpr std::size_t kWriteBufferBytes = std::size_t{4} << 20;

    [[nodiscard]] static MdbResult Open(const std::string &path, TableAccess access,
                                        std::size_t initialMapSize,
                                        std::unique_ptr<BdbTable> &table,
                                        std::size_t heldBackBytes = kWriteBufferBytes);
    ~BdbTable();
    BdbTable(const BdbTable &) = delete;
    BdbTable &operator=(const BdbTable &) = delete;

    // Stores the pair, replacing an existing value. A put that completes a commit interval
    // returns the failure of its commit, one that fills the buffer that of the run before. A key
    // longer than LMDB takes gives MDB_BAD_VALSIZE and leaves the table as it was.
    [[nodiscard]] MdbResult Put(std::string_view key, std::string_view value);
    // The value stays valid until the next operation on the table. Too long a key gives
    // MDB_BAD_VALSIZE, as for Put.
    [[nodiscard]] MdbResult Get(std::string_view key, std::string_view &value);
    // Writes the held-back puts first, and returns the failure of those writes. Next and
    // previous move from the record the last step returned (from the first or last record
    // when no step has). Key and value stay valid until the next operation.
    [[nodiscard]] MdbResult Step(CursorMove move, std::string_view &key, std::string_view &value);
    // Commits, syncs and closes the file; the table is closed afterwards even on failure.
    [[nodiscard]] MdbResult Close();
    // Closes the file without writing the held-back puts or the open transaction.
    void Discard() { CloseEnvironment(); }

    // After a read of the map was abandoned halfway: every later operation fails. Returns that
    // failure, MDB_CORRUPTED.
    MdbResult Abandon() { return Fail(MDB_CORRUPTED); }

    // Whether a record of that many bytes can lie in the table: a damaged page may claim
    // gigabytes, which must not be copied out of a file of a few pages.
    bool MayHold(std::string_view bytes) const {
        return bytes.size() <= (writable_ ? mapSize_ : fileBytes_);
    }

    std::size_t MapSize() const { return mapSize_; }

  private:
    BdbTable(MDB_env *env, const std::string &path, bool writable, std::size_t mapSize,
             std::size_t heldBackBytes);
    [[nodiscard]] static MdbResult OpenFile(const std::string &path, bool writable,
                                            std::size_t initialMapSize, std::size_t heldBackBytes,
                                            std::unique_ptr<BdbTable> &table);

    // Gives the file the owner's access alone.
    [[nodiscard]] MdbResult MakePrivate();
    void FindMap();
    bool ReadsPages();
    void TransactionWrites();
    [[nodiscard]] MdbResult CommitForReads();
    void StartFilter();
    [[nodiscard]] MdbResult BeginTransaction();
    [[nodiscard]] MdbResult Store(std::string_view key, std::string_view value, unsigned flags);
    [[nodiscard]] MdbResult Write(std::string_view key, std::string_view value, unsigned flags);
    bool HeldBackEmpty() const { return buffer_.Empty() && runs_.Empty(); }
    [[nodiscard]] MdbResult Flush();
    [[nodiscard]] MdbResult Drain();
    [[nodiscard]] MdbResult Spill();
    [[nodiscard]] MdbResult Merge();
    [[nodiscard]] MdbResult Unload();
    // Calls add(key, value, hash) for every record in key order.
    template <typename Add>
    [[nodiscard]] MdbResult WalkTable(const Add &add);
    [[nodiscard]] MdbResult Commit();
    bool FileSystemFull() const;
    // Free room below which a short write is put down to a full file system: less than a
    // commit of a few thousand pages writes.
    static constexpr std::uint64_t kFullBelowBytes = std::uint64_t{16} << 20;
    void ReleaseMappedPages();
    void ReleaseWalkedPages();
    [[nodiscard]] MdbResult CommitGrowingWhenFull();
    [[nodiscard]] MdbResult GrowAndRewrite();
    // Whether the B-tree holds the key, for the assertion that the filter knows every key.
    bool StoredInTable(std::string_view key);
    [[nodiscard]] MdbResult Reposition(CursorMove move, MDB_val &key, MDB_val &value);
    [[nodiscard]] MdbResult Fail(MdbResult result);
    void DropTransaction();
    void CloseEnvironment();

    MDB_env *env_;
    MDB_txn *txn_ = nullptr;
    MDB_dbi dbi_ = 0;
    MDB_cursor *cursor_ = nullptr;
    const bool writable_;
    const std::size_t maxKeyLength_;
    std::size_t mapSize_;
    std::size_t fileBytes_ = 0;  // of a read-only table, at open
    MdbResult failure_ = 0;

    // Writes of the open transaction.
    BdbWriteLog log_;
    int writes_ = 0;
    int placedWrites_ = 0;  // of them not appended
    static constexpr int kPlacedWritesPerCommit = 2000;

    // Puts not yet written, in memory and in runs, and the keys of every put when the table
    // was empty at open.
    const std::size_t heldBackBytes_;
    BdbWriteBuffer buffer_;
    BdbRunFile runs_;
    // The greatest key held back, in a buffer or a run: a put beyond it may be appended. Kept
    // here, it is one comparison with memory in cache, where the buffers' keys are not.
    std::string heldBackLastKey_;
    std::string runValue_;  // the value a get found in a run
    // The keys written to the table or to runs; those put since are in the buffer's filter.
    BdbKeyFilter filter_;
    bool mayFilter_ = false;  // the table was empty at open and the filter is not started
    bool filtering_ = false;

    // The map as this process has it, to release its pages; none found: nothing released.
    // Measured with 5,000,000 files: fewer releases leave most of the duplicate table mapped,
    // more cost time. A release unmaps the upper levels of the B-tree too, which the gets after
    // it fault in again: releasing every 64 gets made a get three times the cost. Only the gets
    // of a transaction that has written go through the map; the others read pages with pread.
    static constexpr int kWritesBetweenReleases = 2048;
    static constexpr int kGetsBetweenReleases = 8192;
    static constexpr std::size_t kSmallestReleased = 1 << 20;  // bytes of pages
    FileMapping map_;
    std::size_t pageSize_ = 0;
    int searches_ = 0;  // gets that searched the B-tree since the last release
    static constexpr int kStepsBetweenReleases = 16384;
    int stepsSinceRelease_ = 0;
    bool mapSought_ = false;  // map_ looked up since the table was opened or its map moved

    // The gets while the transaction has written nothing, which read the file's pages without
    // mapping them.
    std::unique_ptr<BdbPageReader> pageReader_;
    bool transactionWritten_ = false;
    bool pageReaderTried_ = false;  // in this transaction
    int getsSinceWrite_ = 0;
    static constexpr int kGetsBeforeCommitForReads = 64;

    // The walk: whether a step has returned a record, its key (on a writable table), and
    // whether the table was written since, so that the next step must find its place again.
    std::string walkKey_;
    bool walking_ = false;
    bool repositionWalk_ = false;
};

}  // namespace tarn::platform

#endif
