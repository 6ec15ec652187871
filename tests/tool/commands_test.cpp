// The commands around report runs, with the built program: shares, profiles, the global
// settings, status, history and the mail of a finished run.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tarn/share_registry.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// The tree is only files on disk at first: a test that needs it as a share adds it itself. Since
// the commands are separate runs of the built program, whatever one of them leaves for the next
// has to pass through files below the root.
class CommandsTest : public TarnTest {
  protected:
    void SetUp() override {
        WriteFile(tree + "/a.txt", "alpha");
        WriteFile(tree + "/sub/b.txt", "beta");
    }
    // The initializer may read root because the base class is constructed before this member.
    // SetUp runs after the constructor, so it can already use the path.
    std::string tree = root.path() + "/photos";
};

TEST_F(CommandsTest, SharesAreAddedListedAndRemoved) {
    EXPECT_EQ(RunTool({"share", "add", "photos", tree}).status, 0);
    ToolResult list = RunTool({"share", "list"});
    EXPECT_EQ(list.status, 0);
    // The share reports is listed without having been added. Names are padded to the longest one:
    // "reports" has 7 letters and 2 spaces, "photos" 6 letters and 3, so both paths start in the
    // same column.
    EXPECT_EQ(list.out, "reports  " + root.path() + "/reports\nphotos   " + tree + "\n");
    const ToolResult missing = RunTool({"share", "add", "other", root.path() + "/none"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "tarnreport share add: PATH " + root.path() + "/none: No such file or directory\n");
    const ToolResult badName = RunTool({"share", "add", "a/b", tree});
    EXPECT_EQ(badName.status, 2) << badName.err;
    EXPECT_EQ(RunTool({"share", "remove", "photos"}).status, 0);
    // The second removal has to fail, which shows that the first one took effect and that a
    // missing share is an error, not a silent success.
    const ToolResult again = RunTool({"share", "remove", "photos"});
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err,
              "tarnreport share remove: no share photos ('tarnreport share list' lists them)\n");
    list = RunTool({"share", "list"});
    EXPECT_EQ(list.out, "reports  " + root.path() + "/reports\n");
}

TEST_F(CommandsTest, ProfilesGoThroughTheirJson) {
    // The key "hour" does not stop the command, but get below does not give it back. What get
    // prints is the known keys in compact form, with the two schedule ids present though they were
    // never set.
    EXPECT_EQ(
        RunTool({"profile", "set", "weekly", R"({"limit_share": "photos", "hour": "3"})"}).status,
        0);
    EXPECT_EQ(RunTool({"profile", "list"}).out, "weekly\n");
    const ToolResult get = RunTool({"profile", "get", "weekly"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out,
              R"({"limit_share":"photos","schedule_collect_id":"","schedule_create_id":""})"
              "\n");
    // Column 2 is the character right after the brace. That the old profile survived the bad text
    // shows in the delete below, which still finds it.
    const ToolResult bad = RunTool({"profile", "set", "weekly", "{not json"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "tarnreport profile set: JSON: line 1, column 2: Missing '}' or object member "
              "name; nothing was changed\n");
    EXPECT_EQ(RunTool({"profile", "delete", "weekly"}).status, 0);
    // Both commands must refuse a profile that is gone, with messages that differ only in the
    // command name at the front.
    for (const char *command : {"get", "delete"}) {
        const ToolResult gone = RunTool({"profile", command, "weekly"});
        EXPECT_EQ(gone.status, 2);
        EXPECT_EQ(gone.err, std::string("tarnreport profile ") + command +
                                ": profile 'weekly' does not exist\n");
    }
    const ToolResult name = RunTool({"profile", "get", "a]b"});
    EXPECT_EQ(name.status, 2);
    // Only the first line is compared, so more text may follow it.
    EXPECT_EQ(name.err.substr(0, name.err.find('\n')), "tarnreport: NAME: 'a]b' holds ']'");
}

TEST_F(CommandsTest, RunOfAProfileMailsItsReportAndStatusTellsTheResult) {
    ASSERT_EQ(RunTool({"share", "add", "photos", tree}).status, 0);
    ASSERT_EQ(RunTool({"profile", "set", "weekly",
                       R"({"limit_share": "photos", "mail": "admin@example.com"})"})
                  .status,
              0);
    const ToolResult run = RunTool({"run", "weekly"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The last line a run prints is the path of its report page, and the checks below use it as
    // such.
    const std::string page = run.LastLine();
    EXPECT_TRUE(fs::exists(page));
    const std::string base = root.path() + "/reports/tarnreport/";
    // rfind with position 0 tests for a prefix. It has to be an ASSERT, because the
    // substr(base.size()) below would throw on a page path shorter than base.
    ASSERT_EQ(page.rfind(base, 0), 0u) << page;
    std::vector<std::string> mails;
    // The iterator does not descend, and subdirectories of the spool are passed over, so just the
    // mails lying directly in it are counted.
    for (const auto &entry : fs::directory_iterator(root.path() + "/var/spool/tarn/mail")) {
        if (entry.is_regular_file())
            mails.push_back(ReadFile(entry.path()));
    }
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("To: admin@example.com"), std::string::npos) << mails[0];
    // The mail names the page by its path below base: a page base + "weekly/x" has to appear as
    // "dar/weekly/x".
    EXPECT_NE(mails[0].find("dar/" + page.substr(base.size())), std::string::npos) << mails[0];

    const ToolResult status = RunTool({"status", "weekly"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out,
              "weekly: not running; last result: success; latest report: " + page + "\n");
    const ToolResult missing = RunTool({"run", "nosuch"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tarnreport: profile 'nosuch' does not exist\n");
}

TEST_F(CommandsTest, ARunningProfileIsNotRunAgain) {
    // No share photos is registered in this test, so setting a profile does not require the share
    // it names to exist.
    ASSERT_EQ(RunTool({"profile", "set", "weekly", R"({"limit_share": "photos"})"}).status, 0);
    // This test's own process stands for a live run that is collecting.
    const std::string line = "weekly=\"" + std::to_string(::getpid()) + ",collect_data\"\n";
    WriteFile(root.path() + "/tmp/tarnreport.status", line);
    const ToolResult run = RunTool({"run", "weekly"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarnreport: profile 'weekly' is running in another process\n");
    // The refused run must leave the entry of the live one byte for byte as it was; clearing it
    // would let a third run start.
    EXPECT_EQ(ReadFile(root.path() + "/tmp/tarnreport.status"), line);
    EXPECT_FALSE(fs::exists(root.path() + "/reports/tarnreport/weekly"));
    EXPECT_EQ(RunTool({"status", "weekly"}).out, "weekly: running (process " +
                                                     std::to_string(::getpid()) +
                                                     "); last result: none; latest report: none\n");
}

TEST_F(CommandsTest, GlobalSettingsMoveTheReportTree) {
    const std::string elsewhere = root.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(RunTool({"share", "add", "store", elsewhere}).status, 0);
    // The value is a share name followed by a folder below that share. Only the share's own
    // directory exists by now, so the scan has to create "reports" itself.
    ASSERT_EQ(RunTool({"config", "set", "report_location", "store/reports"}).status, 0);
    const ToolResult scan = RunTool({"scan", tree});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // A scan that names no profile files its run under "default".
    EXPECT_EQ(scan.LastLine().rfind(elsewhere + "/reports/tarnreport/default/", 0), 0u)
        << scan.LastLine();
    const ToolResult shown = RunTool({"show", "--shares"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.rfind("run: " + elsewhere + "/reports/tarnreport/default/", 0), 0u)
        << shown.out;
    const ToolResult bad = RunTool({"config", "set", "report location", "x"});
    EXPECT_EQ(bad.status, 2);
    // A location naming a share that is not registered is refused; one whose share went away
    // fails the run.
    EXPECT_EQ(RunTool({"config", "set", "report_location", "nosuch"}).status, 2);
    // The share is taken away through the library, which leaves report_location pointing at a
    // share that no longer exists.
    ASSERT_TRUE(tarn::platform::UnregisterShare("store"));
    const ToolResult lost = RunTool({"scan", tree});
    // Status 1 stands for a run that failed, unlike the 2 given for refused arguments.
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err.rfind("tarnreport: no report location: not found (finding the share store "
                             "of the report location)",
                             0),
              0u)
        << lost.err;
}

TEST_F(CommandsTest, HistorySamplesTheSharesVolumes) {
    ASSERT_EQ(RunTool({"share", "add", "photos", tree}).status, 0);
    const ToolResult first = RunTool({"history", "sample"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find(" used, "), std::string::npos) << first.out;
    ASSERT_EQ(RunTool({"history", "sample"}).status, 0);
    const ToolResult show = RunTool({"history", "show"});
    EXPECT_EQ(show.status, 0) << show.err;
    size_t samples = 0;
    // Each sample in the listing is recognised by " used" and two spaces. The search resumes one
    // character after each hit, so it ends once no further hit is found. Two are expected, one for
    // each sample command, although both reports and photos are registered.
    for (size_t at = show.out.find(" used  "); at != std::string::npos;
         at = show.out.find(" used  ", at + 1))
        ++samples;
    EXPECT_EQ(samples, 2u) << show.out;
}

TEST_F(CommandsTest, ShowNamesARunThatIsNotThere) {
    const ToolResult none = RunTool({"show"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "tarnreport show: profile 'default' has no finished run\n");
    // With a finished run in place, the next refusal can only be about the run's name, not about a
    // profile without runs.
    ASSERT_EQ(RunTool({"scan", tree}).status, 0);
    const ToolResult wrong = RunTool({"show", "2000-01-01_00-00-00"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err,
              "tarnreport show: RUN 2000-01-01_00-00-00: not a finished run of "
              "profile 'default'\n");
    EXPECT_EQ(RunTool({"show", "--shares"}).status, 0);
}

TEST_F(CommandsTest, ScanNamesSharesThatAFolderNameCouldNotName) {
    const std::string odd = root.path() + "/Photos [2020]";
    WriteFile(odd + "/a.jpg", "a");
    const ToolResult scan = RunTool({"scan", odd});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // The scan registered the folder by itself under an adapted name: the brackets became
    // underscores and the space is listed with a backslash before it. The space that ends the
    // searched text belongs to the gap before the path.
    EXPECT_NE(RunTool({"share", "list"}).out.find("Photos\\ _2020_ "), std::string::npos);
}

}  // namespace
