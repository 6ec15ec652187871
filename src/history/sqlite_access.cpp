// Opening SQLite databases through the platform's connection layer, creating a missing one
// from its schema, and two helpers on the calling programs' own SQLite objects.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <tarn/services.h>
#include <tarnreport/history.h>

#include "common/error_value.h"
#include "common/log.h"

namespace tarn {
namespace {

constexpr const char *kSqliteProgram = "/usr/bin/sqlite3";
// The history names every share and volume: only its owner reads it.
constexpr mode_t kDatabaseMode = 0600;

// Runs as root from construction to destruction; the caller's effective user id comes back on
// every way out. A process that may not become root runs the creation as itself.
class EffectiveRoot {
  public:
    EffectiveRoot() : previous_(::geteuid()) {
        if (::seteuid(0) != 0)
            errno = 0;  // not privileged: no failure of its own, and no errno for the next log
    }
    ~EffectiveRoot() {
        if (previous_ != static_cast<uid_t>(-1) && ::seteuid(previous_) != 0)
            errno = 0;
    }
    EffectiveRoot(const EffectiveRoot &) = delete;
    EffectiveRoot &operator=(const EffectiveRoot &) = delete;

  private:
    uid_t previous_;
};

bool IsGiven(const char *text) {
    return text != nullptr && *text != '\0';
}

// A file beside the database, created exclusively, that takes the database's name only once
// the creation succeeded: a failed run leaves nothing that a later open would take for a
// database, and two processes creating the database at once both end with the one that got
// its name first.
class StagedDatabase {
  public:
    explicit StagedDatabase(const char *szDbPath) : path_(std::string(szDbPath) + ".XXXXXX") {
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        ::close(fd);
    }
    ~StagedDatabase() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    StagedDatabase(const StagedDatabase &) = delete;
    StagedDatabase &operator=(const StagedDatabase &) = delete;

    bool created() const { return !path_.empty(); }
    const char *path() const { return path_.c_str(); }

    // The SQLite shell writes nothing to a database that its input leaves empty.
    bool holdsData() const {
        struct stat status {};
        return ::stat(path_.c_str(), &status) == 0 && status.st_size > 0;
    }

    // Gives the staged file the database's name, unless a database of that name appeared
    // meanwhile, which then stays.
    [[nodiscard]] bool Publish(const char *szDbPath) const {
        return ::link(path_.c_str(), szDbPath) == 0 || errno == EEXIST;
    }

  private:
    std::string path_;
};

// Feeds the schema to the SQLite shell, which creates the database file; false after the
// step's message. A shell that fails (a schema it cannot run, no room to write) is a failed
// creation, not a database that lacks part of its schema.
[[nodiscard]] bool CreateFromSchema(const char *szDbPath, const char *szSchemaPath) {
    EffectiveRoot root;
    const StagedDatabase staged(szDbPath);
    if (!staged.created()) {
        TARN_LOG_ERRNO(kLogError, "Access to db file Failed");
        return false;
    }
    char *const argv[] = {const_cast<char *>(kSqliteProgram), const_cast<char *>(staged.path()),
                          nullptr};
    {
        const ErrorStep running(std::string("running ") + kSqliteProgram);
        const int status =
            TLIBCExecvWithInput(kSqliteProgram, TLIBC_EXEC_DEFAULT, argv, szSchemaPath);
        if (status < 0) {
            TARN_LOG(kLogError, "TLIBCExec Failed");
            return false;
        }
        errno = 0;
        if (status != 0) {
            TARN_LOG(kLogError, "%s exited with status %d", kSqliteProgram, status);
            return false;
        }
    }
    if (!staged.holdsData()) {
        TARN_LOG(kLogError, "Access to db file Failed");
        return false;
    }
    if (::chmod(staged.path(), kDatabaseMode) != 0) {
        TARN_LOG_ERRNO(kLogError, "chmod Failed");
        return false;
    }
    if (!staged.Publish(szDbPath)) {
        TARN_LOG_ERRNO(kLogError, "Access to db file Failed");
        return false;
    }
    return true;
}

}  // namespace
}  // namespace tarn

using tarn::kLogError;

extern "C" {

int TarnDarDBOpen(TARNDB **ppDb, const char *szDbPath, const char *szSchemaPath) {
    const tarn::ErrorStep step("opening the report database");
    if (ppDb == nullptr || !tarn::IsGiven(szDbPath) || !tarn::IsGiven(szSchemaPath)) {
        TARN_LOG(kLogError, "bad parameter");
        return -1;
    }
    *ppDb = nullptr;
    if (!TLIBCFileExist(szDbPath)) {
        errno = 0;
        if (!tarn::CreateFromSchema(szDbPath, szSchemaPath)) {
            TARN_LOG(kLogError, "Failed to create DB");
            return -1;
        }
    }
    *ppDb = TARNDBConnect(nullptr, nullptr, nullptr, szDbPath);
    if (*ppDb == nullptr) {
        TARN_LOG(kLogError, "Failed to connect to DB");
        return -1;
    }
    return 0;
}

void TarnDarDBClose(TARNDB **ppDb) {
    if (ppDb == nullptr || *ppDb == nullptr)
        return;
    TARNDBClose(*ppDb);
    *ppDb = nullptr;
}

int TarnDarRunPrepareSql(sqlite3_stmt *pStatement) {
    if (pStatement == nullptr) {
        TARN_LOG(kLogError, "run sql failed, error=%d\n", SQLITE_MISUSE);
        return -1;
    }
    const int result = sqlite3_step(pStatement);
    if (result != SQLITE_DONE)
        TARN_LOG(kLogError, "run sql failed, error=%d\n", result);
    sqlite3_clear_bindings(pStatement);
    sqlite3_reset(pStatement);
    return result == SQLITE_DONE ? 0 : -1;
}

int TarnDarIsColumnExists(sqlite3 *pDb, const char *szTable, const char *szColumn) {
    if (pDb == nullptr || !tarn::IsGiven(szTable) || !tarn::IsGiven(szColumn)) {
        TARN_LOG(kLogError, "bad parameters\n");
        return -1;
    }
    // %w doubles the double quotes of the identifier: the table name can only name a table.
    char *sql = sqlite3_mprintf("select * from \"%w\" limit 1;", szTable);
    if (sql == nullptr) {
        TARN_LOG(kLogError, "failed to perpare sql: %s\n", szTable);
        return -1;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(pDb, sql, -1, &statement, nullptr) != SQLITE_OK) {
        TARN_LOG(kLogError, "failed to perpare sql: %s\n", sql);
        sqlite3_free(sql);
        return -1;
    }
    sqlite3_free(sql);
    int found = 0;
    for (int column = 0; column < sqlite3_column_count(statement) && found == 0; ++column) {
        const char *name = sqlite3_column_name(statement, column);
        found = name != nullptr && sqlite3_stricmp(name, szColumn) == 0 ? 1 : 0;
    }
    sqlite3_finalize(statement);
    return found;
}

}  // extern "C"
