// How a writable table reads its map: gets in a row read it as at random (no neighbours
// mapped with each page), a step reads it as a walk again, and the records read are the same
// either way. The map's mode is the kernel's "rr" flag of the mapping in /proc/self/smaps.
#include <lmdb.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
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

std::string Key(int id) {
    char text[32];
    std::snprintf(text, sizeof text, "%015d", id);
    return std::string(text, 16);
}

std::string Value(int id) {
    return "record " + std::to_string(id) + std::string(static_cast<std::size_t>(id % 90), '.');
}

// Whether the mapping of the file is read as at random; nothing when it is not mapped once.
std::optional<bool> ReadAtRandom(const std::string &path) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    int mappings = 0;
    bool inTable = false;
    std::optional<bool> random;
    while (std::getline(smaps, line)) {
        // A mapping's header begins with its start address in lower-case hex, its fields with
        // a capitalised name.
        const bool header = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                            !std::isupper(static_cast<unsigned char>(line[0]));
        if (header) {
            inTable = line.size() >= path.size() &&
                      line.compare(line.size() - path.size(), path.size(), path) == 0;
            mappings += inTable ? 1 : 0;
        } else if (inTable && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            std::string flag;
            random = false;
            while (flags >> flag)
                random = *random || flag == "rr";
        }
    }
    return mappings == 1 ? random : std::nullopt;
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

    // Gets spread over the table, out of order; each must read its own value.
    void GetSpread(int count) {
        for (int n = 0; n < count; ++n) {
            const int id = (n * 7919) % kRecords;
            std::string_view value;
            ASSERT_EQ(table->Get(Key(id), value), 0) << id;
            ASSERT_EQ(value, Value(id)) << id;
        }
    }
};

TEST_F(BdbMapReadsTest, GetsInARowReadAtRandomAndAStepReadsAsAWalkAgain) {
    ASSERT_EQ(ReadAtRandom(path), false);
    GetSpread(63);
    EXPECT_EQ(ReadAtRandom(path), false) << "fewer gets than make a random reader";
    GetSpread(1);
    EXPECT_EQ(ReadAtRandom(path), true);
    std::string_view key;
    std::string_view value;
    ASSERT_EQ(table->Step(CursorMove::kFirst, key, value), 0);
    EXPECT_EQ(key, Key(0));
    EXPECT_EQ(ReadAtRandom(path), false);
    // The count starts again after the step.
    GetSpread(63);
    EXPECT_EQ(ReadAtRandom(path), false);
}

TEST_F(BdbMapReadsTest, RecordsReadTheSameAcrossReleasesAndModeChanges) {
    // Past two releases of the mapped pages, with steps and puts between.
    GetSpread(9000);
    EXPECT_EQ(ReadAtRandom(path), true);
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
