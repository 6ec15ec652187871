// The typed reader of a finished run: each kind's walk in its order, agreeing with the row
// readers over the same database, stopping early, and naming what it could not read.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tarnreport/run_reader.h>

#include "report/report_fixture.h"

namespace tarn::test {
namespace {

// Walks the database of BuildShares through RunReader and compares the visits with known values or
// with the row readers. SetUp closes the database and opens it read-only, so the tests read stored
// records and not what the build left in memory. The reader is given no handle: like the row
// readers it works on the process-wide database, which is why both can be compared within one
// test, and why closing that database closes it for both.
class RunReaderTest : public ReportTest {
  protected:
    void SetUp() override {
        BuildShares();
        Reopen();
    }

    // A ranked list as rows of the list reader's shape (no time column for kind 0).
    Rows RankedRows(RankedList list, bool withTime) {
        Rows rows;
        std::string error;
        EXPECT_TRUE(reader.Visit(
            list,
            [&](const RunFile &file) {
                // Share, path, size and time stand in the order of the list reader's fields.
                // Without a time, the field gets the text RowOf gives a NULL field, so that whole
                // rows compare equal.
                rows.push_back({file.share, file.path, std::to_string(file.file.size),
                                withTime ? std::to_string(file.file.mtime) : kNull});
                return true;
            },
            error))
            << error;
        return rows;
    }

    RunReader reader;
};

TEST_F(RunReaderTest, SharesComeInIdOrderWithTheirRootFolders) {
    std::vector<std::pair<uint32_t, std::string>> shares;
    std::vector<uint64_t> bytes;
    std::string error;
    // The parameter types of the lambda choose the overload of Visit, and with it what is walked,
    // so they must be kept exact when a visitor is edited.
    ASSERT_TRUE(reader.Visit(
        [&](uint32_t id, const Share &share, const Folder &root) {
            shares.emplace_back(id, share.name);
            bytes.push_back(root.sum.size);
            return true;
        },
        error))
        << error;
    EXPECT_EQ(shares, (std::vector<std::pair<uint32_t, std::string>>{
                          {photo, "photo"}, {empty, "empty"}, {docs, "docs"}}));
    // A root's sum covers its whole subtree: photo itself holds just index.html (512), and the
    // 94000 bytes of the three files in 2018 reached it when that folder was committed.
    EXPECT_EQ(bytes, (std::vector<uint64_t>{512 + 2000 + 2000 + 90000, 0, 3000 + 100}));
}

// The summary walk reads what the whole records hold, in the same order.
TEST_F(RunReaderTest, FolderSummariesHoldWhatTheRecordsHold) {
    std::vector<std::pair<uint32_t, Folder>> whole;
    std::vector<std::pair<uint32_t, FolderSummary>> summaries;
    std::string error;
    ASSERT_TRUE(reader.Visit(
        [&](uint32_t id, const Folder &folder) {
            whole.emplace_back(id, folder);
            return true;
        },
        error));
    ASSERT_TRUE(reader.Visit(
        [&](uint32_t id, const FolderSummary &folder) {
            summaries.emplace_back(id, folder);
            return true;
        },
        error));
    ASSERT_EQ(whole.size(), 4u);  // three roots and 2018
    ASSERT_EQ(summaries.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const Folder &folder = whole[i].second;
        const FolderSummary &summary = summaries[i].second;
        EXPECT_EQ(summaries[i].first, whole[i].first);
        EXPECT_EQ(summary.path, folder.path);
        EXPECT_EQ(summary.name, folder.name);
        EXPECT_EQ(summary.parentId, folder.parentId);
        EXPECT_EQ(summary.sum.size, folder.sum.size);
        EXPECT_EQ(summary.sum.count, folder.sum.count);
        EXPECT_EQ(summary.sum.flaggedSize, folder.sum.flaggedSize);
        EXPECT_EQ(summary.sum.flaggedCount, folder.sum.flaggedCount);
    }
}

// The ranked lists are the list reader's rows, in its order, for its three kinds.
TEST_F(RunReaderTest, RankedListsAreTheListRows) {
    const std::pair<RankedList, int> kinds[] = {
        {RankedList::kLargest, 0}, {RankedList::kNewest, 1}, {RankedList::kOldest, 2}};
    for (const auto &[list, type] : kinds) {
        const Pass pass = ReadPass(LIST_REPORT_ROW_FIELDS, ListRows(type));
        ASSERT_EQ(pass.end, 1);
        EXPECT_EQ(RankedRows(list, type != 0), pass.rows) << type;
    }
    // The smallest files have no kind in the table above to be compared with, so the count and
    // both ends are checked instead: eight files, two of them with 0 bytes, and c.mp4 last.
    const Rows smallest = RankedRows(RankedList::kSmallest, false);
    ASSERT_EQ(smallest.size(), 8u);
    EXPECT_EQ(smallest.front()[2], "0");
    EXPECT_EQ(smallest.back()[2], "90000");
}

TEST_F(RunReaderTest, OwnerSumsComeShareByShareByUid) {
    std::vector<std::pair<std::string, uint32_t>> seen;
    std::map<std::pair<uint32_t, std::string>, uint64_t> bytes;
    std::string error;
    ASSERT_TRUE(reader.Visit(
        [&](uint32_t uid, const std::string &share, const FolderSum &sum) {
            seen.emplace_back(share, uid);
            bytes[{uid, share}] = sum.size;
            return true;
        },
        error));
    // Shares come in id order, and owners by ascending uid within a share. The share without files
    // yields no entry.
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<std::string, uint32_t>>{
            {"photo", 1000}, {"photo", 1024}, {"photo", 1026}, {"docs", 1000}, {"docs", 1026}}));
    // The owner rows carry the same totals.
    const Pass pass = ReadPass(FILE_OWNER_REPORT_ROW_FIELDS, OwnerRows());
    // With equal counts no pair can be missing from the rows, as at() below throws for a pair the
    // walk did not give. Fields 0, 1 and 3 of a row are uid, share and bytes.
    ASSERT_EQ(pass.rows.size(), bytes.size());
    for (const Row &row : pass.rows)
        EXPECT_EQ(std::to_string(bytes.at({std::stoul(row[0]), row[1]})), row[3]);

    std::map<std::string, uint64_t> imageBytes;
    ASSERT_TRUE(reader.Visit(
        [&](uint32_t, const std::string &share, const TypeSums &sums) {
            // The addition makes an entry even for a sum of 0, so docs, whose owners have no
            // images, appears with 0 instead of being absent.
            imageBytes[share] += sums[2].size;  // image
            return true;
        },
        error));
    EXPECT_EQ(imageBytes, (std::map<std::string, uint64_t>{{"photo", 4000}, {"docs", 0}}));
}

TEST_F(RunReaderTest, AVisitorStopsTheWalk) {
    int files = 0;
    std::string error;
    EXPECT_TRUE(reader.Visit(
        [&](uint32_t, const File &) {
            ++files;
            // The third file returns false and ends the walk. Visit still returns true and leaves
            // the error empty: stopping early counts as a normal end.
            return files < 3;
        },
        error));
    EXPECT_EQ(files, 3);
    EXPECT_TRUE(error.empty());
}

TEST_F(RunReaderTest, ALookupNamesTheRecordItCouldNotRead) {
    RunFile file;
    LookupFailure failure;
    ASSERT_TRUE(reader.Lookup(ids.at("a.jpg"), file, ShareNameFrom::kRootFolder, failure));
    EXPECT_EQ(file.share, "photo");
    EXPECT_EQ(file.path, "/volume1/photo/2018/a.jpg");
    // The id lies far above the few handed out here. The failure carries the step and the id, and
    // Describe makes its text from these two.
    EXPECT_FALSE(reader.Lookup(999999, file, ShareNameFrom::kShareTable, failure));
    EXPECT_EQ(failure.step, LookupStep::kFile);
    EXPECT_EQ(failure.id, 999999u);
    EXPECT_EQ(RunReader::Describe(failure), "file 999999 cannot be read");
}

// Without dupgroups.db the stored groups are none; dup.db of a run without the search is empty.
TEST_F(RunReaderTest, ARunWithoutDuplicatesVisitsNoGroups) {
    int groups = 0;
    std::string error;
    // The comma expression counts the call and returns true, so a count of 0 at the end shows that
    // neither visitor ran.
    EXPECT_TRUE(reader.Visit(
        directory,
        [&](const StoredGroup &, const std::vector<RunFile> &) { return ++groups, true; }, error));
    EXPECT_TRUE(reader.Visit([&](uint64_t, const std::vector<RunFile> &) { return ++groups, true; },
                             error));
    EXPECT_EQ(groups, 0);
}

TEST_F(RunReaderTest, OpeningAFolderWithoutARunFails) {
    // OpenRun opens the process-wide database itself, so the one from SetUp is closed first. The
    // inner block ends the first run before the missing folder is tried.
    ASSERT_EQ(DBClose(), 0);
    {
        OpenRun run(directory);
        ASSERT_TRUE(run.IsOpen()) << run.Error();
        EXPECT_TRUE(RunReader::IsOpen());
    }
    const OpenRun missing(root.path() + "/none");
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.Error(), "cannot open the scan database in " + root.path() + "/none");
}

}  // namespace
}  // namespace tarn::test
