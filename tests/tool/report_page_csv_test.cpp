// The page's CSV lists, written while the run is read for the page, hold byte for byte what the
// library's list writer writes of the same run, every entry of each list (the page keeps the
// first 200), names a spreadsheet or a CSV reader could misread included.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <tarnreport/list_report.h>

#include "model/report_data.h"
#include "page/report_page.h"
#include "report/report_fixture.h"

namespace tarn::test {
namespace {

std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

class ReportPageCsvTest : public ReportTest {
  protected:
    // One share with 260 files of one size (more than a page list keeps), and names with a
    // quote, a tab, a line break and a formula's first character.
    void BuildRun() {
        Create();
        const uint32_t share = StartShare("odd \"share\"");
        const uint32_t folder = AddFolder("/volume1/odd \"share\"/it's", share);
        const char *odd[] = {
            "=SUM(A1).csv", "say \"hi\".txt", "tab\tname", "line\nbreak", "+1", "-1",
            "@x",           "\xC3\xBC.txt"};
        int64_t mtime = kOld;
        uint64_t size = 900000;
        for (const char *name : odd)
            Insert(FileEntry(name).Size(size--).Mtime(mtime++).In(folder, share));
        for (int i = 0; i < 260; ++i) {
            Insert(FileEntry("same" + std::to_string(i))
                       .Size(4096)
                       .Mtime(kMiddle + i % 7)
                       .In(folder, share));
        }
        EXPECT_EQ(CommitFolder(folder), 0);
        EndShare(share);
        ASSERT_EQ(DBClose(), 0);
    }

    // What TarnDarGenListReport writes into the list file of kind, its script side dropped.
    std::string LibraryList(int kind) {
        const std::string path = root.path() + "/library-" + std::to_string(kind) + ".csv";
        {
            std::unique_ptr<FILE, FileCloser> script(std::fopen("/dev/null", "w"));
            std::unique_ptr<FILE, FileCloser> csv(std::fopen(path.c_str(), "w"));
            REP_LIST_OUTPUT output{};
            output.pScript = script.get();
            output.pCsv = csv.get();
            output.scriptLimit = 1;
            EXPECT_EQ(TarnDarGenListReport(&output, "list", kind), 0);
        }
        return Contents(path);
    }
};

TEST_F(ReportPageCsvTest, ListFilesAreTheLibraryListsFromTheSameReading) {
    BuildRun();
    tool::ReportPageInput input;
    input.databaseFolder = directory;
    for (int kind = 0; kind < 3; ++kind) {
        input.csvLists.push_back({kind, "list" + std::to_string(kind),
                                  root.path() + "/page-" + std::to_string(kind) + ".csv", ""});
    }
    tool::ReportData data;
    std::string error;
    ASSERT_TRUE(tool::ReadReportAndLists(input, data, error)) << error;
    EXPECT_EQ(data.lists.at(tool::ListKind::kLargest).size(), 200u);
    EXPECT_EQ(data.lists.at(tool::ListKind::kNewest).size(), 200u);

    ASSERT_EQ(DBInit(nullptr, TARNBDB_OPEN_READ, directory.c_str()), 0);
    for (int kind = 0; kind < 3; ++kind) {
        const std::string written = Contents(input.csvLists[kind].path);
        const std::string expected = LibraryList(kind);
        EXPECT_EQ(written, expected) << "kind " << kind;
        // Every entry of the list: one line a file, and one more for the name with a line feed.
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 268 + 1) << "kind " << kind;
    }
    EXPECT_NE(LibraryList(0).find("/say \"\"hi\"\".txt\""), std::string::npos);
}

// A list file that cannot be made fails the reading with its path, before the run is read.
TEST_F(ReportPageCsvTest, AListFileThatCannotBeMadeIsNamed) {
    BuildRun();
    tool::ReportPageInput input;
    input.databaseFolder = directory;
    const std::string path = root.path() + "/missing/largest.csv";
    input.csvLists.push_back({0, "fileSizeList", path, ""});
    tool::ReportData data;
    std::string error;
    EXPECT_FALSE(tool::ReadReportAndLists(input, data, error));
    EXPECT_EQ(error, "cannot write " + path + ": No such file or directory");
    EXPECT_TRUE(data.shares.empty());
}

}  // namespace
}  // namespace tarn::test
