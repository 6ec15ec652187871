// The complete duplicate search end to end: every group of a generated tree and of /usr is
// listed beyond the limit, equal to a plain content comparison and to jdupes, while dup.db
// keeps exactly the groups the limit allows.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::FindOnPath;
using tarn::test::ReadFile;
using tarn::test::RunProgram;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

using Group = std::set<std::string>;

// One record with its quoting undone: the cells hold the plain values, without the enclosing
// quotes and with doubled quotes made single.
struct CsvRow {
    std::vector<std::string> cells;
};

// Common CSV: quoted cells with doubled quotes, rows ended by CRLF.
std::vector<CsvRow> ParseCsv(const std::string &text) {
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string cell;
    // While this is set, commas and line breaks are part of the cell. The text "a ""b"", c",1
    // gives the two cells a "b", c and 1.
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one, or the first quote of a
            // pair would end the cell. The extra step skips the second quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.cells.push_back(cell);
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Only CR and LF together end a row; either of them alone falls through to the last
            // branch and stays in the cell.
            row.cells.push_back(cell);
            cell.clear();
            rows.push_back(row);
            row.cells.clear();
            ++i;
        } else {
            cell += c;
        }
    }
    // Text after the last CRLF is not returned, so a file cut off within a row comes out one row
    // short and the row counts of the tests notice it.
    return rows;
}

// Groups of equal content, whatever the names: what jdupes -r -z finds.
std::set<Group> ContentGroups(const std::string &root) {
    // The whole content is the key, so two files meet only if every byte is equal, with no hash
    // involved. Empty files share the empty key and form a group of their own.
    std::map<std::string, Group> byContent;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        // is_regular_file follows symbolic links, so without the second test a link to a file
        // would count as a copy of it.
        if (entry.is_regular_file() && !entry.is_symlink())
            byContent[ReadFile(entry.path().string())].insert(entry.path().string());
    }
    std::set<Group> groups;
    for (const auto &[content, group] : byContent) {
        if (group.size() > 1)
            groups.insert(group);
    }
    return groups;
}

// jdupes' groups: paths one a line, groups apart by an empty line.
std::set<Group> JdupesGroups(const std::string &output) {
    std::set<Group> groups;
    Group group;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            group.insert(line);
        } else if (!group.empty()) {
            groups.insert(group);
            group.clear();
        }
    }
    // The output may end without an empty line after the last group, which would otherwise be
    // lost.
    if (!group.empty())
        groups.insert(group);
    return groups;
}

// A count as the summary prints it: "1,300".
std::string Grouped(size_t number) {
    std::string text = std::to_string(number);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567 at
    // 4, then 1,234,567 at 1, and -2 ends the loop. The length is made an int because an unsigned
    // one would wrap around for numbers of fewer than three digits.
    for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3)
        text.insert(static_cast<size_t>(at), ",");
    return text;
}

// What ReadCsv takes out of a run's list. The rows leave out the heading, and the paths are kept
// to catch a file that is listed twice.
struct CsvGroups {
    std::set<Group> groups;
    std::vector<uint64_t> reclaimable;  // of each group, in file order
    size_t rows = 0;
    std::set<std::string> paths;
};

// A test builds a tree, lets Scan run the tool on it and gets back the run's directory, from which
// ReadCsv, RunValue and Dump read the results. The expected groups come from ContentGroups or
// jdupes, never from the tool itself.
class CompleteSearchTest : public TarnTest {
  protected:
    // Pairs, groups of 3 to 300, many small, a few big, files alone, empty files; names never
    // repeat, so that only --any-name finds the groups.
    static void MakeTree(const std::string &tree) {
        // The fixed seed gives the same tree in each run, as the standard fixes the numbers this
        // engine yields. Plain remainders are used and not a distribution, whose results may
        // differ between libraries.
        std::mt19937 random(28);
        auto bytes = [&random](size_t size) {
            std::string text(size, '\0');
            for (char &c : text)
                c = static_cast<char>(random());
            return text;
        };
        int name = 0;
        auto write = [&](const std::string &content) {
            const int n = name++;
            // Consecutive numbers land in different directories, so the copies of a group are
            // spread over the tree: file 25 becomes d2/e4/n25.
            WriteFile(tree + "/d" + std::to_string(n % 23) + "/e" + std::to_string(n % 7) + "/n" +
                          std::to_string(n),
                      content);
        };
        for (int pair = 0; pair < 400; ++pair) {
            // The size is 1 to 3000, so a pair is never empty. Very short contents may come up
            // twice and merge two pairs, which is why the tests compute the expected groups from
            // the files and not from these counts.
            const std::string content = bytes(1 + random() % 3000);
            write(content);
            write(content);
        }
        // The group sizes go from 3 to 20 by ones, then 40, 80 and 160; the next doubling, 320,
        // ends the loop.
        for (int copies = 3; copies <= 300; copies = copies < 20 ? copies + 1 : copies * 2) {
            const std::string content = bytes(100 + random() % 20000);
            for (int i = 0; i < copies; ++i)
                write(content);
        }
        for (int big = 0; big < 3; ++big) {
            // The three big groups differ in length by one byte each, from 2097152 to 2097154.
            const std::string content = bytes((2 << 20) + big);
            for (int i = 0; i < 3; ++i)
                write(content);
        }
        // The remainder may be 0, in which case the file joins the group of empty files written
        // below.
        for (int alone = 0; alone < 300; ++alone)
            write(bytes(random() % 5000));
        for (int empty = 0; empty < 4; ++empty)
            write("");
    }

    std::string Scan(const std::vector<std::string> &options, const std::string &tree) {
        // The names in the generated tree never repeat, so without --any-name its groups would not
        // be found. The tree's path goes last, after the caller's options.
        std::vector<std::string> args = {"scan", "--threads", "1", "--any-name", "--top", "1"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(tree);
        const ToolResult result = RunTool(args);
        EXPECT_EQ(result.status, 0) << "signal " << result.signal << ": " << result.err;
        lastOut = result.out;
        // The last line is the path of the report page, and the directory holding it is the run's
        // directory.
        return fs::path(result.LastLine()).parent_path().string();
    }

    static CsvGroups ReadCsv(const std::string &run) {
        struct stat archive;
        EXPECT_EQ(::stat((run + "/duplicates.csv.zip").c_str(), &archive), 0);
        // The mask takes in the set-id and sticky bits as well, so exactly owner read and write
        // may be set.
        EXPECT_EQ(archive.st_mode & 07777, 0600u) << "it names files of every share";
        EXPECT_FALSE(std::filesystem::exists(run + "/duplicates.csv"));
        const ToolResult unzip =
            RunProgram({"/usr/bin/unzip", "-p", run + "/duplicates.csv.zip", "duplicates.csv"});
        EXPECT_EQ(unzip.status, 0) << unzip.err;
        const std::vector<CsvRow> rows = ParseCsv(unzip.out);
        CsvGroups read;
        EXPECT_FALSE(rows.empty());
        // ASSERT macros work only in functions returning void, so this one returns by hand. Going
        // on would read rows[0] of an empty vector.
        if (rows.empty())
            return read;
        EXPECT_EQ(rows[0].cells,
                  (std::vector<std::string>{"group", "bytes_each", "copies", "reclaimable", "path",
                                            "device", "inode", "mtime", "owner"}));
        std::map<uint64_t, Group> byNumber;
        uint64_t last = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            const std::vector<std::string> &cells = rows[i].cells;
            EXPECT_EQ(cells.size(), 9u);
            if (cells.size() != 9)
                continue;
            const uint64_t number = std::stoull(cells[0]);
            // The value is taken once for each change of group number: rows numbered 1, 1, 2 add
            // two values. Because the comparison starts from 0, the numbers have to begin above
            // that, and a group whose rows were not together would add its value twice.
            if (number != last)
                read.reclaimable.push_back(std::stoull(cells[3]));
            last = number;
            byNumber[number].insert(cells[4]);
            EXPECT_TRUE(read.paths.insert(cells[4]).second) << "listed twice: " << cells[4];
            // Each row repeats the figures of its group, with one copy counted as kept: 3 copies
            // of 100 bytes give 200 reclaimable.
            EXPECT_EQ(std::stoull(cells[3]), std::stoull(cells[1]) * (std::stoull(cells[2]) - 1));
            struct stat status;
            // lstat looks at the path itself and does not follow a link. Inode and device are
            // compared with the live file, so the tree must not change between the scan and this
            // call.
            EXPECT_EQ(::lstat(cells[4].c_str(), &status), 0) << cells[4];
            EXPECT_EQ(std::to_string(status.st_ino), cells[6]);
            EXPECT_EQ(std::to_string(status.st_dev), cells[5]);
        }
        read.rows = rows.size() - 1;
        for (const auto &[number, group] : byNumber)
            read.groups.insert(group);
        return read;
    }

    // Reads one key="value" entry of the run's RUN file. For duplicate_complete="1" at position 0,
    // the key has 18 characters, the value starts at 20 and the closing quote is at 21, which
    // leaves a length of 1. A missing key gives an empty string.
    static std::string RunValue(const std::string &run, const std::string &key) {
        const std::string text = ReadFile(run + "/RUN");
        const size_t at = text.find(key + "=\"");
        return at == std::string::npos
                   ? ""
                   : text.substr(at + key.size() + 2,
                                 text.find('"', at + key.size() + 2) - at - key.size() - 2);
    }

    // The table is a single file and not a directory, hence -n. Comparing dumps compares the
    // stored records, wherever they lie in the file.
    static std::string Dump(const std::string &table) {
        const ToolResult dump = RunProgram({FindOnPath("mdb_dump"), "-n", "-p", table});
        EXPECT_EQ(dump.status, 0) << dump.err;
        return dump.out;
    }

    // Holds the output of the latest Scan only, so a test checks the summary before it scans
    // again.
    std::string lastOut;
};

TEST_F(CompleteSearchTest, EveryGroupOfAGeneratedTreeBeyondTheLimit) {
    const std::string tree = root.path() + "/tree";
    MakeTree(tree);
    // Taken straight from the files before the tool runs, as the yardstick for everything below.
    const std::set<Group> expected = ContentGroups(tree);
    size_t expectedFiles = 0;
    for (const Group &group : expected)
        expectedFiles += group.size();

    // The limit is far below the hundreds of groups in the tree, so nearly all of the list has to
    // come from the complete search.
    const std::string complete = Scan({"--all-duplicates", "--limit", "50"}, tree);
    const CsvGroups csv = ReadCsv(complete);
    EXPECT_EQ(csv.groups, expected);
    EXPECT_EQ(csv.rows, expectedFiles);
    // Rising from back to front means never rising in file order; groups with equal values may
    // stand side by side.
    EXPECT_TRUE(std::is_sorted(csv.reclaimable.rbegin(), csv.reclaimable.rend()));
    EXPECT_EQ(RunValue(complete, "duplicate_sets_left"), "0");
    EXPECT_EQ(RunValue(complete, "duplicate_complete"), "1");
    EXPECT_NE(lastOut.find("duplicates: " + Grouped(expected.size()) + " groups, " +
                           Grouped(expectedFiles) + " files"),
              std::string::npos)
        << lastOut;
    EXPECT_EQ(lastOut.find("ended the search"), std::string::npos) << lastOut;
    if (const std::string jdupes = FindOnPath("jdupes"); !jdupes.empty()) {
        // Zero-length files form groups in both: jdupes needs -z for them.
        const ToolResult found = RunProgram({jdupes, "-r", "-z", "-q", tree});
        EXPECT_EQ(JdupesGroups(found.out), expected);
    } else {
        ADD_FAILURE() << "jdupes is not installed (scripts/setup.sh installs it)";
    }

    // show lists them all as well, largest reclaimable first.
    const ToolResult json = RunTool({"show", "--duplicates", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"groups\":" + std::to_string(expected.size())), std::string::npos);
    EXPECT_NE(json.out.find("\"complete\":true"), std::string::npos);

    // dup.db is what the limited search writes, byte for byte.
    const std::string limited = Scan({"--limit", "50"}, tree);
    EXPECT_EQ(Dump(complete + "/dup.db"), Dump(limited + "/dup.db"));
    EXPECT_NE(RunValue(limited, "duplicate_sets_left"), "0");
    // The limit bounds files and not groups: each row is one file, and there may be at most 50.
    EXPECT_LE(ReadCsv(limited).rows, 50u);
}

// show reads the stored groups one at a time: the text and the JSON list every group once, in
// the table's order, with totals that match what they list, and a top N stops after N groups.
TEST_F(CompleteSearchTest, ShowListsEveryStoredGroupInOrder) {
    const std::string tree = root.path() + "/tree";
    MakeTree(tree);
    const std::set<Group> expected = ContentGroups(tree);
    size_t expectedFiles = 0;
    for (const Group &group : expected)
        expectedFiles += group.size();
    Scan({"--all-duplicates", "--limit", "50"}, tree);

    // Rebuilds the groups from the indentation: a line with two spaces and " x " opens a group, a
    // line with six spaces adds the path behind them. The six spaces are tested first because such
    // a line also starts with two. The check for an empty list keeps back() from being called
    // before the first group.
    const auto textGroups = [](const std::string &out) {
        std::vector<Group> groups;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("      ", 0) == 0 && !groups.empty())
                groups.back().insert(line.substr(6));
            else if (line.rfind("  ", 0) == 0 && line.find(" x ") != std::string::npos)
                groups.emplace_back();
        }
        return groups;
    };
    const ToolResult all = RunTool({"show", "--duplicates", "--top", "0"});
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<Group> listed = textGroups(all.out);
    EXPECT_EQ(std::set<Group>(listed.begin(), listed.end()), expected);
    // The set above would hide a group listed twice; the plain count does not.
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_NE(all.out.find("duplicates: " + Grouped(expected.size()) + " groups, " +
                           Grouped(expectedFiles) + " files"),
              std::string::npos)
        << all.out;

    const ToolResult top = RunTool({"show", "--duplicates", "--top", "3"});
    ASSERT_EQ(top.status, 0) << top.err;
    const std::vector<Group> first = textGroups(top.out);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), listed.begin()));
    EXPECT_EQ(top.out.substr(0, top.out.find('\n')), all.out.substr(0, all.out.find('\n')))
        << "the totals are of every group, not of those shown";

    const ToolResult json = RunTool({"show", "--duplicates", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto count = [&json](const std::string &what) {
        size_t found = 0;
        for (size_t at = json.out.find(what); at != std::string::npos;
             at = json.out.find(what, at + 1))
            ++found;
        return found;
    };
    // A group's object opens with its size and each file in it has one path, so these counts give
    // groups and files without parsing the JSON.
    EXPECT_EQ(count("{\"size\":"), expected.size());
    EXPECT_EQ(count("\"path\":"), expectedFiles);
    EXPECT_NE(json.out.find("\"groups\":" + std::to_string(expected.size()) +
                            ",\"files\":" + std::to_string(expectedFiles)),
              std::string::npos);
    // The list runs in the text's order: the first paths of both are those of the same group.
    ASSERT_FALSE(listed.empty());
    // The 8 is the length of "path":" with its quotes and colon, so the position is that of the
    // path's first character. The path then runs to the next quote, as the generated names hold
    // none.
    const size_t firstPath = json.out.find("\"path\":\"") + 8;
    EXPECT_EQ(
        listed.front().count(json.out.substr(firstPath, json.out.find('"', firstPath) - firstPath)),
        1u);
    EXPECT_EQ(json.out.back(), '\n');
}

TEST_F(CompleteSearchTest, UsrEqualsJdupes) {
    const std::string jdupes = FindOnPath("jdupes");
    if (jdupes.empty())
        GTEST_SKIP() << "jdupes is not installed (scripts/setup.sh installs it)";
    const std::string run = Scan({"--all-duplicates"}, "/usr");
    const CsvGroups csv = ReadCsv(run);
    const ToolResult found = RunProgram({jdupes, "-r", "-z", "-q", "/usr"});
    const std::set<Group> expected = JdupesGroups(found.out);
    // Without this, a jdupes that printed nothing would agree with an empty list.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(csv.groups.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both sets in full; the sizes
    // above give a readable hint first.
    EXPECT_TRUE(csv.groups == expected);
    EXPECT_EQ(RunValue(run, "duplicate_sets_left"), "0");
}

}  // namespace
