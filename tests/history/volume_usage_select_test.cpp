/*
 * Tests the select that merges stored usage rows into a caller's list of volumes and then
 * forecasts them. A test stores rows through the fixture's own SQLite connection, builds the list
 * with List, runs the call through Select and compares the whole list as text from Records. The
 * list lives for the whole test, so a second call works on what the first one left. Failed calls
 * are checked for their messages and for an unchanged list.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <tarnreport/history.h>

#include "history/history_fixture.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

using Messages = std::vector<std::string>;

// Calls every pair equal, so the list keeps the order in which the records were added.
int32_t KeepOrder(void *, void *) {
    return 0;
}

class VolumeUsageSelectTest : public test::HistoryTest {
  protected:
    // Frees the list with its records and samples, including those the select added, through the
    // library's own release function.
    void TearDown() override { DARLLfree(&list, TarnDarDBVolumeUsageRelease); }

    // A record of the caller, with its current reading when a time is given.
    VOLUME_FORECAST *List(const char *name, int32_t days, const char *time = nullptr,
                          const char *use = "", const char *free = "") {
        // Zeroed memory leaves the sample link null and the texts empty. The list takes the record
        // over, so the pointer returned must not be freed by the test.
        auto *record = static_cast<VOLUME_FORECAST *>(std::calloc(1, sizeof(VOLUME_FORECAST)));
        std::snprintf(record->name, sizeof record->name, "%s", name);
        record->days = days;
        if (time != nullptr) {
            auto *sample = static_cast<VOLUME_SAMPLE *>(std::calloc(1, sizeof(VOLUME_SAMPLE)));
            std::snprintf(sample->sampleDate, sizeof sample->sampleDate, "%s", time);
            std::snprintf(sample->sizeUse, sizeof sample->sizeUse, "%s", use);
            std::snprintf(sample->sizeFree, sizeof sample->sizeFree, "%s", free);
            record->samples = sample;
        }
        EXPECT_EQ(DARLLadd(&list, record, KeepOrder), 0);
        return record;
    }

    void Store(const std::string &profile, const std::string &volume, const std::string &time,
               const std::string &use, const std::string &free, const std::string &percent = "1%") {
        // The columns are in the table's order, with the time last and unquoted as a number. Texts
        // are pasted in as they are and must not contain a single quote.
        Sql("insert into VolumeUsage values ('" + profile + "', '" + volume + "', '" + use +
            "', '" + free + "', '" + percent + "', " + time + ");");
    }

    int Select(const char *profile = "global") {
        // The forecast prints its trace to standard output; it is captured only to keep it out of
        // the test's own output.
        testing::internal::CaptureStdout();
        const int result = TarnDarDBVolumeUsageSelect(profile, &list);
        testing::internal::GetCapturedStdout();
        return result;
    }

    // Each record as "name days: time/use/free/percent, ...", newest sample first.
    std::vector<std::string> Records() const {
        std::vector<std::string> records;
        for (const DARLLNode *node = list; node != nullptr; node = node->next) {
            const auto *record = static_cast<const VOLUME_FORECAST *>(node->data);
            std::string text = std::string(record->name) + " " + std::to_string(record->days) + ":";
            for (const VOLUME_SAMPLE *sample = record->samples; sample; sample = sample->next) {
                // The caller's readings have no percentage, so their text ends in a bare slash, as
                // in "3000/200/800/".
                text += std::string(" ") + sample->sampleDate + "/" + sample->sizeUse + "/" +
                        sample->sizeFree + "/" + sample->percent;
            }
            records.push_back(text);
        }
        return records;
    }

    DARLLNode *list = nullptr;
};

// The rows of profile "global" are used even though "weekly" is passed, so the weekly row at 500
// is absent. Growth for vol1 is 100 in 1000 seconds, which rounds down to 0 and keeps 7 days; vol2
// grows by 1000 a second and gets 913600000 / 86400000 = 10.
TEST_F(VolumeUsageSelectTest, TheHistoryIsMergedBehindTheCallersReadingAndForecast) {
    Store("global", "vol1", "2000", "100", "900");
    Store("global", "vol1", "1000", "100", "900");
    Store("global", "vol2", "0", "0", "1000000000");
    Store("weekly", "vol2", "500", "1", "1");
    List("vol1", 7, "3000", "200", "800");
    List("vol2", 7, "86400", "86400000", "913600000");
    EXPECT_EQ(Select("weekly"), 0) << "the profile given selects nothing";
    EXPECT_EQ(Records(), (std::vector<std::string>{
                             "vol1 7: 3000/200/800/ 2000/100/900/1% 1000/100/900/1%",
                             "vol2 10: 86400/86400000/913600000/ 0/0/1000000000/1%",
                         }));
    EXPECT_TRUE(log.messages().empty());
}

// The samples of vol3 would give a forecast: 100 in 100 seconds is 1 a second, and 86400000 /
// 86400 is 1000 days. It still keeps -1, because the caller did not list it. New records follow
// the listed ones in the order their first rows arrive, at times 0 and 50.
TEST_F(VolumeUsageSelectTest, VolumesTheCallerDidNotListAreAppendedWithoutAForecast) {
    Store("global", "vol1", "100", "10", "1");
    Store("global", "vol3", "100", "200", "86400000");
    // The percentage is longer than its field and comes back cut to seven characters.
    Store("global", "vol3", "0", "100", "1", "123456789");
    Store("global", "", "50", "1", "1");
    List("vol1", -1);
    List("vol2", 7, "100", "1", "1");
    EXPECT_EQ(Select(), 0);
    EXPECT_EQ(Records(), (std::vector<std::string>{
                             "vol1 -1: 100/10/1/1%",
                             "vol2 7: 100/1/1/",
                             "vol3 -1: 100/200/86400000/1% 0/100/1/1234567",
                             " -1: 50/1/1/1%",
                         }));
    EXPECT_EQ(log.messages(), Messages{"bad parameter"}) << "the row without a volume";
}

TEST_F(VolumeUsageSelectTest, SampleTimesAreOrderedAsNumbersAndSurvive2038) {
    // As texts, "999" would sort last and stand as the newest sample, which shows no growth.
    Store("global", "vol1", "999", "0", "1");
    Store("global", "vol1", "4102444800", "86400000", "864000000");
    Store("global", "vol1", "4102358400", "0", "1");
    Store("global", "vol1", "1000", "10", "1");
    // No current reading is given, so the newest stored row is the basis: 86400000 in 86400
    // seconds is 1000 a second, and 864000000 / 86400000 is 10 days.
    List("vol1", 7);
    EXPECT_EQ(Select(), 0);
    EXPECT_EQ(Records(), (std::vector<std::string>{
                             "vol1 10: 4102444800/86400000/864000000/1% 4102358400/0/1/1% "
                             "1000/10/1/1% 999/0/1/1%",
                         }));
}

// Samples already in the list are not recognized, so one stored row appears twice after two calls.
// A caller who wants each row once must start from a fresh list.
TEST_F(VolumeUsageSelectTest, ASecondCallAttachesTheSamplesAgain) {
    Store("global", "vol1", "100", "10", "1");
    List("vol1", -1);
    EXPECT_EQ(Select(), 0);
    EXPECT_EQ(Select(), 0);
    EXPECT_EQ(Records(), (std::vector<std::string>{"vol1 -1: 100/10/1/1% 100/10/1/1%"}));
}

TEST_F(VolumeUsageSelectTest, BadArgumentsLeaveTheDatabaseAlone) {
    // Has to come before List, while the list is still empty.
    EXPECT_EQ(TarnDarDBVolumeUsageSelect("global", &list), -1) << "an empty list";
    List("vol1", 7);
    EXPECT_EQ(TarnDarDBVolumeUsageSelect(nullptr, &list), -1);
    EXPECT_EQ(TarnDarDBVolumeUsageSelect("", &list), -1);
    EXPECT_EQ(TarnDarDBVolumeUsageSelect("global", nullptr), -1);
    EXPECT_EQ(log.messages(), Messages(4, "bad parameter"));
    // The arguments are checked before the database is opened, since an open would have created
    // it.
    EXPECT_FALSE(fs::exists(dbPath));
    EXPECT_EQ(Records(), std::vector<std::string>{"vol1 7:"});
}

TEST_F(VolumeUsageSelectTest, FailuresOfTheDatabaseFailTheCall) {
    List("vol1", 7, "100", "1", "1");
    // Without the schema the missing database cannot be created. The messages run from the
    // innermost step outwards.
    fs::remove(root.path() + "/usr/tarn/tarnreport/sql/tarnreport.sql");
    EXPECT_EQ(Select(), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"TLIBCExec Failed", "Failed to create DB", "Failed to open dar DB"}));

    log.clear();
    // The failed creation left no file, so the fixture makes the database itself, again without
    // the schema. It then opens normally but has no VolumeUsage table, and the failure moves from
    // the open to the query.
    Sql("create table Other (a);");
    EXPECT_EQ(Select(), -1);
    EXPECT_EQ(log.messages(),
              Messages{"Failed to select volume usage DB, sql=select * from VolumeUsage where "
                       "profile='global' order by sampleDate; "});
    // The caller's record and its reading survive both failures unchanged.
    EXPECT_EQ(Records(), std::vector<std::string>{"vol1 7: 100/1/1/"});
}

}  // namespace
}  // namespace tarn
