// `tarnreport export` and `tarnreport fleet` as a user runs them: a scanned run sent to a local
// ClickHouse server, and the fleet's answers equal to the run's own figures.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include <tarnreport/history.h>

#include "clickhouse_server.h"
#include "model/report_data.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// GoogleTest makes a new fixture object for each test, so each test starts a ClickHouse server and
// a file tree of its own, and no exported rows carry over from one test to the next.
class FleetCommandTest : public TarnTest {
  protected:
    void SetUp() override {
        // A skip returns from SetUp and the test body is then not run, so the tests can use the
        // server pointer without a check. The same holds when the ASSERT on Start fails.
        if (!tarn::test::ClickHouseInstalled())
            GTEST_SKIP() << "clickhouse-server is not installed (Debian package clickhouse-server)";
        server = std::make_unique<tarn::test::ClickHouseServer>(root.make("clickhouse"));
        ASSERT_TRUE(server->Start()) << "the local ClickHouse server did not start";
        tree = root.make("share/data");
        // The contents are chosen for their duplicate groups: three equal photos of 7,000 bytes
        // and two equal notes of 5 bytes make 2 groups with 5 files. The tests below rely on these
        // counts, so another equal file here changes their expected figures.
        WriteFile(tree + "/a/photo.jpg", std::string(7000, 'p'));
        WriteFile(tree + "/b/photo.jpg", std::string(7000, 'p'));
        WriteFile(tree + "/c/photo.jpg", std::string(7000, 'p'));
        WriteFile(tree + "/a/notes.txt", "notes");
        WriteFile(tree + "/b/notes.txt", "notes");
        // The name holds a tab and a line end, so every scan and export of this tree has to cope
        // with both characters in a path. The content is unique, which keeps the file out of the
        // duplicate groups.
        WriteFile(tree + "/odd/tab\there\n.txt", "odd");
    }

    // Returns the folder of the finished run: the tool's last output line is the path of the page,
    // and the folder is its parent. The status is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value, so a failed scan is recorded and the test goes on.
    std::string Scan() {
        const ToolResult scan = RunTool({"scan", "--full", tree});
        EXPECT_EQ(scan.status, 0) << scan.err;
        return fs::path(scan.LastLine()).parent_path().string();
    }

    // Stays null when the test is skipped. As a member of the derived class it is destroyed before
    // the base class and its root, the folder the server was given to work in.
    std::unique_ptr<tarn::test::ClickHouseServer> server;
    std::string tree;
};

// Takes the expected figures from the run's own report data and not from constants, then compares
// them with what the fleet views answer after the export.
TEST_F(FleetCommandTest, ExportedRunIsWhatTheFleetReports) {
    const std::string run = Scan();
    tarn::tool::ReportData data;
    std::string error;
    ASSERT_TRUE(tarn::tool::ReadReportData(run, data, error)) << error;
    uint64_t files = 0;
    uint64_t wasted = 0;
    for (const auto &group : data.duplicates) {
        files += group.files.size();
        // One copy of each group is needed and the others are waste: 7000 * 2 for the photos and 5
        // * 1 for the notes give 14,005 bytes.
        wasted += group.size * (group.files.size() - 1);
    }
    // Stops here if the scan did not find both groups, before figures from incomplete data are
    // used as the expected ones.
    ASSERT_EQ(data.duplicates.size(), 2u);

    // The history's schema, as the package installs it.
    const std::string schema = "/usr/tarn/tarnreport/sql/tarnreport.sql";
    // The schema is copied from the source tree only when the test root does not hold it yet. This
    // needs TARN_SOURCE_DIR in the environment. substr(1) drops the leading slash to make the path
    // relative to the root.
    if (!fs::exists(root.path() + schema))
        WriteFile(root.make(schema.substr(1)),
                  tarn::test::ReadFile(std::string(std::getenv("TARN_SOURCE_DIR")) + "/data/root" +
                                       schema));
    // Two samples of one volume a day apart, taken before the run: 1,000 bytes a day of growth
    // on 8,000 free gives 8 days.
    const long now = static_cast<long>(std::time(nullptr));
    // Used and free add up to 10,000 in both samples, so the percentages are 10 and 20. Both times
    // come from the one value of now, which puts the samples exactly 86,400 seconds apart.
    ASSERT_EQ(TarnDarDBVolumeUsageInsert("global", "/share/VOL1", "1000", "9000", "10",
                                         std::to_string(now - 2 * 86400).c_str()),
              0);
    ASSERT_EQ(TarnDarDBVolumeUsageInsert("global", "/share/VOL1", "2000", "8000", "20",
                                         std::to_string(now - 86400).c_str()),
              0);

    // The run is sent twice, and the second export must succeed like the first. The waste figures
    // checked below are those of a single export, so rows that were added instead of replaced
    // would show as larger counts.
    for (int round = 0; round < 2; ++round) {
        const ToolResult exported =
            RunTool({"export", "--to", server->Url(), "--server", "nas1", run});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_NE(exported.out.find("exported " + run), std::string::npos) << exported.out;
        EXPECT_NE(exported.out.find("the run is finished"), std::string::npos) << exported.out;
    }

    const ToolResult waste = RunTool({"fleet", "--to", server->Url(), "waste", "--json"});
    ASSERT_EQ(waste.status, 0) << waste.err;
    const std::string expected = "{\"server\":\"nas1\",\"profile\":\"default\"";
    EXPECT_NE(waste.out.find(expected), std::string::npos) << waste.out;
    // The closing brace is part of the searched text, so the number has to end there: 14005 would
    // not match the start of 140050.
    EXPECT_NE(waste.out.find("\"groups\":2,\"files\":" + std::to_string(files) +
                             ",\"wasted_bytes\":" + std::to_string(wasted) + "}"),
              std::string::npos)
        << waste.out;

    const ToolResult volumes = RunTool({"fleet", "--to", server->Url(), "volumes", "--json"});
    ASSERT_EQ(volumes.status, 0) << volumes.err;
    EXPECT_NE(volumes.out.find("\"volume\":\"/share/VOL1\""), std::string::npos) << volumes.out;
    EXPECT_NE(volumes.out.find("\"used\":2000,\"free\":8000,\"days_until_full\":8}"),
              std::string::npos)
        << volumes.out;

    // Without a view name the tool answers with several views in one text, each under its title.
    const ToolResult text = RunTool({"fleet", "--to", server->Url()});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char *title :
         {"shares that grew most:", "owners whose files grew most:",
          "largest folders of the newest runs:", "duplicate waste of the newest runs:"})
        EXPECT_NE(text.out.find(title), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(tree), std::string::npos) << text.out;
}

// Only the first scan is given the export URL. The later scans name just the folder and are still
// expected to export, so the profile has to keep the setting between runs.
TEST_F(FleetCommandTest, ProfileWithAnExportUrlExportsEveryRun) {
    const ToolResult first = RunTool({"scan", "--set", "export_url=" + server->Url(), tree});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("exported to " + server->Url() + ": "), std::string::npos)
        << first.out;
    // Every file of the run is exported, not only those its reports keep.
    const ToolResult waste = RunTool({"fleet", "--to", server->Url(), "waste", "--json"});
    EXPECT_NE(waste.out.find("\"groups\":2,\"files\":5,"), std::string::npos) << waste.out;

    // The second run's page shows the growth across both exported runs.
    WriteFile(tree + "/a/more.bin", std::string(100000, 'x'));
    // Run names carry the time to the second, as in the name 1999-01-01_00-00-00 used further
    // down. The pause puts the second run in a later second than the first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ToolResult second = RunTool({"scan", tree});
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string page = tarn::test::ReadFile(second.LastLine());
    EXPECT_NE(page.find("\"fleet\":{\"shares\":[[\"data\","), std::string::npos);
    EXPECT_NE(page.find("\"error\":\"\"}"), std::string::npos);
    const std::string node = tarn::test::FindOnPath("node");
    // The page is also opened in a real browser, but only where both node and chromium are on the
    // path. Elsewhere this part is passed over and the rest of the test still counts.
    if (!node.empty() && !tarn::test::FindOnPath("chromium").empty()) {
        const ToolResult shown = tarn::test::RunProgram(
            {node,
             std::string(std::getenv("TARN_SOURCE_DIR")) + "/tests/tool/fleet_page_browser.js",
             "file://" + second.LastLine()});
        EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
        // The growth is the one file added between the runs: 100,000 / 1,024 = 97.66, shown as
        // 97.7 KiB.
        EXPECT_NE(shown.out.find("\"shares\":[[\"data\",\"+97.7 KiB\"]]"), std::string::npos)
            << shown.out;
        EXPECT_NE(shown.out.find("\"errors\":[]"), std::string::npos) << shown.out;
    }

    // A server that is down fails the run (exit status 1), but the report is complete.
    server->Stop();
    const ToolResult down = RunTool({"scan", tree});
    EXPECT_EQ(down.status, 1) << down.err;
    EXPECT_NE(down.out.find("export to " + server->Url() + " FAILED: "), std::string::npos)
        << down.out;
    EXPECT_NE(down.err.find("send it again with 'tarnreport export --retry' or 'tarnreport "
                            "export --profile default "),
              std::string::npos)
        << down.err;
    // The path of the page must stay the last output line even when the export failed, because
    // callers find the report through it.
    EXPECT_TRUE(fs::exists(down.LastLine()));
}

// The exit status tells two kinds of failure apart: 1 when a valid command could not be carried
// out (server down, no such run), 2 when the command itself is wrong (no destination, unknown
// view).
TEST_F(FleetCommandTest, ExportFailuresAreReportedAndNothingIsGuessed) {
    const std::string run = Scan();
    const ToolResult down = RunTool({"export", "--to", "http://127.0.0.1:1", run});
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.err.find("tarnreport export: http://127.0.0.1:1"), std::string::npos)
        << down.err;

    // Scan() sets no export_url, so neither the command line nor the profile names a destination.
    const ToolResult noServer = RunTool({"export", run});
    EXPECT_EQ(noServer.status, 2);
    EXPECT_NE(noServer.err.find("give --to URL or set the profile's export_url"), std::string::npos)
        << noServer.err;

    const ToolResult noRun = RunTool({"export", "--to", server->Url(), "1999-01-01_00-00-00"});
    EXPECT_EQ(noRun.status, 1);

    // No export has succeeded so far in this test. The tables made by --init are therefore empty,
    // and the view must say so and exit with 0 instead of failing.
    const ToolResult init = RunTool({"fleet", "--init", "--to", server->Url()});
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("the fleet tables are ready"), std::string::npos) << init.out;
    const ToolResult empty = RunTool({"fleet", "--to", server->Url(), "waste"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_NE(empty.out.find("(no exported runs)"), std::string::npos) << empty.out;

    const ToolResult badView = RunTool({"fleet", "--to", server->Url(), "sizes"});
    EXPECT_EQ(badView.status, 2);
}

}  // namespace

namespace {

// Runs one query and returns its rows as plain text without the final line ends, so that a count
// can be compared with "1". Several rows stay separated by line ends, and an equality check on a
// single value then fails. A failed query is recorded and the test goes on.
std::string Answer(tarn::tool::ClickHouseClient &client, const std::string &sql) {
    std::string answer;
    EXPECT_TRUE(client.Execute(sql + " FORMAT TabSeparated", &answer)) << client.Error();
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(FleetCommandTest, ViewsFilterBeforeTheirLimitAndRunsAreReplacedAcrossTimeZones) {
    tarn::tool::ClickHouseClient client(server->Url());
    // A server whose 1,100 folders are each larger than any folder of the other.
    const std::string big = root.make("share/big");
    for (int i = 0; i < 1100; ++i)
        WriteFile(big + "/f" + std::to_string(i) + "/data.bin", std::string(20000, 'b'));
    const ToolResult bigScan = RunTool({"scan", "--profile", "big", big});
    ASSERT_EQ(bigScan.status, 0) << bigScan.err;
    const ToolResult bigExport =
        RunTool({"export", "--profile", "big", "--to", server->Url(), "--server", "big"});
    ASSERT_EQ(bigExport.status, 0) << bigExport.err;
    // A first export changes no earlier rows: no mutation.
    EXPECT_EQ(Answer(client, "SELECT count() FROM system.mutations"), "0");

    const ToolResult small =
        RunTool({"scan", "--set", "export_url=" + server->Url(), tree}, {"TZ=UTC"});
    ASSERT_EQ(small.status, 0) << small.err;
    const std::string run = fs::path(small.LastLine()).parent_path().string();
    // The small run was exported without --server, so the tool chose the name itself. The test
    // reads it back from the table instead of assuming it.
    const std::string smallServer = Answer(client,
                                           "SELECT DISTINCT server FROM tarnreport.runs "
                                           "WHERE server != 'big'");
    const std::string folders = Answer(
        client, "SELECT count() FROM tarnreport.folders WHERE server = '" + smallServer + "'");
    // The number of JSON rows must equal the number of stored folders of this server. 100,000 is
    // the largest --top accepted here, as the check with 100,001 below shows.
    const ToolResult only = RunTool({"fleet", "--to", server->Url(), "folders", "--only-server",
                                     smallServer, "--top", "100000", "--json"});
    ASSERT_EQ(only.status, 0) << only.err;
    EXPECT_EQ(std::to_string(Occurrences(only.out, "{\"server\":")), folders) << only.out;
    const ToolResult share = RunTool(
        {"fleet", "--to", server->Url(), "folders", "--only-share", "big", "--top", "1200"});
    // The 1,100 folders and the share's own folder make 1,101 rows, which fits under the --top of
    // 1,200.
    EXPECT_EQ(Occurrences(share.out, "\n  big "), 1101u) << share.out.substr(0, 500);
    EXPECT_EQ(RunTool({"fleet", "--to", server->Url(), "--top", "100001"}).status, 2);

    // Sent again from a host in another time zone: the run is replaced, not added.
    const ToolResult again =
        RunTool({"export", "--to", server->Url(), run}, {"TZ=America/New_York"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Answer(client, "SELECT count() FROM tarnreport.current_runs WHERE server = '" +
                                 smallServer + "'"),
              "1");
    // A single distinct value shows that the zone belongs to the run, which was scanned under UTC.
    // Had the second export used the zone of the sending host, another zone would be in the
    // answer.
    EXPECT_EQ(Answer(client,
                     "SELECT DISTINCT time_zone FROM tarnreport.runs_local WHERE "
                     "server = '" +
                         smallServer + "'"),
              "UTC +0000");

    // Times are printed as they are, without escapes.
    const ToolResult waste = RunTool({"fleet", "--to", server->Url(), "waste"});
    ASSERT_EQ(waste.status, 0) << waste.err;
    EXPECT_EQ(waste.out.find("\\ "), std::string::npos) << waste.out;
}

}  // namespace
