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
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
    const bool errnoSet = errno != 0;
    const int later = Set(db, KeyText(ids.size()), kLongValue);
    const int closed = TLIBCBdbClose(db);
    char report[128];
    std::snprintf(report, sizeof report, "failed at %d, code 0x%04X%s, later put %d, close %d",
                  failed, code, errnoSet ? " and errno" : "", later, closed);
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
    EXPECT_EQ(report, "failed at " + std::to_string(failed) +
                          ", code 0x2001 and errno, later put -1, close -1");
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
                          ", code 0x2001 and errno, later put -1, close -1");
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
                  ", code 0x2001 and errno, later put -1, close -1; committed records intact");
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

// A damaged leaf node that claims a value of 4 GiB in a file of three pages (found by fuzzing):
// the read fails as on damage, without an allocation of that size or a read past the file.
TEST_F(BdbTest, RecordLongerThanTheFileFailsTheReadAsDamage) {
    ASSERT_NO_FATAL_FAILURE(CreateTable({{KeyText(1), "one"}, {KeyText(2), "two"}}));
    std::string bytes = test::ReadFile(path);
    const std::size_t key = bytes.find(KeyText(2));
    ASSERT_NE(key, std::string::npos);
    ASSERT_GE(key, 8u);
    // The node header before the key: the value's length in two 16-bit halves, flags, key size.
    bytes.replace(key - 8, 4, "\xFF\xFF\xFF\xFF");
    test::WriteFile(path, bytes);
    for (const bool step : {false, true}) {
        SCOPED_TRACE(step ? "step" : "get");
        const std::string report = InChild([&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // Without the check the copy would ask for 4 GiB: under a data limit of 1 GiB that
            // shows as a failed allocation instead of damage. The sanitizers' own mappings do not
            // fit such a limit.
            const rlimit data{std::size_t{1} << 30, std::size_t{1} << 30};
            if (::setrlimit(RLIMIT_DATA, &data) != 0)
                return std::string("setrlimit failed");
#endif
            TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
            if (db == nullptr)
                return std::string("open failed");
            const int failed = step ? (StepKey(db, TARNBDB_CURSOR_LAST) == "error" ? -1 : 0)
                                    : (Get(db, KeyText(2)).error != TLIBC_ERR_NONE ? -1 : 0);
            const int code = TLIBCErrGet();
            const GetResult later = Get(db, KeyText(1));
            const int closed = TLIBCBdbClose(db);
            char text[96];
            std::snprintf(text, sizeof text, "read %d code 0x%04X, later get 0x%04X, close %d",
                          failed, code, later.error, closed);
            return std::string(text);
        });
        EXPECT_EQ(report, "read -1 code 0x2001, later get 0x2001, close -1");
    }
}

}  // namespace
}  // namespace tarn
