// Held-back puts beyond the buffer's limit: sorted runs in a file beside the table, searched
// by gets and merged into the table by a walk or the close. A small limit makes many runs.
#include <lmdb.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/bdb_table.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using platform::BdbTable;
using platform::CursorMove;
using platform::TableAccess;
using Contents = std::map<std::string, std::string>;

constexpr std::size_t kSmallLimit = 64 << 10;

std::string Key(int id) {
    char text[32];
    std::snprintf(text, sizeof text, "%015d", id);
    return std::string(text, 16);
}

std::vector<int> Shuffled(int count, unsigned seed) {
    std::vector<int> ids(static_cast<std::size_t>(count));
    for (int id = 0; id < count; ++id)
        ids[static_cast<std::size_t>(id)] = id;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
    return ids;
}

class BdbRunsTest : public test::TarnTest {
  protected:
    std::string path = root.make("run/table.db");
    std::string directory = std::filesystem::path(path).parent_path().string();
    std::unique_ptr<BdbTable> table;
    Contents expected;

    void Open(TableAccess access = TableAccess::kWriteCreate) {
        ASSERT_EQ(BdbTable::Open(path, access, BdbTable::kInitialMapSize, table, kSmallLimit), 0);
    }

    void Put(const std::string &key, const std::string &value) {
        ASSERT_EQ(table->Put(key, value), 0) << key;
        expected[key] = value;
    }

    Contents Walk() {
        Contents walked;
        std::string_view key;
        std::string_view value;
        for (int result = table->Step(CursorMove::kFirst, key, value); result == 0;
             result = table->Step(CursorMove::kNext, key, value)) {
            walked.emplace(key, value);
        }
        return walked;
    }

    void ExpectValue(const std::string &key, const std::string &value) {
        std::string_view found;
        ASSERT_EQ(table->Get(key, found), 0) << key;
        ASSERT_EQ(found, value) << key;
    }

    // The walk of the open table and of the closed file, opened again, show every key with
    // its newest value.
    void ExpectWalkedBeforeAndAfterClose() {
        EXPECT_EQ(Walk(), expected);
        ASSERT_EQ(table->Close(), 0);
        Open(TableAccess::kRead);
        EXPECT_EQ(Walk(), expected);
    }

    // Every expected key reads its newest value, and keys never put read as missing.
    void ExpectGets() {
        for (const auto &[key, value] : expected)
            ASSERT_NO_FATAL_FAILURE(ExpectValue(key, value));
        std::string_view found;
        for (int missing : {-1, 1 << 28})
            EXPECT_EQ(table->Get(Key(missing), found), MDB_NOTFOUND);
    }

    // Files of the directory this process holds open other than the table: the runs' file,
    // which has no name there.
    int UnnamedFilesOpen() {
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(directory + "/", 0) == 0 && target != path)
                ++count;
        }
        return count;
    }

    std::vector<std::string> FilesInDirectory() {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// Values long enough for one buffer to hold only part of the puts; some keys are put again
// after their first value went into a run, and the newest value must win everywhere.
TEST_F(BdbRunsTest, GetsWalksAndTheClosedFileSeeTheNewestValueOfEveryKey) {
    Open();
    const std::string filler(100, 'x');
    for (int id : Shuffled(6000, 1))
        Put(Key(id), filler + std::to_string(id));
    for (int id : Shuffled(6000, 2)) {
        if (id % 7 == 0)
            Put(Key(id), "again " + std::to_string(id));
    }
    EXPECT_EQ(UnnamedFilesOpen(), 1);
    ExpectGets();
    EXPECT_EQ(Walk(), expected);
    ASSERT_EQ(table->Close(), 0);
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"table.db"});
    EXPECT_EQ(UnnamedFilesOpen(), 0);

    Open(TableAccess::kRead);
    EXPECT_EQ(Walk(), expected);
    ExpectGets();
}

// Keys beyond every held-back key go straight into the table; one of them put again later is
// held back, and that newer value must win over the one in the table.
TEST_F(BdbRunsTest, AKeyInTheTableAndInARunReadsItsNewerValue) {
    Open();
    const std::string filler(200, 'y');
    for (int id : Shuffled(3000, 3))
        Put(Key(id), filler);
    Put(Key(5000), "appended");
    for (int id : Shuffled(3000, 4))
        Put(Key(id), filler + "2");
    Put(Key(5000), "replaced");
    ExpectGets();
    ExpectWalkedBeforeAndAfterClose();
}

// Gets between the puts find every key: in the runs written so far, in the buffer, and appended
// to the table meanwhile (every 50th key lies beyond all others).
TEST_F(BdbRunsTest, GetsBetweenPutsFindEveryKeyWhileRunsAreWritten) {
    Open();
    const std::string filler(100, 'w');
    std::vector<int> ids = Shuffled(8000, 5);
    for (std::size_t index = 0; index < ids.size(); index += 50)
        ids[index] = 100000 + static_cast<int>(index);
    std::mt19937 pick(6);
    for (std::size_t index = 0; index < ids.size(); ++index) {
        Put(Key(ids[index]), filler + std::to_string(ids[index]));
        for (std::size_t earlier : {index, index / 2, pick() % (index + 1)}) {
            ASSERT_NO_FATAL_FAILURE(
                ExpectValue(Key(ids[earlier]), filler + std::to_string(ids[earlier])))
                << index;
        }
        std::string_view found;
        ASSERT_EQ(table->Get(Key(-1), found), MDB_NOTFOUND);
    }
    ExpectWalkedBeforeAndAfterClose();
}

// Gets keep the blocks of runs they read. A walk writes the runs into the table, and runs made
// after it lie where the old ones lay: here block for block, since the second round puts keys
// of the same sizes in the same order. A get must read the new runs.
TEST_F(BdbRunsTest, GetsAfterAWalkReadTheNewRunsNotTheBlocksOfTheOldOnes) {
    Open();
    const std::vector<int> ids = Shuffled(2000, 30);
    for (int round = 0; round < 2; ++round) {
        const std::string value(100, static_cast<char>('a' + round));
        // Beyond every key: appended, so that both rounds hold back the same puts.
        Put(Key(100000 + round), value);
        for (int id : ids)
            Put(Key(2 * id + round), value);
        // Down from the last keys, then up to them: the second round begins in the blocks
        // where the first one ended.
        for (auto kept = expected.rbegin(); kept != expected.rend(); ++kept)
            ASSERT_NO_FATAL_FAILURE(ExpectValue(kept->first, kept->second));
        ExpectGets();
        ASSERT_EQ(Walk(), expected) << "round " << round;
    }
}

// A walk writes the runs into the table; puts after it make new runs, which the next walk and
// the close write again.
TEST_F(BdbRunsTest, RunsFormAgainAfterAWalkWroteThem) {
    Open();
    const std::string filler(150, 'z');
    for (int round = 0; round < 3; ++round) {
        for (int id : Shuffled(2500, 10 + round))
            Put(Key(id * 3 + round), filler + std::to_string(round));
        ExpectGets();
        ASSERT_EQ(Walk(), expected) << "round " << round;
    }
    for (int id : Shuffled(2500, 20))
        Put(Key(id * 3), "last");
    ASSERT_EQ(table->Close(), 0);
    Open(TableAccess::kRead);
    EXPECT_EQ(Walk(), expected);
}

// Records of every size a run may hold: empty values, values larger than a block and than
// the run's output buffer.
TEST_F(BdbRunsTest, RunsKeepEmptyAndLargeValues) {
    Open();
    const std::vector<std::size_t> sizes = {0, 1, 4095, 4096, 70000, (1 << 20) + 3};
    int id = 0;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (std::size_t size : sizes) {
            ++id;
            Put(Key(1000 - id), std::string(size, static_cast<char>('a' + id % 26)));
        }
    }
    ExpectGets();
    ExpectWalkedBeforeAndAfterClose();
}

}  // namespace
}  // namespace tarn
