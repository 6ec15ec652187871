/*
 * Tests storing usage rows and rotating old ones out of the report database. The calls under test
 * open the database themselves, creating it when it is missing, while the fixture fills and reads
 * the same file through its own connections. Rotation is judged by the sample times that remain,
 * because it removes whole times with the rows of every profile, not single rows.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <tarnreport/history.h>

#include "history/history_fixture.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

using Messages = std::vector<std::string>;
using Rows = std::vector<std::string>;

class VolumeUsageTest : public test::HistoryTest {
  protected:
    // Stores one row for each profile at each sample time from 1 to count.
    void StoreTimes(int count, const std::vector<std::string> &profiles) {
        // All inserts go into one text and so into one transaction. Separate calls would open and
        // commit the database for each of up to 2020 rows.
        std::string sql;
        for (int time = 1; time <= count; ++time) {
            for (const std::string &profile : profiles) {
                sql += "insert into VolumeUsage values ('" + profile +
                       "', 'vol1', '1', '2', '3', " + std::to_string(time) + ");";
            }
        }
        Sql(sql);
    }

    // The distinct sample times left: count, smallest, largest, and the number of rows.
    std::string TimesLeft() {
        // An aggregate query without grouping gives exactly one row, even for an empty table, so
        // the first row is there to take.
        return Query(
            "select count(distinct sampleDate), min(sampleDate), max(sampleDate), count(*) "
            "from VolumeUsage;")[0];
    }
};

TEST_F(VolumeUsageTest, InsertCreatesTheDatabaseAndStoresTheTextsAsGiven) {
    // Makes sure the first insert is the one that creates the database.
    ASSERT_FALSE(fs::exists(dbPath));
    EXPECT_EQ(TarnDarDBVolumeUsageInsert("global", "/share/VOL1", "100", "900", "10%", "1000"), 0);
    // The quote and the SQL after it are stored as plain text because the values are bound, not
    // pasted into the statement. The size is above SQLite's largest integer, 9223372036854775807,
    // and comes back digit for digit.
    EXPECT_EQ(TarnDarDBVolumeUsageInsert("weekly", "it's'); drop table VolumeUsage; --",
                                         "18446744073709551615", "0", "100%", "4102444800"),
              0);
    EXPECT_EQ(Query("select * from VolumeUsage order by sampleDate;"),
              (Rows{"global|/share/VOL1|100|900|10%|1000",
                    "weekly|it's'); drop table VolumeUsage; --|18446744073709551615|0|100%|"
                    "4102444800"}));
    EXPECT_TRUE(log.messages().empty());
}

// Puts first null and then an empty text in each of the six positions, twelve calls in all, with
// the other five arguments good.
TEST_F(VolumeUsageTest, InsertRefusesAMissingOrEmptyText) {
    const char *const good[] = {"global", "vol1", "1", "2", "3", "4"};
    for (int missing = 0; missing < 6; ++missing) {
        // The cast gives both values the same type, which the braced list needs.
        for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
            const char *args[6];
            for (int i = 0; i < 6; ++i)
                args[i] = i == missing ? bad : good[i];
            log.clear();
            EXPECT_EQ(
                TarnDarDBVolumeUsageInsert(args[0], args[1], args[2], args[3], args[4], args[5]),
                -1)
                << missing;
            EXPECT_EQ(log.messages(), Messages{"bad parameter"}) << missing;
        }
    }
    EXPECT_FALSE(fs::exists(dbPath)) << "the database was never opened";
}

TEST_F(VolumeUsageTest, CallsFailWhenTheDatabaseCannotBeCreated) {
    fs::remove(root.path() + "/usr/tarn/tarnreport/sql/tarnreport.sql");
    EXPECT_EQ(TarnDarDBVolumeUsageInsert("global", "vol1", "1", "2", "3", "4"), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"TLIBCExec Failed", "Failed to create DB", "Failed to open dar DB"}));
    log.clear();
    // The failed insert left no file behind, so rotation tries the creation again and fails with
    // the same messages.
    EXPECT_EQ(TarnDarDBVolumeUsageRotate(), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"TLIBCExec Failed", "Failed to create DB", "Failed to open dar DB"}));
}

TEST_F(VolumeUsageTest, AFailingStatementFailsTheCall) {
    // The table keeps its name but has only one column, so the database opens and each statement
    // fails on a missing column. The log is not cleared between the calls, and both messages are
    // compared in order.
    Sql("drop table VolumeUsage; create table VolumeUsage (profile text);");
    EXPECT_EQ(TarnDarDBVolumeUsageInsert("global", "vol1", "1", "2", "3", "4"), -1);
    EXPECT_EQ(TarnDarDBVolumeUsageRotate(), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"Failed to insert volume usage DB, sql=insert into VolumeUsage (profile, "
                        "volume, sizeUse, sizeFree, percent, sampleDate) values (?, ?, ?, ?, ?, "
                        "?);",
                        "Failed to select volume usage DB, sql=delete from VolumeUsage where "
                        "sampleDate in (select distinct sampleDate from VolumeUsage order by "
                        "sampleDate desc limit 1000,5);"}));
}

// One call skips the newest 1000 times and deletes at most the next five. With 1010 times the
// ranks 1001 to 1005 are times 10 down to 6, so 1 to 5 remain until a later call, and 1005 times
// with two profiles leave 2010 rows.
TEST_F(VolumeUsageTest, RotationRemovesTheTimesBeyondTheNewestThousandFiveAtATime) {
    struct Case {
        int times;
        std::string left;  // distinct times, oldest, newest, rows (two profiles a time)
    };
    const Case cases[] = {
        {999, "999|1|999|1998"},
        {1000, "1000|1|1000|2000"},
        {1003, "1000|4|1003|2000"},  // the three oldest go
        {1010, "1005|1|1010|2010"},  // times ranked 1001 to 1005 go; the five oldest stay
    };
    for (const Case &c : cases) {
        // Each case starts from a new database; otherwise the rows of the case before would add to
        // the counts.
        fs::remove(dbPath);
        StoreTimes(c.times, {"global", "weekly"});
        EXPECT_EQ(TarnDarDBVolumeUsageRotate(), 0) << c.times;
        EXPECT_EQ(TimesLeft(), c.left) << c.times;
    }
    // Runs on the database of the last case, the one with 1010 times, and confirms which five
    // went.
    EXPECT_EQ(Query("select count(*) from VolumeUsage where sampleDate between 6 and 10;"),
              Rows{"0"});
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(VolumeUsageTest, RotationOrdersSampleTimesAsNumbers) {
    // Times 999 to 1999: as texts, "999" would sort as the newest and "1000" go instead.
    StoreTimes(1001, {"global"});
    // Moves times 1 to 1001 up to 999 to 1999, so that they differ in their number of digits. One
    // time is over the limit, and it must be 999.
    Sql("update VolumeUsage set sampleDate = sampleDate + 998;");
    EXPECT_EQ(TarnDarDBVolumeUsageRotate(), 0);
    EXPECT_EQ(TimesLeft(), "1000|1000|1999|1000");
}

}  // namespace
}  // namespace tarn
