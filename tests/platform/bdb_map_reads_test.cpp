// How a table's gets read it: a read-only table's, and a writable table's after 64 gets in a row
// (which commit its writes), read its pages with pread and leave the file unmapped; gets between
// writes read the map; the records read are the same every way, across releases, commits and
// walks.
#include <lmdb.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/bdb_table.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using platform::BdbTable;
using platform::CursorMove;
using platform::TableAccess;

constexpr int kRecords = 3000;
// Enough for a file of tens of megabytes.
constexpr int kLargeRecords = 200000;

std::string Key(int id) {
    char text[32];
    std::snprintf(text, sizeof text, "%015d", id);
    return std::string(text, 16);
}

std::string Value(int id) {
    return "record " + std::to_string(id) + std::string(static_cast<std::size_t>(id % 90), '.');
}

// Resident kilobytes of this process's mappings of the file, from /proc/self/smaps.
long MappedKiB(const std::string &path) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inFile = false;
    long kib = 0;
    while (std::getline(smaps, line)) {
        // A mapping's header begins with its start address in lower-case hex, its fields with
        // a capitalised name.
        const bool header = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                            !std::isupper(static_cast<unsigned char>(line[0]));
        if (header) {
            inFile = line.size() >= path.size() &&
                     line.compare(line.size() - path.size(), path.size(), path) == 0;
        } else if (inFile && line.rfind("Rss:", 0) == 0) {
            kib += std::stol(line.substr(4));
        }
    }
    return kib;
}

class BdbMapReadsTest : public test::TarnTest {
  protected:
    std::string path = root.make("tables/table.db");
    std::unique_ptr<BdbTable> table;

    void SetUp() override {
        ASSERT_EQ(BdbTable::Open(path, TableAccess::kWriteCreate, BdbTable::kInitialMapSize, table),
                  0);
        for (int id = 0; id < kRecords; ++id)
            ASSERT_EQ(table->Put(Key(id), Value(id)), 0);
    }

    // Gets spread over the first records, out of order; each must read its own value.
    void GetSpread(int count, int records = kRecords) {
        for (int n = 0; n < count; ++n) {
            const int id = static_cast<int>((static_cast<long>(n) * 7919) % records);
            std::string_view value;
            ASSERT_EQ(table->Get(Key(id), value), 0) << id;
            ASSERT_EQ(value, Value(id)) << id;
        }
    }
};

// Gets at random over a whole table, read-only or after the writes it just took, leave almost
// none of it mapped: a fault of the map would map the page's folio, and random gets would soon
// map the whole file. What stays are the meta pages LMDB reads through the map.
TEST_F(BdbMapReadsTest, RandomGetsLeaveTheFileUnmapped) {
    for (int id = kRecords; id < kLargeRecords; ++id)
        ASSERT_EQ(table->Put(Key(id), Value(id)), 0);
    // A write after the last commit: the first 64 gets read the map, then commit it.
    ASSERT_EQ(table->Put(Key(1), Value(1)), 0);
    // Fewer gets than make a writer release its mapped pages.
    ASSERT_NO_FATAL_FAILURE(GetSpread(5000, kLargeRecords));
    const long fileKiB = static_cast<long>(std::filesystem::file_size(path) / 1024);
    ASSERT_GT(fileKiB, 16 * 1024);
    EXPECT_LT(MappedKiB(path), fileKiB / 4) << "writable";
    ASSERT_EQ(table->Close(), 0);
    ASSERT_EQ(BdbTable::Open(path, TableAccess::kRead, 0, table), 0);
    ASSERT_NO_FATAL_FAILURE(GetSpread(5000, kLargeRecords));
    EXPECT_LT(MappedKiB(path), fileKiB / 4) << "read-only";
}

// Gets between writes search the map and release it every so many searches; the map is found
// when first released, and found again after it grew and moved, so a table that outgrew its
// first map still ends mostly unmapped.
TEST_F(BdbMapReadsTest, GetsBetweenWritesReleaseAMapThatGrew) {
    ASSERT_EQ(table->Close(), 0);
    std::filesystem::remove(path);
    ASSERT_EQ(BdbTable::Open(path, TableAccess::kWriteCreate, 1 << 20, table), 0);
    for (int id = 0; id < kLargeRecords; ++id)
        ASSERT_EQ(table->Put(Key(id), Value(id)), 0);
    const long fileKiB = static_cast<long>(std::filesystem::file_size(path) / 1024);
    ASSERT_GT(fileKiB, 16 * 1024);
    for (int n = 0; n < 20000; ++n) {
        ASSERT_EQ(table->Put(Key(1), Value(1)), 0);
        const int id = static_cast<int>((static_cast<long>(n) * 7919) % kLargeRecords);
        std::string_view value;
        ASSERT_EQ(table->Get(Key(id), value), 0) << id;
        ASSERT_EQ(value, Value(id)) << id;
    }
    EXPECT_LT(MappedKiB(path), fileKiB / 4);
}

// Gets in a row commit the writes before them, and a walk under way goes on where it was.
TEST_F(BdbMapReadsTest, GetsAfterWritesCommitThemAndAWalkGoesOn) {
    std::string_view key;
    std::string_view value;
    ASSERT_EQ(table->Step(CursorMove::kFirst, key, value), 0);
    ASSERT_EQ(table->Put(Key(kRecords), Value(kRecords)), 0);
    ASSERT_NO_FATAL_FAILURE(GetSpread(200));
    ASSERT_EQ(table->Get(Key(kRecords), value), 0);
    EXPECT_EQ(value, Value(kRecords));
    int walked = 1;
    while (table->Step(CursorMove::kNext, key, value) == 0) {
        ASSERT_EQ(key, Key(walked));
        ASSERT_EQ(value, Value(walked));
        ++walked;
    }
    EXPECT_EQ(walked, kRecords + 1);
    // Written again after the commit: the gets read the new value, then through pages again.
    ASSERT_EQ(table->Put(Key(0), "rewritten"), 0);
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(table->Get(Key(0), value), 0);
        ASSERT_EQ(value, "rewritten");
    }
    ASSERT_EQ(table->Close(), 0);
}

TEST_F(BdbMapReadsTest, RecordsReadTheSameAcrossReleasesCommitsAndWalks) {
    // Past two releases of the mapped pages, with steps and puts between.
    GetSpread(9000);
    std::string_view key;
    std::string_view value;
    ASSERT_EQ(table->Step(CursorMove::kFirst, key, value), 0);
    int walked = 1;
    while (table->Step(CursorMove::kNext, key, value) == 0) {
        ASSERT_EQ(key, Key(walked));
        ASSERT_EQ(value, Value(walked));
        ++walked;
    }
    EXPECT_EQ(walked, kRecords);
    GetSpread(9000);
    ASSERT_EQ(table->Put(Key(kRecords), Value(kRecords)), 0);
    ASSERT_EQ(table->Get(Key(kRecords), value), 0);
    EXPECT_EQ(value, Value(kRecords));
    ASSERT_EQ(table->Close(), 0);
}

}  // namespace
}  // namespace tarn
