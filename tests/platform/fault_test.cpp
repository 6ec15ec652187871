// The fault seam: each point fails its Nth call the way the system fails it, and what failed
// leaves the files as they were.
#include <tarn/fault.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <tarn/bdb.h>
#include <tarn/tlibc.h>

#include "support/in_child.h"
#include "support/test_env.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using platform::ArmFault;
using platform::ClearFaults;
using platform::FaultAction;
using platform::FaultPoint;
using platform::FaultPointCalls;
using test::ReadFile;
using test::TarnTest;
using test::WriteFile;

using Records = std::vector<std::pair<std::string, std::string>>;

class FaultTest : public TarnTest {
  protected:
    FaultTest() { ClearFaults(); }
    ~FaultTest() override { ClearFaults(); }
    void SetUp() override { TARN_NEEDS_FAULT_SEAM(); }

    static int Put(TARNBDB *db, const std::string &key) {
        return TLIBCBdbSet(db, key.c_str(), static_cast<int>(key.size() + 1), "v", 2);
    }

    void CreateTable(const std::vector<std::string> &keys) {
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
        ASSERT_NE(db, nullptr);
        for (const std::string &key : keys)
            ASSERT_EQ(Put(db, key), 0);
        ASSERT_EQ(TLIBCBdbClose(db), 0);
    }

    // The keys of the table file, in order; the file must open.
    std::vector<std::string> Keys() {
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
        EXPECT_NE(db, nullptr);
        std::vector<std::string> keys;
        if (db == nullptr)
            return keys;
        TARNBDB_CURSOR_TYPE move = TARNBDB_CURSOR_FIRST;
        for (;;) {
            EXPECT_EQ(TLIBCBdbCursorSetType(db, move), 0);
            void *key = nullptr;
            void *value = nullptr;
            int keyLength = 0;
            int valueLength = 0;
            if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0)
                break;
            keys.emplace_back(static_cast<char *>(key));
            std::free(key);
            std::free(value);
            move = TARNBDB_CURSOR_NEXT;
        }
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB_END);
        EXPECT_EQ(TLIBCBdbClose(db), 0);
        return keys;
    }

    std::string path = root.make("run/table.db");
};

// A full disk at the third put: that put and every later call on the handle fail, with the
// reason in errno, and the file keeps what an earlier close committed.
TEST_F(FaultTest, TablePutFailsTheTableAndKeepsTheCommittedRecords) {
    CreateTable({"a", "b"});
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_WRITE, 0);
    ASSERT_NE(db, nullptr);
    ArmFault(FaultPoint::kTablePut, 3);
    EXPECT_EQ(Put(db, "c"), 0);
    EXPECT_EQ(Put(db, "d"), 0);
    errno = 0;
    EXPECT_EQ(Put(db, "e"), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB);
    EXPECT_EQ(Put(db, "f"), -1);
    EXPECT_EQ(TLIBCBdbClose(db), -1);
    EXPECT_EQ(FaultPointCalls(FaultPoint::kTablePut), 5u);  // two of them by CreateTable
    ClearFaults();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "b"}));
}

// A commit that fails, at close or at the interval, loses the writes since the last commit
// and no more.
TEST_F(FaultTest, FailedCommitKeepsWhatTheCommitBeforeWrote) {
    CreateTable({"a"});
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_WRITE, 0);
    ASSERT_NE(db, nullptr);
    ArmFault(FaultPoint::kTableCommit, 2, FaultAction::kFailOnce);
    std::vector<std::string> committed{"a"};
    for (int i = 0; i < TLIBC_BDB_COMMIT_EVERY; ++i) {
        const std::string key = "k" + std::to_string(100000 + i);
        ASSERT_EQ(Put(db, key), 0) << i;
        committed.push_back(key);
    }
    EXPECT_EQ(FaultPointCalls(FaultPoint::kTableCommit), 2u);  // CreateTable's and the interval's
    EXPECT_EQ(Put(db, "z"), 0);
    errno = 0;
    EXPECT_EQ(TLIBCBdbClose(db), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Keys(), committed);
}

// "once" fails one call; the calls before and after run the program.
TEST_F(FaultTest, ProgramRunFailsOnlyTheArmedCall) {
    ArmFault(FaultPoint::kProgramRun, 2, FaultAction::kFailOnce);
    EXPECT_EQ(TLIBCExecl("/bin/true", TLIBC_EXEC_DEFAULT, "true", nullptr), 0);
    errno = 0;
    EXPECT_EQ(TLIBCExecl("/bin/true", TLIBC_EXEC_DEFAULT, "true", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC);
    EXPECT_EQ(errno, EAGAIN);
    FILE *stream = TLIBCPopen("/bin/true", "r", "true", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(TLIBCPclose(stream), 0);
    EXPECT_EQ(FaultPointCalls(FaultPoint::kProgramRun), 3u);
}

// A replaced file that cannot be written stays as it was, and no temporary file is left.
TEST_F(FaultTest, FailedFileWriteLeavesTheOldFileAlone) {
    const std::string file = WriteFile(root.make("etc/keys.conf"), "a=\"1\"\n");
    ArmFault(FaultPoint::kFileWrite, 1);
    errno = 0;
    EXPECT_EQ(TLIBCFileSetKeyValue(file.c_str(), "b", "2", "%s=\"%s\"\n"), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(TLIBCFileSetKeyValue(file.c_str(), "c", "3", "%s=\"%s\"\n"), -1);
    EXPECT_EQ(ReadFile(file), "a=\"1\"\n");
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(fs::path(file).parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keys.conf"});
    ClearFaults();
    EXPECT_EQ(TLIBCFileSetKeyValue(file.c_str(), "b", "2", "%s=\"%s\"\n"), 0);
    EXPECT_EQ(ReadFile(file), "a=\"1\"\nb=\"2\"\n");
}

// A pause stops the process at the armed call, so that a test can kill it exactly there;
// continued, the call goes on unharmed.
TEST_F(FaultTest, PauseStopsTheProcessAtTheArmedCall) {
    const pid_t child = test::StartChild([] {
        ArmFault(FaultPoint::kProgramRun, 1, FaultAction::kPause);
        EXPECT_EQ(TLIBCExecl("/bin/true", TLIBC_EXEC_DEFAULT, "true", nullptr), 0);
    });
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    EXPECT_EQ(test::WaitChild(child), 0);
}

TEST_F(FaultTest, ClearingDisarmsAndRestartsTheCounts) {
    ArmFault(FaultPoint::kProgramRun, 1);
    ClearFaults();
    EXPECT_EQ(FaultPointCalls(FaultPoint::kProgramRun), 0u);
    EXPECT_EQ(TLIBCExecl("/bin/true", TLIBC_EXEC_DEFAULT, "true", nullptr), 0);
    EXPECT_EQ(FaultPointCalls(FaultPoint::kProgramRun), 1u);
}

}  // namespace
}  // namespace tarn
