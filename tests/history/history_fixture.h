// A root with the package's data files, and direct access to the report database it holds.
#ifndef TARN_TESTS_HISTORY_HISTORY_FIXTURE_H
#define TARN_TESTS_HISTORY_HISTORY_FIXTURE_H

#include <sqlite3.h>

#include <string>
#include <vector>

#include "package_data.h"
#include "support/test_env.h"

namespace tarn::test {

class HistoryTest : public TarnTest {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(package::InstallDataFiles(root.path(), &error)) << error;
        // The configuration folder is the appliance's; the database is created inside it.
        dbPath = root.make("usr/tarn/etc/tarnreport.db");
    }

    // Runs SQL on the report database (created from the schema when missing) through SQLite
    // itself, one transaction for the whole text.
    void Sql(const std::string &sql) {
        sqlite3 *db = Open();
        char *error = nullptr;
        const std::string wrapped = "begin; " + sql + " commit;";
        EXPECT_EQ(sqlite3_exec(db, wrapped.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // The query's rows, each row's columns joined by "|".
    std::vector<std::string> Query(const std::string &sql) {
        sqlite3 *db = Open();
        std::vector<std::string> rows;
        sqlite3_exec(
            db, sql.c_str(),
            [](void *out, int count, char **values, char **) {
                std::string row;
                for (int i = 0; i < count; ++i)
                    row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                static_cast<std::vector<std::string> *>(out)->push_back(row);
                return 0;
            },
            &rows, nullptr);
        sqlite3_close(db);
        return rows;
    }

    std::string dbPath;

  private:
    sqlite3 *Open() {
        if (!FileExists(dbPath)) {
            const std::string schema =
                ReadFile(root.path() + "/usr/tarn/tarnreport/sql/tarnreport.sql");
            sqlite3 *db = nullptr;
            EXPECT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            return db;
        }
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        return db;
    }

    static bool FileExists(const std::string &path) {
        FILE *file = std::fopen(path.c_str(), "r");
        if (file == nullptr)
            return false;
        std::fclose(file);
        return true;
    }
};

}  // namespace tarn::test

#endif
