// tarnreport history sample | show: share volumes sampled into the history, read back with the
// days-until-full forecast.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <tarnreport/history.h>
#include <tarnreport/time_list.h>

#include "support/private_tmpfs.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// Samples get into the history in two ways: a run of the tool measures real file systems, or Store
// writes chosen values through the library. The tests then read them back through the tool's own
// show output, as text or JSON, so both the stored values and the forecast made from them are
// checked.
class HistoryCommandTest : public TarnTest {
  protected:
    void SetUp() override {
        // The first command sets the root up (its schema included).
        ASSERT_EQ(RunTool({"share", "list"}).status, 0);
        // Only the paths are set here. The folders appear when Share creates something below them,
        // so a test that never calls Share for a volume has no such folder.
        vol1 = root.path() + "/vol1";
        vol2 = root.path() + "/vol2";
    }

    // Each section is a bracketed number and an indented path line. The number becomes the id the
    // history uses: [1] is expected back as volume_1.
    void Volumes(const std::string &sections) {
        WriteFile(root.path() + "/etc/tarn/volumes.conf", sections);
    }
    // The folder is made before it is registered. A failing ASSERT here ends only this helper, not
    // the test that called it.
    void Share(const std::string &name, const std::string &path) {
        fs::create_directories(path);
        ASSERT_EQ(RunTool({"share", "add", name, path}).status, 0);
    }
    // Gives a test full control of name, sizes and time (in seconds), which a real sampling takes
    // from the machine. The percentage is stored as the text "x", so an expected "x%" shows that
    // show prints the stored text and does not work it out again.
    static void Store(const std::string &volume, const std::string &used, const std::string &free,
                      const std::string &time) {
        ASSERT_EQ(TarnDarDBVolumeUsageInsert("global", volume.c_str(), used.c_str(), free.c_str(),
                                             "x", time.c_str()),
                  0);
    }
    // Uses EXPECT because ASSERT needs a function that returns void. After a failure the caller
    // still gets a value, possibly an empty one.
    Json::Value ShowJson() {
        const ToolResult show = RunTool({"history", "show", "--json"});
        EXPECT_EQ(show.status, 0) << show.err;
        Json::Value history;
        EXPECT_TRUE(Json::Reader().parse(show.out, history)) << show.out;
        return history;
    }
    // The expected time text comes from the library's converter, so the comparisons hold in any
    // time zone.
    static std::string LocalTime(const char *seconds) {
        char text[64] = "";
        TarnDarTimeConvert(seconds, text, sizeof text);
        return text;
    }

    std::string vol1, vol2;
};

// Each volume that holds shares is sampled once, under the platform's id; shares on no
// volume of the platform's count with the file system they lie on.
TEST_F(HistoryCommandTest, SampleStoresEachShareVolumeOnce) {
    // alpha and beta lie on the same volume, so the shares added here and the one set up with the
    // root must give three volumes: the root's file system, volume_1 and volume_2.
    Volumes("[1]\n\tpath = " + vol1 + "\n[2]\n\tpath = " + vol2 + "\n");
    Share("alpha", vol1 + "/alpha");
    Share("beta", vol1 + "/beta");
    Share("gamma", vol2 + "/gamma");
    Share("elsewhere", root.path() + "/elsewhere");
    // The sample's time is not known in advance, so it is bracketed by the clock before and after
    // the run; both ends are allowed because times are whole seconds.
    const long long before = std::time(nullptr);
    const ToolResult sample = RunTool({"history", "sample"});
    const long long after = std::time(nullptr);
    ASSERT_EQ(sample.status, 0) << sample.err;
    EXPECT_EQ(sample.err, "");

    const Json::Value volumes = ShowJson()["volumes"];
    ASSERT_EQ(volumes.size(), 3u);
    // The shares reports and elsewhere lie on the file system of the test's root.
    const std::string mount = volumes[0]["volume"].asString();
    EXPECT_EQ(volumes[0]["path"].asString(), mount);
    // The mount point must be a parent of the root. The added slashes stop /tmp/a from matching
    // /tmp/ab, and "/" gets none, since "//" would match nothing. rfind with position 0 tests the
    // start only.
    EXPECT_EQ((root.path() + "/").rfind(mount == "/" ? "/" : mount + "/", 0), 0u) << mount;
    EXPECT_EQ(volumes[1]["volume"].asString(), "volume_1");
    EXPECT_EQ(volumes[1]["path"].asString(), vol1);
    EXPECT_EQ(volumes[2]["volume"].asString(), "volume_2");
    EXPECT_EQ(volumes[2]["path"].asString(), vol2);
    for (const Json::Value &volume : volumes) {
        ASSERT_EQ(volume["samples"].size(), 1u);
        const Json::Value &only = volume["samples"][0];
        EXPECT_GE(only["time"].asInt64(), before);
        EXPECT_LE(only["time"].asInt64(), after);
        const double used = only["used_bytes"].asDouble();
        const double free = only["free_bytes"].asDouble();
        EXPECT_GT(used + free, 0);
        // The percentage is of used plus free, not of the file system's total size, with one
        // decimal: 1 used and 2 free give "33.3".
        char percent[16];
        std::snprintf(percent, sizeof percent, "%.1f", 100.0 * used / (used + free));
        EXPECT_EQ(only["percent"].asString(), percent);
        // One sample shows no growth rate, so there is no forecast yet.
        EXPECT_TRUE(volume["days_until_full"].isNull());
    }
    // This volume's name is its path, so its line has no path in brackets, unlike those of the
    // numbered volumes.
    EXPECT_EQ(sample.out.rfind(mount + ": ", 0), 0u) << sample.out;
    EXPECT_NE(sample.out.find("\nvolume_1 (" + vol1 + "): "), std::string::npos) << sample.out;
    EXPECT_NE(sample.out.find("\nvolume_2 (" + vol2 + "): "), std::string::npos) << sample.out;
    EXPECT_EQ(std::count(sample.out.begin(), sample.out.end(), '\n'), 3) << sample.out;
}

// Each volume of the history gets its forecast, listed or not.
TEST_F(HistoryCommandTest, ShowForecastsEveryVolume) {
    // VOL1 grows by 86400000 bytes in 86400 seconds, 1000 bytes a second. The 913600000 bytes left
    // last 913600 seconds, about 10.6 days, which is cut to 10.
    Store("/share/VOL1", "0", "1000000000", "1000");
    Store("/share/VOL1", "86400000", "913600000", "87400");
    Store("/share/VOL2", "100", "900", "1000");
    Store("/share/VOL2", "100", "900", "2000");
    Store("/share/VOL3", "5", "5", "3000");
    const ToolResult show = RunTool({"history", "show"});
    ASSERT_EQ(show.status, 0) << show.err;
    // Samples are listed newest first under each volume, though they were stored oldest first.
    EXPECT_EQ(show.out,
              "/share/VOL1: full in about 10 days\n"
              "  " +
                  LocalTime("87400") + "  82.4 MiB used  871.3 MiB free  x%\n" + "  " +
                  LocalTime("1000") + "  0 B used  953.7 MiB free  x%\n" +
                  "/share/VOL2: not filling up: its usage has not grown\n" + "  " +
                  LocalTime("2000") + "  100 B used  900 B free  x%\n" + "  " + LocalTime("1000") +
                  "  100 B used  900 B free  x%\n" + "/share/VOL3: one sample, no forecast yet\n" +
                  "  " + LocalTime("3000") + "  5 B used  5 B free  x%\n");

    const Json::Value volumes = ShowJson()["volumes"];
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0]["days_until_full"].asInt(), 10);
    EXPECT_EQ(volumes[0]["samples"][0]["time"].asInt64(), 87400);
    EXPECT_EQ(volumes[0]["samples"][0]["used_bytes"].asUInt64(), 86400000u);
    EXPECT_EQ(volumes[0]["samples"][1]["free_bytes"].asUInt64(), 1000000000u);
    // JSON gives null both for a volume that does not grow and for one with a single sample; only
    // the text output tells the reasons apart.
    EXPECT_TRUE(volumes[1]["days_until_full"].isNull());
    EXPECT_TRUE(volumes[2]["days_until_full"].isNull());

    // The limit shortens the list, not the forecast: VOL2 still gets the verdict that needs both
    // its samples, not the one for a single sample.
    const ToolResult newest = RunTool({"history", "show", "--samples", "1"});
    EXPECT_NE(newest.out.find("/share/VOL2: not filling up: its usage has not grown\n  " +
                              LocalTime("2000") +
                              "  100 B used  900 B free  x%\n  (1 older sample not shown; "
                              "--samples 0 shows all)\n"),
              std::string::npos)
        << newest.out;
}

// What the forecast says, as the library makes it: days only for a volume that grew by a byte
// a second or more; the days it left as the tool gave them mean the volume is not filling up.
TEST_F(HistoryCommandTest, ForecastTexts) {
    const struct {
        const char *volume;
        const char *olderUse, *newerUse, *newerFree;
        const char *text;
    } cases[] = {
        {"/share/FLAT", "100", "100", "900", "not filling up: its usage has not grown"},
        {"/share/SHRINKING", "200", "100", "900", "not filling up: its usage has not grown"},
        {"/share/SLOW", "100", "101", "899",
         "not filling up: it grows by less than a byte a second"},
        // A byte a second from 0 to 86400: 86400 bytes a day.
        {"/share/FAST", "0", "86400", "80000", "full within a day"},
        {"/share/DAY", "0", "86400", "86400", "full in about 1 day"},
        {"/share/DAYS", "0", "86400", "172800", "full in about 2 days"},
    };
    std::string expected;
    for (const auto &c : cases) {
        // The older sample's free space must not count. For FAST, 1000000 bytes at a byte a second
        // would last 11 days, while the newer 80000 last less than one.
        Store(c.volume, c.olderUse, "1000000", "0");
        Store(c.volume, c.newerUse, c.newerFree, "86400");
        // The volumes are expected in the order they were stored, which is not alphabetical.
        expected += std::string(c.volume) + ": " + c.text + "\n";
    }
    const ToolResult show = RunTool({"history", "show", "--samples", "0"});
    ASSERT_EQ(show.status, 0) << show.err;
    std::string headings;
    std::istringstream lines(show.out);
    for (std::string line; std::getline(lines, line);) {
        // Sample lines are indented by two spaces, so what remains is one heading for each volume.
        if (line.rfind("  ", 0) != 0)
            headings += line + "\n";
    }
    EXPECT_EQ(headings, expected);
    const Json::Value volumes = ShowJson()["volumes"];
    ASSERT_EQ(volumes.size(), std::size(cases));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(volumes[i]["days_until_full"].isNull()) << cases[i].volume;
    // 0 is a real forecast, full within a day, and must stay distinct from the null of the three
    // volumes before it.
    EXPECT_EQ(volumes[3]["days_until_full"].asInt(), 0);
    EXPECT_EQ(volumes[4]["days_until_full"].asInt(), 1);
    EXPECT_EQ(volumes[5]["days_until_full"].asInt(), 2);
}

// A volume record holds a name of 31 bytes: a history that names a volume by more (written by
// another program) is shown under the cut name, with its samples and the reason there is no
// forecast, instead of one volume for each sample.
TEST_F(HistoryCommandTest, VolumeNamedByMoreThanARecordHolds) {
    // The name has 40 bytes, 7 of prefix and 33 letters; the cut keeps the prefix and 24 letters.
    const std::string longName = "/share/" + std::string(33, 'L');
    const std::string cut = longName.substr(0, 31);
    // These are the figures that give VOL1 10 days in ShowForecastsEveryVolume, so the missing
    // forecast here can only come from the name.
    Store(longName, "0", "1000000000", "1000");
    Store(longName, "86400000", "913600000", "87400");
    Store("/share/VOL1", "5", "5", "3000");
    const ToolResult show = RunTool({"history", "show"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out,
              cut +
                  "...: no forecast: its name in the history is longer than the 31 bytes a volume "
                  "record holds\n  " +
                  LocalTime("87400") + "  82.4 MiB used  871.3 MiB free  x%\n  " +
                  LocalTime("1000") + "  0 B used  953.7 MiB free  x%\n" +
                  "/share/VOL1: one sample, no forecast yet\n  " + LocalTime("3000") +
                  "  5 B used  5 B free  x%\n");
    const Json::Value volumes = ShowJson()["volumes"];
    ASSERT_EQ(volumes.size(), 2u);
    // JSON carries the bare cut name and marks it with name_cut, where the text output adds "..."
    // instead.
    EXPECT_EQ(volumes[0]["volume"].asString(), cut);
    EXPECT_TRUE(volumes[0]["name_cut"].asBool());
    EXPECT_TRUE(volumes[0]["days_until_full"].isNull());
    ASSERT_EQ(volumes[0]["samples"].size(), 2u);
    EXPECT_EQ(volumes[0]["samples"][0]["time"].asInt64(), 87400);
    EXPECT_FALSE(volumes[1]["name_cut"].asBool());
}

// A share on a file system mounted at a path longer than a volume record holds is not sampled,
// and the tool says why; the other volumes are sampled all the same.
TEST_F(HistoryCommandTest, SampleRefusesAVolumeNameLongerThanARecordHolds) {
    // The last part alone takes 41 bytes with its slash, so the path is over the limit wherever
    // the root lies.
    const std::string mount = root.path() + "/" + std::string(40, 'm');
    fs::create_directories(mount);
    Volumes("[1]\n\tpath = " + vol1 + "\n");
    Share("alpha", vol1 + "/alpha");
    const int child = tarn::test::InChildWithTmpfs(mount, "size=64k", [&] {
        // The share is added inside the child because its folder has to lie on the tmpfs mounted
        // there.
        Share("long", mount + "/long");
        const ToolResult sample = RunTool({"history", "sample"});
        EXPECT_EQ(sample.status, 1);
        EXPECT_EQ(sample.err, "tarnreport history sample: volume " + mount +
                                  ": a path of more than 31 bytes cannot name a volume in the "
                                  "history\n");
        const Json::Value volumes = ShowJson()["volumes"];
        // The two volumes are the root's file system and volume_1; the refused one leaves no
        // entry, though the run as a whole ends with status 1.
        ASSERT_EQ(volumes.size(), 2u);
        EXPECT_EQ(volumes[1]["volume"].asString(), "volume_1");
    });
    // Checked before the comparison with 0, which would otherwise report a machine without private
    // mounts as a failure.
    if (child == tarn::test::kNoPrivateMount)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(child, 0);
}

TEST_F(HistoryCommandTest, EmptyHistory) {
    const ToolResult show = RunTool({"history", "show"});
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, "no samples yet ('tarnreport history sample' takes one)\n");
    // An empty history is not an error, and a JSON reader still gets an array to loop over.
    EXPECT_EQ(RunTool({"history", "show", "--json"}).out, "{\"volumes\":[]}\n");
}

// Each sampling pass trims the history to its newest 1000 sample times.
TEST_F(HistoryCommandTest, SampleRotatesTheHistory) {
    // With the new sample there are 1004 times. The newest 1000 are that sample and 5 to 1003, so
    // OLD keeps 999 and its oldest, listed last, is 5.
    for (int time = 1; time <= 1003; ++time)
        Store("/share/OLD", "1", "1", std::to_string(time));
    ASSERT_EQ(RunTool({"history", "sample"}).status, 0);
    const Json::Value volumes = ShowJson()["volumes"];
    ASSERT_EQ(volumes.size(), 2u);
    ASSERT_EQ(volumes[0]["volume"].asString(), "/share/OLD");
    ASSERT_EQ(volumes[0]["samples"].size(), 999u);
    EXPECT_EQ(volumes[0]["samples"][998]["time"].asInt64(), 5);
    EXPECT_EQ(volumes[1]["samples"].size(), 1u);
}

// A volume that cannot be looked at is named; the others are sampled all the same.
TEST_F(HistoryCommandTest, SampleFailure) {
    Volumes("[1]\n\tpath = " + vol1 + "\n[3]\n\tpath = " + root.path() + "/vol3\n");
    Share("alpha", vol1 + "/alpha");
    Share("gone", root.path() + "/vol3/gone");
    // Removed only after Share, which creates the folder and registers it. The configuration still
    // names the volume, so sampling tries it and fails.
    fs::remove_all(root.path() + "/vol3");
    const ToolResult sample = RunTool({"history", "sample"});
    EXPECT_EQ(sample.status, 1);
    EXPECT_EQ(sample.err, "tarnreport history sample: volume " + root.path() +
                              "/vol3: No such file or directory\n");
    const Json::Value volumes = ShowJson()["volumes"];
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[1]["volume"].asString(), "volume_1");
}

// A sample that cannot create the history database fails, and leaves nothing that a later
// sample would take for the database: the next one creates it.
TEST_F(HistoryCommandTest, FailedCreationOfTheDatabaseFailsTheSampleAndIsTriedAgain) {
    TARN_NEEDS_FAULT_SEAM();
    Volumes("[1]\n\tpath = " + vol1 + "\n");
    Share("alpha", vol1 + "/alpha");
    const std::string database = root.path() + "/usr/tarn/etc/tarnreport.db";
    const std::string schemaPath = root.path() + "/usr/tarn/tarnreport/sql/tarnreport.sql";
    const std::string schema = tarn::test::ReadFile(schemaPath);
    // The command in SetUp has already created the database, so it must go for the next sample to
    // have to create one.
    fs::remove(database);

    const ToolResult notStarted = RunTool({"history", "sample"}, {"TARN_FAULT=exec:1"});
    EXPECT_EQ(notStarted.status, 1);
    EXPECT_EQ(notStarted.err,
              "tarnreport history sample: storing the sample failed: Resource temporarily "
              "unavailable (running /usr/bin/sqlite3)\n");
    EXPECT_FALSE(fs::exists(database));

    // The first statement is valid and the second is not, so creation fails partway, after sqlite3
    // has had work to do, and still no database file may remain.
    WriteFile(schemaPath, "create table Other (a);\nnot a statement;\n");
    const ToolResult failing = RunTool({"history", "sample"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_NE(failing.err.find("tarnreport history sample: storing the sample failed: failed "
                               "(running /usr/bin/sqlite3)\n"),
              std::string::npos)
        << failing.err;
    EXPECT_FALSE(fs::exists(database));

    // With the schema back, the same command must succeed without any other repair.
    WriteFile(schemaPath, schema);
    const ToolResult sample = RunTool({"history", "sample"});
    EXPECT_EQ(sample.status, 0) << sample.err;
    EXPECT_EQ(ShowJson()["volumes"].size(), 2u);
}

TEST_F(HistoryCommandTest, BadOptionsAndHelp) {
    const std::string help = "'tarnreport history show --help' lists the options.\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"history", "show", "--samples", "many"},
         "tarnreport: --samples: 'many' is not a whole number\n" + help},
        {{"history", "show", "--samples", "-1"},
         "tarnreport: --samples: -1 is less than 0\n" + help},
        {{"history"},
         "tarnreport: 'history' needs one of: sample show\n'tarnreport history --help' lists the "
         "options.\n"},
    };
    for (const auto &[args, err] : cases) {
        const ToolResult result = RunTool(args);
        // Wrong usage ends with 2, which keeps it apart from the 1 of a sampling that failed.
        EXPECT_EQ(result.status, 2) << args.back();
        EXPECT_EQ(result.err, err);
    }
    for (const char *command : {"sample", "show"}) {
        const ToolResult shown = RunTool({"history", command, "--help"});
        EXPECT_EQ(shown.status, 0);
        // Help that was asked for goes to standard output with status 0, and the leading newline
        // in the pattern requires the usage text to start a line.
        EXPECT_NE(shown.out.find(std::string("\nUsage: tarnreport history ") + command),
                  std::string::npos)
            << shown.out;
    }
}

}  // namespace
