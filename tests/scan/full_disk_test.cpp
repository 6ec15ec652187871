// A collection with its duplicate passes on a disk that fills up: for every table put and every
// commit the collection makes, a run in which that call and all later ones fail. The run must
// say that it failed, or else have written the same database as a run on a healthy disk;
// nothing may crash, leak or keep a table open.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tarn/fault.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/options.h>

#include "common/log.h"
#include "dup/scan_fixture.h"
#include "support/test_env.h"

namespace tarn::test {
namespace {

namespace fs = std::filesystem;
using platform::ArmFault;
using platform::ClearFaults;
using platform::FaultAction;
using platform::FaultPoint;
using platform::FaultPointCalls;

using Records = std::vector<std::pair<std::string, std::string>>;
using Tables = std::map<std::string, Records>;  // table file name -> its records

// Every record of every table file in the folder.
Tables ReadTables(const std::string &folder) {
    Tables tables;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0)
            continue;
        TARNBDB *db = TLIBCBdbOpen(entry.path().c_str(), TARNBDB_OPEN_READ, 0);
        EXPECT_NE(db, nullptr) << name;
        if (db == nullptr)
            continue;
        Records &records = tables[name];
        TARNBDB_CURSOR_TYPE move = TARNBDB_CURSOR_FIRST;
        for (;;) {
            EXPECT_EQ(TLIBCBdbCursorSetType(db, move), 0);
            void *key = nullptr;
            void *value = nullptr;
            int keyLength = 0;
            int valueLength = 0;
            if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0)
                break;
            records.emplace_back(std::string(static_cast<char *>(key), keyLength),
                                 std::string(static_cast<char *>(value), valueLength));
            std::free(key);
            std::free(value);
            move = TARNBDB_CURSOR_NEXT;
        }
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BDB_END) << name;
        EXPECT_EQ(TLIBCBdbClose(db), 0) << name;
    }
    return tables;
}

bool Includes(const Records &outer, const Records &inner) {
    return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

class FullDiskTest : public TarnTest {
  protected:
    void SetUp() override {
        TARN_NEEDS_FAULT_SEAM();
        ClearFaults();
        share = root.make("volume1/share");
        // Files of a few sizes: equal contents (duplicates), equal sizes of other contents
        // (candidates that the content splits), and single sizes.
        for (int i = 0; i < 36; ++i) {
            const std::string folder = share + "/d" + std::to_string(i % 4);
            const std::string content(static_cast<size_t>(100 + (i % 9) * 37), "abc"[i % 3]);
            WriteFile(folder + "/f" + std::to_string(i), content);
        }
        profile.Set("duplicate_number", "5000");
    }
    void TearDown() override {
        ClearFaults();
        blFindDup = savedFindDup;
        classifier = savedClassifier;
    }

    // A whole collection into a fresh folder: the walk, both duplicate passes, the trim and
    // the close. True when every step that reports an outcome reported success.
    bool Collect(const std::string &run) {
        fs::create_directories(run);
        folderIdx = 0;
        fileIdx = 0;
        blFindDup = true;
        classifier = SizeOnly();
        bool succeeded = DBInit(profile.get(), TARNBDB_OPEN_CREATE, run.c_str()) == 0;
        if (succeeded) {
            REP_FOLDER_INFO shareRoot{};
            shareRoot.szPath = share.c_str();
            shareRoot.szName = "share";
            shareRoot.blShareRoot = 1;
            const uint32_t rootId = InsertFolder(shareRoot);
            NewShare(rootId, "share");
            succeeded = Walk(share, rootId, rootId);
            succeeded = CommitFolder(rootId) == 0 && succeeded;
            succeeded = CommitShare() == 0 && succeeded;
            succeeded = FindDuplicate(profile.get(), 0) == 0 && succeeded;
            succeeded = FindDuplicate(profile.get(), 1) == 0 && succeeded;
            TrimFileDB();
        }
        // Called also after a failed DBInit: it releases the handlers made before the failure.
        return DBClose() == 0 && succeeded;
    }

    bool Walk(const std::string &path, uint32_t folderId, uint32_t shareId) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        bool succeeded = true;
        for (const std::string &name : names) {
            const std::string child = path + "/" + name;
            struct stat status {};
            EXPECT_EQ(::lstat(child.c_str(), &status), 0);
            if (S_ISDIR(status.st_mode)) {
                REP_FOLDER_INFO info{};
                info.szPath = child.c_str();
                info.szName = name.c_str();
                info.parentId = folderId;
                const uint32_t childId = InsertFolder(info);
                succeeded = Walk(child, childId, shareId) && succeeded;
                succeeded = CommitFolder(childId) == 0 && succeeded;
                continue;
            }
            REP_FILE_INFO file{};
            file.szName = name.c_str();
            file.szType = "reportUI_file_type_other";
            file.pStat = &status;
            file.folderId = folderId;
            file.shareId = shareId;
            succeeded = InsertFile(file) == 0 && succeeded;
        }
        return succeeded;
    }

    bool HasError() const {
        for (const LogRecord &record : log.records()) {
            if (record.level == kLogError)
                return true;
        }
        return false;
    }

    // Fails the Nth call of the point (and, with kFail, every later one), for each N the
    // healthy run reached.
    void FailAtEveryCall(FaultPoint point, FaultAction action, const char *name) {
        ClearFaults();
        ASSERT_TRUE(Collect(root.make("healthy")));
        ASSERT_FALSE(HasError());
        const Tables healthy = ReadTables(root.path() + "/healthy");
        // The seven tables of the scan database and the stored duplicate groups.
        ASSERT_EQ(healthy.size(), 8u);
        ASSERT_FALSE(healthy.at("dup.db").empty());
        ASSERT_FALSE(healthy.at("dupgroups.db").empty());
        const std::uint64_t calls = FaultPointCalls(point);
        ASSERT_GT(calls, 5u);
        const int descriptors = OpenDescriptorCount();
        int failedRuns = 0;
        for (std::uint64_t nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(std::string(name) + " fails from call " + std::to_string(nth));
            log.clear();
            ClearFaults();
            ArmFault(point, nth, action);
            const std::string run = root.make("run" + std::to_string(nth));
            const bool succeeded = Collect(run);
            ClearFaults();
            EXPECT_EQ(OpenDescriptorCount(), descriptors);
            const Tables tables = ReadTables(run);
            if (!succeeded) {
                ++failedRuns;
                EXPECT_TRUE(HasError()) << "a failure without a message";
                continue;
            }
            // Only the trim may fail in silence towards the caller: it logs and leaves the
            // file table whole, and no temporary table beside it.
            EXPECT_EQ(tables.size(), healthy.size());
            for (const auto &[table, records] : healthy) {
                ASSERT_EQ(tables.count(table), 1u) << table;
                if (table == "file.db") {
                    EXPECT_TRUE(Includes(tables.at(table), records)) << table;
                } else {
                    EXPECT_EQ(tables.at(table), records) << table;
                }
            }
        }
        EXPECT_GT(failedRuns, 0);
        std::printf("%s: %d of %llu full disks failed the run, the others lost nothing\n", name,
                    failedRuns, static_cast<unsigned long long>(calls));
    }

    std::string share;
    Profile profile;
    const bool savedFindDup = blFindDup;
    const Classifier savedClassifier = classifier;
};

TEST_F(FullDiskTest, PutsFailFromEveryCallOn) {
    FailAtEveryCall(FaultPoint::kTablePut, FaultAction::kFail, "bdb_put");
}

TEST_F(FullDiskTest, CommitsFailFromEveryCallOn) {
    FailAtEveryCall(FaultPoint::kTableCommit, FaultAction::kFail, "bdb_commit");
}

// A single failed put or commit, the close of a table swap among them, while the disk
// recovers at once: the later steps must not hide it.
TEST_F(FullDiskTest, EveryPutFailsOnce) {
    FailAtEveryCall(FaultPoint::kTablePut, FaultAction::kFailOnce, "bdb_put once");
}

TEST_F(FullDiskTest, EveryCommitFailsOnce) {
    FailAtEveryCall(FaultPoint::kTableCommit, FaultAction::kFailOnce, "bdb_commit once");
}

}  // namespace
}  // namespace tarn::test
