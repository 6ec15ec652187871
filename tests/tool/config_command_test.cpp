// tarnreport config set: keys of the section "global".
#include <filesystem>
#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// The tests change settings through the tool and then look at the configuration file directly,
// either as text or through the library's own reader, so the tool is not checked against itself.
class ConfigCommandTest : public TarnTest {
  protected:
    void SetUp() override { config = root.path() + "/usr/tarn/etc/tarnreport.conf"; }

    std::string Global(const std::string &key) {
        // Starting from an empty string gives the function a defined result even if the call
        // leaves the buffer alone.
        char value[256] = "";
        EXPECT_EQ(
            TLIBCFileGetSectionValue(config.c_str(), "global", key.c_str(), value, sizeof value), 0)
            << key;
        return value;
    }

    std::string config;
};

TEST_F(ConfigCommandTest, SetsGlobalKeys) {
    // The values try a list with a comma, an equals sign inside the value and an empty value. The
    // second is replaced before anything is read back, so for "a = b" only its acceptance is
    // checked.
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"reportUI_file_type_image", "heic, webp"},
        {"reportUI_file_type_video", "a = b"},
        {"reportUI_file_type_zip", ""}};
    for (const auto &[key, value] : settings) {
        const ToolResult set = RunTool({"config", "set", key, value});
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out + set.err, "");
    }
    ASSERT_EQ(RunTool({"config", "set", "reportUI_file_type_video", "changed"}).status, 0);
    // This key is not set here, so it shows that writing the other keys leaves existing ones
    // alone.
    EXPECT_EQ(Global("report_location"), "reports");
    EXPECT_EQ(Global("reportUI_file_type_image"), "heic, webp");
    EXPECT_EQ(Global("reportUI_file_type_video"), "changed");
    EXPECT_EQ(Global("reportUI_file_type_zip"), "");
    // Checks the form on disk: a tab, the key, and an equals sign with a space on both sides.
    EXPECT_NE(ReadFile(config).find("\treportUI_file_type_video = changed\n"), std::string::npos);
}

// A new report location takes the next run's report tree.
TEST_F(ConfigCommandTest, ReportLocationMovesTheReports) {
    const std::string tree = root.path() + "/data/tree";
    WriteFile(tree + "/file.txt", "text");
    fs::create_directories(root.path() + "/data/out");
    ASSERT_EQ(RunTool({"share", "add", "tree", tree}).status, 0);
    ASSERT_EQ(RunTool({"share", "add", "out", root.path() + "/data/out"}).status, 0);
    ASSERT_EQ(RunTool({"profile", "set", "weekly", R"({"limit_share":"tree"})"}).status, 0);
    // The folder below the share has a space in its name and does not exist yet, so the run must
    // both keep the space and create the folder.
    const ToolResult set = RunTool({"config", "set", "report_location", "out/weekly reports"});
    ASSERT_EQ(set.status, 0) << set.err;
    const ToolResult run = RunTool({"run", "weekly"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.LastLine().rfind(root.path() + "/data/out/weekly reports/tarnreport/weekly/", 0),
              0u)
        << run.LastLine();
}

// The checks of each key are in setting_checks_test.cpp; here what the command line itself
// refuses.
TEST_F(ConfigCommandTest, BadKeysAndValuesChangeNothing) {
    // Gives the key an accepted value first, so the refused line break below has something it
    // could have overwritten.
    ASSERT_EQ(RunTool({"config", "set", "reportUI_file_type_web", "x"}).status, 0);
    const std::string before = ReadFile(config);
    const std::string help = "'tarnreport config set --help' lists the options.\n";
    // The text stops in the middle of the list of keys, so only the start of each message is
    // compared and further keys may follow.
    const std::string unknown = "unknown key (global keys: report_location, report_group, ";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Besides unknown names, the cases hold a section name in brackets, a file type prefix with no
    // type after it, an empty key, which leaves nothing between the colons, and a missing value,
    // where the complaint carries no command name.
    const Case cases[] = {
        {{"config", "set", "Mail", "x"}, "tarnreport config set: Mail: " + unknown},
        {{"config", "set", "[global]", "x"}, "tarnreport config set: [global]: " + unknown},
        {{"config", "set", "reportUI_file_type_", "x"},
         "tarnreport config set: reportUI_file_type_: " + unknown},
        {{"config", "set", "", "x"}, "tarnreport config set: : " + unknown},
        {{"config", "set", "reportUI_file_type_web", "a\nb"},
         "tarnreport config set: reportUI_file_type_web: the value holds a line break; nothing "
         "was changed\n"},
        {{"config", "set", "reportUI_file_type_web"}, "tarnreport: VALUE is required\n" + help},
    };
    for (const Case &test : cases) {
        const ToolResult result = RunTool(test.args);
        EXPECT_EQ(result.status, 2) << test.args.back();
        EXPECT_EQ(result.err.substr(0, test.err.size()), test.err);
        EXPECT_EQ(result.out, "");
    }
    // One comparison after the loop covers all the cases: a change made by any of them would still
    // show here.
    EXPECT_EQ(ReadFile(config), before);
}

TEST_F(ConfigCommandTest, Help) {
    const ToolResult help = RunTool({"config", "set", "--help"});
    EXPECT_EQ(help.status, 0);
    // The leading line break requires the usage to start a line of its own.
    EXPECT_NE(help.out.find("\nUsage: tarnreport config set [OPTIONS] KEY VALUE"),
              std::string::npos)
        << help.out;
}

}  // namespace
