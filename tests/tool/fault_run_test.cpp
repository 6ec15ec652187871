// Report runs of the real tool under injected faults (TARN_FAULT) and crashes: a failed or
// killed run never leaves a finished report that is incomplete, never touches an earlier one,
// and the next run cleans up after it and finishes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <tarn/bdb.h>

#include "support/mail_spool.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolPath;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

using Snapshot = std::map<std::string, std::string>;  // relative path -> content

Snapshot TakeSnapshot(const std::string &folder) {
    Snapshot files;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    }
    return files;
}

std::set<std::string> Names(const Snapshot &files) {
    std::set<std::string> names;
    for (const auto &[name, content] : files)
        names.insert(name);
    return names;
}

// Whether every table file of a finished run opens and reads to its end.
bool TablesRead(const std::string &folder) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".db")
            continue;
        TARNBDB *db = TLIBCBdbOpen(entry.path().c_str(), TARNBDB_OPEN_READ, 0);
        if (db == nullptr)
            return false;
        TARNBDB_CURSOR_TYPE move = TARNBDB_CURSOR_FIRST;
        for (;;) {
            TLIBCBdbCursorSetType(db, move);
            void *key = nullptr;
            void *value = nullptr;
            int keyLength = 0;
            int valueLength = 0;
            if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0)
                break;
            std::free(key);
            std::free(value);
            move = TARNBDB_CURSOR_NEXT;
        }
        const bool ended = TLIBCErrGet() == TLIBC_ERR_BDB_END;
        if (TLIBCBdbClose(db) != 0 || !ended)
            return false;
    }
    return true;
}

// A program that is started with a fault armed, and can be killed where it stopped.
class PausedTool {
  public:
    PausedTool(const std::vector<std::string> &args, const std::string &fault)
        : out_(tarn::test::TempPath(".out")), err_(tarn::test::TempPath(".err")) {
        std::vector<std::string> all = {ToolPath()};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = tarn::test::Spawn(all, {"TARN_FAULT=" + fault}, out_, err_);
    }
    ~PausedTool() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    // True when the program stopped at the armed call; false when it ended before it.
    bool WaitForPause() {
        int status = 0;
        if (::waitpid(pid_, &status, WUNTRACED) != pid_)
            return false;
        if (WIFSTOPPED(status))
            return true;
        pid_ = -1;
        ::unlink(out_.c_str());
        ::unlink(err_.c_str());
        return false;
    }
    pid_t pid() const { return pid_; }
    tarn::test::ToolResult Wait() {
        const tarn::test::ToolResult result = tarn::test::Collect(pid_, out_, err_);
        pid_ = -1;
        return result;
    }

  private:
    pid_t pid_ = -1;
    std::string out_, err_;
};

class FaultRunTest : public TarnTest {
  protected:
    void SetUp() override {
        for (int i = 0; i < 12; ++i) {
            // Equal contents in different folders: duplicate groups to confirm.
            WriteFile(tree + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i % 4),
                      std::string(200 + 50 * (i % 4), "xyz"[i % 4 % 3]));
        }
        const ToolResult first = Scan();
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(Runs().size(), 1u);
        earlier = *Runs().begin();
        earlierFiles = TakeSnapshot(Profile() + "/" + earlier);
        ASSERT_TRUE(earlierFiles.count("report.html"));
    }

    ToolResult Scan(const std::string &fault = "") {
        std::vector<std::string> environment;
        if (!fault.empty())
            environment.push_back("TARN_FAULT=" + fault);
        return RunTool({"scan", "--set", "mail=admin@example.com", tree}, environment);
    }

    std::string Profile() const { return root.path() + "/reports/tarnreport/default"; }

    std::set<std::string> Runs() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(Profile()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // What every run must leave, however it ended: no running folder, the earlier report as
    // it was, and every finished run complete.
    void ExpectNoDamage() {
        const std::set<std::string> names = Runs();
        ASSERT_TRUE(names.count(earlier));
        EXPECT_EQ(TakeSnapshot(Profile() + "/" + earlier), earlierFiles);
        for (const std::string &name : names) {
            EXPECT_NE(name.rfind("tmp.", 0), 0u) << "a running folder is left: " << name;
            const std::string folder = Profile() + "/" + name;
            const Snapshot files = TakeSnapshot(folder);
            EXPECT_EQ(Names(files), Names(earlierFiles)) << name;
            const std::string page = files.count("report.html") ? files.at("report.html") : "";
            EXPECT_NE(page.find("</html>"), std::string::npos) << name;
            EXPECT_TRUE(TablesRead(folder)) << name;
        }
    }

    std::string tree = root.path() + "/tree";
    std::string earlier;
    Snapshot earlierFiles;
};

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
        EXPECT_NE(run.err.find(": No space left on device\n"), std::string::npos) << run.err;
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

// What the killed run had done when it stopped, from what its running folder holds.
std::string Phase(const std::set<std::string> &names) {
    if (names.count("report.html") || names.count("csv"))
        return "report";
    if (names.count(".tmpfile.db"))
        return "trim swap";
    if (names.count(".tmpdup.db"))
        return "duplicate passes";
    if (names.count("file.db"))
        return "collection";
    return "start";
}

// A run killed with SIGKILL where it stopped at an armed call; the next run sees the profile
// as not running, removes what the killed one left and finishes; the earlier report stays.
TEST_F(FaultRunTest, KilledRunIsCleanedUpByTheNextOne) {
    std::set<std::string> phases;
    int crashes = 0;
    for (const std::string point : {"bdb_put", "bdb_commit", "exec", "file_write"}) {
        for (int nth = 1; nth < 400; nth += point == "bdb_put" ? 9 : 1) {
            const std::string fault = point + ":" + std::to_string(nth) + ":pause";
            SCOPED_TRACE(fault);
            std::set<std::string> left;
            {
                PausedTool run({"scan", "--set", "mail=admin@example.com", tree}, fault);
                ASSERT_GT(run.pid(), 0);
                if (!run.WaitForPause())
                    break;  // past the last call of the point
                for (const std::string &name : Runs()) {
                    if (name.rfind("tmp.", 0) != 0)
                        continue;
                    for (const auto &entry : fs::directory_iterator(Profile() + "/" + name))
                        left.insert(entry.path().filename().string());
                }
                ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
                EXPECT_EQ(run.Wait().signal, SIGKILL);
            }
            ++crashes;
            phases.insert(Phase(left));
            const ToolResult status = RunTool({"status", "default"});
            EXPECT_EQ(status.out.find("running"), std::string::npos) << status.out;
            const std::set<std::string> before = Runs();
            const ToolResult next = Scan();
            ASSERT_EQ(next.status, 0) << next.err;
            ExpectNoDamage();
            EXPECT_EQ(Runs().size(), before.size() + (Phase(left) == "start" ? 1u : 0u))
                << "the killed run's folder is gone, the new run's is there";
            // Keep the folder of the earlier report and the newest one only.
            for (const std::string &name : Runs()) {
                if (name != earlier && name != fs::path(next.LastLine()).parent_path().filename())
                    fs::remove_all(Profile() + "/" + name);
            }
        }
    }
    std::printf("%d crashes survived, in: ", crashes);
    for (const std::string &phase : phases)
        std::printf("%s; ", phase.c_str());
    std::printf("\n");
    for (const char *phase : {"collection", "duplicate passes", "trim swap", "report"})
        EXPECT_TRUE(phases.count(phase)) << phase;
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

}  // namespace
