/*
 * Checks DBHandler, the typed layer over a TARNBDB key-value table, by driving it through put,
 * get, find, cursor walks and close. Results are judged from three sides: the returned values, the
 * raw text read or planted with RawGet and RawSet behind the handler's back, and the exact list of
 * logged messages. Each test starts on a newly opened table from the fixture, which closes the
 * handle afterwards unless the test has passed it on. Walks report through two values, the return
 * of the step and a done flag, and many checks turn on telling a normal end from a failure.
 */
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tarnreport/tables.h>

#include "raw_table.h"
#include "record_equality.h"
#include "support/test_env.h"

namespace {

using tarn::test::RawGet;
using tarn::test::RawSet;
using tarn::test::TarnTest;

// Logged once for each record operation refused for want of a handle, so tests count its repeats.
// Messages are compared whole, so the wording must match the handler's exactly.
constexpr const char *kInvalid = "sanity check failed (invalid parameter)";

// Ties folder and size to one number, so a record returned under the wrong key compares unequal:
// folder 3 gives size 30. The ull suffix makes the product 64 bits wide, so a large folder id does
// not wrap.
File FileInFolder(uint32_t folderId, const char *name) {
    File file;
    file.folderId = folderId;
    file.name = name;
    file.size = folderId * 10ull;
    return file;
}

// Owns one open table per test. A handler built on db merely borrows the handle, and several may
// share it; a test that calls close() on a handler must give it the handle through TakeHandle, or
// TearDown would close it a second time.
class DBHandlerTest : public TarnTest {
  protected:
    void SetUp() override {
        db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
        ASSERT_NE(db, nullptr);
    }
    // The handle is null after TakeHandle, and also when the open in SetUp failed, since TearDown
    // runs even then.
    void TearDown() override {
        if (db != nullptr)
            TLIBCBdbClose(db);
    }
    // Hands the handle to a handler that will close it.
    TARNBDB *TakeHandle() { return std::exchange(db, nullptr); }

    std::string path = root.make("run/table.db");
    TARNBDB *db = nullptr;
};

// Walks the whole table; the walk must end normally.
template <typename K, typename V>
std::vector<K> WalkKeys(DBHandler<K, V> &table, DBOptType option) {
    // Keys gathered before a failure are still returned. A false getNext ends the loop both at the
    // end of the table and on an error, so done, which a failure leaves false, is what separates
    // the two.
    std::vector<K> keys;
    table.setCursor(option);
    K key{};
    V value;
    bool done = false;
    while (table.getNext(key, value, done))
        keys.push_back(key);
    EXPECT_TRUE(done) << "the walk ended by a failure";
    return keys;
}

// Pins the stored format, which existing tables depend on. Keys are decimal, padded with zeros to
// 15 digits, and values end in a NUL that is part of the stored bytes. The expected strings give
// their length because a plain literal would be cut at that NUL: 22 characters of JSON plus the
// NUL make 23.
TEST_F(DBHandlerTest, StoresKeyTextAndValueTextWithTheirNul) {
    DBHandler<unsigned int, File> files(db);
    ASSERT_TRUE(files.put(0, FileInFolder(12, "a")));
    ASSERT_TRUE(files.put(4294967295u, FileInFolder(1, "b")));
    EXPECT_EQ(RawGet(db, "000000000000000"), std::string("{\"a\":[12,0,0,0,120.0]}\0", 23));
    // The same number padded to 12 digits must not be found, which rules out a narrower key.
    EXPECT_EQ(RawGet(db, "004294967295"), "<missing>");
    EXPECT_EQ(RawGet(db, "000004294967295"), std::string("{\"b\":[1,0,0,0,10.0]}\0", 21));

    DBHandler<unsigned long, IdList> ids(db);
    // The padding is a minimum, not a limit: this 16-digit key is stored whole.
    ASSERT_TRUE(ids.put(1000000000000000ul, {7}));
    EXPECT_EQ(RawGet(db, "1000000000000000"), std::string("7\0", 2));
    EXPECT_TRUE(log.messages().empty());
}

// Zero padding is what makes text order agree with number order. Without it "10" would sort before
// "2"; the stored 2, 10, 1 must come out as 1, 2, 10.
TEST_F(DBHandlerTest, WalksInKeyOrderBothWays) {
    const struct {
        const char *what;
        std::vector<unsigned int> stored;
        DBOptType option;
        std::vector<unsigned int> walked;
    } cases[] = {
        {"ascending", {2, 10, 1}, DB_OPT_ASCENDING, {1, 2, 10}},
        {"descending", {2, 10, 1}, DB_OPT_DESCENDING, {10, 2, 1}},
        {"any other option descends", {2, 10, 1}, static_cast<DBOptType>(7), {10, 2, 1}},
        {"single record", {0}, DB_OPT_ASCENDING, {0}},
        {"empty table", {}, DB_OPT_ASCENDING, {}},
        {"empty table backwards", {}, DB_OPT_DESCENDING, {}},
    };
    for (const auto &c : cases) {
        const std::string casePath = root.make(std::string("walk/") + c.what + ".db");
        // Each case gets its own table so that no records carry over, and the handler closes it
        // below because the fixture knows nothing of this handle.
        DBHandler<unsigned int, File> files(TLIBCBdbOpen(casePath.c_str(), TARNBDB_OPEN_CREATE, 0));
        for (const unsigned int key : c.stored)
            ASSERT_TRUE(files.put(key, FileInFolder(key, "f")));
        EXPECT_EQ(WalkKeys(files, c.option), c.walked) << c.what;
        ASSERT_TRUE(files.close());
    }
    EXPECT_TRUE(log.messages().empty());
}

// Keys go in as 5, 3, 4 so that insertion order cannot pass for key order. Setting the cursor
// again in mid-walk drops the old position: after 3 and 4 the next step gives 5, the first from
// the far end.
TEST_F(DBHandlerTest, WalkHandsOutEachRecordDecodedAndANewCursorStartsAgain) {
    DBHandler<unsigned int, File> files(TakeHandle());
    for (const unsigned int key : {5u, 3u, 4u})
        ASSERT_TRUE(files.put(key, FileInFolder(key, "f")));
    files.setCursor(DB_OPT_ASCENDING);
    unsigned int key = 0;
    File file;
    bool done = false;
    ASSERT_TRUE(files.getNext(key, file, done));
    EXPECT_EQ(key, 3u);
    EXPECT_TRUE(file == FileInFolder(3, "f"));
    ASSERT_TRUE(files.getNext(key, file, done));
    EXPECT_EQ(key, 4u);
    // A walk begun again from the other end.
    files.setCursor(DB_OPT_DESCENDING);
    ASSERT_TRUE(files.getNext(key, file, done));
    EXPECT_EQ(key, 5u);
    EXPECT_TRUE(file == FileInFolder(5, "f"));
    EXPECT_FALSE(done);
    ASSERT_TRUE(files.close());
}

// The same object takes the larger record first and the smaller one second. Any subfolder or owner
// sum left over from the first read would make it differ from small.
TEST_F(DBHandlerTest, ReadRecordsKeepNothingOfAnEarlierRead) {
    DBHandler<unsigned int, Folder> folders(db);
    Folder big;
    big.name = "big";
    big.subFolders = {1, 2, 3};
    big.ownerSums[1000] = {1, 1, 0, 0};
    Folder small;
    small.name = "small";
    small.subFolders = {9};
    ASSERT_TRUE(folders.put(1, big));
    ASSERT_TRUE(folders.put(2, small));
    Folder read;
    ASSERT_TRUE(folders.get(1, read));
    ASSERT_TRUE(folders.get(2, read));
    EXPECT_TRUE(read == small);

    // Shares the table with the folders, so its keys must avoid 1 and 2: an IdList put merges with
    // what the key already holds.
    DBHandler<unsigned long, IdList> ids(db);
    ASSERT_TRUE(ids.put(10, {1, 2, 3}));
    ASSERT_TRUE(ids.put(11, {4}));
    IdList list;
    ASSERT_TRUE(ids.get(10, list));
    ASSERT_TRUE(ids.get(11, list));
    EXPECT_EQ(list, IdList{4});
}

// A put on an IdList is a merge, not a replacement: the new text goes before the old, so {3} and
// then {9, 4} gives 9,4,3.
TEST_F(DBHandlerTest, IdListPutsAddNewIdsInFrontOfTheStoredOnes) {
    DBHandler<unsigned long, IdList> ids(db);
    ASSERT_TRUE(ids.put(2348544, {3}));
    ASSERT_TRUE(ids.put(2348544, {9, 4}));
    EXPECT_EQ(RawGet(db, "000000002348544"), std::string("9,4,3\0", 6));
    // Putting an empty list still writes the separator and leaves a leading comma. The read
    // further down shows that this empty piece does not turn into an id.
    ASSERT_TRUE(ids.put(2348544, {}));
    EXPECT_EQ(RawGet(db, "000000002348544"), std::string(",9,4,3\0", 7));
    ASSERT_TRUE(ids.put(2348544, {4}));
    IdList list;
    ASSERT_TRUE(ids.get(2348544, list));
    EXPECT_EQ(list, (IdList{4, 9, 4, 3})) << "ids are not made unique";
    ASSERT_TRUE(ids.put(7, {}));
    ASSERT_TRUE(ids.get(7, list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.messages().empty());
}

// Absence is a logged failure for get, unlike for find. The message quotes the padded key text,
// not the bare number.
TEST_F(DBHandlerTest, MissingKeyIsAFailedGet) {
    DBHandler<unsigned int, File> files(db);
    File file;
    EXPECT_FALSE(files.get(7, file));
    DBHandler<unsigned long, IdList> ids(db);
    IdList list;
    EXPECT_FALSE(ids.get(1000000000000000ul, list));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"get key failed [000000000000007].",
                                                        "get key failed [1000000000000000]."}));
}

TEST_F(DBHandlerTest, NullHandleFailsEveryRecordOperation) {
    DBHandler<unsigned int, File> files(nullptr);
    File file;
    unsigned int key = 0;
    bool done = false;
    EXPECT_FALSE(files.put(1, file));
    EXPECT_FALSE(files.get(1, file));
    files.setCursor(DB_OPT_ASCENDING);
    EXPECT_FALSE(files.getNext(key, file, done));
    EXPECT_FALSE(files.dbCursorGetOpt(key, file, done, TARNBDB_CURSOR_FIRST));
    EXPECT_FALSE(done);
    EXPECT_TRUE(files.close());
    EXPECT_EQ(files.getRawDB(), nullptr);
    // Four messages come from put, get, getNext and dbCursorGetOpt. setCursor and close log
    // nothing on a null handle, and close even succeeds.
    EXPECT_EQ(log.messages(), std::vector<std::string>(4, kInvalid));
}

TEST_F(DBHandlerTest, ReadOnlyTableRefusesThePut) {
    // The writable handle has to go before the same path is opened for reading; SetUp has already
    // created the table there.
    ASSERT_EQ(TLIBCBdbClose(TakeHandle()), 0);
    DBHandler<unsigned int, File> files(TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0));
    ASSERT_NE(files.getRawDB(), nullptr);
    EXPECT_FALSE(files.put(1, FileInFolder(2, "a")));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"set DB failed [000000000000001, {\"a\":[2,0,0,0,20.0]}]."});
    EXPECT_TRUE(files.close());
}

// find tells a missing key from a stored one without a failure; a damaged text still fails.
TEST_F(DBHandlerTest, FindOfAMissingKeyIsNoFailure) {
    DBHandler<unsigned int, File> files(db);
    ASSERT_TRUE(files.put(3, FileInFolder(3, "f")));
    RawSet(db, "000000000000005", "garbage");
    // Filled beforehand to show that find resets the record when the key is missing, rather than
    // leaving the caller's old contents.
    File file = FileInFolder(9, "before");
    bool found = true;
    EXPECT_TRUE(files.find(4, file, found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(file == File());
    EXPECT_TRUE(files.find(3, file, found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(file == FileInFolder(3, "f"));
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(files.find(5, file, found));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"unrecognized data format [garbage]",
                                                        "decode data failed [garbage]"}));
}

// Both ways of reading reject the damaged value, but get names the text in its second message
// while the walk does not. A failed decode leaves done false, so callers do not take it for the
// end of the table.
TEST_F(DBHandlerTest, StoredTextThatDoesNotDecodeFailsGetAndWalk) {
    RawSet(db, "000000000000005", "garbage");
    DBHandler<unsigned int, File> files(db);
    File file;
    EXPECT_FALSE(files.get(5, file));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"unrecognized data format [garbage]",
                                                        "decode data failed [garbage]"}));
    log.clear();
    unsigned int key = 0;
    bool done = false;
    files.setCursor(DB_OPT_ASCENDING);
    EXPECT_FALSE(files.getNext(key, file, done));
    EXPECT_FALSE(done);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"unrecognized data format [garbage]",
                                                        "decode data failed"}));
}

// A walk of some keys decodes those alone: a record it passes may be damaged, one it hands
// out may not, and a key text of the wrong width still fails it.
TEST_F(DBHandlerTest, WalkOfSomeKeysDecodesThoseAlone) {
    DBHandler<unsigned int, File> files(db);
    for (const unsigned int key : {9u, 2u, 7u, 4u})
        ASSERT_TRUE(files.put(key, FileInFolder(key, "f")));
    RawSet(db, "000000000000005", "garbage");
    // Returns the keys handed out together with done, so one comparison checks both what was
    // walked and how it ended.
    const auto walk = [&files](const std::set<unsigned int> &keys) {
        std::vector<unsigned int> walked;
        files.setCursor(DB_OPT_ASCENDING);
        unsigned int key = 0;
        File file;
        bool done = false;
        while (files.getNextOf(keys, key, file, done)) {
            EXPECT_TRUE(file == FileInFolder(key, "f")) << key;
            walked.push_back(key);
        }
        return std::make_pair(walked, done);
    };
    // Key 3 is not stored and is simply passed over, as are 4 and the damaged 5, which were not
    // asked for.
    EXPECT_EQ(walk({2, 3, 7, 9}), std::make_pair(std::vector<unsigned int>{2, 7, 9}, true));
    EXPECT_EQ(walk({}), std::make_pair(std::vector<unsigned int>{}, true));
    EXPECT_TRUE(log.messages().empty());
    // Asking for 5 forces its decoding: the walk hands out 4, fails there and does not reach 9.
    EXPECT_EQ(walk({4, 5, 9}), std::make_pair(std::vector<unsigned int>{4}, false));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"unrecognized data format [garbage]",
                                                        "decode data failed"}));
    log.clear();
    RawSet(db, "abc", R"({"a":[1,0,0,0,10.0]})");  // sorts after the last key
    // The walk does not stop after its last wanted key. Having handed out 9 it steps on to "abc",
    // and that key text fails it, so done stays false.
    EXPECT_EQ(walk({9}), std::make_pair(std::vector<unsigned int>{9}, false));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"decode data failed"});
}

// The value is valid JSON in all cases, so the key alone decides. For a 32-bit key type 4294967295
// is the largest that fits; 4294967296 must fail rather than wrap to 0.
TEST_F(DBHandlerTest, KeyThatIsNotAKeyTextOfTheTablesWidthFailsTheWalk) {
    const struct {
        const char *key;
        bool fitsThirtyTwoBits;
    } cases[] = {
        {"abc", false},
        {"-00000000000001", false},
        {"000004294967296", false},
        {"000004294967295", true},
    };
    for (const auto &c : cases) {
        const std::string casePath = root.make(std::string("keys/") + c.key + ".db");
        TARNBDB *table = TLIBCBdbOpen(casePath.c_str(), TARNBDB_OPEN_CREATE, 0);
        RawSet(table, c.key, R"({"a":[1,0,0,0,10.0]})");
        DBHandler<unsigned int, File> narrow(table);
        log.clear();
        unsigned int key = 0;
        File file;
        bool done = false;
        narrow.setCursor(DB_OPT_ASCENDING);
        EXPECT_EQ(narrow.getNext(key, file, done), c.fitsThirtyTwoBits) << c.key;
        EXPECT_EQ(log.messages(), c.fitsThirtyTwoBits
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{"decode data failed"})
            << c.key;
        ASSERT_TRUE(narrow.close());
    }
}

TEST_F(DBHandlerTest, CursorThatCannotBeSetFailsTheStep) {
    DBHandler<unsigned int, File> files(db);
    unsigned int key = 0;
    File file;
    bool done = false;
    // The handle is good here, so the failure comes from the cursor type itself, and the message
    // carries its number.
    EXPECT_FALSE(files.dbCursorGetOpt(key, file, done, static_cast<TARNBDB_CURSOR_TYPE>(9)));
    EXPECT_FALSE(done);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"set db cursor failed, (9)."});
}

TEST_F(DBHandlerTest, FailedTableFailsReadsIdMergesWalksAndClose) {
    DBHandler<unsigned long, IdList> ids(TakeHandle());
    tarn::test::FailNextCommit(ids.getRawDB());
    IdList list;
    unsigned long key = 0;
    bool done = false;
    EXPECT_FALSE(ids.get(3, list));
    // An IdList put first reads the stored ids. A missing key counts as an empty list, but a
    // failed read must stop the put, or the new ids would overwrite the old ones; hence the two
    // messages for this call.
    EXPECT_FALSE(ids.put(3, {1}));
    ids.setCursor(DB_OPT_ASCENDING);
    EXPECT_FALSE(ids.getNext(key, list, done));
    EXPECT_FALSE(done) << "a failure is not the end of the table";
    EXPECT_FALSE(ids.close());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "get key failed [000000000000003].",
                                  "get key failed [000000000000003].", "failed to serialize data",
                                  "get db cursor data failed [].", "close db failed."}));
    // The platform released the handle with the failed close; the handler forgot it, but not
    // that the table lost its last writes.
    log.clear();
    EXPECT_EQ(ids.getRawDB(), nullptr);
    EXPECT_FALSE(ids.put(3, {1}));
    // The second close fails again but logs nothing; the one message expected below belongs to the
    // put.
    EXPECT_FALSE(ids.close());
    EXPECT_EQ(log.messages(), std::vector<std::string>{kInvalid});
}

TEST_F(DBHandlerTest, ClosedHandlerForgetsItsHandle) {
    DBHandler<unsigned int, File> files(TakeHandle());
    ASSERT_TRUE(files.put(1, FileInFolder(1, "a")));
    ASSERT_TRUE(files.close());
    EXPECT_EQ(files.getRawDB(), nullptr);
    // Closing again after a clean close succeeds, in contrast to a table whose first close failed.
    EXPECT_TRUE(files.close());
    File file;
    EXPECT_FALSE(files.get(1, file));
    EXPECT_EQ(log.messages(), std::vector<std::string>{kInvalid});

    // What was put before the close is in the file.
    DBHandler<unsigned int, File> reopened(TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0));
    ASSERT_TRUE(reopened.get(1, file));
    EXPECT_TRUE(file == FileInFolder(1, "a"));
    EXPECT_TRUE(reopened.close());
}

}  // namespace
