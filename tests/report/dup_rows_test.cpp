// Duplicate list rows over groups confirmed from real files: true copies (same name, size and
// content) in different folders and shares.
#include <sys/stat.h>

#include <random>
#include <string>

#include <tarnreport/duplicates.h>

#include "dup/scan_fixture.h"
#include "report/report_fixture.h"
#include "scan/key_text.h"

namespace tarn::test {
namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

class DupRowsTest : public TarnTest {
  protected:
    DupRowsTest() : run(root.make("run/")), one(root.make("one/")), two(root.make("two/")) {
        fs::create_directories(run);
        fs::create_directories(one);
        fs::create_directories(two);
    }
    ~DupRowsTest() override {
        DBClose();
        blFindDup = savedFindDup;
        classifier = savedClassifier;
    }

    // Two groups: photo.jpg three times (twice in share one, once in two), notes.txt twice in
    // share one; and a file without a copy.
    void WriteCopies() {
        const std::string photo = Bytes(30000, 1);
        const std::string notes = Bytes(5000, 2);
        WriteFile(one + "a/photo.jpg", photo);
        WriteFile(one + "b/photo.jpg", photo);
        WriteFile(two + "photo.jpg", photo);
        WriteFile(one + "a/notes.txt", notes);
        WriteFile(one + "c/notes.txt", notes);
        WriteFile(one + "single.txt", Bytes(5000, 3));
    }

    // Scans both shares and confirms the groups with both passes; the groups as dup.db holds
    // them, files in stored order.
    std::vector<std::vector<uint32_t>> ScanAndConfirm(TreeScan &scan) {
        scan.Share(one.substr(0, one.size() - 1), "one");
        scan.Share(two.substr(0, two.size() - 1), "two");
        EXPECT_EQ(FindDuplicate(profile.get(), 0), 0);
        EXPECT_EQ(FindDuplicate(profile.get(), 1), 0);
        std::vector<std::vector<uint32_t>> groups;
        for (const auto &[key, ids] : DupRecords())
            groups.push_back(ids);
        return groups;
    }

    // Closes the database built and opens it read-only, as the report generator does.
    void Reopen(TreeScan &scan) {
        EXPECT_EQ(scan.Close(), 0);
        EXPECT_EQ(DBInit(nullptr, TARNBDB_OPEN_READ, run.c_str()), 0);
    }

    // The rows a group gives: its number, the share, the path, size and modification time.
    Rows GroupRows(const TreeScan &scan, const std::vector<uint32_t> &group, int number) const {
        Rows rows;
        for (const uint32_t id : group) {
            const std::string path = scan.path(id);
            struct stat status {};
            EXPECT_EQ(::stat(path.c_str(), &status), 0);
            const std::string share = path.rfind(one, 0) == 0 ? "one" : "two";
            rows.push_back({std::to_string(number), share, path, std::to_string(status.st_size),
                            std::to_string(status.st_mtim.tv_sec)});
        }
        return rows;
    }

    std::string run;
    std::string one;
    std::string two;
    Profile profile;
    const bool savedFindDup = blFindDup;
    const Classifier savedClassifier = classifier;
};

TEST_F(DupRowsTest, TwoGroupsOfThreeAndTwoFilesGiveFiveNumberedRows) {
    WriteCopies();
    TreeScan scan(run, profile.get(), DefaultCriteria());
    const auto groups = ScanAndConfirm(scan);
    Reopen(scan);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 3u);
    ASSERT_EQ(groups[1].size(), 2u);
    Rows expected = GroupRows(scan, groups[0], 1);
    const Rows second = GroupRows(scan, groups[1], 2);
    expected.insert(expected.end(), second.begin(), second.end());

    const Pass pass = ReadPass(DUP_REPORT_ROW_FIELDS, DupRows());
    EXPECT_EQ(pass.rows, expected);
    EXPECT_EQ(pass.end, 1);
    EXPECT_TRUE(pass.rowReleased);
    EXPECT_TRUE(log.messages().empty());
    // The group of three spans both shares under one number.
    std::set<std::string> shares;
    for (size_t i = 0; i < 3; ++i)
        shares.insert(pass.rows[i][1]);
    EXPECT_EQ(shares, (std::set<std::string>{"one", "two"}));

    // A second pass numbers its groups from 1 again.
    EXPECT_EQ(ReadPass(DUP_REPORT_ROW_FIELDS, DupRows()).rows, expected);
}

TEST_F(DupRowsTest, PassStartedInsideAGroupDeliversNothingOfTheAbandonedOne) {
    WriteCopies();
    TreeScan scan(run, profile.get(), DefaultCriteria());
    const auto groups = ScanAndConfirm(scan);
    Reopen(scan);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(ReadPass(DUP_REPORT_ROW_FIELDS, DupRows(), 1).rows.size(), 1u);
    const Pass pass = ReadPass(DUP_REPORT_ROW_FIELDS, DupRows());
    ASSERT_EQ(pass.rows.size(), 5u);
    EXPECT_EQ(pass.rows[0], GroupRows(scan, groups[0], 1)[0]);
    EXPECT_EQ(pass.rows[3][0], "2");
}

TEST_F(DupRowsTest, NoDuplicatesEndsAtTheFirstCall) {
    WriteFile(one + "single.txt", Bytes(5000, 3));
    WriteFile(one + "other.txt", Bytes(5000, 4));
    TreeScan scan(run, profile.get(), DefaultCriteria());
    EXPECT_TRUE(ScanAndConfirm(scan).empty());
    Reopen(scan);
    const Pass pass = ReadPass(DUP_REPORT_ROW_FIELDS, DupRows());
    EXPECT_TRUE(pass.rows.empty());
    EXPECT_EQ(pass.end, 1);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(DupRowsTest, MissingFileRecordFailsAgainOnTheNextCall) {
    WriteCopies();
    TreeScan scan(run, profile.get(), DefaultCriteria());
    const auto groups = ScanAndConfirm(scan);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 3u);
    // file.db loses the second file of the first group.
    const uint32_t missing = groups[0][1];
    std::set<uint32_t> kept;
    for (const auto &[path, id] : scan.ids()) {
        if (id != missing)
            kept.insert(id);
    }
    fileHandler->ReserveOnlyTheseIdx(kept);
    Reopen(scan);
    ASSERT_TRUE(log.messages().empty());

    RowBuffer row(DUP_REPORT_ROW_FIELDS);
    int end = kEndUnset;
    ASSERT_EQ(SeqGetDupFileListReportData(1, row.data(), &end), 0);
    EXPECT_EQ(row.texts(), GroupRows(scan, groups[0], 1)[0]);
    const Messages failed = {"get key failed [" + scan::KeyText(missing) + "].",
                             "get file record failed [" + std::to_string(missing) + "]"};
    for (int attempt = 0; attempt < 2; ++attempt) {
        log.clear();
        EXPECT_EQ(SeqGetDupFileListReportData(0, row.data(), &end), -1);
        EXPECT_EQ(log.messages(), failed);
        EXPECT_EQ(end, kEndUnset);
        EXPECT_TRUE(row.released());
    }
}

}  // namespace
}  // namespace tarn::test
