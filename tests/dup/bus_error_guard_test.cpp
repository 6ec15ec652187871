// The two guarded readers of mapped files at once: a table read on one thread and a full hash
// on another, each meeting a page past the end of its file. Each must end its own read, in
// whichever order the two took the process's SIGBUS handler. In children, since a bus error
// that no guard catches ends the process.
#include <tarn/bdb.h>
#include <tarnreport/hashing.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "dup/full_hash_progress.h"
#include "support/in_child.h"
#include "support/test_env.h"

namespace {

using tarn::test::InChild;
using tarn::test::TarnTest;
using tarn::test::WriteFile;

const uint64_t kPageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
constexpr int kRecords = 20000;

std::string KeyText(int id) {
    char text[32];
    std::snprintf(text, sizeof text, "%015d", id);
    return std::string(text, 16);
}

// A table of some thousand pages.
void CreateTable(const std::string &path) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    const std::string value(200, 'v');
    for (int id = 0; id < kRecords; ++id) {
        const std::string key = KeyText(id);
        ASSERT_EQ(TLIBCBdbSet(db, key.data(), static_cast<int>(key.size()), value.data(),
                              static_cast<int>(value.size())),
                  0);
    }
    ASSERT_EQ(TLIBCBdbClose(db), 0);
}

bool Reads(TARNBDB *db, int id) {
    const std::string key = KeyText(id);
    void *value = nullptr;
    int length = 0;
    const bool read =
        TLIBCBdbGet(db, key.data(), static_cast<int>(key.size()), &value, &length) == 0;
    std::free(value);
    return read;
}

// Cuts the table's file to two pages under the open handle and reads a record far beyond
// them: the read must fail, as on damage, and the process live on.
void ExpectReadOfCutTableFails(TARNBDB *db, const std::string &path) {
    ASSERT_EQ(::truncate(path.c_str(), 8192), 0);
    EXPECT_FALSE(Reads(db, kRecords - 1));
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB);
}

class Signal {
  public:
    void Give() {
        const std::lock_guard<std::mutex> lock(mutex_);
        given_ = true;
        changed_.notify_all();
    }
    void Await() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return given_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool given_ = false;
};

// A full hash of a mapped file that stops after some pages, inside its guarded read, until
// the test lets it go on; then it cuts its file there, so that the next page faults.
class PausedHash {
  public:
    PausedHash(const std::string &path, const std::string &content, uint64_t cutAt)
        : path_(path), cutAt_(cutAt) {
        WriteFile(path, content);
        tarn::dup::SetFullHashProgressHook(Hook, this);
        thread_ = std::thread([this] { hashed_ = FileHasher::GetFullHash(path_, hash_); });
        reached_.Await();
    }
    ~PausedHash() {
        if (thread_.joinable())
            Finish();
        tarn::dup::SetFullHashProgressHook(nullptr, nullptr);
    }
    PausedHash(const PausedHash &) = delete;
    PausedHash &operator=(const PausedHash &) = delete;

    // Lets the hash go on to its bus error and waits for its end.
    void Finish() {
        resume_.Give();
        thread_.join();
    }
    bool hashed() const { return hashed_; }
    bool cut() const { return cut_; }
    uint64_t hash() const { return hash_; }

  private:
    static void Hook(uint64_t hashedBytes, void *context) {
        auto *self = static_cast<PausedHash *>(context);
        if (hashedBytes != self->cutAt_ || self->cut_)
            return;
        self->reached_.Give();
        self->resume_.Await();
        self->cut_ = ::truncate(self->path_.c_str(), static_cast<off_t>(self->cutAt_)) == 0;
    }

    std::string path_;
    uint64_t cutAt_;
    Signal reached_, resume_;
    std::thread thread_;
    bool hashed_ = false;
    bool cut_ = false;
    uint64_t hash_ = 0;
};

class BusErrorGuardsTest : public TarnTest {
  protected:
    BusErrorGuardsTest() {
        // Above the size the full hash reads whole: the file is mapped.
        std::mt19937 generator(5);
        content.resize((std::size_t{2} << 20) + 11);
        for (char &byte : content)
            byte = static_cast<char>(generator());
    }

    // The hash of the pages before the cut, as a file of just those bytes hashes.
    uint64_t HashOfFirst(uint64_t bytes) {
        uint64_t hash = 0;
        EXPECT_TRUE(
            FileHasher::GetFullHash(WriteFile(root.make("first"), content.substr(0, bytes)), hash));
        return hash;
    }

    void ExpectHashEndedAtTheCut(const PausedHash &paused, const std::string &path) {
        EXPECT_TRUE(paused.cut());
        EXPECT_TRUE(paused.hashed());
        EXPECT_EQ(paused.hash(), HashOfFirst(cutAt));
        EXPECT_TRUE(log.contains("file [" + path + "] has been changed"));
    }

    std::string content;
    const uint64_t cutAt = 5 * kPageSize;
};

// The table layer took the handler when its first table opened; the hash takes it as well.
// The table's read faults first, then the hash.
TEST_F(BusErrorGuardsTest, TableReadAndFullHashFaultOnTwoThreadsOfAProcessWithTablesOpen) {
    const std::string table = root.make("run/table.db");
    const std::string hashed = root.make("hashed");
    const auto scenario = [&] {
        ::alarm(60);
        CreateTable(table);
        TARNBDB *db = TLIBCBdbOpen(table.c_str(), TARNBDB_OPEN_READ, 0);
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(Reads(db, 0));
        PausedHash paused(hashed, content, cutAt);
        ExpectReadOfCutTableFails(db, table);
        paused.Finish();
        ExpectHashEndedAtTheCut(paused, hashed);
        EXPECT_EQ(TLIBCBdbClose(db), -1);
    };
    EXPECT_EQ(InChild(scenario), 0) << "the child failed, or a bus error ended it";
}

// The hash holds the handler when the process opens its first tables; the hash's fault comes
// between two table faults, the second after the hash let the handler go.
TEST_F(BusErrorGuardsTest, TablesOpenedWhileAFullHashRunsStayGuardedAfterIt) {
    const std::string tables[] = {root.make("run/first.db"), root.make("run/second.db")};
    ASSERT_EQ(InChild([&] {
                  for (const std::string &table : tables)
                      CreateTable(table);
              }),
              0);
    const std::string hashed = root.make("hashed");
    const auto scenario = [&] {
        ::alarm(60);
        PausedHash paused(hashed, content, cutAt);
        TARNBDB *first = TLIBCBdbOpen(tables[0].c_str(), TARNBDB_OPEN_READ, 0);
        TARNBDB *second = TLIBCBdbOpen(tables[1].c_str(), TARNBDB_OPEN_READ, 0);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(Reads(first, 0));
        ASSERT_TRUE(Reads(second, 0));
        ExpectReadOfCutTableFails(first, tables[0]);
        paused.Finish();
        ExpectHashEndedAtTheCut(paused, hashed);
        ExpectReadOfCutTableFails(second, tables[1]);
        EXPECT_EQ(TLIBCBdbClose(first), -1);
        EXPECT_EQ(TLIBCBdbClose(second), -1);
    };
    EXPECT_EQ(InChild(scenario), 0) << "the child failed, or a bus error ended it";
}

}  // namespace
