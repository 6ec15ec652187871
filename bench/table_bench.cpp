// The platform's tables against raw LMDB calls doing the same work with the same commit
// policy (a commit every 10,000 puts, MDB_NOSYNC, one sync at close): 1,000,000 puts of
// 16-byte keys and 90-byte values in ascending and in random key order, ascending and
// descending cursor walks, and 100,000 random gets (on a read-only and on a writable table). Prints
// the median of three runs in ns per operation and the ratio platform / raw. Files live in a
// temporary folder under /tmp.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <tarn/bdb.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Both walks compare their count with this number, so a walk that stops early ends the program
// instead of giving a flattering time.
constexpr int kRecords = 1000000;
// At most kRecords, since the probes are cut from the front of the shuffled order.
constexpr int kGets = 100000;
// Odd, so that Median lands on a true middle run. The heading in Print spells the number out and
// has to follow a change.
constexpr int kRuns = 3;
constexpr int kValueLength = 90;
// LMDB refuses puts once its map is full: 4 GiB here against about 106 MB of keys and values. The
// cast comes before the shift because 4 << 30 does not fit a 32-bit int.
constexpr std::size_t kRawMapSize = std::size_t{4} << 30;

struct Workload {
    std::vector<std::string> keys;  // "%015llu" and its NUL: 16 bytes
    std::vector<int> ascending;     // indexes into keys, in key order
    std::vector<int> shuffled;      // the same, in a fixed random order
    std::vector<int> probes;        // keys of the random gets
    std::string value = std::string(kValueLength, 'v');
};

Workload MakeWorkload() {
    Workload work;
    work.keys.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        char text[32];
        // Zero padding makes byte order equal numeric order: i = 2 gives 000000000015838 and sorts
        // before i = 3. The cast comes before the product because the largest, 999,999 * 7919 =
        // 7,918,992,081, is beyond 32 bits.
        std::snprintf(text, sizeof text, "%015llu", static_cast<unsigned long long>(i) * 7919);
        work.keys.emplace_back(text, 16);
    }
    work.ascending.resize(kRecords);
    std::iota(work.ascending.begin(), work.ascending.end(), 0);
    work.shuffled = work.ascending;
    std::mt19937_64 random(42);
    std::shuffle(work.shuffled.begin(), work.shuffled.end(), random);
    // Distinct keys that are all in the tables, so a get that misses is an error and not a result.
    work.probes.assign(work.shuffled.begin(), work.shuffled.begin() + kGets);
    return work;
}

// The clock is read around the whole loop, so the std::function call costs a run once and not once
// per operation.
double Seconds(const std::function<void()> &run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A plain function and not an assert: the calls written in its argument run in every build.
// std::exit leaves main at once, so the temporary folder stays after a failure.
void Check(bool ok, const char *what) {
    if (ok)
        return;
    std::fprintf(stderr, "benchmark step failed: %s\n", what);
    std::exit(1);
}

// ---- the platform ----

void PlatformPuts(const Workload &work, const std::vector<int> &order, const std::string &path,
                  std::vector<double> &putSeconds, std::vector<double> &closeSeconds) {
    ::sync();  // no writeback of an earlier table during the run
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    Check(db != nullptr, "open");
    putSeconds.push_back(Seconds([&] {
        for (int index : order) {
            const std::string &key = work.keys[index];
            Check(TLIBCBdbSet(db, key.data(), 16, work.value.data(), kValueLength) == 0, "set");
        }
    }));
    // Timed apart from the puts, so that the wait for the disk does not blur the cost of a put.
    closeSeconds.push_back(Seconds([&] { Check(TLIBCBdbClose(db) == 0, "close"); }));
}

double PlatformWalk(const std::string &path, bool ascending) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    Check(db != nullptr, "open");
    int seen = 0;
    const double seconds = Seconds([&] {
        // The first step jumps to one end of the table; the type is then switched, so that later
        // steps move on from there.
        TARNBDB_CURSOR_TYPE type = ascending ? TARNBDB_CURSOR_FIRST : TARNBDB_CURSOR_LAST;
        void *key;
        void *value;
        int keyLength;
        int valueLength;
        for (;;) {
            TLIBCBdbCursorSetType(db, type);
            if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0)
                break;
            // The caller owns both copies. Freeing them inside the timed loop counts them as part
            // of the platform's cost.
            std::free(key);
            std::free(value);
            ++seen;
            type = ascending ? TARNBDB_CURSOR_NEXT : TARNBDB_CURSOR_PREV;
        }
    });
    // The loop leaves on any nonzero return, so a failed read looks like the end of the table
    // until this point. Both the full count and the end code are required.
    Check(seen == kRecords && TLIBCErrGet() == TLIBC_ERR_BDB_END, "walk");
    Check(TLIBCBdbClose(db) == 0, "close");
    return seconds;
}

// A writable table is read by gets too: a scan reads file records while it writes other tables.
double PlatformGets(const Workload &work, const std::string &path, int openFlags) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), openFlags, 0);
    Check(db != nullptr, "open");
    const double seconds = Seconds([&] {
        for (int index : work.probes) {
            void *value;
            int valueLength;
            Check(TLIBCBdbGet(db, work.keys[index].data(), 16, &value, &valueLength) == 0, "get");
            std::free(value);
        }
    });
    Check(TLIBCBdbClose(db) == 0, "close");
    return seconds;
}

// ---- raw LMDB ----

struct RawTable {
    // Nothing here closes itself: whoever calls RawOpen has to end the transaction first and close
    // the environment after it.
    MDB_env *env = nullptr;
    MDB_txn *txn = nullptr;
    MDB_dbi dbi = 0;
};

// Returns with a transaction already begun, a write one or a read-only one to match the flags, so
// callers can put or get at once.
RawTable RawOpen(const std::string &path, bool writable) {
    RawTable table;
    Check(mdb_env_create(&table.env) == 0, "raw env");
    // Has to come before mdb_env_open creates the file, as LMDB's default map of about 10 MB would
    // fill up early. A reader takes the size stored in the file.
    if (writable)
        Check(mdb_env_set_mapsize(table.env, kRawMapSize) == 0, "raw map size");
    // MDB_NOSUBDIR makes path the data file itself and MDB_NOLOCK leaves out the lock file, so
    // main can clear a table by removing one file. Without locks LMDB relies on its caller to keep
    // writers apart; here one table is open at a time, on one thread.
    const unsigned flags = MDB_NOSUBDIR | MDB_NOLOCK | (writable ? MDB_NOSYNC : MDB_RDONLY);
    Check(mdb_env_open(table.env, path.c_str(), flags, 0644) == 0, "raw open");
    Check(mdb_txn_begin(table.env, nullptr, writable ? 0 : MDB_RDONLY, &table.txn) == 0, "raw txn");
    // The null name picks the main database, which needs no mdb_env_set_maxdbs. The handle stays
    // valid for the transactions that RawPuts begins later.
    Check(mdb_dbi_open(table.txn, nullptr, 0, &table.dbi) == 0, "raw dbi");
    return table;
}

// kAppend suits only the ascending order: LMDB rejects an appended key that does not sort after
// the last one.
enum class RawOrder {
    kAppend,           // ascending keys with MDB_APPEND
    kAsGiven,          // plain puts in the order given
    kSortedPerCommit,  // the puts of each commit sorted by key first, as a write buffer would
};

void RawPuts(const Workload &work, const std::vector<int> &order, const std::string &path,
             RawOrder rawOrder, std::vector<double> &putSeconds,
             std::vector<double> &closeSeconds) {
    ::sync();
    RawTable table = RawOpen(path, true);
    std::vector<int> batch;
    putSeconds.push_back(Seconds([&] {
        // An order of 25,000 would give batches of 10,000, 10,000 and 5,000, the last left
        // uncommitted for the close. With 1,000,000 the hundredth batch is full too, so it is
        // committed here and the close commits an empty transaction.
        for (std::size_t start = 0; start < order.size(); start += 10000) {
            batch.assign(order.begin() + start,
                         order.begin() + std::min(order.size(), start + 10000));
            // Keys sort as their indexes do.
            if (rawOrder == RawOrder::kSortedPerCommit)
                std::sort(batch.begin(), batch.end());
            for (int index : batch) {
                // MDB_val has no const form; without MDB_RESERVE mdb_put only reads from these
                // pointers.
                MDB_val key{16, const_cast<char *>(work.keys[index].data())};
                MDB_val value{kValueLength, const_cast<char *>(work.value.data())};
                const unsigned flags = rawOrder == RawOrder::kAppend ? MDB_APPEND : 0;
                Check(mdb_put(table.txn, table.dbi, &key, &value, flags) == 0, "raw put");
            }
            if (batch.size() < 10000)
                break;
            Check(mdb_txn_commit(table.txn) == 0, "raw commit");
            // The commit has freed the old transaction, so the next put needs a new one.
            Check(mdb_txn_begin(table.env, nullptr, 0, &table.txn) == 0, "raw txn");
        }
    }));
    closeSeconds.push_back(Seconds([&] {
        Check(mdb_txn_commit(table.txn) == 0, "raw commit");
        // The 1 forces the flush; with 0 an environment opened with MDB_NOSYNC would skip it.
        Check(mdb_env_sync(table.env, 1) == 0, "raw sync");
        mdb_env_close(table.env);
    }));
}

// copyOut: also make the malloc()ed copies the platform's contract hands to its caller.
double RawWalk(const std::string &path, bool ascending, bool copyOut) {
    RawTable table = RawOpen(path, false);
    MDB_cursor *cursor;
    Check(mdb_cursor_open(table.txn, table.dbi, &cursor) == 0, "raw cursor");
    int seen = 0;
    const double seconds = Seconds([&] {
        MDB_val key;
        MDB_val value;
        MDB_cursor_op op = ascending ? MDB_FIRST : MDB_LAST;
        // Key and value point into the map and are not copied, so they hold only while the
        // transaction is open. An error ends the loop just as the last record does, and the count
        // below tells them apart.
        while (mdb_cursor_get(cursor, &key, &value, op) == 0) {
            if (copyOut) {
                void *keyCopy = std::malloc(key.mv_size + 1);
                void *valueCopy = std::malloc(value.mv_size + 1);
                std::memcpy(keyCopy, key.mv_data, key.mv_size);
                std::memcpy(valueCopy, value.mv_data, value.mv_size);
                // Keeps the compiler from dropping copies that nothing reads.
                benchmark::DoNotOptimize(keyCopy);
                benchmark::DoNotOptimize(valueCopy);
                std::free(keyCopy);
                std::free(valueCopy);
            }
            ++seen;
            op = ascending ? MDB_NEXT : MDB_PREV;
        }
    });
    Check(seen == kRecords, "raw walk");
    // A cursor of a read-only transaction is not closed by the transaction's end, so it goes
    // first, then the transaction, then the environment.
    mdb_cursor_close(cursor);
    mdb_txn_abort(table.txn);
    mdb_env_close(table.env);
    return seconds;
}

double RawGets(const Workload &work, const std::string &path) {
    RawTable table = RawOpen(path, false);
    const double seconds = Seconds([&] {
        for (int index : work.probes) {
            MDB_val key{16, const_cast<char *>(work.keys[index].data())};
            MDB_val value;
            // Finds the record without reading or copying its value, whereas the platform's get
            // also pays for a malloc()ed copy.
            Check(mdb_get(table.txn, table.dbi, &key, &value) == 0, "raw get");
        }
    });
    mdb_txn_abort(table.txn);
    mdb_env_close(table.env);
    return seconds;
}

// ---- the report ----

struct Row {
    const char *name;
    // The divisor for both sides. Each side needs at least one time before Print, as Median reads
    // an element without looking for an empty list.
    int operations;
    std::vector<double> platform;  // seconds per run
    std::vector<double> raw;
};

// Sorts its own copy, so the rows keep their times in run order: 0.5, 0.2, 0.3 gives 0.3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Print(const std::vector<Row> &rows) {
    std::printf("%-44s %12s %12s %8s\n", "operation (median of 3 runs)", "platform ns", "raw ns",
                "ratio");
    for (const Row &row : rows) {
        // Seconds to ns per operation: 0.35 s over 1,000,000 puts is 350 ns. The ratio divides the
        // two medians, so it may pair different runs; above 1 the platform is slower.
        const double platform = Median(row.platform) * 1e9 / row.operations;
        const double raw = Median(row.raw) * 1e9 / row.operations;
        std::printf("%-44s %12.1f %12.1f %8.2f\n", row.name, platform, raw, platform / raw);
    }
}

// Runs both sides, in turns first, so that neither always meets a warmer machine.
void Measure(int run, const std::function<void()> &platform, const std::function<void()> &raw) {
    // Runs 0 and 2 start with the platform, run 1 with raw LMDB.
    if (run % 2 == 0) {
        platform();
        raw();
    } else {
        raw();
        platform();
    }
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    std::string folder = "/tmp/tarn-table-bench-XXXXXX";
    // mkdtemp writes the final name into the string itself, so the paths below can be built only
    // after it.
    Check(::mkdtemp(folder.data()) != nullptr, "temporary folder");
    const Workload work = MakeWorkload();
    const std::string platformAscending = folder + "/platform-ascending.db";
    const std::string platformRandom = folder + "/platform-random.db";
    const std::string rawAscending = folder + "/raw-ascending.db";
    const std::string rawRandom = folder + "/raw-random.db";
    const std::string rawSorted = folder + "/raw-sorted.db";

    Row putAscending{"put, ascending keys", kRecords, {}, {}};
    Row closeAscending{"  close: last commit and sync", kRecords, {}, {}};
    Row putRandom{"put, random key order", kRecords, {}, {}};
    Row closeRandom{"  close: last commit and sync", kRecords, {}, {}};
    Row putSorted{"  raw with each commit's puts sorted by key", kRecords, {}, {}};
    Row walkAscending{"cursor walk, ascending", kRecords, {}, {}};
    Row walkDescending{"cursor walk, descending", kRecords, {}, {}};
    Row walkCopies{"  raw with the copies the caller gets", kRecords, {}, {}};
    Row gets{"get, random keys", kGets, {}, {}};
    Row writableGets{"  on a table open for writing", kGets, {}, {}};
    for (int run = 0; run < kRuns; ++run) {
        // Each run fills new tables; keys left from the run before would make the appending puts
        // fail. Removing a file that does not exist yet is no error.
        for (const std::string &path :
             {platformAscending, platformRandom, rawAscending, rawRandom, rawSorted}) {
            fs::remove(path);
        }
        Measure(
            run,
            [&] {
                PlatformPuts(work, work.ascending, platformAscending, putAscending.platform,
                             closeAscending.platform);
            },
            [&] {
                RawPuts(work, work.ascending, rawAscending, RawOrder::kAppend, putAscending.raw,
                        closeAscending.raw);
            });
        Measure(
            run,
            [&] {
                PlatformPuts(work, work.shuffled, platformRandom, putRandom.platform,
                             closeRandom.platform);
            },
            [&] {
                RawPuts(work, work.shuffled, rawRandom, RawOrder::kAsGiven, putRandom.raw,
                        closeRandom.raw);
            });
        // The sorted variant exists on the raw side only, so its row repeats this run's platform
        // time.
        putSorted.platform.push_back(putRandom.platform.back());
        std::vector<double> unused;
        // Its close times go to a vector that no row shows.
        RawPuts(work, work.shuffled, rawSorted, RawOrder::kSortedPerCommit, putSorted.raw, unused);
        Measure(
            run, [&] { walkAscending.platform.push_back(PlatformWalk(platformAscending, true)); },
            [&] { walkAscending.raw.push_back(RawWalk(rawAscending, true, false)); });
        Measure(
            run, [&] { walkDescending.platform.push_back(PlatformWalk(platformAscending, false)); },
            [&] { walkDescending.raw.push_back(RawWalk(rawAscending, false, false)); });
        walkCopies.platform.push_back(walkAscending.platform.back());
        // Reads the ascending table that this run's puts have just made, as the other walks and
        // the gets do, so the puts must stay ahead of them.
        walkCopies.raw.push_back(RawWalk(rawAscending, true, true));
        Measure(
            run,
            [&] {
                gets.platform.push_back(PlatformGets(work, platformAscending, TARNBDB_OPEN_READ));
            },
            [&] { gets.raw.push_back(RawGets(work, rawAscending)); });
        // Only the platform is measured again; the raw side repeats its read-only time.
        writableGets.platform.push_back(PlatformGets(work, platformAscending, TARNBDB_OPEN_WRITE));
        writableGets.raw.push_back(gets.raw.back());
    }
    Print({putAscending, closeAscending, putRandom, closeRandom, putSorted, walkAscending,
           walkDescending, walkCopies, gets, writableGets});
    std::printf(
        "file sizes (MB): platform ascending %.0f, random %.0f; raw ascending %.0f, "
        "random %.0f\n",
        fs::file_size(platformAscending) / 1e6, fs::file_size(platformRandom) / 1e6,
        fs::file_size(rawAscending) / 1e6, fs::file_size(rawRandom) / 1e6);
    fs::remove_all(folder);
    return 0;
}
