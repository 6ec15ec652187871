/*
 * Runs SQL through the database wrapper on a fresh SQLite file and checks rows, bound values,
 * error codes and result pointers. The fixture creates the file, connects and makes a two-column
 * table before each test. A query then goes from execute through fetching rows and fields to
 * freeing the result. Several tests look at the table again after a failed call, to show that it
 * changed nothing.
 */
#include <sqlite3.h>

#include <string>
#include <vector>

#include <tarn/services.h>

#include "support/test_env.h"

namespace tarn {
namespace {

class SqlConnectionTest : public test::TarnTest {
  protected:
    void SetUp() override {
        path = root.path() + "/test.db";
        // TARNDBConnect refuses a file that does not exist, so SQLite itself has to create it
        // first.
        sqlite3 *created = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &created), SQLITE_OK);
        sqlite3_close(created);
        db = TARNDBConnect(nullptr, nullptr, nullptr, path.c_str());
        ASSERT_NE(db, nullptr);
        // One column name is lower case and one upper case, which the tests of name lookup rely
        // on.
        ASSERT_EQ(TARNDBExecute(db, "create table t (a text, B integer);", nullptr), 0);
    }
    // This also runs when SetUp stops early; db is then still null, which TARNDBClose has to
    // accept.
    void TearDown() override { TARNDBClose(db); }

    // Every row of the query as "a|B" texts, "NULL" for an SQL NULL.
    std::vector<std::string> Rows(const char *sql) {
        TARNDB_RESULT *result = nullptr;
        EXPECT_EQ(TARNDBExecute(db, sql, &result), 0) << sql;
        std::vector<std::string> rows;
        TARNDB_ROW *row = nullptr;
        while (TARNDBFetchRow(result, &row) == 0) {
            const char *a = TARNDBFetchField(result, row, "a");
            const char *b = TARNDBFetchField(result, row, "B");
            // A null field pointer means SQL NULL and is told apart from an empty text. The texts
            // are copied here, before the result is freed.
            rows.push_back(std::string(a ? a : "NULL") + "|" + (b ? b : "NULL"));
        }
        // Fetching past the last row must keep failing, not start again at the first.
        EXPECT_EQ(TARNDBFetchRow(result, &row), -1) << "stays at the end";
        TARNDBFreeResult(result);
        return rows;
    }

    std::string path;
    TARNDB *db = nullptr;
};

TEST_F(SqlConnectionTest, ConnectRefusesAMissingFileInsteadOfCreatingIt) {
    const std::string missing = root.path() + "/missing.db";
    EXPECT_EQ(TARNDBConnect(nullptr, nullptr, nullptr, missing.c_str()), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    EXPECT_FALSE(TLIBCFileExist(missing.c_str()));
    EXPECT_EQ(TARNDBConnect(nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
}

TEST_F(SqlConnectionTest, RowsComeBackAsTextsByColumnNameInAnyCase) {
    // The last two rows hold a null and an empty text in the same column, so "NULL|20" and "|NULL"
    // show that the two are not mixed up.
    ASSERT_EQ(TARNDBExecute(db, "insert into t values ('x', 1), (null, 20), ('', null);", nullptr),
              0);
    EXPECT_EQ(Rows("select * from t order by rowid;"),
              (std::vector<std::string>{"x|1", "NULL|20", "|NULL"}));

    TARNDB_RESULT *result = nullptr;
    ASSERT_EQ(TARNDBExecute(db, "select a, B from t where B = 20", &result), 0);
    TARNDB_ROW *row = nullptr;
    ASSERT_EQ(TARNDBFetchRow(result, &row), 0);
    // The column was selected as B and is found as b.
    EXPECT_STREQ(TARNDBFetchField(result, row, "b"), "20");
    EXPECT_EQ(TARNDBFetchField(result, row, "missing"), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    TARNDBFreeResult(result);
}

TEST_F(SqlConnectionTest, AQueryWithoutRowsHasAResultAndAStatementWithoutColumnsNone) {
    TARNDB_RESULT *result = nullptr;
    ASSERT_EQ(TARNDBExecute(db, "select * from t;", &result), 0);
    ASSERT_NE(result, nullptr);
    TARNDB_ROW *row = nullptr;
    EXPECT_EQ(TARNDBFetchRow(result, &row), -1);
    TARNDBFreeResult(result);

    // result still holds the pointer freed above. The call has to overwrite it with null, or a
    // caller would free it twice.
    ASSERT_EQ(TARNDBExecute(db, "delete from t;", &result), 0);
    EXPECT_EQ(result, nullptr);
}

TEST_F(SqlConnectionTest, BoundTextsAreStoredAsTheyAre) {
    // Pasted into the statement, this text would end the literal and drop the table. As a bound
    // value it is plain data. The "7" goes into an integer column and reads back as the same text.
    const char *const params[] = {"x'); drop table t; --", "7"};
    ASSERT_EQ(TARNDBExecuteBound(db, "insert into t values (?, ?);", params, 2, nullptr), 0);
    EXPECT_EQ(Rows("select * from t;"), (std::vector<std::string>{"x'); drop table t; --|7"}));

    const char *const one[] = {"x"};
    // The number of values must match the placeholders: one for two is refused. A null among the
    // values is refused too, so the count below is still 1.
    EXPECT_EQ(TARNDBExecuteBound(db, "insert into t values (?, ?);", one, 1, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    const char *const withNull[] = {"x", nullptr};
    EXPECT_EQ(TARNDBExecuteBound(db, "insert into t values (?, ?);", withNull, 2, nullptr), -1);
    // Rows reads columns named a and B, so the count and a constant are given those names.
    EXPECT_EQ(Rows("select count(*) as a, 0 as B from t;"), (std::vector<std::string>{"1|0"}));
}

TEST_F(SqlConnectionTest, FailingStatementsFailTheCall) {
    struct Case {
        const char *sql;
        int code;
    };
    const Case cases[] = {
        {"select * from nowhere;", TLIBC_ERR_IO},
        {"not sql", TLIBC_ERR_IO},
        {"", TLIBC_ERR_PARAM},
        {"   ", TLIBC_ERR_PARAM},
        {"insert into t values ('a', 1); drop table t;", TLIBC_ERR_PARAM},
    };
    for (const Case &c : cases) {
        TARNDB_RESULT *earlier = nullptr;
        // The result variable starts with a real pointer, so the check for null proves that a
        // failing call clears it. The earlier result is kept in its own variable, because it still
        // has to be freed.
        ASSERT_EQ(TARNDBExecute(db, "select 1;", &earlier), 0);
        TARNDB_RESULT *result = earlier;
        EXPECT_EQ(TARNDBExecute(db, c.sql, &result), -1) << c.sql;
        EXPECT_EQ(TLIBCErrGet(), c.code) << c.sql;
        EXPECT_EQ(result, nullptr) << c.sql;
        TARNDBFreeResult(earlier);
    }
    EXPECT_EQ(Rows("select count(*) as a, 0 as B from t;"), (std::vector<std::string>{"0|0"}))
        << "the second statement never ran, nor the first";

    // A failure after the first rows: the rows read so far are not handed out as a result.
    ASSERT_EQ(TARNDBExecute(db, "insert into t values ('1', 1), ('x', 2);", nullptr), 0);
    TARNDB_RESULT *result = nullptr;
    // json() accepts '1' and fails on 'x', and ordering by B puts the good row first.
    EXPECT_EQ(TARNDBExecute(db, "select json(a) from t order by B;", &result), -1);
    EXPECT_EQ(result, nullptr);
}

TEST_F(SqlConnectionTest, NullArgumentsAreRefused) {
    TARNDB_ROW *row = nullptr;
    EXPECT_EQ(TARNDBExecute(nullptr, "select 1;", nullptr), -1);
    EXPECT_EQ(TARNDBExecute(db, nullptr, nullptr), -1);
    EXPECT_EQ(TARNDBFetchRow(nullptr, &row), -1);
    EXPECT_EQ(TARNDBFetchField(nullptr, row, "a"), nullptr);
    // Nothing is compared here: the test passes if both calls return.
    TARNDBFreeResult(nullptr);
    TARNDBClose(nullptr);
}

}  // namespace
}  // namespace tarn
