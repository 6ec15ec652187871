#include <tarn/bdb.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/bdb_known_files.h"
#include "core/bdb_table.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using test::TarnTest;

using Record = std::pair<std::string, std::string>;
using Records = std::vector<Record>;

// The table key text of the library: the id zero-filled to 15 digits, stored with its NUL.
std::string KeyText(unsigned long long id) {
    char text[32];
    std::snprintf(text, sizeof text, "%015llu", id);
    return std::string(text, 16);
}

// Stores exactly the bytes given (texts carry their NUL only when the caller adds it).
int Set(TARNBDB *db, const std::string &key, const std::string &value) {
    return TLIBCBdbSet(db, key.data(), static_cast<int>(key.size()), value.data(),
                       static_cast<int>(value.size()));
}

// The stored value, or the error code when the read failed.
struct GetResult {
    bool found = false;
    std::string value;
    int error = TLIBC_ERR_NONE;
};

GetResult Get(TARNBDB *db, const std::string &key) {
    GetResult result;
    void *value = nullptr;
    int length = 0;
    if (TLIBCBdbGet(db, key.data(), static_cast<int>(key.size()), &value, &length) != 0) {
        result.error = TLIBCErrGet();
        EXPECT_EQ(value, nullptr);
        return result;
    }
    result.found = true;
    result.value.assign(static_cast<char *>(value), static_cast<size_t>(length));
    std::free(value);
    return result;
}

// Walks the whole table in one direction; the walk must end with the end-of-table code.
Records Walk(TARNBDB *db, bool ascending) {
    Records records;
    TARNBDB_CURSOR_TYPE type = ascending ? TARNBDB_CURSOR_FIRST : TARNBDB_CURSOR_LAST;
    for (;;) {
        EXPECT_EQ(TLIBCBdbCursorSetType(db, type), 0);
        void *key = nullptr;
        void *value = nullptr;
        int keyLength = 0;
        int valueLength = 0;
        if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB_END);
            EXPECT_EQ(key, nullptr);
            EXPECT_EQ(value, nullptr);
            return records;
        }
        records.emplace_back(std::string(static_cast<char *>(key), keyLength),
                             std::string(static_cast<char *>(value), valueLength));
        std::free(key);
        std::free(value);
        type = ascending ? TARNBDB_CURSOR_NEXT : TARNBDB_CURSOR_PREV;
    }
}

Records Reversed(Records records) {
    return Records(records.rbegin(), records.rend());
}

const std::string kLongValue(200, 'v');

class BdbTest : public TarnTest {
  protected:
    std::string path = root.make("run/table.db");

    // Writes the records into a new table file and closes it.
    void CreateTable(const Records &records) {
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
        ASSERT_NE(db, nullptr);
        for (const auto &[key, value] : records)
            ASSERT_EQ(Set(db, key, value), 0);
        ASSERT_EQ(TLIBCBdbClose(db), 0);
    }

    Records ReadTable() {
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
        EXPECT_NE(db, nullptr) << path;
        if (db == nullptr)
            return {};
        Records records = Walk(db, true);
        EXPECT_EQ(TLIBCBdbClose(db), 0);
        return records;
    }
};

bool Exists(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

TEST_F(BdbTest, OpenFlagsDecideWhetherAMissingFileIsCreated) {
    struct Case {
        int flags;
        bool opens;
        int error;
    };
    const Case cases[] = {
        {TARNBDB_OPEN_READ, false, TLIBC_ERR_BDB},
        {TARNBDB_OPEN_WRITE, false, TLIBC_ERR_BDB},
        {1, false, TLIBC_ERR_PARAM},
        {0x40, false, TLIBC_ERR_PARAM},
        {0x242, false, TLIBC_ERR_PARAM},
        {-1, false, TLIBC_ERR_PARAM},
        {TARNBDB_OPEN_CREATE, true, TLIBC_ERR_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        TLIBCErrSetEx(TLIBC_ERR_NONE, "", 0);
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), c.flags, 0);
        EXPECT_EQ(db != nullptr, c.opens);
        EXPECT_EQ(TLIBCErrGet(), c.error);
        EXPECT_EQ(Exists(path), c.opens);
        if (db != nullptr) {
            EXPECT_EQ(TLIBCBdbClose(db), 0);
        }
    }
    EXPECT_FALSE(Exists(path + "-lock"));
}

TEST_F(BdbTest, ReopenedTableKeepsItsRecordsUnderEveryFlag) {
    CreateTable({{"a", "1"}});
    for (int flags : {TARNBDB_OPEN_READ, TARNBDB_OPEN_WRITE, TARNBDB_OPEN_CREATE}) {
        SCOPED_TRACE(flags);
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), flags, 0);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(Get(db, "a").value, "1");
        if (flags != TARNBDB_OPEN_READ) {
            EXPECT_EQ(Set(db, "b" + std::to_string(flags), "x"), 0);
        }
        EXPECT_EQ(TLIBCBdbClose(db), 0);
    }
    EXPECT_EQ(ReadTable(), (Records{{"a", "1"}, {"b2", "x"}, {"b66", "x"}}));
}

TEST_F(BdbTest, ReadOnlyHandleRefusesWrites) {
    CreateTable({{"a", "1"}});
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Set(db, "b", "2"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB);
    EXPECT_EQ(TLIBCBdbClose(db), 0);
    EXPECT_EQ(ReadTable(), (Records{{"a", "1"}}));
}

TEST_F(BdbTest, PutReplacesTheValueBeforeAndAfterACommit) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(Set(db, KeyText(5), "first"), 0);
    ASSERT_EQ(Set(db, KeyText(5), "second"), 0);
    EXPECT_EQ(Get(db, KeyText(5)).value, "second");
    for (int id = 0; id < TLIBC_BDB_COMMIT_EVERY; ++id)
        ASSERT_EQ(Set(db, KeyText(100 + id), ""), 0);
    ASSERT_EQ(Set(db, KeyText(5), "third"), 0);
    EXPECT_EQ(Get(db, KeyText(5)).value, "third");
    ASSERT_EQ(TLIBCBdbClose(db), 0);
    const Records records = ReadTable();
    ASSERT_EQ(records.size(), TLIBC_BDB_COMMIT_EVERY + 1u);
    EXPECT_EQ(records.front(), Record(KeyText(5), "third"));
}

TEST_F(BdbTest, GetOfAMissingKeyReportsNoKey) {
    CreateTable({{KeyText(1), "one"}});
    for (int flags : {TARNBDB_OPEN_READ, TARNBDB_OPEN_WRITE}) {
        SCOPED_TRACE(flags);
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), flags, 0);
        ASSERT_NE(db, nullptr);
        const GetResult missing = Get(db, KeyText(7));
        EXPECT_FALSE(missing.found);
        EXPECT_EQ(missing.error, TLIBC_ERR_BDB_NOKEY);
        // A key is its exact bytes: the same text without its NUL is another key.
        EXPECT_EQ(Get(db, KeyText(1).substr(0, 15)).error, TLIBC_ERR_BDB_NOKEY);
        EXPECT_EQ(Get(db, KeyText(1)).value, "one");
        EXPECT_EQ(TLIBCBdbClose(db), 0);
    }
}

// The library prints errno in its log lines: calls that succeed, or fail without the
// system refusing anything, leave it as the caller had it.
TEST_F(BdbTest, CallsThatTheSystemDidNotRefuseLeaveErrnoAlone) {
    errno = 0;
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);  // the file was missing
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(errno, 0);
    for (int id = 0; id < TLIBC_BDB_COMMIT_EVERY + 1; ++id)
        ASSERT_EQ(Set(db, KeyText(id), "v"), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(Get(db, KeyText(1)).value, "v");
    EXPECT_EQ(Get(db, "missing").error, TLIBC_ERR_BDB_NOKEY);
    EXPECT_EQ(Walk(db, true).size(), TLIBC_BDB_COMMIT_EVERY + 1u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(TLIBCBdbClose(db), 0);
    EXPECT_EQ(errno, 0);
}

// Byte order: unsigned bytes, and a key before every longer key it begins.
const Records kUnordered = {{"b", "2"}, {"\xff", "5"}, {"ab", "4"},
                            {"a", "3"}, {"\x01", "1"}, {"a\x80", "6"}};
const Records kOrdered = {{"\x01", "1"},  {"a", "3"}, {"ab", "4"},
                          {"a\x80", "6"}, {"b", "2"}, {"\xff", "5"}};

TEST_F(BdbTest, WalksInByteOrderWhileWritingAndAfterReopening) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    for (const auto &[key, value] : kUnordered)
        ASSERT_EQ(Set(db, key, value), 0);
    EXPECT_EQ(Walk(db, true), kOrdered);
    EXPECT_EQ(Walk(db, false), Reversed(kOrdered));
    ASSERT_EQ(TLIBCBdbClose(db), 0);

    db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Walk(db, false), Reversed(kOrdered));
    EXPECT_EQ(Walk(db, true), kOrdered);
    EXPECT_EQ(TLIBCBdbClose(db), 0);
}

// At every key it had before the walk, the walk replaces the value, adds the key's neighbour
// just ahead of the cursor and a key behind it: three puts per step, so the walk spans several
// commits. It must visit every old key and every neighbour added ahead, once and in order.
class BdbWalkWhileWritingTest : public BdbTest, public testing::WithParamInterface<bool> {};

TEST_P(BdbWalkWhileWritingTest, VisitsEveryKeyOnceAcrossCommits) {
    const bool ascending = GetParam();
    const int oldKeys = TLIBC_BDB_COMMIT_EVERY;
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < oldKeys; ++i)
        ASSERT_EQ(Set(db, "b" + KeyText(2 * i + 1), "old"), 0);

    Records visited;
    TARNBDB_CURSOR_TYPE type = ascending ? TARNBDB_CURSOR_FIRST : TARNBDB_CURSOR_LAST;
    for (;;) {
        ASSERT_EQ(TLIBCBdbCursorSetType(db, type), 0);
        type = ascending ? TARNBDB_CURSOR_NEXT : TARNBDB_CURSOR_PREV;
        void *key = nullptr;
        void *value = nullptr;
        int keyLength = 0;
        int valueLength = 0;
        if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0)
            break;
        const Record record(std::string(static_cast<char *>(key), keyLength),
                            std::string(static_cast<char *>(value), valueLength));
        std::free(key);
        std::free(value);
        visited.push_back(record);
        if (record.second != "old")
            continue;
        const unsigned long long id = std::stoull(record.first.substr(1));
        ASSERT_EQ(Set(db, record.first, "new"), 0);
        ASSERT_EQ(Set(db, "b" + KeyText(ascending ? id + 1 : id - 1), "added"), 0);
        ASSERT_EQ(Set(db, (ascending ? "a" : "c") + KeyText(id), "behind"), 0);
    }
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB_END);

    Records expected;
    for (int i = 0; i < 2 * oldKeys; ++i) {
        const int id = ascending ? i + 1 : 2 * oldKeys - 1 - i;
        expected.emplace_back("b" + KeyText(id), id % 2 == 1 ? "old" : "added");
    }
    EXPECT_EQ(visited, expected);
    ASSERT_EQ(TLIBCBdbClose(db), 0);

    const Records stored = ReadTable();
    ASSERT_EQ(stored.size(), 3u * oldKeys);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                            [](const Record &record) { return record.second == "new"; }),
              oldKeys);
}

INSTANTIATE_TEST_SUITE_P(Directions, BdbWalkWhileWritingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Ascending" : "Descending";
                         });

// One step: the key it returned, or "end".
std::string StepKey(TARNBDB *db, TARNBDB_CURSOR_TYPE type) {
    EXPECT_EQ(TLIBCBdbCursorSetType(db, type), 0);
    void *key = nullptr;
    void *value = nullptr;
    int keyLength = 0;
    int valueLength = 0;
    if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0) {
        return TLIBCErrGet() == TLIBC_ERR_BDB_END ? "end" : "error";
    }
    std::string text(static_cast<char *>(key), keyLength);
    std::free(key);
    std::free(value);
    return text;
}

TEST_F(BdbTest, WalkPastAnEndGoesOnWithKeysPutBeyondIt) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(Set(db, "b", ""), 0);
    EXPECT_EQ(StepKey(db, TARNBDB_CURSOR_FIRST), "b");
    EXPECT_EQ(StepKey(db, TARNBDB_CURSOR_NEXT), "end");
    ASSERT_EQ(Set(db, "c", ""), 0);
    EXPECT_EQ(StepKey(db, TARNBDB_CURSOR_NEXT), "c");
    EXPECT_EQ(StepKey(db, TARNBDB_CURSOR_PREV), "b");
    EXPECT_EQ(StepKey(db, TARNBDB_CURSOR_PREV), "end");
    ASSERT_EQ(Set(db, "a", ""), 0);
    EXPECT_EQ(StepKey(db, TARNBDB_CURSOR_PREV), "a");
    EXPECT_EQ(StepKey(db, TARNBDB_CURSOR_PREV), "end");
    EXPECT_EQ(TLIBCBdbClose(db), 0);
}

TEST_F(BdbTest, WalkOfAnEmptyTableEndsAtOnce) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Walk(db, true), Records());
    EXPECT_EQ(Walk(db, false), Records());
    ASSERT_EQ(TLIBCBdbClose(db), 0);
    EXPECT_EQ(ReadTable(), Records());
}

TEST_F(BdbTest, ReturnedBuffersAreCopiesOwnedByTheCaller) {
    CreateTable({{"key", "old"}});
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_WRITE, 0);
    ASSERT_NE(db, nullptr);
    void *value = nullptr;
    int valueLength = 0;
    ASSERT_EQ(TLIBCBdbGet(db, "key", 3, &value, &valueLength), 0);
    ASSERT_EQ(TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_FIRST), 0);
    void *walkKey = nullptr;
    void *walkValue = nullptr;
    int walkKeyLength = 0;
    int walkValueLength = 0;
    ASSERT_EQ(TLIBCBdbCursorGet(db, 1, &walkKey, &walkKeyLength, &walkValue, &walkValueLength), 0);
    ASSERT_EQ(Set(db, "key", "new"), 0);
    ASSERT_EQ(TLIBCBdbClose(db), 0);

    // The table is closed and its map released; the copies hold what was read, followed by
    // one NUL beyond the length.
    EXPECT_EQ(std::string(static_cast<char *>(value), valueLength + 1), std::string("old", 4));
    EXPECT_EQ(std::string(static_cast<char *>(walkKey), walkKeyLength + 1), std::string("key", 4));
    EXPECT_EQ(std::string(static_cast<char *>(walkValue), walkValueLength + 1),
              std::string("old", 4));
    std::free(value);
    std::free(walkKey);
    std::free(walkValue);
}

std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The data lines of `mdb_dump -n`: one line per key and per value, each a space and hex.
std::vector<std::string> DumpedLines(const std::string &path) {
    std::vector<std::string> lines;
    FILE *dump = ::popen(("/usr/bin/mdb_dump -n '" + path + "' 2>&1").c_str(), "r");
    if (dump == nullptr)
        return lines;
    char line[4096];
    bool inData = false;
    while (std::fgets(line, sizeof line, dump) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text == "DATA=END")
            inData = false;
        if (inData)
            lines.push_back(text);
        if (text == "HEADER=END")
            inData = true;
    }
    EXPECT_EQ(::pclose(dump), 0);
    return lines;
}

TEST_F(BdbTest, TableFileListsWithMdbDump) {
    if (!Exists("/usr/bin/mdb_dump"))
        GTEST_SKIP() << "mdb_dump (lmdb-utils) is not installed";
    const Records records = {{KeyText(2), std::string("{\"id\":2}", 9)},
                             {KeyText(10), std::string("{\"id\":10}", 10)},
                             {KeyText(1), std::string("", 1)}};
    CreateTable(records);
    std::vector<std::string> expected;
    for (int id : {1, 2, 10}) {
        for (const Record &record : records) {
            if (record.first != KeyText(id))
                continue;
            expected.push_back(" " + Hex(record.first));
            expected.push_back(" " + Hex(record.second));
        }
    }
    EXPECT_EQ(DumpedLines(path), expected);
}

// Writes into a table whose map starts at the given size and checks that every write is
// stored, and that the map grew.
void WriteIntoSmallMap(const std::string &path, size_t initialMapSize, const Records &records) {
    std::unique_ptr<platform::BdbTable> table;
    ASSERT_EQ(
        platform::BdbTable::Open(path, platform::TableAccess::kWriteCreate, initialMapSize, table),
        0);
    for (const auto &[key, value] : records)
        ASSERT_EQ(table->Put(key, value), 0);
    ASSERT_EQ(table->Close(), 0);
    EXPECT_GE(table->MapSize(), 2 * initialMapSize);
}

std::vector<int> Ascending(int count) {
    std::vector<int> ids(count);
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

std::vector<int> Shuffled(int count) {
    std::vector<int> ids = Ascending(count);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    return ids;
}

TEST_F(BdbTest, FullMapGrowsAndKeepsEveryWrite) {
    // Puts find the map full in the middle of a transaction, with a value larger than the
    // whole map, and in random key order.
    Records records;
    for (int id = 0; id < 3 * TLIBC_BDB_COMMIT_EVERY; id += 2)
        records.emplace_back(KeyText(id), kLongValue);
    records.emplace_back(KeyText(1), std::string(1 << 20, 'x'));
    for (int id : Shuffled(3 * TLIBC_BDB_COMMIT_EVERY)) {
        if (id % 2 == 1 && id != 1)
            records.emplace_back(KeyText(id), kLongValue);
    }
    WriteIntoSmallMap(path, 64 << 10, records);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(ReadTable(), records);
}

TEST_F(BdbTest, FullMapFoundByACommitGrowsAndKeepsEveryWrite) {
    // With LMDB 0.9.24 it is the commit of the first transaction, not a put, that finds this
    // map full (the commit writes the free-page list).
    Records records;
    for (int id : Shuffled(3 * TLIBC_BDB_COMMIT_EVERY))
        records.emplace_back(KeyText(id), kLongValue);
    WriteIntoSmallMap(path, 2468 << 10, records);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(ReadTable(), records);
}

// ---- puts held back and written in key order ----

TEST_F(BdbTest, HeldBackPutsAreSeenByGetsAndWalks) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    // Keys beyond every key go straight in, the others are held back; values are replaced in
    // both kinds.
    ASSERT_EQ(Set(db, KeyText(50), "appended"), 0);
    for (int id : Shuffled(100))
        ASSERT_EQ(Set(db, KeyText(id), "v" + std::to_string(id)), 0);
    ASSERT_EQ(Set(db, KeyText(50), "replaced"), 0);
    ASSERT_EQ(Set(db, KeyText(7), "replaced"), 0);
    ASSERT_EQ(Set(db, KeyText(200), "appended"), 0);
    Records expected;
    for (int id = 0; id < 100; ++id)
        expected.emplace_back(KeyText(id),
                              id == 50 || id == 7 ? "replaced" : "v" + std::to_string(id));
    expected.emplace_back(KeyText(200), "appended");
    for (const auto &[key, value] : expected)
        EXPECT_EQ(Get(db, key).value, value) << key;
    EXPECT_EQ(Get(db, KeyText(100)).error, TLIBC_ERR_BDB_NOKEY);
    EXPECT_EQ(Walk(db, true), expected);

    // After the walk wrote them, puts are held back again.
    ASSERT_EQ(Set(db, KeyText(150), "late"), 0);
    EXPECT_EQ(Get(db, KeyText(150)).value, "late");
    expected.insert(expected.end() - 1, Record(KeyText(150), "late"));
    EXPECT_EQ(Walk(db, false), Reversed(expected));
    ASSERT_EQ(TLIBCBdbClose(db), 0);
    EXPECT_EQ(ReadTable(), expected);
}

TEST_F(BdbTest, WalkAfterMorePutsThanTheBufferHolds) {
    // Each record takes more than its value's bytes in the buffer: it fills, and more follow.
    const int count = static_cast<int>(platform::BdbTable::kWriteBufferBytes / kLongValue.size());
    Records records;
    for (int id : Shuffled(count))
        records.emplace_back(KeyText(id), kLongValue + std::to_string(id));
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    for (const auto &[key, value] : records)
        ASSERT_EQ(Set(db, key, value), 0);
    // Replaced values, held back and written.
    for (int index : {1, count / 3, count - 2}) {
        records[index].second = "replaced";
        ASSERT_EQ(Set(db, records[index].first, "replaced"), 0);
    }
    std::sort(records.begin(), records.end());
    for (int id : {0, count / 2, count - 1})
        EXPECT_EQ(Get(db, records[id].first).value, records[id].second);
    EXPECT_TRUE(Walk(db, true) == records);
    ASSERT_EQ(TLIBCBdbClose(db), 0);
    EXPECT_TRUE(ReadTable() == records);
}

// Gets of missing keys in a table that was empty when opened are answered by a filter of the
// keys put; it must know every key: appended before it started, held back, appended after,
// written. A table that held records when opened has keys the filter never saw.
TEST_F(BdbTest, GetsFindEveryKeyPutOrStoredBefore) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    std::vector<std::string> keys;
    const auto put = [&](int id) {
        keys.push_back(KeyText(id));
        return Set(db, keys.back(), "v");
    };
    for (int id = 0; id < 2000; id += 2)
        ASSERT_EQ(put(id), 0);
    for (int id : Shuffled(2000)) {
        if (id % 2 == 1) {
            ASSERT_EQ(put(id), 0);
        }
    }
    for (int id = 2000; id < 3000; ++id)
        ASSERT_EQ(put(id), 0);
    const auto missed = [&] {
        return std::count_if(keys.begin(), keys.end(),
                             [&](const std::string &key) { return !Get(db, key).found; });
    };
    EXPECT_EQ(missed(), 0);
    EXPECT_EQ(Walk(db, true).size(), keys.size());
    EXPECT_EQ(missed(), 0);
    for (int id = 3000; id < 3100; ++id)
        EXPECT_EQ(Get(db, KeyText(id)).error, TLIBC_ERR_BDB_NOKEY);
    ASSERT_EQ(TLIBCBdbClose(db), 0);

    db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_WRITE, 0);
    ASSERT_NE(db, nullptr);
    for (int id : Shuffled(1000))
        ASSERT_EQ(Set(db, KeyText(10000 + id), "new"), 0);
    EXPECT_EQ(missed(), 0);
    EXPECT_EQ(Get(db, KeyText(10500)).value, "new");
    ASSERT_EQ(TLIBCBdbClose(db), 0);
}

// ---- the disk refusing writes ----

// Runs body in a child process and returns what it reported: the table code under test
// must not take the test process down with it, and limits and mounts stay in the child.
std::string InChild(const std::function<std::string()> &body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const std::string report = body();
        const ssize_t written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return report + " [child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    return report;
}

// Puts the KeyText of each id in turn until a put fails, then tries one more put and closes.
// Reports the index of the failed put, its code, and the results of the later put and of the
// close.
std::string WriteUntilRefused(const std::string &path, const std::vector<int> &ids) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    if (db == nullptr)
        return "open failed";
    int failed = -1;
    errno = 0;
    for (int index = 0; index < static_cast<int>(ids.size()) && failed < 0; ++index) {
        if (Set(db, KeyText(ids[index]), kLongValue) != 0)
            failed = index;
    }
    const int code = TLIBCErrGet();
    const std::string cause = errno != 0 ? std::string(", ") + std::strerror(errno) : "";
    const int later = Set(db, KeyText(ids.size()), kLongValue);
    const int closed = TLIBCBdbClose(db);
    char report[160];
    std::snprintf(report, sizeof report, "failed at %d, code 0x%04X%s, later put %d, close %d",
                  failed, code, cause.c_str(), later, closed);
    return report;
}

// The records of the first `count` ids as WriteUntilRefused stores them.
Records FirstRecords(int count) {
    Records records;
    for (int id = 0; id < count; ++id)
        records.emplace_back(KeyText(id), kLongValue);
    return records;
}

// Which put of WriteUntilRefused fails: the one that completes a commit interval.
int FailedPutIndex(const std::string &report) {
    int failed = -1;
    std::sscanf(report.c_str(), "failed at %d", &failed);
    return failed;
}

std::string FileLimitChild(const std::function<std::string()> &body, rlim_t limit) {
    return InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);  // writes beyond the limit then fail with EFBIG
        const rlimit fileSize{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return std::string("setrlimit failed");
        return body();
    });
}

TEST_F(BdbTest, CommitRefusedByAFileSizeLimitKeepsTheCommittedRecords) {
    const std::string report =
        FileLimitChild([&] { return WriteUntilRefused(path, Ascending(100000)); }, 8 << 20);
    const int failed = FailedPutIndex(report);
    ASSERT_GT(failed, TLIBC_BDB_COMMIT_EVERY) << report;
    // The put that carried a commit failed; later writes and the close report the loss.
    EXPECT_EQ((failed + 1) % TLIBC_BDB_COMMIT_EVERY, 0) << report;
    // LMDB's cause for a write the limit cut short; the file system itself has room.
    EXPECT_EQ(report, "failed at " + std::to_string(failed) +
                          ", code 0x2001, Input/output error, later put -1, close -1");
    EXPECT_EQ(ReadTable(), FirstRecords(failed + 1 - TLIBC_BDB_COMMIT_EVERY));
}

// What a closed handle may still hold: open descriptors and mappings of the file.
std::string HeldResources(const std::string &path) {
    int descriptors = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++descriptors;
    }
    const bool mapped = test::ReadFile("/proc/self/maps").find(path) != std::string::npos;
    return std::to_string(descriptors) + " descriptors" + (mapped ? ", file mapped" : "");
}

TEST_F(BdbTest, CloseWhoseCommitIsRefusedFailsAndStillReleasesTheHandle) {
    const std::string report = FileLimitChild(
        [&] {
            const std::string before = HeldResources(path);
            TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
            if (db == nullptr)
                return std::string("open failed");
            for (int id = 0; id < 1000; ++id) {
                if (Set(db, KeyText(id), kLongValue) != 0)
                    return std::string("put failed");
            }
            const int closed = TLIBCBdbClose(db);
            const int code = TLIBCErrGet();
            const std::string after = HeldResources(path);
            char text[64];
            std::snprintf(text, sizeof text, "close %d, code 0x%04X, ", closed, code);
            return text + (before == after ? "released" : before + " before, " + after + " after");
        },
        64 << 10);
    EXPECT_EQ(report, "close -1, code 0x2001, released");
    EXPECT_EQ(ReadTable(), Records());
}

// Random-order puts are held back; a full buffer is written to a run beside the table, and the
// put that filled it reports the write the disk refused.
// The table refuses everything from then on, and its file holds only records that were put.
TEST_F(BdbTest, PutThatWritesTheHeldBackPutsReportsTheRefusedWrite) {
    const std::vector<int> ids =
        Shuffled(static_cast<int>(2 * platform::BdbTable::kWriteBufferBytes / kLongValue.size()));
    const std::string report =
        FileLimitChild([&] { return WriteUntilRefused(path, ids); }, 1 << 20);
    const int failed = FailedPutIndex(report);
    ASSERT_GT(failed, 0) << report;
    EXPECT_EQ(report, "failed at " + std::to_string(failed) +
                          ", code 0x2001, File too large, later put -1, close -1");
    std::set<std::string> put;
    for (int index = 0; index <= failed; ++index)
        put.insert(KeyText(ids[index]));
    const Records stored = ReadTable();
    EXPECT_LT(stored.size(), put.size());
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                            [&](const Record &record) {
                                return put.count(record.first) == 1 && record.second == kLongValue;
                            }),
              static_cast<std::ptrdiff_t>(stored.size()));
}

// A cursor step or the close writes the held-back puts first, and reports a refused commit.
TEST_F(BdbTest, StepOrCloseThatWritesTheHeldBackPutsReportsTheirRefusedCommit) {
    // More puts than a commit takes, fewer bytes than the buffer holds.
    const int count = 5 * TLIBC_BDB_COMMIT_EVERY / 4;
    ASSERT_LT(count * (16 + kLongValue.size()), 3 * platform::BdbTable::kWriteBufferBytes / 4);
    for (const bool step : {true, false}) {
        SCOPED_TRACE(step ? "step" : "close");
        std::filesystem::remove(path);
        const std::string report = FileLimitChild(
            [&] {
                TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
                if (db == nullptr)
                    return std::string("open failed");
                for (int id : Shuffled(count)) {
                    if (Set(db, KeyText(id), kLongValue) != 0)
                        return std::string("put failed");
                }
                char text[96] = "";
                if (step) {
                    const std::string stepped = StepKey(db, TARNBDB_CURSOR_FIRST);
                    const int code = TLIBCErrGet();
                    const GetResult later = Get(db, KeyText(0));
                    std::snprintf(text, sizeof text, "step %s, code 0x%04X, later get 0x%04X, ",
                                  stepped.c_str(), code, later.error);
                }
                const int closed = TLIBCBdbClose(db);
                return text + std::string("close ") + std::to_string(closed);
            },
            1 << 20);
        EXPECT_EQ(report,
                  step ? "step error, code 0x2001, later get 0x2001, close -1" : "close -1");
        // The commits before the refused one are kept, and hold only what was put.
        const Records stored = ReadTable();
        EXPECT_LT(stored.size(), static_cast<size_t>(count));
        for (const Record &record : stored) {
            ASSERT_EQ(record.second, kLongValue);
            ASSERT_LT(record.first, KeyText(count));
        }
    }
}

TEST_F(BdbTest, CreateRefusedByTheDiskLeavesNoFile) {
    const std::string report = FileLimitChild(
        [&] {
            TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
            if (db != nullptr)
                return std::string("opened");
            return "refused, code " + std::to_string(TLIBCErrGet());
        },
        0);
    EXPECT_EQ(report, "refused, code " + std::to_string(TLIBC_ERR_BDB));
    EXPECT_FALSE(Exists(path));
}

std::string MakeFolder(const std::string &folder) {
    std::filesystem::create_directories(folder);
    return folder;
}

// In a mount namespace of its own (when the sandbox lets us make one), the child mounts a
// small tmpfs on `folder`.
std::string WithTmpfs(const std::string &folder, const char *options,
                      const std::function<std::string()> &body) {
    return InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("skip: no mount namespace");
        if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) {
            return std::string("skip: cannot mount a tmpfs");
        }
        return body();
    });
}

TEST_F(BdbTest, CommitRefusedByAFullFileSystemKeepsTheCommittedRecords) {
    const std::string folder = MakeFolder(root.path() + "/full");
    const std::string table = folder + "/table.db";
    const std::string report = WithTmpfs(folder, "size=4m", [&] {
        std::string written = WriteUntilRefused(table, Ascending(100000));
        // The file system is gone with the child: read the table back in here.
        TARNBDB *db = TLIBCBdbOpen(table.c_str(), TARNBDB_OPEN_READ, 0);
        if (db == nullptr)
            return written + "; reopen failed";
        const Records records = Walk(db, true);
        TLIBCBdbClose(db);
        const int failed = FailedPutIndex(written);
        const bool exact = records == FirstRecords(failed + 1 - TLIBC_BDB_COMMIT_EVERY);
        return written + (exact ? "; committed records intact" : "; records differ");
    });
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report;
    const int failed = FailedPutIndex(report);
    EXPECT_GT(failed, TLIBC_BDB_COMMIT_EVERY) << report;
    EXPECT_EQ(report,
              "failed at " + std::to_string(failed) +
                  ", code 0x2001, No space left on device, later put -1, close -1; committed "
                  "records intact");
}

// Random-order puts between committed records fill the held-back buffer, which goes into a run
// beside the table: on a full file system that run cannot be written. The put that filled the
// buffer fails, so does every later call, and the committed records read back unchanged.
TEST_F(BdbTest, RunRefusedByAFullFileSystemFailsItsPutAndKeepsTheCommittedRecords) {
    const std::string folder = MakeFolder(root.path() + "/full-runs");
    const std::string table = folder + "/table.db";
    // Ids 4n are committed, the three between each two of them are put in random order.
    const int committed = TLIBC_BDB_COMMIT_EVERY;
    std::vector<int> between = Shuffled(3 * committed);
    for (int &id : between)
        id = 4 * (id / 3) + id % 3 + 1;
    const std::string report = WithTmpfs(folder, "size=4m", [&] {
        TARNBDB *db = TLIBCBdbOpen(table.c_str(), TARNBDB_OPEN_CREATE, 0);
        if (db == nullptr)
            return std::string("open failed");
        for (int id = 0; id < committed; ++id) {
            if (Set(db, KeyText(4 * id), kLongValue) != 0)
                return std::string("ascending put failed");
        }
        int failed = -1;
        for (int index = 0; index < 3 * committed && failed < 0; ++index) {
            if (Set(db, KeyText(between[index]), kLongValue) != 0)
                failed = index;
        }
        const int code = TLIBCErrGet();
        const GetResult later = Get(db, KeyText(0));
        const int closed = TLIBCBdbClose(db);
        db = TLIBCBdbOpen(table.c_str(), TARNBDB_OPEN_READ, 0);
        if (db == nullptr)
            return std::string("reopen failed");
        Records expected;
        for (int id = 0; id < committed; ++id)
            expected.emplace_back(KeyText(4 * id), kLongValue);
        const bool intact = Walk(db, true) == expected;
        TLIBCBdbClose(db);
        // The put that filled the buffer: its entries and bytes reach the limit together.
        const bool fillingPut = failed > 1000 && failed < 3 * committed - 1;
        char text[160];
        std::snprintf(text, sizeof text,
                      "%s put failed, code 0x%04X, later get 0x%04X, close %d, %s",
                      fillingPut ? "a filling" : "another", code, later.error, closed,
                      intact ? "committed records intact" : "records differ");
        return std::string(text);
    });
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report,
              "a filling put failed, code 0x2001, later get 0x2001, close -1, committed records "
              "intact");
}

TEST_F(BdbTest, ReadOnlyFileSystemRefusesWritableOpensAndStillReads) {
    const std::string folder = MakeFolder(root.path() + "/ro");
    const std::string table = folder + "/table.db";
    const std::string report = WithTmpfs(folder, "size=1m", [&] {
        TARNBDB *db = TLIBCBdbOpen(table.c_str(), TARNBDB_OPEN_CREATE, 0);
        if (db == nullptr || Set(db, "a", "1") != 0 || TLIBCBdbClose(db) != 0) {
            return std::string("could not write the table");
        }
        if (::mount("none", folder.c_str(), "none", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return std::string("skip: cannot remount read-only");
        }
        std::string result;
        for (int flags : {TARNBDB_OPEN_WRITE, TARNBDB_OPEN_CREATE}) {
            db = TLIBCBdbOpen(table.c_str(), flags, 0);
            result += db == nullptr ? "refused " : "opened ";
            if (db != nullptr)
                TLIBCBdbClose(db);
        }
        db = TLIBCBdbOpen((folder + "/new.db").c_str(), TARNBDB_OPEN_CREATE, 0);
        result += db == nullptr ? "refused " : "opened ";
        db = TLIBCBdbOpen(table.c_str(), TARNBDB_OPEN_READ, 0);
        if (db == nullptr)
            return result + "read refused";
        result += Walk(db, true) == Records{{"a", "1"}} ? "read" : "read wrong records";
        TLIBCBdbClose(db);
        return result;
    });
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "refused refused refused read");
}

TEST_F(BdbTest, InvalidArgumentsFailWithoutTouchingTheTable) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    const std::string longKey(512, 'k');
    void *out = nullptr;
    int length = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"set, null handle", [&] { return TLIBCBdbSet(nullptr, "k", 1, "v", 1); }},
        {"set, null key", [&] { return TLIBCBdbSet(db, nullptr, 1, "v", 1); }},
        {"set, empty key", [&] { return TLIBCBdbSet(db, "k", 0, "v", 1); }},
        {"set, negative key length", [&] { return TLIBCBdbSet(db, "k", -1, "v", 1); }},
        {"set, key too long", [&] { return TLIBCBdbSet(db, longKey.data(), 512, "v", 1); }},
        {"set, null value", [&] { return TLIBCBdbSet(db, "k", 1, nullptr, 1); }},
        {"set, negative value length", [&] { return TLIBCBdbSet(db, "k", 1, "v", -1); }},
        {"get, null handle", [&] { return TLIBCBdbGet(nullptr, "k", 1, &out, &length); }},
        {"get, null key", [&] { return TLIBCBdbGet(db, nullptr, 1, &out, &length); }},
        {"get, empty key", [&] { return TLIBCBdbGet(db, "k", 0, &out, &length); }},
        {"get, key too long", [&] { return TLIBCBdbGet(db, longKey.data(), 512, &out, &length); }},
        {"get, null value address", [&] { return TLIBCBdbGet(db, "k", 1, nullptr, &length); }},
        {"cursor type, null handle",
         [&] { return TLIBCBdbCursorSetType(nullptr, TARNBDB_CURSOR_FIRST); }},
        {"cursor type, unknown",
         [&] { return TLIBCBdbCursorSetType(db, static_cast<TARNBDB_CURSOR_TYPE>(6)); }},
        {"cursor get, null handle",
         [&] { return TLIBCBdbCursorGet(nullptr, 1, &out, &length, &out, &length); }},
        {"cursor get, flags 0",
         [&] { return TLIBCBdbCursorGet(db, 0, &out, &length, &out, &length); }},
        {"cursor get, null key address",
         [&] { return TLIBCBdbCursorGet(db, 1, nullptr, &length, &out, &length); }},
        {"close, null handle", [&] { return TLIBCBdbClose(nullptr); }},
    };
    for (const Case &c : cases) {
        TLIBCErrSetEx(TLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM) << c.what;
    }
    // Nothing was stored, and the longest key LMDB takes is accepted.
    EXPECT_EQ(Set(db, std::string(511, 'k'), "longest key"), 0);
    EXPECT_EQ(Walk(db, true), (Records{{std::string(511, 'k'), "longest key"}}));
    EXPECT_EQ(TLIBCBdbClose(db), 0);
}

// A second close of a handle finds it among no open ones and is refused: the first close gave
// its memory back. (A handle opened after the first close may get the same address, and is
// then the one closed.) In a child, since the fault is a use after free.
TEST_F(BdbTest, SecondCloseOfAHandleIsRefused) {
    const std::string report = InChild([&] {
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
        if (db == nullptr || Set(db, "a", "1") != 0)
            return std::string("could not write the table");
        // Another handle open meanwhile, as in a scan, is left alone.
        TARNBDB *other = TLIBCBdbOpen((path + ".other").c_str(), TARNBDB_OPEN_CREATE, 0);
        const int first = TLIBCBdbClose(db);
        const int second = TLIBCBdbClose(db);
        const int code = TLIBCErrGet();
        const int otherPut = other == nullptr ? -2 : Set(other, "b", "2");
        const int otherClose = other == nullptr ? -2 : TLIBCBdbClose(other);
        char text[96];
        std::snprintf(text, sizeof text, "first %d, second %d code 0x%04X, other %d %d", first,
                      second, code, otherPut, otherClose);
        return std::string(text);
    });
    EXPECT_EQ(report, "first 0, second -1 code 0x0001, other 0 0");
    EXPECT_EQ(ReadTable(), (Records{{"a", "1"}}));
}

// A table holds the names of every share's files: whatever the umask, it is created for the
// owner alone. A file that was there keeps its mode.
TEST_F(BdbTest, TablesAreCreatedForTheOwnerAlone) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove(path);
        const mode_t previous = ::umask(mask);
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
        ::umask(previous);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(Set(db, "a", "1"), 0);
        EXPECT_EQ(TLIBCBdbClose(db), 0);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(TLIBCBdbClose(db), 0);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// ---- damaged files ----

// A table of some thousand pages, cut short: whatever the open flags, it is refused, and left
// as it was.
TEST_F(BdbTest, TableShorterThanItsMetaPageSaysIsRefused) {
    Records records;
    for (int id = 0; id < 20000; ++id)
        records.emplace_back(KeyText(id), kLongValue);
    ASSERT_NO_FATAL_FAILURE(CreateTable(records));
    const auto length = static_cast<off_t>(std::filesystem::file_size(path));
    for (const off_t cut : {length / 2, length - 4096}) {
        ASSERT_EQ(::truncate(path.c_str(), cut), 0);
        for (const int flags : {TARNBDB_OPEN_READ, TARNBDB_OPEN_WRITE, TARNBDB_OPEN_CREATE}) {
            SCOPED_TRACE(std::to_string(cut) + " bytes, flags " + std::to_string(flags));
            TLIBCErrSetEx(TLIBC_ERR_NONE, "", 0);
            EXPECT_EQ(TLIBCBdbOpen(path.c_str(), flags, 0), nullptr);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB);
            EXPECT_EQ(static_cast<off_t>(std::filesystem::file_size(path)), cut);
        }
    }
}

// A pipe in a table's place would block the open for good, a folder is no table either. In a
// child that an alarm ends if the open blocks.
TEST_F(BdbTest, TableThatIsNoRegularFileIsRefused) {
    const std::string pipe = root.make("run/pipe.db");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = MakeFolder(root.path() + "/run/folder.db");
    const std::string report = InChild([&] {
        ::alarm(10);
        std::string result;
        for (const std::string &file : {pipe, folder}) {
            for (const int flags : {TARNBDB_OPEN_READ, TARNBDB_OPEN_WRITE, TARNBDB_OPEN_CREATE}) {
                TARNBDB *db = TLIBCBdbOpen(file.c_str(), flags, 0);
                result += db == nullptr && TLIBCErrGet() == TLIBC_ERR_BDB ? "refused " : "opened ";
            }
        }
        return result;
    });
    EXPECT_EQ(report, "refused refused refused refused refused refused ");
}

// A file cut short while a handle reads it: the get or step that meets a page past its end
// fails, and so does every later call, where the process would have died of SIGBUS. In a
// child, since without the guard it does.
TEST_F(BdbTest, ReadThatMeetsAPagePastTheEndFailsTheCallNotTheProcess) {
    Records records;
    for (int id = 0; id < 20000; ++id)
        records.emplace_back(KeyText(id), kLongValue);
    ASSERT_NO_FATAL_FAILURE(CreateTable(records));
    for (const bool step : {false, true}) {
        SCOPED_TRACE(step ? "step" : "get");
        const std::string report = InChild([&] {
            TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
            if (db == nullptr || Get(db, KeyText(0)).error != TLIBC_ERR_NONE)
                return std::string("could not read the table");
            if (::truncate(path.c_str(), 8192) != 0)
                return std::string("truncate failed");
            const int failed = step ? (StepKey(db, TARNBDB_CURSOR_LAST) == "error" ? -1 : 0)
                                    : (Get(db, KeyText(19999)).error != TLIBC_ERR_NONE ? -1 : 0);
            const int code = TLIBCErrGet();
            const GetResult later = Get(db, KeyText(0));
            const int closed = TLIBCBdbClose(db);
            char text[96];
            std::snprintf(text, sizeof text, "read %d code 0x%04X, later get 0x%04X, close %d",
                          failed, code, later.error, closed);
            return std::string(text);
        });
        EXPECT_EQ(report, "read -1 code 0x2001, later get 0x2001, close -1");
        // Put back for the next case.
        std::filesystem::remove(path);
        ASSERT_NO_FATAL_FAILURE(CreateTable(records));
    }
}

// A table file's bytes, read the way LMDB reads them, for damaging one part of a file: the meta
// page of the later transaction, its trees' records, pages and their nodes.
class TableBytes {
  public:
    explicit TableBytes(std::string bytes) : bytes(std::move(bytes)) {}

    std::size_t PageSize() const { return Get<std::uint32_t>(kFreeListAt); }
    std::size_t Meta() const {
        return Get<std::uint64_t>(PageSize() + kTransactionAt) > Get<std::uint64_t>(kTransactionAt)
                   ? PageSize()
                   : 0;
    }
    std::size_t MainAt() const { return Meta() + kMainAt; }
    std::size_t FreeListAt() const { return Meta() + kFreeListAt; }
    std::uint64_t LastPage() const { return Get<std::uint64_t>(Meta() + kLastPageAt); }
    // Of a database record at `at`: its depth, entries and root page.
    std::size_t DepthAt(std::size_t at) const { return at + 6; }
    std::size_t EntriesAt(std::size_t at) const { return at + 32; }
    std::size_t RootAt(std::size_t at) const { return at + 40; }
    std::uint64_t Root(std::size_t at) const { return Get<std::uint64_t>(RootAt(at)); }

    std::size_t Page(std::uint64_t page) const { return page * PageSize(); }
    std::size_t FlagsAt(std::uint64_t page) const { return Page(page) + 10; }
    std::size_t LowerAt(std::uint64_t page) const { return Page(page) + 12; }
    std::size_t UpperAt(std::uint64_t page) const { return Page(page) + 14; }
    std::size_t NodeOffsetAt(std::uint64_t page, std::size_t node) const {
        return Page(page) + 16 + 2 * node;
    }
    std::size_t Node(std::uint64_t page, std::size_t node) const {
        return Page(page) + Get<std::uint16_t>(NodeOffsetAt(page, node));
    }
    std::size_t Nodes(std::uint64_t page) const {
        return (Get<std::uint16_t>(LowerAt(page)) - 16) / 2;
    }
    // A branch node's child; a leaf node's data, after its key.
    std::uint64_t Child(std::uint64_t page, std::size_t node) const {
        const std::size_t at = Node(page, node);
        return Get<std::uint16_t>(at) | std::uint64_t{Get<std::uint16_t>(at + 2)} << 16 |
               std::uint64_t{Get<std::uint16_t>(at + 4)} << 32;
    }
    void SetChild(std::uint64_t page, std::size_t node, std::uint64_t child) {
        const std::size_t at = Node(page, node);
        Set<std::uint16_t>(at, static_cast<std::uint16_t>(child));
        Set<std::uint16_t>(at + 2, static_cast<std::uint16_t>(child >> 16));
        Set<std::uint16_t>(at + 4, static_cast<std::uint16_t>(child >> 32));
    }
    std::size_t DataAt(std::uint64_t page, std::size_t node) const {
        const std::size_t at = Node(page, node);
        return at + 8 + Get<std::uint16_t>(at + 6);
    }
    // The leaf node whose key is `key`.
    std::size_t NodeOf(std::uint64_t leaf, const std::string &key) const {
        for (std::size_t node = 0; node < Nodes(leaf); ++node) {
            const std::size_t at = Node(leaf, node);
            if (bytes.compare(at + 8, Get<std::uint16_t>(at + 6), key) == 0)
                return node;
        }
        ADD_FAILURE() << "no node of that key";
        return 0;
    }

    template <typename T>
    T Get(std::size_t at) const {
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    }
    template <typename T>
    void Set(std::size_t at, T value) {
        std::memcpy(&bytes[at], &value, sizeof value);
    }

    std::string bytes;

  private:
    static constexpr std::size_t kFreeListAt = 16 + 24;
    static constexpr std::size_t kMainAt = kFreeListAt + 48;
    static constexpr std::size_t kLastPageAt = kMainAt + 48;
    static constexpr std::size_t kTransactionAt = kLastPageAt + 8;
};

// What a table taken for sound does: the records its walks and gets find (of the ones written),
// whether a put and the close succeed, and then the records a walk of the file finds.
std::string ReadAndWrite(TARNBDB *db, const std::string &path, const Records &written) {
    const std::size_t ascending = Walk(db, true).size();
    const std::size_t descending = Walk(db, false).size();
    std::size_t found = 0;
    for (const auto &[key, value] : written)
        found += Get(db, key).found ? 1 : 0;
    const int put = Set(db, KeyText(1000), "new");
    const int closed = TLIBCBdbClose(db);
    std::string report = "walks " + std::to_string(ascending) + " and " +
                         std::to_string(descending) + ", gets " + std::to_string(found) + " of " +
                         std::to_string(written.size()) + ", put " + std::to_string(put) +
                         ", close " + std::to_string(closed);
    TARNBDB *reopened = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    if (reopened == nullptr)
        return report + ", reopen refused";
    report += ", reopened walks " + std::to_string(Walk(reopened, true).size());
    TLIBCBdbClose(reopened);
    return report;
}

// A damaged copy of a table file: what is changed, and the damage the open names.
struct Damage {
    const char *what;
    std::function<void(TableBytes &)> change;
    std::string named;
};

// A table of 200 records on three leaves below a branch, one value on an overflow run, written
// again once so that the free list holds the pages of the first version; and the opens of damaged
// copies of it. Every open refuses the copy, for reading and for writing, with a log line that
// says what is damaged, and leaves the file as it was. In a child: without the check some of these
// end the process.
class BdbDamageTest : public BdbTest {
  protected:
    void SetUp() override {
        for (int id = 0; id < 200; ++id)
            records.emplace_back(KeyText(id),
                                 id == 100 ? std::string(6000, 'o') : kLongValue.substr(0, 20));
        ASSERT_NO_FATAL_FAILURE(CreateTable(records));
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_WRITE, 0);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(Set(db, KeyText(5), "changed"), 0);
        ASSERT_EQ(TLIBCBdbClose(db), 0);
        records[5].second = "changed";
        sound = TableBytes(test::ReadFile(path));
        main = sound.MainAt();
        root = sound.Root(main);
        ASSERT_EQ(sound.Get<std::uint16_t>(sound.DepthAt(main)), 2);
        ASSERT_EQ(sound.Nodes(root), 3u);
        first = sound.Child(root, 0);
        second = sound.Child(root, 1);
        bigNode = sound.NodeOf(second, KeyText(100));
        overflow = sound.Get<std::uint64_t>(sound.DataAt(second, bigNode));
        freeRoot = sound.Root(sound.FreeListAt());
        ASSERT_NE(freeRoot, ~std::uint64_t{0});
        last = std::to_string(sound.LastPage());
    }

    static std::string Page(std::uint64_t number) {
        return "page " + std::to_string(number) + ": ";
    }

    void ExpectRefused(const std::vector<Damage> &cases) {
        for (const Damage &c : cases) {
            SCOPED_TRACE(c.what);
            TableBytes damaged = sound;
            c.change(damaged);
            test::WriteFile(path, damaged.bytes);
            const std::string report = InChild([&] {
                std::string result;
                for (const int flags : {TARNBDB_OPEN_READ, TARNBDB_OPEN_WRITE}) {
                    log.clear();
                    TLIBCErrSetEx(TLIBC_ERR_NONE, "", 0);
                    TARNBDB *opened = TLIBCBdbOpen(path.c_str(), flags, 0);
                    char code[32];
                    std::snprintf(code, sizeof code, "0x%04X", TLIBCErrGet());
                    result += opened == nullptr ? std::string("refused ") + code : "opened";
                    for (const std::string &message : log.messages())
                        result += "; " + message;
                    if (opened != nullptr)
                        result += ", " + ReadAndWrite(opened, path, records);
                    result += "\n";
                }
                return result;
            });
            const std::string refused =
                "refused 0x2001; table file damaged [" + path + "]: " + c.named + "\n";
            EXPECT_EQ(report, refused + refused);
            EXPECT_EQ(test::ReadFile(path), damaged.bytes);
        }
    }

    Records records;
    TableBytes sound{""};
    std::size_t main = 0;
    std::uint64_t root = 0;
    std::uint64_t first = 0;   // the first leaf
    std::uint64_t second = 0;  // the second leaf, which holds the overflow value
    std::size_t bigNode = 0;
    std::uint64_t overflow = 0;
    std::uint64_t freeRoot = 0;
    std::string last;  // the last page
};

// Each of these made LMDB end the process or read wrong records: what the open took for a table
// did so (ReadAndWrite), as noted for each.
TEST_F(BdbDamageTest, DamageThatLmdbMeetsIsRefusedWithWhatIsDamaged) {
    const std::uint64_t upper = sound.Get<std::uint16_t>(sound.UpperAt(first));
    ExpectRefused({
        // Every walk and get failed.
        {"main root outside the map",
         [&](TableBytes &t) { t.Set<std::uint64_t>(t.RootAt(main), std::uint64_t{1} << 40); },
         "the main database: root page 1099511627776, outside pages 2 to " + last},
        // Every walk and get failed.
        {"leaf marked a branch", [&](TableBytes &t) { t.Set<std::uint16_t>(t.FlagsAt(first), 1); },
         Page(first) + "flags 0x0001, a leaf page of the main database expected at level 2 of 2"},
        // SIGSEGV.
        {"lower bound past the upper one",
         [&](TableBytes &t) { t.Set<std::uint16_t>(t.LowerAt(first), 4000); },
         Page(first) + "lower bound 4000, upper bound " + std::to_string(upper)},
        // Every walk and get failed.
        {"node offset past the page end",
         [&](TableBytes &t) { t.Set<std::uint16_t>(t.NodeOffsetAt(first, 0), 4094); },
         Page(first) + "node 0 at offset 4094, outside " + std::to_string(upper) + " to 4088"},
        // The walks ended after one record.
        {"key longer than the page",
         [&](TableBytes &t) { t.Set<std::uint16_t>(t.Node(first, 1) + 6, 0xFFFF); },
         Page(first) + "node 1 has a key of 65535 bytes"},
        // Found by fuzzing: a copy of 4 GiB out of a file of a few pages. The walks ended after
        // one record.
        {"value of 4 GiB in a leaf",
         [&](TableBytes &t) { t.Set<std::uint32_t>(t.Node(first, 1), 0xFFFFFFFF); },
         Page(first) + "node 1 has 4294967295 bytes of data, room for " +
             std::to_string(4096 - sound.Node(first, 1) % 4096 - 8 - 16)},
        // SIGSEGV.
        {"node of duplicate keys in a table without them",
         [&](TableBytes &t) { t.Set<std::uint16_t>(t.Node(first, 1) + 4, 0x04); },
         Page(first) + "node 1 has flags 0x0004"},
        // Found by fuzzing: gets missed 10 of the 200 records.
        {"separator after the keys of its page",
         [&](TableBytes &t) { t.bytes[t.Node(root, 1) + 8 + 13] = '9'; },
         Page(second) + "node 0 has a key not after the one before"},
        // An assertion of LMDB ended the process.
        {"child that is its own parent", [&](TableBytes &t) { t.SetChild(root, 1, root); },
         Page(root) + "reached twice"},
        // Gets missed 88 of the 200 records.
        {"two children on one page", [&](TableBytes &t) { t.SetChild(root, 1, first); },
         Page(first) + "reached twice"},
        // The walks ended halfway.
        {"overflow run outside the map",
         [&](TableBytes &t) {
             t.Set<std::uint64_t>(t.DataAt(second, bigNode), std::uint64_t{1} << 40);
         },
         Page(second) + "refers to page 1099511627776, outside pages 2 to " + last},
    });
}

// LMDB refused these without saying why, or read the table as sound: a writer would free or
// reuse the wrong pages (a page's own number, an overflow run's length and the free list say
// which pages a write frees and takes), and a tree's depth is what a cursor trusts.
TEST_F(BdbDamageTest, DamageThatLmdbPassesIsRefusedToo) {
    ExpectRefused({
        {"cut to its first page", [](TableBytes &t) { t.bytes.resize(4096); },
         "4096 bytes, fewer than the two meta pages of 4096"},
        {"meta page of another page size",
         [](TableBytes &t) { t.Set<std::uint32_t>(16 + 24, 1024); }, "meta page 0: page size 1024"},
        {"leaf holding another page's number",
         [&](TableBytes &t) { t.Set<std::uint64_t>(t.Page(first), second); },
         Page(first) + "holds page number " + std::to_string(second)},
        {"overflow run past the last page",
         [&](TableBytes &t) { t.Set<std::uint32_t>(t.Page(overflow) + 12, 100000); },
         Page(overflow) + "an overflow run of 100000 pages for 6000 bytes, " +
             std::to_string(sound.LastPage() + 1 - overflow) + " pages left in the file"},
        {"tree deeper than its pages",
         [&](TableBytes &t) { t.Set<std::uint16_t>(t.DepthAt(main), 3); },
         Page(first) + "flags 0x0002, a branch page of the main database expected at level 2 of 3"},
        {"free list holding a page in use",
         [&](TableBytes &t) { t.Set<std::uint64_t>(t.DataAt(freeRoot, 0) + 8, first); },
         Page(first) + "in use and listed free"},
        {"record count of the main database",
         [&](TableBytes &t) { t.Set<std::uint64_t>(t.EntriesAt(main), 201); },
         "the main database: 200 records on 1 branch, 3 leaf and 2 overflow pages, its record "
         "says 201 on 1, 3 and 2"},
    });
}

// A table this process knows as sound is read again without a check while its inode, size and
// times stay the same; on a kernel whose file times move only with its clock tick, a file
// rewritten in place within the tick keeps them (the table fuzz target rewrites its file some
// thousand times a second). Writing a damaged file ended the process (here a free page listed
// twice: LMDB hands it out twice, and its mdb_page_dirty assertion fails), so an open for writing
// checks the file whatever this process knew of it.
TEST_F(BdbDamageTest, AKnownTableIsCheckedAgainBeforeItIsWritten) {
    TableBytes damaged = sound;
    const std::size_t freePages = damaged.DataAt(freeRoot, 0);
    const auto count = damaged.Get<std::uint64_t>(freePages);
    ASSERT_GE(count, 2u);
    const auto smallest = damaged.Get<std::uint64_t>(freePages + 8 * count);
    damaged.Set<std::uint64_t>(freePages + 8 * (count - 1), smallest);
    test::WriteFile(path, damaged.bytes);
    // As this process would see the file had it written and closed it just before.
    platform::RememberSoundTable(path.c_str());
    const std::string report = InChild([&] {
        log.clear();
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_WRITE, 0);
        if (db == nullptr) {
            std::string refused = "refused";
            for (const std::string &message : log.messages())
                refused += "; " + message;
            return refused;
        }
        // Free pages are reused from the second transaction on.
        std::string written = "written";
        for (int round = 0; round < 4 && db != nullptr; ++round) {
            for (int id = 0; id < 300; ++id)
                Set(db, KeyText(id * 7 % 1000), kLongValue.substr(0, 20 + round * 40));
            written += ", close " + std::to_string(TLIBCBdbClose(db));
            db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_WRITE, 0);
        }
        if (db != nullptr)
            TLIBCBdbClose(db);
        return written;
    });
    EXPECT_EQ(report, "refused; table file damaged [" + path + "]: " + Page(freeRoot) +
                          "node 0 lists free page " + std::to_string(smallest) + " after " +
                          std::to_string(smallest));
    EXPECT_EQ(test::ReadFile(path), damaged.bytes);
}

// A file that LMDB wrote with a named database besides the main one (no table does, but the
// format allows it): its named database's tree is checked as well. Sound, it opens and its main
// database lists the name; with the named database's root outside the file, it is refused.
TEST_F(BdbTest, NamedDatabaseOfAFileIsCheckedToo) {
    MDB_env *env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    ASSERT_EQ(mdb_env_set_maxdbs(env, 2), 0);
    ASSERT_EQ(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0600), 0);
    MDB_txn *txn = nullptr;
    MDB_dbi dbi = 0;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    ASSERT_EQ(mdb_dbi_open(txn, "named", MDB_CREATE, &dbi), 0);
    const std::string big(6000, 'o');
    for (int id = 0; id < 300; ++id) {
        const std::string key = KeyText(id);
        const std::string value = id == 7 ? big : "value";
        MDB_val storedKey{key.size(), const_cast<char *>(key.data())};
        MDB_val storedValue{value.size(), const_cast<char *>(value.data())};
        ASSERT_EQ(mdb_put(txn, dbi, &storedKey, &storedValue, 0), 0);
    }
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);

    EXPECT_EQ(ReadTable().size(), 1u);
    EXPECT_TRUE(log.messages().empty());

    TableBytes damaged(test::ReadFile(path));
    const std::uint64_t mainRoot = damaged.Root(damaged.MainAt());
    ASSERT_EQ(damaged.Nodes(mainRoot), 1u);
    // The named database's record, after the node's key: its root is its last field.
    damaged.Set<std::uint64_t>(damaged.DataAt(mainRoot, 0) + 40, 5000);
    test::WriteFile(path, damaged.bytes);
    EXPECT_EQ(TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0), nullptr);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"table file damaged [" + path +
                                       "]: named database 1: root page 5000, outside pages 2 to " +
                                       std::to_string(damaged.LastPage())});
}

}  // namespace
}  // namespace tarn
