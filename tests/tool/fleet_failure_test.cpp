// Exports to servers that fail: a stopped ClickHouse, HTTP servers that are no ClickHouse, one
// that answers a byte at a time, closes the connection or answers with ClickHouse's error. The
// run and the commands end in time, say why, and the failed export is recorded and sent again.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clickhouse_server.h"
#include "http_stand_in.h"
#include "support/mail_spool.h"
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

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class FleetFailureTest : public TarnTest {
  protected:
    void SetUp() override {
        tree = root.make("share/data");
        WriteFile(tree + "/a/photo.jpg", std::string(7000, 'p'));
        WriteFile(tree + "/b/photo.jpg", std::string(7000, 'p'));
        WriteFile(tree + "/a/notes.txt", "notes");
    }

    std::string Scan() {
        const ToolResult scan = RunTool({"scan", tree});
        EXPECT_EQ(scan.status, 0) << scan.err;
        return fs::path(scan.LastLine()).parent_path().string();
    }

    std::string tree;
};

TEST_F(FleetFailureTest, StoppedServerFailsTheExportInTimeAndRetrySendsIt) {
    if (!tarn::test::ClickHouseInstalled())
        GTEST_SKIP() << "clickhouse-server is not installed (Debian package clickhouse-server)";
    tarn::test::ClickHouseServer server(root.make("clickhouse"));
    ASSERT_TRUE(server.Start()) << "the local ClickHouse server did not start";
    const std::string url = server.Url();

    // A stopped server accepts connections and answers nothing: the run still finishes.
    server.Pause();
    const ToolResult stopped =
        RunTool({"scan", "--set", "export_url=" + url, "--set", "export_timeout=2", "--set",
                 "mail=admin@example.com", tree});
    server.Resume();
    const std::string cause = "ClickHouse at " + url + " did not answer within 2 s";
    EXPECT_EQ(stopped.status, 1) << stopped.err;
    EXPECT_TRUE(Has(stopped.err, cause)) << stopped.err;
    EXPECT_TRUE(Has(stopped.out, "export to " + url + " FAILED: " + cause)) << stopped.out;
    ASSERT_TRUE(fs::exists(stopped.LastLine())) << stopped.out;
    const std::string run = fs::path(stopped.LastLine()).parent_path().string();
    EXPECT_TRUE(
        Has(tarn::test::ReadFile(run + "/log.txt"), "the export to " + url + " failed: " + cause));
    bool mailed = false;
    for (const std::string &mail : tarn::test::QueuedMails(root))
        mailed = mailed || Has(mail, cause);
    EXPECT_TRUE(mailed) << "no failure mail names the export's failure";
    const ToolResult status = RunTool({"status"});
    EXPECT_TRUE(Has(status.out, "default: export failed: " + cause + "\n")) << status.out;

    // Sent again once the server answers: the record of the failure goes with it.
    const ToolResult retry = RunTool({"export", "--retry", "--server", "nas1"});
    EXPECT_EQ(retry.status, 0) << retry.err;
    EXPECT_TRUE(Has(retry.out, "exported " + run + " of default to " + url)) << retry.out;
    EXPECT_FALSE(Has(RunTool({"status"}).out, "export failed"));
    const ToolResult waste = RunTool({"fleet", "--to", url, "waste", "--json"});
    EXPECT_TRUE(Has(waste.out, "{\"server\":\"nas1\",\"profile\":\"default\"")) << waste.out;
    EXPECT_TRUE(Has(RunTool({"export", "--retry"}).out, "no run's export has failed"));

    // A profile whose exports are not required finishes with exit status 3 on a failed export.
    server.Pause();
    const ToolResult optional = RunTool({"scan", "--set", "export_required=false", tree});
    server.Resume();
    EXPECT_EQ(optional.status, 3) << optional.err;
    EXPECT_TRUE(Has(optional.err, cause)) << optional.err;

    // A server name's control bytes reach the terminal escaped.
    const ToolResult named = RunTool({"export", "--to", url, "--server", "nas\x1b[31mred", run});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_FALSE(Has(named.out, "\x1b")) << named.out;
    EXPECT_TRUE(Has(named.out, "as server nas\\033[31mred")) << named.out;
}

// How each stand-in answers every request but the question what it is.
struct StandInCase {
    const char *name;
    bool passesAsClickHouse;  // answers SELECT version() as ClickHouse does
    StandInAnswer answer;
    const char *expected;  // in the command's message
};

TEST_F(FleetFailureTest, ServersThatAreNoClickHouseOrFailAreRefusedInTime) {
    const std::string run = Scan();
    ASSERT_EQ(RunTool({"config", "set", "export_timeout", "2"}).status, 0);
    const std::string serverError =
        "Code: 243, e.displayText() = DB::Exception: Cannot reserve 1.00 MiB, not enough space, "
        "e.what() = DB::Exception\n";
    StandInAnswer trickle = tarn::test::ClickHouseVersionAnswer();
    trickle.trickle = true;
    StandInAnswer closing;
    closing.closeHalfWay = true;
    const std::vector<StandInCase> cases = {
        {"answers Ok. to everything",
         false,
         {200, "", "Ok.\n"},
         "is not a ClickHouse server: it answered SELECT version() with \"Ok.\" and no "
         "X-ClickHouse-* header"},
        {"answers a byte at a time", false, trickle, "did not answer within 2 s"},
        {"closes the connection on the first insert", true, closing, "Empty reply from server"},
        {"has a full disk",
         true,
         {500, "X-ClickHouse-Exception-Code: 243\r\n", serverError},
         "HTTP 500: Code: 243, e.displayText() = DB::Exception: Cannot reserve 1.00 MiB"},
    };
    for (const StandInCase &standIn : cases) {
        SCOPED_TRACE(standIn.name);
        HttpStandIn server([&](const std::string &target, const std::string &body) {
            if (standIn.passesAsClickHouse) {
                if (Has(body, "SELECT version()"))
                    return tarn::test::ClickHouseVersionAnswer();
                if (Has(body, "SELECT engine FROM system.tables"))
                    return StandInAnswer{200, "", "View\n"};
                if (!Has(target, "query=INSERT"))
                    return StandInAnswer{200, "", ""};
            }
            return standIn.answer;
        });
        const ToolResult exported = RunTool({"export", "--to", server.Url(), run});
        EXPECT_EQ(exported.status, 1) << exported.err;
        EXPECT_TRUE(Has(exported.err, standIn.expected)) << exported.err;
        EXPECT_TRUE(Has(exported.err, server.Url())) << exported.err;
        if (!standIn.passesAsClickHouse) {
            // Nothing but the question was sent, and the fleet's views refuse it as well.
            EXPECT_EQ(server.Requests().size(), 1u);
            const ToolResult fleet = RunTool({"fleet", "--to", server.Url(), "--json"});
            EXPECT_EQ(fleet.status, 1) << fleet.out;
            EXPECT_TRUE(Has(fleet.err, standIn.expected)) << fleet.err;
            EXPECT_FALSE(Has(fleet.out, "Ok.")) << fleet.out;
        }
    }

    const ToolResult notHttp = RunTool({"export", "--to", "ftp://127.0.0.1:21", run});
    EXPECT_EQ(notHttp.status, 1);
    EXPECT_TRUE(Has(notHttp.err, "ftp://127.0.0.1:21 is not an HTTP URL")) << notHttp.err;
}

}  // namespace
