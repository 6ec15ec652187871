/*
 * Checks which file records TrimFileDB leaves in the scan database. A typical test writes a tree,
 * scans it through TreeScan, trims, and compares the stored ids with a set worked out separately
 * from file attributes or from the ranking maps. The database handlers, the maps, the id counter
 * and the duplicate setting are globals, so tests that switch the duplicate search off set it back
 * at the end. Where duplicates are to be confirmed, FindDuplicate has to run between the scan and
 * the trim.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tarnreport/duplicates.h>

#include "dup/scan_fixture.h"
#include "scan/record_equality.h"
#include "support/test_env.h"

namespace tarn::dup {
namespace {

namespace fs = std::filesystem;
using test::Profile;
using test::TarnTest;
using test::TreeScan;

constexpr int64_t kDay = 86400;

// Moves the shared cursor of fileHandler to the start and walks to the end. GetNext returning
// false ends the loop on failure as well as at the end of the table, and done tells the two apart.
std::set<uint32_t> StoredFileIds() {
    std::set<uint32_t> ids;
    fileHandler->SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    File file;
    bool done = false;
    while (fileHandler->GetNext(id, file, done))
        ids.insert(id);
    EXPECT_TRUE(done) << "the walk of file.db failed";
    return ids;
}

void SetTimes(const std::string &path, int64_t atime, int64_t mtime) {
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {{atime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The ids of the 200 smallest and the 200 largest (value, id) pairs.
void AddRanked(std::vector<std::pair<uint64_t, uint32_t>> pairs, std::set<uint32_t> &ids) {
    // Sorting pairs orders equal values by id, so ties at the cut-off are settled the same way on
    // each run. The vector is a by-value parameter, which leaves the caller's order alone.
    std::sort(pairs.begin(), pairs.end());
    // With fewer than 400 pairs the two ends overlap and the set absorbs the repeats: 300 pairs
    // give indexes 0 to 199 and 100 to 299, so all 300 ids are kept.
    const std::size_t kept = std::min<std::size_t>(200, pairs.size());
    for (std::size_t i = 0; i < kept; ++i) {
        ids.insert(pairs[i].second);
        ids.insert(pairs[pairs.size() - 1 - i].second);
    }
}

class TrimmingTest : public TarnTest {
  protected:
    void SetUp() override {
        run = root.make("run");
        share = root.make("share");
        fs::create_directories(run);
        fs::create_directories(share);
    }

    // count files of distinct sizes and times, spread over a few folders; every pairEvery-th
    // file gets a copy of the file before it. Returns the file paths in creation order.
    std::vector<std::string> MakeTree(int count, int pairEvery) {
        // The fixed seed repeats the same sequence of numbers in each run.
        std::mt19937 generator(77);
        std::vector<int> order(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), generator);
        const int64_t now = ::time(nullptr);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::string path =
                share + "/d" + std::to_string(i % 5) + "/f" + std::to_string(i);
            // The shuffled order gives sizes from 100 to 99 + count without repeats, unrelated to
            // the order of creation. A copy made below takes the size of its original instead.
            std::string content(static_cast<std::size_t>(100 + order[static_cast<std::size_t>(i)]),
                                'x');
            content[0] = static_cast<char>(i);
            content[1] = static_cast<char>(i >> 8);
            // With pairEvery 40 this picks files 1, 41, 81 and so on, which copy files 0, 40 and
            // 80. File 0 cannot match, so paths is not empty here. Reading the original may
            // refresh its access time, depending on the mount.
            if (pairEvery > 0 && i % pairEvery == 1)
                content = test::ReadFile(paths.back());
            test::WriteFile(path, content);
            // Every third file was last read over 100 days ago, with i seconds taken off to keep
            // those times distinct; the others were read 10 days ago. The two groups fall on
            // either side of the 90 days used in the ranking test.
            const int64_t atime = i % 3 == 0 ? now - 100 * kDay - i : now - 10 * kDay;
            SetTimes(path, atime, 1500000000 + 1000 * static_cast<int64_t>(generator() % 100000));
            paths.push_back(path);
        }
        return paths;
    }

    std::string run;
    std::string share;
};

TEST_F(TrimmingTest, AScanOfFewFilesKeepsThemAll) {
    MakeTree(150, 0);
    TreeScan scan(run);
    // This has to follow the construction of scan, because the TreeScan constructor sets blFindDup
    // to true. 150 files are fewer than the 200 kept at either end of a ranking, so none drops
    // out.
    ASSERT_EQ(SetDupFinder(0), 0);
    scan.Share(share, "share");
    TrimFileDB();
    EXPECT_EQ(StoredFileIds().size(), 150u);
    EXPECT_TRUE(log.messages().empty());
    ASSERT_EQ(SetDupFinder(1), 0);
}

TEST_F(TrimmingTest, KeepsExactlyTheRankedFilesAndTheGroupedOnes) {
    const std::vector<std::string> paths = MakeTree(700, 40);
    Profile profile;
    profile.Set("duplicate_number", "5000");
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");

    // The attributes as the scan saw them, read before anything reads the files.
    const int64_t now = ::time(nullptr);
    std::vector<std::pair<uint64_t, uint32_t>> sizes, mtimes, atimes;
    std::map<std::string, std::set<uint32_t>> byContent;
    for (const std::string &path : paths) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        const uint32_t id = scan.id(path);
        sizes.emplace_back(static_cast<uint64_t>(status.st_size), id);
        mtimes.emplace_back(static_cast<uint64_t>(status.st_mtime), id);
        // Just the files with i % 3 == 0 can pass, at most 234 of 700. That is under 400, so
        // AddRanked takes in all of them.
        if (now - status.st_atime > 90 * kDay) {
            atimes.emplace_back(static_cast<uint64_t>(status.st_atime), id);
        }
    }
    // Reading contents can change access times, so this needs its own loop after all attributes
    // have been collected.
    for (const std::string &path : paths)
        byContent[test::ReadFile(path)].insert(scan.id(path));
    std::set<uint32_t> expected;
    AddRanked(sizes, expected);
    AddRanked(mtimes, expected);
    AddRanked(atimes, expected);
    std::size_t grouped = 0;
    for (const auto &[content, ids] : byContent) {
        if (ids.size() < 2)
            continue;
        expected.insert(ids.begin(), ids.end());
        grouped += ids.size();
    }
    // Files 1, 41, ... 681 are 18 copies, and each forms a pair with its original.
    ASSERT_EQ(grouped, 2u * 18);
    // If the expected set covered all files, the comparison after the trim would pass even if
    // nothing had been removed.
    ASSERT_LT(expected.size(), paths.size());

    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    ASSERT_EQ(FindDuplicate(profile.get(), 1), 0);

    // The folder totals describe the scanned tree, not the records that remain: the root must
    // still count 700 files and the same size after the trim.
    Folder rootBefore;
    ASSERT_TRUE(folderHandler->Get(scan.folderId(share), rootBefore));
    TrimFileDB();
    EXPECT_EQ(StoredFileIds(), expected);
    Folder rootAfter;
    ASSERT_TRUE(folderHandler->Get(scan.folderId(share), rootAfter));
    EXPECT_EQ(rootAfter.sum.count, 700u);
    EXPECT_EQ(rootAfter.sum.size, rootBefore.sum.size);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(fs::exists(run + "/.tmpfile.db"));
    ASSERT_EQ(scan.Close(), 0);
}

// A trim that keeps few of many files reads those by their keys: it keeps the same records,
// unchanged, as the walk of the whole table keeps.
TEST_F(TrimmingTest, KeepingFewOfManyFilesKeepsTheRankedOnesUnchanged) {
    // The files exist as records alone: InsertFile is given a filled-in stat structure, so nothing
    // is written to the share.
    constexpr int kFiles = 40000;
    TreeScan scan(run);
    ASSERT_EQ(SetDupFinder(0), 0);
    REP_FOLDER_INFO folder{};
    folder.szPath = share.c_str();
    folder.szName = "share";
    folder.blShareRoot = 1;
    const uint32_t rootId = InsertFolder(folder);
    NewShare(rootId, "share");
    std::mt19937 generator(5);
    std::vector<uint64_t> order(kFiles);
    for (int i = 0; i < kFiles; ++i)
        order[static_cast<std::size_t>(i)] = static_cast<uint64_t>(i);
    std::shuffle(order.begin(), order.end(), generator);
    const int64_t now = ::time(nullptr);
    std::vector<std::pair<uint64_t, uint32_t>> sizes;
    std::map<uint32_t, File> inserted;
    for (int i = 0; i < kFiles; ++i) {
        // The quote in the name has to survive storage and the trim, since whole records are
        // compared at the end.
        const std::string name = "f\"" + std::to_string(i);
        struct stat status {};
        // Sizes run from 1000 to 40999 without repeats, so the ranking by size has one possible
        // answer.
        status.st_size = static_cast<off_t>(1000 + order[static_cast<std::size_t>(i)]);
        status.st_mtime = 1500000000 + 7 * static_cast<time_t>(generator() % 1000000);
        // Current access times keep these files out of the ranking by old access, which is why the
        // expected set below uses the size and time maps alone.
        status.st_atime = now;
        REP_FILE_INFO file{};
        file.szName = name.c_str();
        file.szType = "reportUI_file_type_other";
        file.pStat = &status;
        file.folderId = rootId;
        file.shareId = rootId;
        // fileIdx holds the id the next insert will use, so it must be read before InsertFile.
        const uint32_t id = fileIdx;
        ASSERT_EQ(InsertFile(file), 0);
        sizes.emplace_back(static_cast<uint64_t>(status.st_size), id);
        File &stored = inserted[id];
        stored.folderId = rootId;
        stored.shareId = rootId;
        stored.name = name;
        stored.mtime = status.st_mtime;
        stored.atime = status.st_atime;
        stored.size = static_cast<uint64_t>(status.st_size);
    }
    ASSERT_EQ(CommitFolder(rootId), 0);
    ASSERT_EQ(CommitShare(), 0);
    std::set<uint32_t> expected;
    AddRanked(sizes, expected);
    // Both calls add to the same set, which ends up as the union of the two rankings.
    std::set<uint32_t> byTime;
    sizeMap->GetAllFileIdx(byTime);
    mtimeMap->GetAllFileIdx(byTime);
    // The sizes are all distinct; equal times rank in the map's own order.
    ASSERT_TRUE(std::includes(byTime.begin(), byTime.end(), expected.begin(), expected.end()));
    // Makes sure the trim keeps a small share of the table. With 200 ids at each end of two
    // rankings the set has at most 800, and 800 * 32 = 25600 is below 40000.
    ASSERT_LT(byTime.size() * 32, static_cast<std::size_t>(kFiles));
    TrimFileDB();
    EXPECT_EQ(StoredFileIds(), byTime);
    for (const uint32_t id : byTime) {
        File file;
        ASSERT_TRUE(fileHandler->Get(id, file)) << id;
        EXPECT_TRUE(file == inserted.at(id)) << id;
    }
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(fs::exists(run + "/.tmpfile.db"));
    ASSERT_EQ(SetDupFinder(1), 0);
}

// The duplicate search stays on and FindDuplicate is not run, so all 700 records must remain. The
// ranking alone would drop some: RecordsLeftInTheTemporaryTableDoNotComeBack builds the same tree
// and asserts that fewer than 700 are ranked.
TEST_F(TrimmingTest, UnconfirmedCandidatesKeepEveryCandidateFile) {
    MakeTree(700, 0);
    TreeScan scan(run);
    scan.Share(share, "share");
    TrimFileDB();
    EXPECT_EQ(StoredFileIds().size(), 700u);
}

TEST_F(TrimmingTest, ATemporaryTableThatCannotBeOpenedLeavesTheFileTable) {
    MakeTree(700, 0);
    TreeScan scan(run);
    // With the search off, a trim that went through would remove records, so finding all 700
    // afterwards shows that the file table was left alone.
    ASSERT_EQ(SetDupFinder(0), 0);
    scan.Share(share, "share");
    // A folder with something in it can neither be removed as a leftover nor opened as a table.
    test::WriteFile(run + "/.tmpfile.db/x", "x");
    TrimFileDB();
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"open DB failed [" + run + "/.tmpfile.db]."}));
    EXPECT_EQ(StoredFileIds().size(), 700u);
    ASSERT_EQ(SetDupFinder(1), 0);
}

// A killed trim leaves its temporary table with the records it had copied; the next trim
// starts from an empty one.
TEST_F(TrimmingTest, RecordsLeftInTheTemporaryTableDoNotComeBack) {
    MakeTree(700, 0);
    TreeScan scan(run);
    ASSERT_EQ(SetDupFinder(0), 0);
    scan.Share(share, "share");
    // Taken from the maps before the trim, this is the full set of survivors, as no duplicate
    // candidates add to it.
    std::set<uint32_t> ranked;
    sizeMap->GetAllFileIdx(ranked);
    mtimeMap->GetAllFileIdx(ranked);
    atimeMap->GetAllFileIdx(ranked);
    ASSERT_LT(ranked.size(), 700u);
    {
        // The leftover table gets a copy of all 700 records, so any reuse of it would bring back
        // ids outside ranked. It is closed before the trim, which works on the same path.
        DBHandler<unsigned int, File> leftover(
            TLIBCBdbOpen((run + "/.tmpfile.db").c_str(), TARNBDB_OPEN_CREATE, 0));
        fileHandler->SetCursor(DB_OPT_ASCENDING);
        uint32_t id = 0;
        File file;
        bool done = false;
        while (fileHandler->GetNext(id, file, done))
            ASSERT_TRUE(leftover.put(id, file));
        ASSERT_TRUE(done);
        ASSERT_TRUE(leftover.close());
    }
    TrimFileDB();
    EXPECT_EQ(StoredFileIds(), ranked);
    EXPECT_TRUE(log.messages().empty());
    ASSERT_EQ(SetDupFinder(1), 0);
}

TEST_F(TrimmingTest, WithoutAScanDatabaseItDoesNothing) {
    // The copy keeps the handler alive while the global is empty, and putting it back leaves the
    // global as the test found it.
    const auto saved = fileHandler;
    fileHandler.reset();
    TrimFileDB();
    EXPECT_TRUE(log.messages().empty());
    fileHandler = saved;
}

}  // namespace
}  // namespace tarn::dup
