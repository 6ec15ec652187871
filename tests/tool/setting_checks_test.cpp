// Configuration checked before it is stored: `profile set`, `scan --set` and `config set` refuse
// unknown keys and bad values with exit 2, name the key and what is wrong, and change no byte
// of the configuration, the shares or the scheduler. The library still runs a profile that
// another program wrote with such values.
#include <fnmatch.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/setting_keys.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;
using tarn::tool::GlobProblem;
using tarn::tool::KeyScope;
using tarn::tool::SettingProblem;

// Each test starts from three shares and the profile weekly, all made through the tool itself, so
// the configuration files have the form the tool writes.
class SettingChecksTest : public TarnTest {
  protected:
    void SetUp() override {
        tree = root.path() + "/data/tree";
        WriteFile(tree + "/a.txt", "text");
        // The share out exists because weekly does not scan it: a report location in it is
        // accepted, while one in tree is refused.
        fs::create_directories(root.path() + "/data/out");
        ASSERT_EQ(RunTool({"share", "add", "tree", tree}).status, 0);
        ASSERT_EQ(RunTool({"share", "add", "out", root.path() + "/data/out"}).status, 0);
        // A share below /usr, for the case in which a report location falls into a system folder.
        ASSERT_EQ(RunTool({"share", "add", "system", "/usr/share"}).status, 0);
        // The share is registered as tree and named here as Tree. The refusal of tree/reports
        // below still expects weekly to scan it, so share names must match without regard to case.
        ASSERT_EQ(RunTool({"profile", "set", "weekly", R"({"limit_share":"Tree"})"}).status, 0);
        config = root.path() + "/usr/tarn/etc/tarnreport.conf";
        shares = root.path() + "/etc/tarn/shares.conf";
        scheduler = root.path() + "/etc/tarn/scheduler.json";
    }

    // The bytes of every file a refused command could have changed.
    std::string State() const {
        // Each file adds its path and then its bytes, or "(none)" when it does not exist. A
        // command that creates or removes one of the files therefore changes the state as surely
        // as one that edits it.
        std::string state;
        for (const std::string &file : {config, shares, scheduler})
            state += file + "\n" + (fs::exists(file) ? ReadFile(file) : "(none)") + "\n";
        return state;
    }

    std::string tree, config, shares, scheduler;
};

TEST_F(SettingChecksTest, RefusedSettingsNameTheKeyAndChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // a part of standard error
    };
    // The start that the messages of the refused profile set cases share; each case appends the
    // member and the reason.
    const std::string bad = "tarnreport profile set: JSON: member ";
    // Each text is searched for within standard error, so a case may stop before a long list of
    // keys. Limits are tried one step outside the range: 5001 against a maximum of 5000, -1
    // against a minimum of 0. The --exclude cases show that this option goes through the checks of
    // exclude_patterns.
    const Case cases[] = {
        {{"profile", "set", "weekly", R"({"no_such_key":"1"})"},
         bad + "'no_such_key': unknown key (profile keys: mail, limit_share,"},
        {{"profile", "set", "weekly", R"({"duplicate_number":"abc"})"},
         bad + "'duplicate_number': 'abc' is not a whole number; nothing was changed\n"},
        {{"profile", "set", "weekly", R"({"duplicate_number":"5001"})"},
         bad + "'duplicate_number': 5001 is more than 5000"},
        {{"profile", "set", "weekly", R"({"duplicate_number":"-1"})"},
         bad + "'duplicate_number': -1 is less than 0"},
        {{"profile", "set", "weekly", R"({"duplicate_comparison":"fast"})"},
         bad + "'duplicate_comparison': 'fast' is none of full, sampled"},
        {{"profile", "set", "weekly", R"({"duplicate_dupfind":"False"})"},
         bad + "'duplicate_dupfind': 'False' is none of true, false"},
        {{"profile", "set", "weekly", R"({"flag_patterns":"*.iso, [abc"})"},
         bad + "'flag_patterns': '[abc': '[' is not closed by ']'"},
        {{"profile", "set", "weekly", R"({"exclude_patterns":"a/[[:word:]]"})"},
         bad + "'exclude_patterns': 'a/[[:word:]]': '[:word:]' is no character class"},
        {{"profile", "set", "weekly", R"({"skip_folder_names":"cache/*"})"},
         bad + "'skip_folder_names': 'cache/*': a name holds no '/'"},
        {{"profile", "set", "weekly", R"({"keep_runs":"0"})"},
         bad + "'keep_runs': 0 is less than 1"},
        {{"profile", "set", "weekly", R"({"mail":["a@b.example"]})"},
         bad + "'mail': the value is not a text"},
        {{"profile", "set", "weekly", R"({"export_url":"ftp://x"})"},
         bad + "'export_url': 'ftp://x' is no http:// or https:// address"},
        {{"scan", "--set", "no_such_key=1", tree},
         "tarnreport: --set: no_such_key: unknown key (profile keys: "},
        {{"scan", "--set", "duplicate_number=12x", tree},
         "tarnreport: --set: duplicate_number: '12x' is not a whole number\n"},
        {{"scan", "--set", "skip_folder_names=*cache*, [x", tree},
         "tarnreport: --set: skip_folder_names: '[x': '[' is not closed by ']'\n"},
        {{"scan", "--exclude", "a,b", tree}, "separates the globs of exclude_patterns"},
        {{"scan", "--exclude", "x\\", tree}, "it ends in a lone '\\'"},
        {{"config", "set", "foo", "bar"},
         "tarnreport config set: foo: unknown key (global keys: report_location, "},
        {{"config", "set", "reportUI_file_type_pictures", "heic"},
         "tarnreport config set: reportUI_file_type_pictures: unknown key"},
        {{"config", "set", "report_location", "nowhere/reports"},
         "tarnreport config set: report_location: no share nowhere ('tarnreport share list' "
         "lists them); nothing was changed\n"},
        {{"config", "set", "report_location", "system/reports"},
         "report_location: /usr/share/reports lies in the system folder /usr; nothing was "
         "changed\n"},
        {{"config", "set", "report_location", "tree/reports"},
         "lies in the share tree, which the profile weekly scans; nothing was changed\n"},
        {{"config", "set", "report_location", "out/../../tree"},
         "report_location: the folder ../../tree leaves the share"},
        {{"config", "set", "report_group", "no-such-group-here"},
         "report_group: no group 'no-such-group-here' on this system"},
    };
    // Taken after SetUp has run its commands, so it holds the shares and the profile a refused
    // command must leave alone.
    const std::string before = State();
    for (const Case &test : cases) {
        const ToolResult result = RunTool(test.args);
        // The last argument but one labels the case, so each case needs at least two. It is the
        // key for config set and the setting for scan, but "weekly" for all the profile set cases,
        // where the wanted text below tells them apart.
        EXPECT_EQ(result.status, 2) << test.args[test.args.size() - 2];
        EXPECT_NE(result.err.find(test.err), std::string::npos)
            << "wanted: " << test.err << "\ngot: " << result.err;
        EXPECT_EQ(result.out, "");
        // Compared after each command rather than once at the end, so the failure names the
        // command that changed something.
        EXPECT_EQ(State(), before) << test.args[test.args.size() - 2];
    }
    EXPECT_FALSE(fs::exists(root.path() + "/reports/tarnreport/default")) << "nothing ran";
}

TEST_F(SettingChecksTest, GoodSettingsAreStored) {
    // The line breaks inside the raw string fall between JSON members, where they are plain white
    // space. The values include the upper limit 5000, an empty keep_runs and globs with a negated
    // set and a character class.
    const ToolResult set =
        RunTool({"profile", "set", "weekly",
                 R"({"duplicate_number":"5000","duplicate_comparison":"sampled","keep_runs":"",
             "skip_folder_names":"*cache*, .git","exclude_patterns":"*.tmp, photos/*/thumbs",
             "flag_patterns":"[!a]*.iso, [[:digit:]]*","hour":"3"})"});
    EXPECT_EQ(set.status, 0) << set.err;
    // Accepted because weekly is limited to the share tree, so the reports do not land in a folder
    // that it scans.
    EXPECT_EQ(RunTool({"config", "set", "report_location", "out/reports"}).status, 0);
    EXPECT_EQ(RunTool({"config", "set", "reportUI_file_type_image", "heic, avif"}).status, 0);
    EXPECT_EQ(RunTool({"config", "set", "report_group", "root"}).status, 0);
    // Read once after all the commands, so the lines below also show that the config set calls
    // kept what profile set had stored.
    const std::string stored = ReadFile(config);
    // The tab in front and the newline behind make the whole line count: "keep_runs = " followed
    // by a value would not match. The empty value is stored as empty and not replaced by a
    // default.
    for (const char *line : {"\tduplicate_comparison = sampled\n", "\tkeep_runs = \n",
                             "\texclude_patterns = *.tmp, photos/*/thumbs\n",
                             "\treport_location = out/reports\n", "\treport_group = root\n"})
        EXPECT_NE(stored.find(line), std::string::npos) << line;
}

// What 'profile get' prints can be saved again, also with a key that another program wrote;
// a changed value of such a key is refused.
TEST_F(SettingChecksTest, KeysWrittenByAnotherProgramRoundTrip) {
    // The doubled backslashes reach the shell as \t and \n, which its printf turns into a tab and
    // a newline. The path stands in single quotes, so it must not hold one itself.
    ASSERT_EQ(std::system(("printf '\\tui_theme = dark\\n' >> '" + config + "'").c_str()), 0);
    // The line joins the last section of the file, the profile "weekly".
    const ToolResult get = RunTool({"profile", "get", "weekly"});
    ASSERT_EQ(get.status, 0) << get.err;
    ASSERT_NE(get.out.find("\"ui_theme\":\"dark\""), std::string::npos) << get.out;
    // The complete output goes back as the new settings. The unknown ui_theme passes because its
    // value equals the stored one.
    const ToolResult again = RunTool({"profile", "set", "weekly", get.out});
    EXPECT_EQ(again.status, 0) << again.err;
    // Here light differs from the stored dark, so the key is judged like any other unknown key.
    const ToolResult changed = RunTool({"profile", "set", "weekly", R"({"ui_theme":"light"})"});
    EXPECT_EQ(changed.status, 2);
    EXPECT_NE(changed.err.find("member 'ui_theme': unknown key"), std::string::npos) << changed.err;
}

// The checks guard what users type; the library reads stored values as it always did, so a
// profile another program wrote with a value the checks refuse still runs.
TEST_F(SettingChecksTest, StoredValuesTheChecksRefuseStillRun) {
    // The header [odd] opens a section of its own, so weekly stays as it was. Writing to the file
    // directly goes around profile set, which refuses abc, fast and no_such_key.
    ASSERT_EQ(std::system(("printf '[odd]\\n\\tlimit_share = tree\\n\\tduplicate_number = abc\\n"
                           "\\tduplicate_comparison = fast\\n\\tno_such_key = 1\\n' >> '" +
                           config + "'")
                              .c_str()),
              0);
    const ToolResult run = RunTool({"run", "odd"});
    EXPECT_EQ(run.status, 0) << run.err;
}

// The glob check refuses exactly what fnmatch cannot read as its author meant; every glob it
// accepts is one fnmatch reads without error.
TEST(GlobProblemTest, TableOfGlobs) {
    struct Case {
        const char *glob;
        bool good;
    };
    // A ']' directly after '[' or '[!' is a member of the set and does not close it: "[]]" is good
    // and "[]" is still open. In "[[:digit:]" the one ']' ends the class and leaves the set open.
    // Backslashes are doubled for C++, so "x\\" is an x and one lone backslash.
    const Case cases[] = {
        {"*.tmp", true},       {"~*", true},   {"[abc]*", true},      {"[!a]", true},
        {"[^a]", true},        {"[]]", true},  {"[!]]x", true},       {"[a-z]", true},
        {"[[:digit:]]", true}, {"a\\*", true}, {"a\\[", true},        {"photos/*/t", true},
        {"#recycle", true},    {"", true},     {"[", false},          {"[abc", false},
        {"[]", false},         {"[!]", false}, {"[[:digit:]", false}, {"[[:digit]]", false},
        {"[[:word:]]", false}, {"x\\", false}, {"a[b]c[", false},
    };
    for (const Case &test : cases) {
        EXPECT_EQ(GlobProblem(test.glob).empty(), test.good) << test.glob;
        if (test.good) {
            // Whether the glob matches "x" does not matter here; the check fails only on a return
            // of -1, which is neither a match nor FNM_NOMATCH.
            EXPECT_NE(::fnmatch(test.glob, "x", 0), -1) << test.glob;
        }
    }
}

TEST(SettingProblemTest, EmptyValuesStandForTheDefault) {
    // An empty result means that there is no problem. The keys cover numbers, choices, globs and
    // an address, whose checks would each refuse an empty text if it were judged as a value.
    for (const char *key : {"duplicate_number", "duplicate_comparison", "keep_runs", "hash_cache",
                            "exclude_patterns", "export_url"})
        EXPECT_EQ(SettingProblem(KeyScope::kProfile, key, ""), "") << key;
    // An empty value does not excuse a key of the wrong scope: the key itself is still checked.
    EXPECT_NE(SettingProblem(KeyScope::kProfile, "report_location", ""), "") << "a global key";
    EXPECT_NE(SettingProblem(KeyScope::kGlobal, "mail", ""), "") << "a profile key";
    // Settings are stored one per line, so a line break in a value would start a new line in the
    // configuration.
    EXPECT_EQ(SettingProblem(KeyScope::kProfile, "mail", "a\nb"), "the value holds a line break");
}

}  // namespace
