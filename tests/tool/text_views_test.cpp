// The text views' own words for counts: singular for one, plural for none and for more, with
// the columns of the tables in the same place whichever form a row has.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "text/text_views.h"

namespace tarn::tool {
namespace {

class TextViewsTest : public test::TarnTest {};

// Gives print an in-memory stream and returns what was written to it. The stream is closed here,
// so print must not close it.
std::string Printed(const std::function<void(FILE *)> &print) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    print(out);
    std::fclose(out);
    // The buffer and size of open_memstream are final only after the fclose above. The text is
    // copied because the buffer was allocated with malloc and has to be freed here.
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The lines after a view's heading.
std::vector<std::string> Rows(const std::string &text) {
    // The first getline drops the heading, whatever it says. Text with only a heading, or none at
    // all, gives no rows.
    std::vector<std::string> rows;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        rows.push_back(line);
    return rows;
}

// Where each row's last column starts: the same in every row of a table.
void ExpectLastColumnAligned(const std::vector<std::string> &rows, const std::string &last) {
    ASSERT_FALSE(rows.empty());
    // The first row sets the expected position. The search runs from the right, so an earlier
    // match in the row does not count. The caller must pass text that every row holds, since two
    // rows without it would compare as equal.
    const size_t at = rows.front().rfind(last);
    for (const std::string &row : rows)
        EXPECT_EQ(row.rfind(last), at) << row;
}

// The size is the same for every share, so only the counts can move the columns; 4096 bytes print
// as 4.0 KiB.
ShareFigures Share(const std::string &name, uint64_t files, uint64_t folders) {
    ShareFigures share;
    share.name = name;
    share.path = "/srv/" + name;
    share.files = files;
    share.folders = folders;
    share.bytes = 4096;
    return share;
}

TEST_F(TextViewsTest, CountsInTheTablesTakeTheirNumbersForm) {
    ReportData data;
    data.shares = {Share("none", 0, 0), Share("one", 1, 1), Share("two", 2, 2)};
    const std::vector<std::string> shares =
        Rows(Printed([&](FILE *out) { PrintShares(data, out); }));
    // A fatal check, because the lines below index the rows.
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_NE(shares[0].find(" 0 files "), std::string::npos) << shares[0];
    EXPECT_NE(shares[0].find(" 0 folders "), std::string::npos) << shares[0];
    // Two spaces follow the singular: one pads "file" to the width of "files", the other separates
    // the columns. The zero row takes the plural.
    EXPECT_NE(shares[1].find(" 1 file  "), std::string::npos) << shares[1];
    EXPECT_NE(shares[1].find(" 1 folder  "), std::string::npos) << shares[1];
    EXPECT_NE(shares[2].find(" 2 files "), std::string::npos) << shares[2];
    EXPECT_NE(shares[2].find(" 2 folders "), std::string::npos) << shares[2];
    ExpectLastColumnAligned(shares, "4.0 KiB  /srv/");

    // Each pass adds one owner and two type rows, a category total and its png extension, so three
    // passes give the 3 and 6 rows asserted below.
    for (const uint64_t files : {0, 1, 2}) {
        data.owners.push_back({0, "user" + std::to_string(files), "one", files, 4096});
        TypeFigures total;
        total.category = "reportUI_file_type_image";
        total.categoryTotal = true;
        total.share = "one";
        total.files = files;
        total.bytes = 4096;
        TypeFigures extension = total;
        extension.categoryTotal = false;
        extension.extension = "png";
        data.types.push_back(total);
        data.types.push_back(extension);
    }
    // With top at 0 no row may be left out.
    ViewLimits all;
    all.top = 0;
    const std::vector<std::string> owners =
        Rows(Printed([&](FILE *out) { PrintOwners(data, all, out); }));
    const std::vector<std::string> types =
        Rows(Printed([&](FILE *out) { PrintTypes(data, all, out); }));
    ASSERT_EQ(owners.size(), 3u);
    ASSERT_EQ(types.size(), 6u);
    // The loop goes over pointers so that the body can tell by address which table it has.
    for (const std::vector<std::string> *rows : {&owners, &types}) {
        for (size_t i = 0; i < rows->size(); ++i) {
            const std::string &row = (*rows)[i];
            // Owners have one row for each count, types two in a row: type rows 2 and 3 both
            // belong to the count 1. This relies on the rows being printed in the order they were
            // added.
            const size_t files = rows == &owners ? i : i / 2;
            const std::string word = files == 1 ? " file  " : " files ";
            EXPECT_NE(row.find(" " + std::to_string(files) + word), std::string::npos) << row;
        }
        ExpectLastColumnAligned(*rows, "4.0 KiB");
    }
}

// Only the number of files matters here, so they stay default entries. One copy is kept, so a
// group of n copies has (n - 1) * 100 bytes to reclaim.
DuplicateGroup Group(size_t copies) {
    DuplicateGroup group;
    group.size = 100;
    group.files.resize(copies);
    return group;
}

TEST_F(TextViewsTest, DuplicatesLineCountsGroupsFilesAndWhatTheLimitLeft) {
    ReportData data;
    EXPECT_EQ(DuplicatesLine(data), "duplicates: 0 groups, 0 files, 0 B reclaimable\n");
    data.duplicates = {Group(2)};
    EXPECT_EQ(DuplicatesLine(data), "duplicates: 1 group, 2 files, 100 B reclaimable\n");
    data.duplicates = {Group(2), Group(3)};
    // Files are 2 + 3 = 5, and the reclaimable bytes are 1 * 100 + 2 * 100 = 300.
    EXPECT_EQ(DuplicatesLine(data), "duplicates: 2 groups, 5 files, 300 B reclaimable\n");

    data.duplicates.clear();
    // One case for each form of the words: a limit of 1 gives "file" and "set", a limit of 2 gives
    // their plurals. The files left have a count of their own, so "2 files" stays plural beside
    // one set.
    const struct {
        uint32_t limit;
        uint64_t setsLeft, filesLeft;
        const char *line;
    } limits[] = {
        {1, 1, 2,
         "  the limit of 1 file ended the search: up to 1 candidate set (2 files) was not "
         "examined (raise --limit, at most 5000)\n"},
        {2, 2, 4,
         "  the limit of 2 files ended the search: up to 2 candidate sets (4 files) were not "
         "examined (raise --limit, at most 5000)\n"},
    };
    // The line about the limit follows the totals and does not replace them. The checks above,
    // with the facts untouched, expect no such line.
    for (const auto &c : limits) {
        data.facts.duplicateLimit = c.limit;
        data.facts.duplicateSetsLeft = c.setsLeft;
        data.facts.duplicateFilesLeft = c.filesLeft;
        EXPECT_EQ(DuplicatesLine(data),
                  "duplicates: 0 groups, 0 files, 0 B reclaimable\n" + std::string(c.line));
    }
}

}  // namespace
}  // namespace tarn::tool
