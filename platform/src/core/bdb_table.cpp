#include "bdb_table.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <filesystem>

#include <tarn/bdb.h>

#include "bdb_file_check.h"
#include "bdb_key_hash.h"
#include "bdb_key_order.h"
#include "bdb_known_files.h"
#include "fault_strike.h"

namespace tarn::platform {

namespace {

MDB_val ToVal(std::string_view bytes) {
    return MDB_val{bytes.size(), const_cast<char *>(bytes.data())};
}

std::string_view ToView(const MDB_val &val) {
    return std::string_view(static_cast<const char *>(val.mv_data), val.mv_size);
}

// The platform's log lines: failures, under a category of its own.
constexpr const char *kLogCategory = "tarnplatform";
constexpr int kLogFailure = 3;

// Read and written by the owner alone, whatever the umask.
constexpr mode_t kPrivateMode = 0600;

// No lock file: the run directory belongs to one process. Intermediate commits are not
// synced; a scan database is rebuilt by every run, so Close syncs once.
unsigned EnvironmentFlags(bool writable) {
    return MDB_NOSUBDIR | MDB_NOLOCK | (writable ? MDB_NOSYNC : MDB_RDONLY);
}

// The platform's own line beside the library's "open DB failed": what is damaged, which only the
// check knows.
void LogDamage(const std::string &path, const std::string &damage) {
    const std::string line = "table file damaged [" + path + "]: " + damage;
    TLIBLogSetByVA(kLogCategory, kLogFailure, line.c_str(), 0);
}

std::size_t FileBytes(MDB_env *env) {
    int fd = -1;
    struct stat status;
    if (mdb_env_get_fd(env, &fd) != 0 || ::fstat(fd, &status) != 0)
        return 0;
    return static_cast<std::size_t>(status.st_size);
}

// Where the table's runs go: beside it, on its file system.
std::string DirectoryOf(const std::string &path) {
    const std::string directory = std::filesystem::path(path).parent_path().string();
    return directory.empty() ? "." : directory;
}

}  // namespace

MdbResult BdbTable::Open(const std::string &path, TableAccess access, std::size_t initialMapSize,
                         std::unique_ptr<BdbTable> &table, std::size_t heldBackBytes) {
    struct stat status;
    const bool existed = ::stat(path.c_str(), &status) == 0;
    // LMDB creates a missing file whenever it may write.
    if (access == TableAccess::kWrite && !existed)
        return ENOENT;
    // A pipe would block the open, a device is no table.
    if (existed && !S_ISREG(status.st_mode))
        return MDB_INVALID;
    // LMDB trusts every page it reads, so an existing file is checked before it opens the file.
    // An empty file is a new table to a writer, which LMDB sets up. A reader skips the check of
    // a file this process knows as sound; a writer never does: a file rewritten in place within
    // one tick of the file times keeps its status, and writing a damaged file ends the process
    // in an assertion of LMDB.
    const bool known = access == TableAccess::kRead && IsKnownSoundTable(status);
    if (existed && (access == TableAccess::kRead || status.st_size > 0) && !known) {
        std::string damage;
        const MdbResult checked = CheckTableFile(path, damage);
        if (checked == MDB_CORRUPTED)
            LogDamage(path, damage);
        if (checked != 0)
            return checked;
        RememberSoundTable(path.c_str());
    }
    // A writer changes the file: it is known again only once closed after a sound write.
    if (access != TableAccess::kRead)
        ForgetTable(path.c_str());
    MdbResult result =
        OpenFile(path, access != TableAccess::kRead, initialMapSize, heldBackBytes, table);
    // Only the process that scans reads a table: it holds the names of every share's files.
    if (result == 0 && !existed) {
        result = table->MakePrivate();
        if (result != 0)
            table.reset();
    }
    // A file created here that could not be set up is no table: leave nothing behind.
    if (result != 0 && access == TableAccess::kWriteCreate && !existed)
        ::unlink(path.c_str());
    return result;
}

MdbResult BdbTable::OpenFile(const std::string &path, bool writable, std::size_t initialMapSize,
                             std::size_t heldBackBytes, std::unique_ptr<BdbTable> &table) {
    MDB_env *env = nullptr;
    MdbResult result = mdb_env_create(&env);
    if (result != 0)
        return result;
    if (writable)
        result = mdb_env_set_mapsize(env, initialMapSize);
    if (result == 0)
        result = mdb_env_open(env, path.c_str(), EnvironmentFlags(writable), kPrivateMode);
    MDB_envinfo info;
    if (result == 0)
        result = mdb_env_info(env, &info);
    if (result != 0) {
        mdb_env_close(env);
        return result;
    }
    MDB_stat stat;
    result = mdb_env_stat(env, &stat);
    if (result != 0) {
        mdb_env_close(env);
        return result;
    }
    std::unique_ptr<BdbTable> opened(
        new BdbTable(env, path, writable, info.me_mapsize, heldBackBytes));
    opened->pageSize_ = stat.ms_psize;
    opened->fileBytes_ = FileBytes(env);
    // A filter knows every key only when the table was empty.
    opened->mayFilter_ = writable && stat.ms_entries == 0;
    result = opened->BeginTransaction();
    if (result != 0)
        return result;
    table = std::move(opened);
    return 0;
}

BdbTable::BdbTable(MDB_env *env, const std::string &path, bool writable, std::size_t mapSize,
                   std::size_t heldBackBytes)
    : env_(env),
      writable_(writable),
      maxKeyLength_(static_cast<std::size_t>(mdb_env_get_maxkeysize(env))),
      mapSize_(mapSize),
      heldBackBytes_(heldBackBytes),
      buffer_(heldBackBytes),
      runs_(DirectoryOf(path)) {}

BdbTable::~BdbTable() {
    CloseEnvironment();
}

MdbResult BdbTable::MakePrivate() {
    int fd = -1;
    MdbResult result = mdb_env_get_fd(env_, &fd);
    if (result == 0 && ::fchmod(fd, kPrivateMode) != 0)
        result = errno;
    return result;
}

void BdbTable::FindMap() {
    int fd = -1;
    if (mdb_env_get_fd(env_, &fd) != 0 || !FindFileMapping(fd, map_))
        map_ = FileMapping();
}

// While the transaction has written nothing, the file holds what it reads: a read transaction's
// snapshot, or what a write transaction's table last committed, which LMDB writes to the file
// with write() at the commit. A write ends the reader; the next transaction may start one again.
// Without a reader (a meta page it cannot read), gets search through the map.
bool BdbTable::ReadsPages() {
    if (pageReader_ != nullptr)
        return true;
    if (txn_ == nullptr || transactionWritten_ || pageReaderTried_)
        return false;
    pageReaderTried_ = true;
    int fd = -1;
    if (mdb_env_get_fd(env_, &fd) != 0)
        return false;
    const std::uint64_t transaction = mdb_txn_id(txn_);
    pageReader_ = BdbPageReader::Open(fd, pageSize_, writable_ ? transaction - 1 : transaction);
    return pageReader_ != nullptr;
}

void BdbTable::TransactionWrites() {
    transactionWritten_ = true;
    getsSinceWrite_ = 0;
    pageReader_.reset();
}

// Gets in a row after writes, as when a table written in one phase is read in the next: the
// transaction commits, unsynced as every commit before the close, so that the gets after it read
// pages with pread instead of mapping them. A walk under way finds its place again.
MdbResult BdbTable::CommitForReads() {
    repositionWalk_ = walking_;
    MdbResult result = CommitGrowingWhenFull();
    if (result == 0)
        result = BeginTransaction();
    return result != 0 ? Fail(result) : 0;
}

MdbResult BdbTable::BeginTransaction() {
    pageReader_.reset();
    transactionWritten_ = false;
    pageReaderTried_ = false;
    MdbResult result = mdb_txn_begin(env_, nullptr, writable_ ? 0 : MDB_RDONLY, &txn_);
    if (result != 0) {
        txn_ = nullptr;
        return result;
    }
    result = mdb_dbi_open(txn_, nullptr, 0, &dbi_);
    if (result == 0)
        result = mdb_cursor_open(txn_, dbi_, &cursor_);
    if (result != 0)
        DropTransaction();
    return result;
}

MdbResult BdbTable::Put(std::string_view key, std::string_view value) {
    if (failure_ != 0)
        return failure_;
    if (!writable_)
        return EACCES;
    if (FaultStrikes(FaultPoint::kTablePut))
        return Fail(errno);
    // Refused before anything changes: LMDB would refuse it without harm to the transaction.
    if (key.size() > maxKeyLength_)
        return MDB_BAD_VALSIZE;
    // A walk in progress finds its place again by its key: the write may commit, and the
    // cursor's position after writes is not relied on.
    repositionWalk_ = walking_;
    // Appending skips the search for the key's place and touches only the last page. LMDB
    // refuses it, and changes nothing, when the key is not beyond every stored key; a key
    // not beyond every held-back key must not overtake them.
    const bool beyondHeldBack = HeldBackEmpty() || KeyBefore(heldBackLastKey_, key);
    if (beyondHeldBack) {
        const MdbResult result = Store(key, value, MDB_APPEND);
        if (result == 0 && filtering_)
            filter_.Add(KeyHash(key));
        if (result != MDB_KEYEXIST)
            return result;
    }
    if (mayFilter_)
        StartFilter();
    // The key goes into the buffer's filter here, and into the table's when the buffer is
    // written.
    buffer_.Put(key, value, KeyHash(key));
    if (beyondHeldBack)
        heldBackLastKey_.assign(key);
    return buffer_.Bytes() < heldBackBytes_ ? 0 : Spill();
}

// A table that is only appended to is never searched for a missing key by its writer, so the
// filter starts with the first held-back put, from the keys appended before it. Without the
// memory or a complete walk the table goes on unfiltered.
void BdbTable::StartFilter() {
    mayFilter_ = false;
    MDB_cursor *walk = nullptr;
    if (!filter_.Allocate() || mdb_cursor_open(txn_, dbi_, &walk) != 0)
        return;
    MDB_val key;
    MDB_val value;
    MdbResult result = mdb_cursor_get(walk, &key, &value, MDB_FIRST);
    for (; result == 0; result = mdb_cursor_get(walk, &key, &value, MDB_NEXT))
        filter_.Add(KeyHash(ToView(key)));
    mdb_cursor_close(walk);
    filtering_ = result == MDB_NOTFOUND;
}

// Writes the pair into the open transaction, and commits when the interval is full. A
// refused append (MDB_KEYEXIST) changed nothing; any other failure fails the table.
//
// Every page a transaction writes stays in memory until it commits. Appends fill one page
// after another, but puts between stored keys may each write a page of their own: a
// transaction of them commits after kPlacedWritesPerCommit, which bounds that memory.
MdbResult BdbTable::Store(std::string_view key, std::string_view value, unsigned flags) {
    MdbResult result = Write(key, value, flags);
    if (result == MDB_KEYEXIST)
        return result;
    log_.Append(key, value);
    if (result == MDB_MAP_FULL)
        result = GrowAndRewrite();
    if ((flags & MDB_APPEND) == 0)
        ++placedWrites_;
    if (result == 0 &&
        (++writes_ == TLIBC_BDB_COMMIT_EVERY || placedWrites_ == kPlacedWritesPerCommit)) {
        result = CommitGrowingWhenFull();
        if (result == 0)
            result = BeginTransaction();
    } else if (result == 0 && writes_ % kWritesBetweenReleases == 0) {
        ReleaseMappedPages();
    }
    return result != 0 ? Fail(result) : 0;
}

// Through the table's cursor: a put of a key on the page of the previous one skips the search
// from the root, which makes writing in key order cheap. A walk finds its place again after
// writes, so it does not mind.
MdbResult BdbTable::Write(std::string_view key, std::string_view value, unsigned flags) {
    TransactionWrites();
    MDB_val storedKey = ToVal(key);
    MDB_val storedValue = ToVal(value);
    return mdb_cursor_put(cursor_, &storedKey, &storedValue, flags);
}

// The held-back puts in key order: the buffer alone drained into the table, or spilled to the
// runs and all of them merged into it.
MdbResult BdbTable::Flush() {
    MdbResult result = 0;
    if (runs_.Empty())
        result = Drain();
    else if (!buffer_.Empty())
        result = Spill();
    // A walk or the close comes next, and puts after a walk are few: the buffer's room goes
    // back before the merge needs memory of its own.
    buffer_.Release();
    if (result == 0 && !runs_.Empty())
        result = Merge();
    assert(result != 0 || HeldBackEmpty());
    return result;
}

// Writes the buffer into the table. It is emptied even when a write fails: the table refuses
// everything from then on.
MdbResult BdbTable::Drain() {
    const MdbResult result =
        buffer_.Drain([this](std::string_view key, std::string_view value, std::uint64_t hash) {
            if (filtering_)
                filter_.Add(hash);
            return Store(key, value, 0);
        });
    buffer_.Clear();
    return result;
}

// Writes the buffer as the newest run; the buffer keeps its room for the next one.
MdbResult BdbTable::Spill() {
    const MdbResult result = runs_.Append(buffer_.Count(), [this](const auto &add) {
        return buffer_.Drain(
            [this, &add](std::string_view key, std::string_view value, std::uint64_t hash) {
                if (filtering_)
                    filter_.Add(hash);
                return add(key, value, hash);
            });
    });
    buffer_.Clear();
    return result != 0 ? Fail(result) : 0;
}

// The runs' keys beyond the table's last key are appended, which skips the search for their
// place; the others are put in key order, each near the one before.
MdbResult BdbTable::Merge() {
    MdbResult result = Unload();
    if (result != 0)
        return result;
    MDB_val lastKey;
    MDB_val lastValue;
    result = mdb_cursor_get(cursor_, &lastKey, &lastValue, MDB_LAST);
    if (result != 0 && result != MDB_NOTFOUND)
        return Fail(result);
    bool appending = result == MDB_NOTFOUND;
    const std::string last = appending ? std::string() : std::string(ToView(lastKey));
    result = runs_.Merge([&](std::string_view key, std::string_view value) {
        appending = appending || key > last;
        const MdbResult stored = Store(key, value, appending ? MDB_APPEND : 0);
        // Refused appends change nothing and are put in place.
        return stored == MDB_KEYEXIST ? Store(key, value, 0) : stored;
    });
    // Store has failed the table for its own failures; a run that could not be read loses
    // held-back puts just the same.
    return result != 0 && failure_ == 0 ? Fail(result) : result;
}

// A table holding fewer records than the runs is written anew: its records become the
// oldest run and the table is emptied, so that the merge appends every record, several
// times cheaper than putting most of them between others, and leaves the pages full.
MdbResult BdbTable::Unload() {
    MDB_stat stat;
    MdbResult result = mdb_stat(txn_, dbi_, &stat);
    if (result != 0)
        return Fail(result);
    if (stat.ms_entries == 0 || stat.ms_entries >= runs_.Records())
        return 0;
    result = runs_.Append(
        stat.ms_entries, [this](const auto &add) { return WalkTable(add); }, RunAge::kOldest);
    // The emptying commits alone: a transaction written again after the map grew repeats its
    // puts only.
    if (result == 0)
        result = CommitGrowingWhenFull();
    if (result == 0)
        result = BeginTransaction();
    if (result == 0) {
        TransactionWrites();
        result = mdb_drop(txn_, dbi_, 0);
    }
    if (result == 0)
        result = CommitGrowingWhenFull();
    if (result == 0)
        result = BeginTransaction();
    return result != 0 ? Fail(result) : 0;
}

template <typename Add>
MdbResult BdbTable::WalkTable(const Add &add) {
    MDB_cursor *walk = nullptr;
    MdbResult result = mdb_cursor_open(txn_, dbi_, &walk);
    if (result != 0)
        return result;
    MDB_val key;
    MDB_val value;
    result = mdb_cursor_get(walk, &key, &value, MDB_FIRST);
    for (; result == 0; result = mdb_cursor_get(walk, &key, &value, MDB_NEXT)) {
        const std::string_view stored = ToView(key);
        result = add(stored, ToView(value), KeyHash(stored));
        if (result != 0)
            break;
    }
    mdb_cursor_close(walk);
    return result == MDB_NOTFOUND ? 0 : result;
}

// A transaction that found the map full cannot commit: grow the map and write the
// transaction's records again, as often as that takes.
MdbResult BdbTable::GrowAndRewrite() {
    MdbResult result = MDB_MAP_FULL;
    while (result == MDB_MAP_FULL) {
        DropTransaction();
        result = mdb_env_set_mapsize(env_, mapSize_ * 2);
        if (result != 0)
            return result;
        mapSize_ *= 2;
        // The map has moved: found again at the next release.
        mapSought_ = false;
        map_ = FileMapping();
        result = BeginTransaction();
        if (result != 0)
            return result;
        result = log_.Replay(
            [this](std::string_view key, std::string_view value) { return Write(key, value, 0); });
    }
    return result;
}

// LMDB fails a write that the file system took only in part with EIO ("short write, filesystem
// full?"): on a full file system the cause to name is the full disk.
bool BdbTable::FileSystemFull() const {
    int fd = -1;
    struct statvfs status;
    if (mdb_env_get_fd(env_, &fd) != 0 || ::fstatvfs(fd, &status) != 0)
        return false;
    const std::uint64_t blocks = ::geteuid() == 0 ? status.f_bfree : status.f_bavail;
    return blocks * status.f_frsize < kFullBelowBytes;
}

MdbResult BdbTable::Commit() {
    if (FaultStrikes(FaultPoint::kTableCommit)) {
        const MdbResult refused = errno;
        DropTransaction();  // as a failed commit does, the transaction is gone
        return refused;
    }
    pageReader_.reset();  // it reads what the commit replaces
    MdbResult result = mdb_txn_commit(txn_);
    if (result == EIO && FileSystemFull())
        result = ENOSPC;
    // A committed or failed write transaction frees its cursors.
    txn_ = nullptr;
    cursor_ = nullptr;
    return result;
}

MdbResult BdbTable::CommitGrowingWhenFull() {
    MdbResult result = Commit();
    while (result == MDB_MAP_FULL) {
        result = GrowAndRewrite();
        if (result == 0)
            result = Commit();
    }
    if (result != 0)
        return result;
    log_.Clear();
    writes_ = 0;
    placedWrites_ = 0;
    ReleaseMappedPages();
    return 0;
}

// Pages that this process read through the map stay resident in it until released, each read
// of a page maps its cached neighbours too, and random reads soon map the whole table. LMDB
// writes with write() and only reads through the map, so a mapped page is needed only while
// an operation reads it. A writable table releases them at each commit, every
// kWritesBetweenReleases writes and every kGetsBetweenReleases searches of the map. Releasing
// drops this process's page table entries only: the data stays in the page cache for the next
// read. A read-only table's gets read with pread and map nothing; its walks release what they
// mapped (ReleaseWalkedPages).
// The map is found at the first release of a table larger than kSmallestReleased: the look
// through the process's maps costs more than the few pages a small table leaves mapped, and a
// run opens a dozen tables.
void BdbTable::ReleaseMappedPages() {
    searches_ = 0;
    MDB_envinfo info;
    if (mdb_env_info(env_, &info) != 0)
        return;
    const std::size_t stored = (info.me_last_pgno + 1) * pageSize_;
    if (stored < kSmallestReleased)
        return;
    if (!mapSought_) {
        mapSought_ = true;
        FindMap();
    }
    if (map_.start == nullptr)
        return;
    // A refusal only leaves the pages resident.
    (void)::madvise(map_.start, std::min(map_.length, stored), MADV_DONTNEED);
}

// A walk maps the pages it passes and, read ahead, their neighbours: a walk of a whole table
// would leave all of it mapped. Released every kStepsBetweenReleases steps, a walk maps a few
// megabytes at most, and the few upper pages of the B-tree it faults in again cost little.
void BdbTable::ReleaseWalkedPages() {
    stepsSinceRelease_ = 0;
    ReleaseMappedPages();
}

MdbResult BdbTable::Get(std::string_view key, std::string_view &value) {
    if (failure_ != 0)
        return failure_;
    if (key.size() > maxKeyLength_)
        return MDB_BAD_VALSIZE;
    const std::uint64_t hash = KeyHash(key);
    // The buffer first: its filter is small and mostly in cache, the table's is not.
    if (buffer_.MayHold(hash) && buffer_.Find(key, hash, value))
        return 0;
    if (filtering_ && !filter_.MayHold(hash)) {
        assert(!StoredInTable(key));
        return MDB_NOTFOUND;
    }
    if (!runs_.Empty()) {
        const MdbResult result = runs_.Find(key, runValue_);
        if (result != MDB_NOTFOUND) {
            value = runValue_;
            return result;
        }
    }
    if (transactionWritten_ && ++getsSinceWrite_ == kGetsBeforeCommitForReads) {
        const MdbResult result = CommitForReads();
        if (result != 0)
            return result;
    }
    if (ReadsPages()) {
        // A page that cannot be read means the file is damaged or cut short: as after a read of
        // the map that met a page past the file's end, nothing more is read from it.
        const MdbResult result = pageReader_->Find(key, value);
        return result == 0 || result == MDB_NOTFOUND ? result : Fail(result);
    }
    if (writable_) {
        // Before the search: its result points into the map.
        if (++searches_ == kGetsBetweenReleases)
            ReleaseMappedPages();
    }
    MDB_val storedKey = ToVal(key);
    MDB_val storedValue;
    const MdbResult result = mdb_get(txn_, dbi_, &storedKey, &storedValue);
    if (result == 0)
        value = ToView(storedValue);
    return result;
}

bool BdbTable::StoredInTable(std::string_view key) {
    MDB_val storedKey = ToVal(key);
    MDB_val storedValue;
    return mdb_get(txn_, dbi_, &storedKey, &storedValue) == 0;
}

MdbResult BdbTable::Step(CursorMove move, std::string_view &key, std::string_view &value) {
    if (failure_ != 0)
        return failure_;
    if (!HeldBackEmpty()) {
        const MdbResult result = Flush();
        if (result != 0)
            return result;
    }
    if (++stepsSinceRelease_ == kStepsBetweenReleases)
        ReleaseWalkedPages();
    MDB_val foundKey;
    MDB_val foundValue;
    MdbResult result;
    if (move == CursorMove::kFirst || (move == CursorMove::kNext && !walking_)) {
        result = mdb_cursor_get(cursor_, &foundKey, &foundValue, MDB_FIRST);
    } else if (move == CursorMove::kLast || !walking_) {
        result = mdb_cursor_get(cursor_, &foundKey, &foundValue, MDB_LAST);
    } else if (repositionWalk_) {
        result = Reposition(move, foundKey, foundValue);
    } else {
        result = mdb_cursor_get(cursor_, &foundKey, &foundValue,
                                move == CursorMove::kNext ? MDB_NEXT : MDB_PREV);
    }
    if (result != 0)
        return result;
    key = ToView(foundKey);
    value = ToView(foundValue);
    // Only a writable table is written during a walk.
    if (writable_)
        walkKey_.assign(key);
    walking_ = true;
    repositionWalk_ = false;
    return 0;
}

// Sets the cursor on the neighbour of the last key the walk returned, found by searching for
// that key.
MdbResult BdbTable::Reposition(CursorMove move, MDB_val &key, MDB_val &value) {
    key = ToVal(walkKey_);
    MdbResult result = mdb_cursor_get(cursor_, &key, &value, MDB_SET_RANGE);
    if (move == CursorMove::kNext) {
        if (result == 0 && ToView(key) == walkKey_) {
            result = mdb_cursor_get(cursor_, &key, &value, MDB_NEXT);
        }
        return result;
    }
    // Every key lies before the walk's key, or the cursor stands on the first one not before it.
    if (result == MDB_NOTFOUND)
        return mdb_cursor_get(cursor_, &key, &value, MDB_LAST);
    if (result != 0)
        return result;
    return mdb_cursor_get(cursor_, &key, &value, MDB_PREV);
}

MdbResult BdbTable::Close() {
    MdbResult result = failure_;
    if (writable_ && result == 0) {
        result = HeldBackEmpty() ? 0 : Flush();
        if (result == 0 && writes_ > 0)
            result = CommitGrowingWhenFull();
        if (result == 0)
            result = mdb_env_sync(env_, 1);
    }
    const char *path = nullptr;
    const std::string closedPath =
        env_ != nullptr && mdb_env_get_path(env_, &path) == 0 ? path : "";
    CloseEnvironment();
    if (writable_ && result == 0 && !closedPath.empty())
        RememberSoundTable(closedPath.c_str());
    return result;
}

MdbResult BdbTable::Fail(MdbResult result) {
    DropTransaction();
    failure_ = result;
    return result;
}

void BdbTable::DropTransaction() {
    // A read transaction's cursor must be closed by hand; a write transaction frees its own.
    if (cursor_ != nullptr && !writable_)
        mdb_cursor_close(cursor_);
    cursor_ = nullptr;
    if (txn_ != nullptr)
        mdb_txn_abort(txn_);
    txn_ = nullptr;
}

void BdbTable::CloseEnvironment() {
    if (env_ == nullptr)
        return;
    pageReader_.reset();
    DropTransaction();
    mdb_env_close(env_);
    env_ = nullptr;
    runs_.Close();
}

}  // namespace tarn::platform
