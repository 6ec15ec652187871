// Share summary rows over a scan database built through the collection functions.
#include <cstdio>
#include <string>

#include "report/report_fixture.h"
#include "scan/key_text.h"

namespace tarn::test {
namespace {

class ShareRowsTest : public ReportTest {};

TEST_F(ShareRowsTest, EachShareGivesItsNameAndTheTotalsOfItsRootFolder) {
    BuildShares();
    Reopen();
    const Pass pass = ReadPass(SHARE_REPORT_ROW_FIELDS, ShareRows());
    // The fields are name, total size, flagged count and flagged size. For photo, 512 + 2000 +
    // 2000 + 90000 gives 94512, with a.jpg flagged; for docs, 3000 + 0 + 0 + 100 gives 3100, with
    // z.zip flagged.
    EXPECT_EQ(pass.rows, (Rows{{"photo", "94512", "1", "2000"},
                               {"empty", "0", "0", "0"},
                               {"docs", "3100", "1", "100"}}));
    EXPECT_EQ(pass.end, 1);
    EXPECT_TRUE(pass.rowReleased);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ShareRowsTest, FirstSetInTheMiddleOfAPassRestartsAtTheFirstShare) {
    BuildShares();
    Reopen();
    RowBuffer row(SHARE_REPORT_ROW_FIELDS);
    int end = kEndUnset;
    ASSERT_EQ(SeqGetShareReportData(1, row.data(), &end), 0);
    // Moving on to the second share first makes the restart visible, as a reader that ignored the
    // flag would give docs next.
    ASSERT_EQ(SeqGetShareReportData(0, row.data(), &end), 0);
    EXPECT_EQ(row.texts()[0], "empty");
    ASSERT_EQ(SeqGetShareReportData(1, row.data(), &end), 0);
    EXPECT_EQ(row.texts()[0], "photo");
    // Successful rows leave end untouched; it is written when the shares run out.
    EXPECT_EQ(end, kEndUnset);
}

TEST_F(ShareRowsTest, ScanWithoutSharesEndsAtTheFirstCall) {
    Create();
    Reopen();
    const Pass pass = ReadPass(SHARE_REPORT_ROW_FIELDS, ShareRows());
    EXPECT_TRUE(pass.rows.empty());
    EXPECT_EQ(pass.end, 1);
    EXPECT_TRUE(pass.rowReleased);
}

TEST_F(ShareRowsTest, ShareWithoutARootFolderRecordFailsAndLeavesEndAlone) {
    Create();
    const uint32_t first = StartShare("first");
    Insert(FileEntry("a").Size(5).In(first, first));
    EndShare(first);
    // The root folder is never committed, so only the share record is written.
    const uint32_t broken = StartShare("broken");
    Insert(FileEntry("b").Size(7).In(broken, broken));
    ASSERT_EQ(CommitShare(), 0);
    Reopen();
    const Pass pass = ReadPass(SHARE_REPORT_ROW_FIELDS, ShareRows());
    EXPECT_EQ(pass.rows, (Rows{{"first", "5", "0", "0"}}));
    // ReadPass stops on a failure just as it does at the end of the rows, so the untouched end is
    // what tells the two apart.
    EXPECT_EQ(pass.end, kEndUnset);
    // The row of the first share must be freed even though the second call fails.
    EXPECT_TRUE(pass.rowReleased);
    EXPECT_EQ(log.messages(), (Messages{"get key failed [" + scan::KeyText(broken) + "].",
                                        "get folder record failed"}));
}

}  // namespace
}  // namespace tarn::test
