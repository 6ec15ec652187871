// tarnreport fleet page: the fleet's page written from a local ClickHouse that two servers export
// to, opened in headless Chromium; names from the servers (a server name with markup and control
// bytes, folder names with markup) stay text.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <tarnreport/history.h>

#include "clickhouse_server.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

const std::string kHostileServer = "nas<b>bold</b>\x1b[31m";
const std::string kHostileFolder = "<img src=x onerror=\"window.TARN_INJECTED=1\">";

class FleetPageTest : public TarnTest {
  protected:
    void SetUp() override {
        if (!tarn::test::ClickHouseInstalled())
            GTEST_SKIP() << "clickhouse-server is not installed (Debian package clickhouse-server)";
        node = tarn::test::FindOnPath("node");
        if (tarn::test::FindOnPath("chromium").empty())
            GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs Debian's "
                            "chromium); the fleet page cannot be opened in a browser";
        ASSERT_FALSE(node.empty()) << "node is not installed (scripts/setup.sh installs it)";
        clickhouse = std::make_unique<tarn::test::ClickHouseServer>(root.make("clickhouse"));
        ASSERT_TRUE(clickhouse->Start()) << "the local ClickHouse server did not start";
        first = root.make("trees/nas1/projects");
        second = root.make("trees/other/archive");
        WriteFile(first + "/big/data.bin", std::string(200000, 'd'));
        WriteFile(first + "/big/copy/data.bin", std::string(200000, 'd'));
        WriteFile(first + "/" + kHostileFolder + "/notes.txt", "notes");
        WriteFile(second + "/old/film.mkv", std::string(50000, 'f'));
        Scan("nas1", first);
        // The history the first run made gets two samples, which the later runs send.
        VolumeSamples();
        // A second run a second later, grown by 100,000 bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        WriteFile(first + "/big/more.bin", std::string(100000, 'm'));
        Scan("nas1", first);
        Scan(kHostileServer, second);
    }

    // Two samples of one volume a day apart: 1,000 bytes a day on 8,000 free, 8 days.
    void VolumeSamples() {
        const std::string schema = "/usr/tarn/tarnreport/sql/tarnreport.sql";
        if (!fs::exists(root.path() + schema))
            WriteFile(
                root.make(schema.substr(1)),
                ReadFile(std::string(std::getenv("TARN_SOURCE_DIR")) + "/data/root" + schema));
        const long now = static_cast<long>(std::time(nullptr));
        ASSERT_EQ(TarnDarDBVolumeUsageInsert("global", "/share/VOL1", "1000", "9000", "10",
                                             std::to_string(now - 2 * 86400).c_str()),
                  0);
        ASSERT_EQ(TarnDarDBVolumeUsageInsert("global", "/share/VOL1", "2000", "8000", "20",
                                             std::to_string(now - 86400).c_str()),
                  0);
    }

    void Scan(const std::string &server, const std::string &tree) {
        const std::string profile = server == "nas1" ? "nas1" : "other";
        const ToolResult scan =
            RunTool({"scan", "--profile", profile, "--full", "--set",
                     "export_url=" + clickhouse->Url(), "--set", "export_server=" + server, tree});
        ASSERT_EQ(scan.status, 0) << scan.err;
    }

    std::string node;
    std::unique_ptr<tarn::test::ClickHouseServer> clickhouse;
    std::string first;
    std::string second;
};

TEST_F(FleetPageTest, ShowsTheFleetWithNamesAsText) {
    const std::string page = root.path() + "/fleet.html";
    const ToolResult wrote = RunTool({"fleet", "--to", clickhouse->Url(), "page", "-o", page});
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_EQ(wrote.out, "wrote the fleet page " + page + "\n");
    EXPECT_FALSE(fs::exists(page + ".part"));

    // Self-contained: the style and the script are in the page, nothing is fetched.
    const std::string html = ReadFile(page);
    EXPECT_EQ(html.find("<script src"), std::string::npos);
    EXPECT_EQ(html.find("<link rel=\"stylesheet\""), std::string::npos);
    EXPECT_EQ(html.find(kHostileFolder), std::string::npos) << "a name left as markup";
    EXPECT_EQ(html.find("<b>bold</b>"), std::string::npos) << "a name left as markup";
    const bool chartLibrary = fs::exists("/usr/share/javascript/chart.js/chart.min.js");

    const ToolResult shown = tarn::test::RunProgram(
        {node,
         std::string(std::getenv("TARN_SOURCE_DIR")) + "/tests/tool/fleet_dashboard_browser.js",
         "file://" + page});
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    const std::string &out = shown.out;
    EXPECT_NE(out.find("\"errors\":[]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"injected\":0"), std::string::npos) << out;
    EXPECT_NE(out.find("\"sections\":[\"Shares that grew most\",\"Owners whose files grew most\","
                       "\"Days until each volume is full\",\"Duplicate waste\",\"Largest folders "
                       "per server\"]"),
              std::string::npos)
        << out;
    if (chartLibrary) {
        EXPECT_NE(out.find("\"charts\":3"), std::string::npos) << "growth, owners, waste: " << out;
    }
    // nas1's share grew by the 100,000 bytes of its second run (97.7 KiB).
    EXPECT_NE(out.find("[\"nas1\",\"nas1\",\"projects\","), std::string::npos) << out;
    EXPECT_NE(out.find("\"+97.7 KiB\"]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"8\"]"), std::string::npos) << "days until VOL1 is full: " << out;
    // The largest folders, a table per server titled by its name, shown as text; each server's
    // largest is its share's root.
    EXPECT_NE(out.find("\"folders-1\":{\"title\":\"nas1\",\"rows\":[[\"nas1\",\"projects\",\"" +
                       first + "\","),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"folders-2\":{\"title\":\"nas<b>bold</b>"), std::string::npos) << out;
    EXPECT_NE(out.find("<img src=x onerror="), std::string::npos) << "the folder, as text: " << out;
}

TEST_F(FleetPageTest, APageThatCannotBeWrittenFailsAndLeavesNothing) {
    const std::string page = root.path() + "/missing/fleet.html";
    const ToolResult wrote = RunTool({"fleet", "--to", clickhouse->Url(), "page", "-o", page});
    EXPECT_EQ(wrote.status, 1);
    EXPECT_NE(wrote.err.find("tarnreport fleet page: " + page + " cannot be written: "),
              std::string::npos)
        << wrote.err;
    EXPECT_FALSE(fs::exists(root.path() + "/missing"));
}

}  // namespace
