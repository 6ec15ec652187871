// Report runs of the real tool under injected faults (TARN_FAULT): a failed run says why,
// never leaves a finished report that is incomplete and never touches an earlier one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "fault_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::FaultRunTest;
using tarn::test::PausedTool;
using tarn::test::ReadFile;
using tarn::test::ToolResult;

// A disk that fills at the Nth table put or commit: the run fails, says why, mails the cause,
// and leaves the earlier report alone.
TEST_F(FaultRunTest, FullDiskFailsTheRunWithItsCause) {
    int injected = 0;
    for (const std::string fault : {"bdb_put:1", "bdb_put:15", "bdb_put:30", "bdb_commit:1",
                                    "bdb_commit:3", "bdb_commit:6"}) {
        SCOPED_TRACE(fault);
        const ToolResult run = Scan(fault);
        ++injected;
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(": No space left on device ("), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        const std::string status = ReadFile(root.path() + "/tmp/tarnreport.status");
        EXPECT_NE(status.find(",fail\""), std::string::npos) << status;
        // The spool orders the mails of one process only: the failure mails are counted.
        std::size_t failureMails = 0;
        for (const std::string &mail : tarn::test::QueuedMails(root)) {
            if (mail.find("Subject: Storage report default failed") == std::string::npos)
                continue;
            ++failureMails;
            EXPECT_NE(mail.find("No space left on device"), std::string::npos) << mail;
        }
        EXPECT_EQ(failureMails, static_cast<std::size_t>(injected));
        EXPECT_EQ(Runs(), std::set<std::string>{earlier});
        ExpectNoDamage();
    }
}

// A failure at every call of every point (every fifth put), in its own run, from there on and
// (commits, writes, program runs) at that call alone, until a run gets past the last call:
// each run fails and leaves nothing behind, or finishes a complete report.
TEST_F(FaultRunTest, FailureInEveryStepLeavesNoIncompleteFinishedRun) {
    int injected = 0;
    int failedRuns = 0;
    for (const std::string point : {"bdb_put", "bdb_commit", "file_write", "exec"}) {
        const int stride = point == "bdb_put" ? 5 : 1;
        bool past = false;
        for (int nth = 1; !past && nth < 400; nth += stride) {
            for (const std::string action : {"fail", "once"}) {
                if (action == "once" && point == "bdb_put")
                    continue;
                const std::string fault = point + ":" + std::to_string(nth) + ":" + action;
                SCOPED_TRACE(fault);
                const ToolResult run = Scan(fault);
                ++injected;
                ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
                ExpectNoDamage();
                if (HasFailure())
                    return;
                if (run.status == 1) {
                    ++failedRuns;
                    EXPECT_EQ(run.out, "");
                    // The message carries its cause, whatever step failed, as a whole line.
                    EXPECT_EQ(run.err.find("no cause was logged"), std::string::npos) << run.err;
                    EXPECT_EQ(run.err.back(), '\n') << run.err;
                } else {
                    EXPECT_TRUE(fs::exists(run.LastLine())) << run.out;
                    // A run that gets past a failure from this call on has no later call.
                    past = past || action == "fail";
                }
            }
        }
    }
    EXPECT_GT(failedRuns, 10);
    std::printf("%d faults injected, %d runs failed cleanly, the others finished\n", injected,
                failedRuns);
}

// A program the run needs (zip) that cannot be started fails the run with a message that
// names it; the language script, which the page can do without, is only a note.
TEST_F(FaultRunTest, ProgramThatCannotStartIsNamedWithItsCause) {
    const ToolResult run = Scan("exec:1");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("tarnreport: note: no language script: [^\n]*\n"
                            "tarnreport: (cannot zip " +
                            Profile() +
                            "/tmp\\.[-_0-9]+/csv/largest\\.csv: Resource temporarily unavailable "
                            "\\(running /usr/bin/zip\\)|writing duplicates\\.csv failed: "
                            "Resource temporarily unavailable \\(running /usr/bin/zip\\))\n")))
        << run.err;
    ExpectNoDamage();
}

// A run started while another run of the profile collects is refused, and changes nothing.
TEST_F(FaultRunTest, RunWhileAnotherCollectsIsRefused) {
    PausedTool collecting({"scan", tree}, "bdb_put:5:pause");
    ASSERT_TRUE(collecting.WaitForPause());
    const std::set<std::string> before = Runs();
    const ToolResult second = Scan();
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("profile 'default' is running in another process"), std::string::npos)
        << second.err;
    EXPECT_EQ(Runs(), before);
    ASSERT_EQ(::kill(collecting.pid(), SIGCONT), 0);
    const ToolResult first = collecting.Wait();
    EXPECT_EQ(first.status, 0) << first.err;
    ExpectNoDamage();
}

// A run collects while its status line is still on its way (the status lock pauses a second
// after every attempt; here another process holds that lock): a second run of the profile is
// refused all the same, leaves the first run's folder alone, and the first run ends with its
// status written in order.
TEST_F(FaultRunTest, RunBeforeTheFirstStatusLineIsRefused) {
    const std::string lockPath = root.path() + "/var/run/tarnreport.lock";
    const int statusLock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(statusLock, 0);
    ASSERT_EQ(::flock(statusLock, LOCK_EX), 0);
    const std::string statusPath = root.path() + "/tmp/tarnreport.status";
    const std::string statusBefore = ReadFile(statusPath);
    PausedTool collecting({"scan", tree}, "bdb_put:5:pause");
    ASSERT_TRUE(collecting.WaitForPause());
    EXPECT_EQ(ReadFile(statusPath), statusBefore);
    const std::set<std::string> before = Runs();
    const ToolResult second = Scan();
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(second.err, "tarnreport: profile 'default' is running in another process\n");
    EXPECT_EQ(Runs(), before);
    ASSERT_EQ(::flock(statusLock, LOCK_UN), 0);
    ::close(statusLock);
    ASSERT_EQ(::kill(collecting.pid(), SIGCONT), 0);
    const ToolResult first = collecting.Wait();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(ReadFile(statusPath).find(",success\""), std::string::npos);
    ExpectNoDamage();
}

// Two runs of two profiles at once write the same status and result files: a reader at any
// moment finds each line whole, and at the end both profiles' final lines.
TEST_F(FaultRunTest, TwoRunsKeepTheStatusLinesWellFormed) {
    const std::regex statusLine(R"([a-z]+="[0-9]+,[a-z_]+")");
    const std::regex resultLine(R"re([a-z]+="(success|fail)")re");
    tarn::test::RunningTool first({"scan", "--profile", "first", tree});
    tarn::test::RunningTool second({"scan", "--profile", "second", tree});
    int reads = 0;
    auto check = [&](const std::string &path, const std::regex &line) {
        std::istringstream text(ReadFile(path));
        for (std::string entry; std::getline(text, entry);)
            EXPECT_TRUE(std::regex_match(entry, line)) << path << ": " << entry;
        ++reads;
    };
    const std::string status = root.path() + "/tmp/tarnreport.status";
    const std::string result = root.path() + "/usr/tarn/etc/tarnreport.result";
    for (int alive = 2; alive > 0 && !HasFailure();) {
        check(status, statusLine);
        check(result, resultLine);
        // Still running, or ended and not yet reaped (left for Wait).
        alive = 0;
        for (const pid_t pid : {first.pid(), second.pid()}) {
            siginfo_t info{};
            alive +=
                ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == 0
                    ? 1
                    : 0;
        }
    }
    const ToolResult firstRun = first.Wait();
    const ToolResult secondRun = second.Wait();
    EXPECT_EQ(firstRun.status, 0) << firstRun.err;
    EXPECT_EQ(secondRun.status, 0) << secondRun.err;
    const std::string statusText = ReadFile(status);
    for (const char *profile : {"first", "second"})
        EXPECT_NE(statusText.find(std::string(profile) + "=\""), std::string::npos) << statusText;
    EXPECT_NE(ReadFile(result).find("first=\"success\""), std::string::npos);
    EXPECT_NE(ReadFile(result).find("second=\"success\""), std::string::npos);
    EXPECT_GT(reads, 2);
}

}  // namespace
