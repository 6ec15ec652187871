// File list rows over the ranked maps of a scan database built through the collection
// functions.
#include <string>

#include "report/report_fixture.h"
#include "scan/key_text.h"

namespace tarn::test {
namespace {

// Checks the list reader, which delivers one file per call ordered by size or modification time,
// by comparing whole passes with rows looked up by file name. BuildAndReopen must run before
// sameSize, noBytes or sameMtime are used: it reads the stored order of files with equal keys
// straight from the map files, so the expected rows assume no order of their own there. Names,
// RowsOf and Concat then turn those ids into full expected rows. The last cases build small
// databases with a missing record to see how a pass fails.
class ListRowsTest : public ReportTest {
  protected:
    // Builds the shares, notes the stored order of the files that share a map key, and opens
    // the database read-only.
    void BuildAndReopen() {
        BuildShares();
        ASSERT_EQ(DBClose(), 0);
        const auto sizes = ReadIdLists(directory + "/size.db");
        const auto mtimes = ReadIdLists(directory + "/mtime.db");
        // Keys are file sizes: 2000 is shared by a.jpg and b.jpg, 0 by e.txt and f.iso.
        sameSize = Names(sizes.at(2000));
        noBytes = Names(sizes.at(0));
        sameMtime = Names(mtimes.at(static_cast<unsigned long>(kNew)));
        // A failed ASSERT leaves only this helper, not the calling test, which is why the tests
        // check the sizes of the lists themselves before relying on them.
        ASSERT_EQ(DBInit(nullptr, TARNBDB_OPEN_READ, directory.c_str()), 0);
    }

    std::vector<std::string> Names(const IdList &list) const {
        std::vector<std::string> names;
        // The outer loop runs over the list, so the names keep the stored order. An id that
        // belongs to no fixture file yields no name and makes the result shorter.
        for (const uint32_t id : list) {
            for (const auto &[name, fileId] : ids) {
                if (fileId == id)
                    names.push_back(name);
            }
        }
        return names;
    }

    // The row of a fixture file; the time column for lists by modification time.
    static Row RowOf(const std::string &name, bool withTime) {
        // These rows must match the files BuildShares inserts. An unknown name makes at() throw
        // instead of giving an empty row.
        const std::map<std::string, Row> rows = {
            {"index.html", {"photo", "/volume1/photo/index.html", "512", std::to_string(kMiddle)}},
            {"a.jpg", {"photo", "/volume1/photo/2018/a.jpg", "2000", std::to_string(kNew)}},
            {"b.jpg", {"photo", "/volume1/photo/2018/b.jpg", "2000", std::to_string(kNew)}},
            {"c.mp4", {"photo", "/volume1/photo/2018/c.mp4", "90000", std::to_string(kOld)}},
            {"d.pdf", {"docs", "/volume1/docs/d.pdf", "3000", std::to_string(kMiddle + 1)}},
            {"e.txt", {"docs", "/volume1/docs/e.txt", "0", std::to_string(kOld + 1)}},
            {"f.iso", {"docs", "/volume1/docs/f.iso", "0", std::to_string(kOld + 2)}},
            {"z.zip", {"docs", "/volume1/docs/z.zip", "100", std::to_string(kNew + 1)}},
        };
        Row row = rows.at(name);
        // The time field is replaced, not removed: a row keeps its four fields in a list by size
        // as well.
        if (!withTime)
            row[3] = kNull;
        return row;
    }

    static Rows RowsOf(const std::vector<std::string> &names, bool withTime) {
        Rows rows;
        for (const std::string &name : names)
            rows.push_back(RowOf(name, withTime));
        return rows;
    }

    // Joins names whose place is fixed by their key with the groups whose inner order was read
    // from the database.
    static std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    std::vector<std::string> sameSize;   // a.jpg and b.jpg, as size.db holds them
    std::vector<std::string> noBytes;    // e.txt and f.iso
    std::vector<std::string> sameMtime;  // a.jpg and b.jpg, as mtime.db holds them
};

TEST_F(ListRowsTest, LargestFilesComeFirstWithoutATimeColumn) {
    BuildAndReopen();
    ASSERT_EQ(sameSize.size(), 2u);
    ASSERT_EQ(noBytes.size(), 2u);
    // Expected sizes fall 90000, 3000, 2000 twice, 512, 100, 0 twice: eight rows, with empty files
    // listed last and not left out.
    const Pass pass = ReadPass(LIST_REPORT_ROW_FIELDS, ListRows(0));
    // Files of one size come one after the other, in their stored order.
    EXPECT_EQ(
        pass.rows,
        RowsOf(Concat({{"c.mp4", "d.pdf"}, sameSize, {"index.html", "z.zip"}, noBytes}), false));
    EXPECT_EQ(pass.end, 1);
    EXPECT_TRUE(pass.rowReleased);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ListRowsTest, NewestAndOldestFilesComeWithTheirModificationTimes) {
    BuildAndReopen();
    ASSERT_EQ(sameMtime.size(), 2u);
    const Rows newest = RowsOf(
        Concat({{"z.zip"}, sameMtime, {"d.pdf", "index.html", "f.iso", "e.txt", "c.mp4"}}), true);
    // Only the keys run backwards. The two files of time kNew keep their stored order in both
    // directions, so this list is not simply the newest one reversed.
    const Rows oldest = RowsOf(
        Concat({{"c.mp4", "e.txt", "f.iso", "index.html", "d.pdf"}, sameMtime, {"z.zip"}}), true);
    // Types 5 and -1 stand for values outside 0 to 2; they give the same list as type 1, not an
    // error.
    for (const auto &[type, expected] :
         std::vector<std::pair<int, Rows>>{{1, newest}, {2, oldest}, {5, newest}, {-1, newest}}) {
        const Pass pass = ReadPass(LIST_REPORT_ROW_FIELDS, ListRows(type));
        EXPECT_EQ(pass.rows, expected) << "type " << type;
        EXPECT_EQ(pass.end, 1) << "type " << type;
        EXPECT_TRUE(pass.rowReleased);
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ListRowsTest, NewPassAfterAnInterruptedOneStartsAtTheFirstKey) {
    BuildAndReopen();
    // Stop inside the key of the two files of 2000 bytes, one of them still pending.
    const Pass interrupted = ReadPass(LIST_REPORT_ROW_FIELDS, ListRows(0), 3);
    // The three rows are c.mp4, d.pdf and the first file of 2000 bytes.
    ASSERT_EQ(interrupted.rows.size(), 3u);
    const Pass pass = ReadPass(LIST_REPORT_ROW_FIELDS, ListRows(0));
    // A pending file carried over from the stopped pass would show up as a ninth row or move the
    // first one.
    ASSERT_EQ(pass.rows.size(), 8u);
    EXPECT_EQ(pass.rows[0], RowOf("c.mp4", false));
    EXPECT_EQ(pass.rows[2], RowOf(sameSize[0], false));
    EXPECT_EQ(pass.rows[3], RowOf(sameSize[1], false));
}

TEST_F(ListRowsTest, ScanWithoutFilesEndsAtTheFirstCall) {
    Create();
    EndShare(StartShare("empty"));
    Reopen();
    for (const int type : {0, 1, 2}) {
        const Pass pass = ReadPass(LIST_REPORT_ROW_FIELDS, ListRows(type));
        EXPECT_TRUE(pass.rows.empty());
        // The end is reported by the very first call, without a row before it.
        EXPECT_EQ(pass.end, 1);
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ListRowsTest, FileOfAMissingFolderFailsAgainOnTheNextCall) {
    Create();
    const uint32_t share = StartShare("s");
    // Being larger, this file comes first, so the pass delivers one good row before it reaches the
    // file whose folder is missing.
    Insert(FileEntry("big").Size(20).In(share, share));
    // Left open, so its record is never written.
    const uint32_t open = AddFolder("/volume1/s/open", share);
    Insert(FileEntry("small").Size(10).In(open, share));
    EndShare(share);
    Reopen();
    RowBuffer row(LIST_REPORT_ROW_FIELDS);
    int end = kEndUnset;
    // The leading 1 starts a pass and 0 continues it; the second argument is the list type, here
    // by size.
    ASSERT_EQ(SeqGetListReportData(1, 0, row.data(), &end), 0);
    EXPECT_EQ(row.texts(), (Row{"s", "/volume1/s/big", "20", kNull}));
    const Messages failed = {"get key failed [" + scan::KeyText(open) + "].",
                             "get folder record failed [" + std::to_string(open) + "]"};
    // The failing file is not skipped: asking again hits the same record and gives the same two
    // messages. As end keeps its preset value, a caller can tell this -1 from the one at the end
    // of the list.
    for (int attempt = 0; attempt < 2; ++attempt) {
        log.clear();
        EXPECT_EQ(SeqGetListReportData(0, 0, row.data(), &end), -1);
        EXPECT_EQ(log.messages(), failed);
        EXPECT_EQ(end, kEndUnset);
        EXPECT_TRUE(row.released());
    }
}

TEST_F(ListRowsTest, FileOfAShareWithoutARecordFails) {
    Create();
    // The share is never committed, so its files have no share record.
    const uint32_t share = StartShare("s");
    Insert(FileEntry("a").Size(20).In(share, share));
    // The root folder's record is written, so the folder lookup succeeds and the failure comes
    // from the share record alone.
    ASSERT_EQ(CommitFolder(share), 0);
    Reopen();
    RowBuffer row(LIST_REPORT_ROW_FIELDS);
    int end = kEndUnset;
    EXPECT_EQ(SeqGetListReportData(1, 1, row.data(), &end), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"get key failed [" + scan::KeyText(share) + "].",
                        "get share record failed [" + std::to_string(share) + "]"}));
    EXPECT_EQ(end, kEndUnset);
}

}  // namespace
}  // namespace tarn::test
