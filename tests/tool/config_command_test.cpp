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

// Checks that config set stores keys in the section "global" of the configuration file, that a
// later run follows a changed report location, and that refused input leaves the file as it was.
// Values are read back through the library, while layout and unchanged content are checked on the
// raw text of the file.
class ConfigCommandTest : public TarnTest {
  protected:
    void SetUp() override { config = root.path() + "/usr/tarn/etc/tarnreport.conf"; }

    // A result other than 0 fails the test and names the key, so the empty string the buffer
    // starts with cannot pass for a stored empty value.
    std::string Global(const std::string &key) {
        char value[256] = "";
        EXPECT_EQ(
            TLIBCFileGetSectionValue(config.c_str(), "global", key.c_str(), value, sizeof value), 0)
            << key;
        return value;
    }

    std::string config;
};

TEST_F(ConfigCommandTest, SetsGlobalKeys) {
    // The values cover a comma list with a space, text that itself holds " = ", and an empty
    // value, which is stored rather than refused.
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"reportUI_file_type_image", "heic, webp"}, {"note_2", "a = b"}, {"empty", ""}};
    for (const auto &[key, value] : settings) {
        const ToolResult set = RunTool({"config", "set", key, value});
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out + set.err, "");
    }
    ASSERT_EQ(RunTool({"config", "set", "note_2", "changed"}).status, 0);
    // Not set in this test, so it shows that writing other keys keeps the existing ones.
    EXPECT_EQ(Global("report_location"), "reports");
    EXPECT_EQ(Global("reportUI_file_type_image"), "heic, webp");
    EXPECT_EQ(Global("note_2"), "changed");
    EXPECT_EQ(Global("empty"), "");
    // Fixes the layout in the file: a tab before the key and one space on either side of the
    // equals sign.
    EXPECT_NE(ReadFile(config).find("\tnote_2 = changed\n"), std::string::npos);
}

// A new report location takes the next run's report tree.
TEST_F(ConfigCommandTest, ReportLocationMovesTheReports) {
    const std::string tree = root.path() + "/data/tree";
    WriteFile(tree + "/file.txt", "text");
    fs::create_directories(root.path() + "/data/out");
    ASSERT_EQ(RunTool({"share", "add", "tree", tree}).status, 0);
    // The share out must be registered before the setting names it, or config set refuses the
    // location.
    ASSERT_EQ(RunTool({"share", "add", "out", root.path() + "/data/out"}).status, 0);
    ASSERT_EQ(RunTool({"profile", "set", "weekly", R"({"limit_share":"tree"})"}).status, 0);
    const ToolResult set = RunTool({"config", "set", "report_location", "out/weekly reports"});
    ASSERT_EQ(set.status, 0) << set.err;
    const ToolResult run = RunTool({"run", "weekly"});
    ASSERT_EQ(run.status, 0) << run.err;
    // "out/weekly reports" resolves to /data/out/weekly reports under the root, space included.
    // Only /data/out was created beforehand; the run makes the folders below it.
    EXPECT_EQ(run.LastLine().rfind(root.path() + "/data/out/weekly reports/tarnreport/weekly/", 0),
              0u)
        << run.LastLine();
}

TEST_F(ConfigCommandTest, BadKeysAndValuesChangeNothing) {
    // Gives mail_from a known value, so the cases below that reuse this key would show up in the
    // file if they overwrote or cleared it.
    ASSERT_EQ(RunTool({"config", "set", "mail_from", "x"}).status, 0);
    const std::string before = ReadFile(config);
    const std::string help = "'tarnreport config set --help' lists the options.\n";
    const std::string only =
        "may hold only a-z, 0-9 and _ (after reportUI_file_type_ for a file type's extensions)\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Capitals pass only inside the fixed prefix reportUI_file_type_: what follows must not be
    // empty, and Image fails for its capital I. The last case has a valid key and value form but
    // an unknown share, so its message comes from the command itself and carries no help line.
    const Case cases[] = {
        {{"config", "set", "Mail", "x"}, "tarnreport: KEY: the key 'Mail' " + only + help},
        {{"config", "set", "mail-from", "x"},
         "tarnreport: KEY: the key 'mail-from' " + only + help},
        {{"config", "set", "[global]", "x"}, "tarnreport: KEY: the key '[global]' " + only + help},
        {{"config", "set", "reportUI_file_type_", "x"},
         "tarnreport: KEY: the key 'reportUI_file_type_' " + only + help},
        {{"config", "set", "reportUI_file_type_Image", "x"},
         "tarnreport: KEY: the key 'reportUI_file_type_Image' " + only + help},
        {{"config", "set", "", "x"}, "tarnreport: KEY: the key is empty\n" + help},
        {{"config", "set", "mail_from", "a\nb"},
         "tarnreport: VALUE: the value holds a line break\n" + help},
        {{"config", "set", "mail_from"}, "tarnreport: VALUE is required\n" + help},
        {{"config", "set", "report_location", "nowhere/reports"},
         "tarnreport config set: report_location: no share nowhere ('tarnreport share list' "
         "lists them)\n"},
    };
    for (const Case &test : cases) {
        const ToolResult result = RunTool(test.args);
        EXPECT_EQ(result.status, 2) << test.args.back();
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.out, "");
    }
    // One comparison after the loop covers all the cases, since none of them may alter a single
    // byte.
    EXPECT_EQ(ReadFile(config), before);
}

TEST_F(ConfigCommandTest, Help) {
    const ToolResult help = RunTool({"config", "set", "--help"});
    EXPECT_EQ(help.status, 0);
    // The leading line break requires the usage text to start a line of its own, after some other
    // output.
    EXPECT_NE(help.out.find("\nUsage: tarnreport config set [OPTIONS] KEY VALUE"),
              std::string::npos)
        << help.out;
}

}  // namespace
