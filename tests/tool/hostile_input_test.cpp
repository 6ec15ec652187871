// Hostile input end to end through the real tool: names that try to end a line, a string, a
// script or a terminal sequence, names that are no UTF-8, the longest names and paths, links,
// FIFOs, and profile names, mail addresses and report locations that try to leave their place.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
