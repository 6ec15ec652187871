// Hostile input end to end through the real tool: names that try to end a line, a string, a
// script or a terminal sequence, names that are no UTF-8, the longest names and paths, links,
// FIFOs, and profile names, mail addresses and report locations that try to leave their place.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/in_child.h"
#include "support/mail_spool.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// Names that a terminal, a page, a CSV file or a path could take for more than a name.
const std::vector<std::string> kHostileNames = {
    "quote\"double",
    "quote'single",
    "back\\slash",
    "new\nline",
    "tab\tbed",
    "carriage\rreturn",
    "\x1b[31mred\x1b[0m",
    "\x1b]0;title\x07",
    "</script><script>alert(1)</script>",
    "<img src=x onerror=alert(2)>",
    "invalid\xff\xfe utf8",
    "cut\xe2\x82",
    "-rf",
    "$(touch pwned)",
    "%s%n%x",
    std::string(255, 'n'),
    "..\xc0\xaf",
    " leading space",
};

class HostileInputTest : public TarnTest {
  protected:
    std::string tree = root.path() + "/tree";
    std::string outside = root.path() + "/outside";
};

TEST_F(HostileInputTest, HostileNamesAreShownEscapedAndNothingEscapesOrBlocks) {
    for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
        WriteFile(tree + "/plain" + std::to_string(i % 3) + "/" + kHostileNames[i],
                  std::string(100 + i, 'x'));
    }
    // A path deeper than 4096 bytes, made a folder at a time (no call takes it whole).
    fs::create_directories(tree + "/deep");
    int folder = ::open((tree + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (std::size_t length = tree.size() + 5; length < 4300; length += 201) {
        const std::string name(200, 'd');
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
        const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = inner;
        ASSERT_GE(folder, 0);
    }
    const int bottom = ::openat(folder, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(bottom, 0);
    ASSERT_EQ(::write(bottom, "deep", 4), 4);
    ::close(bottom);
    ::close(folder);
    // A link to a folder outside, a link to a file outside, a FIFO nobody writes to.
    WriteFile(outside + "/secret.txt", std::string(5000, 's'));
    fs::create_directory_symlink(outside, tree + "/link-to-outside");
    fs::create_symlink(outside + "/secret.txt", tree + "/link-to-secret");
    ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0644), 0);

    const ToolResult scan = RunTool({"scan", "--top", "100", tree});
    ASSERT_TRUE(scan.status == 0 || scan.status == 3) << scan.status << scan.err;
    // The terminal: no byte of a name that could start a sequence or end a line early.
    for (const std::string *text : {&scan.out, &scan.err}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos);
        EXPECT_EQ(text->find('\r'), std::string::npos);
        EXPECT_EQ(text->find('\x07'), std::string::npos);
        EXPECT_EQ(text->find('\xff'), std::string::npos);
        EXPECT_EQ(text->find("new\nline"), std::string::npos);
    }
    EXPECT_NE(scan.out.find("new\\nline"), std::string::npos) << scan.out;
    // Nothing behind a link was read.
    EXPECT_EQ(scan.out.find("secret"), std::string::npos) << scan.out;
    EXPECT_FALSE(fs::exists(tree + "/pwned"));
    EXPECT_FALSE(fs::exists(root.path() + "/pwned"));

    // The page shows names as text: no element or script of a name's own.
    const std::string page = ReadFile(scan.LastLine());
    EXPECT_EQ(page.find("<script>alert(1)"), std::string::npos);
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
}

TEST_F(HostileInputTest, ProfileNamesMailAddressesAndLocationsStayInTheirPlace) {
    WriteFile(tree + "/a.txt", "a");
    const std::string reports = root.path() + "/reports";
    for (const std::string profile : {"../evil", "..", ".", "a/b", "x]y", "new\nline"}) {
        SCOPED_TRACE(profile);
        const ToolResult scan = RunTool({"scan", "--profile", profile, tree});
        EXPECT_NE(scan.status, 0) << scan.out;
        EXPECT_FALSE(fs::exists(root.path() + "/reports/evil"));
        EXPECT_FALSE(fs::exists(root.path() + "/evil"));
    }
    // A mail address that tries to add a header line is refused: no mail carries it.
    const ToolResult injected =
        RunTool({"scan", "--set", "mail=admin@example.com\r\nBcc: thief@example.com", tree});
    for (const std::string &mail : tarn::test::QueuedMails(root))
        EXPECT_EQ(mail.find("\nBcc:"), std::string::npos) << mail;
    static_cast<void>(injected);
    // A report location that leaves the report share is refused, and no run writes there.
    for (const std::string location : {"reports/../..", "../outside", "reports/../../tmp"}) {
        SCOPED_TRACE(location);
        const ToolResult set = RunTool({"config", "set", "report_location", location});
        const ToolResult scan = RunTool({"scan", tree});
        if (scan.status == 0) {
            EXPECT_EQ(scan.LastLine().rfind(reports + "/", 0), 0u) << scan.LastLine();
        }
        EXPECT_FALSE(fs::exists(root.path() + "/../tarnreport")) << set.err;
        EXPECT_FALSE(fs::exists(outside + "/tarnreport")) << set.err;
    }
}

// Folders bind-mounted inside themselves, in a mount namespace of a child's own (the mounts
// end with it, however the test ends): the walk lists each loop as left out, counts every file
// once, finds no file a duplicate of itself and ends.
TEST_F(HostileInputTest, BindMountLoopIsLeftOutAndNothingIsCountedTwice) {
    WriteFile(tree + "/a/one.txt", "one");
    WriteFile(tree + "/a/b/two.txt", "two two");
    WriteFile(tree + "/c/three.txt", "three three three");
    for (const char *loop : {"/a/b/loop", "/c/loop"})
        fs::create_directories(tree + loop);
    const int child = tarn::test::InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(tree.c_str(), (tree + "/a/b/loop").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount((tree + "/c").c_str(), (tree + "/c/loop").c_str(), nullptr, MS_BIND, nullptr) !=
                0) {
            ::_exit(77);
        }
        ASSERT_TRUE(fs::exists(tree + "/a/b/loop/a/one.txt"));
        // A loop that blocked the walk would hang here: the run is given a minute.
        const ToolResult scan = tarn::test::RunProgram(
            {"/usr/bin/timeout", "60", tarn::test::ToolPath(), "scan", "--top", "20", tree});
        ASSERT_EQ(scan.status, 0) << scan.err;
        EXPECT_NE(scan.out.find("left out:\n  " + tree +
                                "/a/b/loop: loop: the same folder as one above it\n  " + tree +
                                "/c/loop: loop: the same folder as one above it\n"),
                  std::string::npos)
            << scan.out;
        // Three files of 27 bytes, each named once; no duplicate group of a file and itself.
        EXPECT_NE(scan.out.find(" 3 files "), std::string::npos) << scan.out;
        EXPECT_NE(scan.out.find("27 B  " + tree + "\n"), std::string::npos) << scan.out;
        EXPECT_EQ(scan.out.find("one.txt"), scan.out.rfind("one.txt")) << scan.out;
        EXPECT_EQ(scan.out.find("/loop/"), std::string::npos) << scan.out;
        EXPECT_NE(scan.out.find("duplicates: 0 groups"), std::string::npos) << scan.out;
    });
    if (child == 77)
        GTEST_SKIP() << "bind mounts in a private mount namespace are not permitted here";
    EXPECT_EQ(child, 0);
    EXPECT_FALSE(fs::exists(tree + "/a/b/loop/a")) << "the mounts ended with the child";
}

// The UTF-8 form of UTF-16LE text, byte-order mark dropped; "" when the text is no UTF-16LE.
std::string Utf8OfUtf16Le(const std::string &bytes) {
    std::string text;
    auto unit = [&bytes](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    if (bytes.size() % 2 != 0)
        return "";
    for (size_t at = 0; at < bytes.size(); at += 2) {
        unsigned code = unit(at);
        if (code >= 0xD800 && code < 0xDC00) {
            if (at + 2 >= bytes.size() || unit(at + 2) < 0xDC00 || unit(at + 2) >= 0xE000)
                return "";
            at += 2;
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(at) - 0xDC00);
        } else if (code >= 0xDC00 && code < 0xE000) {
            return "";
        }
        if (at == 0 && code == 0xFEFF)
            continue;
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | code >> 12);
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | code >> 18);
            text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

// The rows of tab-separated text whose fields may be double-quoted, a quote inside doubled; a
// quoted field may hold tabs and line breaks.
std::vector<std::vector<std::string>> CsvRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                field += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\t' || c == '\n') {
            row.push_back(field);
            field.clear();
            if (c == '\n') {
                rows.push_back(row);
                row.clear();
            }
        } else {
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "a quoted field is not closed";
    EXPECT_TRUE(row.empty() && field.empty()) << "the last row has no line feed";
    return rows;
}

// Every hostile name that is a name (no slash) reaches each exported list: kept byte for byte
// where it is UTF-8, each invalid sequence as one U+FFFD, quoted so that a tab, quote or line
// break inside it leaves the rows as they are. The first row of each list, the one the page's
// script array also gets, is a name with line breaks.
TEST_F(HostileInputTest, CsvExportsKeepHostileNames) {
    const std::string replacement = "\xef\xbf\xbd";
    std::vector<std::pair<std::string, std::string>> names = {
        {"carriage\rreturn and\nline", "carriage\rreturn and\nline"},
        {"comma,name", "comma,name"},
        {"caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80"},
        {"\"quoted\"\t\"tab\"", "\"quoted\"\t\"tab\""},
        {"overlong \xc0\xaf", "overlong " + replacement + replacement},
        {"surrogate \xed\xa0\x80", "surrogate " + replacement + replacement + replacement},
    };
    for (const std::string &name : kHostileNames) {
        if (name.find('/') != std::string::npos)
            continue;
        std::string expected;
        if (name == "invalid\xff\xfe utf8")
            expected = "invalid" + replacement + replacement + " utf8";
        else if (name == "cut\xe2\x82")
            expected = "cut" + replacement;
        else if (name == "..\xc0\xaf")
            expected = ".." + replacement + replacement;
        names.emplace_back(name, expected.empty() ? name : expected);
    }
    names.emplace_back("new\nline at the end", "new\nline at the end");
    // Sizes and times rise along the table: the last name is the largest and newest file, the
    // first the oldest.
    std::vector<std::string> expectedPaths;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = WriteFile(tree + "/" + names[i].first, std::string(100 + i, 'x'));
        const timespec times[2] = {{1600000000, 0},
                                   {static_cast<std::time_t>(1600000000 + 3600 * i), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        expectedPaths.push_back(tree + "/" + names[i].second);
    }
    std::sort(expectedPaths.begin(), expectedPaths.end());

    const ToolResult scan = RunTool({"scan", "--no-duplicates", tree});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const fs::path csv = fs::path(scan.LastLine()).parent_path() / "csv";
    for (const std::string list : {"largest", "newest", "oldest"}) {
        SCOPED_TRACE(list);
        const ToolResult unzip = tarn::test::RunProgram(
            {"/usr/bin/unzip", "-p", (csv / (list + ".csv.zip")).string(), list + ".csv"});
        ASSERT_EQ(unzip.status, 0) << unzip.err;
        const std::string text = Utf8OfUtf16Le(unzip.out);
        ASSERT_FALSE(text.empty()) << "no UTF-16LE text";
        const std::vector<std::vector<std::string>> rows = CsvRows(text);
        ASSERT_EQ(rows.size(), names.size()) << text;
        std::vector<std::string> paths;
        for (const std::vector<std::string> &row : rows) {
            ASSERT_EQ(row.size(), list == "largest" ? 3u : 4u) << text;
            EXPECT_EQ(row[0], "tree");
            paths.push_back(row[1]);
        }
        const std::string &first = list == "oldest" ? names.front().second : names.back().second;
        EXPECT_EQ(paths.front(), tree + "/" + first) << "the row the page's script also got";
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, expectedPaths);
    }
}

}  // namespace
