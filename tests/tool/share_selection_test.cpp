// The shares a run reports on: a share name that no profile could select (it holds the comma
// that separates a profile's shares) is refused, a profile naming a share that is gone fails its
// run instead of reporting nothing as a success, and a scan that is refused changes nothing.
#include <signal.h>

#include <filesystem>
#include <string>

#include "fault_run_fixture.h"
#include "support/mail_spool.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::PausedTool;
using tarn::test::QueuedMails;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

class ShareSelectionTest : public TarnTest {
  protected:
    std::string Config() const { return ReadFile(root.path() + "/usr/tarn/etc/tarnreport.conf"); }
    std::string Shares() const { return ReadFile(root.path() + "/etc/tarn/shares.conf"); }

    std::string tree = root.path() + "/tree";
};

// "Smith, John" as a share name would be two names in limit_share: share add refuses it and
// registers nothing; scan names the folder's share without the comma, and reports its files.
TEST_F(ShareSelectionTest, ACommaInAShareNameIsRefusedOrLeftOutOfTheName) {
    const std::string folder = tree + "/Smith, John";
    WriteFile(folder + "/cv.txt", "curriculum");
    ASSERT_EQ(RunTool({"share", "list"}).status, 0);
    const std::string before = Shares();
    const ToolResult added = RunTool({"share", "add", "Smith, John", folder});
    EXPECT_EQ(added.status, 2);
    EXPECT_NE(added.err.find("share name Smith,\\ John holds a comma: profiles list their shares "
                             "separated by commas (limit_share)"),
              std::string::npos)
        << added.err;
    EXPECT_EQ(Shares(), before);

    const ToolResult scanned = RunTool({"scan", "--top", "0", folder});
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    EXPECT_NE(scanned.out.find("\n  Smith_\\ John "), std::string::npos) << scanned.out;
    EXPECT_NE(scanned.out.find(" 1 file "), std::string::npos) << scanned.out;
}

// A profile that names a share no longer registered: the run fails, its result is "fail", the
// failure mail says why, and nothing is reported.
TEST_F(ShareSelectionTest, AProfileNamingAShareThatIsGoneFailsItsRun) {
    WriteFile(tree + "/a.txt", "a");
    ASSERT_EQ(RunTool({"share", "add", "kept", tree}).status, 0);
    ASSERT_EQ(RunTool({"profile", "set", "weekly",
                       R"({"limit_share": "kept,gone", "mail": "admin@example.com"})"})
                  .status,
              0);
    const ToolResult run = RunTool({"run", "weekly"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("share 'gone' does not exist"), std::string::npos) << run.err;
    EXPECT_NE(RunTool({"status", "weekly"}).out.find("last result: fail;"), std::string::npos);
    const auto mails = QueuedMails(root);
    ASSERT_FALSE(mails.empty());
    EXPECT_NE(mails.back().find("share 'gone' does not exist"), std::string::npos) << mails.back();
    EXPECT_NE(RunTool({"show", "--profile", "weekly"}).status, 0) << "no run was finished";
}

// A scan refused because its profile runs in another process leaves the configuration and the
// shares byte for byte as they were: the running profile's shares stay its own.
TEST_F(ShareSelectionTest, ARefusedScanChangesNothing) {
    WriteFile(tree + "/first/a.txt", "a");
    WriteFile(tree + "/second/b.txt", "b");
    PausedTool running({"scan", tree + "/first"}, "bdb_put:2:pause");
    ASSERT_TRUE(running.WaitForPause());
    const std::string config = Config();
    const std::string shares = Shares();
    const ToolResult refused = RunTool({"scan", tree + "/second"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("profile 'default' is running in another process"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(Config(), config);
    EXPECT_EQ(Shares(), shares);
    ASSERT_EQ(::kill(running.pid(), SIGCONT), 0);
    EXPECT_EQ(running.Wait().status, 0);
}

}  // namespace
