/*
 * Checks how the report database is opened, created and queried, against real SQLite. The first
 * fixture works on files: it installs the package's data files, lets TarnDarDBOpen build a
 * database from the schema, then inspects the result through its own SQLite connection and the
 * folder listing. The second keeps a small table in memory and hands the connection and its
 * statements to the functions that run SQL and look up columns. Both compare the captured log as a
 * whole, so a test that provokes errors in stages must clear it before expecting a fresh set of
 * messages.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tarn/fault.h>
#include <tarnreport/history.h>

#include "package_data.h"
#include "support/private_tmpfs.h"
#include "support/test_env.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

using Messages = std::vector<std::string>;

class SqliteAccessTest : public test::TarnTest {
  protected:
    // Only the path of the database is prepared here. The creation tests rely on no file being
    // there yet.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(package::InstallDataFiles(root.path(), &error)) << error;
        schema = root.path() + "/usr/tarn/tarnreport/sql/tarnreport.sql";
        dbPath = root.make("db/report.db");
    }

    // The names of the tables and indexes in the database file.
    std::vector<std::string> SchemaNames(const std::string &path) {
        sqlite3 *connection = nullptr;
        // Opening read-only without the create flag makes a missing database fail here instead of
        // being created by the check itself.
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        std::vector<std::string> names;
        sqlite3_exec(
            connection, "select name from sqlite_master order by name;",
            [](void *out, int, char **values, char **) {
                static_cast<std::vector<std::string> *>(out)->push_back(values[0]);
                return 0;
            },
            &names, nullptr);
        sqlite3_close(connection);
        return names;
    }

    // Other entries of the database's folder whose names start with the database's: what a
    // creation left beside it.
    static Messages FilesBeside(const std::string &path) {
        Messages left;
        const fs::path file(path);
        // directory_iterator throws on a folder that does not exist, and one of the creation
        // failures uses such a path.
        if (!fs::exists(file.parent_path()))
            return left;
        for (const auto &entry : fs::directory_iterator(file.parent_path())) {
            const std::string name = entry.path().filename().string();
            // For report.db, a leftover such as report.db-journal is listed, while report.db
            // itself is skipped because the names are equal.
            if (name != file.filename().string() && name.rfind(file.filename().string(), 0) == 0)
                left.push_back(name);
        }
        return left;
    }

    std::string schema;
    std::string dbPath;
};

TEST_F(SqliteAccessTest, AMissingDatabaseIsCreatedFromTheSchema) {
    TARNDB *db = nullptr;
    ASSERT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), schema.c_str()), 0);
    ASSERT_NE(db, nullptr);
    // An insert without a column list is accepted only when the value count matches the table, so
    // this also pins VolumeUsage to six columns.
    EXPECT_EQ(TARNDBExecute(db, "insert into VolumeUsage values ('g', 'v', '1', '2', '3', '4');",
                            nullptr),
              0);
    TarnDarDBClose(&db);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(SchemaNames(dbPath),
              (std::vector<std::string>{"VolumeUsage", "VolumeUsageSampleDate"}));
    struct stat status {};
    ASSERT_EQ(::stat(dbPath.c_str(), &status), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so none of them may be
    // set either.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "only its owner reads the history";
    EXPECT_EQ(::geteuid(), ::getuid()) << "the effective user id is back";
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(SqliteAccessTest, AnExistingDatabaseIsOpenedWhateverTheSchemaHolds) {
    TARNDB *db = nullptr;
    ASSERT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), schema.c_str()), 0);
    TarnDarDBClose(&db);
    // If an open ran the schema again, table x would show up in the names compared at the end.
    const std::string other = test::WriteFile(root.path() + "/other.sql", "create table x (a);");
    ASSERT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), other.c_str()), 0);
    TarnDarDBClose(&db);
    const std::string missing = root.path() + "/missing.sql";
    ASSERT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), missing.c_str()), 0);
    TarnDarDBClose(&db);
    EXPECT_EQ(SchemaNames(dbPath),
              (std::vector<std::string>{"VolumeUsage", "VolumeUsageSampleDate"}));
}

TEST_F(SqliteAccessTest, CreationFailuresLeaveNoHandleAndNoFile) {
    // The shell succeeds on a file holding just a comment but writes no database, so the failure
    // shows up at the access check and not as an exit status.
    const std::string empty = test::WriteFile(root.path() + "/empty.sql", "-- nothing\n");
    struct Case {
        std::string what;
        std::string db;
        std::string schema;
        Messages messages;
    };
    const Case cases[] = {
        {"missing schema",
         dbPath,
         root.path() + "/missing.sql",
         {"TLIBCExec Failed", "Failed to create DB"}},
        {"schema that creates nothing",
         dbPath,
         empty,
         {"Access to db file Failed", "Failed to create DB"}},
        {"folder that does not exist",
         root.path() + "/no/such/folder/report.db",
         schema,
         {"Access to db file Failed", "Failed to create DB"}},
        // The shell runs the first statement and fails on the second: a database without its
        // table would be taken for the report database at every later open.
        {"schema the shell fails on",
         dbPath,
         test::WriteFile(root.path() + "/broken.sql", "create table x (a);\nnot a statement;\n"),
         {"/usr/bin/sqlite3 exited with status 1", "Failed to create DB"}},
    };
    // A live handle to start from: the output pointer is set to it before the call, so finding
    // null afterwards proves that a failed open clears it. This variable keeps the handle so that
    // it can still be closed after the loop.
    TARNDB *earlier = nullptr;
    ASSERT_EQ(TarnDarDBOpen(&earlier, (root.path() + "/earlier.db").c_str(), schema.c_str()), 0);
    for (const Case &c : cases) {
        log.clear();
        TARNDB *db = earlier;
        EXPECT_EQ(TarnDarDBOpen(&db, c.db.c_str(), c.schema.c_str()), -1) << c.what;
        EXPECT_EQ(db, nullptr) << c.what;
        EXPECT_EQ(log.messages(), c.messages) << c.what;
        EXPECT_FALSE(fs::exists(c.db)) << c.what;
        EXPECT_EQ(FilesBeside(c.db), Messages{}) << c.what;
        EXPECT_EQ(::geteuid(), ::getuid()) << c.what;
    }
    TarnDarDBClose(&earlier);
}

// A creation that failed leaves nothing behind, so the next open creates the database again.
TEST_F(SqliteAccessTest, AFailedCreationIsTriedAgainAtTheNextOpen) {
    TARN_NEEDS_FAULT_SEAM();
    TARNDB *db = nullptr;
    // Makes the first program run fail to start, which is a different failure from the broken
    // schema below, where the shell starts and then exits with an error.
    platform::ArmFault(platform::FaultPoint::kProgramRun, 1, platform::FaultAction::kFailOnce);
    EXPECT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), schema.c_str()), -1);
    // Without this the opens below could still meet the armed fault.
    platform::ClearFaults();
    EXPECT_EQ(log.messages(), (Messages{"cannot start /usr/bin/sqlite3", "TLIBCExec Failed",
                                        "Failed to create DB"}));
    const std::string broken = test::WriteFile(root.path() + "/broken.sql", "not a statement;");
    EXPECT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), broken.c_str()), -1);
    EXPECT_FALSE(fs::exists(dbPath));

    // Drops the messages of both failures, so the empty log expected at the end speaks for the
    // successful open alone.
    log.clear();
    ASSERT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), schema.c_str()), 0);
    TarnDarDBClose(&db);
    EXPECT_EQ(SchemaNames(dbPath),
              (std::vector<std::string>{"VolumeUsage", "VolumeUsageSampleDate"}));
    EXPECT_EQ(FilesBeside(dbPath), Messages{});
    EXPECT_EQ(log.messages(), Messages{});
}

// Two processes that create the database at once both open it, and it holds the schema once.
TEST_F(SqliteAccessTest, DatabaseCreatedByTwoProcessesAtOnceOpensInBoth) {
    // Which process gets ahead varies from run to run, so the race is repeated.
    for (int round = 0; round < 20; ++round) {
        // Removing the file puts both processes back on the creation path; in the first round
        // there is nothing to remove, which is not an error.
        fs::remove(dbPath);
        // The fork comes before the open because an SQLite connection must not be carried across
        // it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        TARNDB *db = nullptr;
        const int opened = TarnDarDBOpen(&db, dbPath.c_str(), schema.c_str());
        TarnDarDBClose(&db);
        // The child reports through its exit status and must not return, or a second process would
        // go on running the remaining tests.
        if (child == 0)
            ::_exit(opened == 0 ? 0 : 1);
        int status = 0;
        // Waiting first ensures that both processes are done before the schema and the folder are
        // examined.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(opened, 0) << "round " << round;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        EXPECT_EQ(SchemaNames(dbPath),
                  (std::vector<std::string>{"VolumeUsage", "VolumeUsageSampleDate"}));
        EXPECT_EQ(FilesBeside(dbPath), Messages{});
    }
}

TEST_F(SqliteAccessTest, AFileThatIsNoDatabaseIsRefusedAtConnection) {
    // Puts a folder at the database's path. Something exists there, so creation is not attempted
    // and the connection is what fails, with a single message.
    fs::create_directories(dbPath);
    TARNDB *db = nullptr;
    EXPECT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), schema.c_str()), -1);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(log.messages(), Messages{"Failed to connect to DB"});
}

TEST_F(SqliteAccessTest, AReadOnlyFolderFailsTheCreation) {
    const std::string folder = root.make("ro/x");
    fs::create_directories(folder);
    const int child = test::InChildWithTmpfs(folder, "size=1m", [&] {
        // The remount turns the folder read-only for root too, which mode bits would not. If it is
        // refused, the exit code tells the parent to skip the test.
        if (::mount("none", folder.c_str(), "none", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(test::kNoPrivateMount);
        const std::string path = folder + "/report.db";
        TARNDB *db = nullptr;
        EXPECT_EQ(TarnDarDBOpen(&db, path.c_str(), schema.c_str()), -1);
        EXPECT_EQ(db, nullptr);
        EXPECT_EQ(log.messages(), (Messages{"Access to db file Failed", "Failed to create DB"}));
    });
    if (child == test::kNoPrivateMount)
        GTEST_SKIP() << "no private read-only mount on this machine";
    EXPECT_EQ(child, 0);
}

TEST_F(SqliteAccessTest, BadArgumentsAreRefused) {
    TARNDB *db = nullptr;
    EXPECT_EQ(TarnDarDBOpen(nullptr, dbPath.c_str(), schema.c_str()), -1);
    EXPECT_EQ(TarnDarDBOpen(&db, "", schema.c_str()), -1);
    EXPECT_EQ(TarnDarDBOpen(&db, dbPath.c_str(), nullptr), -1);
    EXPECT_EQ(log.messages(), Messages(3, "bad parameter"));
    EXPECT_FALSE(fs::exists(dbPath));
    // Closing must accept both a handle that is already null and a null address.
    TarnDarDBClose(&db);
    TarnDarDBClose(nullptr);
}

// The database lives in memory and goes away with its connection, so a table dropped or added by
// one test is not seen by the next.
class PreparedSqlTest : public test::TarnTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table VolumeUsage (profile text, sampleDate integer);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    // sqlite3_close refuses while statements are outstanding, so the tests finalize theirs first.
    void TearDown() override { sqlite3_close(db); }

    // The caller owns the statement and must finalize it.
    sqlite3_stmt *Prepare(const char *sql) {
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
        return statement;
    }

    sqlite3 *db = nullptr;
};

TEST_F(PreparedSqlTest, AnInsertRunsAndIsReadyForNewBindings) {
    sqlite3_stmt *insert = Prepare("insert into VolumeUsage values (?, ?);");
    for (const char *profile : {"a", "b"}) {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
        sqlite3_bind_text(insert, 1, profile, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, 5);
        EXPECT_EQ(TarnDarRunPrepareSql(insert), 0);
    }
    // Unbound parameters are null, so this run stores (null, null) after (a, 5) and (b, 5). Had
    // the bindings survived, it would store (b, 5) again and the count below would be 0.
    EXPECT_EQ(TarnDarRunPrepareSql(insert), 0) << "bindings cleared: a row of nulls";
    sqlite3_finalize(insert);

    sqlite3_stmt *select = Prepare("select count(*) from VolumeUsage where profile is null;");
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(select, 0), 1);
    sqlite3_finalize(select);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PreparedSqlTest, AStatementThatYieldsARowCountsAsAFailure) {
    sqlite3_stmt *select = Prepare("select 1;");
    EXPECT_EQ(TarnDarRunPrepareSql(select), -1);
    // 100 is SQLITE_ROW: the step worked, but a statement run this way is expected to finish
    // without producing a row.
    EXPECT_EQ(log.messages(), Messages{"run sql failed, error=100\n"});
    // The query has one row, so without a reset this step would return SQLITE_DONE.
    EXPECT_EQ(sqlite3_step(select), SQLITE_ROW) << "reset: it runs again from the start";
    sqlite3_finalize(select);

    log.clear();
    // Prepared while the table still exists, so the error arises when the statement runs: SQLite
    // prepares it again after the schema change and reports 1, SQLITE_ERROR.
    sqlite3_stmt *insert = Prepare("insert into VolumeUsage values ('a', 1);");
    ASSERT_EQ(sqlite3_exec(db, "drop table VolumeUsage;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(TarnDarRunPrepareSql(insert), -1);
    EXPECT_EQ(log.messages(), Messages{"run sql failed, error=1\n"});
    sqlite3_finalize(insert);
}

TEST_F(PreparedSqlTest, AColumnIsFoundRegardlessOfCase) {
    EXPECT_EQ(TarnDarIsColumnExists(db, "VolumeUsage", "SAMPLEDATE"), 1);
    EXPECT_EQ(TarnDarIsColumnExists(db, "volumeusage", "sampledate"), 1);
    // An absent column is an ordinary answer, 0 with nothing logged, unlike the -1 for a table
    // that cannot be queried.
    EXPECT_EQ(TarnDarIsColumnExists(db, "VolumeUsage", "percent"), 0);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PreparedSqlTest, AMissingTableOrAHostileNameFailsToPrepare) {
    // Inside a quoted SQL name a doubled quote stands for one, so the table is called we"ird. The
    // lookup takes that plain name and does the doubling itself.
    ASSERT_EQ(sqlite3_exec(db, "create table \"we\"\"ird\" (x);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(TarnDarIsColumnExists(db, "we\"ird", "X"), 1);
    EXPECT_EQ(TarnDarIsColumnExists(db, "Missing", "x"), -1);
    // With its quote doubled, the whole text stays one table name, which does not exist; the drop
    // inside it is never run as a statement.
    EXPECT_EQ(TarnDarIsColumnExists(db, "VolumeUsage\"; drop table VolumeUsage; --", "x"), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"failed to perpare sql: select * from \"Missing\" limit 1;\n",
                        "failed to perpare sql: select * from \"VolumeUsage\"\"; drop table "
                        "VolumeUsage; --\" limit 1;\n"}));
    EXPECT_EQ(TarnDarIsColumnExists(db, "VolumeUsage", "profile"), 1) << "the table is still there";
}

TEST_F(PreparedSqlTest, BadArgumentsAreRefused) {
    // One argument is bad per call and the others are valid, so the three messages show that all
    // three are checked.
    EXPECT_EQ(TarnDarIsColumnExists(nullptr, "VolumeUsage", "profile"), -1);
    EXPECT_EQ(TarnDarIsColumnExists(db, "", "profile"), -1);
    EXPECT_EQ(TarnDarIsColumnExists(db, "VolumeUsage", nullptr), -1);
    EXPECT_EQ(log.messages(), Messages(3, "bad parameters\n"));
}

}  // namespace
}  // namespace tarn
