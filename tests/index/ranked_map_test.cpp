/*
 * Checks a map that keeps the files with the 200 largest and the 200 smallest values in memory and
 * writes them to a table on disk. Insert touches just the heaps; FlushDB writes their ids under
 * the value's key and empties them, and Close flushes once more before it closes the table. Get,
 * GetNext and Put work on the table instead, while GetAllFileIdx reports what the heaps hold. Most
 * tests insert, close the map, and then read the file back independently through StoredRecords, so
 * the close has to come first.
 */
#include <tarnreport/ranked_map.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tarn/bdb.h>

#include "scan/key_text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using tarn::scan::KeyText;
using tarn::test::TarnTest;

using Records = std::map<std::string, std::string>;  // key text -> stored text

// "a,b,c" of the ids in order.
std::string Joined(const std::vector<uint32_t> &ids) {
    std::string text;
    for (uint32_t id : ids)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {  // inclusive, either direction
    std::vector<uint32_t> ids;
    // The end test sits inside the loop, after the push: counting down to 0 with a condition in
    // the header would wrap the unsigned id around.
    for (uint32_t id = first;; first <= last ? ++id : --id) {
        ids.push_back(id);
        if (id == last)
            break;
    }
    return ids;
}

// Counts this process's open descriptors on Linux. The one used for listing the folder is included
// in each call, so two results can be compared but are one too high.
int OpenDescriptorCount() {
    int count = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

class RankedMapTest : public TarnTest {
  protected:
    // Opening a map creates its table file but not the folder around it, so the folder must be
    // there first.
    RankedMapTest() : directory(root.path() + "/run") { fs::create_directory(directory); }

    // Every record of a map table, read through the platform.
    Records StoredRecords(MapType type) const {
        Records records;
        TARNBDB *db =
            TLIBCBdbOpen((directory + "/" + MapDBName[type]).c_str(), TARNBDB_OPEN_READ, 0);
        EXPECT_NE(db, nullptr);
        // A function that returns a value can't use a fatal assertion, so it leaves by hand before
        // the null handle is used.
        if (db == nullptr)
            return records;
        EXPECT_EQ(TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_FIRST), 0);
        void *key = nullptr;
        void *value = nullptr;
        int keyLength = 0;
        int valueLength = 0;
        // Key and value are allocated for the caller, who frees both after copying them as
        // zero-terminated texts.
        while (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) == 0) {
            records[static_cast<const char *>(key)] = static_cast<const char *>(value);
            std::free(key);
            std::free(value);
            EXPECT_EQ(TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_NEXT), 0);
        }
        // The loop ends on any failure; this code shows that it stopped at the end of the table
        // and that no records were lost to a read error.
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB_END);
        EXPECT_EQ(TLIBCBdbClose(db), 0);
        return records;
    }

    // Inserts value[id] for every id, in a shuffled order.
    static void InsertShuffled(Map<unsigned long> &map, const std::vector<unsigned long> &values) {
        std::vector<uint32_t> ids(values.size());
        std::iota(ids.begin(), ids.end(), 0u);
        // A fixed seed repeats the same order in each run. The expected records don't depend on
        // it, which is the point: what is kept and how it is stored must not follow from the order
        // of insertion.
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
        for (uint32_t id : ids)
            map.Insert(id, values[id]);
    }

    const std::string directory;
};

// Seven files fit into both heaps at once, yet each id is stored once. Equal values share a
// record: 5 was given to ids 0, 2 and 5, so its text is 0,2,5.
TEST_F(RankedMapTest, FewFilesAreAllWrittenEachIdOnce) {
    Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_SIZE);
    InsertShuffled(map, {5, 3, 5, 4096, 3, 5, 0});
    ASSERT_TRUE(map.Close());
    EXPECT_EQ(
        StoredRecords(MAP_TYPE_SIZE),
        (Records{
            {KeyText(0), "6"}, {KeyText(3), "1,4"}, {KeyText(5), "0,2,5"}, {KeyText(4096), "3"}}));
    EXPECT_TRUE(log.messages().empty());
}

// The largest 200 are ids 50 to 249 and the smallest 200 are ids 0 to 199. They share 150 ids, and
// 200 + 200 - 150 gives all 250.
TEST_F(RankedMapTest, OverlappingHeapsKeepAllOf250DistinctSizes) {
    std::vector<unsigned long> sizes(250);
    std::iota(sizes.begin(), sizes.end(), 1000ul);
    Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_SIZE);
    InsertShuffled(map, sizes);
    std::set<uint32_t> ids;
    map.GetAllFileIdx(ids);
    EXPECT_EQ(ids.size(), 250u);
    ASSERT_TRUE(map.Close());
    Records expected;
    for (uint32_t id = 0; id < 250; ++id)
        expected[KeyText(1000 + id)] = std::to_string(id);
    EXPECT_EQ(StoredRecords(MAP_TYPE_SIZE), expected);
}

TEST_F(RankedMapTest, KeepsOnlyTheExtremesOfManyValues) {
    std::vector<unsigned long> mtimes(1000);
    std::iota(mtimes.begin(), mtimes.end(), 1500000000ul);
    Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_MTIME);
    InsertShuffled(map, mtimes);
    std::set<uint32_t> ids;
    map.GetAllFileIdx(ids);
    std::set<uint32_t> expectedIds;
    // Values grow with the ids, so the smallest 200 are ids 0 to 199 and the largest 200 are ids
    // 800 to 999; the 600 between them are dropped.
    for (uint32_t id : Range(0, 199))
        expectedIds.insert(id);
    for (uint32_t id : Range(800, 999))
        expectedIds.insert(id);
    EXPECT_EQ(ids, expectedIds);
    ASSERT_TRUE(map.Close());
    Records expected;
    for (uint32_t id : expectedIds)
        expected[KeyText(1500000000ul + id)] = std::to_string(id);
    EXPECT_EQ(StoredRecords(MAP_TYPE_MTIME), expected);
}

// With equal values the id decides the rank. All 400 kept ids land in one record: the largest
// heap's 800 to 999 going up, then the smallest heap's 199 to 0 going down.
TEST_F(RankedMapTest, TiesKeepTheHighIdsAsLargestAndTheLowIdsAsSmallest) {
    Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_SIZE);
    InsertShuffled(map, std::vector<unsigned long>(1000, 4096));
    ASSERT_TRUE(map.Close());
    std::vector<uint32_t> ids = Range(800, 999);
    const std::vector<uint32_t> lowest = Range(199, 0);
    ids.insert(ids.end(), lowest.begin(), lowest.end());
    EXPECT_EQ(StoredRecords(MAP_TYPE_SIZE), (Records{{KeyText(4096), Joined(ids)}}));
}

TEST_F(RankedMapTest, TheFullUnsignedRangeIsRankedAndStored) {
    // A modification time before the epoch arrives as a huge unsigned value.
    const unsigned long beforeEpoch = static_cast<unsigned long>(int64_t{-1});
    Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_MTIME);
    InsertShuffled(map, {beforeEpoch, 0, 999999999999999ul, 1000000000000000ul});
    ASSERT_TRUE(map.Close());
    // The keys are spelled out here rather than made with KeyText, which pins the format: zeros
    // fill up to 15 digits, and longer numbers are written in full rather than cut.
    EXPECT_EQ(StoredRecords(MAP_TYPE_MTIME), (Records{{"000000000000000", "1"},
                                                      {"999999999999999", "2"},
                                                      {"1000000000000000", "3"},
                                                      {"18446744073709551615", "0"}}));
}

// The flush empties the heaps, so a repeated flush has nothing to write and GetAllFileIdx returns
// nothing although the table holds both records.
TEST_F(RankedMapTest, ASecondFlushWritesNothingAndLaterFilesStartAfresh) {
    Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_ATIME);
    map.Insert(1, 50);
    map.Insert(2, 60);
    ASSERT_TRUE(map.FlushDB());
    ASSERT_TRUE(map.FlushDB());
    std::set<uint32_t> ids;
    map.GetAllFileIdx(ids);
    EXPECT_TRUE(ids.empty());
    // Written after the first flush: the new id goes in front of the stored one.
    map.Insert(3, 50);
    ASSERT_TRUE(map.Close());
    EXPECT_EQ(StoredRecords(MAP_TYPE_ATIME), (Records{{KeyText(50), "3,1"}, {KeyText(60), "2"}}));
}

// While the heaps were full, size 1500 was neither among 1000 to 1199 nor among 1800 to 1999 and
// was dropped. Emptied heaps have no such limits any more.
TEST_F(RankedMapTest, AfterAFlushOfFullHeapsAMiddleValueRanksAgain) {
    std::vector<unsigned long> sizes(1000);
    std::iota(sizes.begin(), sizes.end(), 1000ul);
    Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_SIZE);
    InsertShuffled(map, sizes);
    ASSERT_TRUE(map.FlushDB());
    // Between the two extremes of the flushed heaps, yet the first of the new ones.
    map.Insert(2000, 1500);
    std::set<uint32_t> ids;
    map.GetAllFileIdx(ids);
    EXPECT_EQ(ids, std::set<uint32_t>{2000});
    ASSERT_TRUE(map.Close());
    const Records stored = StoredRecords(MAP_TYPE_SIZE);
    // The 400 records of the first flush plus the new one. Size 1500 was not stored before, so its
    // record holds id 2000 alone.
    EXPECT_EQ(stored.size(), 401u);
    EXPECT_EQ(stored.at(KeyText(1500)), "2000");
}

// Ids are merged into the set: the caller's 100 stays, and a second call changes nothing. The
// later close still writes both files, so reading did not use up the heaps.
TEST_F(RankedMapTest, RetainedIdsAreAddedToTheCallersSetWithoutTouchingTheHeaps) {
    Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_SIZE);
    map.Insert(4, 10);
    map.Insert(9, 20);
    std::set<uint32_t> ids = {100};
    map.GetAllFileIdx(ids);
    map.GetAllFileIdx(ids);
    EXPECT_EQ(ids, (std::set<uint32_t>{4, 9, 100}));
    ASSERT_TRUE(map.Close());
    EXPECT_EQ(StoredRecords(MAP_TYPE_SIZE), (Records{{KeyText(10), "4"}, {KeyText(20), "9"}}));
}

TEST_F(RankedMapTest, TheTableOfAFinishedScanReadsBack) {
    {
        Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_SIZE);
        InsertShuffled(map, {7, 300, 7, 42});
        ASSERT_TRUE(map.Close());
    }
    // The first map has left its scope by now, so the table is read back from disk and this map's
    // own heaps are empty.
    Map<unsigned long> map(directory, TARNBDB_OPEN_WRITE, MAP_TYPE_SIZE);
    IdList ids;
    ASSERT_TRUE(map.Get(7, ids));
    EXPECT_EQ(ids, (IdList{0, 2}));
    map.SetCursor(DB_OPT_DESCENDING);
    std::vector<unsigned long> keys;
    unsigned long key = 0;
    bool done = false;
    // GetNext returns false at the end as well as on failure; done tells the two apart and is
    // checked after the loop.
    while (map.GetNext(key, ids, done))
        keys.push_back(key);
    EXPECT_TRUE(done);
    EXPECT_EQ(keys, (std::vector<unsigned long>{300, 42, 7}));
    // Put adds to a stored list instead of replacing it, with the new id in front: 42 belonged to
    // id 3, so the list becomes 8, 3.
    ASSERT_TRUE(map.Put(42, IdList{8}));
    ASSERT_TRUE(map.Get(42, ids));
    EXPECT_EQ(ids, (IdList{8, 3}));
    ASSERT_TRUE(map.Close());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(RankedMapTest, EachTypeHasItsOwnTable) {
    EXPECT_STREQ(MapDBName[MAP_TYPE_SIZE], "size.db");
    EXPECT_STREQ(MapDBName[MAP_TYPE_MTIME], "mtime.db");
    EXPECT_STREQ(MapDBName[MAP_TYPE_ATIME], "atime.db");
    for (MapType type : {MAP_TYPE_SIZE, MAP_TYPE_MTIME, MAP_TYPE_ATIME}) {
        Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, type);
        // Id and value both depend on the type, so a record that went into the wrong table would
        // be noticed.
        map.Insert(type, 1000 + type);
        ASSERT_TRUE(map.Close());
    }
    for (MapType type : {MAP_TYPE_SIZE, MAP_TYPE_MTIME, MAP_TYPE_ATIME}) {
        EXPECT_EQ(StoredRecords(type), (Records{{KeyText(1000 + type), std::to_string(type)}}));
    }
}

// The constructor reports failure by throwing, so there is no map object without an open table.
// The log names the full path of the file.
TEST_F(RankedMapTest, ATableThatCannotBeOpenedThrows) {
    const std::string missing = root.path() + "/missing";
    EXPECT_THROW(Map<unsigned long>(missing, TARNBDB_OPEN_CREATE, MAP_TYPE_MTIME), ERR_OPENDB);
    // Read-only needs an existing file.
    EXPECT_THROW(Map<unsigned long>(directory, TARNBDB_OPEN_READ, MAP_TYPE_SIZE), ERR_OPENDB);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"open DB failed [" + missing + "/mtime.db].",
                                        "open DB failed [" + directory + "/size.db]."}));
}

TEST_F(RankedMapTest, ARefusedWriteFailsTheFlushAndTheCloseAndKeepsTheEntry) {
    {
        // Creates an empty table, because the read-only open below needs an existing file.
        Map<unsigned long> map(directory, TARNBDB_OPEN_CREATE, MAP_TYPE_SIZE);
        ASSERT_TRUE(map.Close());
    }
    // A table opened read-only refuses every put.
    const int descriptors = OpenDescriptorCount();
    Map<unsigned long> map(directory, TARNBDB_OPEN_READ, MAP_TYPE_SIZE);
    // Inserting succeeds even on a read-only table, since it reaches no further than the heaps;
    // the refusal comes with the flush.
    map.Insert(1, 5);
    EXPECT_FALSE(map.FlushDB());
    const std::string refused = "set DB failed [" + KeyText(5) + ", 1].";
    EXPECT_EQ(log.messages(), (std::vector<std::string>{refused, "write data failed"}));
    log.clear();
    // The entry was kept, so the close tries it again.
    EXPECT_FALSE(map.Close());
    // The same two messages as from the first flush show that the entry was tried again; the third
    // comes from the close itself.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{refused, "write data failed", "write db failed"}));
    // The table was closed all the same: its file is no longer open, and the map's table
    // operations find no handle.
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    log.clear();
    IdList ids;
    EXPECT_FALSE(map.Get(5, ids));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"sanity check failed (invalid parameter)"}));
}

}  // namespace
