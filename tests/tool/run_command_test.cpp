// tarnreport run: a configured profile's whole report, the pass it asks for, and the runs it
// refuses.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "model/report_data.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// Drives the run command against a profile named weekly and checks exit status, exact messages and
// what reaches the report tree. SetUp writes two folders and registers them as shares before a
// test stores, through SetProfile, a profile limited to one of them. Successful runs are judged by
// the page path on the last output line and by the report data read back from that page's folder.
// Refused runs are judged by RunFolders, which must find nothing.
class RunCommandTest : public TarnTest {
  protected:
    void SetUp() override {
        alpha = root.path() + "/data/alpha";
        beta = root.path() + "/data/beta";
        // The two equal files form the only duplicate group. With big.bin, alpha holds 10 + 10 +
        // 5000 = 5020 bytes in 3 files.
        WriteFile(alpha + "/a/same.txt", "same bytes");
        WriteFile(alpha + "/b/same.txt", "same bytes");
        WriteFile(alpha + "/c/big.bin", std::string(5000, 'x'));
        // Without a file here, a run that wrongly took in beta would show the same file and byte
        // totals.
        WriteFile(beta + "/only-in-beta.txt", "beta");
        for (const auto &[name, path] : {std::pair{"alpha", alpha}, std::pair{"beta", beta}})
            ASSERT_EQ(RunTool({"share", "add", name, path}).status, 0);
    }

    // A failed assertion leaves only this helper. The calling test goes on, with the failure
    // recorded.
    void SetProfile(const std::string &json) {
        const ToolResult set = RunTool({"profile", "set", "weekly", json});
        ASSERT_EQ(set.status, 0) << set.err;
    }

    std::vector<std::string> RunFolders() const {
        std::vector<std::string> names;
        // With an error code a missing folder yields an empty list instead of an exception, which
        // the tests of refused runs rely on.
        std::error_code failure;
        for (const auto &entry :
             fs::directory_iterator(root.path() + "/reports/tarnreport/weekly", failure))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string alpha, beta;
};

// The profile's shares are collected, the others not; the last line is the report page.
TEST_F(RunCommandTest, RunsTheProfilesShares) {
    // The share was added as alpha. The capitals check that the limit ignores case, while the
    // report below still gives the registered spelling.
    SetProfile(R"({"limit_share":"ALPHA"})");
    const ToolResult run = RunTool({"run", "weekly"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = run.LastLine();
    EXPECT_TRUE(fs::is_regular_file(page)) << page;
    // The page lies in a run's own folder, so two steps up must be the profile's folder.
    EXPECT_EQ(fs::path(page).parent_path().parent_path().string(),
              root.path() + "/reports/tarnreport/weekly");

    tarn::tool::ReportData data;
    std::string error;
    ASSERT_TRUE(tarn::tool::ReadReportData(fs::path(page).parent_path().string(), data, error))
        << error;
    ASSERT_EQ(data.shares.size(), 1u);
    EXPECT_EQ(data.shares[0].name, "alpha");
    EXPECT_EQ(data.shares[0].files, 3u);
    EXPECT_EQ(data.shares[0].bytes, 5020u);
    ASSERT_EQ(data.duplicates.size(), 1u);
    EXPECT_EQ(data.duplicates[0].files.size(), 2u);

    const ToolResult status = RunTool({"status", "weekly"});
    // The whole line is compared, so status must name the very page that run printed.
    EXPECT_EQ(status.out,
              "weekly: not running; last result: success; latest report: " + page + "\n");
}

// Without a flag the profile's duplicate_comparison decides; a flag overrides it for the run.
TEST_F(RunCommandTest, PassFromTheProfileUnlessAFlagGivesIt) {
    SetProfile(R"({"limit_share":"alpha","duplicate_comparison":"sampled"})");
    struct Case {
        std::vector<std::string> flags;
        bool full;
    };
    // The profile asks for sampled, so --full is the case that shows a flag winning over it.
    const Case cases[] = {{{}, false}, {{"--full"}, true}, {{"--sampled"}, false}};
    for (const Case &test : cases) {
        std::vector<std::string> args = {"run", "weekly"};
        args.insert(args.end(), test.flags.begin(), test.flags.end());
        const ToolResult run = RunTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        tarn::tool::ReportData data;
        std::string error;
        ASSERT_TRUE(tarn::tool::ReadReportData(fs::path(run.LastLine()).parent_path().string(),
                                               data, error))
            << error;
        EXPECT_EQ(data.facts.fullComparison, test.full)
            << (test.flags.empty() ? "" : test.flags[0]);
    }
}

// A profile whose report run is collecting in a live process is not run again.
TEST_F(RunCommandTest, RefusedWhileTheProfileRuns) {
    SetProfile(R"({"limit_share":"alpha"})");
    // The test's own pid is certain to be alive for as long as the run is tried, as the refusal
    // requires.
    const std::string line = std::to_string(::getpid()) + ",collect_data";
    // The format makes the entry read weekly="PID,collect_data".
    ASSERT_EQ(TLIBCFileSetKeyValue((root.path() + "/tmp/tarnreport.status").c_str(), "weekly",
                                   line.c_str(), "%s=\"%s\"\n"),
              0);
    const ToolResult run = RunTool({"run", "weekly"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarnreport: profile 'weekly' is running in another process\n");
    EXPECT_EQ(run.out, "");
    // The refusal must come before a run folder is made.
    EXPECT_TRUE(RunFolders().empty());
}

TEST_F(RunCommandTest, BadProfilesAndFlags) {
    SetProfile(R"({"limit_share":"alpha"})");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // An unknown profile gets one line. The other cases are mistakes in the command line itself,
    // so their message also points to the help.
    const Case cases[] = {
        {{"run", "monthly"}, "tarnreport: profile 'monthly' does not exist\n"},
        {{"run", "../weekly"},
         "tarnreport: PROFILE: '../weekly' holds '/'\n'tarnreport run --help' lists the "
         "options.\n"},
        {{"run", "global"},
         "tarnreport: PROFILE: 'global' holds the settings of all profiles, it is no "
         "profile\n'tarnreport run --help' lists the options.\n"},
        {{"run", "weekly", "--full", "--sampled"},
         "tarnreport: --full excludes --sampled\n'tarnreport run --help' lists the options.\n"},
        {{"run"}, "tarnreport: PROFILE is required\n'tarnreport run --help' lists the options.\n"},
        {{"run", "weekly", "--threads", "0"},
         "tarnreport: --threads: 0 is less than 1\n'tarnreport run --help' lists the options.\n"},
        {{"run", "weekly", "--top", "x"},
         "tarnreport: --top: 'x' is not a whole number\n'tarnreport run --help' lists the "
         "options.\n"},
    };
    for (const Case &test : cases) {
        const ToolResult run = RunTool(test.args);
        // The last argument differs in each case and so tells which one failed.
        EXPECT_EQ(run.status, 2) << test.args.back();
        EXPECT_EQ(run.err, test.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(RunFolders().empty());
}

// Help that is asked for goes to standard output with status 0, though PROFILE is absent.
TEST_F(RunCommandTest, Help) {
    const ToolResult help = RunTool({"run", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tarnreport run [OPTIONS] PROFILE"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("--sampled"), std::string::npos);
}

}  // namespace
