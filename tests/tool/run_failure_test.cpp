// How a report run ends when it cannot finish: interrupted, out of space, folders it may not
// read, a root it may not write. Exit statuses, messages, and what is left on disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/mail_spool.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunningTool;
using tarn::test::RunProgram;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolPath;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// The names in a profile's folder of the report tree.
std::vector<std::string> RunFolders(const std::string &root) {
    std::vector<std::string> names;
    // The folder does not exist before the first run. With an error code that gives an empty list,
    // not an exception.
    std::error_code failure;
    for (const auto &entry : fs::directory_iterator(root + "/reports/tarnreport/default", failure))
        names.push_back(entry.path().filename().string());
    return names;
}

// A run in progress has a folder whose name starts with tmp. and loses that prefix when finished.
// Searching backwards from position 0 can match only at the start, so a name with tmp. further in
// does not count.
bool AnyRunning(const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        if (name.rfind("tmp.", 0) == 0)
            return true;
    }
    return false;
}

// Many small files in many folders, made quickly.
void MakeWideTree(const std::string &tree, int folders, int filesEach) {
    for (int folder = 0; folder < folders; ++folder) {
        const std::string path = tree + "/d" + std::to_string(folder);
        fs::create_directories(path);
        for (int file = 0; file < filesEach; ++file) {
            const std::string name = path + "/f" + std::to_string(file) + ".txt";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // These assertions return from the function without a value, so it has to stay void.
            ASSERT_GE(fd, 0);
            // Each file holds its own path, so no two have the same contents.
            ASSERT_EQ(::write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
            ::close(fd);
        }
    }
}

class RunFailureTest : public TarnTest {
  protected:
    // The base class is constructed first, so root is ready when this initializer uses it.
    std::string tree = root.path() + "/tree";
};

TEST_F(RunFailureTest, InterruptLeavesNoRunningFolderAndTheNextRunSucceeds) {
    // 400 folders of 150 files make 60,000 files. Together with the single thread below, this
    // keeps the collection going long enough for the signal to arrive during it.
    MakeWideTree(tree, 400, 150);
    RunningTool scan({"scan", "--no-duplicates", "--threads", "1", tree});
    ASSERT_GT(scan.pid(), 0);
    // The scan database's first table appears as the collection starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls each millisecond until a running folder holds file.db. Signalling earlier could hit
    // the tool before it has a run folder to clear away. The deadline keeps a scan that never gets
    // there from hanging the test.
    bool collecting = false;
    while (!collecting && std::chrono::steady_clock::now() < deadline) {
        for (const std::string &name : RunFolders(root.path())) {
            // The folder may disappear between listing and check. The error code turns that into
            // false rather than an exception.
            std::error_code failure;
            collecting =
                collecting ||
                (name.rfind("tmp.", 0) == 0 &&
                 fs::exists(root.path() + "/reports/tarnreport/default/" + name + "/file.db",
                            failure));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(collecting);
    // Kept for the status file check, which comes after the process has been waited for.
    const pid_t pid = scan.pid();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    const ToolResult interrupted = scan.Wait();
    // The process must end by the signal itself, not by an ordinary exit status, so that its
    // caller can see the interruption.
    ASSERT_EQ(interrupted.signal, SIGINT)
        << "the scan ended before the signal came (status " << interrupted.status << ")";
    EXPECT_NE(interrupted.err.find("tarnreport: interrupted by SIGINT\n"), std::string::npos)
        << interrupted.err;
    EXPECT_EQ(interrupted.out, "");
    EXPECT_EQ(RunFolders(root.path()), std::vector<std::string>{});
    const std::string status = tarn::test::ReadFile(root.path() + "/tmp/tarnreport.status");
    // The whole file is compared: the entry must have moved on to fail, or the profile would still
    // be marked as collecting.
    EXPECT_EQ(status, "default=\"" + std::to_string(pid) + ",fail\"\n");

    const ToolResult again = RunTool({"scan", "--no-duplicates", tree});
    EXPECT_EQ(again.status, 0) << again.err;
    const std::vector<std::string> runs = RunFolders(root.path());
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_FALSE(AnyRunning(runs));
    EXPECT_EQ(again.LastLine(),
              root.path() + "/reports/tarnreport/default/" + runs.front() + "/report.html");
}

TEST_F(RunFailureTest, FullDiskFailsWithItsCauseAndKeepsEarlierReports) {
    MakeWideTree(tree, 50, 100);
    // Runs on the ordinary file system, to leave a finished report that the failing run must not
    // touch.
    const ToolResult first = RunTool({"scan", tree});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<std::string> before = RunFolders(root.path());
    ASSERT_EQ(before.size(), 1u);
    // A small file system over the report tree, in a mount namespace of the run's own.
    const std::string script =
        "mount -t tmpfs -o size=96k tmpfs \"$1/reports\" || exit 99; "
        "\"$2\" scan \"$3\"; status=$?; ls -A \"$1/reports/tarnreport/default\"; exit $status";
    // The word sh fills $0, so $1 is the root, $2 the tool and $3 the tree. Private propagation
    // keeps the small mount out of sight of other processes. The script saves the scan's status
    // before ls, which would otherwise replace it.
    const ToolResult full =
        RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    script, "sh", root.path(), ToolPath(), tree});
    // The script exits with 99 when the mount fails, which sets a missing permission apart from a
    // failed scan.
    if (full.status == 99 || full.err.find("unshare failed") != std::string::npos)
        GTEST_SKIP() << "a private mount namespace is not permitted here: " << full.err;
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    // This output joins the scan's own and the listing by ls -A, so empty means that no page was
    // printed and no folder remains.
    EXPECT_EQ(full.out, "") << "no run folder is left, running or finished";
    // Seen from outside the namespace, the mount is gone and the earlier report shows again.
    EXPECT_EQ(RunFolders(root.path()), before);
    // The status file lies under tmp, outside the full file system, so the failure can still be
    // recorded.
    EXPECT_NE(tarn::test::ReadFile(root.path() + "/tmp/tarnreport.status").find(",fail\""),
              std::string::npos);
}

TEST_F(RunFailureTest, UnreadableFolderIsNamedAndTheRunExitsThree) {
    WriteFile(tree + "/open/a.txt", "a");
    WriteFile(tree + "/closed/b.txt", "b");
    // The tool gets a root of its own below the test's, which can be handed to another user.
    std::vector<std::string> command = {ToolPath(), "--root", root.path() + "/user", "scan", tree};
    if (::geteuid() == 0) {
        // Root reads every folder; another user does not.
        ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
        fs::create_directories(root.path() + "/user");
        // The closed folder is left out on purpose: it stays with root, and mode 0700 then shuts
        // user 65534 out.
        for (const std::string &path :
             {root.path() + "/user", tree, tree + "/open", tree + "/open/a.txt"})
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod((tree + "/closed").c_str(), 0700), 0);
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        // Mode 0 shuts out even the owner, so no change of user is needed.
        ASSERT_EQ(::chmod((tree + "/closed").c_str(), 0), 0);
    }
    const std::string redirected = root.path() + "/user/redirected.log";
    const ToolResult scan = RunProgram(command, {"TARN_LOG=" + redirected});
    ::chmod((tree + "/closed").c_str(), 0755);
    // Status 3 means that a report was made but something was skipped, so the page must still
    // exist.
    EXPECT_EQ(scan.status, 3) << scan.err;
    // One text is expected in three places: standard error, the run's log.txt and the redirected
    // log.
    const std::string message = "cannot read folder " + tree + "/closed: Permission denied";
    EXPECT_NE(scan.err.find("tarnreport: " + message + "\n"), std::string::npos) << scan.err;
    EXPECT_TRUE(fs::exists(scan.LastLine())) << scan.out;
    EXPECT_NE(scan.out.find("skipped: 1 folder or file could not be read"), std::string::npos)
        << scan.out;
    // The line is in the run's log.txt and where TARN_LOG sends the log.
    const std::string runLog =
        tarn::test::ReadFile(fs::path(scan.LastLine()).parent_path() / "log.txt");
    EXPECT_NE(runLog.find("]: warning: " + message + "\n"), std::string::npos) << runLog;
    EXPECT_NE(tarn::test::ReadFile(redirected).find("]: warning: " + message), std::string::npos);
}

TEST_F(RunFailureTest, RootThatCannotBeUsedIsRefused) {
    const std::string file = WriteFile(root.path() + "/file", "x");
    WriteFile(tree + "/a.txt", "a");
    const ToolResult scan = RunTool({"--root", file, "scan", tree});
    EXPECT_EQ(scan.status, 1);
    EXPECT_EQ(scan.err, "tarnreport: the root " + file + " is not a folder\n");
    // Only root can switch to another user. Mode 0755 lets that user enter the root but not write
    // to it, which leads to the second message.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
        const ToolResult other =
            RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        ToolPath(), "--root", root.path(), "scan", tree});
        EXPECT_EQ(other.status, 1);
        EXPECT_EQ(other.err,
                  "tarnreport: the root " + root.path() + " is not writable: Permission denied\n");
    }
}

TEST_F(RunFailureTest, AReportTreeInsideAScannedShareIsNotScanned) {
    WriteFile(tree + "/a.txt", "a");
    const ToolResult first = RunTool({"scan", tree});
    ASSERT_EQ(first.status, 0) << first.err;
    // The whole root holds the report tree, with the first run's report in it.
    const ToolResult whole = RunTool({"scan", "--no-duplicates", root.path()});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.err.find("tarnreport: note: the report tree " + root.path() +
                             "/reports/tarnreport lies in the share "),
              std::string::npos)
        << whole.err;
    EXPECT_NE(whole.out.find("  " + root.path() + "/reports/tarnreport: the report tree\n"),
              std::string::npos)
        << whole.out;
    EXPECT_TRUE(fs::exists(first.LastLine()));
    // Both scans belong to the default profile, so the second adds a folder beside the first.
    EXPECT_EQ(RunFolders(root.path()).size(), 2u);
}

// A failure that names a folder near the path limit: the message and the failure mail keep the
// cause at their end however long the path, and the message ends its line.
TEST_F(RunFailureTest, FailureNamingALongPathKeepsItsCauseAndItsLineEnd) {
    TARN_NEEDS_FAULT_SEAM();
    std::string deep = tree;
    // A single name is usually limited to 255 bytes, so the length has to come from depth: about
    // twenty levels of 201 characters each.
    while (deep.size() < 3900)
        deep += "/" + std::string(200, 'd');
    WriteFile(deep + "/file.txt", "x");
    const ToolResult run =
        RunTool({"scan", "--set", "mail=admin@example.com", tree}, {"TARN_FAULT=bdb_put:1"});
    EXPECT_EQ(run.status, 1) << run.err;
    // The first put stores the deep folder or its file, whichever comes first.
    const std::regex cause(
        ": No space left on device \\((storing a file|adding a folder's "
        "totals)\\)\n$");
    // Longer than 4096 bytes, so a message cut to a buffer of that size cannot pass.
    ASSERT_GT(run.err.size(), 4096u);
    EXPECT_TRUE(std::regex_search(run.err, cause)) << run.err;
    const std::vector<std::string> mails = tarn::test::QueuedMails(root);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(std::regex_search(mails[0], cause)) << mails[0];
}

}  // namespace
