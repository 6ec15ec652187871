// When a run's export becomes visible in the fleet: only once the run is finished, never for a
// run killed after it sent its rows, and always with every file, even when a finished run (its
// file table trimmed) is exported again.
#include <curl/curl.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "clickhouse_server.h"
#include "http_stand_in.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::HttpStandIn;
using tarn::test::RunTool;
using tarn::test::StandInAnswer;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;
using tarn::tool::ClickHouseClient;

constexpr int kFiles = 40;

std::string Unescaped(const std::string &text) {
    int length = 0;
    char *plain = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    std::string result(plain, static_cast<size_t>(length));
    curl_free(plain);
    return result;
}

// The statement of a request: the query parameter of an insert, else the body.
std::string Statement(const std::string &target, const std::string &body) {
    const size_t at = target.find("query=");
    return at == std::string::npos ? body : Unescaped(target.substr(at + 6));
}

class FleetVisibilityTest : public TarnTest {
  protected:
    void SetUp() override {
        if (!tarn::test::ClickHouseInstalled())
            GTEST_SKIP() << "clickhouse-server is not installed (Debian package clickhouse-server)";
        server = std::make_unique<tarn::test::ClickHouseServer>(root.make("clickhouse"));
        ASSERT_TRUE(server->Start()) << "the local ClickHouse server did not start";
        client = std::make_unique<ClickHouseClient>(server->Url());
        tree = root.make("share/data");
        for (int i = 0; i < kFiles; ++i)
            WriteFile(tree + "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin",
                      std::string(static_cast<size_t>(100 + i), 'x'));
        WriteFile(tree + "/same/a.bin", std::string(5000, 's'));
        WriteFile(tree + "/same/b.bin", std::string(5000, 's'));
    }

    std::string Count(const std::string &sql) {
        std::string answer;
        EXPECT_TRUE(client->Execute(sql + " FORMAT TabSeparated", &answer)) << client->Error();
        while (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        return answer;
    }
    // Files of the runs the fleet shows.
    std::string VisibleFiles() {
        return Count(
            "SELECT count() FROM tarnreport.files WHERE (server, profile, run_time, export_id) IN "
            "(SELECT server, profile, run_time, export_id FROM tarnreport.current_runs)");
    }

    std::unique_ptr<tarn::test::ClickHouseServer> server;
    std::unique_ptr<ClickHouseClient> client;
    std::string tree;
};

TEST_F(FleetVisibilityTest, RunIsShownOnlyOnceFinishedAndAlwaysWithEveryFile) {
    // A stand-in in front of the server: it passes every request on and notes whether the run's
    // row came while the run folder was still unfinished.
    std::atomic<int> runRows{0};
    std::atomic<int> runRowsBeforeFinish{0};
    const std::string reports = root.path() + "/reports/tarnreport/default";
    HttpStandIn proxy([&](const std::string &target, const std::string &body) {
        const std::string statement = Statement(target, body);
        if (statement.find("INSERT INTO tarnreport.runs") == 0) {
            ++runRows;
            bool finished = false;
            std::error_code failure;
            for (const auto &entry : fs::directory_iterator(reports, failure)) {
                const std::string name = entry.path().filename().string();
                finished = finished || (name.rfind("tmp.", 0) != 0 &&
                                        fs::exists(entry.path() / "report.html", failure));
            }
            if (!finished)
                ++runRowsBeforeFinish;
        }
        ClickHouseClient upstream(server->Url());
        std::string answer;
        const std::string forwarded =
            target.find("query=") == std::string::npos ? body : statement + "\n" + body;
        if (!upstream.Execute(forwarded, &answer))
            return StandInAnswer{500, "", upstream.Error()};
        return StandInAnswer{200, "X-ClickHouse-Server-Display-Name: proxy\r\n", answer};
    });

    const ToolResult scan = RunTool({"scan", "--set", "export_url=" + proxy.Url(), tree});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(runRows.load(), 1);
    EXPECT_EQ(runRowsBeforeFinish.load(), 0) << "the run was shown before it was finished";
    const std::string run = fs::path(scan.LastLine()).parent_path().string();
    const std::string all = std::to_string(kFiles + 2);
    EXPECT_EQ(VisibleFiles(), all);
    EXPECT_TRUE(fs::exists(run + "/files.tsv.gz"));
    EXPECT_FALSE(fs::exists(run + "/export_failed"));

    // The finished run's file table holds only what its reports list; exported again, it still
    // sends every file, from the list it kept, and the newest export replaces the first.
    const ToolResult again = RunTool({"export", "--to", server->Url(), run});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("complete file list, kept with it, was sent: " + all + " files"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(VisibleFiles(), all);
    EXPECT_EQ(Count("SELECT count() FROM tarnreport.current_runs"), "1");
    EXPECT_EQ(Count("SELECT files_exported FROM tarnreport.runs ORDER BY export_id DESC LIMIT 1"),
              all);
}

TEST_F(FleetVisibilityTest, RunKilledAfterSendingIsNeverShown) {
    // The run is killed as soon as its file rows have reached the server.
    std::atomic<pid_t> tool{0};
    HttpStandIn proxy([&](const std::string &target, const std::string &body) {
        const std::string statement = Statement(target, body);
        ClickHouseClient upstream(server->Url());
        std::string answer;
        const std::string forwarded =
            target.find("query=") == std::string::npos ? body : statement + "\n" + body;
        if (!upstream.Execute(forwarded, &answer))
            return StandInAnswer{500, "", upstream.Error()};
        if (statement.find("INSERT INTO tarnreport.files") == 0 && tool.load() > 0)
            ::kill(tool.load(), SIGTERM);
        return StandInAnswer{200, "X-ClickHouse-Server-Display-Name: proxy\r\n", answer};
    });
    tarn::test::RunningTool running({"scan", "--set", "export_url=" + proxy.Url(), tree});
    tool = running.pid();
    const ToolResult killed = running.Wait();
    EXPECT_NE(killed.status, 0) << killed.err;
    EXPECT_NE(Count("SELECT count() FROM tarnreport.files_local"), "0");
    EXPECT_EQ(Count("SELECT count() FROM tarnreport.current_runs"), "0");
    EXPECT_EQ(VisibleFiles(), "0");
    EXPECT_NE(RunTool({"status"}).out.find("last result: fail"), std::string::npos);
}

}  // namespace
