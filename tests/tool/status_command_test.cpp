// tarnreport status: the status and result files read back for each profile.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;

class StatusCommandTest : public TarnTest {
  protected:
    // The profiles are created in the order the full listing is expected to print them, weekly
    // first and new last, which is not alphabetical. A failed assertion here keeps the test body
    // from running.
    void SetUp() override {
        for (const char *name : {"weekly", "daily", "crashed", "odd", "new"})
            ASSERT_EQ(RunTool({"profile", "set", name, R"({"mail":""})"}).status, 0);
    }

    // Appends file to the root's path, so file has to start with a slash. A call for weekly leaves
    // a line such as weekly="4242,collect_data" in it.
    void Line(const char *file, const std::string &profile, const std::string &value) {
        ASSERT_EQ(TLIBCFileSetKeyValue((root.path() + file).c_str(), profile.c_str(), value.c_str(),
                                       "%s=\"%s\"\n"),
                  0);
    }

    // The id of a process that has ended.
    static pid_t EndedProcess() {
        // The child leaves through _exit, so it neither flushes stdio buffers copied from the test
        // process nor runs its exit handlers.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        // The wait has reaped the child. Without it the id would still belong to a zombie, which a
        // check such as kill(pid, 0) finds.
        return child;
    }
};

TEST_F(StatusCommandTest, EachProfilesStateAndResult) {
    // The test's own process outlives each run of the tool, so its id stands for a run still in
    // progress.
    const std::string self = std::to_string(::getpid());
    const std::string ended = std::to_string(EndedProcess());
    Line("/tmp/tarnreport.status", "weekly", self + ",collect_data");
    Line("/usr/tarn/etc/tarnreport.result", "weekly", "success");
    Line("/tmp/tarnreport.status", "daily", ended + ",fail");
    Line("/usr/tarn/etc/tarnreport.result", "daily", "fail");
    // No result line is written for crashed: an unfinished status whose process has ended is what
    // makes its last result "interrupted".
    Line("/tmp/tarnreport.status", "crashed", ended + ",collect_data");
    // A live process is not enough to count as running: this status is not a known one, so the raw
    // value is shown, its tab printed as a backslash and a t.
    Line("/tmp/tarnreport.status", "odd", self + ",sorting\ttables");

    const ToolResult all = RunTool({"status"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "weekly: running (process " + self +
                           "); last result: success; latest report: none\n" +
                           "daily: not running; last result: fail; latest report: none\n" +
                           "crashed: not running (last status: collect_data of process " + ended +
                           "); last result: interrupted; latest report: none\n" +
                           "odd: not running (last status: sorting\\ttables of process " + self +
                           "); last result: none; latest report: none\n" +
                           "new: not running; last result: none; latest report: none\n");

    const ToolResult one = RunTool({"status", "daily"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "daily: not running; last result: fail; latest report: none\n");
}

TEST_F(StatusCommandTest, BadProfiles) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first case passes the argument checks and fails because SetUp made no such profile; the
    // other two fail as arguments and get the hint about --help.
    const Case cases[] = {
        {{"status", "monthly"}, "tarnreport status: profile 'monthly' does not exist\n"},
        {{"status", "a/b"},
         "tarnreport: PROFILE: 'a/b' holds '/'\n'tarnreport status --help' lists the options.\n"},
        {{"status", "weekly", "daily"},
         "tarnreport: The following argument was not expected: daily\n'tarnreport status "
         "--help' lists the options.\n"},
    };
    for (const Case &test : cases) {
        const ToolResult result = RunTool(test.args);
        EXPECT_EQ(result.status, 2) << test.args.back();
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(StatusCommandTest, Help) {
    const ToolResult help = RunTool({"status", "--help"});
    EXPECT_EQ(help.status, 0);
    // The leading newline in the searched text requires the usage to start a line of its own.
    EXPECT_NE(help.out.find("\nUsage: tarnreport status [OPTIONS] [PROFILE]"), std::string::npos)
        << help.out;
}

}  // namespace
