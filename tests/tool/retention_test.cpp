// Retention end to end: keep_runs after each run, prune by hand, and what a removed run leaves.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

class RetentionTest : public TarnTest {
  protected:
    void SetUp() override {
        share = root.path() + "/tree/share";
        WriteFile(share + "/a.txt", "alpha");
        profileFolder = root.path() + "/reports/tarnreport/default";
    }

    std::string Scan(const std::vector<std::string> &settings = {}) {
        std::vector<std::string> args = {"scan"};
        for (const std::string &setting : settings) {
            args.push_back("--set");
            args.push_back(setting);
        }
        args.push_back(share);
        const ToolResult scan = RunTool(args);
        EXPECT_EQ(scan.status, 0) << scan.err;
        return fs::path(scan.LastLine()).parent_path().filename().string();
    }

    // The folders of the profile that are finished runs (they hold INFO).
    std::set<std::string> FinishedRuns() const {
        std::set<std::string> runs;
        for (const auto &entry : fs::directory_iterator(profileFolder)) {
            if (fs::exists(entry.path() / "INFO"))
                runs.insert(entry.path().filename().string());
        }
        return runs;
    }

    std::string share;
    std::string profileFolder;
};

TEST_F(RetentionTest, KeepRunsKeepsExactlyTheNewestN) {
    std::vector<std::string> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(Scan({"keep_runs=2"}));
    EXPECT_EQ(FinishedRuns(), (std::set<std::string>{runs[2], runs[3]}));
    // A removed run keeps only the page that says so and links the newest report.
    for (const std::string &gone : {runs[0], runs[1]}) {
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(profileFolder + "/" + gone))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"report.html"}) << gone;
        const std::string page = ReadFile(profileFolder + "/" + gone + "/report.html");
        EXPECT_NE(page.find("This report was removed"), std::string::npos) << page;
        // The newest at the time it was removed: a newer run may have taken its place since.
        const bool linksNewer =
            page.find("href=\"../" + runs[2] + "/report.html\"") != std::string::npos ||
            page.find("href=\"../" + runs[3] + "/report.html\"") != std::string::npos;
        EXPECT_TRUE(linksNewer) << page;
    }
    const ToolResult show = RunTool({"show", runs[0]});
    EXPECT_EQ(show.status, 2);
}

TEST_F(RetentionTest, PruneByHandNeverTakesTheLatestOrARunningRun) {
    std::vector<std::string> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(Scan());
    // What a run in progress looks like: it is not finished, so it is not one of the runs.
    const std::string running = profileFolder + "/tmp.2099-01-01_00-00-00";
    WriteFile(running + "/INFO", "version=\"2\"\n");

    const ToolResult zero = RunTool({"prune", "default", "--keep", "0"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(zero.err.substr(0, zero.err.find('\n') + 1),
              "tarnreport: --keep: 0 is less than 1\n");
    EXPECT_EQ(FinishedRuns().size(), 4u);  // the three and the running one
    const ToolResult unknown = RunTool({"prune", "nosuch", "--keep", "1"});
    EXPECT_EQ(unknown.status, 2);

    // A link in a run folder is removed, not followed.
    const std::string outside = WriteFile(root.path() + "/outside/keep.txt", "mine");
    ASSERT_EQ(::symlink((root.path() + "/outside").c_str(),
                        (profileFolder + "/" + runs[0] + "/link").c_str()),
              0);
    const ToolResult prune = RunTool({"prune", "default", "--keep", "1"});
    ASSERT_EQ(prune.status, 0) << prune.err;
    EXPECT_EQ(prune.out, "removed " + profileFolder + "/" + runs[0] + "\nremoved " + profileFolder +
                             "/" + runs[1] + "\n");
    EXPECT_EQ(FinishedRuns(), (std::set<std::string>{runs[2], "tmp.2099-01-01_00-00-00"}));
    EXPECT_EQ(ReadFile(outside), "mine");
    const ToolResult again = RunTool({"prune", "default", "--keep", "1"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
}

TEST_F(RetentionTest, ABadKeepRunsKeepsEveryRunAndSaysSo) {
    Scan();
    // The commands refuse the value; another program may still store it.
    const ToolResult refused = RunTool({"scan", "--set", "keep_runs=none", share});
    EXPECT_EQ(refused.status, 2) << refused.err;
    const std::string config = root.path() + "/usr/tarn/etc/tarnreport.conf";
    const std::string stored = ReadFile(config);
    const size_t line = stored.find("\tkeep_runs = ");
    WriteFile(config, line == std::string::npos ? stored + "\tkeep_runs = none\n"
                                                : stored.substr(0, line) + "\tkeep_runs = none\n" +
                                                      stored.substr(stored.find('\n', line) + 1));
    ASSERT_NE(ReadFile(config).rfind("[default]"), std::string::npos);
    ASSERT_GT(ReadFile(config).find("keep_runs = none"), ReadFile(config).rfind("[default]"));
    const ToolResult second = RunTool({"run", "default"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(FinishedRuns().size(), 2u);
    const ToolResult run = RunTool({"run", "default"});
    EXPECT_NE(run.err.find("note: keep_runs: 'none' is no number of runs from 1 to 1000000; "
                           "every run is kept"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(FinishedRuns().size(), 3u);
}

}  // namespace
