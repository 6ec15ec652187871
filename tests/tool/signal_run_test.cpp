// Report runs of the real tool ended by a signal at many moments (SIGINT, SIGTERM, SIGHUP and
// SIGPIPE, each handled as SIGTERM): the exit and the recorded result always agree. A signal
// before the finished folder is in place ends the process by that signal, with no finished
// folder, no running folder and the result "fail"; once it is in place the run is a success and
// exits 0. A reader that goes away (`scan DIR | head -n 1`) is one such signal; a run killed
// outright is said to be interrupted.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fault_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::FaultRunTest;
using tarn::test::PausedTool;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::ToolResult;

class SignalRunTest : public FaultRunTest {
  protected:
    std::vector<std::string> ScanArgs() const {
        return {"scan", "--set", "mail=admin@example.com", tree};
    }

    std::string LastResult() const {
        const std::string results = ReadFile(root.path() + "/usr/tarn/etc/tarnreport.result");
        const std::string key = "default=\"";
        const size_t at = results.find(key);
        return at == std::string::npos
                   ? ""
                   : results.substr(at + key.size(),
                                    results.find('"', at + key.size()) - at - key.size());
    }

    std::set<std::string> FinishedRuns() const {
        std::set<std::string> finished;
        for (const std::string &name : Runs()) {
            if (name.rfind("tmp.", 0) != 0 && name != earlier)
                finished.insert(name);
        }
        return finished;
    }

    void RemoveLaterRuns() {
        for (const std::string &name : FinishedRuns())
            fs::remove_all(Profile() + "/" + name);
    }

    bool RunningFolderThere() const {
        for (const std::string &name : Runs()) {
            if (name.rfind("tmp.", 0) == 0)
                return true;
        }
        return false;
    }

    // What a run ended by signal must show: ended by it with nothing finished and "fail" (a
    // signal before the run made its folder, while the scan wrote its profile, leaves the result
    // of the run before), or (its finished folder already in place) exit 0 with the finished run
    // and "success".
    void ExpectOutcomesAgree(const ToolResult &ended, int signal, bool runStarted,
                             const std::string &resultBefore) {
        ExpectNoDamage();
        if (ended.signal != 0) {
            EXPECT_EQ(ended.signal, signal) << ended.err;
            EXPECT_EQ(FinishedRuns(), std::set<std::string>{}) << ended.err;
            if (runStarted)
                EXPECT_EQ(LastResult(), "fail") << ended.err;
            else
                EXPECT_TRUE(LastResult() == "fail" || LastResult() == resultBefore) << ended.err;
        } else {
            EXPECT_EQ(ended.status, 0) << ended.err;
            EXPECT_EQ(FinishedRuns().size(), 1u) << ended.err;
            EXPECT_EQ(LastResult(), "success") << ended.err;
        }
    }
};

// The run stopped at many calls of each kind, from its first table write to the status update
// after the rename, and signalled there: exit and result agree every time, and both outcomes
// are met.
TEST_F(SignalRunTest, SignalsAtManyMomentsLeaveExitAndResultInAgreement) {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
    int sent = 0;
    std::set<bool> outcomes;  // ended by the signal, or finished
    for (const std::string point : {"bdb_put", "bdb_commit", "exec", "file_write"}) {
        for (int nth = 1; nth < 400; nth += point == "bdb_put" ? 37 : 1) {
            const std::string fault = point + ":" + std::to_string(nth) + ":pause";
            const int signal = signals[sent % 4];
            SCOPED_TRACE(fault + " " + strsignal(signal));
            const std::string resultBefore = LastResult();
            PausedTool run(ScanArgs(), fault);
            ASSERT_GT(run.pid(), 0);
            if (!run.WaitForPause()) {
                RemoveLaterRuns();
                break;  // past the last call of the point: the run finished
            }
            const bool runStarted = RunningFolderThere();
            ++sent;
            ASSERT_EQ(::kill(run.pid(), signal), 0);
            ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
            const ToolResult ended = run.Wait();
            outcomes.insert(ended.signal != 0);
            ExpectOutcomesAgree(ended, signal, runStarted, resultBefore);
            if (HasFailure())
                return;
            RemoveLaterRuns();
        }
    }
    EXPECT_EQ(outcomes, (std::set<bool>{false, true})) << sent << " signals";
}

// A program whose standard output or error is a pipe that nobody reads any more.
ToolResult RunIntoClosedPipe(const std::vector<std::string> &args, int closedFd,
                             const std::vector<std::string> &environment) {
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    ::close(ends[0]);
    const std::string out = tarn::test::TempPath(".out");
    const std::string err = tarn::test::TempPath(".err");
    std::vector<std::string> all = {tarn::test::ToolPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char **entry = environ; *entry != nullptr; ++entry)
        envText.push_back(*entry);
    envText.insert(envText.end(), environment.begin(), environment.end());
    std::vector<char *> envp;
    for (std::string &entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, ends[1], closedFd);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // A pause of the fault seam is continued at once.
    ToolResult result;
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        ::kill(pid, SIGCONT);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return result;
}

// `scan DIR | head -n 1`: the summary's reader is gone once the run has finished, which stays
// a success and exits 0. A reader of the messages that goes away during the run (the first
// message is the fault seam's, at a paused table write) interrupts it as SIGTERM would.
TEST_F(SignalRunTest, AReaderThatGoesAwayIsHandledAsSIGTERM) {
    const ToolResult summary = RunIntoClosedPipe(ScanArgs(), 1, {});
    EXPECT_EQ(summary.signal, 0) << summary.err;
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_EQ(FinishedRuns().size(), 1u);
    EXPECT_EQ(LastResult(), "success");
    ExpectNoDamage();
    RemoveLaterRuns();

    const ToolResult messages = RunIntoClosedPipe(ScanArgs(), 2, {"TARN_FAULT=bdb_put:3:pause"});
    EXPECT_EQ(messages.signal, SIGPIPE) << messages.status << messages.out;
    EXPECT_EQ(FinishedRuns(), std::set<std::string>{});
    EXPECT_EQ(LastResult(), "fail");
    ExpectNoDamage();
}

// A run killed outright records nothing itself: `status` tells from what it left that the last
// run was interrupted, until the next run ends.
TEST_F(SignalRunTest, AKilledRunIsShownAsInterrupted) {
    {
        PausedTool run(ScanArgs(), "bdb_put:2:pause");
        ASSERT_TRUE(run.WaitForPause());
        ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
        EXPECT_EQ(run.Wait().signal, SIGKILL);
    }
    const ToolResult killed = RunTool({"status", "default"});
    EXPECT_NE(killed.out.find("; last result: interrupted;"), std::string::npos) << killed.out;
    ASSERT_EQ(Scan().status, 0);
    const ToolResult next = RunTool({"status", "default"});
    EXPECT_NE(next.out.find("; last result: success;"), std::string::npos) << next.out;
}

}  // namespace
