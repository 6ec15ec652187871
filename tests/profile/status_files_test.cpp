/*
 * Checks the status files through which report processes tell others what they are doing. An
 * update takes a lock file, writes the profile's line with the writer's process id and status, and
 * on the report channel also records a final status in a separate result file. The running queries
 * then combine the stored status with whether that process is still alive. Child processes act as
 * live, ended, lock-holding and competing writers, with pipes to order their steps. Most updates
 * use a policy with short pauses, so that waiting costs time only where it is the subject.
 */
#include <tarnreport/status.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <tarn/tlibc.h>

#include "profile/status_channel.h"
#include "support/in_child.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using profile::kConfirmDuplicateChannel;
using profile::kReportChannel;
using profile::LockPolicy;
using test::ReadFile;
using test::TarnTest;
using test::WriteFile;

// Short pauses where a case is not about waiting.
const LockPolicy kQuick{3600, std::chrono::milliseconds(2)};

class StatusFilesTest : public TarnTest {
  protected:
    StatusFilesTest()
        : statusFile(root.make("tmp/tarnreport.status")),
          confirmFile(root.make("tmp/tarnreport.confirm_duplicate_status")),
          resultFile(root.make("usr/tarn/etc/tarnreport.result")),
          lockFile(root.make("var/run/tarnreport.lock")) {}

    // Builds one line as the update writes it: profile p1, process 123 and status report give
    // p1="123,report".
    static std::string Line(const std::string &profile, pid_t pid, const std::string &status) {
        return profile + "=\"" + std::to_string(pid) + "," + status + "\"\n";
    }

    // The trace line the call wrote to standard output, without its "(status_files.cpp:N)".
    template <typename Call>
    static std::string TraceOf(Call &&call) {
        ::testing::internal::CaptureStdout();
        call();
        // Text still in the stdio buffer has to reach the captured stream before the capture ends.
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string prefix = "(status_files.cpp:";
        // The first closing bracket ends the source position, so cutting there keeps the expected
        // texts independent of the line number in the trace.
        const size_t close = out.find(')');
        // Output without the expected start is returned behind a marker, so a failed comparison
        // shows what was really printed.
        if (out.rfind(prefix, 0) != 0 || close == std::string::npos)
            return "<no trace>" + out;
        return out.substr(close + 1);
    }

    const std::string statusFile, confirmFile, resultFile, lockFile;
};

TEST_F(StatusFilesTest, UpdatesWriteTheStatusLineAndFinalStatusesTheResult) {
    const pid_t self = ::getpid();
    ASSERT_EQ(TarnDarStatusUpdate("p1", "collect_data"), 0);  // the real one-second lock
    EXPECT_EQ(ReadFile(statusFile), Line("p1", self, "collect_data"));
    // collect_data is not a final status, so no result is recorded.
    EXPECT_FALSE(std::filesystem::exists(resultFile));
    int attempts = 0;
    ASSERT_EQ(UpdateStatus(kReportChannel, "p2", "fail", kQuick, &attempts), 0);
    // The count includes the successful try, so a free lock gives 1.
    EXPECT_EQ(attempts, 1);
    ASSERT_EQ(UpdateStatus(kReportChannel, "p1", "SUCCESS", kQuick, nullptr), 0);
    // p1 keeps its place in the status file when it is updated, but in the result file p2 comes
    // first because it finished first. The result lines hold no process id, and SUCCESS in
    // capitals counts as final.
    EXPECT_EQ(ReadFile(statusFile), Line("p1", self, "SUCCESS") + Line("p2", self, "fail"));
    EXPECT_EQ(ReadFile(resultFile), "p2=\"fail\"\np1=\"SUCCESS\"\n");
    ASSERT_EQ(UpdateStatus(kReportChannel, "p1", "report", kQuick, nullptr), 0);
    // A new run's intermediate status leaves the last result standing.
    EXPECT_EQ(ReadFile(resultFile), "p2=\"fail\"\np1=\"SUCCESS\"\n");

    ASSERT_EQ(UpdateStatus(kConfirmDuplicateChannel, "p1", "success", kQuick, nullptr), 0);
    EXPECT_EQ(ReadFile(confirmFile), Line("p1", self, "success"));
    // The other channel reports success as well, yet it writes no result.
    EXPECT_EQ(ReadFile(resultFile), "p2=\"fail\"\np1=\"SUCCESS\"\n");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(StatusFilesTest, LongStatusIsCutToTheValueRoom) {
    // The process id, the comma and the status share 127 characters. With a five-digit id, 126 - 5
    // leaves 121 letters, and 5 + 1 + 121 is 127.
    const std::string status(300, 's');
    ASSERT_EQ(UpdateStatus(kReportChannel, "p1", status.c_str(), kQuick, nullptr), 0);
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(ReadFile(statusFile),
              "p1=\"" + pid + "," + status.substr(0, 126 - pid.size()) + "\"\n");
}

TEST_F(StatusFilesTest, BadParametersAndUnwritableFiles) {
    EXPECT_EQ(TarnDarStatusUpdate(nullptr, "x"), -1);
    EXPECT_EQ(TarnDarConfirmDuplicateStatusUpdate("p1", ""), -1);
    // For the running queries a bad name means "not running", 0 instead of -1, with the same log
    // message.
    EXPECT_EQ(TarnDarProfileRunning(""), 0);
    EXPECT_EQ(TarnDarProfileConfirmDuplicateRunning(nullptr), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>(4, "bad parameter\n"));
    log.clear();
    const std::string pid = std::to_string(::getpid());
    // A profile name the key file cannot hold is refused by its writer.
    EXPECT_EQ(UpdateStatus(kReportChannel, "a=b", "x", kQuick, nullptr), -1);
    EXPECT_EQ(UpdateStatus(kConfirmDuplicateChannel, "a\nb", "running", kQuick, nullptr), -1);
    std::filesystem::remove(resultFile);
    std::filesystem::create_directory(resultFile);  // a folder where the result file goes
    EXPECT_EQ(UpdateStatus(kReportChannel, "p1", "fail", kQuick, nullptr), -1);
    // The status line is written before the result, so it is in place although the update as a
    // whole failed.
    EXPECT_EQ(ReadFile(statusFile), Line("p1", ::getpid(), "fail"));
    // Without its folder the lock file cannot be opened. That is reported at once, and attempts
    // becomes 0 because the lock was not obtained.
    std::filesystem::remove_all(root.path() + "/var/run");
    int attempts = -1;
    EXPECT_EQ(UpdateStatus(kReportChannel, "p1", "x", kQuick, &attempts), -1);
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "a=b(" + pid + ") update status=x failed\n",
                  "update status=running failed, profile[a\nb]\n",
                  "update last status=fail failed, profile[p1], pid[" + pid + "]\n",
                  "open lock file failed\n", "cannot get lock to update status\n"}));
}

TEST_F(StatusFilesTest, RunningAnswersFromStatusAndLiveness) {
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // The child must be reaped before its id is used: an ended process that nobody has waited for
    // still counts as existing when it is probed by id.
    ASSERT_EQ(test::WaitChild(child), 0);
    // Each channel has its own word for running, collect_data here and running in the confirm
    // file, and "other" carries the wrong one in both. The comparison minds the case, so
    // Collect_Data does not count.
    WriteFile(statusFile, Line("live", self, "collect_data") + Line("dead", child, "collect_data") +
                              Line("other", self, "running") + Line("Case", self, "Collect_Data") +
                              "nocomma=\"12345\"\n");
    WriteFile(confirmFile, Line("live", self, "running") + Line("dead", child, "running") +
                               Line("other", self, "collect_data"));
    EXPECT_NE(TarnDarProfileRunning("live"), 0);
    EXPECT_EQ(TarnDarProfileRunning("dead"), 0);
    EXPECT_EQ(TarnDarProfileRunning("other"), 0);
    EXPECT_EQ(TarnDarProfileRunning("Case"), 0);
    EXPECT_NE(TarnDarProfileConfirmDuplicateRunning("live"), 0);
    EXPECT_EQ(TarnDarProfileConfirmDuplicateRunning("dead"), 0);
    EXPECT_EQ(TarnDarProfileConfirmDuplicateRunning("other"), 0);
    EXPECT_EQ(TraceOf([] { EXPECT_EQ(TarnDarProfileRunning("nocomma"), 0); }),
              "profile=nocomma, status value=12345, format error\n");
    // A missing key is traced like a malformed one, with an empty value, while the missing file
    // below has a trace of its own.
    EXPECT_EQ(TraceOf([] { EXPECT_EQ(TarnDarProfileRunning("absent"), 0); }),
              "profile=absent, status value=, format error\n");
    std::filesystem::remove(statusFile);
    EXPECT_EQ(TraceOf([] { EXPECT_EQ(TarnDarProfileRunning("live"), 0); }),
              "profile=live get status failed\n");
    EXPECT_TRUE(log.messages().empty());
}

// A pipe the child writes one byte into when it is ready.
class ReadySignal {
  public:
    // The object has to exist before the child is started, so that both processes inherit the same
    // two pipe ends.
    ReadySignal() { EXPECT_EQ(::pipe(fds_), 0); }
    ~ReadySignal() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void Signal() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
    // Blocks until a byte arrives, so it orders the two processes without any sleep.
    bool Wait() {
        char byte;
        return ::read(fds_[0], &byte, 1) == 1;
    }

  private:
    int fds_[2] = {-1, -1};
};

TEST_F(StatusFilesTest, ALiveWritersCollectionIsRunningUntilItEnds) {
    // One signal for each direction: the child reports that its line is written, then stays alive
    // until the parent has made its checks.
    ReadySignal written, release;
    const pid_t writer = test::StartChild([&] {
        ASSERT_EQ(TarnDarStatusUpdate("p1", "collect_data"), 0);
        written.Signal();
        release.Wait();
    });
    ASSERT_TRUE(written.Wait());
    EXPECT_EQ(ReadFile(statusFile), Line("p1", writer, "collect_data"));
    EXPECT_NE(TarnDarProfileRunning("p1"), 0);
    release.Signal();
    EXPECT_EQ(test::WaitChild(writer), 0);
    EXPECT_EQ(TarnDarProfileRunning("p1"), 0);  // its line stays, its process is gone
    EXPECT_EQ(ReadFile(statusFile), Line("p1", writer, "collect_data"));
}

TEST_F(StatusFilesTest, AHeldLockDelaysAnUpdateByAboutAsManyAttemptsAsSeconds) {
    ReadySignal locked;
    // The child never unlocks. Its exit after three seconds closes the descriptor, and that
    // releases the lock.
    const pid_t holder = test::StartChild([&] {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        locked.Signal();
        std::this_thread::sleep_for(std::chrono::seconds(3));
    });
    ASSERT_TRUE(locked.Wait());
    int attempts = 0;
    ASSERT_EQ(UpdateStatus(kReportChannel, "p1", "collect_data", LockPolicy{}, &attempts), 0);
    // With a pause of about one second, tries fall near 0, 1, 2 and 3 seconds, so 4 is the likely
    // count; the bounds leave one either way for timing.
    EXPECT_GE(attempts, 3);
    EXPECT_LE(attempts, 5);
    EXPECT_EQ(test::WaitChild(holder), 0);
    EXPECT_EQ(ReadFile(statusFile), Line("p1", ::getpid(), "collect_data"));
}

TEST_F(StatusFilesTest, ALockNeverHadIsGivenUpAndNothingIsWritten) {
    ReadySignal locked, done;
    const pid_t holder = test::StartChild([&] {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        locked.Signal();
        done.Wait();
    });
    ASSERT_TRUE(locked.Wait());
    // Starting from -1 shows that the call itself sets 0. That value means the lock was not
    // obtained, not that no try was made.
    int attempts = -1;
    EXPECT_EQ(UpdateStatus(kReportChannel, "p1", "collect_data",
                           LockPolicy{3, std::chrono::milliseconds(5)}, &attempts),
              -1);
    EXPECT_EQ(attempts, 0);
    // The holder keeps the lock until this signal, so it was held through all the tries.
    done.Signal();
    EXPECT_EQ(test::WaitChild(holder), 0);
    EXPECT_FALSE(std::filesystem::exists(statusFile));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"get lock fail, write=1, give up!!",
                                                        "cannot get lock to update status\n"}));
}

TEST_F(StatusFilesTest, ConcurrentWritersLoseNoLine) {
    // Four processes update their own line in one shared file. A writer that put back an older
    // copy of the file would drop or reset another's line, which the final check would notice.
    constexpr int kWriters = 4, kUpdates = 10;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(test::StartChild([w] {
            const std::string profile = "p" + std::to_string(w);
            for (int i = 0; i < kUpdates; ++i) {
                const std::string status = "step" + std::to_string(i);
                ASSERT_EQ(
                    UpdateStatus(kReportChannel, profile.c_str(), status.c_str(), kQuick, nullptr),
                    0);
            }
        }));
    }
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(test::WaitChild(writers[w]), 0);
    }
    for (int w = 0; w < kWriters; ++w) {
        char value[128];
        const std::string profile = "p" + std::to_string(w);
        ASSERT_GT(TLIBCFileGetKeyValue(statusFile.c_str(), profile.c_str(), value, sizeof value, 0),
                  0);
        // Each profile must end with its own writer's process id and its last status, step9.
        EXPECT_EQ(value, std::to_string(writers[w]) + ",step" + std::to_string(kUpdates - 1));
    }
}

}  // namespace
}  // namespace tarn
