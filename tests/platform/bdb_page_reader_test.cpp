// The gets of a read-only table, which read its pages with pread: every key of tables of every
// shape LMDB builds is found with its value (one leaf, deep trees of long keys, values on
// overflow pages, keys that begin other keys, bytes above 0x7F), keys between and beyond them
// are not. A page damaged after the open fails the get and every later call.
#include <fcntl.h>
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/bdb_table.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using platform::BdbTable;
using platform::MdbResult;
using platform::TableAccess;

using Records = std::map<std::string, std::string>;

std::string Id(int id, std::size_t bytes = 16) {
    std::string text = std::to_string(id);
    text.insert(0, bytes > text.size() ? bytes - text.size() : 0, '0');
    return text;
}

struct Shape {
    const char *name;
    Records (*records)();
    unsigned leastDepth;
};

void PrintTo(const Shape &shape, std::ostream *out) {
    *out << shape.name;
}

Records OneRecord() {
    return {{"only", "value"}};
}

Records ManyShortKeys() {
    Records records;
    for (int id = 0; id < 60000; ++id)
        records[Id(id)] = "record " + std::to_string(id) + std::string(id % 150, '.');
    return records;
}

// Keys near the longest LMDB takes leave few keys to a branch: a deep tree.
Records LongKeys() {
    Records records;
    for (int id = 0; id < 3000; ++id)
        records[Id(id, 500)] = std::to_string(id);
    return records;
}

// Values of a leaf's size and beyond lie on runs of overflow pages.
Records LargeValues() {
    Records records;
    const std::size_t sizes[] = {0, 1, 2000, 4080, 4096, 4097, 12000, 70000, 300000};
    int id = 0;
    for (const std::size_t size : sizes) {
        for (int copy = 0; copy < 40; ++copy, ++id)
            records[Id(id)] = std::string(size, static_cast<char>('a' + id % 26));
    }
    return records;
}

// Keys that begin other keys, and bytes that order as unsigned.
Records PrefixesAndHighBytes() {
    Records records;
    std::string key;
    for (int length = 1; length <= 300; ++length) {
        key.push_back(static_cast<char>(length % 3 == 0 ? '\xff' : length % 3 == 1 ? 'a' : '\0'));
        records[key] = "length " + std::to_string(length);
    }
    for (int byte = 1; byte < 256; ++byte)
        records[std::string(1, static_cast<char>(byte)) + "x"] = std::to_string(byte);
    return records;
}

class BdbPageReaderTest : public test::TarnTest, public testing::WithParamInterface<Shape> {
  protected:
    std::string path = root.make("run/table.db");

    void Write(const Records &records) {
        std::unique_ptr<BdbTable> table;
        ASSERT_EQ(BdbTable::Open(path, TableAccess::kWriteCreate, BdbTable::kInitialMapSize, table),
                  0);
        for (const auto &[key, value] : records)
            ASSERT_EQ(table->Put(key, value), 0);
        ASSERT_EQ(table->Close(), 0);
    }

    std::unique_ptr<BdbTable> OpenForReading() {
        std::unique_ptr<BdbTable> table;
        EXPECT_EQ(BdbTable::Open(path, TableAccess::kRead, 0, table), 0);
        return table;
    }

    // The tree's depth as LMDB reports it, to know the shape is what the case means.
    unsigned Depth() {
        MDB_env *env = nullptr;
        MDB_txn *txn = nullptr;
        MDB_stat stat{};
        EXPECT_EQ(mdb_env_create(&env), 0);
        EXPECT_EQ(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOLOCK, 0600), 0);
        EXPECT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), 0);
        EXPECT_EQ(mdb_stat(txn, 1, &stat), 0);
        mdb_txn_abort(txn);
        mdb_env_close(env);
        return stat.ms_depth;
    }
};

// What a get finds, as one comparable text.
std::string Found(BdbTable &table, const std::string &key) {
    std::string_view value;
    const MdbResult result = table.Get(key, value);
    if (result == MDB_NOTFOUND)
        return "not found";
    if (result != 0)
        return "failed " + std::to_string(result);
    return std::string(value);
}

TEST_P(BdbPageReaderTest, FindsEveryKeyAndNoOther) {
    const Records records = GetParam().records();
    ASSERT_NO_FATAL_FAILURE(Write(records));
    ASSERT_GE(Depth(), GetParam().leastDepth);
    const std::unique_ptr<BdbTable> table = OpenForReading();
    ASSERT_NE(table, nullptr);
    // In a random order, so that no get finds its leaf by the one before.
    std::vector<std::string> keys;
    for (const auto &record : records)
        keys.push_back(record.first);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (const std::string &key : keys)
        ASSERT_EQ(Found(*table, key), records.at(key)) << GetParam().name;
    // Absent keys: before the first, after the last, just after each key and just before it
    // (the key cut by its last byte, unless that is a key too).
    std::vector<std::string> absent = {std::string(1, '\0'), std::string(8, '\xff')};
    for (const auto &record : records) {
        absent.push_back(record.first + std::string(1, '\0'));
        if (record.first.size() > 1)
            absent.push_back(record.first.substr(0, record.first.size() - 1));
    }
    for (const std::string &key : absent) {
        if (records.count(key) == 0) {
            ASSERT_EQ(Found(*table, key), "not found") << GetParam().name;
        }
    }
    EXPECT_EQ(table->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BdbPageReaderTest,
                         testing::Values(Shape{"one record", OneRecord, 1},
                                         Shape{"many short keys", ManyShortKeys, 3},
                                         Shape{"long keys", LongKeys, 4},
                                         Shape{"large values", LargeValues, 2},
                                         Shape{"prefixes and high bytes", PrefixesAndHighBytes, 2}),
                         [](const testing::TestParamInfo<Shape> &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

using BdbPageReaderEmptyTest = BdbPageReaderTest;

TEST_F(BdbPageReaderEmptyTest, EmptyTableFindsNothing) {
    ASSERT_NO_FATAL_FAILURE(Write({}));
    const std::unique_ptr<BdbTable> table = OpenForReading();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Found(*table, "any"), "not found");
}

// A leaf overwritten after the open, as another writer or a disk fault would: the get that meets
// it fails, and so does every later one, where a page taken on trust could have led anywhere.
TEST_F(BdbPageReaderEmptyTest, PageDamagedAfterTheOpenFailsTheGetAndTheTable) {
    Records records;
    for (int id = 0; id < 20000; ++id)
        records[Id(id)] = std::string(100, 'v');
    ASSERT_NO_FATAL_FAILURE(Write(records));
    const std::unique_ptr<BdbTable> table = OpenForReading();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Found(*table, Id(10)), std::string(100, 'v'));
    // Every page after the meta pages, whose page numbers then name no page.
    const auto length = static_cast<std::size_t>(std::filesystem::file_size(path));
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(length - 8192, '\x5a');
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 8192),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
    EXPECT_EQ(Found(*table, Id(19999)), "failed " + std::to_string(MDB_CORRUPTED));
    EXPECT_EQ(Found(*table, Id(10)), "failed " + std::to_string(MDB_CORRUPTED));
    EXPECT_EQ(table->Close(), MDB_CORRUPTED);
}

}  // namespace
}  // namespace tarn
