// Rows by owner and by file type over a scan database built through the collection functions.
#include <string>

#include "report/report_fixture.h"
#include "scan/key_text.h"

namespace tarn::test {
namespace {

// Checks the two readers that sum up files per share, one by file type and one by owner, over the
// shares the base fixture builds. A first argument of 1 starts a pass and 0 fetches the next row;
// -1 together with end set to 1 means that no row is left, while -1 with end untouched is a
// failure. The cases compare whole passes, start again after an abandoned pass, and then turn to
// scans that have no shares or lack a folder record.
class OwnerRowsTest : public ReportTest {};

TEST_F(OwnerRowsTest, FileTypesOfOneOwnerComeShareByShareInCategoryOrder) {
    BuildShares();
    Reopen();
    struct Case {
        int allOwners;
        uint32_t uid;
        Rows rows;
    };
    // The third field is a sum of bytes: 4000 for the images of 1026 is two files of 2000. Shares
    // keep their order, photo before docs, and categories are sorted within a share. An owner
    // without files gives an empty pass, not an error.
    const std::vector<Case> cases = {
        // The empty files of 1026 make its iso category count files but no bytes: skipped.
        {0, 1026, {{kImage, "photo", "4000", "1", "2000"}, {kDocument, "docs", "3000", "0", "0"}}},
        {0, 1024, {{kVideo, "photo", "90000", "0", "0"}}},
        {0, 1000, {{kWeb, "photo", "512", "0", "0"}, {kZip, "docs", "100", "1", "100"}}},
        {0, 4242, {}},
        // All owners: the uid is not looked at.
        {1,
         4242,
         {{kImage, "photo", "4000", "1", "2000"},
          {kVideo, "photo", "90000", "0", "0"},
          {kWeb, "photo", "512", "0", "0"},
          {kDocument, "docs", "3000", "0", "0"},
          {kZip, "docs", "100", "1", "100"}}},
    };
    for (const Case &c : cases) {
        const Pass pass = ReadPass(FILE_TYPE_REPORT_ROW_FIELDS, FileTypeRows(c.allOwners, c.uid));
        EXPECT_EQ(pass.rows, c.rows) << "all " << c.allOwners << ", uid " << c.uid;
        EXPECT_EQ(pass.end, 1);
        EXPECT_TRUE(pass.rowReleased);
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(OwnerRowsTest, FileTypePassStartedAgainDeliversNothingOfTheAbandonedOne) {
    BuildShares();
    Reopen();
    // Abandoned with video and web of photo still to come.
    ASSERT_EQ(ReadPass(FILE_TYPE_REPORT_ROW_FIELDS, FileTypeRows(1, 0), 1).rows.size(), 1u);
    // The new pass also changes the owner, so a leftover video or web row would stand out: 1026
    // has neither.
    const Pass pass = ReadPass(FILE_TYPE_REPORT_ROW_FIELDS, FileTypeRows(0, 1026));
    EXPECT_EQ(pass.rows, (Rows{{kImage, "photo", "4000", "1", "2000"},
                               {kDocument, "docs", "3000", "0", "0"}}));
}

TEST_F(OwnerRowsTest, EveryCallOfAFileTypePassClearsEndUntilTheEnd) {
    BuildShares();
    Reopen();
    RowBuffer row(FILE_TYPE_REPORT_ROW_FIELDS);
    int end = kEndUnset;
    // Owner 1024 has a single row, so the second call already meets the end. Here end goes from
    // its preset value to 0 with the row, and to 1 when nothing is left.
    ASSERT_EQ(SeqGetFileTypeListByOwner(1, row.data(), &end, 0, 1024), 0);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(SeqGetFileTypeListByOwner(0, row.data(), &end, 0, 1024), -1);
    EXPECT_EQ(end, 1);
}

TEST_F(OwnerRowsTest, OwnersComeInUidOrderWithTheirSharesInShareOrder) {
    BuildShares();
    Reopen();
    const Pass pass = ReadPass(FILE_OWNER_REPORT_ROW_FIELDS, OwnerRows());
    // The third field counts files, and here empty ones are included: 1026 has three in docs but
    // only 3000 bytes. The counts 1, 1, 1, 2 and 3 add up to the eight files of the fixture.
    EXPECT_EQ(pass.rows, (Rows{{"1000", "photo", "1", "512", "0", "0"},
                               {"1000", "docs", "1", "100", "1", "100"},
                               {"1024", "photo", "1", "90000", "0", "0"},
                               {"1026", "photo", "2", "4000", "1", "2000"},
                               {"1026", "docs", "3", "3000", "0", "0"}}));
    EXPECT_EQ(pass.end, 1);
    EXPECT_TRUE(pass.rowReleased);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(OwnerRowsTest, OwnerPassStartedAgainDeliversEachPairOnce) {
    BuildShares();
    Reopen();
    ASSERT_EQ(ReadPass(FILE_OWNER_REPORT_ROW_FIELDS, OwnerRows(), 2).rows.size(), 2u);
    const Pass pass = ReadPass(FILE_OWNER_REPORT_ROW_FIELDS, OwnerRows());
    // Starting again replaces the table instead of adding to it; otherwise pairs would appear
    // twice.
    ASSERT_EQ(pass.rows.size(), 5u);
    EXPECT_EQ(pass.rows.front(), (Row{"1000", "photo", "1", "512", "0", "0"}));
    EXPECT_EQ(pass.rows.back(), (Row{"1026", "docs", "3", "3000", "0", "0"}));
}

TEST_F(OwnerRowsTest, ScanWithoutSharesEndsAtTheFirstCall) {
    Create();
    Reopen();
    for (const Reader &reader : {OwnerRows(), FileTypeRows(1, 0), FileTypeRows(0, 1026)}) {
        // Six fields are enough for both kinds of row: owner rows have six, file type rows five.
        const Pass pass = ReadPass(6, reader);
        EXPECT_TRUE(pass.rows.empty());
        EXPECT_EQ(pass.end, 1);
    }
    // Without a pass under way there is nothing to deliver either.
    RowBuffer row(FILE_OWNER_REPORT_ROW_FIELDS);
    int end = kEndUnset;
    EXPECT_EQ(SeqGetFileOwnerData(0, row.data(), &end), -1);
    EXPECT_EQ(end, 1);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(OwnerRowsTest, ShareWithoutARootFolderRecordFailsTheOwnerTable) {
    Create();
    const uint32_t first = StartShare("first");
    Insert(FileEntry("a").Size(5).Uid(1000).In(first, first));
    EndShare(first);
    const uint32_t broken = StartShare("broken");
    Insert(FileEntry("b").Size(7).Uid(1000).In(broken, broken));
    // Only the share is committed, not its root folder, so the share is listed but its folder
    // record cannot be found.
    ASSERT_EQ(CommitShare(), 0);
    Reopen();
    RowBuffer row(FILE_OWNER_REPORT_ROW_FIELDS);
    int end = kEndUnset;
    // The first share is complete, yet not even its row is delivered: the owner table is put
    // together in full before the first row, so one broken share fails the starting call.
    EXPECT_EQ(SeqGetFileOwnerData(1, row.data(), &end), -1);
    EXPECT_EQ(end, kEndUnset);
    EXPECT_EQ(log.messages(),
              (Messages{"get key failed [" + scan::KeyText(broken) + "].",
                        "get folder record failed [" + std::to_string(broken) + "]"}));
    // Nothing of the incomplete table is delivered as if it were the data.
    EXPECT_EQ(SeqGetFileOwnerData(0, row.data(), &end), -1);
    // After the failed start a further call reports the end, as it does when no pass is under way.
    EXPECT_EQ(end, 1);
    EXPECT_TRUE(row.released());
}

}  // namespace
}  // namespace tarn::test
